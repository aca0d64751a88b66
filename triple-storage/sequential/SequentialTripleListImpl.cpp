/*
 * Sets up, fills, saves and restores one byte region of triple records. The region and the first
 * free tuple index change together: additions advance the index, and both initialising and loading
 * reset it before touching the region. An addition does no bounds check of its own, so
 * canAddTuple() has to succeed before each one.
 */
#include "triple-storage/sequential/SequentialTripleListImpl.h"

#include "util/RDFStoreException.h"

SequentialTripleList::SequentialTripleList(MemoryManager& memoryManager) noexcept :
    m_records(memoryManager),
    m_firstFreeTupleIndex(1)
{
}

// The capacity counts record 0: a capacity of 10 asks for 320 bytes, records 0 to 9, which leaves
// room for nine triples before canAddTuple() must commit more.
bool SequentialTripleList::initialize(uint64_t tripleCapacity) {
    m_firstFreeTupleIndex = 1;
    m_records.deinitialize();
    const size_t reservation = static_cast<size_t>(m_records.getMemoryManager().getRegionReservationSize());
    if (!m_records.initialize(reservation))
        return false;
    // A capacity whose records cannot fit the reservation is refused rather
    // than letting its byte size wrap around.
    if (tripleCapacity != 0 && (tripleCapacity > reservation / RECORD_SIZE || !m_records.ensureEndAtLeast(static_cast<size_t>(RECORD_SIZE * tripleCapacity))))
        return false;
    return true;
}

// Only bytes 0 to 11 of the record are written, so the links and status are zero only if the
// memory already was. The first triple gets index 1, at byte 32.
TupleIndex SequentialTripleList::addTuple(ResourceID subject, ResourceID predicate, ResourceID object) noexcept {
    const TupleIndex tupleIndex = m_firstFreeTupleIndex++;
    uint8_t* const record = getWritableRecord(tupleIndex);
    writeU32(record, static_cast<StoredResourceID>(subject));
    writeU32(record + 4, static_cast<StoredResourceID>(predicate));
    writeU32(record + 8, static_cast<StoredResourceID>(object));
    return tupleIndex;
}

void SequentialTripleList::reserveTupleWindow() {
    THROW_RDF_STORE_EXCEPTION("SequentialTripleList does not support windowed additions.");
}

void SequentialTripleList::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_records);
    output.writeValue<uint64_t>(m_firstFreeTupleIndex);
}

void SequentialTripleList::load(InputStream& input) {
    m_firstFreeTupleIndex = 1;
    m_records.deinitialize();
    try {
        if (!input.checkNextString(TAG))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load SequentialTripleList.");
        input.loadMemoryRegion(m_records);
        // Three stored triples give the value 4, which needs at least 128 committed bytes.
        const uint64_t firstFreeTupleIndex = input.readValue<uint64_t>();
        // The list never gives records back; record 0 and the records below
        // the first free index lie in the reservation, and every stored
        // tuple's record is committed.
        if (m_records.getBegin() != 0 || firstFreeTupleIndex == 0 || firstFreeTupleIndex > MAXIMUM_TUPLE_INDEX + 1 || firstFreeTupleIndex > m_records.getMaximumNumberOfItems() / RECORD_SIZE || (firstFreeTupleIndex > 1 && firstFreeTupleIndex > m_records.getEnd() / RECORD_SIZE))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load SequentialTripleList.");
        m_firstFreeTupleIndex = firstFreeTupleIndex;
    }
    catch (...) {
        // The region may already be filled when a check fails; dropping it matches the index,
        // still 1.
        m_records.deinitialize();
        throw;
    }
}
