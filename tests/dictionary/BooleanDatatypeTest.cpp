/*
 * Checks how xsd:boolean values are parsed, printed, evaluated and stored. The first tests use
 * only ResourceValue and the static functions of Dictionary, where a boolean is a single data
 * byte. The typed tests run for each dictionary variant and show that booleans map to two fixed
 * resource IDs, whichever way they are resolved, so that no ID is ever drawn from the counter for
 * them. The same test then reads the saved bytes to pin the layout of the section.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/BooleanDatatype.h"
#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

// Matching is exact: case matters and spaces are not trimmed. The accepted spelling is not kept,
// so "1" is printed as "true" and "0" as "false".
TEST(BooleanDatatypeFactoryTest, OnlyFourLexicalFormsAreBooleans) {
    const struct {
        std::string lexicalForm;
        int value;      // -1: refused
    } cases[] = {
        { "false", 0 }, { "0", 0 }, { "true", 1 }, { "1", 1 },
        { "True", -1 }, { "TRUE", -1 }, { "yes", -1 }, { " true", -1 }, { "true ", -1 }, { "", -1 }, { "01", -1 }, { "2", -1 },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        ResourceValue value;
        // Refused forms throw, so there is no value to look at and the row ends here.
        if (testCase.value < 0) {
            EXPECT_EQ("Lexical form '" + testCase.lexicalForm + "' is invalid for the xsd:boolean datatype.",
                getExceptionMessage([&] { Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, XSD_BOOLEAN); }));
            continue;
        }
        Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, XSD_BOOLEAN);
        EXPECT_EQ(D_XSD_BOOLEAN, value.getDatatypeID());
        // Stops the test if the size is wrong, because the next check reads the first data byte.
        ASSERT_EQ(1u, value.getDataSize());
        EXPECT_EQ(testCase.value, value.getDataRaw()[0]);
        std::string text;
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(testCase.value ? "true" : "false", text);
        Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
        EXPECT_EQ(testCase.value ? "true" : "false", text);
        EXPECT_EQ(testCase.value ? EBV_TRUE : EBV_FALSE, Dictionary::getEffectiveBooleanValue(value));
    }
}

// Writes the byte directly, past the parser, which yields only 0 and 1. Zero is false and
// everything else true, both when evaluated and when printed.
TEST(BooleanDatatypeFactoryTest, AnyNonZeroByteIsTrueAndNeverAnError) {
    for (const uint8_t byte : { 0, 1, 2, 7, 255 }) {
        ResourceValue value;
        value.setValue<uint8_t>(D_XSD_BOOLEAN, byte);
        EXPECT_EQ(byte == 0 ? EBV_FALSE : EBV_TRUE, Dictionary::getEffectiveBooleanValue(value)) << static_cast<int>(byte);
        std::string text;
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(byte == 0 ? "false" : "true", text);
    }
}

template<class Variant>
class BooleanDatatypeTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(BooleanDatatypeTest, DictionaryVariants, VariantNames);

// ID 3 is false and ID 4 is true, for lookups and for resolving with or without a usage context.
TYPED_TEST(BooleanDatatypeTest, BooleansAreTheTwoReservedResources) {
    DictionaryUsageContext usageContext;
    for (const char* form : { "false", "0" }) {
        EXPECT_EQ(3u, this->resolve(LITERAL, form, XSD_BOOLEAN));
        EXPECT_EQ(3u, this->tryResolve(LITERAL, form, XSD_BOOLEAN));
        EXPECT_EQ(3u, this->m_dictionary.resolveResource(this->m_threadContext, &usageContext, LITERAL, form, XSD_BOOLEAN));
    }
    for (const char* form : { "true", "1" }) {
        EXPECT_EQ(4u, this->resolve(LITERAL, form, XSD_BOOLEAN));
        EXPECT_EQ(4u, this->m_dictionary.tryResolveResource(this->m_threadContext, form, D_XSD_BOOLEAN));
    }
    ResourceValue value;
    // A value with data byte 5 must reach the ID of true and not become a third boolean.
    value.setValue<uint8_t>(D_XSD_BOOLEAN, 5);
    EXPECT_EQ(4u, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value));
    // Still the first free ID, so nothing above has added a resource.
    EXPECT_EQ(5u, this->m_dictionary.getNextResourceID());
    // An invalid form throws even from tryResolve; it is not reported as merely not found.
    EXPECT_EQ("Lexical form 'yes' is invalid for the xsd:boolean datatype.", getExceptionMessage([&] { this->tryResolve(LITERAL, "yes", XSD_BOOLEAN); }));
    EXPECT_EQ("true", this->turtleOf(4));
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(4, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ("true", lexicalForm);
    EXPECT_EQ(XSD_BOOLEAN, datatypeIRI);
    ASSERT_TRUE(this->m_dictionary.getResource(3, value));
    EXPECT_EQ(0, value.getDataRaw()[0]);
    // Two IDs of 8 bytes each.
    EXPECT_EQ(16, this->statisticsItem("BooleanDatatype", "Aggregate size"));
    // Its section is the tag and the two IDs: 39 bytes.
    const std::vector<uint8_t> bytes = saveDictionary(this->m_dictionary);
    const size_t at = findTag(bytes, "BooleanDatatype");
    ASSERT_NE(SIZE_MAX, at);
    // The tag takes 23 bytes, 8 for its length and 15 for its text, so the IDs lie at 23 and 31
    // and the section ends at 39.
    EXPECT_EQ(3u, readU64At(bytes, at + 23));
    EXPECT_EQ(4u, readU64At(bytes, at + 31));
    EXPECT_EQ(at + 39, findTag(bytes, "DateTimeDatatype"));
}

}
