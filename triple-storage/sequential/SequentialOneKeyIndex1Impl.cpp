/*
 * Keeps one fixed-size entry per resource ID in a single memory region, and sets up, saves,
 * reloads and reports on that region. Both initialize and load drop the old region first, so
 * neither adds to what the index held. Statistics and dump come from shared helpers that are
 * handed the index itself.
 */
#include "triple-storage/sequential/SequentialOneKeyIndex1Impl.h"

#include "triple-storage/OneKeyIndexReports.h"
#include "util/RDFStoreException.h"

SequentialOneKeyIndex1::SequentialOneKeyIndex1(MemoryManager& memoryManager) noexcept :
    m_entries(memoryManager)
{
}

bool SequentialOneKeyIndex1::initialize(uint64_t resourceCapacity) {
    m_entries.deinitialize();
    const size_t reservation = static_cast<size_t>(ENTRY_SIZE * (MAXIMUM_RESOURCE_ID + 1));
    if (!m_entries.initialize(reservation) || !m_entries.ensureEndAtLeast(ENTRY_SIZE))
        return false;
    // The capacity is bounded before it is multiplied, so a huge value cannot overflow the byte
    // size. A capacity of 100 asks for 102 entries, which covers IDs 0 to 101.
    if (resourceCapacity != 0 && (resourceCapacity > MAXIMUM_RESOURCE_ID || !m_entries.ensureEndAtLeast(static_cast<size_t>(ENTRY_SIZE * resourceCapacity + 2 * ENTRY_SIZE))))
        return false;
    return true;
}

void SequentialOneKeyIndex1::clearTripleCounts() noexcept {
    const uint64_t numberOfEntries = getNumberOfEntries();
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID)
        setTripleCount(resourceID, 0);
}

void SequentialOneKeyIndex1::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_entries);
}

void SequentialOneKeyIndex1::load(InputStream& input) {
    m_entries.deinitialize();
    try {
        if (!input.checkNextString(TAG))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
        input.loadMemoryRegion(m_entries);
        // Entries are never given back.
        if (m_entries.getBegin() != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
    }
    catch (...) {
        // The two throws above land here too, so a failed load keeps neither the old contents nor
        // a half-read region.
        m_entries.deinitialize();
        throw;
    }
}

std::unique_ptr<ComponentStatistics> SequentialOneKeyIndex1::getComponentStatistics() const {
    return getOneKeyIndexStatistics(*this);
}

void SequentialOneKeyIndex1::printContents(std::ostream& output) const {
    printOneKeyIndexContents(*this, output);
}
