/*
 * Manages a region of fixed-size entries indexed by resource ID, from reservation through saving
 * and loading to reporting. Both initialize and load discard the previous region before they build
 * the new one. The two reports walk the committed entries in ID order: the statistics skip entries
 * without a head, while the dump prints empty ones as well.
 */
#include "triple-storage/sequential/SequentialOneKeyIndex2Impl.h"

#include "util/NumberPrinting.h"
#include "util/RDFStoreException.h"

SequentialOneKeyIndex2::SequentialOneKeyIndex2(MemoryManager& memoryManager) noexcept :
    m_entries(memoryManager)
{
}

bool SequentialOneKeyIndex2::initialize(uint64_t resourceCapacity) {
    m_entries.deinitialize();
    const size_t reservation = static_cast<size_t>(ENTRY_SIZE * (MAXIMUM_RESOURCE_ID + 1));
    // One entry is committed even when the capacity is 0, so resource ID 0 has an entry from the
    // start.
    if (!m_entries.initialize(reservation) || !m_entries.ensureEndAtLeast(ENTRY_SIZE))
        return false;
    // Testing the upper bound first keeps the product below from overflowing. A capacity of 8 asks
    // for 10 entries, IDs 0 to 9.
    if (resourceCapacity != 0 && (resourceCapacity > MAXIMUM_RESOURCE_ID || !m_entries.ensureEndAtLeast(static_cast<size_t>(ENTRY_SIZE * resourceCapacity + 2 * ENTRY_SIZE))))
        return false;
    return true;
}

void SequentialOneKeyIndex2::clearTripleCounts() noexcept {
    const uint64_t numberOfEntries = getNumberOfEntries();
    // Stopping at the committed entries matters because setTripleCount writes without checking
    // that the entry exists.
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID)
        setTripleCount(resourceID, 0);
}

void SequentialOneKeyIndex2::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_entries);
}

void SequentialOneKeyIndex2::load(InputStream& input) {
    m_entries.deinitialize();
    try {
        // The tag is read before the region, in the order save wrote them, so a section of another
        // kind is refused before its bytes are taken for entries.
        if (!input.checkNextString(TAG))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
        input.loadMemoryRegion(m_entries);
        // Entries are never given back.
        if (m_entries.getBegin() != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
    }
    catch (...) {
        // Drops whatever was read before passing the error on; the old contents are already gone
        // by then.
        m_entries.deinitialize();
        throw;
    }
}

std::unique_ptr<ComponentStatistics> SequentialOneKeyIndex2::getComponentStatistics() const {
    const uint64_t numberOfEntries = getNumberOfEntries();
    uint64_t numberOfUsedEntries = 0;
    uint64_t sumOfTripleCounts = 0;
    uint64_t maximumTripleCount = 0;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        // The head decides whether an entry is used, not the count: after clearTripleCounts a
        // resource with a list is still counted here, with 0 triples.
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
    // Without a used entry the average would divide by zero, so the item is left out. Adding 0.5
    // before the cast rounds to the nearest integer: 7 triples over 2 entries give 4, 10 over 3
    // give 3.
    if (numberOfUsedEntries != 0)
        statistics->addIntegerItem("Average triple count", static_cast<uint64_t>(static_cast<double>(sumOfTripleCounts) / static_cast<double>(numberOfUsedEntries) + 0.5));
    return statistics;
}

void SequentialOneKeyIndex2::printContents(std::ostream& output) const {
    const uint64_t numberOfEntries = getNumberOfEntries();
    // The entry count is one more than the largest ID printed, so no ID needs more digits than
    // this width.
    const std::streamsize width = static_cast<std::streamsize>(getNumberOfDigits(numberOfEntries));
    output << TAG << std::endl;
    output << "First free resource ID: " << numberOfEntries << std::endl;
    output << "-- START OF RESOURCE ID COUNTS -------------------------------------------------" << std::endl;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        // Only the ID is padded and right-aligned; width and flags are put back before the count
        // is written, so the caller's stream settings survive the dump.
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
