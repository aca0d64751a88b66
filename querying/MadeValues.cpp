#include "querying/MadeValues.h"

#include "dictionary/Dictionary.h"
#include "dictionary/ResourceIdentity.h"
#include "util/ValueMemory.h"

MadeValues::MadeValues(const Dictionary& dictionary, ValueMemory& valueMemory) noexcept :
    m_dictionary(dictionary),
    m_valueMemory(valueMemory),
    m_values(),
    m_indexes(),
    m_keptBytes(0)
{
}

MadeValues::MadeValues(const MadeValues& source, ValueMemory& valueMemory) :
    MadeValues(source.m_dictionary, valueMemory)
{
    // The table is whole once the delegated constructor is done, so a copy
    // that fails is given back by the destructor.
    for (const Entry& entry : source.m_values) {
        chargeGrowth();
        m_values.push_back(Entry{ ResourceValue(&m_valueMemory), entry.m_storedResourceID });
        m_values.back().m_value = entry.m_value;
    }
    m_indexes = source.m_indexes;
}

MadeValues::~MadeValues() {
    m_indexes.clear();
    m_values.clear();
    m_valueMemory.release(m_keptBytes);
}

void MadeValues::chargeGrowth() {
    // The entry and its index node, then, when the vector must grow, the
    // entries it grows by (the vector doubles, so this is paid rarely).
    uint64_t bytes = KEPT_BYTES_PER_VALUE;
    size_t capacity = m_values.capacity();
    if (m_values.size() == capacity) {
        const size_t newCapacity = capacity < 16 ? 16 : 2 * capacity;
        bytes += static_cast<uint64_t>(newCapacity - capacity) * sizeof(Entry);
        capacity = newCapacity;
    }
    m_valueMemory.chargeKeptValues(bytes, m_values.size());
    m_keptBytes += bytes;
    try {
        m_values.reserve(capacity);
    }
    catch (...) {
        m_keptBytes -= bytes;
        m_valueMemory.release(bytes);
        throw;
    }
}

size_t MadeValues::find(const ResourceValue& value, uint64_t hashCode) const noexcept {
    const auto range = m_indexes.equal_range(hashCode);
    for (auto iterator = range.first; iterator != range.second; ++iterator)
        if (isSameResource(m_values[iterator->second].m_value, value))
            return iterator->second;
    return SIZE_MAX;
}

const MadeValues::Entry* MadeValues::getEntry(ResourceID resourceID) const noexcept {
    if (!isMadeValueID(resourceID) || resourceID - FIRST_MADE_VALUE_ID >= m_values.size())
        return nullptr;
    return &m_values[static_cast<size_t>(resourceID - FIRST_MADE_VALUE_ID)];
}

ResourceID MadeValues::resolveResource(ThreadContext& threadContext, const ResourceValue& value) {
    if (value.isUndefined())
        return INVALID_RESOURCE_ID;
    // A value made before keeps its ID, even should another request have
    // added it to the dictionary meanwhile.
    const uint64_t hashCode = hashResourceIdentity(value);
    if (!m_values.empty()) {
        const size_t index = find(value, hashCode);
        if (index != SIZE_MAX)
            return FIRST_MADE_VALUE_ID + index;
    }
    const ResourceID resourceID = m_dictionary.tryResolveResource(threadContext, value);
    if (resourceID != INVALID_RESOURCE_ID)
        return resourceID;
    chargeGrowth();
    // The vector has room, so adding the entry moves nothing; copying the
    // value charges its bytes.
    m_values.push_back(Entry{ ResourceValue(&m_valueMemory), INVALID_RESOURCE_ID });
    try {
        m_values.back().m_value = value;
        m_indexes.emplace(hashCode, m_values.size() - 1);
    }
    catch (...) {
        m_values.pop_back();
        throw;
    }
    return FIRST_MADE_VALUE_ID + (m_values.size() - 1);
}

ResourceID MadeValues::tryResolveResource(ThreadContext& threadContext, const ResourceValue& value) const {
    if (value.isUndefined())
        return INVALID_RESOURCE_ID;
    if (!m_values.empty()) {
        const size_t index = find(value, hashResourceIdentity(value));
        if (index != SIZE_MAX)
            return FIRST_MADE_VALUE_ID + index;
    }
    return m_dictionary.tryResolveResource(threadContext, value);
}

bool MadeValues::getResource(ResourceID resourceID, ResourceValue& value) const {
    if (!isMadeValueID(resourceID))
        return m_dictionary.getResource(resourceID, value);
    const Entry* const entry = getEntry(resourceID);
    if (entry == nullptr)
        return false;
    value = entry->m_value;
    return true;
}

bool MadeValues::getResource(ResourceID resourceID, ResourceType& resourceType, std::string& lexicalForm, std::string& datatypeIRI) const {
    if (!isMadeValueID(resourceID))
        return m_dictionary.getResource(resourceID, resourceType, lexicalForm, datatypeIRI);
    const Entry* const entry = getEntry(resourceID);
    if (entry == nullptr)
        return false;
    const DatatypeID datatypeID = entry->m_value.getDatatypeID();
    Dictionary::toLexicalForm(entry->m_value, lexicalForm);
    if (datatypeID == D_IRI_REFERENCE || datatypeID == D_BLANK_NODE) {
        resourceType = static_cast<ResourceType>(datatypeID);
        datatypeIRI.clear();
    }
    else {
        resourceType = LITERAL;
        datatypeIRI = Dictionary::getDatatypeIRIsByID()[datatypeID];
    }
    return true;
}

bool MadeValues::getResource(ResourceID resourceID, std::string& lexicalForm, DatatypeID& datatypeID) const {
    if (!isMadeValueID(resourceID))
        return m_dictionary.getResource(resourceID, lexicalForm, datatypeID);
    const Entry* const entry = getEntry(resourceID);
    if (entry == nullptr)
        return false;
    Dictionary::toLexicalForm(entry->m_value, lexicalForm);
    datatypeID = entry->m_value.getDatatypeID();
    return true;
}

void MadeValues::internResources(Dictionary& dictionary, ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    for (const uint32_t argumentIndex : argumentIndexes) {
        const ResourceID resourceID = argumentsBuffer[argumentIndex];
        if (getEntry(resourceID) == nullptr)
            continue;
        Entry& entry = m_values[static_cast<size_t>(resourceID - FIRST_MADE_VALUE_ID)];
        if (entry.m_storedResourceID == INVALID_RESOURCE_ID)
            entry.m_storedResourceID = dictionary.resolveResource(threadContext, nullptr, entry.m_value);
    }
}

ResourceID MadeValues::getInternedResourceID(ResourceID resourceID) const noexcept {
    if (!isMadeValueID(resourceID))
        return resourceID;
    const Entry* const entry = getEntry(resourceID);
    return entry == nullptr ? INVALID_RESOURCE_ID : entry->m_storedResourceID;
}
