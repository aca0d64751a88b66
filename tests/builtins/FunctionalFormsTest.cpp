/*
 * Checks the forms that have their own rules for errors and undefined values: BOUND, IF, COALESCE,
 * sameTerm and the two list membership tests. Many rows place a failing division or an unbound
 * variable in different argument positions. The expected text then shows whether that argument
 * counted, and whether an error, UNDEF or a value came out.
 */
#include "BuiltinTestSupport.h"

namespace {

class FunctionalFormsTest : public BuiltinTest {

protected:

    // Compiles normally and fails only when evaluated, so it works as a probe: a result other than
    // error shows that the argument was skipped or its error absorbed.
    Expression divideByZero() { return op("divide", i(1), i(0)); }

};

TEST_F(FunctionalFormsTest, Bound) {
    // The last row rests on COALESCE stopping at the unbound x with an undefined value, which
    // BOUND reports as false although a 1 follows.
    expectEvaluations({
        { call("BOUND", { v("x") }), "false" },
        { call("BOUND", { v("x") }), "true", { { "x", iri("http://a") } } },
        { call("BOUND", { i(1) }), "true" },
        { call("BOUND", { divideByZero() }), "error" },
        { call("BOUND", { call("COALESCE", { v("x"), i(1) }) }), "false" },
    });
}

TEST_F(FunctionalFormsTest, If) {
    // A condition that is unbound, an IRI or failing makes the whole IF an error, while NaN counts
    // as false.
    expectEvaluations({
        { call("IF", { v("c"), i(1), i(2) }), "error" },
        { call("IF", { iri("http://a"), i(1), i(2) }), "error" },
        { call("IF", { i(0), i(1), i(2) }), "2" },
        { call("IF", { s("x"), i(1), i(2) }), "1" },
        { call("IF", { s(""), i(1), i(2) }), "2" },
        { call("IF", { b(true), i(1), i(2) }), "1" },
        { call("IF", { d("NaN"), i(1), i(2) }), "2" },
        { call("IF", { divideByZero(), i(1), i(2) }), "error" },
        // Only the branch taken counts.
        { call("IF", { b(true), divideByZero(), i(2) }), "error" },
        { call("IF", { b(false), divideByZero(), i(2) }), "2" },
        { call("IF", { b(true), v("u"), i(2) }), "UNDEF" },
    });
}

TEST_F(FunctionalFormsTest, Coalesce) {
    // Failing arguments are passed over until one succeeds; if all fail, as with the division and
    // STRLEN of the integer 3, so does the call.
    expectEvaluations({
        // An unbound variable stops COALESCE with the undefined value.
        { call("COALESCE", { v("x"), i(1) }), "UNDEF" },
        { call("COALESCE", { divideByZero(), i(2) }), "2" },
        { call("COALESCE", { divideByZero(), call("STRLEN", { i(3) }) }), "error" },
        { call("COALESCE", { s("a") }), "\"a\"" },
        { call("COALESCE", { divideByZero(), v("x") }), "\"b\"", { { "x", s("b") } } },
    });
}

TEST_F(FunctionalFormsTest, SameTerm) {
    // The datatype is part of the term, so 1 and 1.0e0 differ though numerically equal. Two
    // unbound variables count as the same term.
    expectEvaluations({
        { call("sameTerm", { i(1), d("1.0e0") }), "false" },
        { call("sameTerm", { s("ab"), s("ab") }), "true" },
        { call("sameTerm", { s("ab"), l("ab", "en") }), "false" },
        { call("sameTerm", { v("x"), v("y") }), "true" },
        { call("sameTerm", { v("x"), i(1) }), "false" },
        // NaN is one term, whatever bits a computation gives it; the float
        // NaN is another.
        { call("sameTerm", { d("NaN"), d("NaN") }), "true" },
        { call("sameTerm", { op("divide", d("0"), d("0")), d("NaN") }), "true" },
        { call("sameTerm", { un("numeric-unary-minus", f("NaN")), f("NaN") }), "true" },
        { call("sameTerm", { f("NaN"), d("NaN") }), "false" },
        // The dictionary keeps one zero; a computed negative zero differs.
        { call("sameTerm", { d("0.0"), un("numeric-unary-minus", d("0.0")) }), "false" },
        // Two lexical forms of one integer are one value.
        { call("sameTerm", { i(5), typed("005", XSD_INTEGER) }), "true" },
        { call("sameTerm", { divideByZero(), i(1) }), "error" },
        { call("sameTerm", { i(1), divideByZero() }), "error" },
    });
}

TEST_F(FunctionalFormsTest, InAndNotIn) {
    // The first argument is the value tested and the rest form the list, so in({ i(2) }) tests
    // against an empty list.
    const auto in = [this](const std::vector<Expression>& arguments) { return call("internal$in", arguments); };
    const auto notIn = [this](const std::vector<Expression>& arguments) { return call("internal$not-in", arguments); };
    // The list is walked from the left and the first match or error decides: 2 in (2, 1/0) is
    // true, but 2 in (1/0, 2) is an error.
    expectEvaluations({
        { in({ i(2), i(2), divideByZero() }), "true" },
        { in({ i(2), divideByZero(), i(2) }), "error" },
        { in({ i(2) }), "false" },
        { notIn({ i(2) }), "true" },
        { in({ i(1), d("1.0e0") }), "false" },
        { notIn({ i(1), d("1.0e0") }), "true" },
        { in({ i(2), i(1), i(3) }), "false" },
        { notIn({ i(2), i(1), i(2) }), "false" },
        { notIn({ i(2), divideByZero(), i(1) }), "error" },
        // An unbound tested value is an error; an unbound element is skipped.
        { in({ v("x"), i(1) }), "error" },
        { notIn({ v("x") }), "error" },
        { in({ i(1), v("u"), i(1) }), "true" },
        { notIn({ i(1), v("u") }), "true" },
        { in({ v("x"), s("a"), s("b") }), "true", { { "x", s("b") } } },
    });
}

}
