// The CppZarvo program: the command shell on the standard streams.

#include <iostream>

#include "shell/Shell.h"

int main(int argc, char** argv) {
    return runCommandLine(argc, argv, std::cin, std::cout, std::cerr);
}
