#ifndef ZARVO_TRIPLESTORAGE_CONCURRENT_WINDOWEDTRIPLETABLEPROXYIMPL_H
#define ZARVO_TRIPLESTORAGE_CONCURRENT_WINDOWEDTRIPLETABLEPROXYIMPL_H

// TripleTableProxy<TripleTableType>: the import proxy of the concurrent
// triple tables, one per importer thread, for facts added at once
// (addTuple) and for facts scheduled for addition (scheduleForAddition). It
// differs from the table's own addTuple and scheduleForAddition in two ways:
//   - it reserves tuple indexes in windows (one reservation of the list per
//     window) and writes each new triple into the next slot;
//   - for hot keys it keeps an anchor: a tuple it linked into the shared
//     list itself after which no other thread ever links (one that joined an
//     existing group after its head, or was pushed at a list head); further
//     tuples of the key are linked right after the anchor, without probing
//     the shared group index or competing for a shared head.
// Every triple is linked into the shared lists during its own addTuple.
// A key is hot when its list holds more than HOT_COUNT tuples (the table's
// count). On an ungrouped list (the P-list of the grouped tables, every list
// of the plain ones) resources below DIRECT_ANCHORS always use a direct
// array of anchors, from their first tuple in the proxy on. Unused slots
// become holes (IDs 0, complete) when the import ends
// (invalidateRemainingBuffer), at the latest when the proxy is destroyed.
//
// Decisions (the concurrent tables' rules, as the table's addTuple keeps
// them):
//   - A window that cannot be committed is not taken (the list's
//     reservation takes no index then); the first free index is never
//     lowered.
//   - Every per-resource entry, direct-array entry and group-index room is
//     committed before the tuple is published in the (S,P,O) index, so
//     nothing after publication can fail and no published tuple stays
//     incomplete. A slot is consumed once the index names it and is never
//     written again; a slot whose triple proved a duplicate is reused.
//   - The proxy counts its tuples in the per-resource counts, as the table's
//     insertion does: counts, estimates and the saved file stay exact.
//   - A local anchor table that could not grow takes no further anchors:
//     their keys go through the shared insertion without one.
//   - Status bits set by addTuple are noted as unqueued changes. A fact
//     scheduled for addition gets its explicit bit at once and its index
//     is queued with those of up to SCHEDULING_BATCH_SIZE - 1 others (one
//     claim of the queue instead of one per fact); a batch the queue cannot
//     take leaves its facts without the explicit bit.
//
// Threading: a proxy belongs to one thread at a time and takes no lock of
// its own; the table's structures are reached through their concurrent
// protocols (the managers, the three-key manager, the list).
//
// Ownership: the proxy owns its local tables and direct array, charged to
// the table's MemoryManager; the table outlives the proxy.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/TupleTableProxy.h"
#include "triple-storage/TripleTableConfiguration.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/ComponentStatistics.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"
#include "util/Unmovable.h"

// A proxy-local anchor table's bucket: a tuple index, 0 when empty; the key
// is read from the anchor's record. Key: the (list resource, group
// resource) pair of a grouped list, the resource of an ungrouped one.
template<class TripleListType, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT, bool GROUPED>
class AnchorIndexPolicy {

public:

    using Key = std::conditional_t<GROUPED, TwoKeys, ResourceID>;

    static constexpr size_t BUCKET_SIZE = sizeof(TupleIndex);

    explicit AnchorIndexPolicy(const TripleListType& tripleList) noexcept : m_tripleList(&tripleList) {
    }

    static TupleIndex getTupleIndex(const uint8_t* bucket) noexcept {
        TupleIndex tupleIndex;
        std::memcpy(&tupleIndex, bucket, sizeof(tupleIndex));
        return tupleIndex;
    }

    static void setTupleIndex(uint8_t* bucket, TupleIndex tupleIndex) noexcept { std::memcpy(bucket, &tupleIndex, sizeof(tupleIndex)); }

    static bool isEmpty(const uint8_t* bucket) noexcept { return getTupleIndex(bucket) == 0; }

    uint64_t getBucketHashCode(const uint8_t* bucket) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        if constexpr (GROUPED)
            return hashTwoKeys(m_tripleList->getResourceID(tupleIndex, COMPONENT), m_tripleList->getResourceID(tupleIndex, GROUP_COMPONENT));
        else
            return getHashCode(m_tripleList->getResourceID(tupleIndex, COMPONENT));
    }

    static uint64_t getHashCode(const Key& key) noexcept {
        if constexpr (GROUPED)
            return key.hashCode;
        else
            return key ^ ((key << 32) | (key >> 32));
    }

    bool isMatch(const uint8_t* bucket, const Key& key) const noexcept {
        const TupleIndex tupleIndex = getTupleIndex(bucket);
        if constexpr (GROUPED)
            return m_tripleList->getResourceID(tupleIndex, COMPONENT) == key.first && m_tripleList->getResourceID(tupleIndex, GROUP_COMPONENT) == key.second;
        else
            return m_tripleList->getResourceID(tupleIndex, COMPONENT) == key;
    }

    static const char* getTableFullMessage() noexcept { return "The local index of a proxy for the triple table is full."; }

private:

    const TripleListType* m_tripleList;     // immutable after construction

};

// The proxy side of one list manager: the anchors of its hot keys.
template<class TripleListType, class TwoKeysManagerType>
class AnchoringManagerProxy : private Unmovable {

public:

    static constexpr ResourceComponent COMPONENT = TwoKeysManagerType::COMPONENT;
    static constexpr ResourceComponent GROUP_COMPONENT = TwoKeysManagerType::GROUP_COMPONENT;
    static constexpr bool GROUPED = GroupingListManager<TwoKeysManagerType>;

    // Resources below this use the direct array of an ungrouped list.
    static constexpr bool HAS_DIRECT_ANCHORS = !GROUPED;
    static constexpr uint64_t DIRECT_ANCHORS = 10240;

    // A key with more tuples than this in its list is hot.
    static constexpr uint64_t HOT_COUNT = 499;

    static constexpr uint64_t LOCAL_BUCKET_COUNT = 32768;

    using StoredTupleIndex = typename TripleListType::StoredTupleIndex;
    using Policy = AnchorIndexPolicy<TripleListType, COMPONENT, GROUP_COMPONENT, GROUPED>;
    using Key = typename Policy::Key;

    // "TwoKeysManagerGroupByTwoHeadProxy[S.P]": the manager's name with
    // "Proxy" before its components.
    static std::string getName() {
        std::string name = TwoKeysManagerType::getName();
        name.insert(name.find('['), "Proxy");
        return name;
    }

    AnchoringManagerProxy(MemoryManager& memoryManager, TripleListType& tripleList, TwoKeysManagerType& twoKeysManager) :
        m_tripleList(tripleList),
        m_twoKeysManager(twoKeysManager),
        m_directAnchors(memoryManager),
        m_localIndex(memoryManager, tripleList)
    {
    }

    // Throws "Cannot initialize a proxy for the triple table.".
    void initialize() {
        if constexpr (HAS_DIRECT_ANCHORS) {
            if (!m_directAnchors.initialize(DIRECT_ANCHORS))
                THROW_MEMORY_SHORTAGE("Cannot initialize a proxy for the triple table.");
        }
        if (!m_localIndex.initialize(LOCAL_BUCKET_COUNT))
            THROW_MEMORY_SHORTAGE("Cannot initialize a proxy for the triple table.");
    }

    // The steps of linking that can fail, before the tuple is published:
    // the manager's own, which throws "Memory exhausted.". The direct array
    // is only this proxy's shortcut: where its entry cannot be committed,
    // the tuple is linked without an anchor.
    void prepareInsertion(ThreadContext& threadContext, const ResourceID (&triple)[3]) {
        m_twoKeysManager.prepareInsertion(threadContext, triple);
        if constexpr (HAS_DIRECT_ANCHORS) {
            if (triple[COMPONENT] < DIRECT_ANCHORS)
                static_cast<void>(m_directAnchors.ensureEndAtLeast(static_cast<size_t>(triple[COMPONENT] + 1)));
        }
    }

    // Links the published tuple into the list, after the key's anchor when
    // there is one. Requires: prepareInsertion for these values.
    void insertTuple(ThreadContext& threadContext, TupleIndex tupleIndex, const ResourceID (&triple)[3]) {
        const ResourceID resourceID = triple[COMPONENT];
        if constexpr (HAS_DIRECT_ANCHORS) {
            if (resourceID < DIRECT_ANCHORS) {
                if (resourceID >= m_directAnchors.getEnd()) {
                    m_twoKeysManager.insertTuple(threadContext, tupleIndex, triple);
                    return;
                }
                StoredTupleIndex& anchor = m_directAnchors.getData()[resourceID];
                if (anchor != 0)
                    linkAfterAnchor(anchor, tupleIndex, resourceID);
                else if (m_twoKeysManager.insertTuple(threadContext, tupleIndex, triple))
                    anchor = static_cast<StoredTupleIndex>(tupleIndex);
                return;
            }
        }
        if (m_twoKeysManager.getTripleCount(resourceID) > HOT_COUNT) {
            const Key key = makeKey(triple);
            if (const uint8_t* bucket = m_localIndex.find(key); bucket != nullptr) {
                linkAfterAnchor(Policy::getTupleIndex(bucket), tupleIndex, resourceID);
                return;
            }
            // A table that could not grow takes no more anchors: filled up,
            // every miss would probe all of it.
            if (m_localIndex.prepareInsertion(threadContext, key) && !m_localIndex.isResizeFailed()) {
                if (m_twoKeysManager.insertTuple(threadContext, tupleIndex, triple))
                    m_localIndex.findOrInsert(key, [&](uint8_t* bucket) { Policy::setTupleIndex(bucket, tupleIndex); });
                return;
            }
        }
        m_twoKeysManager.insertTuple(threadContext, tupleIndex, triple);
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const {
        std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(getName()));
        if constexpr (HAS_DIRECT_ANCHORS) {
            const uint64_t entries = m_directAnchors.getEnd();
            statistics->addIntegerItem("Total number of entries", entries);
            statistics->addIntegerItem("Size", sizeof(StoredTupleIndex) * entries);
        }
        else {
            const uint64_t numberOfBuckets = m_localIndex.getBucketCount();
            const uint64_t usedBuckets = m_localIndex.getElementCount();
            const uint64_t size = Policy::BUCKET_SIZE * numberOfBuckets;
            statistics->addIntegerItem("Two keys index -- size", size);
            statistics->addIntegerItem("Two keys index -- total buckets", numberOfBuckets);
            statistics->addIntegerItem("Two keys index -- used buckets", usedBuckets);
            statistics->addFloatingPointItem("Two keys index -- load factor (%)", numberOfBuckets == 0 ? 0.0 : 100.0 * static_cast<double>(usedBuckets) / static_cast<double>(numberOfBuckets));
            statistics->addIntegerItem("Size", size);
        }
        return statistics;
    }

private:

    static Key makeKey(const ResourceID (&triple)[3]) noexcept {
        if constexpr (GROUPED)
            return TwoKeys(triple[COMPONENT], triple[GROUP_COMPONENT]);
        else
            return triple[COMPONENT];
    }

    // Only this proxy ever writes the anchor's link: the tuple takes the
    // anchor's successor first, so a walker sees it whole or not at all.
    void linkAfterAnchor(TupleIndex anchorTupleIndex, TupleIndex tupleIndex, ResourceID resourceID) noexcept {
        m_tripleList.setNextTupleIndex(tupleIndex, COMPONENT, m_tripleList.getNextTupleIndex(anchorTupleIndex, COMPONENT));
        m_tripleList.setNextTupleIndex(anchorTupleIndex, COMPONENT, tupleIndex);
        m_twoKeysManager.incrementTripleCount(resourceID);
    }

    TripleListType& m_tripleList;                       // borrowed from the table
    TwoKeysManagerType& m_twoKeysManager;               // borrowed from the table
    MemoryRegion<StoredTupleIndex> m_directAnchors;     // reserved only for an ungrouped list
    SequentialHashTable<Policy> m_localIndex;           // key -> anchor

};

template<class TripleTableType>
class TripleTableProxy : public TupleTableProxy {

public:

    using TripleListType = typename TripleTableType::TripleListType;

    // The table answers supportsProxy with true.
    static constexpr bool ACCEPTS_ADDITIONS = true;

    // Scheduled indexes queued with one claim of the queue.
    static constexpr size_t SCHEDULING_BATCH_SIZE = 256;

    // The proxy is unusable until initialize.
    TripleTableProxy(TripleTableType& tripleTable, size_t windowSize) :
        m_tripleTable(tripleTable),
        m_tripleList(tripleTable.getTripleList()),
        m_twoKeysManager1Proxy(tripleTable.getMemoryManager(), m_tripleList, tripleTable.getTwoKeysManager1()),
        m_twoKeysManager2Proxy(tripleTable.getMemoryManager(), m_tripleList, tripleTable.getTwoKeysManager2()),
        m_twoKeysManager3Proxy(tripleTable.getMemoryManager(), m_tripleList, tripleTable.getTwoKeysManager3()),
        m_windowSize(windowSize == 0 ? 1 : windowSize),
        m_firstReservedTupleIndex(0),
        m_windowEnd(0),
        m_nextTupleIndex(0),
        m_scheduledForAddition()
    {
        m_scheduledForAddition.reserve(SCHEDULING_BATCH_SIZE);
    }

    // An owner that fails before it closes the window (an error leaving the
    // import) must not leave slots that never complete, nor facts that look
    // scheduled and are not queued. A window beyond the table's first free
    // index belongs to a table initialised since: nothing of it is queued or
    // written then.
    ~TripleTableProxy() override {
        if (m_windowEnd > m_tripleList.getFirstFreeTupleIndex())
            return;
        try {
            flushScheduledForAddition();
        }
        catch (...) {
            // The facts held back have lost their explicit bit again.
        }
        closeWindow();
    }

    std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        return insertTuple(threadContext, argumentsBuffer, argumentIndexes, deleteMask, addMask, false);
    }

    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }

    bool scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override {
        const std::pair<bool, TupleIndex> result = insertTuple(threadContext, argumentsBuffer, argumentIndexes, 0, TUPLE_STATUS_EXPLICIT, true);
        if (result.first) {
            // Room for a whole batch is reserved at construction.
            m_scheduledForAddition.push_back(result.second);
            if (m_scheduledForAddition.size() == SCHEDULING_BATCH_SIZE)
                flushScheduledForAddition();
        }
        return result.first;
    }

    void flushScheduledForAddition() override {
        if (m_scheduledForAddition.empty())
            return;
        try {
            m_tripleTable.getTupleIndexesScheduledForAddition().pushAll(m_scheduledForAddition.data(), m_scheduledForAddition.size());
        }
        catch (...) {
            // Unqueued, the facts must not look scheduled, or they could never
            // be scheduled again.
            for (const TupleIndex tupleIndex : m_scheduledForAddition) {
                TupleStatus oldStatus;
                (void)m_tripleList.updateTupleStatus(tupleIndex, [](TupleStatus status) { return static_cast<TupleStatus>(status & ~TUPLE_STATUS_EXPLICIT); }, oldStatus);
            }
            m_scheduledForAddition.clear();
            throw;
        }
        m_scheduledForAddition.clear();
    }

    // Forgets every anchor and starts with an empty window at the table's
    // first free index (the owner turns an old window into holes first).
    void initialize() override {
        m_twoKeysManager1Proxy.initialize();
        m_twoKeysManager2Proxy.initialize();
        m_twoKeysManager3Proxy.initialize();
        m_firstReservedTupleIndex = m_windowEnd = m_nextTupleIndex = m_tripleTable.getFirstFreeTupleIndex();
    }

    TupleIndex getFirstReservedTupleIndex() const override { return m_firstReservedTupleIndex; }

    // The unused rest of the window becomes holes; the window is empty.
    void invalidateRemainingBuffer(ThreadContext& /* threadContext */) override {
        closeWindow();
        m_firstReservedTupleIndex = m_windowEnd = m_nextTupleIndex = m_tripleTable.getFirstFreeTupleIndex();
    }

    // The lowest index below the bound that this proxy may still write.
    TupleIndex getLowerWriteTupleIndex(TupleIndex tupleIndex) const override {
        return m_nextTupleIndex < tupleIndex && m_nextTupleIndex != m_windowEnd ? m_nextTupleIndex : tupleIndex;
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override {
        std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics("TripleTableProxy"));
        std::unique_ptr<ComponentStatistics> manager1Statistics = m_twoKeysManager1Proxy.getComponentStatistics();
        std::unique_ptr<ComponentStatistics> manager2Statistics = m_twoKeysManager2Proxy.getComponentStatistics();
        std::unique_ptr<ComponentStatistics> manager3Statistics = m_twoKeysManager3Proxy.getComponentStatistics();
        statistics->addIntegerItem("Aggregate size", manager1Statistics->getItemIntegerValue("Size") + manager2Statistics->getItemIntegerValue("Size") + manager3Statistics->getItemIntegerValue("Size"));
        statistics->m_subcomponents.push_back(std::move(manager1Statistics));
        statistics->m_subcomponents.push_back(std::move(manager2Statistics));
        statistics->m_subcomponents.push_back(std::move(manager3Statistics));
        return statistics;
    }

    size_t getWindowSize() const noexcept { return m_windowSize; }

    TupleIndex getWindowEnd() const noexcept { return m_windowEnd; }

    TupleIndex getNextWriteTupleIndex() const noexcept { return m_nextTupleIndex; }

private:

    // The insertion of addTuple and scheduleForAddition; queued: the caller
    // queues the tuple when its status changed.
    std::pair<bool, TupleIndex> insertTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask, bool queued) {
        const ResourceID triple[3] = { argumentsBuffer[argumentIndexes[0]], argumentsBuffer[argumentIndexes[1]], argumentsBuffer[argumentIndexes[2]] };
        TripleTableType::checkTriple(triple);
        if (m_nextTupleIndex == m_windowEnd)
            reserveWindow();
        // Everything that can fail comes before the tuple is published.
        m_twoKeysManager1Proxy.prepareInsertion(threadContext, triple);
        m_twoKeysManager2Proxy.prepareInsertion(threadContext, triple);
        m_twoKeysManager3Proxy.prepareInsertion(threadContext, triple);
        const TupleIndex slot = m_nextTupleIndex;
        const std::pair<bool, TupleIndex> result = m_tripleTable.getThreeKeysManager().findOrInsertTuple(threadContext, ThreeKeys(triple[0], triple[1], triple[2]), [&]() {
            m_tripleList.writeResourceIDs(slot, triple[0], triple[1], triple[2]);
            return slot;
        });
        if (result.first) {
            ++m_nextTupleIndex;
            m_twoKeysManager1Proxy.insertTuple(threadContext, slot, triple);
            m_twoKeysManager2Proxy.insertTuple(threadContext, slot, triple);
            m_twoKeysManager3Proxy.insertTuple(threadContext, slot, triple);
        }
        return std::make_pair(m_tripleTable.setAddedTupleStatus(result.second, result.first, deleteMask, addMask, queued), result.second);
    }

    // Writes the unused slots of the window as holes. A window beyond the
    // table's first free index belongs to a table initialised since, and is
    // left alone.
    void closeWindow() noexcept {
        if (m_windowEnd > m_tripleList.getFirstFreeTupleIndex())
            return;
        for (; m_nextTupleIndex < m_windowEnd; ++m_nextTupleIndex) {
            // A slot may hold the IDs of a triple that proved a duplicate.
            m_tripleList.writeResourceIDs(m_nextTupleIndex, 0, 0, 0);
            m_tripleList.setTupleStatus(m_nextTupleIndex, TUPLE_STATUS_COMPLETE);
        }
    }

    // A window that cannot be committed is not taken; the proxy then has
    // none and tries again at the next addition.
    void reserveWindow() {
        m_firstReservedTupleIndex = 0;
        const TupleIndex firstTupleIndex = m_tripleList.reserveTupleWindow(m_windowSize);
        m_firstReservedTupleIndex = m_nextTupleIndex = firstTupleIndex;
        m_windowEnd = firstTupleIndex + m_windowSize;
    }

    TripleTableType& m_tripleTable;         // borrowed; outlives the proxy
    TripleListType& m_tripleList;           // the table's
    AnchoringManagerProxy<TripleListType, typename TripleTableType::TwoKeysManager1Type> m_twoKeysManager1Proxy;
    AnchoringManagerProxy<TripleListType, typename TripleTableType::TwoKeysManager2Type> m_twoKeysManager2Proxy;
    AnchoringManagerProxy<TripleListType, typename TripleTableType::TwoKeysManager3Type> m_twoKeysManager3Proxy;
    const size_t m_windowSize;              // at least 1
    TupleIndex m_firstReservedTupleIndex;   // 0 after a failed reservation
    TupleIndex m_windowEnd;                 // one past the last reserved index
    TupleIndex m_nextTupleIndex;            // the slot of the next new triple
    std::vector<TupleIndex> m_scheduledForAddition;  // explicit, not yet queued

};

#endif // ZARVO_TRIPLESTORAGE_CONCURRENT_WINDOWEDTRIPLETABLEPROXYIMPL_H
