/*
 * Registers thread contexts and object IDs in one process-wide manager and carries out the
 * exclusive side of the per-object lock. Creating or destroying a context or a descriptor holds
 * the manager lock exclusively, while a promotion holds it shared until the downgrade, so the list
 * of contexts stays fixed while one thread holds the lock bytes of others. A context enters the
 * list when constructed and is then stored under its thread's key, whose clean-up destroys it. The
 * start-up values depend on one another and are built from top to bottom.
 */
#include "util/ThreadContext.h"

#include <sched.h>
#include <unistd.h>

#include "util/FailureGuard.h"
#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// Start-up values, in the order they are built.

static size_t getOnlineProcessorCount() noexcept {
    // sysconf gives -1 when it cannot tell; the shard count is then 1.
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count < 1 ? 1 : static_cast<size_t>(count);
}

const size_t g_numberOfLogicalProecssors = getOnlineProcessorCount();

// The budget is exactly the size of the counters: with 8 processors, 8 x 65,536 x 8 bytes = 4 MiB.
static MemoryManager s_localInsertionCountsMemoryManager(g_numberOfLogicalProecssors * MAXIMUM_NUMBER_OF_OBJECT_IDS * sizeof(uint64_t));

MemoryRegion<uint64_t> g_localInsertionCountsRegion(s_localInsertionCountsMemoryManager);

static uint64_t* initializeLocalInsertionCounts() noexcept {
    const size_t numberOfCounters = g_numberOfLogicalProecssors * MAXIMUM_NUMBER_OF_OBJECT_IDS;
    // Committed at once: a counter must never fault for want of memory.
    if (!g_localInsertionCountsRegion.initialize(numberOfCounters, true))
        return nullptr;
    if (!g_localInsertionCountsRegion.ensureEndAtLeast(numberOfCounters)) {
        g_localInsertionCountsRegion.deinitialize();
        return nullptr;
    }
    return g_localInsertionCountsRegion.getData();
}

uint64_t* const g_localInsertionCounts = initializeLocalInsertionCounts();

constinit ThreadContextManager ThreadContextManager::s_threadContextManager;

// Its constructor creates the key at start-up, so no thread may ask for its context before this
// initialiser has run.
ThreadLocalPointer<ThreadContext, true> ThreadContext::s_threadContext;

// ------------------------------------------------------------------------
// ThreadContextManager

void ThreadContextManager::lockExclusive() noexcept {
    uint32_t iteration = 0;
    for (;;) {
        // Set anew in each round, since a failed exchange overwrites it with the value it found.
        int64_t expected = 0;
        if (m_lock.load(std::memory_order_relaxed) == 0 && m_lock.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        spinLoopBackOff(iteration);
    }
}

void ThreadContextManager::lockShared() noexcept {
    uint32_t iteration = 0;
    for (;;) {
        int64_t value = m_lock.load(std::memory_order_relaxed);
        if (value >= 0 && m_lock.compare_exchange_weak(value, value + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        spinLoopBackOff(iteration);
    }
}

// ------------------------------------------------------------------------
// ObjectDescriptor

ObjectDescriptor::ObjectDescriptor(ObjectCleanupFunction cleanupFunction, void* cleanupData) :
    m_exclusiveOwner(0),
    m_objectID(0)
{
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    manager.lockExclusive();
    size_t objectID = 0;
    while (objectID < MAXIMUM_NUMBER_OF_OBJECT_IDS && manager.m_objectSlots[objectID].m_inUse)
        ++objectID;
    if (objectID == MAXIMUM_NUMBER_OF_OBJECT_IDS) {
        // Unlocked by hand before the throw, since no guard object does it; a lock left at -1
        // would block every later user of the manager.
        manager.unlockExclusive();
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The maximum number of ObjectIDs exceeded.");
    }
    ThreadContextManager::ObjectSlot& slot = manager.m_objectSlots[objectID];
    slot.m_cleanupFunction = cleanupFunction;
    slot.m_cleanupData = cleanupData;
    slot.m_inUse = true;
    m_objectID = static_cast<uint32_t>(objectID);
    manager.unlockExclusive();
}

// Taking the lock waits out any context destructor that is still calling clean-up functions, so
// once this returns, the clean-up data is no longer used through this slot.
ObjectDescriptor::~ObjectDescriptor() {
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    manager.lockExclusive();
    ThreadContextManager::ObjectSlot& slot = manager.m_objectSlots[m_objectID];
    slot.m_cleanupFunction = nullptr;
    slot.m_cleanupData = nullptr;
    slot.m_inUse = false;
    manager.unlockExclusive();
}

// ------------------------------------------------------------------------
// ThreadContext

ThreadContext::ThreadContext() :
    m_contextIndex(0),
    m_previous(nullptr),
    m_next(nullptr)
{
    // Cleared before the context enters the list, where a promoter may reach for its bytes at
    // once. Relaxed stores are enough, because the unlock below publishes them.
    for (std::atomic<uint8_t>& lockByte : m_lockBytes)
        lockByte.store(0, std::memory_order_relaxed);
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    manager.lockExclusive();
    uint32_t contextIndex = 0;
    for (size_t wordIndex = 0; wordIndex < std::size(manager.m_usedContextIndexes); ++wordIndex) {
        // Index 0 is never handed out.
        const uint64_t used = manager.m_usedContextIndexes[wordIndex] | (wordIndex == 0 ? 1 : 0);
        if (used != ~static_cast<uint64_t>(0)) {
            // The lowest zero bit gives the index: if word 1 has only its bits 0 to 2 set, the
            // result is 64 + 3 = 67. The test above keeps the argument of ctz from being 0, for
            // which it is undefined.
            contextIndex = static_cast<uint32_t>(wordIndex * 64 + static_cast<size_t>(__builtin_ctzll(~used)));
            break;
        }
    }
    // Still 0 only when every word was full, since index 0 is masked out as used.
    if (contextIndex == 0) {
        manager.unlockExclusive();
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The maximum number of thread contexts exceeded.");
    }
    manager.m_usedContextIndexes[contextIndex / 64] |= static_cast<uint64_t>(1) << (contextIndex % 64);
    m_contextIndex = contextIndex;
    m_next = manager.m_firstThreadContext;
    if (m_next != nullptr)
        m_next->m_previous = this;
    manager.m_firstThreadContext = this;
    manager.unlockExclusive();
}

ThreadContext::~ThreadContext() {
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    manager.lockExclusive();
    // Runs while the context is still listed and its index still taken, so a clean-up function
    // sees a registered context and no new one can share its index.
    for (ThreadContextManager::ObjectSlot& slot : manager.m_objectSlots)
        if (slot.m_cleanupFunction != nullptr)
            slot.m_cleanupFunction(*this, slot.m_cleanupData);
    if (m_previous != nullptr)
        m_previous->m_next = m_next;
    else
        manager.m_firstThreadContext = m_next;
    if (m_next != nullptr)
        m_next->m_previous = m_previous;
    manager.m_usedContextIndexes[m_contextIndex / 64] &= ~(static_cast<uint64_t>(1) << (m_contextIndex % 64));
    m_previous = nullptr;
    m_next = nullptr;
    manager.unlockExclusive();
}

ThreadContext& ThreadContext::createCurrentThreadContext() {
    ThreadContext* const threadContext = new ThreadContext();
    // Not stored, so nothing would ever destroy it; the error goes on.
    FailureGuard deleteContext([threadContext]() noexcept { delete threadContext; });
    s_threadContext.set(threadContext);
    return *threadContext;
}

bool ThreadContext::tryPromoteSharedLockToExclusive(ObjectDescriptor& objectDescriptor) noexcept {
    uint32_t expectedOwner = 0;
    // Context indexes start at 1, so 0 can stand for no owner. The strong exchange matters: a
    // spurious failure would send this thread to wait for an owner that does not exist.
    if (!objectDescriptor.m_exclusiveOwner.compare_exchange_strong(expectedOwner, m_contextIndex, std::memory_order_acq_rel, std::memory_order_acquire)) {
        // Give the shared lock up so that the other promoter can claim our
        // byte and finish; then take it back.
        std::atomic<uint8_t>& ownByte = m_lockBytes[objectDescriptor.m_objectID];
        ownByte.store(0, std::memory_order_release);
        uint32_t iteration = 0;
        while (objectDescriptor.m_exclusiveOwner.load(std::memory_order_acquire) != 0)
            spinLoopBackOff(iteration);
        // The other promoter may have changed the object in the meantime, so after a false result
        // the caller must check again whatever it read before.
        takeLockByte(ownByte);
        return false;
    }
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    // Kept until the downgrade, so this thread must not create or destroy a descriptor in between:
    // it would wait for its own shared hold. The owner word, claimed first, turns new readers
    // away; one that had already passed that check competes for its byte, and either the promoter
    // waits for its release or the reader waits for the downgrade.
    manager.lockShared();
    const uint32_t objectID = objectDescriptor.m_objectID;
    for (ThreadContext* other = manager.m_firstThreadContext; other != nullptr; other = other->m_next)
        if (other != this)
            takeLockByte(other->m_lockBytes[objectID]);
    return true;
}

void ThreadContext::downgradeExclusiveLockToShared(ObjectDescriptor& objectDescriptor) noexcept {
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    const uint32_t objectID = objectDescriptor.m_objectID;
    // Visits the same contexts as the promotion did, because the manager lock is still held
    // shared; it may be released only after this walk.
    for (ThreadContext* other = manager.m_firstThreadContext; other != nullptr; other = other->m_next)
        if (other != this)
            other->m_lockBytes[objectID].store(0, std::memory_order_release);
    manager.unlockShared();
    objectDescriptor.m_exclusiveOwner.store(0, std::memory_order_release);
}

ThreadContext* ThreadContext::startThreadContextEnumeration() noexcept {
    ThreadContextManager& manager = ThreadContextManager::s_threadContextManager;
    // Held even when the list is empty and null is returned, so the finishing call is due in that
    // case too.
    manager.lockShared();
    return manager.m_firstThreadContext;
}

void ThreadContext::finishThreadContextEnumeration() noexcept {
    ThreadContextManager::s_threadContextManager.unlockShared();
}
