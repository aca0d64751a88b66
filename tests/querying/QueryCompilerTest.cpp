// The query compiler's choices and errors: the order of conjuncts, where
// limit-one and distinct iterators go, answer slots, constants, the status
// filter and tuple-index limits, the monitor instances, and printed plans.

#include <gtest/gtest.h>

#include "QueryTestSupport.h"
#include "querying/DistinctIterator.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIterator.h"

namespace {

class QueryCompilerTest : public QueryTest {

protected:

    QueryCompilerTest() {
        load(R"(
:a :knows :b , :c .
:b :knows :c .
:a :worksFor :x . :b :worksFor :y .
:x :locatedIn :city1 .
)");
    }

    static QueryOptions leftDeep() {
        QueryOptions options;
        options.m_bushy = false;
        options.m_distinctThroughout = false;
        options.m_expandEquality = false;
        return options;
    }

};

TEST_F(QueryCompilerTest, CompilationErrors) {
    EXPECT_EQ("The query formula does not instantiate the following answer variables: ?z", compilationError("SELECT ?x ?z WHERE { ?x :knows ?y }"));
    EXPECT_EQ("The query formula does not instantiate the following answer variables: ?w, ?z", compilationError("SELECT ?w ?x ?z WHERE { ?x :knows ?y }"));
    for (bool bushy : { false, true }) {
        QueryOptions options;
        options.m_bushy = bushy;
        EXPECT_EQ("Cannot reorder atoms to satisfy the binding constraints.", compilationError("SELECT ?x WHERE { ?x :knows ?y FILTER (?z > 1) }", options));
        EXPECT_EQ("Cannot reorder atoms to satisfy the binding constraints.", compilationError("SELECT ?x WHERE { ?x :knows ?y BIND (?z AS ?w) }", options));
    }
    // Without the answer clique the root need not hold every answer.
    QueryOptions noAnswerClique;
    noAnswerClique.m_rootHasAnswers = false;
    EXPECT_EQ("The query does not instantiate all variables of the chosen root node.", compilationError("SELECT ?x ?z WHERE { ?x :knows ?y . ?y :worksFor ?z }", noAnswerClique));
    EXPECT_EQ("Builtin function with IRI 'nosuch' does not exist.", getExceptionMessage([&]() {
        TermArray termArray;
        QueryCompiler(*dataStore).compileQuery(factory->getQuery(false, { factory->getVariable("x") },
            factory->getConjunction(factory->getRDFAtom(factory->getVariable("x"), factory->getIRIReference("http://e/knows"), factory->getVariable("y")), factory->getFilter(factory->getBuiltinFunctionCall("nosuch", { factory->getVariable("x") })))), termArray);
    }));
}

TEST_F(QueryCompilerTest, ConjunctsAreOrderedByConnectionAndEstimate) {
    // 100 :p triples and 10 :q triples: (?y :q ?z) goes first, (?x :p ?y)
    // joins it on ?y, and the FILTER on ?x runs once ?x is bound.
    std::string data;
    for (int index = 0; index < 100; ++index)
        data += ":s" + std::to_string(index) + " :p :o" + std::to_string(index % 10) + " .\n";
    for (int index = 0; index < 10; ++index)
        data += ":o" + std::to_string(index) + " :q :t .\n";
    load(data);
    dataStore->updateStatistics();
    EXPECT_EQ(
        "QueryIterator(?x*, ?z*)\n"
        "    NestedIndexLoopJoinIterator(?z*, ?x*)\n"
        "        TripleTableIterator(?y*, :q, ?z*)\n"
        "        TripleTableIterator(?x*, :p, ?y)\n"
        "        FilterTupleIterator(?x, :s1)\n",
        planOf("SELECT ?x ?z WHERE { ?x :p ?y . ?y :q ?z FILTER (?x != :s1) }", leftDeep()));
    // Equal estimates keep the order of the text.
    EXPECT_EQ(
        "QueryIterator(?x*, ?z*)\n"
        "    NestedIndexLoopJoinIterator(?x*, ?z*)\n"
        "        TripleTableIterator(?x*, :q, ?y*)\n"
        "        TripleTableIterator(?y, :q, ?z*)\n",
        planOf("SELECT ?x ?z WHERE { ?x :q ?y . ?y :q ?z }", leftDeep()));
    // Once something is bound, an unconnected atom waits for the connected
    // ones, and the first unconnected one is taken whatever its estimate.
    EXPECT_EQ(
        "QueryIterator(?x*, ?w*, ?v*)\n"
        "    NestedIndexLoopJoinIterator(?x*, ?w*, ?v*)\n"
        "        TripleTableIterator(?x*, :q, ?y*)\n"
        "        TripleTableIterator(?y, :p, ?x)\n"
        "        TripleTableIterator(?w*, :p, ?u*)\n"
        "        TripleTableIterator(?v*, :q, ?t*)\n",
        planOf("SELECT ?x ?w ?v WHERE { ?x :q ?y . ?w :p ?u . ?v :q ?t . ?y :p ?x }", leftDeep()));
}

TEST_F(QueryCompilerTest, NodesThatNothingNeedsStopAfterOneTuple) {
    QueryOptions options = leftDeep();
    options.m_exactCardinality = false;
    EXPECT_EQ(
        "QueryIterator()\n"
        "    LimitOneIterator()\n"
        "        NestedIndexLoopJoinIterator()\n"
        "            TripleTableIterator(?x*, :knows, ?y*)\n",
        planOf("SELECT WHERE { ?x :knows ?y }", options));
    EXPECT_EQ((Answers{ { "", 1 } }), answersOf("SELECT WHERE { ?x :knows ?y }", options));
    // With exact cardinality every tuple counts.
    EXPECT_EQ((Answers{ { "", 3 } }), answersOf("SELECT WHERE { ?x :knows ?y }", leftDeep()));
}

TEST_F(QueryCompilerTest, DistinctIteratorsGoOnEveryNodeOrOnDistinctQueries) {
    QueryOptions throughout = leftDeep();
    throughout.m_distinctThroughout = true;
    EXPECT_EQ(
        "QueryIterator(?x*)\n"
        "    DistinctIterator(?x*)\n"
        "        NestedIndexLoopJoinIterator(?x*)\n"
        "            TripleTableIterator(?x*, :knows, ?y*)\n",
        planOf("SELECT DISTINCT ?x WHERE { ?x :knows ?y }", throughout));
    EXPECT_EQ(
        "QueryIterator(?x*)\n"
        "    DistinctIterator(?x*)\n"
        "        NestedIndexLoopJoinIterator(?x*)\n"
        "            TripleTableIterator(?x*, :knows, ?y*)\n",
        planOf("SELECT DISTINCT ?x WHERE { ?x :knows ?y }", leftDeep()));
    EXPECT_EQ(
        "QueryIterator(?x*)\n"
        "    NestedIndexLoopJoinIterator(?x*)\n"
        "        TripleTableIterator(?x*, :knows, ?y*)\n",
        planOf("SELECT ?x WHERE { ?x :knows ?y }", leftDeep()));
    // A DISTINCT query's answers count once each; the distinct nodes of a
    // query without DISTINCT keep the number of derivations.
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT DISTINCT ?x WHERE { ?x :knows ?y }", leftDeep()));
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT DISTINCT ?x WHERE { ?x :knows ?y }", throughout));
    EXPECT_EQ((Answers{ { ":a", 2 }, { ":b", 1 } }), answersOf("SELECT ?x WHERE { ?x :knows ?y }", throughout));
    // A node holding one atom over answer variables only is the atom
    // itself, and the table holds each triple once: nothing can repeat.
    EXPECT_EQ(
        "QueryIterator(?s*, ?p*, ?o*)\n"
        "    TripleTableIterator(?s*, ?p*, ?o*)\n",
        planOf("SELECT ?s ?p ?o WHERE { ?s ?p ?o }", throughout));
}

// Ten patterns that share no variable, 100 triples each: every answer of
// the pattern stands for 10^20 matches, more than 64 bits count. DISTINCT
// needs only that an answer is there, so it answers in every plan that
// joins the patterns apart; without DISTINCT the count is what is asked,
// and its overflow is reported.
TEST_F(QueryCompilerTest, DistinctQueriesAnswerWhereTheirMultiplicitiesWouldNotFit) {
    std::string data;
    for (int index = 0; index < 100; ++index)
        data += ":s" + std::to_string(index % 2) + " :p :o" + std::to_string(index) + " .\n";
    load(data);
    std::string pattern;
    for (int index = 0; index < 10; ++index)
        pattern += " ?s" + std::to_string(index) + " :p ?o" + std::to_string(index) + " .";
    const Answers pairs{ { ":s0 :s0", 1 }, { ":s0 :s1", 1 }, { ":s1 :s0", 1 }, { ":s1 :s1", 1 } };
    for (bool distinctThroughout : { true, false })
        for (bool exact : { true, false }) {
            QueryOptions options;
            options.m_distinctThroughout = distinctThroughout;
            options.m_exactCardinality = exact;
            SCOPED_TRACE(std::string(distinctThroughout ? "distinct" : "no distinct") + (exact ? ", exact" : ", not exact"));
            EXPECT_EQ(pairs, answersOf("SELECT DISTINCT ?s0 ?s9 WHERE {" + pattern + " }", options));
            // A DISTINCT subquery counts its answers once inside a query
            // that counts.
            EXPECT_EQ((Answers{ { ":s0", 2 }, { ":s1", 2 } }), answersOf("SELECT ?s0 WHERE { { SELECT DISTINCT ?s0 ?s9 WHERE {" + pattern + " } } }", options));
        }
    EXPECT_EQ("The multiplicity of an answer does not fit in 64 bits.", getExceptionMessage([&]() { answersOf("SELECT ?s0 ?s9 WHERE {" + pattern + " }"); }));
}

TEST_F(QueryCompilerTest, DistinctNodesGoOnlyWhereAnswersCanRepeat) {
    QueryOptions throughout = leftDeep();
    throughout.m_distinctThroughout = true;
    QueryOptions bushy = throughout;
    bushy.m_bushy = true;
    // Each case: the query, whether its plan needs a distinct node with
    // "distinct throughout", and its answers (the same in both modes where
    // no answer can repeat).
    struct Case {
        const char* query;
        bool distinctNode;
        Answers answers;
    };
    const Case cases[] = {
        // Atoms, FILTERs and BINDs whose variables are all kept.
        { "SELECT ?x ?y WHERE { ?x :knows ?y }", false, { { ":a :b", 1 }, { ":a :c", 1 }, { ":b :c", 1 } } },
        { "SELECT ?x ?y ?z WHERE { ?x :knows ?y . ?y :knows ?z }", false, { { ":a :b :c", 1 } } },
        { "SELECT ?x ?y ?c WHERE { ?x :worksFor ?y . ?y :locatedIn ?c FILTER(?x != :b) }", false, { { ":a :x :city1", 1 } } },
        { "SELECT ?x ?y ?w WHERE { ?x :knows ?y BIND(?y AS ?w) }", false, { { ":a :b :b", 1 }, { ":a :c :c", 1 }, { ":b :c :c", 1 } } },
        { "SELECT ?x WHERE { :a :knows ?x }", false, { { ":b", 1 }, { ":c", 1 } } },
        // A variable left out can make two answers one.
        { "SELECT ?x WHERE { ?x :knows ?y }", true, { { ":a", 2 }, { ":b", 1 } } },
        { "SELECT ?y WHERE { ?x :knows ?y . ?x :worksFor ?w }", true, { { ":b", 1 }, { ":c", 2 } } },
        // A union's parts can give the same answer.
        { "SELECT ?x ?y WHERE { ?x :knows ?y { ?x :worksFor :x } UNION { ?x :knows :c } }", true, { { ":a :b", 2 }, { ":a :c", 2 }, { ":b :c", 1 } } },
        // A subquery that keeps every variable of its pattern cannot repeat
        // an answer; one that leaves a variable out can.
        { "SELECT ?x ?w ?y WHERE { ?x :worksFor ?w { SELECT ?x ?y WHERE { ?x :knows ?y } } }", false, { { ":a :x :b", 1 }, { ":a :x :c", 1 }, { ":b :y :c", 1 } } },
        { "SELECT ?x ?w WHERE { ?x :worksFor ?w { SELECT ?x WHERE { ?x :knows ?y } } }", true, { { ":a :x", 2 }, { ":b :y", 1 } } },
        // A MINUS part is only tested for one tuple: its duplicates change
        // nothing, so it gets no distinct node though it leaves ?w and ?c out.
        { "SELECT ?x ?y WHERE { ?x :knows ?y MINUS { ?x :worksFor ?w . ?w :locatedIn ?c } }", false, { { ":b :c", 1 } } },
    };
    for (const Case& testCase : cases)
        for (const QueryOptions& options : { throughout, bushy }) {
            SCOPED_TRACE(std::string(testCase.query) + (options.m_bushy ? " (bushy)" : ""));
            EXPECT_EQ(testCase.distinctNode, planOf(testCase.query, options).find("DistinctIterator") != std::string::npos);
            EXPECT_EQ(testCase.answers, answersOf(testCase.query, options));
            if (!testCase.distinctNode) {
                QueryOptions without = options;
                without.m_distinctThroughout = false;
                EXPECT_EQ(testCase.answers, answersOf(testCase.query, without));
            }
        }
}

TEST_F(QueryCompilerTest, AValuesBlockOfFewRowsGoesBeforeTheAtomsItBinds) {
    // The block estimates its one row, the atom its three triples.
    for (bool bushy : { false, true }) {
        QueryOptions options = leftDeep();
        options.m_bushy = bushy;
        const std::string plan = planOf("SELECT ?x ?y WHERE { ?x :knows ?y VALUES ?y { :c } }", options);
        SCOPED_TRACE(plan);
        ASSERT_NE(std::string::npos, plan.find("ValuesIterator"));
        EXPECT_LT(plan.find("ValuesIterator"), plan.find("TripleTableIterator"));
        EXPECT_EQ((Answers{ { ":a :c", 1 }, { ":b :c", 1 } }), answersOf("SELECT ?x ?y WHERE { ?x :knows ?y VALUES ?y { :c } }", options));
    }
}

TEST_F(QueryCompilerTest, AChildNodeComesOnlyOnceWhatItsSubtreeCannotBindIsBound) {
    // A join tree by hand: the root {?c ?x} holds no conjunct; its child
    // {?c ?s ?x} holds (?s :locatedIn ?x), which cannot bind ?c; its child
    // {?c ?w} holds (?c :knows ?w). The first child is the cheaper (one
    // triple against three), yet it must wait for the second to bind ?c.
    const SmartPointer<const _Variable> c = factory->getVariable("c");
    const SmartPointer<const _Variable> s = factory->getVariable("s");
    const SmartPointer<const _Variable> x = factory->getVariable("x");
    const SmartPointer<const _Variable> w = factory->getVariable("w");
    const SmartPointer<const _Atom> located = factory->getRDFAtom(s, factory->getIRIReference("http://e/locatedIn"), x);
    const SmartPointer<const _Atom> knows = factory->getRDFAtom(c, factory->getIRIReference("http://e/knows"), w);
    const SmartPointer<const _Formula> conjunction = factory->getConjunction(located, knows);
    const TermArray termArray(conjunction);
    std::vector<ResourceID> argumentsBuffer(termArray.getNumberOfTerms(), 0);
    for (uint32_t position = 0; position < termArray.getNumberOfTerms(); ++position)
        if (termArray.getTerm(position)->getType() == EXPRESSION_RESOURCE_BY_NAME)
            argumentsBuffer[position] = id(static_cast<const _ResourceByName&>(*termArray.getTerm(position)).getResourceText().m_lexicalForm.substr(std::string("http://e/").size()));
    const auto positionsOf = [&](std::initializer_list<SmartPointer<const _Variable>> variables) {
        ArgumentIndexSet positions;
        for (const SmartPointer<const _Variable>& variable : variables)
            positions.add(termArray.getPosition(variable));
        return positions;
    };
    const auto addNode = [&](QueryDecomposition& decomposition, std::initializer_list<SmartPointer<const _Variable>> variables, int formulaIndex) -> QueryDecompositionNode& {
        QueryDecompositionNode& node = decomposition.addNewNode();
        for (uint32_t position : positionsOf(variables))
            node.addVariableArgument(position);
        if (formulaIndex >= 0)
            node.addFormula(decomposition.getFormula(static_cast<size_t>(formulaIndex)));
        return node;
    };
    const auto link = [](QueryDecompositionNode& first, QueryDecompositionNode& second) {
        first.addNeighbour(second);
        second.addNeighbour(first);
    };
    const QueryCompiler compiler(*dataStore, leftDeep());
    {
        QueryDecomposition decomposition(termArray, positionsOf({ c, x }), conjunction);
        QueryDecompositionNode& root = addNode(decomposition, { c, x }, -1);
        QueryDecompositionNode& locatedNode = addNode(decomposition, { c, s, x }, 0);
        QueryDecompositionNode& knowsNode = addNode(decomposition, { c, w }, 1);
        link(root, locatedNode);
        link(root, knowsNode);
        QueryCompiler::ConjunctionProgress progress(decomposition, root);
        EXPECT_EQ(positionsOf({ c }), progress.getArgumentsBoundOutside(locatedNode));
        EXPECT_EQ(ArgumentIndexSet(), progress.getArgumentsBoundOutside(knowsNode));
        bool answersCannotRepeat;
        std::unique_ptr<TupleIterator> plan = compiler.processNode(root, nullptr, ArgumentIndexSet(), ArgumentIndexSet(), positionsOf({ c, x }), argumentsBuffer, progress, answersCannotRepeat);
        ASSERT_NE(nullptr, plan);
        std::ostringstream printed;
        IteratorPrinting(prefixes, termArray, dataStore->getDictionary()).printIteratorSubtree(*plan, printed);
        EXPECT_EQ(
            "NestedIndexLoopJoinIterator(?c*, ?x*)\n"
            "    NestedIndexLoopJoinIterator(?c*)\n"
            "        TripleTableIterator(?c*, :knows, ?w*)\n"
            "    NestedIndexLoopJoinIterator(?x*)\n"
            "        TripleTableIterator(?s*, :locatedIn, ?x*)\n",
            printed.str());
        // The pairs of :a and :b with :city1, :a twice.
        size_t numberOfAnswers = 0;
        for (size_t multiplicity = plan->open(); multiplicity != 0; multiplicity = plan->advance())
            numberOfAnswers += multiplicity;
        EXPECT_EQ(3u, numberOfAnswers);
    }
    {
        // Each child needs a variable that only the other binds: no order
        // of this tree works, and the root gives up, so that the
        // conjunction is compiled as one node instead.
        QueryDecomposition decomposition(termArray, positionsOf({ c, x }), conjunction);
        QueryDecompositionNode& root = addNode(decomposition, { c, x }, -1);
        QueryDecompositionNode& locatedNode = addNode(decomposition, { c, s, x }, 0);
        QueryDecompositionNode& knowsNode = addNode(decomposition, { c, w, x }, 1);
        link(root, locatedNode);
        link(root, knowsNode);
        QueryCompiler::ConjunctionProgress progress(decomposition, root);
        EXPECT_EQ(positionsOf({ c }), progress.getArgumentsBoundOutside(locatedNode));
        EXPECT_EQ(positionsOf({ x }), progress.getArgumentsBoundOutside(knowsNode));
        bool answersCannotRepeat;
        EXPECT_EQ(nullptr, compiler.processNode(root, nullptr, ArgumentIndexSet(), ArgumentIndexSet(), positionsOf({ c, x }), argumentsBuffer, progress, answersCannotRepeat));
    }
}

TEST_F(QueryCompilerTest, AnswerSlots) {
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = compile("SELECT :a ?y ?y WHERE { :a :knows ?y }", QueryOptions(), termArray);
    // The constant answer gets a slot of its own beyond the term array; a
    // repeated answer variable its one position twice.
    ASSERT_EQ(3u, root->getArgumentIndexes().size());
    EXPECT_EQ(termArray.getNumberOfTerms(), root->getArgumentIndexes()[0]);
    EXPECT_EQ(root->getArgumentIndexes()[1], root->getArgumentIndexes()[2]);
    EXPECT_EQ((Answers{ { ":a :b :b", 1 }, { ":a :c :c", 1 } }), run(*root));
    QueryOptions unnormalised;
    unnormalised.m_normaliseConstants = false;
    TermArray otherTermArray;
    std::unique_ptr<TupleIterator> other = compile("SELECT :a ?y WHERE { :a :knows ?y }", unnormalised, otherTermArray);
    EXPECT_EQ(otherTermArray.getPosition(factory->getIRIReference("http://e/a")), other->getArgumentIndexes()[0]);
    EXPECT_EQ(0u, static_cast<QueryIterator<false>&>(*other).getNormaliseCount());
    EXPECT_EQ((Answers{ { ":a :b", 1 }, { ":a :c", 1 } }), run(*other));
}

TEST_F(QueryCompilerTest, ConstantsAreInternedAndTermArraysReused) {
    const ResourceID nextResourceID = dataStore->getDictionary().getNextResourceID();
    EXPECT_EQ(Answers(), answersOf("SELECT ?x WHERE { ?x :knows :nobody }"));
    EXPECT_EQ(nextResourceID + 1, dataStore->getDictionary().getNextResourceID());
    TermArray termArray;
    QueryCompiler queryCompiler(*dataStore);
    const SmartPointer<const _Query> query = parse("SELECT ?x WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?z } }");
    const std::unique_ptr<TupleIterator> first = queryCompiler.compileQuery(query, termArray);
    const size_t numberOfTerms = termArray.getNumberOfTerms();
    const std::unique_ptr<TupleIterator> second = queryCompiler.compileQuery(query, termArray);
    EXPECT_EQ(numberOfTerms, termArray.getNumberOfTerms());
    EXPECT_EQ(first->getArgumentIndexes(), second->getArgumentIndexes());
    EXPECT_EQ(run(*first), run(*second));
    EXPECT_EQ((Answers{ { ":a", 2 }, { ":b", 1 } }), run(*first));
}

TEST_F(QueryCompilerTest, OnlyFactsThatHoldAndAreNotSkippedAreVisible) {
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    TupleTable& table = dataStore->getTupleTable("internal$rdf");
    table.addTuple(std::vector<ResourceID>{ id("c"), id("knows"), id("d") }, argumentIndexes, 0, 0x0200);
    table.addTuple(std::vector<ResourceID>{ id("c"), id("knows"), id("e") }, argumentIndexes, 0, 0x0C00);
    table.addTuple(std::vector<ResourceID>{ id("c"), id("knows"), id("f") }, argumentIndexes, 0, 0x0400);
    EXPECT_EQ((Answers{ { ":f", 1 } }), answersOf("SELECT ?y WHERE { :c :knows ?y }"));
    // The compiler's status test can be changed: explicit facts only.
    TermArray termArray;
    QueryOptions options;
    options.m_tupleStatusMask = 0x8200;
    options.m_tupleStatusValue = 0x8200;
    const QueryCompiler queryCompiler(*dataStore, options);
    std::unique_ptr<TupleIterator> root = queryCompiler.compileQuery(parse("SELECT ?y WHERE { :c :knows ?y }"), termArray);
    EXPECT_EQ((Answers{ { ":d", 1 } }), run(*root));
}

TEST_F(QueryCompilerTest, TupleIndexLimitsApplyToTheirAtomsOnly) {
    const SmartPointer<const _Query> query = parse("SELECT ?x ?y ?z WHERE { ?x :knows ?y . ?y :knows ?z }");
    const SmartPointer<const _Atom> firstAtom = static_pointer_cast<const _Atom>(static_pointer_cast<const _Conjunction>(query->getQueryFormula())->getConjuncts()[0]);
    // Tuples 1 and 2 are :a :knows :b and :a :knows :c.
    const TupleIndex limit = 2;
    TupleIndexLimits tupleIndexLimits;
    tupleIndexLimits.emplace(firstAtom, std::make_pair(TUPLE_INDEX_LIMIT_BELOW, &limit));
    QueryOptions options;
    options.m_tupleIndexLimits = &tupleIndexLimits;
    const QueryCompiler queryCompiler(*dataStore, options);
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = queryCompiler.compileQuery(query, termArray);
    EXPECT_EQ((Answers{ { ":a :b :c", 1 } }), run(*root));
}

class RecordingMonitor : public TupleIteratorMonitor {
public:
    void iteratorOpened(const TupleIterator& tupleIterator, size_t) override { ++opened[tupleIterator.getName()]; }
    void iteratorAdvanced(const TupleIterator& tupleIterator, size_t) override { ++advanced[tupleIterator.getName()]; }
    std::map<std::string, size_t> opened;
    std::map<std::string, size_t> advanced;
};

TEST_F(QueryCompilerTest, AMonitorSeesEveryOpenAndAdvance) {
    RecordingMonitor monitor;
    QueryOptions options;
    options.m_monitor = &monitor;
    const QueryCompiler queryCompiler(*dataStore, options);
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = queryCompiler.compileQuery(parse("SELECT ?x ?w WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?y } OPTIONAL { ?y :worksFor ?w } VALUES ?x { :a :b } }"), termArray);
    const Answers answers = run(*root);
    EXPECT_EQ((Answers{ { ":a UNDEF", 2 }, { ":a :y", 1 }, { ":b UNDEF", 2 } }), answers);
    EXPECT_EQ(1u, monitor.opened["QueryIterator"]);
    EXPECT_EQ(3u, monitor.advanced["QueryIterator"]);
    for (const char* name : { "EqualityExpansionIterator", "DistinctIterator", "NestedIndexLoopJoinIterator", "LeftJoinIterator", "UnionIterator", "ValuesIterator", "TripleTableIterator" })
        EXPECT_NE(0u, monitor.opened[name]) << name;
}

TEST_F(QueryCompilerTest, TheOptionsAreTheDefaultsOrThoseGivenAndReachMinusParts) {
    const QueryOptions defaults = QueryCompiler(*dataStore).getOptions();
    EXPECT_EQ(nullptr, defaults.m_monitor);
    EXPECT_TRUE(defaults.m_bushy);
    EXPECT_TRUE(defaults.m_rootHasAnswers);
    EXPECT_TRUE(defaults.m_distinctThroughout);
    EXPECT_TRUE(defaults.m_exactCardinality);
    EXPECT_FALSE(defaults.m_disableLimitOne);
    EXPECT_TRUE(defaults.m_expandEquality);
    EXPECT_TRUE(defaults.m_normaliseConstants);
    EXPECT_FALSE(defaults.m_answerConstantsInPlace);
    EXPECT_EQ(0x8C00, defaults.m_tupleStatusMask);
    EXPECT_EQ(0x8400, defaults.m_tupleStatusValue);
    EXPECT_EQ(nullptr, defaults.m_tupleIndexLimits);
    EXPECT_EQ(ConstantResolution::INTERN_CONSTANTS, defaults.m_constantResolution);
    // A MINUS part is compiled with the options of its query, but for the
    // distinct nodes: the monitor sees its scans, opened once for each of
    // the three tuples of the main part, and no distinct node is added.
    RecordingMonitor monitor;
    QueryOptions options;
    options.m_monitor = &monitor;
    const QueryCompiler queryCompiler(*dataStore, options);
    EXPECT_EQ(&monitor, queryCompiler.getOptions().m_monitor);
    TermArray termArray;
    std::unique_ptr<TupleIterator> root = queryCompiler.compileQuery(parse("SELECT ?x ?y WHERE { ?x :knows ?y MINUS { ?y :knows ?z } }"), termArray);
    EXPECT_EQ((Answers{ { ":a :c", 1 }, { ":b :c", 1 } }), run(*root));
    EXPECT_EQ(4u, monitor.opened["TripleTableIterator"]);
    EXPECT_EQ(0u, monitor.opened["DistinctIterator"]);
}

TEST_F(QueryCompilerTest, PrintedPlansMarkHowEachArgumentIsBound) {
    // "+" possibly bound input, "*" always bound output, "#" sometimes
    // bound output, none a surely bound input; children four spaces in.
    EXPECT_EQ(
        "QueryIterator(?x*, ?w#, ?c#)\n"
        "    LeftJoinIterator(?x*, ?w#, ?c#)\n"
        "        NestedIndexLoopJoinIterator(?x*, ?y*)\n"
        "            TripleTableIterator(?x*, :knows, ?y*)\n"
        "        NestedIndexLoopJoinIterator(?y, ?w*)\n"
        "            TripleTableIterator(?y, :worksFor, ?w*)\n"
        "        NestedIndexLoopJoinIterator(?w+, ?c*)\n"
        "            TripleTableIterator(?w+, :locatedIn, ?c*)\n",
        planOf("SELECT ?x ?w ?c WHERE { ?x :knows ?y OPTIONAL { ?y :worksFor ?w } OPTIONAL { ?w :locatedIn ?c } }", leftDeep()));
    EXPECT_EQ(
        "QueryIterator(?x*, ?y#, :a)\n"
        "    UnionIterator(?x*, ?y#)\n"
        "        NestedIndexLoopJoinIterator(?x*, ?y*)\n"
        "            TripleTableIterator(?x*, :knows, ?y*)\n"
        "        NestedIndexLoopJoinIterator(?x*, ?z*)\n"
        "            TripleTableIterator(?x*, :worksFor, ?z*)\n",
        planOf("SELECT ?x ?y :a WHERE { { ?x :knows ?y } UNION { ?x :worksFor ?z } }", leftDeep()));
    EXPECT_EQ(
        "QueryIterator(?x*)\n"
        "    NestedIndexLoopJoinIterator(?x*)\n"
        "        DifferenceIterator(?x*, ?y*)\n"
        "            NestedIndexLoopJoinIterator(?x*, ?y*)\n"
        "                TripleTableIterator(?x*, :knows, ?y*)\n"
        "            NestedIndexLoopJoinIterator(?y)\n"
        "                TripleTableIterator(?y, :worksFor, ?__SM1__z*)\n"
        "        BindProduceTupleIterator(?n#, ?x)\n"
        "        FilterTupleIterator(?n+, \"\")\n",
        planOf("SELECT ?x WHERE { { ?x :knows ?y MINUS { ?y :worksFor ?z } } BIND (STR(?x) AS ?n) FILTER (?n != \"\") }", leftDeep()));
    EXPECT_EQ(
        "QueryIterator()\n"
        "    EmptyTupleIterator()\n",
        planOf("SELECT WHERE { }", leftDeep()));
}

}
