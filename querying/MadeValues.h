#ifndef ZARVO_QUERYING_MADEVALUES_H
#define ZARVO_QUERYING_MADEVALUES_H

// MadeValues: the values that a query makes while it runs and that the
// store's dictionary does not hold (what a BIND computes, say
// CONCAT(STR(?s), "-x")), under resource IDs of the query's own.
//
// A query only reads the store, so what it makes must not stay in the
// store's dictionary once it ends: a read-only request would otherwise fill
// the store for good. A made value gets an ID at or above
// FIRST_MADE_VALUE_ID, above every ID that a dictionary hands out, so that
// it names nothing in the store: it matches no triple (no stored triple
// holds a resource that the dictionary lacks), while joins, DISTINCT and
// BIND compare it as any other ID, since one value always gets one ID
// (a value is looked up here first, then in the dictionary, and added here
// only when neither holds it; isSameResource decides as the dictionary
// would). The plan reads the values back through getResource, which serves
// every ID of its buffer. The values and what finds them are charged to the
// plan's ValueMemory and go with the plan (PlanValues.h).
//
// A caller that keeps answer IDs after the plan is gone (the C interface,
// the Java bridge) interns the made values among them (internResources) and
// hands out their dictionary IDs (getInternedResourceID): the caller then
// refers to them, and the store must be able to name them.
//
// Threading: one thread at a time, the one that runs the plan (the
// dictionary is read and, by getStoredResourceID, written with that
// thread's context). Ownership: the dictionary and the account are
// borrowed and outlive the table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/DatatypeID.h"
#include "dictionary/ResourceValue.h"
#include "util/ResourceID.h"
#include "util/ResourceType.h"
#include "util/Unmovable.h"

class Dictionary;
class ThreadContext;
class ValueMemory;

class MadeValues : private Unmovable {

public:

    // The first ID of a made value; every made ID is at or above it.
    static constexpr ResourceID FIRST_MADE_VALUE_ID = static_cast<ResourceID>(1) << 63;

    static bool isMadeValueID(ResourceID resourceID) noexcept { return resourceID >= FIRST_MADE_VALUE_ID; }

    MadeValues(const Dictionary& dictionary, ValueMemory& valueMemory) noexcept;

    // The same values under the same IDs, charged to another account (for
    // a clone of the plan).
    MadeValues(const MadeValues& source, ValueMemory& valueMemory);

    ~MadeValues();

    uint64_t getNumberOfValues() const noexcept { return m_entries.size(); }

    // The ID of the value: the made one when the query made it before, the
    // dictionary's when the dictionary holds it, otherwise a new made ID;
    // 0 for the undefined value. Throws "Memory exhausted." when the value
    // and its entry do not fit into the account.
    ResourceID resolveResource(ThreadContext& threadContext, const ResourceValue& value);

    // The same, without adding anything: 0 when neither holds the value.
    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& value) const;

    // ---- Reading back: a made ID from this table, any other from the
    // dictionary, as Dictionary::getResource reads it (false, outputs
    // untouched, when neither holds the ID).

    bool getResource(ResourceID resourceID, ResourceValue& value) const;

    // The datatype IRI is empty for IRI references and blank nodes.
    bool getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const;

    bool getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const;

    // Interns in the store's dictionary each made value whose ID the buffer
    // holds at one of the positions, remembering its dictionary ID. Throws
    // the dictionary's errors ("Memory exhausted." when its data pool is
    // full); what was interned before stays.
    void internResources(Dictionary& dictionary, ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes);

    // The ID of the resource in the store's dictionary: the ID itself
    // unless it is made, the dictionary's for a made value that
    // internResources interned, 0 for any other.
    ResourceID getInternedResourceID(ResourceID resourceID) const noexcept;

private:

    // A made value: its bytes lie in one of the blocks.
    struct Entry {
        const uint8_t* m_data;
        uint64_t m_dataSize;
        uint64_t m_hashCode;                // hashResourceIdentity
        ResourceID m_storedResourceID;      // the dictionary's, once interned; 0 before
        DatatypeID m_datatypeID;
    };

    // The bytes of the values are packed into blocks of this size; a value
    // of more than a quarter of it gets a block of its own.
    static constexpr uint64_t BLOCK_SIZE = 64 << 10;

    // The index of the made value, or SIZE_MAX.
    size_t find(const ResourceValue& value, uint64_t hashCode) const noexcept;

    // The entry of a made ID, or null.
    const Entry* getEntry(ResourceID resourceID) const noexcept;

    // Adds the value, charging its bytes, its entry and the index's growth
    // before anything is allocated; returns its index.
    size_t add(const uint8_t* data, uint64_t dataSize, DatatypeID datatypeID, uint64_t hashCode, ResourceID storedResourceID);

    // Room for the bytes in the blocks, charged.
    uint8_t* allocateBytes(uint64_t dataSize);

    // Enters the entry into the index, which has room.
    void enterIntoIndex(size_t index) noexcept;

    void chargeKept(uint64_t bytes);

    const Dictionary& m_dictionary;                         // the store's; immutable after construction
    ValueMemory& m_valueMemory;                             // the plan's; immutable after construction
    std::vector<Entry> m_entries;                           // made ID - FIRST_MADE_VALUE_ID is the index
    std::vector<uint64_t> m_buckets;                        // entry index + 1, 0 when empty; a power of two, at most half full
    std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
    uint8_t* m_nextByte;                                    // in the last block of BLOCK_SIZE
    uint64_t m_bytesLeft;                                   // from m_nextByte to the end of that block
    uint64_t m_keptBytes;                                   // charged for all of it

};

#endif // ZARVO_QUERYING_MADEVALUES_H
