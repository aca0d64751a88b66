#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALINDEXPOLICIESIMPL_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALINDEXPOLICIESIMPL_H

// Key policies of the SequentialHashTable indexes of the sequential triple
// tables. A bucket is one 48-bit link (6 bytes) to a tuple of the table's
// triple list, 0 when empty; the index stores no keys: a policy reads the
// key of a bucket from the record it points to, and a stored 32-bit ID
// matches a searched 64-bit ID when they are equal widened to 64 bits. The
// hash is that of TripleTableHashing.h. Bucket form and hash are written in
// store files: do not change.
//
//   SequentialTwoKeysIndexPolicy1<List, C, G>: the (C, G) pair of the
//       bucket's tuple; the bucket holds the head of that pair's group.
//   SequentialTwoKeysIndexPolicy2<List, C, G>: as Policy1, with a second
//       link after the head (12-byte buckets): the group's tail, its
//       newest member, for the lists whose groups are appended at the tail.
//   SequentialThreeKeysIndexPolicy<List>: the (S, P, O) of the bucket's
//       tuple; the bucket holds the tuple.
//
// Threading: none; the policies only read the triple list.

#include <cstddef>
#include <cstdint>

#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableHashing.h"
#include "triple-storage/sequential/SequentialLinks.h"
#include "util/Prefetch.h"

// The message of an index that has no free bucket left.
inline constexpr const char SEQUENTIAL_INDEX_FULL_MESSAGE[] = "The hash index of the triple table is full.";

template<class TripleListType, ResourceComponent FIRST_COMPONENT, ResourceComponent SECOND_COMPONENT>
class SequentialTwoKeysIndexPolicy1 {

public:

    static constexpr size_t BUCKET_SIZE = 6;

    explicit SequentialTwoKeysIndexPolicy1(const TripleListType& tripleList) noexcept : m_tripleList(&tripleList) {
    }

    static TupleIndex getTupleIndex(const uint8_t* bucket) noexcept { return readLink48(bucket); }

    static void setTupleIndex(uint8_t* bucket, TupleIndex tupleIndex) noexcept { writeLink48(bucket, tupleIndex); }

    static bool isEmpty(const uint8_t* bucket) noexcept { return getTupleIndex(bucket) == 0; }

    // The key-word vocabulary of the hash tables: the tuple index.
    using KeyWord = uint64_t;

    static KeyWord getKeyWord(const uint8_t* bucket) noexcept { return readLink48(bucket); }

    static void setKeyWord(uint8_t* bucket, KeyWord tupleIndex) noexcept { writeLink48(bucket, tupleIndex); }

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        return hashTwoKeys(m_tripleList->getResourceID(tupleIndex, FIRST_COMPONENT), m_tripleList->getResourceID(tupleIndex, SECOND_COMPONENT));
    }

    static uint64_t getHashCode(const TwoKeys& key) noexcept { return key.hashCode; }

    bool isMatch(const uint8_t* bucket, const TwoKeys& key) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        return m_tripleList->getResourceID(tupleIndex, FIRST_COMPONENT) == key.first && m_tripleList->getResourceID(tupleIndex, SECOND_COMPONENT) == key.second;
    }

    static const char* getTableFullMessage() noexcept { return SEQUENTIAL_INDEX_FULL_MESSAGE; }

    // The key lives in the record, not in the bucket: a doubling that reads
    // buckets in order asks for their records ahead.
    void prefetchBucketContents(const uint8_t* bucket) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        if (tupleIndex != 0)
            prefetchForRead(m_tripleList->getRecord(tupleIndex));
    }

private:

    const TripleListType* m_tripleList;     // immutable after construction

};

template<class TripleListType, ResourceComponent FIRST_COMPONENT, ResourceComponent SECOND_COMPONENT>
class SequentialTwoKeysIndexPolicy2 : public SequentialTwoKeysIndexPolicy1<TripleListType, FIRST_COMPONENT, SECOND_COMPONENT> {

public:

    static constexpr size_t BUCKET_SIZE = 12;

    using SequentialTwoKeysIndexPolicy1<TripleListType, FIRST_COMPONENT, SECOND_COMPONENT>::SequentialTwoKeysIndexPolicy1;

    static TupleIndex getTailTupleIndex(const uint8_t* bucket) noexcept { return readLink48(bucket + 6); }

    static void setTailTupleIndex(uint8_t* bucket, TupleIndex tupleIndex) noexcept { writeLink48(bucket + 6, tupleIndex); }

};

template<class TripleListType>
class SequentialThreeKeysIndexPolicy {

public:

    static constexpr size_t BUCKET_SIZE = 6;

    // Testing a bucket reads the record it names: the table keeps a tag per
    // bucket (in memory only) so that a probe tests about one.
    static constexpr bool HAS_TAGS = true;

    explicit SequentialThreeKeysIndexPolicy(const TripleListType& tripleList) noexcept : m_tripleList(&tripleList) {
    }

    static TupleIndex getTupleIndex(const uint8_t* bucket) noexcept { return readLink48(bucket); }

    static void setTupleIndex(uint8_t* bucket, TupleIndex tupleIndex) noexcept { writeLink48(bucket, tupleIndex); }

    static bool isEmpty(const uint8_t* bucket) noexcept { return getTupleIndex(bucket) == 0; }

    // The key-word vocabulary of the hash tables: the tuple index.
    using KeyWord = uint64_t;

    static KeyWord getKeyWord(const uint8_t* bucket) noexcept { return readLink48(bucket); }

    static void setKeyWord(uint8_t* bucket, KeyWord tupleIndex) noexcept { writeLink48(bucket, tupleIndex); }

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        return hashThreeKeys(m_tripleList->getResourceID(tupleIndex, RC_SUBJECT), m_tripleList->getResourceID(tupleIndex, RC_PREDICATE), m_tripleList->getResourceID(tupleIndex, RC_OBJECT));
    }

    static uint64_t getHashCode(const ThreeKeys& key) noexcept { return key.hashCode; }

    bool isMatch(const uint8_t* bucket, const ThreeKeys& key) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        return m_tripleList->getResourceID(tupleIndex, RC_SUBJECT) == key.first && m_tripleList->getResourceID(tupleIndex, RC_PREDICATE) == key.second && m_tripleList->getResourceID(tupleIndex, RC_OBJECT) == key.third;
    }

    static const char* getTableFullMessage() noexcept { return SEQUENTIAL_INDEX_FULL_MESSAGE; }

    // The key lives in the record, not in the bucket: a doubling that reads
    // buckets in order asks for their records ahead.
    void prefetchBucketContents(const uint8_t* bucket) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        if (tupleIndex != 0)
            prefetchForRead(m_tripleList->getRecord(tupleIndex));
    }

private:

    const TripleListType* m_tripleList;     // immutable after construction

};

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALINDEXPOLICIESIMPL_H
