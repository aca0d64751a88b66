/*
 * Supports the loading templates with the steps that do not depend on the table type: sizing the
 * chunk buffer, checking a chunk's resource IDs, and turning the position map from an implied
 * identity into stored entries.
 */
#include "triple-storage/UnformattedLoading.h"

#include <new>

#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

void checkUnformattedResourceIDs(const uint8_t* chunkBegin, const uint8_t* chunkEnd, const LoadedResourceIDs& resourceIDs) {
    // The chunk must hold whole records, since the loop ends only on exact equality with chunkEnd.
    for (const uint8_t* record = chunkBegin; record != chunkEnd; record += UNFORMATTED_RECORD_SIZE) {
        const UnformattedRecord unformattedRecord = readUnformattedRecord(record);
        for (const ResourceID resourceID : unformattedRecord.values)
            if (resourceID != INVALID_RESOURCE_ID && !resourceIDs.contains(resourceID))
                reportUnknownResourceID(resourceID);
    }
}

void reportUnknownResourceID(ResourceID resourceID) {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: the triple table refers to resource ID ", resourceID, ", which the dictionary does not hold.");
}

void LoadedTupleIndexes::makeWhole(uint64_t positionsDone) {
    // Repeated calls, one per threaded chunk, return here and so keep the indexes already noted.
    if (!m_map->isIdentity())
        return;
    // Positions start at 1, so N records need entries up to N.
    if (!m_map->initialize(m_numberOfRecords + 1))
        THROW_MEMORY_SHORTAGE("The tuple indexes of the records of an unformatted file do not fit.");
    // If record 3 is the first to differ, note passes 2, and 1 and 2 map to themselves.
    for (uint64_t position = 1; position <= positionsDone; ++position)
        m_map->set(position, position);
}

void allocateUnformattedChunk(std::vector<uint8_t>& chunk, size_t numberOfRecords) {
    try {
        chunk.resize(UNFORMATTED_RECORD_SIZE * numberOfRecords);
    }
    catch (const std::bad_alloc&) {
        THROW_MEMORY_SHORTAGE("Not enough memory for a chunk of triple records.");
    }
}

void writeUnformattedRecord(uint8_t* record, TupleStatus tupleStatus, ResourceID subject, ResourceID predicate, ResourceID object) noexcept {
    // Copied bytewise because the offsets 2, 10 and 18 are not 8-byte aligned.
    std::memcpy(record, &tupleStatus, sizeof(TupleStatus));
    std::memcpy(record + 2, &subject, sizeof(ResourceID));
    std::memcpy(record + 10, &predicate, sizeof(ResourceID));
    std::memcpy(record + 18, &object, sizeof(ResourceID));
}
