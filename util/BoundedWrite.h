#ifndef ZARVO_UTIL_BOUNDEDWRITE_H
#define ZARVO_UTIL_BOUNDEDWRITE_H

// The one bounded write of the system: writeBounded writes a whole range on
// a descriptor that does not block (a socket, a pipe, a FIFO), waiting while
// the descriptor is full, and ends the write by the bounds its caller sets.
// Each caller (the file streams, the peers of a node server, the endpoint's
// connections) keeps its own policy and its own words on top of the outcome.
//
// Progress: the reader makes progress when the descriptor takes bytes, or
// when the bytes that it holds for the reader get fewer (a socket's send
// queue, a pipe's contents, where the system tells), which shows a reader
// that reads steadily while the system makes room only in large steps. Every
// progress starts the stall limit again, so a slow reader is served and one
// that takes nothing is given up.
//
// Why no write waits forever: the wait ends when the reader makes progress,
// when the descriptor fails or its reader goes, at the stall limit after the
// last progress, at the deadline, or at the stop. A write with neither a
// stall limit nor a deadline (a peer that the user chose to wait for as long
// as it takes) ends at its stop, which its caller raises when it stops; so
// however many writes wait at once, each ends by its own bounds, and none
// waits for another.
//
// Time that the writing process was away (stopped with SIGSTOP, or not run
// by the machine) is not the reader's: a step of the write that ends long
// after it was to end gives the reader the whole of its stall limit again,
// and moves the deadline by the step, so that a writer that was itself
// stopped never blames a reader that went on reading.
//
// Stop: a predicate that the write asks before each attempt and whenever it
// wakes. A stop descriptor, readable once the stop is raised, wakes the wait
// at once; without one the predicate is asked at least every
// STOP_CHECK_MILLISECONDS. A stop descriptor that is readable while the
// predicate says no is no longer watched during that write (it cannot tell
// anything), so that it never makes the wait spin.
//
// Threading: any thread; a write uses only its arguments and allocates
// nothing. Signals: an interrupted call is made again; a socket is written
// without SIGPIPE (a pipe's writer relies on the process ignoring it, as
// util/File.h arranges).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

// What a bounded write did.
enum class WriteOutcome : uint8_t {
    WRITTEN = 0,            // the whole range
    STALLED = 1,            // the reader made no progress for the stall limit
    DEADLINE_PASSED = 2,    // the deadline came first
    STOPPED = 3,            // the stop was raised
    CLOSED = 4,             // the reader has gone (EPIPE): it takes nothing more
    RESET = 5,              // the peer, or the network, reset the connection (ECONNRESET)
    FAILED = 6              // another failure, whose error number the result gives
};

struct WriteResult {
    WriteOutcome m_outcome;
    size_t m_bytesWritten;      // of the range, also when the write ended early
    int m_errorNumber;          // the system's error number for CLOSED, RESET and FAILED; 0 otherwise
};

struct WriteBounds {

    using Clock = std::chrono::steady_clock;

    // No progress for this long ends the write as STALLED; zero: no limit.
    std::chrono::milliseconds m_stallLimit = std::chrono::milliseconds::zero();

    // The write ends as DEADLINE_PASSED at this time; nothing is written
    // after it.
    Clock::time_point m_deadline = Clock::time_point::max();

    // True once the write should stop; empty for a write without a stop. It
    // must not throw.
    std::function<bool()> m_isStopRequested = nullptr;

    // Readable once the stop is raised; -1 for none.
    int m_stopDescriptor = -1;

};

// How the descriptor is written: a socket with send (never SIGPIPE), any
// other descriptor with write.
enum class WriteTarget : uint8_t {
    SOCKET = 0,
    FILE = 1
};

// How often a stop without a descriptor is looked at while a write waits.
inline constexpr int64_t STOP_CHECK_MILLISECONDS = 1000;

// Writes the range as the contract at the top says. With more (sockets
// only), the system may hold the last bytes back until the next write, so
// that a head and its body go out together.
[[nodiscard]] WriteResult writeBounded(int descriptor, WriteTarget target, const void* data, size_t size, const WriteBounds& bounds, bool more = false) noexcept;

#endif // ZARVO_UTIL_BOUNDEDWRITE_H
