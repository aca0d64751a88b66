#include "util/MemoryRegion.h"

#include <cstdint>

void adviseHugePages(void* begin, size_t fromByte, size_t toByte) noexcept {
    constexpr uintptr_t HUGE_PAGE_SIZE = static_cast<uintptr_t>(2) << 20;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + fromByte + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + toByte) & ~(HUGE_PAGE_SIZE - 1);
    // Advice only: where it is refused, the region keeps small pages.
    if (first < last)
        (void)::madvise(reinterpret_cast<void*>(first), static_cast<size_t>(last - first), MADV_HUGEPAGE);
}

template class MemoryRegion<uint8_t>;
template class MemoryRegion<uint16_t>;
template class MemoryRegion<uint32_t>;
template class MemoryRegion<uint64_t>;
