#ifndef ZARVO_TESTS_SUPPORT_BYTESTREAMS_H
#define ZARVO_TESTS_SUPPORT_BYTESTREAMS_H

// Streams over byte vectors, and readers and writers of the words and
// strings of saved sections (u64 in the machine's byte order, strings as
// their u64 length and their bytes), for the tests that save, inspect,
// damage and load components.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "util/InputStream.h"
#include "util/OutputStream.h"

namespace {

class ByteOutputStream : public OutputStream {
public:
    void flush() override { }
    size_t write(const void* data, size_t numberOfBytes) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + numberOfBytes);
        return numberOfBytes;
    }
    std::vector<uint8_t> m_bytes;
};

class ByteInputStream : public InputStream {
public:
    explicit ByteInputStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)), m_position(0) { }
    void rewind() override { m_position = 0; }
    size_t read(void* data, size_t numberOfBytes) override {
        const size_t available = m_bytes.size() - m_position;
        const size_t count = numberOfBytes < available ? numberOfBytes : available;
        // An empty vector's data may be null, which memcpy may not take.
        if (count != 0)
            std::memcpy(data, m_bytes.data() + m_position, count);
        m_position += count;
        return count;
    }
    size_t getPosition() const { return m_position; }
private:
    std::vector<uint8_t> m_bytes;
    size_t m_position;
};

inline uint64_t readU64At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

inline void writeU64At(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

inline void appendU64(std::vector<uint8_t>& bytes, uint64_t value) {
    const size_t offset = bytes.size();
    bytes.resize(offset + sizeof(value));
    writeU64At(bytes, offset, value);
}

inline void appendString(std::vector<uint8_t>& bytes, std::string_view text) {
    appendU64(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
}

}

#endif // ZARVO_TESTS_SUPPORT_BYTESTREAMS_H
