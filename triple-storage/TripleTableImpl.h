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
// Configuration points (the members a configuration class supplies):
//   CONCURRENT               false: one thread at a time uses the table and
//                            its store; true: additions from any number of
//                            threads (the parallel store types).
//   TripleListType           the record store: how resource IDs, links and
//                            statuses are laid out and how wide they are
//                            (StoredResourceID, MAXIMUM_TUPLE_INDEX), how a
//                            record is reserved and how a status is changed
//                            (plainly, or by compare-and-swap).
//   MAXIMUM_RESOURCE_ID      the largest resource ID the table can hold;
//                            larger IDs are refused before anything changes.
//   TwoKeysManager1Type,     the managers of the S-, P- and O-lists; they
//   TwoKeysManager2Type,     decide the list grouping: grouped by a second
//   TwoKeysManager3Type      position with new members after the group head
//                            or after the group tail, or ungrouped with new
//                            tuples at the head or at the tail.
//   ThreeKeysManagerType     the (S,P,O) index over a sequential or a
//                            parallel hash table.
// The store type name is TripleTableTraits<TripleTable<C>>::TYPE_NAME.
// "seq" (SequentialHeadTripleTable.h) is the configuration over
// SequentialTripleList with head-grouped managers; "seq-tail" replaces the
// managers, the parallel types replace the list, the managers and the index
// by their concurrent forms and set CONCURRENT, over 32- or 64-bit IDs and
// tuple indexes.
//
// Insertion: addTuple finds the triple in the three-key index; for a new
// triple it first does every step that can fail (room for the record, each
// manager's entry and group index), and only then writes the record, links
// it into the three lists and sets its status, the complete bit last. A
// failed addition therefore leaves no record behind.
//
// What the iterators read directly (non-virtual, inline, for the walks):
//   getTripleList(): getFirstFreeTupleIndex(), getTupleStatus(i),
//       getResourceID(i, component), getNextTupleIndex(i, component), the
//       next tuple in the list of that component;
//   getTwoKeysManager1/2/3(): getHeadTupleIndex(resource), the list head per
//       resource; the grouped managers also getGroupHeadTupleIndex(resource,
//       groupResource), the group-head lookup of their two-key index;
//   getThreeKeysManager().getTupleIndex(ThreeKeys), the triple lookup.
// No lookup writes: the hash indexes double only on insertion, and a probe
// of a full index that could not double ends after one circle (a reader
// finds nothing, an insertion fails with "Memory exhausted.").
//
// Threading: for a configuration that is not CONCURRENT, one thread at a
// time updates the table, and nobody reads while it does; readers (lookups,
// counts, iterators) may overlap each other. Saving, loading, initialize,
// makeFactsExplicit and updateStatistics never run concurrently with other
// operations.
//
// Ownership: the table owns its list, managers and queues by value; all are
// charged to the store's MemoryManager, which must outlive the table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableHashing.h"
#include "triple-storage/TripleTableIteratorFactory.h"
#include "triple-storage/UnformattedLoading.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/NumberPrinting.h"
#include "util/OutputStream.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"

// The name of the triple-table type (TYPE_NAME); specialised next to each
// configuration.
template<class TripleTableType>
struct TripleTableTraits;

template<class TripleTableType>
class TripleTableProxy;

// Whether a manager type keeps a two-key index of group heads.
template<class TwoKeysManagerType>
concept GroupingTwoKeysManager = requires(const TwoKeysManagerType& twoKeysManager) {
    twoKeysManager.getTwoKeysIndex();
};

template<class ConfigurationT>
class TripleTable : public TupleTable {

public:

    using Configuration = ConfigurationT;
    using TripleListType = typename Configuration::TripleListType;
    using TwoKeysManager1Type = typename Configuration::TwoKeysManager1Type;
    using TwoKeysManager2Type = typename Configuration::TwoKeysManager2Type;
    using TwoKeysManager3Type = typename Configuration::TwoKeysManager3Type;
    using ThreeKeysManagerType = typename Configuration::ThreeKeysManagerType;

    static constexpr bool CONCURRENT = Configuration::CONCURRENT;
    static constexpr ResourceID MAXIMUM_RESOURCE_ID = Configuration::MAXIMUM_RESOURCE_ID;

    static_assert(TwoKeysManager1Type::COMPONENT == RC_SUBJECT && TwoKeysManager2Type::COMPONENT == RC_PREDICATE && TwoKeysManager3Type::COMPONENT == RC_OBJECT, "The managers list the subject, the predicate and the object, in this order.");

    // Section tags, written in store files: do not change.
    static constexpr const char* FORMATTED_TAG = "TripleTable-Formatted";
    static constexpr const char* UNFORMATTED_TAG = "TripleTable-Unformatted";

    ZARVO_ALIGNED_ALLOCATION(8)

    // The empty structure; it must be initialised before any other use.
    explicit TripleTable(MemoryManager& memoryManager);

    // The store type name, e.g. "seq".
    static const char* getTypeName() noexcept { return TripleTableTraits<TripleTable>::TYPE_NAME; }

    // Empties the table and commits room for the given numbers of triples
    // and resources. Throws "Cannot initialize the triple list.", "Cannot
    // initialize two keys manager <n>.", "Cannot initialize three keys
    // manager.", "Cannot initialize the insertion list." or "Cannot
    // initialize the deletion list."; the parts before the failing one stay
    // initialised.
    void initialize(uint64_t tripleCapacity, uint64_t resourceCapacity);

    // Nothing for a sequential table.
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
    // against resourceIDLimit (the dictionary's next resource ID); a damaged
    // section fails with the message of the part that does not fit
    // ("Invalid input file: cannot load <part>.", "Invalid input: cannot
    // load TripleTable." for the table tag). After a failure the table is
    // partly replaced: the store initialises it again.
    void loadFormatted(InputStream& input, ResourceID resourceIDLimit = ~static_cast<ResourceID>(0));

    // The unformatted section: the complete tuples with non-zero subject as
    // 26-byte records. Refuses, writing nothing, a table with tuples
    // scheduled for addition or deletion: the records cannot hold the
    // queues, and dropping them would lose those changes.
    void saveUnformatted(OutputStream& output) const;

    // Adds the records of an unformatted section to this (empty) table,
    // checking every ID against resourceIDLimit. Loading threads are used
    // only by concurrent tables. Errors of the records pass on, as for
    // addTuple.
    void loadUnformatted(InputStream& input, uint64_t numberOfLoadingThreads, ResourceID resourceIDLimit = ~static_cast<ResourceID>(0));

    // Structures read by the iterators and the proxy.

    const TripleListType& getTripleList() const noexcept { return m_tripleList; }

    const TwoKeysManager1Type& getTwoKeysManager1() const noexcept { return m_twoKeysManager1; }

    const TwoKeysManager2Type& getTwoKeysManager2() const noexcept { return m_twoKeysManager2; }

    const TwoKeysManager3Type& getTwoKeysManager3() const noexcept { return m_twoKeysManager3; }

    const ThreeKeysManagerType& getThreeKeysManager() const noexcept { return m_threeKeysManager; }

    MemoryManager& getMemoryManager() const noexcept { return m_memoryManager; }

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

    std::ostream& printContents(std::ostream& output, bool printTuples, bool printManager1, bool printManager2, bool printManager3) const override;

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

private:

    // Returns true iff the index names a tuple the table has handed out.
    bool isStoredTupleIndex(TupleIndex tupleIndex) const noexcept {
        return tupleIndex != 0 && tupleIndex < m_tripleList.getFirstFreeTupleIndex();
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
    void checkLoadedStructures(ResourceID resourceIDLimit) const;

    template<class TwoKeysManagerType>
    void checkLoadedList(const TwoKeysManagerType& twoKeysManager) const;

    // All members are written only by the one thread that uses the table
    // at a time (a concurrent configuration synchronises inside them).
    MemoryManager& m_memoryManager;                 // the store's budget; outlives the table
    TripleListType m_tripleList;
    TwoKeysManager1Type m_twoKeysManager1;          // S-list
    TwoKeysManager2Type m_twoKeysManager2;          // P-list
    TwoKeysManager3Type m_twoKeysManager3;          // O-list
    ThreeKeysManagerType m_threeKeysManager;
    // The queues are handed out for draining through const operations.
    mutable TupleIndexQueue m_tupleIndexesScheduledForAddition;
    mutable TupleIndexQueue m_tupleIndexesScheduledForDeletion;

};

// ------------------------------------------------------------------------

template<class ConfigurationT>
TripleTable<ConfigurationT>::TripleTable(MemoryManager& memoryManager) :
    m_memoryManager(memoryManager),
    m_tripleList(memoryManager),
    m_twoKeysManager1(memoryManager, m_tripleList),
    m_twoKeysManager2(memoryManager, m_tripleList),
    m_twoKeysManager3(memoryManager, m_tripleList),
    m_threeKeysManager(memoryManager, m_tripleList),
    m_tupleIndexesScheduledForAddition(memoryManager),
    m_tupleIndexesScheduledForDeletion(memoryManager)
{
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::initialize(uint64_t tripleCapacity, uint64_t resourceCapacity) {
    if (!m_tripleList.initialize(tripleCapacity))
        THROW_RDF_STORE_EXCEPTION("Cannot initialize the triple list.");
    if (!m_twoKeysManager1.initialize(tripleCapacity, resourceCapacity))
        THROW_RDF_STORE_EXCEPTION("Cannot initialize two keys manager 1.");
    if (!m_twoKeysManager2.initialize(tripleCapacity, resourceCapacity))
        THROW_RDF_STORE_EXCEPTION("Cannot initialize two keys manager 2.");
    if (!m_twoKeysManager3.initialize(tripleCapacity, resourceCapacity))
        THROW_RDF_STORE_EXCEPTION("Cannot initialize two keys manager 3.");
    if (!m_threeKeysManager.initialize(tripleCapacity))
        THROW_RDF_STORE_EXCEPTION("Cannot initialize three keys manager.");
    if (!m_tupleIndexesScheduledForAddition.initialize())
        THROW_RDF_STORE_EXCEPTION("Cannot initialize the insertion list.");
    if (!m_tupleIndexesScheduledForDeletion.initialize())
        THROW_RDF_STORE_EXCEPTION("Cannot initialize the deletion list.");
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::setNumberOfThreads([[maybe_unused]] size_t numberOfThreads) {
    // The parallel hash indexes spread their counts over one shard per
    // thread; the sequential ones have nothing to adjust.
    if constexpr (CONCURRENT) {
        m_twoKeysManager1.setNumberOfThreads(numberOfThreads);
        m_twoKeysManager2.setNumberOfThreads(numberOfThreads);
        m_twoKeysManager3.setNumberOfThreads(numberOfThreads);
        m_threeKeysManager.setNumberOfThreads(numberOfThreads);
    }
}

template<class ConfigurationT>
[[gnu::noinline]] void TripleTable<ConfigurationT>::reportResourceIDTooLarge(ResourceID resourceID) {
    THROW_RDF_STORE_EXCEPTION("The resource ID ", resourceID, " cannot be stored in a data store of type '", getTypeName(), "', which holds resource IDs up to ", MAXIMUM_RESOURCE_ID, " only.");
}

template<class ConfigurationT>
std::pair<bool, TupleIndex> TripleTable<ConfigurationT>::addTuple(ThreadContext& /* threadContext */, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) {
    const ResourceID triple[3] = { argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]] };
    if (triple[0] == INVALID_RESOURCE_ID || triple[1] == INVALID_RESOURCE_ID || triple[2] == INVALID_RESOURCE_ID)
        THROW_RDF_STORE_EXCEPTION("A triple contained undefined values cannot be added to the store.");
    for (const ResourceID resourceID : triple)
        if (resourceID > MAXIMUM_RESOURCE_ID)
            reportResourceIDTooLarge(resourceID);
    const std::pair<bool, TupleIndex> result = m_threeKeysManager.findOrInsertTuple(ThreeKeys(triple[0], triple[1], triple[2]), [&]() {
        // Everything that can fail comes first, so that a failure leaves
        // no record, link or count behind.
        if (!m_tripleList.canAddTuple())
            THROW_RDF_STORE_EXCEPTION("Memory exhausted.");
        m_twoKeysManager1.prepareInsertion(triple);
        m_twoKeysManager2.prepareInsertion(triple);
        m_twoKeysManager3.prepareInsertion(triple);
        const TupleIndex tupleIndex = m_tripleList.addTuple(triple[0], triple[1], triple[2]);
        m_twoKeysManager1.insertTuple(tupleIndex, triple);
        m_twoKeysManager2.insertTuple(tupleIndex, triple);
        m_twoKeysManager3.insertTuple(tupleIndex, triple);
        return tupleIndex;
    });
    const TupleStatus changeMask = static_cast<TupleStatus>(deleteMask | addMask);
    if (result.first) {
        // The complete bit comes last: from here on the tuple is visible.
        m_tripleList.setTupleStatus(result.second, static_cast<TupleStatus>(addMask | TUPLE_STATUS_COMPLETE));
        return std::make_pair(addMask != 0, result.second);
    }
    TupleStatus oldStatus;
    m_tripleList.updateTupleStatus(result.second, [changeMask, addMask](TupleStatus status) {
        return static_cast<TupleStatus>((status & ~changeMask) | addMask);
    }, oldStatus);
    return std::make_pair(static_cast<TupleStatus>(oldStatus & changeMask) != addMask, result.second);
}

template<class ConfigurationT>
std::pair<bool, TupleIndex> TripleTable<ConfigurationT>::addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) {
    return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
}

template<class ConfigurationT>
std::string TripleTable<ConfigurationT>::getPredicateName() const {
    return "internal$rdf";
}

template<class ConfigurationT>
size_t TripleTable<ConfigurationT>::getArity() const {
    return 3;
}

template<class ConfigurationT>
uint64_t TripleTable<ConfigurationT>::countCompleteTuples() const noexcept {
    uint64_t count = 0;
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        if (isCompleteTuple(tupleIndex))
            ++count;
    return count;
}

template<class ConfigurationT>
uint64_t TripleTable<ConfigurationT>::getTupleCount(TupleStatus mask, TupleStatus value) const {
    uint64_t count = 0;
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        if (isCompleteTuple(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & mask) == value)
            ++count;
    return count;
}

template<class ConfigurationT>
std::unique_ptr<TupleIterator> TripleTable<ConfigurationT>::createTupleIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const {
    const TripleTableIteratorShape shape = getTripleTableIteratorShape(argumentIndexes, allInputArguments, surelyBoundInputArguments);
    return newTripleTableIterator(*this, shape, tupleIndexLimit, tupleIteratorMonitor, limitTupleIndex, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, statusMask, statusValue);
}

template<class ConfigurationT>
uint64_t TripleTable<ConfigurationT>::getCountEstimate(ThreadContext& /* threadContext */, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const {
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
        return m_twoKeysManager1.getGroupSize(subject, predicate);
    case 4:
    case 6:
        return m_twoKeysManager3.getTripleCount(object);
    default: {
        const TupleIndex tupleIndex = m_threeKeysManager.getTupleIndex(ThreeKeys(subject, predicate, object));
        return isStoredTupleIndex(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & (TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED)) == TUPLE_STATUS_HOLDS ? 1 : 0;
    }
    }
}

template<class ConfigurationT>
uint64_t TripleTable<ConfigurationT>::getCountEstimate(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const {
    return getCountEstimate(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, boundArguments);
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::supportsProxy() const {
    return CONCURRENT;
}

template<class ConfigurationT>
std::unique_ptr<TupleTableProxy> TripleTable<ConfigurationT>::createTupleTableProxy(size_t windowSize) {
    return std::unique_ptr<TupleTableProxy>(new TripleTableProxy<TripleTable>(*this, windowSize));
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::addTupleStatus(TupleIndex tupleIndex, TupleStatus bits) {
    if (!isStoredTupleIndex(tupleIndex))
        return false;
    TupleStatus oldStatus;
    return m_tripleList.updateTupleStatus(tupleIndex, [bits](TupleStatus status) { return static_cast<TupleStatus>(status | bits); }, oldStatus);
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::deleteTupleStatus(TupleIndex tupleIndex, TupleStatus bits) {
    if (!isStoredTupleIndex(tupleIndex))
        return false;
    TupleStatus oldStatus;
    return m_tripleList.updateTupleStatus(tupleIndex, [bits](TupleStatus status) { return static_cast<TupleStatus>(status & ~bits); }, oldStatus);
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::deleteAddTupleStatus(TupleIndex tupleIndex, TupleStatus deleteCheckMask, TupleStatus deleteCheckValue, TupleStatus deleteMask, TupleStatus addCheckMask, TupleStatus addCheckValue, TupleStatus addMask) {
    if (!isStoredTupleIndex(tupleIndex))
        return false;
    TupleStatus oldStatus;
    return m_tripleList.updateTupleStatus(tupleIndex, [=](TupleStatus status) {
        if ((status & deleteCheckMask) == deleteCheckValue)
            status = static_cast<TupleStatus>(status & ~deleteMask);
        if ((status & addCheckMask) == addCheckValue)
            status = static_cast<TupleStatus>(status | addMask);
        return status;
    }, oldStatus);
}

template<class ConfigurationT>
TupleIndex TripleTable<ConfigurationT>::getTupleIndex(ThreadContext& /* threadContext */, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const {
    const TupleIndex tupleIndex = m_threeKeysManager.getTupleIndex(ThreeKeys(argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]]));
    return isStoredTupleIndex(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & TUPLE_STATUS_COMPLETE) != 0 ? tupleIndex : 0;
}

template<class ConfigurationT>
TupleIndex TripleTable<ConfigurationT>::getTupleIndex(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const {
    return getTupleIndex(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::containsTuple(ThreadContext& /* threadContext */, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const {
    const TupleIndex tupleIndex = m_threeKeysManager.getTupleIndex(ThreeKeys(argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]]));
    return isStoredTupleIndex(tupleIndex) && (m_tripleList.getTupleStatus(tupleIndex) & mask) == value;
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::containsTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const {
    return containsTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, mask, value);
}

template<class ConfigurationT>
TupleIndex TripleTable<ConfigurationT>::getFirstFreeTupleIndex() const {
    return m_tripleList.getFirstFreeTupleIndex();
}

template<class ConfigurationT>
TupleStatus TripleTable<ConfigurationT>::getTupleStatus(TupleIndex tupleIndex) const {
    return isStoredTupleIndex(tupleIndex) ? m_tripleList.getTupleStatus(tupleIndex) : 0;
}

template<class ConfigurationT>
TupleStatus TripleTable<ConfigurationT>::getStatusAndTuple(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const {
    // A sequential table has no tuple under construction to wait for: an
    // index it has not handed out gives 0 and leaves the vector alone.
    if (!isStoredTupleIndex(tupleIndex))
        return 0;
    tuple[0] = m_tripleList.getResourceID(tupleIndex, RC_SUBJECT);
    tuple[1] = m_tripleList.getResourceID(tupleIndex, RC_PREDICATE);
    tuple[2] = m_tripleList.getResourceID(tupleIndex, RC_OBJECT);
    return m_tripleList.getTupleStatus(tupleIndex);
}

template<class ConfigurationT>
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

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    const std::pair<bool, TupleIndex> result = addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, TUPLE_STATUS_EXPLICIT);
    if (!result.first)
        return false;
    try {
        m_tupleIndexesScheduledForAddition.push(result.second);
    }
    catch (...) {
        // Unqueued, the fact must not look scheduled, or it could never be
        // scheduled again; the caller sees the error.
        (void)deleteTupleStatus(result.second, TUPLE_STATUS_EXPLICIT);
        throw;
    }
    return true;
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForAddition(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    return scheduleForAddition(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
}

template<class ConfigurationT>
TupleIndexQueue& TripleTable<ConfigurationT>::getTupleIndexesScheduledForAddition() const {
    return m_tupleIndexesScheduledForAddition;
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForDeletion(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    const TupleIndex tupleIndex = getTupleIndex(threadContext, argumentsBuffer, argumentIndexes);
    if (tupleIndex == 0 || !deleteTupleStatus(tupleIndex, TUPLE_STATUS_EXPLICIT))
        return false;
    try {
        m_tupleIndexesScheduledForDeletion.push(tupleIndex);
    }
    catch (...) {
        // As for additions: the fact stays explicit, so that its deletion
        // can be scheduled again; the caller sees the error.
        (void)addTupleStatus(tupleIndex, TUPLE_STATUS_EXPLICIT);
        throw;
    }
    return true;
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::scheduleForDeletion(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    return scheduleForDeletion(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
}

template<class ConfigurationT>
TupleIndexQueue& TripleTable<ConfigurationT>::getTupleIndexesScheduledForDeletion() const {
    return m_tupleIndexesScheduledForDeletion;
}

template<class ConfigurationT>
bool TripleTable<ConfigurationT>::hasScheduledTuples() const noexcept {
    return m_tupleIndexesScheduledForAddition.hasValuesToTake() || m_tupleIndexesScheduledForDeletion.hasValuesToTake();
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::makeFactsExplicit() {
    // A queue whose fresh reservation fails keeps capacity 0: its next push
    // reports the exhausted memory.
    (void)m_tupleIndexesScheduledForAddition.empty();
    (void)m_tupleIndexesScheduledForDeletion.empty();
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        if (isCompleteTuple(tupleIndex)) {
            const bool holds = (m_tripleList.getTupleStatus(tupleIndex) & (TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED)) == TUPLE_STATUS_HOLDS;
            m_tripleList.setTupleStatus(tupleIndex, holds ? static_cast<TupleStatus>(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS) : TUPLE_STATUS_COMPLETE);
        }
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::updateStatistics() {
    m_twoKeysManager1.clearTripleCounts();
    m_twoKeysManager2.clearTripleCounts();
    m_twoKeysManager3.clearTripleCounts();
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        if (isCompleteTuple(tupleIndex)) {
            m_twoKeysManager1.incrementTripleCount(m_tripleList.getResourceID(tupleIndex, RC_SUBJECT));
            m_twoKeysManager2.incrementTripleCount(m_tripleList.getResourceID(tupleIndex, RC_PREDICATE));
            m_twoKeysManager3.incrementTripleCount(m_tripleList.getResourceID(tupleIndex, RC_OBJECT));
        }
}

// ------------------------------------------------------------------------
// Sections

template<class ConfigurationT>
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

template<class ConfigurationT>
void TripleTable<ConfigurationT>::loadFormatted(InputStream& input, ResourceID resourceIDLimit) {
    if (!input.checkNextString(FORMATTED_TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input: cannot load TripleTable.");
    m_tripleList.load(input);
    m_twoKeysManager1.load(input);
    m_twoKeysManager2.load(input);
    m_twoKeysManager3.load(input);
    m_threeKeysManager.load(input);
    m_tupleIndexesScheduledForAddition.load(input);
    m_tupleIndexesScheduledForDeletion.load(input);
    checkLoadedStructures(resourceIDLimit);
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::checkLoadedStructures(ResourceID resourceIDLimit) const {
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    // Records: index 0 stays zero; every other record is a complete triple
    // whose IDs the table can hold and whose links stay inside the list.
    for (ResourceComponent component : { RC_SUBJECT, RC_PREDICATE, RC_OBJECT })
        if (m_tripleList.getResourceID(0, component) != 0 || m_tripleList.getNextTupleIndex(0, component) != 0)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TripleListType::TAG, ".");
    if (m_tripleList.getTupleStatus(0) != 0)
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TripleListType::TAG, ".");
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex) {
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
            if (m_tripleList.getResourceID(tupleIndex, component) >= resourceIDLimit)
                THROW_RDF_STORE_EXCEPTION("Invalid input file: the triple table refers to resource ID ", m_tripleList.getResourceID(tupleIndex, component), ", which the dictionary does not hold.");
    }
    checkLoadedList(m_twoKeysManager1);
    checkLoadedList(m_twoKeysManager2);
    checkLoadedList(m_twoKeysManager3);
    // The three-key index holds every tuple once, each where its probe
    // finds it.
    const auto& threeKeysIndex = m_threeKeysManager.getThreeKeysIndex();
    bool valid = threeKeysIndex.getElementCount() == firstFreeTupleIndex - 1;
    for (const uint8_t* bucket = threeKeysIndex.getBuckets(); valid && bucket != threeKeysIndex.getBucketsEnd(); bucket += ThreeKeysManagerType::ThreeKeysIndexType::BUCKET_SIZE)
        valid = ThreeKeysManagerType::ThreeKeysIndexPolicy::getTupleIndex(bucket) < firstFreeTupleIndex;
    for (TupleIndex tupleIndex = 1; valid && tupleIndex < firstFreeTupleIndex; ++tupleIndex) {
        const uint8_t* const bucket = threeKeysIndex.find(ThreeKeys(m_tripleList.getResourceID(tupleIndex, RC_SUBJECT), m_tripleList.getResourceID(tupleIndex, RC_PREDICATE), m_tripleList.getResourceID(tupleIndex, RC_OBJECT)));
        valid = bucket != nullptr && ThreeKeysManagerType::ThreeKeysIndexPolicy::getTupleIndex(bucket) == tupleIndex;
    }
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

template<class ConfigurationT>
template<class TwoKeysManagerType>
void TripleTable<ConfigurationT>::checkLoadedList(const TwoKeysManagerType& twoKeysManager) const {
    constexpr ResourceComponent COMPONENT = TwoKeysManagerType::COMPONENT;
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    const auto& oneKeyIndex = twoKeysManager.getOneKeyIndex();
    const uint64_t numberOfEntries = oneKeyIndex.getNumberOfEntries();
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        const TupleIndex headTupleIndex = oneKeyIndex.getHeadTupleIndex(resourceID);
        if (headTupleIndex >= firstFreeTupleIndex || (headTupleIndex != 0 && m_tripleList.getResourceID(headTupleIndex, COMPONENT) != resourceID))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load OneKeyIndex.");
    }
    const auto reportInvalidList = []() {
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ", TwoKeysManagerType::getName(), ".");
    };
    if constexpr (GroupingTwoKeysManager<TwoKeysManagerType>) {
        const auto& twoKeysIndex = twoKeysManager.getTwoKeysIndex();
        using Policy = typename TwoKeysManagerType::TwoKeysIndexPolicy;
        for (const uint8_t* bucket = twoKeysIndex.getBuckets(); bucket != twoKeysIndex.getBucketsEnd(); bucket += TwoKeysManagerType::TwoKeysIndexType::BUCKET_SIZE)
            if (Policy::getTupleIndex(bucket) >= firstFreeTupleIndex)
                reportInvalidList();
    }
    // Each list is walked from its head. Links stay inside the list (checked
    // with the records), every member carries the list's resource, and the
    // walks together visit every tuple once: so no walk loops and no tuple
    // is cut off. A grouped list starts each group at the tuple that the
    // two-key index names for the group, and every group is in the index.
    const uint64_t numberOfTuples = firstFreeTupleIndex - 1;
    uint64_t visitedTuples = 0;
    uint64_t numberOfGroups = 0;
    for (ResourceID resourceID = 0; resourceID < numberOfEntries; ++resourceID) {
        uint64_t listLength = 0;
        ResourceID previousGroupResourceID = INVALID_RESOURCE_ID;
        for (TupleIndex tupleIndex = oneKeyIndex.getHeadTupleIndex(resourceID); tupleIndex != 0; tupleIndex = m_tripleList.getNextTupleIndex(tupleIndex, COMPONENT)) {
            if (++visitedTuples > numberOfTuples || m_tripleList.getResourceID(tupleIndex, COMPONENT) != resourceID)
                reportInvalidList();
            ++listLength;
            if constexpr (GroupingTwoKeysManager<TwoKeysManagerType>) {
                const ResourceID groupResourceID = m_tripleList.getResourceID(tupleIndex, TwoKeysManagerType::GROUP_COMPONENT);
                if (groupResourceID != previousGroupResourceID) {
                    const uint8_t* const bucket = twoKeysManager.getTwoKeysIndex().find(TwoKeys(resourceID, groupResourceID));
                    if (bucket == nullptr || TwoKeysManagerType::TwoKeysIndexPolicy::getTupleIndex(bucket) != tupleIndex)
                        reportInvalidList();
                    ++numberOfGroups;
                    previousGroupResourceID = groupResourceID;
                }
            }
        }
        constexpr uint64_t MAXIMUM_COUNT = TwoKeysManagerType::OneKeyIndexType::MAXIMUM_COUNT;
        const uint64_t expectedCount = listLength < MAXIMUM_COUNT ? listLength : MAXIMUM_COUNT;
        if (oneKeyIndex.getTripleCount(resourceID) != expectedCount)
            reportInvalidList();
    }
    if (visitedTuples != numberOfTuples)
        reportInvalidList();
    if constexpr (GroupingTwoKeysManager<TwoKeysManagerType>) {
        if (numberOfGroups != twoKeysManager.getTwoKeysIndex().getElementCount())
            reportInvalidList();
    }
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::saveUnformatted(OutputStream& output) const {
    if (hasScheduledTuples())
        THROW_RDF_STORE_EXCEPTION("The triple table has tuples scheduled for addition or deletion, which an unformatted file cannot hold; apply them first or save the store in the formatted form.");
    output.writeString(UNFORMATTED_TAG);
    const uint64_t numberOfRecords = countCompleteTuples();
    output.writeValue<uint64_t>(numberOfRecords);
    std::vector<uint8_t> chunk;
    allocateUnformattedChunk(chunk, static_cast<size_t>(numberOfRecords < UNFORMATTED_RECORDS_PER_CHUNK ? numberOfRecords : UNFORMATTED_RECORDS_PER_CHUNK));
    size_t recordsInChunk = 0;
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        if (isCompleteTuple(tupleIndex)) {
            writeUnformattedRecord(chunk.data() + UNFORMATTED_RECORD_SIZE * recordsInChunk, m_tripleList.getTupleStatus(tupleIndex), m_tripleList.getResourceID(tupleIndex, RC_SUBJECT), m_tripleList.getResourceID(tupleIndex, RC_PREDICATE), m_tripleList.getResourceID(tupleIndex, RC_OBJECT));
            if (++recordsInChunk == UNFORMATTED_RECORDS_PER_CHUNK) {
                output.writeChunked(chunk.data(), UNFORMATTED_RECORD_SIZE * recordsInChunk);
                recordsInChunk = 0;
            }
        }
    output.writeChunked(chunk.data(), UNFORMATTED_RECORD_SIZE * recordsInChunk);
}

template<class ConfigurationT>
void TripleTable<ConfigurationT>::loadUnformatted(InputStream& input, uint64_t numberOfLoadingThreads, ResourceID resourceIDLimit) {
    if (!input.checkNextString(UNFORMATTED_TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input: cannot load TripleTable.");
    const uint64_t numberOfRecords = input.readValue<uint64_t>();
    loadUnformattedRecords(input, *this, numberOfRecords, CONCURRENT ? static_cast<size_t>(numberOfLoadingThreads) : 1, resourceIDLimit);
}

// ------------------------------------------------------------------------
// Statistics and contents

template<class ConfigurationT>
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

template<class ConfigurationT>
std::ostream& TripleTable<ConfigurationT>::printContents(std::ostream& output, bool printTuples, bool printManager1, bool printManager2, bool printManager3) const {
    const TupleIndex firstFreeTupleIndex = m_tripleList.getFirstFreeTupleIndex();
    output << "TripleTable" << std::endl;
    output << "First free triple index: " << firstFreeTupleIndex << std::endl;
    output << std::endl;
    if (printTuples) {
        const std::streamsize width = static_cast<std::streamsize>(getNumberOfDigits(firstFreeTupleIndex));
        output << "-- START OF TRIPLES ------------------------------------------------------------" << std::endl;
        for (TupleIndex tupleIndex = 0; tupleIndex < firstFreeTupleIndex; ++tupleIndex) {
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
