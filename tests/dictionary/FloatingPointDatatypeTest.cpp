#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <string>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

std::string invalidFor(const std::string& lexicalForm, const char* localName) {
    return "Lexical form '" + lexicalForm + "' is invalid for the xsd:" + localName + " datatype.";
}

// The canonical form of the lexical form under the datatype, or the
// message it is refused with.
std::string canonicalOf(const std::string& lexicalForm, const char* datatypeIRI) {
    try {
        ResourceValue value;
        Dictionary::parseResourceValue(value, LITERAL, lexicalForm, datatypeIRI);
        std::string text;
        Dictionary::toLexicalForm(value, text);
        return text;
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
}

TEST(DoubleDatatypeFactoryTest, ParsesLexicalFormsAndPrintsSixDigits) {
    const struct {
        std::string lexicalForm;
        std::string canonical;      // empty: refused
    } cases[] = {
        { "1.5", "1.5" }, { "+1.5", "1.5" }, { "1.50", "1.5" }, { "15e-1", "1.5" }, { "0x1.8p0", "1.5" }, { " 1.5", "1.5" }, { "\t1.5", "1.5" },
        { ".5", "0.5" }, { "5.", "5" }, { "1E2", "100" }, { "0X10", "16" },
        { "inf", "inf" }, { "INF", "inf" }, { "+Infinity", "inf" }, { "-INF", "-inf" }, { "-inf", "-inf" },
        { "NaN", "nan" }, { "nan(123_abc)", "nan" },
        { "1e20", "1e+20" }, { "0.1", "0.1" }, { "1.0", "1" }, { "100000.0", "100000" }, { "1000000.0", "1e+06" },
        { "123456789.0", "1.23457e+08" }, { "0.0001", "0.0001" }, { "0.00001", "1e-05" }, { "-1.25", "-1.25" }, { "-0.0", "-0" },
        { "0.1234567", "0.123457" }, { "0", "0" }, { "0e999", "0" }, { "1.7976931348623157e308", "1.79769e+308" },
        { "2.2250738585072014e-308", "2.22507e-308" },
        // An exact subnormal is a value; an inexact one underflows.
        { "0x1p-1074", "4.94066e-324" }, { "4.94066e-324", "" },
        { "1.5 ", "" }, { "", "" }, { " ", "" }, { "e5", "" }, { "1.5f", "" }, { "1,5", "" }, { "1e999", "" }, { "-1e999", "" },
        { "1e-999", "" }, { "+-1", "" }, { "0x", "" }, { "0xp1", "" }, { "infinit", "" }, { "nan(", "" }, { "--1", "" },
        { std::string("1\0", 2), "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        EXPECT_EQ(testCase.canonical.empty() ? invalidFor(testCase.lexicalForm, "double") : testCase.canonical, canonicalOf(testCase.lexicalForm, XSD_DOUBLE));
    }
}

TEST(FloatDatatypeFactoryTest, ParsesLexicalFormsAndPrintsSixDigits) {
    const struct {
        std::string lexicalForm;
        std::string canonical;      // empty: refused
    } cases[] = {
        { "inf", "inf" }, { "INF", "inf" }, { "+INF", "inf" }, { "infinity", "inf" }, { "1e39", "inf" }, { "-INF", "-inf" }, { "-1e39", "-inf" },
        { "3.4028235e38", "3.40282e+38" }, { "3.40282356e38", "3.40282e+38" }, { "3.4028236e38", "inf" },
        { "1e-50", "0" }, { "-1e-50", "-0" }, { " 1.5", "1.5" }, { "NaN", "nan" }, { "nan", "nan" }, { "-NaN", "-nan" },
        { "1.5", "1.5" }, { "0.1", "0.1" }, { "100000", "100000" }, { "1000000", "1e+06" }, { "1234567", "1.23457e+06" },
        { "0.00001", "1e-05" }, { "16777217", "1.67772e+07" }, { "1.4e-45", "1.4013e-45" }, { "123456.5", "123456" },
        { "1.2345678", "1.23457" }, { "1.2345679", "1.23457" },
        { "1e400", "" }, { "1e-400", "" }, { "", "" }, { "1.5 ", "" }, { "1.5x", "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        EXPECT_EQ(testCase.canonical.empty() ? invalidFor(testCase.lexicalForm, "float") : testCase.canonical, canonicalOf(testCase.lexicalForm, XSD_FLOAT));
    }
    ResourceValue value;
    Dictionary::parseResourceValue(value, LITERAL, "2.5", XSD_FLOAT);
    EXPECT_EQ(D_XSD_FLOAT, value.getDatatypeID());
    ASSERT_EQ(4u, value.getDataSize());
    EXPECT_EQ(0x40200000u, value.getValue<uint32_t>());
}

TEST(FloatingPointDatatypeFactoryTest, TurtleFormsAndEffectiveBooleanValues) {
    const struct {
        const char* datatypeIRI;
        const char* localName;
        std::string lexicalForm;
        uint8_t effectiveBooleanValue;
    } cases[] = {
        { XSD_DOUBLE, "double", "0", EBV_FALSE },
        { XSD_DOUBLE, "double", "-0", EBV_FALSE },
        { XSD_DOUBLE, "double", "NaN", EBV_FALSE },
        { XSD_DOUBLE, "double", "inf", EBV_TRUE },
        { XSD_DOUBLE, "double", "-1e-300", EBV_TRUE },
        { XSD_FLOAT, "float", "-0", EBV_FALSE },
        { XSD_FLOAT, "float", "NaN", EBV_FALSE },
        { XSD_FLOAT, "float", "1e-45", EBV_TRUE },
        { XSD_FLOAT, "float", "-INF", EBV_TRUE },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        ResourceValue value;
        Dictionary::parseResourceValue(value, LITERAL, testCase.lexicalForm, testCase.datatypeIRI);
        EXPECT_EQ(testCase.effectiveBooleanValue, Dictionary::getEffectiveBooleanValue(value));
    }
    ResourceValue value;
    Dictionary::parseResourceValue(value, LITERAL, "1e20", XSD_DOUBLE);
    std::string text;
    Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
    EXPECT_EQ("\"1e+20\"^^xsd:double", text);
    Dictionary::toTurtleLiteral(value, Prefixes::s_emptyPrefixes, text);
    EXPECT_EQ(std::string("\"1e+20\"^^<") + XSD_DOUBLE + ">", text);
    Dictionary::parseResourceValue(value, LITERAL, "1.5", XSD_FLOAT);
    Dictionary::toTurtleLiteral(value, Prefixes::s_defaultPrefixes, text);
    EXPECT_EQ("\"1.5\"^^xsd:float", text);
}

// A numeric punctuation that writes and reads a decimal comma.
class DecimalComma : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(FloatingPointDatatypeFactoryTest, NumbersIgnoreTheProgramsLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma()));
    EXPECT_EQ("1.5", canonicalOf("1.5", XSD_DOUBLE));
    EXPECT_EQ("1234.5", canonicalOf("1234.5", XSD_FLOAT));
    EXPECT_EQ(invalidFor("1,5", "double"), canonicalOf("1,5", XSD_DOUBLE));
    EXPECT_EQ("1234567", canonicalOf("1234567", XSD_INTEGER));
    std::locale::global(previous);
}

TEST(FloatingPointDatatypeFactoryTest, NumbersIgnoreTheCLibrarysLocale) {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* decimalCommaLocale = nullptr;
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR" })
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            decimalCommaLocale = name;
            break;
        }
    if (decimalCommaLocale == nullptr)
        GTEST_SKIP() << "No locale with a decimal comma is installed (Debian package locales); the C library's number conversion is not checked.";
    EXPECT_EQ("1.5", canonicalOf("1.5", XSD_DOUBLE));
    EXPECT_EQ("0.25", canonicalOf("0.25", XSD_FLOAT));
    EXPECT_EQ(invalidFor("1,5", "double"), canonicalOf("1,5", XSD_DOUBLE));
    std::setlocale(LC_NUMERIC, previous.c_str());
}

template<class Variant>
class FloatingPointDatatypeTest : public DictionaryFixture<Variant> {
};

TYPED_TEST_SUITE(FloatingPointDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(FloatingPointDatatypeTest, EqualValuesAreOneResource) {
    for (const char* datatypeIRI : { XSD_DOUBLE, XSD_FLOAT }) {
        SCOPED_TRACE(datatypeIRI);
        const ResourceID value = this->resolve(LITERAL, "1.5", datatypeIRI);
        for (const char* form : { "+1.5", "1.50", "15e-1", "0x1.8p0", " 1.5" })
            EXPECT_EQ(value, this->resolve(LITERAL, form, datatypeIRI)) << form;
        EXPECT_EQ("1.5", this->lexicalFormOf(value));
        // +0 and -0 are one value, printed as interned first.
        const ResourceID zero = this->resolve(LITERAL, "-0", datatypeIRI);
        EXPECT_EQ(zero, this->resolve(LITERAL, "0", datatypeIRI));
        EXPECT_EQ(zero, this->tryResolve(LITERAL, "+0.0", datatypeIRI));
        EXPECT_EQ("-0", this->lexicalFormOf(zero));
        // Every NaN is a resource of its own and is never found.
        const ResourceID firstNaN = this->resolve(LITERAL, "NaN", datatypeIRI);
        const ResourceID secondNaN = this->resolve(LITERAL, "NaN", datatypeIRI);
        EXPECT_NE(firstNaN, secondNaN);
        EXPECT_EQ("nan", this->lexicalFormOf(secondNaN));
        EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "NaN", datatypeIRI));
        // Six digits do not give a value back.
        const ResourceID precise = this->resolve(LITERAL, "0.1234567", datatypeIRI);
        EXPECT_EQ("0.123457", this->lexicalFormOf(precise));
        EXPECT_NE(precise, this->resolve(LITERAL, "0.123457", datatypeIRI));
        EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "2.75", datatypeIRI));
        EXPECT_EQ(invalidFor("1,5", datatypeIRI == std::string(XSD_DOUBLE) ? "double" : "float"), getExceptionMessage([&] { this->tryResolve(LITERAL, "1,5", datatypeIRI); }));
    }
    // The two families keep apart.
    EXPECT_NE(this->tryResolve(LITERAL, "1.5", XSD_DOUBLE), this->tryResolve(LITERAL, "1.5", XSD_FLOAT));
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    ASSERT_TRUE(this->m_dictionary.getResource(this->tryResolve(LITERAL, "1.5", XSD_FLOAT), resourceType, lexicalForm, datatypeIRI));
    EXPECT_EQ(XSD_FLOAT, datatypeIRI);
    ResourceValue value;
    ASSERT_TRUE(this->m_dictionary.getResource(this->tryResolve(LITERAL, "1.5", XSD_DOUBLE), value));
    EXPECT_EQ(D_XSD_DOUBLE, value.getDatatypeID());
    EXPECT_EQ(1.5, value.getValue<double>());
}

TYPED_TEST(FloatingPointDatatypeTest, IntegerValuedDoublesInternWithoutCrowding) {
    // They all shared one home bucket under a hash of the low bits alone;
    // now the table doubles for them like for any other values.
    std::vector<ResourceID> resourceIDs;
    for (int number = 0; number < 30000; ++number)
        resourceIDs.push_back(this->resolve(LITERAL, std::to_string(number) + ".0", XSD_DOUBLE));
    for (int number = 0; number < 30000; ++number)
        ASSERT_EQ(resourceIDs[static_cast<size_t>(number)], this->tryResolve(LITERAL, std::to_string(number), XSD_DOUBLE));
    std::unique_ptr<ComponentStatistics> statistics = this->m_dictionary.getComponentStatistics();
    for (const auto& subcomponent : statistics->m_subcomponents) {
        if (subcomponent->getName() == "DoubleDatatype") {
            EXPECT_EQ(65536u, subcomponent->getItemIntegerValue("Total number of buckets"));
            EXPECT_EQ(30000u, subcomponent->getItemIntegerValue("Number of used buckets"));
        }
    }
}

}
