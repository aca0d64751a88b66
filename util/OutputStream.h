#ifndef ZARVO_UTIL_OUTPUTSTREAM_H
#define ZARVO_UTIL_OUTPUTSTREAM_H

// OutputStream: the abstract byte sink through which every component saves
// its section of a store file, with the helpers that write the saved forms
// (described in util/InputStream.h; written in store files: do not change).
// Every transfer goes through write in pieces of at most 1 GiB.
//
// Threading: a stream is used by one thread at a time.
// Failures throw RDFStoreException; a write that accepts no byte throws
// "Cannot progress writing to a file.". A partly written section is left as
// it is.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "util/MemoryRegion.h"
#include "util/Unmovable.h"

class OutputStream : private Unmovable {

public:

    // The largest transfer of a single write call: 1 GiB.
    static constexpr size_t MAXIMUM_CHUNK_SIZE = 0x40000000;

    virtual ~OutputStream() = default;

    // Pushes what was written towards its final medium.
    virtual void flush() = 0;

    // Writes at most numberOfBytes bytes; returns how many were written.
    virtual size_t write(const void* data, size_t numberOfBytes) = 0;

    // Writes all numberOfBytes bytes.
    void writeChunked(const void* data, size_t numberOfBytes) {
        const uint8_t* current = static_cast<const uint8_t*>(data);
        while (numberOfBytes != 0) {
            const size_t bytesWritten = write(current, numberOfBytes < MAXIMUM_CHUNK_SIZE ? numberOfBytes : MAXIMUM_CHUNK_SIZE);
            if (bytesWritten == 0)
                reportNoProgress();
            current += bytesWritten;
            numberOfBytes -= bytesWritten;
        }
    }

    template<typename T>
    void writeValue(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "Only values of trivially copyable types are written raw.");
        writeChunked(&value, sizeof(T));
    }

    // A u64 length, then the bytes; also used for section tags.
    void writeString(std::string_view text) {
        writeValue<uint64_t>(text.size());
        writeChunked(text.data(), text.size());
    }

    // Maximum items, begin and end, then the items from begin to end - 1.
    template<typename T>
    void saveMemoryRegion(const MemoryRegion<T>& region) {
        const uint64_t begin = region.getBegin();
        const uint64_t end = region.getEnd();
        writeValue<uint64_t>(region.getMaximumNumberOfItems());
        writeValue<uint64_t>(begin);
        writeValue<uint64_t>(end);
        writeChunked(region.getData() + begin, static_cast<size_t>(end - begin) * sizeof(T));
    }

private:

    [[noreturn]] static void reportNoProgress();

};

#endif // ZARVO_UTIL_OUTPUTSTREAM_H
