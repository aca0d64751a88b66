#ifndef ZARVO_DICTIONARY_DATATYPE_H
#define ZARVO_DICTIONARY_DATATYPE_H

// Datatype: the resource table of one datatype family inside one
// Dictionary. The dictionary creates one per registered DatatypeFactory and
// calls it only with datatype IDs of its family and with values whose
// datatype ID belongs to the family.
//
// The base keeps references to four things that the owning Dictionary
// shares with all its datatypes, and provides the steps by which every
// family takes a new resource ID:
//   1. take an ID from the next-resource-ID counter (newResourceID...);
//   2. make both ID arrays reach ID + 1 items (same calls);
//   3. reserve the entry in the data pool, if the family keeps one
//      (reserveDataPoolEntry...);
//   4. write the entry, then both slots of the ID (setResourceMapping), and
//      only then make the resource findable in the family's table.
// An ID whose steps failed after step 1 stays a gap: its datatype-ID slot
// stays 0.
//
// Threading: in a parallel dictionary resolveResource, tryResolveResource
// and getResource may run on any number of threads at once, each passing
// its own ThreadContext and, for importers, its own DictionaryUsageContext;
// the counter is advanced atomically and the arrays grow by compare-and-
// swap. Sequential variants are used by one thread at a time. initialize,
// setNumberOfThreads, save, load and getComponentStatistics run while no
// other thread uses the dictionary.
//
// Ownership: the Dictionary owns its datatypes (created by the factory,
// handed over through a unique pointer) and the four shared objects, which
// outlive the datatypes and never move.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dictionary/DataPool.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/ResourceValue.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class ThreadContext;

// Where a dictionary stood before an operation that may fail: its next
// resource ID and its pool's next free offset. Every resource made later
// has an ID at or above the first and its entries at or above the second.
struct DictionaryMark {
    ResourceID m_nextResourceID;
    uint64_t m_nextPoolOffset;
};

// No resource ID at or above this is ever handed out: the largest ID is
// 0xFFFFFFFFFFFFFBFE (2^64 - 1026).
const ResourceID RESOURCE_ID_LIMIT = 0xFFFFFFFFFFFFFBFFULL;

class Datatype : private Unmovable {

public:

    Datatype(std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) noexcept :
        m_nextResourceID(nextResourceID),
        m_lexicalFormHandles(lexicalFormHandles),
        m_datatypeIDs(datatypeIDs),
        m_dataPool(dataPool)
    {
    }

    virtual ~Datatype() { }

    // Empties the table and gives it fresh storage; may intern the family's
    // fixed resources. The capacity is a sizing hint.
    virtual void initialize(size_t initialResourceCapacity) = 0;

    // Sequential variants do nothing; parallel ones re-shard their insertion
    // counters.
    virtual void setNumberOfThreads(size_t numberOfThreads) = 0;

    // value becomes the resource's value, with datatype ID datatypeID.
    virtual void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const = 0;

    // lexicalForm becomes the lexical form, datatypeIRI the canonical IRI of
    // datatypeID ("internal:iri-reference" and "internal:blank-node" for the
    // first two families).
    virtual void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const = 0;

    virtual void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const = 0;

    // The resource ID of the value, or INVALID_RESOURCE_ID when it is not
    // interned; nothing is added.
    virtual ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const = 0;

    // Parses the lexical form as the factory does (an invalid form throws),
    // then as above.
    virtual ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const = 0;

    virtual ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const = 0;

    // The resource ID of the value, interning it first when it is new.
    // usageContext may be null.
    virtual ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) = 0;

    virtual ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) = 0;

    virtual ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) = 0;

    // Writes the family's section: its class name as a tag, then its tables.
    virtual void save(OutputStream& outputStream) const = 0;

    // Reads that section, replacing the table; refuses another tag or a
    // damaged section with "Invalid input file: cannot load <class>.". Runs
    // after the dictionary has loaded its counter, its arrays and the pool,
    // so the family can check what it loads against them.
    virtual void load(InputStream& inputStream) = 0;

    // Forgets every resource made since the mark: the family's tables drop
    // their entries, and give back the room they grew by where they can.
    // The dictionary then gives back the pool and the ID slots. Requires:
    // nobody else uses the dictionary, and nothing names such a resource.
    // A family that keeps no table has nothing to do.
    virtual void discardResourcesSince(const DictionaryMark& mark) noexcept { (void)mark; }

    // A new node named after the class, with the integer item "Aggregate
    // size".
    virtual std::unique_ptr<ComponentStatistics> getComponentStatistics() const = 0;

protected:

    // Steps 1 and 2 of the new-resource steps, sequential variant. Throws
    // "The capacity of Zarvo for the number of resources has been exceeded."
    // without moving the counter, or "The arrays for resolving resource IDs
    // to lexical handles and datatypes are full." (the ID then stays taken).
    ResourceID newResourceIDSequential() {
        const ResourceID resourceID = m_nextResourceID.load(std::memory_order_relaxed);
        if (resourceID >= RESOURCE_ID_LIMIT)
            reportResourceCapacityExceeded();
        m_nextResourceID.store(resourceID + 1, std::memory_order_relaxed);
        ensureResourceMappingCapacity(resourceID);
        return resourceID;
    }

    // Steps 1 and 2, parallel variant: from the usage context's block when
    // there is one (reserving a new block of 1024 IDs when it is used up),
    // else straight from the counter. Same failures as above.
    ResourceID newResourceIDConcurrent(DictionaryUsageContext* usageContext) {
        ResourceID resourceID;
        if (usageContext != nullptr && usageContext->m_nextResourceID < usageContext->m_endResourceID)
            resourceID = usageContext->m_nextResourceID++;
        else
            resourceID = takeResourceIDConcurrent(usageContext);
        ensureResourceMappingCapacity(resourceID);
        return resourceID;
    }

    template<bool concurrent>
    ResourceID newResourceID(DictionaryUsageContext* usageContext) {
        if constexpr (concurrent)
            return newResourceIDConcurrent(usageContext);
        else
            return newResourceIDSequential();
    }

    // Step 3: reserves n bytes of the pool; throws "Memory exhausted." with
    // the cause "The data pool is full: ..." (DataPool::reportFull).
    uint64_t reserveDataPoolEntrySequential(uint64_t n) {
        const uint64_t offset = m_dataPool.reserve(n);
        if (offset == 0)
            m_dataPool.reportFull(n);
        return offset;
    }

    uint64_t reserveDataPoolEntryConcurrent(uint64_t n, DictionaryUsageContext* usageContext) {
        const uint64_t offset = m_dataPool.reserveConcurrent(n, usageContext);
        // With a usage context the pool was asked for a whole window.
        if (offset == 0)
            m_dataPool.reportFull(usageContext != nullptr ? n + DictionaryUsageContext::POOL_WINDOW_EXTRA_SIZE : n);
        return offset;
    }

    template<bool concurrent>
    uint64_t reserveDataPoolEntry(uint64_t n, DictionaryUsageContext* usageContext) {
        if constexpr (concurrent)
            return reserveDataPoolEntryConcurrent(n, usageContext);
        else
            return reserveDataPoolEntrySequential(n);
    }

    // Step 4 (first half): writes both slots of the ID. The family publishes
    // the resource in its table afterwards (a release store in parallel
    // tables makes these writes visible with it).
    // Requires: the arrays reach resourceID (steps 1 and 2 done).
    void setResourceMapping(ResourceID resourceID, LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID) noexcept {
        m_lexicalFormHandles[static_cast<size_t>(resourceID)] = lexicalFormHandle;
        m_datatypeIDs[static_cast<size_t>(resourceID)] = datatypeID;
    }

    // Makes both ID arrays reach resourceID + 1 items; throws "The arrays
    // for resolving resource IDs to lexical handles and datatypes are
    // full.".
    void ensureResourceMappingCapacity(ResourceID resourceID) {
        const size_t needed = static_cast<size_t>(resourceID) + 1;
        if (!m_lexicalFormHandles.ensureEndAtLeast(needed) || !m_datatypeIDs.ensureEndAtLeast(needed))
            reportResourceMappingFull();
    }

    // For load: returns true iff resourceID was handed out (0 < ID <
    // counter) and its slots hold the given handle and datatype ID, i.e. a
    // table entry that names it agrees with the dictionary's arrays.
    bool isLoadedResourceConsistent(ResourceID resourceID, LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID) const noexcept {
        return resourceID != INVALID_RESOURCE_ID &&
            resourceID < m_nextResourceID.load(std::memory_order_relaxed) &&
            resourceID < m_lexicalFormHandles.getEnd() &&
            resourceID < m_datatypeIDs.getEnd() &&
            m_lexicalFormHandles[static_cast<size_t>(resourceID)] == lexicalFormHandle &&
            m_datatypeIDs[static_cast<size_t>(resourceID)] == datatypeID;
    }

    // For load: the number of resource IDs below the counter (and inside
    // the datatype ID array) whose datatype ID satisfies isCounted. A table
    // that holds fewer entries misses resources, which could then be
    // interned a second time.
    template<typename IsCounted>
    uint64_t countLoadedResources(IsCounted&& isCounted) const {
        const uint64_t nextResourceID = m_nextResourceID.load(std::memory_order_relaxed);
        const uint64_t end = nextResourceID < m_datatypeIDs.getEnd() ? nextResourceID : m_datatypeIDs.getEnd();
        const DatatypeID* const datatypeIDs = m_datatypeIDs.getData();
        uint64_t count = 0;
        for (uint64_t resourceID = 1; resourceID < end; ++resourceID)
            if (isCounted(datatypeIDs[resourceID]))
                ++count;
        return count;
    }

    [[noreturn]] static void reportResourceCapacityExceeded();

    [[noreturn]] static void reportResourceMappingFull();

    // The four objects shared with the owning Dictionary (its fields).
    // The counter is advanced atomically in parallel variants and with plain
    // relaxed operations in sequential ones.
    std::atomic<ResourceID>& m_nextResourceID;
    MemoryRegion<LexicalFormHandle>& m_lexicalFormHandles;
    MemoryRegion<DatatypeID>& m_datatypeIDs;
    DataPool& m_dataPool;

private:

    // Step 1 in the parallel variant when the usage context (if any) has no
    // ID left.
    ResourceID takeResourceIDConcurrent(DictionaryUsageContext* usageContext);

};

#endif // ZARVO_DICTIONARY_DATATYPE_H
