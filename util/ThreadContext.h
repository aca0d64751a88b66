#ifndef ZARVO_UTIL_THREADCONTEXT_H
#define ZARVO_UTIL_THREADCONTEXT_H

// Per-thread contexts and the reader-biased lock of shared objects.
//
// Every thread that touches a shared structure has one ThreadContext,
// created on first use by getCurrentThreadContext and destroyed when the
// thread ends (the main thread's never is). A context holds one lock byte
// for every object ID of the process. An ObjectDescriptor is the lock of one
// shared object: its object ID and an exclusive-owner word.
//
// - Shared lock: wait until the object has no exclusive owner, then set the
//   thread's own byte for the object to 1. Readers write only their own
//   context, so concurrent readers do not contend.
// - Exclusive lock: a holder of a shared lock promotes it; it claims the
//   owner word and then every other context's byte for the object, under a
//   shared hold of the manager lock so that no context comes or goes. The
//   downgrade gives the bytes back; the promoter keeps its shared lock.
//
// Threading: a context's bytes are written by its own thread and, while it
// promotes, by one promoter. acquireSharedLock, releaseSharedLock and the
// promotion operations must be called with the calling thread's own
// context. A thread holds at most one shared lock per object. Contexts and
// descriptors are created and destroyed under the manager lock; a
// descriptor must not be destroyed while anyone holds it.
//
// Limits: 65,535 live contexts (indexes 1 to 65,535) and 65,536 live
// descriptors (IDs 0 to 65,535); both are reused lowest first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sched.h>

#include "util/MemoryRegion.h"
#include "util/Platform.h"
#include "util/ThreadLocalPointer.h"
#include "util/Unmovable.h"

class ThreadContext;
class ObjectDescriptor;

// Called for each object slot that has one when a context is destroyed,
// with the manager lock held: it must not create or destroy contexts or
// descriptors, and must not throw.
using ObjectCleanupFunction = void (*)(ThreadContext& threadContext, void* cleanupData);

static constexpr size_t MAXIMUM_NUMBER_OF_OBJECT_IDS = 65536;
static constexpr uint32_t MAXIMUM_THREAD_CONTEXT_INDEX = 65535;

// Busy waiting that gives the processor away after a while, so that a
// waiter does not starve the thread it waits for on a loaded machine.
inline void spinLoopBackOff(uint32_t& iteration) noexcept {
    if (++iteration < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    else
        ::sched_yield();
}

// ------------------------------------------------------------------------

class ObjectDescriptor : private Unmovable {

public:

    // Takes the lowest free object ID. Throws RDFStoreException "The maximum
    // number of ObjectIDs exceeded." when all 65,536 are in use.
    explicit ObjectDescriptor(ObjectCleanupFunction cleanupFunction = nullptr, void* cleanupData = nullptr);

    // Frees the object ID. Requires: nobody holds the object.
    ~ObjectDescriptor();

    uint32_t getObjectID() const noexcept { return m_objectID; }

    // 0 when nobody holds or is taking the exclusive lock; else the index of
    // the context that does.
    uint32_t getExclusiveOwner() const noexcept { return m_exclusiveOwner.load(std::memory_order_acquire); }

private:

    friend class ThreadContext;

    std::atomic<uint32_t> m_exclusiveOwner;  // changed by promotion and downgrade only
    uint32_t m_objectID;                     // immutable after construction

};

// ------------------------------------------------------------------------

class ThreadContext : private Unmovable {

public:

    ZARVO_ALIGNED_ALLOCATION(8)

    // Holds each thread's context; destroys it when the thread ends.
    static ThreadLocalPointer<ThreadContext, true> s_threadContext;

    // Returns the calling thread's context, creating and storing it on the
    // thread's first call. Throws what the constructor throws, or
    // std::bad_alloc; nothing is stored then.
    static ThreadContext& getCurrentThreadContext() {
        ThreadContext* const threadContext = s_threadContext.get();
        return threadContext != nullptr ? *threadContext : createCurrentThreadContext();
    }

    // Registers the context under the lowest free index. Throws
    // RDFStoreException "The maximum number of thread contexts exceeded."
    // when 65,535 contexts are alive; nothing is registered then.
    ThreadContext();

    // Runs the object slots' clean-up functions for this context and
    // unregisters it.
    ~ThreadContext();

    uint32_t getContextIndex() const noexcept { return m_contextIndex; }

    // The next context in the manager's list, for enumeration.
    ThreadContext* getNext() const noexcept { return m_next; }

    // Takes the shared lock on the object (waits while it is held
    // exclusively). Requires: this is the calling thread's context and it
    // does not already hold the object.
    void acquireSharedLock(ObjectDescriptor& objectDescriptor) noexcept {
        uint32_t iteration = 0;
        while (objectDescriptor.m_exclusiveOwner.load(std::memory_order_acquire) != 0)
            spinLoopBackOff(iteration);
        takeLockByte(m_lockBytes[objectDescriptor.m_objectID]);
    }

    // Requires: the calling thread holds the shared lock through this context.
    void releaseSharedLock(ObjectDescriptor& objectDescriptor) noexcept {
        m_lockBytes[objectDescriptor.m_objectID].store(0, std::memory_order_release);
    }

    // Returns true iff this thread now holds the object exclusively (and
    // still holds its shared lock). Returns false when another thread holds
    // or is taking the exclusive lock; this thread's shared lock is then
    // given up while it waits for the other one to finish, and is held again
    // on return. Requires: the calling thread holds the shared lock through
    // this context.
    [[nodiscard]] bool tryPromoteSharedLockToExclusive(ObjectDescriptor& objectDescriptor) noexcept;

    // Ends the exclusive section; the caller keeps its shared lock.
    // Requires: a successful tryPromoteSharedLockToExclusive by this context.
    void downgradeExclusiveLockToShared(ObjectDescriptor& objectDescriptor) noexcept;

    // Returns the first live context and takes the manager lock shared; the
    // caller walks the list with getNext and must then call
    // finishThreadContextEnumeration. No context can be created or destroyed
    // in between, so the calling thread must already have its context.
    static ThreadContext* startThreadContextEnumeration() noexcept;

    static void finishThreadContextEnumeration() noexcept;

    // Returns true iff this context holds its lock byte for the object.
    bool holdsLockByte(const ObjectDescriptor& objectDescriptor) const noexcept {
        return m_lockBytes[objectDescriptor.m_objectID].load(std::memory_order_acquire) != 0;
    }

private:

    static ThreadContext& createCurrentThreadContext();

    // Spins until the byte reads 0, then exchanges 1 into it; repeats while
    // another thread got there first.
    static void takeLockByte(std::atomic<uint8_t>& lockByte) noexcept {
        uint32_t iteration = 0;
        for (;;) {
            while (lockByte.load(std::memory_order_relaxed) != 0)
                spinLoopBackOff(iteration);
            if (lockByte.exchange(1, std::memory_order_acquire) == 0)
                return;
        }
    }

    std::atomic<uint8_t> m_lockBytes[MAXIMUM_NUMBER_OF_OBJECT_IDS];  // own thread; a promoter while it promotes
    uint32_t m_contextIndex;       // immutable after construction
    ThreadContext* m_previous;     // guarded by the manager lock
    ThreadContext* m_next;         // guarded by the manager lock

};

// ------------------------------------------------------------------------

// The process-wide registry of live contexts and object IDs. It is
// constant-initialised and never destroyed, so contexts of threads that end
// late can still unregister.
class ThreadContextManager : private Unmovable {

public:

    static ThreadContextManager s_threadContextManager;

    constexpr ThreadContextManager() noexcept :
        m_lock(0),
        m_firstThreadContext(nullptr),
        m_objectSlots{},
        m_usedContextIndexes{}
    {
    }

private:

    friend class ThreadContext;
    friend class ObjectDescriptor;

    struct ObjectSlot {
        ObjectCleanupFunction m_cleanupFunction;
        void* m_cleanupData;
        bool m_inUse;
    };

    void lockExclusive() noexcept;

    void unlockExclusive() noexcept { m_lock.store(0, std::memory_order_release); }

    void lockShared() noexcept;

    void unlockShared() noexcept { m_lock.fetch_sub(1, std::memory_order_release); }

    std::atomic<int64_t> m_lock;                                   // 0 free, -1 exclusive, k > 0 shared by k
    ThreadContext* m_firstThreadContext;                           // guarded by m_lock
    ObjectSlot m_objectSlots[MAXIMUM_NUMBER_OF_OBJECT_IDS];        // guarded by m_lock
    uint64_t m_usedContextIndexes[(MAXIMUM_THREAD_CONTEXT_INDEX + 1) / 64];  // guarded by m_lock

};

// ------------------------------------------------------------------------
// Start-up values.

// The online processor count, at least 1.
extern const size_t g_numberOfLogicalProecssors;

// g_numberOfLogicalProecssors x 65,536 committed, zeroed u64 counters of
// the parallel hash tables, charged to a budget of their own.
extern MemoryRegion<uint64_t> g_localInsertionCountsRegion;

// The data of g_localInsertionCountsRegion; null when it could not be
// mapped, in which case no parallel table can count its insertions.
extern uint64_t* const g_localInsertionCounts;

#endif // ZARVO_UTIL_THREADCONTEXT_H
