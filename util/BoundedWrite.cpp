#include "util/BoundedWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

    using Clock = WriteBounds::Clock;

    // How much later than it was to end a step of a write must end to
    // count as time that the process was away, rather than a busy
    // machine's delay.
    constexpr std::chrono::milliseconds AWAY_MARGIN(250);

    // The bytes that the descriptor holds for its reader and the reader has
    // not yet taken; SIZE_MAX when the system cannot say.
    size_t getHeldByteCount(int descriptor, WriteTarget target) noexcept {
        int held = 0;
        if (::ioctl(descriptor, target == WriteTarget::SOCKET ? SIOCOUTQ : FIONREAD, &held) != 0 || held < 0)
            return SIZE_MAX;
        return static_cast<size_t>(held);
    }

    // Milliseconds from now until the time, rounded up, as poll takes them;
    // -1 for no limit.
    int getPollTimeout(Clock::time_point now, Clock::time_point until) noexcept {
        if (until == Clock::time_point::max())
            return -1;
        if (until <= now)
            return 0;
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        return static_cast<int>(std::min<int64_t>(milliseconds, INT_MAX));
    }

    bool isStopRequested(const WriteBounds& bounds) noexcept {
        return bounds.m_isStopRequested && bounds.m_isStopRequested();
    }

    WriteResult result(WriteOutcome outcome, size_t written, int errorNumber = 0) noexcept {
        return WriteResult{ outcome, written, errorNumber };
    }

}

WriteResult writeBounded(int descriptor, WriteTarget target, const void* data, size_t size, const WriteBounds& bounds, bool more) noexcept {
    const char* const bytes = static_cast<const char*>(data);
    const int sendFlags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    size_t written = 0;
    Clock::time_point lastProgress = Clock::now();
    // Time that this process was away (stopped, or not run by the machine)
    // is not the reader's: a step that ends long after it was to end shows
    // it, at any moment of the step, and the reader then gets the whole of
    // its bounds again from the step's end. The deadline moves by the step.
    Clock::time_point deadline = bounds.m_deadline;
    Clock::time_point lastLook = lastProgress;
    int pollTimeout = 0;        // of the step since lastLook: 0 without a wait, -1 for a wait without limit
    const auto look = [&]() noexcept {
        const Clock::time_point now = Clock::now();
        if (pollTimeout >= 0 && now - lastLook > std::chrono::milliseconds(pollTimeout) + AWAY_MARGIN) {
            if (deadline != Clock::time_point::max())
                deadline += now - lastLook;
            lastProgress = now;
        }
        lastLook = now;
        pollTimeout = 0;
        return now;
    };
    bool watchStopDescriptor = bounds.m_stopDescriptor >= 0;
    // The descriptor reported an error or a hang-up: the next write says
    // which, and one that would block then means the reader has gone.
    bool hungUp = false;
    for (;;) {
        if (isStopRequested(bounds))
            return result(WriteOutcome::STOPPED, written);
        if (written == size)
            return result(WriteOutcome::WRITTEN, written);
        // Nothing goes out after the deadline, also when it would fit.
        if (look() >= deadline)
            return result(WriteOutcome::DEADLINE_PASSED, written);
        const ssize_t count = target == WriteTarget::SOCKET ? ::send(descriptor, bytes + written, size - written, sendFlags) : ::write(descriptor, bytes + written, size - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            lastProgress = look();
            hungUp = false;
            continue;
        }
        // A write of at least one byte returns 0 only when it could take
        // nothing now.
        const int errorNumber = count == 0 ? EAGAIN : errno;
        switch (errorNumber) {
        case EINTR:
            continue;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            if (hungUp)
                return result(WriteOutcome::CLOSED, written, EPIPE);
            break;
        case EPIPE:
            return result(WriteOutcome::CLOSED, written, errorNumber);
        case ECONNRESET:
            return result(WriteOutcome::RESET, written, errorNumber);
        default:
            return result(WriteOutcome::FAILED, written, errorNumber);
        }
        // The descriptor is full: wait for progress within the bounds.
        const Clock::time_point now = look();
        if (now >= deadline)
            return result(WriteOutcome::DEADLINE_PASSED, written);
        Clock::time_point wake = deadline;
        if (bounds.m_stallLimit != std::chrono::milliseconds::zero()) {
            if (now - lastProgress >= bounds.m_stallLimit)
                return result(WriteOutcome::STALLED, written);
            wake = std::min(wake, lastProgress + bounds.m_stallLimit);
        }
        if (bounds.m_isStopRequested && !watchStopDescriptor)
            wake = std::min(wake, now + std::chrono::milliseconds(STOP_CHECK_MILLISECONDS));
        const size_t heldBefore = getHeldByteCount(descriptor, target);
        pollfd requests[2] = { { descriptor, POLLOUT, 0 }, { bounds.m_stopDescriptor, POLLIN, 0 } };
        pollTimeout = getPollTimeout(now, wake);
        const int ready = ::poll(requests, watchStopDescriptor ? 2 : 1, pollTimeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return result(WriteOutcome::FAILED, written, errno);
        }
        if (watchStopDescriptor && (requests[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0 && !isStopRequested(bounds))
            watchStopDescriptor = false;
        if ((requests[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            hungUp = true;
        else if ((requests[0].revents & POLLOUT) == 0 && getHeldByteCount(descriptor, target) < heldBefore)
            lastProgress = look();
    }
}
