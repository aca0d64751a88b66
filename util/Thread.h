#ifndef ZARVO_UTIL_THREAD_H
#define ZARVO_UTIL_THREAD_H

// An abstract system thread: subclasses supply run. A thread is started at
// most once and joined by its creator at most once; the destructor neither
// joins nor stops it.
//
// An auto-cleanup thread deletes itself (through the virtual destructor)
// when run returns; it is never joined, and once start has been called its
// creator must not touch the object again.
//
// run must not let an exception escape: nothing catches it on the thread.
//
// Threading: start, join and wasStarted are called by the creator only.

#include <pthread.h>
#include <string>

#include <cstddef>
#include <cstdint>

#include "util/Unmovable.h"

class Thread : private Unmovable {

public:

    Thread() noexcept;

    explicit Thread(bool autoCleanup) noexcept;

    virtual ~Thread();

    virtual void run() = 0;

    virtual bool wasStarted() const noexcept { return m_wasStarted; }

    // Starts the system thread and returns 0; returns 0 at once when the
    // thread was already started. When the system refuses an auto-cleanup
    // thread, the object is deleted and RDFStoreException "Cannot start an
    // auto-cleanup thread." is thrown. When it refuses any other thread,
    // returns the system's error number and wasStarted stays false: the
    // caller must then do the thread's work itself or fail, since a thread
    // that never ran leaves its share of the work undone.
    [[nodiscard]] virtual int start();

    // Waits until a started thread ends; returns at once for a thread that
    // was never started. Must not be called on an auto-cleanup thread.
    virtual void join();

private:

    static void* threadEntry(void* thread);

    bool m_wasStarted;            // written by start only
    pthread_t m_threadHandle;     // valid once m_wasStarted is set (not for auto-cleanup threads)
    uint64_t m_stackBytes;        // written by start before the thread is created
    const bool m_autoCleanup;     // immutable after construction

};

// The stack size that a new thread gets by default (0 when unknown): the
// address space each thread takes before it runs.
size_t getDefaultThreadStackSize() noexcept;

// The address space that a new thread may take: its default stack (8 MiB
// when unknown) with the guard page below it, and the allocator's arena
// that it may get (getNewThreadArenaBytes, util/MemoryLimits.h).
uint64_t getNewThreadAddressSpace() noexcept;

// The words for a thread that the system would not start (pthread_create's
// error): the error as describeSystemError words it, and where an
// address-space limit (ulimit -v) leaves less than a new thread takes, that
// the limit is what ran out and what holds the address space.
std::string describeThreadStartFailure(int errorNumber);

#endif // ZARVO_UTIL_THREAD_H
