#ifndef ZARVO_UTIL_EVENTDESCRIPTOR_H
#define ZARVO_UTIL_EVENTDESCRIPTOR_H

// EventDescriptor: an event that a descriptor shows, so that waits on
// sockets can be ended by another thread: the descriptor is readable while
// the event is set. Set stays set until reset; setting twice is setting
// once. It owns its descriptor (an eventfd, close-on-exec and non-blocking;
// -1 while closed).
//
// Threading: open, close and moves belong to the owner while no other
// thread uses the object; set, reset, isSet and the waits may then be
// called by any thread at once.
//
// Errors: open throws RDFStoreException "Cannot create an event
// descriptor; " and the error (describeSystemError), of the kind the error
// number gives; tryOpen returns the error number instead.

#include <cstdint>

#include <poll.h>

class EventDescriptor {

public:

    // A closed event.
    EventDescriptor() noexcept : m_descriptor(-1) {
    }

    EventDescriptor(EventDescriptor&& other) noexcept : m_descriptor(other.m_descriptor) {
        other.m_descriptor = -1;
    }

    EventDescriptor& operator=(EventDescriptor&& other) noexcept;

    EventDescriptor(const EventDescriptor&) = delete;

    EventDescriptor& operator=(const EventDescriptor&) = delete;

    ~EventDescriptor() {
        close();
    }

    // Closes any open descriptor and opens one, not set.
    void open();

    // As open; returns 0, or the system's error number (the event is then
    // closed).
    [[nodiscard]] int tryOpen() noexcept;

    void close() noexcept;

    bool isOpen() const noexcept { return m_descriptor != -1; }

    // Requires: open.
    void set() noexcept;

    // Requires: open.
    void reset() noexcept;

    // True iff the event is set; false for a closed one.
    bool isSet() const noexcept;

    // Waits until the event is set or the time has passed (negative, or
    // beyond the clock's end: no limit); true iff it is set. A signal does
    // not end the wait.
    bool waitUntilSet(int64_t milliseconds) const noexcept;

    // For waits that watch it beside other descriptors.
    int getDescriptor() const noexcept { return m_descriptor; }

private:

    int m_descriptor;   // -1 when closed; changed only by the owner

};

// Polls the descriptors until one is ready or the time has passed
// (negative, or beyond the clock's end: no limit), going on after a signal
// with the time that is left, so that the waits on sockets and events end
// at their time however often signals come. Returns what poll returns: the
// number of descriptors ready, 0 when the time has passed, or -1 with errno.
int pollFor(pollfd* requests, nfds_t numberOfRequests, int64_t milliseconds) noexcept;

#endif // ZARVO_UTIL_EVENTDESCRIPTOR_H
