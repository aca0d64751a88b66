#ifndef ZARVO_DICTIONARY_STRINGPOLICIES_H
#define ZARVO_DICTIONARY_STRINGPOLICIES_H

// The key policies of the tables that intern texts kept in the data pool:
// xsd:string and rdf:PlainLiteral texts (StringDatatype) and blank-node
// labels (BlankNodeDatatype).
//
// Entry layout in the data pool (written in store files: do not change):
//   offset 0: the resource ID, u64, native byte order, unaligned;
//   offset 8: the text's bytes and one NUL byte.
// An entry takes length + 9 bytes. The text never holds a NUL byte itself:
// the datatypes refuse such texts before they reach a table, because the
// entry has no length field and would end at the first NUL.
//
// Buckets (written in store files: do not change):
//   SequentialStringPolicy: 6 bytes, the entry's 48-bit pool offset, least
//     significant byte first; 0 means empty.
//   ConcurrentStringPolicy: 8 bytes, the entry's u64 pool offset; 0 means
//     empty, all ones claimed by an inserting thread.
// The hash of a key and of a stored entry is 64-bit FNV-1a over the text's
// bytes (the NUL excluded). It is part of the store file format: buckets are
// saved raw and probed with the same hash after loading.
//
// Threading: the policies keep only a reference to the pool and may be used
// from any number of threads at once; a probe reads only published entries,
// which never change.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dictionary/DataPool.h"
#include "util/ParallelHashTable.h"
#include "util/Prefetch.h"
#include "util/SequentialHashTable.h"

// FNV-1a 64, part of the store file format: do not change.
static constexpr uint64_t STRING_HASH_OFFSET_BASIS = 0xcbf29ce484222325ULL;
static constexpr uint64_t STRING_HASH_PRIME = 0x100000001b3ULL;

// The message of a string-like table that cannot take another entry.
inline constexpr char STRING_TABLE_FULL_MESSAGE[] = "The hash table for strings is full.";

// FNV-1a 64 over the bytes, each taken as an unsigned value 0 to 255.
inline uint64_t getStringHashCode(std::string_view text) noexcept {
    uint64_t hashCode = STRING_HASH_OFFSET_BASIS;
    for (const char character : text) {
        hashCode ^= static_cast<uint8_t>(character);
        hashCode *= STRING_HASH_PRIME;
    }
    return hashCode;
}

// The same over a NUL-terminated text.
inline uint64_t getStringHashCode(const char* text) noexcept {
    uint64_t hashCode = STRING_HASH_OFFSET_BASIS;
    for (; *text != '\0'; ++text) {
        hashCode ^= static_cast<uint8_t>(*text);
        hashCode *= STRING_HASH_PRIME;
    }
    return hashCode;
}

// The offset of the text inside an entry.
static constexpr uint64_t STRING_ENTRY_TEXT_OFFSET = sizeof(uint64_t);

// The size of the entry of a text of the given length.
inline uint64_t getStringEntrySize(size_t textLength) noexcept {
    return STRING_ENTRY_TEXT_OFFSET + static_cast<uint64_t>(textLength) + 1;
}

// Returns true iff the stored NUL-terminated text equals the key, which
// holds no NUL byte. Stops at the stored NUL, so it never reads past the
// entry.
inline bool isStoredStringEqual(const char* storedText, std::string_view key) noexcept {
    return (key.empty() || std::strncmp(storedText, key.data(), key.size()) == 0) && storedText[key.size()] == '\0';
}

// What both policies read: the texts of the entries, in the pool.
class StringEntryReader {

public:

    explicit StringEntryReader(const DataPool& dataPool) noexcept : m_dataPool(dataPool) {
    }

    static uint64_t getHashCode(std::string_view key) noexcept {
        return getStringHashCode(key);
    }

    static const char* getTableFullMessage() noexcept {
        return STRING_TABLE_FULL_MESSAGE;
    }

protected:

    const char* getStoredText(uint64_t offset) const noexcept {
        return reinterpret_cast<const char*>(m_dataPool.getDataFor(offset + STRING_ENTRY_TEXT_OFFSET));
    }

    const DataPool& m_dataPool;     // the dictionary's; outlives the policy

};

class SequentialStringPolicy : public StringEntryReader, public SequentialPoolOffsetBucket {

public:

    using StringEntryReader::StringEntryReader;

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        return getStringHashCode(getStoredText(getOffset(bucket)));
    }

    void prefetchBucketContents(const uint8_t* bucket) const noexcept {
        const uint64_t offset = getOffset(bucket);
        if (offset != 0)
            prefetchForRead(getStoredText(offset));
    }

    bool isMatch(const uint8_t* bucket, std::string_view key) const noexcept {
        return isStoredStringEqual(getStoredText(getOffset(bucket)), key);
    }

};

class ConcurrentStringPolicy : public StringEntryReader, public ConcurrentPoolOffsetBucket {

public:

    using StringEntryReader::StringEntryReader;

    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const noexcept {
        return getStringHashCode(getStoredText(keyWord));
    }

    bool isMatch(KeyWord keyWord, const uint8_t*, std::string_view key) const noexcept {
        return isStoredStringEqual(getStoredText(keyWord), key);
    }

};

// The tables over these policies serve the string and the blank-node
// families; their members are compiled once, in PooledStringDatatype.cpp.
extern template class SequentialHashTable<SequentialStringPolicy>;
extern template class ParallelHashTable<ConcurrentStringPolicy>;

#endif // ZARVO_DICTIONARY_STRINGPOLICIES_H
