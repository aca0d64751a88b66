/*
 * Keeps a running total of charged bytes by setting the MemoryCharge to a new total for every
 * charge and release, and remembers the highest total reached. Both throwing methods go through
 * tryCharge and differ only in their message. A TransientValueCharge charges on construction and
 * gives the same bytes back on destruction.
 */
#include "util/ValueMemory.h"

#include <cassert>

#include "util/MemoryShortage.h"

ValueMemory::ValueMemory(MemoryManager& memoryManager) noexcept :
    m_memoryManager(memoryManager),
    m_charge(memoryManager),
    m_peakBytes(0)
{
}

ValueMemory::~ValueMemory() {
    assert(m_charge.getChargedBytes() == 0);
}

bool ValueMemory::tryCharge(uint64_t bytes) noexcept {
    const uint64_t charged = m_charge.getChargedBytes();
    // tryChargeTo takes the new total, not an increment, so the sum is tested for wrapping first;
    // a refused charge leaves the peak alone.
    if (bytes > UINT64_MAX - charged || !m_charge.tryChargeTo(charged + bytes))
        return false;
    if (charged + bytes > m_peakBytes)
        m_peakBytes = charged + bytes;
    return true;
}

void ValueMemory::chargeValue(uint64_t bytes) {
    if (!tryCharge(bytes))
        THROW_MEMORY_SHORTAGE("A value of ", bytes, " bytes that an expression makes does not fit, as ", m_memoryManager.describeShortage(bytes), ".");
}

void ValueMemory::chargeKeptValues(uint64_t bytes, uint64_t numberOfValues) {
    if (!tryCharge(bytes))
        THROW_MEMORY_SHORTAGE("Keeping the values that the query has made (", numberOfValues, " so far) needs ", bytes, " bytes more, which do not fit, as ", m_memoryManager.describeShortage(bytes), ".");
}

void ValueMemory::release(uint64_t bytes) noexcept {
    const uint64_t charged = m_charge.getChargedBytes();
    (void)m_charge.tryChargeTo(bytes < charged ? charged - bytes : 0);
}

TransientValueCharge::TransientValueCharge(ValueMemory* valueMemory, uint64_t bytes) :
    m_valueMemory(valueMemory),
    m_bytes(bytes)
{
    // If this throws, the destructor does not run, so bytes that were refused are not released.
    if (m_valueMemory != nullptr)
        m_valueMemory->chargeValue(m_bytes);
}

TransientValueCharge::~TransientValueCharge() {
    if (m_valueMemory != nullptr)
        m_valueMemory->release(m_bytes);
}
