#ifndef ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTTRIPLELISTIMPL_H
#define ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTTRIPLELISTIMPL_H

// ConcurrentTripleList<R, T>: the records of a parallel triple table, in
// three regions addressed by tuple index i:
//   resourceIDs       R[3i], R[3i+1], R[3i+2]: subject, predicate, object;
//   nextTupleIndexes  T[3i], T[3i+1], T[3i+2]: next tuple of the S-, P- and
//                     O-list, 0 at the end;
//   tupleStatuses     u16[i].
// R is the stored resource-ID width, T the stored tuple-index width (u32 or
// u64 each). Index 0 never holds a tuple. The region layout is the formatted
// file layout: written in store files, do not change.
//
// A tuple index below the first free index is reserved and being written
// (no complete bit), complete, or a hole: complete with all three IDs 0,
// linked nowhere. Every scan, count and status operation passes over holes
// (the table tests the subject).
//
// Decisions that every concurrent table shares, made here:
//   - An index is handed out only once its IDs, links and status are
//     committed: a reservation commits the regions up to the first free
//     index it read and then takes that index by compare-and-swap, again
//     from the newer value when another reservation came between. A
//     reservation that cannot be committed takes nothing. So while the
//     table is shared the first free index only grows, no index is handed
//     out twice, and every index below it is committed whole: no reader or
//     save meets a record that a failed reservation left half committed.
//     Only discardTuplesFrom lowers it, while the table is held
//     exclusively and nothing names the records it gives back.
//   - getCommittedTupleIndexEnd is min(first free index, committed end of
//     the statuses), which is the first free index.
//   - T = u32 hands out indexes up to 2^32 - 2: all ones is the claimed word
//     of the hash indexes, so no narrowed index is ever stored.
//
// Threading: every word several threads read and write is an atomic access:
// loads acquire, stores release, read-modify-writes (compare-and-swap on
// the first free index, the links and the statuses) acquire-release.
// A tuple's IDs and own links are written before it is reachable; the store
// that makes it reachable (bucket, head, link) releases them. initialize,
// save and load need the table to themselves (the store mutex).
//
// Ownership: the list owns its regions, charged to the MemoryManager given
// at construction, which must outlive it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "storage/TupleTypes.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

template<class StoredResourceIDT, class StoredTupleIndexT>
class ConcurrentTripleList : private Unmovable {

public:

    using StoredResourceID = StoredResourceIDT;
    using StoredTupleIndex = StoredTupleIndexT;

    static_assert(std::is_same_v<StoredResourceID, uint32_t> || std::is_same_v<StoredResourceID, uint64_t>, "Resource IDs are stored in 32 or 64 bits.");
    static_assert(std::is_same_v<StoredTupleIndex, uint32_t> || std::is_same_v<StoredTupleIndex, uint64_t>, "Tuple indexes are stored in 32 or 64 bits.");

    // Bytes per tuple (26, 38 or 50), as the statistics state them.
    static constexpr size_t RECORD_SIZE = 3 * sizeof(StoredResourceID) + 3 * sizeof(StoredTupleIndex) + sizeof(TupleStatus);

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "ConcurrentTripleList";

    // The largest tuple index handed out: all ones is the hash indexes'
    // claimed word.
    static constexpr TupleIndex MAXIMUM_TUPLE_INDEX = static_cast<TupleIndex>(std::numeric_limits<StoredTupleIndex>::max()) - 1;

    // Regions commit in steps of eight pages.
    static constexpr uint8_t COMMIT_STEP_LOG2 = 3;

    explicit ConcurrentTripleList(MemoryManager& memoryManager) noexcept :
        m_resourceIDs(memoryManager, COMMIT_STEP_LOG2),
        m_nextTupleIndexes(memoryManager, COMMIT_STEP_LOG2),
        m_tupleStatuses(memoryManager, COMMIT_STEP_LOG2),
        m_firstFreeTupleIndex(1)
    {
    }

    // Empties the list (first free index 1) and reserves its regions at the
    // memory manager's region reservation size, committing room for
    // tripleCapacity tuples. Returns false when that is impossible.
    [[nodiscard]] bool initialize(uint64_t tripleCapacity);

    TupleIndex getFirstFreeTupleIndex() const noexcept { return m_firstFreeTupleIndex.load(std::memory_order_acquire); }

    // One past the last index a reader may read.
    TupleIndex getCommittedTupleIndexEnd() const noexcept {
        const TupleIndex firstFreeTupleIndex = getFirstFreeTupleIndex();
        const TupleIndex committedEnd = m_tupleStatuses.getEnd();
        return firstFreeTupleIndex < committedEnd ? firstFreeTupleIndex : committedEnd;
    }

    // Requires: tupleIndex below the committed end (index 0 reads zeros).
    ResourceID getResourceID(TupleIndex tupleIndex, ResourceComponent component) const noexcept {
        return atomicResourceID(3 * tupleIndex + static_cast<size_t>(component)).load(std::memory_order_acquire);
    }

    TupleIndex getNextTupleIndex(TupleIndex tupleIndex, ResourceComponent component) const noexcept {
        return atomicLink(3 * tupleIndex + static_cast<size_t>(component)).load(std::memory_order_acquire);
    }

    // The new tuple's own link, before the tuple is reachable, or a link
    // that only the caller writes.
    void setNextTupleIndex(TupleIndex tupleIndex, ResourceComponent component, TupleIndex nextTupleIndex) noexcept {
        atomicLink(3 * tupleIndex + static_cast<size_t>(component)).store(static_cast<StoredTupleIndex>(nextTupleIndex), std::memory_order_release);
    }

    // Links the tuple right after the anchor: the tuple takes the anchor's
    // successor, then the anchor names the tuple by compare-and-swap, again
    // until no other insertion after the anchor came between.
    void insertAfter(TupleIndex anchorTupleIndex, TupleIndex tupleIndex, ResourceComponent component) noexcept {
        const std::atomic_ref<StoredTupleIndex> anchorLink = atomicLink(3 * anchorTupleIndex + static_cast<size_t>(component));
        StoredTupleIndex next = anchorLink.load(std::memory_order_acquire);
        do
            setNextTupleIndex(tupleIndex, component, next);
        while (!anchorLink.compare_exchange_weak(next, static_cast<StoredTupleIndex>(tupleIndex), std::memory_order_acq_rel, std::memory_order_acquire));
    }

    // The status; 0 beyond the committed statuses.
    TupleStatus getTupleStatus(TupleIndex tupleIndex) const noexcept {
        return tupleIndex < m_tupleStatuses.getEnd() ? atomicStatus(tupleIndex).load(std::memory_order_acquire) : 0;
    }

    // Requires: the status is committed and no other thread writes it.
    void setTupleStatus(TupleIndex tupleIndex, TupleStatus tupleStatus) noexcept {
        atomicStatus(tupleIndex).store(tupleStatus, std::memory_order_release);
    }

    // Waits, without yielding, until the tuple (which the caller knows to
    // exist or to be under construction) is complete; returns its status.
    TupleStatus getCompleteTupleStatus(TupleIndex tupleIndex) const noexcept {
        for (;;) {
            const TupleStatus tupleStatus = getTupleStatus(tupleIndex);
            if ((tupleStatus & TUPLE_STATUS_COMPLETE) != 0)
                return tupleStatus;
            __builtin_ia32_pause();
        }
    }

    // Sets the status to update(old) by compare-and-swap; oldStatus is the
    // value the final write replaced. Returns true iff the status changed.
    // Requires: the status is committed.
    template<class Update>
    bool updateTupleStatus(TupleIndex tupleIndex, Update&& update, TupleStatus& oldStatus) noexcept {
        const std::atomic_ref<TupleStatus> status = atomicStatus(tupleIndex);
        oldStatus = status.load(std::memory_order_acquire);
        for (;;) {
            const TupleStatus newStatus = update(oldStatus);
            if (newStatus == oldStatus)
                return false;
            if (status.compare_exchange_weak(oldStatus, newStatus, std::memory_order_acq_rel, std::memory_order_acquire))
                return true;
        }
    }

    // Commits the records of the next tuple index, takes it and writes the
    // three IDs (links 0, status 0); returns the index. Throws "Memory
    // exhausted.", taking no index, when the index limit or the memory
    // budget does not allow it. Requires: every ID fits StoredResourceID.
    TupleIndex reserveTuple(ThreadContext& threadContext, ResourceID subject, ResourceID predicate, ResourceID object);

    // Commits numberOfTuples consecutive indexes and takes them; returns the
    // first. The caller writes each one as a tuple or as a hole. Throws
    // "Memory exhausted." as reserveTuple, taking no index.
    TupleIndex reserveTupleWindow(uint64_t numberOfTuples);

    // Gives back the records from the index on, which becomes the first
    // free index: what a failed operation added after the tuples below it.
    // The only way the first free index goes down, so it runs while the
    // table is held exclusively. Requires: no list, index or reader names
    // such a record any more, and 1 <= tupleIndex <= getFirstFreeTupleIndex().
    void discardTuplesFrom(TupleIndex tupleIndex) noexcept {
        m_firstFreeTupleIndex.store(tupleIndex, std::memory_order_release);
        m_tupleStatuses.shrinkEndTo(static_cast<size_t>(tupleIndex));
        m_resourceIDs.shrinkEndTo(static_cast<size_t>(3 * tupleIndex));
        m_nextTupleIndexes.shrinkEndTo(static_cast<size_t>(3 * tupleIndex));
    }

    // Writes the IDs of a reserved index. Requires: committed, not reachable.
    void writeResourceIDs(TupleIndex tupleIndex, ResourceID subject, ResourceID predicate, ResourceID object) noexcept {
        atomicResourceID(3 * tupleIndex).store(static_cast<StoredResourceID>(subject), std::memory_order_release);
        atomicResourceID(3 * tupleIndex + 1).store(static_cast<StoredResourceID>(predicate), std::memory_order_release);
        atomicResourceID(3 * tupleIndex + 2).store(static_cast<StoredResourceID>(object), std::memory_order_release);
    }

    // Bytes of committed memory of the three regions.
    size_t getCommittedSize() const noexcept {
        return sizeof(StoredResourceID) * (m_resourceIDs.getEnd() - m_resourceIDs.getBegin()) + sizeof(StoredTupleIndex) * (m_nextTupleIndexes.getEnd() - m_nextTupleIndexes.getBegin()) + sizeof(TupleStatus) * (m_tupleStatuses.getEnd() - m_tupleStatuses.getBegin());
    }

    // The tag, the three regions and the first free tuple index.
    void save(OutputStream& output) const;

    // Replaces the list by a saved section. Refuses, with "Invalid input
    // file: cannot load ConcurrentTripleList.", another tag, regions with
    // items given back and a first free index that the regions do not
    // cover; the stream's and the regions' errors pass on. The records'
    // contents are checked by the table. After a failure the list is empty
    // and unusable until it is initialised.
    void load(InputStream& input);

private:

    // Commits the regions up to one past lastTupleIndex, statuses last.
    [[nodiscard]] bool commitUpTo(TupleIndex lastTupleIndex) noexcept {
        return m_resourceIDs.ensureEndAtLeast(static_cast<size_t>(3 * lastTupleIndex + 3)) && m_nextTupleIndexes.ensureEndAtLeast(static_cast<size_t>(3 * lastTupleIndex + 3)) && m_tupleStatuses.ensureEndAtLeast(static_cast<size_t>(lastTupleIndex + 1));
    }

    // Takes numberOfTuples (at least 1) indexes once their records are
    // committed; throws "Memory exhausted." when they cannot be.
    TupleIndex takeCommittedIndexes(uint64_t numberOfTuples);

    [[noreturn]] static void reportMemoryExhausted();

    std::atomic_ref<StoredResourceID> atomicResourceID(size_t item) const noexcept { return std::atomic_ref<StoredResourceID>(const_cast<StoredResourceID*>(m_resourceIDs.getData())[item]); }

    std::atomic_ref<StoredTupleIndex> atomicLink(size_t item) const noexcept { return std::atomic_ref<StoredTupleIndex>(const_cast<StoredTupleIndex*>(m_nextTupleIndexes.getData())[item]); }

    std::atomic_ref<TupleStatus> atomicStatus(TupleIndex tupleIndex) const noexcept { return std::atomic_ref<TupleStatus>(const_cast<TupleStatus*>(m_tupleStatuses.getData())[tupleIndex]); }

    MemoryRegion<StoredResourceID> m_resourceIDs;       // ends grow atomically; items as above
    MemoryRegion<StoredTupleIndex> m_nextTupleIndexes;  // ends grow atomically; items as above
    MemoryRegion<TupleStatus> m_tupleStatuses;          // ends grow atomically; items as above
    std::atomic<TupleIndex> m_firstFreeTupleIndex;      // at least 1; grows by compare-and-swap, lowered only by discardTuplesFrom

};

// ------------------------------------------------------------------------
// Out-of-line parts.

template<class R, class T>
bool ConcurrentTripleList<R, T>::initialize(uint64_t tripleCapacity) {
    m_firstFreeTupleIndex.store(1, std::memory_order_relaxed);
    const size_t reservation = static_cast<size_t>(m_resourceIDs.getMemoryManager().getRegionReservationSize());
    m_resourceIDs.deinitialize();
    m_nextTupleIndexes.deinitialize();
    m_tupleStatuses.deinitialize();
    if (!m_resourceIDs.initialize(reservation / sizeof(R)) || !m_nextTupleIndexes.initialize(reservation / sizeof(T)) || !m_tupleStatuses.initialize(reservation / sizeof(TupleStatus)))
        return false;
    // A capacity whose records cannot fit the reservation is refused rather
    // than letting its size wrap around.
    if (tripleCapacity != 0 && (tripleCapacity > reservation / (3 * sizeof(T)) || !commitUpTo(tripleCapacity - 1)))
        return false;
    return true;
}

template<class R, class T>
TupleIndex ConcurrentTripleList<R, T>::reserveTuple(ThreadContext& /* threadContext */, ResourceID subject, ResourceID predicate, ResourceID object) {
    const TupleIndex tupleIndex = takeCommittedIndexes(1);
    writeResourceIDs(tupleIndex, subject, predicate, object);
    return tupleIndex;
}

template<class R, class T>
TupleIndex ConcurrentTripleList<R, T>::reserveTupleWindow(uint64_t numberOfTuples) {
    if (numberOfTuples == 0)
        return getFirstFreeTupleIndex();
    return takeCommittedIndexes(numberOfTuples);
}

template<class R, class T>
TupleIndex ConcurrentTripleList<R, T>::takeCommittedIndexes(uint64_t numberOfTuples) {
    TupleIndex firstTupleIndex = m_firstFreeTupleIndex.load(std::memory_order_acquire);
    for (;;) {
        // Past the limit, or past what the budget commits, nothing is taken:
        // a later reservation must not meet records that this one could not
        // commit. Committing ahead of an index that another thread takes
        // first only grows the regions for the next one.
        if (numberOfTuples > MAXIMUM_TUPLE_INDEX + 1 - firstTupleIndex || !commitUpTo(firstTupleIndex + numberOfTuples - 1))
            reportMemoryExhausted();
        if (m_firstFreeTupleIndex.compare_exchange_weak(firstTupleIndex, firstTupleIndex + numberOfTuples, std::memory_order_acq_rel, std::memory_order_acquire))
            return firstTupleIndex;
    }
}

template<class R, class T>
[[gnu::noinline]] void ConcurrentTripleList<R, T>::reportMemoryExhausted() {
    THROW_MEMORY_SHORTAGE("The triple list has no room for more triples.");
}

template<class R, class T>
void ConcurrentTripleList<R, T>::save(OutputStream& output) const {
    output.writeString(TAG);
    output.saveMemoryRegion(m_resourceIDs);
    output.saveMemoryRegion(m_nextTupleIndexes);
    output.saveMemoryRegion(m_tupleStatuses);
    output.writeValue<uint64_t>(getFirstFreeTupleIndex());
}

template<class R, class T>
void ConcurrentTripleList<R, T>::load(InputStream& input) {
    m_firstFreeTupleIndex.store(1, std::memory_order_relaxed);
    m_resourceIDs.deinitialize();
    m_nextTupleIndexes.deinitialize();
    m_tupleStatuses.deinitialize();
    try {
        if (!input.checkNextString(TAG))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ConcurrentTripleList.");
        input.loadMemoryRegion(m_resourceIDs);
        input.loadMemoryRegion(m_nextTupleIndexes);
        input.loadMemoryRegion(m_tupleStatuses);
        const uint64_t firstFreeTupleIndex = input.readValue<uint64_t>();
        // Nothing is given back, and index 0 and every index below the first
        // free one lie in the reservations.
        const bool valid = m_resourceIDs.getBegin() == 0 && m_nextTupleIndexes.getBegin() == 0 && m_tupleStatuses.getBegin() == 0 &&
            firstFreeTupleIndex != 0 && firstFreeTupleIndex <= MAXIMUM_TUPLE_INDEX + 1 &&
            firstFreeTupleIndex <= m_resourceIDs.getMaximumNumberOfItems() / 3 && firstFreeTupleIndex <= m_nextTupleIndexes.getMaximumNumberOfItems() / 3 && firstFreeTupleIndex <= m_tupleStatuses.getMaximumNumberOfItems();
        if (!valid)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ConcurrentTripleList.");
        // A file saved after a reservation that could not commit its records
        // (as earlier versions handed such indexes out) ends its regions
        // before the first free index; the missing records are zero, which
        // the table takes for holes.
        if (firstFreeTupleIndex > 1 && !commitUpTo(firstFreeTupleIndex - 1))
            THROW_MEMORY_SHORTAGE("Not enough memory to load the memory region.");
        m_firstFreeTupleIndex.store(firstFreeTupleIndex, std::memory_order_release);
    }
    catch (...) {
        m_resourceIDs.deinitialize();
        m_nextTupleIndexes.deinitialize();
        m_tupleStatuses.deinitialize();
        throw;
    }
}

#endif // ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTTRIPLELISTIMPL_H
