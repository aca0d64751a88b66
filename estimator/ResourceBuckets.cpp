/*
 * Holds the resource-to-bucket map and the bucket weights behind range-checked setters. initialize
 * must succeed before either setter accepts a value, and it discards what was set before.
 */
#include "estimator/ResourceBuckets.h"

#include <vector>

#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

ResourceBuckets::ResourceBuckets(MemoryManager& memoryManager) noexcept :
    m_bucketIndexes(memoryManager),
    m_bucketWeights(memoryManager),
    m_maxResourceID(0),
    m_numberOfBuckets(0)
{
}

void ResourceBuckets::initialize(ResourceID maxResourceID, uint32_t numberOfBuckets) {
    // The old arrays are released first, so they do not count against the budget while the new
    // ones are reserved. Zeroed limits keep the object empty if the reservation fails.
    m_bucketIndexes.deinitialize();
    m_bucketWeights.deinitialize();
    m_maxResourceID = 0;
    m_numberOfBuckets = 0;
    // Both counts wrap to 0 at their type's maximum, which initialize refuses.
    const uint64_t numberOfResources = maxResourceID + 1;
    const uint32_t numberOfWeights = numberOfBuckets + 1;
    // The SIZE_MAX test comes first because the casts after it would cut the count short where
    // size_t is narrower than 64 bits. A maximum ID of 9 with 4 buckets needs 10 indexes and 5
    // weights.
    const bool reserved = numberOfResources <= SIZE_MAX &&
        m_bucketIndexes.initialize(static_cast<size_t>(numberOfResources)) && m_bucketIndexes.ensureEndAtLeast(static_cast<size_t>(numberOfResources)) &&
        m_bucketWeights.initialize(numberOfWeights) && m_bucketWeights.ensureEndAtLeast(numberOfWeights);
    if (!reserved) {
        // Either array may have been set up before the other failed, so both are given back.
        m_bucketIndexes.deinitialize();
        m_bucketWeights.deinitialize();
        THROW_MEMORY_SHORTAGE("Cannot initialize ResourceBuckets.");
    }
    m_maxResourceID = maxResourceID;
    m_numberOfBuckets = numberOfBuckets;
}

void ResourceBuckets::setBucketIndex(ResourceID resourceID, uint32_t bucketIndex) {
    if (!containsResource(resourceID))
        THROW_RDF_STORE_EXCEPTION("Resource ID ", resourceID, " has no bucket.");
    // The limit itself is a valid index: after initialize with 4, buckets 0 to 4 are accepted and
    // 5 is refused.
    if (bucketIndex > m_numberOfBuckets)
        THROW_RDF_STORE_EXCEPTION("Bucket ", bucketIndex, " does not exist; the largest bucket is ", m_numberOfBuckets, ".");
    m_bucketIndexes[static_cast<size_t>(resourceID)] = bucketIndex;
}

void ResourceBuckets::setBucketWeight(uint32_t bucketIndex, float weight) {
    // The hasBuckets test is needed because an empty object has the limit 0, which would let
    // bucket 0 through to an array that is not there.
    if (!hasBuckets() || bucketIndex > m_numberOfBuckets)
        THROW_RDF_STORE_EXCEPTION("Bucket ", bucketIndex, " does not exist; the largest bucket is ", m_numberOfBuckets, ".");
    m_bucketWeights[bucketIndex] = weight;
}

void initializeByResourceFrequency(ResourceBuckets&, const TupleTable& tupleTable) {
    std::vector<ResourceID> argumentsBuffer(tupleTable.getArity(), INVALID_RESOURCE_ID);
    std::vector<uint32_t> argumentIndexes;
    for (uint32_t position = 0; position < argumentsBuffer.size(); ++position)
        argumentIndexes.push_back(position);
    const ArgumentIndexSet noArguments;
    const std::unique_ptr<TupleIterator> tupleIterator = tupleTable.createTupleIterator(argumentsBuffer, argumentIndexes, noArguments, noArguments,
        TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance()) {
    }
}
