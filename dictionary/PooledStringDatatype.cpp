#include "dictionary/PooledStringDatatype.h"

template<class HashTableType>
ResourceID PooledStringDatatype<HashTableType>::lookUpText(const HashTableType& hashTable, ThreadContext& threadContext, std::string_view text) const {
    const uint64_t offset = hashTable.find(threadContext, text);
    return offset == 0 ? INVALID_RESOURCE_ID : m_dataPool.template getValue<ResourceID>(offset);
}

template<class HashTableType>
uint64_t PooledStringDatatype<HashTableType>::makeEntry(DictionaryUsageContext* usageContext, std::string_view text, DatatypeID datatypeID) {
    const ResourceID resourceID = newResourceID<IS_PARALLEL>(usageContext);
    const uint64_t entrySize = getStringEntrySize(text.size());
    const uint64_t offset = reserveDataPoolEntry<IS_PARALLEL>(entrySize, usageContext);
    if constexpr (!IS_PARALLEL) {
        // A sequential bucket holds 48 bits; an entry beyond them could
        // never be found again.
        if (offset >= SequentialStringPolicy::OFFSET_LIMIT)
            m_dataPool.reportBeyondOffsetLimit(SequentialStringPolicy::OFFSET_LIMIT);
    }
    uint8_t* const entry = m_dataPool.getDataFor(offset);
    std::memcpy(entry, &resourceID, sizeof(ResourceID));
    if (!text.empty())
        std::memcpy(entry + STRING_ENTRY_TEXT_OFFSET, text.data(), text.size());
    entry[STRING_ENTRY_TEXT_OFFSET + text.size()] = 0;
    setResourceMapping(resourceID, offset, datatypeID);
    return offset;
}

template<class HashTableType>
ResourceID PooledStringDatatype<HashTableType>::resolveText(HashTableType& hashTable, ThreadContext& threadContext, DictionaryUsageContext* usageContext, std::string_view text, DatatypeID datatypeID) {
    const uint64_t offset = hashTable.findOrInsert(threadContext, text, [&](uint8_t*) -> uint64_t {
        return makeEntry(usageContext, text, datatypeID);
    }).keyWord;
    return m_dataPool.template getValue<ResourceID>(offset);
}

template<class HashTableType>
bool PooledStringDatatype<HashTableType>::isLoadedTableConsistent(const HashTableType& hashTable, DatatypeID datatypeID) const {
    const uint8_t* const buckets = hashTable.getBuckets();
    const uint64_t bucketCount = hashTable.getBucketCount();
    const uint64_t bucketMask = hashTable.getBucketMask();
    const uint64_t nextFreeOffset = m_dataPool.getNextFreeOffset();
    // First every entry on its own, so that the probes below compare only
    // texts that are known to end inside the pool.
    uint64_t usedBuckets = 0;
    for (uint64_t index = 0; index < bucketCount; ++index) {
        const uint64_t offset = Policy::getOffset(buckets + index * BUCKET_SIZE);
        if (offset == 0)
            continue;
        ++usedBuckets;
        if (!m_dataPool.isValidEntry(offset, getStringEntrySize(0)))
            return false;
        const uint64_t textStart = offset + STRING_ENTRY_TEXT_OFFSET;
        if (std::memchr(m_dataPool.getDataFor(textStart), '\0', static_cast<size_t>(nextFreeOffset - textStart)) == nullptr)
            return false;
        const ResourceID resourceID = m_dataPool.template getValue<ResourceID>(offset);
        if (!isLoadedResourceConsistent(resourceID, offset, datatypeID))
            return false;
    }
    // A probe from the home bucket must reach each entry without meeting an
    // empty bucket or an equal text first; this also refuses duplicates.
    for (uint64_t index = 0; index < bucketCount; ++index) {
        const uint64_t offset = Policy::getOffset(buckets + index * BUCKET_SIZE);
        if (offset == 0)
            continue;
        const char* const text = getStoredText(offset);
        for (uint64_t probe = getStringHashCode(text) & bucketMask; probe != index; probe = (probe + 1) & bucketMask) {
            const uint64_t probeOffset = Policy::getOffset(buckets + probe * BUCKET_SIZE);
            if (probeOffset == 0 || std::strcmp(getStoredText(probeOffset), text) == 0)
                return false;
        }
    }
    // A resource of the datatype missing from the table could be interned a
    // second time under a new ID.
    return usedBuckets == this->countLoadedResources([datatypeID](DatatypeID resourceDatatypeID) { return resourceDatatypeID == datatypeID; });
}

template class SequentialHashTable<SequentialStringPolicy>;
template class ParallelHashTable<ConcurrentStringPolicy>;
template class PooledStringDatatype<SequentialHashTable<SequentialStringPolicy>>;
template class PooledStringDatatype<ParallelHashTable<ConcurrentStringPolicy>>;
