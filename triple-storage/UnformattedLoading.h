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

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "storage/TupleTable.h"
#include "util/InputStream.h"
#include "util/ResourceID.h"
#include "util/Thread.h"

constexpr size_t UNFORMATTED_RECORD_SIZE = 26;

constexpr size_t UNFORMATTED_RECORDS_PER_CHUNK = static_cast<size_t>(1) << 18;

// Sizes the buffer for numberOfRecords records; a failed allocation is
// reported as RDFStoreException "Not enough memory for a chunk of triple
// records.".
void allocateUnformattedChunk(std::vector<uint8_t>& chunk, size_t numberOfRecords);

// Writes a record into 26 bytes.
void writeUnformattedRecord(uint8_t* record, TupleStatus tupleStatus, ResourceID subject, ResourceID predicate, ResourceID object) noexcept;

// Adds the records of a slice to a table, one addTuple each, with delete
// mask 0 and the record's status as add mask. The owner starts and joins
// the thread and keeps the slice alive until then; an error of the slice is
// kept and handed to the owner rather than ending the process.
class UnformattedLoadingThread : public Thread {

public:

    UnformattedLoadingThread(TupleTable& tupleTable, const uint8_t* sliceBegin, const uint8_t* sliceEnd) noexcept;

    void run() override;

    // The error that ended the slice early; null when it was added whole.
    const std::exception_ptr& getError() const noexcept { return m_error; }

    // Adds the records of the slice on the calling thread; errors pass on.
    static void addRecords(TupleTable& tupleTable, const uint8_t* sliceBegin, const uint8_t* sliceEnd);

private:

    TupleTable* const m_tupleTable;         // immutable; borrowed
    const uint8_t* const m_sliceBegin;      // immutable; borrowed from the owner
    const uint8_t* const m_sliceEnd;        // immutable; borrowed from the owner
    std::exception_ptr m_error;             // written by run, read by the owner after join

};

// Reads numberOfRecords records from the input and adds them to the table.
// Every resource ID must be below resourceIDLimit, else the load fails with
// "Invalid input file: the triple table refers to resource ID <id>, which
// the dictionary does not hold.". With numberOfLoadingThreads >= 2 a chunk
// of at least that many records is split into that many slices, each added
// by its own UnformattedLoadingThread (the last one takes the rest); a slice
// whose thread cannot start is added on the calling thread, and the first
// error of any slice fails the load after every thread has been joined.
// Otherwise the calling thread adds everything. Errors of the stream and of
// addTuple pass on; the records added before a failure stay added.
void loadUnformattedRecords(InputStream& input, TupleTable& tupleTable, uint64_t numberOfRecords, size_t numberOfLoadingThreads, ResourceID resourceIDLimit);

#endif // ZARVO_TRIPLESTORAGE_UNFORMATTEDLOADING_H
