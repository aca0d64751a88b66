#ifndef ZARVO_QUERYING_VALUATIONCACHE_H
#define ZARVO_QUERYING_VALUATIONCACHE_H

// ValuationCache: the memo of a DistinctIterator. For each input valuation
// (the values at the iterator's key positions) it keeps the distinct output
// valuations its child produced, each with the sum of their
// multiplicities. Records live in an append-only pool over one reserved
// address range; two open-addressing tables of 64-bit buckets (0 empty,
// else the pool offset of a record) find input records by their values and
// output records by (input record, values). The bucket arrays are taken
// from the pool too, so that a cache maps and unmaps one range per run,
// whatever its tables grow to: an unmapping is dear, as the system must
// flush the address translations of every processor the process ran on.
//
// The pool reserves the budget's whole size, which without an
// address-space limit costs nothing. Under a limit (ulimit -v) the region
// maps only what the pool holds and grows its mapping in place as it fills
// (util/MemoryRegion.h): a cache then holds the address space of what it
// keeps, so that a query with many caches, and many such queries at once,
// take no more room than their answers. Records are found by offset.
//
// Record layouts, in 64-bit words:
//   input valuation:  firstOutputValuation, then the input values
//   output valuation: inputValuation, nextOutputValuation, multiplicitySum,
//                     then the output values
// Offsets start at 8, so 0 means "none". An input record's list holds its
// output records most recently discovered first.
//
// BytesValuationManager is a third table of the same kind over such a pool,
// for keys that are texts rather than resource IDs.
//
// Lifecycle: constructed uninitialised (nothing reserved); initialize
// releases whatever the cache held and starts it empty, which the root of a
// plan does at each of its opens. The tables start at the sizes that the
// expected numbers of valuations need (set when the plan is built), or at
// 1024 buckets where nothing is expected; a table that fills up doubles
// into a new array of the pool. Small tables keep a query with few answers
// from paying for the pages of large ones; sized ones spare a large one
// its doublings.
//
// Threading: one thread at a time; only the MemoryManager's budget, updated
// atomically, is shared. Ownership: the cache owns its region; the manager
// outlives it.

#include <cstddef>
#include <cstdint>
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

// The append-only pool of records and bucket arrays.
class ValuationDataPool : private Unmovable {

public:

    explicit ValuationDataPool(MemoryManager& memoryManager) noexcept;

    // Releases the old reservation and reserves the manager's region size
    // anew, committing nothing. Throws "Cannot initialize
    // ValuationDataPool." when the reservation fails; the pool is then
    // empty and uninitialised.
    void initialize();

    bool isInitialized() const noexcept { return m_data.isInitialized(); }

    // Unmaps the reservation and gives its charge back; the pool is
    // uninitialised.
    void deinitialize() noexcept {
        m_data.deinitialize();
        m_nextFreeOffset = 1;
        m_refusedBytes = 0;
    }

    // The offset of numberOfWords new zero words. When the budget is exhausted,
    // throws "The answers that the query keeps to remove duplicates do not
    // fit in the store's memory budget.", caused by "Memory exhausted."; when
    // the address space is, one that names its limit (reportMemoryExhausted).
    uint64_t allocate(size_t numberOfWords) {
        uint64_t offset;
        if (!tryAllocate(numberOfWords, offset)) [[unlikely]]
            reportMemoryExhausted();
        return offset;
    }

    // As allocate, but returns false instead of throwing.
    [[nodiscard]] bool tryAllocate(size_t numberOfWords, uint64_t& offset) noexcept {
        offset = m_nextFreeOffset;
        const uint64_t newEnd = offset + numberOfWords * sizeof(uint64_t);
        if (!m_data.ensureEndAtLeast(newEnd)) [[unlikely]] {
            m_refusedBytes = numberOfWords * sizeof(uint64_t);
            m_addressSpaceRanOut = hasReservationFailure();
            return false;
        }
        m_nextFreeOffset = newEnd;
        return true;
    }

    // The bytes that the records and tables take, and those of the last
    // allocation that the pool refused (0 for none), for a message.
    uint64_t getUsedBytes() const noexcept { return m_nextFreeOffset < 8 ? 0 : m_nextFreeOffset - 8; }

    uint64_t getRefusedBytes() const noexcept { return m_refusedBytes; }

    // Returns true iff the address space that the limit leaves, not the
    // budget, refused the last allocation that failed.
    bool didAddressSpaceRunOut() const noexcept { return m_addressSpaceRanOut; }

    uint64_t* getWords(uint64_t offset) noexcept { return reinterpret_cast<uint64_t*>(m_data.getData() + offset); }

    const uint64_t* getWords(uint64_t offset) const noexcept { return reinterpret_cast<const uint64_t*>(m_data.getData() + offset); }

    MemoryManager& getMemoryManager() const noexcept { return m_data.getMemoryManager(); }

    // Throws the shortage of the last allocation that failed: of the
    // address space, naming its limit and what holds it, or of the budget.
    [[noreturn]] void reportMemoryExhausted() const;

private:

    MemoryRegion<uint8_t> m_data;       // the records
    uint64_t m_nextFreeOffset;          // 1 before the first initialize, then 8 and growing
    uint64_t m_refusedBytes;            // of the last allocation refused
    bool m_addressSpaceRanOut;          // the last allocation refused was the address space's

};

// An open-addressing table of record offsets over a bucket array in the
// pool; the derived manager supplies the hash of a stored record (for
// doubling) through hashRecord.
template<class Manager>
class ValuationHashTable : private Unmovable {

public:

    // The size of a table for which nothing is expected.
    static constexpr uint64_t INITIAL_NUMBER_OF_BUCKETS = 1024;

    // The smallest and largest size a table is given in advance; a table
    // that needs more doubles as it fills. The records spread over all of
    // a table's pages, and each page costs a fault when first touched, so
    // an estimate that is too large (they can be far off) must not cost
    // many pages.
    static constexpr uint64_t MINIMUM_NUMBER_OF_BUCKETS = 16;
    static constexpr uint64_t MAXIMUM_PRESIZED_NUMBER_OF_BUCKETS = static_cast<uint64_t>(1) << 14;

    explicit ValuationHashTable(ValuationDataPool& dataPool) noexcept;

    // The number of buckets that holds that many records below the resize
    // threshold, within the bounds above; INITIAL_NUMBER_OF_BUCKETS for 0.
    static uint64_t getNumberOfBucketsFor(uint64_t expectedNumberOfRecords) noexcept;

    // Empty buckets, numberOfBuckets of them (a power of two), from the
    // pool. Requires: the pool is freshly initialised. Throws as
    // ValuationDataPool::reportMemoryExhausted does when the pool cannot
    // hold them.
    void initialize(uint64_t numberOfBuckets);

    // Forgets the bucket array, before the pool is released.
    void reset() noexcept;

    bool isInitialized() const noexcept { return m_numberOfBuckets != 0; }

    // The index of the bucket where the probe for hash ends: the first that
    // is 0 or whose record equal(offset) accepts. An index, as the pool may
    // move before the bucket is written.
    template<class Equal>
    uint64_t findBucket(uint64_t hash, Equal&& equal) const noexcept {
        const uint64_t* const buckets = m_dataPool.getWords(m_bucketsOffset);
        const uint64_t mask = m_numberOfBuckets - 1;
        uint64_t index = hash & mask;
        while (buckets[index] != 0 && !equal(buckets[index]))
            index = (index + 1) & mask;
        return index;
    }

    // The record offset in a bucket (0 for none).
    uint64_t getBucket(uint64_t index) const noexcept { return m_dataPool.getWords(m_bucketsOffset)[index]; }

    // Stores the record in the empty bucket a probe ended on; may double
    // the table, throwing as allocate does when it cannot (the record is
    // then stored and the table stays as it was).
    void insert(uint64_t bucketIndex, uint64_t recordOffset) {
        m_dataPool.getWords(m_bucketsOffset)[bucketIndex] = recordOffset;
        if (++m_numberOfUsedBuckets > m_resizeThreshold) [[unlikely]]
            doubleTable();
    }

    uint64_t getNumberOfBuckets() const noexcept { return m_numberOfBuckets; }

    uint64_t getNumberOfUsedBuckets() const noexcept { return m_numberOfUsedBuckets; }

    uint64_t getResizeThreshold() const noexcept { return m_resizeThreshold; }

protected:

    ValuationDataPool& m_dataPool;

private:

    void doubleTable();

    uint64_t m_bucketsOffset;               // of the bucket array in the pool
    uint64_t m_numberOfBuckets;             // 0 while uninitialised
    uint64_t m_numberOfUsedBuckets;
    uint64_t m_resizeThreshold;

};

class InputValuationManager : public ValuationHashTable<InputValuationManager> {

public:

    InputValuationManager(ValuationDataPool& dataPool, uint16_t numberOfInputValues) noexcept;

    uint16_t getNumberOfInputValues() const noexcept { return m_numberOfInputValues; }

    // The hash of a stored input record, by its values.
    uint64_t hashRecord(uint64_t recordOffset) const noexcept;

private:

    const uint16_t m_numberOfInputValues;

};

class OutputValuationManager : public ValuationHashTable<OutputValuationManager> {

public:

    OutputValuationManager(ValuationDataPool& dataPool, uint16_t numberOfOutputValues) noexcept;

    uint16_t getNumberOfOutputValues() const noexcept { return m_numberOfOutputValues; }

    // The hash of a stored output record, by its input record and values.
    uint64_t hashRecord(uint64_t recordOffset) const noexcept;

private:

    const uint16_t m_numberOfOutputValues;

};

// Records of byte strings, for keys that are texts rather than resource
// IDs (the values and answers that the origin of a distributed query
// receives as text): the length in bytes, then one byte that says what the
// key is (a datatype ID, say) and the key's bytes, zero-padded to whole
// words.
class BytesValuationManager : public ValuationHashTable<BytesValuationManager> {

public:

    static constexpr size_t RECORD_LENGTH = 0;
    static constexpr size_t RECORD_BYTES = 1;

    explicit BytesValuationManager(ValuationDataPool& dataPool) noexcept;

    // The record of the tag and the bytes, made when there is none; added
    // tells which. Requires: the table is initialised. Throws as the pool's
    // allocate does; a record made before a failed doubling stays.
    uint64_t resolve(uint8_t tag, const uint8_t* bytes, size_t length, bool& added);

    // The hash of a stored record, by its tag and bytes.
    uint64_t hashRecord(uint64_t recordOffset) const noexcept;

private:

    static uint64_t hashKey(uint8_t tag, const uint8_t* bytes, size_t length) noexcept;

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

    // The pool, then the input table, then the output table; the pool
    // throws "Cannot initialize ValuationDataPool: ..." when it cannot
    // reserve its address space, a table that the memory budget cannot
    // hold throws "The answers that the query keeps to remove duplicates do
    // not fit in the store's memory budget." with the cause "Memory
    // exhausted.", and the cache is then uninitialised.
    void initialize();

    bool isInitialized() const noexcept { return m_dataPool.isInitialized() && m_inputValuationManager.isInitialized() && m_outputValuationManager.isInitialized(); }

    // The numbers of input and of output valuations that a run is expected
    // to hold (0: not known); they size the tables of the next initialize.
    void setExpectedNumbersOfValuations(uint64_t inputValuations, uint64_t outputValuations) noexcept {
        m_expectedInputValuations = inputValuations;
        m_expectedOutputValuations = outputValuations;
    }

    uint64_t getExpectedInputValuations() const noexcept { return m_expectedInputValuations; }

    uint64_t getExpectedOutputValuations() const noexcept { return m_expectedOutputValuations; }

    MemoryManager& getMemoryManager() const noexcept { return m_dataPool.getMemoryManager(); }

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

    ValuationDataPool m_dataPool;
    InputValuationManager m_inputValuationManager;
    OutputValuationManager m_outputValuationManager;
    uint64_t m_expectedInputValuations;     // set while the plan is built
    uint64_t m_expectedOutputValuations;

};

#endif // ZARVO_QUERYING_VALUATIONCACHE_H
