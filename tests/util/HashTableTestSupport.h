#ifndef ZARVO_TESTS_UTIL_HASHTABLETESTSUPPORT_H
#define ZARVO_TESTS_UTIL_HASHTABLETESTSUPPORT_H

// Streams over byte vectors, the exception-message check and small key
// policies for the hash-table tests.
//
// Keys of the u64 policies choose their home bucket: the hash of a key is
// its high 32 bits, so (home << 32) | n lands in bucket home of any table
// with more than home buckets. Keys spread over a table by spreadKey.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/ExceptionMessage.h"

namespace {

inline void putU64(std::vector<uint8_t>& bytes, size_t position, uint64_t value) {
    for (int index = 0; index < 8; ++index)
        bytes.at(position + index) = static_cast<uint8_t>(value >> (8 * index));
}

inline uint64_t getU64(const std::vector<uint8_t>& bytes, size_t position) {
    uint64_t value = 0;
    for (int index = 0; index < 8; ++index)
        value |= static_cast<uint64_t>(bytes.at(position + index)) << (8 * index);
    return value;
}

inline uint64_t homeKey(uint64_t home, uint64_t number) {
    return (home << 32) | number;
}

// A key whose home bucket is scattered by number; never 0.
inline uint64_t spreadKey(uint64_t number) {
    uint32_t mixed = static_cast<uint32_t>(number) * 0x9E3779B1u;
    mixed ^= mixed >> 15;
    return (static_cast<uint64_t>(mixed) << 32) | (number + 1);
}

inline uint64_t readBucketU64(const uint8_t* bucket) {
    uint64_t value;
    std::memcpy(&value, bucket, sizeof(value));
    return value;
}

// ------------------------------------------------------------------------
// Sequential policies.

// The bucket is the key itself.
struct SequentialU64Policy {
    static constexpr size_t BUCKET_SIZE = 8;
    static bool isEmpty(const uint8_t* bucket) { return readBucketU64(bucket) == 0; }
    static uint64_t getBucketHashCode(const uint8_t* bucket) { return readBucketU64(bucket) >> 32; }
    static uint64_t getHashCode(uint64_t key) { return key >> 32; }
    static bool isMatch(const uint8_t* bucket, uint64_t key) { return readBucketU64(bucket) == key; }
    static const char* getTableFullMessage() { return "The hash table for test keys is full."; }
    static void write(uint8_t* bucket, uint64_t key) { std::memcpy(bucket, &key, sizeof(key)); }
};

// Strings kept out of line; an entry's offset is its index in the pool + 1.
struct StringPool {
    std::vector<std::string> m_strings;
    uint64_t add(std::string_view text) {
        m_strings.emplace_back(text);
        return m_strings.size();
    }
    const std::string& get(uint64_t offset) const { return m_strings.at(offset - 1); }
};

inline uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char character : text) {
        hash ^= static_cast<uint8_t>(character);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// 6-byte buckets: the 48-bit offset as 16 low bits, then 32 high bits,
// both little-endian.
class SequentialStringPoolPolicy {
public:
    static constexpr size_t BUCKET_SIZE = 6;
    explicit SequentialStringPoolPolicy(StringPool& pool) : m_pool(pool) { }
    static uint64_t getOffset(const uint8_t* bucket) {
        uint64_t offset = 0;
        for (int index = 0; index < 6; ++index)
            offset |= static_cast<uint64_t>(bucket[index]) << (8 * index);
        return offset;
    }
    static void setOffset(uint8_t* bucket, uint64_t offset) {
        for (int index = 0; index < 6; ++index)
            bucket[index] = static_cast<uint8_t>(offset >> (8 * index));
    }
    static bool isEmpty(const uint8_t* bucket) { return getOffset(bucket) == 0; }
    uint64_t getBucketHashCode(const uint8_t* bucket) const { return fnv1a(m_pool.get(getOffset(bucket))); }
    static uint64_t getHashCode(std::string_view key) { return fnv1a(key); }
    bool isMatch(const uint8_t* bucket, std::string_view key) const { return m_pool.get(getOffset(bucket)) == key; }
    static const char* getTableFullMessage() { return "The hash table for strings is full."; }
private:
    StringPool& m_pool;
};

// ------------------------------------------------------------------------
// Parallel policies. In all of them the key word of an entry is its ID,
// taken from a shared counter, and the key is a u64 value.

// Values kept out of line, indexed by ID; written before the entry is
// published, read only through published entries.
struct ValuePool {
    explicit ValuePool(size_t capacity) : m_values(capacity, 0), m_nextID(1) { }
    uint64_t add(uint64_t value) {
        const uint64_t id = m_nextID.fetch_add(1, std::memory_order_relaxed);
        if (id >= m_values.size())
            throw std::length_error("The value pool of the test is full.");
        m_values[id] = value;
        return id;
    }
    uint64_t getEntryCount() const { return m_nextID.load() - 1; }
    std::vector<uint64_t> m_values;
    std::atomic<uint64_t> m_nextID;
};

// One-word buckets holding the ID of a value in the pool.
template<typename W>
class OneWordPoolPolicy {
public:
    using KeyWord = W;
    static constexpr size_t BUCKET_SIZE = sizeof(W);
    explicit OneWordPoolPolicy(ValuePool& pool) : m_pool(pool) { }
    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const { return m_pool.m_values[keyWord] >> 32; }
    static uint64_t getHashCode(uint64_t key) { return key >> 32; }
    bool isMatch(KeyWord keyWord, const uint8_t*, uint64_t key) const { return m_pool.m_values[keyWord] == key; }
    static const char* getTableFullMessage() { return "The hash table for test keys is full."; }
    KeyWord makeEntry(uint8_t*, uint64_t key) { return static_cast<KeyWord>(m_pool.add(key)); }
    ValuePool& m_pool;
};

// 16-byte buckets: the ID (key word), then the value itself.
class WideBucketPolicy {
public:
    using KeyWord = uint64_t;
    static constexpr size_t BUCKET_SIZE = 16;
    explicit WideBucketPolicy(ValuePool& pool) : m_pool(pool) { }
    static uint64_t getBucketHashCode(KeyWord, const uint8_t* bucket) { return readBucketU64(bucket + 8) >> 32; }
    static uint64_t getHashCode(uint64_t key) { return key >> 32; }
    static bool isMatch(KeyWord, const uint8_t* bucket, uint64_t key) { return readBucketU64(bucket + 8) == key; }
    static const char* getTableFullMessage() { return "The hash table for test keys is full."; }
    KeyWord makeEntry(uint8_t* bucket, uint64_t key) {
        // The pool only hands out IDs here; the value lives in the bucket.
        const uint64_t id = m_pool.add(key);
        std::memcpy(bucket + 8, &key, sizeof(key));
        return id;
    }
    ValuePool& m_pool;
};

} // namespace

#endif // ZARVO_TESTS_UTIL_HASHTABLETESTSUPPORT_H
