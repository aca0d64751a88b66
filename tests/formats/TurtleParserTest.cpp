// The Turtle-family parser and the parser base: statements, directives,
// base IRIs, literal typing, collections and [ ] nodes, graph blocks, format
// notes, error reports with recovery, blank-node scoping and the nesting
// limit.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordingConsumer.h"
#include "formats/BlankNodeLabels.h"
#include "formats/sources/InputStreamSource.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleParser.h"
#include "tests/support/BrokenUTF8Cases.h"
#include "tests/support/OneByteStream.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

struct Notes {
    bool usesTurtleSyntax = false;
    bool usesGraphs = false;
    bool usesQuads = false;
};

static Notes parseInto(const std::string& text, RecordingConsumer& consumer, Prefixes& prefixes, const std::string& documentIRI = std::string()) {
    MemorySource source(text.data(), text.size());
    source.setDocumentIRI(documentIRI);
    TurtleParser parser(prefixes);
    Notes notes;
    parser.parse(source, consumer, notes.usesTurtleSyntax, notes.usesGraphs, notes.usesQuads);
    return notes;
}

// The triples and errors of one parse with a fresh prefix table holding the
// standard prefixes and ex: (for http://e/).
static std::vector<std::string> parseEvents(const std::string& text, Notes* notes = nullptr) {
    RecordingConsumer consumer;
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    (void)prefixes.declarePrefix("ex:", "http://e/");
    const Notes result = parseInto(text, consumer, prefixes);
    if (notes != nullptr)
        *notes = result;
    std::vector<std::string> events;
    for (const std::string& event : consumer.m_events)
        if (event != "start" && event != "finish")
            events.push_back(event);
    return events;
}

// Only the triples, without positions.
static std::vector<std::string> parseTriples(const std::string& text) {
    RecordingConsumer consumer;
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    (void)prefixes.declarePrefix("ex:", "http://e/");
    parseInto(text, consumer, prefixes);
    return consumer.m_triples;
}

using Lines = std::vector<std::string>;

// The subject's and the object's lexical forms of each triple, in order:
// the labels the parser gives blank nodes.
static Lines parseLabels(const std::string& text, Prefixes& prefixes) {
    class LabelConsumer : public InputConsumer {
    public:
        void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText&, const ResourceText& object) override {
            m_labels.push_back(subject.m_lexicalForm);
            m_labels.push_back(object.m_lexicalForm);
        }
        Lines m_labels;
    } consumer;
    MemorySource source(text.data(), text.size());
    TurtleParser parser(prefixes);
    bool turtle, graphs, quads;
    parser.parse(source, consumer, turtle, graphs, quads);
    return consumer.m_labels;
}

TEST(TurtleParserTest, CallsStartAndFinishAroundEverything) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    parseInto("<a> <b> <c> .", consumer, prefixes);
    EXPECT_EQ((Lines{ "start", "triple 1:13 <a> <b> <c>", "finish" }), consumer.m_events);
    RecordingConsumer empty;
    parseInto("", empty, prefixes);
    EXPECT_EQ((Lines{ "start", "finish" }), empty.m_events);
}

TEST(TurtleParserTest, LiteralTyping) {
    struct Case {
        const char* object;
        const char* expected;
    };
    const Case cases[] = {
        { "1.0", "\"1.0\"^^xsd:double" },
        { "1e0", "\"1e0\"^^xsd:double" },
        { "1E0", "\"1E0\"^^xsd:double" },
        { ".5", "\"0.5\"^^xsd:double" },
        { "-0", "-0" },
        { "+7", "+7" },
        { "007", "007" },
        { "- 5", "-5" },
        { "tRuE", "\"tRuE\"^^xsd:boolean" },
        { "false", "\"false\"^^xsd:boolean" },
        { "\"x\"", "\"x\"" },
        { "'x'@en-GB", "\"x\"@en-GB" },
        { "\"x\"^^xsd:int", "\"x\"^^xsd:int" },
        { "\"x\"^^<http://d/t>", "\"x\"^^<http://d/t>" },
        { "a", "rdf:type" },
        { "_:b1", "_:1_b1" },
    };
    for (const Case& testCase : cases) {
        const Lines triples = parseTriples(std::string("ex:s ex:p ") + testCase.object + " .");
        ASSERT_EQ(1u, triples.size()) << testCase.object;
        std::string expected = std::string("ex:s ex:p ") + testCase.expected;
        if (std::string(testCase.object) == ".5")
            expected = "ex:s ex:p \".5\"^^xsd:double";
        EXPECT_EQ(expected, triples[0]) << testCase.object;
    }
}

TEST(TurtleParserTest, ResourceErrors) {
    struct Case {
        const char* text;
        const char* expectedError;
    };
    const Case cases[] = {
        { "ex:s ex:p A .", "error 1:11 Resource expected." },
        { "ex:s ex:p - x .", "error 1:13 Number expected after - or +." },
        { "ex:s ex:p \"x\"^^ . ex:s ex:p ex:o .", "error 1:17 Datatype IRI of a literal is missing." },
        { "ex:s ex:p un:a .", "error 1:16 The prefix name in the local IRI 'un:a' has not been bound." },
        { "ex:s ex:p ?x .", "error 1:11 Resource expected." },
        { "ex:s ex:p @en .", "error 1:11 Resource expected." },
        { "ex:s ex:p ~ .", "error 1:11 Invalid token." },
        { "@PREFIX x: <y> .", "error 1:1 Resource expected." },
        // A language tag is never cut short, and an escape must name a
        // character.
        { "ex:s ex:p \"v\"@en--us .", "error 1:14 The language tag '@en--us' is malformed: every '-' is followed by letters or digits." },
        { "ex:s ex:p \"w\"@e1 .", "error 1:14 The language tag '@e1' is malformed: its first part holds letters only." },
        { "ex:s ex:p \"x\"@en- .", "error 1:14 The language tag '@en-' is malformed: every '-' is followed by letters or digits." },
        { "ex:s ex:p \"x\"@en-us- .", "error 1:14 The language tag '@en-us-' is malformed: every '-' is followed by letters or digits." },
        { "ex:s ex:p \"x\"@en-- .", "error 1:14 The language tag '@en--' is malformed: every '-' is followed by letters or digits." },
        { "ex:s ex:p \"x\"@en-a--b .", "error 1:14 The language tag '@en-a--b' is malformed: every '-' is followed by letters or digits." },
        { "ex:s ex:p \"\\uD800\" .", "error 1:11 The escape '\\uD800' is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character." },
        { "ex:s ex:p \"\\uDFFF\\uD800\" .", "error 1:11 The escape '\\uDFFF' is the second half of a surrogate pair, and no first half comes before it: alone it names no character." },
        { "ex:s ex:p \"\\U00110000\" .", "error 1:11 The escape '\\U00110000' names no character: code points end at U+10FFFF." },
        { "ex:s ex:p <\\uD800> .", "error 1:11 The escape '\\uD800' is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character." },
    };
    for (const Case& testCase : cases) {
        const Lines events = parseEvents(testCase.text);
        ASSERT_FALSE(events.empty()) << testCase.text;
        EXPECT_EQ(testCase.expectedError, events[0]) << testCase.text;
    }
}

TEST(TurtleParserTest, DirectivesDeclarePrefixesAndSetTheBase) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    const Notes notes = parseInto(
        "@prefix p: <http://one/> .\n"
        "p:a p:b p:c .\n"
        "PrEfIx p: <http://two/>\n"
        "p:a p:b p:c .\n"
        "base <http://base/> BASE <x> @base <y> .\n"
        "<rel> p:b p:c .\n", consumer, prefixes);
    // Each base directive resolves against the base before it.
    EXPECT_EQ((Lines{ "<http://one/a> <http://one/b> <http://one/c>", "<http://two/a> <http://two/b> <http://two/c>", "<http://base/rel> <http://two/b> <http://two/c>" }), consumer.m_triples);
    EXPECT_EQ("prefix p: <http://one/>", consumer.m_events[1]);
    EXPECT_EQ("prefix p: <http://two/>", consumer.m_events[3]);
    std::string iri;
    ASSERT_TRUE(prefixes.getPrefixIRI("p:", iri));
    EXPECT_EQ("http://two/", iri);
    EXPECT_TRUE(notes.usesTurtleSyntax);
}

TEST(TurtleParserTest, RelativeIRIsResolveAgainstTheBaseInForce) {
    const struct {
        const char* documentIRI;
        const char* text;
        Lines triples;
    } cases[] = {
        // The document's own IRI is the base until a directive replaces it.
        { "file:///data/x.ttl", "<a> <#b> <../c> .", { "<file:///data/a> <file:///data/x.ttl#b> <file:///c>" } },
        { "file:///data/x.ttl", "<> <p> <o> .", { "<file:///data/x.ttl> <file:///data/p> <file:///data/o>" } },
        { "file:///data/x.ttl", "@base <http://o.org/base/> . <a> <b> <c> .", { "<http://o.org/base/a> <http://o.org/base/b> <http://o.org/base/c>" } },
        { "file:///data/x.ttl", "@base <../other/> . <a> <b> <c> .", { "<file:///other/a> <file:///other/b> <file:///other/c>" } },
        { "", "@base <http://o.org/a/> . @base <b/> . <c> <d> <e> .", { "<http://o.org/a/b/c> <http://o.org/a/b/d> <http://o.org/a/b/e>" } },
        { "", "BASE <http://o.org/a/> <c> <d> <e> .", { "<http://o.org/a/c> <http://o.org/a/d> <http://o.org/a/e>" } },
        // Prefix and datatype IRIs resolve too; a prefixed name keeps the
        // prefix's IRI as it was resolved when declared.
        { "http://o.org/dir/doc", "@prefix p: <ns#> . @base <http://z.org/> . p:s p:p p:o .", { "<http://o.org/dir/ns#s> <http://o.org/dir/ns#p> <http://o.org/dir/ns#o>" } },
        { "http://o.org/", "<s> <p> \"1\"^^<dt> .", { "<http://o.org/s> <http://o.org/p> \"1\"^^<http://o.org/dt>" } },
        // Absolute IRIs stay as written.
        { "http://o.org/", "<http://x.org/a/../b> <urn:p> <mailto:a@b> .", { "<http://x.org/a/../b> <urn:p> <mailto:a@b>" } },
        // Without a base, the text's IRIs stay as written.
        { "", "<a> <../b> <#c> .", { "<a> <../b> <#c>" } },
    };
    for (const auto& testCase : cases) {
        RecordingConsumer consumer;
        Prefixes prefixes;
        parseInto(testCase.text, consumer, prefixes, testCase.documentIRI);
        EXPECT_EQ(testCase.triples, consumer.m_triples) << testCase.text;
    }
    // The declaration passes on the resolved prefix IRI.
    RecordingConsumer consumer;
    Prefixes prefixes;
    parseInto("@prefix p: <ns#> .", consumer, prefixes, "http://o.org/dir/doc");
    EXPECT_EQ((Lines{ "start", "prefix p: <http://o.org/dir/ns#>", "finish" }), consumer.m_events);
}

TEST(TurtleParserTest, PrefixNamesWithoutLocalPartDenoteThePrefixIRI) {
    EXPECT_EQ((Lines{ "<http://e/> <http://e/> <http://e/>" }), parseTriples("ex: ex: ex: ."));
    EXPECT_EQ((Lines{ "<http://x/> ex:p \"v\"^^<http://x/>" }), parseTriples("@prefix : <http://x/> . : ex:p \"v\"^^: ."));
    // In a list, before ';' and ',', as a graph name, and before a comment.
    EXPECT_EQ((Lines{ "ex:s ex:p <http://e/>", "ex:s ex:q <http://e/>", "ex:s ex:q ex:o", "ex:a ex:b <http://e/>" }),
              parseTriples("ex:s ex:p ex:; ex:q ex:, ex:o . GRAPH ex: { ex:a ex:b ex:#comment\n}"));
    const Lines unbound = parseEvents("un: ex:p ex:o .");
    ASSERT_FALSE(unbound.empty());
    EXPECT_EQ("error 1:5 The prefix name in the local IRI 'un:' has not been bound.", unbound[0]);
}

TEST(TurtleParserTest, DirectiveErrorsResumeAfterTheNextFullStop) {
    EXPECT_EQ((Lines{ "error 1:7 Base IRI of the form <IRI> expected.", "triple 1:26 <a> <b> <c>" }), parseEvents("@base ex:x . <a> <b> <c> ."));
    EXPECT_EQ((Lines{ "prefix q: <http://q/>", "error 1:24 Punctuation character '.' expected after '@prefix'.", "triple 1:46 <a> <b> <c>" }), parseEvents("@prefix q: <http://q/> <a> <b> . <a> <b> <c> ."));
    EXPECT_EQ((Lines{ "error 1:11 Punctuation character '.' expected after '@base'.", "triple 1:37 <a> <b> <d>" }), parseEvents("@base <x> <a> <b> <c> . <a> <b> <d> ."));
    EXPECT_EQ((Lines{ "error 1:9 Prefix name expected." }), parseEvents("@prefix <x> ."));
    EXPECT_EQ((Lines{ "error 1:12 Prefix IRI of the form <IRI> expected." }), parseEvents("@prefix q: q:x ."));
}

TEST(TurtleParserTest, FormatNotes) {
    struct Case {
        const char* text;
        bool usesTurtleSyntax;
        bool usesGraphs;
        bool usesQuads;
    };
    const Case cases[] = {
        { "<a> <b> <c> .\n_:x <b> \"l\"@en .", false, false, false },
        { "<a> <b> <c> ; <d> <e> .", true, false, false },
        { "<a> <b> <c> , <d> .", true, false, false },
        { "<a> <b> () .", true, false, false },
        { "<a> <b> [] .", true, false, false },
        { "PREFIX p: <x>", true, false, false },
        { "<a> <b> <c> <g> .", false, false, true },
        { "GRAPH <g> { }", false, true, false },
        { "{ <a> <b> <c> }", false, true, false },
        { "<g> { <a> <b> <c> . }", false, true, false },
    };
    for (const Case& testCase : cases) {
        Notes notes;
        const Lines events = parseEvents(testCase.text, &notes);
        for (const std::string& event : events)
            EXPECT_EQ(std::string::npos, event.find("error")) << testCase.text << ": " << event;
        EXPECT_EQ(testCase.usesTurtleSyntax, notes.usesTurtleSyntax) << testCase.text;
        EXPECT_EQ(testCase.usesGraphs, notes.usesGraphs) << testCase.text;
        EXPECT_EQ(testCase.usesQuads, notes.usesQuads) << testCase.text;
    }
}

TEST(TurtleParserTest, PredicateObjectListsAndPositions) {
    EXPECT_EQ((Lines{ "triple 1:16 ex:s ex:p ex:o1", "triple 1:24 ex:s ex:p ex:o2", "triple 2:13 ex:s ex:q ex:o3", "triple 2:26 ex:s ex:r ex:o4" }),
              parseEvents("ex:s ex:p ex:o1, ex:o2 ;\n ex:q ex:o3 ; ex:r ex:o4 ; ."));
    // A predicate given as a literal or a blank node is passed on as read.
    EXPECT_EQ((Lines{ "ex:s \"p\" ex:o", "ex:s _:1_p 1" }), parseTriples("ex:s \"p\" ex:o . ex:s _:p 1 ."));
}

TEST(TurtleParserTest, QuadsPassTheTripleAndDropTheFourthTerm) {
    EXPECT_EQ((Lines{ "triple 1:13 <a> <b> <c>", "triple 1:31 <a> <b> <e>" }), parseEvents("<a> <b> <c> <g> . <a> <b> <e> <g> ."));
    // A statement without its '.' passes nothing on.
    EXPECT_EQ((Lines{ "error 1:17 A statement should be terminated using the '.' character.", "triple 1:35 <a> <b> <e>" }),
              parseEvents("<a> <b> <c> <g> <h> . <a> <b> <e> ."));
}

TEST(TurtleParserTest, AStatementWithAnErrorPassesNothingOn) {
    // However far a statement was read, and whatever its triples were, an
    // error in it leaves nothing behind; the statements around it are
    // passed on whole.
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        { "<a> <p> \"v\"@en--us .", "error 2:12 The language tag '@en--us' is malformed: every '-' is followed by letters or digits." },
        { "<a> <p> \"w\"@e1 .", "error 2:12 The language tag '@e1' is malformed: its first part holds letters only." },
        { "<a> <p> \"w\"@e1 <g> .", "error 2:12 The language tag '@e1' is malformed: its first part holds letters only." },
        { "<a> <p> <o> <g> <h> .", "error 2:17 A statement should be terminated using the '.' character." },
        { "<a> <p> <o1>, <o2>, \"x\"@en- .", "error 2:24 The language tag '@en-' is malformed: every '-' is followed by letters or digits." },
        { "<a> <p> <o1> ; <q> \"\\uD800\" .", "error 2:20 The escape '\\uD800' is the first half of a surrogate pair, and no escape of the second half follows it: alone it names no character." },
        { "<a> <p> (1 2 \"x\"@en-us-) .", "error 2:17 The language tag '@en-us-' is malformed: every '-' is followed by letters or digits." },
        { "[ <p> <o> ; <q> \"\\U00110000\" ] .", "error 2:17 The escape '\\U00110000' names no character: code points end at U+10FFFF." },
    };
    for (const auto& testCase : cases) {
        const std::string text = std::string("<x> <y> <z> .\n") + testCase.statement + "\n<x> <y> <w> .";
        EXPECT_EQ((Lines{ "triple 1:13 <x> <y> <z>", testCase.error, "triple 3:13 <x> <y> <w>" }), parseEvents(text)) << testCase.statement;
    }
    // The end of the input inside a statement.
    EXPECT_EQ((Lines{ "triple 1:13 <x> <y> <z>", "error 2:15 Resource expected." }), parseEvents("<x> <y> <z> .\n<a> <p> <o> ; <q>"));
    // In a graph block, a statement with an error passes nothing on, and
    // the block's other statements are passed on.
    EXPECT_EQ((Lines{ "triple 1:15 <a> <b> <c>", "error 1:28 The language tag '@en--' is malformed: every '-' is followed by letters or digits.", "triple 1:48 <a> <b> <d>" }),
              parseEvents("{ <a> <b> <c> . <a> <b> \"x\"@en-- . <a> <b> <d> }"));
    // An error in the token after a statement's '.' belongs to the next
    // statement.
    EXPECT_EQ((Lines{ "triple 1:13 <a> <b> <c>", "error 1:15 The language tag '@x-' is malformed: every '-' is followed by letters or digits." }), parseEvents("<a> <b> <c> . @x- <d> <e> ."));
}

TEST(TurtleParserTest, ALastStatementWithoutItsFullStopIsReportedWhereTheFullStopBelongs) {
    // The place is just after the statement's last token, whatever white
    // space and comments follow it; the statements before are passed on.
    const std::string missing = " The statement is not terminated: the input ends where its '.' should be.";
    const struct {
        const char* text;
        const char* place;
    } cases[] = {
        { "<a> <b> <c>", "1:12" },
        { "<a> <b> \"v\"@en\n\n", "1:15" },
        { "<a> <b> 12 # a comment\n", "1:11" },
        { "<a> <b> <c> <g>", "1:16" },
        { "<a> <b> <c> ;", "1:14" },
        { "<a> <b> <c>, <d>", "1:17" },
        { "[ <b> <c> ]", "1:12" },
        { "<a> <b> ( 1 2 )", "1:16" },
    };
    for (const auto& testCase : cases) {
        const std::string text = std::string("<x> <y> <z> .\n") + testCase.text;
        const std::string place = std::string(testCase.place);
        const std::string line = std::to_string(std::stoi(place.substr(0, 1)) + 1) + place.substr(1);
        EXPECT_EQ((Lines{ "triple 1:13 <x> <y> <z>", "error " + line + missing }), parseEvents(text)) << testCase.text;
    }
    // A statement cut short before its last term still lacks that term.
    EXPECT_EQ((Lines{ "error 1:5 Resource expected." }), parseEvents("<a> <b>"));
}

// Every byte of a broken UTF-8 sequence is stored as its Latin-1 character,
// also where the sequence is cut by the boundary of a pipe's block.
TEST(TurtleParserTest, BytesThatAreNoUTF8ReadAsLatin1Characters) {
    for (const BrokenUTF8Case& testCase : getBrokenUTF8Cases()) {
        const std::string text = "<http://u/s> <http://u/p> \"" + testCase.bytes + "\" , <http://u/" + testCase.bytes + "> .\n<http://u/s> <http://u/p> <http://u/o> .";
        const Lines expected{ "<http://u/s> <http://u/p> \"" + testCase.read + "\"", "<http://u/s> <http://u/p> <http://u/" + testCase.read + ">", "<http://u/s> <http://u/p> <http://u/o>" };
        EXPECT_EQ(expected, parseTriples(text)) << testCase.what;
        for (uint64_t blockSize = 2; blockSize <= 5; ++blockSize)
            for (uint64_t padding = 0; padding < blockSize; ++padding) {
                RecordingConsumer consumer;
                Prefixes prefixes(Prefixes::StandardPrefixesTag{});
                const std::string padded = std::string(padding, ' ') + text;
                InputStreamSource<OneByteStream> source(blockSize, padded);
                TurtleParser parser(prefixes);
                bool turtle, graphs, quads;
                parser.parse(source, consumer, turtle, graphs, quads);
                ASSERT_EQ(expected, consumer.m_triples) << testCase.what << ", blocks of " << blockSize << ", after " << padding << " spaces";
            }
    }
}

TEST(TurtleParserTest, GraphBlocks) {
    EXPECT_EQ((Lines{}), parseEvents("GRAPH <g> { }"));
    EXPECT_EQ((Lines{ "triple 1:25 <a> <b> <c>", "triple 1:39 <a> <b> <d>" }), parseEvents("graph <g> { <a> <b> <c> . <a> <b> <d> }"));
    // A missing '}' is reported once, at the end; the block's triples stay.
    EXPECT_EQ((Lines{ "triple 1:15 <a> <b> <c>", "error 1:15 A graph block should be closed by the '}' character." }), parseEvents("{ <a> <b> <c> ."));
    // The error in a last statement without '.' makes recovery skip the
    // '}', so the rest is read as inside the block. The faulty statement
    // passes nothing on.
    EXPECT_EQ((Lines{ "error 1:15 A statement in a graph block should be terminated using the '.' character.", "triple 1:33 <e> <f> <g>", "error 1:33 A graph block should be closed by the '}' character." }),
              parseEvents("{ <a> <b> <c> <d> } <e> <f> <g> ."));
    EXPECT_EQ((Lines{ "error 1:11 Graph name should be followed by the '{' character." }), parseEvents("GRAPH <g> <a> ."));
    // Directives are not allowed in a block; recovery stays inside it.
    EXPECT_EQ((Lines{ "error 1:3 Resource expected.", "triple 1:32 <y> <z> <w>", "error 1:34 Resource expected.", "triple 1:48 <a> <b> <c>" }),
              parseEvents("{ @prefix p: <x> . <y> <z> <w> } . <a> <b> <c> ."));
}

TEST(TurtleParserTest, CollectionsEmitTheirCellsInOrder) {
    EXPECT_EQ((Lines{ "ex:s ex:p rdf:nil" }), parseTriples("ex:s ex:p () ."));
    EXPECT_EQ((Lines{ "_:1n1 rdf:first 1", "_:1n1 rdf:rest _:1n2", "_:1n2 rdf:first 2", "_:1n2 rdf:rest rdf:nil", "ex:s ex:p _:1n1" }),
              parseTriples("ex:s ex:p (1 2) ."));
    // A cell is named after its element, so the element's nodes come first.
    EXPECT_EQ((Lines{ "_:1n1 ex:q ex:o", "_:1n2 rdf:first _:1n1", "_:1n2 rdf:rest rdf:nil", "_:1n2 ex:p ex:o" }),
              parseTriples("([ ex:q ex:o ]) ex:p ex:o ."));
}

TEST(TurtleParserTest, NestedBlankNodes) {
    EXPECT_EQ((Lines{ "_:1n1 ex:p ex:o" }), parseTriples("[] ex:p ex:o ."));
    EXPECT_EQ((Lines{ "_:1n1 ex:p ex:o" }), parseTriples("[ ex:p ex:o ] ."));
    EXPECT_EQ((Lines{ "_:1n1 ex:p ex:o", "_:1n1 ex:q ex:o2", "_:1n1 ex:q ex:o3", "_:1n1 ex:r ex:o4" }),
              parseTriples("[ ex:p ex:o ; ex:q ex:o2, ex:o3 ; ex:r ex:o4 ; ] ."));
    EXPECT_EQ((Lines{ "_:1n1 ex:q ex:o", "ex:s ex:p _:1n1", "_:1n2 ex:a ex:b" }), parseTriples("ex:s ex:p [ ex:q ex:o ] . [ ex:a ex:b ] ."));
    EXPECT_EQ((Lines{ "error 1:23 A nested object should be terminated using the ']' character.", "triple 1:47 ex:s ex:p ex:o" }),
              parseEvents("ex:s ex:p [ ex:q ex:o ex:x ] . ex:s ex:p ex:o ."));
    EXPECT_EQ((Lines{ "triple 1:13 _:1n1 ex:p ex:o", "error 1:17 Invalid token.", "triple 1:44 ex:a ex:b ex:c" }),
              parseEvents("[ ex:p ex:o ] . ~bad ex:x . ex:a ex:b ex:c ."));
}

// The triples held until a statement ends are charged to the memory of the
// process: a statement too long for what is left ends the parse, naming
// where it was read up to, and passes nothing on; with room, it is passed
// on whole.
TEST(TurtleParserTest, AStatementLongerThanTheMemoryLeftEndsTheParse) {
    std::string text = "<a> <b> <c> .\n<s> <p> (";
    for (int index = 0; index < 100000; ++index)
        text += " " + std::to_string(index);
    text += " ) .";
    {
        const ProcessBudgetSqueeze squeeze(uint64_t(4) << 20);
        RecordingConsumer consumer;
        Prefixes prefixes;
        try {
            parseInto(text, consumer, prefixes);
            FAIL() << "the statement was held";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
            const std::string message = exception.getMessage();
            EXPECT_EQ(0u, message.find("Memory exhausted. The statement read up to line 2, column ")) << message;
            EXPECT_NE(std::string::npos, message.find(" of the input holds ")) << message;
            EXPECT_NE(std::string::npos, message.find(" bytes, which are kept until the statement ends, and the memory that the process has left cannot hold more of them; the input is not read on.")) << message;
        }
        EXPECT_EQ((Lines{ "<a> <b> <c>" }), consumer.m_triples);
    }
    EXPECT_EQ(200002u, parseTriples(text).size());
}

TEST(TurtleParserTest, RecoveryResumesAfterTheFaultyStatement) {
    EXPECT_EQ((Lines{ "triple 1:13 <a> <b> <c>", "error 1:23 Resource expected.", "triple 1:37 <a> <b> <e>" }),
              parseEvents("<a> <b> <c> . <a> <b> . <a> <b> <e> ."));
    // An invalid token met while skipping ends the skipping right after it;
    // one that consumed nothing is met again, so the skipping goes on.
    EXPECT_EQ((Lines{ "error 1:5 Resource expected.", "triple 1:21 <a> <b> <c>" }), parseEvents("<a> , & <a> <b> <c> ."));
    EXPECT_EQ((Lines{ "error 1:5 Resource expected.", "triple 1:36 <d> <e> <f>" }), parseEvents("<a> , ~x <a> <b> <c> . <d> <e> <f> ."));
    // The end of input inside a statement is reported like any other token.
    EXPECT_EQ((Lines{ "error 1:5 Resource expected." }), parseEvents("<a> <b>"));
    // An invalid first token.
    EXPECT_EQ((Lines{ "error 1:1 Invalid token.", "triple 1:17 <a> <b> <c>" }), parseEvents("~ . <a> <b> <c> ."));
}

TEST(TurtleParserTest, BlankNodesAreScopedToOneDocument) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    const std::string text = "_:x <p> _:x . _:x <p> [] . _:x <p> (1) .";
    parseInto(text, consumer, prefixes);
    parseInto(text, consumer, prefixes);
    EXPECT_EQ((Lines{
        "_:1_x <p> _:1_x", "_:1_x <p> _:1n1", "_:1n2 rdf:first 1", "_:1n2 rdf:rest rdf:nil", "_:1_x <p> _:1n2",
        "_:2_x <p> _:2_x", "_:2_x <p> _:2n1", "_:2n3 rdf:first 1", "_:2n3 rdf:rest rdf:nil", "_:2_x <p> _:2n3" }).size(), consumer.m_triples.size());
    EXPECT_EQ((Lines{
        "_:1_x <p> _:1_x", "_:1_x <p> _:1n1", "_:1n2 rdf:first 1", "_:1n2 rdf:rest rdf:nil", "_:1_x <p> _:1n2",
        "_:2_x <p> _:2_x", "_:2_x <p> _:2n1", "_:2n2 rdf:first 1", "_:2n2 rdf:rest rdf:nil", "_:2_x <p> _:2n2" }), consumer.m_triples);
    // A written label never names a generated node.
    RecordingConsumer single;
    parseInto("_:n1 <p> [] .", single, prefixes);
    ASSERT_EQ(1u, single.m_triples.size());
    EXPECT_EQ("_:1_n1 <p> _:1n1", single.m_triples[0]);
}

TEST(TurtleParserTest, SharedLabelsAreKeptAsWritten) {
    // The pieces of one document name its nodes alike, in every parse.
    const std::string shared = makeSharedBlankNodeLabel(createDocumentName(), 7);
    ASSERT_TRUE(isSharedBlankNodeLabel(shared.data(), shared.size()));
    Prefixes prefixes;
    for (int parse = 0; parse < 2; ++parse) {
        const Lines labels = parseLabels("_:" + shared + " <p> _:x .", prefixes);
        ASSERT_EQ(2u, labels.size());
        EXPECT_EQ(shared, labels[0]);
        EXPECT_NE("x", labels[1]);
    }
    // Near misses are labels like any other.
    for (const std::string label : { "bdeadbeef0123d1s", "bdeadbeef0123ds1", "bdeadbeef0123d1_s1", "bdeadbeef012d1s1", "bdeadbeef0123d1s1x", "Bdeadbeef0123d1s1" })
        EXPECT_FALSE(isSharedBlankNodeLabel(label.data(), label.size())) << label;
    const std::string good = "bdeadbeef0123d12s34";
    EXPECT_TRUE(isSharedBlankNodeLabel(good.data(), good.size()));
}

TEST(TurtleParserTest, DeepNestingIsAnErrorNotACrash) {
    const size_t depth = 100000;
    const std::string collections = "<s> <p> " + std::string(depth, '(') + std::string(depth, ')') + " . <a> <b> <c> .";
    const Lines events = parseEvents(collections);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("error 1:1009 Collections and blank nodes in brackets are nested more than 1000 levels deep.", events[0]);
    EXPECT_EQ("triple 1:200024 <a> <b> <c>", events[1]);
    std::string brackets = "<s> <p> ";
    for (size_t level = 0; level < depth; ++level)
        brackets += "[ <p> ";
    brackets += "<o>" + std::string(depth, ']') + " . <a> <b> <c> .";
    const Lines bracketEvents = parseEvents(brackets);
    ASSERT_EQ(2u, bracketEvents.size());
    EXPECT_NE(std::string::npos, bracketEvents[0].find("nested more than 1000 levels deep"));
    EXPECT_NE(std::string::npos, bracketEvents[1].find("<a> <b> <c>"));
    // The limit itself is allowed: each level but the innermost is a cell
    // with its two triples, and the statement's own triple follows.
    const size_t limit = TurtleParser::MAXIMUM_NESTING_DEPTH;
    const std::string atLimit = "<s> <p> " + std::string(limit, '(') + std::string(limit, ')') + " .";
    const Lines atLimitEvents = parseEvents(atLimit);
    EXPECT_EQ(2 * (limit - 1) + 1, atLimitEvents.size());
    for (const std::string& event : atLimitEvents)
        ASSERT_EQ(0u, event.find("triple")) << event;
}

// A consumer whose failure ends the parse.
class ThrowingConsumer : public InputConsumer {

public:

    void consumeTriple(uint64_t, uint64_t, const ResourceText&, const ResourceText&, const ResourceText&) override {
        THROW_RDF_STORE_EXCEPTION("Consumer failed.");
    }

};

TEST(TurtleParserTest, ConsumerExceptionsEndTheParse) {
    const std::string text = "<a> <b> <c> . <d> <e> <f> .";
    MemorySource source(text.data(), text.size());
    Prefixes prefixes;
    TurtleParser parser(prefixes);
    ThrowingConsumer consumer;
    bool turtle, graphs, quads;
    EXPECT_THROW(parser.parse(source, consumer, turtle, graphs, quads), RDFStoreException);
}

TEST(TurtleParserTest, ConcurrentParsesNeverShareABlankNode) {
    // Importer threads parse files at the same time, each with its own
    // parser and prefixes; every parse still gets a document of its own.
    const size_t numberOfThreads = 4;
    const size_t parsesPerThread = 50;
    std::vector<std::vector<std::string>> labels(numberOfThreads);
    std::vector<std::thread> threads;
    for (size_t thread = 0; thread < numberOfThreads; ++thread)
        threads.emplace_back([&labels, thread]() {
            for (size_t parse = 0; parse < parsesPerThread; ++parse) {
                Prefixes prefixes;
                const Lines parsed = parseLabels("_:x <p> [] .", prefixes);
                labels[thread].insert(labels[thread].end(), parsed.begin(), parsed.end());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> distinct;
    for (const std::vector<std::string>& threadLabels : labels)
        distinct.insert(threadLabels.begin(), threadLabels.end());
    EXPECT_EQ(numberOfThreads * parsesPerThread * 2, distinct.size());
}
