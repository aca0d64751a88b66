/*
 * Tests the date/time family on two levels. The factory tests go through Dictionary's static
 * functions and need no dictionary: they parse literals, write them back and check the refusals.
 * The typed tests run for the dictionary variants in DictionaryVariants and check what makes two
 * values the same resource, how the data pool grows and how large the hash table is. Their state
 * lives in the fixture's dictionary, so within a test the order of resolves decides which values
 * are new.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/DateTimeDatatype.h"
#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"
#include "util/XSDDateTime.h"

namespace {

// Adds the closing full stop itself, so the detail must be passed without one.
std::string parseError(const std::string& lexicalForm, const std::string& detail) {
    return "Error parsing value '" + lexicalForm + "': " + detail + ".";
}

TEST(DateTimeDatatypeFactoryTest, EachDatatypeHasItsParserAndCanonicalForm) {
    // The valid cases show the normalisation: .5 is written as .500, 24:00:00 on 1999-12-31 rolls
    // over day, month and year, and the offset -00:00 becomes Z, while +05:30 stays as written.
    const struct {
        const char* datatypeIRI;
        // 0 marks a literal that must be refused; no datatype has that ID.
        DatatypeID datatypeID;
        std::string lexicalForm;
        std::string result;     // the canonical form, or the message
    } cases[] = {
        { XSD_DATE_TIME, D_XSD_DATE_TIME, "2004-04-12T13:20:00.5Z", "2004-04-12T13:20:00.500Z" },
        { XSD_DATE_TIME, D_XSD_DATE_TIME, "1999-12-31T24:00:00", "2000-01-01T00:00:00" },
        { XSD_DATE_TIME, D_XSD_DATE_TIME, "2004-04-12T13:20:00-00:00", "2004-04-12T13:20:00Z" },
        { XSD_DATE_TIME_STAMP, D_XSD_DATE_TIME, "2004-04-12T13:20:00+05:30", "2004-04-12T13:20:00+05:30" },
        { XSD_TIME, D_XSD_TIME, "13:20:00", "13:20:00" },
        { XSD_DATE, D_XSD_DATE, "2004-04-12", "2004-04-12" },
        { XSD_DATE, D_XSD_DATE, "-0005-01-01", "-0005-01-01" },
        { XSD_G_YEAR_MONTH, D_XSD_G_YEAR_MONTH, "2004-04", "2004-04" },
        { XSD_G_YEAR, D_XSD_G_YEAR, "12345", "12345" },
        { XSD_G_MONTH_DAY, D_XSD_G_MONTH_DAY, "--02-29", "--02-29" },
        { XSD_G_DAY, D_XSD_G_DAY, "---12", "---12" },
        { XSD_G_MONTH, D_XSD_G_MONTH, "--04", "--04" },
        // Refusals by the parsers; years beyond 32 bits do not wrap.
        { XSD_DATE, 0, "2001-02-29", "" },
        { XSD_G_YEAR, 0, "2147483647", parseError("2147483647", "the year part of the value is not formatted properly") },
        { XSD_G_YEAR, 0, "99999999999", parseError("99999999999", "the year part of the value is not formatted properly") },
        { XSD_TIME, 0, "12:00:00 Z", parseError("12:00:00 Z", "there are excess characters at the end of the value") },
        { XSD_DATE, 0, "2004-04-12T00:00:00", "" },
        { XSD_DATE_TIME_STAMP, 0, "2004-04-12T13:20:00", "xsd:dateTimeStamp values must have a time zone." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.lexicalForm) + " ^^ " + testCase.datatypeIRI);
        ResourceValue value;
        if (testCase.datatypeID == 0) {
            const std::string message = getExceptionMessage([&] { Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, testCase.datatypeIRI); });
            // With an empty result only the start of the message is fixed: find returns 0 just
            // when the prefix stands at the very beginning. The detail after it is left open.
            if (testCase.result.empty())
                EXPECT_EQ(0u, message.find("Error parsing value '" + testCase.lexicalForm + "': ")) << message;
            else
                EXPECT_EQ(testCase.result, message);
            continue;
        }
        Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, testCase.datatypeIRI);
        EXPECT_EQ(testCase.datatypeID, value.getDatatypeID());
        // The payload has one size for the whole family, whether it is a full dateTime or a single
        // month. With the 8-byte resource ID this gives the 32-byte pool entries counted further
        // down.
        EXPECT_EQ(24u, value.getDataSize());
        std::string text;
        Dictionary::toLexicalForm(value, text);
        EXPECT_EQ(testCase.result, text);
        // Dates and times have no truth value, so even a well-formed one yields the error result.
        EXPECT_EQ(EBV_ERROR, Dictionary::getEffectiveBooleanValue(value));
    }
}

TEST(DateTimeDatatypeFactoryTest, TurtleFormNamesTheCanonicalDatatype) {
    ResourceValue value;
    // Parsing maps the stamp type to ID 9, so the literal is written back as xsd:dateTime; the
    // original IRI is not remembered.
    Dictionary::parseResourceValue(value, LITERAL, "2004-04-12T13:20:00Z", XSD_DATE_TIME_STAMP);
    std::string text;
    Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
    EXPECT_EQ("\"2004-04-12T13:20:00Z\"^^xsd:dateTime", text);
    Dictionary::parseResourceValue(value, "---01", D_XSD_G_DAY);
    // Without prefixes the datatype IRI is written in full. The string still holds the previous
    // literal, so the comparison also shows that it is replaced and not appended to.
    Dictionary::toTurtleLiteral(value, Prefixes::s_emptyPrefixes, text);
    EXPECT_EQ(std::string("\"---01\"^^<") + XSD_G_DAY + ">", text);
    // Called directly, because dispatch by ID would send the altered value to the duration factory
    // and never reach the refusals tested here.
    const DatatypeFactory& factory = *Dictionary::getDatatypeFactoriesByID()[D_XSD_DATE_TIME];
    // Changes the ID alone; the payload remains a date/time.
    value.setDatatypeID(D_XSD_DURATION);
    EXPECT_EQ("Datatype ID '17' is not handled by the date/time handler.", getExceptionMessage([&] { factory.toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text); }));
    EXPECT_EQ("Internal error: invalid datatype ID in DateTimeDatatype.", getExceptionMessage([&] { factory.parseResourceValue(value, "2004", D_XSD_BOOLEAN); }));
    EXPECT_EQ("Internal error: invalid datatype IRI in DateTimeDatatype.", getExceptionMessage([&] { factory.parseResourceValue(value, "2004", std::string(XSD_STRING)); }));
}

// The base class depends on Variant, so its members must be reached through this-> in the tests.
template<class Variant>
class DateTimeDatatypeTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(DateTimeDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(DateTimeDatatypeTest, IdentityIsTheComponentsAsWritten) {
    const ResourceID stamp = this->resolve(LITERAL, "2001-10-26T21:32:52Z", XSD_DATE_TIME_STAMP);
    EXPECT_EQ(stamp, this->resolve(LITERAL, "2001-10-26T21:32:52Z", XSD_DATE_TIME));
    // The route by datatype ID finds the same resource as the two routes by IRI.
    EXPECT_EQ(stamp, this->m_dictionary.tryResolveResource(this->m_threadContext, std::string("2001-10-26T21:32:52Z"), D_XSD_DATE_TIME));
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(stamp, resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ("2001-10-26T21:32:52Z", lexicalForm);
    EXPECT_EQ(XSD_DATE_TIME, datatypeIRI);
    EXPECT_EQ(D_XSD_DATE_TIME, this->m_dictionary.getResourceDatatypeID(stamp));
    // The same instant in another zone, and the same time without a zone,
    // are other resources.
    const ResourceID shifted = this->resolve(LITERAL, "2001-10-26T23:32:52+02:00", XSD_DATE_TIME);
    const ResourceID local = this->resolve(LITERAL, "2001-10-26T21:32:52", XSD_DATE_TIME);
    EXPECT_NE(stamp, shifted);
    EXPECT_NE(stamp, local);
    EXPECT_NE(shifted, local);
    // Equal years are not enough: the date also has a month and a day, so the two stay separate
    // resources.
    EXPECT_NE(this->resolve(LITERAL, "2001", XSD_G_YEAR), this->resolve(LITERAL, "2001-01-01", XSD_DATE));
    // 24:00 is the next day's 00:00.
    EXPECT_EQ(this->resolve(LITERAL, "2000-01-01T00:00:00", XSD_DATE_TIME), this->resolve(LITERAL, "1999-12-31T24:00:00", XSD_DATE_TIME));
    // A stamp without a zone interns nothing, by lookup or resolve.
    const ResourceID counter = this->m_dictionary.getNextResourceID();
    const int64_t poolSize = this->poolSize();
    const std::string noZone = "xsd:dateTimeStamp values must have a time zone.";
    EXPECT_EQ(noZone, getExceptionMessage([&] { this->resolve(LITERAL, "2002-10-26T21:32:52", XSD_DATE_TIME_STAMP); }));
    EXPECT_EQ(noZone, getExceptionMessage([&] { this->tryResolve(LITERAL, "2002-10-26T21:32:52", XSD_DATE_TIME_STAMP); }));
    EXPECT_EQ(counter, this->m_dictionary.getNextResourceID());
    EXPECT_EQ(poolSize, this->poolSize());
    // The same text is accepted as xsd:dateTime, so it was the stamp type's demand for a zone that
    // refused it.
    EXPECT_NE(INVALID_RESOURCE_ID, this->resolve(LITERAL, "2002-10-26T21:32:52", XSD_DATE_TIME));
    // Resolving again adds no entry; a new value adds one of 32 bytes.
    const int64_t before = this->poolSize();
    EXPECT_EQ(shifted, this->resolve(LITERAL, "2001-10-26T23:32:52+02:00", XSD_DATE_TIME));
    EXPECT_EQ(before, this->poolSize());
    // The lookup must not intern the value: the total below leaves room for one entry of 8 + 24
    // bytes, the one made by the resolve that follows.
    EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "13:00:00", XSD_TIME));
    this->resolve(LITERAL, "13:00:00", XSD_TIME);
    EXPECT_EQ(before + 32, this->poolSize());
    EXPECT_EQ("\"13:00:00\"^^xsd:time", this->turtleOf(this->tryResolve(LITERAL, "13:00:00", XSD_TIME)));
}

TYPED_TEST(DateTimeDatatypeTest, AValueKeepsTheDatatypeIDItWasInternedWith) {
    // Components of a date under ID 9: stored with 9, and found by a later
    // xsd:date literal with equal components.
    ResourceValue value;
    Dictionary::parseResourceValue(value, "2004-04-12", D_XSD_DATE);
    // Produces a value that parsing would not give: a date's components, parsed under ID 11, now
    // labelled 9.
    value.setDatatypeID(D_XSD_DATE_TIME);
    const ResourceID resourceID = this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value);
    EXPECT_EQ(D_XSD_DATE_TIME, this->m_dictionary.getResourceDatatypeID(resourceID));
    // The literal arrives with ID 11 and still finds the entry stored with 9. Components alone
    // decide equality, and the first ID interned for them stays.
    EXPECT_EQ(resourceID, this->resolve(LITERAL, "2004-04-12", XSD_DATE));
}

TYPED_TEST(DateTimeDatatypeTest, TableHas32768BucketsWhateverTheCapacity) {
    // No capacity hint and a large one must lead to the same table.
    for (const size_t capacity : { static_cast<size_t>(0), static_cast<size_t>(2000000) }) {
        MemoryManager memoryManager(static_cast<uint64_t>(512) << 20);
        Dictionary dictionary(memoryManager, TypeParam::PARALLEL);
        dictionary.initialize(capacity);
        std::unique_ptr<ComponentStatistics> statistics = dictionary.getComponentStatistics();
        for (const auto& subcomponent : statistics->m_subcomponents) {
            if (subcomponent->getName() == "DateTimeDatatype" || subcomponent->getName() == "DurationDatatype") {
                EXPECT_EQ(32768u, subcomponent->getItemIntegerValue("Total number of buckets")) << subcomponent->getName();
                // With 8-byte buckets, for example, 32768 buckets take 262144 bytes.
                EXPECT_EQ(32768u * TypeParam::BUCKET_SIZE, subcomponent->getItemIntegerValue("Size")) << subcomponent->getName();
                EXPECT_EQ(0u, subcomponent->getItemIntegerValue("Number of used buckets")) << subcomponent->getName();
            }
        }
    }
}

}
