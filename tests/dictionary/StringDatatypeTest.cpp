/*
 * Follows string literals of the types xsd:string and rdf:PlainLiteral from lexical form to stored
 * value, Turtle text and resource ID. The first tests call static functions of Dictionary on a
 * ResourceValue; the typed ones work on the dictionary of a fixture, once for each of its
 * variants. The datatype that parsing settles on links the two halves: "abc@" turns into the
 * xsd:string "abc" and so finds the same resource, whereas "abc@en" is a different resource under
 * each datatype. The last tests read the sizes of the two hash tables from the component
 * statistics.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "dictionary/StringDatatype.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

const std::string STRING_IRI = XSD_STRING;
const std::string PLAIN_IRI = RDF_PLAIN_LITERAL;
// Tails of expected messages, which start at the quote that closes the literal. A case puts the
// beginning and the literal in front, as in "Literal 'x@1en" + MALFORMED_TAG.
const std::string MISSING_AT = "' of type rdf:PlainLiteral is incorrect because it does not contain the '@' character.";
const std::string MALFORMED_TAG = "' of type rdf:PlainLiteral is incorrect because it its language tag is malformed.";

// For rdf:PlainLiteral the last '@' separates text and tag, so "a@b@en-GB" has the tag "en-GB". An
// empty tag is dropped together with its '@', and the value becomes an xsd:string. The cases
// accept a tag that starts with a letter and has parts joined by single hyphens, with digits
// allowed after the first part, as in "x-1a2"; an empty part, as in "en--GB" or "en-", is refused.
// For xsd:string an '@' is ordinary text.
TEST(StringDatatypeFactoryTest, ParsesLexicalFormsByTheRulesOfTheirDatatype) {
    const struct {
        std::string lexicalForm;
        std::string datatypeIRI;
        DatatypeID datatypeID;      // 0: an error is expected
        std::string result;         // the stored text, or the message
    } cases[] = {
        { "abc", STRING_IRI, D_XSD_STRING, "abc" },
        { "abc@en", STRING_IRI, D_XSD_STRING, "abc@en" },
        { "", STRING_IRI, D_XSD_STRING, "" },
        { "abc@", PLAIN_IRI, D_XSD_STRING, "abc" },
        { "@", PLAIN_IRI, D_XSD_STRING, "" },
        { "abc@en", PLAIN_IRI, D_RDF_PLAIN_LITERAL, "abc@en" },
        { "a@b@en-GB", PLAIN_IRI, D_RDF_PLAIN_LITERAL, "a@b@en-GB" },
        { "x@EN", PLAIN_IRI, D_RDF_PLAIN_LITERAL, "x@EN" },
        { "x@x-1a2", PLAIN_IRI, D_RDF_PLAIN_LITERAL, "x@x-1a2" },
        { "@en", PLAIN_IRI, D_RDF_PLAIN_LITERAL, "@en" },
        { "abc", PLAIN_IRI, 0, "The lexical form of literal 'abc" + MISSING_AT },
        { "", PLAIN_IRI, 0, "The lexical form of literal '" + MISSING_AT },
        { "x@1en", PLAIN_IRI, 0, "Literal 'x@1en" + MALFORMED_TAG },
        { "x@en_GB", PLAIN_IRI, 0, "Literal 'x@en_GB" + MALFORMED_TAG },
        { "x@en--GB", PLAIN_IRI, 0, "Literal 'x@en--GB" + MALFORMED_TAG },
        { "x@en-", PLAIN_IRI, 0, "Literal 'x@en-" + MALFORMED_TAG },
        { std::string("a\0b", 3), STRING_IRI, 0, "The lexical form of literal 'a\\u0000b' of type xsd:string is incorrect because it contains a NUL character." },
        { std::string("a\0b@en", 6), PLAIN_IRI, 0, "The lexical form of literal 'a\\u0000b@en' of type rdf:PlainLiteral is incorrect because it contains a NUL character." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm + " ^^ " + testCase.datatypeIRI);
        ResourceValue value;
        // A refused form leaves no value to compare, so just the message is checked.
        if (testCase.datatypeID == 0) {
            EXPECT_EQ(testCase.result, getExceptionMessage([&] { Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, testCase.datatypeIRI); }));
            continue;
        }
        Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, testCase.datatypeIRI);
        EXPECT_EQ(testCase.datatypeID, value.getDatatypeID());
        EXPECT_EQ(testCase.result, value.getStringView());
        EXPECT_EQ(testCase.result.size() + 1, value.getDataSize());
        // The same by datatype ID.
        ResourceValue byID;
        // The ID passed is that of the datatype asked for, not of the one expected: "abc@" goes in
        // as D_RDF_PLAIN_LITERAL and comes out as D_XSD_STRING.
        Dictionary::parseResourceValue(byID, testCase.lexicalForm, testCase.datatypeIRI == STRING_IRI ? D_XSD_STRING : D_RDF_PLAIN_LITERAL);
        EXPECT_EQ(testCase.datatypeID, byID.getDatatypeID());
        EXPECT_EQ(testCase.result, byID.getStringView());
    }
}

// Backslash, double quote and the control characters with a short escape are escaped; an
// apostrophe, UTF-8 bytes and the byte 0x01 pass unchanged. A language-tagged text is cut at its
// last '@', so "a@b@en-GB" has "a@b" inside the quotes and the tag behind them, while an
// xsd:string such as "x@en" is quoted whole.
TEST(StringDatatypeFactoryTest, WritesTurtleWithTheEscapesOfQuotedStrings) {
    const struct {
        DatatypeID datatypeID;
        std::string text;
        std::string turtle;
    } cases[] = {
        { D_XSD_STRING, "", "\"\"" },
        { D_XSD_STRING, "plain", "\"plain\"" },
        { D_XSD_STRING, "a\\b\"c\td", "\"a\\\\b\\\"c\\td\"" },
        { D_XSD_STRING, "\b\f\n\r", "\"\\b\\f\\n\\r\"" },
        { D_XSD_STRING, "it's", "\"it's\"" },
        { D_XSD_STRING, "caf\xC3\xA9\x01", "\"caf\xC3\xA9\x01\"" },
        { D_XSD_STRING, "x@en", "\"x@en\"" },
        { D_RDF_PLAIN_LITERAL, "a@b@en-GB", "\"a@b\"@en-GB" },
        { D_RDF_PLAIN_LITERAL, "@en", "\"\"@en" },
        { D_RDF_PLAIN_LITERAL, "say \"hi\"@en", "\"say \\\"hi\\\"\"@en" },
        // A tag that Turtle cannot hold is written in the typed form, which
        // reads back to the same resource.
        { D_RDF_PLAIN_LITERAL, "x@1en", "\"x@1en\"^^rdf:PlainLiteral" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        ResourceValue value;
        // The text is set directly, because the parser would refuse "x@1en" and that case could
        // not be reached.
        value.setString(testCase.datatypeID, testCase.text);
        std::string text;
        Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
        EXPECT_EQ(testCase.turtle, text);
        // The same string is passed again, so the lexical form must replace the Turtle text rather
        // than be appended to it. It carries no escapes.
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(testCase.text, text);
    }
    ResourceValue value;
    value.setString(D_RDF_PLAIN_LITERAL, "x@1en");
    std::string text;
    // With no prefix that covers the datatype IRI, the IRI is written in full between angle
    // brackets.
    Dictionary::toTurtleLiteral(value, Prefixes::s_emptyPrefixes, text);
    EXPECT_EQ("\"x@1en\"^^<" + PLAIN_IRI + ">", text);
}

// The content is not interpreted, so "0" and "false" are true. "@en" is true as well, although
// nothing precedes its tag, because the stored text itself is not empty.
TEST(StringDatatypeFactoryTest, OnlyTheEmptyStringIsFalse) {
    const struct {
        DatatypeID datatypeID;
        std::string text;
        uint8_t expected;
    } cases[] = {
        { D_XSD_STRING, "", EBV_FALSE },
        { D_XSD_STRING, "0", EBV_TRUE },
        { D_XSD_STRING, "false", EBV_TRUE },
        { D_RDF_PLAIN_LITERAL, "@en", EBV_TRUE },
        { D_RDF_PLAIN_LITERAL, "x@en", EBV_TRUE },
    };
    for (const auto& testCase : cases) {
        ResourceValue value;
        value.setString(testCase.datatypeID, testCase.text);
        EXPECT_EQ(testCase.expected, Dictionary::getEffectiveBooleanValue(value)) << testCase.text;
    }
}

// The empty class gives the typed tests their suite name. Its base depends on the template
// parameter, which is why the tests must reach inherited members through this->.
template<class Variant>
class StringDatatypeTest : public DictionaryFixture<Variant> {
};

// Each TYPED_TEST below runs once per type in DictionaryVariants, with that type as TypeParam.
TYPED_TEST_SUITE(StringDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(StringDatatypeTest, KeyChoiceDecidesWhichLiteralsAreOneResource) {
    const ResourceID abc = this->resolve(LITERAL, "abc", STRING_IRI);
    EXPECT_EQ(5u, abc);
    // Parsing removes the empty tag before the lookup, so this is the key of "abc" and no new
    // resource.
    EXPECT_EQ(abc, this->resolve(LITERAL, "abc@", PLAIN_IRI));
    const ResourceID tagged = this->resolve(LITERAL, "abc@en", PLAIN_IRI);
    // The characters are those of the tagged literal, but the datatype is part of what identifies
    // a resource.
    const ResourceID untagged = this->resolve(LITERAL, "abc@en", STRING_IRI);
    EXPECT_NE(abc, tagged);
    EXPECT_NE(tagged, untagged);
    EXPECT_NE(abc, untagged);
    // The case of a tag is kept.
    EXPECT_NE(tagged, this->resolve(LITERAL, "abc@EN", PLAIN_IRI));
    // By ID and by value the same keys are chosen.
    EXPECT_EQ(tagged, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, std::string("abc@en"), D_RDF_PLAIN_LITERAL));
    // This path has to drop the empty tag too; a lookup of "abc@" as it stands would not find the
    // resource.
    EXPECT_EQ(abc, this->m_dictionary.tryResolveResource(this->m_threadContext, std::string("abc@"), D_RDF_PLAIN_LITERAL));
    ResourceValue value;
    // The value states its datatype, so "abc@en" is looked up as an xsd:string and its '@' is not
    // read as the start of a tag.
    value.setString(D_XSD_STRING, "abc@en");
    EXPECT_EQ(untagged, this->m_dictionary.tryResolveResource(this->m_threadContext, value));
    value.setString(D_RDF_PLAIN_LITERAL, "abc@en");
    EXPECT_EQ(tagged, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value));

    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(tagged, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ(LITERAL, resourceType);
    EXPECT_EQ("abc@en", lexicalForm);
    EXPECT_EQ(PLAIN_IRI, datatypeIRI);
    // The resource reads back as the xsd:string "abc", with no trace that "abc@" resolved to it
    // too.
    ASSERT_TRUE(this->m_dictionary.getResource(abc, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ("abc", lexicalForm);
    EXPECT_EQ(STRING_IRI, datatypeIRI);
    DatatypeID datatypeID;
    ASSERT_TRUE(this->m_dictionary.getResource(untagged, lexicalForm, datatypeID));
    EXPECT_EQ(D_XSD_STRING, datatypeID);
    EXPECT_EQ("abc@en", lexicalForm);
    EXPECT_EQ("\"a@b\"@en-GB", this->turtleOf(this->resolve(LITERAL, "a@b@en-GB", PLAIN_IRI)));
}

TYPED_TEST(StringDatatypeTest, InterningTwiceAddsNothing) {
    const ResourceID first = this->resolve(LITERAL, "some text", STRING_IRI);
    // Pool size and next ID are noted after the first resolve, so that any growth on the second
    // one shows.
    const int64_t poolSize = this->poolSize();
    const ResourceID counter = this->m_dictionary.getNextResourceID();
    EXPECT_EQ(first, this->resolve(LITERAL, "some text", STRING_IRI));
    EXPECT_EQ(first, this->tryResolve(LITERAL, "some text", STRING_IRI));
    EXPECT_EQ(poolSize, this->poolSize());
    EXPECT_EQ(counter, this->m_dictionary.getNextResourceID());
    // An entry is the ID, the text and a NUL.
    this->resolve(LITERAL, "four", STRING_IRI);
    // That is 13 bytes for "four", and the exact sum leaves no room for padding between entries.
    EXPECT_EQ(poolSize + 8 + 4 + 1, this->poolSize());
    // A lookup that finds nothing must not intern: the counter below has moved by one, for "four"
    // alone.
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "absent", STRING_IRI));
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "absent@en", PLAIN_IRI));
    EXPECT_EQ(counter + 1, this->m_dictionary.getNextResourceID());
}

TYPED_TEST(StringDatatypeTest, TextsWithNulBytesAreNeverInternedUnderACutKey) {
    // "a" is interned first because a key that ended at the NUL of "a\0b" would match it, and its
    // ID would come back in place of the error.
    const ResourceID shortText = this->resolve(LITERAL, "a", STRING_IRI);
    const ResourceID counter = this->m_dictionary.getNextResourceID();
    const int64_t poolSize = this->poolSize();
    const std::string withNul("a\0b", 3);
    const std::string message = "The lexical form of literal 'a\\u0000b' of type xsd:string is incorrect because it contains a NUL character.";
    EXPECT_EQ(message, getExceptionMessage([&] { this->resolve(LITERAL, withNul, STRING_IRI); }));
    EXPECT_EQ(message, getExceptionMessage([&] { this->tryResolve(LITERAL, withNul, STRING_IRI); }));
    ResourceValue value;
    // setString accepts the NUL, so a value can reach the dictionary without having been parsed;
    // resolving by value must make the same check.
    value.setString(D_XSD_STRING, withNul);
    EXPECT_EQ(message, getExceptionMessage([&] { this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value); }));
    // The refusals come before an ID or pool space is taken.
    EXPECT_EQ(counter, this->m_dictionary.getNextResourceID());
    EXPECT_EQ(poolSize, this->poolSize());
    EXPECT_EQ(shortText, this->tryResolve(LITERAL, "a", STRING_IRI));
}

// The cases fit the smallest power of two, from 32768 up, that is at least the capacity divided by
// 1.75. 57344 / 1.75 is exactly 32768, one more needs 65536, and 1000000 / 1.75, about 571429,
// needs 1048576.
TYPED_TEST(StringDatatypeTest, TheXSDStringTableIsSizedFromTheCapacity) {
    const struct {
        size_t capacity;
        int64_t stringBuckets;
    } cases[] = {
        { 0, 32768 },
        { 57344, 32768 },
        { 57345, 65536 },
        { 1000000, 1048576 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.capacity);
        // Each case builds a dictionary of its own, as the capacity under test is passed to
        // initialize().
        MemoryManager memoryManager(static_cast<uint64_t>(256) << 20);
        Dictionary dictionary(memoryManager, TypeParam::PARALLEL);
        dictionary.initialize(testCase.capacity);
        // The statistics object owns its subcomponents, so it must outlive the raw pointer taken
        // from it below.
        std::unique_ptr<ComponentStatistics> statistics = dictionary.getComponentStatistics();
        const ComponentStatistics* strings = nullptr;
        for (const auto& subcomponent : statistics->m_subcomponents)
            if (subcomponent->getName() == "StringDatatype")
                strings = subcomponent.get();
        ASSERT_NE(nullptr, strings);
        EXPECT_EQ(static_cast<uint64_t>(testCase.stringBuckets), strings->getItemIntegerValue("Total number of buckets (xsd:string)"));
        // The capacity has no effect on the second table, which has 32768 buckets in each case.
        EXPECT_EQ(32768u, strings->getItemIntegerValue("Total number of buckets (rdf:PlainLiteral)"));
    }
}

// The table starts with 32768 buckets, which 30000 texts would fill to about 92 percent; it has
// doubled by then and is about 46 percent full. The second loop runs after the growth, so it fails
// if an entry was lost or changed its ID on the way.
TYPED_TEST(StringDatatypeTest, TableDoublesAndKeepsEveryText) {
    std::vector<ResourceID> resourceIDs;
    for (int number = 0; number < 30000; ++number)
        resourceIDs.push_back(this->resolve(LITERAL, "text \xE2\x82\xAC " + std::to_string(number), STRING_IRI));
    // ASSERT ends the test at the first mismatch instead of reporting up to 30000 of them.
    for (int number = 0; number < 30000; ++number)
        ASSERT_EQ(resourceIDs[static_cast<size_t>(number)], this->tryResolve(LITERAL, "text \xE2\x82\xAC " + std::to_string(number), STRING_IRI));
    EXPECT_EQ(65536, this->statisticsItem("StringDatatype", "Total number of buckets (xsd:string)"));
    // Each text takes one bucket, so the count also shows that doubling left no duplicates.
    EXPECT_EQ(30000, this->statisticsItem("StringDatatype", "Number of used buckets (xsd:string)"));
}

TYPED_TEST(StringDatatypeTest, StatisticsCountBothTables) {
    this->resolve(LITERAL, "a", STRING_IRI);
    this->resolve(LITERAL, "b", STRING_IRI);
    this->resolve(LITERAL, "a@en", PLAIN_IRI);
    std::unique_ptr<ComponentStatistics> statistics = this->m_dictionary.getComponentStatistics();
    const ComponentStatistics* strings = nullptr;
    for (const auto& subcomponent : statistics->m_subcomponents)
        if (subcomponent->getName() == "StringDatatype")
            strings = subcomponent.get();
    ASSERT_NE(nullptr, strings);
    std::vector<std::string> names;
    for (const auto& item : strings->getItems())
        names.push_back(item.getName());
    // The vectors are compared element by element, so the order of the items counts as well as
    // their names.
    const std::vector<std::string> expectedNames = {
        "Size (xsd:string)", "Total number of buckets (xsd:string)", "Number of used buckets (xsd:string)", "Load factor (%, xsd:string)",
        "Size (rdf:PlainLiteral)", "Total number of buckets (rdf:PlainLiteral)", "Number of used buckets (rdf:PlainLiteral)", "Load factor (%, rdf:PlainLiteral)",
        "Aggregate size",
    };
    EXPECT_EQ(expectedNames, names);
    // Both tables still have their initial 32768 buckets, so one size serves for each and twice
    // that for the aggregate. "a" and "b" fill two buckets of the first table, "a@en" one of the
    // second.
    const uint64_t tableSize = 32768 * TypeParam::BUCKET_SIZE;
    EXPECT_EQ(tableSize, strings->getItemIntegerValue("Size (xsd:string)"));
    EXPECT_EQ(2u, strings->getItemIntegerValue("Number of used buckets (xsd:string)"));
    EXPECT_EQ(1u, strings->getItemIntegerValue("Number of used buckets (rdf:PlainLiteral)"));
    EXPECT_EQ(2 * tableSize, strings->getItemIntegerValue("Aggregate size"));
}

}
