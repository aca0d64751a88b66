// BIND, FILTER and EXISTS as steps of compiled plans, valuation caches
// that must not replay stale or partial answers, and clones of compiled
// plans run on another thread.

#include <thread>

#include <gtest/gtest.h>

#include "QueryTestSupport.h"
#include "querying/QueryIterator.h"
#include "querying/ValuationCache.h"

namespace {

class ExpressionStepTest : public QueryTest {

protected:

    ExpressionStepTest() {
        load(R"(
:a :age 30 . :b :age 25 . :c :age 35 .
:a :knows :b , :c . :b :knows :c . :c :knows :d .
:a :worksFor :x . :c :worksFor :y .
:a a :Person . :b a :Person . :c a :Person . :d a :Person .
:a :name "Ann" .
)");
    }

    static QueryOptions everyOption(bool bushy) {
        QueryOptions options;
        options.m_bushy = bushy;
        return options;
    }

};

TEST_F(ExpressionStepTest, BindThenFilterInOneGroup) {
    for (bool bushy : { false, true }) {
        EXPECT_EQ((Answers{ { ":a 31", 1 }, { ":c 36", 1 } }), answersOf("SELECT ?x ?m WHERE { ?x :age ?n BIND (?n + 1 AS ?m) FILTER (?m > 26) }", everyOption(bushy)));
        // A BIND whose expression has no value drops the tuple.
        EXPECT_EQ(Answers(), answersOf("SELECT ?x ?m WHERE { ?x :age ?n BIND (?n / 0 AS ?m) }", everyOption(bushy)));
        // The undefined value binds nothing and lets the tuple pass.
        EXPECT_EQ((Answers{ { ":a \"Ann\"", 1 }, { ":b UNDEF", 1 }, { ":c UNDEF", 1 } }), answersOf("SELECT ?x ?u WHERE { ?x :age ?n OPTIONAL { ?x :name ?v } BIND (?v AS ?u) }", everyOption(bushy)));
        // An IRI has no effective boolean value.
        EXPECT_EQ(Answers(), answersOf("SELECT ?x WHERE { ?x :knows ?y FILTER (?y) }", everyOption(bushy)));
    }
}

TEST_F(ExpressionStepTest, TheValuesABindComputesStayOutOfTheDictionary) {
    // Only the query's constant 1000 is interned; the three sums are values
    // of the query's own.
    const ResourceID nextResourceID = dataStore->getDictionary().getNextResourceID();
    EXPECT_EQ((Answers{ { "1030", 1 }, { "1025", 1 }, { "1035", 1 } }), answersOf("SELECT ?m WHERE { ?x :age ?n BIND (?n + 1000 AS ?m) }"));
    EXPECT_EQ(nextResourceID + 1, dataStore->getDictionary().getNextResourceID());
}

TEST_F(ExpressionStepTest, BindOntoABoundVariableCompares) {
    QueryOptions options = everyOption(false);
    options.m_distinctThroughout = false;
    const std::string query = "SELECT ?x WHERE { ?x :age ?n BIND (IF(?x = :a, 30, 25) AS ?n) }";
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf(query, options));
    EXPECT_NE(std::string::npos, planOf(query, options).find("BindCompareTupleIterator(?n, ?x, :a, 30, 25)"));
    // A value the dictionary does not hold is never equal.
    EXPECT_EQ(Answers(), answersOf("SELECT ?x WHERE { ?x :age ?n BIND (?n + 999999 AS ?n) }", options));
}

TEST_F(ExpressionStepTest, ExistenceTestsAreCorrelatedWithTheOuterVariables) {
    for (bool bushy : { false, true }) {
        EXPECT_EQ((Answers{ { ":a", 1 }, { ":c", 1 } }), answersOf("SELECT ?x WHERE { ?x a :Person FILTER EXISTS { ?x :worksFor ?w } }", everyOption(bushy)));
        EXPECT_EQ((Answers{ { ":b", 1 }, { ":d", 1 } }), answersOf("SELECT ?x WHERE { ?x a :Person FILTER NOT EXISTS { ?x :worksFor ?w } }", everyOption(bushy)));
        // The pattern reads a variable the group binds elsewhere.
        EXPECT_EQ((Answers{ { ":a :b", 1 }, { ":c :d", 1 } }), answersOf("SELECT ?x ?y WHERE { ?x :knows ?y FILTER NOT EXISTS { ?y :worksFor ?w } FILTER EXISTS { ?x :worksFor ?v } }", everyOption(bushy)));
        // Inside an OPTIONAL part, the test reads the main part's values.
        EXPECT_EQ((Answers{ { ":a :c", 1 }, { ":b :c", 1 }, { ":c UNDEF", 1 } }),
            answersOf("SELECT ?x ?y WHERE { ?x :age ?n OPTIONAL { ?x :knows ?y FILTER EXISTS { ?y :worksFor ?w } } }", everyOption(bushy)));
    }
}

TEST_F(ExpressionStepTest, ExistenceTestsInsideExpressions) {
    for (bool bushy : { false, true }) {
        EXPECT_EQ((Answers{ { ":a \"true\"^^xsd:boolean", 1 }, { ":b \"false\"^^xsd:boolean", 1 }, { ":c \"true\"^^xsd:boolean", 1 }, { ":d \"false\"^^xsd:boolean", 1 } }),
            answersOf("SELECT ?x ?b WHERE { ?x a :Person BIND (EXISTS { ?x :worksFor ?w } AS ?b) }", everyOption(bushy)));
        EXPECT_EQ((Answers{ { ":a", 1 }, { ":c", 1 }, { ":d", 1 } }),
            answersOf("SELECT ?x WHERE { ?x a :Person FILTER (EXISTS { ?x :worksFor ?w } || NOT EXISTS { ?x :age ?n }) }", everyOption(bushy)));
    }
}

TEST_F(ExpressionStepTest, AVariableOnlyTheTestMentionsIsLocalToIt) {
    // ?w occurs in the pattern only: it neither delays the FILTER nor joins
    // it to anything, and the test leaves no binding behind.
    for (bool bushy : { false, true }) {
        EXPECT_EQ((Answers{ { ":b :c", 1 } }), answersOf("SELECT ?x ?y WHERE { ?x :knows ?y FILTER NOT EXISTS { ?x :worksFor ?w } }", everyOption(bushy)));
        EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT ?x WHERE { ?x :age ?n FILTER EXISTS { ?x :knows ?w . ?w :age ?m FILTER (?m > 20) } }", everyOption(bushy)));
    }
    QueryOptions options = everyOption(false);
    options.m_distinctThroughout = false;
    options.m_expandEquality = false;
    EXPECT_EQ(
        "QueryIterator(?x*, ?y*)\n"
        "    NestedIndexLoopJoinIterator(?x*, ?y*)\n"
        "        TripleTableIterator(?x*, :knows, ?y*)\n"
        "        FilterTupleIterator(?x, ?w)\n",
        planOf("SELECT ?x ?y WHERE { ?x :knows ?y FILTER NOT EXISTS { ?x :worksFor ?w } }", options));
}

TEST_F(ExpressionStepTest, ChainedOptionalPartsUnderDistinctNodesKeepEveryAnswer) {
    // The second OPTIONAL part reads ?z, which the first may leave unbound:
    // its distinct node must answer each value of ?z on its own.
    load(R"(
:p1 :p :o1 . :p1 :q :z1 . :z1 :r :w1 .
:p2 :p :o2 . :p2 :q :z2 . :z2 :r :w2 .
:p3 :p :o3 .
)");
    // Where ?z is unbound the second part matches any ?z.
    const std::string query = "SELECT * WHERE { ?x :p ?y OPTIONAL { ?x :q ?z } OPTIONAL { ?z :r ?w } }";
    const Answers expected{ { ":p1 :o1 :z1 :w1", 1 }, { ":p2 :o2 :z2 :w2", 1 }, { ":p3 :o3 :z1 :w1", 1 }, { ":p3 :o3 :z2 :w2", 1 } };
    EXPECT_EQ(expected, referenceAnswersOf(query));
    for (bool bushy : { false, true })
        EXPECT_EQ(expected, answersOf(query, everyOption(bushy)));
}

TEST_F(ExpressionStepTest, DistinctSubqueriesInsideExistenceTestsAreFreshInEveryRun) {
    const std::string query = "SELECT ?x WHERE { ?x a :Person FILTER EXISTS { SELECT DISTINCT ?x WHERE { ?x :worksFor ?w } } }";
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = compile(query, QueryOptions(), termArray);
    // The root reaches the cache inside the test, besides its own nodes'.
    size_t nestedCaches = 0;
    for (const ValuationCache* cache : static_cast<QueryIterator<false>&>(*root).getValuationCaches())
        nestedCaches += (cache->getNumberOfInputValues() == 1 && cache->getNumberOfOutputValues() == 0) ? 1 : 0;
    EXPECT_EQ(1u, nestedCaches);
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":c", 1 } }), run(*root));
    // New data, the same plan: the test must not replay the first run.
    load(":b :worksFor :x .");
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 }, { ":c", 1 } }), run(*root));
}

TEST_F(ExpressionStepTest, ClonedPlansRunOnTheirOwnBuffers) {
    const std::string query =
        "SELECT ?x ?y ?m WHERE { ?x a :Person OPTIONAL { ?x :knows ?y FILTER NOT EXISTS { ?y :worksFor ?w } } "
        "{ ?x :age ?n BIND (?n + 1 AS ?m) } UNION { ?x :worksFor ?m } VALUES ?x { :a :b :c :d } FILTER EXISTS { SELECT DISTINCT ?x WHERE { ?x :knows ?v } } }";
    const Answers expected = referenceAnswersOf(query);
    EXPECT_FALSE(expected.empty());
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = compile(query, QueryOptions(), termArray);
    EXPECT_EQ(expected, run(*root));
    std::vector<ResourceID>* const cloneBuffer = new std::vector<ResourceID>(root->getArgumentsBuffer());
    CloneReplacements cloneReplacements;
    cloneReplacements.addReplacement(&root->getArgumentsBuffer(), cloneBuffer);
    std::unique_ptr<TupleIterator> clone = root->clone(cloneReplacements);
    EXPECT_EQ(cloneBuffer, &clone->getArgumentsBuffer());
    // The clone runs on another thread; its answers and the original's agree.
    Answers cloneAnswers;
    std::thread([&]() { cloneAnswers = run(*clone); }).join();
    EXPECT_EQ(expected, cloneAnswers);
    EXPECT_EQ(expected, run(*root));
    // Destroying the original leaves the clone whole.
    root.reset();
    EXPECT_EQ(expected, run(*clone));
}

}
