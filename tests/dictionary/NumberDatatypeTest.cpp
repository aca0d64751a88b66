/*
 * Checks integers from parsing to storage. Static Dictionary calls cover parsing, printing,
 * boolean values and the spread of hash codes, and the NumberDatatypeTest fixture then resolves
 * numbers in whole dictionaries, for the variants in DictionaryVariants. The XSD integer types
 * tested here all become a 64-bit value under D_XSD_INTEGER. Equal numbers therefore share one
 * resource whatever their spelling or declared type, and the declared type counts just for the
 * range check during parsing.
 */
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "dictionary/NumberDatatype.h"
#include "dictionary/ValueHash.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

const std::string XSD = XSD_NS;

// The message quotes the lexical form as it was given and names the declared type, so 300 as
// xsd:byte is reported against byte and not integer.
std::string invalidFor(const std::string& lexicalForm, const std::string& localName) {
    return "Lexical form '" + lexicalForm + "' is invalid for the xsd:" + localName + " datatype.";
}

TEST(NumberDatatypeFactoryTest, ParsesDecimalIntegersIntoTheirCanonicalForm) {
    // The cases sit on both sides of a rule: white space is accepted before the number but not
    // after it, and 127 is a byte while 128 is not. The sign alone does not decide, so "-0" is a
    // valid unsignedInt, being zero.
    const struct {
        std::string lexicalForm;
        std::string localName;      // the datatype, xsd:<localName>
        std::string canonical;      // empty: invalid for that datatype
    } cases[] = {
        { "42", "integer", "42" },
        { "+42", "integer", "42" },
        { "0042", "integer", "42" },
        { " 42", "integer", "42" },
        { "\t\n42", "integer", "42" },
        { "-0", "integer", "0" },
        { "+0", "integer", "0" },
        { "9223372036854775807", "integer", "9223372036854775807" },
        { "-9223372036854775808", "integer", "-9223372036854775808" },
        { "42 ", "integer", "" },
        { "", "integer", "" },
        { "-", "integer", "" },
        { "+-1", "integer", "" },
        { "4.0", "integer", "" },
        { "1e3", "integer", "" },
        { "0x10", "integer", "" },
        { "9223372036854775808", "integer", "" },
        { "-9223372036854775809", "integer", "" },
        { "\xD9\xA1", "integer", "" },
        // The derived types keep their value spaces, as far as 64 bits hold.
        { "127", "byte", "127" },
        { "-128", "byte", "-128" },
        { "128", "byte", "" },
        { "32767", "short", "32767" },
        { "-32769", "short", "" },
        { "-2147483648", "int", "-2147483648" },
        { "2147483648", "int", "" },
        { "9223372036854775807", "long", "9223372036854775807" },
        { "255", "unsignedByte", "255" },
        { "256", "unsignedByte", "" },
        { "65536", "unsignedShort", "" },
        { "4294967295", "unsignedInt", "4294967295" },
        { "-5", "unsignedInt", "" },
        { "-0", "unsignedInt", "0" },
        { "9223372036854775807", "unsignedLong", "9223372036854775807" },
        { "9223372036854775808", "unsignedLong", "" },
        { "0", "nonNegativeInteger", "0" },
        { "-1", "nonNegativeInteger", "" },
        { "0", "nonPositiveInteger", "0" },
        { "1", "nonPositiveInteger", "" },
        { "1", "positiveInteger", "1" },
        { "0", "positiveInteger", "" },
        { "-1", "negativeInteger", "-1" },
        { "0", "negativeInteger", "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm + " ^^ xsd:" + testCase.localName);
        ResourceValue value;
        if (testCase.canonical.empty()) {
            EXPECT_EQ(invalidFor(testCase.lexicalForm, testCase.localName), getExceptionMessage([&] { Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, XSD + testCase.localName); }));
            continue;
        }
        Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, XSD + testCase.localName);
        // The declared type is not kept: "255" as xsd:unsignedByte comes out as D_XSD_INTEGER with
        // 8 bytes of data.
        EXPECT_EQ(D_XSD_INTEGER, value.getDatatypeID());
        EXPECT_EQ(8u, value.getDataSize());
        std::string text;
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(testCase.canonical, text);
        Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
        EXPECT_EQ(testCase.canonical, text);
    }
    // By datatype ID only the 64-bit range applies.
    ResourceValue value;
    Dictionary::parseResourceValue(value, "300", D_XSD_INTEGER);
    EXPECT_EQ(300, value.getValue<int64_t>());
    // The notation decides, not the value: "1.0" is refused although it equals an integer.
    EXPECT_EQ(invalidFor("1.0", "integer"), getExceptionMessage([&] { Dictionary::parseResourceValue(value, "1.0", D_XSD_INTEGER); }));
}

TEST(NumberDatatypeFactoryTest, ZeroIsFalseAndEveryOtherIntegerTrue) {
    // INT64_MIN has just its top bit set, so a check that looked at the low 32 bits would take it
    // for zero. The casts give the list elements one common type.
    for (const int64_t number : { static_cast<int64_t>(0), static_cast<int64_t>(-1), static_cast<int64_t>(1), INT64_MIN }) {
        ResourceValue value;
        value.setValue<int64_t>(D_XSD_INTEGER, number);
        EXPECT_EQ(number == 0 ? EBV_FALSE : EBV_TRUE, Dictionary::getEffectiveBooleanValue(value)) << number;
    }
}

TEST(NumberDatatypeFactoryTest, RegularValuesSpreadOverTheHomeBuckets) {
    // Multiples of a large power of two, and the integer-valued doubles,
    // whose low bits are all zero, must not crowd into a few home buckets.
    const uint64_t mask = 32767;
    std::set<uint64_t> multiples;
    std::set<uint64_t> doubles;
    for (uint64_t number = 1; number <= 10000; ++number) {
        // After the shift by 20, the 15 bits that the mask keeps are all zero, so without mixing
        // every multiple would land in bucket 0. Doubles from 1 to 10000 use at most 13 of their
        // 52 fraction bits, which leaves at least 39 low bits zero.
        multiples.insert(getIntegerHashCode(static_cast<int64_t>(number << 20)) & mask);
        const double value = static_cast<double>(number);
        uint64_t bits;
        // The bits are copied because reading a double through an integer pointer would break the
        // aliasing rules.
        std::memcpy(&bits, &value, sizeof(bits));
        doubles.insert(getValueBitsHashCode(bits) & mask);
    }
    // Spread evenly at random, 10000 keys would occupy about 8600 of the 32768 buckets, so the
    // bound of 8000 leaves some slack.
    EXPECT_LT(8000u, multiples.size());
    EXPECT_LT(8000u, doubles.size());
}

template<class Variant>
class NumberDatatypeTest : public DictionaryFixture<Variant> {

protected:

    std::unique_ptr<ComponentStatistics> numberStatistics() const {
        std::unique_ptr<ComponentStatistics> statistics = this->m_dictionary.getComponentStatistics();
        // The loop variable is a reference into the local statistics tree, so the component has to
        // be moved out before the tree is destroyed on return. If no component matches, the test
        // is marked as failed and the result is null.
        for (auto& subcomponent : statistics->m_subcomponents)
            if (subcomponent->getName() == "NumberDatatype")
                return std::move(subcomponent);
        ADD_FAILURE() << "No NumberDatatype component";
        return nullptr;
    }

};

TYPED_TEST_SUITE(NumberDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(NumberDatatypeTest, EqualValuesAreOneResourceReadBackAsXSDInteger) {
    const ResourceID one = this->resolve(LITERAL, "01", XSD_INTEGER);
    EXPECT_EQ(5u, one);
    EXPECT_EQ(one, this->resolve(LITERAL, "1", XSD_INTEGER));
    // A sign, leading space and another integer type still lead to the resource of "01", because
    // the parsed value is what gets compared.
    EXPECT_EQ(one, this->resolve(LITERAL, " +1", XSD_UNSIGNED_BYTE));
    const ResourceID threeHundred = this->resolve(LITERAL, "300", XSD_SHORT);
    EXPECT_EQ(threeHundred, this->tryResolve(LITERAL, "300", XSD_INTEGER));
    EXPECT_EQ(this->resolve(LITERAL, "0", XSD_INTEGER), this->resolve(LITERAL, "-0", XSD_LONG));
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(threeHundred, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ(LITERAL, resourceType);
    EXPECT_EQ("300", lexicalForm);
    EXPECT_EQ(XSD_INTEGER, datatypeIRI);
    EXPECT_EQ("300", this->turtleOf(threeHundred));
    ResourceValue value;
    ASSERT_TRUE(this->m_dictionary.getResource(threeHundred, value));
    EXPECT_EQ(D_XSD_INTEGER, value.getDatatypeID());
    EXPECT_EQ(300, value.getValue<int64_t>());
    EXPECT_EQ(threeHundred, this->m_dictionary.tryResolveResource(this->m_threadContext, value));
    // Nothing is added by lookups; invalid forms throw there too.
    const ResourceID counter = this->m_dictionary.getNextResourceID();
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "77", XSD_INTEGER));
    // A lookup returns INVALID_RESOURCE_ID for a valid number that is absent, but throws for text
    // that is no valid number.
    EXPECT_EQ(invalidFor("7x", "integer"), getExceptionMessage([&] { this->tryResolve(LITERAL, "7x", XSD_INTEGER); }));
    EXPECT_EQ(invalidFor("300", "byte"), getExceptionMessage([&] { this->resolve(LITERAL, "300", XSD_BYTE); }));
    EXPECT_EQ(counter, this->m_dictionary.getNextResourceID());
    // No data-pool entry: the value is its own handle.
    const int64_t poolSize = this->poolSize();
    // This number does not fit into 32 bits, so reading it back below shows that the handle keeps
    // the full width and the sign.
    const ResourceID large = this->resolve(LITERAL, "-123456789012", XSD_INTEGER);
    EXPECT_EQ(poolSize, this->poolSize());
    // The new ID equals the counter read earlier, so the failed lookup and the two invalid forms
    // used up no ID.
    EXPECT_EQ(counter, large);
    EXPECT_EQ("-123456789012", this->lexicalFormOf(large));
}

TYPED_TEST(NumberDatatypeTest, TableDoublesOnTheFirstInsertionAboveItsThreshold) {
    std::vector<ResourceID> resourceIDs;
    // The table takes 32768 * 0.7 = 22937.6 entries before it must grow. The last of these 22938
    // insertions still finds 22937 entries, so the table ends just above its threshold without
    // having doubled.
    for (int number = 0; number < 22938; ++number)
        resourceIDs.push_back(this->resolve(LITERAL, std::to_string(number * 1024), XSD_INTEGER));
    std::unique_ptr<ComponentStatistics> statistics = this->numberStatistics();
    EXPECT_EQ(32768u, statistics->getItemIntegerValue("Total number of buckets"));
    EXPECT_EQ(22938u, statistics->getItemIntegerValue("Number of used buckets"));
    // 524288 bytes over 32768 buckets are 16 bytes for each bucket, the same as 1048576 over 65536
    // after the doubling.
    EXPECT_EQ(524288u, statistics->getItemIntegerValue("Size"));
    // Lookups leave the table as it is; the next insertion, even of a known
    // value, doubles it first.
    EXPECT_EQ(resourceIDs[7], this->tryResolve(LITERAL, std::to_string(7 * 1024), XSD_INTEGER));
    EXPECT_EQ(32768u, this->numberStatistics()->getItemIntegerValue("Total number of buckets"));
    // The threshold is checked before the value is searched for, so resolving a known number also
    // triggers the doubling and still returns its old ID.
    EXPECT_EQ(resourceIDs[9], this->resolve(LITERAL, std::to_string(9 * 1024), XSD_INTEGER));
    // The statistics are a snapshot, so they are fetched again to see the new size.
    statistics = this->numberStatistics();
    EXPECT_EQ(65536u, statistics->getItemIntegerValue("Total number of buckets"));
    EXPECT_EQ(1048576u, statistics->getItemIntegerValue("Aggregate size"));
    // With twice the buckets an entry can get a different home bucket, so every number is looked
    // up again to show that none was lost in the move.
    for (int number = 0; number < 22938; ++number)
        ASSERT_EQ(resourceIDs[static_cast<size_t>(number)], this->tryResolve(LITERAL, std::to_string(number * 1024), XSD_INTEGER));
}

}
