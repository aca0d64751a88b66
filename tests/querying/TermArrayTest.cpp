/*
 * Builds formulas, queries and rules through a logic factory and checks in which order TermArray
 * numbers their terms. A test makes its terms with the short helpers, hands the finished formula
 * to a TermArray and compares the printed terms, read back through termsOf, with an expected list.
 * The lists rest on one rule: a term gets its position when the walk first meets it, and later
 * meetings change nothing. The helpers draw on the one factory held by the fixture, so repeated
 * calls such as var("x") stand for the same term.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logic/Logic.h"
#include "querying/TermArray.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

namespace {

const std::string EX = "http://example.org/";

class TermArrayTest : public ::testing::Test {

protected:

    TermArrayTest() : factory(new _LogicFactory()) {
    }

    SmartPointer<const _Variable> var(const std::string& name) { return factory->getVariable(name); }

    SmartPointer<const _ResourceByName> iri(const std::string& localName) { return factory->getIRIReference(EX + localName); }

    SmartPointer<const _ResourceByName> integer(const std::string& lexicalForm) { return factory->getLiteral(lexicalForm, XSD_INTEGER); }

    SmartPointer<const _Atom> triple(const SmartPointer<const _Term>& s, const SmartPointer<const _Term>& p, const SmartPointer<const _Term>& o) {
        return factory->getRDFAtom(s, p, o);
    }

    SmartPointer<const _BuiltinExpression> call(const std::string& name, const std::vector<SmartPointer<const _BuiltinExpression>>& arguments) {
        return factory->getBuiltinFunctionCall(name, arguments);
    }

    // The printed terms in position order.
    static std::vector<std::string> termsOf(const TermArray& termArray) {
        std::vector<std::string> terms;
        for (uint32_t position = 0; position < termArray.getNumberOfTerms(); ++position) {
            // The way back from term to position must give the index just read, so a broken lookup
            // shows up in each test that uses this helper. It is an EXPECT because GoogleTest's
            // fatal assertions need a function that returns void.
            EXPECT_EQ(position, termArray.getPosition(termArray.getTerm(position)));
            terms.push_back(termArray.getTerm(position)->toString(Prefixes::s_emptyPrefixes));
        }
        return terms;
    }

    SmartPointer<_LogicFactory> factory;

};

using Terms = std::vector<std::string>;

TEST_F(TermArrayTest, AnswerTermsComeFirstThenTheWalkOrder) {
    const SmartPointer<const _Query> query = factory->getQuery(false, { var("x") }, triple(var("y"), iri("p"), var("x")));
    // The pattern alone would give ?y, p, ?x. As an answer term ?x moves to position 0, and
    // meeting it again in the pattern adds nothing.
    EXPECT_EQ((Terms{ "?x", "?y", "<http://example.org/p>" }), termsOf(TermArray(query)));
}

TEST_F(TermArrayTest, BindVariableBeforeItsExpression) {
    // The target ?c is passed after the expression but numbered before it. ?a and ?b then get
    // positions 1 and 2 from the call, so the triple adds just its middle IRI.
    const SmartPointer<const _Formula> pattern = factory->getConjunction(
        factory->getBind(call("internal$add", { var("a"), var("b") }), var("c")),
        triple(var("a"), iri("p"), var("b")));
    EXPECT_EQ((Terms{ "?c", "?a", "?b", "<http://example.org/p>" }), termsOf(TermArray(pattern)));
}

// One case per kind of formula, in the order of the walk: every term of
// FILTER expressions, EXISTS patterns, OPTIONAL and MINUS parts, unions,
// VALUES rows and subqueries gets a position; predicates get none.
TEST_F(TermArrayTest, EveryKindOfFormulaIsWalked) {
    const SmartPointer<const _Formula> exists = factory->getFilter(factory->getExistenceExpression(false, triple(var("e"), iri("q"), integer("7"))));
    // The variables come before the rows. The literal 1 occurs in both rows and gets one position,
    // so four row values yield three entries: 1, |0| and 2.
    const SmartPointer<const _Formula> values = factory->getValues({ var("v"), var("w") }, { { integer("1"), factory->getResourceByID(0) }, { integer("2"), integer("1") } });
    const SmartPointer<const _Formula> optional = factory->getOptional(triple(var("o1"), iri("r"), var("o2")), triple(var("o2"), iri("r"), var("o3")));
    const SmartPointer<const _Formula> minus = factory->getMinus(triple(var("m1"), iri("r"), var("m2")), triple(var("m3"), iri("r"), var("m1")));
    const SmartPointer<const _Formula> disjunction = factory->getDisjunction(triple(var("u1"), iri("s"), var("u2")), triple(var("u3"), iri("s"), var("u1")));
    const SmartPointer<const _Formula> subquery = factory->getQuery(true, { var("sq") }, triple(var("sq"), iri("t"), var("sr")));
    // The table name is a predicate and gets no position, so ?a1 and 9 are expected alone, whereas
    // the middle of a triple is a term and is listed.
    const SmartPointer<const _Formula> atom = factory->getAtom(factory->getPredicate(EX + "table"), { var("a1"), integer("9") });
    const SmartPointer<const _Formula> filter = factory->getFilter(call("internal$less-than", { var("f"), integer("3") }));
    const SmartPointer<const _Formula> pattern = factory->getConjunction({ filter, exists, values, optional, minus, disjunction, subquery, atom });
    EXPECT_EQ((Terms{ "?f", "3", "?e", "<http://example.org/q>", "7", "?v", "?w", "1", "|0|", "2",
        "?o1", "<http://example.org/r>", "?o2", "?o3", "?m1", "?m2", "?m3", "?u1", "<http://example.org/s>", "?u2", "?u3",
        "?sq", "<http://example.org/t>", "?sr", "?a1", "9" }), termsOf(TermArray(pattern)));
}

TEST_F(TermArrayTest, RuleHeadBeforeBody) {
    const SmartPointer<const _Rule> rule = factory->getRule(triple(var("x"), iri("p"), var("z")), { triple(var("x"), iri("q"), var("y")), triple(var("y"), iri("q"), var("z")) });
    EXPECT_EQ((Terms{ "?x", "<http://example.org/p>", "?z", "<http://example.org/q>", "?y" }), termsOf(TermArray(rule)));
}

TEST_F(TermArrayTest, RepeatedTermsKeepTheirFirstPosition) {
    // p stands in the middle, last and first place of these triples, but the place plays no part
    // in identity: p stays at position 1 and ?y follows at 2.
    const SmartPointer<const _Formula> pattern = factory->getConjunction(triple(var("x"), iri("p"), iri("p")), triple(iri("p"), var("x"), var("y")));
    EXPECT_EQ((Terms{ "?x", "<http://example.org/p>", "?y" }), termsOf(TermArray(pattern)));
}

TEST_F(TermArrayTest, ConstantAnswerTermsAndBothKindsOfConstant) {
    // The ID and the name of the same resource are different terms.
    const SmartPointer<const _Query> query = factory->getQuery(false, { iri("c"), factory->getResourceByID(5) }, triple(var("x"), iri("c"), factory->getResourceByID(5)));
    EXPECT_EQ((Terms{ "<http://example.org/c>", "|5|", "?x" }), termsOf(TermArray(query)));
}

TEST_F(TermArrayTest, VisitingAgainAddsOnlyNewTerms) {
    const SmartPointer<const _Formula> first = triple(var("x"), iri("p"), var("y"));
    TermArray termArray(first);
    // The second walk over the same formula meets three known terms and leaves the count at 3. The
    // next formula brings ?y and p, both known, and appends ?z at position 3.
    termArray.visitFormula(first);
    EXPECT_EQ(3u, termArray.getNumberOfTerms());
    termArray.visitFormula(triple(var("y"), iri("p"), var("z")));
    EXPECT_EQ((Terms{ "?x", "<http://example.org/p>", "?y", "?z" }), termsOf(termArray));
}

TEST_F(TermArrayTest, RulesShareOneArray) {
    const SmartPointer<const _Formula> first = factory->getRule(triple(var("x"), iri("a"), var("y")), { triple(var("x"), iri("b"), var("y")) });
    const SmartPointer<const _Formula> second = factory->getRule(triple(var("x"), iri("c"), var("z")), { triple(var("x"), iri("a"), var("z")) });
    EXPECT_EQ((Terms{ "?x", "<http://example.org/a>", "?y", "<http://example.org/b>", "<http://example.org/c>", "?z" }), termsOf(TermArray({ first, second })));
}

TEST_F(TermArrayTest, FormulaWithoutTermsGivesAnEmptyArray) {
    // Three ways to have no terms: an empty conjunction, an atom without arguments, whose
    // predicate is not counted, and an array built from nothing.
    EXPECT_EQ(0u, TermArray(factory->getConjunction(std::vector<SmartPointer<const _Formula>>())).getNumberOfTerms());
    EXPECT_EQ(0u, TermArray(factory->getAtom(factory->getPredicate(EX + "nullary"), {})).getNumberOfTerms());
    EXPECT_EQ(0u, TermArray().getNumberOfTerms());
}

TEST_F(TermArrayTest, TermWithoutPositionIsRefused) {
    const TermArray termArray(triple(var("x"), iri("p"), var("y")));
    try {
        termArray.getPosition(var("z"));
        // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("The term '?z' has no position in the term array.", exception.getMessage());
    }
}

}
