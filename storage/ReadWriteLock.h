#ifndef ZARVO_STORAGE_READWRITELOCK_H
#define ZARVO_STORAGE_READWRITELOCK_H

// ReadWriteLock: a reader/writer lock that prefers writers. Any number of
// threads may hold it shared at once; one thread may hold it exclusively,
// when nobody holds it shared. Once a thread waits for the exclusive hold,
// no new shared hold is granted until that writer has had its turn (or
// has given up waiting), so a stream of readers (endpoint queries) cannot
// starve the shell's updates.
//
// Threading: every operation may be called from any thread; an unlock comes
// from the thread that holds the matching lock. Not recursive: a thread
// that holds the lock in any mode and locks it again waits for itself.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "util/Unmovable.h"

class ReadWriteLock : private Unmovable {

public:

    using Deadline = std::chrono::steady_clock::time_point;

    ReadWriteLock() noexcept;

    void lockShared();

    void unlockShared();

    void lockExclusive();

    void unlockExclusive();

    // The holds above, waiting at most until the deadline. Returns true iff
    // the hold was taken; false leaves the lock as it was.
    [[nodiscard]] bool tryLockSharedUntil(Deadline deadline);

    [[nodiscard]] bool tryLockExclusiveUntil(Deadline deadline);

private:

    bool canLockShared() const noexcept { return !m_writerActive && m_numberOfWaitingWriters == 0; }

    bool canLockExclusive() const noexcept { return !m_writerActive && m_numberOfReaders == 0; }

    std::mutex m_mutex;
    std::condition_variable m_changed;  // signalled when a hold ends or a writer stops waiting
    size_t m_numberOfReaders;           // shared holds; guarded by m_mutex
    size_t m_numberOfWaitingWriters;    // guarded by m_mutex
    bool m_writerActive;                // guarded by m_mutex

};

#endif // ZARVO_STORAGE_READWRITELOCK_H
