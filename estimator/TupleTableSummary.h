#ifndef ZARVO_ESTIMATOR_TUPLETABLESUMMARY_H
#define ZARVO_ESTIMATOR_TUPLETABLESUMMARY_H

// TupleTableSummary: a dense histogram of one tuple table over resource
// buckets. Each position of the table is an axis spanning the bucket
// indexes seen there (the largest starts at 1, so every axis covers bucket
// 1); a cell counts the multiplicities of the holding tuples whose positions
// fall into one combination of buckets. The cell of buckets (b0, b1, ...)
// is the sum of (bi - smallest of axis i) x stride of axis i.
//
// Counts are kept as doubles: a float stops growing at 2^24, so a table of
// more tuples than that in one cell would be counted wrongly.
//
// The summary reads the buckets when it is built and keeps a reference to
// them; they must outlive it and must not change afterwards. The histogram
// is charged to the manager given to the constructor.
//
// Threading: built on one thread; afterwards read-only.

#include <cstdint>
#include <vector>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Unmovable.h"

class ResourceBuckets;
class TupleTable;

class TupleTableSummary : private Unmovable {

public:

    struct Axis {
        uint32_t m_smallestBucket;  // 2^32 - 1 while no tuple has been seen
        uint32_t m_largestBucket;   // at least 1
        uint32_t m_size;            // largest - smallest + 1, in 32 bits
        uint64_t m_stride;          // the product of the sizes of the later axes

        bool contains(uint32_t bucketIndex) const noexcept { return m_smallestBucket <= bucketIndex && bucketIndex <= m_largestBucket; }
    };

    // Summarises the tuples of the table that hold (status 0x8C00 / 0x8400)
    // in two passes: bounds, then counts. Throws "Cannot initialize
    // TripleTableSummary." when the number of cells does not fit in 64 bits
    // or the histogram cannot be reserved or committed, and an exception
    // naming the resource when a tuple holds a resource without a bucket.
    TupleTableSummary(const ResourceBuckets& resourceBuckets, MemoryManager& memoryManager, const TupleTable& tupleTable);

    const ResourceBuckets& getResourceBuckets() const noexcept { return m_resourceBuckets; }

    size_t getArity() const noexcept { return m_axes.size(); }

    // Requires: position < getArity().
    const Axis& getAxis(size_t position) const noexcept { return m_axes[position]; }

    uint64_t getNumberOfCells() const noexcept { return m_numberOfCells; }

    // Requires: cellIndex < getNumberOfCells().
    double getCount(uint64_t cellIndex) const noexcept { return m_histogram[static_cast<size_t>(cellIndex)]; }

private:

    const ResourceBuckets& m_resourceBuckets;   // not owned
    std::vector<Axis> m_axes;                   // immutable after construction
    uint64_t m_numberOfCells;                   // immutable after construction
    MemoryRegion<double> m_histogram;           // immutable after construction

};

#endif // ZARVO_ESTIMATOR_TUPLETABLESUMMARY_H
