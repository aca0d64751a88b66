#ifndef ZARVO_SHELL_ENDPOINT_REQUESTBUFFER_H
#define ZARVO_SHELL_ENDPOINT_REQUESTBUFFER_H

// RequestBuffer: bytes that the SPARQL endpoint builds from one request (its
// body, the text decoded from its parameters), held in a memory region
// (util/MemoryRegion.h) that is charged to a memory manager, the requests'
// budget, page by page as it is written. The region reserves the address
// space of the largest size once (reserve) and is unmapped when the buffer
// is cleared or destroyed, so that what a request held goes back to the
// system when the request ends and never stays with the allocator of the
// thread that served it.
//
// Threading: belongs to one thread. The memory manager is borrowed and
// outlives the buffer.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Unmovable.h"

class RequestBuffer : private Unmovable {

public:

    explicit RequestBuffer(MemoryManager& memoryManager) noexcept;

    // Requires: the buffer is empty. Reserves the address space for
    // maximumSize bytes (none is committed or charged yet); false when the
    // address space cannot hold it. A size of 0 reserves nothing.
    [[nodiscard]] bool reserve(size_t maximumSize) noexcept;

    // Appends the bytes; false, changing nothing, when they pass the
    // reserved size or the budget refuses the pages they need.
    [[nodiscard]] bool append(const char* data, size_t size) noexcept {
        if (size > m_capacity - m_size || !m_region.ensureEndAtLeast(m_size + size))
            return false;
        std::char_traits<char>::copy(m_region.getData() + m_size, data, size);
        m_size += size;
        return true;
    }

    [[nodiscard]] bool append(char character) noexcept { return append(&character, 1); }

    size_t getSize() const noexcept { return m_size; }

    bool isEmpty() const noexcept { return m_size == 0; }

    // The bytes appended; valid until the buffer is cleared.
    std::string_view getText() const noexcept { return m_size == 0 ? std::string_view() : std::string_view(m_region.getData(), m_size); }

    // Empties the buffer and gives its region and its charge back.
    void clear() noexcept;

private:

    MemoryRegion<char> m_region;            // initialised while a reservation is held
    size_t m_capacity;                      // bytes that the reservation holds
    size_t m_size;

};

#endif // ZARVO_SHELL_ENDPOINT_REQUESTBUFFER_H
