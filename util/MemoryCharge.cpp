#include "util/MemoryCharge.h"

#include <algorithm>
#include <cstdint>

MemoryManager& getUnownedBufferMemory() noexcept {
    static MemoryManager s_unownedBufferMemory(static_cast<uint64_t>(INT64_MAX));
    return s_unownedBufferMemory;
}

uint64_t MemoryCharge::getAvailableBytes() const noexcept {
    const int64_t available = std::min(m_memoryManager.getAvailableBytes(), MemoryManager::getProcessAvailableBytesNow());
    return available < 0 ? 0 : static_cast<uint64_t>(available);
}
