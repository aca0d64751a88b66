#ifndef ZARVO_UTIL_PARALLELHASHTABLE_H
#define ZARVO_UTIL_PARALLELHASHTABLE_H

// ParallelHashTable<Policy>: the concurrent twin of SequentialHashTable.
// The same power-of-two array of fixed-width buckets, home bucket (hash AND
// mask), linear probe with wrap-around, load factor 0.7 and doubling, but
// any number of threads may look up and insert at once.
//
// Protocol:
// - Every lookup and insertion holds the table shared through the caller's
//   ThreadContext (one write to the thread's own lock byte) and releases the
//   hold on every exit, normal or by exception.
// - A bucket's key word (the first word) is 0 when empty and all ones while
//   one thread has claimed it and not yet published its entry. A new entry
//   is claimed by compare-and-swap 0 -> all ones, written, and published by
//   storing the key word with release order; a reader that sees the key
//   word sees the whole entry.
// - Insertions count in sharded per-thread-group slots of
//   g_localInsertionCounts (slot (context index mod shards) x 65536 +
//   object ID) and flush a slot into the table's count when it reaches the
//   flush threshold. An insertion that finds the flushed count plus its own
//   slot above the effective threshold doubles the table: the array
//   exchange holds the table exclusively; then every inserting thread moves
//   1024-bucket chunks of the old array until all are moved. Lookups never
//   start a doubling and never move buckets: a lookup that meets a doubling
//   in progress waits until it is complete, so readers never write.
// - The threshold is checked before an insertion claims its bucket, so
//   insertions that passed it together may fill the buckets above it, and
//   a small table may fill up whole when more threads insert than it has
//   buckets left. An insertion whose probe finds no empty bucket doubles
//   the table then (unless doubling failed before) and probes again: the
//   full message means that the table cannot grow.
//
// The vocabulary that owners compiled over either table use (find,
// findOrInsert and prepareInsertion with a ThreadContext, forEachEntry,
// setNumberOfThreads) is SequentialHashTable's key-word vocabulary; an
// entry is named by its published key word.
//
// Policy concept (what the owner supplies):
//   using KeyWord = uint32_t or uint64_t;       // the bucket's first word
//   static constexpr size_t BUCKET_SIZE;        // a multiple of sizeof(KeyWord)
//   uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t* bucket) const;
//       // the hash of a published entry, equal to the hash of its key
//   uint64_t getHashCode(const Key& key) const; // for every Key the owner uses
//   bool isMatch(KeyWord keyWord, const uint8_t* bucket, const Key& key) const;
//       // for a published entry
//   const char* getTableFullMessage() const;
// Member functions may be static. They may be called concurrently from any
// thread and must not use this table.
//
// Threading: find and findOrInsert from any number of threads at once, each
// with its own ThreadContext. initialize, setNumberOfThreads, save, load and
// the destructor run while no other thread uses the table.
//
// Ownership: the table owns its arrays (charged to the MemoryManager given
// at construction, which must outlive the table), its policy and its
// ObjectDescriptor; it uses the column of g_localInsertionCounts that its
// object ID selects.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/FailureGuard.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

// Buckets of the old array that one helping thread moves at a time.
static constexpr uint64_t PARALLEL_HASH_TABLE_RESIZE_CHUNK_SIZE = 1024;

// The share of the buckets, divided among the counter shards, that a shard
// counts before it flushes into the table's count.
static constexpr double PARALLEL_HASH_TABLE_FLUSH_FACTOR = 0.1;

// Throws "The insertion counters of the parallel hash tables are not
// available." when g_localInsertionCounts could not be mapped at start-up.
void checkLocalInsertionCountsAvailable();

// Throws "Invalid input file: cannot load ParallelHashTable.".
[[noreturn]] void reportInvalidParallelHashTable();

// Counter shards of a saved table beyond this are refused: a shard per
// possible thread context is already more than any table can use.
static constexpr uint64_t PARALLEL_HASH_TABLE_MAXIMUM_SAVED_SHARDS = MAXIMUM_THREAD_CONTEXT_INDEX + 1;

template<class Policy>
class ParallelHashTable;

// IsParallelHashTable<T>::value is true iff T is a ParallelHashTable; owners
// templated over either table use it to pick the concurrent code paths.
template<class HashTable>
struct IsParallelHashTable : std::false_type {
};

template<class Policy>
struct IsParallelHashTable<ParallelHashTable<Policy>> : std::true_type {
};

template<class Policy>
class ParallelHashTable : private Unmovable {

public:

    using KeyWord = typename Policy::KeyWord;

    static constexpr size_t BUCKET_SIZE = Policy::BUCKET_SIZE;

    static_assert(std::is_same_v<KeyWord, uint32_t> || std::is_same_v<KeyWord, uint64_t>, "The key word is an unsigned 32- or 64-bit word.");
    static_assert(BUCKET_SIZE >= sizeof(KeyWord) && BUCKET_SIZE % sizeof(KeyWord) == 0, "Buckets are whole words, so every key word is aligned.");

    // The key word of a bucket whose entry is being written.
    static constexpr KeyWord CLAIMED = ~static_cast<KeyWord>(0);

    // Section tag (written in store files).
    static constexpr std::string_view TAG = PARALLEL_HASH_TABLE_TAG;

    // The published key word of the entry, and whether findOrInsert made it.
    using InsertResult = HashTableInsertResult<KeyWord>;

    // A table without an array and one counter shard; it must be
    // initialised or loaded before it is used (until then lookups find
    // nothing and insertions fail with the full message). Takes an object
    // ID; throws "The maximum number of ObjectIDs exceeded." when none is
    // left, and checkLocalInsertionCountsAvailable's message.
    template<typename... PolicyArguments>
    explicit ParallelHashTable(MemoryManager& memoryManager, PolicyArguments&&... policyArguments);

    // Releases both arrays and the object ID, leaving the ID's counter
    // slots zero for the next table that takes it.
    ~ParallelHashTable() { zeroCounterColumn(); }

    // Empties the table and gives it a fresh array of bucketCount buckets,
    // committed whole; the table's counter slots are zeroed. The
    // resize-failed flag keeps its value. Returns false, leaving the table
    // without an array, when bucketCount is not a power of two or the array
    // cannot be reserved or charged; the owner reports its own message.
    [[nodiscard]] bool initialize(uint64_t bucketCount);

    // Flushes every counter slot into the count and re-shards the counters
    // for min(numberOfThreads, g_numberOfLogicalProecssors) shards (at least 1).
    void setNumberOfThreads(uint64_t numberOfThreads);

    // Returns the key word of the entry that holds the key, or 0; onFound(
    // keyWord, bucket) is called for the entry while the table is held
    // shared (so it must not use this table), for an owner whose buckets
    // hold more than the key word. Never changes the table.
    template<typename Key, typename OnFound>
    KeyWord find(ThreadContext& threadContext, const Key& key, OnFound&& onFound) const;

    template<typename Key>
    KeyWord find(ThreadContext& threadContext, const Key& key) const {
        return find(threadContext, key, [](KeyWord, const uint8_t*) noexcept { });
    }

    // Returns the entry that holds the key; when there is none, claims the
    // empty bucket where the probe ended and calls makeEntry(bucket), which
    // writes the bucket's words after the key word and returns the key word
    // (neither 0 nor all ones); the table then publishes and counts the
    // entry. onFound(keyWord, bucket) is called for an existing entry. Both
    // run while the table is held shared, so they must not use this table.
    // Throws the policy's full message when every bucket is used. When
    // makeEntry throws, the bucket is empty again, the count unchanged, and
    // the exception propagates; the hold is released in every case.
    template<typename Key, typename MakeEntry, typename OnFound>
    InsertResult findOrInsert(ThreadContext& threadContext, const Key& key, MakeEntry&& makeEntry, OnFound&& onFound);

    template<typename Key, typename MakeEntry>
    InsertResult findOrInsert(ThreadContext& threadContext, const Key& key, MakeEntry&& makeEntry) {
        return findOrInsert(threadContext, key, std::forward<MakeEntry>(makeEntry), [](KeyWord, uint8_t*) noexcept { });
    }

    // The refusal of owners that must not fail after they changed something
    // (the group indexes of the parallel triple tables, whose insertion
    // follows the publication of the tuple): returns false when the key is
    // absent, the table cannot double any more and fewer than
    // INSERTION_RESERVE buckets are free. Buckets are taken only by
    // insertions, so a findOrInsert that follows a true answer finds a free
    // bucket as long as fewer than INSERTION_RESERVE threads are between
    // their preparation and their insertion at once.
    static constexpr uint64_t INSERTION_RESERVE = 1024;

    template<typename Key>
    [[nodiscard]] bool prepareInsertion(ThreadContext& threadContext, const Key& key) {
        bool nearlyFull;
        {
            // The flag and the bucket count change only under the exclusive hold.
            SharedHold hold(threadContext, m_objectDescriptor);
            nearlyFull = m_resizeFailed && getElementCount() + INSERTION_RESERVE >= m_bucketCount;
        }
        return !nearlyFull || find(threadContext, key) != 0;
    }

    // Calls visit(keyWord, bucket) for every entry, in bucket order. Only
    // while no thread inserts (a check after a load, statistics).
    template<typename Visit>
    void forEachEntry(Visit&& visit) const {
        for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE) {
            KeyWord keyWord;
            std::memcpy(&keyWord, bucket, sizeof(KeyWord));
            if (keyWord != 0)
                visit(keyWord, bucket);
        }
    }

    // Removes every entry for which discard(keyWord, bucket) is true, so
    // that an owner can give back what a failed operation added; the
    // counter slots are flushed into the count. The entries left move into
    // an array of the size that a table of that many entries would have
    // (never more buckets than now), when that array can be had; otherwise
    // they stay in the current array. The resize-failed flag is cleared:
    // the room that made a doubling fail may be free again. Only while no
    // other thread uses the table.
    template<typename Discard>
    void removeEntries(Discard&& discard) noexcept;

    // Writes the table's section.
    void save(OutputStream& output) const;

    // Replaces the table by the section that save wrote. A section that is
    // not a consistent ParallelHashTable section fails with "Invalid input
    // file: cannot load ParallelHashTable." (the section of a sequential
    // table as the cause of checkHashTableTag's failure that names the
    // store families); the stream's and the region's
    // errors pass on. After any failure the table is empty and usable again
    // (initialised with its previous number of buckets, or 32768 when it had
    // none, and the flag clear), unless even that array cannot be had.
    void load(InputStream& input);

    const uint8_t* getBuckets() const noexcept { return m_buckets; }

    const uint8_t* getBucketsEnd() const noexcept { return m_bucketsEnd; }

    uint64_t getBucketCount() const noexcept { return m_bucketCount; }

    uint64_t getBucketMask() const noexcept { return m_bucketMask; }

    // The number of entries: the flushed count plus the table's counter
    // slots, read without a lock.
    uint64_t getElementCount() const noexcept;

    // The flushed part of the count only.
    uint64_t getFlushedElementCount() const noexcept { return m_elementCount.load(std::memory_order_relaxed); }

    double getLoadFactor() const noexcept { return m_loadFactor; }

    // trunc(buckets x load factor), the threshold that is saved.
    uint64_t getMaximumElementCount() const noexcept { return m_maximumElementCount; }

    bool isResizeFailed() const noexcept { return m_resizeFailed; }

    uint64_t getCounterShards() const noexcept { return m_counterShards; }

    // trunc(buckets x 0.1 / shards).
    uint64_t getFlushThreshold() const noexcept { return m_flushThreshold; }

    // The maximum element count less (shards - 1) x the flush threshold: the
    // lag of the other shards' slots.
    uint64_t getResizeThreshold() const noexcept { return m_resizeThreshold; }

    const ObjectDescriptor& getObjectDescriptor() const noexcept { return m_objectDescriptor; }

    Policy& getPolicy() noexcept { return m_policy; }

    const Policy& getPolicy() const noexcept { return m_policy; }

private:

    class SharedHold : private Unmovable {
    public:
        SharedHold(ThreadContext& threadContext, ObjectDescriptor& objectDescriptor) noexcept :
            m_threadContext(threadContext),
            m_objectDescriptor(objectDescriptor)
        {
            m_threadContext.acquireSharedLock(m_objectDescriptor);
        }
        ~SharedHold() { m_threadContext.releaseSharedLock(m_objectDescriptor); }
    private:
        ThreadContext& m_threadContext;
        ObjectDescriptor& m_objectDescriptor;
    };

    static std::atomic_ref<KeyWord> keyWordOf(uint8_t* bucket) noexcept {
        return std::atomic_ref<KeyWord>(*reinterpret_cast<KeyWord*>(bucket));
    }

    static KeyWord loadPublishedKeyWord(uint8_t* bucket) noexcept;

    uint8_t* nextBucket(uint8_t* bucket) const noexcept {
        bucket += BUCKET_SIZE;
        return bucket == m_bucketsEnd ? m_buckets : bucket;
    }

    uint64_t& getCounterSlot(uint64_t shard) const noexcept {
        return g_localInsertionCounts[shard * MAXIMUM_NUMBER_OF_OBJECT_IDS + m_objectDescriptor.getObjectID()];
    }

    uint64_t& getCounterSlot(const ThreadContext& threadContext) const noexcept {
        return getCounterSlot(threadContext.getContextIndex() % m_counterShards);
    }

    // Helps a pending doubling and doubles the table when an insertion would
    // pass the threshold. Returns true iff the array may have changed.
    // Requires: the caller holds the table shared.
    bool prepareForInsertion(ThreadContext& threadContext, uint64_t& counterSlot);

    void countInsertion(uint64_t& counterSlot) noexcept;

    void waitUntilNoResizeIsPending() const noexcept;

    // Begins a doubling unless another thread is doubling or has doubled
    // the table since the caller found it with observedBucketCount buckets.
    // Requires: the caller holds the table shared; it still does on return.
    void startResize(ThreadContext& threadContext, uint64_t observedBucketCount);

    // Doubles the table, or waits for the doubling of another thread, after
    // a probe found every bucket taken. Returns false when the table cannot
    // double. Requires: the caller holds the table shared.
    bool growFullTable(ThreadContext& threadContext);

    // The exclusive section of startResize: exchanges the arrays, or sets
    // the resize-failed flag.
    void exchangeBucketArrays() noexcept;

    // Moves chunks of the old array until none is left and returns when the
    // doubling is complete. Requires: the caller holds the table shared.
    void doResize() noexcept;

    void moveChunk(uint64_t chunk) noexcept;

    void setBucketArray(uint64_t bucketCount) noexcept;

    void setThresholds() noexcept;

    void clearBucketArrays() noexcept;

    void zeroCounterSlots() noexcept;

    // Zeroes the slots of every possible shard of the table's object ID.
    void zeroCounterColumn() noexcept;

    void loadSection(InputStream& input);

    // The current array lives in one of the two regions; the other holds
    // the old array while a doubling is pending, and nothing otherwise.
    MemoryRegion<uint8_t> m_firstRegion;
    MemoryRegion<uint8_t> m_secondRegion;
    MemoryRegion<uint8_t>* m_bucketRegion;          // written only while exclusive or single-threaded
    uint8_t* m_buckets;                             // written only while exclusive or single-threaded
    uint8_t* m_bucketsEnd;                          // written only while exclusive or single-threaded
    uint64_t m_bucketCount;                         // written only while exclusive or single-threaded
    uint64_t m_bucketMask;                          // written only while exclusive or single-threaded
    std::atomic<uint64_t> m_elementCount;           // the flushed count; atomic additions
    const double m_loadFactor;                      // immutable after construction
    uint64_t m_maximumElementCount;                 // written only while exclusive or single-threaded
    Policy m_policy;
    bool m_resizeFailed;                            // written only while exclusive or single-threaded
    mutable ObjectDescriptor m_objectDescriptor;    // the table's lock
    uint64_t m_counterShards;                       // written only while single-threaded; at least 1
    uint64_t m_flushThreshold;                      // written only while exclusive or single-threaded
    uint64_t m_resizeThreshold;                     // written only while exclusive or single-threaded
    MemoryRegion<uint8_t>* m_oldBucketRegion;       // swapped only while exclusive; released by the last mover
    std::atomic<uint64_t> m_resizeChunkCount;       // chunks of a pending doubling; 0 when none is pending
    std::atomic<uint64_t> m_nextResizeChunk;        // the next chunk a helper takes
    std::atomic<uint64_t> m_unfinishedResizeChunks; // chunks not yet completely moved

};

// ------------------------------------------------------------------------

template<class Policy>
template<typename... PolicyArguments>
ParallelHashTable<Policy>::ParallelHashTable(MemoryManager& memoryManager, PolicyArguments&&... policyArguments) :
    m_firstRegion(memoryManager),
    m_secondRegion(memoryManager),
    m_bucketRegion(&m_firstRegion),
    m_buckets(nullptr),
    m_bucketsEnd(nullptr),
    m_bucketCount(0),
    m_bucketMask(~static_cast<uint64_t>(0)),
    m_elementCount(0),
    m_loadFactor(HASH_TABLE_LOAD_FACTOR),
    m_maximumElementCount(0),
    m_policy(std::forward<PolicyArguments>(policyArguments)...),
    m_resizeFailed(false),
    m_objectDescriptor(),
    m_counterShards(1),
    m_flushThreshold(0),
    m_resizeThreshold(0),
    m_oldBucketRegion(&m_secondRegion),
    m_resizeChunkCount(0),
    m_nextResizeChunk(0),
    m_unfinishedResizeChunks(0)
{
    checkLocalInsertionCountsAvailable();
    zeroCounterColumn();
}

template<class Policy>
void ParallelHashTable<Policy>::zeroCounterColumn() noexcept {
    for (uint64_t shard = 0; shard < g_numberOfLogicalProecssors; ++shard)
        std::atomic_ref<uint64_t>(getCounterSlot(shard)).store(0, std::memory_order_relaxed);
}

template<class Policy>
typename ParallelHashTable<Policy>::KeyWord ParallelHashTable<Policy>::loadPublishedKeyWord(uint8_t* bucket) noexcept {
    const std::atomic_ref<KeyWord> keyWord = keyWordOf(bucket);
    KeyWord value = keyWord.load(std::memory_order_acquire);
    uint32_t iteration = 0;
    while (value == CLAIMED) {
        spinLoopBackOff(iteration);
        value = keyWord.load(std::memory_order_acquire);
    }
    return value;
}

template<class Policy>
void ParallelHashTable<Policy>::setThresholds() noexcept {
    m_maximumElementCount = getHashTableMaximumElementCount(m_bucketCount, m_loadFactor);
    m_flushThreshold = static_cast<uint64_t>(static_cast<double>(m_bucketCount) * PARALLEL_HASH_TABLE_FLUSH_FACTOR / static_cast<double>(m_counterShards));
    m_resizeThreshold = m_maximumElementCount - (m_counterShards - 1) * m_flushThreshold;
}

template<class Policy>
void ParallelHashTable<Policy>::setBucketArray(uint64_t bucketCount) noexcept {
    m_buckets = m_bucketRegion->getData();
    m_bucketsEnd = m_buckets + bucketCount * BUCKET_SIZE;
    m_bucketCount = bucketCount;
    m_bucketMask = bucketCount - 1;
    setThresholds();
}

template<class Policy>
void ParallelHashTable<Policy>::clearBucketArrays() noexcept {
    m_bucketRegion->deinitialize();
    m_oldBucketRegion->deinitialize();
    m_buckets = nullptr;
    m_bucketsEnd = nullptr;
    m_bucketCount = 0;
    m_bucketMask = ~static_cast<uint64_t>(0);
    m_elementCount.store(0, std::memory_order_relaxed);
    m_maximumElementCount = 0;
    m_flushThreshold = 0;
    m_resizeThreshold = 0;
    m_resizeChunkCount.store(0, std::memory_order_relaxed);
    m_nextResizeChunk.store(0, std::memory_order_relaxed);
    m_unfinishedResizeChunks.store(0, std::memory_order_relaxed);
}

template<class Policy>
void ParallelHashTable<Policy>::zeroCounterSlots() noexcept {
    for (uint64_t shard = 0; shard < m_counterShards; ++shard)
        std::atomic_ref<uint64_t>(getCounterSlot(shard)).store(0, std::memory_order_relaxed);
}

template<class Policy>
bool ParallelHashTable<Policy>::initialize(uint64_t bucketCount) {
    clearBucketArrays();
    zeroCounterSlots();
    if (!reserveHashTableBuckets(*m_bucketRegion, bucketCount, BUCKET_SIZE))
        return false;
    setBucketArray(bucketCount);
    return true;
}

template<class Policy>
void ParallelHashTable<Policy>::setNumberOfThreads(uint64_t numberOfThreads) {
    uint64_t flushed = m_elementCount.load(std::memory_order_relaxed);
    // Every slot read is also zeroed, so no stale count can come back when
    // the number of shards grows again.
    for (uint64_t shard = 0; shard < m_counterShards; ++shard) {
        std::atomic_ref<uint64_t> slot(getCounterSlot(shard));
        flushed += slot.load(std::memory_order_relaxed);
        slot.store(0, std::memory_order_relaxed);
    }
    m_elementCount.store(flushed, std::memory_order_relaxed);
    uint64_t counterShards = numberOfThreads < g_numberOfLogicalProecssors ? numberOfThreads : g_numberOfLogicalProecssors;
    m_counterShards = counterShards == 0 ? 1 : counterShards;
    zeroCounterSlots();
    setThresholds();
}

template<class Policy>
uint64_t ParallelHashTable<Policy>::getElementCount() const noexcept {
    uint64_t count = m_elementCount.load(std::memory_order_relaxed);
    for (uint64_t shard = 0; shard < m_counterShards; ++shard)
        count += std::atomic_ref<uint64_t>(getCounterSlot(shard)).load(std::memory_order_relaxed);
    return count;
}

template<class Policy>
void ParallelHashTable<Policy>::waitUntilNoResizeIsPending() const noexcept {
    uint32_t iteration = 0;
    while (m_resizeChunkCount.load(std::memory_order_acquire) != 0)
        spinLoopBackOff(iteration);
}

template<class Policy>
template<typename Key, typename OnFound>
typename ParallelHashTable<Policy>::KeyWord ParallelHashTable<Policy>::find(ThreadContext& threadContext, const Key& key, OnFound&& onFound) const {
    const uint64_t hashCode = m_policy.getHashCode(key);
    SharedHold hold(threadContext, m_objectDescriptor);
    // The arrays are probed only when no doubling is moving entries; the
    // inserting threads complete it.
    waitUntilNoResizeIsPending();
    if (m_bucketCount == 0)
        return 0;
    uint8_t* const homeBucket = m_buckets + (hashCode & m_bucketMask) * BUCKET_SIZE;
    uint8_t* bucket = homeBucket;
    do {
        const KeyWord keyWord = loadPublishedKeyWord(bucket);
        if (keyWord == 0)
            return 0;
        if (m_policy.isMatch(keyWord, bucket, key)) {
            onFound(keyWord, static_cast<const uint8_t*>(bucket));
            return keyWord;
        }
        bucket = nextBucket(bucket);
    } while (bucket != homeBucket);
    return 0;
}

template<class Policy>
template<typename Key, typename MakeEntry, typename OnFound>
typename ParallelHashTable<Policy>::InsertResult ParallelHashTable<Policy>::findOrInsert(ThreadContext& threadContext, const Key& key, MakeEntry&& makeEntry, OnFound&& onFound) {
    const uint64_t hashCode = m_policy.getHashCode(key);
    SharedHold hold(threadContext, m_objectDescriptor);
    uint64_t& counterSlot = getCounterSlot(threadContext);
    prepareForInsertion(threadContext, counterSlot);
    if (m_bucketCount == 0)
        reportHashTableFull(m_policy.getTableFullMessage());
    uint8_t* homeBucket = m_buckets + (hashCode & m_bucketMask) * BUCKET_SIZE;
    uint8_t* bucket = homeBucket;
    for (;;) {
        const KeyWord keyWord = loadPublishedKeyWord(bucket);
        if (keyWord == 0) {
            KeyWord expected = 0;
            if (keyWordOf(bucket).compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire, std::memory_order_relaxed)) {
                KeyWord newKeyWord;
                try {
                    newKeyWord = makeEntry(bucket);
                }
                catch (...) {
                    // Give the bucket back empty; the caller sees the exception.
                    std::memset(bucket + sizeof(KeyWord), 0, BUCKET_SIZE - sizeof(KeyWord));
                    keyWordOf(bucket).store(0, std::memory_order_release);
                    throw;
                }
                assert(newKeyWord != 0 && newKeyWord != CLAIMED);
                keyWordOf(bucket).store(newKeyWord, std::memory_order_release);
                countInsertion(counterSlot);
                return InsertResult{ newKeyWord, true };
            }
            // Another thread claimed the bucket: look at it again, unless the
            // table doubled meanwhile and the probe must start over.
            if (prepareForInsertion(threadContext, counterSlot)) {
                homeBucket = m_buckets + (hashCode & m_bucketMask) * BUCKET_SIZE;
                bucket = homeBucket;
            }
            continue;
        }
        if (m_policy.isMatch(keyWord, bucket, key)) {
            onFound(keyWord, bucket);
            return InsertResult{ keyWord, false };
        }
        bucket = nextBucket(bucket);
        if (bucket == homeBucket) {
            // Nothing was claimed, so the probe can start over in the
            // doubled array.
            if (!growFullTable(threadContext))
                reportHashTableFull(m_policy.getTableFullMessage());
            homeBucket = m_buckets + (hashCode & m_bucketMask) * BUCKET_SIZE;
            bucket = homeBucket;
        }
    }
}

template<class Policy>
bool ParallelHashTable<Policy>::prepareForInsertion(ThreadContext& threadContext, uint64_t& counterSlot) {
    bool changed = false;
    if (m_resizeChunkCount.load(std::memory_order_acquire) != 0) {
        doResize();
        changed = true;
    }
    const std::atomic_ref<uint64_t> slot(counterSlot);
    while (!m_resizeFailed && m_elementCount.load(std::memory_order_relaxed) + slot.load(std::memory_order_relaxed) > m_resizeThreshold) {
        // While the caller holds the table shared nobody can exchange the
        // arrays, so this is the size the caller found too small.
        startResize(threadContext, m_bucketCount);
        if (m_resizeChunkCount.load(std::memory_order_acquire) != 0)
            doResize();
        changed = true;
    }
    return changed;
}

template<class Policy>
void ParallelHashTable<Policy>::countInsertion(uint64_t& counterSlot) noexcept {
    std::atomic_ref<uint64_t> slot(counterSlot);
    if (slot.fetch_add(1, std::memory_order_relaxed) + 1 >= m_flushThreshold)
        m_elementCount.fetch_add(slot.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

template<class Policy>
[[gnu::noinline]] bool ParallelHashTable<Policy>::growFullTable(ThreadContext& threadContext) {
    const uint64_t observedBucketCount = m_bucketCount;
    // A failed promotion gives the hold up for a while, so another thread
    // may have doubled the table meanwhile; the fields are read again with
    // the hold taken back.
    while (m_bucketCount == observedBucketCount) {
        if (m_resizeFailed || m_bucketCount == 0)
            return false;
        startResize(threadContext, observedBucketCount);
        if (m_resizeChunkCount.load(std::memory_order_acquire) != 0)
            doResize();
    }
    return true;
}

template<class Policy>
[[gnu::noinline]] void ParallelHashTable<Policy>::startResize(ThreadContext& threadContext, uint64_t observedBucketCount) {
    if (!threadContext.tryPromoteSharedLockToExclusive(m_objectDescriptor))
        return;
    // A promotion that comes after another thread's completed doubling must
    // not double the table a second time.
    if (m_bucketCount == observedBucketCount && m_bucketCount != 0 && !m_resizeFailed && m_resizeChunkCount.load(std::memory_order_relaxed) == 0)
        exchangeBucketArrays();
    threadContext.downgradeExclusiveLockToShared(m_objectDescriptor);
}

template<class Policy>
void ParallelHashTable<Policy>::exchangeBucketArrays() noexcept {
    const uint64_t oldBucketCount = m_bucketCount;
    const uint64_t newBucketCount = oldBucketCount * 2;
    if (!reserveHashTableBuckets(*m_oldBucketRegion, newBucketCount, BUCKET_SIZE)) {
        m_resizeFailed = true;
        return;
    }
    std::swap(m_bucketRegion, m_oldBucketRegion);
    setBucketArray(newBucketCount);
    // A partial last chunk keeps tables below 1024 buckets correct.
    const uint64_t chunkCount = (oldBucketCount + PARALLEL_HASH_TABLE_RESIZE_CHUNK_SIZE - 1) / PARALLEL_HASH_TABLE_RESIZE_CHUNK_SIZE;
    m_nextResizeChunk.store(0, std::memory_order_relaxed);
    m_unfinishedResizeChunks.store(chunkCount, std::memory_order_relaxed);
    m_resizeChunkCount.store(chunkCount, std::memory_order_relaxed);
}

template<class Policy>
[[gnu::noinline]] void ParallelHashTable<Policy>::doResize() noexcept {
    const uint64_t chunkCount = m_resizeChunkCount.load(std::memory_order_acquire);
    if (chunkCount != 0) {
        for (;;) {
            const uint64_t chunk = m_nextResizeChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunkCount)
                break;
            moveChunk(chunk);
            if (m_unfinishedResizeChunks.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // Every chunk has been moved, and every mover's reads of the
                // old array happened before its decrement.
                m_oldBucketRegion->deinitialize();
                m_resizeChunkCount.store(0, std::memory_order_release);
                return;
            }
        }
    }
    waitUntilNoResizeIsPending();
}

template<class Policy>
void ParallelHashTable<Policy>::moveChunk(uint64_t chunk) noexcept {
    const uint64_t oldBucketCount = m_bucketCount / 2;
    const uint64_t firstBucket = chunk * PARALLEL_HASH_TABLE_RESIZE_CHUNK_SIZE;
    const uint64_t lastBucket = firstBucket + PARALLEL_HASH_TABLE_RESIZE_CHUNK_SIZE < oldBucketCount ? firstBucket + PARALLEL_HASH_TABLE_RESIZE_CHUNK_SIZE : oldBucketCount;
    uint8_t* const oldBuckets = m_oldBucketRegion->getData();
    for (uint64_t index = firstBucket; index < lastBucket; ++index) {
        uint8_t* const oldBucket = oldBuckets + index * BUCKET_SIZE;
        const KeyWord keyWord = loadPublishedKeyWord(oldBucket);
        if (keyWord == 0)
            continue;
        uint8_t* target = m_buckets + (m_policy.getBucketHashCode(keyWord, oldBucket) & m_bucketMask) * BUCKET_SIZE;
        for (;;) {
            KeyWord expected = 0;
            if constexpr (BUCKET_SIZE == sizeof(KeyWord)) {
                if (keyWordOf(target).compare_exchange_strong(expected, keyWord, std::memory_order_release, std::memory_order_relaxed))
                    break;
            }
            else {
                if (keyWordOf(target).compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire, std::memory_order_relaxed)) {
                    std::memcpy(target + sizeof(KeyWord), oldBucket + sizeof(KeyWord), BUCKET_SIZE - sizeof(KeyWord));
                    keyWordOf(target).store(keyWord, std::memory_order_release);
                    break;
                }
            }
            target = nextBucket(target);
        }
    }
}

template<class Policy>
template<typename Discard>
void ParallelHashTable<Policy>::removeEntries(Discard&& discard) noexcept {
    if (m_bucketCount == 0 || m_resizeChunkCount.load(std::memory_order_acquire) != 0)
        return;
    const auto keyWordAt = [](const uint8_t* bucket) noexcept {
        KeyWord keyWord;
        std::memcpy(&keyWord, bucket, sizeof(KeyWord));
        return keyWord;
    };
    uint64_t keptCount = 0;
    bool anyDiscarded = false;
    for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE) {
        const KeyWord keyWord = keyWordAt(bucket);
        if (keyWord != 0) {
            if (discard(keyWord, bucket))
                anyDiscarded = true;
            else
                ++keptCount;
        }
    }
    m_resizeFailed = false;
    if (anyDiscarded) {
        const uint64_t smallerBucketCount = getHashTableBucketCount(keptCount, 1.0);
        if (smallerBucketCount < m_bucketCount && reserveHashTableBuckets(*m_oldBucketRegion, smallerBucketCount, BUCKET_SIZE)) {
            uint8_t* const newBuckets = m_oldBucketRegion->getData();
            const uint64_t newBucketMask = smallerBucketCount - 1;
            for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE) {
                const KeyWord keyWord = keyWordAt(bucket);
                if (keyWord == 0 || discard(keyWord, bucket))
                    continue;
                uint64_t targetIndex = m_policy.getBucketHashCode(keyWord, bucket) & newBucketMask;
                while (keyWordAt(newBuckets + targetIndex * BUCKET_SIZE) != 0)
                    targetIndex = (targetIndex + 1) & newBucketMask;
                std::memcpy(newBuckets + targetIndex * BUCKET_SIZE, bucket, BUCKET_SIZE);
            }
            m_bucketRegion->deinitialize();
            std::swap(m_bucketRegion, m_oldBucketRegion);
            setBucketArray(smallerBucketCount);
        }
        else {
            // In place, by backward-shift deletion in a sweep of one circle
            // from an empty bucket, which no shift crosses, so that every
            // entry is tested once it has reached its final place.
            const auto removeBucket = [&](uint8_t* removed) noexcept {
                uint8_t* gap = removed;
                std::memset(gap, 0, BUCKET_SIZE);
                uint8_t* current = gap;
                for (;;) {
                    current = nextBucket(current);
                    const KeyWord keyWord = keyWordAt(current);
                    if (keyWord == 0)
                        break;
                    const uint64_t gapIndex = static_cast<uint64_t>(gap - m_buckets) / BUCKET_SIZE;
                    const uint64_t currentIndex = static_cast<uint64_t>(current - m_buckets) / BUCKET_SIZE;
                    const uint64_t homeIndex = m_policy.getBucketHashCode(keyWord, current) & m_bucketMask;
                    const bool homeBetween = gapIndex <= currentIndex ? (gapIndex < homeIndex && homeIndex <= currentIndex) : (gapIndex < homeIndex || homeIndex <= currentIndex);
                    if (!homeBetween) {
                        std::memcpy(gap, current, BUCKET_SIZE);
                        std::memset(current, 0, BUCKET_SIZE);
                        gap = current;
                    }
                }
            };
            const auto findEmptyBucket = [&]() noexcept -> uint8_t* {
                for (uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
                    if (keyWordAt(bucket) == 0)
                        return bucket;
                return nullptr;
            };
            uint8_t* start = findEmptyBucket();
            if (start == nullptr) {
                // A full table: one removal makes the empty bucket to start from.
                for (uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
                    if (discard(keyWordAt(bucket), static_cast<const uint8_t*>(bucket))) {
                        removeBucket(bucket);
                        break;
                    }
                start = findEmptyBucket();
            }
            for (uint8_t* bucket = nextBucket(start); bucket != start; bucket = nextBucket(bucket))
                while (keyWordAt(bucket) != 0 && discard(keyWordAt(bucket), static_cast<const uint8_t*>(bucket)))
                    removeBucket(bucket);
        }
    }
    zeroCounterSlots();
    m_elementCount.store(keptCount, std::memory_order_relaxed);
}

template<class Policy>
void ParallelHashTable<Policy>::save(OutputStream& output) const {
    output.writeString(TAG);
    output.writeValue<uint64_t>(m_bucketCount);
    output.writeValue<uint64_t>(m_maximumElementCount);
    output.writeValue<uint8_t>(m_resizeFailed ? 1 : 0);
    output.writeValue<uint64_t>(m_elementCount.load(std::memory_order_relaxed));
    output.writeValue<uint64_t>(m_counterShards);
    for (uint64_t shard = 0; shard < m_counterShards; ++shard)
        output.writeValue<uint64_t>(std::atomic_ref<uint64_t>(getCounterSlot(shard)).load(std::memory_order_relaxed));
    output.saveMemoryRegion(*m_bucketRegion);
}

template<class Policy>
void ParallelHashTable<Policy>::load(InputStream& input) {
    const uint64_t previousBucketCount = m_bucketCount;
    // Never leave a half-loaded table behind; the caller sees the error.
    FailureGuard resetTable([this, previousBucketCount]() noexcept {
        m_resizeFailed = false;
        (void)initialize(previousBucketCount != 0 ? previousBucketCount : HASH_TABLE_MINIMUM_BUCKET_COUNT);
    });
    loadSection(input);
}

template<class Policy>
void ParallelHashTable<Policy>::loadSection(InputStream& input) {
    clearBucketArrays();
    zeroCounterSlots();
    checkHashTableTag(input, true);
    const uint64_t bucketCount = input.readValue<uint64_t>();
    const uint64_t maximumElementCount = input.readValue<uint64_t>();
    const uint8_t resizeFailed = input.readValue<uint8_t>();
    uint64_t elementCount = input.readValue<uint64_t>();
    const uint64_t savedShards = input.readValue<uint64_t>();
    if (!isValidHashTableBucketCount(bucketCount, BUCKET_SIZE) ||
        maximumElementCount != getHashTableMaximumElementCount(bucketCount, m_loadFactor) ||
        resizeFailed > 1 ||
        elementCount > bucketCount ||
        savedShards == 0 ||
        savedShards > PARALLEL_HASH_TABLE_MAXIMUM_SAVED_SHARDS)
        reportInvalidParallelHashTable();
    const uint64_t counterShards = savedShards < g_numberOfLogicalProecssors ? savedShards : g_numberOfLogicalProecssors;
    // The slots are written only once the whole section has been checked.
    std::vector<uint64_t> keptSlots(static_cast<size_t>(counterShards));
    for (uint64_t shard = 0; shard < savedShards; ++shard) {
        const uint64_t value = input.readValue<uint64_t>();
        if (value > bucketCount)
            reportInvalidParallelHashTable();
        if (shard < counterShards)
            keptSlots[static_cast<size_t>(shard)] = value;
        else
            elementCount += value;
        if (elementCount > bucketCount)
            reportInvalidParallelHashTable();
    }
    uint64_t totalCount = elementCount;
    for (const uint64_t value : keptSlots) {
        totalCount += value;
        if (totalCount > bucketCount)
            reportInvalidParallelHashTable();
    }
    if (!loadHashTableBuckets(input, *m_bucketRegion, bucketCount, BUCKET_SIZE))
        reportInvalidParallelHashTable();
    m_counterShards = counterShards;
    setBucketArray(bucketCount);
    uint64_t usedBuckets = 0;
    for (uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE) {
        const KeyWord keyWord = *reinterpret_cast<const KeyWord*>(bucket);
        // A bucket saved while claimed would make every probe that meets it wait forever.
        if (keyWord == CLAIMED)
            reportInvalidParallelHashTable();
        if (keyWord != 0)
            ++usedBuckets;
    }
    if (usedBuckets != totalCount)
        reportInvalidParallelHashTable();
    m_elementCount.store(elementCount, std::memory_order_relaxed);
    for (uint64_t shard = 0; shard < counterShards; ++shard)
        std::atomic_ref<uint64_t>(getCounterSlot(shard)).store(keptSlots[static_cast<size_t>(shard)], std::memory_order_relaxed);
    m_resizeFailed = (resizeFailed != 0);
}

#endif // ZARVO_UTIL_PARALLELHASHTABLE_H
