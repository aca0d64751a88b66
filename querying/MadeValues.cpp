/*
 * Gives values computed by a running query IDs of their own and reads them back by those IDs.
 * Resolving hashes a value, probes an open-addressing index over the entries, asks the dictionary
 * next, and appends an entry only when both fail. An ID is the entry's position plus a fixed base,
 * so entries are never removed or reordered. Their bytes sit in blocks that stay put while the
 * entry vector grows, which keeps the data pointers valid. Storage growth is charged to the
 * account, and the running total is given back on destruction.
 */
#include "querying/MadeValues.h"

#include <cstring>

#include "dictionary/Dictionary.h"
#include "dictionary/ResourceIdentity.h"
#include "util/ValueMemory.h"

MadeValues::MadeValues(const Dictionary& dictionary, ValueMemory& valueMemory) noexcept :
    m_dictionary(dictionary),
    m_valueMemory(valueMemory),
    m_entries(),
    m_buckets(),
    m_blocks(),
    m_nextByte(nullptr),
    m_bytesLeft(0),
    m_keptBytes(0)
{
}

// Entries are added in the source's order, so each lands at the same index and keeps its ID. Their
// bytes are copied into this table's own blocks, and dictionary IDs already remembered are carried
// over.
MadeValues::MadeValues(const MadeValues& source, ValueMemory& valueMemory) :
    MadeValues(source.m_dictionary, valueMemory)
{
    // The table is whole once the delegated constructor is done, so a copy
    // that fails is given back by the destructor.
    for (const Entry& entry : source.m_entries)
        (void)add(entry.m_data, entry.m_dataSize, entry.m_datatypeID, entry.m_hashCode, entry.m_storedResourceID);
}

// Assigning empty vectors frees the storage first, so the account is not credited while the memory
// is still held.
MadeValues::~MadeValues() {
    m_buckets = std::vector<uint64_t>();
    m_entries = std::vector<Entry>();
    m_blocks = std::vector<std::unique_ptr<uint8_t[]>>();
    m_valueMemory.release(m_keptBytes);
}

// The total grows only once the charge has gone through, so a charge that throws is not released
// later by the destructor.
void MadeValues::chargeKept(uint64_t bytes) {
    m_valueMemory.chargeKeptValues(bytes, m_entries.size());
    m_keptBytes += bytes;
}

uint8_t* MadeValues::allocateBytes(uint64_t dataSize) {
    if (dataSize <= m_bytesLeft) {
        uint8_t* const bytes = m_nextByte;
        m_nextByte += dataSize;
        m_bytesLeft -= dataSize;
        return bytes;
    }
    // BLOCK_SIZE / 4 is 16384 bytes. A value of 20000 bytes that does not fit into the current
    // block gets a block of exactly its size, and the current block stays open for smaller values.
    // Starting a new shared block therefore abandons fewer than 16384 bytes of the old one.
    const bool ownBlock = dataSize > BLOCK_SIZE / 4;
    const uint64_t blockSize = ownBlock ? dataSize : BLOCK_SIZE;
    // Room for the pointer is made before the block is allocated, so emplace_back cannot fail and
    // leak the new array.
    if (m_blocks.size() == m_blocks.capacity())
        m_blocks.reserve(m_blocks.empty() ? 16 : 2 * m_blocks.size());
    if (ownBlock)
        m_valueMemory.chargeValue(blockSize);
    else
        m_valueMemory.chargeKeptValues(blockSize, m_entries.size());
    m_keptBytes += blockSize;
    m_blocks.emplace_back(new uint8_t[static_cast<size_t>(blockSize)]);
    uint8_t* const block = m_blocks.back().get();
    if (!ownBlock) {
        m_nextByte = block + dataSize;
        m_bytesLeft = blockSize - dataSize;
    }
    return block;
}

// Probes linearly from the hash's bucket. The mask works because the number of buckets is a power
// of two, and the loop ends because at least half of them are empty.
void MadeValues::enterIntoIndex(size_t index) noexcept {
    const size_t mask = m_buckets.size() - 1;
    for (size_t bucket = static_cast<size_t>(m_entries[index].m_hashCode) & mask; ; bucket = (bucket + 1) & mask)
        if (m_buckets[bucket] == 0) {
            m_buckets[bucket] = index + 1;
            return;
        }
}

size_t MadeValues::add(const uint8_t* data, uint64_t dataSize, DatatypeID datatypeID, uint64_t hashCode, ResourceID storedResourceID) {
    // The entries and the index grow by doubling; each growth is charged
    // before it is made, and a failure leaves the table as it was.
    const size_t index = m_entries.size();
    if (index == m_entries.capacity()) {
        const size_t capacity = index < 16 ? 16 : 2 * index;
        chargeKept(static_cast<uint64_t>(capacity - index) * sizeof(Entry));
        m_entries.reserve(capacity);
    }
    // Keeps the index at most half full: 32 buckets serve 16 entries, and the 17th needs 34, so
    // the index doubles to 64.
    if (2 * (index + 1) > m_buckets.size()) {
        const size_t numberOfBuckets = m_buckets.empty() ? 32 : 2 * m_buckets.size();
        chargeKept(static_cast<uint64_t>(numberOfBuckets) * sizeof(uint64_t));
        std::vector<uint64_t> buckets(numberOfBuckets, 0);
        m_buckets.swap(buckets);
        // After the swap, buckets holds the old array, so it is the old size that is given back.
        // The new array was charged in full beforehand.
        m_valueMemory.release(static_cast<uint64_t>(buckets.size()) * sizeof(uint64_t));
        m_keptBytes -= static_cast<uint64_t>(buckets.size()) * sizeof(uint64_t);
        // A bucket position depends on the mask, so the existing entries have to be entered again.
        for (size_t entryIndex = 0; entryIndex < index; ++entryIndex)
            enterIntoIndex(entryIndex);
    }
    uint8_t* const bytes = allocateBytes(dataSize);
    // An empty value may get a null pointer when no shared block exists yet, and memcpy must not
    // be given one even for zero bytes.
    if (dataSize != 0)
        std::memcpy(bytes, data, static_cast<size_t>(dataSize));
    // Nothing from here on can throw, as the room was reserved above; a failure while getting the
    // bytes leaves no half-made entry behind.
    m_entries.push_back(Entry{ bytes, dataSize, hashCode, storedResourceID, datatypeID });
    enterIntoIndex(index);
    return index;
}

size_t MadeValues::find(const ResourceValue& value, uint64_t hashCode) const noexcept {
    if (m_buckets.empty())
        return SIZE_MAX;
    const ResourceBytes bytes = getResourceBytes(value);
    const size_t mask = m_buckets.size() - 1;
    // An empty bucket ends the search, which is sound because entries are never taken out of the
    // index. The hash comparison spares most byte comparisons, and isSameResource settles equal
    // hashes.
    for (size_t bucket = static_cast<size_t>(hashCode) & mask; m_buckets[bucket] != 0; bucket = (bucket + 1) & mask) {
        const Entry& entry = m_entries[static_cast<size_t>(m_buckets[bucket] - 1)];
        if (entry.m_hashCode == hashCode && isSameResource(ResourceBytes{ entry.m_datatypeID, entry.m_data, entry.m_dataSize }, bytes))
            return static_cast<size_t>(m_buckets[bucket] - 1);
    }
    return SIZE_MAX;
}

const MadeValues::Entry* MadeValues::getEntry(ResourceID resourceID) const noexcept {
    // The range test rejects IDs this table has not given out: with three entries the offsets 0 to
    // 2 are valid, and offset 3 yields null.
    if (!isMadeValueID(resourceID) || resourceID - FIRST_MADE_VALUE_ID >= m_entries.size())
        return nullptr;
    return &m_entries[static_cast<size_t>(resourceID - FIRST_MADE_VALUE_ID)];
}

ResourceID MadeValues::resolveResource(ThreadContext& threadContext, const ResourceValue& value) {
    if (value.isUndefined())
        return INVALID_RESOURCE_ID;
    // A value made before keeps its ID, even should another request have
    // added it to the dictionary meanwhile.
    const uint64_t hashCode = hashResourceIdentity(value);
    const size_t index = find(value, hashCode);
    if (index != SIZE_MAX)
        return FIRST_MADE_VALUE_ID + index;
    const ResourceID resourceID = m_dictionary.tryResolveResource(threadContext, value);
    if (resourceID != INVALID_RESOURCE_ID)
        return resourceID;
    return FIRST_MADE_VALUE_ID + add(value.getDataRaw(), value.getDataSize(), value.getDatatypeID(), hashCode, INVALID_RESOURCE_ID);
}

ResourceID MadeValues::tryResolveResource(ThreadContext& threadContext, const ResourceValue& value) const {
    if (value.isUndefined())
        return INVALID_RESOURCE_ID;
    const size_t index = find(value, hashResourceIdentity(value));
    if (index != SIZE_MAX)
        return FIRST_MADE_VALUE_ID + index;
    return m_dictionary.tryResolveResource(threadContext, value);
}

bool MadeValues::getResource(ResourceID resourceID, ResourceValue& value) const {
    if (!isMadeValueID(resourceID))
        return m_dictionary.getResource(resourceID, value);
    const Entry* const entry = getEntry(resourceID);
    if (entry == nullptr)
        return false;
    value.setData(entry->m_datatypeID, entry->m_data, entry->m_dataSize);
    return true;
}

namespace {

    // The lexical form of a made value: the text of an IRI, a blank node, a
    // string or a plain literal (with its '@' and tag) as it is stored,
    // without a copy of the value; any other as the dictionary writes it.
    void getMadeLexicalForm(DatatypeID datatypeID, const uint8_t* data, uint64_t dataSize, std::string& lexicalForm) {
        if (datatypeID <= D_RDF_PLAIN_LITERAL) {
            // The last stored byte is not part of the text, so four bytes give three characters.
            // The test for 0 keeps the unsigned subtraction from wrapping round.
            lexicalForm.assign(reinterpret_cast<const char*>(data), dataSize == 0 ? 0 : static_cast<size_t>(dataSize - 1));
            return;
        }
        ResourceValue value;
        value.setData(datatypeID, data, dataSize);
        Dictionary::toLexicalForm(value, lexicalForm);
    }

}

bool MadeValues::getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const {
    if (!isMadeValueID(resourceID))
        return m_dictionary.getResource(resourceID, resourceType, lexicalForm, datatypeIRI);
    const Entry* const entry = getEntry(resourceID);
    if (entry == nullptr)
        return false;
    getMadeLexicalForm(entry->m_datatypeID, entry->m_data, entry->m_dataSize, lexicalForm);
    if (entry->m_datatypeID == D_IRI_REFERENCE || entry->m_datatypeID == D_BLANK_NODE) {
        // The cast relies on ResourceType and DatatypeID using the same numbers for IRI references
        // and blank nodes.
        resourceType = static_cast<ResourceType>(entry->m_datatypeID);
        datatypeIRI.clear();
    }
    else {
        resourceType = LITERAL;
        datatypeIRI = Dictionary::getDatatypeIRIsByID()[entry->m_datatypeID];
    }
    return true;
}

bool MadeValues::getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const {
    if (!isMadeValueID(resourceID))
        return m_dictionary.getResource(resourceID, lexicalForm, datatypeID);
    const Entry* const entry = getEntry(resourceID);
    if (entry == nullptr)
        return false;
    getMadeLexicalForm(entry->m_datatypeID, entry->m_data, entry->m_dataSize, lexicalForm);
    datatypeID = entry->m_datatypeID;
    return true;
}

void MadeValues::internResources(Dictionary& dictionary, ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    for (const uint32_t argumentIndex : argumentIndexes) {
        const ResourceID resourceID = argumentsBuffer[argumentIndex];
        // Passes over dictionary IDs, 0 and made IDs outside the table.
        if (getEntry(resourceID) == nullptr)
            continue;
        Entry& entry = m_entries[static_cast<size_t>(resourceID - FIRST_MADE_VALUE_ID)];
        // A value found at several positions, or in a later call, is interned once. The buffer
        // keeps the made ID, so callers translate it with getInternedResourceID.
        if (entry.m_storedResourceID == INVALID_RESOURCE_ID) {
            // The dictionary reads a value, which the interning copies once
            // more; the copy is charged as values are.
            ResourceValue value(&m_valueMemory);
            value.setData(entry.m_datatypeID, entry.m_data, entry.m_dataSize);
            entry.m_storedResourceID = dictionary.resolveResource(threadContext, nullptr, value);
        }
    }
}

ResourceID MadeValues::getInternedResourceID(ResourceID resourceID) const noexcept {
    if (!isMadeValueID(resourceID))
        return resourceID;
    const Entry* const entry = getEntry(resourceID);
    return entry == nullptr ? INVALID_RESOURCE_ID : entry->m_storedResourceID;
}
