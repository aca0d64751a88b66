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

    CompiledQuery compileText(const std::string& text, const QueryCompilationOptions& options) {
        Prefixes queryPrefixes;
        const std::string fullText = "PREFIX : <http://e/> " + text;
        return compileSPARQLQuery(*dataStore, queryPrefixes, fullText.data(), fullText.size(), options);
    }

    Answers answersOf(const std::string& text, const QueryCompilationOptions& options) {
        CompiledQuery compiledQuery = compileText(text, options);
        return run(compiledQuery.getIterator());
    }

    size_t rowsOf(const std::string& text, const QueryCompilationOptions& options) {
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
        bool internedWhenLookedUp;      // added also by LOOK_UP_MATCHED_CONSTANTS
    };
    const std::vector<ConstantCase> cases{
        { "triple pattern", "SELECT ?x WHERE { ?x :knows :new1 }", {}, "new1", false },
        { "predicate", "SELECT ?x WHERE { ?x :new2 ?y }", {}, "new2", false },
        { "optional part", "SELECT ?x ?y WHERE { ?x :knows :c OPTIONAL { ?x :new3 ?y } }", { { ":a UNDEF", 1 }, { ":b UNDEF", 1 } }, "new3", false },
        { "VALUES row", "SELECT ?x WHERE { VALUES ?x { :new4 } }", { { ":new4", 1 } }, "new4", true },
        { "FILTER", "SELECT ?x WHERE { ?x :knows :c FILTER (?x != :new5) }", { { ":a", 1 }, { ":b", 1 } }, "new5", true },
        { "BIND", "SELECT ?y WHERE { :a :knows :b BIND (:new6 AS ?y) }", { { ":new6", 1 } }, "new6", true },
    };
    for (const ConstantResolution resolution : { ConstantResolution::INTERN_CONSTANTS, ConstantResolution::LOOK_UP_MATCHED_CONSTANTS }) {
        for (const ConstantCase& constantCase : cases) {
            SCOPED_TRACE(std::string(constantCase.name) + (resolution == ConstantResolution::INTERN_CONSTANTS ? ", interned" : ", looked up"));
            // Each round starts with a store that lacks the constant.
            dataStore = newDataStore("seq", true);
            dataStore->initialize(0, 0);
            load(":a :knows :b , :c .\n:b :knows :c .\n");
            ASSERT_FALSE(isKnown(constantCase.constant));
            QueryCompilationOptions options;
            options.m_constantResolution = resolution;
            EXPECT_EQ(constantCase.answers, answersOf(constantCase.query, options));
            EXPECT_EQ(resolution == ConstantResolution::INTERN_CONSTANTS || constantCase.internedWhenLookedUp, isKnown(constantCase.constant));
        }
    }
}

TEST_F(CompiledQueryTest, UnknownConstantsThatAreLookedUpMatchNothingEvenTogether) {
    // Two unknown constants share the unused ID: a pattern that joins them
    // must still match nothing, and known constants keep matching.
    QueryCompilationOptions options;
    options.m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS;
    EXPECT_EQ(Answers(), answersOf("SELECT ?x WHERE { ?x :knows :c . :new1 :new2 :new1 }", options));
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT ?x WHERE { ?x :knows :c }", options));
    EXPECT_FALSE(isKnown("new1"));
    EXPECT_FALSE(isKnown("new2"));
}

TEST_F(CompiledQueryTest, AnswerVariablesAreTheVariablesAmongTheAnswerTerms) {
    CompiledQuery compiledQuery = compileText("SELECT ?y :a ?x ?y WHERE { ?x :knows ?y }", QueryCompilationOptions());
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
    QueryCompilationOptions options;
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
    QueryCompilationOptions monitored;
    monitored.m_monitor = &monitor;
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), answersOf("SELECT ?x WHERE { ?x :knows :c }", monitored));
    EXPECT_LT(0u, monitor.m_calls);
}

TEST_F(CompiledQueryTest, TheParseDeclaresItsPrefixesAndReportsErrors) {
    Prefixes queryPrefixes;
    const std::string text = "PREFIX e: <http://e/> SELECT ?x WHERE { ?x e:knows e:c }";
    CompiledQuery compiledQuery = compileSPARQLQuery(*dataStore, queryPrefixes, text.data(), text.size(), QueryCompilationOptions());
    EXPECT_EQ("http://e/knows", queryPrefixes.decodeIRI("e:knows"));
    EXPECT_EQ((Answers{ { ":a", 1 }, { ":b", 1 } }), run(compiledQuery.getIterator()));
    // The prefixes must declare what the text does not.
    const std::string undeclared = "SELECT ?x WHERE { ?x rdf:type ?y }";
    Prefixes empty;
    EXPECT_EQ(0u, getExceptionMessage([&]() { parseSPARQLQuery(empty, undeclared.data(), undeclared.size()); }).find("Line 1, column "));
    Prefixes standard(Prefixes::StandardPrefixesTag{});
    EXPECT_NO_THROW(compileSPARQLQuery(*dataStore, standard, undeclared.data(), undeclared.size(), QueryCompilationOptions()));
}

}
