#ifndef ZARVO_ESTIMATOR_RESOURCEBUCKETS_H
#define ZARVO_ESTIMATOR_RESOURCEBUCKETS_H

// ResourceBuckets: the grouping of resources that the summary-based
// estimator works with. Every resource ID from 0 to the maximum resource ID
// has a bucket index, and every bucket from 0 to the number of buckets has
// a weight. After initialize every resource is in bucket 0 and every weight
// is 0.0; the estimator assigns nothing itself, so a caller writes both
// arrays before summaries are built (the weights of the buckets of
// constants and of repeated variables divide every estimate).
//
// Both arrays are memory regions charged to the manager given to the
// constructor, which must outlive the buckets.
//
// Threading: none of it locks. Writers must be done before summaries are
// built or estimates computed; then any number of threads may read.

#include <cstdint>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class TupleTable;

class ResourceBuckets : private Unmovable {

public:

    // Empty buckets (no resource, no bucket) whose arrays will charge the
    // manager.
    explicit ResourceBuckets(MemoryManager& memoryManager) noexcept;

    // Gives back any earlier arrays, then makes maxResourceID + 1 bucket
    // indexes and numberOfBuckets + 1 weights (the count taken in 32 bits),
    // all zero. Throws "Cannot initialize ResourceBuckets." when an array
    // cannot be reserved or the budget refuses it; the buckets are then
    // empty.
    void initialize(ResourceID maxResourceID, uint32_t numberOfBuckets);

    // The largest resource ID that has a bucket; meaningful only while
    // hasBuckets().
    ResourceID getMaxResourceID() const noexcept { return m_maxResourceID; }

    // The largest bucket index that has a weight.
    uint32_t getNumberOfBuckets() const noexcept { return m_numberOfBuckets; }

    // True iff initialize succeeded.
    bool hasBuckets() const noexcept { return m_bucketIndexes.isInitialized(); }

    // True iff the resource has a bucket.
    bool containsResource(ResourceID resourceID) const noexcept { return hasBuckets() && resourceID <= m_maxResourceID; }

    // Requires: containsResource(resourceID).
    uint32_t getBucketIndex(ResourceID resourceID) const noexcept { return m_bucketIndexes[static_cast<size_t>(resourceID)]; }

    // Requires: bucketIndex <= getNumberOfBuckets().
    float getBucketWeight(uint32_t bucketIndex) const noexcept { return m_bucketWeights[bucketIndex]; }

    // Throws when the resource has no bucket or the bucket does not exist,
    // so that no later read can leave the arrays.
    void setBucketIndex(ResourceID resourceID, uint32_t bucketIndex);

    // Throws when the bucket does not exist.
    void setBucketWeight(uint32_t bucketIndex, float weight);

private:

    MemoryRegion<uint32_t> m_bucketIndexes;    // indexed by resource ID
    MemoryRegion<float> m_bucketWeights;       // indexed by bucket index
    ResourceID m_maxResourceID;                // written by initialize only
    uint32_t m_numberOfBuckets;                // written by initialize only

};

// Walks every tuple of the table that holds in the current materialisation
// and assigns nothing: the buckets stay as they are. How resources are
// grouped is the caller's choice.
void initializeByResourceFrequency(ResourceBuckets& resourceBuckets, const TupleTable& tupleTable);

#endif // ZARVO_ESTIMATOR_RESOURCEBUCKETS_H
