#ifndef ZARVO_DICTIONARY_DATAPOOL_H
#define ZARVO_DICTIONARY_DATAPOOL_H

// DataPool: the append-only byte store of one dictionary. Datatypes keep
// their entries here and name an entry by its offset from byte 0, which
// fits a lexical form handle and a hash-table bucket. Entries are packed
// one behind the other from offset 1 (so offset 0 names no entry and is
// the failure result of a reservation), in native byte order, without
// alignment: read and write multi-byte fields with memcpy (getValue and
// setValue below). Entries are written once and never moved or freed.
//
// The whole maximum size is reserved at once and committed page by page,
// each page charged to the MemoryManager, so the data address stays the
// same from one initialize or load to the next.
//
// Threading: reserve is for one thread at a time; reserveConcurrent may run
// on any number of threads at once (fetch-and-add on the next free offset,
// compare-and-swap on the committed end). A thread writes its entry after
// the reservation and before it publishes the offset. initialize, save,
// load and getComponentStatistics run while nobody else uses the pool.
//
// Saved form (written in store files: do not change): the tag "DataPool",
// the region (maximum size, begin, end, bytes from begin to end), then the
// next free offset as a u64.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "dictionary/DictionaryUsageContext.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/Unmovable.h"

class DataPool : private Unmovable {

public:

    // No reservation yet: every reservation fails until initialize or load.
    explicit DataPool(MemoryManager& memoryManager) noexcept;

    // Drops every entry and reserves the manager's region reservation size
    // anew, committing nothing. Throws "Cannot initialize DataPool.".
    void initialize();

    // Releases the reservation and its charge; every reservation fails until
    // the next initialize or load.
    void deinitialize() noexcept;

    // Reserves n bytes for one thread at a time. Returns the offset of the
    // first byte, or 0 (next free offset unchanged) when the pool or the
    // budget cannot supply them; the caller then reports it (reportFull).
    [[nodiscard]] uint64_t reserve(uint64_t n) noexcept {
        const uint64_t offset = m_nextFreeOffset.load(std::memory_order_relaxed);
        const uint64_t end = offset + n;
        if (end < offset || !ensureCommitted(end))
            return 0;
        m_nextFreeOffset.store(end, std::memory_order_relaxed);
        return offset;
    }

    // Reserves n bytes on any thread. Without a usage context the shared
    // next free offset moves by n, and a failure leaves those bytes unused.
    // With one, the entry goes into the context's window when it fits;
    // otherwise a new window of n + 65536 bytes is taken with the entry at
    // its start (a failure leaves the context unchanged). Returns 0 when the
    // pool or the budget cannot supply the bytes.
    [[nodiscard]] uint64_t reserveConcurrent(uint64_t n, DictionaryUsageContext* usageContext) noexcept {
        if (usageContext != nullptr && usageContext->m_nextPoolOffset != 0 && usageContext->m_endPoolOffset >= usageContext->m_nextPoolOffset &&
            usageContext->m_endPoolOffset - usageContext->m_nextPoolOffset >= n)
        {
            const uint64_t offset = usageContext->m_nextPoolOffset;
            usageContext->m_nextPoolOffset += n;
            return offset;
        }
        return doReserveConcurrent(n, usageContext);
    }

    // The address of byte 0; the entry at offset o starts o bytes later.
    // Null before the first initialize or load.
    uint8_t* getData() noexcept { return m_data.getData(); }

    const uint8_t* getData() const noexcept { return m_data.getData(); }

    uint8_t* getDataFor(uint64_t offset) noexcept { return m_data.getData() + offset; }

    const uint8_t* getDataFor(uint64_t offset) const noexcept { return m_data.getData() + offset; }

    // Unaligned reads and writes of fields inside entries.
    template<typename T>
    T getValue(uint64_t offset) const noexcept {
        static_assert(std::is_trivially_copyable_v<T>, "Only trivially copyable values are stored raw.");
        T value;
        std::memcpy(&value, getDataFor(offset), sizeof(T));
        return value;
    }

    template<typename T>
    void setValue(uint64_t offset, const T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T>, "Only trivially copyable values are stored raw.");
        std::memcpy(getDataFor(offset), &value, sizeof(T));
    }

    // Gives back the entries from the offset on, which a failed operation
    // added after every entry below it; the offset becomes the next free
    // one. Requires: nobody else uses the pool and no table names such an
    // entry, and 1 <= offset <= getNextFreeOffset().
    void discardEntriesFrom(uint64_t offset) noexcept {
        m_nextFreeOffset.store(offset, std::memory_order_relaxed);
        m_data.shrinkEndTo(static_cast<size_t>(offset));
    }

    // The offset at which the next entry will start; every entry lies below
    // it. 1 in an empty pool.
    uint64_t getNextFreeOffset() const noexcept { return m_nextFreeOffset.load(std::memory_order_relaxed); }

    // Returns true iff [offset, offset + size) lies inside the reserved part
    // of the pool (1 <= offset, offset + size <= next free offset). Loading
    // sections uses it to refuse handles that point outside the pool.
    bool isValidEntry(uint64_t offset, uint64_t size) const noexcept {
        const uint64_t nextFreeOffset = getNextFreeOffset();
        return offset >= 1 && offset <= nextFreeOffset && size <= nextFreeOffset - offset;
    }

    // The committed end and the reservation, in bytes.
    uint64_t getCommittedEnd() const noexcept { return m_data.getEnd(); }

    uint64_t getMaximumSize() const noexcept { return m_data.getMaximumNumberOfItems(); }

    void save(OutputStream& outputStream) const;

    // Replaces the contents by a saved section. Refuses a foreign or damaged
    // section with "Invalid input file: cannot load DataPool." (wrong tag, a
    // next free offset outside the loaded bytes); "Not enough memory to load
    // the memory region." when the saved region cannot be reserved or
    // committed; "Premature end of file." when the stream ends early. After
    // a failure the pool holds no reservation.
    void load(InputStream& inputStream);

    // Component "DataPool" with the item "Size" = the next free offset.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

    // Throws "Memory exhausted." with the cause "The data pool is full: ...",
    // which names the limit that a reservation of n more bytes met (a
    // thread's whole window, for reserveConcurrent with a usage context)
    // and its size: the pool's reservation of address space, or the memory
    // budget that cannot take them (MemoryManager::describeShortage).
    [[noreturn]] void reportFull(uint64_t n) const;

    // The same for an entry that the pool took but a table cannot address:
    // the tables name entries by offsets below offsetLimit only.
    [[noreturn]] void reportBeyondOffsetLimit(uint64_t offsetLimit) const;

private:

    // Returns true iff the committed end is at least end afterwards.
    bool ensureCommitted(uint64_t end) noexcept {
        return m_data.ensureEndAtLeast(static_cast<size_t>(end));
    }

    [[nodiscard]] uint64_t doReserveConcurrent(uint64_t n, DictionaryUsageContext* usageContext) noexcept;

    // Advanced by reserve (one thread) or by fetch-and-add in
    // reserveConcurrent; reset only by initialize and load.
    std::atomic<uint64_t> m_nextFreeOffset;
    // The bytes; the committed end grows by compare-and-swap, the
    // reservation changes only in initialize, deinitialize and load.
    MemoryRegion<uint8_t> m_data;

};

// The bucket of a SequentialHashTable whose entries live in the pool: the
// 48-bit pool offset of the entry, least significant byte first; 0 means
// empty. The key policies of such tables derive from it. Written in store
// files: do not change.
struct SequentialPoolOffsetBucket {

    static constexpr size_t BUCKET_SIZE = 6;

    // Offsets of 2^48 and above cannot be written into a bucket.
    static constexpr uint64_t OFFSET_LIMIT = static_cast<uint64_t>(1) << 48;

    static uint64_t getOffset(const uint8_t* bucket) noexcept {
        uint64_t offset = 0;
        for (size_t index = 0; index < BUCKET_SIZE; ++index)
            offset |= static_cast<uint64_t>(bucket[index]) << (8 * index);
        return offset;
    }

    // Requires: offset < OFFSET_LIMIT.
    static void setOffset(uint8_t* bucket, uint64_t offset) noexcept {
        for (size_t index = 0; index < BUCKET_SIZE; ++index)
            bucket[index] = static_cast<uint8_t>(offset >> (8 * index));
    }

    static bool isEmpty(const uint8_t* bucket) noexcept {
        return getOffset(bucket) == 0;
    }

    // The key-word vocabulary of the hash tables: the offset is the key word.
    using KeyWord = uint64_t;

    static KeyWord getKeyWord(const uint8_t* bucket) noexcept { return getOffset(bucket); }

    static void setKeyWord(uint8_t* bucket, KeyWord offset) noexcept { setOffset(bucket, offset); }

};

// The same for a ParallelHashTable: the u64 pool offset of the entry, which
// is the key word; 0 means empty, all ones claimed by an inserting thread.
// Written in store files: do not change.
struct ConcurrentPoolOffsetBucket {

    using KeyWord = uint64_t;

    static constexpr size_t BUCKET_SIZE = 8;

    static constexpr uint64_t OFFSET_LIMIT = ~static_cast<uint64_t>(0);

    // For a table that no thread changes (loading, saving); probes use the
    // key word that the table read with acquire order.
    static uint64_t getOffset(const uint8_t* bucket) noexcept {
        uint64_t offset;
        std::memcpy(&offset, bucket, sizeof(offset));
        return offset;
    }

};

#endif // ZARVO_DICTIONARY_DATAPOOL_H
