// Queries over owl:sameAs classes: facts are stored over representatives;
// answers are expanded over the classes, projected variables count their
// class sizes, and the query's constants are normalised at each open while
// constant answers keep the form they are written in.

#include <gtest/gtest.h>

#include "QueryTestSupport.h"

namespace {

class EqualityQueryTest : public QueryTest {

protected:

    EqualityQueryTest() {
        load(R"(
:a :knows :r , :s .
:t :knows :r .
:r :age 30 .
)");
        // :r heads {:r, :m1, :m2}; :t heads {:t, :u}.
        EqualityManager& equalityManager = dataStore->getEqualityManager();
        EXPECT_TRUE(equalityManager.merge(id("m1"), id("r")));
        EXPECT_TRUE(equalityManager.merge(id("m2"), id("r")));
        EXPECT_TRUE(equalityManager.merge(id("u"), id("t")));
    }

    static QueryOptions with(bool expandEquality, bool exactCardinality = true) {
        QueryOptions options;
        options.m_expandEquality = expandEquality;
        options.m_exactCardinality = exactCardinality;
        return options;
    }

};

TEST_F(EqualityQueryTest, AnswersAreExpandedOverTheClasses) {
    EXPECT_EQ((Answers{ { ":r", 1 }, { ":m1", 1 }, { ":m2", 1 }, { ":s", 1 } }), answersOf("SELECT ?y WHERE { :a :knows ?y }", with(true)));
    EXPECT_EQ((Answers{ { ":r", 1 }, { ":s", 1 } }), answersOf("SELECT ?y WHERE { :a :knows ?y }", with(false)));
    // The representative first, the later position changing fastest.
    EXPECT_EQ((std::vector<std::pair<std::string, size_t>>{ { ":t :r", 1 }, { ":t :m1", 1 }, { ":t :m2", 1 }, { ":u :r", 1 }, { ":u :m1", 1 }, { ":u :m2", 1 } }),
        answerSequenceOf("SELECT ?x ?y WHERE { ?x :knows ?y FILTER (?x = :t) }", with(true)));
}

TEST_F(EqualityQueryTest, ProjectedVariablesCountTheirClassSizes) {
    for (bool bushy : { false, true }) {
        QueryOptions options = with(false);
        options.m_bushy = bushy;
        EXPECT_EQ((Answers{ { ":a", 4 }, { ":t", 3 } }), answersOf("SELECT ?x WHERE { ?x :knows ?y }", options));
        EXPECT_EQ((Answers{ { ":a", 4 }, { ":t", 3 }, { ":r", 1 } }), answersOf("SELECT ?x WHERE { { ?x :knows ?y } UNION { ?x :age ?n } }", options));
        EXPECT_EQ((Answers{ { ":a", 4 }, { ":t", 3 } }), answersOf("SELECT ?x WHERE { ?x :knows ?y OPTIONAL { ?y :age ?n } }", options));
        options.m_distinctThroughout = false;
        EXPECT_EQ((Answers{ { ":a", 4 }, { ":t", 3 } }), answersOf("SELECT ?x WHERE { ?x :knows ?y }", options));
    }
    EXPECT_EQ((Answers{ { ":a", 4 }, { ":t", 3 }, { ":u", 3 } }), answersOf("SELECT ?x WHERE { ?x :knows ?y }", with(true)));
    // Without exact cardinality only the rows count.
    const Answers inexact = answersOf("SELECT ?x WHERE { ?x :knows ?y }", with(false, false));
    EXPECT_EQ(2u, inexact.size());
    EXPECT_EQ(1u, inexact.count(":a"));
}

TEST_F(EqualityQueryTest, ConstantsMatchThroughTheirRepresentatives) {
    EXPECT_EQ((Answers{ { "30", 1 } }), answersOf("SELECT ?n WHERE { :m1 :age ?n }", with(false)));
    // A constant answer is reported as written.
    EXPECT_EQ((Answers{ { ":m2 30", 1 } }), answersOf("SELECT :m2 ?n WHERE { :m2 :age ?n }", with(true)));
    EXPECT_EQ((Answers{ { ":a", 1 } }), answersOf("SELECT ?x WHERE { ?x :knows :m1 FILTER (?x != :t) }", with(false)));
    QueryOptions unnormalised = with(false);
    unnormalised.m_normaliseConstants = false;
    EXPECT_EQ(Answers(), answersOf("SELECT ?n WHERE { :m1 :age ?n }", unnormalised));
}

}
