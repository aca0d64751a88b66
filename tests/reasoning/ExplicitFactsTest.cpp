// How facts become and stop being explicit, and what a materialisation
// makes of it: scheduled both ways before a run, added at once, made
// explicit, deleted after any of these; and a run that fails half-way.

#include <gtest/gtest.h>

#include "ReasoningTestSupport.h"

namespace {

// Checks which facts hold after explicit facts are added, removed or promoted between
// materialisations. Most tests share a fixture whose store has one transitive rule over ex:r and
// repeat one cycle: change the explicit facts, materialise, then compare the holding facts with a
// hand-written set or with what a naive evaluator derives from the explicit ones. The final test
// instead makes runs throw partway and compares snapshots taken before and after.
const char* const TRANSITIVE_CLOSURE = "[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .";

class ExplicitFactsTest : public ::testing::Test {

protected:

    ExplicitFactsTest() : m_rules(m_store.addRules(TRANSITIVE_CLOSURE)) {
    }

    Triple r(const char* subject, const char* object) { return m_store.triple(subject, "r", object); }

    // Evaluates m_rules, not whatever rules the store has now, so a test that replaces the store's
    // rules must assign m_rules too before calling this.
    TripleSet expected() {
        NaiveEvaluator oracle(m_store.getDataStore().getDictionary(), m_rules);
        return oracle.materialize(m_store.getExplicitFacts());
    }

    // Must stay declared before m_rules: members are initialised in declaration order, and the
    // constructor fills m_rules by calling addRules on this store.
    TestStore m_store;
    std::vector<SmartPointer<const _Rule>> m_rules;

};

TEST_F(ExplicitFactsTest, AFactScheduledForAdditionAndDeletionBeforeARunChangesNothing) {
    // Running once on the empty store makes the run below a later one rather than the first.
    ASSERT_TRUE(m_store.materialize());
    ASSERT_TRUE(m_store.scheduleAddition(r("a", "b")));
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "b")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_TRUE(m_store.getHoldingFacts().empty());
}

TEST_F(ExplicitFactsTest, AFactScheduledTwiceIsCountedOnceAndGoesWithOneDeletion) {
    m_store.scheduleAddition(r("b", "c"));
    ASSERT_TRUE(m_store.materialize());
    ASSERT_TRUE(m_store.scheduleAddition(r("a", "b")));
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "b")));
    ASSERT_TRUE(m_store.scheduleAddition(r("a", "b")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ((TripleSet{ r("a", "b"), r("b", "c"), r("a", "c") }), m_store.getHoldingFacts());
    // One deletion is enough although the fact was scheduled for addition twice. (a r c) goes with
    // it, as its only derivation joined (a r b) with (b r c).
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "b")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ((TripleSet{ r("b", "c") }), m_store.getHoldingFacts());
}

TEST_F(ExplicitFactsTest, AnExplicitFactDeletedAndAddedAgainStays) {
    m_store.scheduleAddition(r("a", "b"));
    m_store.scheduleAddition(r("b", "c"));
    ASSERT_TRUE(m_store.materialize());
    // Unlike in the first test, the fact is already explicit from an earlier run here, and the
    // addition comes last, so (a r b) and the derived (a r c) both stay.
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "b")));
    ASSERT_TRUE(m_store.scheduleAddition(r("a", "b")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ((TripleSet{ r("a", "b"), r("b", "c"), r("a", "c") }), m_store.getHoldingFacts());
}

TEST_F(ExplicitFactsTest, FactsAddedAtOnceTakePartAndCanBeDeleted) {
    m_store.addAtOnce(r("a", "b"));
    m_store.addAtOnce(r("b", "c"));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ((TripleSet{ r("a", "b"), r("b", "c"), r("a", "c") }), m_store.getHoldingFacts());
    m_store.addAtOnce(r("c", "d"));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ(expected(), m_store.getHoldingFacts());
    // Cuts the chain a-b-c-d in the middle: (a r c), (b r d) and (a r d) all need this link, so
    // only the two outer facts remain.
    ASSERT_TRUE(m_store.scheduleDeletion(r("b", "c")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ((TripleSet{ r("a", "b"), r("c", "d") }), m_store.getHoldingFacts());
}

TEST_F(ExplicitFactsTest, AFactAddedAtOnceAndDeletedBeforeARunDoesNotHold) {
    ASSERT_TRUE(m_store.materialize());
    m_store.addAtOnce(r("a", "b"));
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "b")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_TRUE(m_store.getHoldingFacts().empty());
}

TEST_F(ExplicitFactsTest, FactsMadeExplicitSurviveTheDeletionOfTheirPremises) {
    m_store.scheduleAddition(r("a", "b"));
    m_store.scheduleAddition(r("b", "c"));
    ASSERT_TRUE(m_store.materialize());
    // Turns the derived (a r c) into an explicit fact, so it no longer depends on the two premises
    // deleted next.
    m_store.getDataStore().makeFactsExplicit();
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "b")));
    ASSERT_TRUE(m_store.scheduleDeletion(r("b", "c")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ((TripleSet{ r("a", "c") }), m_store.getHoldingFacts());
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "c")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_TRUE(m_store.getHoldingFacts().empty());
}

TEST_F(ExplicitFactsTest, NewRulesAfterClearingSeeTheFactsMadeExplicit) {
    m_store.scheduleAddition(r("a", "b"));
    m_store.scheduleAddition(r("b", "c"));
    ASSERT_TRUE(m_store.materialize());
    m_store.getDataStore().clearRulesAndMakeFactsExplicit();
    // Reassigning m_rules keeps expected() in step with the store, which no longer has the
    // transitive rule.
    m_rules = m_store.addRules("[?y, ex:s, ?x] :- [?x, ex:r, ?y] .");
    ASSERT_TRUE(m_store.materialize());
    const TripleSet holding = m_store.getHoldingFacts();
    // Three ex:r facts, including the formerly derived (a r c), plus one ex:s inverse for each.
    EXPECT_EQ(6u, holding.size()) << m_store.toString(holding);
    EXPECT_EQ(1u, holding.count(m_store.triple("c", "s", "a")));
    ASSERT_TRUE(m_store.scheduleDeletion(r("a", "c")));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ(expected(), m_store.getHoldingFacts());
}

TEST_F(ExplicitFactsTest, AHigherStratumSeesTheLaterStagesOfALowerOne) {
    // A separate store keeps the fixture's transitive rule over ex:r out of this test.
    TestStore store;
    store.addRules("[?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .\n[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:p, ?z] .");
    store.scheduleAddition(store.triple("a", "p", "b"));
    store.scheduleAddition(store.triple("b", "p", "c"));
    ASSERT_TRUE(store.materialize());
    // Stratum 0 is unchanged now and ends at its first advance; (a p c),
    // derived at its stage 1, must still join with the new fact.
    store.scheduleAddition(store.triple("z", "r", "a"));
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ(1u, store.getHoldingFacts().count(store.triple("z", "r", "c")));
    ASSERT_TRUE(store.scheduleDeletion(store.triple("z", "r", "a")));
    ASSERT_TRUE(store.materialize());
    // What remains is (a p b), (b p c) and (a p c); the ex:r facts derived from (z r a) went with
    // it.
    EXPECT_EQ(3u, store.getHoldingFacts().size());
}

// Throws from a rule instance once a number of them was seen: a run that
// fails half-way.
class FailingMonitor : public EmptyMaterializationMonitor {

public:

    explicit FailingMonitor(int failAt) : m_remaining(failAt) {
    }

    void ruleMatchedStarted(const RuleInfo&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) override {
        // With failAt 1 the first match throws; with 5, four matches pass first. The counter is
        // spent after throwing, so each failing run needs a new monitor.
        if (--m_remaining == 0)
            throw RDF_STORE_EXCEPTION("Simulated failure.");
    }

private:

    int m_remaining;

};

std::string describeCounts(DataStore& dataStore) {
    std::ostringstream output;
    dataStore.getDatalogEngine().getComponentStatistics()->print(output, "");
    return output.str();
}

TEST_F(ExplicitFactsTest, AFailedRunLeavesTheStoreAsItWas) {
    // Edges lead only from a smaller to a larger letter, so the graph starts without cycles. Pairs
    // whose character codes add up to a multiple of 3 are left out: a and b give 97 + 98 = 195 and
    // are skipped, b and c give 197 and are kept. Ten edges remain.
    for (const char* from : { "a", "b", "c", "d", "e" })
        for (const char* to : { "b", "c", "d", "e", "f" })
            if (std::string(from) < to && (from[0] + to[0]) % 3 != 0)
                m_store.scheduleAddition(r(from, to));
    // The first pass fails the store's very first run, the second a later run with a deletion and
    // an addition pending.
    for (const bool first : { true, false }) {
        if (!first) {
            ASSERT_TRUE(m_store.materialize());
            m_store.scheduleDeletion(r("b", "c"));
            // Closes a cycle, since (a r f) is among the initial edges.
            m_store.scheduleAddition(r("f", "a"));
        }
        // The snapshots are taken after scheduling, so the pending changes themselves do not show
        // up as a difference.
        const TripleSet holdingBefore = m_store.getHoldingFacts();
        const TripleSet explicitBefore = m_store.getExplicitFacts();
        const std::string countsBefore = describeCounts(m_store.getDataStore());
        // Each run must match at least 12 rule instances, or the last monitor would not throw and
        // the message check would fail.
        for (const int failAt : { 1, 5, 12 }) {
            FailingMonitor monitor(failAt);
            EXPECT_EQ("Simulated failure.", getExceptionMessage([&]() { m_store.materialize(monitor); })) << failAt;
            EXPECT_EQ(holdingBefore, m_store.getHoldingFacts()) << failAt;
            EXPECT_EQ(explicitBefore, m_store.getExplicitFacts()) << failAt;
            EXPECT_EQ(countsBefore, describeCounts(m_store.getDataStore())) << failAt;
        }
        // Nothing is scheduled again after the three failures, so this run works from the changes
        // that were pending before them.
        ASSERT_TRUE(m_store.materialize());
        EXPECT_EQ(expected(), m_store.getHoldingFacts()) << (first ? "first" : "incremental");
    }
}

}
