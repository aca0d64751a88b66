// What only the "seq-tail" table fixes: the tail-grouped lists link by
// link, the group and P-list tails that its file sections keep, the checks
// a loaded section passes, its dump and statistics names and sizes, and the
// proxy it never builds. Everything every table type does is in the typed
// suites (TripleTableTest.cpp, TripleTableIteratorTest.cpp).

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TripleStorageTestSupport.h"
#include "triple-storage/SequentialTailTripleTable.h"
#include "util/Platform.h"

namespace {

// Every table in these tests, including the ones made inside a test, draws on one memory manager
// created with this limit. The 1ull makes the shift 64-bit and gives 1073741824.
constexpr uint64_t BUDGET = 1ull << 30;

ArgumentIndexSet makeSet(const std::vector<uint32_t>& elements) {
    ArgumentIndexSet set;
    for (const uint32_t element : elements)
        set.add(element);
    return set;
}

// The text of the tag or string whose length is at the offset.
std::string readStringAt(const std::vector<uint8_t>& bytes, size_t offset) {
    // The stored form is an 8-byte length followed by the characters, so the text starts at offset
    // + 8. The offset must be that of the length, which is what the cursor's skipString returns in
    // the tests below.
    const size_t length = static_cast<size_t>(readU64At(bytes, offset));
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 8), length);
}

// Gives each test two empty, initialized tables. m_table is filled directly, while m_otherTable
// mostly receives what m_table saved, so that a loaded table can be compared with the one that
// built its lists.
class SequentialTailTripleTableTest : public ::testing::Test {
protected:
    SequentialTailTripleTableTest() : m_memoryManager(BUDGET), m_table(m_memoryManager), m_otherTable(m_memoryManager) {
        m_table.initialize(0, 0);
        m_otherTable.initialize(0, 0);
    }

    // The list of the resource at the position, head to end, as linked.
    static std::vector<TupleIndex> walkList(const SequentialTailTripleTable& table, ResourceComponent component, ResourceID resourceID) {
        // The head comes from the manager that groups by the component: 1 for subject, 2 for
        // predicate, and 3 for anything else, which here means object. A head of 0 means there is
        // no list, and the result is then empty.
        TupleIndex tupleIndex = component == RC_SUBJECT ? table.getTwoKeysManager1().getHeadTupleIndex(resourceID) : (component == RC_PREDICATE ? table.getTwoKeysManager2().getHeadTupleIndex(resourceID) : table.getTwoKeysManager3().getHeadTupleIndex(resourceID));
        std::vector<TupleIndex> tupleIndexes;
        // Index 0 ends a list. The cap of 100 stops the walk if a wrong link ever closes a cycle,
        // so the test fails on a comparison instead of hanging.
        for (; tupleIndex != 0 && tupleIndexes.size() < 100; tupleIndex = table.getTripleList().getNextTupleIndex(tupleIndex, component))
            tupleIndexes.push_back(tupleIndex);
        return tupleIndexes;
    }

    // The fixture of the list examples: (1,2,3), (1,2,4), (1,5,6), (1,2,7).
    template<class TableType>
    static void addExample(TableType& table) {
        // In an empty table the four triples get tuple indexes 1 to 4 in this order, and the
        // expected lists are written in those indexes. Reordering the calls would change them.
        // This is a template so that the "seq-head" table can be filled with the same data.
        addTriple(table, 1, 2, 3, 0x0600);
        addTriple(table, 1, 2, 4, 0x0600);
        addTriple(table, 1, 5, 6, 0x0600);
        addTriple(table, 1, 2, 7, 0x0600);
    }

    // Returns the whole formatted section as bytes, which tests use as load input, pick apart
    // field by field, or compare to show that two tables have the same saved state.
    static std::vector<uint8_t> saveFormatted(const SequentialTailTripleTable& table) {
        ByteOutputStream output;
        table.saveFormatted(output);
        return output.m_bytes;
    }

    // Must stay declared before the tables: members are constructed in declaration order and
    // destroyed in reverse, so the manager exists before the tables take it and outlives them.
    MemoryManager m_memoryManager;
    SequentialTailTripleTable m_table;
    SequentialTailTripleTable m_otherTable;
};

// ---- Lists and groups

TEST_F(SequentialTailTripleTableTest, GroupsAndPListsKeepInsertionOrder) {
    addExample(m_table);
    const auto& subjects = m_table.getTwoKeysManager1();
    // The newest group first; each group oldest first; the oldest group's
    // tail ends the list, and the newer group's tail leads to the older
    // group's head.
    EXPECT_EQ((std::vector<TupleIndex>{ 3, 1, 2, 4 }), walkList(m_table, RC_SUBJECT, 1));
    // The pair is head and tail. Group (1,2) holds tuples 1, 2 and 4, giving (1,4); tuple 3 has
    // predicate 5 and is a group of its own, so it is both head and tail. The absent group (1,9)
    // reports 0 for both.
    EXPECT_EQ(std::make_pair(TupleIndex(1), TupleIndex(4)), subjects.getGroupBounds(1, 2));
    EXPECT_EQ(std::make_pair(TupleIndex(3), TupleIndex(3)), subjects.getGroupBounds(1, 5));
    EXPECT_EQ(std::make_pair(TupleIndex(0), TupleIndex(0)), subjects.getGroupBounds(1, 9));
    EXPECT_EQ(0u, m_table.getTripleList().getNextTupleIndex(4, RC_SUBJECT));
    // Tuple 3 is the tail of group (1,5), and its link crosses to tuple 1, the head of the older
    // group (1,2). Tuple 4 ends the whole subject list, so its link is 0.
    EXPECT_EQ(1u, m_table.getTripleList().getNextTupleIndex(3, RC_SUBJECT));
    EXPECT_EQ(4u, subjects.getTripleCount(1));
    // P-lists in insertion order, with head and tail.
    const auto& predicates = m_table.getTwoKeysManager2();
    EXPECT_EQ((std::vector<TupleIndex>{ 1, 2, 4 }), walkList(m_table, RC_PREDICATE, 2));
    EXPECT_EQ(1u, predicates.getHeadTupleIndex(2));
    EXPECT_EQ(4u, predicates.getTailTupleIndex(2));
    EXPECT_EQ((std::vector<TupleIndex>{ 3 }), walkList(m_table, RC_PREDICATE, 5));
    EXPECT_EQ(3u, predicates.getTailTupleIndex(5));
    // Resource 6 occurs only as an object, so its P-list is empty and its tail is 0.
    EXPECT_EQ(0u, predicates.getTailTupleIndex(6));
    EXPECT_EQ(3u, predicates.getTripleCount(2));
    // The (O,P) groups of single objects.
    EXPECT_EQ(std::make_pair(TupleIndex(4), TupleIndex(4)), m_table.getTwoKeysManager3().getGroupBounds(7, 2));
    // The (S,P) estimate is the group's exact size.
    EXPECT_EQ(3u, m_table.getCountEstimate(std::vector<ResourceID>{ 1, 2, 0 }, SPO, makeSet({ 0, 1 })));
    EXPECT_EQ(1u, m_table.getCountEstimate(std::vector<ResourceID>{ 1, 5, 0 }, SPO, makeSet({ 0, 1 })));
}

// ---- Sections

TEST_F(SequentialTailTripleTableTest, ALoadedTableLinksNewTriplesAfterTheSavedTails) {
    addExample(m_table);
    ByteInputStream input(saveFormatted(m_table));
    m_otherTable.loadFormatted(input);
    // Both tables get the same two additions, tuples 5 and 6, so the byte comparison at the end
    // covers the state after the insertions as well as the load.
    for (SequentialTailTripleTable* table : { &m_table, &m_otherTable }) {
        addTriple(*table, 1, 2, 8, 0x0600);
        addTriple(*table, 9, 5, 3, 0x0600);
    }
    // Tuple 5 is (1,2,8) and joins the existing group (1,2), so it must be linked after the saved
    // tail 4. With a lost tail, it could not land at the end of the run.
    EXPECT_EQ((std::vector<TupleIndex>{ 3, 1, 2, 4, 5 }), walkList(m_otherTable, RC_SUBJECT, 1));
    EXPECT_EQ((std::vector<TupleIndex>{ 3, 6 }), walkList(m_otherTable, RC_PREDICATE, 5));
    // Tuple 6 is (9,5,3). For object 3 it opens the new group (3,5), which goes before the older
    // group (3,2) holding tuple 1. In the P-list of 5 it is simply appended after 3.
    EXPECT_EQ((std::vector<TupleIndex>{ 6, 1 }), walkList(m_otherTable, RC_OBJECT, 3));
    EXPECT_EQ(saveFormatted(m_table), saveFormatted(m_otherTable));
}

// Each case plants one wrong tail in an otherwise valid table, saves it, and expects the load to
// fail with the name of the manager that holds the tail.
TEST_F(SequentialTailTripleTableTest, ALoadRefusesTailsThatDoNotEndTheirRun) {
    // A wrong tail would link the next member into another list.
    struct Case { const char* what; const char* message; };
    const Case cases[] = {
        { "group tail", "Invalid input file: cannot load TwoKeysManagerGroupByTwoTail[S.P]." },
        { "object group tail", "Invalid input file: cannot load TwoKeysManagerGroupByTwoTail[O.P]." },
        { "P-list tail", "Invalid input file: cannot load TwoKeysManagerGroupByOneTail[P.O]." },
        { "tail of an empty P-list", "Invalid input file: cannot load TwoKeysManagerGroupByOneTail[P.O]." },
    };
    for (const Case& c : cases) {
        // A new table for each case keeps one planted tail from showing up in the next. The load
        // target m_otherTable is reused, so a refused load must not stop a later one from reaching
        // its own check.
        SequentialTailTripleTable table(m_memoryManager);
        table.initialize(0, 0);
        addExample(table);
        // Tuple 5 gives the group (3,2) a second member after tuple 1. Without it, tuple 1 would
        // be the correct tail and the object case would plant nothing wrong.
        addTriple(table, 8, 2, 3, 0x0600);
        const std::string what = c.what;
        if (what == "group tail") {
            uint8_t* bucket = const_cast<SequentialTailTripleTable::TwoKeysManager1Type&>(table.getTwoKeysManager1()).getTwoKeysIndex().find(TwoKeys(1, 2));
            ASSERT_NE(nullptr, bucket);
            // Group (1,2) runs 1, 2, 4, so tuple 2 is a real member but not the last. The check
            // must therefore look at where the run ends, not just at membership.
            SequentialTwoKeysIndexPolicy2<SequentialTripleList, RC_SUBJECT, RC_PREDICATE>::setTailTupleIndex(bucket, 2);
        }
        else if (what == "object group tail") {
            uint8_t* bucket = const_cast<SequentialTailTripleTable::TwoKeysManager3Type&>(table.getTwoKeysManager3()).getTwoKeysIndex().find(TwoKeys(3, 2));
            ASSERT_NE(nullptr, bucket);
            SequentialTwoKeysIndexPolicy2<SequentialTripleList, RC_OBJECT, RC_PREDICATE>::setTailTupleIndex(bucket, 1);
        }
        else if (what == "P-list tail")
            const_cast<SequentialTailTripleTable::TwoKeysManager2Type&>(table.getTwoKeysManager2()).getOneKeyIndex().setTailTupleIndex(2, 3);
        else
            const_cast<SequentialTailTripleTable::TwoKeysManager2Type&>(table.getTwoKeysManager2()).getOneKeyIndex().setTailTupleIndex(6, 3);
        // For the P-lists, tuple 3 belongs to predicate 5: it is foreign to the list of 2, which
        // runs 1, 2, 4, 5, and the list of 6 has no members, so its tail should be 0.
        ByteInputStream input(saveFormatted(table));
        EXPECT_EQ(c.message, getExceptionMessage([&]() { m_otherTable.loadFormatted(input); })) << c.what;
    }
}

TEST_F(SequentialTailTripleTableTest, TheSectionsOfTheTwoSequentialTypesAreNotInterchangeable) {
    addExample(m_table);
    SequentialHeadTripleTable headTable(m_memoryManager);
    headTable.initialize(0, 0);
    addExample(headTable);
    ByteOutputStream headOutput;
    headTable.saveFormatted(headOutput);
    ByteInputStream headInput(headOutput.m_bytes);
    // The error names the first two-keys manager of the loading table rather than the triple list,
    // so the list part, which precedes it in the section, was accepted and the difference is found
    // at the manager.
    EXPECT_EQ("Invalid input file: cannot load TwoKeysManagerGroupByTwoTail[S.P].", getExceptionMessage([&]() { m_otherTable.loadFormatted(headInput); }));
    ByteInputStream tailInput(saveFormatted(m_table));
    EXPECT_EQ("Invalid input file: cannot load TwoKeysManagerGroupByTwoHead[S.P].", getExceptionMessage([&]() { headTable.loadFormatted(tailInput); }));
}

TEST_F(SequentialTailTripleTableTest, TheFormattedSectionHoldsTheTailFields) {
    addExample(m_table);
    const std::vector<uint8_t> bytes = saveFormatted(m_table);
    // The cursor moves strictly forward, so the skips must follow the order in which the section
    // is written. A field added to the format needs a matching skip here, or the later reads land
    // on the wrong bytes.
    SectionCursor cursor(bytes);
    cursor.skipString();                                    // "TripleTable-Formatted"
    cursor.skipString();                                    // "SequentialTripleList"
    cursor.skipRegion(1);
    cursor.skipU64();
    EXPECT_EQ("TwoKeysManagerGroupByTwoTail[S.P]", readStringAt(bytes, cursor.skipString()));
    cursor.skipString();                                    // "SequentialOneKeyIndex1"
    cursor.skipRegion(1);
    cursor.skipString();                                    // "SequentialHashTable"
    const uint64_t bucketCount = readU64At(bytes, cursor.skipU64());
    EXPECT_EQ(32768u, bucketCount);
    cursor.skipU64();
    cursor.skipU64();
    cursor.skipU8();
    const size_t regionStart = cursor.getOffset();
    cursor.skipRegion(1);
    // The region's own header holds its byte size 16 bytes in, so the start is taken before the
    // region is skipped. At 12 bytes a bucket, 32768 buckets give 393216.
    EXPECT_EQ(12u * bucketCount, readU64At(bytes, regionStart + 16));
    EXPECT_EQ("TwoKeysManagerGroupByOneTail[P.O]", readStringAt(bytes, cursor.skipString()));
    EXPECT_EQ("SequentialOneKeyIndex2", readStringAt(bytes, cursor.skipString()));
    const size_t entries = cursor.skipRegion(1);
    // The entry of P = 2: head 1, tail 4, count 3.
    EXPECT_EQ(1u, readLink48(bytes.data() + entries + 16 * 2));
    // An entry is 16 bytes: a 6-byte head, a 6-byte tail and a 4-byte count. For P = 2 the entry
    // starts at byte 32, the tail at 38 and the count at 44.
    EXPECT_EQ(4u, readLink48(bytes.data() + entries + 16 * 2 + 6));
    EXPECT_EQ(3u, readU32(bytes.data() + entries + 16 * 2 + 12));
    EXPECT_EQ("TwoKeysManagerGroupByTwoTail[O.P]", readStringAt(bytes, cursor.skipString()));
}

// ---- Dump and statistics

TEST_F(SequentialTailTripleTableTest, DumpNamesTheTailManagers) {
    addTriple(m_table, 1, 2, 3, 0x0600);
    std::ostringstream output;
    m_table.printContents(output, false, true, true, true);
    const std::string dump = output.str();
    // The expected ID is a page divided by the entry size, computed at run time because page size
    // varies by platform. With 4096-byte pages it is 409 for the 10-byte divisor and 256 for the
    // tail index's 16.
    EXPECT_NE(std::string::npos, dump.find("TWO KEYS MANAGER 1\nTwoKeysManagerGroupByTwoTail[S.P]\nSequentialOneKeyIndex1\nFirst free resource ID: " + std::to_string(getVMPageSize() / 10) + "\n"));
    EXPECT_NE(std::string::npos, dump.find("TWO KEYS MANAGER 2\nTwoKeysManagerGroupByOneTail[P.O]\nSequentialOneKeyIndex2\nFirst free resource ID: " + std::to_string(getVMPageSize() / 16) + "\n"));
    EXPECT_NE(std::string::npos, dump.find("TWO KEYS MANAGER 3\nTwoKeysManagerGroupByTwoTail[O.P]\nSequentialOneKeyIndex1\n"));
}

// Returns a reference into the statistics tree, so the root must outlive it. An index past the end
// throws from at() and fails the test.
const ComponentStatistics& child(const ComponentStatistics& statistics, size_t index) {
    return *statistics.m_subcomponents.at(index);
}

TEST_F(SequentialTailTripleTableTest, StatisticsCountTheWiderBucketsAndEntries) {
    addTriple(m_table, 1, 2, 3, 0x0600);
    addTriple(m_table, 1, 2, 4, 0x0600);
    addTriple(m_table, 1, 5, 4, 0x0600);
    const std::unique_ptr<ComponentStatistics> statistics = m_table.getComponentStatistics();
    ASSERT_EQ(5u, statistics->m_subcomponents.size());
    const char* names[] = { "SequentialTripleList", "TwoKeysManagerGroupByTwoTail[S.P]", "TwoKeysManagerGroupByOneTail[P.O]", "TwoKeysManagerGroupByTwoTail[O.P]", "ThreeKeysManager" };
    for (size_t index = 0; index < 5; ++index)
        EXPECT_EQ(names[index], child(*statistics, index).getName());
    const ComponentStatistics& subjects = child(*statistics, 1);
    EXPECT_EQ(12u * 32768u, subjects.getItemIntegerValue("Two keys index -- size"));
    // The three triples form two (S,P) groups, (1,2) with two members and (1,5) with one, and each
    // group takes one bucket.
    EXPECT_EQ(2u, subjects.getItemIntegerValue("Two keys index -- used buckets"));
    const ComponentStatistics& predicateIndex = child(child(*statistics, 2), 0);
    EXPECT_EQ("SequentialOneKeyIndex2", predicateIndex.getName());
    const uint64_t entries = getVMPageSize() / 16;
    EXPECT_EQ(entries, predicateIndex.getItemIntegerValue("Total number of entries"));
    EXPECT_EQ(16u * entries, predicateIndex.getItemIntegerValue("Size"));
    // Predicates 2 and 5 are the used entries, and the longest list, that of 2, has two triples.
    EXPECT_EQ(2u, predicateIndex.getItemIntegerValue("Number of used entries"));
    EXPECT_EQ(2u, predicateIndex.getItemIntegerValue("Maximum triple count"));
    // The aggregate equals the size of the one-key index alone, so this manager reports no further
    // storage.
    EXPECT_EQ(16u * entries, child(*statistics, 2).getItemIntegerValue("Aggregate size"));
}

// ---- Import proxy

TEST_F(SequentialTailTripleTableTest, NoProxyIsEverBuilt) {
    EXPECT_FALSE(m_table.supportsProxy());
    addTriple(m_table, 1, 2, 3, 0x0600);
    EXPECT_EQ("TwoKeysManagerGroupByTwoTail does not support updates by proxies", getExceptionMessage([&]() { m_table.createTupleTableProxy(1280); }));
    // The refused call must leave the table as it was: one triple stored at index 1, and 2 still
    // the next free index.
    EXPECT_EQ(2u, m_table.getFirstFreeTupleIndex());
    EXPECT_EQ(1u, m_table.getTupleCount(0, 0));
}

} // namespace
