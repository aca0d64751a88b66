/*
 * Condenses a tuple table into a dense histogram with one axis of buckets per argument position. A
 * first pass over the tuples finds the bounds of the axes, from which strides and the number of
 * cells follow, and a second pass adds the tuples to their cells. Both passes use the same
 * iterator and argument buffer, and the bucket indexes must not change between them.
 */
#include "estimator/TupleTableSummary.h"

#include <memory>

#include "estimator/ResourceBuckets.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

namespace {

    [[noreturn]] void reportCannotInitialize() {
        THROW_MEMORY_SHORTAGE("Cannot initialize TripleTableSummary.");
    }

}

// Each axis starts with its smallest bucket above its largest, so a table without tuples keeps an
// inverted range. The size computed from it is 1 - 4294967295 + 1 = 3 in 32 bits.
TupleTableSummary::TupleTableSummary(const ResourceBuckets& resourceBuckets, MemoryManager& memoryManager, const TupleTable& tupleTable) :
    m_resourceBuckets(resourceBuckets),
    m_axes(tupleTable.getArity(), Axis{ UINT32_MAX, 1, 0, 0 }),
    m_numberOfCells(1),
    m_histogram(memoryManager)
{
    const size_t arity = m_axes.size();
    std::vector<ResourceID> argumentsBuffer(arity, INVALID_RESOURCE_ID);
    std::vector<uint32_t> argumentIndexes;
    for (uint32_t position = 0; position < arity; ++position)
        argumentIndexes.push_back(position);
    const ArgumentIndexSet noArguments;
    const std::unique_ptr<TupleIterator> tupleIterator = tupleTable.createTupleIterator(argumentsBuffer, argumentIndexes, noArguments, noArguments,
        TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance())
        for (size_t position = 0; position < arity; ++position) {
            const ResourceID resourceID = argumentsBuffer[position];
            // Checked before the lookup, because getBucketIndex does not test its argument.
            if (!m_resourceBuckets.containsResource(resourceID))
                THROW_RDF_STORE_EXCEPTION("Resource ID ", resourceID, " has no bucket, so table '", tupleTable.getPredicateName(), "' cannot be summarised.");
            const uint32_t bucketIndex = m_resourceBuckets.getBucketIndex(resourceID);
            Axis& axis = m_axes[position];
            if (bucketIndex < axis.m_smallestBucket)
                axis.m_smallestBucket = bucketIndex;
            if (bucketIndex > axis.m_largestBucket)
                axis.m_largestBucket = bucketIndex;
        }
    uint64_t stride = 1;
    // The last position varies fastest. Axis sizes 3 and 4 get strides 4 and 1 and make 12 cells.
    // With arity 0 the loop is skipped and one cell remains.
    for (size_t position = arity; position-- > 0;) {
        Axis& axis = m_axes[position];
        // An axis of an empty table wraps to 3; one over all 2^32 buckets
        // wraps to 0 and could never be reserved anyway.
        axis.m_size = axis.m_largestBucket - axis.m_smallestBucket + 1;
        // Dividing the maximum detects an overflow of stride * size before it happens, and the
        // zero test has to come first to keep the division defined.
        if (axis.m_size == 0 || stride > UINT64_MAX / axis.m_size)
            reportCannotInitialize();
        axis.m_stride = stride;
        stride *= axis.m_size;
    }
    m_numberOfCells = stride;
    if (m_numberOfCells > SIZE_MAX || !m_histogram.initialize(static_cast<size_t>(m_numberOfCells)) || !m_histogram.ensureEndAtLeast(static_cast<size_t>(m_numberOfCells))) {
        m_histogram.deinitialize();
        reportCannotInitialize();
    }
    // Opening the iterator again restarts it from the first tuple.
    for (size_t multiplicity = tupleIterator->open(); multiplicity != 0; multiplicity = tupleIterator->advance()) {
        uint64_t cellIndex = 0;
        for (size_t position = 0; position < arity; ++position) {
            const Axis& axis = m_axes[position];
            const ResourceID resourceID = argumentsBuffer[position];
            // Only a table that changed between the passes has tuples outside the bounds.
            if (!m_resourceBuckets.containsResource(resourceID) || !axis.contains(m_resourceBuckets.getBucketIndex(resourceID)))
                THROW_RDF_STORE_EXCEPTION("Table '", tupleTable.getPredicateName(), "' changed while it was summarised.");
            // With axes 3 to 5 and 10 to 13, buckets 4 and 12 land in cell 1 * 4 + 2 * 1 = 6. The
            // bounds check above keeps the subtraction from wrapping.
            cellIndex += (m_resourceBuckets.getBucketIndex(resourceID) - axis.m_smallestBucket) * axis.m_stride;
        }
        // Tuples whose resources share buckets add up here, each with its multiplicity.
        m_histogram[static_cast<size_t>(cellIndex)] += static_cast<double>(multiplicity);
    }
}
