#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLEPROXYIMPL_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLEPROXYIMPL_H

// The import proxies of the triple tables and their parts. A table's
// configuration chooses its proxy type (ProxyType<Table>); the table's
// supportsProxy answers the proxy's ACCEPTS_ADDITIONS, and importers ask for
// a proxy only then.
//
// RefusingTripleTableProxy<TripleTableType>: the proxy of the sequential
// tables. It is built from the parts that the parallel tables' windowed
// proxies share (TwoKeysManagerProxy: one proxy-side manager per list, each
// with a small local hash table and, for an ungrouped list, a direct array;
// and a window of reserved tuple indexes), but a sequential triple list
// hands out no windows: the window stays empty, and every addition is
// refused with "SequentialTripleList does not support windowed additions."
// (scheduled ones as well).
// Over a manager that names a PROXY_REFUSAL (the tail-grouped ones) it is
// not even built: its constructor throws that message.
//
// A concurrent configuration names a windowed proxy over the same parts: it
// reserves windows from its list, writes tuples into them, links them at
// its local anchors, and turns what a window did not use into holes; it
// must commit its direct-array entries before it publishes a tuple, and
// tell the table (noteUnqueuedStatusChange) when it sets status bits.
//
// Threading: a proxy belongs to one thread at a time and takes no lock; the
// refusing one reads the table's first free tuple index and never writes
// the table.
//
// Ownership: the proxy owns its local tables and its direct array, charged
// to the table's MemoryManager; the table outlives the proxy.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/TupleTableProxy.h"
#include "triple-storage/TripleTableConfiguration.h"
#include "util/ComponentStatistics.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"

// The bucket of a proxy-local table: a tuple index of the table, 0 when
// empty. No key is ever entered for a sequential table, so the hash is a
// plain one.
class TupleIndexProxyPolicy {

public:

    static constexpr size_t BUCKET_SIZE = 8;

    static TupleIndex getTupleIndex(const uint8_t* bucket) noexcept {
        TupleIndex tupleIndex;
        std::memcpy(&tupleIndex, bucket, sizeof(tupleIndex));
        return tupleIndex;
    }

    static bool isEmpty(const uint8_t* bucket) noexcept { return getTupleIndex(bucket) == 0; }

    static uint64_t getBucketHashCode(const uint8_t* bucket) noexcept { return getTupleIndex(bucket); }

    static uint64_t getHashCode(TupleIndex tupleIndex) noexcept { return tupleIndex; }

    static bool isMatch(const uint8_t* bucket, TupleIndex tupleIndex) noexcept { return getTupleIndex(bucket) == tupleIndex; }

    static const char* getTableFullMessage() noexcept { return "The local index of a proxy for the triple table is full."; }

};

// The proxy side of one list manager: a local table and, for an ungrouped
// list, a direct array of tuple indexes for the first predicate IDs.
template<class TwoKeysManagerType>
class TwoKeysManagerProxy : private Unmovable {

public:

    static constexpr bool HAS_DIRECT_ARRAY = !GroupingListManager<TwoKeysManagerType>;

    static constexpr uint64_t LOCAL_BUCKET_COUNT = 32768;

    static constexpr size_t DIRECT_ARRAY_SIZE = 10240;

    // "TwoKeysManagerGroupByTwoHeadProxy[S.P]": the manager's name with
    // "Proxy" before its components.
    static std::string getName() {
        std::string name = TwoKeysManagerType::getName();
        name.insert(name.find('['), "Proxy");
        return name;
    }

    // A manager that cannot take additions through a proxy (it names its
    // PROXY_REFUSAL) refuses here, so no proxy over it is ever built.
    TwoKeysManagerProxy(MemoryManager& memoryManager, const TwoKeysManagerType& twoKeysManager) :
        m_twoKeysManager(twoKeysManager),
        m_directArray(memoryManager),
        m_localIndex(memoryManager)
    {
        if constexpr (requires { TwoKeysManagerType::PROXY_REFUSAL; })
            THROW_RDF_STORE_EXCEPTION(TwoKeysManagerType::PROXY_REFUSAL);
    }

    // Throws "Cannot initialize a proxy for the triple table." when memory
    // cannot be had.
    void initialize() {
        if constexpr (HAS_DIRECT_ARRAY) {
            if (!m_directArray.initialize(DIRECT_ARRAY_SIZE))
                THROW_MEMORY_SHORTAGE("Cannot initialize a proxy for the triple table.");
        }
        if (!m_localIndex.initialize(LOCAL_BUCKET_COUNT))
            THROW_MEMORY_SHORTAGE("Cannot initialize a proxy for the triple table.");
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const {
        const uint64_t numberOfBuckets = m_localIndex.getBucketCount();
        const uint64_t usedBuckets = m_localIndex.getElementCount();
        const uint64_t size = TupleIndexProxyPolicy::BUCKET_SIZE * numberOfBuckets;
        std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(getName()));
        statistics->addIntegerItem("Two keys index -- size", size);
        statistics->addIntegerItem("Two keys index -- total buckets", numberOfBuckets);
        statistics->addIntegerItem("Two keys index -- used buckets", usedBuckets);
        statistics->addFloatingPointItem("Two keys index -- load factor (%)", numberOfBuckets == 0 ? 0.0 : 100.0 * static_cast<double>(usedBuckets) / static_cast<double>(numberOfBuckets));
        statistics->addIntegerItem("Size", size);
        return statistics;
    }

private:

    const TwoKeysManagerType& m_twoKeysManager;                 // borrowed from the table
    MemoryRegion<uint64_t> m_directArray;                       // reserved only for an ungrouped list
    SequentialHashTable<TupleIndexProxyPolicy> m_localIndex;    // never holds an entry here

};

template<class TripleTableType>
class RefusingTripleTableProxy : public TupleTableProxy {

public:

    using TripleListType = typename TripleTableType::TripleListType;

    // The table answers supportsProxy with false.
    static constexpr bool ACCEPTS_ADDITIONS = false;

    // The proxy is unusable until initialize.
    RefusingTripleTableProxy(TripleTableType& tripleTable, size_t windowSize) :
        m_tripleTable(tripleTable),
        m_twoKeysManager1Proxy(tripleTable.getMemoryManager(), tripleTable.getTwoKeysManager1()),
        m_twoKeysManager2Proxy(tripleTable.getMemoryManager(), tripleTable.getTwoKeysManager2()),
        m_twoKeysManager3Proxy(tripleTable.getMemoryManager(), tripleTable.getTwoKeysManager3()),
        m_windowSize(windowSize),
        m_firstReservedTupleIndex(0),
        m_windowEnd(0),
        m_nextWriteTupleIndex(0)
    {
    }

    // The window is always used up, and a new one would have to come from
    // the triple list, which refuses: every call throws and nothing changes.
    std::pair<bool, TupleIndex> addTuple(ThreadContext& /* threadContext */, const std::vector<ResourceID>& /* argumentsBuffer */, const std::vector<uint32_t>& /* argumentIndexes */, TupleStatus /* deleteMask */, TupleStatus /* addMask */) override {
        TripleListType::reserveTupleWindow();
        return std::make_pair(false, INVALID_TUPLE_INDEX);
    }

    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }

    void initialize() override {
        m_twoKeysManager1Proxy.initialize();
        m_twoKeysManager2Proxy.initialize();
        m_twoKeysManager3Proxy.initialize();
        m_firstReservedTupleIndex = m_windowEnd = m_nextWriteTupleIndex = m_tripleTable.getFirstFreeTupleIndex();
    }

    TupleIndex getFirstReservedTupleIndex() const override { return m_firstReservedTupleIndex; }

    // The window holds no unwritten slots, so nothing is written into the
    // table; the empty window moves to the table's end.
    void invalidateRemainingBuffer(ThreadContext& /* threadContext */) override {
        m_firstReservedTupleIndex = m_windowEnd = m_nextWriteTupleIndex = m_tripleTable.getFirstFreeTupleIndex();
    }

    // Refused as addTuple is: the window would have to grow.
    bool scheduleForAddition(ThreadContext& /* threadContext */, const std::vector<ResourceID>& /* argumentsBuffer */, const std::vector<uint32_t>& /* argumentIndexes */) override {
        TripleListType::reserveTupleWindow();
        return false;
    }

    // Nothing is ever held back.
    void flushScheduledForAddition() override {
    }

    TupleIndex getLowerWriteTupleIndex(TupleIndex tupleIndex) const override {
        return (m_nextWriteTupleIndex >= tupleIndex || m_nextWriteTupleIndex == m_windowEnd) ? tupleIndex : m_nextWriteTupleIndex;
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

    TupleIndex getNextWriteTupleIndex() const noexcept { return m_nextWriteTupleIndex; }

private:

    TripleTableType& m_tripleTable;                                                     // borrowed; outlives the proxy
    TwoKeysManagerProxy<typename TripleTableType::TwoKeysManager1Type> m_twoKeysManager1Proxy;
    TwoKeysManagerProxy<typename TripleTableType::TwoKeysManager2Type> m_twoKeysManager2Proxy;
    TwoKeysManagerProxy<typename TripleTableType::TwoKeysManager3Type> m_twoKeysManager3Proxy;
    const size_t m_windowSize;              // as given; a sequential list never fills a window
    TupleIndex m_firstReservedTupleIndex;   // written by the owning thread only
    TupleIndex m_windowEnd;                 // one past the last reserved index
    TupleIndex m_nextWriteTupleIndex;       // always equal to m_windowEnd here

};

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLEPROXYIMPL_H
