#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALONEKEYINDEXIMPL_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALONEKEYINDEXIMPL_H

// SequentialOneKeyIndex<EntryLayout>: the per-resource entry points of one
// list of a sequential triple table, an entry of EntryLayout::ENTRY_SIZE
// bytes per resource ID r at byte ENTRY_SIZE x r of one byte region. The
// two layouts, which are the formatted file layouts (written in store
// files: do not change):
//   SequentialOneKeyIndex1 (SequentialOneKeyEntry1): 10-byte entries, the
//       48-bit head of r's list at 0 and the u32 number of triples in it at
//       6; the lists of the head-linking managers, and the S- and O-lists
//       of "seq-tail".
//   SequentialOneKeyIndex2 (SequentialOneKeyEntry2): 16-byte entries, the
//       48-bit head of r's list (its oldest tuple) at 0, the 48-bit tail
//       (its newest tuple) at 6 and the u32 count at 12; head and tail are
//       both 0 or both set. The P-list of "seq-tail", which is appended at
//       its tail.
//
// The region reserves ENTRY_SIZE x (2^32 - 1) bytes, so resource IDs 0 to
// 2^32 - 2 have entries; an entry beyond the committed end reads as empty
// (head 0, tail 0, count 0).
//
// Threading: none; one thread at a time.
//
// Ownership: the index owns its region, charged to the MemoryManager given
// at construction, which must outlive it.
//
// Both layouts are instantiated once, in SequentialOneKeyIndexImpl.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

#include "storage/TupleTypes.h"
#include "triple-storage/sequential/SequentialLinks.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

struct SequentialOneKeyEntry1 {
    static constexpr size_t ENTRY_SIZE = 10;
    static constexpr bool HAS_TAIL = false;
    static constexpr size_t COUNT_OFFSET = 6;
    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "SequentialOneKeyIndex1";
};

struct SequentialOneKeyEntry2 {
    static constexpr size_t ENTRY_SIZE = 16;
    static constexpr bool HAS_TAIL = true;
    static constexpr size_t TAIL_OFFSET = 6;
    static constexpr size_t COUNT_OFFSET = 12;
    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "SequentialOneKeyIndex2";
};

template<class EntryLayout>
class SequentialOneKeyIndex : private Unmovable {

public:

    static constexpr size_t ENTRY_SIZE = EntryLayout::ENTRY_SIZE;

    // The largest resource ID with an entry.
    static constexpr ResourceID MAXIMUM_RESOURCE_ID = 0xFFFFFFFEu;

    // The largest count an entry holds; counts stop there.
    static constexpr uint32_t MAXIMUM_COUNT = 0xFFFFFFFFu;

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = EntryLayout::TAG;

    // What a section that cannot be loaded is called: "Invalid input file:
    // cannot load OneKeyIndex.".
    static constexpr const char* LOAD_FAILURE_NAME = "OneKeyIndex";

    explicit SequentialOneKeyIndex(MemoryManager& memoryManager) noexcept;

    // Empties the index: reserves the region anew and commits its first
    // entry, plus room for resourceCapacity resources when that is not 0.
    // Returns false when that is impossible.
    [[nodiscard]] bool initialize(uint64_t resourceCapacity);

    // Makes sure that the entry of the resource is committed; returns false,
    // changing nothing, when the resource has no entry or the budget is
    // exhausted.
    [[nodiscard]] bool ensureEntry(ResourceID resourceID) noexcept {
        return resourceID <= MAXIMUM_RESOURCE_ID && m_entries.ensureEndAtLeast(static_cast<size_t>(ENTRY_SIZE * (resourceID + 1)));
    }

    // The number of committed entries (committed bytes / ENTRY_SIZE, rounded
    // down).
    uint64_t getNumberOfEntries() const noexcept { return m_entries.getEnd() / ENTRY_SIZE; }

    // Returns true iff the resource's entry is committed. Compared in
    // entries, so a huge ID cannot wrap the bound.
    bool hasEntry(ResourceID resourceID) const noexcept { return resourceID < getNumberOfEntries(); }

    // The head (the first tuple) of the resource's list; 0 when the list is
    // empty or the entry is not committed.
    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept {
        return hasEntry(resourceID) ? readLink48(getEntry(resourceID)) : 0;
    }

    // The last (newest) tuple of the resource's list; 0 as for the head.
    // The members of the tail are templates so that the explicit
    // instantiation of the layout without a tail leaves them out: clang 14
    // instantiates a constrained member of an explicitly instantiated class
    // even when its constraint fails.
    template<class Layout = EntryLayout> requires Layout::HAS_TAIL
    TupleIndex getTailTupleIndex(ResourceID resourceID) const noexcept {
        return hasEntry(resourceID) ? readLink48(getEntry(resourceID) + Layout::TAIL_OFFSET) : 0;
    }

    // The number of triples in the resource's list; 0 when the entry is not
    // committed.
    uint32_t getTripleCount(ResourceID resourceID) const noexcept {
        return hasEntry(resourceID) ? readU32(getEntry(resourceID) + EntryLayout::COUNT_OFFSET) : 0;
    }

    // Requires: hasEntry(resourceID).
    void setHeadTupleIndex(ResourceID resourceID, TupleIndex tupleIndex) noexcept {
        writeLink48(getWritableEntry(resourceID), tupleIndex);
    }

    // Requires: hasEntry(resourceID).
    template<class Layout = EntryLayout> requires Layout::HAS_TAIL
    void setTailTupleIndex(ResourceID resourceID, TupleIndex tupleIndex) noexcept {
        writeLink48(getWritableEntry(resourceID) + Layout::TAIL_OFFSET, tupleIndex);
    }

    // Makes the tuple the head of the resource's list: linkToOldHead(head)
    // first links the tuple to the current head; where the entry keeps a
    // tail, it is set too when the list was empty. (The vocabulary of every
    // per-resource index: a concurrent index calls linkToOldHead again for
    // every compare-and-swap that another thread beat.) Requires:
    // hasEntry(resourceID).
    template<class LinkToOldHead>
    void pushHeadTupleIndex(ResourceID resourceID, TupleIndex tupleIndex, LinkToOldHead&& linkToOldHead) noexcept {
        const TupleIndex headTupleIndex = getHeadTupleIndex(resourceID);
        linkToOldHead(headTupleIndex);
        setHeadTupleIndex(resourceID, tupleIndex);
        if constexpr (EntryLayout::HAS_TAIL) {
            if (headTupleIndex == 0)
                setTailTupleIndex(resourceID, tupleIndex);
        }
    }

    // Makes the tuple the tail of the resource's list: linkFromOldTail(tail)
    // links the current tail to the tuple when the list is not empty;
    // otherwise the tuple becomes the head as well. Requires:
    // hasEntry(resourceID), and the tuple's own link in this list is 0.
    template<class LinkFromOldTail>
    void appendTupleIndex(ResourceID resourceID, TupleIndex tupleIndex, LinkFromOldTail&& linkFromOldTail) noexcept requires EntryLayout::HAS_TAIL {
        const TupleIndex tailTupleIndex = getTailTupleIndex(resourceID);
        if (tailTupleIndex == 0)
            setHeadTupleIndex(resourceID, tupleIndex);
        else
            linkFromOldTail(tailTupleIndex);
        setTailTupleIndex(resourceID, tupleIndex);
    }

    // Requires: hasEntry(resourceID).
    void setTripleCount(ResourceID resourceID, uint32_t tripleCount) noexcept {
        writeU32(getWritableEntry(resourceID) + EntryLayout::COUNT_OFFSET, tripleCount);
    }

    // Adds one to the count, which stops at its largest value rather than
    // wrapping to 0. Requires: hasEntry(resourceID).
    void incrementTripleCount(ResourceID resourceID) noexcept {
        const uint32_t tripleCount = getTripleCount(resourceID);
        if (tripleCount != MAXIMUM_COUNT)
            setTripleCount(resourceID, tripleCount + 1);
    }

    // Sets every committed count to 0; heads and tails stay.
    void clearTripleCounts() noexcept;

    // Gives back the entries from the resource ID on (the first entry
    // stays), which must all be empty. Requires: nobody else uses the index.
    void shrinkEntriesTo(uint64_t numberOfEntries) noexcept {
        m_entries.shrinkEndTo(static_cast<size_t>(ENTRY_SIZE * (numberOfEntries == 0 ? 1 : numberOfEntries)));
    }

    // Bytes of committed entry memory.
    size_t getCommittedSize() const noexcept { return m_entries.getEnd() - m_entries.getBegin(); }

    // The TAG node: size, entries, used entries (head not 0), and the sum,
    // maximum and average of the used entries' counts.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

    // The dump block of the index: its name, the number of entries and the
    // count of every entry, one per line.
    void printContents(std::ostream& output) const;

    // The tag and the entry region.
    void save(OutputStream& output) const;

    // Replaces the index by a saved section; another tag fails with "Invalid
    // input file: cannot load OneKeyIndex.", a region the index never has
    // (entries given back) with the same message, and the stream's and the
    // region's errors pass on. The entries' contents are checked by the
    // table.
    void load(InputStream& input);

private:

    const uint8_t* getEntry(ResourceID resourceID) const noexcept { return m_entries.getData() + ENTRY_SIZE * resourceID; }

    uint8_t* getWritableEntry(ResourceID resourceID) noexcept { return m_entries.getData() + ENTRY_SIZE * resourceID; }

    MemoryRegion<uint8_t> m_entries;    // entry r at byte ENTRY_SIZE x r

};

using SequentialOneKeyIndex1 = SequentialOneKeyIndex<SequentialOneKeyEntry1>;
using SequentialOneKeyIndex2 = SequentialOneKeyIndex<SequentialOneKeyEntry2>;

extern template class SequentialOneKeyIndex<SequentialOneKeyEntry1>;
extern template class SequentialOneKeyIndex<SequentialOneKeyEntry2>;

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALONEKEYINDEXIMPL_H
