#ifndef ZARVO_UTIL_SOCKETWATCH_H
#define ZARVO_UTIL_SOCKETWATCH_H

// SocketWatch: one thread's wait on many sockets and events at once (an
// epoll set), so that a single thread can look after connections that hold
// no thread of their own.
//
// Each watched item carries a token, which the wait reports when the item
// is ready. A socket is watched in one of two ways:
//
// - WHILE_READABLE: reported by every wait while it is readable, as poll
//   reports it (a listening socket with connections pending, an event).
// - ONCE: reported by one wait once it is readable (bytes, or the peer's
//   end, lie in it), and then not again until its user rearms it, having
//   read what it wanted; so a socket that its user reads in steps, or
//   hands to another thread after a report, is never reported at once for
//   ever, nor to the wrong thread.
// - ONCE_WRITABLE: as ONCE, once the socket can be written (it takes more
//   bytes, or the connection has failed or closed; not when the peer has
//   only ended its side, since it may still read), for a user that writes
//   in steps what its peer takes slowly.
//
// A report also says whether the peer has ended its side or the connection
// has failed (m_ended).
//
// A socket that may still be reported (watched WHILE_READABLE, or ONCE and
// armed: added or rearmed, its report not yet taken) is unwatched before it
// is closed or handed to another thread, so that no report names it
// afterwards; one watched ONCE whose report has been taken may be closed or
// handed over as it is (closing it ends its watch). The reports of one
// wait are taken before items are unwatched for another.
//
// Threading: one thread at a time uses a watch; the watched events may be
// set by any thread.
//
// Errors: tryOpen and the watch functions return 0 or the system's error
// number (the item is then not watched); a failed wait returns -1, errno
// set. Nothing throws.

#include <cstddef>
#include <cstdint>

#include "util/EventDescriptor.h"
#include "util/Socket.h"
#include "util/Unmovable.h"

class SocketWatch : private Unmovable {

public:

    enum class Trigger : uint8_t {
        WHILE_READABLE = 0,
        ONCE = 1,
        ONCE_WRITABLE = 2
    };

    struct Report {
        uint64_t m_token;
        bool m_ended;       // the peer has closed its side, or the connection failed
    };

    // A closed watch.
    SocketWatch() noexcept : m_descriptor(-1) {
    }

    ~SocketWatch() {
        close();
    }

    // Closes any open watch and opens an empty one (close-on-exec).
    [[nodiscard]] int tryOpen() noexcept;

    void close() noexcept;

    bool isOpen() const noexcept { return m_descriptor != -1; }

    // Requires: the watch is open; the socket is open and not watched.
    [[nodiscard]] int watch(const Socket& socket, uint64_t token, Trigger trigger) noexcept;

    // Requires: the watch is open; the event is open and not watched. The
    // event is reported while it is set.
    [[nodiscard]] int watch(const EventDescriptor& event, uint64_t token) noexcept;

    // Requires: the socket is watched ONCE or ONCE_WRITABLE and its report
    // has been taken. It is reported again, with the token, once it is
    // ready for the trigger (ONCE or ONCE_WRITABLE; at once when it is
    // ready now).
    [[nodiscard]] int rearm(const Socket& socket, uint64_t token, Trigger trigger = Trigger::ONCE) noexcept;

    // Requires: the socket is watched. Reports of waits to come no longer
    // name it.
    void unwatch(const Socket& socket) noexcept;

    // Waits until an item is ready or the time has passed (negative, or
    // beyond the clock's end: no limit), going on after a signal with the
    // time that is left. Requires: capacity > 0. Writes at most capacity
    // reports; returns their number, 0 when the time passed, or -1 when the
    // wait failed.
    int wait(int64_t milliseconds, Report* reports, size_t capacity) noexcept;

private:

    int m_descriptor;   // -1 when closed; the owner's

};

#endif // ZARVO_UTIL_SOCKETWATCH_H
