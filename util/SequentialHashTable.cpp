/*
 * Holds the parts of the hash table that do not depend on a policy: choosing a bucket count,
 * checking it, reserving or loading the raw bucket array, and reporting errors. A load checks the
 * section tag first, then the counts, and only then reads the array, so bad input is refused
 * before a large reservation. The functions keep no state of their own; the caller owns the region
 * they fill.
 */
#include "util/MemoryShortage.h"
#include "util/SequentialHashTable.h"

#include <string>
#include <string_view>
#include <vector>

uint64_t getHashTableBucketCount(uint64_t capacity, double share) noexcept {
    // Beyond this no array can be reserved; the cap keeps the doubling below
    // from overflowing.
    constexpr uint64_t LARGEST_BUCKET_COUNT = static_cast<uint64_t>(1) << 62;
    constexpr double LARGEST = static_cast<double>(LARGEST_BUCKET_COUNT);
    const double expectedEntries = share * static_cast<double>(capacity);
    uint64_t leastBucketCount = LARGEST_BUCKET_COUNT;
    // Both comparisons come before a cast, because converting a double too large for uint64_t is
    // undefined. For capacity 100000 and share 1.0, 100000 / 0.7 truncates to 142857, one more is
    // 142858, and the doubling stops at 262144.
    if (expectedEntries < LARGEST) {
        const double neededBuckets = static_cast<double>(static_cast<uint64_t>(expectedEntries)) / HASH_TABLE_LOAD_FACTOR;
        if (neededBuckets < LARGEST)
            leastBucketCount = static_cast<uint64_t>(neededBuckets) + 1;
    }
    uint64_t bucketCount = HASH_TABLE_MINIMUM_BUCKET_COUNT;
    while (bucketCount < leastBucketCount)
        bucketCount <<= 1;
    return bucketCount;
}

bool isValidHashTableBucketCount(uint64_t bucketCount, size_t bucketSize) noexcept {
    // Dividing the limit rather than multiplying the count keeps the test itself from overflowing;
    // a count that passes can be multiplied by bucketSize without wrapping.
    return bucketCount != 0 && (bucketCount & (bucketCount - 1)) == 0 && bucketCount <= (SIZE_MAX >> 1) / bucketSize;
}

bool reserveHashTableBuckets(MemoryRegion<uint8_t>& region, uint64_t bucketCount, size_t bucketSize) {
    region.deinitialize();
    if (!isValidHashTableBucketCount(bucketCount, bucketSize))
        return false;
    const size_t size = static_cast<size_t>(bucketCount) * bucketSize;
    // The second call can fail after the first has succeeded, so the failure path releases the
    // region again.
    if (!region.initialize(size) || !region.ensureEndAtLeast(size)) {
        region.deinitialize();
        return false;
    }
    return true;
}

bool loadHashTableBuckets(InputStream& input, MemoryRegion<uint8_t>& region, uint64_t bucketCount, size_t bucketSize) {
    region.deinitialize();
    // The saved form of a MemoryRegion, read here rather than through
    // InputStream::loadMemoryRegion so that a header that cannot be a whole
    // bucket array is refused before anything is reserved or read.
    const uint64_t maximumNumberOfItems = input.readValue<uint64_t>();
    const uint64_t begin = input.readValue<uint64_t>();
    const uint64_t end = input.readValue<uint64_t>();
    // Cannot wrap only because the caller has already validated bucketCount.
    const uint64_t size = bucketCount * bucketSize;
    if (maximumNumberOfItems != size || begin != 0 || end != size)
        return false;
    if (!reserveHashTableBuckets(region, bucketCount, bucketSize))
        THROW_MEMORY_SHORTAGE("Not enough memory to load the memory region.");
    input.readChunked(region.getData(), static_cast<size_t>(size));
    return true;
}

// Must never return: findOrInsert ends with this call and has no result to give after it.
void reportHashTableFull(const char* message) {
    THROW_MEMORY_SHORTAGE(message);
}

void checkHashTableTag(InputStream& input, bool concurrent) {
    const std::string_view ownTag = concurrent ? PARALLEL_HASH_TABLE_TAG : SEQUENTIAL_HASH_TABLE_TAG;
    const std::string_view otherTag = concurrent ? SEQUENTIAL_HASH_TABLE_TAG : PARALLEL_HASH_TABLE_TAG;
    // As InputStream::checkNextString: the length decides before any text
    // is read.
    const uint64_t length = input.readValue<uint64_t>();
    // Only the lengths 19 and 17 pass, so a corrupt length never leads to a large allocation.
    if (length == ownTag.size() || length == otherTag.size()) {
        std::string tag(static_cast<size_t>(length), '\0');
        input.readChunked(tag.data(), tag.size());
        if (tag == ownTag)
            return;
        if (tag == otherTag) {
            const std::vector<RDFStoreException> causes{ RDF_STORE_EXCEPTION("Invalid input file: cannot load ", ownTag, ".") };
            if (concurrent)
                throw RDF_STORE_EXCEPTION_WITH_CAUSES(causes, "Unformatted files load only into a store of the same family: this file was saved by a store of type \"seq\" or \"seq-tail\", "
                    "and this store is of a parallel type; load it into a store made with 'init seq' or 'init seq-tail'.");
            throw RDF_STORE_EXCEPTION_WITH_CAUSES(causes, "Unformatted files load only into a store of the same family: this file was saved by a store of a parallel type (\"par-complex-nn\", \"par-complex-nw\", "
                "\"par-complex-ww\", \"par-simple-nn\", \"par-simple-nw\" or \"par-simple-ww\"), and this store is of type \"seq\" or \"seq-tail\"; load it into a store of a parallel type.");
        }
    }
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", ownTag, ".");
}
