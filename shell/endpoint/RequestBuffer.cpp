#include "shell/endpoint/RequestBuffer.h"

RequestBuffer::RequestBuffer(MemoryManager& memoryManager) noexcept :
    m_region(memoryManager),
    m_capacity(0),
    m_size(0)
{
}

bool RequestBuffer::reserve(size_t maximumSize) noexcept {
    clear();
    if (maximumSize == 0)
        return true;
    // Under an address-space limit the region may hold less than asked for;
    // what it holds is the capacity, and growth beyond it fails as growth
    // beyond the budget does.
    if (!m_region.initialize(maximumSize))
        return false;
    m_capacity = m_region.getMaximumNumberOfItems();
    return true;
}

void RequestBuffer::clear() noexcept {
    m_region.deinitialize();
    m_capacity = 0;
    m_size = 0;
}
