#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOIMPL_H

// TwoKeysManagerGroupByTwo<Configuration, Linking>: the manager of a list
// that is grouped by a second position (the S-list grouped by P, the O-list
// grouped by P). Within the list of resource x, the tuples with the same
// (x, g) form one contiguous group; the two-key index maps (x, g) to the
// group's bucket, whose key word is the group's head, its first element. A
// new group is pushed at the front of x's list, so groups stand newest
// group first; where a new member of a group goes is the linking rule's
// (ListLinking.h):
//   TwoKeysManagerGroupByTwoHead<Configuration> (HeadLinking): right after
//       the group head, so a group holds its head (its oldest tuple) and
//       then the other members newest first;
//   TwoKeysManagerGroupByTwoTail<Configuration> (TailLinking): right after
//       the group's tail, which the bucket keeps after the head (12-byte
//       buckets of SequentialTwoKeysIndexPolicy2), so a group holds its
//       members oldest first and a group walk meets rising tuple indexes.
//       The tail's link is the head of the group created just before it (0
//       for the oldest group).
//
// One manager for every store type: the configuration names the triple
// list, the per-resource index and the two-key index, which is a
// SequentialHashTable or a ParallelHashTable; the manager reaches them only
// through their shared vocabulary (the key-word find and findOrInsert of the
// hash tables, which hand an entry's bucket to onFound; pushHeadTupleIndex
// of the per-resource index; insertAfter and setNextTupleIndex of the list),
// so every write to a link or head is made by the list or the index:
// plainly for the sequential ones, by compare-and-swap for the concurrent
// ones.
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
// Threading: as the configuration's structures and the linking rule allow.
// Over the sequential ones one thread at a time writes, and lookups never
// write (the two-key index doubles only while an insertion is prepared), so
// readers may overlap while nobody writes. Over the concurrent ones any
// number of threads insert and look up at once with HeadLinking. A manager
// whose rule names a GROUPING_PROXY_REFUSAL (TailLinking) takes no import
// proxy: its PROXY_REFUSAL is the message of the proxy that a table with
// this manager refuses to build.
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
#include "triple-storage/managers/ListDiscarding.h"
#include "triple-storage/managers/ListLinking.h"
#include "triple-storage/managers/ListManagerSections.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

// PROXY_REFUSAL of a grouping manager whose linking rule names one.
template<class Linking>
struct GroupingProxyRefusal {
};

template<class Linking> requires requires { Linking::GROUPING_PROXY_REFUSAL; }
struct GroupingProxyRefusal<Linking> {
    static constexpr const char* PROXY_REFUSAL = Linking::GROUPING_PROXY_REFUSAL;
};

template<class Configuration, class Linking>
class TwoKeysManagerGroupByTwo : public GroupingProxyRefusal<Linking>, private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using OneKeyIndexType = typename Configuration::OneKeyIndexType;
    using TwoKeysIndexType = typename Configuration::TwoKeysIndexType;
    using TwoKeysIndexPolicy = std::remove_cvref_t<decltype(std::declval<TwoKeysIndexType&>().getPolicy())>;
    using KeyWord = typename TwoKeysIndexType::KeyWord;

    static constexpr ResourceComponent COMPONENT = Configuration::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = Configuration::GROUP_COMPONENT;

    static constexpr bool IN_RISING_ORDER = Linking::IN_RISING_ORDER;

    // "TwoKeysManagerGroupByTwoHead[S.P]", "TwoKeysManagerGroupByTwoTail[S.P]":
    // the statistics name and section tag, written in store files: do not
    // change.
    static std::string getName() {
        return std::string(Linking::GROUPING_MANAGER_NAME) + '[' + getResourceComponentLetter(COMPONENT) + '.' + getResourceComponentLetter(GROUP_COMPONENT) + ']';
    }

    TwoKeysManagerGroupByTwo(MemoryManager& memoryManager, TripleListType& tripleList) :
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
            THROW_MEMORY_SHORTAGE("The TwoKeysManagerGroupByTwo has no room for the triple.");
    }

    // Links the tuple into its group where the rule says, or starts a new
    // group at the front of the list, and counts it. Returns true iff only
    // the inserting thread will ever link after the tuple (it joined an
    // existing group after the group head), so that an import proxy may
    // keep it as an anchor. Requires: prepareInsertion for these values
    // since the last change, and the tuple's values written in its record.
    bool insertTuple(ThreadContext& threadContext, TupleIndex tupleIndex, const ResourceID (&triple)[3]) {
        const ResourceID resourceID = triple[COMPONENT];
        TupleIndex previousTupleIndex = 0;
        const auto result = m_twoKeysIndex.findOrInsert(threadContext, TwoKeys(resourceID, triple[GROUP_COMPONENT]), [&](uint8_t* bucket) -> KeyWord {
            m_oneKeyIndex.pushHeadTupleIndex(resourceID, tupleIndex, [&](TupleIndex headTupleIndex) {
                m_tripleList.setNextTupleIndex(tupleIndex, COMPONENT, headTupleIndex);
            });
            Linking::template startGroup<TwoKeysIndexPolicy>(bucket, tupleIndex);
            return static_cast<KeyWord>(tupleIndex);
        }, [&](KeyWord groupHeadTupleIndex, uint8_t* bucket) {
            previousTupleIndex = Linking::template joinGroup<TwoKeysIndexPolicy>(bucket, groupHeadTupleIndex, tupleIndex);
        });
        if (!result.inserted)
            m_tripleList.insertAfter(previousTupleIndex, tupleIndex, COMPONENT);
        m_oneKeyIndex.incrementTripleCount(resourceID);
        return Linking::NEW_TUPLES_ARE_ANCHORS && !result.inserted;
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

    // Of a rule that keeps tails: the head and the tail of the (resourceID,
    // groupResourceID) group, (0, 0) when there is none. One probe of the
    // two-key index.
    std::pair<TupleIndex, TupleIndex> getGroupBounds(ThreadContext& threadContext, ResourceID resourceID, ResourceID groupResourceID) const noexcept requires Linking::KEEPS_TAILS {
        TupleIndex tailTupleIndex = 0;
        const TupleIndex headTupleIndex = m_twoKeysIndex.find(threadContext, TwoKeys(resourceID, groupResourceID), [&](KeyWord, const uint8_t* bucket) {
            tailTupleIndex = TwoKeysIndexPolicy::getTailTupleIndex(bucket);
        });
        return std::make_pair(headTupleIndex, tailTupleIndex);
    }

    // The same on the calling thread's context.
    std::pair<TupleIndex, TupleIndex> getGroupBounds(ResourceID resourceID, ResourceID groupResourceID) const requires Linking::KEEPS_TAILS {
        return getGroupBounds(ThreadContext::getCurrentThreadContext(), resourceID, groupResourceID);
    }

    // The tail of the group, 0 when there is none; on the calling thread's
    // context.
    TupleIndex getGroupTailTupleIndex(ResourceID resourceID, ResourceID groupResourceID) const requires Linking::KEEPS_TAILS {
        return getGroupBounds(resourceID, groupResourceID).second;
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

    // Unlinks the tuples from the index on, drops the groups whose head
    // went (a group's head is its oldest tuple, so such a group went
    // whole), gives a group whose tail went its last kept tuple as tail,
    // and gives back the entries beyond the last resource with a tuple
    // (ListDiscarding.h). Requires: nobody else uses the table, and the
    // records are still readable.
    void discardTuplesFrom(TupleIndex firstDiscardedTupleIndex) noexcept {
        const uint64_t usedEntries = discardListTuplesFrom<COMPONENT, GROUP_COMPONENT, false>(m_tripleList, m_oneKeyIndex, firstDiscardedTupleIndex, [&](ResourceID resourceID, ResourceID groupResourceID, TupleIndex lastKeptTupleIndex) noexcept {
            if constexpr (Linking::KEEPS_TAILS) {
                // Nobody else uses the index, so its bucket is written in place.
                (void)m_twoKeysIndex.find(ThreadContext::getCurrentThreadContext(), TwoKeys(resourceID, groupResourceID), [&](KeyWord, const uint8_t* bucket) noexcept {
                    if (TwoKeysIndexPolicy::getTailTupleIndex(bucket) >= firstDiscardedTupleIndex)
                        TwoKeysIndexPolicy::setTailTupleIndex(const_cast<uint8_t*>(bucket), lastKeptTupleIndex);
                });
            }
            else {
                (void)resourceID;
                (void)groupResourceID;
                (void)lastKeptTupleIndex;
            }
        });
        m_twoKeysIndex.removeEntries([firstDiscardedTupleIndex](KeyWord groupHeadTupleIndex, const uint8_t*) noexcept {
            return static_cast<TupleIndex>(groupHeadTupleIndex) >= firstDiscardedTupleIndex;
        });
        m_oneKeyIndex.shrinkEntriesTo(usedEntries);
    }

    // Requires: the resource's entry is committed (it has a tuple).
    void incrementTripleCount(ResourceID resourceID) noexcept { m_oneKeyIndex.incrementTripleCount(resourceID); }

    // The manager's tag, the per-resource index and the two-key index.
    void save(OutputStream& output) const {
        saveListManager(output, getName(), m_oneKeyIndex, m_twoKeysIndex);
    }

    // Another tag fails with "Invalid input file: cannot load " + the name +
    // "."; the indexes report their own errors. The contents, tails
    // included, are checked by the table.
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

template<class Configuration>
using TwoKeysManagerGroupByTwoHead = TwoKeysManagerGroupByTwo<Configuration, HeadLinking>;

template<class Configuration>
using TwoKeysManagerGroupByTwoTail = TwoKeysManagerGroupByTwo<Configuration, TailLinking>;

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOIMPL_H
