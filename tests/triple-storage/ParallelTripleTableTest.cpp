// The concurrent tables under concurrent use: writer threads add triples
// while reader threads look them up and walk every pattern, with a table
// small enough at the start that all three hash indexes double several
// times meanwhile; the same triple added by several threads at once; and
// insertion under a tiny memory budget. Runs on every registered table type
// whose configuration is CONCURRENT, and in the ThreadSanitizer build.

#include <gtest/gtest.h>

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
// so that the (S,P), (O,P) and (S,P,O) indexes all outgrow their first
// 32768 buckets.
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
    EXPECT_LT(32768u, table.getTwoKeysManager1().getTwoKeysIndex().getBucketCount());
    EXPECT_LT(32768u, table.getTwoKeysManager3().getTwoKeysIndex().getBucketCount());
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

TYPED_TEST(ParallelTripleTableTest, ConcurrentProxiesImportWhatOneThreadImports) {
    constexpr uint64_t TRIPLES = 60000;
    constexpr size_t THREADS = 4;
    TypeParam& table = this->m_table;
    // Some subjects and objects are hot (more than 500 tuples) before the
    // import, so that the proxies keep anchors for them.
    for (uint64_t k = 0; k < 1000; ++k)
        addTriple(table, 1, Workload::predicate(k), Workload::object(k), 0x0600);
    for (uint64_t k = 0; k < 1000; ++k)
        addTriple(table, Workload::subject(k), Workload::predicate(0), Workload::object(0), 0x0600);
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
                const ResourceID subject = k % 5 == 0 ? 1 : Workload::subject(k);
                const ResourceID object = k % 7 == 0 ? Workload::object(0) : Workload::object(k);
                changed += proxy->addTuple(std::vector<ResourceID>{ subject, Workload::predicate(k), object }, SPO, 0, 0x0600).first ? 1 : 0;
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
    for (uint64_t k = 0; k < 1000; ++k)
        addTriple(oracle, 1, Workload::predicate(k), Workload::object(k), 0x0600);
    for (uint64_t k = 0; k < 1000; ++k)
        addTriple(oracle, Workload::subject(k), Workload::predicate(0), Workload::object(0), 0x0600);
    uint64_t expectedChanges = 0;
    for (uint64_t k = 0; k < TRIPLES; ++k) {
        const ResourceID subject = k % 5 == 0 ? 1 : Workload::subject(k);
        const ResourceID object = k % 7 == 0 ? Workload::object(0) : Workload::object(k);
        expectedChanges += addTriple(oracle, subject, Workload::predicate(k), object, 0x0600).first ? 1 : 0;
    }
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
    for (const ResourceID subject : { ResourceID(1), Workload::subject(17) })
        EXPECT_EQ(oracle.getTwoKeysManager1().getTripleCount(subject), table.getTwoKeysManager1().getTripleCount(subject));
    EXPECT_EQ(oracle.getTwoKeysManager3().getTripleCount(Workload::object(0)), table.getTwoKeysManager3().getTripleCount(Workload::object(0)));
    for (uint64_t k = 0; k < TRIPLES; k += 101) {
        std::vector<ResourceID> buffer{ k % 5 == 0 ? 1 : Workload::subject(k), Workload::predicate(k), k % 7 == 0 ? Workload::object(0) : Workload::object(k) };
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

}
