/*
 * Answers what a charge could still grow by, and gives back freed memory in a fixed order: heap
 * pages first, then their charge, so that no other thread is granted bytes still held.
 */
#include "util/MemoryCharge.h"

#include <algorithm>
#include <cstdint>

#include "util/HeapBytes.h"

MemoryManager& getUnownedBufferMemory() noexcept {
    static MemoryManager s_unownedBufferMemory(static_cast<uint64_t>(INT64_MAX));
    return s_unownedBufferMemory;
}

uint64_t MemoryCharge::getAvailableBytes() const noexcept {
    const int64_t available = std::min(m_memoryManager.getAvailableBytes(), MemoryManager::getProcessAvailableBytesNow());
    return available < 0 ? 0 : static_cast<uint64_t>(available);
}

FreedMemoryCharge::~FreedMemoryCharge() {
    // The charge goes after the pages, with the member.
    if (m_charge.getChargedBytes() > HEAP_TRIM_THRESHOLD)
        releaseFreeHeapPages();
}

void FreedMemoryCharge::releaseNow() noexcept {
    if (m_charge.getChargedBytes() > HEAP_TRIM_THRESHOLD)
        releaseFreeHeapPages();
    m_charge.releaseAll();
}

void FreedMemoryCharge::takeOver(MemoryCharge& charge, uint64_t bytes) noexcept {
    charge.moveTo(m_charge, bytes);
    // Charges pile up to 16 MiB: 10 MiB stays held, 7 MiB more makes 17 and gives all back.
    if (m_charge.getChargedBytes() > FREED_CHARGE_LIMIT) {
        releaseFreeHeapPages();
        m_charge.releaseAll();
    }
}
