// When two values are one resource: isSameResource and its hash agree with
// the dictionary of either variant on values of every family, those that
// one family keys alike (the lexical forms of one number, every NaN, the
// components of a date) and those it keeps apart (+0 and -0, one instant in
// two time zones, a tag in two cases).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/ResourceIdentity.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Vocabulary.h"

namespace {

// A value under test, with a name that serves only to identify the pair in a failure message.
struct Sample {
    std::string name;
    ResourceValue value;
};

// Makes a value from its text, the way most samples are built. IRIs and blank nodes need no
// datatype IRI, hence the empty default.
ResourceValue parsed(ResourceType resourceType, const std::string& lexicalForm, const std::string& datatypeIRI = std::string()) {
    ResourceValue value;
    Dictionary::parseResourceValue(value, resourceType, lexicalForm, datatypeIRI);
    return value;
}

// Stores a number directly, without parsing. This is how bit patterns that no lexical form spells
// out, such as a NaN with a payload, get into the samples.
template<typename T>
ResourceValue raw(DatatypeID datatypeID, T number) {
    ResourceValue value;
    value.setValue(datatypeID, number);
    return value;
}

// Copies the bits unchanged; a conversion from the integer would yield its numeric value instead.
double doubleWithBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::vector<Sample> getSamples() {
    std::vector<Sample> samples;
    const auto add = [&samples](const std::string& name, ResourceValue value) { samples.push_back(Sample{ name, std::move(value) }); };
    add("IRI a", parsed(IRI_REFERENCE, "http://e/a"));
    add("IRI b", parsed(IRI_REFERENCE, "http://e/b"));
    // The same text as the first IRI, so only the resource type can tell the two apart.
    add("blank node a", parsed(BLANK_NODE, "http://e/a"));
    add("string s", parsed(LITERAL, "s", XSD_STRING));
    add("string s@en", parsed(LITERAL, "s@en", XSD_STRING));
    // Shares its text with the string above and differs only in the datatype.
    add("plain s@en", parsed(LITERAL, "s@en", RDF_PLAIN_LITERAL));
    add("plain s@EN", parsed(LITERAL, "s@EN", RDF_PLAIN_LITERAL));
    add("integer 42", parsed(LITERAL, "42", XSD_INTEGER));
    add("integer 042", parsed(LITERAL, "042", XSD_INTEGER));
    // The same text and number as "integer 42" under another datatype, which checks that both
    // sides treat the datatype alike.
    add("long 42", parsed(LITERAL, "42", XSD_LONG));
    add("integer 43", parsed(LITERAL, "43", XSD_INTEGER));
    add("float 1.5", parsed(LITERAL, "1.5", XSD_FLOAT));
    add("float 1.50", parsed(LITERAL, "1.50", XSD_FLOAT));
    add("float 0", parsed(LITERAL, "0", XSD_FLOAT));
    add("float -0", parsed(LITERAL, "-0", XSD_FLOAT));
    add("float NaN", parsed(LITERAL, "NaN", XSD_FLOAT));
    add("float -NaN", raw(D_XSD_FLOAT, -std::numeric_limits<float>::quiet_NaN()));
    add("double 1.5", parsed(LITERAL, "1.5", XSD_DOUBLE));
    add("double NaN", parsed(LITERAL, "NaN", XSD_DOUBLE));
    // A quiet NaN with extra low bits set, so a comparison of raw bits would take it for something
    // other than the parsed NaN.
    add("double NaN with a payload", raw(D_XSD_DOUBLE, doubleWithBits(UINT64_C(0x7FF8000000000123))));
    // The two zeros are equal under ==, so a comparison with that operator would merge what the
    // dictionary keeps apart.
    add("double -0", raw(D_XSD_DOUBLE, -0.0));
    add("double 0", raw(D_XSD_DOUBLE, 0.0));
    add("boolean true", parsed(LITERAL, "true", XSD_BOOLEAN));
    add("boolean 1", parsed(LITERAL, "1", XSD_BOOLEAN));
    add("boolean false", parsed(LITERAL, "false", XSD_BOOLEAN));
    add("dateTime in Z", parsed(LITERAL, "2004-04-12T13:20:00Z", XSD_DATE_TIME));
    add("dateTime with milliseconds", parsed(LITERAL, "2004-04-12T13:20:00.000Z", XSD_DATE_TIME));
    // The same instant as 13:20 in Z, written one hour later with an offset of one hour.
    add("dateTime in +01:00", parsed(LITERAL, "2004-04-12T14:20:00+01:00", XSD_DATE_TIME));
    add("dateTimeStamp", parsed(LITERAL, "2004-04-12T13:20:00Z", XSD_DATE_TIME_STAMP));
    add("date", parsed(LITERAL, "2004-04-12", XSD_DATE));
    add("gYear", parsed(LITERAL, "2004", XSD_G_YEAR));
    add("duration P1D", parsed(LITERAL, "P1D", XSD_DURATION));
    // Both this and P1D last 86400 seconds, while the month in the next sample has no fixed length
    // in seconds.
    add("duration PT24H", parsed(LITERAL, "PT24H", XSD_DURATION));
    add("duration P1M", parsed(LITERAL, "P1M", XSD_DURATION));
    return samples;
}

template<class Variant>
class ResourceIdentityTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(ResourceIdentityTest, DictionaryVariants, VariantNames);

// The dictionary serves as the reference: whatever IDs it gives, isSameResource has to draw the
// same lines. A sample can thus be added without stating which others it equals.
TYPED_TEST(ResourceIdentityTest, TwoValuesAreOneResourceExactlyWhenTheDictionaryGivesThemOneID) {
    const std::vector<Sample> samples = getSamples();
    std::vector<ResourceID> resourceIDs;
    for (const Sample& sample : samples)
        resourceIDs.push_back(this->m_dictionary.resolveResource(this->m_threadContext, nullptr, sample.value));
    // Runs through all ordered pairs, each value with itself included, so the comparison is also
    // tested for symmetry and for equality of a value with itself, NaNs among them.
    for (size_t first = 0; first < samples.size(); ++first)
        for (size_t second = 0; second < samples.size(); ++second) {
            SCOPED_TRACE(samples[first].name + " and " + samples[second].name);
            const bool sameResource = resourceIDs[first] == resourceIDs[second];
            EXPECT_EQ(sameResource, isSameResource(samples[first].value, samples[second].value));
            // Hashes are compared only for equal resources. Different ones may collide, so nothing
            // is required of their hashes.
            if (sameResource) {
                EXPECT_EQ(hashResourceIdentity(samples[first].value), hashResourceIdentity(samples[second].value));
            }
        }
}

}
