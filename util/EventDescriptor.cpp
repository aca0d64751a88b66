/*
 * Wraps an eventfd as a flag that can be set, reset and waited for, with -1 standing for a closed
 * descriptor. Waiting polls without reading the counter, so the flag stays set until reset takes
 * it.
 */
#include "util/EventDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "util/RDFStoreException.h"

EventDescriptor& EventDescriptor::operator=(EventDescriptor&& other) noexcept {
    // Without this test, a self-assignment would close the descriptor and lose it.
    if (this != &other) {
        close();
        m_descriptor = other.m_descriptor;
        other.m_descriptor = -1;
    }
    return *this;
}

void EventDescriptor::open() {
    const int errorNumber = tryOpen();
    if (errorNumber != 0)
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "Cannot create an event descriptor; ", describeSystemError(errorNumber));
}

int EventDescriptor::tryOpen() noexcept {
    // Opening again closes the earlier descriptor first, so none leaks, and the flag starts unset.
    // On failure the object stays closed.
    close();
    m_descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_descriptor == -1 ? errno : 0;
}

void EventDescriptor::close() noexcept {
    if (m_descriptor != -1) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

void EventDescriptor::set() noexcept {
    // The counter of an eventfd: any value above 0 makes it readable; it
    // cannot overflow from these writes of 1 in the life of a process.
    const uint64_t one = 1;
    while (::write(m_descriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void EventDescriptor::reset() noexcept {
    // One read takes the whole counter; a counter of 0 fails with EAGAIN.
    uint64_t value;
    while (::read(m_descriptor, &value, sizeof(value)) < 0 && errno == EINTR) {
    }
}

bool EventDescriptor::isSet() const noexcept {
    return waitUntilSet(0);
}

bool EventDescriptor::waitUntilSet(int64_t milliseconds) const noexcept {
    if (m_descriptor == -1)
        return false;
    pollfd request{ m_descriptor, POLLIN, 0 };
    // poll also counts a descriptor that reports only an error, so POLLIN is checked as well.
    return pollFor(&request, 1, milliseconds) == 1 && (request.revents & POLLIN) != 0;
}

int pollFor(pollfd* requests, nfds_t numberOfRequests, int64_t milliseconds) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // A limit too large to add to the current time would overflow the deadline; like a negative
    // one, it means waiting without a limit.
    const bool limited = milliseconds >= 0 && milliseconds < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    const Clock::time_point deadline = limited ? now + std::chrono::milliseconds(milliseconds) : Clock::time_point::max();
    for (;;) {
        int timeout = -1;
        // Rounding up turns 0.4 ms left into 1, where 0 would end the wait early. The lower bound
        // matters once the deadline has passed, since poll takes a negative timeout as no limit.
        if (limited)
            timeout = static_cast<int>(std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0, INT_MAX));
        const int ready = ::poll(requests, numberOfRequests, timeout);
        // The deadline stays fixed across signals: a wait of 100 ms interrupted after 30 goes on
        // for about 70.
        if (ready < 0 && errno == EINTR)
            continue;
        return ready;
    }
}
