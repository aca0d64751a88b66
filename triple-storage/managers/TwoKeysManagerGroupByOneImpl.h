#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONEIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONEIMPL_H

// TwoKeysManagerGroupByOne<Configuration, Linking>: the manager of an
// ungrouped list. It keeps no hash index; where a new tuple goes is the
// linking rule's (ListLinking.h):
//   TwoKeysManagerGroupByOneHead<Configuration> (HeadLinking): pushed at the
//       front of its resource's list, so a list holds its tuples newest
//       first (the P-list of the head tables; every list of the simple
//       tables);
//   TwoKeysManagerGroupByOneTail<Configuration> (TailLinking): appended at
//       the tail, which the per-resource index keeps beside head and count
//       (SequentialOneKeyIndex2), so a list holds its tuples in insertion
//       order and a walk meets rising tuple indexes (the P-list of
//       "seq-tail").
//
// The same manager serves every store type whose list of this position is
// ungrouped: the list and the per-resource index of the configuration
// make the link and head writes (plain stores or compare-and-swap).
//
// Insertion protocol, threading and ownership: as for
// TwoKeysManagerGroupByTwo.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "storage/TupleTypes.h"
#include "triple-storage/managers/ListDiscarding.h"
#include "triple-storage/managers/ListLinking.h"
#include "triple-storage/managers/ListManagerSections.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

template<class Configuration, class Linking>
class TwoKeysManagerGroupByOne : private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using OneKeyIndexType = typename Configuration::OneKeyIndexType;

    static constexpr ResourceComponent COMPONENT = Configuration::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = Configuration::GROUP_COMPONENT;

    static constexpr bool IN_RISING_ORDER = Linking::IN_RISING_ORDER;

    // "TwoKeysManagerGroupByOneHead[P.O]", "TwoKeysManagerGroupByOneTail[P.O]":
    // the statistics name and section tag, written in store files: do not
    // change.
    static std::string getName() {
        return std::string(Linking::PLAIN_MANAGER_NAME) + '[' + getResourceComponentLetter(COMPONENT) + '.' + getResourceComponentLetter(GROUP_COMPONENT) + ']';
    }

    TwoKeysManagerGroupByOne(MemoryManager& memoryManager, TripleListType& tripleList) :
        m_tripleList(tripleList),
        m_oneKeyIndex(memoryManager)
    {
    }

    [[nodiscard]] bool initialize(uint64_t /* tripleCapacity */, uint64_t resourceCapacity) {
        return m_oneKeyIndex.initialize(resourceCapacity);
    }

    // Throws "Memory exhausted." when the resource's entry cannot be
    // committed; nothing is linked then.
    void prepareInsertion(ThreadContext& /* threadContext */, const ResourceID (&triple)[3]) const {
        if (!m_oneKeyIndex.ensureEntry(triple[COMPONENT]))
            THROW_MEMORY_SHORTAGE("The TwoKeysManagerGroupByOne has no room for the triple.");
    }

    // Links the tuple into its resource's list where the rule says and
    // counts it. Returns true iff only the inserting thread will ever link
    // after the tuple (other threads push at the head), so that an import
    // proxy may keep it as an anchor. Requires: prepareInsertion for these
    // values.
    bool insertTuple(ThreadContext& /* threadContext */, TupleIndex tupleIndex, const ResourceID (&triple)[3]) noexcept {
        const ResourceID resourceID = triple[COMPONENT];
        Linking::template linkIntoList<COMPONENT>(m_tripleList, m_oneKeyIndex, resourceID, tupleIndex);
        m_oneKeyIndex.incrementTripleCount(resourceID);
        return Linking::NEW_TUPLES_ARE_ANCHORS;
    }

    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getHeadTupleIndex(resourceID); }

    // Of a rule that keeps tails: the last tuple of the resource's list, 0
    // when it has none.
    TupleIndex getTailTupleIndex(ResourceID resourceID) const noexcept requires Linking::KEEPS_TAILS { return m_oneKeyIndex.getTailTupleIndex(resourceID); }

    uint32_t getTripleCount(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getTripleCount(resourceID); }

    // Nothing: the manager keeps no hash index.
    void setNumberOfThreads(uint64_t /* numberOfThreads */) noexcept {
    }

    const OneKeyIndexType& getOneKeyIndex() const noexcept { return m_oneKeyIndex; }

    OneKeyIndexType& getOneKeyIndex() noexcept { return m_oneKeyIndex; }

    void clearTripleCounts() noexcept { m_oneKeyIndex.clearTripleCounts(); }

    // Unlinks the tuples from the index on and gives back the entries
    // beyond the last resource with a tuple (ListDiscarding.h). Requires:
    // nobody else uses the table, and the records are still readable.
    void discardTuplesFrom(TupleIndex firstDiscardedTupleIndex) noexcept {
        const uint64_t usedEntries = discardListTuplesFrom<COMPONENT, COMPONENT, Linking::KEEPS_TAILS>(m_tripleList, m_oneKeyIndex, firstDiscardedTupleIndex, [](ResourceID, ResourceID, TupleIndex) noexcept { });
        m_oneKeyIndex.shrinkEntriesTo(usedEntries);
    }

    void incrementTripleCount(ResourceID resourceID) noexcept { m_oneKeyIndex.incrementTripleCount(resourceID); }

    void save(OutputStream& output) const {
        saveListManager(output, getName(), m_oneKeyIndex);
    }

    // The contents, tails included, are checked by the table.
    void load(InputStream& input) {
        loadListManager(input, getName(), m_oneKeyIndex);
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics(uint64_t tripleCount) const {
        return getListManagerStatistics(getName(), tripleCount, m_oneKeyIndex);
    }

    void printContents(std::ostream& output) const {
        output << getName() << std::endl;
        m_oneKeyIndex.printContents(output);
    }

private:

    TripleListType& m_tripleList;               // borrowed from the table
    mutable OneKeyIndexType m_oneKeyIndex;      // preparation commits entries

};

template<class Configuration>
using TwoKeysManagerGroupByOneHead = TwoKeysManagerGroupByOne<Configuration, HeadLinking>;

template<class Configuration>
using TwoKeysManagerGroupByOneTail = TwoKeysManagerGroupByOne<Configuration, TailLinking>;

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONEIMPL_H
