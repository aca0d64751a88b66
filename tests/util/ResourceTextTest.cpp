/*
 * Checks the text that a resource is printed as, given its type, lexical form, datatype and the
 * prefixes in use. Tables pair resources with the exact string expected from toString, and the
 * prefixes passed decide whether an IRI, or the datatype of a literal, is shortened or written in
 * angle brackets. The last test prints through the stream operator, which is given no prefixes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "util/Prefixes.h"
#include "util/ResourceText.h"
#include "util/Vocabulary.h"

TEST(ResourceTextTest, PrintsEveryResourceType) {
    Prefixes exPrefixes;
    // The rows below count on both prefixes, so the test stops here if either is refused.
    ASSERT_TRUE(exPrefixes.declarePrefix("ex:", "http://ex.org/"));
    ASSERT_TRUE(exPrefixes.declarePrefix("xsd:", XSD_NS));
    const std::string xsd(XSD_NS);
    // An undefined resource prints as UNDEF whatever text and datatype it carries. Only
    // xsd:integer goes without quotes, and its digits are kept, as in 007; xsd:int is quoted and
    // typed. A plain literal is split at its last @, so a@b@en-GB gives the text a@b and the tag
    // en-GB. In a shortened IRI a dot is escaped, while a space makes the whole IRI be written
    // out.
    const struct {
        ResourceText resource;
        // Held by reference, so the prefixes must outlive the table.
        const Prefixes& prefixes;
        std::string text;
    } cases[] = {
        {ResourceText(), exPrefixes, "UNDEF"},
        {ResourceText(UNDEFINED_RESOURCE, "x", XSD_STRING), exPrefixes, "UNDEF"},
        {ResourceText(IRI_REFERENCE, "http://ex.org/a"), exPrefixes, "ex:a"},
        {ResourceText(IRI_REFERENCE, "http://ex.org/a.b"), exPrefixes, "ex:a\\.b"},
        {ResourceText(IRI_REFERENCE, "http://ex.org/a b"), exPrefixes, "<http://ex.org/a\\u0020b>"},
        {ResourceText(IRI_REFERENCE, "http://other/a"), exPrefixes, "<http://other/a>"},
        {ResourceText(IRI_REFERENCE, "http://ex.org/a"), Prefixes::s_emptyPrefixes, "<http://ex.org/a>"},
        {ResourceText(BLANK_NODE, "b1"), exPrefixes, "_:b1"},
        {ResourceText(BLANK_NODE, ""), exPrefixes, "_:"},
        {ResourceText(LITERAL, "007", XSD_INTEGER), exPrefixes, "007"},
        {ResourceText(LITERAL, "5", XSD_INT), exPrefixes, "\"5\"^^xsd:int"},
        {ResourceText(LITERAL, "5", XSD_LONG), Prefixes::s_emptyPrefixes, "\"5\"^^<" + xsd + "long>"},
        {ResourceText(LITERAL, "", XSD_STRING), exPrefixes, "\"\""},
        {ResourceText(LITERAL, "abc", XSD_STRING), Prefixes::s_emptyPrefixes, "\"abc\""},
        {ResourceText(LITERAL, "hello@en", RDF_PLAIN_LITERAL), exPrefixes, "\"hello\"@en"},
        {ResourceText(LITERAL, "a@b@en-GB", RDF_PLAIN_LITERAL), exPrefixes, "\"a@b\"@en-GB"},
        {ResourceText(LITERAL, "x@", RDF_PLAIN_LITERAL), exPrefixes, "\"x\"@"},
        {ResourceText(LITERAL, "@en", RDF_PLAIN_LITERAL), exPrefixes, "\"\"@en"},
        {ResourceText(LITERAL, "2004-04-12", XSD_DATE), exPrefixes, "\"2004-04-12\"^^xsd:date"},
        {ResourceText(LITERAL, "x", "http://ex.org/dt"), exPrefixes, "\"x\"^^ex:dt"},
        {ResourceText(LITERAL, "x", "http://other/dt"), exPrefixes, "\"x\"^^<http://other/dt>"},
        // The datatype is compared as a whole string.
        {ResourceText(LITERAL, "5", xsd + "integerx"), exPrefixes, "\"5\"^^xsd:integerx"},
        {ResourceText(LITERAL, "5", xsd + "intege"), exPrefixes, "\"5\"^^xsd:intege"},
        {ResourceText(LITERAL, "a@en", xsd + "str"), exPrefixes, "\"a@en\"^^xsd:str"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.text, testCase.resource.toString(testCase.prefixes)) << testCase.text;
}

TEST(ResourceTextTest, WritesLexicalFormsWithoutEscapes) {
    // Holds both kinds of quote, a backslash and control characters, all of which must come out
    // unchanged, even between the quotes of a literal.
    const std::string raw = "a\"b\\c\nd\te'\r";
    const struct {
        ResourceText resource;
        std::string text;
    } cases[] = {
        {ResourceText(LITERAL, raw, XSD_STRING), "\"" + raw + "\""},
        {ResourceText(LITERAL, raw + "@en", RDF_PLAIN_LITERAL), "\"" + raw + "\"@en"},
        {ResourceText(LITERAL, raw, XSD_DATE), "\"" + raw + "\"^^xsd:date"},
        {ResourceText(LITERAL, raw, XSD_INTEGER), raw},
        {ResourceText(BLANK_NODE, "b\"1 x"), "_:b\"1 x"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.text, testCase.resource.toString(Prefixes::s_defaultPrefixes));
}

// With no @ there is nothing to split, so the datatype is written out, even for empty text. An @
// at the end is different: x@ prints with an empty tag.
TEST(ResourceTextTest, PlainLiteralWithoutLanguageTagPrintsAsTyped) {
    EXPECT_EQ("\"abc\"^^rdf:PlainLiteral", ResourceText(LITERAL, "abc", RDF_PLAIN_LITERAL).toString(Prefixes::s_defaultPrefixes));
    EXPECT_EQ("\"\"^^rdf:PlainLiteral", ResourceText(LITERAL, "", RDF_PLAIN_LITERAL).toString(Prefixes::s_defaultPrefixes));
}

TEST(ResourceTextTest, StreamOperatorUsesTheStandardPrefixes) {
    std::ostringstream stream;
    stream << ResourceText(IRI_REFERENCE, RDF_TYPE) << ' ' << ResourceText(LITERAL, "1", XSD_DOUBLE) << ' ' << ResourceText();
    EXPECT_EQ("rdf:type \"1\"^^xsd:double UNDEF", stream.str());
}
