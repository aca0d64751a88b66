/*
 * Checks the functions that ask what kind of term a value is, take a term apart, or build a
 * literal from text. Each test hands expectEvaluations a table of calls with the text expected for
 * each result, "error" standing for no value. Values appear in their stored form and not as they
 * were written, which explains many of the expected texts. Unbound arguments are errors
 * throughout.
 */
#include "BuiltinTestSupport.h"

namespace {

// Adds nothing to BuiltinTest; TEST_F uses the class name as the name of the test suite, so these
// tests are reported under their own.
class RDFTermFunctionsTest : public BuiltinTest {
};

TEST_F(RDFTermFunctionsTest, KindTests) {
    // Results are kept as text because there are three of them: "true", "false" and "error".
    struct Row {
        SmartPointer<const _Term> term;
        const char* isIRI;
        const char* isBlank;
        const char* isLiteral;
        const char* isNumeric;
    };
    // For a bound term exactly one of the first three columns is true, and isNumeric is true only
    // where isLiteral is. What counts is the datatype and not the text: the string "1" is not
    // numeric, the byte 7 is.
    const std::vector<Row> rows = {
        { iri("http://a"), "true", "false", "false", "false" },
        { bnode("b"), "false", "true", "false", "false" },
        { s("1"), "false", "false", "true", "false" },
        { l("chat", "fr"), "false", "false", "true", "false" },
        { i(1), "false", "false", "true", "true" },
        { typed("7", XSD_BYTE), "false", "false", "true", "true" },
        { f("1.5"), "false", "false", "true", "true" },
        { d("1.5"), "false", "false", "true", "true" },
        { b(true), "false", "false", "true", "false" },
        { typed("2011-01-10", XSD_DATE), "false", "false", "true", "false" },
        { typed("P1D", XSD_DURATION), "false", "false", "true", "false" },
        // Unbound: an error, not false.
        { v("u"), "error", "error", "error", "error" },
    };
    for (const Row& row : rows) {
        // isURI is checked against the isIRI column, since both names must give the same answer
        // for every term.
        expectEvaluations({
            { call("isIRI", { row.term }), row.isIRI },
            { call("isURI", { row.term }), row.isIRI },
            { call("isBlank", { row.term }), row.isBlank },
            { call("isLiteral", { row.term }), row.isLiteral },
            { call("isNumeric", { row.term }), row.isNumeric },
        });
    }
}

// STR writes the stored value, so the original spelling is lost: "007" gives "7" and PT24H gives
// "P1D". A dateTime keeps its own time zone, and a tagged literal keeps its tag inside the text,
// as in "x@en".
TEST_F(RDFTermFunctionsTest, Str) {
    expectEvaluations({
        { call("STR", { iri("http://a/b") }), "\"http://a/b\"" },
        { call("STR", { bnode("n1") }), "\"n1\"" },
        { call("STR", { s("abc") }), "\"abc\"" },
        { call("STR", { l("x", "en") }), "\"x@en\"" },
        { call("STR", { typed("007", XSD_INTEGER) }), "\"7\"" },
        { call("STR", { d("123456789.0") }), "\"123456789\"" },
        { call("STR", { f("0.5") }), "\"0.5\"" },
        { call("STR", { b(false) }), "\"false\"" },
        { call("STR", { typed("2011-01-10T14:45:13.815-05:00", XSD_DATE_TIME) }), "\"2011-01-10T14:45:13.815-05:00\"" },
        { call("STR", { typed("PT24H", XSD_DURATION) }), "\"P1D\"" },
        { call("STR", { v("u") }), "error" },
    });
}

// The tag is what follows the last '@'. The text a@b with the tag en-GB is the case that shows it:
// splitting at the first '@' would give b@en-GB. A bound term without a tag, even an IRI, gives
// the empty string and not an error.
TEST_F(RDFTermFunctionsTest, Lang) {
    expectEvaluations({
        { call("LANG", { l("chat", "fr") }), "\"fr\"" },
        { call("LANG", { l("a@b", "en-GB") }), "\"en-GB\"" },
        { call("LANG", { s("chat") }), "\"\"" },
        { call("LANG", { i(1) }), "\"\"" },
        { call("LANG", { iri("http://a") }), "\"\"" },
        { call("LANG", { v("u") }), "error" },
    });
}

// The byte 7 reports xsd:integer, as the narrower integer types are not kept apart once stored.
// IRIs and blank nodes are not literals and so have no datatype to report.
TEST_F(RDFTermFunctionsTest, Datatype) {
    expectEvaluations({
        { call("DATATYPE", { typed("7", XSD_BYTE) }), "<http://www.w3.org/2001/XMLSchema#integer>" },
        { call("DATATYPE", { l("chat", "fr") }), "<http://www.w3.org/1999/02/22-rdf-syntax-ns#PlainLiteral>" },
        { call("DATATYPE", { s("chat") }), "<http://www.w3.org/2001/XMLSchema#string>" },
        { call("DATATYPE", { d("1") }), "<http://www.w3.org/2001/XMLSchema#double>" },
        { call("DATATYPE", { typed("2011-01-10", XSD_DATE) }), "<http://www.w3.org/2001/XMLSchema#date>" },
        { call("DATATYPE", { iri("http://a") }), "error" },
        { call("DATATYPE", { bnode("b") }), "error" },
        { call("DATATYPE", { v("u") }), "error" },
    });
}

// The text must be a string without a language tag, and the datatype must be an IRI; a string that
// spells the IRI is refused. The text is checked against the datatype named, so 300 fails as a
// byte, whose range ends at 127, although the result for 12 is an ordinary integer.
TEST_F(RDFTermFunctionsTest, Strdt) {
    expectEvaluations({
        { call("STRDT", { s("12"), iri(XSD_INTEGER) }), "12" },
        { call("STRDT", { s("12"), iri(XSD_BYTE) }), "12" },
        { call("STRDT", { s("300"), iri(XSD_BYTE) }), "error" },
        { call("STRDT", { s("abc"), iri(XSD_INTEGER) }), "error" },
        { call("STRDT", { s("1.5"), iri(XSD_DOUBLE) }), "1.5d" },
        { call("STRDT", { s("abc"), iri("http://example.org/unknown") }), "error" },
        { call("STRDT", { s("12"), s(XSD_INTEGER) }), "error" },
        { call("STRDT", { l("12", "en"), iri(XSD_INTEGER) }), "error" },
        { call("STRDT", { s("abc"), iri(XSD_STRING) }), "\"abc\"" },
        { call("STRDT", { s("abc@en"), iri(RDF_PLAIN_LITERAL) }), "\"abc\"@en" },
        { call("STRDT", { s("2011-01-10"), iri(XSD_DATE) }), "\"2011-01-10\"^^date" },
        { call("STRDT", { v("u"), iri(XSD_INTEGER) }), "error" },
        { call("STRDT", { s("12"), v("u") }), "error" },
        // The datatypes of IRIs and blank nodes make no literals.
        { call("STRDT", { s("http://a"), iri(IRI_REFERENCE_DATATYPE_IRI) }), "error" },
        { call("STRDT", { s("b"), iri(BLANK_NODE_DATATYPE_IRI) }), "error" },
    });
}

// Both arguments must be strings without a tag of their own. An '@' is allowed in the text but not
// in the tag: "a" with the tag b@c would be stored as a@b@c and read back as the text a@b with the
// tag c.
TEST_F(RDFTermFunctionsTest, Strlang) {
    expectEvaluations({
        { call("STRLANG", { s("chat"), s("fr") }), "\"chat\"@fr" },
        { call("STRLANG", { s("a@b"), s("en-GB") }), "\"a@b\"@en-GB" },
        // The tag is kept as written.
        { call("STRLANG", { s("x"), s("EN") }), "\"x\"@EN" },
        { call("STRLANG", { l("chat", "fr"), s("en") }), "error" },
        { call("STRLANG", { s("chat"), l("en", "fr") }), "error" },
        { call("STRLANG", { s("chat"), iri("http://en") }), "error" },
        { call("STRLANG", { i(1), s("en") }), "error" },
        { call("STRLANG", { v("u"), s("en") }), "error" },
        { call("STRLANG", { s("chat"), v("u") }), "error" },
        // Only language tags: an empty tag or one with '@' would make a
        // stored form that reads back as another literal.
        { call("STRLANG", { s("abc"), s("") }), "error" },
        { call("STRLANG", { s("a"), s("b@c") }), "error" },
        { call("STRLANG", { s("a"), s("en-") }), "error" },
        { call("STRLANG", { s("a"), s("1en") }), "error" },
        { call("STRLANG", { s("a"), s("en US") }), "error" },
    });
}

}
