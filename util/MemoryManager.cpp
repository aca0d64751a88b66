#include "util/MemoryManager.h"

MemoryManager::MemoryManager(uint64_t size) noexcept :
    m_totalBudget(size),
    m_regionReservationSize(size),
    m_availableBytes(static_cast<int64_t>(size))
{
}
