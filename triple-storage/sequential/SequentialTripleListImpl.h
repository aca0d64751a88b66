#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALTRIPLELISTIMPL_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALTRIPLELISTIMPL_H

// SequentialTripleList: the records of a sequential triple table ("seq",
// "seq-tail"), one 32-byte record per tuple index in one byte region, record
// i at byte 32 x i; record 0 is never a triple and stays zero. The record
// layout is the formatted file layout: written in store files, do not
// change.
//
//   offset 0  u32 subject          offset 12 48-bit next in the S-list
//   offset 4  u32 predicate        offset 18 48-bit next in the P-list
//   offset 8  u32 object           offset 24 48-bit next in the O-list
//                                  offset 30 u16 tuple status
//
// Threading: none; one thread at a time. The region never moves, so a
// record pointer stays valid until the list is initialised or loaded again.
//
// Ownership: the list owns its region, charged to the MemoryManager given at
// construction, which must outlive it.

#include <cstddef>
#include <cstdint>

#include "storage/TupleTypes.h"
#include "triple-storage/sequential/SequentialLinks.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class SequentialTripleList : private Unmovable {

public:

    // The width in which records keep resource IDs.
    using StoredResourceID = uint32_t;

    static constexpr size_t RECORD_SIZE = 32;

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "SequentialTripleList";

    // The largest tuple index a record can be linked under.
    static constexpr TupleIndex MAXIMUM_TUPLE_INDEX = MAXIMUM_LINKED_TUPLE_INDEX;

    // First free tuple index 1, nothing reserved.
    explicit SequentialTripleList(MemoryManager& memoryManager) noexcept;

    // Empties the list (first free index 1) and reserves its region at the
    // memory manager's region reservation size, committing room for
    // tripleCapacity records. Returns false when that is impossible.
    [[nodiscard]] bool initialize(uint64_t tripleCapacity);

    TupleIndex getFirstFreeTupleIndex() const noexcept { return m_firstFreeTupleIndex; }

    // One past the last index whose record a reader may read: the first
    // free index, as every record below it is committed and written.
    TupleIndex getCommittedTupleIndexEnd() const noexcept { return m_firstFreeTupleIndex; }

    // Requires: tupleIndex < getFirstFreeTupleIndex() (index 0 reads zeros).
    const uint8_t* getRecord(TupleIndex tupleIndex) const noexcept { return m_records.getData() + RECORD_SIZE * tupleIndex; }

    // The resource ID at a position, widened to 64 bits.
    ResourceID getResourceID(TupleIndex tupleIndex, ResourceComponent component) const noexcept {
        return readU32(getRecord(tupleIndex) + 4 * static_cast<size_t>(component));
    }

    // The next tuple in the list of the given position; 0 at the end.
    TupleIndex getNextTupleIndex(TupleIndex tupleIndex, ResourceComponent component) const noexcept {
        return readLink48(getRecord(tupleIndex) + 12 + 6 * static_cast<size_t>(component));
    }

    void setNextTupleIndex(TupleIndex tupleIndex, ResourceComponent component, TupleIndex nextTupleIndex) noexcept {
        writeLink48(getWritableRecord(tupleIndex) + 12 + 6 * static_cast<size_t>(component), nextTupleIndex);
    }

    // Links the tuple into the list of the component right after the
    // anchor: the tuple takes the anchor's successor, the anchor names the
    // tuple. (A concurrent list makes the second store a compare-and-swap.)
    void insertAfter(TupleIndex anchorTupleIndex, TupleIndex tupleIndex, ResourceComponent component) noexcept {
        setNextTupleIndex(tupleIndex, component, getNextTupleIndex(anchorTupleIndex, component));
        setNextTupleIndex(anchorTupleIndex, component, tupleIndex);
    }

    TupleStatus getTupleStatus(TupleIndex tupleIndex) const noexcept {
        return readU16(getRecord(tupleIndex) + 30);
    }

    void setTupleStatus(TupleIndex tupleIndex, TupleStatus tupleStatus) noexcept {
        writeU16(getWritableRecord(tupleIndex) + 30, tupleStatus);
    }

    // The status of a tuple that the caller knows to exist, once it is
    // complete. A sequential list has no tuple under construction, so this
    // is the status as it stands; a concurrent list waits for the complete
    // bit of a tuple that another thread is still writing.
    TupleStatus getCompleteTupleStatus(TupleIndex tupleIndex) const noexcept { return getTupleStatus(tupleIndex); }

    // Sets the status to update(old) and stores the old value in
    // oldStatus; returns true iff the status changed. The parallel lists do
    // the same by compare-and-swap.
    template<class Update>
    bool updateTupleStatus(TupleIndex tupleIndex, Update&& update, TupleStatus& oldStatus) noexcept {
        oldStatus = getTupleStatus(tupleIndex);
        const TupleStatus newStatus = update(oldStatus);
        if (newStatus == oldStatus)
            return false;
        setTupleStatus(tupleIndex, newStatus);
        return true;
    }

    // Makes sure that the record of the next new tuple is committed; returns
    // false, changing nothing, when the index limit or the memory budget
    // does not allow it.
    [[nodiscard]] bool canAddTuple() noexcept {
        return m_firstFreeTupleIndex <= MAXIMUM_TUPLE_INDEX && m_records.ensureEndAtLeast(static_cast<size_t>(RECORD_SIZE * (m_firstFreeTupleIndex + 1)));
    }

    // Writes the three IDs into the record at the first free index, with no
    // links and status 0, and returns that index; the first free index grows
    // by one. Requires: canAddTuple() returned true since the last addition,
    // and every ID fits 32 bits.
    TupleIndex addTuple(ResourceID subject, ResourceID predicate, ResourceID object) noexcept;

    // Gives back the records from the index on, which becomes the first
    // free index: what a failed operation added after the tuples below it.
    // Requires: no list, index or reader names such a record any more, and
    // 1 <= tupleIndex <= getFirstFreeTupleIndex().
    void discardTuplesFrom(TupleIndex tupleIndex) noexcept {
        m_firstFreeTupleIndex = tupleIndex;
        m_records.shrinkEndTo(static_cast<size_t>(RECORD_SIZE * tupleIndex));
    }

    // The parallel lists hand proxies windows of reserved indexes; this list
    // cannot. Throws "SequentialTripleList does not support windowed
    // additions.".
    [[noreturn]] static void reserveTupleWindow();

    // Bytes of committed record memory.
    size_t getCommittedSize() const noexcept { return m_records.getEnd() - m_records.getBegin(); }

    // The tag, the record region and the first free tuple index.
    void save(OutputStream& output) const;

    // Replaces the list by a saved section. Refuses, with "Invalid input
    // file: cannot load SequentialTripleList.", another tag and a first free
    // index that the records do not cover; the stream's and the region's
    // errors pass on. The records' contents are checked by the table, which
    // knows the lists. After a failure the list is empty and unusable until
    // it is initialised.
    void load(InputStream& input);

private:

    uint8_t* getWritableRecord(TupleIndex tupleIndex) noexcept { return m_records.getData() + RECORD_SIZE * tupleIndex; }

    MemoryRegion<uint8_t> m_records;    // record i at byte 32 x i
    TupleIndex m_firstFreeTupleIndex;   // at least 1

};

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALTRIPLELISTIMPL_H
