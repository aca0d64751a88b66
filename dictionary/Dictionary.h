#ifndef ZARVO_DICTIONARY_DICTIONARY_H
#define ZARVO_DICTIONARY_DICTIONARY_H

// Dictionary: maps every resource of a data store (IRI, blank node,
// literal) to a 64-bit resource ID and back. It owns one Datatype per
// registered family, the next-resource-ID counter, the two arrays that give
// every resource ID its lexical form handle and its datatype ID, and the
// DataPool in which the families keep their entries; it routes every
// request to the family that a datatype ID or IRI selects.
//
// Reserved IDs after initialize: 0 names nothing, owl:sameAs is 1,
// owl:differentFrom 2, false 3, true 4; the first other resource gets 5.
//
// The static half is the process-wide registry of datatype factories,
// filled before main by the families' static registrars and read-only
// afterwards, and the parsing and printing of ResourceValues through it.
//
// Threading: in a parallel dictionary resolveResource, tryResolveResource
// and getResource may be called by any number of threads at once, each
// with its own ThreadContext (and a usage context that serves that thread
// only); the dictionary takes no lock, the datatypes synchronise. A
// sequential dictionary is used by one thread at a time. Construction,
// initialize, setNumberOfThreads, save, load, getComponentStatistics and
// destruction run while no other thread uses the dictionary. A reader that
// takes an ID by counting may meet one whose slots are not yet written.
//
// Ownership: the dictionary owns its datatypes, arrays and pool, which hold
// references to each other, so it is never copied or moved. The memory
// manager is borrowed and must outlive it.
//
// Saved form (written in store files: do not change): the tag
// "Dictionary", the handle array and the datatype-ID array as memory
// regions, the counter (u64), the "DataPool" section, then every
// datatype's section in ascending datatype-ID order.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeFactory.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/ResourceValue.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/LoadedResourceIDs.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"
#include "util/ResourceType.h"
#include "util/Unmovable.h"

class Prefixes;
class ThreadContext;

class Dictionary : private Unmovable {

public:

    // Creates one Datatype per registered factory, ordered by smallest
    // datatype ID. Nothing has storage until initialize or load.
    Dictionary(MemoryManager& memoryManager, bool parallel);

    ~Dictionary();

    bool isParallel() const noexcept { return m_parallel; }

    // Drops every resource, reserves the arrays and the pool anew, commits
    // room for initialResourceCapacity resources (none for 0) and lets every
    // datatype initialise in ascending ID order, which interns IDs 1 to 4.
    // Throws "Cannot initialize the lexical form handles array in the
    // dictionary.", "Cannot initialize the datatype IDs array in the
    // dictionary.", "Cannot reserve a sufficient amount of memory for the
    // resources in the dictionary." or the pool's and datatypes' messages.
    void initialize(size_t initialResourceCapacity);

    // Passes the count to every datatype; 0 counts as 1.
    void setNumberOfThreads(size_t numberOfThreads);

    // One past the largest ID handed out. A plain read.
    ResourceID getNextResourceID() const noexcept { return m_nextResourceID.load(std::memory_order_relaxed); }

    // The datatype-ID slot of the ID, unchecked.
    // Requires: resourceID < getNextResourceID().
    DatatypeID getResourceDatatypeID(ResourceID resourceID) const noexcept { return m_datatypeIDs[static_cast<size_t>(resourceID)]; }

    // ---- Resolving: the ID of the resource, interning it when it is new.
    // All return INVALID_RESOURCE_ID for the undefined resource. usageContext
    // may be null (every caller except the importers passes null).

    // By text. An IRI reference or blank node ignores datatypeIRI; a literal
    // goes to the family that accepts datatypeIRI. Throws "Datatype IRI
    // '<iri>' is unknown." and "Unknown resource type.".
    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI) {
        switch (resourceType) {
        case UNDEFINED_RESOURCE:
            return INVALID_RESOURCE_ID;
        case IRI_REFERENCE:
            return getDatatypeForID(D_IRI_REFERENCE).resolveResource(threadContext, usageContext, lexicalForm, D_IRI_REFERENCE);
        case BLANK_NODE:
            return getDatatypeForID(D_BLANK_NODE).resolveResource(threadContext, usageContext, lexicalForm, D_BLANK_NODE);
        case LITERAL:
            return getDatatypeForIRI(datatypeIRI).resolveResource(threadContext, usageContext, lexicalForm, datatypeIRI);
        default:
            reportUnknownResourceType();
        }
    }

    // By value. A datatype ID without a registered family throws "Datatype
    // ID '<n>' is unknown.".
    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
        const DatatypeID datatypeID = resourceValue.getDatatypeID();
        if (datatypeID == D_INVALID_DATATYPE_ID)
            return INVALID_RESOURCE_ID;
        return getDatatypeForID(datatypeID).resolveResource(threadContext, usageContext, resourceValue);
    }

    // By lexical form and datatype ID.
    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) {
        if (datatypeID == D_INVALID_DATATYPE_ID)
            return INVALID_RESOURCE_ID;
        return getDatatypeForID(datatypeID).resolveResource(threadContext, usageContext, lexicalForm, datatypeID);
    }

    // ---- Looking up: the ID, or INVALID_RESOURCE_ID when the resource is
    // not interned; never adds anything. Same errors as above; an invalid
    // lexical form throws the family's message.

    ResourceID tryResolveResource(ThreadContext& threadContext, ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI) const {
        switch (resourceType) {
        case UNDEFINED_RESOURCE:
            return INVALID_RESOURCE_ID;
        case IRI_REFERENCE:
            return getDatatypeForID(D_IRI_REFERENCE).tryResolveResource(threadContext, lexicalForm, D_IRI_REFERENCE);
        case BLANK_NODE:
            return getDatatypeForID(D_BLANK_NODE).tryResolveResource(threadContext, lexicalForm, D_BLANK_NODE);
        case LITERAL:
            return getDatatypeForIRI(datatypeIRI).tryResolveResource(threadContext, lexicalForm, datatypeIRI);
        default:
            reportUnknownResourceType();
        }
    }

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
        const DatatypeID datatypeID = resourceValue.getDatatypeID();
        if (datatypeID == D_INVALID_DATATYPE_ID)
            return INVALID_RESOURCE_ID;
        return getDatatypeForID(datatypeID).tryResolveResource(threadContext, resourceValue);
    }

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const {
        if (datatypeID == D_INVALID_DATATYPE_ID)
            return INVALID_RESOURCE_ID;
        return getDatatypeForID(datatypeID).tryResolveResource(threadContext, lexicalForm, datatypeID);
    }

    // ---- Reading back. Each returns false, outputs untouched, when the ID
    // is not below the counter; otherwise fills the outputs and returns
    // true. ID 0 gives the undefined resource. An ID whose datatype slot is
    // 0 (a gap, or a resource still being written) throws "Datatype ID '0'
    // is unknown.". No lock is taken.

    // For ID 0 only the value's datatype ID is set (to 0).
    bool getResource(ResourceID resourceID, ResourceValue& resourceValue) const {
        if (resourceID >= getNextResourceID())
            return false;
        if (resourceID == INVALID_RESOURCE_ID)
            resourceValue.setDatatypeID(D_INVALID_DATATYPE_ID);
        else {
            const DatatypeID datatypeID = m_datatypeIDs[static_cast<size_t>(resourceID)];
            getDatatypeForID(datatypeID).getResource(m_lexicalFormHandles[static_cast<size_t>(resourceID)], datatypeID, resourceValue);
        }
        return true;
    }

    // The datatype IRI is empty for IRI references and blank nodes.
    bool getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const;

    bool getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const;

    // ---- Administration.

    // Where the dictionary stands now, for discardResourcesSince.
    DictionaryMark getMark() const noexcept { return DictionaryMark{ getNextResourceID(), m_dataPool.getNextFreeOffset() }; }

    // Forgets every resource made since the mark, which an operation that
    // failed made (the values that the rules of a failed materialisation
    // computed): the families drop them, the pool, the ID slots and the
    // tables give back the room they took where they can, and the next new
    // resource gets the mark's ID again. Requires: nobody else uses the
    // dictionary (the store is held exclusively), and no fact, rule plan or
    // caller names such a resource.
    void discardResourcesSince(const DictionaryMark& mark) noexcept;

    void save(OutputStream& outputStream) const;

    // Replaces the contents by a saved section. Refuses a damaged or
    // foreign section with "Invalid input file: cannot load Dictionary." (or
    // the pool's and families' messages); also "Not enough memory to load
    // the memory region." and "Premature end of file.". After any failure
    // the dictionary is empty and usable, as after initialize(0).
    void load(InputStream& inputStream);

    // The IDs that name a resource, for the sections loaded after this
    // one; valid while the dictionary is not changed.
    LoadedResourceIDs getLoadedResourceIDs() const;

    // "Dictionary": the pool's and every datatype's component, and the items
    // "Resource mapping size", "Aggregate size" and "Number of resources".
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

    // ---- Values through the registry, without a dictionary.

    // Undefined type: the undefined value. IRI references and blank nodes go
    // to the families of IDs 1 and 2; a literal to the family that accepts
    // the datatype IRI ("Datatype IRI '<iri>' is unknown."). Other types:
    // "Unknown resource type.".
    static void parseResourceValue(ResourceValue& resourceValue, ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI);

    // Datatype ID 0: the undefined value; an ID without a registered family:
    // "Datatype ID '<n>' is unknown.".
    static void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID);

    // "UNDEF" for the undefined value.
    static void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm);

    // "UNDEF" for the undefined value.
    static void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText);

    // EBV_ERROR for the undefined value.
    static uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue);

    // ---- The registry (filled before main; read-only afterwards).

    static void registerDatatypeFactory(DatatypeFactory& datatypeFactory);

    static void unregisterDatatypeFactory(DatatypeFactory& datatypeFactory);

    // In registration order.
    static std::vector<DatatypeFactory*>& getRegisteredDatatypeFactories();

    // Null where no factory registered the ID.
    static std::array<DatatypeFactory*, NUMBER_OF_DATATYPE_IDS>& getDatatypeFactoriesByID();

    // The canonical IRI of every registered ID; empty elsewhere.
    static std::array<std::string, NUMBER_OF_DATATYPE_IDS>& getDatatypeIRIsByID();

    // Every registered IRI, canonical and further, to its ID.
    static std::map<std::string, DatatypeID>& getDatatypeIDsByIRI();

private:

    // The datatype of the ID; throws "Datatype ID '<n>' is unknown." when no
    // family serves it (0, 18 to 255, or a gap).
    Datatype& getDatatypeForID(DatatypeID datatypeID) const {
        Datatype* datatype = m_datatypesByID[datatypeID];
        if (datatype == nullptr)
            reportUnknownDatatypeID(datatypeID);
        return *datatype;
    }

    Datatype& getDatatypeForIRI(const std::string& datatypeIRI) const {
        auto iterator = m_datatypesByIRI.find(datatypeIRI);
        if (iterator == m_datatypesByIRI.end())
            reportUnknownDatatypeIRI(datatypeIRI);
        return *iterator->second;
    }

    static const DatatypeFactory& getDatatypeFactoryForID(DatatypeID datatypeID);

    // Throws "Invalid input file: cannot load Dictionary." unless the loaded
    // counter, arrays and handles agree with each other and with the pool.
    void checkLoadedResourceMapping() const;

    void doLoad(InputStream& inputStream);

    [[noreturn]] static void reportUnknownResourceType();

    [[noreturn]] static void reportUnknownDatatypeID(DatatypeID datatypeID);

    [[noreturn]] static void reportUnknownDatatypeIRI(const std::string& datatypeIRI);

    [[noreturn]] static void reportInvalidInputFile();

    // Advanced by the datatypes (atomically in a parallel dictionary);
    // reset by initialize and load.
    std::atomic<ResourceID> m_nextResourceID;
    // Item i: the handle and the datatype ID of resource i. Written by the
    // datatypes (each slot once, before the resource is published); the
    // reservations change only in initialize, load and the destructor.
    MemoryRegion<LexicalFormHandle> m_lexicalFormHandles;
    MemoryRegion<DatatypeID> m_datatypeIDs;
    DataPool m_dataPool;
    // Immutable after construction.
    MemoryManager& m_memoryManager;
    const bool m_parallel;
    std::vector<std::unique_ptr<Datatype>> m_datatypes;     // by smallest datatype ID
    std::unordered_map<std::string, Datatype*> m_datatypesByIRI;
    std::array<Datatype*, NUMBER_OF_DATATYPE_IDS> m_datatypesByID;

};

#endif // ZARVO_DICTIONARY_DICTIONARY_H
