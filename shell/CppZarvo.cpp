#include <cstring>
#include <iostream>

namespace {

void printUsage() {
    std::cout << "Usage: CppZarvo -shell <root directory> | -shelld <directory or script>" << std::endl;
}

}

int main(int argc, char** argv) {
    if (argc >= 3 && (std::strcmp(argv[1], "-shell") == 0 || std::strcmp(argv[1], "-shelld") == 0)) {
        // The command shell is not part of this build yet.
        std::cout << "The command shell is not available in this build." << std::endl;
        return 0;
    }
    printUsage();
    return 1;
}
