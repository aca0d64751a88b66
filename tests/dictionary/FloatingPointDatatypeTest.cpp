/*
 * Checks how xsd:double and xsd:float literals are parsed, printed and interned. The factory tests
 * need no Dictionary object: canonicalOf passes a form through the static parse and print calls
 * and returns the canonical text or the refusal message, so one comparison covers both outcomes.
 * Generated bit patterns test the way from value to text and back, and two tests change
 * process-wide locales to show that numbers do not follow them. The typed tests use a Dictionary
 * of each variant to check which values share a resource, with the zeros and NaNs as the special
 * cases.
 */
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

// The message quotes the form with its NUL bytes escaped.
std::string invalidFor(const std::string& lexicalForm, const char* localName) {
    // The form is quoted as it was given, blanks included, so the message for "1.5 " keeps the
    // trailing blank.
    return "Lexical form '" + escapeNulBytes(lexicalForm) + "' is invalid for the xsd:" + localName + " datatype.";
}

// The canonical form of the lexical form under the datatype, or the
// message it is refused with.
std::string canonicalOf(const std::string& lexicalForm, const char* datatypeIRI) {
    // Only an RDFStoreException becomes a result; another exception leaves the function and fails
    // the calling test.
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

// The rows fix the grammar as well as the digits: leading white space is skipped, but trailing
// white space is refused. The notation depends on the decimal exponent: 100000 has exponent 5 and
// stays plain, while 1000000 has exponent 6 and prints as 1e+06. 1234567890123456 has 16 digits
// and exponent 15, so it stays plain, while 123456789012345678 is cut to 17 digits with exponent
// 17 and switches. On the small side 0.0001 is plain and 0.00001 becomes 1e-05.
TEST(DoubleDatatypeFactoryTest, ParsesLexicalFormsAndPrintsTheShortestDigits) {
    const struct {
        std::string lexicalForm;
        std::string canonical;      // empty: refused
    } cases[] = {
        { "1.5", "1.5" }, { "+1.5", "1.5" }, { "1.50", "1.5" }, { "15e-1", "1.5" }, { " 1.5", "1.5" }, { "\t1.5", "1.5" },
        { ".5", "0.5" }, { "5.", "5" }, { "1E2", "100" }, { "1.e2", "100" }, { "-.5E+1", "-5" },
        // The XML Schema forms of the infinities and NaN only: the C
        // library's spellings and hexadecimal numbers are other tools'
        // ill-typed literals.
        { "INF", "INF" }, { "+INF", "INF" }, { "-INF", "-INF" }, { "NaN", "NaN" }, { " NaN", "NaN" },
        { "inf", "" }, { "-inf", "" }, { "Inf", "" }, { "+Infinity", "" }, { "INFINITY", "" }, { "nan", "" }, { "-nan", "" }, { "-NaN", "" },
        { "+NaN", "" }, { "NAN", "" }, { "nan(123_abc)", "" }, { "NaN(1)", "" }, { "0x1p3", "" }, { "0x1.8p0", "" }, { "0X10", "" }, { "0x1p-1074", "" },
        { "1e20", "1e+20" }, { "0.1", "0.1" }, { "1.0", "1" }, { "100000.0", "100000" }, { "1000000.0", "1e+06" },
        { "123456789.0", "123456789" }, { "0.0001", "0.0001" }, { "0.00001", "1e-05" }, { "-1.25", "-1.25" }, { "-0.0", "-0" },
        { "0.1234567", "0.1234567" }, { "0", "0" }, { "0e999", "0" }, { "1.7976931348623157e308", "1.7976931348623157e+308" },
        { "2.2250738585072014e-308", "2.2250738585072014e-308" },
        // Every digit that tells the value from its neighbours is kept; the
        // notation switches to the exponent form once the exponent reaches
        // the number of digits (and at 6 for shorter numbers).
        { "51.5073509", "51.5073509" }, { "12345678", "12345678" }, { "1234567890123456", "1234567890123456" },
        { "123456789012345678", "1.2345678901234568e+17" }, { "1e15", "1e+15" }, { "-0.000123456789", "-0.000123456789" },
        { "0.00001234", "1.234e-05" }, { "0.30000000000000004", "0.30000000000000004" },
        // An inexact subnormal underflows.
        { "4.94066e-324", "" }, { "5e-324", "" },
        { "1.5 ", "" }, { "", "" }, { " ", "" }, { "e5", "" }, { ".e5", "" }, { ".", "" }, { "1e", "" }, { "1e+", "" }, { "1.5f", "" },
        { "1,5", "" }, { "1e999", "" }, { "-1e999", "" }, { "1e-999", "" }, { "+-1", "" }, { "0x", "" }, { "0xp1", "" }, { "infinit", "" },
        { "nan(", "" }, { "--1", "" }, { "- 1", "" }, { "INF ", "" },
        { std::string("1\0", 2), "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        // An empty string can mark a refusal because no accepted form prints as empty text. The
        // expected message is then built from the row's own form.
        EXPECT_EQ(testCase.canonical.empty() ? invalidFor(testCase.lexicalForm, "double") : testCase.canonical, canonicalOf(testCase.lexicalForm, XSD_DOUBLE));
    }
}

// Range is judged differently from doubles. A number that fits a double but not a float is rounded
// to the float's infinity or zero, so 1e39 gives INF and -1e-50 gives -0, while 1e400 and 1e-400
// lie outside even the double range and are refused. 16777217 is 2^24 + 1, one bit more than a
// float's 24 bits of precision, and so prints as 16777216.
TEST(FloatDatatypeFactoryTest, ParsesLexicalFormsAndPrintsTheShortestDigits) {
    const struct {
        std::string lexicalForm;
        std::string canonical;      // empty: refused
    } cases[] = {
        { "INF", "INF" }, { "+INF", "INF" }, { "1e39", "INF" }, { "-INF", "-INF" }, { "-1e39", "-INF" },
        { "3.4028235e38", "3.4028235e+38" }, { "3.40282356e38", "3.4028235e+38" }, { "3.4028236e38", "INF" },
        { "1e-50", "0" }, { "-1e-50", "-0" }, { " 1.5", "1.5" }, { "NaN", "NaN" },
        { "inf", "" }, { "infinity", "" }, { "-inf", "" }, { "nan", "" }, { "-NaN", "" }, { "0x1p3", "" },
        { "1.5", "1.5" }, { "0.1", "0.1" }, { "100000", "100000" }, { "1000000", "1e+06" }, { "1234567", "1234567" },
        // The digits are those of the float, not of the double it widens to.
        { "0.00001", "1e-05" }, { "16777217", "16777216" }, { "1.4e-45", "1e-45" }, { "123456.5", "123456.5" },
        { "1.2345678", "1.2345678" }, { "1.2345679", "1.2345679" }, { "51.5073509", "51.50735" },
        { "1e400", "" }, { "1e-400", "" }, { "", "" }, { "1.5 ", "" }, { "1.5x", "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lexicalForm);
        EXPECT_EQ(testCase.canonical.empty() ? invalidFor(testCase.lexicalForm, "float") : testCase.canonical, canonicalOf(testCase.lexicalForm, XSD_FLOAT));
    }
    ResourceValue value;
    Dictionary::parseResourceValue(value, LITERAL, "2.5", XSD_FLOAT);
    EXPECT_EQ(D_XSD_FLOAT, value.getDatatypeID());
    // The size must be right before the four bytes are read as one integer below.
    ASSERT_EQ(4u, value.getDataSize());
    // 2.5 is 1.25 times 2: the sign bit is 0, the stored exponent is 128 (127 + 1) and the
    // fraction bits 0x200000 stand for 0.25, which together give 0x40200000.
    EXPECT_EQ(0x40200000u, value.getValue<uint32_t>());
}

// Parses the text as a value of the family, through the dictionary's factory.
template<typename ValueType>
bool readsBackAs(const std::string& text, const char* datatypeIRI, ValueType expected) {
    // A text that the parser refuses throws from here, so the calling test fails instead of
    // getting false.
    ResourceValue value;
    Dictionary::parseResourceValue(value, LITERAL, text, datatypeIRI);
    const ValueType actual = value.getValue<ValueType>();
    // The bytes are compared because == holds between 0 and -0 and would let a lost sign pass.
    return std::memcmp(&actual, &expected, sizeof(ValueType)) == 0;
}

// Bit patterns spread over the whole range (a fixed linear congruential
// sequence), so that every exponent and many digit counts come up.
template<typename BitsType, typename ValueType, typename Check>
void forSpreadValues(Check check) {
    // The state is unsigned, so the multiplication below wraps modulo 2^64 as the sequence needs.
    // With a fixed start, every run tries the same values.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (int index = 0; index < 200000; ++index) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The bits come from the top of the state, since the low bits of such a sequence repeat
        // after short periods. The shift is 0 for 64-bit patterns and 32 for 32-bit ones.
        const BitsType bits = static_cast<BitsType>(state >> (64 - 8 * sizeof(BitsType)));
        ValueType value;
        std::memcpy(&value, &bits, sizeof(value));
        // NaNs are left out because their printed form does not carry the payload, so a comparison
        // of bytes could fail after reading back.
        if (!std::isnan(value))
            check(value);
    }
}

// The length limits follow from the longest exponent forms. A double needs at most a sign, 17
// digits, a point and five characters such as e-308, 24 in all; a float needs a sign, 9 digits, a
// point and four characters such as e-45, 15 in all.
TEST(FloatingPointDatatypeFactoryTest, PrintedFormsReadBackToTheSameValue) {
    // Doubles: every value but the subnormals, which the reader refuses as
    // an underflow.
    forSpreadValues<uint64_t, double>([](double value) {
        // min() is the smallest normal double, about 2.2e-308. Zero lies below it too but can be
        // read back, hence the separate test for it.
        if (value != 0 && std::fabs(value) < std::numeric_limits<double>::min())
            return;
        ResourceValue resourceValue;
        resourceValue.setValue(D_XSD_DOUBLE, value);
        std::string text;
        Dictionary::toLexicalForm(resourceValue, text);
        // A failed ASSERT returns from the lambda only, so the loop goes on to the remaining
        // values.
        ASSERT_TRUE(readsBackAs(text, XSD_DOUBLE, value)) << text;
        // At most 17 significant digits, with a sign, a point and an
        // exponent (or the zeros after "0.").
        ASSERT_LE(text.size(), 24u) << text;
    });
    // Floats: every value, subnormals included.
    forSpreadValues<uint32_t, float>([](float value) {
        // Float subnormals need no exception here: even the smallest, about 1.4e-45, is well
        // inside the normal range of a double, and the reader accepts it.
        ResourceValue resourceValue;
        resourceValue.setValue(D_XSD_FLOAT, value);
        std::string text;
        Dictionary::toLexicalForm(resourceValue, text);
        ASSERT_TRUE(readsBackAs(text, XSD_FLOAT, value)) << text;
        // At most 9 significant digits.
        ASSERT_LE(text.size(), 15u) << text;
    });
    // Neighbours print apart.
    const double value = 51.5073509;
    std::string text;
    std::string neighbourText;
    ResourceValue resourceValue;
    resourceValue.setValue(D_XSD_DOUBLE, value);
    Dictionary::toLexicalForm(resourceValue, text);
    // nextafter gives the next double towards 100, about 7e-15 higher. Nine digits are enough for
    // the first value, but its neighbour needs all 17 to be told from it.
    resourceValue.setValue(D_XSD_DOUBLE, std::nextafter(value, 100.0));
    Dictionary::toLexicalForm(resourceValue, neighbourText);
    EXPECT_EQ("51.5073509", text);
    EXPECT_EQ("51.507350900000006", neighbourText);
}

// Zero of either sign and NaN count as false, and other values as true. The rows with -1e-300 and
// 1e-45 show that a tiny value is not taken for zero.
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
        { XSD_DOUBLE, "double", "INF", EBV_TRUE },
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
    // Without a prefix that covers the datatype, its full IRI is written between angle brackets.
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
    // The characters of this string are read as numbers: the value 3 means groups of three digits,
    // so a stream using this facet would print 1234567 as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// This covers the C++ global locale, which newly created streams take over. A locale put together
// from a facet has no name, so the C library's locale need not follow it; the next test deals with
// that one.
TEST(FloatingPointDatatypeFactoryTest, NumbersIgnoreTheProgramsLocale) {
    // The locale owns the new facet and deletes it with its last copy, so no delete is needed
    // here. The previous locale is kept for restoring at the end.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma()));
    EXPECT_EQ("1.5", canonicalOf("1.5", XSD_DOUBLE));
    // The value has four digits before the point so that both grouping and the decimal comma would
    // show: a stream under this facet would write 1.234,5.
    EXPECT_EQ("1234.5", canonicalOf("1234.5", XSD_FLOAT));
    EXPECT_EQ(invalidFor("1,5", "double"), canonicalOf("1,5", XSD_DOUBLE));
    EXPECT_EQ("1234567", canonicalOf("1234567", XSD_INTEGER));
    // The global locale belongs to the whole process and would otherwise carry over into later
    // tests. The checks above are EXPECTs, so a failed one still reaches this line.
    std::locale::global(previous);
}

TEST(FloatingPointDatatypeFactoryTest, NumbersIgnoreTheCLibrarysLocale) {
    // A null name only queries the setting. The answer is copied because later setlocale calls may
    // overwrite the string it points to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* decimalCommaLocale = nullptr;
    // The same locale has different names on different systems, so several are tried. A call with
    // an unknown name returns null and changes nothing.
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR" })
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            decimalCommaLocale = name;
            break;
        }
    // Nothing has to be restored before skipping, since each attempt failed and left the locale as
    // it was.
    if (decimalCommaLocale == nullptr)
        GTEST_SKIP() << "No locale with a decimal comma is installed (Debian package locales); the C library's number conversion is not checked.";
    // Under such a locale, strtod takes the comma as decimal point and would stop after the 1.
    EXPECT_EQ("1.5", canonicalOf("1.5", XSD_DOUBLE));
    EXPECT_EQ("0.25", canonicalOf("0.25", XSD_FLOAT));
    EXPECT_EQ(invalidFor("1,5", "double"), canonicalOf("1,5", XSD_DOUBLE));
    // Later tests in the same process need the earlier setting back.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

template<class Variant>
class FloatingPointDatatypeTest : public DictionaryFixture<Variant> {
};

// Registers the tests below for both table variants; each test gets a fresh fixture, and so a
// dictionary of its own.
TYPED_TEST_SUITE(FloatingPointDatatypeTest, DictionaryVariants, VariantNames);

TYPED_TEST(FloatingPointDatatypeTest, EqualValuesAreOneResource) {
    for (const char* datatypeIRI : { XSD_DOUBLE, XSD_FLOAT }) {
        SCOPED_TRACE(datatypeIRI);
        // The first resolve fixes the resource; the spellings that follow parse to the same value
        // and must return its ID.
        const ResourceID value = this->resolve(LITERAL, "1.5", datatypeIRI);
        for (const char* form : { "+1.5", "1.50", "15e-1", " 1.5" })
            EXPECT_EQ(value, this->resolve(LITERAL, form, datatypeIRI)) << form;
        EXPECT_EQ("1.5", this->lexicalFormOf(value));
        // NaN is one term: one resource, found by lookups.
        EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "NaN", datatypeIRI));
        // NaN does not compare equal to itself, so a table that matched values with == would add a
        // new resource at each call.
        const ResourceID firstNaN = this->resolve(LITERAL, "NaN", datatypeIRI);
        EXPECT_EQ(firstNaN, this->resolve(LITERAL, "NaN", datatypeIRI));
        EXPECT_EQ(firstNaN, this->tryResolve(LITERAL, " NaN", datatypeIRI));
        EXPECT_EQ("NaN", this->lexicalFormOf(firstNaN));
        // The printed form gives the value back, and a value one digit off
        // is another resource.
        const ResourceID precise = this->resolve(LITERAL, "0.1234567", datatypeIRI);
        // Seven digits are few enough for a float to keep as well, so one expected text serves
        // both datatypes.
        EXPECT_EQ("0.1234567", this->lexicalFormOf(precise));
        EXPECT_EQ(precise, this->resolve(LITERAL, this->lexicalFormOf(precise), datatypeIRI));
        EXPECT_NE(precise, this->resolve(LITERAL, "0.123457", datatypeIRI));
        // A well-formed value that was not resolved before gives the invalid ID, whereas the
        // malformed form on the next line throws, even though this is only a lookup.
        EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, "2.75", datatypeIRI));
        // Comparing with a std::string compares the text of the IRIs; two plain char pointers
        // would be compared by address.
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
    // 1.5 has an exact binary form, so plain equality is enough here.
    EXPECT_EQ(1.5, value.getValue<double>());
}

// The rows hold five distinct values: -0, 0, INF, -INF and NaN. Starting with each row in turn
// would expose a table in which the zero resolved first also answers for the other one.
TYPED_TEST(FloatingPointDatatypeTest, TheTwoZerosTheInfinitiesAndNaNReadBackAsResolvedInEitherOrder) {
    // Each row in turn is resolved first and then each other form; every
    // resource reads back as the form that made it, whichever came first.
    const struct {
        const char* lexicalForm;
        const char* printed;
    } forms[] = {
        { "-0.0e0", "-0" }, { "0.0e0", "0" }, { "+0", "0" }, { "-0", "-0" }, { "INF", "INF" }, { "-INF", "-INF" }, { "+INF", "INF" }, { "NaN", "NaN" },
    };
    for (const char* datatypeIRI : { XSD_DOUBLE, XSD_FLOAT }) {
        for (const auto& first : forms) {
            SCOPED_TRACE(std::string(datatypeIRI) + " first " + first.lexicalForm);
            // Initialising again empties the dictionary, so each round starts with no value
            // interned; the lookup that follows confirms it.
            this->m_dictionary.initialize(0);
            EXPECT_EQ(INVALID_RESOURCE_ID, this->tryResolve(LITERAL, first.lexicalForm, datatypeIRI));
            const ResourceID firstID = this->resolve(LITERAL, first.lexicalForm, datatypeIRI);
            EXPECT_EQ(first.printed, this->lexicalFormOf(firstID));
            for (const auto& form : forms) {
                SCOPED_TRACE(form.lexicalForm);
                const ResourceID resourceID = this->resolve(LITERAL, form.lexicalForm, datatypeIRI);
                EXPECT_EQ(form.printed, this->lexicalFormOf(resourceID));
                // Two forms share a resource exactly when they print alike. +INF and INF do, while
                // 0 and -0 do not, although they are equal as numbers.
                EXPECT_EQ(std::string(form.printed) == first.printed, resourceID == firstID);
                EXPECT_EQ(resourceID, this->tryResolve(LITERAL, form.lexicalForm, datatypeIRI));
            }
        }
    }
}

// A NaN of the type with the given sign and payload bits.
template<typename BitsType, typename ValueType>
ValueType nanWithBits(BitsType bits) {
    // The bits are copied because a numeric conversion would turn the pattern into an ordinary
    // number.
    ValueType value;
    std::memcpy(&value, &bits, sizeof(value));
    // Guards the tables that use this: with all exponent bits set but an empty fraction, the
    // pattern would be an infinity.
    EXPECT_TRUE(std::isnan(value));
    return value;
}

// The patterns vary the sign and the fraction: the usual NaN, the same with the sign bit set, one
// with only the lowest fraction bit set, and one with every bit set.
TYPED_TEST(FloatingPointDatatypeTest, EveryNaNOfATypeIsOneResourceWhateverItsBits) {
    // Computed NaNs come with the platform's sign and payload (0/0 sets the
    // sign bit on x86-64); each is the one NaN of its type, read back as the
    // bits that "NaN" reads as.
    const double doubleNaNs[] = {
        nanWithBits<uint64_t, double>(UINT64_C(0x7FF8000000000000)), nanWithBits<uint64_t, double>(UINT64_C(0xFFF8000000000000)),
        nanWithBits<uint64_t, double>(UINT64_C(0x7FF0000000000001)), nanWithBits<uint64_t, double>(UINT64_C(0xFFFFFFFFFFFFFFFF)),
    };
    const float floatNaNs[] = {
        nanWithBits<uint32_t, float>(UINT32_C(0x7FC00000)), nanWithBits<uint32_t, float>(UINT32_C(0xFFC00000)),
        nanWithBits<uint32_t, float>(UINT32_C(0x7F800001)), nanWithBits<uint32_t, float>(UINT32_C(0xFFFFFFFF)),
    };
    ResourceValue value;
    // No NaN has been resolved yet, so none of the patterns may be found, nor may the lookup add
    // one.
    for (const double nan : doubleNaNs) {
        value.setValue(D_XSD_DOUBLE, nan);
        EXPECT_EQ(INVALID_RESOURCE_ID, this->m_dictionary.tryResolveResource(this->m_threadContext, value));
    }
    const ResourceID doubleNaN = this->resolve(LITERAL, "NaN", XSD_DOUBLE);
    const ResourceID floatNaN = this->resolve(LITERAL, "NaN", XSD_FLOAT);
    EXPECT_NE(doubleNaN, floatNaN);
    for (const double nan : doubleNaNs) {
        value.setValue(D_XSD_DOUBLE, nan);
        EXPECT_EQ(doubleNaN, this->m_dictionary.tryResolveResource(this->m_threadContext, value));
        // Resolving is checked after the lookup because it could add a resource of its own for an
        // unfamiliar pattern; it has to return the existing ID.
        EXPECT_EQ(doubleNaN, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value));
    }
    for (const float nan : floatNaNs) {
        value.setValue(D_XSD_FLOAT, nan);
        EXPECT_EQ(floatNaN, this->m_dictionary.tryResolveResource(this->m_threadContext, value));
        EXPECT_EQ(floatNaN, this->m_dictionary.resolveResource(this->m_threadContext, nullptr, value));
    }
    ASSERT_TRUE(this->m_dictionary.getResource(doubleNaN, value));
    // Reading the value as an integer shows the exact bits, which a comparison of doubles could
    // not do for a NaN.
    EXPECT_EQ(UINT64_C(0x7FF8000000000000), value.getValue<uint64_t>());
    ASSERT_TRUE(this->m_dictionary.getResource(floatNaN, value));
    EXPECT_EQ(UINT32_C(0x7FC00000), value.getValue<uint32_t>());
    // The infinities, the zeros and the largest finite values beside them
    // stay resources of their own.
    for (const char* form : { "INF", "-INF", "0", "-0", "1.7976931348623157e308" })
        EXPECT_NE(doubleNaN, this->resolve(LITERAL, form, XSD_DOUBLE)) << form;
}

// The numbers are below 2^15, so as doubles they use at most the top 14 of the 52 fraction bits
// and their low 38 bits are all zero. A hash has to draw on the high bits to spread them.
TYPED_TEST(FloatingPointDatatypeTest, IntegerValuedDoublesInternWithoutCrowding) {
    // They all shared one home bucket under a hash of the low bits alone;
    // now the table doubles for them like for any other values.
    std::vector<ResourceID> resourceIDs;
    for (int number = 0; number < 30000; ++number)
        resourceIDs.push_back(this->resolve(LITERAL, std::to_string(number) + ".0", XSD_DOUBLE));
    // The lookup leaves out the ".0" used for resolving, so each number is found by its value and
    // not by its spelling.
    for (int number = 0; number < 30000; ++number)
        ASSERT_EQ(resourceIDs[static_cast<size_t>(number)], this->tryResolve(LITERAL, std::to_string(number), XSD_DOUBLE));
    std::unique_ptr<ComponentStatistics> statistics = this->m_dictionary.getComponentStatistics();
    for (const auto& subcomponent : statistics->m_subcomponents) {
        if (subcomponent->getName() == "DoubleDatatype") {
            // 30000 values fill about 46% of 65536 buckets; half as many buckets would be about
            // 92% full.
            EXPECT_EQ(65536u, subcomponent->getItemIntegerValue("Total number of buckets"));
            // One used bucket for each number shows that no value was stored twice.
            EXPECT_EQ(30000u, subcomponent->getItemIntegerValue("Number of used buckets"));
        }
    }
}

}
