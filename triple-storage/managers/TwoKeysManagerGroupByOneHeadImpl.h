#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONEHEADIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONEHEADIMPL_H

// TwoKeysManagerGroupByOneHead<Configuration>: the manager of an ungrouped
// list (the P-list of the head tables; every list of the simple tables). A
// new tuple is pushed at the front of its resource's list, so a list holds
// its tuples newest first. It keeps no hash index.
//
// The same manager serves every store type whose list of this position is
// ungrouped: the list and the per-resource index of the configuration
// make the link and head writes (plain stores or compare-and-swap).
//
// Insertion protocol, threading and ownership: as for
// TwoKeysManagerGroupByTwoHead.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "storage/TupleTypes.h"
#include "triple-storage/managers/ListManagerSections.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

template<class Configuration>
class TwoKeysManagerGroupByOneHead : private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using OneKeyIndexType = typename Configuration::OneKeyIndexType;

    static constexpr ResourceComponent COMPONENT = Configuration::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = Configuration::GROUP_COMPONENT;

    // Newest first: a walk meets falling tuple indexes (as far as import
    // proxies, which link at their own anchors, leave it so).
    static constexpr bool IN_RISING_ORDER = false;

    // "TwoKeysManagerGroupByOneHead[P.O]": the statistics name and section
    // tag, written in store files: do not change.
    static std::string getName() {
        return std::string("TwoKeysManagerGroupByOneHead[") + getResourceComponentLetter(COMPONENT) + '.' + getResourceComponentLetter(GROUP_COMPONENT) + ']';
    }

    TwoKeysManagerGroupByOneHead(MemoryManager& memoryManager, TripleListType& tripleList) :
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
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
    }

    // Pushes the tuple at the front of its resource's list and counts it.
    // Returns true: other threads push at the head and never link after the
    // tuple, so an import proxy may keep it as an anchor. Requires:
    // prepareInsertion for these values.
    bool insertTuple(ThreadContext& /* threadContext */, TupleIndex tupleIndex, const ResourceID (&triple)[3]) noexcept {
        const ResourceID resourceID = triple[COMPONENT];
        m_oneKeyIndex.pushHeadTupleIndex(resourceID, tupleIndex, [&](TupleIndex headTupleIndex) {
            m_tripleList.setNextTupleIndex(tupleIndex, COMPONENT, headTupleIndex);
        });
        m_oneKeyIndex.incrementTripleCount(resourceID);
        return true;
    }

    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getHeadTupleIndex(resourceID); }

    uint32_t getTripleCount(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getTripleCount(resourceID); }

    // Nothing: the manager keeps no hash index.
    void setNumberOfThreads(uint64_t /* numberOfThreads */) noexcept {
    }

    const OneKeyIndexType& getOneKeyIndex() const noexcept { return m_oneKeyIndex; }

    OneKeyIndexType& getOneKeyIndex() noexcept { return m_oneKeyIndex; }

    void clearTripleCounts() noexcept { m_oneKeyIndex.clearTripleCounts(); }

    void incrementTripleCount(ResourceID resourceID) noexcept { m_oneKeyIndex.incrementTripleCount(resourceID); }

    void save(OutputStream& output) const {
        saveListManager(output, getName(), m_oneKeyIndex);
    }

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

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONEHEADIMPL_H
