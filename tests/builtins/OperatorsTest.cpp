/*
 * Checks how the built-in operators evaluate and how operator expressions print. The evaluation
 * tests hand tables to expectEvaluations, each row pairing an expression with the text its result
 * should have, where "error" stands for no value and a trailing f or d marks a float or a double.
 * Arithmetic comes first, then the logical operators, equality and ordering. The printing tests
 * never evaluate: they build trees over variables and compare the printed text. The fixture only
 * adds shorthands for typed literals and the platform's NaN, and the tests share no state beyond
 * the two integer limits.
 */
#include <limits>

#include "BuiltinTestSupport.h"

namespace {

// Adds short forms for the two datatypes that the tables use most, so that a row stays on one
// line.
class OperatorsTest : public BuiltinTest {

protected:

    SmartPointer<const _Term> dateTime(const std::string& lexicalForm) { return typed(lexicalForm, XSD_DATE_TIME); }

    SmartPointer<const _Term> duration(const std::string& lexicalForm) { return typed(lexicalForm, XSD_DURATION); }

    // The platform's NaN from 0/0, whose sign bit the platform chooses.
    static std::string quietNaN() {
        // The volatile zero keeps the division from being folded at compile time. It runs on the
        // processor, as the evaluator's own 0/0 does, so both get the same sign bit; a folded NaN
        // could carry the other sign and print differently.
        volatile double zero = 0.0;
        // The d suffix is added by hand because the expected text of a double ends in it, as in
        // "1.5d".
        return shortestDigits(zero / zero) + "d";
    }

};

// -2^63, whose negation 2^63 does not fit into 64 bits. Negating it, dividing it by -1 or
// subtracting it from 0 therefore has no result, while dividing it by 1 does.
const int64_t SMALLEST = std::numeric_limits<int64_t>::min();
// 2^63 - 1. Its negation does fit and lies one above SMALLEST, which is why the tables may write
// -LARGEST but not -SMALLEST.
const int64_t LARGEST = std::numeric_limits<int64_t>::max();

// Integer division drops the fraction towards zero, so -7 / 2 is -3 and not the -4 that rounding
// down would give. The rows at the limits come in pairs, the last result that fits against the
// first that does not: LARGEST - 1 plus 1 is a value, LARGEST plus 1 an error.
TEST_F(OperatorsTest, IntegerArithmeticTruncatesAndFailsBeyond64Bits) {
    // The large factors are powers of two: 4611686018427387904 is 2^62, so times -2 it lands
    // exactly on -2^63 and fits, while 4294967296 is 2^32 and its square 2^64 does not. A product
    // can thus wrap to 0, which a check on the sign of the result alone would miss.
    expectEvaluations({
        { op("add", i(2), i(3)), "5" },
        { op("subtract", i(2), i(3)), "-1" },
        { op("multiply", i(-4), i(3)), "-12" },
        { op("divide", i(7), i(2)), "3" },
        { op("divide", i(-7), i(2)), "-3" },
        { op("divide", i(7), i(-2)), "-3" },
        { un("numeric-unary-minus", i(5)), "-5" },
        { un("numeric-unary-plus", i(5)), "5" },
        // The results at the edges of 64 bits are values.
        { op("add", i(LARGEST - 1), i(1)), std::to_string(LARGEST) },
        { op("add", i(SMALLEST), i(LARGEST)), "-1" },
        { op("subtract", i(SMALLEST + 1), i(1)), std::to_string(SMALLEST) },
        { op("subtract", i(-1), i(LARGEST)), std::to_string(SMALLEST) },
        { op("multiply", i(4611686018427387904), i(-2)), std::to_string(SMALLEST) },
        { op("multiply", i(-1), i(LARGEST)), std::to_string(-LARGEST) },
        { un("numeric-unary-minus", i(LARGEST)), std::to_string(-LARGEST) },
        // Results beyond 64 bits are errors, never wrapped into another
        // number: 2^63, 2^64 - 2, -2^63 - 1 and 2^63 again.
        { op("add", i(LARGEST), i(1)), "error" },
        { op("add", i(SMALLEST), i(-1)), "error" },
        { op("multiply", i(LARGEST), i(2)), "error" },
        { op("multiply", i(SMALLEST), i(-1)), "error" },
        { op("multiply", i(4294967296), i(4294967296)), "error" },
        { op("subtract", i(SMALLEST), i(1)), "error" },
        { op("subtract", i(-LARGEST), i(2)), "error" },
        { op("subtract", i(0), i(SMALLEST)), "error" },
        { un("numeric-unary-minus", i(SMALLEST)), "error" },
        // An error of the inner operation is the outer one's.
        { op("subtract", op("add", i(LARGEST), i(1)), i(1)), "error" },
        // No value: a zero divisor, and the one quotient beyond 64 bits.
        { op("divide", i(7), i(0)), "error" },
        { op("divide", i(0), i(0)), "error" },
        { op("divide", i(SMALLEST), i(-1)), "error" },
        { op("divide", i(SMALLEST), i(1)), std::to_string(SMALLEST) },
    });
}

// Operands of different numeric types are first brought to the higher one, in the order integer,
// float, double, and the result has that type. Division by zero is an error only between two
// integers; once a float or double takes part it gives an infinity or NaN.
TEST_F(OperatorsTest, NumbersMeetInTheHigherType) {
    // The rows with 16777217 show where the conversion loses a digit. In single precision it
    // becomes 16777216, so the sum with the float 16777216 is 33554432, while in double precision
    // it is 33554433. The same loss makes "<=" and ">=" both true, yet "=" stays false because it
    // compares identity and does not convert. Identity also keeps -0 and 0 apart.
    expectEvaluations({
        { op("divide", i(7), d("0.0")), "infd" },
        { op("divide", i(-7), d("0.0")), "-infd" },
        { op("divide", d("0.0"), d("0.0")), quietNaN() },
        { op("divide", f("1"), f("0")), "inff" },
        { op("add", i(1), d("0.5")), "1.5d" },
        { op("multiply", f("0.5"), d("3")), "1.5d" },
        { op("subtract", f("2.5"), i(1)), "1.5f" },
        { op("divide", i(1), f("4")), "0.25f" },
        // An integer meets a float in single precision: 2^24 + 1 becomes 2^24.
        { op("add", i(16777217), f("16777216")), "33554432f" },
        { op("add", i(16777217), d("16777216")), "33554433d" },
        { op("less-equal-than", i(16777217), f("16777216")), "true" },
        { op("greater-equal-than", i(16777217), f("16777216")), "true" },
        { op("less-than", i(16777217), f("16777216")), "false" },
        { op("less-than", i(16777216), d("16777217")), "true" },
        { op("equal", i(16777217), f("16777216")), "false" },
        { un("numeric-unary-minus", f("0")), "-0f" },
        { un("numeric-unary-minus", d("2.5")), "-2.5d" },
        { un("numeric-unary-plus", f("2.5")), "2.5f" },
        { op("equal", un("numeric-unary-minus", f("0")), f("0")), "false" },
    });
}

// Beyond numbers, the one combination here that has a value is a dateTime plus a duration, in that
// order. Swapped operands, a date in place of the dateTime, subtraction and the sum of two
// durations are all errors. Unary plus still checks its operand, so a string is refused although
// the sign would change nothing.
TEST_F(OperatorsTest, ArithmeticOnOtherTypes) {
    // Adding a month to 31 January gives 28 February: the day is cut back to the last one of the
    // shorter month and does not run over into March. An hour added to 23:30 does carry into the
    // next day, and a dateTime without a time zone stays without one.
    expectEvaluations({
        { op("add", dateTime("2011-01-31T10:00:00Z"), duration("P1M")), "\"2011-02-28T10:00:00Z\"^^dateTime" },
        { op("add", dateTime("2011-01-10T23:30:00"), duration("PT1H")), "\"2011-01-11T00:30:00\"^^dateTime" },
        { op("add", duration("P1M"), dateTime("2011-01-31T10:00:00Z")), "error" },
        { op("add", typed("2011-01-10", XSD_DATE), duration("P1D")), "error" },
        { op("subtract", dateTime("2011-01-10T10:00:00Z"), duration("P1D")), "error" },
        { op("subtract", dateTime("2011-01-10T10:00:00Z"), dateTime("2011-01-09T10:00:00Z")), "error" },
        { op("add", duration("P1D"), duration("P1D")), "error" },
        // A year beyond what the time line holds has no value.
        { op("add", dateTime("292000000-01-01T00:00:00Z"), duration("P100000000Y")), "error" },
        { op("add", s("1"), i(1)), "error" },
        { op("add", b(true), i(1)), "error" },
        { op("multiply", iri("http://a"), i(1)), "error" },
        { un("numeric-unary-plus", s("1")), "error" },
        { un("numeric-unary-minus", b(true)), "error" },
        { op("add", v("u"), i(1)), "error" },
        { op("add", i(1), v("u")), "error" },
        { un("numeric-unary-minus", v("u")), "error" },
    });
}

// Both sides are always evaluated, and an error on either is an error.
TEST_F(OperatorsTest, LogicalOperators) {
    // 1 / 0 between integers has no value, so this operand yields an error wherever it is
    // evaluated. It stands on the left and on the right below to show that neither side is
    // skipped.
    const Expression failing = op("divide", i(1), i(0));
    // Operands are turned into truth values first. A non-empty string and a non-zero number count
    // as true; the empty string, 0 and NaN count as false. IRIs, dates and unbound variables have
    // no truth value and give an error, even where the other side would already settle the result,
    // as in true || ?u.
    expectEvaluations({
        { op("logical-or", b(true), b(false)), "true" },
        { op("logical-or", b(false), b(false)), "false" },
        { op("logical-and", b(true), b(false)), "false" },
        { op("logical-and", b(true), s("x")), "true" },
        { op("logical-and", i(1), d("2")), "true" },
        { op("logical-or", b(true), failing), "error" },
        { op("logical-or", failing, b(true)), "error" },
        { op("logical-and", b(false), failing), "error" },
        { op("logical-or", b(true), v("u")), "error" },
        { op("logical-or", b(true), iri("http://a")), "error" },
        { un("logical-not", b(true)), "false" },
        { un("logical-not", s("")), "true" },
        { un("logical-not", i(0)), "true" },
        { un("logical-not", d("NaN")), "true" },
        { un("logical-not", iri("http://a")), "error" },
        { un("logical-not", v("u")), "error" },
        { un("logical-not", typed("2011-01-10", XSD_DATE)), "error" },
    });
}

// Two values are equal when datatype and stored value are the same, with no numeric conversion: 1
// and 1.0d differ. Spelling does not matter once a literal is parsed, so "02" equals 2 and a byte
// 2 equals an integer 2, but the letter case of a language tag does. NaN is the exception, unequal
// even to itself.
TEST_F(OperatorsTest, EqualityIsIdentity) {
    // Where both operands evaluate, "!=" gives the opposite of "=", for NaN and unbound operands
    // too; an error in an operand is an error for both. The time zone rows set identity against
    // order: 14:00Z and 09:00-05:00 are one instant, so "<=" and ">=" hold, while "=" is false
    // because the stored zones differ.
    expectEvaluations({
        { op("equal", i(1), d("1.0")), "false" },
        { op("not-equal", i(1), d("1.0")), "true" },
        { op("equal", i(2), typed("02", XSD_INTEGER)), "true" },
        { op("equal", typed("2", XSD_BYTE), i(2)), "true" },
        { op("equal", s("a"), l("a", "en")), "false" },
        { op("equal", l("a", "en"), l("a", "EN")), "false" },
        { op("equal", iri("http://a"), iri("http://a")), "true" },
        { op("equal", iri("http://a"), s("http://a")), "false" },
        // A NaN equals nothing, itself included, and differs from
        // everything, whatever its bits.
        { op("equal", d("NaN"), d("NaN")), "false" },
        { op("not-equal", d("NaN"), d("NaN")), "true" },
        { op("equal", f("NaN"), f("NaN")), "false" },
        { op("equal", op("divide", d("0"), d("0")), d("NaN")), "false" },
        { op("not-equal", f("NaN"), f("NaN")), "true" },
        { op("equal", d("NaN"), i(1)), "false" },
        { op("not-equal", d("NaN"), d("INF")), "true" },
        // The same instant written in two time zones.
        { op("equal", dateTime("2011-01-10T14:00:00Z"), dateTime("2011-01-10T09:00:00-05:00")), "false" },
        { op("less-equal-than", dateTime("2011-01-10T14:00:00Z"), dateTime("2011-01-10T09:00:00-05:00")), "true" },
        { op("greater-equal-than", dateTime("2011-01-10T14:00:00Z"), dateTime("2011-01-10T09:00:00-05:00")), "true" },
        // Unbound operands take part as values of datatype ID 0.
        { op("equal", v("u"), v("w")), "true" },
        { op("equal", v("u"), i(1)), "false" },
        { op("not-equal", v("u"), v("w")), "false" },
        { op("not-equal", i(1), v("u")), "true" },
        { op("equal", op("divide", i(1), i(0)), i(1)), "error" },
        { op("not-equal", i(1), op("divide", i(1), i(0))), "error" },
    });
}

// Four false results and four errors mean different things. Values of an ordered datatype that
// cannot be ranked, such as NaN against 1 or one month against 30 days, compare as false under
// every operator. Datatypes without an order, and pairs from different kinds such as a boolean and
// an integer, give an error.
TEST_F(OperatorsTest, Ordering) {
    // The position in this list is also the position in each row's result list, so reordering the
    // names means reordering all the rows. A tagged literal is ordered by its text, '@' and tag
    // together: "abc@en" comes after "abc" and after "abc@", and before "abc@fr".
    const std::vector<std::string> ordering = { "less-than", "less-equal-than", "greater-than", "greater-equal-than" };
    // For each pair, the four results in that order.
    const std::vector<std::pair<std::pair<SmartPointer<const _Term>, SmartPointer<const _Term>>, std::vector<std::string>>> pairs = {
        { { i(1), i(2) }, { "true", "true", "false", "false" } },
        { { i(2), i(2) }, { "false", "true", "false", "true" } },
        { { i(1), d("1.0") }, { "false", "true", "false", "true" } },
        { { f("1.5"), i(1) }, { "false", "false", "true", "true" } },
        { { d("NaN"), i(1) }, { "false", "false", "false", "false" } },
        { { i(1), d("NaN") }, { "false", "false", "false", "false" } },
        { { d("-INF"), i(SMALLEST) }, { "true", "true", "false", "false" } },
        { { s("abc"), s("abd") }, { "true", "true", "false", "false" } },
        { { s("abc"), s("abc1") }, { "true", "true", "false", "false" } },
        { { s("abc"), s("abc") }, { "false", "true", "false", "true" } },
        { { s(""), s("a") }, { "true", "true", "false", "false" } },
        // Bytes are unsigned: é (0xC3 0xA9) after z.
        { { s("\xC3\xA9"), s("z") }, { "false", "false", "true", "true" } },
        // The digit 1 (0x31) orders below the '@' (0x40) of the tag.
        { { l("abc", "en"), l("abc1", "en") }, { "false", "false", "true", "true" } },
        { { l("abc", "en"), s("abc") }, { "false", "false", "true", "true" } },
        { { s("abc"), l("abc", "en") }, { "true", "true", "false", "false" } },
        { { s("abc@"), l("abc", "en") }, { "true", "true", "false", "false" } },
        { { l("abc", "en"), l("abc", "fr") }, { "true", "true", "false", "false" } },
        { { b(false), b(true) }, { "true", "true", "false", "false" } },
        { { b(true), b(true) }, { "false", "true", "false", "true" } },
        { { dateTime("2011-01-10T14:00:00Z"), dateTime("2011-01-10T15:00:00Z") }, { "true", "true", "false", "false" } },
        // One side without a time zone, less than 14 hours apart: incomparable.
        { { dateTime("2011-01-10T14:00:00"), dateTime("2011-01-10T15:00:00Z") }, { "false", "false", "false", "false" } },
        { { dateTime("2011-01-10T00:00:00"), dateTime("2011-01-11T15:00:00Z") }, { "true", "true", "false", "false" } },
        { { duration("PT1H"), duration("PT2H") }, { "true", "true", "false", "false" } },
        { { duration("P1M"), duration("P30D") }, { "false", "false", "false", "false" } },
        { { duration("P1D"), duration("PT24H") }, { "false", "true", "false", "true" } },
        // No order at all.
        { { typed("2011-01-10", XSD_DATE), typed("2011-01-11", XSD_DATE) }, { "error", "error", "error", "error" } },
        { { typed("12:00:00", XSD_TIME), typed("13:00:00", XSD_TIME) }, { "error", "error", "error", "error" } },
        { { typed("2011", XSD_G_YEAR), typed("2012", XSD_G_YEAR) }, { "error", "error", "error", "error" } },
        { { dateTime("2011-01-10T14:00:00Z"), duration("P1D") }, { "error", "error", "error", "error" } },
        { { b(true), i(1) }, { "error", "error", "error", "error" } },
        { { i(1), s("1") }, { "error", "error", "error", "error" } },
        { { iri("http://a"), iri("http://b") }, { "error", "error", "error", "error" } },
        { { bnode("a"), bnode("b") }, { "error", "error", "error", "error" } },
        { { v("u"), i(1) }, { "error", "error", "error", "error" } },
        { { i(1), v("u") }, { "error", "error", "error", "error" } },
    };
    // Each row must hold four results, since the inner loop indexes them without a bounds check.
    // Rows go to expectEvaluations one at a time because every expression is built from the
    // operator name and the two operands.
    for (const auto& pair : pairs)
        for (size_t index = 0; index < ordering.size(); ++index)
            expectEvaluations({ { op(ordering[index], pair.first.first, pair.first.second), pair.second[index] } });
}

// ---- Printing.

TEST_F(OperatorsTest, PrintingBracketsByPrecedence) {
    // The variables stay unbound; only the shape of the tree matters for printing.
    const Expression a = v("a");
    const Expression b = v("b");
    const Expression c = v("c");
    // An operand is bracketed when it binds more loosely than its operator. On the right it is
    // bracketed at equal strength too, so a - (b - c) keeps its brackets while (a - b) - c loses
    // them. The same holds for a + (b + c), whose value would often not change, because the text
    // has to give back the same tree. "!" binds more loosely than "=", hence (!?a) = ?b, and
    // function calls bind tightest and need no brackets.
    const std::vector<std::pair<Expression, std::string>> cases = {
        { op("subtract", op("subtract", a, b), c), "?a - ?b - ?c" },
        { op("subtract", a, op("subtract", b, c)), "?a - (?b - ?c)" },
        { op("add", a, op("add", b, c)), "?a + (?b + ?c)" },
        { op("multiply", un("numeric-unary-minus", a), b), "-?a * ?b" },
        { op("equal", un("logical-not", a), b), "(!?a) = ?b" },
        { un("logical-not", op("logical-and", a, b)), "!(?a && ?b)" },
        { op("logical-or", a, op("logical-and", b, c)), "?a || ?b && ?c" },
        { op("logical-and", op("logical-or", a, b), c), "(?a || ?b) && ?c" },
        { op("multiply", op("add", a, b), c), "(?a + ?b) * ?c" },
        { op("add", op("multiply", a, b), c), "?a * ?b + ?c" },
        { op("divide", a, op("multiply", b, c)), "?a / (?b * ?c)" },
        { op("less-than", op("add", a, b), c), "?a + ?b < ?c" },
        { op("logical-or", op("logical-or", a, b), c), "?a || ?b || ?c" },
        { op("greater-than", a, i(5)), "?a > 5" },
        { op("add", call("STRLEN", { a }), b), "<STRLEN>(?a) + ?b" },
        // Where precedence alone would not read back: a comparison left of a
        // comparison, operators under "!", a unary operator under unary
        // "+" or "-".
        { op("equal", op("less-than", a, b), c), "(?a < ?b) = ?c" },
        { op("equal", a, op("less-than", b, c)), "?a = (?b < ?c)" },
        { un("logical-not", op("equal", a, b)), "!(?a = ?b)" },
        { un("logical-not", op("add", a, b)), "!(?a + ?b)" },
        { un("logical-not", un("logical-not", a)), "!(!?a)" },
        { un("logical-not", un("numeric-unary-minus", a)), "!(-?a)" },
        { un("numeric-unary-minus", un("numeric-unary-minus", a)), "-(-?a)" },
        { un("numeric-unary-plus", un("numeric-unary-minus", a)), "+(-?a)" },
        { un("numeric-unary-minus", op("add", a, b)), "-(?a + ?b)" },
        { un("numeric-unary-minus", call("ABS", { a })), "-<ABS>(?a)" },
        { op("subtract", a, un("numeric-unary-minus", b)), "?a - -?b" },
    };
    // Compares the whole text, so spacing counts as well: the blank in "?a - -?b" keeps the two
    // minus signs apart.
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.second, printed(testCase.first));
}

// An operator name called with another number of arguments cannot be
// compiled, but it still prints, as a function, which reads back as the
// same call (reading operands that are not there would run off the call).
TEST_F(OperatorsTest, OperatorNamesWithOtherArgumentCountsPrintAsFunctions) {
    // One variable is enough, as the number of arguments is what varies.
    const Expression a = v("a");
    // The full name is passed to call, which takes a list of any length, whereas op and un fix the
    // count at two and one.
    EXPECT_EQ("<internal$add>(?a)", printed(call("internal$add", { a })));
    EXPECT_EQ("<internal$add>()", printed(call("internal$add", {})));
    // A surplus argument switches to function form as a missing one does. Printing only the first
    // two as ?a + ?a would lose the third.
    EXPECT_EQ("<internal$add>(?a, ?a, ?a)", printed(call("internal$add", { a, a, a })));
    EXPECT_EQ("<internal$logical-not>()", printed(call("internal$logical-not", {})));
    EXPECT_EQ("<internal$logical-not>(?a, ?a)", printed(call("internal$logical-not", { a, a })));
    // Compilation does check the count, and its message names the operator by its symbol and not
    // by the internal name that is printed above.
    EXPECT_EQ("Invalid number of arguments (1) for binary operator '+'.", compilationError(call("internal$add", { a })));
    EXPECT_EQ("Invalid number of arguments (0) for unary operator '!'.", compilationError(call("internal$logical-not", {})));
}

}
