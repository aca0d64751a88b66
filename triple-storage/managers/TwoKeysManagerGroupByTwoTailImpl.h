#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOTAILIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOTAILIMPL_H

// TwoKeysManagerGroupByTwoTail<Configuration>: the manager of a list that is
// grouped by a second position and keeps each group in insertion order (the
// S- and O-lists of "seq-tail"). Within the list of resource x, the tuples
// with the same (x, g) form one contiguous group; the two-key index maps
// (x, g) to the group's head and tail (12-byte buckets). A new group is
// pushed at the front of x's list; a new member is linked right after the
// group's tail. So groups stand newest group first, and each group holds
// its members oldest first: a group walk meets rising tuple indexes. The
// tail's link is the head of the group created just before it (0 for the
// oldest group).
//
// Insertion protocol: as for TwoKeysManagerGroupByTwoHead (prepareInsertion
// does every step that can fail, insertTuple then cannot fail).
//
// The manager works on a SequentialHashTable whose policy has a tail field
// (SequentialTwoKeysIndexPolicy2), through its bucket-level find and
// findOrInsert: one thread at a time writes, and lookups never write (the
// index doubles only while an insertion is prepared), so readers may
// overlap while nobody writes. Import proxies cannot link into such a
// list: PROXY_REFUSAL is the message of the proxy that a table with this
// manager refuses to build.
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
class TwoKeysManagerGroupByTwoTail : private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using OneKeyIndexType = typename Configuration::OneKeyIndexType;
    using TwoKeysIndexType = typename Configuration::TwoKeysIndexType;
    using TwoKeysIndexPolicy = std::remove_cvref_t<decltype(std::declval<TwoKeysIndexType&>().getPolicy())>;
    using KeyWord = typename TwoKeysIndexType::KeyWord;

    static constexpr ResourceComponent COMPONENT = Configuration::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = Configuration::GROUP_COMPONENT;

    // A group holds its members oldest first.
    static constexpr bool IN_RISING_ORDER = true;

    // What building an import proxy over this manager throws (no final
    // full stop): a proxy would link at its own anchors, out of order.
    static constexpr const char* PROXY_REFUSAL = "TwoKeysManagerGroupByTwoTail does not support updates by proxies";

    // "TwoKeysManagerGroupByTwoTail[S.P]": the statistics name and section
    // tag, written in store files: do not change.
    static std::string getName() {
        return std::string("TwoKeysManagerGroupByTwoTail[") + getResourceComponentLetter(COMPONENT) + '.' + getResourceComponentLetter(GROUP_COMPONENT) + ']';
    }

    TwoKeysManagerGroupByTwoTail(MemoryManager& memoryManager, TripleListType& tripleList) :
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
    void prepareInsertion(ThreadContext& threadContext, const ResourceID (&triple)[3]) const {
        if (!m_oneKeyIndex.ensureEntry(triple[COMPONENT]) || !m_twoKeysIndex.prepareInsertion(threadContext, TwoKeys(triple[COMPONENT], triple[GROUP_COMPONENT])))
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
    }

    // Links the tuple after its group's tail, or starts a new group at the
    // front of the list, and counts it. Requires: prepareInsertion for these
    // values since the last change, and the tuple's values written in its
    // record.
    void insertTuple(ThreadContext& /* threadContext */, TupleIndex tupleIndex, const ResourceID (&triple)[3]) {
        const ResourceID resourceID = triple[COMPONENT];
        const auto result = m_twoKeysIndex.findOrInsert(TwoKeys(resourceID, triple[GROUP_COMPONENT]), [&](uint8_t* bucket) {
            m_oneKeyIndex.pushHeadTupleIndex(resourceID, tupleIndex, [&](TupleIndex headTupleIndex) {
                m_tripleList.setNextTupleIndex(tupleIndex, COMPONENT, headTupleIndex);
            });
            TwoKeysIndexPolicy::setTupleIndex(bucket, tupleIndex);
            TwoKeysIndexPolicy::setTailTupleIndex(bucket, tupleIndex);
        });
        if (!result.inserted) {
            m_tripleList.insertAfter(TwoKeysIndexPolicy::getTailTupleIndex(result.bucket), tupleIndex, COMPONENT);
            TwoKeysIndexPolicy::setTailTupleIndex(result.bucket, tupleIndex);
        }
        m_oneKeyIndex.incrementTripleCount(resourceID);
    }

    // The first tuple of the resource's list; 0 when it has none.
    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getHeadTupleIndex(resourceID); }

    // The number of tuples in the resource's list (as last counted).
    uint32_t getTripleCount(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getTripleCount(resourceID); }

    // The head and the tail of the (resourceID, groupResourceID) group,
    // (0, 0) when there is none. A lookup never doubles the index.
    std::pair<TupleIndex, TupleIndex> getGroupBounds(ResourceID resourceID, ResourceID groupResourceID) const noexcept {
        const uint8_t* const bucket = m_twoKeysIndex.find(TwoKeys(resourceID, groupResourceID));
        if (bucket == nullptr)
            return std::make_pair(TupleIndex(0), TupleIndex(0));
        return std::make_pair(TwoKeysIndexPolicy::getTupleIndex(bucket), TwoKeysIndexPolicy::getTailTupleIndex(bucket));
    }

    // The head of the group, 0 when there is none.
    TupleIndex getGroupHeadTupleIndex(ThreadContext& threadContext, ResourceID resourceID, ResourceID groupResourceID) const noexcept {
        return m_twoKeysIndex.find(threadContext, TwoKeys(resourceID, groupResourceID));
    }

    // The same on the calling thread's context.
    TupleIndex getGroupHeadTupleIndex(ResourceID resourceID, ResourceID groupResourceID) const {
        return getGroupHeadTupleIndex(ThreadContext::getCurrentThreadContext(), resourceID, groupResourceID);
    }

    // The tail of the group, 0 when there is none.
    TupleIndex getGroupTailTupleIndex(ResourceID resourceID, ResourceID groupResourceID) const noexcept {
        return getGroupBounds(resourceID, groupResourceID).second;
    }

    // The number of tuples of the group, walked from its head.
    uint64_t getGroupSize(ThreadContext& threadContext, ResourceID resourceID, ResourceID groupResourceID) const noexcept {
        uint64_t size = 0;
        for (TupleIndex tupleIndex = getGroupHeadTupleIndex(threadContext, resourceID, groupResourceID); tupleIndex != 0 && m_tripleList.getResourceID(tupleIndex, COMPONENT) == resourceID && m_tripleList.getResourceID(tupleIndex, GROUP_COMPONENT) == groupResourceID; tupleIndex = m_tripleList.getNextTupleIndex(tupleIndex, COMPONENT))
            ++size;
        return size;
    }

    // Passed on; a sequential index has nothing to adjust.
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

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYTWOTAILIMPL_H
