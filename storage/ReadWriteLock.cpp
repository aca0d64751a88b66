/*
 * One mutex guards all the state, and readers and writers sleep on the same condition variable,
 * each rechecking its own predicate on waking.
 */
#include "storage/ReadWriteLock.h"

ReadWriteLock::ReadWriteLock() noexcept :
    m_numberOfReaders(0),
    m_numberOfWaitingWriters(0),
    m_writerActive(false)
{
}

void ReadWriteLock::lockShared() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this]() { return canLockShared(); });
    ++m_numberOfReaders;
}

void ReadWriteLock::unlockShared() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With three readers, the first two unlocks wake nobody, since a writer needs the count at 0.
    if (--m_numberOfReaders == 0)
        m_changed.notify_all();
}

void ReadWriteLock::lockExclusive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted before waiting, so new readers are held back while the present ones drain.
    ++m_numberOfWaitingWriters;
    m_changed.wait(lock, [this]() { return canLockExclusive(); });
    --m_numberOfWaitingWriters;
    m_writerActive = true;
}

void ReadWriteLock::unlockExclusive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writerActive = false;
    // Waking a single waiter could pick a reader that a waiting writer still bars, leaving that
    // writer asleep.
    m_changed.notify_all();
}

bool ReadWriteLock::tryLockSharedUntil(Deadline deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested first, so a deadline already past still gets a free lock.
    if (!m_changed.wait_until(lock, deadline, [this]() { return canLockShared(); }))
        return false;
    ++m_numberOfReaders;
    return true;
}

bool ReadWriteLock::tryLockExclusiveUntil(Deadline deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_numberOfWaitingWriters;
    const bool locked = m_changed.wait_until(lock, deadline, [this]() { return canLockExclusive(); });
    --m_numberOfWaitingWriters;
    if (!locked) {
        // The readers that this writer kept waiting may go on.
        if (m_numberOfWaitingWriters == 0)
            m_changed.notify_all();
        return false;
    }
    m_writerActive = true;
    return true;
}
