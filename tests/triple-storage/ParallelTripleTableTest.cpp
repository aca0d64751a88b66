// The concurrent tables under concurrent use: writer threads add triples
// while reader threads look them up and walk every pattern, with a table
// small enough at the start that all three hash indexes double several
// times meanwhile; the same triple added by several threads at once; and
// insertion under a tiny memory budget. Runs on every registered table type
// whose configuration is CONCURRENT, and in the ThreadSanitizer build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestStoreTypes.h"
#include "tests/support/TextComparison.h"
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
    // the number of tuples; the walk stops at the first tuple that fails,
    // so that a failure reports in bounded output.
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
            bool passed = false;
            [&]() {
                ASSERT_NE(0, status & TUPLE_STATUS_COMPLETE) << "tuple " << tupleIndex;
                ASSERT_NE(0u, tuple[0]) << "tuple " << tupleIndex;
                ASSERT_EQ(tuple, buffer) << "tuple " << tupleIndex;
                for (size_t position = 0; position < 3; ++position)
                    if ((boundBits & (1u << position)) != 0) {
                        ASSERT_EQ(bound[position], tuple[position]) << "tuple " << tupleIndex;
                    }
                ASSERT_TRUE(seen.insert(tupleIndex).second) << "tuple " << tupleIndex << " twice in one walk";
                passed = true;
            }();
            if (!passed)
                break;
        }
        return seen.size();
    }

    // The number of tuples an unbound walk of the table yields.
    static size_t walkCount(const TableType& table) {
        std::vector<ResourceID> buffer(3, 0);
        std::unique_ptr<TupleIterator> iterator = table.createTupleIterator(buffer, SPO, ArgumentIndexSet(), ArgumentIndexSet(), TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        size_t count = 0;
        for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance())
            ++count;
        return count;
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
                    // The reader stops at its first failure, so that a
                    // failure reports in bounded output.
                    bool passed = false;
                    [&]() {
                        ASSERT_NE(0, table.getStatusAndTuple(tupleIndex, tuple) & TUPLE_STATUS_COMPLETE);
                        ASSERT_EQ((std::vector<ResourceID>{ Workload::subject(k), Workload::predicate(k), Workload::object(k) }), tuple);
                        // A complete triple is in all of its lists.
                        ASSERT_EQ(1u, this->walk(7, k));
                        ASSERT_LE(1u, this->walk(3, k));
                        ASSERT_LE(1u, this->walk(6, k));
                        passed = true;
                    }();
                    if (!passed)
                        return;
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

// Checks a table after failures: every index below the first free one is a
// complete tuple or a hole, each stored triple once and found under its own
// index; the formatted and the unformatted sections load into tables that
// equal it. Returns the stored triples. Each walk stops at its first
// failure, so that a failure reports in bounded output.
template<class TableType>
std::set<std::vector<ResourceID>> checkCommittedContents(const TableType& table) {
    std::vector<ResourceID> tuple(3);
    std::set<std::vector<ResourceID>> triples;
    const auto& tripleList = table.getTripleList();
    EXPECT_EQ(table.getFirstFreeTupleIndex(), tripleList.getCommittedTupleIndexEnd());
    [&]() {
        for (TupleIndex tupleIndex = 1; tupleIndex < table.getFirstFreeTupleIndex(); ++tupleIndex) {
            const TupleStatus status = table.getStatusAndTupleIfComplete(tupleIndex, tuple);
            ASSERT_NE(0, status & TUPLE_STATUS_COMPLETE) << "tuple " << tupleIndex << " left incomplete";
            if (tuple[0] == 0)
                continue;
            ASSERT_TRUE(triples.insert(tuple).second) << "tuple " << tupleIndex;
            ASSERT_EQ(tupleIndex, table.getTupleIndex(tuple, SPO));
        }
    }();
    EXPECT_EQ(triples.size(), table.getTupleCount(0, 0));
    MemoryManager memoryManager(BUDGET);
    ByteOutputStream formatted;
    table.saveFormatted(formatted);
    TableType fromFormatted(memoryManager);
    fromFormatted.initialize(0, 0);
    ByteInputStream formattedInput(formatted.m_bytes);
    EXPECT_EQ("", getExceptionMessage([&]() { fromFormatted.loadFormatted(formattedInput); }));
    EXPECT_SAME_TEXT(dumpTable(fromFormatted), dumpTable(table));
    ByteOutputStream unformatted;
    table.saveUnformatted(unformatted);
    TableType fromUnformatted(memoryManager);
    fromUnformatted.initialize(0, 0);
    ByteInputStream unformattedInput(unformatted.m_bytes);
    EXPECT_EQ("", getExceptionMessage([&]() { fromUnformatted.loadUnformatted(unformattedInput, 4); }));
    EXPECT_EQ(triples.size(), fromUnformatted.getTupleCount(0, 0));
    [&]() {
        for (const std::vector<ResourceID>& triple : triples) {
            ASSERT_NE(0u, fromFormatted.getTupleIndex(triple, SPO)) << ::testing::PrintToString(triple);
            ASSERT_NE(0u, fromUnformatted.getTupleIndex(triple, SPO)) << ::testing::PrintToString(triple);
        }
    }();
    // The unformatted load builds its indexes afresh, so it takes new
    // triples. The formatted one keeps the saved indexes, with the flag of
    // any index that could not double: it takes the triple, or refuses it
    // whole.
    EXPECT_TRUE(addTriple(fromUnformatted, 99991, 99991, 99991, 0x0600).first);
    EXPECT_NE(0u, fromUnformatted.getTupleIndex(std::vector<ResourceID>{ 99991, 99991, 99991 }, SPO));
    const std::string refusal = getExceptionMessage([&]() { EXPECT_TRUE(addTriple(fromFormatted, 99991, 99991, 99991, 0x0600).first); });
    if (refusal.empty())
        EXPECT_NE(0u, fromFormatted.getTupleIndex(std::vector<ResourceID>{ 99991, 99991, 99991 }, SPO));
    else {
        EXPECT_EQ("Memory exhausted.", refusal);
        EXPECT_EQ(0u, fromFormatted.getTupleIndex(std::vector<ResourceID>{ 99991, 99991, 99991 }, SPO));
    }
    return triples;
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
    // The first other message of each thread: one report per thread at most.
    std::vector<std::string> otherMessages(THREADS);
    std::vector<std::thread> threads;
    for (size_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&, thread]() {
            for (uint64_t k = thread; k < TRIPLES; k += THREADS) {
                try {
                    if (addTriple(table, Workload::subject(k), Workload::predicate(k), Workload::object(k), 0x0600).first)
                        stored.fetch_add(1);
                }
                catch (const RDFStoreException& exception) {
                    if (exception.getMessage() != "Memory exhausted." && otherMessages[thread].empty())
                        otherMessages[thread] = exception.getMessage();
                    failed.fetch_add(1);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& message : otherMessages)
        EXPECT_EQ("", message);
    ASSERT_NE(0u, failed.load());
    // A failed insertion takes no index: every index is a stored triple,
    // and a store saved now loads whole, in both forms.
    const std::set<std::vector<ResourceID>> triples = checkCommittedContents(table);
    EXPECT_EQ(stored.load(), triples.size());
    EXPECT_EQ(stored.load() + 1, table.getFirstFreeTupleIndex());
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

// The offsets of every length-prefixed occurrence of the tag.
std::vector<size_t> findTags(const std::vector<uint8_t>& bytes, const std::string& tag) {
    std::vector<uint8_t> prefixed(8 + tag.size());
    writeU64At(prefixed, 0, tag.size());
    std::memcpy(prefixed.data() + 8, tag.data(), tag.size());
    std::vector<size_t> offsets;
    for (auto found = bytes.begin(); (found = std::search(found, bytes.end(), prefixed.begin(), prefixed.end())) != bytes.end(); ++found)
        offsets.push_back(static_cast<size_t>(found - bytes.begin()));
    return offsets;
}

// Every tag of the formatted section, damaged in its last letter or in its
// length, stops the load with the message of its own part; so does a list
// head of a one-key index that names no tuple of its resource.
TYPED_TEST(ParallelTripleTableTest, DamagedTagsAreRefusedWithTheMessagesOfTheirParts) {
    for (const ResourceID o : { 3, 4, 5 })
        addTriple(this->m_table, 1, 2, o, 0x0600);
    ByteOutputStream output;
    this->m_table.saveFormatted(output);
    const std::vector<uint8_t>& good = output.m_bytes;
    struct Case {
        std::string tag;
        size_t occurrences;
        std::string message;
    };
    const bool grouped = GroupingListManager<typename TypeParam::TwoKeysManager1Type>;
    const std::string manager1 = TypeParam::TwoKeysManager1Type::getName();
    const std::string manager2 = TypeParam::TwoKeysManager2Type::getName();
    const std::string manager3 = TypeParam::TwoKeysManager3Type::getName();
    const std::vector<Case> cases = {
        { "TripleTable-Formatted", 1, "Invalid input: cannot load TripleTable." },
        { "ConcurrentTripleList", 1, "Invalid input file: cannot load ConcurrentTripleList." },
        { manager1, 1, "Invalid input file: cannot load " + manager1 + "." },
        { manager2, 1, "Invalid input file: cannot load " + manager2 + "." },
        { manager3, 1, "Invalid input file: cannot load " + manager3 + "." },
        { "ConcurrentOneKeyIndex1", 3, "Invalid input file: cannot load ConcurrentOneKeyIndex." },
        { "ParallelHashTable", grouped ? 3u : 1u, "Invalid input file: cannot load ParallelHashTable." },
        { "ThreeKeysManager", 1, "Invalid input file: cannot load ThreeKeysManager." },
        { "LockFreeQueue", 2, "Invalid input file: cannot load LockFreeQueue." },
    };
    const auto load = [this](const std::vector<uint8_t>& bytes) {
        TypeParam loaded(this->m_memoryManager);
        loaded.initialize(0, 0);
        ByteInputStream input(bytes);
        return getExceptionMessage([&]() { loaded.loadFormatted(input); });
    };
    ASSERT_EQ("", load(good));
    for (const Case& testCase : cases) {
        const std::vector<size_t> offsets = findTags(good, testCase.tag);
        ASSERT_EQ(testCase.occurrences, offsets.size()) << testCase.tag;
        for (const size_t offset : offsets) {
            std::vector<uint8_t> bytes = good;
            bytes[offset + 8 + testCase.tag.size() - 1] ^= 0x20;
            EXPECT_EQ(testCase.message, load(bytes)) << testCase.tag << " at " << offset;
            bytes = good;
            writeU64At(bytes, offset, testCase.tag.size() - 1);
            EXPECT_EQ(testCase.message, load(bytes)) << testCase.tag << " at " << offset << ", length";
        }
    }
    // The S-list head of resource 1 set to the first free index, which no
    // tuple has.
    const size_t heads = findTags(good, "ConcurrentOneKeyIndex1")[0] + 8 + 22 + 24;
    ASSERT_NE(0u, readU64At(good, heads + 8));
    std::vector<uint8_t> bytes = good;
    writeU64At(bytes, heads + 8, this->m_table.getFirstFreeTupleIndex());
    EXPECT_EQ("Invalid input file: cannot load ConcurrentOneKeyIndex.", load(bytes));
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

// ---- Widths

// What a parallel type's widths make of its statistics: bytes per tuple of
// the list (three resource IDs, three next links and a 2-byte status),
// bytes per bucket of the (S,P), (O,P) and (S,P,O) indexes (a tuple index),
// and the largest resource ID (all ones for 32 bits; for 64 bits one less,
// as all ones is no ID).
struct WidthExpectation {
    uint64_t bytesPerTuple;
    uint64_t bytesPerBucket;
    ResourceID maximumResourceID;
};

// The expectation from the widths that a parallel type's name promises, its
// last two letters after a '-' ("-nn", "-nw", "-ww": resource IDs, then
// tuple indexes; n is 32 bits, w 64), so that every parallel type is
// checked by construction. Returns false for a name without them.
bool getWidthExpectation(const std::string& typeName, WidthExpectation& expectation) {
    const auto bytesOf = [](char letter) -> uint64_t { return letter == 'n' ? 4 : (letter == 'w' ? 8 : 0); };
    const size_t length = typeName.size();
    if (length < 3 || typeName[length - 3] != '-' || bytesOf(typeName[length - 2]) == 0 || bytesOf(typeName[length - 1]) == 0)
        return false;
    const uint64_t resourceIDBytes = bytesOf(typeName[length - 2]);
    const uint64_t tupleIndexBytes = bytesOf(typeName[length - 1]);
    expectation.bytesPerTuple = 3 * resourceIDBytes + 3 * tupleIndexBytes + 2;
    expectation.bytesPerBucket = tupleIndexBytes;
    expectation.maximumResourceID = resourceIDBytes == 4 ? 0xFFFFFFFFull : 0xFFFFFFFFFFFFFFFEull;
    return true;
}

TEST(ParallelTripleTableWidthsTest, TheNamesGiveTheKnownFigures) {
    const struct {
        const char* typeName;
        bool named;
        WidthExpectation expected;
    } cases[] = {
        { "par-complex-nn", true, { 26, 4, 0xFFFFFFFFull } },
        { "par-simple-nw", true, { 38, 8, 0xFFFFFFFFull } },
        { "par-tail-ww", true, { 50, 8, 0xFFFFFFFFFFFFFFFEull } },
        { "par-complex", false, {} },
        { "par-complex-nx", false, {} },
        { "nn", false, {} },
    };
    for (const auto& testCase : cases) {
        WidthExpectation expectation{};
        ASSERT_EQ(testCase.named, getWidthExpectation(testCase.typeName, expectation)) << testCase.typeName;
        if (testCase.named) {
            EXPECT_EQ(testCase.expected.bytesPerTuple, expectation.bytesPerTuple) << testCase.typeName;
            EXPECT_EQ(testCase.expected.bytesPerBucket, expectation.bytesPerBucket) << testCase.typeName;
            EXPECT_EQ(testCase.expected.maximumResourceID, expectation.maximumResourceID) << testCase.typeName;
        }
    }
}

const ComponentStatistics& childNamed(const ComponentStatistics& statistics, const std::string& name) {
    for (const std::unique_ptr<ComponentStatistics>& child : statistics.m_subcomponents)
        if (child->getName() == name)
            return *child;
    ADD_FAILURE() << "no child " << name << " under " << statistics.getName();
    return statistics;
}

TYPED_TEST(ParallelTripleTableTest, StatisticsAndEstimatesFollowTheWidths) {
    WidthExpectation expectation{};
    ASSERT_TRUE(getWidthExpectation(TypeParam::getTypeName(), expectation)) << TypeParam::getTypeName() << " does not end in its widths";
    const WidthExpectation* const widths = &expectation;
    TypeParam& table = this->m_table;
    EXPECT_EQ(widths->maximumResourceID, TypeParam::MAXIMUM_RESOURCE_ID);
    EXPECT_EQ(widths->bytesPerTuple, TypeParam::TripleListType::RECORD_SIZE);
    // Three triples through a proxy, whose window leaves 1277 holes, and two
    // through the table.
    std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
    proxy->initialize();
    for (const ResourceID o : { 3, 4, 5 })
        proxy->addTuple(std::vector<ResourceID>{ 1, 2, o }, SPO, 0, 0x0600);
    proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
    addTriple(table, 1, 7, 3, 0x0600);
    addTriple(table, 6, 2, 3, 0x0600);
    ASSERT_EQ(1283u, table.getFirstFreeTupleIndex());
    const std::unique_ptr<ComponentStatistics> statistics = table.getComponentStatistics();
    EXPECT_EQ(5u, statistics->getItemIntegerValue("Triple count"));
    const ComponentStatistics& list = childNamed(*statistics, "ConcurrentTripleList");
    EXPECT_EQ(widths->bytesPerTuple * 1283, list.getItemIntegerValue("Size"));
    EXPECT_EQ(1282u, list.getItemIntegerValue("Approximate triple count"));
    EXPECT_EQ(5u, list.getItemIntegerValue("Exact triple count"));
    EXPECT_EQ(widths->bytesPerTuple * 1283 / 5, list.getItemIntegerValue("Bytes per triple"));
    // Groups, where the S- and O-lists are grouped: (1,2), (1,7), (6,2) in
    // the S-list; (3,2), (4,2), (5,2), (3,7) in the O-list.
    constexpr bool GROUPED = GroupingListManager<typename TypeParam::TwoKeysManager1Type>;
    struct Manager { const char* name; uint64_t groups; uint64_t usedEntries; };
    const Manager groupedManagers[] = {
        { "TwoKeysManagerGroupByTwoHead[S.P]", 3, 2 },
        { "TwoKeysManagerGroupByOneHead[P.O]", 0, 2 },
        { "TwoKeysManagerGroupByTwoHead[O.P]", 4, 3 },
    };
    const Manager plainManagers[] = {
        { "TwoKeysManagerGroupByOneHead[S.P]", 0, 2 },
        { "TwoKeysManagerGroupByOneHead[P.O]", 0, 2 },
        { "TwoKeysManagerGroupByOneHead[O.P]", 0, 3 },
    };
    const Manager (&managers)[3] = GROUPED ? groupedManagers : plainManagers;
    uint64_t aggregateSize = list.getItemIntegerValue("Size");
    for (const Manager& manager : managers) {
        const ComponentStatistics& node = childNamed(*statistics, manager.name);
        const ComponentStatistics& index = childNamed(node, "ConcurrentOneKeyIndex1");
        EXPECT_EQ(12 * index.getItemIntegerValue("Total number of entries"), index.getItemIntegerValue("Size")) << manager.name;
        EXPECT_EQ(manager.usedEntries, index.getItemIntegerValue("Number of used entries")) << manager.name;
        // The proxy counts its tuples as the table does.
        EXPECT_EQ(5u, index.getItemIntegerValue("The sum of all triple counts")) << manager.name;
        uint64_t managerSize = index.getItemIntegerValue("Size");
        if (manager.groups != 0) {
            EXPECT_EQ(32768u, node.getItemIntegerValue("Two keys index -- total buckets")) << manager.name;
            EXPECT_EQ(manager.groups, node.getItemIntegerValue("Two keys index -- used buckets")) << manager.name;
            EXPECT_EQ(widths->bytesPerBucket * 32768, node.getItemIntegerValue("Two keys index -- size")) << manager.name;
            managerSize += widths->bytesPerBucket * 32768;
        }
        EXPECT_EQ(managerSize, node.getItemIntegerValue("Aggregate size")) << manager.name;
        aggregateSize += managerSize;
    }
    const ComponentStatistics& threeKeys = *statistics->m_subcomponents.back();
    EXPECT_EQ(widths->bytesPerBucket * 32768, threeKeys.getItemIntegerValue("Size"));
    EXPECT_EQ(5u, threeKeys.getItemIntegerValue("Number of used buckets"));
    aggregateSize += widths->bytesPerBucket * 32768;
    EXPECT_EQ(aggregateSize, statistics->getItemIntegerValue("Aggregate size"));
    // Estimates: the unbound pattern counts the holes with the tuples, the
    // bound ones read the counts the proxy raised; an ID that agrees with a
    // stored one in its low 32 bits only is no match at any width.
    struct Case { ResourceID s, p, o; bool sb, pb, ob; uint64_t estimate; };
    const Case cases[] = {
        { 0, 0, 0, false, false, false, 1282 },
        { 1, 0, 0, true, false, false, 4 },
        { 0, 2, 0, false, true, false, 4 },
        // The size of the (1,2) group where it is one, else the subject's
        // count.
        { 1, 2, 0, true, true, false, GROUPED ? 3u : 4u },
        { 0, 0, 3, false, false, true, 3 },
        { 1, 2, 3, true, true, true, 1 },
        { 0x100000001ull, 0, 0, true, false, false, 0 },
        { 0, 0x100000002ull, 0, false, true, false, 0 },
        { 0x100000001ull, 0x100000002ull, 0, true, true, false, 0 },
        { 0, 0, 0x100000003ull, false, false, true, 0 },
        { 0x100000001ull, 2, 3, true, true, true, 0 },
    };
    for (const Case& c : cases) {
        ArgumentIndexSet bound;
        if (c.sb)
            bound.add(0);
        if (c.pb)
            bound.add(1);
        if (c.ob)
            bound.add(2);
        EXPECT_EQ(c.estimate, table.getCountEstimate(std::vector<ResourceID>{ c.s, c.p, c.o }, SPO, bound)) << c.s << " " << c.p << " " << c.o;
    }
    // Recounting from the tuples gives the same counts.
    table.updateStatistics();
    EXPECT_EQ(4u, table.getTwoKeysManager1().getTripleCount(1));
    EXPECT_EQ(3u, table.getTwoKeysManager3().getTripleCount(3));
}

// Resource IDs above 2^32: a 32-bit table refuses an unformatted section
// that holds one before it adds any record, with the limit in the message.
// A 64-bit table stores IDs directly as offsets into its per-resource
// arrays, which commit from 0 against the budget: so far out, the
// insertion fails for want of memory, again before anything changes.
TYPED_TEST(ParallelTripleTableTest, ResourceIDsAbove32BitsAreRefusedBeforeAnythingChanges) {
    constexpr ResourceID WIDE = 0x100000001ull;
    TypeParam& table = this->m_table;
    std::vector<uint8_t> bytes;
    appendString(bytes, TypeParam::UNFORMATTED_TAG);
    appendU64(bytes, 2);
    bytes.resize(bytes.size() + 2 * UNFORMATTED_RECORD_SIZE);
    writeUnformattedRecord(bytes.data() + bytes.size() - 2 * UNFORMATTED_RECORD_SIZE, 0x8600, 1, 2, 3);
    writeUnformattedRecord(bytes.data() + bytes.size() - UNFORMATTED_RECORD_SIZE, 0x8600, WIDE, 2, 3);
    ByteInputStream input(bytes);
    const std::string message = getExceptionMessage([&]() { table.loadUnformatted(input, 4); });
    if (TypeParam::MAXIMUM_RESOURCE_ID < WIDE) {
        EXPECT_EQ("The resource ID 4294967297 cannot be stored in a data store of type '" + std::string(TypeParam::getTypeName()) + "', which holds resource IDs up to 4294967295 only.", message);
        EXPECT_EQ(1u, table.getFirstFreeTupleIndex());
    }
    else {
        EXPECT_EQ("Memory exhausted.", message);
        EXPECT_EQ(0u, table.getTupleIndex(std::vector<ResourceID>{ WIDE, 2, 3 }, SPO));
        EXPECT_LE(table.getTwoKeysManager1().getOneKeyIndex().getNumberOfEntries(), WIDE);
    }
    EXPECT_LE(table.getTupleCount(0, 0), 1u);
    // Either way the table takes the other triple and stays whole.
    table.initialize(0, 0);
    EXPECT_TRUE(addTriple(table, 1, 2, 3, 0x0600).first);
    checkCommittedContents(table);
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
    EXPECT_SAME_TEXT(dumpTable(loaded), dumpTable(table));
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

// Proxies importing on several threads while the budget is used up, each
// case failing at another step: the windows cannot be committed, the
// per-resource entries cannot grow, or (everything else committed up front)
// only the proxies' own anchor tables cannot grow. Half of the proxies are
// closed by their owner, the other half only destroyed.
TYPED_TEST(ParallelTripleTableTest, ProxiesUnderATinyBudgetLeaveNoFactIncomplete) {
    struct Case {
        const char* name;
        uint64_t tripleCapacity;
        uint64_t resourceCapacity;
        size_t threads;
        uint64_t triples;
        ResourceID (*triple)(uint64_t k, size_t position);
        bool fails;
    };
    const Case cases[] = {
        // Objects up to about 20000 have their entries; the list commits
        // as it goes, so new windows fail.
        { "windows", 0, 100000, 4, 20000, [](uint64_t k, size_t position) -> ResourceID {
            return position == 0 ? 1 + k % 50 : position == 1 ? 60 + k % 7 : 100 + k; }, true },
        // Every odd triple has an object whose entry is far beyond the
        // committed ones.
        { "entries", 200000, 1000, 4, 4000, [](uint64_t k, size_t position) -> ResourceID {
            return position == 0 ? 1 + k % 50 : position == 1 ? 60 + k % 7 : k % 2 == 0 ? 100 + k : 1000000 + 64 * k; }, true },
        // Four hot subjects (filled in below) with a new predicate each time:
        // every triple is a new anchor key of its proxy's S-list table, more
        // than its first buckets take; nothing else needs memory.
        { "anchors", 200000, 200000, 2, 80000, [](uint64_t k, size_t position) -> ResourceID {
            return position == 0 ? 1 + k % 4 : position == 1 ? 20000 + k : 150000 + k % 1000; }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryManager memoryManager(BUDGET);
        TypeParam table(memoryManager);
        table.initialize(c.tripleCapacity, c.resourceCapacity);
        table.setNumberOfThreads(c.threads);
        std::set<std::vector<ResourceID>> expected;
        for (ResourceID subject = 1; subject <= 4; ++subject)
            for (ResourceID j = 0; j < 600; ++j) {
                addTriple(table, subject, 10500 + j, 140000 + j, 0x0600);
                expected.insert({ subject, 10500 + j, 140000 + j });
            }
        // Each proxy takes its first window and direct anchors with memory.
        std::vector<std::unique_ptr<TupleTableProxy>> proxies;
        for (size_t thread = 0; thread < c.threads; ++thread) {
            proxies.push_back(table.createTupleTableProxy(1280));
            proxies.back()->initialize();
            proxies.back()->addTuple(std::vector<ResourceID>{ 1, 60, 99 }, SPO, 0, 0x0600);
        }
        expected.insert({ 1, 60, 99 });
        const uint64_t squeezed = static_cast<uint64_t>(memoryManager.getAvailableBytes());
        ASSERT_TRUE(memoryManager.tryCharge(squeezed));
        std::vector<std::set<std::vector<ResourceID>>> added(c.threads);
        std::atomic<uint64_t> failed(0);
        std::vector<std::thread> threads;
        for (size_t thread = 0; thread < c.threads; ++thread)
            threads.emplace_back([&, thread]() {
                TupleTableProxy& proxy = *proxies[thread];
                // The thread stops at its first failure, so that a failure
                // reports in bounded output.
                for (uint64_t k = thread; k < c.triples; k += c.threads) {
                    std::vector<ResourceID> triple{ c.triple(k, 0), c.triple(k, 1), c.triple(k, 2) };
                    try {
                        const bool isNew = proxy.addTuple(triple, SPO, 0, 0x0600).first;
                        EXPECT_TRUE(isNew) << ::testing::PrintToString(triple);
                        if (!isNew)
                            break;
                        added[thread].insert(triple);
                    }
                    catch (const RDFStoreException& exception) {
                        EXPECT_EQ("Memory exhausted.", exception.getMessage());
                        failed.fetch_add(1);
                        if (exception.getMessage() != "Memory exhausted.")
                            break;
                    }
                }
                if (!c.fails && GroupingListManager<typename TypeParam::TwoKeysManager1Type>) {
                    // The proxy's S-list anchors filled its first table,
                    // which could not grow; the rest went without anchors
                    // (a plain S-list keeps these subjects in its direct
                    // array).
                    const std::unique_ptr<ComponentStatistics> statistics = proxy.getComponentStatistics();
                    EXPECT_EQ(32768u, statistics->m_subcomponents[0]->getItemIntegerValue("Two keys index -- total buckets"));
                    EXPECT_GT(added[thread].size(), statistics->m_subcomponents[0]->getItemIntegerValue("Two keys index -- used buckets"));
                }
                if (thread % 2 == 0)
                    proxy.invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
                else
                    proxies[thread].reset();
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(c.fails, failed.load() != 0);
        if (std::string(c.name) == "entries") {
            EXPECT_EQ(c.triples / 2, failed.load());
        }
        for (const std::set<std::vector<ResourceID>>& triples : added)
            expected.insert(triples.begin(), triples.end());
        // What went in is whole and findable; every other slot is a hole.
        EXPECT_EQ(expected, checkCommittedContents(table));
        // With memory again, the triples that failed go in as well.
        memoryManager.release(squeezed);
        proxies.clear();
        std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
        proxy->initialize();
        for (uint64_t k = 0; k < c.triples; ++k) {
            std::vector<ResourceID> triple{ c.triple(k, 0), c.triple(k, 1), c.triple(k, 2) };
            proxy->addTuple(triple, SPO, 0, 0x0600);
            expected.insert(triple);
        }
        proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
        EXPECT_EQ(expected, checkCommittedContents(table));
    }
}

// Files whose list holds slots that never became tuples: slots with status
// 0 (where a reservation failed, or a proxy's window was never closed, the
// latter with the IDs of a triple that proved a duplicate), and a first free
// index beyond the saved records. They load, and every such slot becomes a
// hole.
TYPED_TEST(ParallelTripleTableTest, SlotsThatNeverBecameTuplesLoadAsHoles) {
    using StoredResourceID = typename TypeParam::TripleListType::StoredResourceID;
    TypeParam& table = this->m_table;
    for (const ResourceID o : { 3, 4, 5 })
        addTriple(table, 1, 2, o, 0x0600);
    ByteOutputStream output;
    table.saveFormatted(output);
    SectionCursor cursor(output.m_bytes);
    cursor.skipString();
    cursor.skipString();
    const size_t resourceIDs = cursor.skipRegion(sizeof(StoredResourceID));
    const size_t links = cursor.skipRegion(sizeof(typename TypeParam::TripleListType::StoredTupleIndex));
    const size_t statuses = cursor.skipRegion(sizeof(TupleStatus));
    const size_t firstFreeTupleIndex = cursor.skipU64();
    const uint64_t savedTuples = std::max({ readU64At(output.m_bytes, resourceIDs - 8) / 3, readU64At(output.m_bytes, links - 8) / 3, readU64At(output.m_bytes, statuses - 8) });
    struct Case { const char* what; uint64_t firstFree; bool idsInSlot4; };
    const Case cases[] = {
        { "status 0 inside the records", 7, false },
        { "status 0 with the IDs of a duplicate", 6, true },
        { "first free index beyond the records", savedTuples + 10, false },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = output.m_bytes;
        writeU64At(bytes, firstFreeTupleIndex, c.firstFree);
        if (c.idsInSlot4)
            for (size_t position = 0; position < 3; ++position) {
                const StoredResourceID value = static_cast<StoredResourceID>(position == 2 ? 3 : position + 1);
                std::memcpy(bytes.data() + resourceIDs + (12 + position) * sizeof(StoredResourceID), &value, sizeof(value));
            }
        TypeParam loaded(this->m_memoryManager);
        loaded.initialize(0, 0);
        ByteInputStream input(bytes);
        ASSERT_EQ("", getExceptionMessage([&]() { loaded.loadFormatted(input); })) << c.what;
        EXPECT_EQ(c.firstFree, loaded.getFirstFreeTupleIndex()) << c.what;
        EXPECT_EQ(3u, loaded.getTupleCount(0, 0)) << c.what;
        std::vector<ResourceID> tuple(3);
        for (TupleIndex tupleIndex = 4; tupleIndex < c.firstFree; ++tupleIndex) {
            ASSERT_EQ(TUPLE_STATUS_COMPLETE, loaded.getStatusAndTuple(tupleIndex, tuple)) << c.what << " " << tupleIndex;
            ASSERT_EQ((std::vector<ResourceID>{ 0, 0, 0 }), tuple) << c.what << " " << tupleIndex;
        }
        EXPECT_EQ(3u, this->walkCount(loaded));
        EXPECT_EQ(std::make_pair(true, TupleIndex(c.firstFree)), addTriple(loaded, 1, 2, 6, 0x0600)) << c.what;
        checkCommittedContents(loaded);
    }
}

// Takes every value of the table's addition queue.
template<class TableType>
void takeScheduledForAddition(TableType& table) {
    TupleIndex tupleIndex;
    while (table.getTupleIndexesScheduledForAddition().take(tupleIndex)) {
    }
}

// The indexes a queue holds from its first unread slot on.
std::vector<TupleIndex> queuedIndexes(const TupleIndexQueue& queue) {
    std::vector<TupleIndex> tupleIndexes;
    for (uint64_t slot = queue.getNextElementToTake(); slot < queue.getNextSlotToFill(); ++slot)
        tupleIndexes.push_back(queue.getValue(slot));
    return tupleIndexes;
}

TYPED_TEST(ParallelTripleTableTest, ProxiesScheduleEachNewFactOnceAndQueueItByTheEnd) {
    constexpr size_t THREADS = 4;
    constexpr uint64_t TRIPLES = 3000;
    TypeParam& table = this->m_table;
    table.setNumberOfThreads(THREADS);
    const auto triple = [](uint64_t k) { return std::vector<ResourceID>{ Workload::subject(k), Workload::predicate(k), Workload::object(k) }; };
    // Before: every tenth fact explicit already, every tenth after it
    // stored without the explicit bit.
    for (uint64_t k = 0; k < TRIPLES; k += 10) {
        ASSERT_TRUE(table.scheduleForAddition(triple(k), SPO));
        addTriple(table, triple(k + 1)[0], triple(k + 1)[1], triple(k + 1)[2], TUPLE_STATUS_HOLDS);
    }
    const std::vector<TupleIndex> queuedBefore = queuedIndexes(table.getTupleIndexesScheduledForAddition());
    table.clearUnqueuedStatusChanges();
    std::atomic<uint64_t> scheduled(0);
    std::vector<std::thread> threads;
    for (size_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&, thread]() {
            std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
            proxy->initialize();
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            // Every thread schedules its share and every third fact of the
            // others' as well.
            uint64_t count = 0;
            for (uint64_t k = 0; k < TRIPLES; ++k)
                if (k % THREADS == thread || k % 3 == 0)
                    count += proxy->scheduleForAddition(threadContext, triple(k), SPO) ? 1 : 0;
            scheduled.fetch_add(count);
            // Half of the proxies are flushed by their owner, the others
            // when they are destroyed.
            if (thread % 2 == 0) {
                proxy->flushScheduledForAddition();
                proxy->invalidateRemainingBuffer(threadContext);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Every change was queued, each fact once: those explicit before and
    // those the proxies made explicit. The bits set through the proxies are
    // queued changes.
    std::vector<TupleIndex> queued = queuedIndexes(table.getTupleIndexesScheduledForAddition());
    EXPECT_EQ(queuedBefore.size() + scheduled.load(), queued.size());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued.end(), std::adjacent_find(queued.begin(), queued.end()));
    EXPECT_EQ(TRIPLES, queued.size());
    EXPECT_EQ(TRIPLES, table.getTupleCount(0x8200, 0x8200));
    EXPECT_FALSE(table.hasUnqueuedStatusChanges());
    for (uint64_t k = 0; k < TRIPLES; ++k)
        ASSERT_TRUE(std::binary_search(queued.begin(), queued.end(), table.getTupleIndex(triple(k), SPO))) << k;
    // An unformatted save holds no queue: taken, the values leave it.
    takeScheduledForAddition(table);
    checkCommittedContents(table);
}

TYPED_TEST(ParallelTripleTableTest, AScheduledBatchTheQueueCannotTakeLosesItsExplicitBits) {
    MemoryManager memoryManager(BUDGET);
    TypeParam table(memoryManager);
    table.initialize(100000, 100000);
    const auto triple = [](uint64_t k) { return std::vector<ResourceID>{ 1 + k, 60, 20000 + k }; };
    std::unique_ptr<TupleTableProxy> proxy = table.createTupleTableProxy(1280);
    proxy->initialize();
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    // The first batch commits the queue's first page, and the proxy its
    // window and anchors; then no memory is left.
    const size_t batch = TripleTableProxy<TypeParam>::SCHEDULING_BATCH_SIZE;
    const size_t pageSlots = getVMPageSize() / sizeof(TupleIndex);
    ASSERT_EQ(0u, pageSlots % batch);
    for (uint64_t k = 0; k < batch; ++k)
        ASSERT_TRUE(proxy->scheduleForAddition(threadContext, triple(k), SPO));
    EXPECT_EQ(batch, table.getTupleIndexesScheduledForAddition().getNextSlotToFill());
    const uint64_t squeezed = static_cast<uint64_t>(memoryManager.getAvailableBytes());
    ASSERT_TRUE(memoryManager.tryCharge(squeezed));
    // The batches that fill the page are queued; the next one fails with
    // the fact that completes it.
    uint64_t k = batch;
    for (; k < pageSlots; ++k)
        ASSERT_TRUE(proxy->scheduleForAddition(threadContext, triple(k), SPO)) << k;
    for (; k < pageSlots + batch - 1; ++k)
        ASSERT_TRUE(proxy->scheduleForAddition(threadContext, triple(k), SPO)) << k;
    EXPECT_EQ(QUEUE_FULL, shortageOf([&]() { proxy->scheduleForAddition(threadContext, triple(k), SPO); }));
    EXPECT_EQ(pageSlots, table.getTupleIndexesScheduledForAddition().getNextSlotToFill());
    // The failed batch's facts are stored, but neither explicit nor queued.
    for (uint64_t j = 0; j < pageSlots + batch; ++j) {
        const TupleIndex tupleIndex = table.getTupleIndex(triple(j), SPO);
        ASSERT_NE(0u, tupleIndex) << j;
        EXPECT_EQ(j < pageSlots ? 0x8200 : 0x8000, table.getTupleStatus(tupleIndex)) << j;
    }
    EXPECT_EQ(pageSlots, table.getTupleCount(0x0200, 0x0200));
    proxy->flushScheduledForAddition();
    EXPECT_EQ(pageSlots, table.getTupleIndexesScheduledForAddition().getNextSlotToFill());
    // With memory again they can be scheduled again.
    memoryManager.release(squeezed);
    for (uint64_t j = pageSlots; j < pageSlots + batch; ++j)
        EXPECT_TRUE(proxy->scheduleForAddition(threadContext, triple(j), SPO)) << j;
    proxy.reset();
    EXPECT_EQ(pageSlots + batch, table.getTupleIndexesScheduledForAddition().getNextSlotToFill());
    EXPECT_EQ(pageSlots + batch, table.getTupleCount(0x8200, 0x8200));
    takeScheduledForAddition(table);
    checkCommittedContents(table);
}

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
    // Each distinct pattern once: the hot keys recur in many of the triples.
    std::set<std::vector<ResourceID>> walkedPatterns;
    for (uint64_t k = 0; k < TRIPLES; k += 101) {
        const std::vector<ResourceID> buffer = ProxiedImport::triple(k);
        for (const uint8_t boundBits : { 1, 2, 3, 4, 6 }) {
            ArgumentIndexSet arguments;
            std::vector<ResourceID> pattern{ boundBits };
            for (uint32_t position = 0; position < 3; ++position)
                if ((boundBits & (1u << position)) != 0) {
                    arguments.add(position);
                    pattern.push_back(buffer[position]);
                }
            if (!walkedPatterns.insert(pattern).second)
                continue;
            size_t counts[2] = { 0, 0 };
            TupleTable* tables[2] = { &oracle, &table };
            for (size_t which = 0; which < 2; ++which) {
                std::vector<ResourceID> walked = buffer;
                std::unique_ptr<TupleIterator> iterator = tables[which]->createTupleIterator(walked, SPO, arguments, arguments, 0x8600, 0x8600, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
                for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance())
                    ++counts[which];
            }
            ASSERT_EQ(counts[0], counts[1]) << "k " << k << " bound " << static_cast<int>(boundBits);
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
