/*
 * Checks conversions between datatypes, through calls named by an xsd datatype and through the IRI
 * function. The first test crosses samples of many types with six targets; the later ones go into
 * parsing strings, narrowing numbers and printing them. The calls go to expectEvaluations, which
 * compares described results, so a suffix f or d, or the quotes, also pins down the result's
 * datatype.
 */
#include <limits>

#include "BuiltinTestSupport.h"

namespace {

class CastingFunctionsTest : public BuiltinTest {

protected:

    // A cast is an ordinary builtin call whose name is the datatype IRI, so XSD_INTEGER serves as
    // datatype and as function name.
    Expression cast(const char* target, const Expression& argument) { return call(target, { argument }); }

};

const std::string SMALLEST = std::to_string(std::numeric_limits<int64_t>::min());

// One value of every datatype family against every target, in the order
// xsd:boolean, xsd:float, xsd:double, xsd:integer, xsd:string, IRI.
TEST_F(CastingFunctionsTest, EveryTypeToEveryTarget) {
    // The position here is the column in each row below, so reordering the targets means
    // reordering every row.
    const char* const targets[] = { XSD_BOOLEAN, XSD_FLOAT, XSD_DOUBLE, XSD_INTEGER, XSD_STRING, "IRI" };
    // Of these samples only the xsd:string is accepted as an IRI. A language tag stays in the
    // string form, so the plain literal gives 1@en. Fractions are cut toward zero: 2.5 gives 2 and
    // -3.9 gives -3.
    const std::vector<std::pair<SmartPointer<const _Term>, std::vector<std::string>>> rows = {
        { iri("http://a/b"), { "error", "error", "error", "error", "\"http://a/b\"", "error" } },
        { bnode("n1"), { "error", "error", "error", "error", "\"n1\"", "error" } },
        { s("1"), { "true", "1f", "1d", "1", "\"1\"", "<1>" } },
        { l("1", "en"), { "error", "error", "error", "error", "\"1@en\"", "error" } },
        { i(-7), { "true", "-7f", "-7d", "-7", "\"-7\"", "error" } },
        { i(0), { "false", "0f", "0d", "0", "\"0\"", "error" } },
        { typed("12", XSD_UNSIGNED_BYTE), { "true", "12f", "12d", "12", "\"12\"", "error" } },
        { f("2.5"), { "true", "2.5f", "2.5d", "2", "\"2.5\"", "error" } },
        { d("-3.9"), { "true", "-3.9f", "-3.9d", "-3", "\"-3.9\"", "error" } },
        { d("0.0"), { "false", "0f", "0d", "0", "\"0\"", "error" } },
        { b(true), { "true", "1f", "1d", "1", "\"true\"", "error" } },
        { b(false), { "false", "0f", "0d", "0", "\"false\"", "error" } },
        { typed("2011-01-10T14:45:13Z", XSD_DATE_TIME), { "error", "error", "error", "error", "error", "error" } },
        { typed("2011-01-10", XSD_DATE), { "error", "error", "error", "error", "error", "error" } },
        { typed("14:45:13", XSD_TIME), { "error", "error", "error", "error", "error", "error" } },
        { typed("--01", XSD_G_MONTH), { "error", "error", "error", "error", "error", "error" } },
        { typed("P1D", XSD_DURATION), { "error", "error", "error", "error", "error", "error" } },
        { v("u"), { "error", "error", "error", "error", "error", "error" } },
    };
    // 18 rows times 6 targets make 108 separate evaluations. The 6 must match the size of targets
    // and of each row, as neither index is checked.
    for (const auto& row : rows)
        for (size_t target = 0; target < 6; ++target)
            expectEvaluations({ { cast(targets[target], row.first), row.second[target] } });
}

// Strings go through the target datatype's lexical rules.
TEST_F(CastingFunctionsTest, StringsAreParsed) {
    // For integers a leading space passes but a trailing one does not, and 99999999999999999999
    // fails because it exceeds 2^63 - 1. Infinity is spelled INF in the input, while inff is the
    // inf of std::to_chars plus the float suffix. 1e40 is above the largest float, about 3.4e38,
    // and becomes infinity; 1e400 is beyond a double as well and is an error.
    expectEvaluations({
        { cast(XSD_INTEGER, s(" 12")), "12" },
        { cast(XSD_INTEGER, s("+12")), "12" },
        { cast(XSD_INTEGER, s("-0012")), "-12" },
        { cast(XSD_INTEGER, s("12 ")), "error" },
        { cast(XSD_INTEGER, s("")), "error" },
        { cast(XSD_INTEGER, s("1.5")), "error" },
        { cast(XSD_INTEGER, s("99999999999999999999")), "error" },
        { cast(XSD_INTEGER, s("-9223372036854775808")), SMALLEST },
        { cast(XSD_BOOLEAN, s("1")), "true" },
        { cast(XSD_BOOLEAN, s("0")), "false" },
        { cast(XSD_BOOLEAN, s("false")), "false" },
        { cast(XSD_BOOLEAN, s("TRUE")), "error" },
        { cast(XSD_BOOLEAN, s("")), "error" },
        { cast(XSD_FLOAT, s("INF")), "inff" },
        { cast(XSD_FLOAT, s("inf")), "error" },
        { cast(XSD_DOUBLE, s("0x1p3")), "error" },
        { cast(XSD_DOUBLE, s("nan")), "error" },
        { cast(XSD_FLOAT, s("1e40")), "inff" },
        { cast(XSD_FLOAT, s("1e400")), "error" },
        { cast(XSD_FLOAT, s("0.1")), "0.1f" },
        { cast(XSD_DOUBLE, s("0.1")), "0.1d" },
        { cast(XSD_DOUBLE, s("1e")), "error" },
        { cast(XSD_DOUBLE, s("")), "error" },
        { cast(XSD_DOUBLE, s("-INF")), "-infd" },
        { call("IRI", { s("x") }), "<x>" },
        { call("IRI", { s("") }), "<>" },
        { call("IRI", { iri("http://a") }), "error" },
        { call("IRI", { l("x", "en") }), "error" },
    });
}

// Numbers convert to one another; only an integer that 64 bits cannot hold
// is an error.
TEST_F(CastingFunctionsTest, NumbersConvert) {
    // The bounds are exact. 9223372036854775808 is 2^63, one above the largest integer, and fails;
    // 9223372036854774784 is 2^63 - 1024, the largest double below it, and passes. The float
    // nearest to -9.223372e18 is -2^63 itself, hence the digits of that result. 16777217 is 2^24 +
    // 1 and 9007199254740993 is 2^53 + 1; neither fits the target's mantissa, so each rounds to
    // the even neighbour one lower.
    expectEvaluations({
        { cast(XSD_INTEGER, d("3.9")), "3" },
        { cast(XSD_INTEGER, d("-3.9")), "-3" },
        { cast(XSD_INTEGER, d("-9223372036854775808")), SMALLEST },
        { cast(XSD_INTEGER, d("9223372036854774784")), "9223372036854774784" },
        { cast(XSD_INTEGER, f("-2.5")), "-2" },
        { cast(XSD_INTEGER, f("-9.223372e18")), "-9223372036854775808" },
        { cast(XSD_INTEGER, d("NaN")), "error" },
        { cast(XSD_INTEGER, f("NaN")), "error" },
        { cast(XSD_INTEGER, d("INF")), "error" },
        { cast(XSD_INTEGER, d("-INF")), "error" },
        { cast(XSD_INTEGER, f("-INF")), "error" },
        { cast(XSD_INTEGER, d("1e20")), "error" },
        { cast(XSD_INTEGER, d("1e19")), "error" },
        { cast(XSD_INTEGER, d("-1e19")), "error" },
        { cast(XSD_INTEGER, d("9223372036854775808")), "error" },
        { cast(XSD_INTEGER, f("1e19")), "error" },
        { cast(XSD_FLOAT, i(16777217)), "16777216f" },
        { cast(XSD_FLOAT, d("1.0e40")), "inff" },
        { cast(XSD_FLOAT, d("-1.0e40")), "-inff" },
        { cast(XSD_DOUBLE, f("0.1")), shortestDigits(static_cast<double>(0.1f)) + "d" },
        { cast(XSD_DOUBLE, i(9007199254740993)), "9007199254740992d" },
        { cast(XSD_BOOLEAN, d("NaN")), "false" },
        { cast(XSD_BOOLEAN, d("0.0e0")), "false" },
        { cast(XSD_BOOLEAN, i(2)), "true" },
        { cast(XSD_BOOLEAN, f("-0.5")), "true" },
    });
}

// The shortest digits that give the value back, as the dictionary writes
// floats and doubles.
TEST_F(CastingFunctionsTest, NumbersToStrings) {
    // These texts come from the cast and not from shortestDigits, which is why infinity reads INF
    // here and inf in other expectations. Small values switch to the exponent form between 0.0001,
    // printed in full, and 0.00001, printed as 1e-05. The float 16777217 prints as 16777216
    // because a float cannot hold the odd number.
    expectEvaluations({
        { cast(XSD_STRING, d("1.0e0")), "\"1\"" },
        { cast(XSD_STRING, d("0.1")), "\"0.1\"" },
        { cast(XSD_STRING, d("123456789.0")), "\"123456789\"" },
        { cast(XSD_STRING, d("0.0001")), "\"0.0001\"" },
        { cast(XSD_STRING, d("0.00001")), "\"1e-05\"" },
        { cast(XSD_STRING, d("123456")), "\"123456\"" },
        { cast(XSD_STRING, d("1234567")), "\"1234567\"" },
        { cast(XSD_STRING, d("51.5073509")), "\"51.5073509\"" },
        { cast(XSD_STRING, d("1e20")), "\"1e+20\"" },
        // The XML Schema forms, which read back as the same values.
        { cast(XSD_STRING, d("INF")), "\"INF\"" },
        { cast(XSD_STRING, d("-INF")), "\"-INF\"" },
        { cast(XSD_STRING, d("NaN")), "\"NaN\"" },
        { cast(XSD_STRING, d("-0.0")), "\"-0\"" },
        { cast(XSD_STRING, f("-INF")), "\"-INF\"" },
        { cast(XSD_STRING, f("NaN")), "\"NaN\"" },
        { cast(XSD_STRING, f("0.1")), "\"0.1\"" },
        { cast(XSD_STRING, f("16777217")), "\"16777216\"" },
        { cast(XSD_STRING, i(std::numeric_limits<int64_t>::min())), "\"" + SMALLEST + "\"" },
        { cast(XSD_STRING, l("abc", "en")), "\"abc@en\"" },
        // The same texts as STR.
        { call("STR", { d("123456789.0") }), "\"123456789\"" },
    });
}

}
