#include "util/SocketWatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include <sys/epoll.h>
#include <unistd.h>

namespace {

    // The most reports one system call takes; more wait for the next.
    constexpr size_t REPORTS_PER_CALL = 256;

    // The peer's end is asked for (EPOLLRDHUP), so that it is seen while
    // bytes that came before it lie unread.
    constexpr uint32_t READABLE_EVENTS = EPOLLIN | EPOLLRDHUP;

    // Not for the peer's end of its side: a peer that has ended its side
    // may still read, and would have the socket reported at once for ever.
    // A connection that failed or closed is reported anyway (EPOLLHUP,
    // EPOLLERR).
    constexpr uint32_t WRITABLE_EVENTS = EPOLLOUT;

    uint32_t getEvents(SocketWatch::Trigger trigger) noexcept {
        switch (trigger) {
        case SocketWatch::Trigger::WHILE_READABLE:
            break;
        case SocketWatch::Trigger::ONCE:
            return READABLE_EVENTS | EPOLLONESHOT;
        case SocketWatch::Trigger::ONCE_WRITABLE:
            return WRITABLE_EVENTS | EPOLLONESHOT;
        }
        return READABLE_EVENTS;
    }

    int control(int watchDescriptor, int operation, int descriptor, uint32_t events, uint64_t token) noexcept {
        epoll_event event{};
        event.events = events;
        event.data.u64 = token;
        return ::epoll_ctl(watchDescriptor, operation, descriptor, &event) == 0 ? 0 : errno;
    }

}

int SocketWatch::tryOpen() noexcept {
    close();
    m_descriptor = ::epoll_create1(EPOLL_CLOEXEC);
    return m_descriptor == -1 ? errno : 0;
}

void SocketWatch::close() noexcept {
    if (m_descriptor != -1) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

int SocketWatch::watch(const Socket& socket, uint64_t token, Trigger trigger) noexcept {
    return control(m_descriptor, EPOLL_CTL_ADD, socket.getSocketDescriptor(), getEvents(trigger), token);
}

int SocketWatch::rearm(const Socket& socket, uint64_t token, Trigger trigger) noexcept {
    return control(m_descriptor, EPOLL_CTL_MOD, socket.getSocketDescriptor(), getEvents(trigger), token);
}

int SocketWatch::watch(const EventDescriptor& event, uint64_t token) noexcept {
    return control(m_descriptor, EPOLL_CTL_ADD, event.getDescriptor(), EPOLLIN, token);
}

void SocketWatch::unwatch(const Socket& socket) noexcept {
    (void)control(m_descriptor, EPOLL_CTL_DEL, socket.getSocketDescriptor(), 0, 0);
}

int SocketWatch::wait(int64_t milliseconds, Report* reports, size_t capacity) noexcept {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const bool limited = milliseconds >= 0 && milliseconds < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    const Clock::time_point deadline = limited ? now + std::chrono::milliseconds(milliseconds) : Clock::time_point::max();
    epoll_event events[REPORTS_PER_CALL];
    const int maximum = static_cast<int>(std::min(capacity, REPORTS_PER_CALL));
    for (;;) {
        int timeout = -1;
        if (limited)
            timeout = static_cast<int>(std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count(), 0, INT_MAX));
        const int ready = ::epoll_wait(m_descriptor, events, maximum, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        for (int index = 0; index < ready; ++index)
            reports[index] = Report{ events[index].data.u64, (events[index].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 };
        return ready;
    }
}
