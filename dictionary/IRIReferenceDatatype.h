#ifndef ZARVO_DICTIONARY_IRIREFERENCEDATATYPE_H
#define ZARVO_DICTIONARY_IRIREFERENCEDATATYPE_H

// The IRI-reference datatype (datatype ID 1, "internal:iri-reference"):
// gives every distinct IRI of a dictionary one resource ID and turns the ID
// back into the IRI. It is initialised first of all datatypes and interns
// owl:sameAs (ID 1) and owl:differentFrom (ID 2), on which the rest of the
// system relies.
//
// IRIs are interned in two levels. Each IRI is cut after its last '#' or
// '/' into a prefix and a local name (no such byte: the empty prefix and the
// whole IRI); the PrefixManager gives the prefix a 32-bit ID, and the IRI
// table keeps per IRI only an entry of the data pool (written in store
// files: do not change), packed, native byte order:
//   offset 0: resource ID (u64); 8: prefix ID (u32); 12: the local name,
//   then one NUL byte.
// The entry's pool offset is the resource's lexical form handle.
//
// The IRI hash is the prefix hash continued with FNV-1a over the local
// name, each byte entering unsigned (0 to 255); for an ASCII IRI it equals
// FNV-1a of the whole text. It is part of the store file format.
//
// IRIs cannot hold NUL bytes: interning one is refused with an error and
// looking one up finds nothing, so no IRI is ever kept under a cut key.
//
// Threading: the sequential variant is used by one thread at a time and
// ignores thread and usage contexts. In the parallel variant lookups,
// interning and getResource run on any number of threads at once; every
// operation first works on the prefix table and only then holds the IRI
// table, so the two holds never nest. An entry and both ID slots are
// written before its bucket is published, and entries, chunks and
// chunk-array elements never change, so getResource takes no hold.
// initialize, setNumberOfThreads, save, load and getComponentStatistics run
// while no other thread uses the datatype.
//
// Ownership: the datatype owns its prefix manager and its IRI table; the
// counter, the two ID arrays and the pool belong to the dictionary.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeFactory.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/PrefixManager.h"
#include "dictionary/ResourceValue.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ParallelHashTable.h"
#include "util/Prefetch.h"
#include "util/PrintableText.h"
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"

// The IRI entry layout. Written in store files: do not change.
static constexpr uint64_t IRI_ENTRY_RESOURCE_ID_OFFSET = 0;
static constexpr uint64_t IRI_ENTRY_PREFIX_ID_OFFSET = 8;
static constexpr uint64_t IRI_ENTRY_LOCAL_NAME_OFFSET = 12;
// The fixed part of an entry: resource ID, prefix ID and the closing NUL.
static constexpr uint64_t IRI_ENTRY_FIXED_SIZE = 13;

// The share of the dictionary's resource capacity that the IRI table is
// sized for at initialisation.
static constexpr double IRI_TABLE_CAPACITY_SHARE = 0.6;

// Continues a prefix hash over a local name, every byte entering unsigned.
inline uint64_t continueIRIHashCode(uint64_t prefixHashCode, const char* localName, size_t length) noexcept {
    uint64_t hashCode = prefixHashCode;
    for (size_t index = 0; index < length; ++index) {
        hashCode ^= static_cast<uint64_t>(static_cast<uint8_t>(localName[index]));
        hashCode *= PREFIX_HASH_PRIME;
    }
    return hashCode;
}

// The length of the prefix of an IRI: up to and including its last '#' or
// '/', or 0 when it has neither. The local name is the rest.
inline size_t getIRIPrefixLength(const char* iri, size_t length) noexcept {
    for (size_t index = length; index != 0; --index)
        if (iri[index - 1] == '#' || iri[index - 1] == '/')
            return index;
    return 0;
}

// The search key of the IRI table.
struct IRIKey {
    uint32_t m_prefixID;
    const char* m_localName;
    size_t m_localNameLength;   // the local name holds no NUL byte
    uint64_t m_hashCode;        // the prefix hash continued over the local name
};

// Reads the fields of IRI entries in the pool; shared by both policies.
template<class PHT>
class IRIEntryReader {

public:

    IRIEntryReader(const DataPool& dataPool, const PrefixManager<PHT>& prefixManager) noexcept :
        m_dataPool(dataPool),
        m_prefixManager(prefixManager)
    {
    }

    ResourceID getEntryResourceID(uint64_t entryOffset) const noexcept {
        return m_dataPool.getValue<uint64_t>(entryOffset + IRI_ENTRY_RESOURCE_ID_OFFSET);
    }

    uint32_t getEntryPrefixID(uint64_t entryOffset) const noexcept {
        return m_dataPool.getValue<uint32_t>(entryOffset + IRI_ENTRY_PREFIX_ID_OFFSET);
    }

    const char* getEntryLocalName(uint64_t entryOffset) const noexcept {
        return reinterpret_cast<const char*>(m_dataPool.getDataFor(entryOffset + IRI_ENTRY_LOCAL_NAME_OFFSET));
    }

    // The hash of a stored entry, from its prefix's stored hash and its
    // local name; no prefix byte is read.
    uint64_t getEntryHashCode(uint64_t entryOffset) const noexcept {
        uint64_t hashCode = m_prefixManager.getPrefixHashCode(getEntryPrefixID(entryOffset));
        // One pass up to the NUL, as continueIRIHashCode hashes the bytes.
        for (const char* localName = getEntryLocalName(entryOffset); *localName != '\0'; ++localName) {
            hashCode ^= static_cast<uint64_t>(static_cast<uint8_t>(*localName));
            hashCode *= PREFIX_HASH_PRIME;
        }
        return hashCode;
    }

    // The prefix ID first; then the local names byte by byte, stopping at
    // the first difference, so the entry is never read past its NUL (the
    // key holds none).
    bool isEntryMatch(uint64_t entryOffset, const IRIKey& key) const noexcept {
        if (getEntryPrefixID(entryOffset) != key.m_prefixID)
            return false;
        const char* const localName = getEntryLocalName(entryOffset);
        for (size_t index = 0; index < key.m_localNameLength; ++index)
            if (localName[index] != key.m_localName[index])
                return false;
        return localName[key.m_localNameLength] == '\0';
    }

    static const char* getTableFullMessage() noexcept {
        return "The hash table for strings is full.";
    }

protected:

    const DataPool& m_dataPool;                     // the dictionary's; outlives the policy
    const PrefixManager<PHT>& m_prefixManager;      // the datatype's; outlives the policy

};

// Sequential bucket: the 48-bit pool offset of the entry, least significant
// byte first; 0 means empty. Written in store files: do not change.
template<class PHT>
class SequentialIRIReferencePolicy : public IRIEntryReader<PHT>, public SequentialPoolOffsetBucket {

public:

    static constexpr bool IS_PARALLEL = false;

    using IRIEntryReader<PHT>::IRIEntryReader;

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        return this->getEntryHashCode(getOffset(bucket));
    }

    void prefetchBucketContents(const uint8_t* bucket) const noexcept {
        const uint64_t offset = getOffset(bucket);
        if (offset != 0)
            prefetchForRead(this->m_dataPool.getDataFor(offset));
    }

    static uint64_t getHashCode(const IRIKey& key) noexcept {
        return key.m_hashCode;
    }

    bool isMatch(const uint8_t* bucket, const IRIKey& key) const noexcept {
        return this->isEntryMatch(getOffset(bucket), key);
    }

};

// Parallel bucket: the u64 pool offset of the entry; 0 means empty, all ones
// claimed by an inserting thread. Written in store files: do not change.
template<class PHT>
class ConcurrentIRIReferencePolicy : public IRIEntryReader<PHT>, public ConcurrentPoolOffsetBucket {

public:

    static constexpr bool IS_PARALLEL = true;

    using IRIEntryReader<PHT>::IRIEntryReader;

    uint64_t getBucketHashCode(KeyWord keyWord, const uint8_t*) const noexcept {
        return this->getEntryHashCode(keyWord);
    }

    static uint64_t getHashCode(const IRIKey& key) noexcept {
        return key.m_hashCode;
    }

    bool isMatch(KeyWord keyWord, const uint8_t*, const IRIKey& key) const noexcept {
        return this->isEntryMatch(keyWord, key);
    }

};

// HT is the IRI table, PHT the prefix table of the datatype's prefix manager.
template<class HT, class PHT>
class IRIReferenceDatatype : public Datatype {

public:

    using Policy = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<HT&>().getPolicy())>>;

    static constexpr bool IS_PARALLEL = Policy::IS_PARALLEL;

    static_assert(IS_PARALLEL == PrefixManager<PHT>::IS_PARALLEL, "Both tables of one datatype are of one variant.");

    // Both tables hold no buckets until initialize or load.
    IRIReferenceDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool);

    // Empties both tables, sizes the IRI table for 60 % of the capacity and
    // interns owl:sameAs and owl:differentFrom, which must get IDs 1 and 2.
    // Throws "Cannot initialize the hash table in IRIReferenceDatatype.",
    // the prefix manager's messages, or an internal error when the two IRIs
    // do not get their reserved IDs.
    void initialize(size_t initialResourceCapacity) override;

    void setNumberOfThreads(size_t numberOfThreads) override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) override;

    // The tag "IRIReferenceDatatype", the prefix manager's section, then the
    // IRI table's section.
    void save(OutputStream& outputStream) const override;

    // Refuses a foreign or damaged section with "Invalid input file: cannot
    // load IRIReferenceDatatype." (or the messages of the prefix manager,
    // the tables and the stream); every entry is checked against the loaded
    // pool, prefixes and ID arrays. After a failure both tables are empty.
    void load(InputStream& inputStream) override;

    // Entries and prefix chunks made since the mark lie in the pool at or
    // above its offset.
    void discardResourcesSince(const DictionaryMark& mark) noexcept override {
        m_iriTable.removeEntries([&mark](uint64_t offset, const uint8_t*) noexcept { return offset >= mark.m_nextPoolOffset; });
        m_prefixManager.discardChunksFrom(mark.m_nextPoolOffset);
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    // The ID of the IRI, or INVALID_RESOURCE_ID when it is not interned (an
    // IRI holding a NUL byte never is); adds nothing.
    ResourceID tryResolveResource(ThreadContext& threadContext, std::string_view iri) const;

    // The ID of the IRI, interning it first when it is new. Throws "The IRI
    // '<iri>' contains a NUL character." before anything is added, and the
    // messages of the new-resource steps, the pool, the tables and the
    // prefix manager; the prefix stays interned when a later step fails.
    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, std::string_view iri);

    const PrefixManager<PHT>& getPrefixManager() const noexcept { return m_prefixManager; }

    const HT& getIRITable() const noexcept { return m_iriTable; }

private:

    // The text of the IRI whose entry is at the offset.
    void getIRI(uint64_t entryOffset, std::string_view& prefix, std::string_view& localName) const noexcept;

    // Steps 1 to 4 of a new entry; returns the entry's offset, which the
    // caller publishes in the bucket.
    uint64_t makeEntry(DictionaryUsageContext* usageContext, const IRIKey& key);

    void loadSection(InputStream& inputStream);

    void checkLoadedEntries() const;

    void internReservedIRI(ThreadContext& threadContext, const char* iri, ResourceID expectedResourceID);

    PrefixManager<PHT> m_prefixManager;     // synchronises itself in the parallel variant
    HT m_iriTable;                          // synchronises itself in the parallel variant

};

using SequentialPrefixTable = SequentialHashTable<SequentialPrefixManagerPolicy>;
using ParallelPrefixTable = ParallelHashTable<ConcurrentPrefixManagerPolicy>;
using SequentialIRIReferenceDatatype = IRIReferenceDatatype<SequentialHashTable<SequentialIRIReferencePolicy<SequentialPrefixTable>>, SequentialPrefixTable>;
using ParallelIRIReferenceDatatype = IRIReferenceDatatype<ParallelHashTable<ConcurrentIRIReferencePolicy<ParallelPrefixTable>>, ParallelPrefixTable>;

class IRIReferenceDatatypeFactory : public MappedDatatypeFactory {

public:

    // Fills the maps 1 -> "internal:iri-reference" and back.
    IRIReferenceDatatypeFactory();

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // The value becomes the IRI given as the lexical form, with datatype ID
    // 1; the IRI or ID argument is not used. Never fails.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    // The IRI itself.
    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // prefix:local when a declared prefix fits, else the IRI in angle
    // brackets (Prefixes::encodeIRI).
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_ERROR: an IRI has no effective boolean value.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;
};

// ------------------------------------------------------------------------
// Fast paths.

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::getIRI(uint64_t entryOffset, std::string_view& prefix, std::string_view& localName) const noexcept {
    const Policy& reader = m_iriTable.getPolicy();
    const uint32_t prefixID = reader.getEntryPrefixID(entryOffset);
    prefix = std::string_view(m_prefixManager.getPrefix(prefixID), m_prefixManager.getPrefixLength(prefixID));
    localName = std::string_view(reader.getEntryLocalName(entryOffset));
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::tryResolveResource(ThreadContext& threadContext, std::string_view iri) const {
    if (iri.find('\0') != std::string_view::npos)
        return INVALID_RESOURCE_ID;
    const size_t prefixLength = getIRIPrefixLength(iri.data(), iri.size());
    uint64_t prefixHashCode;
    const uint32_t prefixID = m_prefixManager.getPrefixID(threadContext, iri.data(), prefixLength, prefixHashCode);
    if (prefixID == 0)
        return INVALID_RESOURCE_ID;
    const char* const localName = iri.data() + prefixLength;
    const size_t localNameLength = iri.size() - prefixLength;
    const IRIKey key{ prefixID, localName, localNameLength, continueIRIHashCode(prefixHashCode, localName, localNameLength) };
    const Policy& reader = m_iriTable.getPolicy();
    const uint64_t entryOffset = m_iriTable.find(threadContext, key);
    return entryOffset == 0 ? INVALID_RESOURCE_ID : reader.getEntryResourceID(entryOffset);
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, std::string_view iri) {
    if (iri.find('\0') != std::string_view::npos)
        THROW_RDF_STORE_EXCEPTION("The IRI '", quotedInput(iri), "' contains a NUL character.");
    const size_t prefixLength = getIRIPrefixLength(iri.data(), iri.size());
    uint64_t prefixHashCode;
    // The prefix table's hold is taken and released here, before the IRI
    // table is held.
    const uint32_t prefixID = m_prefixManager.resolvePrefix(threadContext, usageContext, iri.data(), prefixLength, prefixHashCode);
    const char* const localName = iri.data() + prefixLength;
    const size_t localNameLength = iri.size() - prefixLength;
    const IRIKey key{ prefixID, localName, localNameLength, continueIRIHashCode(prefixHashCode, localName, localNameLength) };
    const Policy& reader = m_iriTable.getPolicy();
    const auto result = m_iriTable.findOrInsert(threadContext, key, [&](uint8_t*) -> uint64_t {
        return makeEntry(usageContext, key);
    });
    return reader.getEntryResourceID(result.keyWord);
}

template<class HT, class PHT>
inline uint64_t IRIReferenceDatatype<HT, PHT>::makeEntry(DictionaryUsageContext* usageContext, const IRIKey& key) {
    const ResourceID resourceID = newResourceID<IS_PARALLEL>(usageContext);
    const uint64_t entryOffset = reserveDataPoolEntry<IS_PARALLEL>(IRI_ENTRY_FIXED_SIZE + static_cast<uint64_t>(key.m_localNameLength), usageContext);
    if (entryOffset >= Policy::OFFSET_LIMIT)
        m_dataPool.reportBeyondOffsetLimit(Policy::OFFSET_LIMIT);
    m_dataPool.setValue<uint64_t>(entryOffset + IRI_ENTRY_RESOURCE_ID_OFFSET, resourceID);
    m_dataPool.setValue<uint32_t>(entryOffset + IRI_ENTRY_PREFIX_ID_OFFSET, key.m_prefixID);
    uint8_t* const localName = m_dataPool.getDataFor(entryOffset + IRI_ENTRY_LOCAL_NAME_OFFSET);
    if (key.m_localNameLength != 0)
        std::memcpy(localName, key.m_localName, key.m_localNameLength);
    localName[key.m_localNameLength] = 0;
    setResourceMapping(resourceID, entryOffset, D_IRI_REFERENCE);
    return entryOffset;
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const {
    std::string_view prefix;
    std::string_view localName;
    getIRI(lexicalFormHandle, prefix, localName);
    resourceValue.setString(datatypeID, prefix, localName);
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    std::string_view prefix;
    std::string_view localName;
    getIRI(lexicalFormHandle, prefix, localName);
    lexicalForm.assign(prefix);
    lexicalForm.append(localName);
    datatypeIRI.assign(IRI_REFERENCE_DATATYPE_IRI);
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    std::string_view prefix;
    std::string_view localName;
    getIRI(lexicalFormHandle, prefix, localName);
    lexicalForm.assign(prefix);
    lexicalForm.append(localName);
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
    return tryResolveResource(threadContext, resourceValue.getStringLength() == 0 ? std::string_view() : resourceValue.getStringView());
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string&) const {
    return tryResolveResource(threadContext, std::string_view(lexicalForm));
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID) const {
    return tryResolveResource(threadContext, std::string_view(lexicalForm));
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
    return resolveResource(threadContext, usageContext, resourceValue.getStringLength() == 0 ? std::string_view() : resourceValue.getStringView());
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string&) {
    return resolveResource(threadContext, usageContext, std::string_view(lexicalForm));
}

template<class HT, class PHT>
ResourceID IRIReferenceDatatype<HT, PHT>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID) {
    return resolveResource(threadContext, usageContext, std::string_view(lexicalForm));
}

extern template class IRIReferenceDatatype<SequentialHashTable<SequentialIRIReferencePolicy<SequentialPrefixTable>>, SequentialPrefixTable>;
extern template class IRIReferenceDatatype<ParallelHashTable<ConcurrentIRIReferencePolicy<ParallelPrefixTable>>, ParallelPrefixTable>;

#endif // ZARVO_DICTIONARY_IRIREFERENCEDATATYPE_H
