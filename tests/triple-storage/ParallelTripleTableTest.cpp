// The concurrent tables under concurrent use: writer threads add triples
// while reader threads look them up and walk every pattern, with a table
// small enough at the start that all three hash indexes double several
// times meanwhile; the same triple added by several threads at once; and
// insertion under a tiny memory budget. Runs on every registered table type
// whose configuration is CONCURRENT, and in the ThreadSanitizer build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestStoreTypes.h"
#include "TripleStorageTestSupport.h"

namespace {

// The concurrent configurations of a list, as table types.
template<class Done, class... Rest>
struct ConcurrentTablesOf;

template<class... Done>
struct ConcurrentTablesOf<StoreTypeList<Done...>> {
    using Type = ::testing::Types<TripleTable<Done>...>;
};

template<class... Done, class Next, class... Rest>
struct ConcurrentTablesOf<StoreTypeList<Done...>, Next, Rest...> :
    std::conditional_t<Next::CONCURRENT, ConcurrentTablesOf<StoreTypeList<Done..., Next>, Rest...>, ConcurrentTablesOf<StoreTypeList<Done...>, Rest...>> {
};

template<class List>
struct ConcurrentTables;

template<class... Configurations>
struct ConcurrentTables<StoreTypeList<Configurations...>> : ConcurrentTablesOf<StoreTypeList<>, Configurations...> {
};

using ParallelTripleTables = ConcurrentTables<AllTripleTableConfigurations>::Type;

constexpr uint64_t BUDGET = 1ull << 30;

// Triple k of the workload: 5000 subjects, 13 predicates, a fresh object,
// so that the (S,P,O) index, and the (S,P) and (O,P) indexes where the
// lists are grouped, outgrow their first 32768 buckets.
struct Workload {
    static constexpr uint64_t SUBJECTS = 5000;
    static constexpr uint64_t PREDICATES = 13;
    static ResourceID subject(uint64_t k) { return 1 + k % SUBJECTS; }
    static ResourceID predicate(uint64_t k) { return SUBJECTS + 1 + (k / SUBJECTS) % PREDICATES; }
    static ResourceID object(uint64_t k) { return SUBJECTS + PREDICATES + 1 + k; }
};

template<class TableType>
class ParallelTripleTableTest : public ::testing::Test {
protected:
    ParallelTripleTableTest() : m_memoryManager(BUDGET), m_table(m_memoryManager) {
        m_table.initialize(0, 0);
        m_table.setNumberOfThreads(8);
    }

    // Opens the pattern with the given bound positions on triple k's values
    // and checks every tuple it yields: complete, matching, once. Returns
    // the number of tuples.
    size_t walk(uint8_t boundBits, uint64_t k) {
        std::vector<ResourceID> buffer{ Workload::subject(k), Workload::predicate(k), Workload::object(k) };
        const std::vector<ResourceID> bound = buffer;
        ArgumentIndexSet arguments;
        for (uint32_t position = 0; position < 3; ++position)
            if ((boundBits & (1u << position)) != 0)
                arguments.add(position);
        std::unique_ptr<TupleIterator> iterator = m_table.createTupleIterator(buffer, SPO, arguments, arguments, TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        std::set<TupleIndex> seen;
        std::vector<ResourceID> tuple(3);
        for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance()) {
            const TupleIndex tupleIndex = iterator->getCurrentTupleIndex();
            const TupleStatus status = m_table.getStatusAndTuple(tupleIndex, tuple);
            EXPECT_NE(0, status & TUPLE_STATUS_COMPLETE);
            EXPECT_NE(0u, tuple[0]);
            for (size_t position = 0; position < 3; ++position) {
                EXPECT_EQ(tuple[position], buffer[position]);
                if ((boundBits & (1u << position)) != 0) {
                    EXPECT_EQ(bound[position], tuple[position]);
                }
            }
            EXPECT_TRUE(seen.insert(tupleIndex).second) << "tuple " << tupleIndex << " twice in one walk";
        }
        return seen.size();
    }

    MemoryManager m_memoryManager;
    TableType m_table;
};

TYPED_TEST_SUITE(ParallelTripleTableTest, ParallelTripleTables, TripleTableTypeNames);

TYPED_TEST(ParallelTripleTableTest, ConcurrentWritersAndReadersAgreeWithTheOracle) {
    constexpr uint64_t TRIPLES = 70000;
    constexpr uint64_t SHARED = 3000;      // added by every writer
    constexpr size_t WRITERS = 4;
    constexpr size_t READERS = 3;
    TypeParam& table = this->m_table;
    std::atomic<size_t> writersLeft(WRITERS);
    std::atomic<uint64_t> changes(0);
    std::vector<std::thread> threads;
    for (size_t writer = 0; writer < WRITERS; ++writer)
        threads.emplace_back([&, writer]() {
            uint64_t changed = 0;
            for (uint64_t k = 0; k < TRIPLES; ++k)
                if (k < SHARED || k % WRITERS == writer)
                    changed += addTriple(table, Workload::subject(k), Workload::predicate(k), Workload::object(k), 0x0600).first ? 1 : 0;
            changes.fetch_add(changed);
            writersLeft.fetch_sub(1);
        });
    for (size_t reader = 0; reader < READERS; ++reader)
        threads.emplace_back([&, reader]() {
            uint64_t k = reader;
            std::vector<ResourceID> tuple(3);
            while (writersLeft.load() != 0) {
                k = (k * 7919 + 13) % TRIPLES;
                const TupleIndex tupleIndex = table.getTupleIndex(std::vector<ResourceID>{ Workload::subject(k), Workload::predicate(k), Workload::object(k) }, SPO);
                if (tupleIndex != 0) {
                    EXPECT_NE(0, table.getStatusAndTuple(tupleIndex, tuple) & TUPLE_STATUS_COMPLETE);
                    EXPECT_EQ((std::vector<ResourceID>{ Workload::subject(k), Workload::predicate(k), Workload::object(k) }), tuple);
                    // A complete triple is in all of its lists.
                    EXPECT_EQ(1u, this->walk(7, k));
                    EXPECT_LE(1u, this->walk(3, k));
                    EXPECT_LE(1u, this->walk(6, k));
                }
                for (const uint8_t boundBits : { 1, 4, 5 })
                    this->walk(boundBits, k);
                if (k % 64 == 0) {
                    this->walk(2, k);
                    table.getTupleCount(0x8600, 0x8600);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Every triple once, each reported changed by exactly one of its adders.
    EXPECT_EQ(TRIPLES, changes.load());
    EXPECT_EQ(TRIPLES, table.getTupleCount(0x8600, 0x8600));
    EXPECT_EQ(TRIPLES + 1, table.getFirstFreeTupleIndex());
    EXPECT_LT(32768u, table.getThreeKeysManager().getThreeKeysIndex().getBucketCount());
    if constexpr (GroupingListManager<typename TypeParam::TwoKeysManager1Type>) {
        EXPECT_LT(32768u, table.getTwoKeysManager1().getTwoKeysIndex().getBucketCount());
        EXPECT_LT(32768u, table.getTwoKeysManager3().getTwoKeysIndex().getBucketCount());
    }
    for (uint64_t k = 0; k < TRIPLES; k += 97) {
        EXPECT_EQ(1u, this->walk(7, k));
        EXPECT_EQ(TRIPLES / (Workload::SUBJECTS * Workload::PREDICATES) + (k % (Workload::SUBJECTS * Workload::PREDICATES) < TRIPLES % (Workload::SUBJECTS * Workload::PREDICATES) ? 1 : 0), this->walk(3, k));
        EXPECT_EQ(1u, this->walk(4, k));
    }
    EXPECT_EQ(TRIPLES, this->walk(0, 0));
    // The lists hold every tuple, and the counts say so.
    table.updateStatistics();
    uint64_t subjectCount = 0;
    for (ResourceID subject = 1; subject <= Workload::SUBJECTS; ++subject)
        subjectCount += table.getTwoKeysManager1().getTripleCount(subject);
    EXPECT_EQ(TRIPLES, subjectCount);
}

TYPED_TEST(ParallelTripleTableTest, ThreadsAddingTheSameTriplesScheduleEachOnce) {
    constexpr size_t THREADS = 6;
    constexpr uint64_t TRIPLES = 2000;
    TypeParam& table = this->m_table;
    std::atomic<uint64_t> scheduled(0);
    std::vector<std::thread> threads;
    for (size_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&]() {
            uint64_t count = 0;
            for (uint64_t k = 0; k < TRIPLES; ++k)
                count += table.scheduleForAddition(std::vector<ResourceID>{ Workload::subject(k), Workload::predicate(k), Workload::object(k) }, SPO) ? 1 : 0;
            scheduled.fetch_add(count);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(TRIPLES, scheduled.load());
    EXPECT_EQ(TRIPLES + 1, table.getFirstFreeTupleIndex());
    EXPECT_EQ(TRIPLES, table.getTupleIndexesScheduledForAddition().getNextSlotToFill());
    EXPECT_EQ(TRIPLES, table.getTupleCount(0x8200, 0x8200));
}

TYPED_TEST(ParallelTripleTableTest, ConcurrentInsertionUnderATinyBudgetHandsOutNoIndexTwice) {
    // A budget that the first indexes and a few pages of records use up.
    MemoryManager memoryManager(2u << 20);
    TypeParam table(memoryManager);
    table.initialize(0, 0);
    constexpr size_t THREADS = 4;
    constexpr uint64_t TRIPLES = 200000;
    std::atomic<uint64_t> stored(0);
    std::atomic<uint64_t> failed(0);
    std::vector<std::thread> threads;
    for (size_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&, thread]() {
            for (uint64_t k = thread; k < TRIPLES; k += THREADS) {
                try {
                    if (addTriple(table, Workload::subject(k), Workload::predicate(k), Workload::object(k), 0x0600).first)
                        stored.fetch_add(1);
                }
                catch (const RDFStoreException& exception) {
                    EXPECT_EQ("Memory exhausted.", exception.getMessage());
                    failed.fetch_add(1);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(0u, failed.load());
    // Every stored triple is complete, found under its own index, and in
    // its lists; no index is used twice; the rest are holes, beyond the
    // committed end, or retired reservations whose records a later
    // reservation committed: status 0 and no IDs, never complete.
    std::vector<ResourceID> tuple(3);
    std::set<std::vector<ResourceID>> triples;
    uint64_t complete = 0;
    const auto& tripleList = table.getTripleList();
    for (TupleIndex tupleIndex = 1; tupleIndex < tripleList.getCommittedTupleIndexEnd(); ++tupleIndex) {
        const TupleStatus status = table.getStatusAndTupleIfComplete(tupleIndex, tuple);
        if (status == 0 && tripleList.getResourceID(tupleIndex, RC_SUBJECT) == 0 && tripleList.getResourceID(tupleIndex, RC_PREDICATE) == 0 && tripleList.getResourceID(tupleIndex, RC_OBJECT) == 0)
            continue;
        ASSERT_NE(0, status & TUPLE_STATUS_COMPLETE) << "tuple " << tupleIndex << " left incomplete";
        if (tuple[0] == 0)
            continue;
        ++complete;
        EXPECT_TRUE(triples.insert(tuple).second);
        EXPECT_EQ(tupleIndex, table.getTupleIndex(tuple, SPO));
    }
    EXPECT_EQ(stored.load(), complete);
    EXPECT_EQ(complete, table.getTupleCount(0, 0));
    // The table stays usable: with memory again, the failed triples go in.
    table.initialize(0, 0);
    EXPECT_TRUE(addTriple(table, 1, 2, 3, 0x0600).first);
    EXPECT_EQ(1u, table.getTupleIndex(std::vector<ResourceID>{ 1, 2, 3 }, SPO));
}

// ---- Sections and statistics of each layout and width

// An empty memory-region image: the reservation of items and nothing
// committed.
void appendEmptyRegion(std::vector<uint8_t>& bytes, uint64_t maximumNumberOfItems) {
    appendU64(bytes, maximumNumberOfItems);
    appendU64(bytes, 0);
    appendU64(bytes, 0);
}

// An empty ParallelHashTable of 32768 buckets of that width, one shard.
void appendEmptyHashTable(std::vector<uint8_t>& bytes, size_t bucketSize) {
    appendString(bytes, "ParallelHashTable");
    appendU64(bytes, 32768);
    appendU64(bytes, 22937);
    bytes.push_back(0);
    appendU64(bytes, 0);
    appendU64(bytes, 1);
    appendU64(bytes, 0);
    appendU64(bytes, 32768 * bucketSize);
    appendU64(bytes, 0);
    appendU64(bytes, 32768 * bucketSize);
    bytes.resize(bytes.size() + 32768 * bucketSize, 0);
}

TYPED_TEST(ParallelTripleTableTest, AFreshTableWritesTheSectionsOfItsLayoutAndWidths) {
    using List = typename TypeParam::TripleListType;
    constexpr bool GROUPED = GroupingListManager<typename TypeParam::TwoKeysManager1Type>;
    // One count shard per hash index.
    this->m_table.setNumberOfThreads(1);
    const uint64_t reservation = this->m_memoryManager.getRegionReservationSize();
    std::vector<uint8_t> expected;
    appendString(expected, "TripleTable-Formatted");
    appendString(expected, "ConcurrentTripleList");
    appendEmptyRegion(expected, reservation / sizeof(typename List::StoredResourceID));
    appendEmptyRegion(expected, reservation / sizeof(typename List::StoredTupleIndex));
    appendEmptyRegion(expected, reservation / sizeof(TupleStatus));
    appendU64(expected, 1);
    for (const char* letters : { "S.P", "P.O", "O.P" }) {
        const bool grouped = GROUPED && letters[0] != 'P';
        appendString(expected, std::string(grouped ? "TwoKeysManagerGroupByTwoHead[" : "TwoKeysManagerGroupByOneHead[") + letters + "]");
        appendString(expected, "ConcurrentOneKeyIndex1");
        appendEmptyRegion(expected, reservation / sizeof(uint64_t));
        appendEmptyRegion(expected, reservation / sizeof(uint32_t));
        if (grouped)
            appendEmptyHashTable(expected, sizeof(typename List::StoredTupleIndex));
    }
    appendString(expected, "ThreeKeysManager");
    appendEmptyHashTable(expected, sizeof(typename List::StoredTupleIndex));
    for (size_t queue = 0; queue < 2; ++queue) {
        appendString(expected, "LockFreeQueue");
        appendU64(expected, 0);
        appendU64(expected, 0);
        appendEmptyRegion(expected, reservation / sizeof(uint64_t));
    }
    ByteOutputStream formatted;
    this->m_table.saveFormatted(formatted);
    const std::vector<uint8_t>& bytes = formatted.m_bytes;
    EXPECT_EQ(expected.size(), bytes.size());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(mismatch.first == expected.end()) << "first difference at byte " << (mismatch.first - expected.begin());
    // The unformatted section of every store type: the tag and no record.
    ByteOutputStream unformatted;
    this->m_table.saveUnformatted(unformatted);
    EXPECT_EQ(39u, unformatted.m_bytes.size());
    EXPECT_EQ(0u, readU64At(unformatted.m_bytes, 31));
}

TYPED_TEST(ParallelTripleTableTest, StatisticsStateTheBytesOfEachPart) {
    using List = typename TypeParam::TripleListType;
    constexpr bool GROUPED = GroupingListManager<typename TypeParam::TwoKeysManager1Type>;
    constexpr uint64_t RECORD_SIZE = 3 * sizeof(typename List::StoredResourceID) + 3 * sizeof(typename List::StoredTupleIndex) + 2;
    TypeParam& table = this->m_table;
    const auto hasItem = [](const ComponentStatistics& statistics, const std::string& name) {
        for (const ComponentStatistics::Item& item : statistics.getItems())
            if (item.getName() == name)
                return true;
        return false;
    };
    std::unique_ptr<ComponentStatistics> statistics = table.getComponentStatistics();
    ASSERT_EQ(5u, statistics->m_subcomponents.size());
    const ComponentStatistics& list = *statistics->m_subcomponents[0];
    EXPECT_EQ("ConcurrentTripleList", list.getName());
    EXPECT_EQ(RECORD_SIZE, list.getItemIntegerValue("Size"));
    EXPECT_FALSE(hasItem(list, "Bytes per triple"));
    EXPECT_FALSE(hasItem(*statistics, "Bytes per triple"));
    const char* const letters[] = { "S.P", "P.O", "O.P" };
    for (size_t manager = 0; manager < 3; ++manager) {
        const bool grouped = GROUPED && manager != 1;
        const ComponentStatistics& node = *statistics->m_subcomponents[1 + manager];
        EXPECT_EQ(std::string(grouped ? "TwoKeysManagerGroupByTwoHead[" : "TwoKeysManagerGroupByOneHead[") + letters[manager] + "]", node.getName());
        ASSERT_EQ(grouped, hasItem(node, "Two keys index -- size")) << node.getName();
        if (grouped) {
            EXPECT_EQ(32768 * sizeof(typename List::StoredTupleIndex), node.getItemIntegerValue("Two keys index -- size"));
        }
    }
    EXPECT_EQ(32768 * sizeof(typename List::StoredTupleIndex), statistics->m_subcomponents[4]->getItemIntegerValue("Size"));
    // Three triples: the list's bytes per triple is an integer quotient.
    for (ResourceID object = 3; object < 6; ++object)
        addTriple(table, 1, 2, object, 0x0600);
    statistics = table.getComponentStatistics();
    EXPECT_EQ(4 * RECORD_SIZE / 3, statistics->m_subcomponents[0]->getItemIntegerValue("Bytes per triple"));
    // A proxy reports, per list, the direct array of an ungrouped list and
    // the local table of a grouped one; a direct array commits only what
    // the keys met need.
    std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
    proxy->initialize();
    const uint64_t localTableSize = 32768 * sizeof(TupleIndex);
    std::unique_ptr<ComponentStatistics> proxyStatistics = proxy->getComponentStatistics();
    EXPECT_EQ("TripleTableProxy", proxyStatistics->getName());
    EXPECT_EQ(GROUPED ? 2 * localTableSize : 0u, proxyStatistics->getItemIntegerValue("Aggregate size"));
    proxy->addTuple(std::vector<ResourceID>{ 7, 8, 9 }, SPO, 0, 0x0600);
    proxyStatistics = proxy->getComponentStatistics();
    ASSERT_EQ(3u, proxyStatistics->m_subcomponents.size());
    uint64_t aggregateSize = 0;
    for (size_t manager = 0; manager < 3; ++manager) {
        const bool grouped = GROUPED && manager != 1;
        const ComponentStatistics& node = *proxyStatistics->m_subcomponents[manager];
        EXPECT_EQ(std::string(grouped ? "TwoKeysManagerGroupByTwoHeadProxy[" : "TwoKeysManagerGroupByOneHeadProxy[") + letters[manager] + "]", node.getName());
        if (grouped) {
            EXPECT_EQ(localTableSize, node.getItemIntegerValue("Size"));
        }
        else {
            const uint64_t entries = node.getItemIntegerValue("Total number of entries");
            EXPECT_LE(10u, entries) << node.getName();
            EXPECT_GE(10240u, entries) << node.getName();
            EXPECT_EQ(entries * sizeof(typename List::StoredTupleIndex), node.getItemIntegerValue("Size"));
        }
        aggregateSize += node.getItemIntegerValue("Size");
    }
    EXPECT_EQ(aggregateSize, proxyStatistics->getItemIntegerValue("Aggregate size"));
    proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
}

// ---- Import proxies

TYPED_TEST(ParallelTripleTableTest, AProxyWritesIntoItsWindowAndLeavesHolesBehind) {
    TypeParam& table = this->m_table;
    std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
    proxy->initialize();
    EXPECT_EQ(std::make_pair(true, TupleIndex(1)), proxy->addTuple(std::vector<ResourceID>{ 1, 2, 3 }, SPO, 0, 0x0600));
    EXPECT_EQ(1281u, table.getFirstFreeTupleIndex());
    EXPECT_EQ(1u, proxy->getFirstReservedTupleIndex());
    // A stored triple keeps its index and gets the masks; its slot is not used.
    EXPECT_EQ(std::make_pair(true, TupleIndex(1)), proxy->addTuple(std::vector<ResourceID>{ 1, 2, 3 }, SPO, 0x0400, 0x0800));
    EXPECT_EQ(0x8A00, table.getTupleStatus(1));
    EXPECT_EQ(std::make_pair(true, TupleIndex(2)), proxy->addTuple(std::vector<ResourceID>{ 1, 2, 4 }, SPO, 0, 0x0600));
    EXPECT_EQ(std::make_pair(true, TupleIndex(3)), proxy->addTuple(std::vector<ResourceID>{ 5, 2, 3 }, SPO, 0, 0x0600));
    EXPECT_EQ("A triple contained undefined values cannot be added to the store.", getExceptionMessage([&]() { proxy->addTuple(std::vector<ResourceID>{ 0, 2, 3 }, SPO, 0, 0x0600); }));
    EXPECT_EQ(4u, proxy->getLowerWriteTupleIndex(200));
    EXPECT_EQ(3u, proxy->getLowerWriteTupleIndex(3));
    // Table and proxy additions meet in the same lists.
    EXPECT_EQ(std::make_pair(true, TupleIndex(1281)), addTriple(table, 1, 7, 8, 0x0600));
    proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
    EXPECT_EQ(1282u, table.getFirstFreeTupleIndex());
    EXPECT_EQ(1282u, proxy->getLowerWriteTupleIndex(1282));
    std::vector<ResourceID> tuple(3);
    for (TupleIndex tupleIndex = 4; tupleIndex < 1281; ++tupleIndex) {
        ASSERT_EQ(TUPLE_STATUS_COMPLETE, table.getStatusAndTuple(tupleIndex, tuple)) << tupleIndex;
        ASSERT_EQ((std::vector<ResourceID>{ 0, 0, 0 }), tuple) << tupleIndex;
    }
    EXPECT_EQ(4u, table.getTupleCount(0, 0));
    EXPECT_EQ(4u, this->walk(0, 0));
    EXPECT_EQ(3u, table.getTwoKeysManager1().getTripleCount(1));
    EXPECT_EQ(3u, table.getTwoKeysManager2().getTripleCount(2));
    // A formatted file with holes loads, and the holes stay holes.
    ByteOutputStream output;
    table.saveFormatted(output);
    TypeParam loaded(this->m_memoryManager);
    loaded.initialize(0, 0);
    ByteInputStream input(output.m_bytes);
    loaded.loadFormatted(input);
    EXPECT_EQ(dumpTable(table), dumpTable(loaded));
    EXPECT_EQ(4u, loaded.getTupleCount(0, 0));
    EXPECT_EQ(1281u, loaded.getTupleIndex(std::vector<ResourceID>{ 1, 7, 8 }, SPO));
}

// The triples of the proxied import: hot keys below and above the range of
// the proxies' direct arrays, and their tuples before the import.
struct ProxiedImport {
    static constexpr uint64_t TRIPLES = 60000;
    static constexpr uint64_t PRIOR = 1000;
    static constexpr ResourceID WIDE_SUBJECT = 1000000;
    static constexpr ResourceID WIDE_OBJECT = 1000001;

    static std::vector<ResourceID> triple(uint64_t k) {
        const ResourceID subject = k % 5 == 0 ? 1 : (k % 5 == 1 ? WIDE_SUBJECT : Workload::subject(k));
        const ResourceID object = k % 7 == 0 ? Workload::object(0) : (k % 7 == 1 ? WIDE_OBJECT : Workload::object(k));
        return std::vector<ResourceID>{ subject, Workload::predicate(k), object };
    }

    // More than 500 tuples of each hot key, so that the proxies keep
    // anchors for them.
    static void addPriorTriples(TupleTable& table) {
        for (uint64_t k = 0; k < PRIOR; ++k) {
            addTriple(table, 1, Workload::predicate(k), Workload::object(k), 0x0600);
            addTriple(table, Workload::subject(k), Workload::predicate(0), Workload::object(0), 0x0600);
            addTriple(table, WIDE_SUBJECT, Workload::predicate(k + 1), Workload::object(k), 0x0600);
            addTriple(table, Workload::subject(k), Workload::predicate(1), WIDE_OBJECT, 0x0600);
        }
    }
};

TYPED_TEST(ParallelTripleTableTest, ConcurrentProxiesImportWhatOneThreadImports) {
    constexpr uint64_t TRIPLES = ProxiedImport::TRIPLES;
    constexpr size_t THREADS = 4;
    TypeParam& table = this->m_table;
    ProxiedImport::addPriorTriples(table);
    std::atomic<uint64_t> changes(0);
    std::vector<std::thread> threads;
    for (size_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&, thread]() {
            std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
            proxy->initialize();
            uint64_t changed = 0;
            // Every thread adds every third triple of the others as well.
            for (uint64_t k = 0; k < TRIPLES; ++k) {
                if (k % THREADS != thread && k % 3 != 0)
                    continue;
                changed += proxy->addTuple(ProxiedImport::triple(k), SPO, 0, 0x0600).first ? 1 : 0;
            }
            proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
            changes.fetch_add(changed);
        });
    for (std::thread& thread : threads)
        thread.join();
    // The same triples through the table on one thread.
    MemoryManager memoryManager(BUDGET);
    TypeParam oracle(memoryManager);
    oracle.initialize(0, 0);
    ProxiedImport::addPriorTriples(oracle);
    uint64_t expectedChanges = 0;
    for (uint64_t k = 0; k < TRIPLES; ++k)
        expectedChanges += oracle.addTuple(ProxiedImport::triple(k), SPO, 0, 0x0600).first ? 1 : 0;
    EXPECT_EQ(expectedChanges, changes.load());
    EXPECT_EQ(oracle.getTupleCount(0, 0), table.getTupleCount(0, 0));
    std::vector<ResourceID> tuple(3);
    for (TupleIndex tupleIndex = 1; tupleIndex < oracle.getFirstFreeTupleIndex(); ++tupleIndex) {
        oracle.getStatusAndTuple(tupleIndex, tuple);
        const TupleIndex found = table.getTupleIndex(tuple, SPO);
        ASSERT_NE(0u, found);
        ASSERT_EQ(0x8600, table.getTupleStatus(found));
    }
    // Every list holds what the oracle's holds, groups contiguous (the
    // formatted load checks the lists, groups and counts).
    ByteOutputStream output;
    table.saveFormatted(output);
    TypeParam loaded(memoryManager);
    loaded.initialize(0, 0);
    ByteInputStream input(output.m_bytes);
    loaded.loadFormatted(input);
    for (const ResourceID subject : { ResourceID(1), ProxiedImport::WIDE_SUBJECT, Workload::subject(17) })
        EXPECT_EQ(oracle.getTwoKeysManager1().getTripleCount(subject), table.getTwoKeysManager1().getTripleCount(subject));
    for (const ResourceID object : { Workload::object(0), ProxiedImport::WIDE_OBJECT })
        EXPECT_EQ(oracle.getTwoKeysManager3().getTripleCount(object), table.getTwoKeysManager3().getTripleCount(object));
    for (uint64_t k = 0; k < TRIPLES; k += 101) {
        const std::vector<ResourceID> buffer = ProxiedImport::triple(k);
        for (const uint8_t boundBits : { 1, 2, 3, 4, 6 }) {
            ArgumentIndexSet arguments;
            for (uint32_t position = 0; position < 3; ++position)
                if ((boundBits & (1u << position)) != 0)
                    arguments.add(position);
            size_t counts[2] = { 0, 0 };
            TupleTable* tables[2] = { &oracle, &table };
            for (size_t which = 0; which < 2; ++which) {
                std::vector<ResourceID> walked = buffer;
                std::unique_ptr<TupleIterator> iterator = tables[which]->createTupleIterator(walked, SPO, arguments, arguments, 0x8600, 0x8600, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
                for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance())
                    ++counts[which];
            }
            EXPECT_EQ(counts[0], counts[1]) << "k " << k << " bound " << static_cast<int>(boundBits);
        }
    }
}

// Where one proxy links the later tuples of a key. Four tuples of key K
// with predicates 2, 3, 2, 2, after a number of tuples of K with predicate
// 9 added through the table; the list of K then starts with the four in
// the order given (tuple j the j-th added) and holds the earlier ones
// behind them.
//   - A plain list anchors K from its first tuple when K is below the
//     direct arrays' end or hot (more than 499 tuples, the proxy's own
//     counted too): that tuple is pushed at the head, the later ones follow
//     it, newest first. Other keys are pushed at the head every time.
//   - A grouped list joins each tuple to its (K, P) group after the group
//     head, or pushes a new group at the head; a hot K is anchored at the
//     first tuple that joined a group, and the later tuples of that group
//     follow it.
TYPED_TEST(ParallelTripleTableTest, AProxyLinksTheLaterTuplesOfAKeyBehindItsAnchor) {
    constexpr bool GROUPED = GroupingListManager<typename TypeParam::TwoKeysManager1Type>;
    static_assert(GROUPED == GroupingListManager<typename TypeParam::TwoKeysManager3Type>, "The S- and O-lists share their layout.");
    struct Case { const char* what; ResourceComponent position; ResourceID key; uint64_t prior; std::vector<TupleIndex> plain; std::vector<TupleIndex> grouped; };
    const Case cases[] = {
        { "subject with a direct anchor", RC_SUBJECT, 7, 0, { 1, 4, 3, 2 }, { 2, 1, 4, 3 } },
        { "wide subject that is not hot", RC_SUBJECT, 20000, 10, { 4, 3, 2, 1 }, { 2, 1, 4, 3 } },
        { "wide hot subject", RC_SUBJECT, 30000, 500, { 1, 4, 3, 2 }, { 2, 1, 3, 4 } },
        { "object with a direct anchor", RC_OBJECT, 10239, 0, { 1, 4, 3, 2 }, { 2, 1, 4, 3 } },
        { "wide object that is not hot", RC_OBJECT, 10240, 100, { 4, 3, 2, 1 }, { 2, 1, 4, 3 } },
        { "wide object made hot by the proxy's first tuple", RC_OBJECT, 10241, 499, { 2, 4, 3, 1 }, { 2, 1, 3, 4 } },
        { "wide hot object", RC_OBJECT, 10242, 500, { 1, 4, 3, 2 }, { 2, 1, 3, 4 } },
    };
    const ResourceID predicates[] = { 2, 3, 2, 2 };
    for (const Case& c : cases) {
        MemoryManager memoryManager(BUDGET);
        TypeParam table(memoryManager);
        table.initialize(0, 0);
        const auto makeTriple = [&c](ResourceID predicate, ResourceID other) {
            return c.position == RC_SUBJECT ? std::vector<ResourceID>{ c.key, predicate, other } : std::vector<ResourceID>{ other, predicate, c.key };
        };
        for (uint64_t index = 0; index < c.prior; ++index)
            table.addTuple(makeTriple(9, 50000 + index), SPO, 0, 0x0600);
        std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
        proxy->initialize();
        const TupleIndex first = table.getFirstFreeTupleIndex();
        for (size_t j = 0; j < 4; ++j)
            EXPECT_EQ(std::make_pair(true, first + j), proxy->addTuple(makeTriple(predicates[j], 40000 + j), SPO, 0, 0x0600)) << c.what;
        proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
        std::vector<TupleIndex> list;
        const TupleIndex head = c.position == RC_SUBJECT ? table.getTwoKeysManager1().getHeadTupleIndex(c.key) : table.getTwoKeysManager3().getHeadTupleIndex(c.key);
        for (TupleIndex tupleIndex = head; tupleIndex != 0; tupleIndex = table.getTripleList().getNextTupleIndex(tupleIndex, c.position))
            list.push_back(tupleIndex >= first ? tupleIndex - first + 1 : 0);
        std::vector<TupleIndex> expected = GROUPED ? c.grouped : c.plain;
        expected.insert(expected.end(), static_cast<size_t>(c.prior), 0);
        EXPECT_EQ(expected, list) << c.what;
    }
}

}
