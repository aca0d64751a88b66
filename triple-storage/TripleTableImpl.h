#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLEIMPL_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLEIMPL_H

// TripleTable<Configuration>: the triple table of every store type, one
// template over a configuration class. Each triple is stored once, under a
// tuple index, and threaded into three singly linked lists: the S-list of
// its subject, the P-list of its predicate and the O-list of its object. A
// list manager per position keeps the per-resource heads (and, where it
// groups, a two-key hash index of group heads); a three-key manager maps
// every triple to its index; two queues hold the tuples scheduled for
// addition and for deletion.
//
// Configuration points: the members of the configuration class, whose
// contract is the concept TripleTableConfiguration
// (TripleTableConfiguration.h): the type name and the two stored widths;
// CONCURRENT; the triple list (record layout, widths, how statuses and links
// are written: plainly or by compare-and-swap, the committed end a reader
// may read up to, and the wait for a tuple another thread still writes);
// the three list managers, which decide the list layout (grouped with new
// members after the group head or after the group tail, or ungrouped with
// new tuples at the head or at the tail); the three-key manager over a
// sequential or a parallel hash table; the insertion protocol
// (TripleInsertion.h); the import proxy. "seq" (SequentialHeadTripleTable.h)
// is the configuration over SequentialTripleList with head-grouped
// managers; "seq-tail" replaces the managers; the parallel types replace
// the list, the per-resource indexes and the hash tables by their
// concurrent forms, set CONCURRENT and take the concurrent insertion and a
// windowed proxy, over 32- or 64-bit IDs and tuple indexes. A new store
// type is its configuration class plus one line in its family's list
// (stores/StoreTypeInstantiation.h says how).
//
// Insertion: addTuple checks the IDs, lets the configuration's insertion
// protocol find the triple or store it (linked into the three lists), and
// then sets the tuple's status in one read-modify-write of the list; for a
// new tuple that write also sets the complete bit, the last write of the
// tuple, after which every reader sees it whole. A failed addition leaves
// no record behind that a reader could take for a triple.
//
// What the iterators read directly (non-virtual, inline, for the walks):
//   getTripleList(): getCommittedTupleIndexEnd(), getTupleStatus(i),
//       getResourceID(i, component), getNextTupleIndex(i, component), the
//       next tuple in the list of that component;
//   getTwoKeysManager1/2/3(): getHeadTupleIndex(resource), the list head per
//       resource; the grouped managers also getGroupHeadTupleIndex(context,
//       resource, groupResource), the group-head lookup of their two-key
//       index;
//   getThreeKeysManager().getTupleIndex(context, ThreeKeys), the triple
//       lookup.
// No lookup of a sequential table writes: its hash indexes double only on
// insertion, and a probe of a full index that could not double ends after
// one circle (a reader finds nothing, an insertion fails with "Memory
// exhausted."). A concurrent table's lookups take the index's shared hold
// and help a doubling under way.
//
// Tuple indexes: a reader reads only below the list's committed end
// (getCommittedTupleIndexEnd: the first free index of a sequential list).
// Status operations on an index the table has not handed out, or at or
// beyond that end, write nothing and return false; reads give 0. The first
// free index is lowered only by discardTuplesFrom, which gives back what a
// failed materialisation added while the store is held exclusively, so no
// index that anybody still names is handed out twice; a
// concurrent reservation that cannot commit its records takes no index,
// and the slots of a proxy's window that it does not use become holes
// (subject 0, complete), which every scan and count passes over.
//
// Threading: for a configuration that is not CONCURRENT, one thread at a
// time updates the table, and nobody reads while it does; readers (lookups,
// counts, iterators) may overlap each other. A CONCURRENT table takes
// additions, status changes and reads from any number of threads. Saving,
// loading, initialize, makeFactsExplicit and updateStatistics never run
// concurrently with other operations (the store's mutex); updateStatistics
// zeroes the counts in place, so it unmaps nothing that a reader may read.
//
// Ownership: the table owns its list, managers and queues by value; all are
// charged to the store's data budget (a part of its MemoryManager that leaves
// room free), except the queue of scheduled deletions: deletions are how a
// full store is emptied, so they may take that room. Both managers must
// outlive the table.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "storage/TupleIndexRenumbering.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "triple-storage/TripleInsertion.h"
#include "triple-storage/TripleTableConfiguration.h"
#include "triple-storage/TripleTableHashing.h"
#include "triple-storage/TripleTableIteratorFactory.h"
#include "triple-storage/UnformattedLoading.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/LoadedResourceIDs.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/NumberPrinting.h"
#include "util/OutputStream.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"

template<TripleTableConfiguration ConfigurationT>
class TripleTable : public TupleTable {

public:

    using Configuration = ConfigurationT;
    using TripleListType = typename Configuration::TripleListType;
    using TwoKeysManager1Type = typename Configuration::TwoKeysManager1Type;
    using TwoKeysManager2Type = typename Configuration::TwoKeysManager2Type;
    using TwoKeysManager3Type = typename Configuration::TwoKeysManager3Type;
    using ThreeKeysManagerType = typename Configuration::ThreeKeysManagerType;
    using InsertionType = typename Configuration::InsertionType;
    using ProxyType = typename Configuration::template ProxyType<TripleTable>;

    static constexpr bool CONCURRENT = Configuration::CONCURRENT;
    static constexpr ResourceID MAXIMUM_RESOURCE_ID = getMaximumResourceID<Configuration>();

    // Section tags, written in store files: do not change.
    static constexpr const char* FORMATTED_TAG = "TripleTable-Formatted";
    static constexpr const char* UNFORMATTED_TAG = "TripleTable-Unformatted";

    ZARVO_ALIGNED_ALLOCATION(8)

    // The empty structure; it must be initialised before any other use. The
    // queue of scheduled deletions charges deletionMemoryManager, everything
    // else memoryManager.
    TripleTable(MemoryManager& memoryManager, MemoryManager& deletionMemoryManager);

    explicit TripleTable(MemoryManager& memoryManager) : TripleTable(memoryManager, memoryManager) {
    }

    // The store type name, e.g. "seq".
    static const char* getTypeName() noexcept { return Configuration::TYPE_NAME; }

    // Empties the table and commits room for the given numbers of triples
    // and resources. Throws "Cannot initialize the triple list.", "Cannot
    // initialize two keys manager <n>.", "Cannot initialize three keys
    // manager.", "Cannot initialize the insertion list." or "Cannot
    // initialize the deletion list."; the parts before the failing one stay
    // initialised.
    void initialize(uint64_t tripleCapacity, uint64_t resourceCapacity);

    // Refuses a triple that addTuple refuses before anything changes: "A
    // triple contained undefined values cannot be added to the store." for
    // an ID 0, the width message for an ID above MAXIMUM_RESOURCE_ID.
    static void checkTriple(const ResourceID (&triple)[3]);

    // The status write of an addition, by addTuple or an import proxy: sets
    // (old & ~(deleteMask | addMask)) | addMask, and the complete bit for a
    // new tuple, in one read-modify-write; returns whether the masked bits
    // changed. Unless queued, a change of a tracked bit is noted as an
    // unqueued change.
    bool setAddedTupleStatus(TupleIndex tupleIndex, bool newTuple, TupleStatus deleteMask, TupleStatus addMask, bool queued) noexcept;

    // Spreads the parallel hash indexes' counts over one shard per thread
    // (at most the processors); nothing for sequential indexes.
    void setNumberOfThreads(size_t numberOfThreads);

    // Every complete tuple that holds and is not skipped becomes explicit and
    // holding (0x8600), every other complete tuple 0x8000; both queues are
    // emptied. Lists, counts and indexes do not change.
    void makeFactsExplicit();

    // Recounts the per-resource triple counts from the complete tuples.
    void updateStatistics();

    // Returns true iff some tuple is queued for addition or deletion and not
    // yet taken.
    bool hasScheduledTuples() const noexcept;

    // The formatted section: an image of the list, the managers, the
    // three-key index and both queues.
    void saveFormatted(OutputStream& output) const;

    // Replaces the table by a formatted section. Every region, count, link
    // and bucket is checked against what was read, and every resource ID
    // against resourceIDs (the resources of the loaded dictionary); a
    // damaged section fails with the message of the part that does not fit
    // ("Invalid input file: cannot load <part>.", "Invalid input: cannot
    // load TripleTable." for the table tag, "Invalid input file: the triple
    // table refers to resource ID <id>, which the dictionary does not
    // hold."). After a failure the table is partly replaced: the store
    // initialises it again.
    void loadFormatted(InputStream& input, const LoadedResourceIDs& resourceIDs = LoadedResourceIDs());

    // The unformatted section: the complete tuples with non-zero subject as
    // 26-byte records. Refuses, writing nothing, a table with tuples
    // scheduled for addition or deletion: the records cannot hold the
    // queues, and dropping them would lose those changes.
    void saveUnformatted(OutputStream& output) const;

    // The positions that saveUnformatted gives the tuples (1 for the first
    // record written): the identity when every index below the first free
    // one is a complete tuple; otherwise a map from every index below the
    // committed end to its position, 0 for the indexes that are written
    // nowhere (holes, incomplete tuples). Throws "Memory exhausted." when
    // the map does not fit the budget.
    void getUnformattedPositions(TupleIndexRenumbering& positions) const;

    // Adds the records of an unformatted section to this (empty) table,
    // checking every ID against resourceIDs. Loading threads are used
    // only by concurrent tables. Errors of the records pass on, as for
    // addTuple. When loadedTupleIndexes is given, it maps every record's
    // position to the tuple index the load gave the record; it stays the
    // identity when those are the same.
    void loadUnformatted(InputStream& input, uint64_t numberOfLoadingThreads, const LoadedResourceIDs& resourceIDs = LoadedResourceIDs(), TupleIndexRenumbering* loadedTupleIndexes = nullptr);

    // Structures read by the iterators and the proxy.

    const TripleListType& getTripleList() const noexcept { return m_tripleList; }

    const TwoKeysManager1Type& getTwoKeysManager1() const noexcept { return m_twoKeysManager1; }

    const TwoKeysManager2Type& getTwoKeysManager2() const noexcept { return m_twoKeysManager2; }

    const TwoKeysManager3Type& getTwoKeysManager3() const noexcept { return m_twoKeysManager3; }

    const ThreeKeysManagerType& getThreeKeysManager() const noexcept { return m_threeKeysManager; }

    MemoryManager& getMemoryManager() const noexcept { return m_memoryManager; }

    // The same for a writer that adds through them: the concurrent tables'
    // import proxy.

    TripleListType& getTripleList() noexcept { return m_tripleList; }

    TwoKeysManager1Type& getTwoKeysManager1() noexcept { return m_twoKeysManager1; }

    TwoKeysManager2Type& getTwoKeysManager2() noexcept { return m_twoKeysManager2; }

    TwoKeysManager3Type& getTwoKeysManager3() noexcept { return m_twoKeysManager3; }

    ThreeKeysManagerType& getThreeKeysManager() noexcept { return m_threeKeysManager; }

    // TupleReceiver and TupleTable.

    std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override;

    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override;

    std::string getPredicateName() const override;

    size_t getArity() const override;

    uint64_t getTupleCount(TupleStatus mask, TupleStatus value) const override;

    std::unique_ptr<TupleIterator> createTupleIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const override;

    uint64_t getCountEstimate(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const override;

    uint64_t getCountEstimate(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const override;

    bool supportsProxy() const override;

    std::unique_ptr<TupleTableProxy> createTupleTableProxy(size_t windowSize) override;

    bool addTupleStatus(TupleIndex tupleIndex, TupleStatus bits) override;

    bool deleteTupleStatus(TupleIndex tupleIndex, TupleStatus bits) override;

    bool deleteAddTupleStatus(TupleIndex tupleIndex, TupleStatus deleteCheckMask, TupleStatus deleteCheckValue, TupleStatus deleteMask, TupleStatus addCheckMask, TupleStatus addCheckValue, TupleStatus addMask) override;

    TupleIndex getTupleIndex(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const override;

    TupleIndex getTupleIndex(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const override;

    TupleIndex prefetchTuple(const ResourceID* tuple, bool contents) const noexcept override {
        return m_threeKeysManager.prefetch(ThreeKeys(tuple[0], tuple[1], tuple[2]), contents);
    }

    bool containsTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const override;

    bool containsTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const override;

    TupleIndex getFirstFreeTupleIndex() const override;

    TupleStatus getTupleStatus(TupleIndex tupleIndex) const override;

    TupleStatus getStatusAndTuple(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const override;

    TupleStatus getStatusAndTupleIfComplete(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const override;

    bool scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    bool scheduleForAddition(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    TupleIndexQueue& getTupleIndexesScheduledForAddition() const override;

    bool scheduleForDeletion(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    bool scheduleForDeletion(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    TupleIndexQueue& getTupleIndexesScheduledForDeletion() const override;

    bool hasUnqueuedStatusChanges() const override { return m_unqueuedStatusChanges.load(std::memory_order_relaxed); }

    void clearUnqueuedStatusChanges() override { m_unqueuedStatusChanges.store(false, std::memory_order_relaxed); }

    // For the writers that set status bits outside the table's own
    // operations (a proxy): the reasoner must then compare every tuple.
    void noteUnqueuedStatusChange() noexcept {
        // Read first, so that concurrent writers do not contend on the line.
        if (!m_unqueuedStatusChanges.load(std::memory_order_relaxed))
            m_unqueuedStatusChanges.store(true, std::memory_order_relaxed);
    }

    // The lists and indexes first, while the records they name can still
    // be read; then the records.
    bool discardTuplesFrom(TupleIndex firstDiscardedTupleIndex) noexcept override {
        if (firstDiscardedTupleIndex == 0 || firstDiscardedTupleIndex >= m_tripleList.getFirstFreeTupleIndex())
            return firstDiscardedTupleIndex != 0;
        m_twoKeysManager1.discardTuplesFrom(firstDiscardedTupleIndex);
        m_twoKeysManager2.discardTuplesFrom(firstDiscardedTupleIndex);
        m_twoKeysManager3.discardTuplesFrom(firstDiscardedTupleIndex);
        m_threeKeysManager.discardTuplesFrom(firstDiscardedTupleIndex);
        m_tripleList.discardTuplesFrom(firstDiscardedTupleIndex);
        return true;
    }

    std::ostream& printContents(std::ostream& output, bool printTuples, bool printManager1, bool printManager2, bool printManager3) const override;

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

private:

    // The bits whose unqueued change hasUnqueuedStatusChanges reports.
    static constexpr TupleStatus TRACKED_STATUS_BITS = TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED;

    // addTuple; queued: the caller queues the tuple when the status changed.
    std::pair<bool, TupleIndex> addTupleAndSetStatus(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask, bool queued);

    // Sets the status of a stored tuple to update(old); returns true iff it
    // changed. queued: as above.
    template<class Update>
    bool updateStoredTupleStatus(TupleIndex tupleIndex, Update&& update, bool queued);

    // Returns true iff the index names a tuple the table has handed out,
    // below the committed end.
    bool isStoredTupleIndex(TupleIndex tupleIndex) const noexcept {
        return tupleIndex != 0 && tupleIndex < m_tripleList.getCommittedTupleIndexEnd();
    }

    // Returns true iff the tuple is complete and not a hole (subject 0).
    bool isCompleteTuple(TupleIndex tupleIndex) const noexcept {
        return (m_tripleList.getTupleStatus(tupleIndex) & TUPLE_STATUS_COMPLETE) != 0 && m_tripleList.getResourceID(tupleIndex, RC_SUBJECT) != 0;
    }

    // The exact triple count: complete tuples with a non-zero subject.
    uint64_t countCompleteTuples() const noexcept;

    [[noreturn]] static void reportResourceIDTooLarge(ResourceID resourceID);

    // Checks every stored structure against the others after a formatted
    // load; throws the message of the part that does not fit.
    void checkLoadedStructures(const LoadedResourceIDs& resourceIDs) const;

    template<class TwoKeysManagerType>
    void checkLoadedList(const TwoKeysManagerType& twoKeysManager, uint64_t numberOfHoles) const;

    // A hole of a loaded concurrent list: complete, with IDs and links 0; or
    // a slot that never became a tuple (status 0, links 0), which files of
    // earlier versions hold where a reservation failed or a proxy's window
    // was not closed. The checks count neither anywhere.
    bool isLoadedHole(TupleIndex tupleIndex) const noexcept {
        const TupleStatus tupleStatus = m_tripleList.getTupleStatus(tupleIndex);
        if (tupleStatus != TUPLE_STATUS_COMPLETE && tupleStatus != 0)
            return false;
        for (ResourceComponent component : { RC_SUBJECT, RC_PREDICATE, RC_OBJECT })
            if ((tupleStatus != 0 && m_tripleList.getResourceID(tupleIndex, component) != 0) || m_tripleList.getNextTupleIndex(tupleIndex, component) != 0)
                return false;
        return true;
    }

    // After a checked load: every slot that never became a tuple is made a
    // hole, so that no loaded slot stays incomplete.
    void completeLoadedHoles() noexcept {
        if constexpr (CONCURRENT) {
            const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
            for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
                if (m_tripleList.getTupleStatus(tupleIndex) == 0) {
                    m_tripleList.writeResourceIDs(tupleIndex, 0, 0, 0);
                    m_tripleList.setTupleStatus(tupleIndex, TUPLE_STATUS_COMPLETE);
                }
        }
    }

    // A sequential configuration writes the members from the one thread
    // that uses the table at a time; a concurrent one synchronises inside
    // them (the list, the indexes and the queues are lock-free).
    MemoryManager& m_memoryManager;                 // the store's data budget; outlives the table
    TripleListType m_tripleList;
    TwoKeysManager1Type m_twoKeysManager1;          // S-list
    TwoKeysManager2Type m_twoKeysManager2;          // P-list
    TwoKeysManager3Type m_twoKeysManager3;          // O-list
    ThreeKeysManagerType m_threeKeysManager;
    // The queues are handed out for draining through const operations.
    mutable TupleIndexQueue m_tupleIndexesScheduledForAddition;
    mutable TupleIndexQueue m_tupleIndexesScheduledForDeletion;
    // Set by any writer (relaxed: a materialisation starts only after the
    // writers are done); cleared by initialize and by the reasoner.
    std::atomic<bool> m_unqueuedStatusChanges;

};

// ------------------------------------------------------------------------

template<TripleTableConfiguration ConfigurationT>
TripleTable<ConfigurationT>::TripleTable(MemoryManager& memoryManager, MemoryManager& deletionMemoryManager) :
    m_memoryManager(memoryManager),
    m_tripleList(memoryManager),
    m_twoKeysManager1(memoryManager, m_tripleList),
    m_twoKeysManager2(memoryManager, m_tripleList),
    m_twoKeysManager3(memoryManager, m_tripleList),
    m_threeKeysManager(memoryManager, m_tripleList),
    m_tupleIndexesScheduledForAddition(memoryManager),
    m_tupleIndexesScheduledForDeletion(deletionMemoryManager),
    m_unqueuedStatusChanges(false)
{
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::initialize(uint64_t tripleCapacity, uint64_t resourceCapacity) {
    m_unqueuedStatusChanges.store(false, std::memory_order_relaxed);
    if (!m_tripleList.initialize(tripleCapacity))
        THROW_MEMORY_SHORTAGE("Cannot initialize the triple list.");
    if (!m_twoKeysManager1.initialize(tripleCapacity, resourceCapacity))
        THROW_MEMORY_SHORTAGE("Cannot initialize two keys manager 1.");
    if (!m_twoKeysManager2.initialize(tripleCapacity, resourceCapacity))
        THROW_MEMORY_SHORTAGE("Cannot initialize two keys manager 2.");
    if (!m_twoKeysManager3.initialize(tripleCapacity, resourceCapacity))
        THROW_MEMORY_SHORTAGE("Cannot initialize two keys manager 3.");
    if (!m_threeKeysManager.initialize(tripleCapacity))
        THROW_MEMORY_SHORTAGE("Cannot initialize three keys manager.");
    if (!m_tupleIndexesScheduledForAddition.initialize())
        THROW_MEMORY_SHORTAGE("Cannot initialize the insertion list.");
    if (!m_tupleIndexesScheduledForDeletion.initialize())
        THROW_MEMORY_SHORTAGE("Cannot initialize the deletion list.");
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::setNumberOfThreads(size_t numberOfThreads) {
    m_twoKeysManager1.setNumberOfThreads(numberOfThreads);
    m_twoKeysManager2.setNumberOfThreads(numberOfThreads);
    m_twoKeysManager3.setNumberOfThreads(numberOfThreads);
    m_threeKeysManager.setNumberOfThreads(numberOfThreads);
}

template<TripleTableConfiguration ConfigurationT>
[[gnu::noinline]] void TripleTable<ConfigurationT>::reportResourceIDTooLarge(ResourceID resourceID) {
    THROW_RDF_STORE_EXCEPTION("The resource ID ", resourceID, " cannot be stored in a data store of type '", getTypeName(), "', which holds resource IDs up to ", MAXIMUM_RESOURCE_ID, " only.");
}

template<TripleTableConfiguration ConfigurationT>
std::pair<bool, TupleIndex> TripleTable<ConfigurationT>::addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) {
    return addTupleAndSetStatus(threadContext, argumentsBuffer, argumentIndexes, deleteMask, addMask, false);
}

template<TripleTableConfiguration ConfigurationT>
std::pair<bool, TupleIndex> TripleTable<ConfigurationT>::addTupleAndSetStatus(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask, bool queued) {
    const ResourceID triple[3] = { argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]] };
    checkTriple(triple);
    const std::pair<bool, TupleIndex> result = InsertionType::findOrCreateTuple(threadContext, m_tripleList, m_twoKeysManager1, m_twoKeysManager2, m_twoKeysManager3, m_threeKeysManager, triple);
    return std::make_pair(setAddedTupleStatus(result.second, result.first, deleteMask, addMask, queued), result.second);
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::checkTriple(const ResourceID (&triple)[3]) {
    if (triple[0] == INVALID_RESOURCE_ID || triple[1] == INVALID_RESOURCE_ID || triple[2] == INVALID_RESOURCE_ID)
        THROW_RDF_STORE_EXCEPTION("A triple contained undefined values cannot be added to the store.");
    for (const ResourceID resourceID : triple)
        if (resourceID > MAXIMUM_RESOURCE_ID)
            reportResourceIDTooLarge(resourceID);
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::setAddedTupleStatus(TupleIndex tupleIndex, bool newTuple, TupleStatus deleteMask, TupleStatus addMask, bool queued) noexcept {
    // One read-modify-write: for a new tuple it also sets the complete bit,
    // its last write, from which on it is visible. A concurrent finder may
    // have changed the other bits of a tuple still being written; the
    // change is computed from the status this write replaces.
    const TupleStatus changeMask = static_cast<TupleStatus>(deleteMask | addMask);
    const TupleStatus completeBit = newTuple ? TUPLE_STATUS_COMPLETE : 0;
    TupleStatus oldStatus;
    m_tripleList.updateTupleStatus(tupleIndex, [changeMask, addMask, completeBit](TupleStatus status) {
        return static_cast<TupleStatus>((status & ~changeMask) | addMask | completeBit);
    }, oldStatus);
    const bool changed = static_cast<TupleStatus>(oldStatus & changeMask) != addMask;
    if (!queued && changed && (static_cast<TupleStatus>(oldStatus ^ addMask) & changeMask & TRACKED_STATUS_BITS) != 0)
        noteUnqueuedStatusChange();
    return changed;
}

template<TripleTableConfiguration ConfigurationT>
template<class Update>
bool TripleTable<ConfigurationT>::updateStoredTupleStatus(TupleIndex tupleIndex, Update&& update, bool queued) {
    if (!isStoredTupleIndex(tupleIndex))
        return false;
    TupleStatus oldStatus;
    if (!m_tripleList.updateTupleStatus(tupleIndex, update, oldStatus))
        return false;
    if (!queued && (static_cast<TupleStatus>(oldStatus ^ update(oldStatus)) & TRACKED_STATUS_BITS) != 0)
        noteUnqueuedStatusChange();
    return true;
}

template<TripleTableConfiguration ConfigurationT>
std::pair<bool, TupleIndex> TripleTable<ConfigurationT>::addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) {
    return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
}

template<TripleTableConfiguration ConfigurationT>
std::string TripleTable<ConfigurationT>::getPredicateName() const {
    return "internal$rdf";
}

template<TripleTableConfiguration ConfigurationT>
size_t TripleTable<ConfigurationT>::getArity() const {
    return 3;
}

template<TripleTableConfiguration ConfigurationT>
uint64_t TripleTable<ConfigurationT>::countCompleteTuples() const noexcept {
    uint64_t count = 0;
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < tupleIndexEnd; ++tupleIndex)
        if (isCompleteTuple(tupleIndex))
            ++count;
    return count;
}

template<TripleTableConfiguration ConfigurationT>
uint64_t TripleTable<ConfigurationT>::getTupleCount(TupleStatus mask, TupleStatus value) const {
    uint64_t count = 0;
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < tupleIndexEnd; ++tupleIndex)
        if (isCompleteTuple(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & mask) == value)
            ++count;
    return count;
}

template<TripleTableConfiguration ConfigurationT>
std::unique_ptr<TupleIterator> TripleTable<ConfigurationT>::createTupleIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const {
    const TripleTableIteratorShape shape = getTripleTableIteratorShape(argumentIndexes, allInputArguments, surelyBoundInputArguments);
    return newTripleTableIterator(*this, shape, tupleIndexLimit, tupleIteratorMonitor, limitTupleIndex, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, statusMask, statusValue);
}

template<TripleTableConfiguration ConfigurationT>
uint64_t TripleTable<ConfigurationT>::getCountEstimate(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const {
    const ResourceID subject = argumentsBuffer[argumentIndexes[0]];
    const ResourceID predicate = argumentsBuffer[argumentIndexes[1]];
    const ResourceID object = argumentsBuffer[argumentIndexes[2]];
    const unsigned pattern = (boundArguments.contains(argumentIndexes[0]) ? 1u : 0u) | (boundArguments.contains(argumentIndexes[1]) ? 2u : 0u) | (boundArguments.contains(argumentIndexes[2]) ? 4u : 0u);
    switch (pattern) {
    case 0:
        return m_tripleList.getFirstFreeTupleIndex() - 1;
    case 1:
    case 5:
        return m_twoKeysManager1.getTripleCount(subject);
    case 2:
        return m_twoKeysManager2.getTripleCount(predicate);
    case 3:
        // The size of the (S,P) group where the S-list is grouped; an
        // ungrouped S-list has only the subject's count.
        if constexpr (GroupingListManager<TwoKeysManager1Type>)
            return m_twoKeysManager1.getGroupSize(threadContext, subject, predicate);
        else
            return m_twoKeysManager1.getTripleCount(subject);
    case 4:
    case 6:
        return m_twoKeysManager3.getTripleCount(object);
    default: {
        const TupleIndex tupleIndex = m_threeKeysManager.getTupleIndex(threadContext, ThreeKeys(subject, predicate, object));
        return isStoredTupleIndex(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & (TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED)) == TUPLE_STATUS_HOLDS ? 1 : 0;
    }
    }
}

template<TripleTableConfiguration ConfigurationT>
uint64_t TripleTable<ConfigurationT>::getCountEstimate(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const {
    return getCountEstimate(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, boundArguments);
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::supportsProxy() const {
    return ProxyType::ACCEPTS_ADDITIONS;
}

template<TripleTableConfiguration ConfigurationT>
std::unique_ptr<TupleTableProxy> TripleTable<ConfigurationT>::createTupleTableProxy(size_t windowSize) {
    return std::unique_ptr<TupleTableProxy>(new ProxyType(*this, windowSize));
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::addTupleStatus(TupleIndex tupleIndex, TupleStatus bits) {
    return updateStoredTupleStatus(tupleIndex, [bits](TupleStatus status) { return static_cast<TupleStatus>(status | bits); }, false);
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::deleteTupleStatus(TupleIndex tupleIndex, TupleStatus bits) {
    return updateStoredTupleStatus(tupleIndex, [bits](TupleStatus status) { return static_cast<TupleStatus>(status & ~bits); }, false);
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::deleteAddTupleStatus(TupleIndex tupleIndex, TupleStatus deleteCheckMask, TupleStatus deleteCheckValue, TupleStatus deleteMask, TupleStatus addCheckMask, TupleStatus addCheckValue, TupleStatus addMask) {
    return updateStoredTupleStatus(tupleIndex, [=](TupleStatus status) {
        if ((status & deleteCheckMask) == deleteCheckValue)
            status = static_cast<TupleStatus>(status & ~deleteMask);
        if ((status & addCheckMask) == addCheckValue)
            status = static_cast<TupleStatus>(status | addMask);
        return status;
    }, false);
}

template<TripleTableConfiguration ConfigurationT>
TupleIndex TripleTable<ConfigurationT>::getTupleIndex(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const {
    const TupleIndex tupleIndex = m_threeKeysManager.getTupleIndex(threadContext, ThreeKeys(argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]]));
    return isStoredTupleIndex(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & TUPLE_STATUS_COMPLETE) != 0 ? tupleIndex : 0;
}

template<TripleTableConfiguration ConfigurationT>
TupleIndex TripleTable<ConfigurationT>::getTupleIndex(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const {
    return getTupleIndex(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::containsTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const {
    const TupleIndex tupleIndex = m_threeKeysManager.getTupleIndex(threadContext, ThreeKeys(argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]]));
    return isStoredTupleIndex(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & mask) == value;
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::containsTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const {
    return containsTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, mask, value);
}

template<TripleTableConfiguration ConfigurationT>
TupleIndex TripleTable<ConfigurationT>::getFirstFreeTupleIndex() const {
    return m_tripleList.getFirstFreeTupleIndex();
}

template<TripleTableConfiguration ConfigurationT>
TupleStatus TripleTable<ConfigurationT>::getTupleStatus(TupleIndex tupleIndex) const {
    return isStoredTupleIndex(tupleIndex) ? m_tripleList.getTupleStatus(tupleIndex) : 0;
}

template<TripleTableConfiguration ConfigurationT>
TupleStatus TripleTable<ConfigurationT>::getStatusAndTuple(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const {
    // An index the table has not handed out gives 0 and leaves the vector
    // alone. The list waits for a tuple that another thread still writes
    // (a sequential list has none); what the callers pass comes from the
    // queues, iterators and addTuple, all of it complete or completing.
    if (!isStoredTupleIndex(tupleIndex))
        return 0;
    const TupleStatus tupleStatus = m_tripleList.getCompleteTupleStatus(tupleIndex);
    tuple[0] = m_tripleList.getResourceID(tupleIndex, RC_SUBJECT);
    tuple[1] = m_tripleList.getResourceID(tupleIndex, RC_PREDICATE);
    tuple[2] = m_tripleList.getResourceID(tupleIndex, RC_OBJECT);
    return tupleStatus;
}

template<TripleTableConfiguration ConfigurationT>
TupleStatus TripleTable<ConfigurationT>::getStatusAndTupleIfComplete(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const {
    if (!isStoredTupleIndex(tupleIndex))
        return 0;
    const TupleStatus tupleStatus = m_tripleList.getTupleStatus(tupleIndex);
    if ((tupleStatus & TUPLE_STATUS_COMPLETE) != 0) {
        tuple[0] = m_tripleList.getResourceID(tupleIndex, RC_SUBJECT);
        tuple[1] = m_tripleList.getResourceID(tupleIndex, RC_PREDICATE);
        tuple[2] = m_tripleList.getResourceID(tupleIndex, RC_OBJECT);
    }
    return tupleStatus;
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    const std::pair<bool, TupleIndex> result = addTupleAndSetStatus(threadContext, argumentsBuffer, argumentIndexes, 0, TUPLE_STATUS_EXPLICIT, true);
    if (!result.first)
        return false;
    try {
        m_tupleIndexesScheduledForAddition.push(result.second);
    }
    catch (...) {
        // Unqueued, the fact must not look scheduled, or it could never be
        // scheduled again; the caller sees the error.
        (void)updateStoredTupleStatus(result.second, [](TupleStatus status) { return static_cast<TupleStatus>(status & ~TUPLE_STATUS_EXPLICIT); }, true);
        throw;
    }
    return true;
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForAddition(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    return scheduleForAddition(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
}

template<TripleTableConfiguration ConfigurationT>
TupleIndexQueue& TripleTable<ConfigurationT>::getTupleIndexesScheduledForAddition() const {
    return m_tupleIndexesScheduledForAddition;
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForDeletion(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    const TupleIndex tupleIndex = getTupleIndex(threadContext, argumentsBuffer, argumentIndexes);
    if (tupleIndex == 0 || !updateStoredTupleStatus(tupleIndex, [](TupleStatus status) { return static_cast<TupleStatus>(status & ~TUPLE_STATUS_EXPLICIT); }, true))
        return false;
    try {
        m_tupleIndexesScheduledForDeletion.push(tupleIndex);
    }
    catch (...) {
        // As for additions: the fact stays explicit, so that its deletion
        // can be scheduled again; the caller sees the error.
        (void)updateStoredTupleStatus(tupleIndex, [](TupleStatus status) { return static_cast<TupleStatus>(status | TUPLE_STATUS_EXPLICIT); }, true);
        throw;
    }
    return true;
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForDeletion(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    return scheduleForDeletion(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
}

template<TripleTableConfiguration ConfigurationT>
TupleIndexQueue& TripleTable<ConfigurationT>::getTupleIndexesScheduledForDeletion() const {
    return m_tupleIndexesScheduledForDeletion;
}

template<TripleTableConfiguration ConfigurationT>
bool TripleTable<ConfigurationT>::hasScheduledTuples() const noexcept {
    return m_tupleIndexesScheduledForAddition.hasValuesToTake() || m_tupleIndexesScheduledForDeletion.hasValuesToTake();
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::makeFactsExplicit() {
    noteUnqueuedStatusChange();
    // A queue whose fresh reservation fails keeps capacity 0: its next push
    // reports the exhausted memory.
    (void)m_tupleIndexesScheduledForAddition.empty();
    (void)m_tupleIndexesScheduledForDeletion.empty();
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < tupleIndexEnd; ++tupleIndex)
        if (isCompleteTuple(tupleIndex)) {
            const bool holds = (m_tripleList.getTupleStatus(tupleIndex) & (TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED)) == TUPLE_STATUS_HOLDS;
            m_tripleList.setTupleStatus(tupleIndex, holds ? static_cast<TupleStatus>(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS) : TUPLE_STATUS_COMPLETE);
        }
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::updateStatistics() {
    m_twoKeysManager1.clearTripleCounts();
    m_twoKeysManager2.clearTripleCounts();
    m_twoKeysManager3.clearTripleCounts();
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < tupleIndexEnd; ++tupleIndex)
        if (isCompleteTuple(tupleIndex)) {
            m_twoKeysManager1.incrementTripleCount(m_tripleList.getResourceID(tupleIndex, RC_SUBJECT));
            m_twoKeysManager2.incrementTripleCount(m_tripleList.getResourceID(tupleIndex, RC_PREDICATE));
            m_twoKeysManager3.incrementTripleCount(m_tripleList.getResourceID(tupleIndex, RC_OBJECT));
        }
}

// ------------------------------------------------------------------------
// Sections

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::saveFormatted(OutputStream& output) const {
    output.writeString(FORMATTED_TAG);
    m_tripleList.save(output);
    m_twoKeysManager1.save(output);
    m_twoKeysManager2.save(output);
    m_twoKeysManager3.save(output);
    m_threeKeysManager.save(output);
    m_tupleIndexesScheduledForAddition.save(output);
    m_tupleIndexesScheduledForDeletion.save(output);
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::loadFormatted(InputStream& input, const LoadedResourceIDs& resourceIDs) {
    if (!input.checkNextString(FORMATTED_TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input: cannot load TripleTable.");
    m_tripleList.load(input);
    m_twoKeysManager1.load(input);
    m_twoKeysManager2.load(input);
    m_twoKeysManager3.load(input);
    m_threeKeysManager.load(input);
    m_tupleIndexesScheduledForAddition.load(input);
    m_tupleIndexesScheduledForDeletion.load(input);
    checkLoadedStructures(resourceIDs);
    completeLoadedHoles();
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::checkLoadedStructures(const LoadedResourceIDs& resourceIDs) const {
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    // Records: index 0 stays zero; every other record is a complete triple
    // whose IDs the table can hold and whose links stay inside the list.
    for (ResourceComponent component : { RC_SUBJECT, RC_PREDICATE, RC_OBJECT })
        if (m_tripleList.getResourceID(0, component) != 0 || m_tripleList.getNextTupleIndex(0, component) != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TripleListType::TAG, ".");
    if (m_tripleList.getTupleStatus(0) != 0)
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TripleListType::TAG, ".");
    // A concurrent list may hold holes, which count nowhere.
    uint64_t numberOfHoles = 0;
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex) {
        if (CONCURRENT && isLoadedHole(tupleIndex)) {
            ++numberOfHoles;
            continue;
        }
        bool valid = (m_tripleList.getTupleStatus(tupleIndex) & TUPLE_STATUS_COMPLETE) != 0 &&
            m_twoKeysManager1.getOneKeyIndex().hasEntry(m_tripleList.getResourceID(tupleIndex, RC_SUBJECT)) &&
            m_twoKeysManager2.getOneKeyIndex().hasEntry(m_tripleList.getResourceID(tupleIndex, RC_PREDICATE)) &&
            m_twoKeysManager3.getOneKeyIndex().hasEntry(m_tripleList.getResourceID(tupleIndex, RC_OBJECT));
        for (ResourceComponent component : { RC_SUBJECT, RC_PREDICATE, RC_OBJECT }) {
            const ResourceID resourceID = m_tripleList.getResourceID(tupleIndex, component);
            valid = valid && resourceID != INVALID_RESOURCE_ID && resourceID <= MAXIMUM_RESOURCE_ID && m_tripleList.getNextTupleIndex(tupleIndex, component) < firstFreeTupleIndex;
        }
        if (!valid)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TripleListType::TAG, ".");
        for (ResourceComponent component : { RC_SUBJECT, RC_PREDICATE, RC_OBJECT })
            if (!resourceIDs.contains(m_tripleList.getResourceID(tupleIndex, component)))
                reportUnknownResourceID(m_tripleList.getResourceID(tupleIndex, component));
    }
    checkLoadedList(m_twoKeysManager1, numberOfHoles);
    checkLoadedList(m_twoKeysManager2, numberOfHoles);
    checkLoadedList(m_twoKeysManager3, numberOfHoles);
    // The three-key index holds every tuple once, each where its probe
    // finds it.
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const auto& threeKeysIndex = m_threeKeysManager.getThreeKeysIndex();
    bool valid = threeKeysIndex.getElementCount() == firstFreeTupleIndex - 1 - numberOfHoles;
    threeKeysIndex.forEachEntry([&](auto keyWord, const uint8_t*) {
        valid = valid && keyWord < firstFreeTupleIndex;
    });
    for (TupleIndex tupleIndex = 1; valid && tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        valid = (CONCURRENT && isLoadedHole(tupleIndex)) || m_threeKeysManager.getTupleIndex(threadContext, ThreeKeys(m_tripleList.getResourceID(tupleIndex, RC_SUBJECT), m_tripleList.getResourceID(tupleIndex, RC_PREDICATE), m_tripleList.getResourceID(tupleIndex, RC_OBJECT))) == tupleIndex;
    if (!valid)
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", ThreeKeysManagerType::NAME, ".");
    // The queues name tuples of the table.
    for (const TupleIndexQueue* queue : { &m_tupleIndexesScheduledForAddition, &m_tupleIndexesScheduledForDeletion }) {
        const uint64_t nextSlotToFill = queue->getNextSlotToFill();
        for (uint64_t slot = 0; slot < nextSlotToFill; ++slot)
            if (queue->getValue(slot) >= firstFreeTupleIndex)
                THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TupleIndexQueue::TAG, ".");
    }
}

template<TripleTableConfiguration ConfigurationT>
template<class TwoKeysManagerType>
void TripleTable<ConfigurationT>::checkLoadedList(const TwoKeysManagerType& twoKeysManager, uint64_t numberOfHoles) const {
    constexpr ResourceComponent COMPONENT = TwoKeysManagerType::COMPONENT;
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    const auto& oneKeyIndex = twoKeysManager.getOneKeyIndex();
    const uint64_t numberOfEntries = oneKeyIndex.getNumberOfEntries();
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        const TupleIndex headTupleIndex = oneKeyIndex.getHeadTupleIndex(resourceID);
        if (headTupleIndex >= firstFreeTupleIndex || (headTupleIndex != 0 && m_tripleList.getResourceID(headTupleIndex, COMPONENT) != resourceID))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TwoKeysManagerType::OneKeyIndexType::LOAD_FAILURE_NAME, ".");
    }
    const auto reportInvalidList = []() {
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TwoKeysManagerType::getName(), ".");
    };
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    if constexpr (GroupingListManager<TwoKeysManagerType>) {
        twoKeysManager.getTwoKeysIndex().forEachEntry([&](auto keyWord, const uint8_t*) {
            if (keyWord >= firstFreeTupleIndex)
                reportInvalidList();
        });
    }
    // Each list is walked from its head. Links stay inside the list (checked
    // with the records), every member carries the list's resource, and the
    // walks together visit every tuple once: so no walk loops and no tuple
    // is cut off. A grouped list starts each group at the tuple that the
    // two-key index names for the group, and every group is in the index.
    const uint64_t numberOfTuples = firstFreeTupleIndex - 1 - numberOfHoles;
    uint64_t visitedTuples = 0;
    uint64_t numberOfGroups = 0;
    // Where the manager links new tuples after a stored tail (of the list,
    // or of each group), that tail is the last tuple of its run: a wrong one
    // would link later tuples into another list.
    constexpr bool HAS_GROUP_TAILS = requires { twoKeysManager.getGroupTailTupleIndex(ResourceID(), ResourceID()); };
    constexpr bool HAS_LIST_TAILS = requires { oneKeyIndex.getTailTupleIndex(ResourceID()); };
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        uint64_t listLength = 0;
        ResourceID previousGroupResourceID = INVALID_RESOURCE_ID;
        TupleIndex previousTupleIndex = 0;
        for (TupleIndex tupleIndex = oneKeyIndex.getHeadTupleIndex(resourceID); tupleIndex != 0; tupleIndex = m_tripleList.getNextTupleIndex(tupleIndex, COMPONENT)) {
            if (++visitedTuples > numberOfTuples || m_tripleList.getResourceID(tupleIndex, COMPONENT) != resourceID)
                reportInvalidList();
            ++listLength;
            if constexpr (GroupingListManager<TwoKeysManagerType>) {
                const ResourceID groupResourceID = m_tripleList.getResourceID(tupleIndex, TwoKeysManagerType::GROUP_COMPONENT);
                if (groupResourceID != previousGroupResourceID) {
                    if (twoKeysManager.getGroupHeadTupleIndex(threadContext, resourceID, groupResourceID) != tupleIndex)
                        reportInvalidList();
                    if constexpr (HAS_GROUP_TAILS) {
                        if (previousTupleIndex != 0 && twoKeysManager.getGroupTailTupleIndex(resourceID, previousGroupResourceID) != previousTupleIndex)
                            reportInvalidList();
                    }
                    ++numberOfGroups;
                    previousGroupResourceID = groupResourceID;
                }
            }
            previousTupleIndex = tupleIndex;
        }
        if constexpr (HAS_GROUP_TAILS) {
            if (previousTupleIndex != 0 && twoKeysManager.getGroupTailTupleIndex(resourceID, previousGroupResourceID) != previousTupleIndex)
                reportInvalidList();
        }
        if constexpr (HAS_LIST_TAILS) {
            if (oneKeyIndex.getTailTupleIndex(resourceID) != previousTupleIndex)
                reportInvalidList();
        }
        constexpr uint64_t MAXIMUM_COUNT = TwoKeysManagerType::OneKeyIndexType::MAXIMUM_COUNT;
        const uint64_t expectedCount = listLength < MAXIMUM_COUNT ? listLength : MAXIMUM_COUNT;
        if (oneKeyIndex.getTripleCount(resourceID) != expectedCount)
            reportInvalidList();
    }
    if (visitedTuples != numberOfTuples)
        reportInvalidList();
    if constexpr (GroupingListManager<TwoKeysManagerType>) {
        if (numberOfGroups != twoKeysManager.getTwoKeysIndex().getElementCount())
            reportInvalidList();
    }
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::saveUnformatted(OutputStream& output) const {
    if (hasScheduledTuples())
        THROW_RDF_STORE_EXCEPTION("The triple table has tuples scheduled for addition or deletion, which an unformatted file cannot hold; apply them first or save the store in the formatted form.");
    output.writeString(UNFORMATTED_TAG);
    const uint64_t numberOfRecords = countCompleteTuples();
    output.writeValue<uint64_t>(numberOfRecords);
    std::vector<uint8_t> chunk;
    allocateUnformattedChunk(chunk, static_cast<size_t>(numberOfRecords < UNFORMATTED_RECORDS_PER_CHUNK ? numberOfRecords : UNFORMATTED_RECORDS_PER_CHUNK));
    size_t recordsInChunk = 0;
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    for (TupleIndex tupleIndex = 1; tupleIndex < tupleIndexEnd; ++tupleIndex)
        if (isCompleteTuple(tupleIndex)) {
            writeUnformattedRecord(chunk.data() + UNFORMATTED_RECORD_SIZE * recordsInChunk, m_tripleList.getTupleStatus(tupleIndex), m_tripleList.getResourceID(tupleIndex, RC_SUBJECT), m_tripleList.getResourceID(tupleIndex, RC_PREDICATE), m_tripleList.getResourceID(tupleIndex, RC_OBJECT));
            if (++recordsInChunk == UNFORMATTED_RECORDS_PER_CHUNK) {
                output.writeChunked(chunk.data(), UNFORMATTED_RECORD_SIZE * recordsInChunk);
                recordsInChunk = 0;
            }
        }
    output.writeChunked(chunk.data(), UNFORMATTED_RECORD_SIZE * recordsInChunk);
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::getUnformattedPositions(TupleIndexRenumbering& positions) const {
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    TupleIndex tupleIndex = 1;
    while (tupleIndex < tupleIndexEnd && isCompleteTuple(tupleIndex))
        ++tupleIndex;
    if (tupleIndex == tupleIndexEnd)
        return;
    if (!positions.initialize(tupleIndexEnd))
        THROW_MEMORY_SHORTAGE("The positions of the triples in an unformatted file do not fit.");
    TupleIndex position = 0;
    for (tupleIndex = 1; tupleIndex < tupleIndexEnd; ++tupleIndex)
        if (isCompleteTuple(tupleIndex))
            positions.set(tupleIndex, ++position);
}

template<TripleTableConfiguration ConfigurationT>
void TripleTable<ConfigurationT>::loadUnformatted(InputStream& input, uint64_t numberOfLoadingThreads, const LoadedResourceIDs& resourceIDs, TupleIndexRenumbering* loadedTupleIndexes) {
    if (!input.checkNextString(UNFORMATTED_TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input: cannot load TripleTable.");
    const uint64_t numberOfRecords = input.readValue<uint64_t>();
    loadUnformattedRecords(input, *this, numberOfRecords, CONCURRENT ? static_cast<size_t>(numberOfLoadingThreads) : 1, resourceIDs, loadedTupleIndexes);
}

// ------------------------------------------------------------------------
// Statistics and contents

template<TripleTableConfiguration ConfigurationT>
std::unique_ptr<ComponentStatistics> TripleTable<ConfigurationT>::getComponentStatistics() const {
    const uint64_t tripleCount = countCompleteTuples();
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    std::unique_ptr<ComponentStatistics> listStatistics(new ComponentStatistics(TripleListType::TAG));
    const uint64_t listSize = TripleListType::RECORD_SIZE * firstFreeTupleIndex;
    listStatistics->addIntegerItem("Size", listSize);
    listStatistics->addIntegerItem("Approximate triple count", firstFreeTupleIndex - 1);
    listStatistics->addIntegerItem("Exact triple count", tripleCount);
    if (tripleCount != 0)
        listStatistics->addIntegerItem("Bytes per triple", listSize / tripleCount);
    std::unique_ptr<ComponentStatistics> manager1Statistics = m_twoKeysManager1.getComponentStatistics(tripleCount);
    std::unique_ptr<ComponentStatistics> manager2Statistics = m_twoKeysManager2.getComponentStatistics(tripleCount);
    std::unique_ptr<ComponentStatistics> manager3Statistics = m_twoKeysManager3.getComponentStatistics(tripleCount);
    std::unique_ptr<ComponentStatistics> threeKeysStatistics = m_threeKeysManager.getComponentStatistics(tripleCount);
    const uint64_t aggregateSize = listSize + manager1Statistics->getItemIntegerValue("Aggregate size") + manager2Statistics->getItemIntegerValue("Aggregate size") + manager3Statistics->getItemIntegerValue("Aggregate size") + threeKeysStatistics->getItemIntegerValue("Size");
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics("TripleTable"));
    statistics->addIntegerItem("Aggregate size", aggregateSize);
    statistics->addIntegerItem("Triple count", tripleCount);
    if (tripleCount != 0)
        statistics->addFloatingPointItem("Bytes per triple", static_cast<double>(aggregateSize) / static_cast<double>(tripleCount));
    statistics->m_subcomponents.push_back(std::move(listStatistics));
    statistics->m_subcomponents.push_back(std::move(manager1Statistics));
    statistics->m_subcomponents.push_back(std::move(manager2Statistics));
    statistics->m_subcomponents.push_back(std::move(manager3Statistics));
    statistics->m_subcomponents.push_back(std::move(threeKeysStatistics));
    return statistics;
}

template<TripleTableConfiguration ConfigurationT>
std::ostream& TripleTable<ConfigurationT>::printContents(std::ostream& output, bool printTuples, bool printManager1, bool printManager2, bool printManager3) const {
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    const TupleIndex tupleIndexEnd = m_tripleList.getCommittedTupleIndexEnd();
    output << "TripleTable" << std::endl;
    output << "First free triple index: " << firstFreeTupleIndex << std::endl;
    output << std::endl;
    if (printTuples) {
        const std::streamsize width = static_cast<std::streamsize>(getNumberOfDigits(firstFreeTupleIndex));
        output << "-- START OF TRIPLES ------------------------------------------------------------" << std::endl;
        for (TupleIndex tupleIndex = 0; tupleIndex < tupleIndexEnd; ++tupleIndex) {
            const std::streamsize oldWidth = output.width();
            const std::ios_base::fmtflags oldFlags = output.flags();
            output.setf(std::ios_base::right, std::ios_base::adjustfield);
            output.width(width);
            output << tupleIndex;
            output.width(oldWidth);
            output.flags(oldFlags);
            output << ": " << m_tripleList.getResourceID(tupleIndex, RC_SUBJECT) << "  " << m_tripleList.getResourceID(tupleIndex, RC_PREDICATE) << "  " << m_tripleList.getResourceID(tupleIndex, RC_OBJECT) << "  + " << std::hex << m_tripleList.getTupleStatus(tupleIndex) << std::dec << std::endl;
        }
        output << "-- END OF TRIPLES --------------------------------------------------------------" << std::endl;
    }
    if (printManager1) {
        output << "TWO KEYS MANAGER 1" << std::endl;
        m_twoKeysManager1.printContents(output);
    }
    if (printManager2) {
        output << "TWO KEYS MANAGER 2" << std::endl;
        m_twoKeysManager2.printContents(output);
    }
    if (printManager3) {
        output << "TWO KEYS MANAGER 3" << std::endl;
        m_twoKeysManager3.printContents(output);
    }
    return output;
}

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLEIMPL_H
