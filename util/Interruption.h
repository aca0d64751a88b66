#ifndef ZARVO_UTIL_INTERRUPTION_H
#define ZARVO_UTIL_INTERRUPTION_H

// Interruption: a request, made by Ctrl-C, that the shell's running command
// stop where what it changes stays consistent, without ending the process.
//
// The request is one process-wide flag. The thread that takes SIGINT sets it
// (requestInterruption); the shell clears it once the command has stopped or
// the prompt has said how to leave. A command declares where stopping is
// safe by opening an InterruptibleSection: only inside one do the check
// points below it (between parsed statements, between reads and writes of
// files, between pivot facts of the reasoner) throw the interruption, which
// then unwinds as any failure of the command does, so each stops exactly as
// it would on a failure at that point. Code outside every section never sees
// a request, so an operation that cannot stop safely is never cut short; the
// shell tells the user that it goes on instead.
//
//     InterruptibleSection section;       // stopping below leaves the store consistent
//     ... checkInterruption(); ...        // throws the interruption when one is due
//
// A blocked read can wait for a request as well as for its data:
// waitUntilReadable polls the descriptor beside the request's own pipe,
// which is readable while a request is pending.
//
// Ctrl-C: startInterruptSignalThread, called by main before any other
// thread starts, blocks SIGINT in the calling thread (every thread started
// later inherits the block, so no system call of theirs ever fails with
// EINTR on account of it) and starts one thread that takes each SIGINT with
// sigwait and calls the registered handler; without a handler the process
// ends as SIGINT ends it by default.
//
// Threading: every function may be called by any thread. A section is
// opened and closed by the shell thread; threads that a command starts
// (importer and loading threads) are inside the sections of that command.

#include <atomic>
#include <cstdint>
#include <functional>

#include "util/Unmovable.h"

class RDFStoreException;

namespace interruption_detail {

    // Set while a request is pending; written under a mutex of
    // Interruption.cpp together with the request's pipe.
    inline std::atomic<bool> g_requested{ false };

    // The number of sections the running command has open.
    inline std::atomic<int> g_openSections{ 0 };

    // Set once a check point or a wait has seen the pending request, so
    // that the command is stopping; cleared with the request.
    inline std::atomic<bool> g_seen{ false };

}

// The message of the exception that an interruption throws.
inline constexpr char INTERRUPTION_MESSAGE[] = "The command was stopped by Ctrl-C.";

// Sets the flag and makes the request's pipe readable.
void requestInterruption() noexcept;

// Clears the flag and empties the pipe.
void clearInterruptionRequest() noexcept;

inline bool isInterruptionRequested() noexcept {
    return interruption_detail::g_requested.load(std::memory_order_relaxed);
}

// Returns true iff a request is pending and a section is open: the check
// points then stop, and the request counts as seen.
inline bool isInterruptionDue() noexcept {
    if (!interruption_detail::g_requested.load(std::memory_order_relaxed) || interruption_detail::g_openSections.load(std::memory_order_relaxed) <= 0) [[likely]]
        return false;
    interruption_detail::g_seen.store(true, std::memory_order_relaxed);
    return true;
}

// Returns true iff a check point or a wait has seen the pending request
// (isInterruptionDue, or a wait below that the request ended), so that the
// running command is stopping: the shell tells a command that has not yet
// reached a point where it can stop by this.
inline bool hasInterruptionBeenSeen() noexcept {
    return interruption_detail::g_seen.load(std::memory_order_relaxed);
}

// Throws RDFStoreException INTERRUPTION_MESSAGE.
[[noreturn]] void reportInterruption();

// The check point: throws the interruption when it is due.
inline void checkInterruption() {
    if (isInterruptionDue()) [[unlikely]]
        reportInterruption();
}

// Returns true iff the exception, or one of its causes, is an interruption.
bool isInterruption(const RDFStoreException& exception) noexcept;

// The same for the exception being handled; false for one of another type.
// Requires: called inside a handler.
bool isCurrentExceptionInterruption() noexcept;

// Returns true once the descriptor is readable (or has an error or end,
// which the read then reports); false when a request is pending and, unless
// anyRequest, a section is open. Without the request's pipe (the system
// refused one) it returns true at once, and the read blocks as usual.
//
// It waits as long as the descriptor has nothing to read: a reader of a
// pipe or terminal is meant to wait for its writer. What ends that wait,
// besides the data, is Ctrl-C, which every thread can make at any time.
bool waitUntilReadable(int fileDescriptor, bool anyRequest = false);

// What waitUntilReadableFor saw.
enum class ReadableWait : uint8_t {
    READABLE,       // the descriptor has data, an end or an error, which the read reports
    INTERRUPTED,    // a request is pending and a section is open
    TIMED_OUT       // the time passed first
};

// As waitUntilReadable, inside the sections only, but for at most the time:
// for a FIFO whose writer may never come.
ReadableWait waitUntilReadableFor(int fileDescriptor, uint64_t milliseconds);

// Waits for a request for at most the time; true iff one is pending.
bool waitForInterruption(uint64_t milliseconds);

// Declares that the running command can stop safely at the check points
// reached while the section is open.
class InterruptibleSection : private Unmovable {

public:

    InterruptibleSection() noexcept {
        interruption_detail::g_openSections.fetch_add(1, std::memory_order_relaxed);
    }

    ~InterruptibleSection() {
        interruption_detail::g_openSections.fetch_sub(1, std::memory_order_relaxed);
    }

    static bool isOpen() noexcept {
        return interruption_detail::g_openSections.load(std::memory_order_relaxed) > 0;
    }

};

// While it lives, the sections of the enclosing command count for nothing:
// a command run by another (a script's line) declares its own.
class InterruptibleSectionsSuspension : private Unmovable {

public:

    InterruptibleSectionsSuspension() noexcept : m_enclosingSections(interruption_detail::g_openSections.exchange(0, std::memory_order_relaxed)) {
    }

    ~InterruptibleSectionsSuspension() {
        interruption_detail::g_openSections.store(m_enclosingSections, std::memory_order_relaxed);
    }

private:

    const int m_enclosingSections;

};

// ---- Ctrl-C

// See the header's contract. Requires: no other thread runs yet. Idempotent.
void startInterruptSignalThread();

// Returns true iff the signal thread runs.
bool isInterruptSignalThreadRunning() noexcept;

// Ends the process as SIGINT does by default (status 130 in a shell).
[[noreturn]] void endProcessByInterruptSignal() noexcept;

// While it lives, every SIGINT calls the handler on the signal thread; the
// destructor waits for a call in progress. One registration at a time.
class InterruptSignalRegistration : private Unmovable {

public:

    explicit InterruptSignalRegistration(std::function<void()> handler);

    ~InterruptSignalRegistration();

};

#endif // ZARVO_UTIL_INTERRUPTION_H
