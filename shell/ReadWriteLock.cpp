/*
 * Both modes are kept as two counts and a flag, and m_mutex guards these only while they change or
 * are tested, not for as long as a hold lasts. Readers and writers wait on the same condition,
 * each with its own predicate, and the unlock that may make one true wakes them all.
 */
#include "shell/ReadWriteLock.h"

ReadWriteLock::ReadWriteLock() noexcept :
    m_numberOfReaders(0),
    m_numberOfWaitingWriters(0),
    m_writerActive(false)
{
}

void ReadWriteLock::lockShared() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this]() { return !m_writerActive && m_numberOfWaitingWriters == 0; });
    ++m_numberOfReaders;
}

void ReadWriteLock::unlockShared() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_numberOfReaders == 0)
        m_changed.notify_all();
}

void ReadWriteLock::lockExclusive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted before the wait, so that lockShared admits no new reader while this writer waits for
    // the present ones to leave.
    ++m_numberOfWaitingWriters;
    m_changed.wait(lock, [this]() { return !m_writerActive && m_numberOfReaders == 0; });
    --m_numberOfWaitingWriters;
    m_writerActive = true;
}

void ReadWriteLock::unlockExclusive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writerActive = false;
    m_changed.notify_all();
}
