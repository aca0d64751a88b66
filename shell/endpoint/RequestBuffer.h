#ifndef ZARVO_SHELL_ENDPOINT_REQUESTBUFFER_H
#define ZARVO_SHELL_ENDPOINT_REQUESTBUFFER_H

// RequestBuffer: bytes that the SPARQL endpoint builds from one request (its
// body, the text decoded from its parameters), charged to a memory manager,
// the requests' budget, page by page as they are written. A buffer of at
// most INLINE_CAPACITY bytes lies in the object itself, which lives on the
// stack of the thread that serves the request; a longer one is a memory
// region (util/MemoryRegion.h) that reserves the address space of the
// largest size once (reserve) and is unmapped when the buffer is cleared or
// destroyed. Either way what a request held goes back when the request
// ends and never stays with the allocator of the thread that served it,
// and a short request maps nothing.
//
// Threading: belongs to one thread. The memory manager is borrowed and
// outlives the buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Unmovable.h"

class RequestBuffer : private Unmovable {

public:

    // The longest buffer that needs no mapping: the parameters of most
    // requests, and their short bodies.
    static constexpr size_t INLINE_CAPACITY = 16384;

    explicit RequestBuffer(MemoryManager& memoryManager) noexcept;

    ~RequestBuffer();

    // Requires: the buffer is empty. Reserves the room for maximumSize bytes
    // (none is charged yet); false when the address space cannot hold it. A
    // size of 0 reserves nothing.
    [[nodiscard]] bool reserve(size_t maximumSize) noexcept;

    // Appends the bytes; false, changing nothing, when they pass the
    // reserved size or the budget refuses the pages they need.
    [[nodiscard]] bool append(const char* data, size_t size) noexcept {
        if (size > m_capacity - m_size || !ensureEndAtLeast(m_size + size))
            return false;
        std::char_traits<char>::copy(m_data + m_size, data, size);
        m_size += size;
        return true;
    }

    [[nodiscard]] bool append(char character) noexcept { return append(&character, 1); }

    size_t getSize() const noexcept { return m_size; }

    bool isEmpty() const noexcept { return m_size == 0; }

    // The bytes appended; valid until the buffer is cleared.
    std::string_view getText() const noexcept { return m_size == 0 ? std::string_view() : std::string_view(m_data, m_size); }

    // Empties the buffer and gives its region and its charge back.
    void clear() noexcept;

private:

    // Charges the pages up to the end, as a region would commit them.
    [[nodiscard]] bool ensureEndAtLeast(size_t end) noexcept {
        if (m_data != m_inline)
            return m_region.ensureEndAtLeast(end);
        return end <= m_inlineCharge || chargeInline(end);
    }

    [[nodiscard]] bool chargeInline(size_t end) noexcept;

    MemoryRegion<char> m_region;            // initialised while a long buffer is reserved
    char* m_data;                           // the inline bytes or the region's
    size_t m_capacity;                      // bytes that the reservation holds
    size_t m_size;
    uint64_t m_inlineCharge;                // of the inline bytes, in whole pages up to the capacity
    char m_inline[INLINE_CAPACITY];

};

#endif // ZARVO_SHELL_ENDPOINT_REQUESTBUFFER_H
