// The four query-result writers, fed with answers read from a small "seq"
// store through its table iterator, as the endpoint feeds them: every
// answer variable takes one position of the iterator's buffer, and a
// position that the table never writes stands for an unbound variable.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "shell/endpoint/ResultFormat.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

    // Buffer positions of the scan: subject, predicate, object; UNBOUND is
    // never written.
    constexpr uint32_t SUBJECT = 0;
    constexpr uint32_t OBJECT = 2;
    // write() makes a buffer of four slots and hands the scan only slots 0, 1 and 2, so slot 3
    // keeps INVALID_RESOURCE_ID from start to end. A scan of a fourth argument would need a larger
    // buffer and another value here.
    constexpr uint32_t UNBOUND = 3;

    // The expected documents spell this prefix out, and the test of several answers finds a local
    // name by the prefix length of 14 characters, so a change here has to be carried over to both.
    const std::string EX = "http://ex.org/";
    const std::string XSD = XSD_NS;

    // The three values that resolve() hands to the dictionary. The datatype IRI stays empty for
    // IRIs and blank nodes; for text with a language tag the tag is part of the lexical form, as
    // in "x@fr" with RDF_PLAIN_LITERAL.
    struct Term {
        ResourceType resourceType;
        std::string lexicalForm;
        std::string datatypeIRI;
    };

    Term iri(const std::string& iri) { return Term{ IRI_REFERENCE, iri, std::string() }; }

    Term blank(const std::string& label) { return Term{ BLANK_NODE, label, std::string() }; }

    Term literal(const std::string& lexicalForm, const std::string& datatypeIRI) { return Term{ LITERAL, lexicalForm, datatypeIRI }; }

    Term string(const std::string& text) { return literal(text, XSD_STRING); }

    // Each test gets its own fixture object and so its own store. The helpers go from Term to
    // resource ID to triple to written document, so a test states its input as terms and compares
    // the complete output text.
    class ResultFormatTest : public ::testing::Test {

    protected:

        // The store must be initialized before the dictionary or the triple table is used. A test
        // may call initialize(0, 0) again to start from an empty store.
        ResultFormatTest() : m_dataStore(newDataStore("seq", false)) {
            m_dataStore->initialize(0, 0);
        }

        // Turns a term into its ID in the store's own dictionary. The ID has meaning only there,
        // and only until the store is initialized again, so the tests keep terms and not IDs.
        ResourceID resolve(const Term& term) {
            return m_dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, term.resourceType, term.lexicalForm, term.datatypeIRI);
        }

        void addTriple(const Term& subject, const Term& predicate, const Term& object) {
            // The slots follow the argument order subject, predicate, object, and the index list {
            // 0, 1, 2 } in the next statement maps them one to one to the columns of the table.
            // write() reads the columns back through the same numbering.
            std::vector<ResourceID> buffer{ resolve(subject), resolve(predicate), resolve(object) };
            m_dataStore->getTupleTable("internal$rdf").addTuple(buffer, { 0, 1, 2 }, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
        }

        // Writes every triple of the store as one answer; the variable
        // names[i] takes the buffer position positions[i].
        std::string write(const std::string& formatName, const std::vector<std::string>& names, const std::vector<uint32_t>& positions, bool booleanResult = false) {
            // Declared before the writer, so that the stream is destroyed after it; the writer is
            // given the stream at creation and prints into it until the epilogue.
            std::ostringstream output;
            std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat(formatName, output, booleanResult, names);
            EXPECT_NE(nullptr, resultFormat);
            // EXPECT_NE records the failure but goes on, and the ASSERT macros cannot be used in a
            // function that returns a value. Without this return an unknown format name would end
            // in a null dereference below.
            if (resultFormat == nullptr)
                return std::string();
            // The iterator is tied to this buffer and puts the current triple into it, so the
            // buffer has to outlive the iterator and must not be replaced during the scan. Filling
            // it with INVALID_RESOURCE_ID is what makes slot 3 read as unbound.
            std::vector<ResourceID> buffer(4, INVALID_RESOURCE_ID);
            std::unique_ptr<TupleIterator> iterator = m_dataStore->getTupleTable("internal$rdf").createTupleIterator(buffer, { 0, 1, 2 }, ArgumentIndexSet(), ArgumentIndexSet(), TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
            // The order of calls is prologue, start of the block, then start, resources and end
            // for each answer, and the epilogue last. The prologue comes before the scan is
            // opened, so the head is written even when no answer follows.
            resultFormat->printPrologue();
            // A multiplicity of zero means that there is no current triple, from open() as well as
            // from advance(). An empty table therefore skips the loop and leaves just the frame of
            // the document. The value is used only as this end mark: one pass writes one answer.
            size_t multiplicity = iterator->open();
            resultFormat->startResultBlock();
            std::string lexicalForm;
            // Has no value until getResource() sets it. Both variables are reused for each
            // resource, so they hold good only until the next lookup.
            DatatypeID datatypeID;
            for (; multiplicity != 0; multiplicity = iterator->advance()) {
                resultFormat->printResultStart();
                // The writer is not told which variable a resource belongs to; it counts the
                // calls. The positions must therefore be in the order of the names and equal in
                // number. With no positions, an answer is just its start and its end.
                for (const uint32_t position : positions) {
                    // The lookup is expected to succeed for an unbound slot too:
                    // INVALID_RESOURCE_ID is looked up like other IDs, and the lexical form and
                    // datatype that come back are what tells the writer that there is no value.
                    EXPECT_TRUE(m_dataStore->getDictionary().getResource(buffer[position], lexicalForm, datatypeID));
                    resultFormat->printResultResource(lexicalForm, datatypeID);
                }
                resultFormat->printResultEnd();
            }
            // Needed for an empty scan as well, because it closes what the prologue opened. In
            // boolean mode XML and JSON write their answer true or false by this point.
            resultFormat->printEpilogue();
            return output.str();
        }

        // The documents of one answer with the single variable "o" bound to
        // the value, in each format.
        static std::string xmlDocumentOfO(const std::string& value) {
            // The value is put in as it stands, so the caller passes the finished element with its
            // escapes, such as <uri>...</uri>, and not the raw text.
            return xmlPrologue({ "o" }) + " <result>\n  <binding name=\"o\">" + value + "</binding>\n </result>\n</results>\n</sparql>\n";
        }

        // Takes the inner part of the JSON object for "o", already escaped and without the braces.
        // The unusual spacing, as in "type" : "uri", is part of what is compared, since the tests
        // match whole texts and do not parse them.
        static std::string jsonDocumentOfO(const std::string& members) {
            return "{\n    \"head\": { \"vars\": [ \"o\" ] },\n    \"results\": {\n        \"bindings\": [\n{\n    \"o\": { " + members + " }\n}\n        ]\n    }\n}\n";
        }

        // Names are inserted unescaped. A test with special characters has to pass the escaped
        // form, as in a&quot;b for the name a"b; otherwise the helper would expect markup that the
        // writer does not write.
        static std::string xmlPrologue(const std::vector<std::string>& names) {
            std::string prologue = "<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n";
            for (const std::string& name : names)
                prologue += "  <variable name=\"" + name + "\"/>\n";
            return prologue + "</head>\n<results>\n";
        }

        std::unique_ptr<DataStore> m_dataStore;

    };

    // ---- One value in each format, by kind of resource.

    struct ValueCase {
        // Shown through SCOPED_TRACE when a comparison fails, since the cases share the same four
        // EXPECT lines.
        const char* name;
        Term value;
        // The complete element inside the binding. A plain string has no datatype attribute, other
        // typed literals name theirs, and text with a language tag has xml:lang. A carriage return
        // is expected as &#xD;, because an XML parser would turn a raw one into a line feed.
        std::string xml;
        // The members of the value object in the order in which they are written: type, value,
        // then either xml:lang or datatype if there is one.
        std::string json;
        // The bare lexical form, without datatype or language tag. Text holding a comma, a quote
        // or a line break is put in quotes with inner quotes doubled: say "hi" becomes "say
        // ""hi""". An empty string gives an empty field, just as an unbound value does.
        std::string csv;
        // Terms in Turtle-like form. Integers and booleans stand bare, while double, float and
        // dateTime keep quotes and ^^<datatype>. An empty string is written as two quotes, which
        // keeps it apart from an unbound value.
        std::string tsv;
    };

    // Stores one value at a time and writes it four times, so a row of the table shows how the
    // formats differ for the same resource. The values pass through the dictionary first; -0.0e0
    // is therefore expected as -0 and +INF as INF.
    TEST_F(ResultFormatTest, EachKindOfValueIsWrittenInTheFormsOfTheFourFormats) {
        const std::string dateTime = XSD + "dateTime";
        // Some byte strings are split, as in "a\x01" "b\x7F", because b and c are hexadecimal
        // digits and would otherwise be read as part of the escape before them. The explicit
        // length 6 counts a, 01, b, 7F, c, 1F; the TSV form has 8 with its two quotes.
        const std::vector<ValueCase> cases{
            { "IRI with markup characters", iri(EX + "a?b=1&c='2'"),
                "<uri>http://ex.org/a?b=1&amp;c=&apos;2&apos;</uri>",
                "\"type\" : \"uri\", \"value\" : \"http://ex.org/a?b=1&c='2'\"",
                "http://ex.org/a?b=1&c='2'",
                "<http://ex.org/a?b=1&c='2'>" },
            { "blank node", blank("b1"),
                "<bnode>b1</bnode>",
                "\"type\" : \"bnode\", \"value\" : \"b1\"",
                "_:b1",
                "_:b1" },
            { "string with quotes", string("say \"hi\" <now>"),
                "<literal>say &quot;hi&quot; &lt;now&gt;</literal>",
                "\"type\" : \"literal\", \"value\" : \"say \\\"hi\\\" <now>\"",
                "\"say \"\"hi\"\" <now>\"",
                "\"say \\\"hi\\\" <now>\"" },
            { "string with line breaks and a tab", string("one\ntwo\r\nthree\tfour"),
                "<literal>one\ntwo&#xD;\nthree\tfour</literal>",
                "\"type\" : \"literal\", \"value\" : \"one\\ntwo\\r\\nthree\\tfour\"",
                "\"one\ntwo\r\nthree\tfour\"",
                "\"one\\ntwo\\r\\nthree\\tfour\"" },
            { "string with a comma and a backslash", string("a,b\\c"),
                "<literal>a,b\\c</literal>",
                "\"type\" : \"literal\", \"value\" : \"a,b\\\\c\"",
                "\"a,b\\c\"",
                "\"a,b\\\\c\"" },
            { "empty string", string(""),
                "<literal></literal>",
                "\"type\" : \"literal\", \"value\" : \"\"",
                "",
                "\"\"" },
            { "language-tagged text holding an at sign", literal("me@home@en-gb", RDF_PLAIN_LITERAL),
                "<literal xml:lang=\"en-gb\">me@home</literal>",
                "\"type\" : \"literal\", \"value\" : \"me@home\", \"xml:lang\" : \"en-gb\"",
                "me@home",
                "\"me@home\"@en-gb" },
            { "integer", literal("42", XSD_INTEGER),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#integer\">42</literal>",
                "\"type\" : \"literal\", \"value\" : \"42\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#integer\"",
                "42",
                "42" },
            { "boolean", literal("true", XSD + "boolean"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#boolean\">true</literal>",
                "\"type\" : \"literal\", \"value\" : \"true\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#boolean\"",
                "true",
                "true" },
            { "date and time", literal("2020-01-02T03:04:05Z", dateTime),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#dateTime\">2020-01-02T03:04:05Z</literal>",
                "\"type\" : \"literal\", \"value\" : \"2020-01-02T03:04:05Z\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#dateTime\"",
                "2020-01-02T03:04:05Z",
                "\"2020-01-02T03:04:05Z\"^^<http://www.w3.org/2001/XMLSchema#dateTime>" },
            { "double", literal("1.5", XSD + "double"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#double\">1.5</literal>",
                "\"type\" : \"literal\", \"value\" : \"1.5\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#double\"",
                "1.5",
                "\"1.5\"^^<http://www.w3.org/2001/XMLSchema#double>" },
            { "float", literal("2", XSD + "float"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#float\">2</literal>",
                "\"type\" : \"literal\", \"value\" : \"2\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#float\"",
                "2",
                "\"2\"^^<http://www.w3.org/2001/XMLSchema#float>" },
            // The XML Schema forms, whatever form the value was read in.
            { "negative zero", literal("-0.0e0", XSD + "double"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#double\">-0</literal>",
                "\"type\" : \"literal\", \"value\" : \"-0\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#double\"",
                "-0",
                "\"-0\"^^<http://www.w3.org/2001/XMLSchema#double>" },
            { "negative infinity", literal("-INF", XSD + "double"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#double\">-INF</literal>",
                "\"type\" : \"literal\", \"value\" : \"-INF\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#double\"",
                "-INF",
                "\"-INF\"^^<http://www.w3.org/2001/XMLSchema#double>" },
            { "positive infinity", literal("+INF", XSD + "float"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#float\">INF</literal>",
                "\"type\" : \"literal\", \"value\" : \"INF\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#float\"",
                "INF",
                "\"INF\"^^<http://www.w3.org/2001/XMLSchema#float>" },
            { "not a number", literal("NaN", XSD + "float"),
                "<literal datatype=\"http://www.w3.org/2001/XMLSchema#float\">NaN</literal>",
                "\"type\" : \"literal\", \"value\" : \"NaN\", \"datatype\" : \"http://www.w3.org/2001/XMLSchema#float\"",
                "NaN",
                "\"NaN\"^^<http://www.w3.org/2001/XMLSchema#float>" },
            { "multi-byte characters", string("caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E"),
                "<literal>caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E</literal>",
                "\"type\" : \"literal\", \"value\" : \"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E\"",
                "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E",
                "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E\"" },
            { "control characters", string(std::string("a\x01" "b\x7F" "c\x1F", 6)),
                "<literal>a\xEF\xBF\xBD" "b\x7F" "c\xEF\xBF\xBD</literal>",
                "\"type\" : \"literal\", \"value\" : \"a\\u0001b\\u007Fc\\u001F\"",
                std::string("a\x01" "b\x7F" "c\x1F", 6),
                std::string("\"a\x01" "b\x7F" "c\x1F\"", 8) },
        };
        for (const ValueCase& valueCase : cases) {
            SCOPED_TRACE(valueCase.name);
            // Empties the store before each case. Without it the second case would find two
            // triples, and the documents expected here hold exactly one answer.
            m_dataStore->initialize(0, 0);
            addTriple(iri(EX + "s"), iri(EX + "p"), valueCase.value);
            // Each call of write() opens a new scan and creates a new writer, so the four
            // comparisons do not depend on one another.
            EXPECT_EQ(xmlDocumentOfO(valueCase.xml), write("xml", { "o" }, { OBJECT }));
            EXPECT_EQ(jsonDocumentOfO(valueCase.json), write("json", { "o" }, { OBJECT }));
            // CSV ends its lines with a carriage return and a line feed and has bare names in the
            // header; TSV, on the next line, uses a line feed alone and puts a question mark
            // before the name.
            EXPECT_EQ("o\r\n" + valueCase.csv + "\r\n", write("csv", { "o" }, { OBJECT }));
            EXPECT_EQ("?o\n" + valueCase.tsv + "\n", write("tsv", { "o" }, { OBJECT }));
        }
    }

    // ---- Whole documents.

    TEST_F(ResultFormatTest, AnUnboundValueWritesNoBindingInXMLAndJSONAndAnEmptyFieldInCSVAndTSV) {
        // The language tag follows the last at sign of the lexical form: "x@fr" is written as text
        // x with language fr.
        addTriple(iri(EX + "s"), iri(EX + "p"), literal("x@fr", RDF_PLAIN_LITERAL));
        const std::vector<std::string> names{ "s", "u", "o" };
        // The unbound variable is in the middle on purpose: a writer that did not count it would
        // give the object the name "u" instead of "o".
        const std::vector<uint32_t> positions{ SUBJECT, UNBOUND, OBJECT };
        EXPECT_EQ(xmlPrologue(names) +
            " <result>\n"
            "  <binding name=\"s\"><uri>http://ex.org/s</uri></binding>\n"
            "  <binding name=\"o\"><literal xml:lang=\"fr\">x</literal></binding>\n"
            " </result>\n"
            "</results>\n"
            "</sparql>\n", write("xml", names, positions));
        // The comma after "s" belongs between two written members. As "u" writes nothing, it must
        // add no comma of its own, or the object would not parse.
        EXPECT_EQ(
            "{\n"
            "    \"head\": { \"vars\": [ \"s\", \"u\", \"o\" ] },\n"
            "    \"results\": {\n"
            "        \"bindings\": [\n"
            "{\n"
            "    \"s\": { \"type\" : \"uri\", \"value\" : \"http://ex.org/s\" },\n"
            "    \"o\": { \"type\" : \"literal\", \"value\" : \"x\", \"xml:lang\" : \"fr\" }\n"
            "}\n"
            "        ]\n"
            "    }\n"
            "}\n", write("json", names, positions));
        // In the flat formats a value is known by its column alone, so the unbound one has to
        // leave its place: two commas in a row here, two tabs in a row on the next line.
        EXPECT_EQ("s,u,o\r\nhttp://ex.org/s,,x\r\n", write("csv", names, positions));
        EXPECT_EQ("?s\t?u\t?o\n<http://ex.org/s>\t\t\"x\"@fr\n", write("tsv", names, positions));
        // Unbound at the end of the row keeps its separator.
        EXPECT_EQ("s,u\r\nhttp://ex.org/s,\r\n", write("csv", { "s", "u" }, { SUBJECT, UNBOUND }));
        // One separator and no value after it: the tab is followed directly by the line feed.
        EXPECT_EQ("?s\t?u\n<http://ex.org/s>\t\n", write("tsv", { "s", "u" }, { SUBJECT, UNBOUND }));
    }

    // The two triples differ only in the object. The CSV document is read first to learn the scan
    // order, and the other three are then expected in that same order, which relies on an
    // unchanged table being scanned the same way each time.
    TEST_F(ResultFormatTest, SeveralAnswersAreSeparatedAsEachFormatRequires) {
        addTriple(iri(EX + "s"), iri(EX + "p"), iri(EX + "a"));
        addTriple(iri(EX + "s"), iri(EX + "p"), iri(EX + "b"));
        // The order of the scan decides the order of the answers.
        const std::string csv = write("csv", { "o" }, { OBJECT });
        // Both orders are accepted, but nothing else. It has to be an ASSERT, since the next line
        // takes a character at a fixed distance, which is only meaningful if the text has one of
        // these two forms.
        ASSERT_TRUE(csv == "o\r\nhttp://ex.org/a\r\nhttp://ex.org/b\r\n" || csv == "o\r\nhttp://ex.org/b\r\nhttp://ex.org/a\r\n") << csv;
        const char first = csv[csv.find('\n') + 15];
        const char second = first == 'a' ? 'b' : 'a';
        const auto member = [](char local) { return std::string("\"type\" : \"uri\", \"value\" : \"http://ex.org/") + local + "\""; };
        // JSON puts a comma between answers and none after the last, so the writer has to know at
        // the start of an answer whether another came before it. XML, checked next, needs no
        // separator.
        EXPECT_EQ(
            "{\n"
            "    \"head\": { \"vars\": [ \"o\" ] },\n"
            "    \"results\": {\n"
            "        \"bindings\": [\n"
            "{\n"
            "    \"o\": { " + member(first) + " }\n"
            "},\n"
            "{\n"
            "    \"o\": { " + member(second) + " }\n"
            "}\n"
            "        ]\n"
            "    }\n"
            "}\n", write("json", { "o" }, { OBJECT }));
        EXPECT_EQ(xmlPrologue({ "o" }) +
            " <result>\n  <binding name=\"o\"><uri>http://ex.org/" + first + "</uri></binding>\n </result>\n"
            " <result>\n  <binding name=\"o\"><uri>http://ex.org/" + second + "</uri></binding>\n </result>\n"
            "</results>\n</sparql>\n", write("xml", { "o" }, { OBJECT }));
        // The first piece is made a std::string because adding a char to a string literal would
        // move the pointer instead of appending the character.
        EXPECT_EQ(std::string("?o\n<http://ex.org/") + first + ">\n<http://ex.org/" + second + ">\n", write("tsv", { "o" }, { OBJECT }));
    }

    // Nothing is added, so open() returns zero and no answer is started. The JSON array still has
    // its opening and closing lines, and CSV and TSV consist of the header line.
    TEST_F(ResultFormatTest, AnEmptyResultSetGivesTheFrameOfTheDocumentOnly) {
        const std::vector<std::string> names{ "x", "y" };
        const std::vector<uint32_t> positions{ SUBJECT, OBJECT };
        EXPECT_EQ(xmlPrologue(names) + "</results>\n</sparql>\n", write("xml", names, positions));
        EXPECT_EQ(
            "{\n"
            "    \"head\": { \"vars\": [ \"x\", \"y\" ] },\n"
            "    \"results\": {\n"
            "        \"bindings\": [\n"
            "        ]\n"
            "    }\n"
            "}\n", write("json", names, positions));
        EXPECT_EQ("x,y\r\n", write("csv", names, positions));
        EXPECT_EQ("?x\t?y\n", write("tsv", names, positions));
    }

    // One triple gives one answer even though no variable shows it. The number of answers must
    // survive, so XML and JSON write one empty result instead of none.
    TEST_F(ResultFormatTest, AQueryWithoutAnswerVariablesHasAnEmptyHead) {
        addTriple(iri(EX + "s"), iri(EX + "p"), iri(EX + "o"));
        EXPECT_EQ("<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n</head>\n<results>\n <result>\n </result>\n</results>\n</sparql>\n", write("xml", {}, {}));
        EXPECT_EQ("{\n    \"head\": {  },\n    \"results\": {\n        \"bindings\": [\n{\n}\n        ]\n    }\n}\n", write("json", {}, {}));
        // The first line end closes the empty header and the second is the answer without fields.
        // An empty result set would have just the first.
        EXPECT_EQ("\r\n\r\n", write("csv", {}, {}));
        EXPECT_EQ("\n\n", write("tsv", {}, {}));
    }

    TEST_F(ResultFormatTest, VariableNamesAreEscapedInEveryHeader) {
        // Names come from the query and are plain; the escape is applied all
        // the same, so that no name can break the document.
        const std::vector<std::string> names{ "a\"b", "c,d" };
        EXPECT_EQ(xmlPrologue({ "a&quot;b", "c,d" }) + "</results>\n</sparql>\n", write("xml", names, { SUBJECT, OBJECT }));
        // Searches for the list of names alone, as the rest of the JSON frame is compared in full
        // by other tests. The quote is escaped with a backslash, and the comma inside a name needs
        // nothing because the name is quoted.
        EXPECT_NE(std::string::npos, write("json", names, { SUBJECT, OBJECT }).find("\"vars\": [ \"a\\\"b\", \"c,d\" ]"));
        // Both names need quotes in CSV, one for its quote and one for its comma. In TSV, on the
        // next line, the comma stays as it is because fields are separated by tabs.
        EXPECT_EQ("\"a\"\"b\",\"c,d\"\r\n", write("csv", names, { SUBJECT, OBJECT }));
        EXPECT_EQ("?a\\\"b\t?c,d\n", write("tsv", names, { SUBJECT, OBJECT }));
    }

    // Runs the same calls first on an empty store and then with two triples. The loop in write()
    // still reports both answers, and it is the writer that reduces them to a single true or a
    // single line.
    TEST_F(ResultFormatTest, BooleanModeReportsWhetherAResultWasSeen) {
        EXPECT_EQ("<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n</head>\n    <boolean>false</boolean>\n</sparql>\n", write("xml", {}, {}, true));
        EXPECT_EQ("{\n    \"head\": {  },\n    \"boolean\": false\n}\n", write("json", {}, {}, true));
        // Just the empty header line; with no answer there is no second line.
        EXPECT_EQ("\r\n", write("csv", {}, {}, true));
        EXPECT_EQ("\n", write("tsv", {}, {}, true));
        addTriple(iri(EX + "s"), iri(EX + "p"), iri(EX + "a"));
        addTriple(iri(EX + "s"), iri(EX + "p"), iri(EX + "b"));
        // Two answers must still give one boolean element, so it cannot be written once for each
        // answer.
        EXPECT_EQ("<?xml version=\"1.0\"?>\n<sparql xmlns=\"http://www.w3.org/2005/sparql-results#\">\n<head>\n</head>\n    <boolean>true</boolean>\n</sparql>\n", write("xml", {}, {}, true));
        EXPECT_EQ("{\n    \"head\": {  },\n    \"boolean\": true\n}\n", write("json", {}, {}, true));
        // CSV and TSV have no boolean form: one line for the first result.
        EXPECT_EQ("\r\n\r\n", write("csv", {}, {}, true));
        EXPECT_EQ("\n\n", write("tsv", {}, {}, true));
    }

    // Drives the writers by hand, without a scan: a link takes the place of answers, and no
    // printResultStart() is called. An epilogue that looked only at started results would write
    // false here.
    TEST_F(ResultFormatTest, ABlockLinkCountsAsAResultInBooleanMode) {
        const std::vector<std::string> names;
        std::ostringstream xml;
        std::unique_ptr<ResultFormat> xmlFormat = ResultFormat::newResultFormat("xml", xml, true, names);
        xmlFormat->printPrologue();
        xmlFormat->startResultBlock();
        xmlFormat->printResultBlockLink();
        xmlFormat->printEpilogue();
        // With neither a link nor an answer the document would hold <boolean>false</boolean>, so
        // the missing element shows that the link was counted.
        EXPECT_EQ(std::string::npos, xml.str().find("<boolean>"));
        std::ostringstream json;
        std::unique_ptr<ResultFormat> jsonFormat = ResultFormat::newResultFormat("json", json, true, names);
        jsonFormat->printPrologue();
        jsonFormat->startResultBlock();
        jsonFormat->printResultBlockLink();
        jsonFormat->printEpilogue();
        EXPECT_EQ("{\n    \"head\": {  },\n,\n}\n", json.str());
    }

    // ---- The factory.

    TEST_F(ResultFormatTest, FormatNamesAreExactAndGiveTheirMediaTypes) {
        // The writers are created but not asked to print, and they share one stream, so the last
        // check can show that creation alone writes nothing.
        const std::vector<std::string> names{ "x" };
        std::ostringstream output;
        const std::vector<std::pair<std::string, std::string>> known{
            { "xml", "application/sparql-results+xml" },
            { "json", "application/sparql-results+json" },
            { "csv", "text/csv; charset=UTF-8; header=present" },
            { "tsv", "text/tab-separated-values; charset=UTF-8" },
        };
        for (const auto& [name, mimeType] : known) {
            std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat(name, output, false, names);
            // ASSERT and not EXPECT, because the next two lines use the pointer.
            ASSERT_NE(nullptr, resultFormat) << name;
            EXPECT_EQ(name, resultFormat->getFormatName());
            EXPECT_EQ(mimeType, resultFormat->getMIMEType());
        }
        // Matching is exact: another letter case, an empty name and a trailing space each give a
        // null pointer instead of a default format or an exception.
        for (const char* name : { "XML", "Json", "", "text", "csv " })
            EXPECT_EQ(nullptr, ResultFormat::newResultFormat(name, output, false, names)) << name;
        EXPECT_EQ("", output.str());
    }

    // ---- XML never writes what XML 1.0 forbids.

    TEST_F(ResultFormatTest, TheXMLWriterReplacesWhatXMLCannotHoldAndKeepsEveryCharacterItCan) {
        // The text goes straight to the writer and not through the dictionary, so the writer alone
        // decides what happens to bytes that are not well-formed UTF-8.
        struct ByteCase {
            const char* name;
            std::string text;
            std::string written;
        };
        // The UTF-8 form of U+FFFD, which XML allows. It is itself valid input and must pass
        // unchanged, as one of the cases checks.
        const std::string replacement = "\xEF\xBF\xBD";
        // A bad sequence gives one replacement for each of its bytes, not one for the whole. ED A0
        // 80 would decode to U+D800, a surrogate, and so gives three; F4 90 80 80 would be 110000,
        // one past the last code point, and gives four. In E2 9C x, the x must survive. The length
        // given with "a\0b" is needed because the literal would otherwise end at the NUL.
        const std::vector<ByteCase> cases{
            { "NUL", std::string("a\0b", 3), "a" + replacement + "b" },
            { "C0 controls", std::string("\x01\x08\x0B\x0C\x0E\x1F", 6), replacement + replacement + replacement + replacement + replacement + replacement },
            { "tab, line feed, carriage return", "\t\n\r", "\t\n&#xD;" },
            { "DEL and C1 controls stay", "\x7F\xC2\x80\xC2\x9F", "\x7F\xC2\x80\xC2\x9F" },
            { "lone continuation byte", "a\x80z", "a" + replacement + "z" },
            { "bytes that never occur in UTF-8", "\xC0\xAF\xFE\xFF", replacement + replacement + replacement + replacement },
            { "truncated sequence at the end", "ab\xE2\x9C", "ab" + replacement + replacement },
            { "truncated sequence before ASCII", "\xE2\x9Cx", replacement + replacement + "x" },
            { "overlong three-byte form", "\xE0\x80\xAF", replacement + replacement + replacement },
            { "surrogate", "\xED\xA0\x80", replacement + replacement + replacement },
            { "U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", replacement + replacement + replacement + replacement + replacement + replacement },
            { "U+FFFD itself and the last BMP character before it", "\xEF\xBF\xBD\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBC" },
            { "above U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement },
            { "U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF" },
            { "U+D7FF and U+E000", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80" },
        };
        const std::vector<std::string> names{ "x" };
        for (const ByteCase& byteCase : cases) {
            SCOPED_TRACE(byteCase.name);
            std::ostringstream output;
            std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat("xml", output, false, names);
            // Without a prologue and an end of the result the output is just the opening of one
            // result and its binding, which keeps the expected text short.
            resultFormat->printResultStart();
            resultFormat->printResultResource(byteCase.text, D_XSD_STRING);
            EXPECT_EQ(" <result>\n  <binding name=\"x\"><literal>" + byteCase.written + "</literal></binding>\n", output.str());
        }
    }

    TEST_F(ResultFormatTest, TheXMLWriterAppliesItsEscapeToTagsLabelsAndIRIsAsWell) {
        const std::vector<std::string> names{ "x" };
        std::ostringstream output;
        std::unique_ptr<ResultFormat> resultFormat = ResultFormat::newResultFormat("xml", output, false, names);
        // Holds one character that has to be replaced and one that has to be escaped, so each
        // position shows both steps: the result is U+FFFD followed by &lt;.
        const std::string bad("\x01<", 2);
        resultFormat->printResultStart();
        resultFormat->printResultResource("http://ex.org/" + bad, D_IRI_REFERENCE);
        // Starting a new result takes the writer back to the first variable, so each of the three
        // values is bound to "x" although the head has only this one name.
        resultFormat->printResultStart();
        resultFormat->printResultResource("b" + bad, D_BLANK_NODE);
        resultFormat->printResultStart();
        // The text is split at the at sign first, and the bad characters fall into the language
        // part. They end up inside an attribute, where a raw < would make the document malformed.
        resultFormat->printResultResource("text@e" + bad, D_RDF_PLAIN_LITERAL);
        EXPECT_EQ(
            " <result>\n  <binding name=\"x\"><uri>http://ex.org/\xEF\xBF\xBD&lt;</uri></binding>\n"
            " <result>\n  <binding name=\"x\"><bnode>b\xEF\xBF\xBD&lt;</bnode></binding>\n"
            " <result>\n  <binding name=\"x\"><literal xml:lang=\"e\xEF\xBF\xBD&lt;\">text</literal></binding>\n", output.str());
    }

}
