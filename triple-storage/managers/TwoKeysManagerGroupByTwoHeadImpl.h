#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOHEADIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOHEADIMPL_H

// TwoKeysManagerGroupByTwoHead<Configuration>: the manager of a list that is
// grouped by a second position (the S-list grouped by P, the O-list grouped
// by P). Within the list of resource x, the tuples with the same (x, g) form
// one contiguous group; the two-key index maps (x, g) to the group's head,
// its first element. A new group is pushed at the front of x's list; a new
// member is linked right after the group head. So groups stand newest group
// first, and a group holds its head (its oldest tuple) and then the other
// members newest first.
//
// One manager for every store type: the configuration names the triple
// list, the per-resource index and the two-key index, which is a
// SequentialHashTable or a ParallelHashTable; the manager reaches them only
// through their shared vocabulary (the key-word find and findOrInsert of the
// hash tables, pushHeadTupleIndex of the per-resource index, insertAfter and
// setNextTupleIndex of the list), so every write to a link or head is made
// by the list or the index: plainly for the sequential ones, by
// compare-and-swap for the concurrent ones.
//
// Insertion protocol, shared by all managers: prepareInsertion does every
// step that can fail (committing x's entry, doubling the index, finding room
// for a new group) and changes no list; insertTuple then links the tuple and
// cannot fail, except that a concurrent two-key index can still meet a full
// table (the early refusal of prepareInsertion is no promise there). The
// insertion policy of the table (TripleInsertion.h) decides when each runs.
// A new group's head is pushed at the front of x's list while the group's
// bucket is claimed, so a concurrent inserter of the same group finds the
// head already linked.
//
// Threading: as the configuration's structures allow. Over the sequential
// ones one thread at a time writes, and lookups never write (the two-key
// index doubles only while an insertion is prepared), so readers may
// overlap while nobody writes. Over the concurrent ones any number of
// threads insert and look up at once.
//
// Ownership: the manager owns its indexes; the triple list is borrowed from
// the table that owns both.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "storage/TupleTypes.h"
#include "triple-storage/managers/ListManagerSections.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

template<class Configuration>
class TwoKeysManagerGroupByTwoHead : private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using OneKeyIndexType = typename Configuration::OneKeyIndexType;
    using TwoKeysIndexType = typename Configuration::TwoKeysIndexType;
    using TwoKeysIndexPolicy = std::remove_cvref_t<decltype(std::declval<TwoKeysIndexType&>().getPolicy())>;
    using KeyWord = typename TwoKeysIndexType::KeyWord;

    static constexpr ResourceComponent COMPONENT = Configuration::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = Configuration::GROUP_COMPONENT;

    // A group holds its head and then the newer members newest first, so a
    // group walk does not meet rising tuple indexes.
    static constexpr bool IN_RISING_ORDER = false;

    // "TwoKeysManagerGroupByTwoHead[S.P]": the statistics name and section
    // tag, written in store files: do not change.
    static std::string getName() {
        return std::string("TwoKeysManagerGroupByTwoHead[") + getResourceComponentLetter(COMPONENT) + '.' + getResourceComponentLetter(GROUP_COMPONENT) + ']';
    }

    TwoKeysManagerGroupByTwoHead(MemoryManager& memoryManager, TripleListType& tripleList) :
        m_tripleList(tripleList),
        m_oneKeyIndex(memoryManager),
        m_twoKeysIndex(memoryManager, tripleList)
    {
    }

    // Empties the manager: the per-resource index with room for
    // resourceCapacity resources, the two-key index sized for
    // tripleCapacity triples. Returns false when memory cannot be had.
    [[nodiscard]] bool initialize(uint64_t tripleCapacity, uint64_t resourceCapacity) {
        return m_oneKeyIndex.initialize(resourceCapacity) && m_twoKeysIndex.initialize(getHashTableBucketCount(tripleCapacity, 1.0));
    }

    // The steps of linking a tuple with these values that can fail. Throws
    // "Memory exhausted." when the resource's entry cannot be committed or
    // the index has no room for a new group; nothing is linked then.
    // Requires: the resource ID has an entry (the table checks the width).
    void prepareInsertion(ThreadContext& threadContext, const ResourceID (&triple)[3]) const {
        if (!m_oneKeyIndex.ensureEntry(triple[COMPONENT]) || !m_twoKeysIndex.prepareInsertion(threadContext, TwoKeys(triple[COMPONENT], triple[GROUP_COMPONENT])))
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
    }

    // Links the tuple into its group, or starts a new group at the front of
    // the list, and counts it. Returns true iff it joined an existing group
    // (after the group head), so that only the inserting thread will ever
    // link after it: an import proxy may keep it as an anchor. Requires:
    // prepareInsertion for these values since the last change, and the
    // tuple's values written in its record.
    bool insertTuple(ThreadContext& threadContext, TupleIndex tupleIndex, const ResourceID (&triple)[3]) {
        const ResourceID resourceID = triple[COMPONENT];
        const auto result = m_twoKeysIndex.findOrInsert(threadContext, TwoKeys(resourceID, triple[GROUP_COMPONENT]), [&](uint8_t*) -> KeyWord {
            m_oneKeyIndex.pushHeadTupleIndex(resourceID, tupleIndex, [&](TupleIndex headTupleIndex) {
                m_tripleList.setNextTupleIndex(tupleIndex, COMPONENT, headTupleIndex);
            });
            return static_cast<KeyWord>(tupleIndex);
        });
        if (!result.inserted)
            m_tripleList.insertAfter(result.keyWord, tupleIndex, COMPONENT);
        m_oneKeyIndex.incrementTripleCount(resourceID);
        return !result.inserted;
    }

    // The first tuple of the resource's list; 0 when it has none.
    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getHeadTupleIndex(resourceID); }

    // The number of tuples in the resource's list (as last counted).
    uint32_t getTripleCount(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getTripleCount(resourceID); }

    // The head of the (resourceID, groupResourceID) group, 0 when there is
    // none. A lookup never doubles a sequential index; a concurrent one
    // helps a doubling that is under way.
    TupleIndex getGroupHeadTupleIndex(ThreadContext& threadContext, ResourceID resourceID, ResourceID groupResourceID) const noexcept {
        return m_twoKeysIndex.find(threadContext, TwoKeys(resourceID, groupResourceID));
    }

    // The same on the calling thread's context.
    TupleIndex getGroupHeadTupleIndex(ResourceID resourceID, ResourceID groupResourceID) const {
        return getGroupHeadTupleIndex(ThreadContext::getCurrentThreadContext(), resourceID, groupResourceID);
    }

    // The number of tuples of the group, walked from its head.
    uint64_t getGroupSize(ThreadContext& threadContext, ResourceID resourceID, ResourceID groupResourceID) const noexcept {
        uint64_t size = 0;
        for (TupleIndex tupleIndex = getGroupHeadTupleIndex(threadContext, resourceID, groupResourceID); tupleIndex != 0 && m_tripleList.getResourceID(tupleIndex, COMPONENT) == resourceID && m_tripleList.getResourceID(tupleIndex, GROUP_COMPONENT) == groupResourceID; tupleIndex = m_tripleList.getNextTupleIndex(tupleIndex, COMPONENT))
            ++size;
        return size;
    }

    // Spreads the two-key index's counts over that many shards (a parallel
    // index; a sequential one has nothing to adjust).
    void setNumberOfThreads(uint64_t numberOfThreads) { m_twoKeysIndex.setNumberOfThreads(numberOfThreads); }

    const OneKeyIndexType& getOneKeyIndex() const noexcept { return m_oneKeyIndex; }

    OneKeyIndexType& getOneKeyIndex() noexcept { return m_oneKeyIndex; }

    const TwoKeysIndexType& getTwoKeysIndex() const noexcept { return m_twoKeysIndex; }

    TwoKeysIndexType& getTwoKeysIndex() noexcept { return m_twoKeysIndex; }

    void clearTripleCounts() noexcept { m_oneKeyIndex.clearTripleCounts(); }

    // Requires: the resource's entry is committed (it has a tuple).
    void incrementTripleCount(ResourceID resourceID) noexcept { m_oneKeyIndex.incrementTripleCount(resourceID); }

    // The manager's tag, the per-resource index and the two-key index.
    void save(OutputStream& output) const {
        saveListManager(output, getName(), m_oneKeyIndex, m_twoKeysIndex);
    }

    // Another tag fails with "Invalid input file: cannot load " + the name +
    // "."; the indexes report their own errors. The contents are checked by
    // the table.
    void load(InputStream& input) {
        loadListManager(input, getName(), m_oneKeyIndex, m_twoKeysIndex);
    }

    // The manager's node for a table of tripleCount complete triples.
    std::unique_ptr<ComponentStatistics> getComponentStatistics(uint64_t tripleCount) const {
        return getListManagerStatistics(getName(), tripleCount, m_oneKeyIndex, m_twoKeysIndex);
    }

    void printContents(std::ostream& output) const {
        output << getName() << std::endl;
        m_oneKeyIndex.printContents(output);
    }

private:

    TripleListType& m_tripleList;                   // borrowed from the table
    mutable OneKeyIndexType m_oneKeyIndex;          // preparation commits entries
    mutable TwoKeysIndexType m_twoKeysIndex;        // the preparation of an insertion may double it

};

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOHEADIMPL_H
