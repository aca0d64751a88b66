#ifndef ZARVO_QUERYING_VALUATIONCACHE_H
#define ZARVO_QUERYING_VALUATIONCACHE_H

// ValuationCache: the memo of a DistinctIterator. For each input valuation
// (the values at the iterator's key positions) it keeps the distinct output
// valuations its child produced, each with the sum of their
// multiplicities. Records live in an append-only pool over one reserved
// address range that never moves; two open-addressing tables of 64-bit
// buckets (0 empty, else the pool offset of a record) find input records by
// their values and output records by (input record, values).
//
// Record layouts, in 64-bit words:
//   input valuation:  firstOutputValuation, then the input values
//   output valuation: inputValuation, nextOutputValuation, multiplicitySum,
//                     then the output values
// Offsets start at 8, so 0 means "none". An input record's list holds its
// output records most recently discovered first.
//
// Lifecycle: constructed uninitialised (nothing reserved); initialize
// releases whatever the cache held and starts it empty (1024 buckets per
// table, doubled as the cache grows), which the root of a plan does at each
// of its opens. Small tables keep a query with few answers from paying for
// the pages of large ones, which the system must map, zero and unmap.
//
// Threading: one thread at a time; only the MemoryManager's budget, updated
// atomically, is shared. Ownership: the cache owns its regions; the manager
// outlives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

// Jenkins's one-at-a-time hash over 64-bit words.
class ValuationHash {

public:

    void add(uint64_t word) noexcept {
        m_hash += word;
        m_hash *= 1025;
        m_hash ^= m_hash >> 6;
    }

    uint64_t finish() const noexcept {
        uint64_t hash = m_hash * 9;
        hash ^= hash >> 11;
        return hash * 32769;
    }

private:

    uint64_t m_hash = 0;

};

// The append-only pool of records.
class ValuationDataPool : private Unmovable {

public:

    explicit ValuationDataPool(MemoryManager& memoryManager) noexcept;

    // Releases the old reservation and reserves the manager's region size
    // anew, committing nothing. Throws "Cannot initialize
    // ValuationDataPool." when the reservation fails; the pool is then
    // empty and uninitialised.
    void initialize();

    bool isInitialized() const noexcept { return m_data.isInitialized(); }

    // The offset of numberOfWords new zero words. When the reservation or
    // the budget is exhausted, throws "The answers that the query keeps to
    // remove duplicates do not fit in the store's memory budget.", caused by
    // "Memory exhausted.".
    uint64_t allocate(size_t numberOfWords) {
        const uint64_t offset = m_nextFreeOffset;
        const uint64_t newEnd = offset + numberOfWords * sizeof(uint64_t);
        if (!m_data.ensureEndAtLeast(newEnd)) [[unlikely]]
            reportMemoryExhausted();
        m_nextFreeOffset = newEnd;
        return offset;
    }

    uint64_t* getWords(uint64_t offset) noexcept { return reinterpret_cast<uint64_t*>(m_data.getData() + offset); }

    const uint64_t* getWords(uint64_t offset) const noexcept { return reinterpret_cast<const uint64_t*>(m_data.getData() + offset); }

    [[noreturn]] static void reportMemoryExhausted();

private:

    MemoryRegion<uint8_t> m_data;       // the records; never moves while initialised
    uint64_t m_nextFreeOffset;          // 1 before the first initialize, then 8 and growing

};

// An open-addressing table of record offsets; the derived manager supplies
// the hash of a stored record (for doubling) through hashRecord.
template<class Manager>
class ValuationHashTable : private Unmovable {

public:

    static constexpr uint64_t INITIAL_NUMBER_OF_BUCKETS = 1024;

    ValuationHashTable(MemoryManager& memoryManager, const char* componentName) noexcept;

    // Empty buckets, INITIAL_NUMBER_OF_BUCKETS of them, all committed; a
    // table still of that size is cleared in place. Throws "Cannot
    // initialize <componentName>." on failure.
    void initialize();

    bool isInitialized() const noexcept { return m_buckets != nullptr && m_buckets->isInitialized(); }

    // The bucket where the probe for hash ends: the first that is 0 or
    // whose record equal(offset) accepts.
    template<class Equal>
    uint64_t* findBucket(uint64_t hash, Equal&& equal) noexcept {
        uint64_t* const firstBucket = m_buckets->getData();
        uint64_t* bucket = firstBucket + (hash & (m_numberOfBuckets - 1));
        while (*bucket != 0 && !equal(*bucket)) {
            if (++bucket == m_afterLastBucket)
                bucket = firstBucket;
        }
        return bucket;
    }

    // Stores the record in the empty bucket a probe ended on; may double
    // the table, throwing as allocate does when it cannot (the record is
    // then stored and the table stays as it was).
    void insert(uint64_t* bucket, uint64_t recordOffset) {
        *bucket = recordOffset;
        if (++m_numberOfUsedBuckets > m_resizeThreshold) [[unlikely]]
            doubleTable();
    }

    uint64_t getNumberOfBuckets() const noexcept { return m_numberOfBuckets; }

    uint64_t getNumberOfUsedBuckets() const noexcept { return m_numberOfUsedBuckets; }

    uint64_t getResizeThreshold() const noexcept { return m_resizeThreshold; }

private:

    void doubleTable();

    MemoryManager& m_memoryManager;
    const char* const m_componentName;
    std::unique_ptr<MemoryRegion<uint64_t>> m_buckets;     // null before the first initialize
    uint64_t* m_afterLastBucket;
    uint64_t m_numberOfBuckets;
    uint64_t m_numberOfUsedBuckets;
    uint64_t m_resizeThreshold;

};

class InputValuationManager : public ValuationHashTable<InputValuationManager> {

public:

    InputValuationManager(MemoryManager& memoryManager, ValuationDataPool& dataPool, uint16_t numberOfInputValues) noexcept;

    uint16_t getNumberOfInputValues() const noexcept { return m_numberOfInputValues; }

    // The hash of a stored input record, by its values.
    uint64_t hashRecord(uint64_t recordOffset) const noexcept;

private:

    ValuationDataPool& m_dataPool;
    const uint16_t m_numberOfInputValues;

};

class OutputValuationManager : public ValuationHashTable<OutputValuationManager> {

public:

    OutputValuationManager(MemoryManager& memoryManager, ValuationDataPool& dataPool, uint16_t numberOfOutputValues) noexcept;

    uint16_t getNumberOfOutputValues() const noexcept { return m_numberOfOutputValues; }

    // The hash of a stored output record, by its input record and values.
    uint64_t hashRecord(uint64_t recordOffset) const noexcept;

private:

    ValuationDataPool& m_dataPool;
    const uint16_t m_numberOfOutputValues;

};

class ValuationCache : private Unmovable {

public:

    // Word offsets inside the records.
    static constexpr size_t INPUT_FIRST_OUTPUT = 0;
    static constexpr size_t INPUT_VALUES = 1;
    static constexpr size_t OUTPUT_INPUT_VALUATION = 0;
    static constexpr size_t OUTPUT_NEXT_OUTPUT = 1;
    static constexpr size_t OUTPUT_MULTIPLICITY_SUM = 2;
    static constexpr size_t OUTPUT_VALUES = 3;

    // Uninitialised: nothing reserved.
    ValuationCache(MemoryManager& memoryManager, uint16_t numberOfInputValues, uint16_t numberOfOutputValues) noexcept;

    // The pool, then the input table, then the output table; each throws
    // its own "Cannot initialize ..." and leaves the later ones as they were.
    void initialize();

    bool isInitialized() const noexcept { return m_dataPool.isInitialized() && m_inputValuationManager.isInitialized() && m_outputValuationManager.isInitialized(); }

    MemoryManager& getMemoryManager() const noexcept { return m_memoryManager; }

    uint16_t getNumberOfInputValues() const noexcept { return m_inputValuationManager.getNumberOfInputValues(); }

    uint16_t getNumberOfOutputValues() const noexcept { return m_outputValuationManager.getNumberOfOutputValues(); }

    // The input record whose values are the buffer's at the positions,
    // created (with no output records) when there is none; added tells which.
    uint64_t resolveInputValuation(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& inputPositions, bool& added);

    // Adds multiplicity to the output record of the input record with the
    // buffer's values at the positions, creating it at the head of the
    // input record's list when it is new. Throws when the sum overflows.
    void addOutputValuation(uint64_t inputValuation, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& outputPositions, size_t multiplicity);

    uint64_t getFirstOutputValuation(uint64_t inputValuation) const noexcept { return m_dataPool.getWords(inputValuation)[INPUT_FIRST_OUTPUT]; }

    uint64_t getNextOutputValuation(uint64_t outputValuation) const noexcept { return m_dataPool.getWords(outputValuation)[OUTPUT_NEXT_OUTPUT]; }

    size_t getMultiplicitySum(uint64_t outputValuation) const noexcept { return m_dataPool.getWords(outputValuation)[OUTPUT_MULTIPLICITY_SUM]; }

    const uint64_t* getOutputValues(uint64_t outputValuation) const noexcept { return m_dataPool.getWords(outputValuation) + OUTPUT_VALUES; }

    const InputValuationManager& getInputValuationManager() const noexcept { return m_inputValuationManager; }

    const OutputValuationManager& getOutputValuationManager() const noexcept { return m_outputValuationManager; }

private:

    MemoryManager& m_memoryManager;
    ValuationDataPool m_dataPool;
    InputValuationManager m_inputValuationManager;
    OutputValuationManager m_outputValuationManager;

};

#endif // ZARVO_QUERYING_VALUATIONCACHE_H
