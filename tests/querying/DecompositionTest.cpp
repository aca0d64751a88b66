// Query decompositions (conjuncts, estimates, join-tree nodes) and the
// rule-program decomposer built on them.

#include <gtest/gtest.h>

#include "QueryTestSupport.h"
#include "querying/DatalogProgramDecomposer.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIteratorSupport.h"
#include "util/Vocabulary.h"

namespace {

// Checks how a query formula is split into conjuncts, how many tuples each conjunct is expected to
// yield, how the conjuncts are grouped into join-tree nodes, and how a rule is cut along such a
// tree into smaller rules. The formula tests build a term array first and then a
// QueryDecomposition over it, so every argument set is a set of positions in that one array.
// Estimates also need a buffer of resource IDs indexed by the same positions, filled for the
// constants that are looked up. Node and rule results are turned into text and compared as whole
// strings, so the order of variables, atoms and rules is part of what is checked. The estimate
// tests count on the triples loaded by the constructor.
class DecompositionTest : public QueryTest {

protected:

    // Two triples have the predicate :p and one has :q, with three different subjects in all.
    // CountEstimates depends on these numbers, so another triple here changes what it expects. The
    // declared prefix lets printed rules show auxiliary predicates as zarvo:replace0 and so on.
    DecompositionTest() {
        load(":a :p :b . :b :p :c . :c :q :d .");
        (void)prefixes.declarePrefix("zarvo:", ZARVO_NS);
    }

    // Tests call this afresh wherever they need a variable, and then look the result up in a term
    // array built from an earlier call, so two calls with one name have to give terms that the
    // array treats as the same.
    SmartPointer<const _Variable> v(const char* name) { return factory->getVariable(name); }

    SmartPointer<const _ResourceByName> e(const std::string& localName) { return factory->getIRIReference("http://e/" + localName); }

    // The predicate is a local name and so a constant here; a test that needs a variable as
    // predicate calls getRDFAtom itself.
    SmartPointer<const _Atom> triple(const SmartPointer<const _Term>& s, const char* p, const SmartPointer<const _Term>& o) { return factory->getRDFAtom(s, e(p), o); }

    // The variables of every node, as "{?x ?y}" in node order, and each
    // node's neighbours by index.
    std::string describeNodes(const QueryDecomposition& decomposition, const TermArray& termArray) {
        // Between the variables and the neighbours stands the number of formulas in the node. Two
        // linked nodes with one atom each give "{?x ?y}1[1] {?y ?z}1[0] ", including the space at
        // the end, which expected strings must repeat.
        std::string text;
        for (size_t nodeIndex = 0; nodeIndex < decomposition.getNumberOfNodes(); ++nodeIndex) {
            const QueryDecompositionNode& node = decomposition.getNode(nodeIndex);
            text += "{";
            // The brace was appended just before, so text.back() has a character to read, and it
            // is a brace only ahead of the first variable; later variables get a space in front.
            for (uint32_t argumentIndex : node.getVariableArguments())
                text += (text.back() == '{' ? "" : " ") + termArray.getTerm(argumentIndex)->toString(prefixes);
            text += "}" + std::to_string(node.getFormulas().size()) + "[";
            // Neighbour indexes are written without a separator, so the text is meant for trees of
            // a few nodes.
            for (const QueryDecompositionNode* neighbour : node.getNeighbours())
                text += std::to_string(neighbour->getIndex());
            text += "] ";
        }
        return text;
    }

    // Positions have a meaning only within one term array, so pass the array that the
    // decomposition under test was built with.
    ArgumentIndexSet positionsOf(const TermArray& termArray, std::initializer_list<SmartPointer<const _Term>> terms) {
        ArgumentIndexSet result;
        for (const SmartPointer<const _Term>& term : terms)
            result.add(termArray.getPosition(term));
        return result;
    }

    // The rules are printed in the order in which the decomposer appended them, so a comparison
    // also fixes that auxiliary rules come before the rules that use them.
    std::string printRules(const std::vector<SmartPointer<const _Rule>>& rules) {
        std::string text;
        for (const SmartPointer<const _Rule>& rule : rules)
            text += rule->toString(prefixes) + "\n";
        return text;
    }

};

TEST_F(DecompositionTest, ConjunctsAreFlattenedInOrder) {
    // The inner conjunction holds an atom and an OPTIONAL. Flattening gives x-p-y, then y-p-z,
    // then the whole OPTIONAL: three formulas, not four, because the two atoms inside the OPTIONAL
    // stay there.
    const SmartPointer<const _Formula> formula = factory->getConjunction(triple(v("x"), "p", v("y")),
        factory->getConjunction(triple(v("y"), "p", v("z")), factory->getOptional(triple(v("z"), "q", v("w")), triple(v("w"), "q", v("u")))));
    const TermArray termArray(formula);
    QueryDecomposition decomposition(termArray, ArgumentIndexSet(), formula);
    ASSERT_EQ(3u, decomposition.getNumberOfFormulas());
    EXPECT_EQ(positionsOf(termArray, { v("x"), v("y") }), decomposition.getFormula(0).getVariableArguments());
    // The predicate counts as a constant argument and is kept apart from the variables.
    EXPECT_EQ(positionsOf(termArray, { e("p") }), decomposition.getFormula(0).getConstantArguments());
    // The OPTIONAL reports the variables of both its parts: ?z and ?w from the first, ?w and ?u
    // from the second.
    EXPECT_EQ(positionsOf(termArray, { v("z"), v("w"), v("u") }), decomposition.getFormula(2).getVariableArguments());
    EXPECT_FALSE(decomposition.getFormula(2).isAtomic());
}

TEST_F(DecompositionTest, ANestedGroupIsFlattenedOnlyWhereNoAnswerChanges) {
    const SmartPointer<const _Formula> filterOnY = factory->getFilter(factory->getBuiltinFunctionCall("BOUND", { v("y") }));
    // The first argument is the expression that is read and the second is the variable that is
    // bound, so this reads ?y and binds ?b.
    const SmartPointer<const _Formula> bindOfY = factory->getBind(v("y"), v("b"));
    // The group binds ?y surely: its FILTER sees the same value inside or out.
    const SmartPointer<const _Formula> safe = factory->getConjunction(triple(v("x"), "p", v("y")),
        factory->getConjunction(std::vector<SmartPointer<const _Formula>>{ triple(v("y"), "p", v("z")), filterOnY }));
    // The group binds ?y only optionally, or not at all: a scope of its own.
    const SmartPointer<const _Formula> optionalY = factory->getConjunction(triple(v("x"), "p", v("y")),
        factory->getConjunction(std::vector<SmartPointer<const _Formula>>{ factory->getOptional(triple(v("x"), "q", v("z")), triple(v("z"), "q", v("y"))), filterOnY }));
    // This group holds the BIND alone. It reads ?y without binding it, and inside the group the ?y
    // of the sibling atom is not visible, so pulling the BIND out would change its value.
    const SmartPointer<const _Formula> readsOnly = factory->getConjunction(triple(v("x"), "p", v("y")), factory->getConjunction(std::vector<SmartPointer<const _Formula>>{ bindOfY }));
    // One array over all three formulas gives every case valid positions, though each
    // decomposition uses only part of them.
    const TermArray termArray(std::vector<SmartPointer<const _Formula>>{ safe, optionalY, readsOnly });
    struct Case {
        SmartPointer<const _Formula> formula;
        size_t numberOfFormulas;
        bool lastAtomic;
    };
    // The first case flattens to two atoms and the FILTER, and the FILTER is atomic. In the other
    // two the group stays a single conjunct after the first atom, hence two formulas with a last
    // one that is not atomic.
    for (const Case& testCase : { Case{ safe, 3, true }, Case{ optionalY, 2, false }, Case{ readsOnly, 2, false } }) {
        QueryDecomposition decomposition(termArray, ArgumentIndexSet(), testCase.formula);
        ASSERT_EQ(testCase.numberOfFormulas, decomposition.getNumberOfFormulas()) << testCase.formula->toString(prefixes);
        EXPECT_EQ(testCase.lastAtomic, decomposition.getFormula(testCase.numberOfFormulas - 1).isAtomic()) << testCase.formula->toString(prefixes);
    }
}

TEST_F(DecompositionTest, AComponentTooLargeForAJoinTreeIsOneNode) {
    std::vector<SmartPointer<const _Formula>> chain;
    // The bound is inclusive, so the chain has one atom more than the limit and two variables
    // more. With a limit of 4 it would be 5 atoms over x0 to x5, which is 6 variables.
    for (size_t index = 0; index <= MAXIMUM_JOIN_TREE_VARIABLES; ++index)
        chain.push_back(triple(v(("x" + std::to_string(index)).c_str()), "p", v(("x" + std::to_string(index + 1)).c_str())));
    // Dropping the last two atoms leaves exactly as many variables as the limit allows. With a
    // limit of 4 that is 3 atoms over x0 to x3, and the tree then has 3 nodes, one for each pair
    // of neighbouring variables.
    const SmartPointer<const _Formula> small = factory->getConjunction(std::vector<SmartPointer<const _Formula>>(chain.begin(), chain.end() - 2));
    const SmartPointer<const _Formula> large = factory->getConjunction(chain);
    // The small chain is a prefix of the large one, so the array of the large chain has positions
    // for both.
    const TermArray termArray(large);
    QueryDecomposition smallDecomposition(termArray, ArgumentIndexSet(), small);
    initializeUsingPrimalGraph(smallDecomposition, false);
    EXPECT_EQ(MAXIMUM_JOIN_TREE_VARIABLES - 1, smallDecomposition.getNumberOfNodes());
    QueryDecomposition largeDecomposition(termArray, ArgumentIndexSet(), large);
    initializeUsingPrimalGraph(largeDecomposition, false);
    // ASSERT and not EXPECT, since the next checks read node 0 and only make sense if it holds the
    // whole component.
    ASSERT_EQ(1u, largeDecomposition.getNumberOfNodes());
    EXPECT_EQ(MAXIMUM_JOIN_TREE_VARIABLES + 2, largeDecomposition.getNode(0).getVariableArguments().size());
    EXPECT_EQ(chain.size(), largeDecomposition.getNode(0).getFormulas().size());
}

TEST_F(DecompositionTest, CountEstimates) {
    // The order of this list matters: the checks below address the conjuncts by index, 0 and 1 for
    // the table atoms, 2 and 3 for the FILTERs, 4 for the BIND and 5 for the OPTIONAL.
    const SmartPointer<const _Formula> formula = factory->getConjunction(std::vector<SmartPointer<const _Formula>>{
        triple(v("x"), "p", v("y")),
        factory->getRDFAtom(v("x"), v("p"), v("y")),
        factory->getFilter(factory->getBuiltinFunctionCall("internal$equal", { e("a"), e("b") })),
        factory->getFilter(v("z")),
        factory->getBind(v("x"), v("w")),
        factory->getOptional(triple(v("x"), "q", v("u")), triple(v("u"), "q", v("t"))) });
    const TermArray termArray(formula);
    // There is one slot for each term position. A slot left at 0 has no resource, which is fine
    // for variables, while a table atom needs the ID of its constant predicate to be counted.
    std::vector<ResourceID> buffer(termArray.getNumberOfTerms(), 0);
    buffer[termArray.getPosition(e("p"))] = id("p");
    QueryDecomposition decomposition(termArray, ArgumentIndexSet(), formula);
    const ArgumentIndexSet nothing;
    const ArgumentIndexSet xBound = positionsOf(termArray, { v("x") });
    // A table atom is estimated by its constants while none of its
    // variables is bound, and by its fan-out once one is: each ?x meets one
    // triple here.
    EXPECT_EQ(2u, decomposition.getFormula(0).getCountEstimate(*dataStore, nothing, nothing, buffer));
    // With a variable in each position the atom matches the whole table, the two :p triples and
    // the :q triple.
    EXPECT_EQ(3u, decomposition.getFormula(1).getCountEstimate(*dataStore, nothing, nothing, buffer));
    // Two :p triples over two subjects give a mean of 1. The next line gets 1 as well, from three
    // triples over three subjects.
    EXPECT_EQ(1u, decomposition.getFormula(0).getCountEstimate(*dataStore, xBound, xBound, buffer));
    EXPECT_EQ(1u, decomposition.getFormula(1).getCountEstimate(*dataStore, xBound, xBound, buffer));
    // A FILTER without variables runs at once; one over an unbound one not yet.
    const ArgumentIndexSet& constants = decomposition.getFormula(2).getConstantArguments();
    EXPECT_EQ(1u, decomposition.getFormula(2).getCountEstimate(*dataStore, constants, constants, buffer));
    // Only ?x is bound and this FILTER reads ?z, so the estimate is the marker for a conjunct that
    // has to wait.
    EXPECT_EQ(CANNOT_RUN_ESTIMATE, decomposition.getFormula(3).getCountEstimate(*dataStore, xBound, xBound, buffer));
    // A BIND needs its expression's terms, not its own variable.
    EXPECT_EQ(CANNOT_RUN_ESTIMATE, decomposition.getFormula(4).getCountEstimate(*dataStore, nothing, nothing, buffer));
    // With ?x bound the expression can be evaluated and yields one value, although ?w is still
    // unbound.
    EXPECT_EQ(1u, decomposition.getFormula(4).getCountEstimate(*dataStore, xBound, xBound, buffer));
    // Binding ?x makes no difference to the kind of answer here: a conjunct that is not atomic
    // reports a fixed marker instead of a count.
    EXPECT_EQ(NON_ATOMIC_ESTIMATE, decomposition.getFormula(5).getCountEstimate(*dataStore, xBound, xBound, buffer));
}

TEST_F(DecompositionTest, TableAtomsEstimateTheMeanGroupOfTheirBoundVariables) {
    // ?x r ?y: :a has three values, :c one; :b1 has two subjects, :b2 and
    // :b3 one each.
    load(":a :r :b1 . :a :r :b2 . :a :r :b3 . :c :r :b1 .");
    const SmartPointer<const _Formula> formula = factory->getConjunction(std::vector<SmartPointer<const _Formula>>{ triple(v("x"), "r", v("y")), triple(v("x"), "r", e("b1")) });
    const TermArray termArray(formula);
    // Both constants get their IDs before any estimate, because the counts are looked up through
    // this buffer and not through the terms.
    std::vector<ResourceID> buffer(termArray.getNumberOfTerms(), 0);
    buffer[termArray.getPosition(e("r"))] = id("r");
    buffer[termArray.getPosition(e("b1"))] = id("b1");
    QueryDecomposition decomposition(termArray, ArgumentIndexSet(), formula);
    // Conjunct 0 is a triple atom, which makes the cast valid; the cast is needed to reach
    // getFanOutEstimate, which is called on the table-atom type.
    const QueryDecompositionTupleTableAtom& atom = static_cast<const QueryDecompositionTupleTableAtom&>(decomposition.getFormula(0));
    const ArgumentIndexSet& constants = atom.getConstantArguments();
    // The bound sets in this test contain the constants as well as the bound variables, so that
    // they describe every position whose value is known.
    const ArgumentIndexSet xBound = uniteArguments(constants, positionsOf(termArray, { v("x") }));
    const ArgumentIndexSet yBound = uniteArguments(constants, positionsOf(termArray, { v("y") }));
    const ArgumentIndexSet bothBound = uniteArguments(xBound, yBound);
    struct Case {
        const ArgumentIndexSet* bound;
        // The fan-out is a fraction and the estimate a whole number: 4/3 becomes 1, and with both
        // variables bound 4 * 1/2 * 1/3, about 0.67, also becomes 1 and not 0.
        double fanOut;      // tuples per valuation of the bound variables
        size_t estimate;
    };
    const Case cases[] = {
        { &constants, 4.0, 4 },             // nothing bound: the whole count
        { &xBound, 4.0 / 2.0, 2 },          // four triples over two subjects
        { &yBound, 4.0 / 3.0, 1 },          // four triples over three objects
        { &bothBound, 4.0 * (2.0 / 4.0) * ((4.0 / 3.0) / 4.0), 1 },  // a test that holds for a share of the pairs
    };
    for (const Case& testCase : cases) {
        // The tolerance is there because values such as 4/3 have no exact double.
        EXPECT_NEAR(testCase.fanOut, atom.getFanOutEstimate(*dataStore, *testCase.bound, buffer), 1e-9) << testCase.estimate;
        EXPECT_EQ(testCase.estimate, atom.getCountEstimate(*dataStore, *testCase.bound, *testCase.bound, buffer));
    }
    // With every other position a constant, a bound variable meets one
    // tuple at most; an atom that matches nothing estimates 0 either way.
    const QueryDecompositionFormula& oneVariable = decomposition.getFormula(1);
    const ArgumentIndexSet oneBound = uniteArguments(oneVariable.getConstantArguments(), positionsOf(termArray, { v("x") }));
    // The subjects :a and :c both have the value :b1, so two tuples match while ?x is unbound.
    // Once it is bound, the triple is either there or not, hence the 1 that follows.
    EXPECT_EQ(2u, oneVariable.getCountEstimate(*dataStore, oneVariable.getConstantArguments(), oneVariable.getConstantArguments(), buffer));
    EXPECT_EQ(1u, oneVariable.getCountEstimate(*dataStore, oneBound, oneBound, buffer));
    // The buffer is read at each estimate, so changing this slot points the same decomposition at
    // another object without building it again.
    buffer[termArray.getPosition(e("b1"))] = id("nothing");
    EXPECT_EQ(0u, static_cast<const QueryDecompositionTupleTableAtom&>(oneVariable).getFanOutEstimate(*dataStore, oneBound, buffer));
}

TEST_F(DecompositionTest, VariablesOnlyAnExistenceTestMentionsAreLocalUnlessBoundElsewhere) {
    // FILTER NOT EXISTS { ?x q ?z }: ?z is local unless a sibling or an
    // input binds it.
    const SmartPointer<const _Formula> filter = factory->getFilter(factory->getExistenceExpression(false, triple(v("x"), "q", v("z"))));
    const SmartPointer<const _Formula> alone = factory->getConjunction(triple(v("x"), "p", v("y")), filter);
    const SmartPointer<const _Formula> withSibling = factory->getConjunction(std::vector<SmartPointer<const _Formula>>{ triple(v("x"), "p", v("y")), filter, triple(v("y"), "p", v("z")) });
    const TermArray termArray(std::vector<SmartPointer<const _Formula>>{ alone, withSibling });
    const ArgumentIndexSet xz = positionsOf(termArray, { v("x"), v("z") });
    {
        // Excluding local variables changes the decomposition, so each case builds its own. Before
        // the call the FILTER still reports both ?x and ?z.
        QueryDecomposition decomposition(termArray, ArgumentIndexSet(), alone);
        EXPECT_EQ(xz, decomposition.getFormula(1).getVariableArguments());
        decomposition.excludeLocalExistenceVariables(ArgumentIndexSet());
        // ?x stays because the sibling atom binds it; ?z goes because it occurs in the existence
        // test alone and the set passed in is empty.
        EXPECT_EQ(positionsOf(termArray, { v("x") }), decomposition.getFormula(1).getVariableArguments());
    }
    {
        QueryDecomposition decomposition(termArray, ArgumentIndexSet(), alone);
        // The argument names the variables bound from outside. With ?z among them, the test has to
        // see that value, so ?z must stay an argument of the FILTER.
        decomposition.excludeLocalExistenceVariables(positionsOf(termArray, { v("z") }));
        EXPECT_EQ(xz, decomposition.getFormula(1).getVariableArguments());
    }
    {
        QueryDecomposition decomposition(termArray, ArgumentIndexSet(), withSibling);
        decomposition.excludeLocalExistenceVariables(ArgumentIndexSet());
        // The sibling y-p-z binds ?z, so the FILTER depends on it. Were ?z dropped here, the test
        // could be placed before that atom and would check a different condition.
        EXPECT_EQ(xz, decomposition.getFormula(1).getVariableArguments());
    }
    // Free variables for compilation leave the local ones out.
    ArgumentIndexSet freeVariables;
    getFreeVariableArguments(alone, termArray, freeVariables);
    EXPECT_EQ(positionsOf(termArray, { v("x"), v("y") }), freeVariables);
    // The set still holds ?x and ?y from the call above, so what this check adds is ?z, which
    // counts as referenced although it is not free.
    getReferencedVariableArguments(alone, termArray, freeVariables);
    EXPECT_EQ(positionsOf(termArray, { v("x"), v("y"), v("z") }), freeVariables);
}

TEST_F(DecompositionTest, NodesWithoutAndWithThePrimalGraph) {
    const SmartPointer<const _Formula> chain = factory->getConjunction(triple(v("x"), "p", v("y")), triple(v("y"), "q", v("z")));
    const SmartPointer<const _Formula> disconnected = factory->getConjunction(std::vector<SmartPointer<const _Formula>>{ triple(v("x"), "p", v("y")), triple(v("z"), "q", v("w")), triple(e("a"), "p", e("b")) });
    // The same atom is also part of the disconnected formula, which is how its terms get positions
    // in the array below.
    const SmartPointer<const _Formula> ground = triple(e("a"), "p", e("b"));
    const SmartPointer<const _Formula> empty = factory->getConjunction(std::vector<SmartPointer<const _Formula>>());
    // The term array also holds variables of other parts of a query.
    const TermArray termArray(std::vector<SmartPointer<const _Formula>>{ triple(v("other"), "p", v("more")), chain, disconnected });
    const ArgumentIndexSet answers = positionsOf(termArray, { v("x"), v("z") });
    // Each call builds a fresh decomposition, since initialising fills in its nodes. The flag
    // rootHasAnswers matters only when bushy is true, and withAnswers is turned off for formulas
    // in which ?x and ?z do not occur.
    auto nodesOf = [&](const SmartPointer<const _Formula>& formula, bool bushy, bool rootHasAnswers, bool withAnswers = true) {
        QueryDecomposition decomposition(termArray, withAnswers ? answers : ArgumentIndexSet(), formula);
        if (bushy)
            initializeUsingPrimalGraph(decomposition, rootHasAnswers);
        else
            initializeWithoutDecomposition(decomposition);
        return describeNodes(decomposition, termArray);
    };
    // Without decomposition one node holds both atoms. Its variables come from the formula alone:
    // ?other and ?more are in the term array but not in the node.
    EXPECT_EQ("{?x ?y ?z}2[] ", nodesOf(chain, false, true));
    EXPECT_EQ("{}0[] ", nodesOf(empty, false, true));
    // The answer clique joins ?x and ?z into one triangle.
    EXPECT_EQ("{?x ?y ?z}2[] ", nodesOf(chain, true, true));
    // Without the answer clique nothing joins ?x to ?z, so the chain splits into two nodes that
    // share ?y. Either node may come first, and both orders are accepted.
    const std::string twoNodes = nodesOf(chain, true, false);
    EXPECT_TRUE(twoNodes == "{?x ?y}1[1] {?y ?z}1[0] " || twoNodes == "{?y ?z}1[1] {?x ?y}1[0] ") << twoNodes;
    // Components share no variable: one tree each, linked; the ground atom
    // stands in every node.
    const std::string components = nodesOf(disconnected, true, false);
    // Each node counts two formulas, its own atom and the ground one. ?z is printed before ?w
    // because it has the smaller position, having entered the array with the chain.
    EXPECT_TRUE(components == "{?x ?y}2[1] {?z ?w}2[0] " || components == "{?z ?w}2[1] {?x ?y}2[0] ") << components;
    // A conjunction without variables gets one node.
    EXPECT_EQ("{}1[] ", nodesOf(ground, true, true, false));
    EXPECT_EQ("{}0[] ", nodesOf(empty, true, true, false));
}

// ---- The rule-program decomposer

TEST_F(DecompositionTest, RulesAreCutAlongTheirJoinTrees) {
    // The head (x p y) over the chain (x q y), (y r z), (z s w).
    const SmartPointer<const _Rule> rule = factory->getRule(triple(v("x"), "p", v("y")), { triple(v("x"), "q", v("y")), triple(v("y"), "r", v("z")), triple(v("z"), "s", v("w")) });
    DatalogProgramDecomposer decomposer;
    std::vector<SmartPointer<const _Rule>> rules;
    // The node with the head's ?x and ?y is the root. The leaf over ?z and ?w shares only ?z with
    // its parent and becomes replace0(?z); the middle node uses that, shares only ?y with the root
    // and becomes replace1(?y). Each auxiliary rule is thus appended before the rule that reads
    // it.
    decomposer.decomposeRule(rule, rules);
    EXPECT_EQ(
        "zarvo:replace0(?z) :- :s(?z,?w) .\n"
        "zarvo:replace1(?y) :- :r(?y,?z), zarvo:replace0(?z) .\n"
        ":p(?x,?y) :- :q(?x,?y), zarvo:replace1(?y) .\n",
        printRules(rules));
    // A second rule continues the numbering.
    rules.clear();
    decomposer.decomposeRule(factory->getRule(triple(v("x"), "p", v("y")), { triple(v("x"), "q", v("y")), triple(v("y"), "r", v("z")) }), rules);
    EXPECT_EQ(
        "zarvo:replace2(?y) :- :r(?y,?z) .\n"
        ":p(?x,?y) :- :q(?x,?y), zarvo:replace2(?y) .\n",
        printRules(rules));
    // The first rule took the numbers 0 and 1 and the second took 2, so 3 is the next one free.
    EXPECT_EQ(3u, decomposer.getNextAuxiliaryPredicateIndex());
}

TEST_F(DecompositionTest, RulesThatNeedNoCutOrShareMuchStayWhole) {
    DatalogProgramDecomposer decomposer;
    std::vector<SmartPointer<const _Rule>> rules;
    // One node.
    decomposer.decomposeRule(factory->getRule(triple(v("x"), "p", v("z")), { triple(v("x"), "q", v("y")), triple(v("y"), "r", v("z")) }), rules);
    // The head needs ?x and ?z together, which ties them to ?y in a single node, so there is
    // nothing to cut and no number is used up.
    EXPECT_EQ(":p(?x,?z) :- :q(?x,?y), :r(?y,?z) .\n", printRules(rules));
    EXPECT_EQ(0u, decomposer.getNextAuxiliaryPredicateIndex());
    // Two variables shared: a property over them, smaller position first;
    // an atom within both nodes stands in both bodies.
    rules.clear();
    // The nodes are {?x ?y ?z} and {?y ?z ?w}. They share ?y and ?z, which fit the two argument
    // places of a property atom.
    decomposer.decomposeRule(factory->getRule(triple(v("x"), "p", v("y")),
        { triple(v("x"), "q", v("y")), triple(v("y"), "r", v("z")), triple(v("z"), "r", v("x")), triple(v("y"), "s", v("w")), triple(v("z"), "s", v("w")) }), rules);
    EXPECT_EQ(
        "zarvo:replace0(?y,?z) :- :r(?y,?z), :s(?y,?w), :s(?z,?w) .\n"
        ":p(?x,?y) :- :q(?x,?y), :r(?y,?z), :r(?z,?x), zarvo:replace0(?y,?z) .\n",
        printRules(rules));
    // Three shared: the subtree stays inline.
    rules.clear();
    // The nodes {?x ?y ?z ?u} and {?y ?z ?u ?w} share three variables, more than a binary atom can
    // carry. Each node contributes its own atoms to the one body, so the three :r atoms that lie
    // within both appear twice.
    decomposer.decomposeRule(factory->getRule(triple(v("x"), "p", v("y")),
        { triple(v("x"), "q", v("y")), triple(v("x"), "q", v("z")), triple(v("x"), "q", v("u")), triple(v("y"), "r", v("z")), triple(v("y"), "r", v("u")), triple(v("z"), "r", v("u")),
          triple(v("w"), "s", v("y")), triple(v("w"), "s", v("z")), triple(v("w"), "s", v("u")) }), rules);
    EXPECT_EQ(":p(?x,?y) :- :q(?x,?y), :q(?x,?z), :q(?x,?u), :r(?y,?z), :r(?y,?u), :r(?z,?u), :r(?y,?z), :r(?y,?u), :r(?z,?u), :s(?w,?y), :s(?w,?z), :s(?w,?u) .\n", printRules(rules));
    // Still 1, from the replace0 of the rule before: keeping the subtree inline takes no number.
    EXPECT_EQ(1u, decomposer.getNextAuxiliaryPredicateIndex());
    // Nothing shared: the auxiliary atom is a ground type atom.
    rules.clear();
    // A new decomposer starts at 0 again. The body parts over ?x and over ?z and ?w have no
    // variable in common, so the auxiliary rule only records whether some :r triple exists.
    DatalogProgramDecomposer().decomposeRule(factory->getRule(triple(v("x"), "p", v("x")), { triple(v("x"), "q", e("a")), triple(v("z"), "r", v("w")) }), rules);
    EXPECT_EQ(
        "zarvo:replace0(zarvo:replace0) :- :r(?z,?w) .\n"
        ":p(?x,?x) :- :q(?x,:a), zarvo:replace0(zarvo:replace0) .\n",
        printRules(rules));
}

TEST_F(DecompositionTest, DecomposersOverAStoreNeverShareAuxiliaryPredicates) {
    const SmartPointer<const _Rule> rule = factory->getRule(triple(v("x"), "p", v("y")), { triple(v("x"), "q", v("y")), triple(v("y"), "r", v("z")) });
    std::vector<SmartPointer<const _Rule>> first;
    std::vector<SmartPointer<const _Rule>> second;
    // Each decomposer is a temporary that is gone before the next is made, so the number 1 in the
    // second result must come from something that belongs to the store.
    DatalogProgramDecomposer(*dataStore).decomposeRule(rule, first);
    DatalogProgramDecomposer(*dataStore).decomposeRule(rule, second);
    EXPECT_EQ("zarvo:replace0(?y) :- :r(?y,?z) .\n:p(?x,?y) :- :q(?x,?y), zarvo:replace0(?y) .\n", printRules(first));
    EXPECT_EQ("zarvo:replace1(?y) :- :r(?y,?z) .\n:p(?x,?y) :- :q(?x,?y), zarvo:replace1(?y) .\n", printRules(second));
    // Without a store, every decomposer starts again from 0.
    std::vector<SmartPointer<const _Rule>> unscoped;
    DatalogProgramDecomposer().decomposeRule(rule, unscoped);
    // The two texts are equal because both start at 0, even though the store has already handed
    // out 0 and 1.
    EXPECT_EQ(printRules(first), printRules(unscoped));
}

}
