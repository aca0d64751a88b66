// The format registry: lookup by format name, the order in which load tries
// handlers, format detection, errors after content, and unknown formats.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "RecordingConsumer.h"
#include "formats/DatalogFormatHandler.h"
#include "formats/InputOutput.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleFormatHandler.h"
#include "logic/LogicFactory.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

// Handlers tried after every real one. Both refuse what they read, except
// that the newer one accepts an input that starts with its mark.
class TestFormatHandler : public FormatHandler {

public:

    // The maximum priority value puts both test handlers behind the real ones. Each registers
    // under its own name and under "Test-Shared", so the two compete for that name. The mark is
    // kept as a bare pointer, so it must outlive the handler, as a string literal does.
    TestFormatHandler(const std::string& name, const std::string& formatName, const char* acceptedMark) :
        FormatHandler(std::numeric_limits<uint64_t>::max(), name, std::set<std::string>{ formatName, "Test-Shared" }),
        m_formatName(formatName),
        m_acceptedMark(acceptedMark)
    {
    }

    bool storesFacts() const override {
        return true;
    }

    bool storesRules() const override {
        return false;
    }

    // The consumer is started before the input is checked, so a refused attempt still leaves a
    // "start" event, which the tests count. Nothing here returns after reportError: that a refused
    // attempt delivers no triple depends on how the consumer passed in treats the error.
    void load(InputSource& inputSource, Prefixes&, const SmartPointer<_LogicFactory>&, InputConsumer& inputConsumer, std::string& formatName) const override {
        inputConsumer.start();
        // Only the current block is examined, and m_current is not advanced. That is enough for
        // the tests here, because loadText hands over the whole text as one block.
        const size_t available = static_cast<size_t>(inputSource.m_blockEnd - inputSource.m_current);
        // A null mark must not reach strlen. The length 0 is only a filler, since the test for
        // null below refuses the input first.
        const size_t markLength = m_acceptedMark == nullptr ? 0 : std::strlen(m_acceptedMark);
        // The length is compared before memcmp so that no byte past the block's end is read: with
        // the 10-byte mark "NEWER-MARK", an input of 4 bytes is refused without a comparison. The
        // error position 2:3 is fixed and does not depend on the input, so tests can place their
        // own errors before or after it.
        if (m_acceptedMark == nullptr || available < markLength || std::memcmp(inputSource.m_current, m_acceptedMark, markLength) != 0)
            inputConsumer.reportError(2, 3, "Not a test format.");
        inputConsumer.consumeTriple(1, 1, ResourceText(IRI_REFERENCE, "http://test/s"), ResourceText(IRI_REFERENCE, "http://test/p"), ResourceText(IRI_REFERENCE, "http://test/o"));
        inputConsumer.finish();
        // Set as the last step of the attempt, so the name reported is that of the handler that
        // accepted the input.
        formatName = m_formatName;
    }

    void save(DataStore&, Prefixes&, std::ostream&, const std::string&) const override {
    }

    // The exporter is a plain InputConsumer that is not given the output stream, so nothing sent
    // to it can reach the output.
    std::unique_ptr<InputConsumer> newExporter(Prefixes&, std::ostream&, const std::string&) const override {
        return std::make_unique<InputConsumer>();
    }

private:

    std::string m_formatName;
    // Null means that the handler has no mark and refuses every input. The text is not owned.
    const char* m_acceptedMark;

};

// Objects of one source file are constructed in the order of their definitions, so this handler
// registers first. The tests on "Test-Shared" and on the order among equal priorities depend on
// that; swapping the two definitions would break them.
static const TestFormatHandler s_olderTestHandler("Older test handler", "Test-Older", nullptr);
static const TestFormatHandler s_newerTestHandler("Newer test handler", "Test-Newer", "NEWER-MARK");

// Runs the registry's load, not a particular handler's, so handlers are tried in turn as for real
// input. Returns the format name that load filled in. An exception passes through to the caller,
// whose consumer then still holds the events recorded up to the failure.
static std::string loadText(const std::string& text, RecordingConsumer& consumer, Prefixes& prefixes, const std::string& documentIRI = std::string()) {
    // The source reads from the caller's text, which outlives it because the source is local to
    // this call.
    MemorySource source(text.data(), text.size());
    // The document IRI is set before load runs, because its file name can decide which handler's
    // error is reported.
    source.setDocumentIRI(documentIRI);
    std::string formatName;
    const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
    load(source, prefixes, logicFactory, consumer, formatName);
    return formatName;
}

TEST(FormatRegistryTest, FormatNamesAreMatchedExactly) {
    EXPECT_EQ(&TurtleFormatHandler::s_turtleFormatHandler, getFormatHandlerFor("Turtle"));
    for (const char* formatName : { "TriG", "N-Triples", "N-Quads" })
        EXPECT_EQ(&TurtleFormatHandler::s_turtleFormatHandler, getFormatHandlerFor(formatName)) << formatName;
    // Neither a difference in case nor a trailing space is forgiven; an unknown name gives a null
    // pointer, not an exception.
    EXPECT_EQ(nullptr, getFormatHandlerFor("turtle"));
    EXPECT_EQ(nullptr, getFormatHandlerFor("Turtle "));
    // A name registered twice belongs to the handler constructed last.
    EXPECT_EQ(&s_newerTestHandler, getFormatHandlerFor("Test-Shared"));
    EXPECT_TRUE(TurtleFormatHandler::s_turtleFormatHandler.storesFacts());
    EXPECT_FALSE(TurtleFormatHandler::s_turtleFormatHandler.storesRules());
    EXPECT_EQ("Turtle handler", TurtleFormatHandler::s_turtleFormatHandler.getName());
    EXPECT_EQ(2u, TurtleFormatHandler::s_turtleFormatHandler.getPriority());
}

TEST(FormatRegistryTest, HandlersAreTriedByPriorityNewestFirst) {
    const std::vector<const FormatHandler*>& handlers = getRegisteredFormatHandlers();
    // Starts at 1 so that each handler is compared with its predecessor. Equal priorities are
    // allowed, since both test handlers have the same one.
    for (size_t index = 1; index < handlers.size(); ++index)
        EXPECT_LE(handlers[index - 1]->getPriority(), handlers[index]->getPriority());
    // Fatal on failure, because the indexes below need two handlers at the front and two at the
    // back; with fewer than two, size() - 2 would wrap around.
    ASSERT_GE(handlers.size(), 4u);
    EXPECT_EQ(&DatalogFormatHandler::s_datalogFormatHandler, handlers[0]);
    EXPECT_EQ(&TurtleFormatHandler::s_turtleFormatHandler, handlers[1]);
    // Both test handlers have the same priority, so only the order of construction separates them:
    // the one constructed later is tried earlier.
    EXPECT_EQ(&s_newerTestHandler, handlers[handlers.size() - 2]);
    EXPECT_EQ(&s_olderTestHandler, handlers[handlers.size() - 1]);
}

TEST(FormatRegistryTest, InputWithAFaultyFirstStatementFitsNoHandler) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    try {
        // Each handler stops at a different place. Datalog reads <a> as a predicate and wants '('
        // at column 5, where <b> begins; Turtle takes <a> <b> and wants an object at column 9,
        // where the '.' stands.
        loadText("<a> <b> . <a> <b> <c> .", consumer, prefixes);
        // FAIL records the failure and returns from the test; it does not throw, so the catch
        // block below is not entered.
        FAIL() << "a faulty first statement was accepted";
    }
    catch (const RDFStoreException& exception) {
        const std::string& message = exception.getMessage();
        // Position 0 means that the message begins with this sentence; the handlers' lines follow
        // it.
        EXPECT_EQ(0u, message.find("Could not find a format handler that can parse the input.\n"));
        // The search text includes the line breaks on both sides, so it matches a whole line of
        // the message and not a part of a longer one.
        const size_t datalogLine = message.find("\nDatalog handler: line 1, column 5: The predicate of an atom must be followed by '('.\n");
        const size_t turtleLine = message.find("\nTurtle handler: line 1, column 9: Resource expected.\n");
        const size_t newerLine = message.find("\nNewer test handler: line 2, column 3: Not a test format.\n");
        const size_t olderLine = message.find("\nOlder test handler: line 2, column 3: Not a test format.\n");
        // A missing line gives npos, the largest size_t, which would pass as the right-hand side
        // of the order checks below. Each line is therefore first checked to be present.
        EXPECT_NE(std::string::npos, datalogLine) << message;
        EXPECT_NE(std::string::npos, turtleLine) << message;
        EXPECT_NE(std::string::npos, newerLine) << message;
        EXPECT_NE(std::string::npos, olderLine) << message;
        // The lines must stand in the order in which the handlers were tried.
        EXPECT_LT(datalogLine, turtleLine);
        EXPECT_LT(turtleLine, newerLine);
        EXPECT_LT(newerLine, olderLine);
        EXPECT_EQ('\n', message.back());
    }
    EXPECT_TRUE(consumer.m_triples.empty());
}

// When every handler stops at the first statement, the error that names
// the problem is that of the handler whose format the input is: the one
// its name gives, else the one that read furthest. (The test handlers stop
// at line 2, column 3.)
TEST(FormatRegistryTest, AnInputThatFitsNoHandlerGetsTheErrorOfItsOwnFormat) {
    const struct {
        const char* text;
        const char* documentIRI;
        const char* message;
    } cases[] = {
        { "@prefix ex: <http://e/> .\nex:a ex:b \"open\n", "file:///d/a.ttl", "The Turtle handler cannot parse the input: line 2, column 11: Invalid token: unterminated string." },
        { "@prefix ex: <http://e/> .\nex:a ex:b \"open\n", "file:///d/a.TTL.gz", "The Turtle handler cannot parse the input: line 2, column 11: Invalid token: unterminated string." },
        { "@prefix ex: <http://e/> .\nex:a ex:b \"open\n", "file:///d/a.nt", "The Turtle handler cannot parse the input: line 2, column 11: Invalid token: unterminated string." },
        { "<a> <b> . <a> <b> <c> .", "file:///d/rules.dlog", "The Datalog handler cannot parse the input: line 1, column 5: The predicate of an atom must be followed by '('." },
        { "\n\n<a> <b> . <a> <b> <c> .", "", "The Turtle handler cannot parse the input: line 3, column 9: Resource expected." },
        { "\n\n<a>(?x) :- NOT <b>(?x) .", "file:///d/rules.txt", "The Datalog handler cannot parse the input: line 3, column 12: Negation ('NOT') is not supported: a rule body holds atoms, FILTER and BIND only." },
    };
    for (const auto& testCase : cases) {
        // A new consumer and prefix table for each case keep triples and prefixes of one input
        // from showing up in the next.
        RecordingConsumer consumer;
        Prefixes prefixes;
        // Stays in place if load accepts the input, so an unexpected success fails the comparison
        // below with a readable text.
        std::string message = "(nothing thrown)";
        try {
            loadText(testCase.text, consumer, prefixes, testCase.documentIRI);
        }
        catch (const RDFStoreException& exception) {
            message = exception.getMessage();
        }
        EXPECT_EQ(testCase.message, message) << testCase.text << " " << testCase.documentIRI;
        EXPECT_TRUE(consumer.m_triples.empty());
    }
}

// No handler reads XML, and each one's error at the first character would
// name the wrong problem: an XML document is named as one.
TEST(FormatRegistryTest, AnXMLDocumentIsNamedAsNoImportFormat) {
    const std::string xmlMessage = "RDF/XML is not an import format, and the input is an XML document: import reads Turtle, N-Triples, TriG, N-Quads and Datalog.";
    // The flag says whether the XML message is expected. The second case has no XML declaration
    // and is known by its root element; the third has a byte-order mark and white space before the
    // declaration. "<xml> <p>" resembles a tag but is also how an IRI reference is written, so it
    // stays with the handlers.
    const std::pair<const char*, bool> cases[] = {
        { "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n", true },
        { "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n</rdf:RDF>\n", true },
        { "\xEF\xBB\xBF \r\n\t<?xml version=\"1.0\"?><r/>", true },
        // Faulty Turtle keeps the handlers' errors, however it begins.
        { "<http://e/a> <http://e/p> .", false },
        { "<xml> <p>", false },
        { "", false },
    };
    for (const auto& [text, isXML] : cases) {
        RecordingConsumer consumer;
        Prefixes prefixes;
        std::string message = "(nothing thrown)";
        try {
            loadText(text, consumer, prefixes);
        }
        catch (const RDFStoreException& exception) {
            message = exception.getMessage();
        }
        // There are three outcomes: the XML message in full, the handlers' collected errors, of
        // which only the beginning is compared, or no exception for the empty text, which a
        // handler accepts.
        if (isXML)
            EXPECT_EQ(xmlMessage, message) << text;
        else if (*text != '\0')
            EXPECT_EQ(0u, message.find("Could not find a format handler that can parse the input.\n")) << text << message;
        else
            EXPECT_EQ("(nothing thrown)", message);
    }
}

// A JSON-LD document, and text in an encoding other than UTF-8 that its
// byte-order mark names, are named as what they are: the handlers' errors
// at the first character would name the wrong problem.
TEST(FormatRegistryTest, JSONAndForeignEncodingsAreNamed) {
    const std::string jsonMessage = "JSON-LD is not an import format, and the input is a JSON document: import reads Turtle, N-Triples, TriG, N-Quads and Datalog.";
    const std::string encodingEnd = ": import reads UTF-8 only, so convert it to UTF-8 first.";
    // The key with an escaped quote must be read past the \" to find its colon. The faulty TriG {
    // "a" :b :c } also has a colon after a string, but no JSON value begins with b, so it keeps
    // the handlers' error.
    const struct {
        // A std::string and not a char pointer, because the UTF-16 and UTF-32 inputs contain zero
        // bytes, at which a C string would end; these cases give their length of 8 explicitly. The
        // UTF-32 little-endian mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer
        // mark has to be recognised in preference to the shorter.
        std::string text;
        std::string message;        // empty: the handlers' own error
    } cases[] = {
        { "{\"@context\": {\"ex\": \"http://example.org/\"}, \"@id\": \"ex:a\"}\n", jsonMessage },
        { "\xEF\xBB\xBF\n  [ {\n  \"@id\" : \"http://e/a\" } ]", jsonMessage },
        { "{ \"a\\\"b\" :1}", jsonMessage },
        { "{\"@graph\":[]}", jsonMessage },
        { std::string("\xFF\xFE<\0a\0>\0 \0", 8), "The input is encoded in UTF-16 (little-endian), as its byte order mark FF FE says" + encodingEnd },
        { std::string("\xFE\xFF\0<\0a\0>", 8), "The input is encoded in UTF-16 (big-endian), as its byte order mark FE FF says" + encodingEnd },
        { std::string("\xFF\xFE\0\0<\0\0\0", 8), "The input is encoded in UTF-32 (little-endian), as its byte order mark FF FE 00 00 says" + encodingEnd },
        { std::string("\0\0\xFE\xFF\0\0\0<", 8), "The input is encoded in UTF-32 (big-endian), as its byte order mark 00 00 FE FF says" + encodingEnd },
        // Faulty TriG and Turtle keep the handlers' errors.
        { "{ <http://e/a> <http://e/b> }", "" },
        { "{ \"a\" :b :c }", "" },
        { "{ \"a\" <http://e/b> }", "" },
        { "[ <http://e/p> \"o\" ; ] <http://e/q>", "" },
    };
    for (const auto& testCase : cases) {
        RecordingConsumer consumer;
        Prefixes prefixes;
        std::string message = "(nothing thrown)";
        try {
            loadText(testCase.text, consumer, prefixes);
        }
        catch (const RDFStoreException& exception) {
            message = exception.getMessage();
        }
        if (!testCase.message.empty())
            EXPECT_EQ(testCase.message, message) << testCase.text;
        else
            EXPECT_EQ(0u, message.find("Could not find a format handler that can parse the input.\n")) << testCase.text << message;
        // Holds for every case: whichever message results, no triple may have been delivered.
        EXPECT_TRUE(consumer.m_triples.empty());
    }
}

TEST(FormatRegistryTest, ErrorsAfterContentReachTheConsumerAndFailTheLoad) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    try {
        loadText("<a> <b> <c> .\n<a> <b> .\n<a> <b> <d> .\n", consumer, prefixes);
        FAIL() << "a faulty statement was not reported";
    }
    catch (const RDFStoreException& exception) {
        // The exception only says that there were errors; their positions and texts went to the
        // consumer. It is thrown after the input was read to its end, as the "finish" event below
        // shows.
        EXPECT_EQ("The Turtle handler reported errors in the input.", exception.getMessage());
    }
    // The Datalog handler, tried first, starts the consumer too.
    EXPECT_EQ((std::vector<std::string>{ "start", "start", "triple 1:13 <a> <b> <c>", "error 2:9 Resource expected.", "triple 3:13 <a> <b> <d>", "finish" }), consumer.m_events);
}

TEST(FormatRegistryTest, DetectedFormatIsNamed) {
    struct Case {
        const char* text;
        const char* formatName;
    };
    // One handler reads all four inputs and names the format by what the input used: plain triples
    // give N-Triples, although they are Turtle too; a prefix declaration makes it Turtle, a fourth
    // term N-Quads, and a graph with braces TriG.
    const Case cases[] = {
        { "<a> <b> <c> .", "N-Triples" },
        { "@prefix p: <http://p/> . p:a p:b p:c .", "Turtle" },
        { "<a> <b> <c> <g> .", "N-Quads" },
        { "<g> { <a> <b> <c> }", "TriG" },
    };
    for (const Case& testCase : cases) {
        RecordingConsumer consumer;
        Prefixes prefixes;
        EXPECT_EQ(testCase.formatName, loadText(testCase.text, consumer, prefixes)) << testCase.text;
    }
}

TEST(FormatRegistryTest, LaterHandlersGetTheRewoundInput) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    // The Datalog and Turtle handlers have read from the source before the test handler sees it.
    // The mark is compared at the current position, so it matches only if the input was rewound in
    // between.
    EXPECT_EQ("Test-Newer", loadText("NEWER-MARK and more", consumer, prefixes));
    // Every attempt starts its consumer; only the accepted one delivers.
    EXPECT_EQ((std::vector<std::string>{ "start", "start", "start", "triple 1:1 <http://test/s> <http://test/p> <http://test/o>", "finish" }), consumer.m_events);
}

TEST(FormatRegistryTest, EmptyInputIsAcceptedByTheFirstHandler) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    // Input without statements holds no error, so the handler tried first accepts it and gives its
    // name. The single "start" below shows that no other handler was tried.
    EXPECT_EQ("Datalog", loadText("", consumer, prefixes));
    EXPECT_EQ((std::vector<std::string>{ "start", "finish" }), consumer.m_events);
}

TEST(FormatRegistryTest, PrefixDeclarationsReachTheTableButNotTheConsumer) {
    RecordingConsumer consumer;
    Prefixes prefixes;
    loadText("@prefix p: <http://p/> . p:a p:b p:c .", consumer, prefixes);
    std::string iri;
    // The prefix name is looked up with its colon, as the declaration writes it.
    EXPECT_TRUE(prefixes.getPrefixIRI("p:", iri));
    EXPECT_EQ("http://p/", iri);
    EXPECT_EQ((std::vector<std::string>{ "start", "start", "triple 1:38 <http://p/a> <http://p/b> <http://p/c>", "finish" }), consumer.m_events);
}

TEST(FormatRegistryTest, ExportersForUnknownAndQuadFormatsAreRefused) {
    Prefixes prefixes;
    std::ostringstream output;
    // These are near misses of "Turtle", by case and by a trailing space; export matches names as
    // exactly as the lookup does.
    for (const char* formatName : { "turtle", "Turtle " }) {
        try {
            newExporter(prefixes, output, formatName);
            FAIL() << formatName;
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(std::string("Format with name '") + formatName + "' is unknown.", exception.getMessage());
        }
    }
    // Both names are registered and can be imported, so the refusal must differ from that for an
    // unknown name.
    for (const char* formatName : { "TriG", "N-Quads" }) {
        try {
            newExporter(prefixes, output, formatName);
            FAIL() << formatName;
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(std::string("Zarvo does not support quads and thus cannot save data in format '") + formatName + "'.", exception.getMessage());
        }
    }
    // A refusal must leave the output untouched. This is checked before the accepted exporters
    // below are made on the same stream.
    EXPECT_TRUE(output.str().empty());
    EXPECT_NE(nullptr, newExporter(prefixes, output, "Turtle"));
    EXPECT_NE(nullptr, newExporter(prefixes, output, "N-Triples"));
}
