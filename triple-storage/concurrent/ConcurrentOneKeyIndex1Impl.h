#ifndef ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTONEKEYINDEX1IMPL_H
#define ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTONEKEYINDEX1IMPL_H

// ConcurrentOneKeyIndex1: the per-resource entry points of one list of a
// parallel triple table, two regions addressed by resource ID r: heads[r]
// (u64), the first tuple of r's list, 0 for an empty list, and counts[r]
// (u32), the number of tuples the table's own insertion linked into it.
// Heads are 64-bit in every configuration. The region layout is the
// formatted file layout: written in store files, do not change.
//
// Both regions reserve the memory manager's region reservation size and
// commit in steps of eight pages; an entry beyond the committed end reads as
// head 0, count 0, without committing anything.
//
// Threading: any number of threads at once. ensureEntry commits heads and
// counts (compare-and-swap inside the regions); a head changes only by
// compare-and-swap (pushHeadTupleIndex), a count by atomic increment; loads
// acquire. clearTripleCounts zeroes the counts in place, so it unmaps
// nothing a reader may read. initialize, save and load need the index to
// themselves.
//
// Ownership: the index owns its regions, charged to the MemoryManager given
// at construction, which must outlive it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "storage/TupleTypes.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class ConcurrentOneKeyIndex1 : private Unmovable {

public:

    // Bytes per resource, as the statistics state them.
    static constexpr size_t ENTRY_SIZE = sizeof(uint64_t) + sizeof(uint32_t);

    // The largest resource ID with an entry, as far as the widths go; the
    // reservation and the memory budget decide how far entries can really
    // be committed (ensureEntry fails beyond).
    static constexpr ResourceID MAXIMUM_RESOURCE_ID = 0xFFFFFFFFFFFFFFFEull;

    // The largest count an entry holds; counts stop there.
    static constexpr uint32_t MAXIMUM_COUNT = 0xFFFFFFFFu;

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "ConcurrentOneKeyIndex1";

    // What a section that cannot be loaded is called: "Invalid input file:
    // cannot load ConcurrentOneKeyIndex.".
    static constexpr const char* LOAD_FAILURE_NAME = "ConcurrentOneKeyIndex";

    explicit ConcurrentOneKeyIndex1(MemoryManager& memoryManager) noexcept;

    // Empties the index: reserves both regions anew, committing room for
    // resourceCapacity + 2 resources when that is not 0. Returns false when
    // that is impossible.
    [[nodiscard]] bool initialize(uint64_t resourceCapacity);

    // Makes sure that the entry of the resource is committed in both
    // regions; returns false, changing nothing a reader sees, when the
    // reservation or the budget does not allow it.
    [[nodiscard]] bool ensureEntry(ResourceID resourceID) noexcept {
        // The regions refuse entries past their reservations (and say so
        // where the address-space limit cut them).
        return resourceID < (SIZE_MAX >> 1) && m_heads.ensureEndAtLeast(static_cast<size_t>(resourceID + 1)) && m_counts.ensureEndAtLeast(static_cast<size_t>(resourceID + 1));
    }

    // The number of entries committed in both regions.
    uint64_t getNumberOfEntries() const noexcept {
        const uint64_t heads = m_heads.getEnd();
        const uint64_t counts = m_counts.getEnd();
        return heads < counts ? heads : counts;
    }

    bool hasEntry(ResourceID resourceID) const noexcept { return resourceID < getNumberOfEntries(); }

    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept {
        return resourceID < m_heads.getEnd() ? atomicHead(resourceID).load(std::memory_order_acquire) : 0;
    }

    uint32_t getTripleCount(ResourceID resourceID) const noexcept {
        return resourceID < m_counts.getEnd() ? atomicCount(resourceID).load(std::memory_order_acquire) : 0;
    }

    // Requires: hasEntry(resourceID), and no other thread writes the head.
    void setHeadTupleIndex(ResourceID resourceID, TupleIndex tupleIndex) noexcept {
        atomicHead(resourceID).store(tupleIndex, std::memory_order_release);
    }

    // Makes the tuple the head of the resource's list: linkToOldHead(head)
    // links the tuple to the head it read, then the head moves to the tuple
    // by compare-and-swap, again from the newer head until no other push
    // came between. Requires: hasEntry(resourceID).
    template<class LinkToOldHead>
    void pushHeadTupleIndex(ResourceID resourceID, TupleIndex tupleIndex, LinkToOldHead&& linkToOldHead) noexcept {
        const std::atomic_ref<uint64_t> head = atomicHead(resourceID);
        uint64_t oldHead = head.load(std::memory_order_acquire);
        do
            linkToOldHead(oldHead);
        while (!head.compare_exchange_weak(oldHead, tupleIndex, std::memory_order_acq_rel, std::memory_order_acquire));
    }

    // Requires: hasEntry(resourceID), and no other thread writes the count.
    void setTripleCount(ResourceID resourceID, uint32_t tripleCount) noexcept {
        atomicCount(resourceID).store(tripleCount, std::memory_order_release);
    }

    // Adds one to the count, which stops at its largest value rather than
    // wrapping to 0. Requires: hasEntry(resourceID).
    void incrementTripleCount(ResourceID resourceID) noexcept {
        const std::atomic_ref<uint32_t> count = atomicCount(resourceID);
        uint32_t tripleCount = count.load(std::memory_order_acquire);
        while (tripleCount != MAXIMUM_COUNT && !count.compare_exchange_weak(tripleCount, tripleCount + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
    }

    // Sets every committed count to 0, in place.
    void clearTripleCounts() noexcept;

    // Gives back the entries from the resource ID on (the first entry
    // stays), which must all be empty. Requires: nobody else uses the index.
    void shrinkEntriesTo(uint64_t numberOfEntries) noexcept {
        const size_t end = static_cast<size_t>(numberOfEntries == 0 ? 1 : numberOfEntries);
        m_heads.shrinkEndTo(end);
        m_counts.shrinkEndTo(end);
    }

    // Bytes of committed memory of both regions.
    size_t getCommittedSize() const noexcept {
        return sizeof(uint64_t) * (m_heads.getEnd() - m_heads.getBegin()) + sizeof(uint32_t) * (m_counts.getEnd() - m_counts.getBegin());
    }

    // The "ConcurrentOneKeyIndex1" node: size, entries, used entries (head
    // not 0), and the sum, maximum and average of the used entries' counts.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

    // The dump block: the name, the number of entries and every entry's
    // count, one per line.
    void printContents(std::ostream& output) const;

    // The tag, the heads and the counts.
    void save(OutputStream& output) const;

    // Replaces the index by a saved section; another tag, or regions with
    // entries given back, fail with "Invalid input file: cannot load
    // ConcurrentOneKeyIndex."; the stream's and the regions' errors pass on. The
    // entries' contents are checked by the table.
    void load(InputStream& input);

private:

    std::atomic_ref<uint64_t> atomicHead(ResourceID resourceID) const noexcept { return std::atomic_ref<uint64_t>(const_cast<uint64_t*>(m_heads.getData())[resourceID]); }

    std::atomic_ref<uint32_t> atomicCount(ResourceID resourceID) const noexcept { return std::atomic_ref<uint32_t>(const_cast<uint32_t*>(m_counts.getData())[resourceID]); }

    MemoryRegion<uint64_t> m_heads;     // entry r: head of r's list; end grows atomically
    MemoryRegion<uint32_t> m_counts;    // entry r: count of r's list; end grows atomically

};

#endif // ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTONEKEYINDEX1IMPL_H
