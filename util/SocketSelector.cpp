/*
 * Waits on registered descriptors with select and lets another thread end that wait by writing a
 * byte to a pipe whose read end sits in the read set. Both public waits go through doSelect, which
 * overwrites the registered sets with the ready descriptors, so callers must clear and register
 * again before the next wait. System call failures reach reportError with errno still describing
 * them.
 */
#include "util/SocketSelector.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "util/RDFStoreException.h"

// The interrupt ends must already be -1 when clear runs, since clear registers a read end that is
// not -1.
SocketSelector::SocketSelector() : m_interruptReadEnd(-1), m_interruptWriteEnd(-1), m_readSet(), m_writeSet(), m_exceptionSet(), m_highestDescriptor(0) {
    clear();
}

SocketSelector::~SocketSelector() {
    closeInterruptPipe();
}

void SocketSelector::enableInterrupt() {
    closeInterruptPipe();
    int ends[2];
    // Close-on-exec is set atomically, so a process spawned by another
    // thread in between cannot inherit either end.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        reportError("Cannot create the pipe for interrupting select");
    const int flags = ::fcntl(ends[0], F_GETFL);
    if (flags == -1 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) == -1) {
        // close may change errno, which reportError reads, so the fcntl error is kept across both
        // calls.
        const int errorNumber = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        errno = errorNumber;
        reportError("Cannot set close-on-exec and close-on-exec option on the read portion of the pipe");
    }
    if (ends[0] >= FD_SETSIZE) {
        ::close(ends[0]);
        ::close(ends[1]);
        reportUnselectableDescriptor(ends[0]);
    }
    // The members are set only after every check has passed, so a throw above leaves them at -1
    // and the destructor closes nothing twice.
    m_interruptReadEnd = ends[0];
    m_interruptWriteEnd = ends[1];
    FD_SET(m_interruptReadEnd, &m_readSet);
    if (m_interruptReadEnd > m_highestDescriptor)
        m_highestDescriptor = m_interruptReadEnd;
}

int SocketSelector::select() {
    return doSelect(nullptr);
}

int SocketSelector::select(int64_t milliseconds) {
    milliseconds = std::max<int64_t>(milliseconds, 0);
    return doSelect(&milliseconds);
}

int SocketSelector::doSelect(const int64_t* milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = milliseconds == nullptr ? Clock::time_point() : Clock::now() + std::chrono::milliseconds(*milliseconds);
    // A signal ends select with EINTR; the wait then starts again on the
    // registered sets with whatever time is left.
    const fd_set readSet = m_readSet;
    const fd_set writeSet = m_writeSet;
    const fd_set exceptionSet = m_exceptionSet;
    int64_t remaining = milliseconds == nullptr ? 0 : *milliseconds;
    int result;
    while (true) {
        timeval timeLimit;
        // 1500 ms becomes 1 s and 500000 us. The structure is refilled on every turn because
        // select may modify it.
        timeLimit.tv_sec = static_cast<time_t>(remaining / 1000);
        timeLimit.tv_usec = static_cast<suseconds_t>((remaining % 1000) * 1000);
        result = ::select(m_highestDescriptor + 1, &m_readSet, &m_writeSet, &m_exceptionSet, milliseconds == nullptr ? nullptr : &timeLimit);
        if (result != -1 || errno != EINTR)
            break;
        m_readSet = readSet;
        m_writeSet = writeSet;
        m_exceptionSet = exceptionSet;
        // Rounding up keeps the wait from ending early: 0.4 ms left becomes 1 ms, not 0. A
        // deadline already passed gives 0, which makes select poll once.
        if (milliseconds != nullptr)
            remaining = std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0);
    }
    if (result < 0)
        reportError("Error while selecing sockets");
    if (result == 0)
        return TIME_LIMIT_PASSED;
    if (m_interruptReadEnd != -1 && FD_ISSET(m_interruptReadEnd, &m_readSet)) {
        // One byte is taken per call, so three interrupts made beforehand end three successive
        // waits. Sockets that became ready at the same time stay marked in the sets even when
        // INTERRUPTED is returned.
        char byte;
        ssize_t count;
        do {
            count = ::read(m_interruptReadEnd, &byte, 1);
        } while (count == -1 && errno == EINTR);
        if (count == 1)
            return INTERRUPTED;
        if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return SOCKET_READY;
        reportError("Error while reading from the interrupt pipe");
    }
    return SOCKET_READY;
}

void SocketSelector::interrupt() {
    const int writeEnd = m_interruptWriteEnd;
    if (writeEnd == -1)
        THROW_RDF_STORE_EXCEPTION("Interrupts were not enabled on this selector.");
    const char byte = 0;
    ssize_t count;
    do {
        // Only the read end is non-blocking, so this write waits while the pipe is full.
        count = ::write(writeEnd, &byte, 1);
        if (count == -1) {
            if (errno == EINTR)
                count = 0;
            else
                reportError("Error while interrupting select");
        }
    } while (count == 0);
}

void SocketSelector::reportError(const char* text) {
    // errno is copied first because building the message may change it.
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), text, "; ", describeSystemError(errorNumber));
}

void SocketSelector::reportUnselectableDescriptor(int descriptor) {
    if (descriptor < 0)
        THROW_RDF_STORE_EXCEPTION("A closed socket cannot be waited for.");
    THROW_RDF_STORE_EXCEPTION("Socket descriptor '", descriptor, "' cannot be waited for: select handles only descriptors below ", FD_SETSIZE, ".");
}

void SocketSelector::closeInterruptPipe() noexcept {
    if (m_interruptReadEnd != -1) {
        // The descriptor leaves the read set before it is closed, since select fails on a set that
        // holds a closed descriptor. m_highestDescriptor may stay too high, which only makes
        // select examine more entries.
        FD_CLR(m_interruptReadEnd, &m_readSet);
        ::close(m_interruptReadEnd);
        m_interruptReadEnd = -1;
    }
    if (m_interruptWriteEnd != -1) {
        ::close(m_interruptWriteEnd);
        m_interruptWriteEnd = -1;
    }
}
