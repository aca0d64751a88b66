#ifndef ZARVO_UTIL_SOCKETSELECTOR_H
#define ZARVO_UTIL_SOCKETSELECTOR_H

// A select-based wait on many sockets that another thread can interrupt
// through a pipe.
//
// Usage: clear, register descriptors, select, then test membership; select
// changes the sets in place to the ready descriptors, so clear and register
// again before every wait.
//
// Threading: one thread at a time uses a selector, except interrupt, which
// any thread may call while another waits in select. Every interrupt leaves
// one byte in the pipe and every select that returns 1 consumes one, so no
// wake-up is lost: a byte written before the wait starts makes the next
// select return 1 at once. enableInterrupt must not race with interrupt.
//
// Limits: select cannot watch descriptors at or above FD_SETSIZE; adding one
// throws instead of writing past the set.
//
// Errors: failures throw RDFStoreException whose message is the operation's
// text, "; " and the error as describeSystemError words it, of the kind that
// getFailureKindOfErrorNumber gives the error number.

#include <cstdint>

#include <sys/select.h>

#include "util/Socket.h"
#include "util/Unmovable.h"

class SocketSelector : private Unmovable {

public:

    // select results.
    static constexpr int SOCKET_READY = 0;
    static constexpr int INTERRUPTED = 1;
    static constexpr int TIME_LIMIT_PASSED = 2;

    // Without interrupts and with empty sets.
    SocketSelector();

    // Closes both interrupt ends when open.
    ~SocketSelector();

    // Replaces any interrupt pipe by a new one whose ends are close-on-exec
    // and whose read end is non-blocking, and registers its read end for
    // reading.
    void enableInterrupt();

    // Empties the three sets and registers the interrupt read end for
    // reading when interrupts are enabled.
    void clear() noexcept {
        FD_ZERO(&m_readSet);
        FD_ZERO(&m_writeSet);
        FD_ZERO(&m_exceptionSet);
        if (m_interruptReadEnd != -1) {
            FD_SET(m_interruptReadEnd, &m_readSet);
            m_highestDescriptor = m_interruptReadEnd;
        }
        else
            m_highestDescriptor = 0;
    }

    // Throws when the socket is closed or its descriptor is not below
    // FD_SETSIZE.
    void addToReadSet(const Socket& socket) {
        addToSet(socket.getSocketDescriptor(), m_readSet);
    }

    void addToWriteSet(const Socket& socket) {
        addToSet(socket.getSocketDescriptor(), m_writeSet);
    }

    // Membership after a select; false for a descriptor that no set can hold.
    bool isInReadSet(const Socket& socket) const noexcept {
        return isInSet(socket.getSocketDescriptor(), m_readSet);
    }

    bool isInWriteSet(const Socket& socket) const noexcept {
        return isInSet(socket.getSocketDescriptor(), m_writeSet);
    }

    // Waits without a time limit. Returns SOCKET_READY when some registered
    // descriptor is ready (or a wake-up byte could not be read), INTERRUPTED
    // when a wake-up byte was consumed. A signal does not end the wait.
    int select();

    // Waits at most the given number of milliseconds (a negative limit
    // counts as 0); returns TIME_LIMIT_PASSED when nothing became ready.
    int select(int64_t milliseconds);

    // Wakes a thread that waits in select. Throws when interrupts are not
    // enabled.
    void interrupt();

    // Throws the text, "; " and the current errno with its text
    // (describeSystemError), of the error number's kind.
    [[noreturn]] static void reportError(const char* text);

private:

    void addToSet(int descriptor, fd_set& set) {
        if (descriptor < 0 || descriptor >= FD_SETSIZE)
            reportUnselectableDescriptor(descriptor);
        FD_SET(descriptor, &set);
        if (descriptor > m_highestDescriptor)
            m_highestDescriptor = descriptor;
    }

    static bool isInSet(int descriptor, const fd_set& set) noexcept {
        return 0 <= descriptor && descriptor < FD_SETSIZE && FD_ISSET(descriptor, &set);
    }

    [[noreturn]] static void reportUnselectableDescriptor(int descriptor);

    void closeInterruptPipe() noexcept;

    // milliseconds is null for an unlimited wait.
    int doSelect(const int64_t* milliseconds);

    // -1 while interrupts are not enabled. Read only by interrupt from other
    // threads; changed only by enableInterrupt and the destructor.
    int m_interruptReadEnd;
    int m_interruptWriteEnd;
    // The descriptors to wait for; after a select, the ready ones. Owned by
    // the selecting thread.
    fd_set m_readSet;
    fd_set m_writeSet;
    fd_set m_exceptionSet;
    // The largest descriptor in any of the sets.
    int m_highestDescriptor;

};

#endif // ZARVO_UTIL_SOCKETSELECTOR_H
