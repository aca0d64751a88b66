#ifndef ZARVO_TESTS_SUPPORT_WAITING_H
#define ZARVO_TESTS_SUPPORT_WAITING_H

// Waiting in tests for a state, never for a time. A test that needs another
// thread to reach a state (a reader that has stopped, a thread asleep in a
// wait) polls for that state with a bound far above what the slowest
// machine that runs the tests takes (a sanitizer build on a busy machine of
// two cores): speed never decides the outcome, and a fault fails the test
// instead of hanging it.

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

// The bound of every wait of a test for a state that the code under test
// reaches at once on an idle machine.
inline constexpr std::chrono::seconds GENEROUS_WAIT{ 120 };

// Returns true iff condition() holds, polling it until it does or the bound
// has passed.
template<class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds bound = GENEROUS_WAIT) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Opens the FIFO for writing once a reader has opened it (the code under
// test has reached it), within the bound; -1 when no reader came.
inline int openFIFOOnceRead(const std::string& fifoName, std::chrono::milliseconds bound = GENEROUS_WAIT) {
    int descriptor = -1;
    waitUntil([&]() {
        descriptor = ::open(fifoName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return descriptor != -1 || errno != ENXIO;
    }, bound);
    return descriptor;
}

// The kernel's ID of the calling thread, which the functions below take.
inline pid_t getCurrentThreadID() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Returns true iff this system shows which system call a thread is in
// (/proc/<pid>/task/<tid>/syscall), as isBlockedInSystemCall needs.
inline bool canSeeSystemCalls() {
    std::ifstream file("/proc/self/task/" + std::to_string(getCurrentThreadID()) + "/syscall");
    long number = -1;
    return static_cast<bool>(file >> number);
}

// Returns true iff the thread of this process with the given ID is blocked
// in the system call with the given number (SYS_select, SYS_futex, ...);
// false when it runs, is in another call, or cannot be seen.
inline bool isBlockedInSystemCall(pid_t threadID, long systemCall) {
    std::ifstream file("/proc/self/task/" + std::to_string(threadID) + "/syscall");
    long number = -1;
    return file >> number && number == systemCall;
}

// Returns true iff the thread of this process with the given ID sleeps in
// the kernel (state S: a wait for a lock, a condition, a descriptor or a
// time); false when it runs or cannot be seen.
inline bool isSleeping(pid_t threadID) {
    std::ifstream file("/proc/self/task/" + std::to_string(threadID) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "<id> (<name>) <state> ...": the name may hold blanks and parentheses.
    const size_t end = text.rfind(") ");
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

#endif // ZARVO_TESTS_SUPPORT_WAITING_H
