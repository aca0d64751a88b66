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

#include "storage/TupleTypes.h"
#include "util/InputStream.h"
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

// Refuses a chunk that names a resource the dictionary does not hold,
// before any of its records is added: "Invalid input file: the triple table
// refers to resource ID <id>, which the dictionary does not hold.".
void checkUnformattedResourceIDs(const uint8_t* chunkBegin, const uint8_t* chunkEnd, ResourceID resourceIDLimit);

// Refuses a chunk with a record whose IDs the table's addTuple refuses (an
// ID 0, or one beyond the table's width) before any of its records is
// added, with the table's own message.
template<class TableType>
void checkUnformattedRecordsFit(const uint8_t* chunkBegin, const uint8_t* chunkEnd) {
    for (const uint8_t* record = chunkBegin; record != chunkEnd; record += UNFORMATTED_RECORD_SIZE)
        TableType::checkTriple(readUnformattedRecord(record).values);
}

// Adds the records of a slice to the table, one addTuple each, with delete
// mask 0 and the record's status as add mask; errors pass on.
template<class TableType>
void addUnformattedRecords(TableType& tripleTable, ThreadContext& threadContext, const uint8_t* sliceBegin, const uint8_t* sliceEnd) {
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    for (const uint8_t* record = sliceBegin; record != sliceEnd; record += UNFORMATTED_RECORD_SIZE) {
        const UnformattedRecord unformattedRecord = readUnformattedRecord(record);
        argumentsBuffer[0] = unformattedRecord.values[0];
        argumentsBuffer[1] = unformattedRecord.values[1];
        argumentsBuffer[2] = unformattedRecord.values[2];
        // Qualified, so that the call is bound here rather than through the
        // virtual table.
        (void)tripleTable.TableType::addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, unformattedRecord.tupleStatus);
    }
}

// Adds the records of a slice on its own thread. The owner starts and joins
// the thread and keeps the slice alive until then; an error of the slice is
// kept and handed to the owner rather than ending the process.
template<class TableType>
class UnformattedLoadingThread : public Thread {

public:

    UnformattedLoadingThread(TableType& tripleTable, const uint8_t* sliceBegin, const uint8_t* sliceEnd) noexcept :
        m_tripleTable(&tripleTable),
        m_sliceBegin(sliceBegin),
        m_sliceEnd(sliceEnd),
        m_error()
    {
    }

    void run() override {
        try {
            addUnformattedRecords(*m_tripleTable, ThreadContext::getCurrentThreadContext(), m_sliceBegin, m_sliceEnd);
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
    std::exception_ptr m_error;             // written by run, read by the owner after join

};

// Adds a chunk of numberOfRecords records in numberOfLoadingThreads slices,
// each on its own thread (the last one takes the rest); a slice whose thread
// cannot start is added on the calling thread, and the first error of any
// slice fails the chunk after every started thread has been joined.
template<class TableType>
void addUnformattedChunkOnThreads(TableType& tripleTable, const uint8_t* chunkBegin, size_t numberOfRecords, size_t numberOfLoadingThreads) {
    const size_t sliceBytes = (numberOfRecords / numberOfLoadingThreads) * UNFORMATTED_RECORD_SIZE;
    const uint8_t* const chunkEnd = chunkBegin + numberOfRecords * UNFORMATTED_RECORD_SIZE;
    std::vector<std::unique_ptr<UnformattedLoadingThread<TableType>>> threads;
    std::exception_ptr firstError;
    try {
        threads.reserve(numberOfLoadingThreads);
        for (size_t threadIndex = 0; threadIndex < numberOfLoadingThreads; ++threadIndex) {
            const uint8_t* const sliceBegin = chunkBegin + threadIndex * sliceBytes;
            const uint8_t* const sliceEnd = (threadIndex + 1 == numberOfLoadingThreads) ? chunkEnd : sliceBegin + sliceBytes;
            threads.push_back(std::make_unique<UnformattedLoadingThread<TableType>>(tripleTable, sliceBegin, sliceEnd));
            // When the system refuses the thread, its slice is added on
            // this thread instead, so nothing is lost.
            if (threads.back()->start() != 0)
                addUnformattedRecords(tripleTable, ThreadContext::getCurrentThreadContext(), sliceBegin, sliceEnd);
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
// Every resource ID must be below resourceIDLimit, else the load fails with
// "Invalid input file: the triple table refers to resource ID <id>, which
// the dictionary does not hold.", and fit the table (checkTriple), both
// checked for a whole chunk before it is added. With numberOfLoadingThreads >= 2 a chunk
// of at least that many records is split into that many slices, each added
// by its own UnformattedLoadingThread (addUnformattedChunkOnThreads).
// Otherwise the calling thread adds everything. Errors of the stream and of
// addTuple pass on; the records added before a failure stay added.
template<class TableType>
void loadUnformattedRecords(InputStream& input, TableType& tripleTable, uint64_t numberOfRecords, size_t numberOfLoadingThreads, ResourceID resourceIDLimit) {
    if (numberOfRecords == 0)
        return;
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    std::vector<uint8_t> chunk;
    allocateUnformattedChunk(chunk, static_cast<size_t>(numberOfRecords < UNFORMATTED_RECORDS_PER_CHUNK ? numberOfRecords : UNFORMATTED_RECORDS_PER_CHUNK));
    uint64_t recordsLeft = numberOfRecords;
    while (recordsLeft != 0) {
        const size_t chunkRecords = static_cast<size_t>(recordsLeft < UNFORMATTED_RECORDS_PER_CHUNK ? recordsLeft : UNFORMATTED_RECORDS_PER_CHUNK);
        const size_t chunkBytes = chunkRecords * UNFORMATTED_RECORD_SIZE;
        input.readChunked(chunk.data(), chunkBytes);
        checkUnformattedResourceIDs(chunk.data(), chunk.data() + chunkBytes, resourceIDLimit);
        checkUnformattedRecordsFit<TableType>(chunk.data(), chunk.data() + chunkBytes);
        if (numberOfLoadingThreads < 2 || chunkRecords < numberOfLoadingThreads)
            addUnformattedRecords(tripleTable, threadContext, chunk.data(), chunk.data() + chunkBytes);
        else
            addUnformattedChunkOnThreads(tripleTable, chunk.data(), chunkRecords, numberOfLoadingThreads);
        recordsLeft -= chunkRecords;
    }
}

#endif // ZARVO_TRIPLESTORAGE_UNFORMATTEDLOADING_H
