/*
 * Pins down exact values for the sequential head-linking triple table: list order, index sizes,
 * dump text, statistics and the refusing import proxy. The table tests add a few triples through
 * the fixture, whose tuple indexes count up from 1 in insertion order, and then compare lists,
 * counts and bucket numbers with values worked out by hand. Index 0 stands for "no tuple" and its
 * record still takes space, which explains several of the expected sizes. The last two tests use
 * no table and check how an atom's bound arguments become an iterator shape, and the argument set
 * that carries them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TripleStorageTestSupport.h"
#include "util/Platform.h"

namespace {

class SequentialTripleTableTest : public TripleTableFixture<SequentialHeadTripleTable> {
};

// ---- Lists and groups (the behaviour of every table type is in
// TripleTableTest.cpp)

TEST_F(SequentialTripleTableTest, GroupedListsKeepGroupsTogether) {
    // The five triples get tuple indexes 1 to 5 in this order, and the lists below are made of
    // those indexes, so reordering the insertions changes every expectation.
    addTriple(m_table, 1, 2, 3, 0x0600);
    addTriple(m_table, 1, 2, 4, 0x0600);
    addTriple(m_table, 1, 2, 5, 0x0600);
    addTriple(m_table, 1, 7, 8, 0x0600);
    addTriple(m_table, 9, 7, 8, 0x0600);
    // The (1,7) group first, then the (1,2) group: its head 1, then the
    // newer members newest first.
    EXPECT_EQ((std::vector<TupleIndex>{ 4, 1, 3, 2 }), getList(m_table, m_table.getTwoKeysManager1(), 1));
    // Manager 2 does not group by object: the list of predicate 2 is plain newest first, although
    // its three triples have different objects.
    EXPECT_EQ((std::vector<TupleIndex>{ 3, 2, 1 }), getList(m_table, m_table.getTwoKeysManager2(), 2));
    EXPECT_EQ((std::vector<TupleIndex>{ 5, 4 }), getList(m_table, m_table.getTwoKeysManager2(), 7));
    // Triples 4 and 5 share the group (8,7), so the newer one goes behind the head. A list without
    // groups would give 5, 4.
    EXPECT_EQ((std::vector<TupleIndex>{ 4, 5 }), getList(m_table, m_table.getTwoKeysManager3(), 8));
    // A group's head stays its first triple: triples 2 and 3 joined (1,2) later, yet the head is
    // still 1.
    EXPECT_EQ(1u, m_table.getTwoKeysManager1().getGroupHeadTupleIndex(1, 2));
    EXPECT_EQ(4u, m_table.getTwoKeysManager1().getGroupHeadTupleIndex(1, 7));
    // Manager 3 takes the object first and then the predicate, hence (8,7) for the triple (1,7,8).
    EXPECT_EQ(4u, m_table.getTwoKeysManager3().getGroupHeadTupleIndex(8, 7));
    // The arguments are ordered: 2 occurs as a predicate but not as a subject, so no group is
    // found and the answer is 0.
    EXPECT_EQ(0u, m_table.getTwoKeysManager1().getGroupHeadTupleIndex(2, 1));
    EXPECT_EQ(4u, m_table.getTwoKeysManager1().getTripleCount(1));
    // A resource ID far above those stored must read as an empty list, not as an access past the
    // entries.
    EXPECT_EQ(0u, m_table.getTwoKeysManager1().getTripleCount(100000));
    EXPECT_EQ(0u, m_table.getTwoKeysManager1().getHeadTupleIndex(100000));
}

// ---- Hash-index sizing and growth

TEST_F(SequentialTripleTableTest, IndexesAreSizedFromTheCapacity) {
    EXPECT_EQ(32768u, m_table.getThreeKeysManager().getThreeKeysIndex().getBucketCount());
    // The threshold is 70% of the buckets, rounded down: 0.7 * 32768 = 22937.6 gives 22937.
    EXPECT_EQ(22937u, m_table.getThreeKeysManager().getThreeKeysIndex().getMaximumElementCount());
    // The bucket count is the smallest power of two whose 70% threshold holds the capacity:
    // 1048576 buckets would hold about 734003 entries, too few for a million, so it is 2097152.
    m_table.initialize(1000000, 0);
    EXPECT_EQ(2097152u, m_table.getThreeKeysManager().getThreeKeysIndex().getBucketCount());
    // The group indexes follow the triple capacity too, even with a resource capacity of 0, since
    // in the worst case each triple opens a group of its own.
    EXPECT_EQ(2097152u, m_table.getTwoKeysManager1().getTwoKeysIndex().getBucketCount());
    EXPECT_EQ(2097152u, m_table.getTwoKeysManager3().getTwoKeysIndex().getBucketCount());
}

TEST_F(SequentialTripleTableTest, CapacitiesThatCannotBeHeldAreRefused) {
    struct Case { uint64_t tripleCapacity; uint64_t resourceCapacity; const char* message; };
    // The message names the first part that does not fit. The list is set up before manager 1, so
    // the last two cases pass a triple capacity of 0 to get beyond it. A list record takes 32
    // bytes, so BUDGET / 32 + 1 records are just over the budget, while the largest 64-bit
    // capacity checks that the size computation does not wrap round to a small number.
    const Case cases[] = {
        { ~uint64_t(0), 0, "Memory exhausted. / Cannot initialize the triple list." },
        { BUDGET / 32 + 1, 0, "Memory exhausted. / Cannot initialize the triple list." },
        { 0, uint64_t(1) << 33, "Memory exhausted. / Cannot initialize two keys manager 1." },
        { 0, BUDGET, "Memory exhausted. / Cannot initialize two keys manager 1." },
    };
    // All cases run on the same table, so each refusal after the first also starts from a table
    // whose last initialization failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.message, shortageOf([&]() { m_table.initialize(c.tripleCapacity, c.resourceCapacity); })) << c.tripleCapacity << " " << c.resourceCapacity;
    // A refused initialization must leave the table reusable: it can be initialized again and
    // hands out tuple index 1 first.
    m_table.initialize(0, 0);
    EXPECT_EQ(1u, addTriple(m_table, 1, 2, 3, 0x0600).second);
}

TEST_F(SequentialTripleTableTest, ReadersNeverDoubleAnIndexTheNextInsertionDoes) {
    // Distinct subjects make each triple open its own (S,P) group, so both indexes gain one entry
    // per triple. The last insertion finds 22937 entries, which is not above the threshold, and so
    // adds entry 22938 without doubling.
    for (ResourceID s = 1; s <= 22938; ++s)
        addTriple(m_table, s, 1, 1, 0x0600);
    // Held by reference, so that the checks after the next insertion see the doubled indexes.
    const auto& groups = m_table.getTwoKeysManager1().getTwoKeysIndex();
    const auto& triples = m_table.getThreeKeysManager().getThreeKeysIndex();
    EXPECT_EQ(22938u, groups.getElementCount());
    EXPECT_EQ(32768u, groups.getBucketCount());
    // Both indexes stand one entry above their threshold; reading them
    // changes nothing.
    EXPECT_EQ(1u, estimate(5, 1, 0, true, true, false));
    // Subject s was inserted as the s-th triple, so its tuple index equals its subject ID.
    EXPECT_EQ(7u, lookup(7, 1, 1));
    EXPECT_EQ(32768u, groups.getBucketCount());
    EXPECT_EQ(32768u, triples.getBucketCount());
    // The next insertion doubles both before it probes.
    addTriple(m_table, 22939, 1, 1, 0x0600);
    EXPECT_EQ(65536u, groups.getBucketCount());
    // 0.7 * 65536 = 45875.2, rounded down.
    EXPECT_EQ(45875u, groups.getMaximumElementCount());
    EXPECT_EQ(65536u, triples.getBucketCount());
    // Samples subjects 1, 998, ... up to 22932, to show that entries made before the doubling are
    // still found after it. The triple that caused it is not among them and is checked separately
    // below.
    for (ResourceID s = 1; s <= 22939; s += 997)
        EXPECT_EQ(s, lookup(s, 1, 1));
    EXPECT_EQ(1u, estimate(22939, 1, 0, true, true, false));
}

// ---- Dump and statistics

TEST_F(SequentialTripleTableTest, DumpOfOneTriple) {
    addTriple(m_table, 1, 2, 3, 0x0600);
    std::ostringstream output;
    // The first flag selects the triples and the third, used in the next test, the counts of
    // manager 2. Record 0 is printed as well, and the status passed as 0x0600 appears in
    // hexadecimal with the bit 0x8000 added.
    m_table.printContents(output, true, false, false, false);
    EXPECT_EQ("TripleTable\n"
        "First free triple index: 2\n"
        "\n"
        "-- START OF TRIPLES ------------------------------------------------------------\n"
        "0: 0  0  0  + 0\n"
        "1: 1  2  3  + 8600\n"
        "-- END OF TRIPLES --------------------------------------------------------------\n", output.str());
}

TEST_F(SequentialTripleTableTest, DumpAlignsIndexesAndListsCounts) {
    // Nine triples make 10 the first free index. The rows are padded to two characters although 9
    // is the last index printed, so the width comes from the first free index.
    for (ResourceID o = 1; o <= 9; ++o)
        addTriple(m_table, 1, 2, o + 2, 0x0600);
    std::ostringstream output;
    // A visible fill character shows the padding, which would otherwise be hard to tell from the
    // separating spaces.
    output.fill('.');
    m_table.printContents(output, true, false, true, false);
    const std::string dump = output.str();
    EXPECT_NE(std::string::npos, dump.find("\n.0: 0  0  0  + 0\n"));
    EXPECT_NE(std::string::npos, dump.find("\n.9: 1  2  11  + 8600\n"));
    // One memory page of entries is in use, so the count and the padding depend on the platform.
    // With 4096-byte pages there are 409 entries, three digits, and a one-digit ID gets two dots:
    // "..2: 9".
    const size_t entries = getVMPageSize() / 10;
    const std::string width(getNumberOfDigits(entries) - 1, '.');
    EXPECT_NE(std::string::npos, dump.find("-- END OF TRIPLES --------------------------------------------------------------\n"
        "TWO KEYS MANAGER 2\n"
        "TwoKeysManagerGroupByOneHead[P.O]\n"
        "SequentialOneKeyIndex1\n"
        "First free resource ID: " + std::to_string(entries) + "\n"
        "-- START OF RESOURCE ID COUNTS -------------------------------------------------\n" +
        width + "0: 0\n" + width + "1: 0\n" + width + "2: 9\n" + width + "3: 0\n"));
    EXPECT_NE(std::string::npos, dump.find("-- END OF RESOURCE ID COUNTS ---------------------------------------------------\n"));
    EXPECT_EQ(std::string::npos, dump.find("TWO KEYS MANAGER 1"));
    EXPECT_EQ(std::string::npos, dump.find("TWO KEYS MANAGER 3"));
}

// A missing child makes at() throw, which fails the test instead of reading past the end. The
// reference must not outlive the statistics it was taken from.
const ComponentStatistics& child(const ComponentStatistics& statistics, size_t index) {
    return *statistics.m_subcomponents.at(index);
}

// Needed to assert that an item is absent: ratios and averages are left out when their divisor
// would be zero.
bool hasItem(const ComponentStatistics& statistics, const std::string& name) {
    for (const ComponentStatistics::Item& item : statistics.getItems())
        if (item.getName() == name)
            return true;
    return false;
}

TEST_F(SequentialTripleTableTest, StatisticsOfAFreshTable) {
    const std::unique_ptr<ComponentStatistics> statistics = m_table.getComponentStatistics();
    EXPECT_EQ("TripleTable", statistics->getName());
    // An ASSERT, because the code below reads the children by position and makes no sense with
    // another number of them.
    ASSERT_EQ(5u, statistics->m_subcomponents.size());
    const char* names[] = { "SequentialTripleList", "TwoKeysManagerGroupByTwoHead[S.P]", "TwoKeysManagerGroupByOneHead[P.O]", "TwoKeysManagerGroupByTwoHead[O.P]", "ThreeKeysManager" };
    for (size_t index = 0; index < 5; ++index)
        EXPECT_EQ(names[index], child(*statistics, index).getName());
    EXPECT_FALSE(hasItem(*statistics, "Bytes per triple"));
    EXPECT_EQ(0u, statistics->getItemIntegerValue("Triple count"));
    const ComponentStatistics& list = child(*statistics, 0);
    // The record of index 0 counts towards the size, so a list without triples already reports 32
    // bytes.
    EXPECT_EQ(32u, list.getItemIntegerValue("Size"));
    EXPECT_EQ(0u, list.getItemIntegerValue("Approximate triple count"));
    EXPECT_EQ(0u, list.getItemIntegerValue("Exact triple count"));
    EXPECT_FALSE(hasItem(list, "Bytes per triple"));
    const ComponentStatistics& manager1 = child(*statistics, 1);
    // Six bytes for each of the 32768 buckets, reserved before the first triple arrives.
    EXPECT_EQ(6u * 32768u, manager1.getItemIntegerValue("Two keys index -- size"));
    EXPECT_EQ(0u, manager1.getItemIntegerValue("Two keys index -- load factor (%)"));
    EXPECT_FALSE(hasItem(manager1, "Two keys index -- used buckets / number of triples (%)"));
    const ComponentStatistics& index1 = child(manager1, 0);
    EXPECT_EQ(getVMPageSize() / 10, index1.getItemIntegerValue("Total number of entries"));
    EXPECT_EQ(0u, index1.getItemIntegerValue("Number of used entries"));
    EXPECT_FALSE(hasItem(index1, "Average triple count"));
    const ComponentStatistics& threeKeys = child(*statistics, 4);
    EXPECT_EQ(0u, threeKeys.getItemIntegerValue("Load factor (%)"));
    EXPECT_FALSE(hasItem(threeKeys, "Bytes per used bucket"));
    // The total adds the managers' aggregate sizes, which take in the one-key index below them,
    // and the plain sizes of the two parts without children.
    EXPECT_EQ(32u + manager1.getItemIntegerValue("Aggregate size") + child(*statistics, 2).getItemIntegerValue("Aggregate size") + child(*statistics, 3).getItemIntegerValue("Aggregate size") + threeKeys.getItemIntegerValue("Size"), statistics->getItemIntegerValue("Aggregate size"));
}

TEST_F(SequentialTripleTableTest, StatisticsCountTriplesAndEntries) {
    addTriple(m_table, 1, 2, 3, 0x0600);
    addTriple(m_table, 1, 2, 4, 0x0600);
    addTriple(m_table, 5, 2, 4, 0x0600);
    const std::unique_ptr<ComponentStatistics> statistics = m_table.getComponentStatistics();
    EXPECT_EQ(3u, statistics->getItemIntegerValue("Triple count"));
    EXPECT_TRUE(hasItem(*statistics, "Bytes per triple"));
    // Four records, index 0 included, shared by three triples: 128 / 3 gives 42 in integer
    // division.
    EXPECT_EQ(32u * 4 / 3, child(*statistics, 0).getItemIntegerValue("Bytes per triple"));
    const ComponentStatistics& index1 = child(child(*statistics, 1), 0);
    // Subject 1 has two triples and subject 5 has one: two used entries, a sum of 3 and a maximum
    // of 2.
    EXPECT_EQ(2u, index1.getItemIntegerValue("Number of used entries"));
    EXPECT_EQ(3u, index1.getItemIntegerValue("The sum of all triple counts"));
    EXPECT_EQ(2u, index1.getItemIntegerValue("Maximum triple count"));
    EXPECT_EQ(2u, index1.getItemIntegerValue("Average triple count"));    // 1.5 rounds up
    // The groups are (1,2) and (5,2); triples 1 and 2 share the first.
    EXPECT_EQ(2u, child(*statistics, 1).getItemIntegerValue("Two keys index -- used buckets"));
    EXPECT_EQ(3u, child(*statistics, 4).getItemIntegerValue("Number of used buckets"));
}

// ---- Import proxy

TEST_F(SequentialTripleTableTest, ProxyRefusesEveryAddition) {
    EXPECT_FALSE(m_table.supportsProxy());
    addTriple(m_table, 1, 2, 3, 0x0600);
    // A proxy can be created even though the table reports no support for it; the refusal comes
    // with each addition.
    std::unique_ptr<TupleTableProxy> proxy = m_table.createTupleTableProxy(1280);
    proxy->initialize();
    EXPECT_EQ(2u, proxy->getFirstReservedTupleIndex());
    EXPECT_EQ("SequentialTripleList does not support windowed additions.", getExceptionMessage([&]() { proxy->addTuple(std::vector<ResourceID>{ 4, 5, 6 }, SPO, 0, 0x0600); }));
    // The contents make no difference: a triple of zeros gets the same message.
    EXPECT_EQ("SequentialTripleList does not support windowed additions.", getExceptionMessage([&]() { proxy->addTuple(std::vector<ResourceID>{ 0, 0, 0 }, SPO, 0, 0x0600); }));
    // The refused additions took no tuple index and stored nothing.
    EXPECT_EQ(2u, m_table.getFirstFreeTupleIndex());
    EXPECT_EQ(1u, m_table.getTupleCount(0, 0));
    // With no window of its own to protect, the proxy hands back the index it was given.
    EXPECT_EQ(5u, proxy->getLowerWriteTupleIndex(5));
    EXPECT_EQ(0u, proxy->getLowerWriteTupleIndex(0));
    addTriple(m_table, 4, 5, 6, 0x0600);
    // The triple added directly to the table moved its first free index to 3; this call makes the
    // proxy take up the new value.
    proxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
    EXPECT_EQ(3u, proxy->getFirstReservedTupleIndex());
    EXPECT_EQ(3u, m_table.getFirstFreeTupleIndex());
    const std::unique_ptr<ComponentStatistics> statistics = proxy->getComponentStatistics();
    EXPECT_EQ("TripleTableProxy", statistics->getName());
    // Three managers of 262144 bytes each; the proxy has no list or three-key part in this sum.
    EXPECT_EQ(786432u, statistics->getItemIntegerValue("Aggregate size"));
    const char* names[] = { "TwoKeysManagerGroupByTwoHeadProxy[S.P]", "TwoKeysManagerGroupByOneHeadProxy[P.O]", "TwoKeysManagerGroupByTwoHeadProxy[O.P]" };
    ASSERT_EQ(3u, statistics->m_subcomponents.size());
    for (size_t index = 0; index < 3; ++index) {
        const ComponentStatistics& manager = child(*statistics, index);
        EXPECT_EQ(names[index], manager.getName());
        // 32768 buckets of 8 bytes, against 6 bytes a bucket in the table's own index.
        EXPECT_EQ(262144u, manager.getItemIntegerValue("Two keys index -- size"));
        EXPECT_EQ(32768u, manager.getItemIntegerValue("Two keys index -- total buckets"));
        EXPECT_EQ(0u, manager.getItemIntegerValue("Two keys index -- used buckets"));
        EXPECT_EQ(262144u, manager.getItemIntegerValue("Size"));
    }
}

TEST_F(SequentialTripleTableTest, ProxyOverAnEmptyTableStartsAtIndexOne) {
    std::unique_ptr<TupleTableProxy> proxy = m_table.createTupleTableProxy(1280);
    // Before initialize() the proxy holds 0, the "no tuple" index; initialize() then reads the
    // table's first free index.
    EXPECT_EQ(0u, proxy->getFirstReservedTupleIndex());
    proxy->initialize();
    EXPECT_EQ(1u, proxy->getFirstReservedTupleIndex());
}

// ---- Iterator shapes

TEST(TripleTableIteratorShapeTest, ShapesOfAtoms) {
    // indexes gives the argument index at each of the three positions; all holds the arguments
    // that may be bound and sure those that certainly are. The query type adds 1 for a bound
    // subject, 2 for a predicate and 4 for an object: "(?x, ?x, o)" has indexes 0, 0, 1 with
    // argument 1 bound, which is position three alone, so 4. The pattern names the equal positions
    // an iterator must still compare, and repeats of a surely bound argument need no comparison.
    struct Case { const char* atom; std::vector<uint32_t> indexes; std::vector<uint32_t> all; std::vector<uint32_t> sure; bool fixed; uint8_t queryType; EqualityPattern pattern; };
    const Case cases[] = {
        { "(?x, p, ?y)", { 0, 1, 2 }, { 1 }, { 1 }, true, 2, EQUALITY_PATTERN_NONE },
        { "(?x, p, ?x)", { 0, 1, 0 }, { 1 }, { 1 }, true, 2, EQUALITY_PATTERN_SUBJECT_OBJECT },
        { "(?x, ?x, ?x)", { 0, 0, 0 }, {}, {}, true, 0, EQUALITY_PATTERN_ALL },
        { "(?x, ?x, ?y)", { 0, 0, 1 }, {}, {}, true, 0, EQUALITY_PATTERN_SUBJECT_PREDICATE },
        { "(?x, ?y, ?x)", { 0, 1, 0 }, {}, {}, true, 0, EQUALITY_PATTERN_SUBJECT_OBJECT },
        { "(?y, ?x, ?x)", { 1, 0, 0 }, {}, {}, true, 0, EQUALITY_PATTERN_PREDICATE_OBJECT },
        { "(s, ?x, ?x)", { 0, 1, 1 }, { 0 }, { 0 }, true, 1, EQUALITY_PATTERN_PREDICATE_OBJECT },
        { "(?x, ?x, o)", { 0, 0, 1 }, { 1 }, { 1 }, true, 4, EQUALITY_PATTERN_SUBJECT_PREDICATE },
        { "(?x, ?x, ?y), ?x bound", { 0, 0, 1 }, { 0 }, { 0 }, true, 3, EQUALITY_PATTERN_NONE },
        { "(s, p, o) repeated", { 0, 0, 0 }, { 0 }, { 0 }, true, 7, EQUALITY_PATTERN_NONE },
        { "(?x, p, ?y), ?x maybe", { 0, 1, 2 }, { 0, 1 }, { 1 }, false, 2, EQUALITY_PATTERN_NONE },
        { "(?x, p, ?x), ?x maybe", { 0, 1, 0 }, { 0, 1 }, { 1 }, false, 2, EQUALITY_PATTERN_SUBJECT_OBJECT },
        { "sure but not possible", { 0, 1, 2 }, {}, { 0 }, false, 1, EQUALITY_PATTERN_NONE },
        { "(?x, ?x, ?x), maybe", { 0, 0, 0 }, { 0 }, {}, false, 0, EQUALITY_PATTERN_ALL },
    };
    for (const Case& c : cases) {
        ArgumentIndexSet all;
        ArgumentIndexSet sure;
        for (uint32_t index : c.all)
            all.add(index);
        for (uint32_t index : c.sure)
            sure.add(index);
        // The query type is fixed when both sets agree. A variable that is only maybe bound keeps
        // its equality pattern, because it may turn out unbound.
        const TripleTableIteratorShape shape = getTripleTableIteratorShape(c.indexes, all, sure);
        EXPECT_EQ(c.fixed, shape.fixedQueryType) << c.atom;
        // Without a fixed query type the value in the table is not compared.
        if (c.fixed) {
            EXPECT_EQ(c.queryType, shape.queryType) << c.atom;
        }
        EXPECT_EQ(c.pattern, shape.equalityPattern) << c.atom;
    }
}

TEST(ArgumentIndexSetTest, KeepsSortedDistinctPositions) {
    ArgumentIndexSet set;
    EXPECT_FALSE(set.contains(3));
    // Added out of order and with 7 twice, to show that the set sorts and drops duplicates.
    for (uint32_t index : { 7u, 3u, 7u, 5u })
        set.add(index);
    EXPECT_EQ((std::vector<uint32_t>{ 3, 5, 7 }), std::vector<uint32_t>(set.begin(), set.end()));
    EXPECT_TRUE(set.contains(5));
    EXPECT_FALSE(set.contains(4));
}

}
