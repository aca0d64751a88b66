// The Datalog format: the handler in the registry, refusal of rules that
// could never fire, and the rule writer's layout, prefix blocks and stream
// failures.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingConsumer.h"
#include "formats/DatalogFormatHandler.h"
#include "formats/DatalogParser.h"
#include "formats/sources/InputSource.h"
#include "formats/sources/MemorySource.h"
#include "util/File.h"
#include "util/RDFStoreException.h"

using Events = std::vector<std::string>;

// Checks the Datalog format from both ends: what the registry and the handler accept, and what the
// rule writer and the exporter put on a stream. Input goes either through load(), which picks a
// handler and applies its checks, or through readRules(), which calls DatalogParser directly and
// yields rule objects for the writer tests. A RecordingConsumer turns what it receives into
// strings, so tests compare whole event lists, order and positions included. Rules of one test
// come from one factory, so two reads can be compared with each other.
class DatalogFormatTest : public ::testing::Test {

protected:

    DatalogFormatTest() : factory(new _LogicFactory()) {
    }

    // Loads the text through the registry; returns the format name or the
    // message of the exception.
    std::string loadText(const std::string& text, RecordingConsumer& consumer) {
        Prefixes prefixes;
        MemorySource source(text.data(), text.size());
        std::string formatName;
        try {
            load(source, prefixes, factory, consumer, formatName);
        }
        catch (const RDFStoreException& exception) {
            // Only this exception type becomes a return value; another type would leave the method
            // and fail the test.
            return exception.getMessage();
        }
        return formatName;
    }

    // Reads with the parser alone, so the handler's checks for rules that cannot fire are not
    // applied, and prefixes declared in the text land in the caller's object. An error event is a
    // non-fatal failure here: the rules that were read are still returned.
    std::vector<SmartPointer<const _Rule>> readRules(const std::string& text, Prefixes& prefixes) {
        RecordingConsumer consumer;
        MemorySource source(text.data(), text.size());
        DatalogParser parser(prefixes);
        parser.parse(source, factory, consumer);
        // rfind with position 0 can match only at the start of the event, so it returns 0 exactly
        // when the event begins with "error".
        for (const std::string& event : consumer.m_events)
            EXPECT_NE(0u, event.rfind("error", 0)) << event;
        return consumer.m_rules;
    }

    SmartPointer<_LogicFactory> factory;

};

TEST_F(DatalogFormatTest, HandlerIsRegisteredFirst) {
    const DatalogFormatHandler& handler = DatalogFormatHandler::s_datalogFormatHandler;
    EXPECT_EQ(&handler, getFormatHandlerFor("Datalog"));
    EXPECT_EQ(nullptr, getFormatHandlerFor("datalog"));
    EXPECT_EQ("Datalog handler", handler.getName());
    EXPECT_EQ(1u, handler.getPriority());
    EXPECT_EQ(std::set<std::string>{ "Datalog" }, handler.getFormatNames());
    EXPECT_FALSE(handler.storesFacts());
    EXPECT_TRUE(handler.storesRules());
    // Being first means that load() offers an input to Datalog before the other handlers;
    // DataFilesGoOnToTheTurtleHandler shows the effect.
    EXPECT_EQ(&handler, getRegisteredFormatHandlers().front());
}

TEST_F(DatalogFormatTest, RuleFilesLoadAsDatalog) {
    RecordingConsumer consumer;
    EXPECT_EQ("Datalog", loadText("@prefix ex: <http://e/> .\nex:p(?x) :- ex:q(?x) .\n[?x, ex:r, ?y] :- ex:r(?y, ?x) .\n", consumer));
    // A rule's position is that of its second token: in 'ex:p(?x)' the '(' at column 5, in '[?x,
    // ex:r, ?y]' the '?x' at column 2. The prefix declaration leaves no event on this path, while
    // DatalogParser called directly reports one.
    EXPECT_EQ((Events{ "start", "rule 2:5 ex:p(?x) :- ex:q(?x) .", "rule 3:2 ex:r(?x,?y) :- ex:r(?y,?x) .", "finish" }), consumer.m_events);
}

TEST_F(DatalogFormatTest, DataFilesGoOnToTheTurtleHandler) {
    RecordingConsumer consumer;
    EXPECT_EQ("Turtle", loadText("@prefix ex: <http://e/> .\nex:a ex:b ex:c .\n", consumer));
    // The first "start" comes from the Datalog attempt, which gives up without an error event
    // reaching the consumer; Turtle then starts anew. The triple's position is its closing '.', at
    // column 16.
    EXPECT_EQ((Events{ "start", "start", "triple 2:16 ex:a ex:b ex:c", "finish" }), consumer.m_events);
}

// A rule that could never fire is refused with a clear message instead of
// being accepted and silently deriving nothing (or wrong facts); the rules
// around it are read.
TEST_F(DatalogFormatTest, RulesThatCannotFireAreRefused) {
    struct Case {
        const char* rule;
        const char* error;
    };
    // In the third and fourth case BIND does bind ?x, yet without an atom the rule is refused all
    // the same. A FILTER reads ?y but does not bind it, so the last case fails like the fifth.
    const Case cases[] = {
        { "ex:p(ex:a) .", "error 2:5 The rule with the head 'ex:p(ex:a)' has no atom in its body, so it could never fire; state facts as data instead." },
        { "ex:p(ex:a) :- .", "error 2:5 The rule with the head 'ex:p(ex:a)' has no atom in its body, so it could never fire; state facts as data instead." },
        { "ex:p(?x) :- BIND(1 AS ?x) .", "error 2:5 The rule with the head 'ex:p(?x)' has no atom in its body, so it could never fire; state facts as data instead." },
        { "ex:p(?x) :- BIND(1 AS ?x), FILTER(?x > 0) .", "error 2:5 The rule with the head 'ex:p(?x)' has no atom in its body, so it could never fire; state facts as data instead." },
        { "ex:p(?x, ?y) :- ex:q(?x) .", "error 2:5 Variable '?y' of the rule with the head 'ex:p(?x,?y)' is bound by no atom and no BIND of its body." },
        { "[?x, ?p, ?y] :- ex:q(?x, ?y) .", "error 2:2 Variable '?p' of the rule with the head '[?x,?p,?y]' is bound by no atom and no BIND of its body." },
        { "ex:p(?x, ?y) :- ex:q(?x), FILTER(?y > 1) .", "error 2:5 Variable '?y' of the rule with the head 'ex:p(?x,?y)' is bound by no atom and no BIND of its body." },
    };
    for (const Case& testCase : cases) {
        RecordingConsumer consumer;
        // The good rule in front makes the input count as Datalog, so the refusal arrives as an
        // event and reading goes on to the rule behind it.
        const std::string text = std::string("@prefix ex: <http://e/> .\nex:first(?x) :- ex:q(?x) .\n") + testCase.rule + "\nex:last(?x) :- ex:q(?x) .\n";
        EXPECT_EQ("The Datalog handler reported errors in the input.", loadText(text, consumer)) << testCase.rule;
        std::string error = testCase.error;
        error.replace(error.find(' ') + 1, 1, "3");
        EXPECT_EQ((Events{ "start", "rule 2:9 ex:first(?x) :- ex:q(?x) .", error, "rule 4:8 ex:last(?x) :- ex:q(?x) .", "finish" }), consumer.m_events) << testCase.rule;
    }
    // Variables bound by an atom or as the target of a BIND are bound.
    RecordingConsumer consumer;
    // The second head holds constants only, so it has no variable to bind and one body atom is
    // enough.
    EXPECT_EQ("Datalog", loadText("<http://e/p>(?x, ?z) :- <http://e/q>(?x, ?y), BIND(?y + 1 AS ?z) .\n<http://e/p>(<http://e/a>, 1) :- <http://e/q>(?x, ?y) .\n", consumer));
    EXPECT_EQ(2u, consumer.m_rules.size());
    // A refused first rule is an error before any content: the input fits no handler.
    RecordingConsumer firstConsumer;
    const std::string message = loadText("<http://e/p>(?x) :- BIND(1 AS ?x) .\n", firstConsumer);
    EXPECT_NE(std::string::npos, message.find("\nDatalog handler: line 1, column 13: The rule with the head '<http://e/p>(?x)' has no atom in its body, so it could never fire; state facts as data instead.\n")) << message;
    EXPECT_EQ(0u, message.find("Could not find a format handler that can parse the input.")) << message;
}

TEST_F(DatalogFormatTest, WriterLayout) {
    // readRules takes a non-const reference, which a temporary Prefixes could not bind to;
    // dereferencing the unique_ptr gives an lvalue that lives until the end of this statement. The
    // smart pointer keeps the rule when the returned vector is gone.
    const SmartPointer<const _Rule> rule = readRules("<http://e/p>(?x) :- <http://e/q>(?x, ?y), FILTER(?y > 1) .", *std::make_unique<Prefixes>()).front();
    {
        // Prefixes and no rules: the PREFIX lines only.
        Prefixes prefixes;
        (void)prefixes.declarePrefix("b:", "http://b/");
        (void)prefixes.declarePrefix("a:", "http://a/");
        std::ostringstream output;
        DatalogFormatHandler::saveRules({}, prefixes, output);
        // "b:" was declared first but is written second: the order comes from the names. Without
        // rules there is no blank line after the block.
        EXPECT_EQ("PREFIX a: <http://a/>\nPREFIX b: <http://b/>\n", output.str());
    }
    {
        // Rules and no prefixes: the rules only, with full IRIs.
        Prefixes prefixes;
        std::ostringstream output;
        DatalogFormatHandler::saveRules({ rule, rule }, prefixes, output);
        // The same rule passed twice is written twice. The spacing is the writer's own: arguments
        // are joined by a bare ',' and FILTER gets a blank before its parenthesis.
        EXPECT_EQ("<http://e/p>(?x) :- <http://e/q>(?x,?y), FILTER (?y > 1) .\n<http://e/p>(?x) :- <http://e/q>(?x,?y), FILTER (?y > 1) .\n", output.str());
    }
    {
        // The standard prefixes in byte order, a blank line, one rule per line.
        Prefixes prefixes(Prefixes::StandardPrefixesTag{});
        (void)prefixes.declarePrefix("ex:", "http://e/");
        std::ostringstream output;
        DatalogFormatHandler::saveRules({ rule }, prefixes, output);
        // In byte order "rdf:" precedes "rdfs:" because ':' (0x3A) is smaller than 's' (0x73);
        // "swrl:" precedes "swrlb:" for the same reason.
        EXPECT_EQ("PREFIX ex: <http://e/>\n"
                  "PREFIX owl: <http://www.w3.org/2002/07/owl#>\n"
                  "PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\n"
                  "PREFIX rdfs: <http://www.w3.org/2000/01/rdf-schema#>\n"
                  "PREFIX ruleml: <http://www.w3.org/2003/11/ruleml#>\n"
                  "PREFIX swrl: <http://www.w3.org/2003/11/swrl#>\n"
                  "PREFIX swrlb: <http://www.w3.org/2003/11/swrlb#>\n"
                  "PREFIX swrlx: <http://www.w3.org/2003/11/swrlx#>\n"
                  "PREFIX xsd: <http://www.w3.org/2001/XMLSchema#>\n"
                  "\n"
                  "ex:p(?x) :- ex:q(?x,?y), FILTER (?y > 1) .\n", output.str());
    }
}

TEST_F(DatalogFormatTest, ExporterOpensAPrefixBlockBetweenRules) {
    const SmartPointer<const _Rule> rule = readRules("<http://e/p>(?x) :- <http://e/q>(?x) .", *std::make_unique<Prefixes>()).front();
    Prefixes prefixes;
    std::ostringstream output;
    const std::unique_ptr<InputConsumer> exporter = newExporter(prefixes, output, "Datalog");
    // Ends the test here if the name gave no exporter or one of another type, before the pointer
    // is used.
    ASSERT_NE(nullptr, dynamic_cast<DatalogFormatExporter*>(exporter.get()));
    exporter->start();
    exporter->consumeRule(1, 1, rule);
    exporter->consumeTriple(1, 1, ResourceText(IRI_REFERENCE, "http://e/s"), ResourceText(IRI_REFERENCE, "http://e/p"), ResourceText(IRI_REFERENCE, "http://e/o"));
    exporter->reportError(1, 1, "ignored");
    // A mapping that arrives after a rule is declared in the shared prefixes and opens a new
    // PREFIX block.
    exporter->consumePrefixMapping("e:", "http://e/");
    exporter->consumeRule(2, 1, rule);
    exporter->finish();
    // The rule is one object, but its text depends on when it comes: full IRIs before the mapping,
    // e:p and e:q after it. The triple and the reported error leave no trace in the output.
    EXPECT_EQ("<http://e/p>(?x) :- <http://e/q>(?x) .\n\nPREFIX e: <http://e/>\n\ne:p(?x) :- e:q(?x) .\n", output.str());
    std::string iri;
    EXPECT_TRUE(prefixes.getPrefixIRI("e:", iri));
}

// What the writer writes reads back as the same prefixes and rules, also
// when a prefix IRI holds characters that need escapes.
TEST_F(DatalogFormatTest, WrittenProgramsReadBackAsTheSameRules) {
    Prefixes sourcePrefixes;
    // The doubled backslashes reach the parser as single ones, so the IRI of odd: holds a real '>'
    // and a blank. Written back raw, the '>' would end the IRI too early.
    const std::vector<SmartPointer<const _Rule>> rules = readRules(
        "PREFIX ex: <http://e/>\n"
        "PREFIX odd: <http://o/a\\u003Eb\\u0020c/>\n"
        "ex:p(?x) :- ex:q(?x, \"a\\\"b\\n\"), BIND(STRLEN(?x) * -2 AS ?n), FILTER(?n IN (1, 2) || !BOUND(?n)) .\n"
        "odd:p(?x) :- [?x, odd:q, \"t\"@en], ex:r(?x, 007) .\n", sourcePrefixes);
    // Guards the comparison below, which two empty lists would pass as well.
    ASSERT_EQ(2u, rules.size());
    std::ostringstream output;
    DatalogFormatHandler::saveRules(rules, sourcePrefixes, output);
    // A fresh table, so the second read knows just the prefixes that the output declares; a
    // missing PREFIX line for a name in use would show as an error event.
    Prefixes readPrefixes;
    EXPECT_EQ(rules, readRules(output.str(), readPrefixes)) << output.str();
    EXPECT_EQ(sourcePrefixes.getPrefixIRIsByPrefixNames(), readPrefixes.getPrefixIRIsByPrefixNames()) << output.str();
}

TEST_F(DatalogFormatTest, FailingStreamsAreReported) {
    const SmartPointer<const _Rule> rule = readRules("<http://e/p>(?x) :- <http://e/q>(?x) .", *std::make_unique<Prefixes>()).front();
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    std::ostringstream output;
    // A standard stream does not throw by default when its state is bad, so the writer has to look
    // at the state itself to report the loss.
    output.setstate(std::ios::badbit);
    EXPECT_THROW(DatalogFormatHandler::saveRules({ rule }, prefixes, output), RDFStoreException);
    Prefixes empty;
    std::ostringstream failing;
    failing.setstate(std::ios::failbit);
    EXPECT_THROW(DatalogFormatHandler::saveRules({ rule }, empty, failing), RDFStoreException);
    std::ostringstream unused;
    unused.setstate(std::ios::failbit);
    DatalogFormatExporter exporter(empty, unused);
    // finish() reports the failed stream although no rule was handed over.
    EXPECT_THROW(exporter.finish(), RDFStoreException);
}

TEST_F(DatalogFormatTest, ARuleFileWithGoodAndBadRules) {
    File file;
    file.open(std::string(ZARVO_SOURCE_DIR) + "/tests/formats/data/rules.dlog", File::OPEN_EXISTING, true, false, true, false);
    const std::unique_ptr<InputSource> source = createInputSource(file);
    Prefixes prefixes;
    RecordingConsumer consumer;
    std::string formatName;
    try {
        load(*source, prefixes, factory, consumer, formatName);
        FAIL() << "the faulty rules were not reported";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("The Datalog handler reported errors in the input.", exception.getMessage());
    }
    // Syntax errors of the parser, such as 8:65, and refusals of the handler, such as 11:9 and
    // 12:9, share one list in input order. load() throws after the whole input was read, which is
    // why "finish" is recorded too.
    EXPECT_EQ((Events{
        "start",
        "rule 6:10 ex:Person(?x) :- ex:Student(?x) .",
        "rule 7:9 ex:knows(?y,?x) :- ex:knows(?x,?y), ex:Person(?y) .",
        "error 8:65 Atoms in a rule should be separated by ',' or by '&'.",
        "rule 9:15 ex:ageNextYear(?x,?n) :- ex:age(?x,?a), BIND (?a + 1 AS ?n) .",
        "rule 10:9 ex:adult(?x) :- ex:age(?x,?a), FILTER (?a >= 18 && ?a != \"unknown\"^^ex:Marker) .",
        "error 11:9 Variable '?l' of the rule with the head 'ex:label(?x,?l)' is bound by no atom and no BIND of its body.",
        "error 12:9 The rule with the head 'ex:Thing(ex:root)' has no atom in its body, so it could never fire; state facts as data instead.",
        "error 13:12 Expected ')': only unary and binary atoms are supported.",
        "rule 14:2 rdfs:subClassOf(?x,?z) :- rdfs:subClassOf(?x,?y), rdfs:subClassOf(?y,?z) .",
        "error 15:46 'EXISTS' and 'NOT EXISTS' cannot be used in a datalog program because they could create a program that is not stratefied.",
        "error 16:28 The prefix name in the local IRI 'undeclared:q' has not been bound.",
        "rule 17:11 ex:Student(?x) :- ex:enrolledIn(?x,?c), ex:Course(?c) .",
        "finish" }), consumer.m_events);
}
