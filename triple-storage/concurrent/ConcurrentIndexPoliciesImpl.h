#ifndef ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTINDEXPOLICIESIMPL_H
#define ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTINDEXPOLICIESIMPL_H

// Key policies of the ParallelHashTable indexes of the triple tables. A
// bucket is one word, the key word: a tuple index of the table's triple
// list, 0 when empty, all ones while claimed. The index stores no keys: a
// policy reads the key of a published bucket from the record that its key
// word names, and a stored ID matches a searched 64-bit ID when they are
// equal widened to 64 bits. The hash is that of TripleTableHashing.h.
// Bucket form and hash are written in store files: do not change.
//
//   ConcurrentTwoKeysIndexPolicy1<List, C, G, KeyWord>: the (C, G) pair of
//       the bucket's tuple; the bucket names the head of that pair's group.
//   ConcurrentThreeKeysIndexPolicy<List, KeyWord>: the (S, P, O) of the
//       bucket's tuple; the bucket names the tuple.
// KeyWord is the stored tuple-index width of the configuration (uint32_t
// or uint64_t); the list must never hand out a tuple index of all ones.
//
// Threading: the policies only read the triple list, for published
// entries, whose IDs the list wrote before the index published them; any
// number of threads may use them at once.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableHashing.h"

// The message of an index that has no free bucket left.
inline constexpr const char CONCURRENT_INDEX_FULL_MESSAGE[] = "The hash index of the triple table is full.";

template<class TripleListType, ResourceComponent FIRST_COMPONENT, ResourceComponent SECOND_COMPONENT, class KeyWordT>
class ConcurrentTwoKeysIndexPolicy1 {

public:

    using KeyWord = KeyWordT;

    static_assert(std::is_same_v<KeyWord, uint32_t> || std::is_same_v<KeyWord, uint64_t>, "A bucket is a 32- or 64-bit tuple index.");

    static constexpr size_t BUCKET_SIZE = sizeof(KeyWord);

    explicit ConcurrentTwoKeysIndexPolicy1(const TripleListType& tripleList) noexcept : m_tripleList(&tripleList) {
    }

    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const noexcept {
        return hashTwoKeys(m_tripleList->getResourceID(keyWord, FIRST_COMPONENT), m_tripleList->getResourceID(keyWord, SECOND_COMPONENT));
    }

    static uint64_t getHashCode(const TwoKeys& key) noexcept { return key.hashCode; }

    bool isMatch(KeyWord keyWord, const uint8_t*, const TwoKeys& key) const noexcept {
        return m_tripleList->getResourceID(keyWord, SECOND_COMPONENT) == key.second && m_tripleList->getResourceID(keyWord, FIRST_COMPONENT) == key.first;
    }

    static const char* getTableFullMessage() noexcept { return CONCURRENT_INDEX_FULL_MESSAGE; }

private:

    const TripleListType* m_tripleList;     // immutable after construction

};

template<class TripleListType, class KeyWordT>
class ConcurrentThreeKeysIndexPolicy {

public:

    using KeyWord = KeyWordT;

    static_assert(std::is_same_v<KeyWord, uint32_t> || std::is_same_v<KeyWord, uint64_t>, "A bucket is a 32- or 64-bit tuple index.");

    static constexpr size_t BUCKET_SIZE = sizeof(KeyWord);

    explicit ConcurrentThreeKeysIndexPolicy(const TripleListType& tripleList) noexcept : m_tripleList(&tripleList) {
    }

    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const noexcept {
        return hashThreeKeys(m_tripleList->getResourceID(keyWord, RC_SUBJECT), m_tripleList->getResourceID(keyWord, RC_PREDICATE), m_tripleList->getResourceID(keyWord, RC_OBJECT));
    }

    static uint64_t getHashCode(const ThreeKeys& key) noexcept { return key.hashCode; }

    bool isMatch(KeyWord keyWord, const uint8_t*, const ThreeKeys& key) const noexcept {
        return m_tripleList->getResourceID(keyWord, RC_SUBJECT) == key.first && m_tripleList->getResourceID(keyWord, RC_PREDICATE) == key.second && m_tripleList->getResourceID(keyWord, RC_OBJECT) == key.third;
    }

    static const char* getTableFullMessage() noexcept { return CONCURRENT_INDEX_FULL_MESSAGE; }

private:

    const TripleListType* m_tripleList;     // immutable after construction

};

#endif // ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTINDEXPOLICIESIMPL_H
