#ifndef ZARVO_DICTIONARY_POOLEDVALUEDATATYPE_H
#define ZARVO_DICTIONARY_POOLEDVALUEDATATYPE_H

// The machinery shared by the families whose values have a fixed size and
// live in the data pool (the date/time and the duration family): their key
// policies for both hash tables and a Datatype base that interns, looks up,
// saves, loads and reports values of the family.
//
// Every interned value occupies one pool entry of 8 + VALUE_SIZE bytes: the
// resource ID (u64), then the value's bytes as the ResourceValue held them.
// The entry is never changed once written; its pool offset is the
// resource's lexical form handle and the contents of its bucket.
//
// A family describes itself by a traits class:
//   static constexpr size_t VALUE_SIZE;
//   static constexpr const char* CLASS_NAME;               // section tag, statistics name
//   static constexpr const char* TABLE_FULL_MESSAGE;
//   static constexpr const char* INITIALIZATION_MESSAGE;   // initialize failed
//   static constexpr const char* INVALID_DATATYPE_ID_MESSAGE;
//   static uint64_t getHashCode(const uint8_t* value) noexcept;
//   static bool isEqual(const uint8_t* storedValue, const uint8_t* value) noexcept;
//   static bool isFamilyDatatypeID(DatatypeID datatypeID) noexcept;
//   static bool isValidStoredValue(const uint8_t* value) noexcept;  // for load
//   // The value of the lexical form under one of the family's IRIs or IDs;
//   // the family's messages for a bad form or a foreign IRI or ID.
//   static void parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI);
//   static void parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID);
// The hash is part of the store file format: buckets are saved raw and
// probed with the same hash after loading.
//
// Threading: as for Datatype. The sequential variant is used by one thread
// at a time; the parallel variant resolves, looks up and reads on any
// number of threads under the protocol of ParallelHashTable. Entries never
// change after publication, so getResource reads the pool without a lock.
//
// Ownership: the datatype owns its hash table; the pool, the counter and
// the two ID arrays belong to the dictionary.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/ResourceValue.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/OutputStream.h"
#include "util/ParallelHashTable.h"
#include "util/RDFStoreException.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"

// The number of buckets of a freshly initialised table of these families,
// whatever capacity the dictionary announces.
static constexpr uint64_t POOLED_VALUE_INITIAL_BUCKET_COUNT = 32768;

// The 64-bit FNV-1a basis and prime, applied by these families to whole
// numbers rather than bytes. Part of the store file format: do not change.
static constexpr uint64_t POOLED_VALUE_HASH_BASIS = 0xcbf29ce484222325ULL;
static constexpr uint64_t POOLED_VALUE_HASH_PRIME = 0x100000001b3ULL;

inline uint64_t mixPooledValueHash(uint64_t hashCode, uint64_t number) noexcept {
    return (hashCode ^ number) * POOLED_VALUE_HASH_PRIME;
}

// Refuses a value that is too short to be one of the family's, before its
// bytes are read: a short buffer would be read past its end.
inline void checkPooledValueSize(const ResourceValue& resourceValue, size_t valueSize, const char* className) {
    if (resourceValue.getDataSize() < valueSize)
        THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "Internal error: a value of ", resourceValue.getDataSize(), " bytes with datatype ID '", static_cast<unsigned>(resourceValue.getDatatypeID()), "' reached ", className, ".");
}

// The search key of both policies: the bytes of a value (VALUE_SIZE of them).
struct PooledValueKey {
    const uint8_t* m_value;
};

// What both policies read: the values of the entries, in the pool.
template<class Traits>
class PooledValueReader {

public:

    explicit PooledValueReader(const DataPool& dataPool) noexcept : m_dataPool(dataPool) {
    }

    static uint64_t getHashCode(const PooledValueKey& key) noexcept {
        return Traits::getHashCode(key.m_value);
    }

    static const char* getTableFullMessage() noexcept {
        return Traits::TABLE_FULL_MESSAGE;
    }

protected:

    const uint8_t* getStoredValue(uint64_t offset) const noexcept {
        return m_dataPool.getDataFor(offset + sizeof(uint64_t));
    }

    const DataPool& m_dataPool;     // the dictionary's; outlives the policy

};

// Sequential bucket: the 48-bit pool offset of the entry, least significant
// byte first (a 16-bit low part, then a 32-bit high part); 0 means empty.
// Written in store files: do not change.
template<class Traits>
class SequentialPooledValuePolicy : public PooledValueReader<Traits>, public SequentialPoolOffsetBucket {

public:

    using PooledValueReader<Traits>::PooledValueReader;

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        return Traits::getHashCode(this->getStoredValue(getOffset(bucket)));
    }

    bool isMatch(const uint8_t* bucket, const PooledValueKey& key) const noexcept {
        return Traits::isEqual(this->getStoredValue(getOffset(bucket)), key.m_value);
    }

};

// Parallel bucket: the u64 pool offset of the entry; 0 means empty, all ones
// claimed by an inserting thread. Written in store files: do not change.
template<class Traits>
class ConcurrentPooledValuePolicy : public PooledValueReader<Traits>, public ConcurrentPoolOffsetBucket {

public:

    using PooledValueReader<Traits>::PooledValueReader;

    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const noexcept {
        return Traits::getHashCode(this->getStoredValue(keyWord));
    }

    bool isMatch(KeyWord keyWord, const uint8_t*, const PooledValueKey& key) const noexcept {
        return Traits::isEqual(this->getStoredValue(keyWord), key.m_value);
    }

};

// The Datatype base of a pooled-value family over its hash-table type (a
// SequentialHashTable or ParallelHashTable of one of the policies above).
// The derived family adds the getResource operations that print.
template<class HashTableType, class Traits>
class PooledValueDatatype : public Datatype {

public:

    static constexpr bool IS_PARALLEL = IsParallelHashTable<HashTableType>::value;
    static constexpr size_t VALUE_SIZE = Traits::VALUE_SIZE;
    static constexpr size_t ENTRY_SIZE = sizeof(uint64_t) + VALUE_SIZE;
    static constexpr size_t BUCKET_SIZE = HashTableType::BUCKET_SIZE;

    PooledValueDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
        Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
        m_hashTable(memoryManager, static_cast<const DataPool&>(dataPool))
    {
    }

    // The capacity is not used: the table starts at 32768 buckets and grows
    // by doubling.
    void initialize(size_t) override {
        if (!m_hashTable.initialize(POOLED_VALUE_INITIAL_BUCKET_COUNT))
            THROW_MEMORY_SHORTAGE(Traits::INITIALIZATION_MESSAGE);
    }

    void setNumberOfThreads(size_t numberOfThreads) override {
        m_hashTable.setNumberOfThreads(numberOfThreads);
    }

    // The value gets the given datatype ID and the bytes of the entry.
    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override {
        resourceValue.setData(datatypeID, getStoredValue(lexicalFormHandle), VALUE_SIZE);
    }

    using Datatype::getResource;

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override;

    // The lexical form is parsed by the traits first, here and below.
    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const override {
        return tryResolveParsed(threadContext, lexicalForm, datatypeIRI);
    }

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const override {
        return tryResolveParsed(threadContext, lexicalForm, datatypeID);
    }

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) override {
        return resolveParsed(threadContext, usageContext, lexicalForm, datatypeIRI);
    }

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) override {
        return resolveParsed(threadContext, usageContext, lexicalForm, datatypeID);
    }

    void save(OutputStream& outputStream) const override {
        outputStream.writeString(Traits::CLASS_NAME);
        m_hashTable.save(outputStream);
    }

    void load(InputStream& inputStream) override;

    // Entries made since the mark lie in the pool at or above its offset.
    void discardResourcesSince(const DictionaryMark& mark) noexcept override {
        m_hashTable.removeEntries([&mark](uint64_t offset, const uint8_t*) noexcept { return offset >= mark.m_nextPoolOffset; });
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    const HashTableType& getHashTable() const noexcept { return m_hashTable; }

protected:

    // The bytes of the value in the entry at the offset.
    const uint8_t* getStoredValue(uint64_t offset) const noexcept {
        return m_dataPool.getDataFor(offset + sizeof(uint64_t));
    }

private:

    // IRIOrID is the type of a datatype IRI or of a datatype ID.
    template<typename IRIOrID>
    ResourceID tryResolveParsed(ThreadContext& threadContext, const std::string& lexicalForm, const IRIOrID& datatype) const {
        ResourceValue resourceValue;
        Traits::parseValue(resourceValue, lexicalForm, datatype);
        return tryResolveResource(threadContext, resourceValue);
    }

    template<typename IRIOrID>
    ResourceID resolveParsed(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const IRIOrID& datatype) {
        ResourceValue resourceValue;
        Traits::parseValue(resourceValue, lexicalForm, datatype);
        return resolveResource(threadContext, usageContext, resourceValue);
    }

    [[noreturn]] static void reportInvalidSection();

    // Writes the entry of a new resource and both slots of its ID; returns
    // the entry's offset. Throws the new-resource failures.
    uint64_t makeEntry(DictionaryUsageContext* usageContext, const ResourceValue& resourceValue);

    // Returns true iff the loaded table agrees with the pool and the ID
    // arrays: every bucket names a valid entry of a resource of the family,
    // whose slots name that entry, reachable from its home bucket and not
    // preceded by an equal value; and the family's resources are exactly the
    // table's entries.
    bool isLoadedTableConsistent() const;

    HashTableType m_hashTable;      // see the threading note of the header

};

// ------------------------------------------------------------------------

template<class HashTableType, class Traits>
void PooledValueDatatype<HashTableType, Traits>::reportInvalidSection() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", Traits::CLASS_NAME, ".");
}

template<class HashTableType, class Traits>
ResourceID PooledValueDatatype<HashTableType, Traits>::tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
    checkPooledValueSize(resourceValue, VALUE_SIZE, Traits::CLASS_NAME);
    const PooledValueKey key{ resourceValue.getDataRaw() };
    const uint64_t offset = m_hashTable.find(threadContext, key);
    return offset == 0 ? INVALID_RESOURCE_ID : m_dataPool.template getValue<ResourceID>(offset);
}

template<class HashTableType, class Traits>
uint64_t PooledValueDatatype<HashTableType, Traits>::makeEntry(DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
    const ResourceID resourceID = newResourceID<IS_PARALLEL>(usageContext);
    const uint64_t offset = reserveDataPoolEntry<IS_PARALLEL>(ENTRY_SIZE, usageContext);
    if constexpr (!IS_PARALLEL) {
        // A sequential bucket holds 48 bits; an entry beyond them could
        // never be found again.
        if (offset >= SequentialPooledValuePolicy<Traits>::OFFSET_LIMIT - ENTRY_SIZE)
            m_dataPool.reportBeyondOffsetLimit(SequentialPooledValuePolicy<Traits>::OFFSET_LIMIT);
    }
    uint8_t* const entry = m_dataPool.getDataFor(offset);
    std::memcpy(entry, &resourceID, sizeof(ResourceID));
    std::memcpy(entry + sizeof(ResourceID), resourceValue.getDataRaw(), VALUE_SIZE);
    setResourceMapping(resourceID, offset, resourceValue.getDatatypeID());
    return offset;
}

template<class HashTableType, class Traits>
ResourceID PooledValueDatatype<HashTableType, Traits>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
    checkPooledValueSize(resourceValue, VALUE_SIZE, Traits::CLASS_NAME);
    // The new resource takes the value's datatype ID, so an ID of another
    // family would make a resource that cannot be read back.
    if (!Traits::isFamilyDatatypeID(resourceValue.getDatatypeID()))
        THROW_RDF_STORE_EXCEPTION(Traits::INVALID_DATATYPE_ID_MESSAGE);
    const PooledValueKey key{ resourceValue.getDataRaw() };
    const uint64_t offset = m_hashTable.findOrInsert(threadContext, key, [&](uint8_t*) -> uint64_t {
        return makeEntry(usageContext, resourceValue);
    }).keyWord;
    return m_dataPool.template getValue<ResourceID>(offset);
}

template<class HashTableType, class Traits>
void PooledValueDatatype<HashTableType, Traits>::load(InputStream& inputStream) {
    try {
        if (!inputStream.checkNextString(Traits::CLASS_NAME))
            reportInvalidSection();
        m_hashTable.load(inputStream);
        if (!isLoadedTableConsistent())
            reportInvalidSection();
    }
    catch (...) {
        // Leave an empty, usable table behind; the caller sees the error.
        (void)m_hashTable.initialize(POOLED_VALUE_INITIAL_BUCKET_COUNT);
        throw;
    }
}

template<class HashTableType, class Traits>
bool PooledValueDatatype<HashTableType, Traits>::isLoadedTableConsistent() const {
    using Policy = std::conditional_t<IS_PARALLEL, ConcurrentPooledValuePolicy<Traits>, SequentialPooledValuePolicy<Traits>>;
    const uint8_t* const buckets = m_hashTable.getBuckets();
    const uint64_t bucketCount = m_hashTable.getBucketCount();
    const uint64_t bucketMask = m_hashTable.getBucketMask();
    uint64_t usedBuckets = 0;
    for (uint64_t index = 0; index < bucketCount; ++index) {
        const uint64_t offset = Policy::getOffset(buckets + index * BUCKET_SIZE);
        if (offset == 0)
            continue;
        ++usedBuckets;
        if (!m_dataPool.isValidEntry(offset, ENTRY_SIZE))
            return false;
        const ResourceID resourceID = m_dataPool.template getValue<ResourceID>(offset);
        if (resourceID == INVALID_RESOURCE_ID || resourceID >= m_datatypeIDs.getEnd())
            return false;
        const DatatypeID datatypeID = m_datatypeIDs[static_cast<size_t>(resourceID)];
        const uint8_t* const value = getStoredValue(offset);
        if (!Traits::isFamilyDatatypeID(datatypeID) || !isLoadedResourceConsistent(resourceID, offset, datatypeID) || !Traits::isValidStoredValue(value))
            return false;
        // A probe from the home bucket must reach this bucket without
        // meeting an empty bucket or an equal value first.
        for (uint64_t probe = Traits::getHashCode(value) & bucketMask; probe != index; probe = (probe + 1) & bucketMask) {
            const uint64_t probeOffset = Policy::getOffset(buckets + probe * BUCKET_SIZE);
            if (probeOffset == 0 || !m_dataPool.isValidEntry(probeOffset, ENTRY_SIZE) || Traits::isEqual(getStoredValue(probeOffset), value))
                return false;
        }
    }
    // Every resource of the family must be in the table, or it could be
    // interned a second time.
    return usedBuckets == countLoadedResources(Traits::isFamilyDatatypeID);
}

template<class HashTableType, class Traits>
std::unique_ptr<ComponentStatistics> PooledValueDatatype<HashTableType, Traits>::getComponentStatistics() const {
    return newHashTableStatistics(Traits::CLASS_NAME, m_hashTable);
}

#endif // ZARVO_DICTIONARY_POOLEDVALUEDATATYPE_H
