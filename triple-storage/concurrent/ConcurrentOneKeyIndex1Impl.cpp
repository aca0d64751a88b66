/*
 * Sets up, clears, saves and restores the paired regions of list heads and counts. Both initialize
 * and load drop the old regions before filling them, and load must read in the order in which save
 * writes. Statistics and the dump are left to the shared one-key report functions.
 */
#include "triple-storage/concurrent/ConcurrentOneKeyIndex1Impl.h"

#include "triple-storage/OneKeyIndexReports.h"
#include "util/RDFStoreException.h"

namespace {

constexpr uint8_t COMMIT_STEP_LOG2 = 3;     // eight pages

}

ConcurrentOneKeyIndex1::ConcurrentOneKeyIndex1(MemoryManager& memoryManager) noexcept :
    m_heads(memoryManager, COMMIT_STEP_LOG2),
    m_counts(memoryManager, COMMIT_STEP_LOG2)
{
}

bool ConcurrentOneKeyIndex1::initialize(uint64_t resourceCapacity) {
    m_heads.deinitialize();
    m_counts.deinitialize();
    const size_t reservation = static_cast<size_t>(m_heads.getMemoryManager().getRegionReservationSize());
    if (!m_heads.initialize(reservation / sizeof(uint64_t)) || !m_counts.initialize(reservation / sizeof(uint32_t)))
        return false;
    // A capacity of 10 asks for the entry of ID 11, so each region commits at least 12 entries.
    // The comparison runs first, so resourceCapacity + 1 cannot wrap to 0.
    if (resourceCapacity != 0 && (resourceCapacity > m_heads.getMaximumNumberOfItems() - 2 || !ensureEntry(resourceCapacity + 1)))
        return false;
    return true;
}

void ConcurrentOneKeyIndex1::clearTripleCounts() noexcept {
    // The end is read once, so entries committed during the loop are not visited.
    const uint64_t numberOfEntries = m_counts.getEnd();
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID)
        atomicCount(resourceID).store(0, std::memory_order_relaxed);
}

void ConcurrentOneKeyIndex1::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_heads);
    output.saveMemoryRegion(m_counts);
}

void ConcurrentOneKeyIndex1::load(InputStream& input) {
    m_heads.deinitialize();
    m_counts.deinitialize();
    try {
        if (!input.checkNextString(TAG))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", LOAD_FAILURE_NAME, ".");
        input.loadMemoryRegion(m_heads);
        input.loadMemoryRegion(m_counts);
        // Entries are never given back.
        if (m_heads.getBegin() != 0 || m_counts.getBegin() != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", LOAD_FAILURE_NAME, ".");
    }
    catch (...) {
        // A failure after the first region would leave heads without their counts, so both are
        // dropped before the error passes on.
        m_heads.deinitialize();
        m_counts.deinitialize();
        throw;
    }
}

std::unique_ptr<ComponentStatistics> ConcurrentOneKeyIndex1::getComponentStatistics() const {
    return getOneKeyIndexStatistics(*this);
}

void ConcurrentOneKeyIndex1::printContents(std::ostream& output) const {
    printOneKeyIndexContents(*this, output);
}
