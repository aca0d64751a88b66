/*
 * Stores distinct input valuations and, under each, distinct outputs with summed multiplicities,
 * in hash tables whose buckets and records share one growing pool of 64-bit words. Records and
 * buckets refer to each other by word offset, because growth may move the pool; offset 0 means an
 * empty bucket or the end of a list. A caller resolves the input first and adds outputs under the
 * offset it gets back. A third table keeps tagged byte strings in the same way. Initialising the
 * cache starts a new run, after which offsets from the previous run are meaningless.
 */
#include "querying/ValuationCache.h"

#include <algorithm>
#include <cstring>

#include "querying/QueryIteratorSupport.h"
#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// ValuationDataPool

ValuationDataPool::ValuationDataPool(MemoryManager& memoryManager) noexcept : m_data(memoryManager), m_nextFreeOffset(1), m_refusedBytes(0), m_addressSpaceRanOut(false) {
}

// Starts an empty pool, dropping the previous contents before reserving again. Throws when the
// reservation fails, with the reason as the cause.
void ValuationDataPool::initialize() {
    // Allocation starts above 0, so no record or bucket array can have offset 0, which the tables
    // read as empty.
    m_nextFreeOffset = 8;
    m_refusedBytes = 0;
    m_addressSpaceRanOut = false;
    m_data.deinitialize();
    if (!m_data.initialize(static_cast<size_t>(m_data.getMemoryManager().getRegionReservationSize())))
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ getReservationFailure() }, "Cannot initialize ValuationDataPool: every operator of a query that removes duplicate answers (each part of a UNION, with the shell's \"distinct\" on) keeps a cache of the answers it has seen, which reserves address space.");
}

// The flag decides which limit the message names: the process's address space or the store's
// budget.
void ValuationDataPool::reportMemoryExhausted() const {
    // The cache charges the store's memory budget and holds the address
    // space of what it keeps; the query fails saying which of its parts
    // spent which.
    if (m_addressSpaceRanOut)
        THROW_MEMORY_SHORTAGE("The answers that the query keeps to remove duplicates do not fit in the address space that the limit of the process (", getAddressSpaceLimitName(), ") leaves.");
    THROW_MEMORY_SHORTAGE("The answers that the query keeps to remove duplicates do not fit in the store's memory budget.");
}

// ------------------------------------------------------------------------
// ValuationHashTable

template<class Manager>
ValuationHashTable<Manager>::ValuationHashTable(ValuationDataPool& dataPool) noexcept :
    m_dataPool(dataPool),
    m_bucketsOffset(0),
    m_numberOfBuckets(0),
    m_numberOfUsedBuckets(0),
    m_resizeThreshold(0)
{
}

namespace {

uint64_t getResizeThresholdFor(uint64_t numberOfBuckets) noexcept {
    // The product is rounded down: 1024 buckets give 716. Keeping part of the table empty is also
    // what ends a probe for an absent key.
    return static_cast<uint64_t>(static_cast<double>(numberOfBuckets) * 0.7);
}

}

// Picks a size that holds the expected records without passing its threshold. For 1000 records,
// 1024 buckets are too few with a threshold of 716, while 2048 suffice with 1433. An expectation
// of 0 gets the initial size, and a very large one stops at the presizing maximum.
template<class Manager>
uint64_t ValuationHashTable<Manager>::getNumberOfBucketsFor(uint64_t expectedNumberOfRecords) noexcept {
    if (expectedNumberOfRecords == 0)
        return INITIAL_NUMBER_OF_BUCKETS;
    uint64_t numberOfBuckets = MINIMUM_NUMBER_OF_BUCKETS;
    while (numberOfBuckets < MAXIMUM_PRESIZED_NUMBER_OF_BUCKETS && getResizeThresholdFor(numberOfBuckets) < expectedNumberOfRecords)
        numberOfBuckets *= 2;
    return numberOfBuckets;
}

// Requires a freshly initialised pool and a power of two as the number of buckets, since positions
// are found by masking. The table is reset first, so a failed allocation leaves it with no
// buckets.
template<class Manager>
void ValuationHashTable<Manager>::initialize(uint64_t numberOfBuckets) {
    reset();
    uint64_t offset;
    // The tables hold the answers the cache has seen: their failure is the
    // cache's, told as the query's user knows it.
    if (!m_dataPool.tryAllocate(static_cast<size_t>(numberOfBuckets), offset))
        m_dataPool.reportMemoryExhausted();
    // The pool was initialised afresh, so its new words read as zero.
    m_bucketsOffset = offset;
    m_numberOfBuckets = numberOfBuckets;
    m_resizeThreshold = getResizeThresholdFor(numberOfBuckets);
}

// Only forgets the bucket array; its words belong to the pool and are released with it.
template<class Manager>
void ValuationHashTable<Manager>::reset() noexcept {
    m_bucketsOffset = 0;
    m_numberOfBuckets = 0;
    m_numberOfUsedBuckets = 0;
    m_resizeThreshold = 0;
}

// Moves every record offset into an array twice as large. The records themselves stay where they
// are, so offsets held by callers and by other records remain valid, and the number of used
// buckets does not change.
template<class Manager>
void ValuationHashTable<Manager>::doubleTable() {
    // Doubling from here would need 2^61 buckets of 8 bytes, which is 2^64 bytes and no longer
    // fits a 64-bit size.
    if (m_numberOfBuckets >= (static_cast<uint64_t>(1) << 60))
        m_dataPool.reportMemoryExhausted();
    const uint64_t newNumberOfBuckets = m_numberOfBuckets * 2;
    // The old array stays in the pool until the run ends: the pool only
    // grows, and the arrays left behind add up to less than the last one.
    // Both are found after the allocation, which may have moved the pool.
    const uint64_t newBucketsOffset = m_dataPool.allocate(static_cast<size_t>(newNumberOfBuckets));
    const uint64_t* const oldBuckets = m_dataPool.getWords(m_bucketsOffset);
    uint64_t* const newBuckets = m_dataPool.getWords(newBucketsOffset);
    const uint64_t newMask = newNumberOfBuckets - 1;
    const Manager& manager = static_cast<const Manager&>(*this);
    for (uint64_t oldIndex = 0; oldIndex != m_numberOfBuckets; ++oldIndex) {
        const uint64_t recordOffset = oldBuckets[oldIndex];
        if (recordOffset == 0)
            continue;
        // Buckets hold offsets and no hashes, so the hash is computed again from the record.
        // Records in the table are already distinct, so finding a free bucket needs no comparison
        // of keys. With 16 buckets, a hash ending in 15 tries bucket 15 and then wraps to 0.
        uint64_t index = manager.hashRecord(recordOffset) & newMask;
        while (newBuckets[index] != 0)
            index = (index + 1) & newMask;
        newBuckets[index] = recordOffset;
    }
    m_bucketsOffset = newBucketsOffset;
    m_numberOfBuckets = newNumberOfBuckets;
    m_resizeThreshold = getResizeThresholdFor(newNumberOfBuckets);
}

// ------------------------------------------------------------------------
// The managers

InputValuationManager::InputValuationManager(ValuationDataPool& dataPool, uint16_t numberOfInputValues) noexcept :
    ValuationHashTable<InputValuationManager>(dataPool),
    m_numberOfInputValues(numberOfInputValues)
{
}

// Must add the same values in the same order as the lookup that created the record. If the two
// differed, records would land in other buckets when the table doubles and lookups would add them
// again. The count fixed at construction must therefore equal the number of input positions passed
// in.
uint64_t InputValuationManager::hashRecord(uint64_t recordOffset) const noexcept {
    const uint64_t* const values = m_dataPool.getWords(recordOffset) + ValuationCache::INPUT_VALUES;
    ValuationHash hash;
    for (uint16_t index = 0; index < m_numberOfInputValues; ++index)
        hash.add(values[index]);
    return hash.finish();
}

OutputValuationManager::OutputValuationManager(ValuationDataPool& dataPool, uint16_t numberOfOutputValues) noexcept :
    ValuationHashTable<OutputValuationManager>(dataPool),
    m_numberOfOutputValues(numberOfOutputValues)
{
}

// The input's offset is hashed before the values, as it is when an output is added; the two
// sequences must stay alike for the table to survive doubling.
uint64_t OutputValuationManager::hashRecord(uint64_t recordOffset) const noexcept {
    const uint64_t* const record = m_dataPool.getWords(recordOffset);
    ValuationHash hash;
    hash.add(record[ValuationCache::OUTPUT_INPUT_VALUATION]);
    for (uint16_t index = 0; index < m_numberOfOutputValues; ++index)
        hash.add(record[ValuationCache::OUTPUT_VALUES + index]);
    return hash.finish();
}

BytesValuationManager::BytesValuationManager(ValuationDataPool& dataPool) noexcept :
    ValuationHashTable<BytesValuationManager>(dataPool)
{
}

uint64_t BytesValuationManager::hashKey(uint8_t tag, const uint8_t* bytes, size_t length) noexcept {
    // The length, the tag, then eight bytes to a word, the last one
    // zero-padded: keys that differ only in trailing zero bytes hash apart.
    ValuationHash hash;
    hash.add(length);
    hash.add(tag);
    for (size_t start = 0; start < length; start += sizeof(uint64_t)) {
        uint64_t word = 0;
        // Copying avoids an aligned read, which matters because a stored key's bytes begin one
        // byte past a word boundary, after the tag. A key of 11 bytes gives one word of 8 bytes
        // and one of 3.
        std::memcpy(&word, bytes + start, std::min(sizeof(uint64_t), length - start));
        hash.add(word);
    }
    return hash.finish();
}

uint64_t BytesValuationManager::hashRecord(uint64_t recordOffset) const noexcept {
    const uint64_t* const record = m_dataPool.getWords(recordOffset);
    const uint8_t* const key = reinterpret_cast<const uint8_t*>(record + RECORD_BYTES);
    // The stored length counts the tag, so 1 is taken off to get the length that was hashed on
    // insertion.
    return hashKey(key[0], key + 1, static_cast<size_t>(record[RECORD_LENGTH]) - 1);
}

// Returns the offset of the one record for this tag and these bytes, adding it when absent. Equal
// bytes under different tags are different keys. The bytes are copied after the allocation, so
// they must not lie in the pool itself, which may have moved.
uint64_t BytesValuationManager::resolve(uint8_t tag, const uint8_t* bytes, size_t length, bool& added) {
    const uint64_t bucket = findBucket(hashKey(tag, bytes, length), [&](uint64_t recordOffset) {
        const uint64_t* const record = m_dataPool.getWords(recordOffset);
        const uint8_t* const key = reinterpret_cast<const uint8_t*>(record + RECORD_BYTES);
        return record[RECORD_LENGTH] == length + 1 && key[0] == tag && std::memcmp(key + 1, bytes, length) == 0;
    });
    if (const uint64_t found = getBucket(bucket); found != 0) {
        added = false;
        return found;
    }
    // The tag and the bytes are rounded up to whole words: 7 bytes and the tag fill one word,
    // while 8 bytes and the tag need two.
    const uint64_t recordOffset = m_dataPool.allocate(RECORD_BYTES + (length + 1 + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    uint64_t* const record = m_dataPool.getWords(recordOffset);
    record[RECORD_LENGTH] = length + 1;
    uint8_t* const key = reinterpret_cast<uint8_t*>(record + RECORD_BYTES);
    key[0] = tag;
    if (length != 0)
        std::memcpy(key + 1, bytes, length);
    added = true;
    // The record is filled before it enters the table, because doubling hashes records from their
    // contents.
    insert(bucket, recordOffset);
    return recordOffset;
}

template class ValuationHashTable<InputValuationManager>;
template class ValuationHashTable<OutputValuationManager>;
template class ValuationHashTable<BytesValuationManager>;

// ------------------------------------------------------------------------
// ValuationCache

ValuationCache::ValuationCache(MemoryManager& memoryManager, uint16_t numberOfInputValues, uint16_t numberOfOutputValues) noexcept :
    m_dataPool(memoryManager),
    m_inputValuationManager(m_dataPool, numberOfInputValues),
    m_outputValuationManager(m_dataPool, numberOfOutputValues),
    m_expectedInputValuations(0),
    m_expectedOutputValuations(0)
{
}

// Prepares an empty cache for a new run, with tables sized from the expected counts.
void ValuationCache::initialize() {
    // The tables' arrays go with the pool.
    m_inputValuationManager.reset();
    // Both tables are reset before the pool, so that if the reservation throws, neither refers to
    // words that are gone.
    m_outputValuationManager.reset();
    m_dataPool.initialize();
    // The tables allocate from the pool and rely on its words being zero, so they can only be set
    // up after it.
    m_inputValuationManager.initialize(InputValuationManager::getNumberOfBucketsFor(m_expectedInputValuations));
    m_outputValuationManager.initialize(OutputValuationManager::getNumberOfBucketsFor(m_expectedOutputValuations));
}

// Finds or adds the record for the current values at the input positions. The returned offset is
// never 0 and is the handle under which outputs are added; unlike a pointer, it stays valid when
// the pool grows.
uint64_t ValuationCache::resolveInputValuation(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& inputPositions, bool& added) {
    const size_t numberOfValues = inputPositions.size();
    ValuationHash hash;
    for (uint32_t argumentIndex : inputPositions)
        hash.add(argumentsBuffer[argumentIndex]);
    const uint64_t bucket = m_inputValuationManager.findBucket(hash.finish(), [&](uint64_t recordOffset) {
        const uint64_t* const values = m_dataPool.getWords(recordOffset) + INPUT_VALUES;
        for (size_t index = 0; index < numberOfValues; ++index)
            if (values[index] != argumentsBuffer[inputPositions[index]])
                return false;
        return true;
    });
    if (const uint64_t found = m_inputValuationManager.getBucket(bucket); found != 0) {
        added = false;
        return found;
    }
    const uint64_t recordOffset = m_dataPool.allocate(INPUT_VALUES + numberOfValues);
    uint64_t* const record = m_dataPool.getWords(recordOffset);
    // A new input has no outputs yet, so its list is empty.
    record[INPUT_FIRST_OUTPUT] = 0;
    for (size_t index = 0; index < numberOfValues; ++index)
        record[INPUT_VALUES + index] = argumentsBuffer[inputPositions[index]];
    m_inputValuationManager.insert(bucket, recordOffset);
    added = true;
    return recordOffset;
}

// Adds one output to an input's list, or only its multiplicity when that input already has the
// output. Outputs A, B, A with multiplicities 1, 2, 3 leave two records, A with 4 and B with 2.
// The input valuation must be an offset obtained in the current run.
void ValuationCache::addOutputValuation(uint64_t inputValuation, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& outputPositions, size_t multiplicity) {
    const size_t numberOfValues = outputPositions.size();
    ValuationHash hash;
    hash.add(inputValuation);
    for (uint32_t argumentIndex : outputPositions)
        hash.add(argumentsBuffer[argumentIndex]);
    const uint64_t bucket = m_outputValuationManager.findBucket(hash.finish(), [&](uint64_t recordOffset) {
        const uint64_t* const record = m_dataPool.getWords(recordOffset);
        // The input is part of the key: the same output values under two inputs need two records,
        // since each record stands in one list and has its own sum.
        if (record[OUTPUT_INPUT_VALUATION] != inputValuation)
            return false;
        for (size_t index = 0; index < numberOfValues; ++index)
            if (record[OUTPUT_VALUES + index] != argumentsBuffer[outputPositions[index]])
                return false;
        return true;
    });
    if (const uint64_t found = m_outputValuationManager.getBucket(bucket); found != 0) {
        uint64_t* const record = m_dataPool.getWords(found);
        record[OUTPUT_MULTIPLICITY_SUM] = addMultiplicities(record[OUTPUT_MULTIPLICITY_SUM], multiplicity);
        return;
    }
    const uint64_t recordOffset = m_dataPool.allocate(OUTPUT_VALUES + numberOfValues);
    uint64_t* const record = m_dataPool.getWords(recordOffset);
    // Both pointers are taken after the allocation, which may move the pool and leave earlier ones
    // dangling.
    uint64_t* const inputRecord = m_dataPool.getWords(inputValuation);
    record[OUTPUT_INPUT_VALUATION] = inputValuation;
    // The new record goes to the front, so no walk to the end is needed and the list runs from the
    // newest output to the oldest. The old head must be saved here before the input record is
    // pointed at the new one.
    record[OUTPUT_NEXT_OUTPUT] = inputRecord[INPUT_FIRST_OUTPUT];
    record[OUTPUT_MULTIPLICITY_SUM] = multiplicity;
    for (size_t index = 0; index < numberOfValues; ++index)
        record[OUTPUT_VALUES + index] = argumentsBuffer[outputPositions[index]];
    inputRecord[INPUT_FIRST_OUTPUT] = recordOffset;
    m_outputValuationManager.insert(bucket, recordOffset);
}
