#include "triple-storage/UnformattedLoading.h"

#include <cstring>
#include <memory>
#include <new>

#include "util/RDFStoreException.h"

namespace {

    struct UnformattedRecord {
        TupleStatus tupleStatus;
        ResourceID values[3];
    };

    UnformattedRecord readUnformattedRecord(const uint8_t* record) noexcept {
        UnformattedRecord result;
        std::memcpy(&result.tupleStatus, record, sizeof(TupleStatus));
        std::memcpy(result.values, record + 2, 3 * sizeof(ResourceID));
        return result;
    }

    // Refuses a chunk that names a resource the dictionary does not hold,
    // before any of its records is added.
    void checkResourceIDs(const uint8_t* chunkBegin, const uint8_t* chunkEnd, ResourceID resourceIDLimit) {
        for (const uint8_t* record = chunkBegin; record != chunkEnd; record += UNFORMATTED_RECORD_SIZE) {
            const UnformattedRecord unformattedRecord = readUnformattedRecord(record);
            for (const ResourceID resourceID : unformattedRecord.values)
                if (resourceID >= resourceIDLimit)
                    THROW_RDF_STORE_EXCEPTION("Invalid input file: the triple table refers to resource ID ", resourceID, ", which the dictionary does not hold.");
        }
    }

    void addChunkOnThreads(TupleTable& tupleTable, const uint8_t* chunkBegin, size_t numberOfRecords, size_t numberOfLoadingThreads) {
        const size_t sliceBytes = (numberOfRecords / numberOfLoadingThreads) * UNFORMATTED_RECORD_SIZE;
        const uint8_t* const chunkEnd = chunkBegin + numberOfRecords * UNFORMATTED_RECORD_SIZE;
        std::vector<std::unique_ptr<UnformattedLoadingThread>> threads;
        std::exception_ptr firstError;
        try {
            threads.reserve(numberOfLoadingThreads);
            for (size_t threadIndex = 0; threadIndex < numberOfLoadingThreads; ++threadIndex) {
                const uint8_t* const sliceBegin = chunkBegin + threadIndex * sliceBytes;
                const uint8_t* const sliceEnd = (threadIndex + 1 == numberOfLoadingThreads) ? chunkEnd : sliceBegin + sliceBytes;
                threads.push_back(std::make_unique<UnformattedLoadingThread>(tupleTable, sliceBegin, sliceEnd));
                // When the system refuses the thread, its slice is added on
                // this thread instead, so nothing is lost.
                if (threads.back()->start() != 0)
                    UnformattedLoadingThread::addRecords(tupleTable, sliceBegin, sliceEnd);
            }
        }
        catch (...) {
            firstError = std::current_exception();
        }
        // Every started thread reads the chunk, so all are joined before
        // anything is reported or the chunk is reused.
        for (const std::unique_ptr<UnformattedLoadingThread>& thread : threads) {
            thread->join();
            if (!firstError && thread->getError())
                firstError = thread->getError();
        }
        if (firstError)
            std::rethrow_exception(firstError);
    }
}

void allocateUnformattedChunk(std::vector<uint8_t>& chunk, size_t numberOfRecords) {
    try {
        chunk.resize(UNFORMATTED_RECORD_SIZE * numberOfRecords);
    }
    catch (const std::bad_alloc&) {
        THROW_RDF_STORE_EXCEPTION("Not enough memory for a chunk of triple records.");
    }
}

void writeUnformattedRecord(uint8_t* record, TupleStatus tupleStatus, ResourceID subject, ResourceID predicate, ResourceID object) noexcept {
    std::memcpy(record, &tupleStatus, sizeof(TupleStatus));
    std::memcpy(record + 2, &subject, sizeof(ResourceID));
    std::memcpy(record + 10, &predicate, sizeof(ResourceID));
    std::memcpy(record + 18, &object, sizeof(ResourceID));
}

UnformattedLoadingThread::UnformattedLoadingThread(TupleTable& tupleTable, const uint8_t* sliceBegin, const uint8_t* sliceEnd) noexcept :
    m_tupleTable(&tupleTable),
    m_sliceBegin(sliceBegin),
    m_sliceEnd(sliceEnd),
    m_error()
{
}

void UnformattedLoadingThread::run() {
    try {
        addRecords(*m_tupleTable, m_sliceBegin, m_sliceEnd);
    }
    catch (...) {
        // Nothing may leave a thread's run: the owner rethrows the error
        // after joining, so the load fails as a whole.
        m_error = std::current_exception();
    }
}

void UnformattedLoadingThread::addRecords(TupleTable& tupleTable, const uint8_t* sliceBegin, const uint8_t* sliceEnd) {
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    for (const uint8_t* record = sliceBegin; record != sliceEnd; record += UNFORMATTED_RECORD_SIZE) {
        const UnformattedRecord unformattedRecord = readUnformattedRecord(record);
        argumentsBuffer[0] = unformattedRecord.values[0];
        argumentsBuffer[1] = unformattedRecord.values[1];
        argumentsBuffer[2] = unformattedRecord.values[2];
        (void)tupleTable.addTuple(argumentsBuffer, argumentIndexes, 0, unformattedRecord.tupleStatus);
    }
}

void loadUnformattedRecords(InputStream& input, TupleTable& tupleTable, uint64_t numberOfRecords, size_t numberOfLoadingThreads, ResourceID resourceIDLimit) {
    if (numberOfRecords == 0)
        return;
    std::vector<uint8_t> chunk;
    allocateUnformattedChunk(chunk, static_cast<size_t>(numberOfRecords < UNFORMATTED_RECORDS_PER_CHUNK ? numberOfRecords : UNFORMATTED_RECORDS_PER_CHUNK));
    uint64_t recordsLeft = numberOfRecords;
    while (recordsLeft != 0) {
        const size_t chunkRecords = static_cast<size_t>(recordsLeft < UNFORMATTED_RECORDS_PER_CHUNK ? recordsLeft : UNFORMATTED_RECORDS_PER_CHUNK);
        const size_t chunkBytes = chunkRecords * UNFORMATTED_RECORD_SIZE;
        input.readChunked(chunk.data(), chunkBytes);
        checkResourceIDs(chunk.data(), chunk.data() + chunkBytes, resourceIDLimit);
        if (numberOfLoadingThreads < 2 || chunkRecords < numberOfLoadingThreads)
            UnformattedLoadingThread::addRecords(tupleTable, chunk.data(), chunk.data() + chunkBytes);
        else
            addChunkOnThreads(tupleTable, chunk.data(), chunkRecords, numberOfLoadingThreads);
        recordsLeft -= chunkRecords;
    }
}
