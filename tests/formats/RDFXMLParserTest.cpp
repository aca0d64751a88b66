// The RDF/XML reader: triple counts of the constructs, the progress lines,
// the messages with their position prefix, processing instructions,
// documents that must not make the reader open anything or blow up, and
// bytes that are no UTF-8.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "formats/rdfxml/RDFXMLParser.h"
#include "tests/support/BrokenUTF8Cases.h"
#include "util/UTF8.h"

namespace {

    const std::string RDF_OPEN = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:ex=\"http://e/\" xmlns:o=\"http://o/\">";
    const std::string RDF_CLOSE = "</rdf:RDF>";

    // What one parse wrote and threw.
    struct Outcome {
        // Filled whether or not the parse threw, so a test can also check how far the progress
        // lines got before a failure.
        std::string output;
        // Stays empty when no RDFStoreException was thrown, which is how the tests recognise a
        // parse that succeeded.
        std::string error;
    };

    // A source without a system id.
    class AnonymousSource : public xercesc::InputSource {

    public:

        // There are no bytes to give: the test expects the refusal for the absent system id, not a
        // result of reading.
        xercesc::BinInputStream* makeStream() const override {
            return nullptr;
        }

    };

}

class RDFXMLParserTest : public ::testing::Test {

protected:

    // GoogleTest constructs a new fixture for each test, so this runs once per test; the library
    // counts repeated calls of Initialize and does its set-up on the first.
    RDFXMLParserTest() {
        // Sources are library objects, made after the library is ready.
        xercesc::XMLPlatformUtils::Initialize();
    }

    static Outcome run(RDFXMLParser& parser, const xercesc::InputSource& source) {
        // GoogleTest allows one capture of standard output at a time, so each one started here has
        // to be ended before the next run. That is why the exception is caught between the two
        // calls and turned into text, rather than left to pass through to the test.
        Outcome outcome;
        ::testing::internal::CaptureStdout();
        try {
            parser.parse(source);
        }
        catch (const RDFStoreException& exception) {
            outcome.error = exception.getMessage();
        }
        outcome.output = ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    // Wraps the text as a source and hands it to the overload above. The final false leaves the
    // bytes with the caller's string, which outlives the parse because the source is used up
    // within this call. A system id is given because the reader refuses a source that has none.
    static Outcome run(RDFXMLParser& parser, const std::string& document) {
        static const XMLCh SYSTEM_ID[] = u"http://base/doc";
        const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(document.data()), document.size(), SYSTEM_ID, false);
        return run(parser, source);
    }

    // The triples a fresh reader counts in the content of rdf:RDF, or -1
    // with the error in the test log.
    static long count(const std::string& content) {
        // The reader adds up its triples over all the documents it reads, so a count for one
        // fragment needs a new reader.
        RDFXMLParser parser;
        const Outcome outcome = run(parser, RDF_OPEN + content + RDF_CLOSE);
        if (!outcome.error.empty()) {
            ADD_FAILURE() << outcome.error << "\n" << content;
            // No expected count is negative, so the caller's comparison fails too.
            return -1;
        }
        return totalOf(outcome.output);
    }

    // The message without its position prefix, after checking the prefix.
    static std::string errorOf(const std::string& document) {
        RDFXMLParser parser;
        // Has to stay a named variable: the match below holds iterators into its error text, which
        // must still exist when the group is read.
        const Outcome outcome = run(parser, document);
        std::smatch match;
        // The whole error has to fit the pattern. The class [^] takes any character, line breaks
        // included, where a dot would stop at one. From "[line=3, column=7]: text" the group keeps
        // "text". A parse that did not fail has no error text and so ends up in this branch as
        // well.
        if (!std::regex_match(outcome.error, match, std::regex("\\[line=[0-9]+, column=[0-9]+\\]: ([^]*)"))) {
            ADD_FAILURE() << "no positioned error: '" << outcome.error << "'\n" << outcome.output;
            return outcome.error;
        }
        return match[1];
    }

    // Reads the total only from the complete output of a successful parse: "Start parsing", "End
    // parsing:12ms" and "Total number of triples: 4", each ending its line, give 4. Anything else,
    // such as the lone first line of a failed parse or an extra line of output, gives -1.
    static long totalOf(const std::string& output) {
        std::smatch match;
        if (!std::regex_match(output, match, std::regex("Start parsing\nEnd parsing:[0-9]+ms\nTotal number of triples: ([0-9]+)\n")))
            return -1;
        return std::stol(match[1]);
    }

};

// Each row is a fragment placed inside rdf:RDF and the number of triples a new reader has to state
// for it. Only the number is checked, not the triples themselves.
TEST_F(RDFXMLParserTest, ConstructsAreCounted) {
    struct Case {
        const char* content;
        long triples;
    };
    // Some totals worked out: the Bag gives 1 for its type and 3 for its items, so 4. The property
    // with rdf:resource, rdf:nodeID and two attributes gives 1 link and 2 literals, so 3. The
    // collection of two gives 1 link and 3 triples for each of its 2 cells, so 7, while an empty
    // collection leaves just the link.
    const Case cases[] = {
        { "", 0 },
        { "<ex:A rdf:about=\"a\"><ex:p>t</ex:p></ex:A>", 2 },
        { "<rdf:Description rdf:about=\"a\"/>", 0 },
        { "<ex:A rdf:about=\"a\"/>", 1 },
        { "<rdf:Bag rdf:about=\"a\"><rdf:li>x</rdf:li><rdf:li>y</rdf:li><rdf:li rdf:resource=\"z\"/></rdf:Bag>", 4 },
        { "<rdf:Description rdf:about=\"a\"><ex:p/></rdf:Description>", 1 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:resource=\"b\"/></rdf:Description>", 1 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:resource=\"b\" rdf:nodeID=\"n\" o:q=\"v\" o:r=\"w\"/></rdf:Description>", 3 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:nodeID=\"n\"/></rdf:Description><rdf:Description rdf:nodeID=\"n\"><ex:q>v</ex:q></rdf:Description>", 2 },
        // A nested node element: the link and the node's own triples, with
        // or without white space around it.
        { "<rdf:Description rdf:about=\"a\"><ex:p><ex:B rdf:about=\"b\"><ex:q>v</ex:q></ex:B></ex:p></rdf:Description>", 3 },
        { "<rdf:Description rdf:about=\"a\"><ex:p>\n  <rdf:Description rdf:about=\"b\"/>\n</ex:p></rdf:Description>", 1 },
        // Collections: the cells with rdf:first, rdf:type rdf:List, rdf:rest.
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:parseType=\"Collection\"><rdf:Description rdf:about=\"x\"/><rdf:Description rdf:about=\"y\"/></ex:p></rdf:Description>", 7 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:parseType=\"Collection\"></ex:p></rdf:Description>", 1 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:parseType=\"Literal\"><b>bold <i>and</i></b> text</ex:p></rdf:Description>", 1 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:parseType=\"Other\"><b>bold</b></ex:p></rdf:Description>", 1 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:parseType=\"Resource\"><ex:q>v</ex:q><ex:r rdf:parseType=\"Resource\"/></ex:p></rdf:Description>", 3 },
        // Property attributes: another namespace states a literal; ID, xml:lang
        // and the RDF attributes other than rdf:type state nothing.
        { "<rdf:Description rdf:about=\"a\" o:p=\"v\" o:ID=\"i\" xml:lang=\"en\" rdf:type=\"\"/>", 2 },
        { "<rdf:Description rdf:about=\"a\" rdf:type=\"http://e/T\" rdf:bagID=\"b\"/>", 1 },
        { "<rdf:Description rdf:ID=\"\" rdf:about=\"a\"/>", 0 },
        { "<rdf:Description rdf:about=\"a\"><ex:p rdf:aboutEach=\"x\">v</ex:p></rdf:Description>", 1 },
        { "<rdf:Description xml:base=\"\"><ex:p xml:base=\"http://other/\" rdf:resource=\"\"/></rdf:Description>", 1 },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.triples, count(testCase.content)) << testCase.content;
}

TEST_F(RDFXMLParserTest, FaultyDocumentsFailWithThePositionPrefix) {
    struct Case {
        // A whole document rather than a fragment, since some rows are about a wrong, unclosed or
        // absent root element.
        std::string document;
        // Compared in full with the text after the position, so a change of wording in the reader
        // has to be repeated here letter by letter. The last three rows depend in the same way on
        // the wording of the XML library.
        const char* message;
    };
    // Opens the element and leaves it open: the rows close it themselves, except the one that
    // tests the unclosed tag.
    const std::string description = "<rdf:Description rdf:about=\"a\">";
    const Case cases[] = {
        { "<ex:A xmlns:ex=\"http://e/\"/>", "Expecting rdf:RDF element." },
        { RDF_OPEN + "text" + RDF_CLOSE, "Expecting an object element instead of character content." },
        { RDF_OPEN + description + "text</rdf:Description>" + RDF_CLOSE, "Cannot process characters when node is excepted" },
        { RDF_OPEN + description + "<ex:p rdf:parseType=\"Resource\">text</ex:p></rdf:Description>" + RDF_CLOSE, "Cannot process characters when node is excepted" },
        { RDF_OPEN + description + "<ex:p><ex:B/> text</ex:p></rdf:Description>" + RDF_CLOSE, "Cannot process characters when object properties are excepted." },
        { RDF_OPEN + description + "<ex:p rdf:resource=\"b\"> </ex:p></rdf:Description>" + RDF_CLOSE, "Characters were not excepted." },
        { RDF_OPEN + description + "<ex:p rdf:resource=\"b\"><ex:B/></ex:p></rdf:Description>" + RDF_CLOSE, "incorrect element start encountered." },
        { RDF_OPEN + description + "<ex:p>text<ex:B/></ex:p></rdf:Description>" + RDF_CLOSE, "Text was seen and new node is started." },
        { RDF_OPEN + description + "<ex:p rdf:datatype=\"\"><ex:B/></ex:p></rdf:Description>" + RDF_CLOSE, "rdf:datatype specified on a node with resource value." },
        { RDF_OPEN + description + "<ex:p rdf:parseType=\"Collection\">text</ex:p></rdf:Description>" + RDF_CLOSE, "Expecting an object element instead of character content." },
        { RDF_OPEN + "<rdf:Description rdf:ID=\"i\" rdf:about=\"a\"/>" + RDF_CLOSE, "Element cannot specify both rdf:ID and rdf:about attributes." },
        { RDF_OPEN + "<rdf:Description rdf:nodeID=\"n\" rdf:about=\"a\"/>" + RDF_CLOSE, "Element cannot specify both rdf:nodeID and rdf:ID or rdf:about attributes." },
        { RDF_OPEN + "<rdf:Description rdf:aboutEach=\"\"/>" + RDF_CLOSE, "rdf:aboutEach attribute is not supported." },
        { RDF_OPEN + "<rdf:Description rdf:aboutEachPrefix=\"x\"/>" + RDF_CLOSE, "rdf:aboutEachPrefix attribute is not supported." },
        // The library's own messages for documents that are not well-formed.
        { RDF_OPEN + description + RDF_CLOSE, "expected end of tag 'rdf:Description'" },
        { RDF_OPEN, "input ended before all started tags were ended; last tag started is 'rdf:RDF'" },
        { "", "invalid document structure" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.message, errorOf(testCase.document)) << testCase.document;
    // The position is that of the library when the fault was found.
    RDFXMLParser parser;
    const Outcome outcome = run(parser, RDF_OPEN + "\n\n  " + description + "text</rdf:Description>" + RDF_CLOSE);
    // Finding the text at index 0 means that the error starts with it. The column is left open.
    EXPECT_EQ(0u, outcome.error.find("[line=3, column=")) << outcome.error;
    // A failed parse writes only its first progress line.
    EXPECT_EQ("Start parsing\n", outcome.output);
}

TEST_F(RDFXMLParserTest, ProgressLinesAndCountsAcrossDocuments) {
    // One reader serves all four documents on purpose, and their order matters: the totals run 0,
    // then 3 for three typed nodes, then 6 at the end.
    RDFXMLParser parser;
    const Outcome empty = run(parser, RDF_OPEN + RDF_CLOSE);
    EXPECT_EQ("", empty.error);
    EXPECT_EQ(0, totalOf(empty.output)) << empty.output;
    // The count covers every document the reader read, failed ones included.
    EXPECT_EQ(3, totalOf(run(parser, RDF_OPEN + "<ex:A rdf:about=\"a\"/><ex:B rdf:about=\"b\"/><ex:C/>" + RDF_CLOSE).output));
    // The typed node before the faulty text has already been counted, which brings the total to 4
    // although this parse prints none. The two nodes of the next document make it 6.
    EXPECT_NE("", run(parser, RDF_OPEN + "<ex:D rdf:about=\"d\"/>text" + RDF_CLOSE).error);
    EXPECT_EQ(6, totalOf(run(parser, RDF_OPEN + "<ex:E/><ex:F/>" + RDF_CLOSE).output));
}

TEST_F(RDFXMLParserTest, ASourceWithoutSystemIdIsRefused) {
    RDFXMLParser parser;
    const AnonymousSource source;
    const Outcome outcome = run(parser, source);
    EXPECT_EQ("Supplied InputSource object must have systemId property set, which is needed for URI resolution.", outcome.error);
    // Not even "Start parsing" is written, so the refusal has to come before the first progress
    // line.
    EXPECT_EQ("", outcome.output);
}

TEST_F(RDFXMLParserTest, ProcessingInstructions) {
    struct Case {
        const char* instruction;
        // Empty where the instruction has to be accepted.
        const char* message;
    };
    // Arguments are written as name, equals sign and value, set apart by spaces. For
    // model-attribute the number is judged before the names: one argument is reported as a wrong
    // number, while two with a wrong name are reported by the name that is missing. A name given
    // twice is reported as a wrong number too. For include-rdf none or two arguments pass and
    // three do not.
    const Case cases[] = {
        { "<?model-attribute key = k value = v?>", "" },
        { "<?model-attribute key = k?>", "Incorrect number of arguments for 'model-attribute' processing instruction." },
        { "<?model-attribute key = k value = v other = w?>", "Incorrect number of arguments for 'model-attribute' processing instruction." },
        { "<?model-attribute key = k other = w?>", "Missing the 'value' argument for 'model-attribute' processing instruction." },
        { "<?model-attribute other = k value = w?>", "Missing the 'key' argument for 'model-attribute' processing instruction." },
        { "<?model-attribute key = k key = l?>", "Incorrect number of arguments for 'model-attribute' processing instruction." },
        { "<?model-attribute key k value = v?>", "Expecting token =" },
        { "<?model-attribute key?>", "Expecting token =" },
        { "<?model-attribute key =?>", "Invalid processing instruction argument." },
        { "<?model-attribute key = = value = v?>", "Invalid processing instruction argument." },
        { "<?model-attribute k\"y = k value = v?>", "Invalid processing instruction argument." },
        { "<?include-rdf physicalURI = /etc/passwd logicalURI = http://e/?>", "" },
        { "<?include-rdf?>", "" },
        { "<?include-rdf a = 1 b = 2 c = 3?>", "Incorrect number of arguments for 'include-rdf' processing instruction." },
        { "<?other anything at all?>", "" },
    };
    for (const Case& testCase : cases) {
        // A new reader for each row, because the total of 1 expected below would otherwise grow
        // from row to row.
        RDFXMLParser parser;
        // The node after the instruction shows that reading went on past it: its type is the one
        // triple expected.
        const Outcome outcome = run(parser, RDF_OPEN + testCase.instruction + "<ex:A/>" + RDF_CLOSE);
        if (testCase.message[0] == 0) {
            EXPECT_EQ("", outcome.error) << testCase.instruction;
            // include-rdf reads nothing: only the document's own triple counts.
            EXPECT_EQ(1, totalOf(outcome.output)) << testCase.instruction;
        }
        else
            EXPECT_NE(std::string::npos, outcome.error.find(std::string("]: ") + testCase.message)) << testCase.instruction << "\n" << outcome.error;
    }
}

// Documents are outside input: they must not make the reader open files or
// URLs, and entity definitions must not blow the parse up.
TEST_F(RDFXMLParserTest, DocumentsOpenNothingAndEntitiesAreCapped) {
    const std::string directory = ::testing::TempDir();
    const std::string entityFile = directory + "zarvo-rdfxml-entity.xml";
    const std::string dtdFile = directory + "zarvo-rdfxml-defaults.dtd";
    // The stream is a temporary that ends with this statement, so the file is written out and
    // closed before a parse could look at it. Its node states one triple, so a reader that opened
    // the file would show a total of 1 instead of 0.
    std::ofstream(entityFile) << "<rdf:Description rdf:about=\"leak\" xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns:ex=\"http://e/\"><ex:p>v</ex:p></rdf:Description>";
    // Were this default applied, the node of the second document would gain one triple from ex:q.
    std::ofstream(dtdFile) << "<!ATTLIST rdf:Description ex:q CDATA \"default\">";
    // Shared by the next three documents, whose totals add up: 0, 0 and then 1. The 1 can be put
    // down to the internal subset only because the two before it add nothing.
    RDFXMLParser parser;
    // An external entity reads as empty.
    const Outcome external = run(parser, "<!DOCTYPE rdf:RDF [ <!ENTITY ext SYSTEM \"file://" + entityFile + "\"> ]>" + RDF_OPEN + "&ext;" + RDF_CLOSE);
    EXPECT_EQ("", external.error);
    EXPECT_EQ(0, totalOf(external.output)) << external.output;
    // An external DTD is not read, so its default attributes state nothing.
    const Outcome dtd = run(parser, "<!DOCTYPE rdf:RDF SYSTEM \"file://" + dtdFile + "\">" + RDF_OPEN + "<rdf:Description rdf:about=\"a\"/>" + RDF_CLOSE);
    EXPECT_EQ("", dtd.error);
    EXPECT_EQ(0, totalOf(dtd.output)) << dtd.output;
    // An internal DTD subset still applies.
    const Outcome internal = run(parser, "<!DOCTYPE rdf:RDF [ <!ENTITY e \"http://e/\"> <!ATTLIST rdf:Description ex:q CDATA \"default\"> ]>" + RDF_OPEN + "<rdf:Description rdf:about=\"&e;a\"/>" + RDF_CLOSE);
    EXPECT_EQ("", internal.error);
    EXPECT_EQ(1, totalOf(internal.output)) << internal.output;
    std::remove(entityFile.c_str());
    std::remove(dtdFile.c_str());
    // Nested entities that would expand a hundred thousand times end the
    // parse early (and so would a billion).
    std::string laughs = "<!DOCTYPE rdf:RDF [ <!ENTITY a0 \"lol\">";
    // Each level refers ten times to the one below, so the single reference to a5 leads to 10 of
    // a4, 100 of a3, 1000 of a2, 10000 of a1 and 100000 of a0: 111111 expansions in all. The
    // reader's limit has to lie below that for this document to fail.
    for (int level = 1; level <= 5; ++level) {
        laughs += " <!ENTITY a" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy)
            laughs += "&a" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += " ]>" + RDF_OPEN + "<rdf:Description rdf:about=\"a\"><ex:p>&a5;</ex:p></rdf:Description>" + RDF_CLOSE;
    const std::string message = errorOf(laughs);
    // The message has to name the limit itself; the rest of its wording is left open.
    EXPECT_NE(std::string::npos, message.find(std::to_string(RDFXMLParser::MAXIMUM_ENTITY_EXPANSIONS))) << message;
    // Predefined entities and character references are not capped.
    std::string many = RDF_OPEN;
    // Each element uses two predefined entities and one character reference, so the document holds
    // four times the limit of the former. Each element states one triple, from o:p, so the total
    // equals the number of elements.
    for (size_t index = 0; index < 2 * RDFXMLParser::MAXIMUM_ENTITY_EXPANSIONS; ++index)
        many += "<rdf:Description rdf:about=\"a&amp;" + std::to_string(index) + "\" o:p=\"&#65;&lt;\"/>";
    many += RDF_CLOSE;
    // The reader above already carries a triple from the third document, which would make this
    // total one too high.
    RDFXMLParser freshParser;
    EXPECT_EQ(static_cast<long>(2 * RDFXMLParser::MAXIMUM_ENTITY_EXPANSIONS), totalOf(run(freshParser, many).output));
}

TEST_F(RDFXMLParserTest, AFileIsCounted) {
    const std::string path = std::string(ZARVO_SOURCE_DIR) + "/tests/formats/data/library.rdf";
    // Widens the path character by character, which gives the right UTF-16 text only for a path in
    // ASCII.
    const std::u16string systemId(path.begin(), path.end());
    const xercesc::LocalFileInputSource source(reinterpret_cast<const XMLCh*>(systemId.c_str()));
    RDFXMLParser parser;
    const Outcome outcome = run(parser, source);
    EXPECT_EQ("", outcome.error);
    // Belongs to the content of library.rdf: a change to the triples of that file has to change
    // this number.
    EXPECT_EQ(30, totalOf(outcome.output)) << outcome.output;
}

// The benchmark ontology states the triples of its N-Triples form, and one
// rdf:type rdf:List triple for every collection cell besides.
TEST_F(RDFXMLParserTest, BenchmarkOntologyIsCounted) {
    const std::string directory = std::string(ZARVO_DATA_DIR) + "/lubm/";
    std::ifstream triples(directory + "univ-bench.nt");
    // Ends the test when the file cannot be opened. Going on would leave both counters at 0 and
    // compare the ontology with nothing.
    ASSERT_TRUE(triples) << "The benchmark ontology is not in " << directory << ".";
    long lines = 0;
    long cells = 0;
    // Takes every line for one triple, so a blank line or a comment in the file would raise the
    // expected total.
    for (std::string line; std::getline(triples, line);) {
        ++lines;
        // A collection cell has one rdf:first triple, so counting these lines counts the cells.
        if (line.find(" <http://www.w3.org/1999/02/22-rdf-syntax-ns#first> ") != std::string::npos)
            ++cells;
    }
    const std::string path = directory + "univ-bench.owl";
    const std::u16string systemId(path.begin(), path.end());
    const xercesc::LocalFileInputSource source(reinterpret_cast<const XMLCh*>(systemId.c_str()));
    RDFXMLParser parser;
    const Outcome outcome = run(parser, source);
    EXPECT_EQ("", outcome.error);
    // For a collection of two, N-Triples needs 5 lines: the link, and rdf:first and rdf:rest for
    // each cell. The reader counts 7, which is those 5 lines and the 2 cells.
    EXPECT_EQ(lines + cells, totalOf(outcome.output)) << outcome.output;
}

// The library reads a document without a declared encoding as UTF-8: one
// that holds bytes that are no UTF-8 is refused with the place and value of
// the first, and a document that declares its encoding reads by it.
TEST_F(RDFXMLParserTest, BytesThatAreNoUTF8AreRefusedWithTheirPlace) {
    const std::string element = "<rdf:Description rdf:about=\"a\"><ex:p>";
    for (const BrokenUTF8Case& testCase : getBrokenUTF8Cases()) {
        // Steps over whole characters to the first byte that starts none. The decoder returns the
        // length of the character at the index, or 0 where there is no valid one, so the loop ends
        // either there or at the end of the bytes.
        size_t firstBroken = 0;
        uint32_t codePoint;
        while (firstBroken < testCase.bytes.size() && decodeUTF8Character(testCase.bytes, firstBroken, codePoint) != 0)
            firstBroken += decodeUTF8Character(testCase.bytes, firstBroken, codePoint);
        RDFXMLParser parser;
        const Outcome outcome = run(parser, RDF_OPEN + "\n" + element + testCase.bytes + "</ex:p></rdf:Description>" + RDF_CLOSE);
        // The walk reached the end, so these bytes are valid UTF-8 and the document has to be read
        // without an error.
        if (firstBroken == testCase.bytes.size()) {
            EXPECT_EQ("", outcome.error) << testCase.what;
            continue;
        }
        char value[8];
        // The step through uint8_t matters where char is signed: the byte FF would otherwise widen
        // to FFFFFFFF and not print as 0xFF.
        std::snprintf(value, sizeof(value), "0x%02X", static_cast<unsigned>(static_cast<uint8_t>(testCase.bytes[firstBroken])));
        // Columns start at 1 and count characters, not bytes. The element's text is 37 characters
        // long, so a broken byte right after it is at column 38, and one that follows a single
        // two-byte character is at column 39.
        const uint64_t column = element.size() + 1 + countUTF8Characters(testCase.bytes.substr(0, firstBroken));
        EXPECT_EQ("[line=2, column=" + std::to_string(column) + "]: The byte " + value + " is not part of a UTF-8 character, and the document is read as UTF-8; a document in another encoding declares it, as in <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>.", outcome.error) << testCase.what;
    }
    // Valid characters of two and three bytes, in an attribute and in text, have to pass the same
    // check.
    EXPECT_EQ(1, count("<rdf:Description rdf:about=\"\xC3\xA9\"><ex:p>\xE2\x82\xAC</ex:p></rdf:Description>"));
    RDFXMLParser parser;
    // The bytes FC, DF, E9 and E8 are letters in ISO-8859-1 but do not form UTF-8 here, so the
    // document can be read only if its declaration is followed. It comes first on this reader, so
    // the total of 2, a type and a property, is its own.
    const Outcome latin1 = run(parser, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + RDF_OPEN + "<ex:A rdf:about=\"M\xFC\xDFig\"><ex:p>\xE9\xE8</ex:p></ex:A>" + RDF_CLOSE);
    EXPECT_EQ("", latin1.error);
    EXPECT_EQ(2, totalOf(latin1.output)) << latin1.output;
    const Outcome declaredUTF8 = run(parser, "<?xml version='1.0' encoding='utf-8'?>\n" + RDF_OPEN + "<ex:A rdf:about=\"\xE9\"/>" + RDF_CLOSE);
    EXPECT_EQ(0u, declaredUTF8.error.find("[line=2, column=")) << declaredUTF8.error;
    // Also after the document's element.
    const Outcome afterTheElement = run(parser, RDF_OPEN + RDF_CLOSE + "\n<!-- \xFF -->");
    // Five characters, "<!--" and a space, come before the byte on its line, hence column 6.
    EXPECT_EQ(0u, afterTheElement.error.find("[line=2, column=6]: The byte 0xFF ")) << afterTheElement.error;
}
