// The out-of-line members of SequentialOneKeyIndex and its only
// instantiations, one per entry layout.

#include "triple-storage/sequential/SequentialOneKeyIndexImpl.h"

#include "triple-storage/OneKeyIndexReports.h"
#include "util/RDFStoreException.h"

// Implements the set-up, count reset, storage and reporting of the per-resource entries once for
// both layouts, which differ here only in entry size, tag and field offsets. An index starts
// without entries; initialize or load gives it a region, replacing any earlier one. The reports
// are delegated to shared helpers that take the index as an argument.
template<class EntryLayout>
SequentialOneKeyIndex<EntryLayout>::SequentialOneKeyIndex(MemoryManager& memoryManager) noexcept :
    m_entries(memoryManager)
{
}

template<class EntryLayout>
bool SequentialOneKeyIndex<EntryLayout>::initialize(uint64_t resourceCapacity) {
    m_entries.deinitialize();
    // Address space for the whole ID range is reserved at once: 10-byte entries take 10 x
    // 4294967295 = 42949672950 bytes. Memory is then committed only as far as needed.
    const size_t reservation = static_cast<size_t>(ENTRY_SIZE * (MAXIMUM_RESOURCE_ID + 1));
    if (!m_entries.initialize(reservation) || !m_entries.ensureEndAtLeast(ENTRY_SIZE))
        return false;
    // The capacity test must come first, as it keeps the multiplication from wrapping. A capacity
    // of 1000 with 10-byte entries asks for 10020 bytes.
    if (resourceCapacity != 0 && (resourceCapacity > MAXIMUM_RESOURCE_ID || !m_entries.ensureEndAtLeast(static_cast<size_t>(ENTRY_SIZE * resourceCapacity + 2 * ENTRY_SIZE))))
        return false;
    return true;
}

template<class EntryLayout>
void SequentialOneKeyIndex<EntryLayout>::clearTripleCounts() noexcept {
    const uint64_t numberOfEntries = getNumberOfEntries();
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID)
        setTripleCount(resourceID, 0);
}

template<class EntryLayout>
void SequentialOneKeyIndex<EntryLayout>::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_entries);
}

template<class EntryLayout>
void SequentialOneKeyIndex<EntryLayout>::load(InputStream& input) {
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
        // Clears a partly loaded or rejected region, so that its entries cannot be read as a valid
        // index.
        m_entries.deinitialize();
        throw;
    }
}

template<class EntryLayout>
std::unique_ptr<ComponentStatistics> SequentialOneKeyIndex<EntryLayout>::getComponentStatistics() const {
    return getOneKeyIndexStatistics(*this);
}

template<class EntryLayout>
void SequentialOneKeyIndex<EntryLayout>::printContents(std::ostream& output) const {
    printOneKeyIndexContents(*this, output);
}

// The header declares both instantiations extern, so other units rely on these definitions when
// linking. A further layout needs a line in both places.
template class SequentialOneKeyIndex<SequentialOneKeyEntry1>;
template class SequentialOneKeyIndex<SequentialOneKeyEntry2>;
