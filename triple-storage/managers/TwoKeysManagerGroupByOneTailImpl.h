#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONETAILIMPL_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONETAILIMPL_H

// TwoKeysManagerGroupByOneTail<Configuration>: the manager of an ungrouped
// list that is appended at its tail (the P-list of "seq-tail"), so a list
// holds its tuples in insertion order and a walk meets rising tuple
// indexes. The per-resource index keeps head, tail and count
// (SequentialOneKeyIndex2); there is no hash index.
//
// Insertion protocol, threading and ownership: as for
// TwoKeysManagerGroupByTwoTail (one thread at a time writes).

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
class TwoKeysManagerGroupByOneTail : private Unmovable {

public:

    using TripleListType = typename Configuration::TripleListType;
    using OneKeyIndexType = typename Configuration::OneKeyIndexType;

    static constexpr ResourceComponent COMPONENT = Configuration::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = Configuration::GROUP_COMPONENT;

    // Oldest first.
    static constexpr bool IN_RISING_ORDER = true;

    // "TwoKeysManagerGroupByOneTail[P.O]": the statistics name and section
    // tag, written in store files: do not change.
    static std::string getName() {
        return std::string("TwoKeysManagerGroupByOneTail[") + getResourceComponentLetter(COMPONENT) + '.' + getResourceComponentLetter(GROUP_COMPONENT) + ']';
    }

    TwoKeysManagerGroupByOneTail(MemoryManager& memoryManager, TripleListType& tripleList) :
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

    // Appends the tuple at the tail of its resource's list and counts it.
    // Requires: prepareInsertion for these values.
    void insertTuple(ThreadContext& /* threadContext */, TupleIndex tupleIndex, const ResourceID (&triple)[3]) noexcept {
        const ResourceID resourceID = triple[COMPONENT];
        m_tripleList.setNextTupleIndex(tupleIndex, COMPONENT, 0);
        m_oneKeyIndex.appendTupleIndex(resourceID, tupleIndex, [&](TupleIndex tailTupleIndex) {
            m_tripleList.setNextTupleIndex(tailTupleIndex, COMPONENT, tupleIndex);
        });
        m_oneKeyIndex.incrementTripleCount(resourceID);
    }

    TupleIndex getHeadTupleIndex(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getHeadTupleIndex(resourceID); }

    TupleIndex getTailTupleIndex(ResourceID resourceID) const noexcept { return m_oneKeyIndex.getTailTupleIndex(resourceID); }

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

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_TWOKEYSMANAGERGROUPBYONETAILIMPL_H
