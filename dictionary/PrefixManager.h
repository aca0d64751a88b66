#ifndef ZARVO_DICTIONARY_PREFIXMANAGER_H
#define ZARVO_DICTIONARY_PREFIXMANAGER_H

// PrefixManager<HT>: the first level of the two-level interning of IRIs.
// The IRI-reference datatype cuts every IRI into a prefix (its namespace,
// up to and including its last '#' or '/') and a local name; this manager
// gives each distinct prefix a 32-bit prefix ID and stores its bytes once,
// in a data-pool record called a chunk. The chunk also keeps the prefix's
// hash, so IRI hashing and the growth of both tables never read prefix
// bytes again.
//
// Chunk (written in store files: do not change), packed, native byte order:
//   offset 0: prefix ID (u32); 4: prefix hash (u64); 12: length (u64);
//   20: the prefix bytes, without terminator.
// Element p of the chunk array holds the pool offset of prefix p's chunk;
// element 0 is unused. Prefix IDs start at 1; 0 means "never added".
//
// The prefix hash is 64-bit FNV-1a over the bytes, each byte entering as a
// signed 8-bit value widened with its sign; it is part of the store file
// format (bucket positions are saved), so it must not change.
//
// Threading: the sequential variant (HT = SequentialHashTable<
// SequentialPrefixManagerPolicy>) is used by one thread at a time and
// ignores thread and usage contexts. In the parallel variant (HT =
// ParallelHashTable<ConcurrentPrefixManagerPolicy>) resolvePrefix and
// getPrefixID run on any number of threads at once, each holding the
// prefix table shared for the length of the call; a chunk and its
// chunk-array element are written before the bucket that names them is
// published and never change afterwards, so any thread that got a prefix ID
// from a published entry reads them without a lock. The chunk array never
// moves. initialize, setNumberOfThreads, save and load run while no other
// thread uses the manager.
//
// Ownership: the manager owns its table and its chunk array, charged to the
// MemoryManager given at construction; the DataPool, which holds the
// chunks, belongs to the dictionary and outlives the manager.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dictionary/DataPool.h"
#include "dictionary/DictionaryUsageContext.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ParallelHashTable.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

// 64-bit FNV-1a, shared by the prefix and IRI hashes. Written in store
// files: do not change.
static constexpr uint64_t PREFIX_HASH_OFFSET_BASIS = 0xcbf29ce484222325ULL;
static constexpr uint64_t PREFIX_HASH_PRIME = 0x100000001b3ULL;

// The prefix hash: every byte enters sign-widened (0x80 to 0xFF as
// 0xFFFFFFFFFFFFFF80 to 0xFFFFFFFFFFFFFFFF), unlike the IRI local names.
inline uint64_t getPrefixHashCode(const char* prefix, size_t length) noexcept {
    uint64_t hashCode = PREFIX_HASH_OFFSET_BASIS;
    for (size_t index = 0; index < length; ++index) {
        hashCode ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(prefix[index])));
        hashCode *= PREFIX_HASH_PRIME;
    }
    return hashCode;
}

// The chunk layout. Written in store files: do not change.
static constexpr uint64_t PREFIX_CHUNK_ID_OFFSET = 0;
static constexpr uint64_t PREFIX_CHUNK_HASH_OFFSET = 4;
static constexpr uint64_t PREFIX_CHUNK_LENGTH_OFFSET = 12;
static constexpr uint64_t PREFIX_CHUNK_HEADER_SIZE = 20;

// No prefix ID at or above this is ever given, in either variant: the
// largest is 0xFFFFFBFE.
static constexpr uint32_t PREFIX_ID_LIMIT = 0xFFFFFBFFU;

// The chunk array reserves room for every u32 prefix ID but the largest.
static constexpr size_t PREFIX_CHUNK_ARRAY_SIZE = 0xFFFFFFFFULL;

// The number of buckets of the prefix table after initialisation.
static constexpr uint64_t PREFIX_TABLE_INITIAL_BUCKET_COUNT = 32768;

// The search key of the prefix table.
struct PrefixKey {
    const char* m_prefix;
    size_t m_length;
    uint64_t m_hashCode;    // getPrefixHashCode(m_prefix, m_length)
};

// Reads the fields of chunks in the pool; shared by both policies.
class PrefixChunkReader {

public:

    explicit PrefixChunkReader(const DataPool& dataPool) noexcept : m_dataPool(dataPool) {
    }

    uint32_t getChunkPrefixID(uint64_t chunkOffset) const noexcept {
        return m_dataPool.getValue<uint32_t>(chunkOffset + PREFIX_CHUNK_ID_OFFSET);
    }

    uint64_t getChunkHashCode(uint64_t chunkOffset) const noexcept {
        return m_dataPool.getValue<uint64_t>(chunkOffset + PREFIX_CHUNK_HASH_OFFSET);
    }

    uint64_t getChunkPrefixLength(uint64_t chunkOffset) const noexcept {
        return m_dataPool.getValue<uint64_t>(chunkOffset + PREFIX_CHUNK_LENGTH_OFFSET);
    }

    const char* getChunkPrefix(uint64_t chunkOffset) const noexcept {
        return reinterpret_cast<const char*>(m_dataPool.getDataFor(chunkOffset + PREFIX_CHUNK_HEADER_SIZE));
    }

    // Hash first, then length, then bytes: most mismatches read no byte.
    bool isChunkMatch(uint64_t chunkOffset, const PrefixKey& key) const noexcept {
        return getChunkHashCode(chunkOffset) == key.m_hashCode &&
            getChunkPrefixLength(chunkOffset) == key.m_length &&
            (key.m_length == 0 || std::memcmp(getChunkPrefix(chunkOffset), key.m_prefix, key.m_length) == 0);
    }

    static const char* getTableFullMessage() noexcept {
        return "The hash table for strings is full.";
    }

protected:

    const DataPool& m_dataPool;     // the dictionary's; outlives the policy

};

// Sequential bucket: the 48-bit pool offset of the chunk, least significant
// byte first; 0 means empty. Written in store files: do not change.
class SequentialPrefixManagerPolicy : public PrefixChunkReader, public SequentialPoolOffsetBucket {

public:

    static constexpr bool IS_PARALLEL = false;

    using PrefixChunkReader::PrefixChunkReader;

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        return getChunkHashCode(getOffset(bucket));
    }

    static uint64_t getHashCode(const PrefixKey& key) noexcept {
        return key.m_hashCode;
    }

    bool isMatch(const uint8_t* bucket, const PrefixKey& key) const noexcept {
        return isChunkMatch(getOffset(bucket), key);
    }

};

// Parallel bucket: the u64 pool offset of the chunk; 0 means empty, all ones
// claimed by an inserting thread. Written in store files: do not change.
class ConcurrentPrefixManagerPolicy : public PrefixChunkReader, public ConcurrentPoolOffsetBucket {

public:

    static constexpr bool IS_PARALLEL = true;

    using PrefixChunkReader::PrefixChunkReader;

    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const noexcept {
        return getChunkHashCode(keyWord);
    }

    static uint64_t getHashCode(const PrefixKey& key) noexcept {
        return key.m_hashCode;
    }

    bool isMatch(KeyWord keyWord, const uint8_t*, const PrefixKey& key) const noexcept {
        return isChunkMatch(keyWord, key);
    }

};

// For loading pool-backed tables: returns true iff every entry can be found
// by a probe from its home bucket, that is, no empty bucket lies between an
// entry's home and the entry. isEmpty(index) and getHomeBucket(index) read
// bucket index of a table with bucketCount (a power of two) buckets. Linear
// in the number of buckets.
template<typename IsEmpty, typename GetHomeBucket>
bool arePooledEntriesReachable(uint64_t bucketCount, IsEmpty&& isEmpty, GetHomeBucket&& getHomeBucket) {
    const uint64_t mask = bucketCount - 1;
    uint64_t start = 0;
    while (start < bucketCount && !isEmpty(start))
        ++start;
    // A full table is one circular run, in which every probe succeeds.
    if (start == bucketCount)
        return true;
    // Walk once round from the empty bucket, counting how many occupied
    // buckets precede each one in its run.
    uint64_t runLength = 0;
    for (uint64_t step = 1; step <= bucketCount; ++step) {
        const uint64_t index = (start + step) & mask;
        if (isEmpty(index)) {
            runLength = 0;
            continue;
        }
        const uint64_t displacement = (index - getHomeBucket(index)) & mask;
        if (displacement > runLength)
            return false;
        ++runLength;
    }
    return true;
}

template<class HT>
class PrefixManager : private Unmovable {

public:

    using Policy = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<HT&>().getPolicy())>>;

    static constexpr bool IS_PARALLEL = Policy::IS_PARALLEL;

    // Next prefix ID 1, no buckets and no chunk array: usable only after
    // initialize or load. Throws what the table's constructor throws.
    PrefixManager(MemoryManager& memoryManager, DataPool& dataPool);

    // Empties the manager: next prefix ID 1, a table of 32768 empty buckets
    // and a new, uncommitted chunk array. Throws "Cannot initialize the
    // hash table in PrefixManager." or "Cannot initialize the chunk array in
    // PrefixManager.".
    void initialize();

    // Parallel: re-shards the table's insertion counters; sequential: nothing.
    void setNumberOfThreads(size_t numberOfThreads);

    // Returns the prefix's ID, adding the prefix first when it is new;
    // prefixHashCode receives the prefix hash in every case. Throws "The
    // capacity of Zarvo for the number of prefixes has been exceeded.",
    // "The array for resolving prefix IDs to chunks is full.", "The data pool
    // is full." or "The hash table for strings is full."; the prefix is then
    // not added, though an ID or pool bytes it took stay unused.
    uint32_t resolvePrefix(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const char* prefix, size_t length, uint64_t& prefixHashCode);

    // Returns the prefix's ID, or 0 when it was never added; adds nothing.
    // prefixHashCode receives the prefix hash in every case.
    uint32_t getPrefixID(ThreadContext& threadContext, const char* prefix, size_t length, uint64_t& prefixHashCode) const;

    // The pool offset of prefix p's chunk. Requires: p was returned by this
    // manager (or isValidPrefixID(p)).
    uint64_t getChunkOffset(uint32_t prefixID) const noexcept {
        return m_chunks[prefixID];
    }

    const char* getPrefix(uint32_t prefixID) const noexcept {
        return m_prefixTable.getPolicy().getChunkPrefix(getChunkOffset(prefixID));
    }

    size_t getPrefixLength(uint32_t prefixID) const noexcept {
        return static_cast<size_t>(m_prefixTable.getPolicy().getChunkPrefixLength(getChunkOffset(prefixID)));
    }

    uint64_t getPrefixHashCode(uint32_t prefixID) const noexcept {
        return m_prefixTable.getPolicy().getChunkHashCode(getChunkOffset(prefixID));
    }

    // Returns true iff p names a prefix of this manager; for checking loaded
    // IRI entries.
    bool isValidPrefixID(uint32_t prefixID) const noexcept {
        return prefixID != 0 && prefixID < getNextPrefixID() && prefixID < m_chunks.getEnd() && m_chunks[prefixID] != 0;
    }

    // Forgets the prefixes whose chunks lie at or above the pool offset:
    // those made after every chunk below it, with the highest prefix IDs.
    // Requires: nobody else uses the manager, and no IRI entry names such a
    // prefix.
    void discardChunksFrom(uint64_t poolOffset) noexcept {
        m_prefixTable.removeEntries([poolOffset](uint64_t offset, const uint8_t*) noexcept { return offset >= poolOffset; });
        uint32_t nextPrefixID = getNextPrefixID();
        const uint64_t chunksEnd = m_chunks.getEnd();
        while (nextPrefixID > 1 && (nextPrefixID - 1 >= chunksEnd || m_chunks[nextPrefixID - 1] == 0 || m_chunks[nextPrefixID - 1] >= poolOffset)) {
            if (nextPrefixID - 1 < chunksEnd)
                m_chunks[nextPrefixID - 1] = 0;
            --nextPrefixID;
        }
        m_nextPrefixID.store(nextPrefixID, std::memory_order_relaxed);
        m_chunks.shrinkEndTo(static_cast<size_t>(nextPrefixID));
    }

    uint32_t getNextPrefixID() const noexcept {
        return m_nextPrefixID.load(std::memory_order_relaxed);
    }

    const HT& getPrefixTable() const noexcept { return m_prefixTable; }

    // Writes the tag "PrefixManager", the next prefix ID (u32), the table's
    // section and the chunk array as a memory region.
    void save(OutputStream& outputStream) const;

    // Replaces the manager's state by a saved section. Refuses a foreign or
    // damaged section with "Invalid input file: cannot load PrefixManager."
    // (or the table's and the stream's messages); the chunks must already be
    // in the loaded pool. After a failure the manager is empty.
    void load(InputStream& inputStream);

private:

    uint32_t takePrefixID(DictionaryUsageContext* usageContext);

    uint32_t takePrefixIDConcurrent(DictionaryUsageContext* usageContext);

    // Takes an ID, writes the chunk and its chunk-array element; returns the
    // chunk's offset, which the caller then publishes in the bucket.
    uint64_t makeChunk(DictionaryUsageContext* usageContext, const PrefixKey& key);

    void loadSection(InputStream& inputStream);

    void loadChunkArray(InputStream& inputStream);

    void checkLoadedChunks() const;

    std::atomic<uint32_t> m_nextPrefixID;   // parallel: changed only by compare-and-swap while interning
    DataPool& m_dataPool;                   // the dictionary's
    HT m_prefixTable;                       // synchronises itself in the parallel variant
    MemoryRegion<uint64_t> m_chunks;        // grows by compare-and-swap; an element is written once, before its bucket is published

};

// ------------------------------------------------------------------------

template<class HT>
PrefixManager<HT>::PrefixManager(MemoryManager& memoryManager, DataPool& dataPool) :
    m_nextPrefixID(1),
    m_dataPool(dataPool),
    m_prefixTable(memoryManager, dataPool),
    m_chunks(memoryManager)
{
}

template<class HT>
void PrefixManager<HT>::setNumberOfThreads(size_t numberOfThreads) {
    m_prefixTable.setNumberOfThreads(numberOfThreads == 0 ? 1 : numberOfThreads);
}

template<class HT>
uint32_t PrefixManager<HT>::resolvePrefix(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const char* prefix, size_t length, uint64_t& prefixHashCode) {
    const PrefixKey key{ prefix, length, ::getPrefixHashCode(prefix, length) };
    prefixHashCode = key.m_hashCode;
    const PrefixChunkReader& reader = m_prefixTable.getPolicy();
    const auto result = m_prefixTable.findOrInsert(threadContext, key, [&](uint8_t*) -> uint64_t {
        return makeChunk(usageContext, key);
    });
    return reader.getChunkPrefixID(result.keyWord);
}

template<class HT>
uint32_t PrefixManager<HT>::getPrefixID(ThreadContext& threadContext, const char* prefix, size_t length, uint64_t& prefixHashCode) const {
    const PrefixKey key{ prefix, length, ::getPrefixHashCode(prefix, length) };
    prefixHashCode = key.m_hashCode;
    const PrefixChunkReader& reader = m_prefixTable.getPolicy();
    const uint64_t chunkOffset = m_prefixTable.find(threadContext, key);
    return chunkOffset == 0 ? 0 : reader.getChunkPrefixID(chunkOffset);
}

template<class HT>
inline uint32_t PrefixManager<HT>::takePrefixID(DictionaryUsageContext* usageContext) {
    if constexpr (IS_PARALLEL) {
        if (usageContext != nullptr && usageContext->m_nextPrefixID < usageContext->m_endPrefixID)
            return usageContext->m_nextPrefixID++;
        return takePrefixIDConcurrent(usageContext);
    }
    else {
        (void)usageContext;
        const uint32_t prefixID = m_nextPrefixID.load(std::memory_order_relaxed);
        // Checked before the counter moves, so it never passes the limit.
        if (prefixID >= PREFIX_ID_LIMIT)
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The capacity of Zarvo for the number of prefixes has been exceeded.");
        m_nextPrefixID.store(prefixID + 1, std::memory_order_relaxed);
        return prefixID;
    }
}

extern template class PrefixManager<SequentialHashTable<SequentialPrefixManagerPolicy>>;
extern template class PrefixManager<ParallelHashTable<ConcurrentPrefixManagerPolicy>>;

#endif // ZARVO_DICTIONARY_PREFIXMANAGER_H
