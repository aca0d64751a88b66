// The table operations as every table type must give them: a typed suite
// over every registered store type's table and the test-only layouts
// (TestStoreTypes.h). Expectations that follow from the layout are keyed by
// the managers' traits; what only "seq" fixes (dumps, statistics, byte
// layouts) is in SequentialTripleTableTest.cpp and TripleTableSectionsTest.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestStoreTypes.h"
#include "TripleStorageTestSupport.h"
#include "tests/support/TextComparison.h"

namespace {

// The suite is instantiated once per table type. Because the base class depends on TableType, the
// tests must reach inherited members through this->, and the constant below through TestFixture::.
template<class TableType>
class TripleTableTest : public TripleTableFixture<TableType> {
protected:
    // Whether the S-list is grouped by predicate, with a group index.
    static constexpr bool GROUPED_SUBJECTS = GroupingListManager<typename TableType::TwoKeysManager1Type>;
};

TYPED_TEST_SUITE(TripleTableTest, TestedTripleTables, TripleTableTypeNames);

// ---- addTuple and its status contract

TYPED_TEST(TripleTableTest, AddTupleMasksFollowTheStatusContract) {
    // The rows run in order on one table, so each starts from the status the row before it left.
    // The fields put the delete mask first, while the addTriple helper takes the add mask first.
    struct Step { ResourceID o; TupleStatus deleteMask; TupleStatus addMask; bool changed; TupleIndex tupleIndex; TupleStatus status; };
    // The clear comes before the set, and the complete bit 0x8000 is there on any stored tuple:
    // 0x8600 without 0x0400 gives 0x8200, and 0x8000 with 0x0200 cleared and 0x0400 set gives
    // 0x8400. A new triple with an empty add mask is stored at index 2 yet reports false, so a
    // caller cannot take false to mean that the triple was there before.
    const Step steps[] = {
        { 3, 0, 0x0600, true, 1, 0x8600 },         // new
        { 3, 0, 0x0600, false, 1, 0x8600 },        // the same again
        { 3, 0x0400, 0, true, 1, 0x8200 },         // delete holds
        { 3, 0x0400, 0, false, 1, 0x8200 },        // and again
        { 4, 0, 0, false, 2, 0x8000 },             // new with no bits
        { 4, 0, 0x8000, false, 2, 0x8000 },        // the complete bit reports novelty only
        { 5, 0, 0x8000, true, 3, 0x8000 },
        { 5, 0x0200, 0x0400, true, 3, 0x8400 },
    };
    for (const Step& step : steps) {
        const std::pair<bool, TupleIndex> result = addTriple(this->m_table, 1, 2, step.o, step.addMask, step.deleteMask);
        EXPECT_EQ(step.changed, result.first) << step.o << " " << step.addMask;
        EXPECT_EQ(step.tupleIndex, result.second);
        EXPECT_EQ(step.status, this->m_table.getTupleStatus(result.second));
    }
    // Eight calls named three distinct triples, which took indexes 1 to 3. Repeats use up no
    // index.
    EXPECT_EQ(4u, this->m_table.getFirstFreeTupleIndex());
}

TYPED_TEST(TripleTableTest, TriplesWithUndefinedValuesAreRefused) {
    // Zero is the undefined resource ID, tried here in each of the three positions in turn.
    const ResourceID triples[][3] = { { 0, 2, 3 }, { 1, 0, 3 }, { 1, 2, 0 } };
    for (const auto& triple : triples)
        EXPECT_EQ("A triple contained undefined values cannot be added to the store.", getExceptionMessage([&]() { addTriple(this->m_table, triple[0], triple[1], triple[2], 0x0600); }));
    // Index 1 is still the first free one, so a refused triple has not used up a slot.
    EXPECT_EQ(1u, this->m_table.getFirstFreeTupleIndex());
}

TYPED_TEST(TripleTableTest, ResourceIDsBeyondTheTablesWidthAreRefusedBeforeAnythingChanges) {
    constexpr ResourceID MAXIMUM = TypeParam::MAXIMUM_RESOURCE_ID;
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    const std::string before = dumpTable(this->m_table);
    // The first candidate is the largest 32-bit value, the second would become 5 if cut to 32
    // bits, and the third needs the full 64 bits. Those a table can hold are skipped below, so a
    // wide table may refuse fewer of them.
    const ResourceID candidates[] = { 0xFFFFFFFFull, 0x100000005ull, 0xFFFFFFFFFFFFFBFEull };
    size_t refused = 0;
    for (const ResourceID resourceID : candidates) {
        if (resourceID <= MAXIMUM)
            continue;
        ++refused;
        // The width check has to cover subject, predicate and object alike, so the bad ID is put
        // in each place while the other two stay valid.
        for (size_t position = 0; position < 3; ++position) {
            std::vector<ResourceID> triple{ 1, 2, 3 };
            triple[position] = resourceID;
            const std::string message = getExceptionMessage([&]() { this->m_table.addTuple(triple, SPO, 0, 0x0600); });
            EXPECT_EQ("The resource ID " + std::to_string(resourceID) + " cannot be stored in a data store of type '" + TypeParam::getTypeName() + "', which holds resource IDs up to " + std::to_string(MAXIMUM) + " only.", message);
            // The lookup with the same wide ID must miss as well, which shows that nothing was
            // stored under a shortened form of it.
            EXPECT_EQ(0u, this->m_table.getTupleIndex(triple, SPO));
        }
    }
    EXPECT_SAME_TEXT(dumpTable(this->m_table), before);
    if (MAXIMUM < 0x100000001ull) {
        // A lookup with a wider ID whose low 32 bits match finds nothing.
        EXPECT_EQ(0u, this->lookup(0x100000001ull, 2, 3));
        // All ones is refused too where the per-resource index keeps it
        // back ("seq"); a 32-bit concurrent table stores it.
        EXPECT_EQ(MAXIMUM == 0xFFFFFFFFull ? 2u : 3u, refused);
    }
}

// ---- Estimates, lookups and counts

TYPED_TEST(TripleTableTest, CountEstimatesFollowTheBoundPositions) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    addTriple(this->m_table, 1, 2, 4, 0x0600);
    addTriple(this->m_table, 1, 2, 5, 0x0200);
    addTriple(this->m_table, 1, 7, 8, 0x0E00);
    addTriple(this->m_table, 6, 2, 3, 0x0600);
    // With S and P bound, a grouped S-list gives the size of the group;
    // an ungrouped one only the subject's count.
    constexpr bool GROUPED = TestFixture::GROUPED_SUBJECTS;
    // The flags sb, pb and ob say which of s, p and o are bound; an unbound position is passed as
    // 0.
    struct Case { ResourceID s, p, o; bool sb, pb, ob; uint64_t estimate; };
    // Lists are counted whatever the status of their tuples: subject 1 counts 4 although 1 2 5
    // does not hold and 1 7 8 is skipped. The status matters once all three positions are bound,
    // when the estimate is exactly 1 or 0. With S and O bound the subject's 4 is given, though the
    // object's list has just 2.
    const Case cases[] = {
        { 0, 0, 0, false, false, false, 5 },    // first free index - 1
        { 1, 0, 0, true, false, false, 4 },
        { 0, 2, 0, false, true, false, 4 },
        { 1, 2, 0, true, true, false, GROUPED ? 3u : 4u },
        { 6, 7, 0, true, true, false, GROUPED ? 0u : 1u },
        { 0, 0, 3, false, false, true, 2 },
        { 1, 0, 3, true, false, true, 4 },      // the subject's count
        { 0, 2, 3, false, true, true, 2 },      // the object's count
        { 1, 2, 3, true, true, true, 1 },       // holds, not skipped
        { 1, 2, 5, true, true, true, 0 },       // does not hold
        { 1, 7, 8, true, true, true, 0 },       // skipped
        { 1, 2, 9, true, true, true, 0 },       // not stored
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.estimate, this->estimate(c.s, c.p, c.o, c.sb, c.pb, c.ob)) << c.s << " " << c.p << " " << c.o << " " << c.sb << c.pb << c.ob;
}

TYPED_TEST(TripleTableTest, LookupsAndCountsReadTheStatus) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    addTriple(this->m_table, 1, 2, 4, 0x0200);
    addTriple(this->m_table, 1, 2, 5, 0x0E00);
    // A lookup ignores the status: tuple 2 is found although its holds bit 0x0400 is not set.
    EXPECT_EQ(2u, this->lookup(1, 2, 4));
    EXPECT_EQ(0u, this->lookup(1, 2, 6));
    EXPECT_EQ(0u, this->lookup(0, 0, 0));
    const std::vector<ResourceID> explicitOnly{ 1, 2, 4 };
    // A tuple matches when its status under the first mask equals the second value. Here 0x8200
    // under 0x8C00 leaves 0x8000, not 0x8400, so an explicit fact that does not hold is not
    // contained.
    EXPECT_FALSE(this->m_table.containsTuple(explicitOnly, SPO, 0x8C00, 0x8400));
    EXPECT_TRUE(this->m_table.containsTuple(explicitOnly, SPO, 0x8200, 0x8200));
    // Zero for both mask and value accepts any status, so this is false purely because the triple
    // is not stored.
    EXPECT_FALSE(this->m_table.containsTuple(std::vector<ResourceID>{ 1, 2, 6 }, SPO, 0, 0));
    EXPECT_EQ(3u, this->m_table.getTupleCount(0, 0));
    // Of 0x8600, 0x8200 and 0x8E00, just the first gives 0x8400 under 0x8C00: the second does not
    // hold and the third has the skipped bit 0x0800.
    EXPECT_EQ(1u, this->m_table.getTupleCount(0x8C00, 0x8400));
    EXPECT_EQ(3u, this->m_table.getTupleCount(0x8200, 0x8200));
    std::vector<ResourceID> tuple(3, 0);
    // The status is returned and the caller's buffer, sized for three values beforehand, receives
    // the triple.
    EXPECT_EQ(0x8E00, this->m_table.getStatusAndTuple(3, tuple));
    EXPECT_EQ((std::vector<ResourceID>{ 1, 2, 5 }), tuple);
    // A triple given with repeated argument indexes.
    EXPECT_EQ(4u, this->m_table.addTuple(std::vector<ResourceID>{ 7, 8 }, std::vector<uint32_t>{ 0, 1, 0 }, 0, 0x0600).second);
    EXPECT_EQ(4u, this->lookup(7, 8, 7));
}

// ---- Status operations

TYPED_TEST(TripleTableTest, StatusOperationsChangeOnlyTuplesTheTableHandedOut) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    // One tuple is stored, at index 1. Index 0 is reserved, 2 is the next free slot, and the last
    // two lie far beyond it.
    const TupleIndex badIndexes[] = { 0, 2, 1000, ~static_cast<TupleIndex>(0) };
    std::vector<ResourceID> tuple{ 7, 7, 7 };
    for (const TupleIndex tupleIndex : badIndexes) {
        EXPECT_FALSE(this->m_table.addTupleStatus(tupleIndex, 0x0800)) << tupleIndex;
        EXPECT_FALSE(this->m_table.deleteTupleStatus(tupleIndex, 0x0800)) << tupleIndex;
        // Zero masks compared with zero make both conditions true, so the index alone is what
        // stops this change.
        EXPECT_FALSE(this->m_table.deleteAddTupleStatus(tupleIndex, 0, 0, 0, 0, 0, 0x0800)) << tupleIndex;
        EXPECT_EQ(0u, this->m_table.getTupleStatus(tupleIndex)) << tupleIndex;
        EXPECT_EQ(0u, this->m_table.getStatusAndTuple(tupleIndex, tuple)) << tupleIndex;
        EXPECT_EQ(0u, this->m_table.getStatusAndTupleIfComplete(tupleIndex, tuple)) << tupleIndex;
    }
    // A failed read returns status 0 and must leave the caller's buffer alone; the sevens would
    // show any write to it.
    EXPECT_EQ((std::vector<ResourceID>{ 7, 7, 7 }), tuple);
    EXPECT_EQ(0x8600, this->m_table.getTupleStatus(1));
    // The getters report 0 for a bad index whatever its slot contains, so the dump is used to see
    // that the reserved slot 0 itself was not written.
    std::ostringstream dump;
    this->m_table.printContents(dump, true, false, false, false);
    EXPECT_NE(std::string::npos, dump.str().find("0: 0  0  0  + 0\n"));
}

TYPED_TEST(TripleTableTest, StatusOperationsReportChanges) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    EXPECT_TRUE(this->m_table.addTupleStatus(1, 0x0800));
    EXPECT_FALSE(this->m_table.addTupleStatus(1, 0x0800));
    EXPECT_TRUE(this->m_table.deleteTupleStatus(1, 0x0800));
    EXPECT_FALSE(this->m_table.deleteTupleStatus(1, 0x0800));
    // The clear and the set cancel out.
    EXPECT_FALSE(this->m_table.deleteAddTupleStatus(1, 0x0400, 0x0400, 0x0400, 0x0200, 0x0200, 0x0400));
    EXPECT_EQ(0x8600, this->m_table.getTupleStatus(1));
    // The add condition is tested on the status after the clear.
    EXPECT_TRUE(this->m_table.deleteAddTupleStatus(1, 0x0400, 0x0400, 0x0400, 0x0400, 0, 0x0800));
    EXPECT_EQ(0x8A00, this->m_table.getTupleStatus(1));
}

// The reasoner compares only the queued tuples while the table reports no
// change the queues do not show.
TYPED_TEST(TripleTableTest, StatusChangesOutsideTheQueuesAreReported) {
    TypeParam& table = this->m_table;
    const std::vector<ResourceID> fact{ 1, 2, 3 };
    struct Step { const char* what; std::function<void()> change; bool reported; };
    // The steps build on each other: 1 2 9 becomes tuple 1, scheduling stores 1 2 3 as tuple 2,
    // and 4 5 6 becomes tuple 3. The explicit bit cleared from 4 5 6 leaves it holding but not
    // explicit, which gives makeFactsExplicit a bit to set in the last step.
    const Step steps[] = {
        { "a new derived fact", [&]() { addTriple(table, 1, 2, 9, TUPLE_STATUS_COMPLETE); }, false },
        { "scheduled addition", [&]() { table.scheduleForAddition(fact, SPO); }, false },
        { "scheduled deletion", [&]() { table.scheduleForDeletion(fact, SPO); }, false },
        { "the same bits again", [&]() { addTriple(table, 1, 2, 9, 0); }, false },
        { "skipped bit of another status operation", [&]() { table.addTupleStatus(1, 0x0100); }, false },
        { "explicit fact added at once", [&]() { addTriple(table, 4, 5, 6, 0x0600); }, true },
        { "holds bit set", [&]() { table.addTupleStatus(2, TUPLE_STATUS_HOLDS); }, true },
        { "holds bit cleared", [&]() { table.deleteTupleStatus(2, TUPLE_STATUS_HOLDS); }, true },
        { "skipped bit set", [&]() { table.deleteAddTupleStatus(2, 0, 0, 0, 0, 0, TUPLE_STATUS_SKIPPED); }, true },
        { "explicit bit cleared by addTuple", [&]() { addTriple(table, 4, 5, 6, 0, TUPLE_STATUS_EXPLICIT); }, true },
        { "facts made explicit", [&]() { table.makeFactsExplicit(); }, true },
    };
    for (const Step& step : steps) {
        // The report stays up until it is cleared, so without this a step that reports would hide
        // what the later ones do. The statuses themselves carry over.
        table.clearUnqueuedStatusChanges();
        step.change();
        EXPECT_EQ(step.reported, table.hasUnqueuedStatusChanges()) << step.what;
    }
    // A fresh table has none to report.
    table.initialize(0, 0);
    EXPECT_FALSE(table.hasUnqueuedStatusChanges());
}

// ---- Scheduling

TYPED_TEST(TripleTableTest, SchedulingQueuesOnlyChanges) {
    const std::vector<ResourceID> fact{ 1, 2, 3 };
    EXPECT_TRUE(this->m_table.scheduleForAddition(fact, SPO));
    EXPECT_FALSE(this->m_table.scheduleForAddition(fact, SPO));
    // Scheduling sets the explicit bit at once but not the holds bit: 0x8000 plus 0x0200. That
    // explicit bit is why the second call finds nothing to do.
    EXPECT_EQ(0x8200, this->m_table.getTupleStatus(1));
    // Two calls left one entry, so a caller cannot queue the same fact twice by repeating itself.
    EXPECT_EQ((std::vector<TupleIndex>{ 1 }), this->takeAll(this->additions()));
    // Stored but not explicit: nothing to delete.
    addTriple(this->m_table, 4, 5, 6, 0x0400);
    EXPECT_FALSE(this->m_table.scheduleForDeletion(std::vector<ResourceID>{ 4, 5, 6 }, SPO));
    EXPECT_FALSE(this->m_table.scheduleForDeletion(std::vector<ResourceID>{ 7, 8, 9 }, SPO));
    // The deletion is accepted because the fact is explicit, although it does not hold and its
    // addition has already been taken from the queue.
    EXPECT_TRUE(this->m_table.scheduleForDeletion(fact, SPO));
    EXPECT_FALSE(this->m_table.scheduleForDeletion(fact, SPO));
    // The explicit bit goes when the deletion is scheduled, but the tuple keeps its slot and stays
    // complete.
    EXPECT_EQ(0x8000, this->m_table.getTupleStatus(1));
    EXPECT_EQ((std::vector<TupleIndex>{ 1 }), this->takeAll(this->deletions()));
}

TYPED_TEST(TripleTableTest, ScheduleWhosePushFailsLeavesTheFactSchedulable) {
    // Room is reserved while there is still budget, so that the shortage strikes at the push to
    // the queue and not earlier, at the record.
    this->m_table.initialize(100, 100);
    const std::vector<ResourceID> fact{ 1, 2, 3 };
    this->exhaustBudget();
    EXPECT_EQ(QUEUE_FULL, shortageOf([&]() { this->m_table.scheduleForAddition(fact, SPO); }));
    // Stored, as no fact is lost, but not explicit: so it can be scheduled again.
    EXPECT_EQ(0x8000, this->m_table.getTupleStatus(1));
    this->releaseBudget();
    // The retry finds the stored tuple and sets its explicit bit, so the fact keeps index 1 and is
    // not stored twice. The single queue entry checked below shows that the failed push left none
    // behind.
    EXPECT_TRUE(this->m_table.scheduleForAddition(fact, SPO));
    EXPECT_EQ(0x8200, this->m_table.getTupleStatus(1));
    EXPECT_EQ((std::vector<TupleIndex>{ 1 }), this->takeAll(this->additions()));

    this->exhaustBudget();
    EXPECT_EQ(QUEUE_FULL, shortageOf([&]() { this->m_table.scheduleForDeletion(fact, SPO); }));
    // The explicit bit must survive a failed deletion. Were it cleared without a queue entry, the
    // next attempt would find nothing to delete and the deletion would be lost.
    EXPECT_EQ(0x8200, this->m_table.getTupleStatus(1));
    this->releaseBudget();
    EXPECT_TRUE(this->m_table.scheduleForDeletion(fact, SPO));
    EXPECT_EQ((std::vector<TupleIndex>{ 1 }), this->takeAll(this->deletions()));
}

// ---- Failed insertions

TYPED_TEST(TripleTableTest, InsertionThatRunsOutOfMemoryLeavesNoRecord) {
    // Each case makes the insertion fail at another stage. A capacity of 0 leaves no room for the
    // record; with 100 the record fits, and the ID 100000 needs an entry that its list's manager
    // has no memory for.
    struct Case { const char* what; uint64_t tripleCapacity; bool addFirst; ResourceID s, p, o; };
    const Case cases[] = {
        { "no room for the record", 0, false, 1, 2, 3 },
        { "no subject entry", 100, true, 100000, 2, 3 },
        { "no predicate entry", 100, true, 1, 100000, 3 },
        { "no object entry", 100, true, 6, 2, 100000 },
    };
    TypeParam& table = this->m_table;
    for (const Case& c : cases) {
        table.initialize(c.tripleCapacity, 0);
        if (c.addFirst)
            addTriple(table, 1, 2, 4, 0x0600);
        // The failed attempt must give its slot back, so the retry gets index 2 after a first
        // triple and index 1 without one.
        const TupleIndex expectedIndex = c.addFirst ? 2 : 1;
        const std::string before = dumpTable(table);
        this->exhaustBudget();
        EXPECT_EQ("Memory exhausted.", getExceptionMessage([&]() { addTriple(table, c.s, c.p, c.o, 0x0600); })) << c.what;
        // The whole dump is compared because a late failure, such as at the object, comes when
        // earlier steps may already have touched other lists.
        EXPECT_SAME_TEXT(dumpTable(table), before) << c.what;
        EXPECT_EQ(0u, this->lookup(c.s, c.p, c.o)) << c.what;
        if constexpr (TestFixture::GROUPED_SUBJECTS) {
            EXPECT_EQ(0u, table.getTwoKeysManager1().getGroupHeadTupleIndex(c.s, c.p)) << c.what;
        }
        this->releaseBudget();
        // Once there is memory again, the triple is stored whole.
        const std::pair<bool, TupleIndex> result = addTriple(table, c.s, c.p, c.o, 0x0600);
        EXPECT_EQ(std::make_pair(true, expectedIndex), result) << c.what;
        EXPECT_EQ(expectedIndex, this->lookup(c.s, c.p, c.o)) << c.what;
        // A new tuple goes to the head of its subject's list. When only the predicate entry fails,
        // subject 1 already has tuple 1, and the head must now be 2.
        EXPECT_EQ(expectedIndex, table.getTwoKeysManager1().getHeadTupleIndex(c.s)) << c.what;
        // A rising P-list keeps its oldest tuple at the head.
        const TupleIndex predicateHead = TypeParam::TwoKeysManager2Type::IN_RISING_ORDER && c.addFirst && c.p == 2 ? 1 : expectedIndex;
        EXPECT_EQ(predicateHead, table.getTwoKeysManager2().getHeadTupleIndex(c.p)) << c.what;
        EXPECT_EQ(expectedIndex, table.getTwoKeysManager3().getHeadTupleIndex(c.o)) << c.what;
        // Every stored tuple has status 0x8600 and indexes start at 1 without gaps, so the count
        // equals the last index.
        EXPECT_EQ(expectedIndex, table.getTupleCount(0x8600, 0x8600)) << c.what;
    }
}

// ---- Maintenance

TYPED_TEST(TripleTableTest, MakeFactsExplicitKeepsWhatHolds) {
    // What holds and is not skipped ends as 0x8600, explicit or not before. All else falls back to
    // 0x8000: 0x8200 loses its explicit bit because it does not hold, and 0x8E00 loses all three
    // bits because it is skipped.
    const TupleStatus before[] = { 0x8400, 0x8200, 0x8C00, 0x8600, 0x8000, 0x8E00 };
    const TupleStatus after[] = { 0x8600, 0x8000, 0x8000, 0x8600, 0x8000, 0x8000 };
    for (ResourceID o = 0; o < 6; ++o)
        addTriple(this->m_table, 1, 2, o + 10, static_cast<TupleStatus>(before[o] & 0x0FFF));
    // The entries are pushed by hand so that both queues have something to lose; their tuples'
    // statuses play no part in it.
    this->additions().push(1);
    this->deletions().push(2);
    this->m_table.makeFactsExplicit();
    for (TupleIndex tupleIndex = 1; tupleIndex <= 6; ++tupleIndex)
        EXPECT_EQ(after[tupleIndex - 1], this->m_table.getTupleStatus(tupleIndex)) << tupleIndex;
    EXPECT_FALSE(this->m_table.hasScheduledTuples());
    // The queue starts again from slot 0, which is more than having its entries consumed.
    EXPECT_EQ(0u, this->additions().getNextSlotToFill());
    // This is tuple 2, whose explicit bit was just removed, so it can be scheduled again and takes
    // the first slot of the queue.
    EXPECT_TRUE(this->m_table.scheduleForAddition(std::vector<ResourceID>{ 1, 2, 11 }, SPO));
    EXPECT_EQ(1u, this->additions().getNextSlotToFill());
}

TYPED_TEST(TripleTableTest, UpdateStatisticsRecountsEveryList) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    addTriple(this->m_table, 1, 2, 4, 0x0600);
    addTriple(this->m_table, 3, 1, 1, 0x0600);
    this->m_table.updateStatistics();
    // The same IDs appear in different positions to show that the three managers count apart:
    // resource 1 is twice a subject, once a predicate and once an object, while 2 is never an
    // object.
    EXPECT_EQ(2u, this->m_table.getTwoKeysManager1().getTripleCount(1));
    EXPECT_EQ(1u, this->m_table.getTwoKeysManager1().getTripleCount(3));
    EXPECT_EQ(2u, this->m_table.getTwoKeysManager2().getTripleCount(2));
    EXPECT_EQ(1u, this->m_table.getTwoKeysManager2().getTripleCount(1));
    EXPECT_EQ(1u, this->m_table.getTwoKeysManager3().getTripleCount(1));
    EXPECT_EQ(1u, this->m_table.getTwoKeysManager3().getTripleCount(3));
    EXPECT_EQ(0u, this->m_table.getTwoKeysManager3().getTripleCount(2));
}

TYPED_TEST(TripleTableTest, InitializeEmptiesTheTable) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    this->m_table.scheduleForAddition(std::vector<ResourceID>{ 4, 5, 6 }, SPO);
    this->m_table.initialize(0, 0);
    EXPECT_EQ(1u, this->m_table.getFirstFreeTupleIndex());
    EXPECT_EQ(0u, this->lookup(1, 2, 3));
    EXPECT_EQ(0u, this->m_table.getTwoKeysManager1().getTripleCount(1));
    if constexpr (TestFixture::GROUPED_SUBJECTS) {
        EXPECT_EQ(0u, this->m_table.getTwoKeysManager1().getTwoKeysIndex().getElementCount());
    }
    EXPECT_EQ(0u, this->m_table.getThreeKeysManager().getThreeKeysIndex().getElementCount());
    EXPECT_FALSE(this->m_table.hasScheduledTuples());
}

// What a failed materialisation added goes whole: the lists, groups,
// counts, indexes and slots are as before the tuples came, and so is what
// the table charges, whether its indexes can move into smaller arrays or
// must drop the entries where they are (no budget left for a new array).
TYPED_TEST(TripleTableTest, DiscardedTuplesLeaveTheTableAsItWasBeforeThem) {
    TypeParam& table = this->m_table;
    // The second round starts from an initialized table but with the same memory manager, and
    // takes away the budget just before the discard.
    for (const bool budgetLeft : { true, false }) {
        SCOPED_TRACE(budgetLeft ? "smaller arrays" : "in place");
        table.initialize(0, 0);
        // Twenty subjects with three predicates each give 60 distinct triples, so the first tuple
        // added afterwards has index 61. The objects fall between 30 and 36, which makes their
        // lists shared.
        for (ResourceID s = 1; s <= 20; ++s)
            for (ResourceID p = 21; p <= 23; ++p)
                addTriple(table, s, p, 30 + (s * p) % 7, 0x0600);
        const TupleIndex firstAdded = table.getFirstFreeTupleIndex();
        const std::string before = dumpTable(table);
        const uint64_t chargedBefore = this->m_memoryManager.getUsedBytes();
        // Members of old groups, new groups of old resources, and enough
        // triples of new resources that the indexes double.
        for (ResourceID s = 1; s <= 20; ++s) {
            addTriple(table, s, 21, 100 + s, 0x0400);
            addTriple(table, s, 24, 31, 0x0400);
        }
        for (ResourceID s = 1000; s < 31000; ++s)
            addTriple(table, s, 21 + s % 3, s + 40000, 0x0400);
        // Without real growth here, the later check that the charge is back to its old value would
        // prove nothing.
        ASSERT_LT(chargedBefore, this->m_memoryManager.getUsedBytes());
        if (!budgetLeft)
            this->exhaustBudget();
        EXPECT_TRUE(table.discardTuplesFrom(firstAdded));
        if (!budgetLeft)
            this->releaseBudget();
        EXPECT_EQ(firstAdded, table.getFirstFreeTupleIndex());
        EXPECT_SAME_TEXT(dumpTable(table), before);
        // The charge is compared just in the round with budget, since dropping entries in place
        // does not move the indexes to smaller arrays.
        if (budgetLeft) {
            EXPECT_EQ(chargedBefore, this->m_memoryManager.getUsedBytes());
        }
        EXPECT_EQ(0u, this->lookup(1, 21, 101));
        // Subject 1000 got predicate 21 + 1000 % 3 = 22 and object 41000, so this was one of the
        // discarded triples.
        EXPECT_EQ(0u, this->lookup(1000, 22, 41000));
        EXPECT_EQ(1u, this->lookup(1, 21, 30 + 21 % 7));
        if constexpr (TestFixture::GROUPED_SUBJECTS) {
            // The group of 1 and 24 was made by the discarded tuples and must vanish, while the
            // group of 1 and 21 must have its old head and size again.
            EXPECT_EQ(0u, table.getTwoKeysManager1().getGroupHeadTupleIndex(1, 24));
            EXPECT_EQ(1u, table.getTwoKeysManager1().getGroupHeadTupleIndex(1, 21));
            EXPECT_EQ(1u, table.getTwoKeysManager1().getGroupSize(ThreadContext::getCurrentThreadContext(), 1, 21));
        }
        // A load checks every list, count, group and index entry against
        // the records.
        ByteOutputStream formatted;
        table.saveFormatted(formatted);
        TypeParam loaded(this->m_memoryManager);
        loaded.initialize(0, 0);
        ByteInputStream formattedInput(formatted.m_bytes);
        EXPECT_EQ("", getExceptionMessage([&]() { loaded.loadFormatted(formattedInput); }));
        EXPECT_SAME_TEXT(dumpTable(loaded), before);
        // The slots are handed out again, and the lists take the tuples.
        EXPECT_EQ(std::make_pair(true, firstAdded), addTriple(table, 1, 21, 101, 0x0400));
        EXPECT_EQ(firstAdded, this->lookup(1, 21, 101));
        EXPECT_EQ(4u, table.getTwoKeysManager1().getTripleCount(1));
        if constexpr (TestFixture::GROUPED_SUBJECTS) {
            EXPECT_EQ(2u, table.getTwoKeysManager1().getGroupSize(ThreadContext::getCurrentThreadContext(), 1, 21));
        }
    }
}

// ---- Sections

TYPED_TEST(TripleTableTest, SectionsRoundTripTheTable) {
    addTriple(this->m_table, 1, 2, 3, 0x0600);
    addTriple(this->m_table, 1, 2, 4, 0x0600);
    addTriple(this->m_table, 1, 7, 8, 0x0400);
    addTriple(this->m_table, 9, 7, 8, 0x0E00);
    // This stores a fifth triple with status 0x8200 and leaves an entry in the additions queue, so
    // the sections have pending work to deal with.
    this->m_table.scheduleForAddition(std::vector<ResourceID>{ 1, 2, 5 }, SPO);
    ByteOutputStream formatted;
    this->m_table.saveFormatted(formatted);
    TypeParam loaded(this->m_memoryManager);
    loaded.initialize(0, 0);
    ByteInputStream formattedInput(formatted.m_bytes);
    loaded.loadFormatted(formattedInput);
    EXPECT_SAME_TEXT(dumpTable(loaded), dumpTable(this->m_table));
    // The formatted section does carry the queue, so a fact scheduled before saving is still
    // pending after loading.
    EXPECT_TRUE(loaded.hasScheduledTuples());
    // The unformatted section takes the triples and statuses, not the queue.
    (void)this->takeAll(this->additions());
    ByteOutputStream unformatted;
    this->m_table.saveUnformatted(unformatted);
    TypeParam reloaded(this->m_memoryManager);
    reloaded.initialize(0, 0);
    ByteInputStream unformattedInput(unformatted.m_bytes);
    reloaded.loadUnformatted(unformattedInput, 4);
    // Emptying the queue took no tuple away: the four added triples and the scheduled one are all
    // reloaded.
    EXPECT_EQ(5u, reloaded.getTupleCount(0, 0));
    // Several loading threads of a concurrent table may store the records
    // in another order; one thread keeps the file's.
    const TupleIndex reloadedIndex = reloaded.getTupleIndex(std::vector<ResourceID>{ 9, 7, 8 }, SPO);
    EXPECT_NE(0u, reloadedIndex);
    if constexpr (!TypeParam::CONCURRENT) {
        EXPECT_EQ(4u, reloadedIndex);
    }
    EXPECT_EQ(0x8E00, reloaded.getTupleStatus(reloadedIndex));
}

// ---- Import proxy

TYPED_TEST(TripleTableTest, TheProxyIsTheOneTheConfigurationNames) {
    EXPECT_EQ(TypeParam::ProxyType::ACCEPTS_ADDITIONS, this->m_table.supportsProxy());
    // A manager that cannot take additions through a proxy refuses to have
    // one built, and the table stays as it was.
    if constexpr (requires { TypeParam::TwoKeysManager1Type::PROXY_REFUSAL; }) {
        // The requires expression lets the same test compile for managers that declare no refusal
        // text. Where there is one, the table's proxy type must also say that it takes no
        // additions.
        EXPECT_FALSE(TypeParam::ProxyType::ACCEPTS_ADDITIONS);
        EXPECT_EQ(TypeParam::TwoKeysManager1Type::PROXY_REFUSAL, getExceptionMessage([&]() { this->m_table.createTupleTableProxy(1280); }));
        EXPECT_EQ(1u, this->m_table.getFirstFreeTupleIndex());
        return;
    }
    std::unique_ptr<TupleTableProxy> proxy = this->m_table.createTupleTableProxy(1280);
    // The factory returns the base type, so the cast checks that the object behind it is of the
    // proxy type the table names.
    EXPECT_NE(nullptr, dynamic_cast<typename TypeParam::ProxyType*>(proxy.get()));
    if constexpr (!TypeParam::ProxyType::ACCEPTS_ADDITIONS) {
        proxy->initialize();
        // Here building the proxy succeeds and the refusal comes with the first triple, before it
        // can take a slot in the table.
        EXPECT_EQ("SequentialTripleList does not support windowed additions.", getExceptionMessage([&]() { proxy->addTuple(std::vector<ResourceID>{ 4, 5, 6 }, SPO, 0, 0x0600); }));
        EXPECT_EQ(1u, this->m_table.getFirstFreeTupleIndex());
    }
}

}
