#include "triple-storage/concurrent/ConcurrentOneKeyIndex1Impl.h"

#include "util/NumberPrinting.h"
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
    if (resourceCapacity != 0 && (resourceCapacity > m_heads.getMaximumNumberOfItems() - 2 || !ensureEntry(resourceCapacity + 1)))
        return false;
    return true;
}

void ConcurrentOneKeyIndex1::clearTripleCounts() noexcept {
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
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
        input.loadMemoryRegion(m_heads);
        input.loadMemoryRegion(m_counts);
        // Entries are never given back.
        if (m_heads.getBegin() != 0 || m_counts.getBegin() != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
    }
    catch (...) {
        m_heads.deinitialize();
        m_counts.deinitialize();
        throw;
    }
}

std::unique_ptr<ComponentStatistics> ConcurrentOneKeyIndex1::getComponentStatistics() const {
    const uint64_t numberOfEntries = getNumberOfEntries();
    uint64_t numberOfUsedEntries = 0;
    uint64_t sumOfTripleCounts = 0;
    uint64_t maximumTripleCount = 0;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        if (getHeadTupleIndex(resourceID) != 0) {
            const uint64_t tripleCount = getTripleCount(resourceID);
            ++numberOfUsedEntries;
            sumOfTripleCounts += tripleCount;
            if (tripleCount > maximumTripleCount)
                maximumTripleCount = tripleCount;
        }
    }
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(TAG));
    statistics->addIntegerItem("Size", ENTRY_SIZE * numberOfEntries);
    statistics->addIntegerItem("Total number of entries", numberOfEntries);
    statistics->addIntegerItem("Number of used entries", numberOfUsedEntries);
    statistics->addIntegerItem("The sum of all triple counts", sumOfTripleCounts);
    statistics->addIntegerItem("Maximum triple count", maximumTripleCount);
    if (numberOfUsedEntries != 0)
        statistics->addIntegerItem("Average triple count", static_cast<uint64_t>(static_cast<double>(sumOfTripleCounts) / static_cast<double>(numberOfUsedEntries) + 0.5));
    return statistics;
}

void ConcurrentOneKeyIndex1::printContents(std::ostream& output) const {
    const uint64_t numberOfEntries = getNumberOfEntries();
    const std::streamsize width = static_cast<std::streamsize>(getNumberOfDigits(numberOfEntries));
    output << TAG << std::endl;
    output << "First free resource ID: " << numberOfEntries << std::endl;
    output << "-- START OF RESOURCE ID COUNTS -------------------------------------------------" << std::endl;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        const std::streamsize oldWidth = output.width();
        const std::ios_base::fmtflags oldFlags = output.flags();
        output.setf(std::ios_base::right, std::ios_base::adjustfield);
        output.width(width);
        output << resourceID;
        output.width(oldWidth);
        output.flags(oldFlags);
        output << ": " << getTripleCount(resourceID) << std::endl;
    }
    output << "-- END OF RESOURCE ID COUNTS ---------------------------------------------------" << std::endl;
}
