/*
 * Checks how duration literals are parsed, printed and interned. The table test drives the
 * duration factory on its own and compares canonical forms and exact error messages. The typed
 * test resolves literals through a whole Dictionary, once for each table variant, and compares
 * resource IDs. Both rest on the same rule: a value is a count of months and a count of
 * milliseconds, so forms with the same two counts are one value, whichever of the duration
 * datatypes they were written with.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "dictionary/DurationDatatype.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

// The large rows guard against 32-bit wrapping. PT2147483648S is 24855 days (2147472000 seconds)
// and 11648 seconds more, which print as 3H14M8S. P2147483647M is 178956970 years of 12 months and
// 7 months more, and one further month is refused.
TEST(DurationDatatypeFactoryTest, ParsesIntoTheCanonicalFormWithoutWrapping) {
    const struct {
        const char* datatypeIRI;
        std::string lexicalForm;
        std::string result;     // the canonical form, or the message
    } cases[] = {
        { XSD_DURATION, "PT36H", "P1DT12H" },
        { XSD_DURATION, "P13M", "P1Y1M" },
        { XSD_DURATION, "PT0.5S", "PT0.500S" },
        { XSD_DURATION, "P0D", "PT0S" },
        { XSD_DURATION, "-PT1.5S", "-PT1.500S" },
        // The subtypes give xsd:duration values, each from its own
        // amounts only.
        { XSD_DAY_TIME_DURATION, "-P1DT2H3M4.5S", "-P1DT2H3M4.500S" },
        { XSD_DAY_TIME_DURATION, "PT36H", "P1DT12H" },
        { XSD_YEAR_MONTH_DURATION, "P1Y13M", "P2Y1M" },
        { XSD_YEAR_MONTH_DURATION, "-P3M", "-P3M" },
        { XSD_DAY_TIME_DURATION, "P1Y", "Error parsing value 'P1Y': an xsd:dayTimeDuration has no year or month amount." },
        { XSD_DAY_TIME_DURATION, "P0M1D", "Error parsing value 'P0M1D': an xsd:dayTimeDuration has no year or month amount." },
        { XSD_YEAR_MONTH_DURATION, "PT1H", "Error parsing value 'PT1H': an xsd:yearMonthDuration has no day or time amount." },
        { XSD_YEAR_MONTH_DURATION, "P1Y1D", "Error parsing value 'P1Y1D': an xsd:yearMonthDuration has no day or time amount." },
        // Forms that are no duration at all.
        { XSD_DURATION, "P", "Error parsing value 'P': the value has no amount." },
        { XSD_DURATION, "PT", "Error parsing value 'PT': no amount follows separator 'T'." },
        { XSD_DURATION, "P1YT", "Error parsing value 'P1YT': no amount follows separator 'T'." },
        { XSD_DAY_TIME_DURATION, "P", "Error parsing value 'P': the value has no amount." },
        { XSD_YEAR_MONTH_DURATION, "-P", "Error parsing value '-P': the value has no amount." },
        // Beyond 2^31 seconds the day-time part is still exact.
        { XSD_DURATION, "P24856D", "P24856D" },
        { XSD_DURATION, "PT2147483648S", "P24855DT3H14M8S" },
        { XSD_DURATION, "P2147483647M", "P178956970Y7M" },
        { XSD_DURATION, "P2147483648M", "Error parsing value 'P2147483648M': the years and months are out of range: a duration holds at most 2147483647 months (178956970 years and 7 months)." },
        { XSD_DURATION, "P99999999999999999999D", "Error parsing value 'P99999999999999999999D': the days, hours, minutes and seconds are out of range: a duration holds at most 9223372036854775807 milliseconds (about 106751991167 days)." },
        { XSD_DURATION, "1D", "Error parsing value '1D': character 'P' is missing." },
        { XSD_DURATION, "P1M-1D", "Error parsing value 'P1M-1D': the amount is formatted incorrectly." },
        { XSD_STRING, "P1D", "Internal error: invalid datatype IRI in DurationDatatype." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        // One factory, found by datatype ID, takes the IRIs of xsd:duration and of both subtypes.
        // It is called directly here, so the xsd:string row reaches its own check of the IRI.
        const DatatypeFactory& factory = *Dictionary::getDatatypeFactoriesByID()[D_XSD_DURATION];
        ResourceValue value;
        try {
            factory.parseResourceValue(value, testCase.lexicalForm, std::string(testCase.datatypeIRI));
        }
        catch (const RDFStoreException& exception) {
            // A refused form leaves no value to inspect, so the row ends here. A row that expects
            // a message but parses fails further down, where its printed form is compared with
            // that message.
            EXPECT_EQ(testCase.result, exception.getMessage());
            continue;
        }
        EXPECT_EQ(D_XSD_DURATION, value.getDatatypeID());
        EXPECT_EQ(16u, value.getDataSize());
        std::string text;
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(testCase.result, text);
        // Even the zero duration of the P0D row has no effective boolean value.
        EXPECT_EQ(EBV_ERROR, Dictionary::getEffectiveBooleanValue(value));
        Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
        // The string still held the lexical form before the call, so equality also shows that the
        // old content is replaced.
        EXPECT_EQ("\"" + testCase.result + "\"^^xsd:duration", text);
    }
}

template<class Variant>
class DurationDatatypeTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(DurationDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(DurationDatatypeTest, DurationsAreEqualByMonthsAndMilliseconds) {
    // P1D is 0 months and 86400000 milliseconds, and so are PT24H and PT86400S.
    const ResourceID day = this->resolve(LITERAL, "P1D", XSD_DURATION);
    EXPECT_EQ(day, this->resolve(LITERAL, "PT24H", XSD_DURATION));
    EXPECT_EQ(day, this->resolve(LITERAL, "P1D", XSD_DAY_TIME_DURATION));
    EXPECT_EQ(day, this->resolve(LITERAL, "PT86400S", XSD_DAY_TIME_DURATION));
    EXPECT_EQ(day, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, std::string("P1D"), D_XSD_DURATION));
    EXPECT_EQ(this->resolve(LITERAL, "P1Y", XSD_DURATION), this->resolve(LITERAL, "P12M", XSD_YEAR_MONTH_DURATION));
    // A month has no fixed length in days: P1M is 1 month and 0 milliseconds, P30D is 0 months and
    // 2592000000 milliseconds.
    EXPECT_NE(this->resolve(LITERAL, "P1M", XSD_DURATION), this->resolve(LITERAL, "P30D", XSD_DURATION));
    EXPECT_NE(day, this->resolve(LITERAL, "-P1D", XSD_DURATION));
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(day, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ("P1D", lexicalForm);
    EXPECT_EQ(XSD_DURATION, datatypeIRI);
    EXPECT_EQ("\"P1D\"^^xsd:duration", this->turtleOf(day));
    // Bytes 12 to 15 of a value have no meaning.
    ResourceValue value;
    ASSERT_TRUE(this->m_dictionary.getResource(day, value));
    // A hash or comparison that took in all 16 bytes would miss the stored entry after this
    // change.
    value.getDataRaw()[13] = 0x5A;
    EXPECT_EQ(day, this->m_dictionary.tryResolveResource(this->m_threadContext, value));
    // An entry is the ID and the 16 bytes; lookups add none.
    const int64_t poolSize = this->poolSize();
    // PT1M is one minute and has not been resolved yet, so the lookup must fail without storing
    // it.
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "PT1M", XSD_DURATION));
    EXPECT_EQ(poolSize, this->poolSize());
    this->resolve(LITERAL, "PT1M", XSD_DURATION);
    // The growth is 8 bytes for the ID and 16 for the value.
    EXPECT_EQ(poolSize + 24, this->poolSize());
}

}
