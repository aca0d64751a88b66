// The derivation manager's lists, free list, walks, statistics and
// section; the tuple-index set's lazy list; the evaluation state's window.

#include <gtest/gtest.h>

#include <vector>

#include "reasoning/DerivationManager.h"
#include "util/RDFStoreException.h"

#include "../triple-storage/TripleStorageTestSupport.h"

namespace {

// The tests compare messages as whole strings, so a change of wording, even of the final period,
// has to be made here as well.
const char* const NO_DERIVATION = "Error while removing a derivation: no derivations found for the given tuple index and stage.";
const char* const INVALID_SECTION = "Invalid input file: cannot load RDFStore. Error during load of DerivationManager";

// Runs the function and turns the outcome into a string, so that a call that wrongly succeeds
// fails the comparison with a readable marker. Exceptions of other types are not caught and fail
// the test through the framework.
template<typename Function>
std::string messageOf(Function&& function) {
    try {
        function();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    return "<no exception>";
}

class DerivationManagerTest : public ::testing::Test {

protected:

    // The cast comes before the shift because 1 << 32 does not fit a 32-bit int. The budget of 4
    // GiB is large enough that these tests never meet the limit; the growth test makes its own
    // small one.
    DerivationManagerTest() : m_memoryManager(uint64_t(1) << 32), m_manager(m_memoryManager) {
    }

    // A fatal failure here makes the framework skip the test body, so the tests can assume that
    // m_manager is ready for additions.
    void SetUp() override {
        ASSERT_TRUE(m_manager.initialize());
    }

    // (stage, count) of the live records of the fact, in list order.
    std::vector<std::pair<uint64_t, uint64_t>> factList(TupleIndex tupleIndex) { return factList(m_manager, tupleIndex); }

    // Takes the manager as a parameter so that a loaded or widened manager can be read in the same
    // way as the fixture's own. The iterator starts before the first record, so next() has to
    // succeed before the current derivation is read.
    static std::vector<std::pair<uint64_t, uint64_t>> factList(DerivationManager& manager, TupleIndex tupleIndex) {
        std::vector<std::pair<uint64_t, uint64_t>> records;
        DerivationIterator<DERIVATIONS_PER_FACT> iterator(manager, tupleIndex);
        while (iterator.next())
            records.emplace_back(iterator.getCurrentDerivation().m_stage, iterator.getCurrentDerivation().m_count);
        return records;
    }

    // Returns the facts with the latest linked record first. The walk also changes the manager,
    // because it unlinks the dead records it passes from the stage list; some tests call this only
    // for that effect and discard the result.
    std::vector<TupleIndex> stageList(uint64_t stage) {
        std::vector<TupleIndex> facts;
        DerivationIterator<DERIVATIONS_PER_STAGE> iterator(m_manager, stage);
        while (iterator.next())
            facts.push_back(iterator.getCurrentDerivation().m_tupleIndex);
        return facts;
    }

    // A section holds the next index and the records with their links, so comparing two of them
    // checks record numbering and list structure as well as the counts.
    std::vector<uint8_t> save() {
        ByteOutputStream output;
        m_manager.save(output);
        return output.m_bytes;
    }

    // Must stay declared before m_manager: members are constructed in declaration order and
    // destroyed in reverse, so the memory manager outlives the manager that was built on it.
    MemoryManager m_memoryManager;
    DerivationManager m_manager;

};

TEST_F(DerivationManagerTest, FactListsAreOrderedByStageWithOneRecordPerStage) {
    // Indexes start at 1, which leaves 0 free to mean no record, as an empty free list shows.
    EXPECT_EQ(1u, m_manager.getNextDerivationIndex());
    m_manager.addDerivation(7, 2);
    m_manager.addDerivation(7, 0);
    m_manager.addDerivation(7, 1);
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{ { 0, 1 }, { 1, 1 }, { 2, 1 } }), factList(7));
    // A second derivation at a stage that already has a live record raises its count from 1 to 2.
    // No record is allocated, so the next index stays at 4 after the three records 1, 2 and 3.
    m_manager.addDerivation(7, 1);
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{ { 0, 1 }, { 1, 2 }, { 2, 1 } }), factList(7));
    EXPECT_EQ(4u, m_manager.getNextDerivationIndex());
    EXPECT_EQ(3u, m_manager.getLiveDerivationCount());
    // Fact 9 comes after fact 7 at stage 1 but is listed first: stage lists grow at the head,
    // while fact lists are kept sorted by stage.
    m_manager.addDerivation(9, 1);
    EXPECT_EQ((std::vector<TupleIndex>{ 9, 7 }), stageList(1));
}

TEST_F(DerivationManagerTest, DeadRecordsLeaveBothListsBeforeTheyAreReused) {
    m_manager.addDerivation(5, 0);
    m_manager.removeDerivation(5, 0);
    // Still linked, with count 0: the next add unlinks it from the fact list
    // and allocates anew.
    EXPECT_EQ(1u, m_manager.getLiveDerivationCount());
    // The dead record 1 is not revived. The new derivation gets record 2, so the next index
    // becomes 3, and the live count is 2 because record 1 is still held by the stage list.
    m_manager.addDerivation(5, 0);
    EXPECT_EQ(3u, m_manager.getNextDerivationIndex());
    EXPECT_EQ(2u, m_manager.getLiveDerivationCount());
    // The stage walk drops the dead record from the second list: it is free.
    EXPECT_EQ((std::vector<TupleIndex>{ 5 }), stageList(0));
    EXPECT_EQ(1u, m_manager.getLiveDerivationCount());
    EXPECT_EQ(1u, m_manager.getFreeDerivationHead());
    // Allocation takes from the free list before it extends the records: fact 6 gets record 1, the
    // next index stays at 3 and the free list is empty again.
    m_manager.addDerivation(6, 0);
    EXPECT_EQ(3u, m_manager.getNextDerivationIndex());
    EXPECT_EQ(0u, m_manager.getFreeDerivationHead());
    EXPECT_EQ((std::vector<TupleIndex>{ 6, 5 }), stageList(0));
}

// Goes through the ways a record can be missing: a fact with no list, a stage before or after the
// only record, another fact, and a record whose count has already dropped to 0. The last one
// matters because a dead record can still be linked and must not be counted below zero.
TEST_F(DerivationManagerTest, RemovalWithoutALiveRecordAtTheStageFails) {
    EXPECT_EQ(NO_DERIVATION, messageOf([&]() { m_manager.removeDerivation(3, 0); }));
    m_manager.addDerivation(3, 1);
    EXPECT_EQ(NO_DERIVATION, messageOf([&]() { m_manager.removeDerivation(3, 0); }));
    EXPECT_EQ(NO_DERIVATION, messageOf([&]() { m_manager.removeDerivation(3, 2); }));
    EXPECT_EQ(NO_DERIVATION, messageOf([&]() { m_manager.removeDerivation(4, 1); }));
    m_manager.removeDerivation(3, 1);
    EXPECT_EQ(NO_DERIVATION, messageOf([&]() { m_manager.removeDerivation(3, 1); }));
    EXPECT_EQ(0u, m_manager.getDerivationCount(3, 1));
}

// Fact 1 has one stage and one derivation. Fact 2 has stages 0 and 2, with 1 + 3 = 4 derivations.
TEST_F(DerivationManagerTest, StatisticsCountFactsByStagesAndDerivations) {
    m_manager.addDerivation(1, 0);
    m_manager.addDerivation(2, 0);
    for (int count = 0; count < 3; ++count)
        m_manager.addDerivation(2, 2);
    std::vector<uint64_t> byStages;
    std::vector<uint64_t> byDerivations;
    uint64_t factCount = 0;
    uint64_t aggregateSize = 0;
    m_manager.getComponentStatistics(byStages, byDerivations, factCount, aggregateSize);
    EXPECT_EQ(2u, factCount);
    // The position in each vector is the number of stages or derivations, and the value is how
    // many facts have that number. So one fact has 1 stage and one has 2; below, one fact has 1
    // derivation and one has 4.
    EXPECT_EQ((std::vector<uint64_t>{ 0, 1, 1 }), byStages);
    EXPECT_EQ((std::vector<uint64_t>{ 0, 1, 0, 0, 1 }), byDerivations);
    EXPECT_GT(aggregateSize, 0u);
}

TEST_F(DerivationManagerTest, SaveAndLoadKeepRecordsLinksAndFreeList) {
    // Each fact gets as many stages as its index modulo 4, so the section holds lists of one, two
    // and three records, and facts divisible by 4 have none.
    for (TupleIndex tupleIndex = 1; tupleIndex < 40; ++tupleIndex)
        for (uint64_t stage = 0; stage < tupleIndex % 4; ++stage)
            m_manager.addDerivation(tupleIndex, stage);
    // Takes the stage 0 record from every third fact. Facts divisible by 4 are skipped because
    // they have no record there and the removal would throw.
    for (TupleIndex tupleIndex = 1; tupleIndex < 40; tupleIndex += 3)
        if (tupleIndex % 4 != 0)
            m_manager.removeDerivation(tupleIndex, 0);
    (void)stageList(0);
    const std::vector<uint8_t> bytes = save();
    DerivationManager loaded(m_memoryManager);
    ByteInputStream input(bytes);
    // The second argument is an exclusive upper bound for the tuple indexes in the section. The
    // facts here end at 39, well below 100.
    loaded.load(input, 100);
    ByteOutputStream again;
    loaded.save(again);
    EXPECT_EQ(bytes, again.m_bytes);
    // The next allocation reuses the same freed record in both.
    m_manager.addDerivation(50, 0);
    loaded.addDerivation(50, 0);
    EXPECT_EQ(m_manager.getNextDerivationIndex(), loaded.getNextDerivationIndex());
    EXPECT_EQ(m_manager.getFactHead(50), loaded.getFactHead(50));
}

// A manager remembers each fact's last record; a loaded one has forgotten
// everything and walks the lists. Both must end with the same section
// under the same changes: semi-naive stages (many derivations of a fact at
// the newest stage, some at older ones), removals that kill records, and
// stage walks that free them.
TEST_F(DerivationManagerTest, RememberedLastRecordsGiveTheSameSectionAsListWalks) {
    DerivationManager& remembering = m_manager;
    uint64_t state = 12345;
    // A linear congruential generator with a fixed seed, so each run draws the same sequence.
    // Unsigned overflow wraps by definition, and the high bits are used because the low bits of
    // such a generator repeat after short periods.
    const auto draw = [&state](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    std::vector<std::pair<TupleIndex, uint64_t>> added;
    // Applies one drawn change. Of 100 choices, 70 add at the newest stage, 10 add at an older
    // one, 15 remove at the newest and 5 walk an older stage list. It depends only on its
    // arguments and the manager, so two managers can be given identical changes.
    const auto step = [&](DerivationManager& manager, uint64_t round, uint64_t choice, TupleIndex tupleIndex, uint64_t back) {
        // The newest stage rises every 50 rounds, from 0 to 19 over 1000 rounds. An older stage is
        // clamped at 0: at stage 2 with back 3 the subtraction would wrap around.
        const uint64_t stage = round / 50;
        if (choice < 70)
            manager.addDerivation(tupleIndex, stage);
        else if (choice < 80)
            manager.addDerivation(tupleIndex, stage > back ? stage - back : 0);
        else if (choice < 95) {
            // A removal without a live record at the stage throws, which would end the test, so
            // such draws are passed over.
            if (manager.getDerivationCount(tupleIndex, stage) != 0)
                manager.removeDerivation(tupleIndex, stage);
        }
        else {
            DerivationIterator<DERIVATIONS_PER_STAGE> iterator(manager, stage > back ? stage - back : 0);
            // The loop body is empty because the walk itself is the change: it drops the dead
            // records from the stage list.
            while (iterator.next()) {
            }
        }
    };
    struct Step {
        uint64_t choice;
        TupleIndex tupleIndex;
        uint64_t back;
    };
    std::vector<Step> steps;
    // The steps are drawn in advance so that both managers replay the same ones. Braced
    // initialisers are evaluated from left to right, which fixes the order of the three draws.
    for (uint64_t round = 0; round < 1000; ++round)
        steps.push_back(Step{ draw(100), 1 + draw(30), 1 + draw(3) });
    for (uint64_t round = 0; round < 500; ++round)
        step(remembering, round, steps[round].choice, steps[round].tupleIndex, steps[round].back);
    // The state after 500 rounds is handed over through a section, so the second manager starts
    // with equal records but without what the first one remembers.
    const std::vector<uint8_t> half = save();
    DerivationManager walking(m_memoryManager);
    ByteInputStream input(half);
    walking.load(input, 100);
    for (uint64_t round = 500; round < 1000; ++round) {
        step(remembering, round, steps[round].choice, steps[round].tupleIndex, steps[round].back);
        step(walking, round, steps[round].choice, steps[round].tupleIndex, steps[round].back);
    }
    ByteOutputStream walked;
    walking.save(walked);
    // Equal bytes mean that the shortcut and the walk chose the same records, links and order of
    // reuse, which is stricter than the equal counts checked below.
    EXPECT_EQ(walked.m_bytes, save());
    // Stage 20 is one past the last stage used, so the lookup beyond the end of each list is
    // compared too.
    for (TupleIndex tupleIndex = 1; tupleIndex <= 30; ++tupleIndex)
        for (uint64_t stage = 0; stage <= 20; ++stage)
            EXPECT_EQ(walking.getDerivationCount(tupleIndex, stage), remembering.getDerivationCount(tupleIndex, stage)) << tupleIndex << " " << stage;
}

// The remembered record stops being the last when an older stage's record
// is added after it or it dies; the lists stay in stage order.
TEST_F(DerivationManagerTest, ARememberedRecordThatIsNoLongerLastIsNotUsed) {
    m_manager.addDerivation(4, 3);
    m_manager.addDerivation(4, 3);
    m_manager.addDerivation(4, 5);
    // Stage 4 has to be linked between 3 and 5 although 5 was added last. The following addition
    // at 5 must then find the record already there and raise it to 2 instead of adding another.
    m_manager.addDerivation(4, 4);
    m_manager.addDerivation(4, 5);
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{ { 3, 2 }, { 4, 1 }, { 5, 2 } }), factList(4));
    m_manager.removeDerivation(4, 5);
    m_manager.removeDerivation(4, 5);
    // Two removals brought the count of stage 5 to 0, so a third must fail even if that record is
    // the remembered one. The additions at stage 6 must then not be attached to the dead record.
    EXPECT_EQ(NO_DERIVATION, messageOf([&]() { m_manager.removeDerivation(4, 5); }));
    m_manager.addDerivation(4, 6);
    m_manager.addDerivation(4, 6);
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{ { 3, 2 }, { 4, 1 }, { 6, 2 } }), factList(4));
    EXPECT_EQ(0u, m_manager.getDerivationCount(4, 5));
}

// A record that dies before the remembered one waits on the fact list: the
// next change of the fact walks the list and unlinks it, as a manager that
// remembers nothing does.
TEST_F(DerivationManagerTest, ARecordThatDiesBeforeTheRememberedOneIsUnlinkedByTheNextChange) {
    m_manager.addDerivation(4, 1);
    // addDerivation returns the index of the record it changed or made. It is kept here to check
    // later which record heads the fact list.
    const uint64_t second = m_manager.addDerivation(4, 2);
    m_manager.addDerivation(4, 2);
    const std::vector<uint8_t> before = save();
    DerivationManager walking(m_memoryManager);
    ByteInputStream input(before);
    walking.load(input, 100);
    for (DerivationManager* manager : { &m_manager, &walking }) {
        manager->removeDerivation(4, 1);
        manager->addDerivation(4, 2);
    }
    // The head moves to the stage 2 record only if the addition unlinked the dead stage 1 record.
    // An addition that went straight to the remembered record would leave the old head and make
    // the two sections differ.
    EXPECT_EQ(second, m_manager.getFactHead(4));
    ByteOutputStream walked;
    walking.save(walked);
    EXPECT_EQ(walked.m_bytes, save());
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint64_t>>{ { 2, 3 } }), factList(4));
}

// Offsets in a saved section: tag, next index, then the record region.
constexpr size_t NEXT_INDEX_OFFSET = 8 + 17;
// Record 1 begins 40 bytes after this offset, since each record takes 40 bytes and the region
// starts with the place of index 0.
constexpr size_t RECORDS_OFFSET = NEXT_INDEX_OFFSET + 8 + 24;

// One 64-bit value to overwrite in an otherwise valid section. Offsets past 40 reach into the next
// record: 32 + 40 is the fact list link of record 2.
struct DamageCase {
    const char* name;
    size_t offset;          // from the start of record 1, or of the section when record is false
    bool record;
    uint64_t value;
};

TEST_F(DerivationManagerTest, DamagedSectionsAreRefusedAndLeaveTheManagerEmpty) {
    m_manager.addDerivation(2, 0);
    m_manager.addDerivation(3, 0);
    m_manager.addDerivation(3, 1);
    const std::vector<uint8_t> bytes = save();
    // The section holds record 1 for fact 2 and records 2 and 3 for fact 3. The cycle case makes
    // record 2 its own successor, a link that is within range, so a range check alone would not
    // stop the walk. The stage case gives record 1 stage 7 while it hangs on the list of stage 0.
    const DamageCase cases[] = {
        { "next index beyond the records", NEXT_INDEX_OFFSET, false, 1000000 },
        { "next index 0", NEXT_INDEX_OFFSET, false, 0 },
        { "fact of a live record beyond the table", 0, true, 500 },
        { "stage list link out of range", 24, true, 99 },
        { "fact list link out of range", 32, true, 99 },
        { "fact list link making a cycle", 32 + 40, true, 2 },
        { "stage field other than its list", 8, true, 7 },
    };
    for (const DamageCase& damage : cases) {
        std::vector<uint8_t> damaged = bytes;
        writeU64At(damaged, damage.record ? RECORDS_OFFSET + 40 + damage.offset : damage.offset, damage.value);
        DerivationManager loaded(m_memoryManager);
        ByteInputStream input(damaged);
        EXPECT_EQ(INVALID_SECTION, messageOf([&]() { loaded.load(input, 100); })) << damage.name;
        EXPECT_TRUE(loaded.isEmpty()) << damage.name;
        // A refused load must leave a manager that can be used without another initialize(), not
        // merely one that reports itself empty.
        loaded.addDerivation(4, 0);
        EXPECT_EQ(1u, loaded.getDerivationCount(4, 0)) << damage.name;
    }
    std::vector<uint8_t> wrongTag = bytes;
    wrongTag[8] = 'd';
    DerivationManager loaded(m_memoryManager);
    ByteInputStream input(wrongTag);
    EXPECT_EQ(INVALID_SECTION, messageOf([&]() { loaded.load(input, 100); }));
}

// A manager keeps its records in 32-bit words until a value needs more;
// the form in memory never shows in its section, its figures or its lists.
TEST_F(DerivationManagerTest, ValuesBeyond32BitsWidenTheRecordsWithoutChangingTheSection) {
    DerivationManager widened(m_memoryManager);
    ASSERT_TRUE(widened.initialize());
    // The value 2 to the power of 33 does not fit a 32-bit word, so one count of this size forces
    // the wide form.
    const uint64_t big = uint64_t(1) << 33;
    uint64_t state = 99;
    const auto draw = [&state](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    for (uint64_t round = 0; round < 3000; ++round) {
        const uint64_t stage = round / 300;
        // Fact and action are drawn outside the loop over the managers. Drawing inside it would
        // give the two different changes.
        const TupleIndex tupleIndex = 1 + draw(200);
        const bool add = draw(4) != 0;
        for (DerivationManager* manager : { &m_manager, &widened }) {
            if (add)
                manager->addDerivation(tupleIndex, stage);
            else if (manager->getDerivationCount(tupleIndex, stage) != 0)
                manager->removeDerivation(tupleIndex, stage);
        }
        if (round == 1000) {
            // A count beyond 32 bits, added at once and to a kept record,
            // then taken off again: the same lists and counts as before.
            const uint64_t record = widened.addDerivation(5, stage);
            widened.addDerivation(5, stage, big);
            widened.addToRecord(record, big);
            widened.removeDerivation(5, stage, 2 * big);
            m_manager.addDerivation(5, stage);
        }
    }
    EXPECT_FALSE(m_manager.isWide());
    // The manager stays wide although its counts fit into 32 bits again; only the load below
    // brings the same contents back to the narrow form.
    EXPECT_TRUE(widened.isWide());
    ByteOutputStream wideBytes;
    widened.save(wideBytes);
    EXPECT_EQ(save(), wideBytes.m_bytes);
    for (TupleIndex tupleIndex = 1; tupleIndex <= 200; ++tupleIndex)
        EXPECT_EQ(factList(tupleIndex), factList(widened, tupleIndex)) << tupleIndex;
    std::vector<uint64_t> narrowStages, narrowDerivations, wideStages, wideDerivations;
    uint64_t narrowFacts = 0, narrowSize = 0, wideFacts = 0, wideSize = 0;
    m_manager.getComponentStatistics(narrowStages, narrowDerivations, narrowFacts, narrowSize);
    widened.getComponentStatistics(wideStages, wideDerivations, wideFacts, wideSize);
    EXPECT_EQ(narrowStages, wideStages);
    EXPECT_EQ(narrowDerivations, wideDerivations);
    EXPECT_EQ(narrowFacts, wideFacts);
    // The reported size has to be equal too, so it cannot depend on the width the records have in
    // memory.
    EXPECT_EQ(narrowSize, wideSize);
    // Loaded, a section whose values fit is kept narrow, one with a count
    // beyond 32 bits wide; both save as they were read.
    DerivationManager loaded(m_memoryManager);
    ByteInputStream input(wideBytes.m_bytes);
    loaded.load(input, 1000);
    EXPECT_FALSE(loaded.isWide());
    // The rounds ended at stage 9, so stage 20 gets a new record whose count is exactly big, as
    // the last check of the test expects.
    widened.addDerivation(7, 20, big);
    ByteOutputStream bigBytes;
    widened.save(bigBytes);
    DerivationManager loadedBig(m_memoryManager);
    ByteInputStream bigInput(bigBytes.m_bytes);
    loadedBig.load(bigInput, 1000);
    EXPECT_TRUE(loadedBig.isWide());
    ByteOutputStream again;
    loadedBig.save(again);
    EXPECT_EQ(bigBytes.m_bytes, again.m_bytes);
    EXPECT_EQ(big, loadedBig.getDerivationCount(7, 20));
}

// (stage, count) of every live record of each fact, and the facts of each
// stage list, in list order.
std::vector<std::vector<std::pair<uint64_t, uint64_t>>> factLists(DerivationManager& manager, const std::vector<TupleIndex>& facts) {
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> lists;
    for (const TupleIndex tupleIndex : facts) {
        lists.emplace_back();
        DerivationIterator<DERIVATIONS_PER_FACT> iterator(manager, tupleIndex);
        while (iterator.next())
            lists.back().emplace_back(iterator.getCurrentDerivation().m_stage, iterator.getCurrentDerivation().m_count);
    }
    return lists;
}

// The result is indexed by stage, and a stage without live records keeps its empty entry. As with
// every stage walk, dead records are unlinked on the way.
std::vector<std::vector<TupleIndex>> stageLists(DerivationManager& manager, uint64_t numberOfStages) {
    std::vector<std::vector<TupleIndex>> lists(static_cast<size_t>(numberOfStages));
    for (uint64_t stage = 0; stage < numberOfStages; ++stage) {
        DerivationIterator<DERIVATIONS_PER_STAGE> iterator(manager, stage);
        while (iterator.next())
            lists[static_cast<size_t>(stage)].push_back(iterator.getCurrentDerivation().m_tupleIndex);
    }
    return lists;
}

// The managers of an unformatted file name facts by the position of their
// triple among the file's records. Facts 2, 3, 7 and 9 of a table with
// holes are written as positions 1 to 4, and a load that gave the records
// the indexes 40, 11, 12 and 30 renames them so.
TEST_F(DerivationManagerTest, FactsSavedByPositionAreRenamedToTheLoadedTupleIndexes) {
    const std::vector<TupleIndex> facts{ 2, 3, 7, 9 };
    const std::vector<TupleIndex> loadedIndexes{ 40, 11, 12, 30 };
    // The count is the fact index plus the stage, so a record that ended up under the wrong fact
    // would show. Fact 3, for instance, gets 4 at stage 1 and 5 at stage 2, and nothing at stage 0
    // because 3 is divisible by 3.
    for (uint64_t stage = 0; stage < 3; ++stage)
        for (const TupleIndex tupleIndex : facts)
            if ((tupleIndex + stage) % 3 != 0)
                m_manager.addDerivation(tupleIndex, stage, tupleIndex + stage);
    // A dead record still on both lists, and a freed one.
    m_manager.removeDerivation(3, 1, 4);
    // Removing the full count of 7 kills the record. Only the two walks that follow take it off
    // both the stage list and the fact list, which puts it on the free list.
    m_manager.removeDerivation(7, 0, 7);
    (void)stageList(0);
    (void)factList(7);
    ASSERT_NE(0u, m_manager.getFreeDerivationHead());
    TupleIndexRenumbering positions(m_memoryManager);
    ASSERT_TRUE(positions.initialize(10));
    // Positions are counted from 1, since 0 stands for a fact without a position. An answer of 0
    // from findUnpositionedFact likewise means that there is none.
    for (size_t position = 0; position < facts.size(); ++position)
        positions.set(facts[position], position + 1);
    EXPECT_EQ(0u, m_manager.findUnpositionedFact(positions));
    ByteOutputStream output;
    m_manager.save(output, positions);
    // The expected lists are read after the save because reading them drops the dead record of
    // fact 3, which the section should still contain. The loaded manager is walked in the same way
    // before its free list is compared.
    const auto expectedFacts = factLists(m_manager, facts);
    std::vector<std::vector<TupleIndex>> expectedStages = stageLists(m_manager, 3);
    // Translates each fact through its position to the index the load gave it: fact 7 has position
    // 3 and becomes loadedIndexes[2], which is 12.
    for (std::vector<TupleIndex>& stage : expectedStages)
        for (TupleIndex& tupleIndex : stage)
            tupleIndex = loadedIndexes[static_cast<size_t>(positions.get(tupleIndex) - 1)];
    // Positions beyond the records are refused as facts beyond the table.
    {
        DerivationManager loaded(m_memoryManager);
        ByteInputStream input(output.m_bytes);
        // The bound is exclusive, so 4 refuses the fact at position 4, while the loads below pass
        // 5 for the same section.
        EXPECT_EQ(INVALID_SECTION, messageOf([&]() { loaded.load(input, 4); }));
    }
    struct Case {
        const char* what;
        std::vector<TupleIndex> targets;    // by position 1 to 4
        bool renamed;
    };
    // The two refused cases would lose facts: one leaves position 3 without an index, the other
    // would put the lists of positions 1 and 3 both on index 40. renumberFacts reports them by
    // returning false.
    const Case cases[] = {
        { "distinct indexes", loadedIndexes, true },
        { "a position without an index", { 40, 11, 0, 30 }, false },
        { "two positions on one index", { 40, 11, 40, 30 }, false },
    };
    for (const Case& testCase : cases) {
        DerivationManager loaded(m_memoryManager);
        ByteInputStream input(output.m_bytes);
        loaded.load(input, 5);
        // Before the renaming, the lists are found under the positions 1 to 4, in the same order
        // as the original facts.
        EXPECT_EQ(expectedFacts, factLists(loaded, { 1, 2, 3, 4 })) << testCase.what;
        TupleIndexRenumbering loadedTupleIndexes(m_memoryManager);
        ASSERT_TRUE(loadedTupleIndexes.initialize(5));
        for (size_t position = 0; position < testCase.targets.size(); ++position)
            loadedTupleIndexes.set(position + 1, testCase.targets[position]);
        ASSERT_EQ(testCase.renamed, loaded.renumberFacts(loadedTupleIndexes)) << testCase.what;
        if (!testCase.renamed)
            continue;
        EXPECT_EQ(expectedFacts, factLists(loaded, loadedIndexes));
        EXPECT_EQ(expectedStages, stageLists(loaded, 3));
        EXPECT_EQ(m_manager.getNextDerivationIndex(), loaded.getNextDerivationIndex());
        EXPECT_EQ(m_manager.getLiveDerivationCount(), loaded.getLiveDerivationCount());
        EXPECT_EQ(m_manager.getFreeDerivationHead(), loaded.getFreeDerivationHead());
        // The renamed lists take further changes.
        loaded.removeDerivation(11, 2, 5);
        EXPECT_EQ(0u, loaded.getDerivationCount(11, 2));
        loaded.addDerivation(30, 4);
        EXPECT_EQ(1u, loaded.getDerivationCount(30, 4));
    }
    // A fact list of an index that the positions leave out is named.
    positions.set(7, 0);
    EXPECT_EQ(7u, m_manager.findUnpositionedFact(positions));
}

// The identity maps nothing: a table without holes saves as before.
TEST_F(DerivationManagerTest, TheIdentityPositionsWriteTheSectionAsItIs) {
    m_manager.addDerivation(1, 0);
    m_manager.addDerivation(2, 1);
    // Left without initialize() on purpose: in that state the renumbering acts as the identity for
    // saving, checking and renaming.
    TupleIndexRenumbering identity(m_memoryManager);
    ByteOutputStream output;
    m_manager.save(output, identity);
    EXPECT_EQ(save(), output.m_bytes);
    EXPECT_EQ(0u, m_manager.findUnpositionedFact(identity));
    EXPECT_TRUE(m_manager.renumberFacts(identity));
    EXPECT_EQ(1u, m_manager.getDerivationCount(2, 1));
}

TEST_F(DerivationManagerTest, GrowthBeyondTheBudgetIsAnErrorNotAWrite) {
    // A budget of 64 KiB. The first call fails on a single fact because its index alone demands
    // far too large a table; the second fails by growing step by step.
    MemoryManager smallBudget(1 << 16);
    DerivationManager manager(smallBudget);
    ASSERT_TRUE(manager.initialize());
    EXPECT_EQ("Memory exhausted.", messageOf([&]() { manager.addDerivation(uint64_t(1) << 20, 0); }));
    EXPECT_EQ("Memory exhausted.", messageOf([&]() {
        for (TupleIndex tupleIndex = 1; tupleIndex < 4000; ++tupleIndex)
            manager.addDerivation(tupleIndex, 0);
    }));
    // The additions that succeeded before the failure are kept, so running out of memory does not
    // empty the manager.
    EXPECT_GT(manager.getLiveDerivationCount(), 0u);
}

TEST(TupleIndexSetTest, WalksAreNewestFirstAndDropFormerMembersLazily) {
    MemoryManager memoryManager(uint64_t(1) << 32);
    TupleIndexSet set(memoryManager);
    ASSERT_TRUE(set.initialize());
    // The walk is not a pure read: it unlinks former members as it meets them, so where a walk
    // takes place between remove and add decides the order seen later.
    const auto walk = [&]() {
        std::vector<TupleIndex> members;
        set.forEach([&](TupleIndex tupleIndex) { members.push_back(tupleIndex); });
        return members;
    };
    set.add(5);
    set.add(7);
    set.add(9);
    EXPECT_EQ((std::vector<TupleIndex>{ 9, 7, 5 }), walk());
    // With no walk between the removal and the addition, 7 is still linked and simply becomes a
    // member again in its old place. After the next removal a walk unlinks it, so adding it then
    // puts it at the front.
    set.remove(7);
    set.add(7);
    EXPECT_EQ((std::vector<TupleIndex>{ 9, 7, 5 }), walk());
    set.remove(7);
    EXPECT_EQ((std::vector<TupleIndex>{ 9, 5 }), walk());
    set.add(7);
    EXPECT_EQ((std::vector<TupleIndex>{ 7, 9, 5 }), walk());
    EXPECT_EQ(3u, set.getMemberCount());
    EXPECT_FALSE(set.contains(6));
    // An index far beyond those added must be answered with false, not looked up past the end of
    // the stored entries.
    EXPECT_FALSE(set.contains(1000));
}

TEST(SemiNaiveEvaluationStateTest, AdvanceMakesTheNewEntriesTheWindow) {
    MemoryManager memoryManager(uint64_t(1) << 32);
    SemiNaiveEvaluationState state(memoryManager);
    ASSERT_TRUE(state.initialize());
    state.append(4);
    state.append(2);
    // A tuple that is already logged is not appended again, so the log size stays at 2.
    state.append(4);
    EXPECT_EQ(2u, state.getLogSize());
    EXPECT_FALSE(state.isInC(4));
    state.advanceStage();
    EXPECT_TRUE(state.isInC(4) && state.isInD(4) && state.isInD(2));
    // Appending logs 8 at once but leaves it outside the window until the next advance. That
    // advance makes 8 the whole window, while 4 leaves isInD and stays in isInC.
    state.append(8);
    EXPECT_TRUE(state.isLogged(8));
    EXPECT_FALSE(state.isInC(8));
    state.advanceStage();
    EXPECT_TRUE(state.isInD(8));
    EXPECT_FALSE(state.isInD(4));
    EXPECT_TRUE(state.isInC(4));
    // Nothing was appended since the last advance, so the window becomes empty. That is the state
    // in which no unprocessed tuples remain.
    state.advanceStage();
    EXPECT_EQ(0u, state.getWindowSize());
    EXPECT_TRUE(state.isInC(8));
    EXPECT_FALSE(state.isInD(8));
    EXPECT_FALSE(state.hasUnprocessedTuples());
}

}
