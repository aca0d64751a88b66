// A materialisation that Ctrl-C stops (util/Interruption.h) ends as one that
// fails: rolled back, so the store holds what it held before, and the next
// run gives what an uninterrupted one gives. A first materialisation that
// does not succeed leaves the rules open to change, so that a rule that
// cannot be materialised can be taken out again.

#include <gtest/gtest.h>

#include <string>

#include "reasoning/DatalogEngine.h"
#include "util/Interruption.h"

#include "ReasoningTestSupport.h"
#include "tests/support/ExceptionMessage.h"

namespace {

const char* const TRANSITIVE_CLOSURE = "[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .";
const char* const CROSS_PRODUCT = "[?x, ex:pair, ?y] :- [?x, ex:r, ?a], [?y, ex:r, ?b] .";

// Asks for the interruption when the run reaches the stage, as a Ctrl-C in
// the middle of a materialisation would.
class InterruptingMonitor : public EmptyMaterializationMonitor {

public:

    explicit InterruptingMonitor(uint64_t stage) noexcept : m_stage(stage) {
    }

    void stageStarted(uint64_t stage) override {
        if (stage == m_stage)
            requestInterruption();
    }

private:

    const uint64_t m_stage;

};

class InterruptedMaterialisationTest : public ::testing::TestWithParam<const char*> {

protected:

    void TearDown() override {
        clearInterruptionRequest();
    }

    // A chain ex:n<from> ex:r ... ex:n<to>, scheduled for addition.
    static void scheduleChain(TestStore& store, int from, int to) {
        for (int index = from; index < to; ++index)
            ASSERT_TRUE(store.scheduleAddition(store.triple("n" + std::to_string(index), "r", "n" + std::to_string(index + 1))));
    }

    // Runs the materialisation inside a section, as the shell does, with a
    // Ctrl-C at the stage; returns the message it fails with.
    static std::string materializeInterrupted(TestStore& store, uint64_t stage) {
        InterruptingMonitor monitor(stage);
        const InterruptibleSection section;
        const std::string message = getExceptionMessage([&]() { (void)store.materialize(monitor); });
        clearInterruptionRequest();
        return message;
    }

};

TEST_P(InterruptedMaterialisationTest, AnInterruptedFirstRunLeavesNothingAndTheRulesCanStillChange) {
    TestStore store(GetParam());
    store.addRules(TRANSITIVE_CLOSURE);
    const std::vector<SmartPointer<const _Rule>> crossProduct = store.addRules(CROSS_PRODUCT);
    scheduleChain(store, 0, 12);
    EXPECT_EQ(INTERRUPTION_MESSAGE, materializeInterrupted(store, 2));
    EXPECT_TRUE(store.getHoldingFacts().empty());
    EXPECT_TRUE(store.getEngine().needsCompilation());
    // The rule that grows too much goes, and the run goes on without it.
    EXPECT_TRUE(store.getDataStore().removeRules(crossProduct));
    ASSERT_TRUE(store.materialize());
    const std::vector<SmartPointer<const _Rule>> remaining = parseRules(TRANSITIVE_CLOSURE, store.getLogicFactory());
    EXPECT_EQ(NaiveEvaluator(store.getDataStore().getDictionary(), remaining).materialize(store.getExplicitFacts()), store.getHoldingFacts());
    EXPECT_FALSE(store.getEngine().needsCompilation());
}

TEST_P(InterruptedMaterialisationTest, AnInterruptedLaterRunIsRolledBackAndTheNextOneCompletesIt) {
    TestStore store(GetParam());
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(TRANSITIVE_CLOSURE);
    scheduleChain(store, 0, 6);
    ASSERT_TRUE(store.materialize());
    const TripleSet before = store.getHoldingFacts();
    // Additions, then a deletion, each stopped half-way.
    scheduleChain(store, 6, 14);
    EXPECT_EQ(INTERRUPTION_MESSAGE, materializeInterrupted(store, 2));
    EXPECT_EQ(before, store.getHoldingFacts());
    EXPECT_FALSE(store.getEngine().needsCompilation()) << "an earlier run fixed the rules";
    ASSERT_TRUE(store.materialize());
    NaiveEvaluator evaluator(store.getDataStore().getDictionary(), rules);
    const TripleSet added = store.getHoldingFacts();
    EXPECT_EQ(evaluator.materialize(store.getExplicitFacts()), added);
    ASSERT_TRUE(store.scheduleDeletion(store.triple("n3", "r", "n4")));
    EXPECT_EQ(INTERRUPTION_MESSAGE, materializeInterrupted(store, 1));
    EXPECT_EQ(added, store.getHoldingFacts());
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ(evaluator.materialize(store.getExplicitFacts()), store.getHoldingFacts());
}

// A run outside every section (the C and Java interfaces, the endpoint)
// is never cut short by a request that the shell has not taken yet.
TEST_P(InterruptedMaterialisationTest, ARequestOutsideASectionLeavesTheRunAlone) {
    TestStore store(GetParam());
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(TRANSITIVE_CLOSURE);
    scheduleChain(store, 0, 6);
    requestInterruption();
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ(NaiveEvaluator(store.getDataStore().getDictionary(), rules).materialize(store.getExplicitFacts()), store.getHoldingFacts());
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, InterruptedMaterialisationTest, ::testing::Values("seq", "par-complex-nn"), [](const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

}
