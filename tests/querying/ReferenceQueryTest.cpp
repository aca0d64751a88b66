// Plans compared with the naive reference evaluator over a small store, for
// a table of queries that covers every operator, in every combination of
// left-deep or bushy plans, distinct nodes on or off, and exact cardinality
// on or off (then the rows are compared without their multiplicities).

#include <gtest/gtest.h>

#include "QueryTestSupport.h"

namespace {

// People who know each other, their ages and employers, and a few typed
// resources; repeated patterns give duplicates and several join paths.
const char* const DATA = R"(
:a :knows :b , :c .
:b :knows :c , :d .
:c :knows :a , :d .
:d :knows :e .
:e :knows :e .
:a :age 30 . :b :age 25 . :c :age 35 . :d :age 25 .
:a :worksFor :x . :b :worksFor :x . :c :worksFor :y . :e :worksFor :y .
:x :locatedIn :city1 . :y :locatedIn :city2 . :y :locatedIn :city3 .
:a a :Person . :b a :Person . :c a :Person . :d a :Robot .
:x a :Company . :y a :Company .
:a :name "Ann" . :b :name "Bob" . :c :name "Cid" .
)";

class ReferenceQueryTest : public QueryTest {

protected:

    ReferenceQueryTest() {
        load(DATA);
    }

    // Every option combination against the reference.
    void expectReferenceAnswers(const std::string& text) {
        SCOPED_TRACE(text);
        const Answers expected = referenceAnswersOf(text);
        for (bool bushy : { false, true })
            for (bool distinct : { false, true })
                for (bool exact : { true, false }) {
                    CompilerOptions options;
                    options.bushy = bushy;
                    options.distinctThroughout = distinct;
                    options.exactCardinality = exact;
                    SCOPED_TRACE(std::string(bushy ? "bushy" : "left-deep") + (distinct ? ", distinct" : ", no distinct") + (exact ? ", exact" : ", not exact"));
                    Answers actual;
                    try {
                        actual = answersOf(text, options);
                    }
                    catch (const RDFStoreException& exception) {
                        ADD_FAILURE() << exception.getMessage();
                        continue;
                    }
                    if (exact)
                        EXPECT_EQ(expected, actual);
                    else {
                        EXPECT_EQ(expected.size(), actual.size());
                        for (const auto& row : expected)
                            EXPECT_TRUE(actual.count(row.first) != 0) << row.first;
                    }
                }
    }

};

TEST_F(ReferenceQueryTest, BasicGraphPatterns) {
    const char* const queries[] = {
        "SELECT ?x ?y WHERE { ?x :knows ?y }",
        "SELECT ?x WHERE { ?x :knows ?y }",
        "SELECT ?y WHERE { :a :knows ?y }",
        "SELECT ?x ?z WHERE { ?x :knows ?y . ?y :knows ?z }",
        "SELECT ?x WHERE { ?x :knows ?x }",
        "SELECT ?x ?y ?z WHERE { ?x :knows ?y . ?y :knows ?z . ?z :knows ?x }",
        "SELECT ?p WHERE { :a ?p ?o }",
        "SELECT ?s ?p ?o WHERE { ?s ?p ?o }",
        "SELECT ?x ?c WHERE { ?x :worksFor ?w . ?w :locatedIn ?c . ?x a :Person }",
        "SELECT ?x ?y WHERE { ?x :age ?n . ?y :age ?n }",
        "SELECT ?x ?y WHERE { ?x a :Person . ?y a :Company }",
        "SELECT ?x WHERE { ?x :knows :d . ?x :worksFor ?w }",
        "SELECT ?x ?x WHERE { ?x :knows :c }",
        "SELECT :a ?y WHERE { :a :knows ?y }",
        "SELECT ?x WHERE { ?x :knows :nobody }",
        "SELECT ?x ?y WHERE { ?x :knows ?y . ?y a :Robot }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, GroundPatterns) {
    const char* const queries[] = {
        "SELECT WHERE { :a :knows :b }",
        "SELECT WHERE { :a :knows :e }",
        "SELECT ?y WHERE { :a :knows :b . :a :knows ?y }",
        "SELECT WHERE { }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, FilterAndBind) {
    const char* const queries[] = {
        "SELECT ?x ?n WHERE { ?x :age ?n FILTER (?n > 26) }",
        "SELECT ?x ?y WHERE { ?x :knows ?y . ?x :age ?n . ?y :age ?m FILTER (?n < ?m) }",
        "SELECT ?x ?m WHERE { ?x :age ?n BIND (?n + 1 AS ?m) }",
        "SELECT ?x ?m WHERE { ?x :age ?n BIND (?n * 2 AS ?m) FILTER (?m > 55) }",
        "SELECT ?x ?y WHERE { ?x :age ?n BIND (?n - 5 AS ?k) ?y :age ?k }",
        "SELECT ?x WHERE { ?x :name ?s FILTER (STRLEN(?s) = 3 && ?s != \"Bob\") }",
        "SELECT ?x ?d WHERE { ?x :knows ?y BIND (1 / 0 AS ?d) }",
        "SELECT ?x WHERE { ?x :age ?n FILTER (?n IN (25, 35)) }",
        "SELECT ?x ?t WHERE { ?x :knows ?y BIND (IF(?y = :c, \"c\", \"other\") AS ?t) }",
        "SELECT (?n + 10 AS ?m) WHERE { :a :age ?n }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, ExistenceTests) {
    const char* const queries[] = {
        "SELECT ?x WHERE { ?x a :Person FILTER EXISTS { ?x :worksFor ?w } }",
        "SELECT ?x WHERE { ?x a :Person FILTER NOT EXISTS { ?x :knows :d } }",
        "SELECT ?x ?y WHERE { ?x :knows ?y FILTER NOT EXISTS { ?y :knows ?x } }",
        "SELECT ?x WHERE { ?x :knows ?y FILTER EXISTS { ?y :worksFor ?w . ?w :locatedIn ?c } }",
        "SELECT ?x WHERE { ?x :age ?n FILTER NOT EXISTS { ?y :age ?m FILTER (?m > ?n) } }",
        "SELECT ?x WHERE { ?x :knows ?y FILTER EXISTS { SELECT DISTINCT ?y WHERE { ?y :knows ?z } } }",
        "SELECT ?w WHERE { ?w a :Company FILTER NOT EXISTS { ?p :worksFor ?w . ?p a :Robot } }",
        // A possibly bound variable inside the pattern.
        "SELECT ?x ?w WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } FILTER NOT EXISTS { ?w :locatedIn :city1 } }",
        "SELECT ?x ?w WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } FILTER EXISTS { ?y :knows ?v } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, Optional) {
    const char* const queries[] = {
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } }",
        "SELECT ?x ?n WHERE { ?x :knows ?y OPTIONAL { ?y :name ?n } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } OPTIONAL { ?w :locatedIn ?c } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w OPTIONAL { ?w :locatedIn ?c } } }",
        "SELECT ?x ?n WHERE { ?x :knows ?y OPTIONAL { ?y :age ?n FILTER (?n > 26) } }",
        "SELECT ?x WHERE { OPTIONAL { ?x :name ?n } }",
        "SELECT ?x ?y WHERE { ?x a :Robot OPTIONAL { ?x :name ?y } }",
        "SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?x :worksFor ?w } ?y :worksFor ?v OPTIONAL { ?v :locatedIn ?c } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, Union) {
    const char* const queries[] = {
        "SELECT ?x ?y WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?y } }",
        "SELECT ?x ?y ?z WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?z } }",
        "SELECT ?x ?c WHERE { ?x a :Person { ?x :worksFor ?w . ?w :locatedIn ?c } UNION { ?x :age ?c } }",
        "SELECT ?x ?y ?z WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?z } ?x :age ?n }",
        "SELECT ?x ?n ?z WHERE { { ?x :name ?n } UNION { ?x :worksFor ?w } ?x :knows ?z }",
        "SELECT ?x WHERE { { ?x a :Person } UNION { ?x a :Person } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, Minus) {
    const char* const queries[] = {
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?x a :Person } }",
        "SELECT ?x ?y WHERE { ?x :knows ?y MINUS { ?y :worksFor :x } }",
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?z a :Nothing } }",
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?z a :Robot } }",
        "SELECT ?x WHERE { ?x a :Person MINUS { ?x :worksFor :y } MINUS { ?x :age 25 } }",
        "SELECT ?x ?w WHERE { ?x a :Person OPTIONAL { ?x :worksFor ?w } MINUS { ?w :locatedIn :city1 } }",
        // The shared variable is projected away by the query.
        "SELECT ?x WHERE { ?x :knows ?y MINUS { ?y :worksFor ?z } }",
        "SELECT ?z WHERE { ?z :knows ?x { SELECT ?x WHERE { ?x :knows ?y MINUS { ?y a :Person } } } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, Values) {
    const char* const queries[] = {
        "SELECT ?x ?y WHERE { VALUES ?x { :a :d } ?x :knows ?y }",
        "SELECT ?x ?n WHERE { ?x :age ?n VALUES (?x ?n) { (:a 30) (:b UNDEF) (:c 99) } }",
        "SELECT ?x WHERE { VALUES ?x { :a :a } }",
        "SELECT ?x WHERE { VALUES ?x { } }",
        "SELECT ?x ?y WHERE { VALUES (?x ?y) { (:a UNDEF) (UNDEF :c) } ?x :knows ?y }",
        "SELECT ?x ?y WHERE { ?x :knows ?y VALUES ?y { :c UNDEF } }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

TEST_F(ReferenceQueryTest, Subqueries) {
    const char* const queries[] = {
        "SELECT ?x ?c WHERE { ?x a :Person { SELECT ?x ?c WHERE { ?x :worksFor ?w . ?w :locatedIn ?c } } }",
        "SELECT ?x WHERE { { SELECT DISTINCT ?x WHERE { ?x :knows ?y } } }",
        "SELECT ?y WHERE { ?x :knows ?y { SELECT ?x WHERE { ?x :age 25 } } }",
        "SELECT ?x ?y WHERE { { SELECT ?x WHERE { ?x :knows ?y } } ?x :knows ?y }",
        "SELECT DISTINCT ?x WHERE { ?x :knows ?y . ?y :knows ?z }",
    };
    for (const char* query : queries)
        expectReferenceAnswers(query);
}

}
