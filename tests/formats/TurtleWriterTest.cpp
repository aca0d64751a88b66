// The Turtle and N-Triples writers: statement layout, prefix lines, the
// forms of resources and strings, escaping, round trips through the parser,
// and failing output streams.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "RecordingConsumer.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/NTriplesFormatExporter.h"
#include "formats/turtle/TurtleFormatExporter.h"
#include "formats/turtle/TurtleParser.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// The tests hand terms built by this helper and the two below it to the exporters, let the result
// go to a string stream, and compare that text exactly. The round trip test instead parses the
// written text again and compares triples, and the last test replaces the string stream with one
// that fails part-way.
static ResourceText iri(const std::string& text) {
    return ResourceText(IRI_REFERENCE, text);
}

// With RDF_PLAIN_LITERAL the language tag is part of the lexical form, after the last '@':
// "a@b@en" is the text a@b tagged en.
static ResourceText literal(const std::string& lexicalForm, const char* datatypeIRI) {
    return ResourceText(LITERAL, lexicalForm, datatypeIRI);
}

static ResourceText blankNode(const std::string& label) {
    return ResourceText(BLANK_NODE, label);
}

// Goes through the static writeResource, so no exporter state is involved. The standard prefixes
// are loaded because several expected forms use the short xsd: names.
static std::string writeTurtle(const ResourceText& resource) {
    std::ostringstream output;
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    TurtleFormatExporter::writeResource(output, prefixes, resource);
    return output.str();
}

// Takes no prefix table, unlike writeTurtle: an N-Triples IRI is written in full.
static std::string writeNTriples(const ResourceText& resource) {
    std::ostringstream output;
    NTriplesFormatExporter::writeResource(output, resource);
    return output.str();
}

TEST(TurtleWriterTest, StatementsGroupPredicatesAndObjects) {
    std::ostringstream output;
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", "http://e/");
    // The prefix is in the table before the exporter starts, so its @prefix line must head the
    // output although no prefix event is sent.
    TurtleFormatExporter exporter(prefixes, output);
    exporter.start();
    exporter.consumeTriple(1, 1, iri("http://e/s"), iri("http://e/p1"), iri("http://e/o1"));
    // Same subject with a new predicate: the statement continues with ';' and an indented line.
    exporter.consumeTriple(1, 1, iri("http://e/s"), iri("http://e/p2"), iri("http://e/o2"));
    // Same subject and predicate: only the object is added, after a ','.
    exporter.consumeTriple(1, 1, iri("http://e/s"), iri("http://e/p2"), iri("http://e/o3"));
    // A new subject ends the statement with '.' and a blank line. The table holds only ex:, so
    // both rdf:type and the object must appear as full IRIs.
    exporter.consumeTriple(1, 1, iri("http://e/t"), iri(RDF_TYPE), iri("http://other/x"));
    exporter.finish();
    EXPECT_EQ("@prefix ex: <http://e/> .\n"
              "\n"
              "ex:s ex:p1 ex:o1 ;\n"
              "    ex:p2 ex:o2 , ex:o3 .\n"
              "\n"
              "ex:t <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://other/x> .\n", output.str());
}

// A @prefix line cannot stand inside a Turtle statement. The repeated triple therefore shares its
// subject and predicate with the one before, yet must be written out whole again, now with short
// names.
TEST(TurtleWriterTest, PrefixMappingsCloseTheOpenStatement) {
    std::ostringstream output;
    Prefixes prefixes;
    TurtleFormatExporter exporter(prefixes, output);
    exporter.start();
    exporter.consumeTriple(1, 1, iri("http://e/s"), iri("http://e/p"), iri("http://e/o"));
    exporter.consumePrefixMapping("ex:", "http://e/");
    exporter.consumeTriple(1, 1, iri("http://e/s"), iri("http://e/p"), iri("http://e/o"));
    exporter.finish();
    // A second finish has no open statement to close and must add nothing to the output.
    exporter.finish();
    EXPECT_EQ("<http://e/s> <http://e/p> <http://e/o> .\n"
              "\n"
              "@prefix ex: <http://e/> .\n"
              "\n"
              "ex:s ex:p ex:o .\n", output.str());
    // The mapping that came as an event must also be in the caller's table, which the exporter
    // shortens IRIs with.
    std::string bound;
    EXPECT_TRUE(prefixes.getPrefixIRI("ex:", bound));
}

TEST(TurtleWriterTest, TurtleFormsOfResources) {
    struct Case {
        ResourceText resource;
        const char* expected;
    };
    // The string rows fix the choice of quotes: double quotes in the text switch the delimiter to
    // an apostrophe, both kinds together go back to double quotes with escapes, and a line feed or
    // carriage return gives a triple-quoted string with the raw character. Booleans are
    // normalised, so "1" becomes true, while a double keeps its quotes and datatype.
    const Case cases[] = {
        { ResourceText(), "UNDEF" },
        { iri("http://www.w3.org/2001/XMLSchema#int"), "xsd:int" },
        { blankNode("b1"), "_:b1" },
        { literal("plain", XSD_STRING), "\"plain\"" },
        { literal("", XSD_STRING), "\"\"" },
        { literal("say \"hi\"", XSD_STRING), "'say \"hi\"'" },
        { literal("it's \"so\"", XSD_STRING), "\"it's \\\"so\\\"\"" },
        { literal("two\nlines", XSD_STRING), "\"\"\"two\nlines\"\"\"" },
        { literal("cr\ronly", XSD_STRING), "\"\"\"cr\ronly\"\"\"" },
        { literal("tab\tback\\slash\bform\f", XSD_STRING), "\"tab\\tback\\\\slash\\bform\\f\"" },
        { literal("a@b@en", RDF_PLAIN_LITERAL), "\"a@b\"@en" },
        { literal("untagged", RDF_PLAIN_LITERAL), "\"untagged\"" },
        { literal("1", XSD_BOOLEAN), "true" },
        { literal("true", XSD_BOOLEAN), "true" },
        { literal("0", XSD_BOOLEAN), "false" },
        { literal("false", XSD_BOOLEAN), "false" },
        { literal("-12", XSD_INTEGER), "-12" },
        { literal("1.5", XSD_DOUBLE), "\"1.5\"^^xsd:double" },
        { literal("x", "http://d/t"), "\"x\"^^<http://d/t>" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.expected, writeTurtle(testCase.resource)) << testCase.expected;
}

TEST(TurtleWriterTest, NTriplesFormsOfResources) {
    struct Case {
        ResourceText resource;
        const char* expected;
    };
    // Strings have one form here: double quotes, with the apostrophe escaped too and line breaks
    // as \n and \r. Lexical forms stay as they are, so the boolean "1" is not turned into true,
    // and the two UTF-8 bytes of é pass through unescaped.
    const Case cases[] = {
        { ResourceText(), "UNDEF" },
        { iri("http://e/x"), "<http://e/x>" },
        { blankNode("b1"), "_:b1" },
        { literal("a\"b'c\\d\re\nf\tg\bh\fi", XSD_STRING), "\"a\\\"b\\'c\\\\d\\re\\nf\\tg\\bh\\fi\"" },
        { literal("a@b@en", RDF_PLAIN_LITERAL), "\"a@b\"@en" },
        { literal("7", XSD_INTEGER), "\"7\"^^<http://www.w3.org/2001/XMLSchema#integer>" },
        { literal("1", XSD_BOOLEAN), "\"1\"^^<http://www.w3.org/2001/XMLSchema#boolean>" },
        { literal("\xC3\xA9", XSD_STRING), "\"\xC3\xA9\"" },
        // Characters an IRI may not hold raw are escaped, so a decoded IRI
        // escape can neither end the IRI nor the line.
        { iri("http://e/a> <http://e/b\n"), "<http://e/a\\u003E\\u0020\\u003Chttp://e/b\\u000A>" },
        { iri("http://e/\"{}|^`\\\xC3\xA9"), "<http://e/\\u0022\\u007B\\u007D\\u007C\\u005E\\u0060\\u005C\xC3\xA9>" },
        { literal("x", "http://d/t y"), "\"x\"^^<http://d/t\\u0020y>" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.expected, writeNTriples(testCase.resource)) << testCase.expected;
    // The whole exporter is checked as well: a prefix event must leave no trace, and the position
    // 3, 4 given with the triple must not show in the line.
    std::ostringstream output;
    NTriplesFormatExporter exporter(output);
    exporter.start();
    exporter.consumePrefixMapping("ex:", "http://e/");
    exporter.consumeTriple(3, 4, iri("http://e/s"), iri("http://e/p"), literal("o", XSD_STRING));
    exporter.finish();
    EXPECT_EQ("<http://e/s> <http://e/p> \"o\" .\n", output.str());
}

TEST(TurtleWriterTest, PrefixLinesEscapeTheirIRIs) {
    std::ostringstream output;
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", "http://e/> . <x");
    TurtleFormatExporter exporter(prefixes, output);
    exporter.start();
    exporter.finish();
    EXPECT_EQ("@prefix ex: <http://e/\\u003E\\u0020.\\u0020\\u003Cx> .\n", output.str());
}

TEST(TurtleWriterTest, EmptyTableWritesNoPrefixLinesAndNoLeadingBlankLine) {
    std::ostringstream output;
    Prefixes prefixes;
    TurtleFormatExporter exporter(prefixes, output);
    exporter.start();
    exporter.finish();
    EXPECT_EQ("", output.str());
    // The same exporter goes on after finish without a new start. Since nothing has been written
    // yet, the statement must begin at the first character, with no separating blank line.
    exporter.consumeTriple(1, 1, iri("http://e/s"), iri("http://e/p"), iri("http://e/o"));
    exporter.finish();
    EXPECT_EQ("<http://e/s> <http://e/p> <http://e/o> .\n", output.str());
}

// Parses the text and writes what it holds with the exporter.
static std::vector<std::string> roundTrip(const std::string& text, const std::string& formatName) {
    Prefixes readPrefixes(Prefixes::StandardPrefixesTag{});
    std::ostringstream written;
    {
        // The parser resolves names with one table and the exporter shortens IRIs with another, so
        // neither depends on what the other's table holds.
        Prefixes writePrefixes(Prefixes::StandardPrefixesTag{});
        (void)writePrefixes.declarePrefix("ex:", "http://e/");
        std::unique_ptr<InputConsumer> exporter;
        if (formatName == "Turtle")
            exporter = std::make_unique<TurtleFormatExporter>(writePrefixes, written);
        else
            exporter = std::make_unique<NTriplesFormatExporter>(written);
        MemorySource source(text.data(), text.size());
        TurtleParser parser(readPrefixes);
        bool turtle, graphs, quads;
        // The exporter is itself the parser's consumer: triples are written as they are parsed,
        // and every call it receives comes from parse.
        parser.parse(source, *exporter, turtle, graphs, quads);
    }
    // MemorySource gets a pointer into this string, so the text is kept in a named local that
    // outlives the second parse.
    const std::string output = written.str();
    RecordingConsumer reread;
    MemorySource source(output.data(), output.size());
    // The table starts empty, so a short name in the written text can be resolved only if the
    // writer also wrote its @prefix line.
    Prefixes rereadPrefixes;
    TurtleParser parser(rereadPrefixes);
    bool turtle, graphs, quads;
    parser.parse(source, reread, turtle, graphs, quads);
    for (const std::string& event : reread.m_events)
        EXPECT_EQ(std::string::npos, event.find("error")) << event << "\nin\n" << output;
    return reread.m_triples;
}

TEST(TurtleWriterTest, WrittenDataReadsBackAsTheSameTriples) {
    // Covers mixed quotes, escapes, a tagged string that contains '@', unquoted numbers and
    // booleans, IRI escapes and nested blank nodes. It holds 20 triples: 14 from ex:s, one that
    // links _:b to the list, four for the two list cells and one inside the brackets. 13 of them
    // have no blank node.
    const std::string text =
        "@prefix ex: <http://e/> .\n"
        "ex:s ex:p \"quote \\\" and ' apostrophe\", \"only \\\"quotes\\\"\", \"line\\nbreak\\r\", \"tab\\t\\\\\" ;\n"
        "    ex:q \"chat\"@fr, \"x@y\"@en-GB, 42, -7, 1.5, true, \"v\"^^<http://d/t> ;\n"
        "    ex:r <http://e/with\\u0020space\\u003E>, _:b, \"\\u00E9\\U0001F600\" .\n"
        "_:b ex:p ( 1 [ ex:q ex:o ] ) .\n";
    // The reference is the text parsed directly, so the test compares one parse with a parse, a
    // write and a second parse.
    RecordingConsumer original;
    {
        MemorySource source(text.data(), text.size());
        Prefixes prefixes;
        TurtleParser parser(prefixes);
        bool turtle, graphs, quads;
        parser.parse(source, original, turtle, graphs, quads);
    }
    // Blank nodes are renamed by every parse; compare the rest, and the count.
    auto withoutBlankNodes = [](const std::vector<std::string>& triples) {
        std::vector<std::string> kept;
        for (const std::string& triple : triples)
            if (triple.find("_:") == std::string::npos)
                kept.push_back(triple);
        return kept;
    };
    for (const char* formatName : { "Turtle", "N-Triples" }) {
        const std::vector<std::string> triples = roundTrip(text, formatName);
        // The count is taken over all triples, because the filtered comparison below would not
        // notice a lost triple with a blank node. That comparison is also sensitive to order, so
        // the writers must keep the order of the input.
        EXPECT_EQ(original.m_triples.size(), triples.size()) << formatName;
        EXPECT_EQ(withoutBlankNodes(original.m_triples), withoutBlankNodes(triples)) << formatName;
    }
}

// A stream buffer that takes a fixed number of bytes and then fails.
class FullDisk : public std::streambuf {

public:

    explicit FullDisk(size_t capacity) : m_capacity(capacity) {
    }

protected:

    // No put area is ever set, so each byte written to the stream arrives here singly. Returning
    // eof tells the stream that the write failed, and any other value that the byte was taken.
    int_type overflow(int_type character) override {
        if (m_capacity == 0 || traits_type::eq_int_type(character, traits_type::eof()))
            return traits_type::eof();
        --m_capacity;
        return character;
    }

private:

    size_t m_capacity;

};

TEST(TurtleWriterTest, FailingStreamsAreReported) {
    for (const char* formatName : { "Turtle", "N-Triples" }) {
        // The first statement takes 42 bytes with its line end, so 40 bytes run out just before
        // its '.', and both formats fail within the first triple's text.
        FullDisk disk(40);
        std::ostream output(&disk);
        Prefixes prefixes;
        std::unique_ptr<InputConsumer> exporter;
        if (std::string(formatName) == "Turtle")
            exporter = std::make_unique<TurtleFormatExporter>(prefixes, output);
        else
            exporter = std::make_unique<NTriplesFormatExporter>(output);
        exporter->start();
        // The exception may come from any consumeTriple or only from finish, so both are inside
        // the try. FAIL is reached only when neither threw.
        try {
            for (int index = 0; index < 10; ++index)
                exporter->consumeTriple(1, 1, iri("http://e/s" + std::to_string(index)), iri("http://e/p"), iri("http://e/o"));
            exporter->finish();
            FAIL() << formatName << ": a truncated export was reported as complete";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Cannot write the exported data: the output stream failed.", exception.getMessage()) << formatName;
        }
    }
}
