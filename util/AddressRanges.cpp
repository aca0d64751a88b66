#include "util/AddressRanges.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

    // Below this the process's own fixed mappings may lie (a virtual
    // machine's heap with compressed pointers asks for the first 32 GiB).
    constexpr uintptr_t LOWEST_STRETCH_START = uintptr_t(64) << 30;

    // Above this lie no mappings that the system places on its own.
    constexpr uintptr_t HIGHEST_STRETCH_END = uintptr_t(1) << 47;

    // A stretch smaller than this gives no area: the ranges would be few,
    // and the system's own mappings near.
    constexpr uintptr_t SMALLEST_AREA = uintptr_t(16) << 30;

    // The free ranges of the area, sorted by start and never adjacent; a
    // range given back when the list is full is dropped (its address space
    // is lost to the ranges, never to the limit).
    constexpr size_t MAXIMUM_FREE_RANGES = 4096;

    struct FreeRanges {
        uintptr_t m_starts[MAXIMUM_FREE_RANGES];
        uintptr_t m_ends[MAXIMUM_FREE_RANGES];
        size_t m_count;
        bool m_lookedForArea;
    };

    // Constant-initialised, so that regions of static objects may use it;
    // guarded by s_rangesMutex.
    FreeRanges s_freeRanges{ {}, {}, 0, false };
    pthread_mutex_t s_rangesMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_t s_growthMutex = PTHREAD_MUTEX_INITIALIZER;

    uintptr_t roundUpToGranule(uintptr_t value) noexcept {
        return (value + ADDRESS_RANGE_GRANULE - 1) & ~static_cast<uintptr_t>(ADDRESS_RANGE_GRANULE - 1);
    }

    uintptr_t roundDownToGranule(uintptr_t value) noexcept {
        return value & ~static_cast<uintptr_t>(ADDRESS_RANGE_GRANULE - 1);
    }

    // Reads a hexadecimal number; current ends after it.
    uintptr_t readHexadecimal(const char*& current, const char* end) noexcept {
        uintptr_t value = 0;
        for (; current < end; ++current) {
            const char character = *current;
            if (character >= '0' && character <= '9')
                value = (value << 4) | static_cast<uintptr_t>(character - '0');
            else if (character >= 'a' && character <= 'f')
                value = (value << 4) | static_cast<uintptr_t>(character - 'a' + 10);
            else
                break;
        }
        return value;
    }

    // The largest free stretch between the mappings of /proc/self/maps, read
    // without allocating; false when the file cannot be read.
    bool findLargestFreeStretch(uintptr_t& stretchStart, uintptr_t& stretchEnd) noexcept {
        const int fileDescriptor = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (fileDescriptor == -1)
            return false;
        uintptr_t previousEnd = LOWEST_STRETCH_START;
        stretchStart = 0;
        stretchEnd = 0;
        // A line starts with the mapping's "start-end" in hexadecimal.
        const auto noteMapping = [&](const char* field, const char* end) {
            const uintptr_t start = readHexadecimal(field, end);
            ++field;
            const uintptr_t mappingEnd = readHexadecimal(field, end);
            const uintptr_t gapEnd = start < HIGHEST_STRETCH_END ? start : HIGHEST_STRETCH_END;
            if (gapEnd > previousEnd && gapEnd - previousEnd > stretchEnd - stretchStart) {
                stretchStart = previousEnd;
                stretchEnd = gapEnd;
            }
            if (mappingEnd > previousEnd)
                previousEnd = mappingEnd;
        };
        char buffer[4096];
        size_t kept = 0;
        bool read = false;
        // Within a line longer than the buffer (a long file name), whose
        // numbers have been read.
        bool skipping = false;
        for (;;) {
            const ssize_t count = ::read(fileDescriptor, buffer + kept, sizeof(buffer) - kept);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            read = true;
            const char* current = buffer;
            const char* const end = buffer + kept + static_cast<size_t>(count);
            for (;;) {
                const char* const lineEnd = static_cast<const char*>(std::memchr(current, '\n', static_cast<size_t>(end - current)));
                if (lineEnd == nullptr)
                    break;
                if (!skipping)
                    noteMapping(current, lineEnd);
                skipping = false;
                current = lineEnd + 1;
            }
            kept = static_cast<size_t>(end - current);
            if (kept == sizeof(buffer) && !skipping) {
                noteMapping(current, end);
                skipping = true;
            }
            if (skipping)
                kept = 0;
            std::memmove(buffer, current, kept);
        }
        ::close(fileDescriptor);
        return read;
    }

    // Under s_rangesMutex: the area, the middle half of the largest free
    // stretch, as the one free range.
    void lookForArea() noexcept {
        s_freeRanges.m_lookedForArea = true;
        uintptr_t stretchStart;
        uintptr_t stretchEnd;
        if (!findLargestFreeStretch(stretchStart, stretchEnd) || stretchEnd - stretchStart < 2 * SMALLEST_AREA)
            return;
        const uintptr_t quarter = (stretchEnd - stretchStart) / 4;
        const uintptr_t areaStart = roundUpToGranule(stretchStart + quarter);
        const uintptr_t areaEnd = roundDownToGranule(stretchEnd - quarter);
        if (areaEnd <= areaStart || areaEnd - areaStart < SMALLEST_AREA)
            return;
        s_freeRanges.m_starts[0] = areaStart;
        s_freeRanges.m_ends[0] = areaEnd;
        s_freeRanges.m_count = 1;
    }

}

void* takeAddressRange(size_t bytes) noexcept {
    if (bytes == 0 || bytes > (SIZE_MAX >> 2))
        return nullptr;
    const uintptr_t size = roundUpToGranule(bytes);
    void* result = nullptr;
    ::pthread_mutex_lock(&s_rangesMutex);
    if (!s_freeRanges.m_lookedForArea)
        lookForArea();
    // The first that fits, so that the ranges in use stay packed at the
    // area's start and large ones stay free behind them.
    for (size_t index = 0; index < s_freeRanges.m_count; ++index) {
        const uintptr_t start = s_freeRanges.m_starts[index];
        if (s_freeRanges.m_ends[index] - start < size)
            continue;
        result = reinterpret_cast<void*>(start);
        s_freeRanges.m_starts[index] = start + size;
        if (s_freeRanges.m_starts[index] == s_freeRanges.m_ends[index]) {
            --s_freeRanges.m_count;
            std::memmove(&s_freeRanges.m_starts[index], &s_freeRanges.m_starts[index + 1], (s_freeRanges.m_count - index) * sizeof(uintptr_t));
            std::memmove(&s_freeRanges.m_ends[index], &s_freeRanges.m_ends[index + 1], (s_freeRanges.m_count - index) * sizeof(uintptr_t));
        }
        break;
    }
    ::pthread_mutex_unlock(&s_rangesMutex);
    return result;
}

void giveAddressRangeBack(void* start, size_t bytes) noexcept {
    if (start == nullptr || bytes == 0)
        return;
    const uintptr_t rangeStart = reinterpret_cast<uintptr_t>(start);
    const uintptr_t rangeEnd = rangeStart + roundUpToGranule(bytes);
    ::pthread_mutex_lock(&s_rangesMutex);
    FreeRanges& ranges = s_freeRanges;
    // The first free range after it.
    size_t index = 0;
    while (index < ranges.m_count && ranges.m_starts[index] < rangeStart)
        ++index;
    const bool joinsPrevious = (index != 0 && ranges.m_ends[index - 1] == rangeStart);
    const bool joinsNext = (index < ranges.m_count && ranges.m_starts[index] == rangeEnd);
    if (joinsPrevious && joinsNext) {
        ranges.m_ends[index - 1] = ranges.m_ends[index];
        --ranges.m_count;
        std::memmove(&ranges.m_starts[index], &ranges.m_starts[index + 1], (ranges.m_count - index) * sizeof(uintptr_t));
        std::memmove(&ranges.m_ends[index], &ranges.m_ends[index + 1], (ranges.m_count - index) * sizeof(uintptr_t));
    }
    else if (joinsPrevious)
        ranges.m_ends[index - 1] = rangeEnd;
    else if (joinsNext)
        ranges.m_starts[index] = rangeStart;
    else if (ranges.m_count < MAXIMUM_FREE_RANGES) {
        std::memmove(&ranges.m_starts[index + 1], &ranges.m_starts[index], (ranges.m_count - index) * sizeof(uintptr_t));
        std::memmove(&ranges.m_ends[index + 1], &ranges.m_ends[index], (ranges.m_count - index) * sizeof(uintptr_t));
        ranges.m_starts[index] = rangeStart;
        ranges.m_ends[index] = rangeEnd;
        ++ranges.m_count;
    }
    ::pthread_mutex_unlock(&s_rangesMutex);
}

bool mapAtAddress(void* address, size_t bytes, bool reserveSwap, int& errorNumber) noexcept {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | (reserveSwap ? 0 : MAP_NORESERVE);
    void* const mapping = ::mmap(address, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (mapping == MAP_FAILED) {
        errorNumber = errno;
        return false;
    }
    if (mapping != address) {
        // A system that does not know the flag takes the address as a hint
        // and maps elsewhere when it is taken.
        ::munmap(mapping, bytes);
        errorNumber = EEXIST;
        return false;
    }
    errorNumber = 0;
    return true;
}

void lockRegionGrowth() noexcept {
    ::pthread_mutex_lock(&s_growthMutex);
}

void unlockRegionGrowth() noexcept {
    ::pthread_mutex_unlock(&s_growthMutex);
}
