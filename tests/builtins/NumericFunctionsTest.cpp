/*
 * Checks numeric functions for their values, their result type and the arguments they refuse.
 * Where the digits depend on the floating-point library, the expectation calls the matching std
 * function and passes its value through shortestDigits. The rows end in expectEvaluations, where
 * the suffix f or d also fixes the precision of the result.
 */
#include <cmath>
#include <limits>

#include "BuiltinTestSupport.h"

namespace {

// Prefix of the longer names, under which the absolute value and rounding functions are called as
// well.
const std::string FN = "http://www.w3.org/2005/xpath-functions#";

class NumericFunctionsTest : public BuiltinTest {
};

TEST_F(NumericFunctionsTest, AbsRoundCeilFloor) {
    // ABS of -2^63 would be 2^63, one more than int64_t holds. Halves round away from zero, so
    // -2.5 gives -3, where rounding up would give -2. CEIL of -0.5 is negative zero, and the text
    // keeps its sign. The result has the argument's type, so integers stay integers.
    expectEvaluations({
        { call("ABS", { i(-5) }), "5" },
        { call("ABS", { i(5) }), "5" },
        { call("ABS", { i(std::numeric_limits<int64_t>::max()) }), std::to_string(std::numeric_limits<int64_t>::max()) },
        { call("ABS", { i(-std::numeric_limits<int64_t>::max()) }), std::to_string(std::numeric_limits<int64_t>::max()) },
        // The magnitude of the smallest integer is beyond 64 bits.
        { call("ABS", { i(std::numeric_limits<int64_t>::min()) }), "error" },
        { call("ABS", { d("-2.5") }), "2.5d" },
        { call("ABS", { f("-2.5") }), "2.5f" },
        { call("ABS", { d("-INF") }), "infd" },
        // Both zeros give positive zero, and a NaN of either sign the
        // positive NaN.
        { call("ABS", { un("numeric-unary-minus", d("0")) }), "0d" },
        { call("ABS", { d("-0.0e0") }), "0d" },
        { call("ABS", { d("0") }), "0d" },
        { call("ABS", { f("-0") }), "0f" },
        { call("ABS", { un("numeric-unary-minus", f("0")) }), "0f" },
        { call("ABS", { un("numeric-unary-minus", d("NaN")) }), "nand" },
        { call("ABS", { d("NaN") }), "nand" },
        { call("ABS", { f("NaN") }), "nanf" },
        { call("ROUND", { d("2.5") }), "3d" },
        { call("ROUND", { d("-2.5") }), "-3d" },
        { call("ROUND", { d("0.5") }), "1d" },
        { call("ROUND", { f("2.5") }), "3f" },
        { call("ROUND", { i(7) }), "7" },
        { call("CEIL", { d("-0.5") }), "-0d" },
        { call("CEIL", { f("1.2") }), "2f" },
        { call("CEIL", { i(-3) }), "-3" },
        { call("FLOOR", { d("-0.5") }), "-1d" },
        { call("FLOOR", { f("1.8") }), "1f" },
        { call("FLOOR", { i(4) }), "4" },
        { call(FN + "numeric-abs", { i(-2) }), "2" },
        { call(FN + "numeric-round", { d("1.5") }), "2d" },
        { call(FN + "numeric-ceil", { d("1.5") }), "2d" },
        { call(FN + "numeric-floor", { d("1.5") }), "1d" },
    });
}

// The library functions in the argument's precision; integers as doubles.
TEST_F(NumericFunctionsTest, LibraryFunctions) {
    // An argument outside a function's domain is no error: SQRT and LOG of -1 give NaN, and LOG of
    // 0 gives negative infinity. The expected NaN is computed as well, because the text shows its
    // sign and that is up to the library. EXP of 1000 exceeds a double and gives infinity. The
    // literal 1.0f selects the float overload, whose digits differ from the double's.
    expectEvaluations({
        { call("SQRT", { i(4) }), "2d" },
        { call("SQRT", { f("2.25") }), "1.5f" },
        { call("SQRT", { i(-1) }), shortestDigits(std::sqrt(-1.0)) + "d" },
        { call("LOG", { i(0) }), "-infd" },
        { call("LOG", { i(-1) }), shortestDigits(std::log(-1.0)) + "d" },
        { call("ASIN", { i(2) }), shortestDigits(std::asin(2.0)) + "d" },
        { call("EXP", { i(1000) }), "infd" },
        { call("EXP", { f("1") }), shortestDigits(std::exp(1.0f)) + "f" },
        { call("EXP", { i(0) }), "1d" },
        { call("LOG10", { i(1000) }), "3d" },
        { call("LOG10", { f("100") }), "2f" },
        { call("SIN", { d("0") }), "0d" },
        { call("SIN", { f("1") }), shortestDigits(std::sin(1.0f)) + "f" },
        { call("COS", { i(0) }), "1d" },
        { call("TAN", { d("1") }), shortestDigits(std::tan(1.0)) + "d" },
        { call("ACOS", { i(1) }), "0d" },
        { call("ATAN", { f("1") }), shortestDigits(std::atan(1.0f)) + "f" },
        { call("ATAN", { i(1) }), shortestDigits(std::atan(1.0)) + "d" },
    });
}

TEST_F(NumericFunctionsTest, Atan2AndPow) {
    // With no double among the arguments the expected atan2(1, 1) is computed in double and then
    // narrowed: 0.7853981633974483 becomes 0.7853982f. POW of -8 and 1/3 is NaN, not -2, since
    // std::pow has no real result for a negative base and a fractional exponent. A third argument
    // to POW is ignored.
    expectEvaluations({
        // Rounded to a float unless an argument is a double.
        { call("ATAN2", { i(1), i(1) }), shortestDigits(static_cast<float>(std::atan2(1.0, 1.0))) + "f" },
        { call("ATAN2", { i(1), f("1") }), shortestDigits(static_cast<float>(std::atan2(1.0, 1.0))) + "f" },
        { call("ATAN2", { i(1), d("1.0e0") }), shortestDigits(std::atan2(1.0, 1.0)) + "d" },
        { call("ATAN2", { d("0.0e0"), i(-1) }), shortestDigits(std::atan2(0.0, -1.0)) + "d" },
        // Always a double.
        { call("POW", { i(2), i(10) }), "1024d" },
        { call("POW", { f("2"), f("0.5") }), shortestDigits(std::pow(2.0, 0.5)) + "d" },
        { call("POW", { i(0), i(-1) }), "infd" },
        { call("POW", { i(-8), op("divide", d("1.0e0"), i(3)) }), shortestDigits(std::pow(-8.0, 1.0 / 3)) + "d" },
        { call("POW", { i(2), i(10), i(99) }), "1024d" },
        { call("POW", { s("2"), i(10) }), "error" },
        { call("POW", { i(2), v("u") }), "error" },
        { call("ATAN2", { b(true), i(1) }), "error" },
    });
}

TEST_F(NumericFunctionsTest, OnlyNumbersAreAccepted) {
    // Eight samples that are not numbers, from a string that looks like one to an unbound
    // variable.
    const std::vector<SmartPointer<const _Term>> others = { s("2"), l("2", "en"), b(true), iri("http://a"), bnode("b"), typed("2011-01-10", XSD_DATE),
        typed("P1D", XSD_DURATION), v("u") };
    const std::vector<std::string> functions = { "ABS", "ROUND", "CEIL", "FLOOR", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "EXP", "LOG", "LOG10", "SQRT" };
    // 14 functions times 8 samples make 112 cases, and each must give error, not UNDEF or a
    // converted number.
    for (const std::string& function : functions)
        for (const SmartPointer<const _Term>& other : others)
            expectEvaluations({ { call(function, { other }), "error" } });
    // An error inside the argument passes through, and a surplus argument is ignored. An xsd:byte
    // is accepted as an integer, so -3 gives the integer 3.
    expectEvaluations({
        { call("ABS", { op("divide", i(1), i(0)) }), "error" },
        { call("ABS", { i(-3), s("surplus") }), "3" },
        { call("ABS", { typed("-3", XSD_BYTE) }), "3" },
    });
}

}
