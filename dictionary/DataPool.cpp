#include "dictionary/DataPool.h"

#include <algorithm>

#include "util/MemoryShortage.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"

DataPool::DataPool(MemoryManager& memoryManager) noexcept :
    m_nextFreeOffset(1),
    m_data(memoryManager)
{
}

void DataPool::initialize() {
    m_nextFreeOffset.store(1, std::memory_order_relaxed);
    if (!m_data.initialize(static_cast<size_t>(m_data.getMemoryManager().getRegionReservationSize())))
        THROW_MEMORY_SHORTAGE("Cannot initialize DataPool.");
}

void DataPool::deinitialize() noexcept {
    m_data.deinitialize();
    m_nextFreeOffset.store(1, std::memory_order_relaxed);
}

uint64_t DataPool::doReserveConcurrent(uint64_t n, DictionaryUsageContext* usageContext) noexcept {
    const uint64_t maximumSize = m_data.getMaximumNumberOfItems();
    const uint64_t size = usageContext == nullptr ? n : n + DictionaryUsageContext::POOL_WINDOW_EXTRA_SIZE;
    if (size < n)
        return 0;
    // Never move the shared offset past the reservation: a refused request
    // then costs nothing, and the offset stays one that a saved pool can
    // hold.
    uint64_t offset = m_nextFreeOffset.load(std::memory_order_relaxed);
    do {
        if (offset > maximumSize || size > maximumSize - offset)
            return 0;
    } while (!m_nextFreeOffset.compare_exchange_weak(offset, offset + size, std::memory_order_relaxed));
    const uint64_t end = offset + size;
    if (!ensureCommitted(end))
        return 0;
    if (usageContext != nullptr) {
        usageContext->m_endPoolOffset = end;
        usageContext->m_nextPoolOffset = offset + n;
    }
    return offset;
}

void DataPool::save(OutputStream& outputStream) const {
    outputStream.writeString("DataPool");
    outputStream.saveMemoryRegion(m_data);
    outputStream.writeValue<uint64_t>(m_nextFreeOffset.load(std::memory_order_relaxed));
}

void DataPool::load(InputStream& inputStream) {
    try {
        if (!inputStream.checkNextString("DataPool"))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load DataPool.");
        inputStream.loadMemoryRegion(m_data);
        const uint64_t nextFreeOffset = inputStream.readValue<uint64_t>();
        // Entries lie between offset 1 and the next free offset, which the
        // saved region must hold.
        if (nextFreeOffset < 1 || nextFreeOffset > m_data.getMaximumNumberOfItems() || m_data.getBegin() != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load DataPool.");
        m_nextFreeOffset.store(nextFreeOffset, std::memory_order_relaxed);
    }
    catch (...) {
        // Leave no half-loaded pool behind; the error goes to the caller.
        deinitialize();
        throw;
    }
}

void DataPool::reportFull(uint64_t n) const {
    const uint64_t heldBytes = getNextFreeOffset() - 1;
    const uint64_t maximumSize = m_data.getMaximumNumberOfItems();
    const MemoryManager& memoryManager = m_data.getMemoryManager();
    if (maximumSize == 0)
        THROW_MEMORY_SHORTAGE("The data pool is full: it holds no reservation of address space.");
    if (getNextFreeOffset() > maximumSize || n > maximumSize - getNextFreeOffset()) {
        // The reservation is the budget's size unless a limit on the
        // address space cut it (MemoryLimits.h).
        const char* const reason = maximumSize < memoryManager.getRegionReservationSize() ? ", a share of what the limit on the address space of the process left when the pool was made" : "";
        // Below it: what holds the address space that the limit allows.
        m_data.noteFull(static_cast<size_t>(std::min<uint64_t>(getNextFreeOffset() + n, SIZE_MAX)));
        THROW_MEMORY_SHORTAGE("The data pool is full: it holds ", heldBytes, " bytes, and a reservation of ", n, " more exceeds the ", maximumSize, " bytes of address space that it reserved", reason, ".");
    }
    // The pool grows by whole pages; under an address-space limit its
    // mapping may be what could not grow.
    const uint64_t growth = std::max<uint64_t>(n, getVMPageSize());
    THROW_MEMORY_SHORTAGE("The data pool is full: it holds ", heldBytes, " bytes, and a reservation of ", n, " more does not fit, as ", memoryManager.describeRegionShortage(growth), ".");
}

void DataPool::reportBeyondOffsetLimit(uint64_t offsetLimit) const {
    THROW_MEMORY_SHORTAGE("The data pool is full: it holds ", getNextFreeOffset() - 1, " bytes, and the tables of the dictionary address the first ", offsetLimit, " only.");
}

std::unique_ptr<ComponentStatistics> DataPool::getComponentStatistics() const {
    std::unique_ptr<ComponentStatistics> result(new ComponentStatistics("DataPool"));
    result->addIntegerItem("Size", m_nextFreeOffset.load(std::memory_order_relaxed));
    return result;
}
