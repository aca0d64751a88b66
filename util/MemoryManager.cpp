#include "util/MemoryManager.h"

#include "util/MemoryLimits.h"

MemoryManager::MemoryManager(uint64_t size) noexcept :
    m_totalBudget(size),
    m_regionReservationSize(size),
    m_availableBytes(static_cast<int64_t>(size))
{
}

std::atomic<int64_t>& MemoryManager::getProcessAvailableBytes() noexcept {
    static std::atomic<int64_t> s_processAvailableBytes(static_cast<int64_t>(static_cast<double>(getMemoryLimit()) * 0.9));
    return s_processAvailableBytes;
}
