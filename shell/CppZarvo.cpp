// The CppZarvo program: the command shell on the standard streams.

#include <iostream>
#include <unistd.h>

#include "shell/Shell.h"
#include "util/FileDescriptorStreamBuffer.h"
#include "util/Interruption.h"
#include "util/MemoryLimits.h"

int main(int argc, char** argv) {
    // Before any thread allocates: under ulimit -v the allocator's arenas
    // must not take, by chance, the room that the stores are sized for.
    limitAllocatorArenas();
    // Then, so that every thread the program starts blocks SIGINT and the
    // signal thread alone takes it.
    startInterruptSignalThread();
    // The standard input through a reader that Ctrl-C wakes, so that the
    // prompt can say how to leave instead of the process ending.
    FileDescriptorStreamBuffer inputBuffer(STDIN_FILENO);
    std::istream input(&inputBuffer);
    input.tie(&std::cout);
    // Without the signal thread (the system gave no thread) SIGINT ends the
    // process as it does by default.
    InterruptHandling interruptHandling = InterruptHandling::NONE;
    if (isInterruptSignalThreadRunning())
        interruptHandling = (::isatty(STDIN_FILENO) == 1 ? InterruptHandling::TERMINAL_INPUT : InterruptHandling::OTHER_INPUT);
    return runCommandLine(argc, argv, input, std::cout, std::cerr, interruptHandling);
}
