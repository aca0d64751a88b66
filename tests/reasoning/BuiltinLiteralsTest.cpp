// Rules with BIND and FILTER body literals: they fire, take part in
// recursion and incremental removal, and feed stratification.

#include <gtest/gtest.h>

#include "ReasoningTestSupport.h"

namespace {

// Resolves the integer literal to its dictionary ID. Holding facts are compared as IDs, so a value
// computed by ?n + 1 must end up under the same ID as the literal built here.
ResourceID integer(TestStore& store, int value) {
    return store.getDataStore().getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, LITERAL, std::to_string(value), "http://www.w3.org/2001/XMLSchema#integer");
}

TEST(BuiltinLiteralsTest, AFilterKeepsOnlyTheMatchesThatPassIt) {
    TestStore store;
    store.addRules("[?x, ex:other, ?y] :- [?x, ex:r, ?y], FILTER(?x != ?y) .");
    store.scheduleAddition(store.triple("a", "r", "a"));
    store.scheduleAddition(store.triple("a", "r", "b"));
    ASSERT_TRUE(store.materialize());
    // (a r a) fails ?x != ?y, so just (a r b) yields an ex:other fact. Deleting (a r b) later
    // takes that fact along.
    EXPECT_EQ((TripleSet{ store.triple("a", "r", "a"), store.triple("a", "r", "b"), store.triple("a", "other", "b") }), store.getHoldingFacts());
    ASSERT_TRUE(store.scheduleDeletion(store.triple("a", "r", "b")));
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ((TripleSet{ store.triple("a", "r", "a") }), store.getHoldingFacts());
}

TEST(BuiltinLiteralsTest, ABindThatComputesValuesRecursesAndUnwinds) {
    TestStore store;
    // The FILTER ends the recursion: 0 to 4 pass ?n < 5 and yield 1 to 5, while 5 is stopped.
    // Without it each new value would yield the next one without end.
    store.addRules("[?x, ex:value, ?m] :- [?x, ex:value, ?n], FILTER(?n < 5), BIND(?n + 1 AS ?m) .");
    const ResourceID a = store.id("a");
    const ResourceID value = store.id("value");
    store.scheduleAddition(Triple{ a, value, integer(store, 0) });
    ASSERT_TRUE(store.materialize());
    TripleSet expected;
    for (int number = 0; number <= 5; ++number)
        expected.insert(Triple{ a, value, integer(store, number) });
    EXPECT_EQ(expected, store.getHoldingFacts());
    // From 3 the chain is also explicit; without 0 only 3 to 5 remain.
    store.scheduleAddition(Triple{ a, value, integer(store, 3) });
    ASSERT_TRUE(store.materialize());
    // 3 was already derived, so stating it as well changes its support but not the set of holding
    // facts.
    EXPECT_EQ(expected, store.getHoldingFacts());
    store.scheduleDeletion(Triple{ a, value, integer(store, 0) });
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ((TripleSet{ Triple{ a, value, integer(store, 3) }, Triple{ a, value, integer(store, 4) }, Triple{ a, value, integer(store, 5) } }), store.getHoldingFacts());
}

TEST(BuiltinLiteralsTest, ABindOntoABoundVariableCompares) {
    TestStore store;
    // In the first rule the atom already binds ?y, so BIND acts as the test ?x = ?y. In the
    // second, ?z has no other source, so BIND gives it the value ex:k.
    store.addRules("[?x, ex:same, ?y] :- [?x, ex:r, ?y], BIND(?x AS ?y) .\n[?x, ex:tagged, ?z] :- BIND(ex:k AS ?z), [?x, ex:r, ?y] .");
    store.scheduleAddition(store.triple("a", "r", "a"));
    store.scheduleAddition(store.triple("a", "r", "b"));
    ASSERT_TRUE(store.materialize());
    const TripleSet holding = store.getHoldingFacts();
    EXPECT_EQ(1u, holding.count(store.triple("a", "same", "a")));
    EXPECT_EQ(0u, holding.count(store.triple("a", "same", "b")));
    EXPECT_EQ(1u, holding.count(store.triple("a", "tagged", "k")));
    // Two explicit facts, one ex:same and one ex:tagged. Both edges yield (a tagged k), which
    // counts once.
    EXPECT_EQ(4u, holding.size());
}

TEST(BuiltinLiteralsTest, FactsOnlyAnAllVariableAtomMatchesReachItsStratum) {
    // The FILTER's pattern feeds the component of all triple patterns, which
    // thus lies in stratum 1; (a p b) matches no pattern with a constant.
    TestStore store;
    // The derived (a q b) matches the all-variable atom as well, but the FILTER rejects it because
    // its ?y is ex:q.
    store.addRules("[?x, ex:q, ?z] :- [?x, ?y, ?z], FILTER(?y != ex:q) .");
    store.scheduleAddition(store.triple("a", "p", "b"));
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ(2u, store.getEngine().getDerivationManagers().size());
    EXPECT_EQ((TripleSet{ store.triple("a", "p", "b"), store.triple("a", "q", "b") }), store.getHoldingFacts());
    ASSERT_TRUE(store.scheduleDeletion(store.triple("a", "p", "b")));
    ASSERT_TRUE(store.materialize());
    EXPECT_TRUE(store.getHoldingFacts().empty());
}

}
