#ifndef ZARVO_SHELL_READWRITELOCK_H
#define ZARVO_SHELL_READWRITELOCK_H

// ReadWriteLock: a reader/writer lock that prefers writers. Any number of
// threads may hold it shared at once; one thread may hold it exclusively,
// when nobody holds it shared. Once a thread waits for the exclusive hold,
// no new shared hold is granted until that writer has had its turn, so a
// stream of readers (endpoint queries) cannot starve the shell's updates.
//
// Threading: every operation may be called from any thread; an unlock comes
// from the thread that holds the matching lock. Not recursive: a thread
// that holds the lock in any mode and locks it again waits for itself.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "util/Unmovable.h"

class ReadWriteLock : private Unmovable {

public:

    ReadWriteLock() noexcept;

    void lockShared();

    void unlockShared();

    void lockExclusive();

    void unlockExclusive();

private:

    std::mutex m_mutex;
    std::condition_variable m_changed;  // signalled when a hold ends
    size_t m_numberOfReaders;           // shared holds; guarded by m_mutex
    size_t m_numberOfWaitingWriters;    // guarded by m_mutex
    bool m_writerActive;                // guarded by m_mutex

};

#endif // ZARVO_SHELL_READWRITELOCK_H
