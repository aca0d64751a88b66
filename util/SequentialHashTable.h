#ifndef ZARVO_UTIL_SEQUENTIALHASHTABLE_H
#define ZARVO_UTIL_SEQUENTIALHASHTABLE_H

// SequentialHashTable<Policy>: the single-threaded open-addressing hash
// table. One contiguous array of fixed-width buckets, a power of two of
// them, probed linearly from the key's home bucket (hash AND mask) and
// wrapping from the last bucket to the first; the array doubles when an
// insertion finds more than trunc(buckets x 0.7) entries. The table knows
// nothing of what a bucket means: the policy does.
//
// Policy concept (what the owner supplies):
//   static constexpr size_t BUCKET_SIZE;          // bytes per bucket
//   bool isEmpty(const uint8_t* bucket) const;    // true iff the key word is 0
//   uint64_t getBucketHashCode(const uint8_t* bucket) const;
//       // the hash of a stored entry, equal to the hash of the key that
//       // made it; used when the array doubles and when entries are removed
//   uint64_t getHashCode(const Key& key) const;   // for every Key the owner uses
//   bool isMatch(const uint8_t* bucket, const Key& key) const;  // bucket not empty
//   const char* getTableFullMessage() const;      // e.g. "The hash table for strings is full."
//   void prefetchBucketContents(const uint8_t* bucket) const;   // optional
//   static constexpr bool HAS_TAGS = true;        // optional, see below
// Member functions may be static. A new entry is written by the owner
// (findOrInsert's makeEntry), which creates what the entry refers to first
// and writes the bucket last.
//
// The key-word vocabulary, shared with ParallelHashTable so that one owner
// (the triple-table managers, the dictionary's pooled tables) compiles over
// either table: find, findOrInsert and prepareInsertion with a ThreadContext
// first, forEachEntry, and setNumberOfThreads. An entry is then named by its
// key word, the value that the bucket holds (a tuple index, a pool offset),
// 0 for an empty bucket; an owner that keeps more in a bucket (the tail of a
// group) reaches the rest through the bucket that find and findOrInsert
// hand to their onFound. For these the policy also supplies
//   using KeyWord = uint32_t or uint64_t;                    // optional; uint64_t
//   KeyWord getKeyWord(const uint8_t* bucket) const;         // 0 when empty
//   void setKeyWord(uint8_t* bucket, KeyWord keyWord) const; // writes a new entry
// The thread context is not used here: this table takes no lock.
//
// The hash of every dictionary policy is part of the store file format:
// buckets are saved raw and probed with the same hash after loading.
//
// Tags: a policy whose keys live outside the bucket array, so that testing
// a bucket reads an entry elsewhere, may ask for tags: one byte per bucket
// in an array of their own, the top byte of the entry's hash (never 0), or
// 0 where it is not known. A probe passes over a bucket whose tag is known
// and differs from the key's without testing it, so a lookup reads the
// entry of about one bucket rather than one per bucket it passes. Tags live
// in memory only (a loaded table knows none until it doubles) and are kept
// as far as the budget allows: a table whose tag array cannot be had works
// without tags.
//
// Threading: none. One thread at a time uses a table. Lookups (find) never
// write to the table, so several threads may look up at once while no
// thread inserts, removes, initialises or loads.
//
// Ownership: the table owns its bucket array (charged to the MemoryManager
// given at construction, which must outlive the table) and its policy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "util/FailureGuard.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/Prefetch.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

class ThreadContext;

// What the key-word findOrInsert of both hash tables returns.
template<typename KeyWordT>
struct HashTableInsertResult {
    KeyWordT keyWord;   // the entry's key word
    bool inserted;      // true iff findOrInsert made the entry
};

// The key word of a hash policy: Policy::KeyWord where it names one, else
// uint64_t.
template<class Policy>
struct HashPolicyKeyWord {
    using Type = uint64_t;
};

template<class Policy> requires requires { typename Policy::KeyWord; }
struct HashPolicyKeyWord<Policy> {
    using Type = typename Policy::KeyWord;
};

// Every table doubles when it holds more than this share of its buckets.
static constexpr double HASH_TABLE_LOAD_FACTOR = 0.7;

// The number of buckets that tables start with, and the least number that
// getHashTableBucketCount gives.
static constexpr uint64_t HASH_TABLE_MINIMUM_BUCKET_COUNT = 32768;

// The number of buckets of a table sized from a capacity: max(32768, the
// smallest power of two that is at least trunc(trunc(share x capacity) /
// 0.7) + 1), all arithmetic in doubles truncated to u64. The result is
// capped at 2^62, which no reservation can satisfy.
uint64_t getHashTableBucketCount(uint64_t capacity, double share) noexcept;

// trunc(bucketCount x loadFactor), the number of entries above which a
// table doubles.
inline uint64_t getHashTableMaximumElementCount(uint64_t bucketCount, double loadFactor) noexcept {
    return static_cast<uint64_t>(static_cast<double>(bucketCount) * loadFactor);
}

// Returns true iff a table may have that many buckets of that size: a
// non-zero power of two whose array fits a MemoryRegion.
bool isValidHashTableBucketCount(uint64_t bucketCount, size_t bucketSize) noexcept;

// Gives the region a fresh array of bucketCount buckets of that size,
// committed whole (a new mapping, so every bucket is empty); what the region
// held before is released first.
// Returns false, leaving the region uninitialised, when the count is not
// valid or the array cannot be reserved or charged.
[[nodiscard]] bool reserveHashTableBuckets(MemoryRegion<uint8_t>& region, uint64_t bucketCount, size_t bucketSize);

// Reads a bucket array in the saved form of a MemoryRegion into the region,
// which is released first. Returns false, having read only the region's
// header and reserved nothing, unless the saved region holds exactly
// bucketCount x bucketSize bytes from begin 0 (a whole bucket array).
// Throws "Not enough memory to load the memory region." when the array
// cannot be reserved or charged, and the stream's errors.
// Requires: isValidHashTableBucketCount(bucketCount, bucketSize).
[[nodiscard]] bool loadHashTableBuckets(InputStream& input, MemoryRegion<uint8_t>& region, uint64_t bucketCount, size_t bucketSize);

[[noreturn]] void reportHashTableFull(const char* message);

// Reads the tag that opens a table's section and returns iff it is the
// table's own: "ParallelHashTable" when concurrent, else
// "SequentialHashTable". Another tag throws "Invalid input file: cannot
// load <own tag>."; the other kind's tag throws that text as the cause of
// a failure that names the problem: the sequential store types keep
// sequential tables and the parallel ones parallel tables, and a formatted
// file always makes a store of its own type, so only an unformatted file
// saved by a store of the other family puts that tag there.
void checkHashTableTag(InputStream& input, bool concurrent);

// The section tags of the two kinds of table, written in store files: do
// not change.
inline constexpr std::string_view SEQUENTIAL_HASH_TABLE_TAG = "SequentialHashTable";
inline constexpr std::string_view PARALLEL_HASH_TABLE_TAG = "ParallelHashTable";

template<class Policy>
class SequentialHashTable : private Unmovable {

public:

    static constexpr size_t BUCKET_SIZE = Policy::BUCKET_SIZE;

    static_assert(BUCKET_SIZE > 0, "A bucket holds at least one byte.");

    // Section tag (written in store files).
    static constexpr std::string_view TAG = SEQUENTIAL_HASH_TABLE_TAG;

    // A policy whose entries live outside the bucket array may offer
    //   void prefetchBucketContents(const uint8_t* bucket) const noexcept;
    // which doubling calls this many buckets ahead of the bucket it moves.
    static constexpr bool HAS_PREFETCH = requires(const Policy& policy, const uint8_t* bucket) { policy.prefetchBucketContents(bucket); };

    static constexpr size_t RESIZE_PREFETCH_DISTANCE = 16;

    // The buckets from home that a prefetch of contents looks at for the
    // key's tag.
    static constexpr size_t PREFETCH_PROBE_LIMIT = 8;

    static constexpr bool HAS_TAGS = requires { requires Policy::HAS_TAGS; };

    // The tag of a hash: its top byte, 1 in place of 0.
    static uint8_t getTag(uint64_t hashCode) noexcept {
        const uint8_t tag = static_cast<uint8_t>(hashCode >> 56);
        return tag == 0 ? 1 : tag;
    }

    struct InsertResult {
        uint8_t* bucket;    // the entry's bucket
        bool inserted;      // true iff findOrInsert made the entry
    };

    using KeyWord = typename HashPolicyKeyWord<Policy>::Type;

    using KeyWordInsertResult = HashTableInsertResult<KeyWord>;

    // A table without an array: 0 buckets, 0 entries, threshold 0, the
    // resize-failed flag clear. It must be initialised or loaded before it
    // is used; until then lookups find nothing and insertions fail with the
    // full message.
    template<typename... PolicyArguments>
    explicit SequentialHashTable(MemoryManager& memoryManager, PolicyArguments&&... policyArguments);

    // Empties the table and gives it a fresh array of bucketCount buckets,
    // committed whole; the previous array is released first. The
    // resize-failed flag keeps its value. Returns false, leaving the table
    // without an array, when bucketCount is not a power of two or the array
    // cannot be reserved or charged; the owner reports its own message.
    [[nodiscard]] bool initialize(uint64_t bucketCount);

    // Returns the bucket holding the key, or null. Never changes the table.
    template<typename Key>
    const uint8_t* find(const Key& key) const;

    // As above; the owner may update the entry in place, keeping its key.
    template<typename Key>
    uint8_t* find(const Key& key) { return const_cast<uint8_t*>(std::as_const(*this).find(key)); }

    // Returns the bucket holding the key; when there is none, calls
    // makeEntry(bucket) with the empty bucket where the probe ended, counts
    // the new entry and returns that bucket. The array doubles first when
    // the table holds more than its maximum element count. Throws the
    // policy's full message when every bucket is used, changing nothing.
    // When makeEntry throws, the bucket is left empty, the count unchanged,
    // and the exception propagates.
    template<typename Key, typename MakeEntry>
    InsertResult findOrInsert(const Key& key, MakeEntry&& makeEntry);

    // ---- The key-word vocabulary (see the header); the thread context is
    // not used.

    // The key word of the entry that holds the key, or 0; onFound(keyWord,
    // bucket) is called for the entry, so that an owner whose buckets hold
    // more than the key word reads the rest. Never changes the table.
    template<typename Key, typename OnFound>
    KeyWord find(ThreadContext& /* threadContext */, const Key& key, OnFound&& onFound) const {
        const uint8_t* const bucket = find(key);
        if (bucket == nullptr)
            return 0;
        const KeyWord keyWord = m_policy.getKeyWord(bucket);
        onFound(keyWord, bucket);
        return keyWord;
    }

    template<typename Key>
    KeyWord find(ThreadContext& threadContext, const Key& key) const {
        return find(threadContext, key, [](KeyWord, const uint8_t*) noexcept { });
    }

    // As findOrInsert above, but makeEntry(bucket) returns the new entry's
    // key word (not 0), which the table writes into the bucket; onFound(
    // keyWord, bucket) is called for an existing entry, which the owner may
    // update in place after the key word.
    template<typename Key, typename MakeEntry, typename OnFound>
    KeyWordInsertResult findOrInsert(ThreadContext& /* threadContext */, const Key& key, MakeEntry&& makeEntry, OnFound&& onFound) {
        const InsertResult result = findOrInsert(key, [&](uint8_t* bucket) {
            m_policy.setKeyWord(bucket, makeEntry(bucket));
        });
        const KeyWord keyWord = m_policy.getKeyWord(result.bucket);
        if (!result.inserted)
            onFound(keyWord, result.bucket);
        return KeyWordInsertResult{ keyWord, result.inserted };
    }

    template<typename Key, typename MakeEntry>
    KeyWordInsertResult findOrInsert(ThreadContext& threadContext, const Key& key, MakeEntry&& makeEntry) {
        return findOrInsert(threadContext, key, std::forward<MakeEntry>(makeEntry), [](KeyWord, uint8_t*) noexcept { });
    }

    // A hint for a find or findOrInsert of the key soon after: asks for the
    // key's home bucket, or, with contents, for what the home bucket names
    // (the policy's prefetchBucketContents, when it has one); with tags, for
    // what the first bucket from home names whose tag may be the key's,
    // within the next PREFETCH_PROBE_LIMIT buckets. Changes nothing.
    // Returns, with contents, the key word of the bucket whose contents it
    // asked for (it may hold another key), 0 when none.
    template<typename Key>
    KeyWord prefetch(const Key& key, bool contents) const noexcept {
        if (m_bucketCount == 0)
            return 0;
        const uint64_t hashCode = m_policy.getHashCode(key);
        const uint64_t homeIndex = hashCode & m_bucketMask;
        const uint8_t* const bucket = m_buckets + homeIndex * BUCKET_SIZE;
        if (!contents) {
            prefetchForRead(bucket);
            if constexpr (HAS_TAGS) {
                if (m_tags != nullptr)
                    prefetchForRead(m_tags + homeIndex);
            }
        }
        else if constexpr (HAS_PREFETCH) {
            if constexpr (HAS_TAGS) {
                if (m_tags != nullptr) {
                    const uint8_t keyTag = getTag(hashCode);
                    uint64_t bucketIndex = homeIndex;
                    for (size_t probe = 0; probe < PREFETCH_PROBE_LIMIT; ++probe) {
                        const uint8_t* const probed = m_buckets + bucketIndex * BUCKET_SIZE;
                        if (m_policy.isEmpty(probed))
                            return 0;
                        if (mayMatch(bucketIndex, keyTag)) {
                            m_policy.prefetchBucketContents(probed);
                            return getKeyWordIfKnown(probed);
                        }
                        bucketIndex = (bucketIndex + 1) & m_bucketMask;
                    }
                    return 0;
                }
            }
            if (!m_policy.isEmpty(bucket)) {
                m_policy.prefetchBucketContents(bucket);
                return getKeyWordIfKnown(bucket);
            }
        }
        return 0;
    }

    // Makes sure that the findOrInsert of the key that follows (with no
    // other insertion in between) finds room: doubles the array when the
    // table is above its maximum element count. Returns false, when the key
    // is absent and no bucket is free, so that an owner can refuse before it
    // changes anything else.
    template<typename Key>
    [[nodiscard]] bool prepareInsertion(ThreadContext& /* threadContext */, const Key& key) {
        if (m_elementCount > m_maximumElementCount)
            handleResizeNeeded();
        return m_elementCount < m_bucketCount || find(key) != nullptr;
    }

    // Calls visit(keyWord, bucket) for every entry, in bucket order.
    template<typename Visit>
    void forEachEntry(Visit&& visit) const {
        for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
            if (!m_policy.isEmpty(bucket))
                visit(m_policy.getKeyWord(bucket), bucket);
    }

    // Nothing: the table keeps one count.
    void setNumberOfThreads(uint64_t /* numberOfThreads */) noexcept {
    }

    // Removes the entry in the bucket and moves the entries after it back
    // so that every remaining entry stays reachable from its home bucket.
    // Requires: the bucket is a non-empty bucket of this table.
    void removeBucket(uint8_t* bucket);

    // Doubles the array, moving every entry to its place in the new one.
    // Does nothing when the resize-failed flag is set; sets it, keeping the
    // table as it is, when the new array cannot be reserved or charged.
    void handleResizeNeeded();

    // Removes every entry for which discard(keyWord, bucket) is true (the
    // key word of a policy of the key-word vocabulary, else 0), so that an
    // owner can give back what a failed operation added. The entries left
    // move into an array of the size that a table of that many entries
    // would have (never more buckets than now), when that array can be had;
    // otherwise they stay in the current array. The resize-failed flag is
    // cleared: the room that made a doubling fail may be free again.
    template<typename Discard>
    void removeEntries(Discard&& discard) noexcept;

    // Writes the table's section.
    void save(OutputStream& output) const;

    // Replaces the table by the section that save wrote. A section that is
    // not a consistent SequentialHashTable section fails with "Invalid input
    // file: cannot load SequentialHashTable." (the section of a parallel
    // table as the cause of checkHashTableTag's failure that names the
    // store families); the stream's and the region's
    // errors pass on. After any failure the table is empty and usable again
    // (initialised with its previous number of buckets, or 32768 when it had
    // none, and the flag clear), unless even that array cannot be had.
    void load(InputStream& input);

    uint8_t* getBuckets() noexcept { return m_buckets; }

    const uint8_t* getBuckets() const noexcept { return m_buckets; }

    const uint8_t* getBucketsEnd() const noexcept { return m_bucketsEnd; }

    uint64_t getBucketCount() const noexcept { return m_bucketCount; }

    uint64_t getBucketMask() const noexcept { return m_bucketMask; }

    uint64_t getElementCount() const noexcept { return m_elementCount; }

    double getLoadFactor() const noexcept { return m_loadFactor; }

    // trunc(buckets x load factor): the table doubles above it.
    uint64_t getMaximumElementCount() const noexcept { return m_maximumElementCount; }

    bool isResizeFailed() const noexcept { return m_resizeFailed; }

    Policy& getPolicy() noexcept { return m_policy; }

    const Policy& getPolicy() const noexcept { return m_policy; }

private:

    // The bucket's key word for a policy of the key-word vocabulary, else 0.
    KeyWord getKeyWordIfKnown(const uint8_t* bucket) const noexcept {
        if constexpr (requires { m_policy.getKeyWord(bucket); })
            return m_policy.getKeyWord(bucket);
        else
            return 0;
    }

    uint8_t* nextBucket(uint8_t* bucket) const noexcept {
        bucket += BUCKET_SIZE;
        return bucket == m_bucketsEnd ? m_buckets : bucket;
    }

    void setBucketArray(uint64_t bucketCount) noexcept;

    void clearBucketArray() noexcept;

    // Gives the tag region a fresh array for the buckets (all tags
    // unknown), in place of the one it had; without one, m_tags is null.
    void reserveTags(uint64_t bucketCount) noexcept;

    // Returns true iff the bucket may hold the key: its tag is unknown or
    // equal to keyTag.
    bool mayMatch(uint64_t bucketIndex, uint8_t keyTag) const noexcept {
        if constexpr (HAS_TAGS) {
            if (m_tags != nullptr) {
                const uint8_t tag = m_tags[bucketIndex];
                return tag == 0 || tag == keyTag;
            }
        }
        return true;
    }

    void setTag(uint64_t bucketIndex, uint8_t tag) noexcept {
        if constexpr (HAS_TAGS) {
            if (m_tags != nullptr)
                m_tags[bucketIndex] = tag;
        }
    }

    // Copies the entry of a bucket of the current array into the first
    // empty bucket from its hash in newBuckets, which the tags now follow.
    void moveToNewArray(const uint8_t* bucket, uint8_t* newBuckets, uint64_t newBucketMask) noexcept {
        const uint64_t hashCode = m_policy.getBucketHashCode(bucket);
        uint64_t targetIndex = hashCode & newBucketMask;
        while (!m_policy.isEmpty(newBuckets + targetIndex * BUCKET_SIZE))
            targetIndex = (targetIndex + 1) & newBucketMask;
        std::memcpy(newBuckets + targetIndex * BUCKET_SIZE, bucket, BUCKET_SIZE);
        setTag(targetIndex, getTag(hashCode));
    }

    void loadSection(InputStream& input);

    // The current array lives in one of the two regions; the other one is
    // used only while the array doubles or loads.
    MemoryRegion<uint8_t> m_firstRegion;
    MemoryRegion<uint8_t> m_secondRegion;
    MemoryRegion<uint8_t>* m_bucketRegion;      // points to the region of the current array
    MemoryRegion<uint8_t>* m_spareRegion;       // points to the other region
    // The tags of the current array; a doubling gives them up before it
    // tags the new one. Unused without HAS_TAGS.
    MemoryRegion<uint8_t> m_tagRegion;
    uint8_t* m_tags;                            // null: no tags
    uint8_t* m_buckets;                         // start of the current array; null without one
    uint8_t* m_bucketsEnd;                      // one past the last bucket; the probe wraps here
    uint64_t m_bucketCount;                     // a power of two, or 0 without an array
    uint64_t m_bucketMask;                      // m_bucketCount - 1
    uint64_t m_elementCount;                    // entries made since initialisation, or as loaded
    const double m_loadFactor;                  // immutable after construction
    uint64_t m_maximumElementCount;             // trunc(m_bucketCount x m_loadFactor), or as loaded
    Policy m_policy;
    bool m_resizeFailed;                        // sticky: no doubling is tried while it is set

};

// ------------------------------------------------------------------------

template<class Policy>
template<typename... PolicyArguments>
SequentialHashTable<Policy>::SequentialHashTable(MemoryManager& memoryManager, PolicyArguments&&... policyArguments) :
    m_firstRegion(memoryManager),
    m_secondRegion(memoryManager),
    m_bucketRegion(&m_firstRegion),
    m_spareRegion(&m_secondRegion),
    m_tagRegion(memoryManager),
    m_tags(nullptr),
    m_buckets(nullptr),
    m_bucketsEnd(nullptr),
    m_bucketCount(0),
    m_bucketMask(~static_cast<uint64_t>(0)),
    m_elementCount(0),
    m_loadFactor(HASH_TABLE_LOAD_FACTOR),
    m_maximumElementCount(0),
    m_policy(std::forward<PolicyArguments>(policyArguments)...),
    m_resizeFailed(false)
{
}

template<class Policy>
void SequentialHashTable<Policy>::setBucketArray(uint64_t bucketCount) noexcept {
    m_buckets = m_bucketRegion->getData();
    m_bucketsEnd = m_buckets + bucketCount * BUCKET_SIZE;
    m_bucketCount = bucketCount;
    m_bucketMask = bucketCount - 1;
    m_maximumElementCount = getHashTableMaximumElementCount(bucketCount, m_loadFactor);
}

template<class Policy>
void SequentialHashTable<Policy>::clearBucketArray() noexcept {
    m_bucketRegion->deinitialize();
    m_spareRegion->deinitialize();
    m_tagRegion.deinitialize();
    m_tags = nullptr;
    m_buckets = nullptr;
    m_bucketsEnd = nullptr;
    m_bucketCount = 0;
    m_bucketMask = ~static_cast<uint64_t>(0);
    m_elementCount = 0;
    m_maximumElementCount = 0;
}

template<class Policy>
bool SequentialHashTable<Policy>::initialize(uint64_t bucketCount) {
    clearBucketArray();
    if (!reserveHashTableBuckets(*m_bucketRegion, bucketCount, BUCKET_SIZE))
        return false;
    setBucketArray(bucketCount);
    reserveTags(bucketCount);
    return true;
}

template<class Policy>
void SequentialHashTable<Policy>::reserveTags(uint64_t bucketCount) noexcept {
    if constexpr (HAS_TAGS) {
        // A fresh mapping reads as zeros: every tag unknown.
        m_tags = nullptr;
        if (m_tagRegion.initialize(static_cast<size_t>(bucketCount)) && m_tagRegion.ensureEndAtLeast(static_cast<size_t>(bucketCount))) {
            m_tags = m_tagRegion.getData();
            if (bucketCount >= MemoryRegion<uint8_t>::HUGE_PAGE_SIZE)
                m_tagRegion.adviseHugePages(0);
        }
        else
            m_tagRegion.deinitialize();
    }
    else
        (void)bucketCount;
}

template<class Policy>
template<typename Key>
const uint8_t* SequentialHashTable<Policy>::find(const Key& key) const {
    if (m_bucketCount == 0)
        return nullptr;
    const uint64_t hashCode = m_policy.getHashCode(key);
    const uint8_t keyTag = getTag(hashCode);
    const uint64_t homeIndex = hashCode & m_bucketMask;
    uint64_t bucketIndex = homeIndex;
    do {
        uint8_t* const bucket = m_buckets + bucketIndex * BUCKET_SIZE;
        if (m_policy.isEmpty(bucket))
            return nullptr;
        if (mayMatch(bucketIndex, keyTag) && m_policy.isMatch(bucket, key))
            return bucket;
        bucketIndex = (bucketIndex + 1) & m_bucketMask;
    } while (bucketIndex != homeIndex);
    return nullptr;
}

template<class Policy>
template<typename Key, typename MakeEntry>
typename SequentialHashTable<Policy>::InsertResult SequentialHashTable<Policy>::findOrInsert(const Key& key, MakeEntry&& makeEntry) {
    const uint64_t hashCode = m_policy.getHashCode(key);
    if (m_elementCount > m_maximumElementCount)
        handleResizeNeeded();
    if (m_bucketCount == 0)
        reportHashTableFull(m_policy.getTableFullMessage());
    const uint8_t keyTag = getTag(hashCode);
    const uint64_t homeIndex = hashCode & m_bucketMask;
    uint64_t bucketIndex = homeIndex;
    do {
        uint8_t* const bucket = m_buckets + bucketIndex * BUCKET_SIZE;
        if (m_policy.isEmpty(bucket)) {
            try {
                makeEntry(bucket);
            }
            catch (...) {
                // A failed entry must not stay half-written; the caller sees its exception.
                std::memset(bucket, 0, BUCKET_SIZE);
                throw;
            }
            setTag(bucketIndex, keyTag);
            ++m_elementCount;
            return InsertResult{ bucket, true };
        }
        if (mayMatch(bucketIndex, keyTag) && m_policy.isMatch(bucket, key))
            return InsertResult{ bucket, false };
        bucketIndex = (bucketIndex + 1) & m_bucketMask;
    } while (bucketIndex != homeIndex);
    reportHashTableFull(m_policy.getTableFullMessage());
}

template<class Policy>
void SequentialHashTable<Policy>::removeBucket(uint8_t* bucket) {
    // Backward-shift deletion: an entry after the gap moves into it unless
    // its home lies cyclically after the gap and up to the entry itself.
    uint8_t* gap = bucket;
    std::memset(gap, 0, BUCKET_SIZE);
    setTag(static_cast<uint64_t>(gap - m_buckets) / BUCKET_SIZE, 0);
    uint8_t* current = gap;
    for (;;) {
        current = nextBucket(current);
        if (m_policy.isEmpty(current))
            break;
        const uint64_t gapIndex = static_cast<uint64_t>(gap - m_buckets) / BUCKET_SIZE;
        const uint64_t currentIndex = static_cast<uint64_t>(current - m_buckets) / BUCKET_SIZE;
        const uint64_t currentHashCode = m_policy.getBucketHashCode(current);
        const uint64_t homeIndex = currentHashCode & m_bucketMask;
        const bool homeBetween = gapIndex <= currentIndex ?
            (gapIndex < homeIndex && homeIndex <= currentIndex) :
            (gapIndex < homeIndex || homeIndex <= currentIndex);
        if (!homeBetween) {
            std::memcpy(gap, current, BUCKET_SIZE);
            std::memset(current, 0, BUCKET_SIZE);
            setTag(gapIndex, getTag(currentHashCode));
            setTag(currentIndex, 0);
            gap = current;
        }
    }
    --m_elementCount;
}

template<class Policy>
[[gnu::noinline]] void SequentialHashTable<Policy>::handleResizeNeeded() {
    if (m_resizeFailed || m_bucketCount == 0)
        return;
    const uint64_t newBucketCount = m_bucketCount * 2;
    MemoryRegion<uint8_t>& newRegion = *m_spareRegion;
    if (!reserveHashTableBuckets(newRegion, newBucketCount, BUCKET_SIZE)) {
        m_resizeFailed = true;
        return;
    }
    uint8_t* const newBuckets = newRegion.getData();
    const uint64_t newBucketMask = newBucketCount - 1;
    // The tags of the new array, from the hashes computed here anyway; the
    // old ones are of no use to it.
    reserveTags(newBucketCount);
    for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE) {
        if constexpr (HAS_PREFETCH) {
            // Entries kept outside the array are read in bucket order, which
            // is not the order they were written in; ask for them ahead.
            if (m_bucketsEnd - bucket > static_cast<std::ptrdiff_t>(RESIZE_PREFETCH_DISTANCE * BUCKET_SIZE))
                m_policy.prefetchBucketContents(bucket + RESIZE_PREFETCH_DISTANCE * BUCKET_SIZE);
        }
        if (!m_policy.isEmpty(bucket))
            moveToNewArray(bucket, newBuckets, newBucketMask);
    }
    m_bucketRegion->deinitialize();
    std::swap(m_bucketRegion, m_spareRegion);
    setBucketArray(newBucketCount);
}

template<class Policy>
template<typename Discard>
void SequentialHashTable<Policy>::removeEntries(Discard&& discard) noexcept {
    if (m_bucketCount == 0)
        return;
    uint64_t keptCount = 0;
    bool anyDiscarded = false;
    for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
        if (!m_policy.isEmpty(bucket)) {
            if (discard(getKeyWordIfKnown(bucket), bucket))
                anyDiscarded = true;
            else
                ++keptCount;
        }
    m_resizeFailed = false;
    if (!anyDiscarded)
        return;
    const uint64_t smallerBucketCount = getHashTableBucketCount(keptCount, 1.0);
    if (smallerBucketCount < m_bucketCount && reserveHashTableBuckets(*m_spareRegion, smallerBucketCount, BUCKET_SIZE)) {
        uint8_t* const newBuckets = m_spareRegion->getData();
        const uint64_t newBucketMask = smallerBucketCount - 1;
        reserveTags(smallerBucketCount);
        for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE) {
            if (!m_policy.isEmpty(bucket) && !discard(getKeyWordIfKnown(bucket), bucket))
                moveToNewArray(bucket, newBuckets, newBucketMask);
        }
        m_bucketRegion->deinitialize();
        std::swap(m_bucketRegion, m_spareRegion);
        setBucketArray(smallerBucketCount);
        m_elementCount = keptCount;
        return;
    }
    // In place: a sweep of one circle from an empty bucket, which no
    // backward shift crosses, so that every entry is tested once its
    // final place is reached.
    const auto findEmptyBucket = [this]() noexcept -> uint8_t* {
        for (uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
            if (m_policy.isEmpty(bucket))
                return bucket;
        return nullptr;
    };
    uint8_t* start = findEmptyBucket();
    if (start == nullptr) {
        // A full table: one removal makes the empty bucket to start from.
        for (uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
            if (discard(getKeyWordIfKnown(bucket), bucket)) {
                removeBucket(bucket);
                break;
            }
        start = findEmptyBucket();
    }
    uint8_t* bucket = nextBucket(start);
    while (bucket != start) {
        while (!m_policy.isEmpty(bucket) && discard(getKeyWordIfKnown(bucket), bucket))
            removeBucket(bucket);
        bucket = nextBucket(bucket);
    }
}

template<class Policy>
void SequentialHashTable<Policy>::save(OutputStream& output) const {
    output.writeString(TAG);
    output.writeValue<uint64_t>(m_bucketCount);
    output.writeValue<uint64_t>(m_elementCount);
    output.writeValue<uint64_t>(m_maximumElementCount);
    output.writeValue<uint8_t>(m_resizeFailed ? 1 : 0);
    output.saveMemoryRegion(*m_bucketRegion);
}

template<class Policy>
void SequentialHashTable<Policy>::load(InputStream& input) {
    const uint64_t previousBucketCount = m_bucketCount;
    // Never leave a half-loaded table behind; the caller sees the error.
    FailureGuard resetTable([this, previousBucketCount]() noexcept {
        m_resizeFailed = false;
        (void)initialize(previousBucketCount != 0 ? previousBucketCount : HASH_TABLE_MINIMUM_BUCKET_COUNT);
    });
    loadSection(input);
}

template<class Policy>
void SequentialHashTable<Policy>::loadSection(InputStream& input) {
    clearBucketArray();
    checkHashTableTag(input, false);
    const uint64_t bucketCount = input.readValue<uint64_t>();
    const uint64_t elementCount = input.readValue<uint64_t>();
    const uint64_t maximumElementCount = input.readValue<uint64_t>();
    const uint8_t resizeFailed = input.readValue<uint8_t>();
    if (!isValidHashTableBucketCount(bucketCount, BUCKET_SIZE) ||
        elementCount > bucketCount ||
        maximumElementCount != getHashTableMaximumElementCount(bucketCount, m_loadFactor) ||
        resizeFailed > 1 ||
        !loadHashTableBuckets(input, *m_bucketRegion, bucketCount, BUCKET_SIZE))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load SequentialHashTable.");
    setBucketArray(bucketCount);
    // The saved buckets carry no tags: all unknown until the next doubling.
    reserveTags(bucketCount);
    uint64_t usedBuckets = 0;
    for (const uint8_t* bucket = m_buckets; bucket != m_bucketsEnd; bucket += BUCKET_SIZE)
        if (!m_policy.isEmpty(bucket))
            ++usedBuckets;
    if (usedBuckets != elementCount)
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load SequentialHashTable.");
    m_elementCount = elementCount;
    m_resizeFailed = (resizeFailed != 0);
}

#endif // ZARVO_UTIL_SEQUENTIALHASHTABLE_H
