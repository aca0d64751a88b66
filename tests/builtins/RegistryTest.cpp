/*
 * Checks the registry that maps function and operator names to their descriptors, and what depends
 * on it: argument counts, evaluation of compiled trees, and printing. One table lists every
 * expected name, and the first two tests walk it to compare it with the registry in both
 * directions and to compile calls with too few, enough and too many arguments. Two extra
 * descriptors under a shared test name are registered before the tests run, so the comparison
 * leaves out names with that prefix. The remaining tests cover lookup of unknown names, changing
 * bindings and the text of calls, existence tests, filters and binds.
 */
#include <set>
#include <sstream>

#include "BuiltinTestSupport.h"

namespace {

// Must stay above REGISTRATIONS, which builds names from it during initialisation; within one file
// such constants are initialised from top to bottom.
const std::string FN = "http://www.w3.org/2005/xpath-functions#";

// One row of expectations. The tests derive the calls they compile and the exact error messages
// from it.
struct Registration {
    std::string name;
    // 1000 for functions, which never need brackets as operands; operators range from 100 for "||"
    // to 900 for the unary signs, a higher number binding tighter.
    size_t precedence;
    uint64_t minArguments;
    uint64_t maxArguments;      // ANY_NUMBER_OF_ARGUMENTS for any
    // Also decides how the count is checked: with a symbol, both too few and too many arguments
    // are refused, and the message quotes the symbol in place of the name.
    const char* operatorSymbol; // null for functions
};

const uint64_t ANY = ANY_NUMBER_OF_ARGUMENTS;

// Every name the readers may produce, with its printing precedence and the
// argument counts it takes.
const std::vector<Registration> REGISTRATIONS = {
    { "BOUND", 1000, 1, 1, nullptr }, { "IF", 1000, 3, 3, nullptr }, { "COALESCE", 1000, 1, ANY, nullptr }, { "sameTerm", 1000, 2, 2, nullptr },
    { "internal$in", 1000, 1, ANY, nullptr }, { "internal$not-in", 1000, 1, ANY, nullptr },
    { "isIRI", 1000, 1, 1, nullptr }, { "isURI", 1000, 1, 1, nullptr }, { "isBlank", 1000, 1, 1, nullptr }, { "isLiteral", 1000, 1, 1, nullptr },
    { "isNumeric", 1000, 1, 1, nullptr }, { "STR", 1000, 1, 1, nullptr }, { "LANG", 1000, 1, 1, nullptr }, { "DATATYPE", 1000, 1, 1, nullptr },
    { "STRDT", 1000, 2, 2, nullptr }, { "STRLANG", 1000, 2, 2, nullptr },
    { "internal$logical-or", 100, 2, 2, "||" }, { "internal$logical-and", 200, 2, 2, "&&" }, { "internal$logical-not", 300, 1, 1, "!" },
    { "internal$equal", 400, 2, 2, "=" }, { "internal$not-equal", 400, 2, 2, "!=" }, { "internal$less-than", 400, 2, 2, "<" },
    { "internal$less-equal-than", 400, 2, 2, "<=" }, { "internal$greater-than", 400, 2, 2, ">" }, { "internal$greater-equal-than", 400, 2, 2, ">=" },
    { "internal$add", 500, 2, 2, "+" }, { "internal$subtract", 500, 2, 2, "-" }, { "internal$multiply", 600, 2, 2, "*" }, { "internal$divide", 600, 2, 2, "/" },
    { "internal$numeric-unary-plus", 900, 1, 1, "+" }, { "internal$numeric-unary-minus", 900, 1, 1, "-" },
    { "ABS", 1000, 1, 1, nullptr }, { "ROUND", 1000, 1, 1, nullptr }, { "CEIL", 1000, 1, 1, nullptr }, { "FLOOR", 1000, 1, 1, nullptr },
    { "SIN", 1000, 1, 1, nullptr }, { "COS", 1000, 1, 1, nullptr }, { "TAN", 1000, 1, 1, nullptr }, { "ASIN", 1000, 1, 1, nullptr },
    { "ACOS", 1000, 1, 1, nullptr }, { "ATAN", 1000, 1, 1, nullptr }, { "ATAN2", 1000, 2, 2, nullptr }, { "EXP", 1000, 1, 1, nullptr },
    { "LOG", 1000, 1, 1, nullptr }, { "LOG10", 1000, 1, 1, nullptr }, { "POW", 1000, 2, 2, nullptr }, { "SQRT", 1000, 1, 1, nullptr },
    { FN + "numeric-abs", 1000, 1, 1, nullptr }, { FN + "numeric-round", 1000, 1, 1, nullptr }, { FN + "numeric-ceil", 1000, 1, 1, nullptr },
    { FN + "numeric-floor", 1000, 1, 1, nullptr },
    { XSD_BOOLEAN, 1000, 1, 1, nullptr }, { XSD_FLOAT, 1000, 1, 1, nullptr }, { XSD_DOUBLE, 1000, 1, 1, nullptr }, { XSD_INTEGER, 1000, 1, 1, nullptr },
    { XSD_STRING, 1000, 1, 1, nullptr }, { "IRI", 1000, 1, 1, nullptr },
    { "STRLEN", 1000, 1, 1, nullptr }, { "SUBSTR", 1000, 2, 3, nullptr }, { "UCASE", 1000, 1, 1, nullptr }, { "LCASE", 1000, 1, 1, nullptr },
    { "STRSTARTS", 1000, 2, 2, nullptr }, { "STRENDS", 1000, 2, 2, nullptr }, { "CONTAINS", 1000, 2, 2, nullptr }, { "STRBEFORE", 1000, 2, 2, nullptr },
    { "STRAFTER", 1000, 2, 2, nullptr }, { "ENCODE_FOR_URI", 1000, 1, 1, nullptr }, { "CONCAT", 1000, 1, ANY, nullptr }, { "langMatches", 1000, 2, 2, nullptr },
    { FN + "string-length", 1000, 1, 1, nullptr }, { FN + "substring", 1000, 2, 3, nullptr }, { FN + "upper-case", 1000, 1, 1, nullptr },
    { FN + "lower-case", 1000, 1, 1, nullptr }, { FN + "starts-with", 1000, 2, 2, nullptr }, { FN + "ends-with", 1000, 2, 2, nullptr },
    { FN + "contains", 1000, 2, 2, nullptr }, { FN + "substring-before", 1000, 2, 2, nullptr }, { FN + "substring-after", 1000, 2, 2, nullptr },
    { FN + "encode-for-uri", 1000, 1, 1, nullptr },
    { "YEAR", 1000, 1, 1, nullptr }, { "MONTH", 1000, 1, 1, nullptr }, { "DAY", 1000, 1, 1, nullptr }, { "HOURS", 1000, 1, 1, nullptr },
    { "MINUTES", 1000, 1, 1, nullptr }, { "SECONDS", 1000, 1, 1, nullptr }, { "TIMEZONE", 1000, 1, 1, nullptr }, { "TZ", 1000, 1, 1, nullptr },
    { FN + "year-from-dateTime", 1000, 1, 1, nullptr }, { FN + "month-from-dateTime", 1000, 1, 1, nullptr }, { FN + "day-from-dateTime", 1000, 1, 1, nullptr },
    { FN + "hours-from-dateTime", 1000, 1, 1, nullptr }, { FN + "minutes-from-dateTime", 1000, 1, 1, nullptr }, { FN + "seconds-from-dateTime", 1000, 1, 1, nullptr },
    { FN + "timezone-from-dateTime", 1000, 1, 1, nullptr },
};

// Two test descriptors under one name: the later one is found.
class ConstantEvaluator final : public UnaryFunctionEvaluator<ConstantEvaluator> {
public:
    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;
    // Returning false reports that a value was produced, so the caller goes on to read the result.
    bool evaluate(ResourceValue& result) override { result.setValue<int64_t>(D_XSD_INTEGER, 1); return false; }
};

// Differs from ConstantEvaluator only in its value, 2 in place of 1, so the result of a call tells
// which descriptor was found.
class OtherConstantEvaluator final : public UnaryFunctionEvaluator<OtherConstantEvaluator> {
public:
    using UnaryFunctionEvaluator::UnaryFunctionEvaluator;
    bool evaluate(ResourceValue& result) override { result.setValue<int64_t>(D_XSD_INTEGER, 2); return false; }
};

// The order of these two definitions matters: objects in one file are constructed from top to
// bottom, so the second one registers later. The different precedences, 1000 and 700, give a
// second way to tell them apart without evaluating.
GenericFunctionDescriptor<ConstantEvaluator, 1, 1> s_registration_ConstantEvaluator("test$registered-twice", 1000);
GenericFunctionDescriptor<OtherConstantEvaluator, 1, 1> s_registration_OtherConstantEvaluator("test$registered-twice", 700);

class RegistryTest : public BuiltinTest {

protected:

    // Gives the integers 0 to count - 1, or an empty list for 0. Their type does not suit every
    // function, which is no obstacle as these calls are only compiled and not evaluated.
    std::vector<Expression> arguments(uint64_t count) {
        std::vector<Expression> result;
        for (uint64_t index = 0; index < count; ++index)
            result.push_back(i(static_cast<int64_t>(index)));
        return result;
    }

};

// Works in both directions: each listed name must be found with its precedence, and the registry
// must hold no name that is not listed. A function added to the registry therefore needs a new row
// here and a higher total below.
TEST_F(RegistryTest, EveryNameIsRegisteredWithItsPrecedence) {
    std::set<std::string> expected;
    for (const Registration& registration : REGISTRATIONS) {
        SCOPED_TRACE(registration.name);
        // The second member of the pair is false if the name was already in the set, which catches
        // a row entered twice; comparing the sets at the end would not show it.
        EXPECT_TRUE(expected.insert(registration.name).second) << "listed twice";
        const BuiltinFunctionDescriptor& descriptor = BuiltinExpressionEvaluator::getBuiltinFunctionDescriptor(registration.name);
        EXPECT_EQ(registration.name, descriptor.getName());
        EXPECT_EQ(registration.precedence, descriptor.getPrecedence());
    }
    // Fixes the total, so that a function dropped from both the table and the registry is still
    // noticed.
    EXPECT_EQ(94u, expected.size());
    std::set<std::string> registered;
    // With start position 0, rfind can match only at the beginning of the name, which makes it a
    // test for the prefix "test$".
    for (const auto& entry : BuiltinExpressionEvaluator::getBuiltinFunctionDescriptors())
        if (entry.first.rfind("test$", 0) != 0)
            registered.insert(entry.first);
    EXPECT_EQ(expected, registered);
}

// Compiles each name with one argument too few, with the smallest count and with too many. For
// SUBSTR, which takes 2 or 3, these are 1, 2 and 4 arguments; for "+" they are 1, 2 and 3.
TEST_F(RegistryTest, ArgumentCountsAreChecked) {
    for (const Registration& registration : REGISTRATIONS) {
        SCOPED_TRACE(registration.name);
        // The counts are unsigned, so without this guard a minimum of 0 would wrap round to 2^64 -
        // 1 arguments.
        if (registration.minArguments > 0) {
            const uint64_t tooFew = registration.minArguments - 1;
            // Functions are named in the message, as in "Invalid number of arguments (2) for
            // builtin function 'IF'.", while operators appear by arity and symbol. An operator
            // with a minimum of 1 is unary and any other binary.
            const std::string message = registration.operatorSymbol == nullptr ?
                "Invalid number of arguments (" + std::to_string(tooFew) + ") for builtin function '" + registration.name + "'." :
                "Invalid number of arguments (" + std::to_string(tooFew) + ") for " + (registration.minArguments == 1 ? "unary" : "binary") + " operator '" + registration.operatorSymbol + "'.";
            EXPECT_EQ(message, compilationError(call(registration.name, arguments(tooFew))));
        }
        // compilationError returns "no error" when compilation succeeds, so success and failure
        // are both compared as text.
        EXPECT_EQ("no error", compilationError(call(registration.name, arguments(registration.minArguments))));
        // Functions take surplus arguments (and drop those they do not
        // hold); operators refuse them.
        const uint64_t more = registration.maxArguments == ANY ? registration.minArguments + 4 : registration.maxArguments + 1;
        // Names without an upper limit are tried with four more than their minimum, for example
        // COALESCE with 5, as there is no maximum to step over.
        if (registration.operatorSymbol == nullptr)
            EXPECT_EQ("no error", compilationError(call(registration.name, arguments(more))));
        else
            EXPECT_EQ("Invalid number of arguments (" + std::to_string(more) + ") for " + (registration.minArguments == 1 ? "unary" : "binary") + " operator '" + registration.operatorSymbol + "'.",
                compilationError(call(registration.name, arguments(more))));
    }
}

// Lookup is case-sensitive, so isiri does not find isIRI. The same message comes from compiling a
// call and from asking the registry directly.
TEST_F(RegistryTest, NamesAreMatchedExactly) {
    EXPECT_EQ("Builtin function with IRI 'isiri' does not exist.", compilationError(call("isiri", { v("x") })));
    EXPECT_EQ("Builtin function with IRI 'strlen' does not exist.", compilationError(call("strlen", { s("abc") })));
    // The arguments are compiled first, so the innermost unknown name is reported.
    EXPECT_EQ("Builtin function with IRI 'inner' does not exist.", compilationError(call("outer", { call("inner", {}) })));
    // FAIL is reached only if the lookup returns. It records a failure and leaves the test without
    // throwing, so the handler below sees nothing but the exception of the lookup.
    try {
        BuiltinExpressionEvaluator::getBuiltinFunctionDescriptor("Str");
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Builtin function with IRI 'Str' does not exist.", exception.getMessage());
    }
}

// Both marks of the second descriptor are checked: its precedence 700 through lookup, and its
// value 2 through a compiled call.
TEST_F(RegistryTest, ALaterRegistrationReplacesAnEarlierOne) {
    EXPECT_EQ(700u, BuiltinExpressionEvaluator::getBuiltinFunctionDescriptor("test$registered-twice").getPrecedence());
    EXPECT_EQ("2", evaluate(call("test$registered-twice", { i(0) })));
}

// The result depends only on the arguments a function holds: isIRI answers for the first one
// whatever the second is, in both directions.
TEST_F(RegistryTest, SurplusArgumentsAreCompiledButNotUsed) {
    expectEvaluations({
        { call("isIRI", { iri("http://a"), s("b") }), "true" },
        { call("isIRI", { s("a"), iri("http://b") }), "false" },
        // The fourth argument of IF would be an error; it is never evaluated.
        { call("IF", { b(true), i(1), i(2), op("divide", i(1), i(0)) }), "1" },
        { call("ABS", { i(-3), i(-4) }), "3" },
        { call(XSD_STRING, { i(1), i(2) }), "\"1\"" },
    });
}

// Terms read the buffer slot of their position through the dictionary.
TEST_F(RegistryTest, TermsReadTheirSlot) {
    // An unbound variable on its own gives UNDEF and not an error, as does resource ID 0. An error
    // appears only for an ID that the dictionary cannot turn into a value. The optional third
    // entry of a row holds the bindings.
    expectEvaluations({
        { v("x"), "UNDEF" },
        { v("x"), "\"abc\"", { { "x", s("abc") } } },
        { v("x"), "<http://a>", { { "x", iri("http://a") } } },
        { i(42), "42" },
        { factory->getResourceByID(0), "UNDEF" },
        // Resource IDs 3 and 4 are false and true in every dictionary.
        { factory->getResourceByID(4), "true" },
        // An ID the dictionary has not handed out has no value.
        { factory->getResourceByID(1000000), "error" },
    });
}

// One compiled tree evaluated over changing bindings: every argument value
// is a scratch value reused from one evaluation to the next, so nothing of
// an earlier value may leak into a later one.
TEST_F(RegistryTest, ATreeEvaluatesAgainOverNewBindings) {
    // COALESCE returns its first argument that has a value. CONCAT has one when ?x is a string,
    // tagged or not; when ?x is unbound or a number it fails, and the comparison of ?x and ?y is
    // returned. The steps can thus switch between the two branches within one tree.
    const Expression expression = call("COALESCE", { call("CONCAT", { v("x"), s("|") }), op("equal", v("x"), v("y")) });
    // Comes first because it fixes which buffer position each term has; the buffer and the
    // compiled tree both rely on these positions.
    const TermArray termArray = termArrayOf(expression);
    std::vector<ResourceID> buffer = bufferFor(termArray, Bindings());
    // The evaluator reads its terms from this buffer at each evaluation, so the loop below changes
    // elements in place and leaves the buffer its size.
    const std::unique_ptr<BuiltinExpressionEvaluator> evaluator = compile(termArray, buffer, expression);
    const uint32_t x = termArray.getPosition(v("x"));
    const uint32_t y = termArray.getPosition(v("y"));
    // A null term means unbound. The order is deliberate in effect: a short text follows a long
    // one, where leftover characters would show, then a tagged one, then none at all. With both
    // unbound the result is true, since "=" treats unbound operands as equal, and 7 against 7.0d
    // is false because their datatypes differ.
    const struct {
        SmartPointer<const _Term> x;
        SmartPointer<const _Term> y;
        std::string expected;
    } steps[] = {
        { s("a rather long text that needs a buffer"), nullptr, "\"a rather long text that needs a buffer|\"" },
        { s("ab"), nullptr, "\"ab|\"" },
        { l("ab", "en"), nullptr, "\"ab|\"" },
        { nullptr, nullptr, "true" },
        { i(7), i(7), "true" },
        { i(7), d("7"), "false" },
        { nullptr, s("ab"), "false" },
        { s(""), nullptr, "\"|\"" },
    };
    for (const auto& step : steps) {
        // A null step has to write INVALID_RESOURCE_ID explicitly, otherwise the slot would keep
        // the resource of the step before.
        buffer[x] = step.x == nullptr ? INVALID_RESOURCE_ID : resolve(step.x);
        buffer[y] = step.y == nullptr ? INVALID_RESOURCE_ID : resolve(step.y);
        EXPECT_EQ(step.expected, describeEvaluation(*evaluator));
    }
}

// ---- Printing.

TEST_F(RegistryTest, CallsPrintInFunctionForm) {
    // Passed only where a call should be shortened; the other calls print without any prefixes.
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    EXPECT_EQ("<isIRI>(?x)", printed(call("isIRI", { v("x") })));
    // Printing does not check the count: STRLEN needs one argument to compile but prints with
    // none.
    EXPECT_EQ("<STRLEN>()", printed(call("STRLEN", {})));
    EXPECT_EQ("<CONCAT>(?x, \"a\", 1)", printed(call("CONCAT", { v("x"), s("a"), i(1) })));
    // The function name is treated as an IRI, so it is shortened when a prefix fits and otherwise
    // written out in angle brackets, which is also why plain names such as isIRI appear in them.
    EXPECT_EQ("xsd:integer(?x)", printed(call(XSD_INTEGER, { v("x") }), prefixes));
    EXPECT_EQ("<http://www.w3.org/2001/XMLSchema#integer>(?x)", printed(call(XSD_INTEGER, { v("x") })));
    EXPECT_EQ("<internal$in>(?x, 1, 2)", printed(call("internal$in", { v("x"), i(1), i(2) })));
    // The sum needs no brackets although it binds more loosely than a call, because the
    // parentheses and commas of the call already delimit each argument.
    EXPECT_EQ("<STRLEN>(?a + ?b)", printed(call("STRLEN", { op("add", v("a"), v("b")) })));
}

// The flag passed to getExistenceExpression chooses between the two forms: true prints EXISTS,
// false NOT EXISTS.
TEST_F(RegistryTest, ExistenceTestsPrintWithTheirPattern) {
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    // A triple with rdf:type and a fixed class prints in the short form of the class applied to
    // its subject, here owl:Thing(?x).
    const SmartPointer<const _Formula> pattern = factory->getRDFAtom(v("x"), iri(RDF_TYPE), iri(std::string(OWL_NS) + "Thing"));
    EXPECT_EQ("EXISTS { owl:Thing(?x) }", printed(factory->getExistenceExpression(true, pattern), prefixes));
    EXPECT_EQ("NOT EXISTS { owl:Thing(?x) }", printed(factory->getExistenceExpression(false, pattern), prefixes));
    // Existence tests are not calls and have no name to look up, yet they get the precedence of a
    // function. That is why the next line expects no brackets after "!", where a nested operator
    // would get them.
    EXPECT_EQ(1000u, BuiltinExpressionEvaluator::getPrecedence(factory->getExistenceExpression(false, pattern)));
    EXPECT_EQ("!EXISTS { owl:Thing(?x) }", printed(un("logical-not", factory->getExistenceExpression(true, pattern)), prefixes));
}

// The logic model prints its calls through the registry: inside formulas
// too, and with the registry's refusal of unknown names.
TEST_F(RegistryTest, LogicObjectsPrintCallsThroughTheRegistry) {
    // The filter adds its own parentheses round the condition, and the expression inside prints as
    // it would alone.
    const SmartPointer<const _Filter> filter = factory->getFilter(op("greater-than", call("STRLEN", { v("x") }), i(3)));
    EXPECT_EQ("FILTER (<STRLEN>(?x) > 3)", filter->toString(Prefixes::s_emptyPrefixes));
    // The right-hand subtraction keeps its brackets inside BIND as well; without them the text
    // would read as (?y - ?y) - 1.
    EXPECT_EQ("BIND (?y - (?y - 1) AS ?z)", factory->getBind(op("subtract", v("y"), op("subtract", v("y"), i(1))), factory->getVariable("z"))->toString(Prefixes::s_emptyPrefixes));
    // A rule or query with an unknown function must still print, since
    // stores are saved as text; only the registry's own printing refuses it.
    EXPECT_EQ("FILTER (<unknown>(?x))", factory->getFilter(call("unknown", { v("x") }))->toString(Prefixes::s_emptyPrefixes));
    try {
        // Only needed as a target for the call; its content is not looked at, since an exception
        // is expected.
        std::ostringstream output;
        BuiltinExpressionEvaluator::toString(call("unknown", { v("x") }), Prefixes::s_emptyPrefixes, output);
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Builtin function with IRI 'unknown' does not exist.", exception.getMessage());
    }
    // Asking for the precedence also goes through the lookup, so an unknown name is refused here
    // too, even in a call without arguments.
    try {
        BuiltinExpressionEvaluator::getPrecedence(call("unknown", {}));
        FAIL() << "no exception";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Builtin function with IRI 'unknown' does not exist.", exception.getMessage());
    }
}

}
