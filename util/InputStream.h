#ifndef ZARVO_UTIL_INPUTSTREAM_H
#define ZARVO_UTIL_INPUTSTREAM_H

// InputStream: the abstract byte source through which every component loads
// its section of a store file, with the helpers that read the saved forms.
//
// Saved forms (written in store files: do not change): values are their raw
// bytes in native byte order (a u64 count as 8 bytes, a bool as 1); a string
// or section tag is a u64 length followed by its bytes, without terminator;
// a MemoryRegion is its maximum items, begin and end (u64 each) followed by
// the items from begin to end - 1. Every transfer goes through read in
// pieces of at most 1 GiB.
//
// Threading: a stream is used by one thread at a time.
// Failures throw RDFStoreException; a read that delivers no byte before the
// expected count is complete throws "Premature end of file.".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/MemoryRegion.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

class InputStream : private Unmovable {

public:

    // The largest transfer of a single read call: 1 GiB.
    static constexpr size_t MAXIMUM_CHUNK_SIZE = 0x40000000;

    virtual ~InputStream() = default;

    // Goes back to the first byte of the stream.
    virtual void rewind() = 0;

    // Reads at most numberOfBytes bytes; returns how many were read, 0 at
    // the end of the stream.
    virtual size_t read(void* data, size_t numberOfBytes) = 0;

    // Reads exactly numberOfBytes bytes.
    void readChunked(void* data, size_t numberOfBytes) {
        uint8_t* current = static_cast<uint8_t*>(data);
        while (numberOfBytes != 0) {
            const size_t bytesRead = read(current, numberOfBytes < MAXIMUM_CHUNK_SIZE ? numberOfBytes : MAXIMUM_CHUNK_SIZE);
            if (bytesRead == 0)
                reportPrematureEndOfFile();
            current += bytesRead;
            numberOfBytes -= bytesRead;
        }
    }

    template<typename T>
    T readValue() {
        static_assert(std::is_trivially_copyable_v<T>, "Only values of trivially copyable types are read raw.");
        T value;
        readChunked(&value, sizeof(T));
        return value;
    }

    // Reads what OutputStream::writeString wrote. A stored length above
    // maximumLength is refused before anything is allocated for it.
    void readString(std::string& text, size_t maximumLength) {
        const uint64_t length = readValue<uint64_t>();
        if (length > maximumLength)
            THROW_RDF_STORE_EXCEPTION("The string in the file is longer than the maximum allowed length.");
        text.resize(static_cast<size_t>(length));
        readChunked(text.data(), text.size());
    }

    // Reads a section tag and returns true iff it is the expected one. When
    // the stored length differs from the tag's, returns false after reading
    // the length only.
    bool checkNextString(std::string_view expectedTag) {
        const uint64_t length = readValue<uint64_t>();
        if (length != expectedTag.size())
            return false;
        std::string tag(expectedTag.size(), '\0');
        readChunked(tag.data(), tag.size());
        return tag == expectedTag;
    }

    // Replaces the region by the one saved by OutputStream::saveMemoryRegion,
    // starting from a fresh reservation. Throws "Not enough memory to load
    // the memory region." when the budget or the reservation cannot hold it,
    // and refuses a saved begin that lies after the saved end.
    template<typename T>
    void loadMemoryRegion(MemoryRegion<T>& region);

private:

    [[noreturn]] static void reportPrematureEndOfFile();

    [[noreturn]] static void reportInvalidMemoryRegion();

    [[noreturn]] static void reportNotEnoughMemoryForMemoryRegion();

};

template<typename T>
void InputStream::loadMemoryRegion(MemoryRegion<T>& region) {
    const uint64_t maximumNumberOfItems = readValue<uint64_t>();
    const uint64_t begin = readValue<uint64_t>();
    const uint64_t end = readValue<uint64_t>();
    // A begin after the end would make the item count below wrap around and
    // the read overrun the reservation.
    if (begin > end)
        reportInvalidMemoryRegion();
    // A failed reservation leaves no items, so a non-empty region fails below.
    (void)region.initialize(static_cast<size_t>(maximumNumberOfItems));
    if (end > region.getEnd() && !region.ensureEndAtLeast(static_cast<size_t>(end)))
        reportNotEnoughMemoryForMemoryRegion();
    if (begin > region.getBegin())
        region.ensureBeginAtLeast(static_cast<size_t>(begin));
    readChunked(region.getData() + begin, static_cast<size_t>(end - begin) * sizeof(T));
}

#endif // ZARVO_UTIL_INPUTSTREAM_H
