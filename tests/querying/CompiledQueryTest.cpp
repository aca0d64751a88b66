// The compile entry of the front ends: how constants the dictionary lacks
// are resolved, the answer variables it reports, the options it passes to
// the compiler, and the prefixes and errors of the parse.

#include <gtest/gtest.h>

#include "QueryTestSupport.h"
#include "querying/CompiledQuery.h"

namespace {

class CompiledQueryTest : public QueryTest {

protected:

    CompiledQueryTest() {
        load(":a :knows :b , :c .\n:b :knows :c .\n");
    }

    CompiledQuery compileText(const std::string& text, const QueryOptions& options) {
        Prefixes queryPrefixes;
        const std::string fullText = "PREFIX : <http://e/> " + text;
        return compileSPARQLQuery(*dataStore, queryPrefixes, fullText.data(), fullText.size(), options);
    }

    Answers answersOf(const std::string& text, const QueryOptions& options) {
        CompiledQuery compiledQuery = compileText(text, options);
        return run(compiledQuery.getIterator());
    }

    size_t rowsOf(const std::string& text, const QueryOptions& options) {
        CompiledQuery compiledQuery = compileText(text, options);
        TupleIterator& iterator = compiledQuery.getIterator();
        size_t rows = 0;
        for (size_t multiplicity = iterator.open(); multiplicity != 0; multiplicity = iterator.advance())
            ++rows;
        return rows;
    }

    bool isKnown(const std::string& localName) {
        return dataStore->getDictionary().tryResolveResource(ThreadContext::getCurrentThreadContext(), IRI_REFERENCE, "http://e/" + localName, std::string()) != INVALID_RESOURCE_ID;
    }

};

TEST_F(CompiledQueryTest, ConstantsAreInternedOrOnlyLookedUpAsTheOptionsSay) {
    struct ConstantCase {
        const char* name;
        std::string query;
        Answers answers;
        const char* constant;           // unknown before the query
    };
    // Looked up, a constant whose value is used is a value that the query
    // made: the answers name it, the dictionary does not get it.
    const std::vector<ConstantCase> cases{
        { "triple pattern", "SELECT ?x WHERE { ?x :knows :new1 }", {}, "new1" },
        { "predicate", "SELECT ?x WHERE { ?x :new2 ?y }", {}, "new2" },
        { "optional part", "SELECT ?x ?y WHERE { ?x :knows :c OPTIONAL { ?x :new3 ?y } }", { { ":a UNDEF", 1 }, { ":b UNDEF", 1 } }, "new3" },
        { "VALUES row", "SELECT ?x WHERE { VALUES ?x { :new4 } }", { { ":new4", 1 } }, "new4" },
        { "FILTER", "SELECT ?x WHERE { ?x :knows :c FILTER (?x != :new5) }", { { ":a", 1 }, { ":b", 1 } }, "new5" },
        { "BIND", "SELECT ?y WHERE { :a :knows :b BIND (:new6 AS ?y) }", { { ":new6", 1 } }, "new6" },
        { "VALUES row joined", "SELECT ?x WHERE { VALUES ?y { :new7 :c } ?x :knows ?y }", { { ":a", 1 }, { ":b", 1 } }, "new7" },
    };
    for (const ConstantResolution resolution : { ConstantResolution::INTERN_CONSTANTS, ConstantResolution::LOOK_UP_MATCHED_CONSTANTS }) {
        for (const ConstantCase& constantCase : cases) {
            SCOPED_TRACE(std::string(constantCase.name) + (resolution == ConstantResolution::INTERN_CONSTANTS ? ", interned" : ", looked up"));
            // Each round starts with a store that lacks the constant.
            dataStore = newDataStore("seq", true);
            dataStore->initialize(0, 0);
            load(":a :knows :b , :c .\n:b :knows :c .\n");
            ASSERT_FALSE(isKnown(constantCase.constant));
            QueryOptions options;
            options.m_constantResolution = resolution;
            EXPECT_EQ(constantCase.answers, answersOf(constantCase.query, options));
            EXPECT_EQ(resolution == ConstantResolution::INTERN_CONSTANTS, isKnown(constantCase.constant));
        }
    }
}

TEST_F(CompiledQueryTest, UnknownConstantsThatAreLookedUpMatchNothingEvenTogether) {
    // Two unknown constants share the unused ID: a pattern that joins them
    // must still match nothing, and known constants keep matching.
    QueryOptions options;
    options.m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS;
    EXPECT_EQ(Answers(), answersOf("SELECT ?x WHERE { ?x :knows :c . :new1 :new2 :new1 }", options));
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT ?x WHERE { ?x :knows :c }", options));
    EXPECT_FALSE(isKnown("new1"));
    EXPECT_FALSE(isKnown("new2"));
}

TEST_F(CompiledQueryTest, AnswerVariablesAreTheVariablesAmongTheAnswerTerms) {
    CompiledQuery compiledQuery = compileText("SELECT ?y :a ?x ?y WHERE { ?x :knows ?y }", QueryOptions());
    EXPECT_EQ((std::vector<std::string>{ "y", "x", "y" }), compiledQuery.getAnswerVariableNames());
    EXPECT_EQ((std::vector<size_t>{ 0, 2, 3 }), compiledQuery.getAnswerVariablePositions());
    TupleIterator& iterator = compiledQuery.getIterator();
    ASSERT_EQ(4u, iterator.getArgumentIndexes().size());
    ASSERT_NE(0u, iterator.open());
    // The constant answer term has its value in its own slot.
    EXPECT_EQ(":a", printResource(iterator.getArgumentsBuffer()[iterator.getArgumentIndexes()[1]]));
    // The term array is the compiled query's: it holds the answer terms.
    EXPECT_LE(3u, compiledQuery.getTermArray().getNumberOfTerms());
    std::unique_ptr<TupleIterator> released = compiledQuery.releaseIterator();
    EXPECT_EQ(&iterator, released.get());
}

TEST_F(CompiledQueryTest, TheCompilerOptionsAreThoseGiven) {
    // :a knows two resources: distinct answers give it once.
    const std::string query = "SELECT ?x WHERE { ?x :knows ?y }";
    QueryOptions options;
    EXPECT_EQ(2u, rowsOf(query, options));
    options.m_distinctThroughout = false;
    options.m_bushy = false;
    options.m_expandEquality = false;
    EXPECT_EQ(3u, rowsOf(query, options));
    // A status value that no stored triple has hides every triple.
    options.m_tupleStatusMask = 0xFFFF;
    options.m_tupleStatusValue = 0x0001;
    EXPECT_EQ(0u, rowsOf(query, options));
    // The monitor is called by the plan's iterators.
    class CountingMonitor : public TupleIteratorMonitor {
    public:
        void iteratorOpened(const TupleIterator&, size_t) override { ++m_calls; }
        void iteratorAdvanced(const TupleIterator&, size_t) override { ++m_calls; }
        size_t m_calls = 0;
    } monitor;
    QueryOptions monitored;
    monitored.m_monitor = &monitor;
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT ?x WHERE { ?x :knows :c }", monitored));
    EXPECT_LT(0u, monitor.m_calls);
}

// The terms of a term array, in slot order.
std::vector<std::string> printTerms(const TermArray& termArray, const Prefixes& prefixes) {
    std::vector<std::string> terms;
    for (uint32_t argumentIndex = 0; argumentIndex < termArray.getNumberOfTerms(); ++argumentIndex)
        terms.push_back(termArray.getTerm(argumentIndex)->toString(prefixes));
    return terms;
}

TEST_F(CompiledQueryTest, EveryConstantResolutionAndThePlannersOfTheNodeServerScopeAlike) {
    load(":d :age 7 .\n:c :age 8 .\n");
    struct ScopingCase {
        const char* name;
        std::string query;
        Answers answers;
    };
    const std::vector<ScopingCase> cases{
        { "FILTER in a nested group over an outer variable", "SELECT ?x WHERE { ?x :knows ?y { ?y :age ?a FILTER (?x = :b) } }", {} },
        { "!BOUND in a nested group", "SELECT ?x WHERE { ?x :knows :c { :c :age ?a FILTER (!BOUND(?x)) } }", { { ":a", 1 }, { ":b", 1 } } },
        { "BIND in a nested group", "SELECT ?x ?z WHERE { ?x :knows :b { :c :age ?a BIND (?x AS ?z) } }", { { ":a UNDEF", 1 } } },
        { "FILTER in a UNION branch", "SELECT ?x WHERE { ?x :knows :c { ?y :age ?a FILTER (?x = :b) } UNION { :c :age ?a } }", { { ":a", 1 }, { ":b", 1 } } },
        // A subtrahend that yields anything removes the solution, shared
        // variables or not.
        { "MINUS sharing a variable through a FILTER", "SELECT ?x WHERE { ?x :knows :c MINUS { ?y :knows :c FILTER (?x = :a) } }", { { ":a", 1 }, { ":b", 1 } } },
        { "MINUS sharing a variable through a BIND", "SELECT ?x WHERE { ?x :knows :c MINUS { :a :knows ?y BIND (?x AS ?w) } }", {} },
        { "subquery local named like an outer variable", "SELECT ?x ?y WHERE { ?x :knows :c . ?y :age ?a { SELECT ?x WHERE { ?x :knows ?y } } }", { { ":a :c", 2 }, { ":a :d", 2 }, { ":b :c", 1 }, { ":b :d", 1 } } },
    };
    for (const ScopingCase& scopingCase : cases) {
        SCOPED_TRACE(scopingCase.name);
        const std::string text = "PREFIX : <http://e/> " + scopingCase.query;
        Prefixes queryPrefixes;
        const SmartPointer<const _Query> query = parseSPARQLQuery(queryPrefixes, text.data(), text.size());
        std::vector<std::vector<std::string>> termArrays;
        for (const ConstantResolution resolution : { ConstantResolution::INTERN_CONSTANTS, ConstantResolution::LOOK_UP_MATCHED_CONSTANTS }) {
            QueryOptions options;
            options.m_constantResolution = resolution;
            TermArray termArray;
            const std::unique_ptr<TupleIterator> root = compileParsedQuery(*dataStore, query, termArray, options);
            EXPECT_EQ(scopingCase.answers, run(*root));
            termArrays.push_back(printTerms(termArray, prefixes));
        }
        // The same rebuilt query: the same terms in the same slots.
        EXPECT_EQ(termArrays[0], termArrays[1]);
        // The node server plans from the query as the compiler rebuilds it.
        Prefixes readPrefixes;
        TermArray readTermArray;
        readTermArray.visitFormula(readSPARQLQuery(readPrefixes, text.data(), text.size()));
        EXPECT_EQ(termArrays[0], printTerms(readTermArray, prefixes));
    }
    // A conjunction of triple patterns, as the node server takes it, comes
    // out as parsed.
    const std::string conjunction = "PREFIX : <http://e/> SELECT DISTINCT ?x ?y WHERE { ?x :knows ?y . ?y :knows ?z }";
    Prefixes parsePrefixes;
    Prefixes readPrefixes;
    EXPECT_EQ(parseSPARQLQuery(parsePrefixes, conjunction.data(), conjunction.size())->toString(prefixes), readSPARQLQuery(readPrefixes, conjunction.data(), conjunction.size())->toString(prefixes));
}

TEST_F(CompiledQueryTest, TheParseDeclaresItsPrefixesAndReportsErrors) {
    Prefixes queryPrefixes;
    const std::string text = "PREFIX e: <http://e/> SELECT ?x WHERE { ?x e:knows e:c }";
    CompiledQuery compiledQuery = compileSPARQLQuery(*dataStore, queryPrefixes, text.data(), text.size(), QueryOptions());
    EXPECT_EQ("http://e/knows", queryPrefixes.decodeIRI("e:knows"));
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), run(compiledQuery.getIterator()));
    // The prefixes must declare what the text does not.
    const std::string undeclared = "SELECT ?x WHERE { ?x rdf:type ?y }";
    Prefixes empty;
    EXPECT_EQ(0u, getExceptionMessage([&]() { parseSPARQLQuery(empty, undeclared.data(), undeclared.size()); }).find("Line 1, column "));
    Prefixes standard(Prefixes::StandardPrefixesTag{});
    EXPECT_NO_THROW(compileSPARQLQuery(*dataStore, standard, undeclared.data(), undeclared.size(), QueryOptions()));
}

}
