// What a parse holds is charged as it is read: the lists of a query (the
// rows of VALUES, the values of IN and NOT IN, the arguments of a call, the
// elements of a group, a projection, the groups of a UNION) and the prefix
// table that a query, a Turtle, TriG or Datalog file declares into. A text
// that outgrows what the process has left ends with "Memory exhausted."
// naming the place, and a parse gives back all that it charged, whether it
// failed or not. Each list below repeats one value, so that it is the list
// that grows and not the number of logic objects.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RecordingConsumer.h"
#include "formats/DatalogParser.h"
#include "formats/SPARQLParser.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleParser.h"
#include "logic/LogicFactory.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

// What is left while a text is read: several steps of the parse's charge,
// and far less than each text's lists take.
constexpr uint64_t BYTES_LEFT = uint64_t(1) << 20;

// The text of `count` copies of the item, separated by the separator.
std::string repeat(const std::string& item, const std::string& separator, int count) {
    std::string text;
    text.reserve(static_cast<size_t>(count) * (item.size() + separator.size()));
    for (int index = 0; index < count; ++index) {
        if (index != 0)
            text += separator;
        text += item;
    }
    return text;
}

// The texts that name a line: "PREFIX p0: <http://x/0/>" and so on, one a
// line, after `before` and before `after`.
std::string declarations(const std::string& before, const std::string& keyword, const std::string& end, int count, const std::string& after) {
    std::string text = before;
    for (int index = 0; index < count; ++index)
        text += keyword + " p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>" + end + "\n";
    return text + after;
}

// Runs the parse, which makes its own factory, table and consumer, under
// the squeeze, and returns the failure it ends with; checks that all that
// it charged is given back once what it made has gone.
RDFStoreException parseUnderSqueeze(const std::function<void()>& parse) {
    const int64_t availableBefore = MemoryManager::getProcessAvailableBytesNow();
    std::vector<RDFStoreException> failures;
    {
        const ProcessBudgetSqueeze squeeze(BYTES_LEFT);
        try {
            parse();
        }
        catch (const RDFStoreException& exception) {
            failures.push_back(exception);
        }
    }
    EXPECT_EQ(availableBefore, MemoryManager::getProcessAvailableBytesNow()) << "the parse kept a charge";
    if (failures.empty()) {
        ADD_FAILURE() << "the text was read within " << BYTES_LEFT << " bytes";
        return RDF_STORE_EXCEPTION("no failure");
    }
    EXPECT_EQ(FailureKind::RESOURCES, failures.front().getKind());
    return failures.front();
}

// A SPARQL parse with a fresh factory; true iff it made a query.
bool parseQuery(Prefixes& prefixes, const std::string& text) {
    SPARQLParser parser(prefixes);
    const SmartPointer<_LogicFactory> factory(new _LogicFactory());
    return static_cast<bool>(parser.parse(factory, text.data(), text.size()));
}

// The cause of a shortage of "Memory exhausted." and one cause.
std::string getOnlyCause(const RDFStoreException& failure) {
    EXPECT_TRUE(isMemoryShortage(failure)) << failure;
    EXPECT_EQ(1u, failure.getCauses().size()) << failure;
    return failure.getCauses().empty() ? std::string() : failure.getCauses().front().getMessage();
}

TEST(ParseMemoryTest, QueryListsThatOutgrowTheMemoryLeftFailTheQuery) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;     // is a query when the memory is there
    };
    const std::vector<Case> cases{
        { "VALUES rows", "SELECT ?x WHERE { VALUES ?x { " + repeat("1", " ", 100000) + " } }", true },
        { "VALUES tuples", "SELECT ?x ?y WHERE { VALUES (?x ?y) { " + repeat("(1 2)", " ", 60000) + " } }", true },
        { "a VALUES tuple longer than its variables", "SELECT ?x WHERE { VALUES (?x) { (" + repeat("1", " ", 200000) + ") } }", false },
        { "IN", "SELECT ?x WHERE { ?x ?p ?o FILTER(?o IN (" + repeat("1", ",", 200000) + ")) }", true },
        { "NOT IN", "SELECT ?x WHERE { ?x ?p ?o FILTER(?o NOT IN (" + repeat("1", ",", 200000) + ")) }", true },
        { "call arguments", "SELECT ?x WHERE { ?x ?p ?o BIND(CONCAT(" + repeat("?o", ",", 200000) + ") AS ?z) }", true },
        { "projection", "SELECT " + repeat("?x", " ", 200000) + " WHERE { ?x ?p ?o }", true },
        { "group elements", "SELECT ?x WHERE { " + repeat("?x ?p ?o", " . ", 200000) + " }", true },
        { "UNION", "SELECT ?x WHERE { " + repeat("{ ?x ?p ?o }", " UNION ", 200000) + " }", true },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string cause = getOnlyCause(parseUnderSqueeze([&]() {
            Prefixes prefixes;
            (void)parseQuery(prefixes, testCase.text);
        }));
        EXPECT_EQ(0u, cause.find("The query read up to line 1, column ")) << cause;
        EXPECT_NE(std::string::npos, cause.find(" bytes of prefix declarations and of lists not yet made into its patterns (")) << cause;
        EXPECT_NE(std::string::npos, cause.find(" bytes left.")) << cause;
        // With the memory there, the same text is read as before.
        Prefixes prefixes;
        if (testCase.valid)
            EXPECT_TRUE(parseQuery(prefixes, testCase.text));
        else
            EXPECT_THROW(parseQuery(prefixes, testCase.text), RDFStoreException);
    }
}

TEST(ParseMemoryTest, PrefixDeclarationsThatOutgrowTheMemoryLeftNameTheirLine) {
    constexpr int COUNT = 40000;
    struct Case {
        const char* name;
        std::string text;
        // Parses the text with its reader into the consumer and the table.
        std::function<void(const std::string&, RecordingConsumer&, Prefixes&)> parse;
        const char* column;       // of the prefix name on its line
    };
    const auto turtle = [](const std::string& text, RecordingConsumer& consumer, Prefixes& prefixes) {
        MemorySource source(text.data(), text.size());
        TurtleParser parser(prefixes);
        bool usesTurtleSyntax, usesGraphs, usesQuads;
        parser.parse(source, consumer, usesTurtleSyntax, usesGraphs, usesQuads);
    };
    const auto datalog = [](const std::string& text, RecordingConsumer& consumer, Prefixes& prefixes) {
        MemorySource source(text.data(), text.size());
        DatalogParser parser(prefixes);
        parser.parse(source, SmartPointer<_LogicFactory>(new _LogicFactory()), consumer);
    };
    const std::vector<Case> cases{
        { "Turtle", declarations("<http://e/a> <http://e/b> <http://e/c> .\n", "@prefix", " .", COUNT, "<http://e/d> <http://e/b> <http://e/c> .\n"), turtle, "9" },
        { "TriG", declarations("{ <http://e/a> <http://e/b> <http://e/c> }\n", "PREFIX", "", COUNT, "{ <http://e/d> <http://e/b> <http://e/c> }\n"), turtle, "8" },
        { "Datalog", declarations("[?x, <http://e/q>, ?y] :- [?x, <http://e/p>, ?y] .\n", "PREFIX", "", COUNT, "[?x, <http://e/r>, ?y] :- [?x, <http://e/p>, ?y] .\n"), datalog, "8" },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        uint64_t line = 0;
        const RDFStoreException failure = parseUnderSqueeze([&]() {
            RecordingConsumer consumer;
            Prefixes prefixes;
            try {
                testCase.parse(testCase.text, consumer, prefixes);
            }
            catch (const RDFStoreException& exception) {
                const std::string message = exception.getMessage();
                const std::string start = "Memory exhausted. The prefix declaration at line ";
                if (message.compare(0, start.size(), start) == 0)
                    line = std::stoull(message.substr(start.size()));
                // What came before the declarations was passed on; the table
                // holds the declarations before the one that did not fit.
                EXPECT_EQ(1u, consumer.m_triples.size() + consumer.m_rules.size());
                EXPECT_EQ(line - 2, prefixes.getPrefixIRIsByPrefixNames().size());
                throw;
            }
        });
        const std::string message = failure.getMessage();
        EXPECT_LT(1u, line) << message;
        EXPECT_GT(static_cast<uint64_t>(COUNT) + 1, line);
        EXPECT_NE(std::string::npos, message.find(", column " + std::string(testCase.column) + " of the input does not fit: the prefixes that the input has declared hold ")) << message;
        EXPECT_NE(std::string::npos, message.find(" bytes, which are kept until it has been read, and the memory that the process may use (")) << message;
        EXPECT_NE(std::string::npos, message.find("; the input is not read on.")) << message;
        // With the memory there, the whole text is read.
        RecordingConsumer consumer;
        Prefixes prefixes;
        testCase.parse(testCase.text, consumer, prefixes);
        EXPECT_EQ(2u, consumer.m_triples.size() + consumer.m_rules.size());
        EXPECT_EQ(static_cast<size_t>(COUNT), prefixes.getPrefixIRIsByPrefixNames().size());
    }
}

TEST(ParseMemoryTest, AQueryCountsItsPrefixDeclarationsAndTheTableItDeclaresInto) {
    const std::string declaring = declarations("", "PREFIX", "", 20000, "SELECT ?x WHERE { ?x ?p ?o }");
    const std::string ownCause = getOnlyCause(parseUnderSqueeze([&]() {
        Prefixes prefixes;
        (void)parseQuery(prefixes, declaring);
    }));
    EXPECT_EQ(0u, ownCause.find("The prefix declaration at line ")) << ownCause;
    EXPECT_NE(std::string::npos, ownCause.find(", column 8 of the query does not fit: the query's prefix declarations and lists hold ")) << ownCause;
    // A shell's table may have grown by earlier queries: the first
    // declaration that adds to it is charged with all of it.
    const std::string tableCause = getOnlyCause(parseUnderSqueeze([&]() {
        Prefixes prefixes;
        for (int index = 0; index < 20000; ++index)
            ASSERT_TRUE(prefixes.declarePrefix("q" + std::to_string(index) + ":", "http://y/" + std::to_string(index) + "/"));
        (void)parseQuery(prefixes, "PREFIX ex: <http://e/> SELECT ?x WHERE { ?x ex:p ?o }");
    }));
    EXPECT_EQ(0u, tableCause.find("The prefix declaration at line 1, column 8 of the query does not fit: ")) << tableCause;
}

TEST(ParseMemoryTest, ARuleWhoseObjectsDoNotFitIsNamed) {
    std::string text = "PREFIX ex: <http://e/>\n";
    for (int index = 0; index < 100000; ++index)
        text += "[?x, ex:q" + std::to_string(index) + ", ?y] :- [?x, ex:p" + std::to_string(index) + ", ?y] .\n";
    size_t numberOfRules = 0;
    const RDFStoreException failure = parseUnderSqueeze([&]() {
        // The consumer holds the rules, as an import does until its end.
        RecordingConsumer consumer;
        Prefixes prefixes;
        MemorySource source(text.data(), text.size());
        DatalogParser parser(prefixes);
        try {
            parser.parse(source, SmartPointer<_LogicFactory>(new _LogicFactory()), consumer);
        }
        catch (const RDFStoreException&) {
            numberOfRules = consumer.m_rules.size();
            throw;
        }
    });
    const std::string message = failure.getMessage();
    EXPECT_EQ(0u, message.find("Memory exhausted. The rule at line ")) << message;
    EXPECT_NE(std::string::npos, message.find(", column 1 of the input does not fit into the memory that the process has left; the input is not read on.")) << message;
    ASSERT_EQ(1u, failure.getCauses().size()) << failure;
    EXPECT_EQ(0u, failure.getCauses().front().getMessage().find("The logic objects of a query or rule text (its terms, patterns, expressions and their lists) hold ")) << failure;
    const uint64_t line = std::stoull(message.substr(std::string("Memory exhausted. The rule at line ").size()));
    EXPECT_EQ(line - 2, numberOfRules);
}

}
