#include "util/Interruption.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "util/RDFStoreException.h"

namespace {

    // The pipe that is readable while a request is pending; both ends do not
    // block. Made on first use; -1 when the system refused it.
    struct RequestPipe {
        int m_readEnd = -1;
        int m_writeEnd = -1;
    };

    std::mutex s_requestMutex;      // guards the flag's changes and the pipe's contents

    const RequestPipe& getRequestPipe() noexcept {
        static const RequestPipe s_pipe = []() noexcept {
            RequestPipe requestPipe;
            int descriptors[2];
            if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) == 0) {
                requestPipe.m_readEnd = descriptors[0];
                requestPipe.m_writeEnd = descriptors[1];
            }
            return requestPipe;
        }();
        return s_pipe;
    }

    void drainRequestPipe(int readEnd) noexcept {
        char bytes[64];
        while (::read(readEnd, bytes, sizeof(bytes)) > 0) {
        }
    }

    // The signal thread and the handler it calls.
    std::mutex s_handlerMutex;                          // held while the handler runs
    std::function<void()> s_handler;                    // guarded by s_handlerMutex; empty: none
    std::atomic<bool> s_signalThreadRunning{ false };

    void blockInterruptSignal() noexcept {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }

    // Takes one SIGINT after the other for as long as the process lives;
    // nothing waits for this thread, which is idle between signals.
    void runSignalThread() noexcept {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        for (;;) {
            int signalNumber = 0;
            if (::sigwait(&signals, &signalNumber) != 0)
                continue;
            std::lock_guard<std::mutex> lock(s_handlerMutex);
            if (!s_handler)
                endProcessByInterruptSignal();
            try {
                s_handler();
            }
            catch (...) {
                // The handler only prints and requests; a failure of its
                // printing loses the message, never the request.
                requestInterruption();
            }
        }
    }

}

void requestInterruption() noexcept {
    std::lock_guard<std::mutex> lock(s_requestMutex);
    if (interruption_detail::g_requested.load(std::memory_order_relaxed))
        return;
    // A new request has been seen by nothing yet.
    interruption_detail::g_seen.store(false, std::memory_order_relaxed);
    interruption_detail::g_requested.store(true, std::memory_order_relaxed);
    const RequestPipe& requestPipe = getRequestPipe();
    if (requestPipe.m_writeEnd != -1) {
        const char byte = 0;
        // The pipe holds one byte at most, so the write never finds it full.
        while (::write(requestPipe.m_writeEnd, &byte, 1) == -1 && errno == EINTR) {
        }
    }
}

void clearInterruptionRequest() noexcept {
    std::lock_guard<std::mutex> lock(s_requestMutex);
    interruption_detail::g_seen.store(false, std::memory_order_relaxed);
    if (!interruption_detail::g_requested.exchange(false, std::memory_order_relaxed))
        return;
    const RequestPipe& requestPipe = getRequestPipe();
    if (requestPipe.m_readEnd != -1)
        drainRequestPipe(requestPipe.m_readEnd);
}

void reportInterruption() {
    THROW_RDF_STORE_EXCEPTION(INTERRUPTION_MESSAGE);
}

bool isInterruption(const RDFStoreException& exception) noexcept {
    if (exception.getMessage() == INTERRUPTION_MESSAGE)
        return true;
    for (const RDFStoreException& cause : exception.getCauses())
        if (isInterruption(cause))
            return true;
    return false;
}

bool isCurrentExceptionInterruption() noexcept {
    try {
        throw;
    }
    catch (const RDFStoreException& exception) {
        return isInterruption(exception);
    }
    catch (...) {
        return false;
    }
}

bool waitUntilReadable(int fileDescriptor, bool anyRequest) {
    const int requestEnd = getRequestPipe().m_readEnd;
    if (requestEnd == -1)
        return true;
    // Outside every section the read blocks as it would without this wait.
    if (!anyRequest && !InterruptibleSection::isOpen())
        return true;
    for (;;) {
        if (isInterruptionRequested()) {
            interruption_detail::g_seen.store(true, std::memory_order_relaxed);
            return false;
        }
        struct pollfd descriptors[2] = { { fileDescriptor, POLLIN, 0 }, { requestEnd, POLLIN, 0 } };
        const int result = ::poll(descriptors, 2, -1);
        if (result == -1) {
            if (errno == EINTR)
                continue;
            // The read reports what is wrong with the descriptor.
            return true;
        }
        if (descriptors[0].revents != 0)
            return true;
        // Only the pipe woke the wait: the loop looks at the flag again,
        // which may have been cleared meanwhile.
    }
}

ReadableWait waitUntilReadableFor(int fileDescriptor, uint64_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const int requestEnd = InterruptibleSection::isOpen() ? getRequestPipe().m_readEnd : -1;
    for (;;) {
        if (isInterruptionDue())
            return ReadableWait::INTERRUPTED;
        // Rounded up: a wait cut to whole milliseconds below would end up to
        // one early, and a wait of one millisecond at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return ReadableWait::TIMED_OUT;
        // A second at most per step, as in waitForInterruption.
        const int step = static_cast<int>(left < 1000 ? left : 1000);
        struct pollfd descriptors[2] = { { fileDescriptor, POLLIN, 0 }, { requestEnd, POLLIN, 0 } };
        const int result = ::poll(descriptors, requestEnd == -1 ? 1 : 2, step);
        if (result == -1 && errno != EINTR)
            return ReadableWait::READABLE;
        if (result > 0 && descriptors[0].revents != 0)
            return ReadableWait::READABLE;
    }
}

bool waitForInterruption(uint64_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    const int requestEnd = getRequestPipe().m_readEnd;
    for (;;) {
        if (isInterruptionRequested()) {
            interruption_detail::g_seen.store(true, std::memory_order_relaxed);
            return true;
        }
        // Rounded up: a wait cut to whole milliseconds below would end up to
        // one early, and a wait of one millisecond at once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // Waits a second at most per step, so that a cleared request whose
        // byte was read meanwhile cannot hold the wait past its deadline.
        const int step = static_cast<int>(left < 1000 ? left : 1000);
        if (requestEnd == -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
        else {
            struct pollfd descriptor = { requestEnd, POLLIN, 0 };
            (void)::poll(&descriptor, 1, step);
        }
    }
}

void startInterruptSignalThread() {
    if (s_signalThreadRunning.exchange(true))
        return;
    // Before the thread starts, so that it and every later thread block it.
    blockInterruptSignal();
    (void)getRequestPipe();
    try {
        std::thread(runSignalThread).detach();
    }
    catch (...) {
        // No thread to take it: SIGINT ends the process as by default.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        s_signalThreadRunning.store(false);
    }
}

bool isInterruptSignalThreadRunning() noexcept {
    return s_signalThreadRunning.load();
}

void endProcessByInterruptSignal() noexcept {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGINT, &defaultAction, nullptr);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    ::raise(SIGINT);
    // Not reached: the default action ends the process.
    ::_exit(128 + SIGINT);
}

InterruptSignalRegistration::InterruptSignalRegistration(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(s_handlerMutex);
    s_handler = std::move(handler);
}

InterruptSignalRegistration::~InterruptSignalRegistration() {
    std::lock_guard<std::mutex> lock(s_handlerMutex);
    s_handler = nullptr;
}
