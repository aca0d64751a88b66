#ifndef ZARVO_TESTS_SUPPORT_FIFOREADER_H
#define ZARVO_TESTS_SUPPORT_FIFOREADER_H

// Reads a FIFO on a thread of its own, as another program would: to its
// end, slowly, or up to a number of bytes after which it stops taking
// anything (keeping the FIFO open) or goes away (closing it).
//
// The reader holds the FIFO open from the start, and so does a writer of
// its own until finish: the read ends when finish is called, whether or not
// the code under test wrote into the FIFO (code that put a file in its place
// leaves the reader with nothing, rather than waiting forever). A reader
// that stopped waits for finish without reading; every wait of the thread
// ends at finish, so a test that goes wrong still ends.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

class FIFOReader {

public:

    struct Behaviour {
        size_t stopAfter = std::numeric_limits<size_t>::max();     // bytes taken before the reader stops
        bool closeAtStop = false;                                  // true: goes away; false: keeps the FIFO open and takes nothing
        std::chrono::milliseconds pause{ 0 };                      // between two reads
        size_t readSize = 4096;                                    // bytes asked for by one read
    };

    explicit FIFOReader(const std::string& fileName) : FIFOReader(fileName, Behaviour()) {
    }

    FIFOReader(const std::string& fileName, Behaviour behaviour) :
        m_behaviour(behaviour),
        m_readEnd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        m_keptWriteEnd(::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)),
        m_stopped(false),
        m_finishing(false)
    {
        // Both ends are settled before the thread starts, which reads only
        // m_readEnd and m_bytes.
        if (m_readEnd != -1 && m_keptWriteEnd != -1) {
            ::fcntl(m_readEnd, F_SETFL, ::fcntl(m_readEnd, F_GETFL) & ~O_NONBLOCK);
            m_thread = std::thread([this]() { read(); });
        }
    }

    ~FIFOReader() {
        finish();
    }

    // Returns true iff the reader has taken its bytes and stopped; waits
    // for that at most the given time.
    bool waitUntilStopped(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this]() { return m_stopped; });
    }

    // Returns what was read: once every writer has closed the FIFO, or, for
    // a reader that stopped, what it took.
    std::string finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finishing = true;
        }
        m_changed.notify_all();
        if (m_keptWriteEnd != -1)
            ::close(m_keptWriteEnd);
        m_keptWriteEnd = -1;
        if (m_thread.joinable())
            m_thread.join();
        if (m_readEnd != -1)
            ::close(m_readEnd);
        m_readEnd = -1;
        return m_bytes;
    }

private:

    void read() {
        std::string buffer(m_behaviour.readSize, '\0');
        while (m_bytes.size() < m_behaviour.stopAfter) {
            const size_t wanted = std::min(buffer.size(), m_behaviour.stopAfter - m_bytes.size());
            const ssize_t result = ::read(m_readEnd, buffer.data(), wanted);
            if (result == 0)
                return;
            if (result == -1) {
                if (errno == EINTR)
                    continue;
                return;
            }
            m_bytes.append(buffer.data(), static_cast<size_t>(result));
            if (m_behaviour.pause.count() != 0)
                std::this_thread::sleep_for(m_behaviour.pause);
        }
        if (m_behaviour.closeAtStop) {
            ::close(m_readEnd);
            m_readEnd = -1;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this]() { return m_finishing; });
    }

    const Behaviour m_behaviour;            // immutable
    int m_readEnd;                          // -1 once closed; the thread's until it is joined
    int m_keptWriteEnd;                     // -1 once closed; used by the owner only
    std::string m_bytes;                    // written by the thread, read after the join
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped;                         // guarded by m_mutex
    bool m_finishing;                       // guarded by m_mutex
    std::thread m_thread;

};

#endif // ZARVO_TESTS_SUPPORT_FIFOREADER_H
