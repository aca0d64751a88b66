#include "shell/endpoint/RequestBuffer.h"

#include <algorithm>

#include "util/Platform.h"

RequestBuffer::RequestBuffer(MemoryManager& memoryManager) noexcept :
    m_region(memoryManager),
    m_data(m_inline),
    m_capacity(0),
    m_size(0),
    m_inlineCharge(0)
{
}

RequestBuffer::~RequestBuffer() {
    clear();
}

bool RequestBuffer::reserve(size_t maximumSize) noexcept {
    clear();
    if (maximumSize <= INLINE_CAPACITY) {
        m_capacity = maximumSize;
        return true;
    }
    // Under an address-space limit the region may hold less than asked for;
    // what it holds is the capacity, and growth beyond it fails as growth
    // beyond the budget does.
    if (!m_region.initialize(maximumSize))
        return false;
    m_data = m_region.getData();
    m_capacity = m_region.getMaximumNumberOfItems();
    return true;
}

bool RequestBuffer::chargeInline(size_t end) noexcept {
    const uint64_t pageSize = getVMPageSize();
    const uint64_t charge = std::min<uint64_t>((end + pageSize - 1) / pageSize * pageSize, m_capacity);
    if (!m_region.getMemoryManager().tryCharge(charge - m_inlineCharge))
        return false;
    m_inlineCharge = charge;
    return true;
}

void RequestBuffer::clear() noexcept {
    m_region.deinitialize();
    if (m_inlineCharge != 0)
        m_region.getMemoryManager().release(m_inlineCharge);
    m_data = m_inline;
    m_inlineCharge = 0;
    m_capacity = 0;
    m_size = 0;
}
