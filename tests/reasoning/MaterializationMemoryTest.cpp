// What a materialisation holds in memory, and where: the lists and sets that
// grow with the facts are charged against the store's memory budget, so
// that a run the budget cannot hold fails with "Memory exhausted." instead
// of taking memory the budget knows nothing of (in a memory cgroup, memory
// the kernel ends the process for).

#include <gtest/gtest.h>

#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "ReasoningTestSupport.h"
#include "reasoning/DerivationManager.h"
#include "reasoning/JoinArrays.h"
#include "reasoning/Reasoner.h"
#include "reasoning/RuleIndex.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"
#include "tests/support/ShortageText.h"

namespace {

// The bytes the process has taken from the heap, both from its arenas and
// in mappings of their own.
uint64_t getHeapBytesInUse() {
    const struct mallinfo2 information = ::mallinfo2();
    return static_cast<uint64_t>(information.uordblks) + static_cast<uint64_t>(information.hblkhd);
}

// Notes the heap and the store's charged bytes when the run starts (after
// the rules are compiled) and when the first stratum starts (after the run
// has sorted out the explicit changes).
class ExplicitChangesMonitor : public EmptyMaterializationMonitor {

public:

    explicit ExplicitChangesMonitor(const MemoryManager& memoryManager) : m_memoryManager(memoryManager) {
    }

    void materializationStarted() override {
        m_heapAtStart = getHeapBytesInUse();
        m_chargedAtStart = m_memoryManager.getUsedBytes();
        m_seenFirstStratum = false;
    }

    void stratumStarted(uint16_t) override {
        if (m_seenFirstStratum)
            return;
        m_seenFirstStratum = true;
        m_heapGrowth = static_cast<int64_t>(getHeapBytesInUse()) - static_cast<int64_t>(m_heapAtStart);
        m_chargedGrowth = static_cast<int64_t>(m_memoryManager.getUsedBytes()) - static_cast<int64_t>(m_chargedAtStart);
    }

    bool m_seenFirstStratum = false;
    int64_t m_heapGrowth = 0;
    int64_t m_chargedGrowth = 0;

private:

    const MemoryManager& m_memoryManager;
    uint64_t m_heapAtStart = 0;
    uint64_t m_chargedAtStart = 0;

};

constexpr int NUMBER_OF_FACTS = 20000;

class MaterializationMemoryTest : public ::testing::TestWithParam<const char*> {
};

// The facts of a first run (the whole table is compared with the counts)
// and of a later one (only the queued facts are), one change per fact.
TEST_P(MaterializationMemoryTest, TheExplicitChangesOfARunAreChargedToTheBudgetNotTakenFromTheHeap) {
    TestStore store(GetParam());
    store.addRules("[?x, ex:q, ?y] :- [?x, ex:r, ?y], [?y, ex:t, ?x] .");
    for (const char* round : { "first", "later" }) {
        for (int index = 0; index < NUMBER_OF_FACTS; ++index)
            ASSERT_TRUE(store.scheduleAddition(store.triple(std::string(round) + "s" + std::to_string(index), "r", std::string(round) + "o" + std::to_string(index))));
        ExplicitChangesMonitor monitor(store.getDataStore().getMemoryManager());
        ASSERT_TRUE(store.materialize(monitor, false));
        ASSERT_TRUE(monitor.m_seenFirstStratum);
        EXPECT_LT(monitor.m_heapGrowth, NUMBER_OF_FACTS) << round << " run: the changes went to the heap";
        EXPECT_GE(monitor.m_chargedGrowth, static_cast<int64_t>(NUMBER_OF_FACTS * sizeof(TupleIndex))) << round << " run: the changes were not charged";
    }
    EXPECT_EQ(static_cast<size_t>(2 * NUMBER_OF_FACTS), store.getHoldingFacts().size());
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, MaterializationMemoryTest, ::testing::Values("seq", "par-simple-nn"), [](const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

// The sets of the semi-naive evaluation keep a bit per tuple index up to
// the largest one they met; those bits count against the budget as the
// sets' lists do, and a set whose bits do not fit refuses the tuple.
constexpr TupleIndex FAR_TUPLE_INDEX = 40000000;           // 5 MB of bits per bit set
constexpr uint64_t SMALL_BUDGET = 4 << 20;

TEST(MaterializationMemoryBitsTest, AnEvaluationStateWhoseBitsExceedTheBudgetRefusesTheTuple) {
    MemoryManager memoryManager(SMALL_BUDGET);
    SemiNaiveEvaluationState state(memoryManager);
    ASSERT_TRUE(state.initialize());
    state.append(7);
    EXPECT_THROW(state.append(FAR_TUPLE_INDEX), RDFStoreException);
    EXPECT_FALSE(state.isLogged(FAR_TUPLE_INDEX));
    EXPECT_EQ(1u, state.getLogSize());
    EXPECT_LE(memoryManager.getUsedBytes(), SMALL_BUDGET);
    state.advanceStage();
    EXPECT_TRUE(state.isInD(7));
}

TEST(MaterializationMemoryBitsTest, TheBitsOfATupleIndexSetAreChargedWithItsLinks) {
    constexpr TupleIndex tupleIndex = 1000000;
    MemoryManager memoryManager(64 << 20);
    TupleIndexSet set(memoryManager);
    ASSERT_TRUE(set.initialize());
    set.add(tupleIndex);
    // A link per tuple index up to it, and two bit sets.
    EXPECT_GE(memoryManager.getUsedBytes(), (tupleIndex + 1) * sizeof(uint64_t) + 2 * (tupleIndex / 8));
    MemoryManager smallManager(SMALL_BUDGET);
    TupleIndexSet smallSet(smallManager);
    ASSERT_TRUE(smallSet.initialize());
    smallSet.add(7);
    EXPECT_THROW(smallSet.add(FAR_TUPLE_INDEX), RDFStoreException);
    EXPECT_FALSE(smallSet.contains(FAR_TUPLE_INDEX));
    EXPECT_EQ(1u, smallSet.getMemberCount());
    EXPECT_LE(smallManager.getUsedBytes(), SMALL_BUDGET);
}

TEST(MaterializationMemoryBitsTest, BitsThatFitAreChargedAndGivenBack) {
    MemoryManager memoryManager(64 << 20);
    {
        SemiNaiveEvaluationState state(memoryManager);
        ASSERT_TRUE(state.initialize());
        state.append(FAR_TUPLE_INDEX);
        // Three bit sets of at least 5 MB each, and a page of the log.
        EXPECT_GE(memoryManager.getUsedBytes(), 3 * (FAR_TUPLE_INDEX / 8));
        ASSERT_TRUE(state.initialize());
        EXPECT_GE(memoryManager.getUsedBytes(), 3 * (FAR_TUPLE_INDEX / 8)) << "the bits are kept for reuse";
    }
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

// The table of the join arrays' keys grows with the keys that a stage
// opens; it is charged as the arrays are, and a key that does not fit is
// walked (no entry) rather than entered past the budget.
TEST(MaterializationMemoryJoinArraysTest, TheKeyTableIsChargedAndAKeyBeyondTheBudgetIsWalked) {
    constexpr uint64_t numberOfKeys = 10000;
    const int step = 0;
    MemoryManager memoryManager(64 << 20);
    {
        JoinArrays joinArrays(memoryManager);
        ASSERT_TRUE(joinArrays.initialize());
        for (uint64_t key = 0; key < numberOfKeys; ++key)
            ASSERT_NE(nullptr, joinArrays.findOrEnter(&step, key));
        // At most half full.
        EXPECT_GE(memoryManager.getUsedBytes(), 2 * numberOfKeys * sizeof(JoinArrays::Key));
        ASSERT_TRUE(joinArrays.initialize());
        EXPECT_EQ(0u, memoryManager.getUsedBytes()) << "a fresh start gives the keys back";
        ASSERT_NE(nullptr, joinArrays.findOrEnter(&step, 1));
    }
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
    constexpr uint64_t smallBudget = 64 << 10;
    MemoryManager smallManager(smallBudget);
    JoinArrays joinArrays(smallManager);
    ASSERT_TRUE(joinArrays.initialize());
    uint64_t entered = 0;
    for (uint64_t key = 0; key < numberOfKeys; ++key)
        if (joinArrays.findOrEnter(&step, key) != nullptr)
            ++entered;
    EXPECT_LT(entered, numberOfKeys);
    EXPECT_GT(entered, 0u);
    EXPECT_LE(smallManager.getUsedBytes(), smallBudget);
}

// A reasoner whose bookkeeping cannot be reserved (here: a manager whose
// regions may reserve no item) fails with its fixed message, and below it
// the shortage names what could not be set up.
TEST(MaterializationMemoryInitializationTest, ABookkeepingThatCannotBeReservedIsNamedBelowTheFixedMessage) {
    TestStore store;
    std::vector<std::unique_ptr<DerivationManager>> derivationManagers;
    std::vector<std::unique_ptr<RuleIndex>> recursiveRuleIndexes;
    std::vector<std::unique_ptr<RuleIndex>> nonRecursiveRuleIndexes;
    MemoryManager noRoom(2);
    Reasoner reasoner(derivationManagers, recursiveRuleIndexes, nonRecursiveRuleIndexes, store.getDataStore(), store.getTable(), noRoom);
    try {
        reasoner.initialize();
        FAIL() << "the reasoner was set up";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Error during the materialisation initializaiton.", exception.getMessage());
        EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
        ASSERT_EQ(1u, exception.getCauses().size());
        EXPECT_EQ("Memory exhausted. / The SemiNaiveEvaluationState of the reasoner cannot be set up.", describeShortage(exception.getCauses()[0]));
    }
}

}
