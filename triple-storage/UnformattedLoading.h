#ifndef ZARVO_TRIPLESTORAGE_UNFORMATTEDLOADING_H
#define ZARVO_TRIPLESTORAGE_UNFORMATTEDLOADING_H

// The records of the unformatted table section and their loading, shared by
// every triple table. A record is 26 packed bytes: the u16 status at 0, then
// subject, predicate and object as u64 resource IDs at 2, 10 and 18, all in
// native byte order; written in store files: do not change.
//
// Records are read, and written, in chunks of at most
// UNFORMATTED_RECORDS_PER_CHUNK, so neither direction holds the whole table
// in one buffer. A table whose store is concurrent lets several
// UnformattedLoadingThreads add each chunk; any other table adds on the
// calling thread.
//
// The loading runs on the table's own type (TableType, a TripleTable): each
// record is one non-virtual addTuple with the thread's context, taken once
// per slice, so a bulk load makes neither a virtual call nor a thread-local
// lookup per record. It is instantiated with the table, in its store
// family's unit.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "storage/TupleIndexRenumbering.h"
#include "storage/TupleTypes.h"
#include "util/InputStream.h"
#include "util/LoadedResourceIDs.h"
#include "util/ResourceID.h"
#include "util/Thread.h"
#include "util/ThreadContext.h"

constexpr size_t UNFORMATTED_RECORD_SIZE = 26;

constexpr size_t UNFORMATTED_RECORDS_PER_CHUNK = static_cast<size_t>(1) << 18;

// Sizes the buffer for numberOfRecords records; a failed allocation is
// reported as RDFStoreException "Not enough memory for a chunk of triple
// records.".
void allocateUnformattedChunk(std::vector<uint8_t>& chunk, size_t numberOfRecords);

// Writes a record into 26 bytes.
void writeUnformattedRecord(uint8_t* record, TupleStatus tupleStatus, ResourceID subject, ResourceID predicate, ResourceID object) noexcept;

struct UnformattedRecord {
    TupleStatus tupleStatus;
    ResourceID values[3];
};

inline UnformattedRecord readUnformattedRecord(const uint8_t* record) noexcept {
    UnformattedRecord result;
    std::memcpy(&result.tupleStatus, record, sizeof(TupleStatus));
    std::memcpy(result.values, record + 2, 3 * sizeof(ResourceID));
    return result;
}

// Refuses a chunk that names a resource the dictionary does not hold (an ID
// 0 is left to checkUnformattedRecordsFit), before any of its records is
// added, with reportUnknownResourceID.
void checkUnformattedResourceIDs(const uint8_t* chunkBegin, const uint8_t* chunkEnd, const LoadedResourceIDs& resourceIDs);

// Throws "Invalid input file: the triple table refers to resource ID <id>,
// which the dictionary does not hold.".
[[noreturn]] void reportUnknownResourceID(ResourceID resourceID);

// Refuses a chunk with a record whose IDs the table's addTuple refuses (an
// ID 0, or one beyond the table's width) before any of its records is
// added, with the table's own message.
template<class TableType>
void checkUnformattedRecordsFit(const uint8_t* chunkBegin, const uint8_t* chunkEnd) {
    for (const uint8_t* record = chunkBegin; record != chunkEnd; record += UNFORMATTED_RECORD_SIZE)
        TableType::checkTriple(readUnformattedRecord(record).values);
}

// Where the tuple indexes that a load hands out are noted: by the position
// of each record in the file (1 for the first), in a map that stays the
// identity while every record gets the index of its position (a table
// loaded on one thread) and is made whole once one does not.
class LoadedTupleIndexes {

public:

    // Notes nothing when the map is null.
    LoadedTupleIndexes(TupleIndexRenumbering* map, uint64_t numberOfRecords) noexcept : m_map(map), m_numberOfRecords(numberOfRecords) {
    }

    bool isNoted() const noexcept { return m_map != nullptr; }

    // Makes the map whole, with the identity for the positions up to
    // positionsDone; throws "Memory exhausted." when it does not fit.
    void makeWhole(uint64_t positionsDone);

    // Requires: isNoted(). From any thread for different positions once
    // the map is whole; otherwise from the loading thread only.
    void note(uint64_t position, TupleIndex tupleIndex) {
        if (m_map->isIdentity()) {
            if (tupleIndex == position)
                return;
            makeWhole(position - 1);
        }
        m_map->set(position, tupleIndex);
    }

private:

    TupleIndexRenumbering* const m_map;     // borrowed; null when nothing is noted
    const uint64_t m_numberOfRecords;       // immutable

};

// Adds the records of a slice to the table, one addTuple each, with delete
// mask 0 and the record's status as add mask, noting the index of each
// (the first record of the slice has the position firstPosition); errors
// pass on.
template<class TableType>
void addUnformattedRecords(TableType& tripleTable, ThreadContext& threadContext, const uint8_t* sliceBegin, const uint8_t* sliceEnd, LoadedTupleIndexes* loadedTupleIndexes = nullptr, uint64_t firstPosition = 1) {
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    uint64_t position = firstPosition;
    for (const uint8_t* record = sliceBegin; record != sliceEnd; record += UNFORMATTED_RECORD_SIZE, ++position) {
        const UnformattedRecord unformattedRecord = readUnformattedRecord(record);
        argumentsBuffer[0] = unformattedRecord.values[0];
        argumentsBuffer[1] = unformattedRecord.values[1];
        argumentsBuffer[2] = unformattedRecord.values[2];
        // Qualified, so that the call is bound here rather than through the
        // virtual table.
        const TupleIndex tupleIndex = tripleTable.TableType::addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, unformattedRecord.tupleStatus).second;
        if (loadedTupleIndexes != nullptr)
            loadedTupleIndexes->note(position, tupleIndex);
    }
}

// Adds the records of a slice on its own thread. The owner starts and joins
// the thread and keeps the slice alive until then; an error of the slice is
// kept and handed to the owner rather than ending the process.
template<class TableType>
class UnformattedLoadingThread : public Thread {

public:

    // The slice's first record has the position firstPosition; the indexes
    // are noted in loadedTupleIndexes (borrowed, whole) unless it is null.
    UnformattedLoadingThread(TableType& tripleTable, const uint8_t* sliceBegin, const uint8_t* sliceEnd, LoadedTupleIndexes* loadedTupleIndexes = nullptr, uint64_t firstPosition = 1) noexcept :
        m_tripleTable(&tripleTable),
        m_sliceBegin(sliceBegin),
        m_sliceEnd(sliceEnd),
        m_loadedTupleIndexes(loadedTupleIndexes),
        m_firstPosition(firstPosition),
        m_error()
    {
    }

    void run() override {
        try {
            addUnformattedRecords(*m_tripleTable, ThreadContext::getCurrentThreadContext(), m_sliceBegin, m_sliceEnd, m_loadedTupleIndexes, m_firstPosition);
        }
        catch (...) {
            // Nothing may leave a thread's run: the owner rethrows the error
            // after joining, so the load fails as a whole.
            m_error = std::current_exception();
        }
    }

    // The error that ended the slice early; null when it was added whole.
    const std::exception_ptr& getError() const noexcept { return m_error; }

private:

    TableType* const m_tripleTable;         // immutable; borrowed
    const uint8_t* const m_sliceBegin;      // immutable; borrowed from the owner
    const uint8_t* const m_sliceEnd;        // immutable; borrowed from the owner
    LoadedTupleIndexes* const m_loadedTupleIndexes;     // immutable; borrowed from the owner
    const uint64_t m_firstPosition;         // immutable
    std::exception_ptr m_error;             // written by run, read by the owner after join

};

// Adds a chunk of numberOfRecords records in numberOfLoadingThreads slices,
// each on its own thread (the last one takes the rest); a slice whose thread
// cannot start is added on the calling thread, and the first error of any
// slice fails the chunk after every started thread has been joined. The
// chunk's first record has the position firstPosition; the indexes are
// noted in loadedTupleIndexes, which must be whole, unless it is null.
template<class TableType>
void addUnformattedChunkOnThreads(TableType& tripleTable, const uint8_t* chunkBegin, size_t numberOfRecords, size_t numberOfLoadingThreads, LoadedTupleIndexes* loadedTupleIndexes = nullptr, uint64_t firstPosition = 1) {
    const size_t sliceRecords = numberOfRecords / numberOfLoadingThreads;
    const size_t sliceBytes = sliceRecords * UNFORMATTED_RECORD_SIZE;
    const uint8_t* const chunkEnd = chunkBegin + numberOfRecords * UNFORMATTED_RECORD_SIZE;
    std::vector<std::unique_ptr<UnformattedLoadingThread<TableType>>> threads;
    std::exception_ptr firstError;
    try {
        threads.reserve(numberOfLoadingThreads);
        for (size_t threadIndex = 0; threadIndex < numberOfLoadingThreads; ++threadIndex) {
            const uint8_t* const sliceBegin = chunkBegin + threadIndex * sliceBytes;
            const uint8_t* const sliceEnd = (threadIndex + 1 == numberOfLoadingThreads) ? chunkEnd : sliceBegin + sliceBytes;
            const uint64_t slicePosition = firstPosition + threadIndex * sliceRecords;
            threads.push_back(std::make_unique<UnformattedLoadingThread<TableType>>(tripleTable, sliceBegin, sliceEnd, loadedTupleIndexes, slicePosition));
            // When the system refuses the thread, its slice is added on
            // this thread instead, so nothing is lost.
            if (threads.back()->start() != 0)
                addUnformattedRecords(tripleTable, ThreadContext::getCurrentThreadContext(), sliceBegin, sliceEnd, loadedTupleIndexes, slicePosition);
        }
    }
    catch (...) {
        firstError = std::current_exception();
    }
    // Every started thread reads the chunk, so all are joined before
    // anything is reported or the chunk is reused.
    for (const std::unique_ptr<UnformattedLoadingThread<TableType>>& thread : threads) {
        thread->join();
        if (!firstError && thread->getError())
            firstError = thread->getError();
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

// Reads numberOfRecords records from the input and adds them to the table.
// Every resource ID must name a resource of resourceIDs, else the load fails
// with "Invalid input file: the triple table refers to resource ID <id>,
// which the dictionary does not hold.", and fit the table (checkTriple), both
// checked for a whole chunk before it is added. With numberOfLoadingThreads >= 2 a chunk
// of at least that many records is split into that many slices, each added
// by its own UnformattedLoadingThread (addUnformattedChunkOnThreads).
// Otherwise the calling thread adds everything. Errors of the stream and of
// addTuple pass on; the records added before a failure stay added. When
// loadedTupleIndexes is given, it maps each record's position to the index
// the record got, or stays the identity when every record got its position
// (LoadedTupleIndexes).
template<class TableType>
void loadUnformattedRecords(InputStream& input, TableType& tripleTable, uint64_t numberOfRecords, size_t numberOfLoadingThreads, const LoadedResourceIDs& resourceIDs, TupleIndexRenumbering* loadedTupleIndexes = nullptr) {
    if (numberOfRecords == 0)
        return;
    LoadedTupleIndexes noted(loadedTupleIndexes, numberOfRecords);
    LoadedTupleIndexes* const notedOrNull = noted.isNoted() ? &noted : nullptr;
    uint64_t position = 1;
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    std::vector<uint8_t> chunk;
    allocateUnformattedChunk(chunk, static_cast<size_t>(numberOfRecords < UNFORMATTED_RECORDS_PER_CHUNK ? numberOfRecords : UNFORMATTED_RECORDS_PER_CHUNK));
    uint64_t recordsLeft = numberOfRecords;
    while (recordsLeft != 0) {
        const size_t chunkRecords = static_cast<size_t>(recordsLeft < UNFORMATTED_RECORDS_PER_CHUNK ? recordsLeft : UNFORMATTED_RECORDS_PER_CHUNK);
        const size_t chunkBytes = chunkRecords * UNFORMATTED_RECORD_SIZE;
        input.readChunked(chunk.data(), chunkBytes);
        checkUnformattedResourceIDs(chunk.data(), chunk.data() + chunkBytes, resourceIDs);
        checkUnformattedRecordsFit<TableType>(chunk.data(), chunk.data() + chunkBytes);
        if (numberOfLoadingThreads < 2 || chunkRecords < numberOfLoadingThreads)
            addUnformattedRecords(tripleTable, threadContext, chunk.data(), chunk.data() + chunkBytes, notedOrNull, position);
        else {
            // Threads hand out indexes in no particular order, and note
            // them at once.
            if (notedOrNull != nullptr)
                noted.makeWhole(position - 1);
            addUnformattedChunkOnThreads(tripleTable, chunk.data(), chunkRecords, numberOfLoadingThreads, notedOrNull, position);
        }
        recordsLeft -= chunkRecords;
        position += chunkRecords;
    }
}

#endif // ZARVO_TRIPLESTORAGE_UNFORMATTEDLOADING_H
