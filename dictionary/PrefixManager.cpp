/*
 * Creates and persists the records behind prefix IDs. A new prefix reaches makeChunk from the
 * table's insertion callback; it draws an ID, fills a chunk in the data pool, and links the ID to
 * it through the chunk array. The table leads from bytes to chunk and the array from ID to chunk,
 * so both must name the same offsets. Saving writes the counter, table and array but not the pool,
 * and loading reads them in that order, then cross-checks all three against the pool contents.
 */
#include "dictionary/PrefixManager.h"

#include <vector>

#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"

// Section tag, written in store files: do not change.
static constexpr const char PREFIX_MANAGER_TAG[] = "PrefixManager";

[[noreturn]] static void reportInvalidPrefixManager() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load PrefixManager.");
}

[[noreturn]] static void reportPrefixCapacityExceeded() {
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "The capacity of Zarvo for the number of prefixes has been exceeded.");
}

// Runs on a new manager and also from load on a half-filled one, so it resets the counter, table
// and array alike. Chunks already in the pool stay there, no longer named by anything here.
template<class HT>
void PrefixManager<HT>::initialize() {
    m_nextPrefixID.store(1, std::memory_order_relaxed);
    if (!m_prefixTable.initialize(PREFIX_TABLE_INITIAL_BUCKET_COUNT))
        THROW_MEMORY_SHORTAGE("Cannot initialize the hash table in PrefixManager.");
    if (!m_chunks.initialize(PREFIX_CHUNK_ARRAY_SIZE))
        THROW_MEMORY_SHORTAGE("Cannot initialize the chunk array in PrefixManager.");
}

// Relaxed order is enough because the counter only has to give distinct numbers; other threads see
// a chunk through its published bucket, not through this counter. A failed exchange reloads
// prefixID, so the limit is tested again on each retry.
template<class HT>
uint32_t PrefixManager<HT>::takePrefixIDConcurrent(DictionaryUsageContext* usageContext) {
    // Compare-and-swap rather than fetch-and-add, so that a refused request
    // leaves the counter at the limit and it can never wrap.
    uint32_t prefixID = m_nextPrefixID.load(std::memory_order_relaxed);
    if (usageContext == nullptr) {
        do {
            if (prefixID >= PREFIX_ID_LIMIT)
                reportPrefixCapacityExceeded();
        } while (!m_nextPrefixID.compare_exchange_weak(prefixID, prefixID + 1, std::memory_order_relaxed));
        return prefixID;
    }
    // A block S .. S + 1024 is refused when S + 1024 exceeds 0xFFFFFBFE.
    do {
        // The last block accepted starts at 0xFFFFF7FE and moves the counter to 0xFFFFFBFE. From
        // 0xFFFFF7FF a block is refused, though a caller without a usage context can still take
        // single IDs.
        if (static_cast<uint64_t>(prefixID) + DictionaryUsageContext::PREFIX_ID_BLOCK_SIZE > PREFIX_ID_LIMIT - 1)
            reportPrefixCapacityExceeded();
    } while (!m_nextPrefixID.compare_exchange_weak(prefixID, prefixID + DictionaryUsageContext::PREFIX_ID_BLOCK_SIZE, std::memory_order_relaxed));
    // The caller gets the first ID and the context keeps the rest: with the counter at 1, this
    // returns 1, leaves 2 to 1024 for takePrefixID and moves the counter to 1025. Overwriting the
    // context loses no IDs, since takePrefixID comes here only when its range is used up.
    usageContext->m_endPrefixID = prefixID + DictionaryUsageContext::PREFIX_ID_BLOCK_SIZE;
    usageContext->m_nextPrefixID = prefixID + 1;
    return prefixID;
}

template<class HT>
uint64_t PrefixManager<HT>::makeChunk(DictionaryUsageContext* usageContext, const PrefixKey& key) {
    const uint32_t prefixID = takePrefixID(usageContext);
    // Grown before any pool space is reserved, so a full array costs an ID but no pool bytes.
    if (!m_chunks.ensureEndAtLeast(static_cast<size_t>(prefixID) + 1))
        THROW_MEMORY_SHORTAGE("The array for resolving prefix IDs to chunks is full.");
    // A 25-byte prefix takes 45 bytes; an empty prefix still gets a 20-byte chunk.
    const uint64_t chunkSize = PREFIX_CHUNK_HEADER_SIZE + static_cast<uint64_t>(key.m_length);
    uint64_t chunkOffset;
    if constexpr (IS_PARALLEL)
        chunkOffset = m_dataPool.reserveConcurrent(chunkSize, usageContext);
    else
        chunkOffset = m_dataPool.reserve(chunkSize);
    // Offset 0 means that the reservation failed. It could not serve as a chunk's place anyway,
    // because 0 marks an empty bucket and an unused array element.
    if (chunkOffset == 0)
        m_dataPool.reportFull(IS_PARALLEL && usageContext != nullptr ? chunkSize + DictionaryUsageContext::POOL_WINDOW_EXTRA_SIZE : chunkSize);
    if (chunkOffset >= Policy::OFFSET_LIMIT)
        m_dataPool.reportBeyondOffsetLimit(Policy::OFFSET_LIMIT);
    m_dataPool.setValue<uint32_t>(chunkOffset + PREFIX_CHUNK_ID_OFFSET, prefixID);
    m_dataPool.setValue<uint64_t>(chunkOffset + PREFIX_CHUNK_HASH_OFFSET, key.m_hashCode);
    m_dataPool.setValue<uint64_t>(chunkOffset + PREFIX_CHUNK_LENGTH_OFFSET, static_cast<uint64_t>(key.m_length));
    // An empty prefix may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (key.m_length != 0)
        std::memcpy(m_dataPool.getDataFor(chunkOffset + PREFIX_CHUNK_HEADER_SIZE), key.m_prefix, key.m_length);
    m_chunks[prefixID] = chunkOffset;
    return chunkOffset;
}

template<class HT>
void PrefixManager<HT>::save(OutputStream& outputStream) const {
    outputStream.writeString(PREFIX_MANAGER_TAG);
    // In the parallel variant this may lie well above the last ID in use, as blocks are counted
    // when taken. The unused IDs have zero array elements, which loading accepts as gaps.
    outputStream.writeValue<uint32_t>(m_nextPrefixID.load(std::memory_order_relaxed));
    m_prefixTable.save(outputStream);
    outputStream.saveMemoryRegion(m_chunks);
}

template<class HT>
void PrefixManager<HT>::load(InputStream& inputStream) {
    try {
        loadSection(inputStream);
    }
    catch (...) {
        // A half-loaded manager would hand out IDs that clash with the loaded
        // ones; leave it empty and report the load's own error.
        try {
            initialize();
        }
        catch (const RDFStoreException&) {
            // Out of memory for an empty manager: the load's error explains more.
        }
        // The inner handler has ended by now, so this rethrows the load's exception and not one
        // from initialize.
        throw;
    }
}

template<class HT>
void PrefixManager<HT>::loadSection(InputStream& inputStream) {
    if (!inputStream.checkNextString(PREFIX_MANAGER_TAG))
        reportInvalidPrefixManager();
    const uint32_t nextPrefixID = inputStream.readValue<uint32_t>();
    // The limit itself is valid here: the counter rests there once the last ID has been given.
    if (nextPrefixID < 1 || nextPrefixID > PREFIX_ID_LIMIT)
        reportInvalidPrefixManager();
    m_nextPrefixID.store(nextPrefixID, std::memory_order_relaxed);
    m_prefixTable.load(inputStream);
    loadChunkArray(inputStream);
    checkLoadedChunks();
}

template<class HT>
void PrefixManager<HT>::loadChunkArray(InputStream& inputStream) {
    m_chunks.deinitialize();
    const uint64_t maximumNumberOfItems = inputStream.readValue<uint64_t>();
    const uint64_t begin = inputStream.readValue<uint64_t>();
    const uint64_t end = inputStream.readValue<uint64_t>();
    // Element 0 must be there (and 0), and no prefix ID beyond the u32 range
    // can have an element.
    if (maximumNumberOfItems > PREFIX_CHUNK_ARRAY_SIZE || begin != 0 || end > maximumNumberOfItems)
        reportInvalidPrefixManager();
    // The saved maximum becomes the capacity of the new array, and end must be committed before
    // the elements are read into it.
    if (!m_chunks.initialize(static_cast<size_t>(maximumNumberOfItems)) || !m_chunks.ensureEndAtLeast(static_cast<size_t>(end))) {
        m_chunks.deinitialize();
        THROW_MEMORY_SHORTAGE("Not enough memory to load the memory region.");
    }
    inputStream.readChunked(m_chunks.getData(), static_cast<size_t>(end) * sizeof(uint64_t));
}

template<class HT>
void PrefixManager<HT>::checkLoadedChunks() const {
    const PrefixChunkReader& reader = m_prefixTable.getPolicy();
    const uint64_t nextPrefixID = m_nextPrefixID.load(std::memory_order_relaxed);
    const uint64_t poolEnd = m_dataPool.getNextFreeOffset();
    const uint64_t chunkArrayEnd = m_chunks.getEnd();
    if (chunkArrayEnd != 0 && m_chunks[0] != 0)
        reportInvalidPrefixManager();
    // Every element names a whole chunk that carries the element's ID and
    // the hash of its own bytes; elements of IDs never given are empty.
    uint64_t numberOfChunks = 0;
    for (uint64_t prefixID = 1; prefixID < chunkArrayEnd; ++prefixID) {
        const uint64_t chunkOffset = m_chunks[static_cast<size_t>(prefixID)];
        if (chunkOffset == 0)
            continue;
        if (prefixID >= nextPrefixID || chunkOffset >= Policy::OFFSET_LIMIT || !m_dataPool.isValidEntry(chunkOffset, PREFIX_CHUNK_HEADER_SIZE))
            reportInvalidPrefixManager();
        const uint64_t length = reader.getChunkPrefixLength(chunkOffset);
        // The length test must come first, because the hash test reads that many bytes.
        // Subtracting avoids the overflow that adding a huge length could cause: with the pool
        // ending at 1000 and a chunk at 900, 80 bytes remain, so a length of 81 is refused.
        if (length > poolEnd - chunkOffset - PREFIX_CHUNK_HEADER_SIZE ||
            reader.getChunkPrefixID(chunkOffset) != prefixID ||
            reader.getChunkHashCode(chunkOffset) != ::getPrefixHashCode(reader.getChunkPrefix(chunkOffset), static_cast<size_t>(length)))
        {
            reportInvalidPrefixManager();
        }
        ++numberOfChunks;
    }
    // Every bucket names one of those chunks, each chunk is named once, and
    // each can be found from its home bucket.
    const uint8_t* const buckets = m_prefixTable.getBuckets();
    const uint64_t bucketCount = m_prefixTable.getBucketCount();
    const uint64_t mask = m_prefixTable.getBucketMask();
    auto getBucketOffset = [&](uint64_t index) {
        return Policy::getOffset(buckets + index * Policy::BUCKET_SIZE);
    };
    std::vector<bool> seenPrefixIDs(static_cast<size_t>(chunkArrayEnd), false);
    uint64_t numberOfBuckets = 0;
    for (uint64_t index = 0; index < bucketCount; ++index) {
        const uint64_t chunkOffset = getBucketOffset(index);
        if (chunkOffset == 0)
            continue;
        // The header must lie inside the pool before the prefix ID can be read from it.
        if (chunkOffset >= poolEnd || poolEnd - chunkOffset < PREFIX_CHUNK_HEADER_SIZE)
            reportInvalidPrefixManager();
        const uint32_t prefixID = reader.getChunkPrefixID(chunkOffset);
        // Matching the array element ties the bucket to a chunk checked in the first loop, so its
        // hash can be used below. The range test guards both lookups that follow it.
        if (prefixID == 0 || prefixID >= chunkArrayEnd || m_chunks[prefixID] != chunkOffset || seenPrefixIDs[prefixID])
            reportInvalidPrefixManager();
        seenPrefixIDs[prefixID] = true;
        ++numberOfBuckets;
    }
    // Buckets name distinct chunks by now, so equal counts mean that no chunk lacks a bucket. Such
    // a prefix would not be found and would be added again under a second ID.
    if (numberOfBuckets != numberOfChunks)
        reportInvalidPrefixManager();
    // With 8 buckets, an entry in bucket 1 whose home is 6 has displacement (1 - 6) & 7 = 3, so
    // buckets 6, 7 and 0 must be occupied for a probe to reach it.
    const bool reachable = arePooledEntriesReachable(bucketCount,
        [&](uint64_t index) { return getBucketOffset(index) == 0; },
        [&](uint64_t index) { return reader.getChunkHashCode(getBucketOffset(index)) & mask; });
    if (!reachable)
        reportInvalidPrefixManager();
}

// The member functions defined in this file are instantiated only here; another table type needs a
// line here and a matching extern declaration in the header.
template class PrefixManager<SequentialHashTable<SequentialPrefixManagerPolicy>>;
template class PrefixManager<ParallelHashTable<ConcurrentPrefixManagerPolicy>>;
