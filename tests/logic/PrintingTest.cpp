/*
 * Fixes the exact text that terms, atoms, expressions, formulas and rules print as, with and
 * without prefixes. The tests mostly fill tables of object, prefix table and expected text, which
 * one loop compares with toString. The text matters beyond display, since it must read back as the
 * same object; many rows exist for the quoting, escaping or parentheses that this needs. The last
 * test swaps the function that prints builtin calls, which is state outside the fixture and must
 * be put back before the test ends.
 */
#include "LogicTestSupport.h"

#include <cstdint>
#include <ostream>

#include "util/RDFStoreException.h"

class PrintingTest : public LogicTest {

protected:

    // The smart pointer keeps the object alive while the table is checked. The prefix table is
    // borrowed through a plain pointer and must outlive the case.
    struct Case {
        SmartPointer<const _LogicObject> object;
        const Prefixes* prefixes;
        std::string expected;
    };

    void expectPrinted(const std::vector<Case>& cases) {
        for (const Case& testCase : cases)
            EXPECT_EQ(testCase.expected, testCase.object->toString(*testCase.prefixes));
    }

    // With this table IRIs print in full between angle brackets, so the same object can be checked
    // in its long and its short form.
    const Prefixes& none = Prefixes::s_emptyPrefixes;

    SmartPointer<const _ResourceByName> owl(const std::string& localName) {
        return factory->getIRIReference(OWL_NS + localName);
    }

    // The printed form of such a literal is the quoted text alone; its datatype is left out.
    SmartPointer<const _ResourceByName> string(const std::string& text) {
        return factory->getLiteral(text, XSD_STRING);
    }

};

TEST_F(PrintingTest, Terms) {
    // A plain literal carries its language tag after the last @, so "a@b@en" splits into the text
    // a@b and the tag en. Integers print bare with their text untouched, as -007 shows: they are
    // not turned into numbers and back. An undefined resource prints UNDEF whatever its text. The
    // RDF predicate's name matches no declared prefix and so keeps its angle brackets even with
    // the full prefix table.
    expectPrinted({
        { var("x"), &prefixes, "?x" },
        { id(0), &prefixes, "|0|" },
        { id(UINT64_MAX), &prefixes, "|18446744073709551615|" },
        { factory->getResourceByName(UNDEFINED_RESOURCE, "x", ""), &prefixes, "UNDEF" },
        { factory->getResourceByName(UNDEFINED_RESOURCE, "x", ""), &none, "UNDEF" },
        { iri("a"), &prefixes, "ex:a" },
        { iri("a"), &none, "<http://example.org/a>" },
        { rdfType(), &prefixes, "rdf:type" },
        { factory->getBlankNode("b1"), &prefixes, "_:b1" },
        { integer("5"), &prefixes, "5" },
        { integer("-007"), &prefixes, "-007" },
        { string("hello"), &prefixes, "\"hello\"" },
        { string(""), &prefixes, "\"\"" },
        { factory->getLiteral("chat@fr", RDF_PLAIN_LITERAL), &prefixes, "\"chat\"@fr" },
        { factory->getLiteral("a@b@en", RDF_PLAIN_LITERAL), &prefixes, "\"a@b\"@en" },
        { factory->getLiteral("2020-01-01", XSD_DATE), &prefixes, "\"2020-01-01\"^^xsd:date" },
        { factory->getLiteral("2020-01-01", XSD_DATE), &none, "\"2020-01-01\"^^<http://www.w3.org/2001/XMLSchema#date>" },
        { factory->getPredicate(EX + "p"), &prefixes, "ex:p" },
        { factory->getRDFPredicate(), &prefixes, "<internal$rdf>" },
    });
}

// Rules are saved as their printed form, so a literal must read back as the
// same text: quotes, backslashes and control characters are escaped.
TEST_F(PrintingTest, LiteralsAreEscapedAndReadableBack) {
    expectPrinted({
        { string("say \"hi\""), &prefixes, "\"say \\\"hi\\\"\"" },
        { string("a\\b"), &prefixes, "\"a\\\\b\"" },
        { string("line\nbreak\r\ttab"), &prefixes, "\"line\\nbreak\\r\\ttab\"" },
        { string(std::string("a\0b", 3)), &prefixes, "\"a\\u0000b\"" },
        { string("\x01\x1F\x7F"), &prefixes, "\"\\u0001\\u001F\\u007F\"" },
        { string("caf\xC3\xA9"), &prefixes, "\"caf\xC3\xA9\"" },
        { factory->getLiteral("it\"s@en", RDF_PLAIN_LITERAL), &prefixes, "\"it\\\"s\"@en" },
        { factory->getLiteral("x\"y", XSD_DATE), &prefixes, "\"x\\\"y\"^^xsd:date" },
        // Only a form that reads as an integer token prints bare.
        { integer("abc"), &prefixes, "\"abc\"^^xsd:integer" },
        { integer(""), &prefixes, "\"\"^^xsd:integer" },
        { integer("-"), &prefixes, "\"-\"^^xsd:integer" },
        // A plain literal without a language tag prints as typed.
        { factory->getLiteral("no tag", RDF_PLAIN_LITERAL), &prefixes, "\"no tag\"^^rdf:PlainLiteral" },
        { factory->getLiteral("hi@en-GB-1994", RDF_PLAIN_LITERAL), &prefixes, "\"hi\"@en-GB-1994" },
        { factory->getLiteral("hi@", RDF_PLAIN_LITERAL), &prefixes, "\"hi@\"^^rdf:PlainLiteral" },
        { factory->getLiteral("a@b c", RDF_PLAIN_LITERAL), &prefixes, "\"a@b c\"^^rdf:PlainLiteral" },
        { factory->getLiteral("a@en\"", RDF_PLAIN_LITERAL), &prefixes, "\"a@en\\\"\"^^rdf:PlainLiteral" },
        { factory->getLiteral("a@en-", RDF_PLAIN_LITERAL), &prefixes, "\"a@en-\"^^rdf:PlainLiteral" },
        { factory->getLiteral("a@1en", RDF_PLAIN_LITERAL), &prefixes, "\"a@1en\"^^rdf:PlainLiteral" },
    });
}

TEST_F(PrintingTest, Atoms) {
    const SmartPointer<const _ResourceByName> subClassOf = factory->getIRIReference(RDFS_NS + std::string("subClassOf"));
    // The form is chosen from the inside of the triple. With rdf:type in the middle and an IRI as
    // object, the class stands in front: owl:Thing(?x). With another object, or another IRI in the
    // middle, the middle term stands in front of the other two. Anything else in the middle gives
    // the bracketed form. Atoms outside the three-argument RDF shape print their predicate and
    // then the arguments separated by spaces, not commas, and no parentheses when there are no
    // arguments.
    expectPrinted({
        { triple(var("x"), rdfType(), owl("Thing")), &prefixes, "owl:Thing(?x)" },
        { triple(var("x"), rdfType(), owl("Thing")), &none, "<http://www.w3.org/2002/07/owl#Thing>(?x)" },
        { triple(var("x"), rdfType(), var("k")), &prefixes, "rdf:type(?x,?k)" },
        { triple(var("x"), rdfType(), id(7)), &prefixes, "rdf:type(?x,|7|)" },
        { triple(var("x"), subClassOf, var("y")), &prefixes, "rdfs:subClassOf(?x,?y)" },
        { triple(var("x"), var("p"), var("y")), &prefixes, "[?x,?p,?y]" },
        { triple(var("x"), id(5), var("y")), &prefixes, "[?x,|5|,?y]" },
        // Only an IRI can stand before the parentheses of the Datalog forms.
        { triple(var("x"), rdfType(), string("abc")), &prefixes, "rdf:type(?x,\"abc\")" },
        { triple(var("x"), rdfType(), factory->getBlankNode("c")), &prefixes, "rdf:type(?x,_:c)" },
        { triple(var("x"), string("p"), var("y")), &prefixes, "[?x,\"p\",?y]" },
        { triple(var("x"), factory->getBlankNode("p"), var("y")), &prefixes, "[?x,_:p,?y]" },
        { factory->getAtom(factory->getPredicate(EX + "q"), {}), &none, "<http://example.org/q>" },
        { factory->getAtom(factory->getPredicate(EX + "q"), { var("x"), id(3) }), &prefixes, "ex:q(?x |3|)" },
        { factory->getAtom(factory->getRDFPredicate(), { var("x"), var("y") }), &prefixes, "<internal$rdf>(?x ?y)" },
    });
}

TEST_F(PrintingTest, FunctionCallsAndExistence) {
    const SmartPointer<const _Atom> classAtom = triple(var("x"), rdfType(), iri("P"));
    // Arguments are separated by a comma and a space. An operator call as an argument needs no
    // parentheses of its own, since comma and closing parenthesis already bound it: <STRLEN>(?a +
    // ?b). The name internal$in has no operator form here and prints as a plain call.
    expectPrinted({
        { call("STRLEN", std::vector<SmartPointer<const _BuiltinExpression>>()), &prefixes, "<STRLEN>()" },
        { call("STRLEN", var("x")), &prefixes, "<STRLEN>(?x)" },
        { call("STRSTARTS", var("x"), string("a")), &prefixes, "<STRSTARTS>(?x, \"a\")" },
        { call(XSD_INTEGER, var("x")), &prefixes, "xsd:integer(?x)" },
        { call("STRLEN", call("internal$add", var("a"), var("b"))), &prefixes, "<STRLEN>(?a + ?b)" },
        { call("internal$in", { var("x"), integer("1"), integer("2") }), &prefixes, "<internal$in>(?x, 1, 2)" },
        { factory->getExistenceExpression(true, classAtom), &prefixes, "EXISTS { ex:P(?x) }" },
        { factory->getExistenceExpression(false, classAtom), &prefixes, "NOT EXISTS { ex:P(?x) }" },
    });
}

// Every operator prints so that the expression reader, which is left
// associative, takes one comparison per relation and only a primary
// expression after a prefix operator, reads back the same tree.
TEST_F(PrintingTest, OperatorsKeepTheirGrouping) {
    // The operands have the common expression type, which the two lambdas below also return, so
    // calls can be nested to any depth.
    const SmartPointer<const _BuiltinExpression> a = var("a");
    const SmartPointer<const _BuiltinExpression> b = var("b");
    const SmartPointer<const _BuiltinExpression> c = var("c");
    const auto op = [this](const char* name, const SmartPointer<const _BuiltinExpression>& left, const SmartPointer<const _BuiltinExpression>& right) -> SmartPointer<const _BuiltinExpression> {
        return call(std::string("internal$") + name, left, right);
    };
    const auto unary = [this](const char* name, const SmartPointer<const _BuiltinExpression>& operand) -> SmartPointer<const _BuiltinExpression> {
        return call(std::string("internal$") + name, operand);
    };
    const SmartPointer<const _BuiltinExpression> exists = factory->getExistenceExpression(true, triple(var("a"), rdfType(), iri("P")));
    // Parentheses depend on precedence and side. Since reading groups to the left, a - b - c needs
    // none, but a right operand of equal precedence does: with 9, 5 and 2, 9 - 5 - 2 is 2 and 9 -
    // (5 - 2) is 6. Sums follow the same rule, because the tree must survive and not just the
    // value. A comparison inside a comparison is wrapped on either side. After a prefix operator
    // anything but a primary expression is wrapped, even another prefix operator, while EXISTS
    // counts as primary.
    expectPrinted({
        { op("multiply", op("subtract", b, c), a), &prefixes, "(?b - ?c) * ?a" },
        { op("add", a, op("multiply", op("subtract", b, c), a)), &prefixes, "?a + (?b - ?c) * ?a" },
        { op("subtract", op("subtract", a, b), c), &prefixes, "?a - ?b - ?c" },
        { op("subtract", a, op("subtract", b, c)), &prefixes, "?a - (?b - ?c)" },
        { op("subtract", a, op("add", b, c)), &prefixes, "?a - (?b + ?c)" },
        { op("add", a, op("add", b, c)), &prefixes, "?a + (?b + ?c)" },
        { op("divide", a, op("multiply", b, c)), &prefixes, "?a / (?b * ?c)" },
        { op("add", op("multiply", a, b), c), &prefixes, "?a * ?b + ?c" },
        { op("logical-or", a, op("logical-and", b, c)), &prefixes, "?a || ?b && ?c" },
        { op("logical-and", op("logical-or", a, b), c), &prefixes, "(?a || ?b) && ?c" },
        { op("equal", op("less-than", a, b), c), &prefixes, "(?a < ?b) = ?c" },
        { op("equal", a, op("less-than", b, c)), &prefixes, "?a = (?b < ?c)" },
        { op("not-equal", op("add", a, b), c), &prefixes, "?a + ?b != ?c" },
        { op("greater-equal-than", a, op("less-equal-than", b, c)), &prefixes, "?a >= (?b <= ?c)" },
        { op("greater-than", a, integer("5")), &prefixes, "?a > 5" },
        { unary("logical-not", op("equal", a, b)), &prefixes, "!(?a = ?b)" },
        { unary("logical-not", a), &prefixes, "!?a" },
        { unary("logical-not", unary("logical-not", a)), &prefixes, "!(!?a)" },
        { unary("logical-not", exists), &prefixes, "!EXISTS { ex:P(?a) }" },
        { unary("numeric-unary-minus", unary("numeric-unary-minus", a)), &prefixes, "-(-?a)" },
        { unary("numeric-unary-minus", op("add", a, b)), &prefixes, "-(?a + ?b)" },
        { unary("numeric-unary-plus", call("STRLEN", a)), &prefixes, "+<STRLEN>(?a)" },
        { op("multiply", unary("numeric-unary-minus", a), b), &prefixes, "-?a * ?b" },
        { op("subtract", a, unary("numeric-unary-minus", b)), &prefixes, "?a - -?b" },
        { op("logical-and", unary("logical-not", a), b), &prefixes, "!?a && ?b" },
        // An operator name with another number of arguments is a plain call.
        { call("internal$add", { a, b, c }), &prefixes, "<internal$add>(?a, ?b, ?c)" },
        { call("internal$logical-not", { a, b }), &prefixes, "<internal$logical-not>(?a, ?b)" },
    });
}

TEST_F(PrintingTest, BindAndFilter) {
    // The parentheses belong to FILTER and BIND themselves, so the outermost operator adds none.
    // In the negated case a bare -5 would put two minus signs in a row; quoting leaves one
    // operator before one literal.
    expectPrinted({
        { factory->getFilter(call("internal$greater-than", var("x"), integer("5"))), &prefixes, "FILTER (?x > 5)" },
        { factory->getBind(integer("5"), var("v")), &prefixes, "BIND (5 AS ?v)" },
        { factory->getBind(call("internal$add", var("y"), var("y")), var("z")), &prefixes, "BIND (?y + ?y AS ?z)" },
        { factory->getFilter(factory->getExistenceExpression(false, triple(var("x"), rdfType(), owl("Thing")))), &prefixes, "FILTER (NOT EXISTS { owl:Thing(?x) })" },
        // In expressions a sign would read as an operator, so signed
        // integers are quoted there, and only there.
        { factory->getFilter(call("internal$greater-than", var("x"), integer("-5"))), &prefixes, "FILTER (?x > \"-5\"^^xsd:integer)" },
        { factory->getFilter(integer("+5")), &none, "FILTER (\"+5\"^^<http://www.w3.org/2001/XMLSchema#integer>)" },
        { factory->getBind(call("internal$numeric-unary-minus", integer("-5")), var("v")), &prefixes, "BIND (-\"-5\"^^xsd:integer AS ?v)" },
        { factory->getRule(triple(var("x"), iri("p"), integer("-5")), { triple(var("x"), iri("q"), integer("-5")) }), &prefixes, "ex:p(?x,-5) :- ex:q(?x,-5) ." },
    });
}

TEST_F(PrintingTest, Formulas) {
    const SmartPointer<const _Formula> xpy = triple(var("x"), var("p"), var("y"));
    const SmartPointer<const _Formula> ypz = triple(var("y"), var("p"), var("z"));
    const SmartPointer<const _Formula> yqz = triple(var("y"), var("q"), var("z"));
    // The typed empty list selects the vector form of getOptional, where a bare {} could also
    // stand for a null formula pointer.
    const std::vector<SmartPointer<const _Formula>> none0;
    // Groups print as a word followed by their members inside one pair of parentheses, so nesting
    // needs no precedence rules and a group with one member stays visible: (and (and [?x,?p,?y])
    // [?x,?p,?y]). VALUES prints its variable list even when it is empty, then one parenthesised
    // list per row. A query nested in a group gets no extra parentheses, because its closing brace
    // already ends it.
    expectPrinted({
        { factory->getConjunction(none0), &prefixes, "(and)" },
        { factory->getDisjunction(none0), &prefixes, "(or)" },
        { factory->getConjunction(xpy, ypz), &prefixes, "(and [?x,?p,?y] [?y,?p,?z])" },
        { factory->getDisjunction(xpy, ypz), &prefixes, "(or [?x,?p,?y] [?y,?p,?z])" },
        { factory->getConjunction(factory->getConjunction({ xpy }), xpy), &prefixes, "(and (and [?x,?p,?y]) [?x,?p,?y])" },
        { factory->getOptional(xpy, yqz), &prefixes, "(optional [?x,?p,?y] [?y,?q,?z])" },
        { factory->getOptional(xpy, none0), &prefixes, "(optional [?x,?p,?y])" },
        { factory->getMinus(xpy, { ypz, yqz }), &prefixes, "(minus [?x,?p,?y] [?y,?p,?z] [?y,?q,?z])" },
        { factory->getValues({ var("x"), var("y") }, { { integer("1"), id(0) }, { integer("2"), integer("3") } }), &prefixes, "(values (?x ?y) (1 |0|) (2 3))" },
        { factory->getValues({ var("x") }, {}), &prefixes, "(values (?x))" },
        { factory->getValues({}, {}), &prefixes, "(values ())" },
        { factory->getQuery(false, {}, xpy), &prefixes, "SELECT WHERE { [?x,?p,?y] }" },
        { factory->getQuery(true, { var("x"), var("y") }, xpy), &prefixes, "SELECT DISTINCT ?x ?y WHERE { [?x,?p,?y] }" },
        { factory->getQuery(false, { var("x"), id(7) }, xpy), &prefixes, "SELECT ?x |7| WHERE { [?x,?p,?y] }" },
        { factory->getQuery(false, { var("x") }, factory->getConjunction(xpy, factory->getQuery(false, { var("y") }, ypz))), &prefixes,
            "SELECT ?x WHERE { (and [?x,?p,?y] SELECT ?y WHERE { [?y,?p,?z] }) }" },
    });
}

TEST_F(PrintingTest, Rules) {
    const SmartPointer<const _Atom> headB = triple(var("x"), rdfType(), iri("B"));
    const SmartPointer<const _Atom> bodyA = triple(var("x"), rdfType(), iri("A"));
    const SmartPointer<const _Filter> greater = factory->getFilter(call("internal$greater-than", var("x"), var("y")));
    // Body formulas are joined by a comma and a space between " :- " and " .". With an empty body
    // these two pieces meet, which gives the two spaces in ":-  .". The BIND case shows that
    // grouping survives inside a rule: ?y - (?y - 1) is 1 for every number, while ?y - ?y - 1
    // would be -1.
    expectPrinted({
        { factory->getRule(headB, { bodyA, greater }), &prefixes, "ex:B(?x) :- ex:A(?x), FILTER (?x > ?y) ." },
        { factory->getRule(headB, {}), &prefixes, "ex:B(?x) :-  ." },
        { factory->getRule(headB, { bodyA }), &none, "<http://example.org/B>(?x) :- <http://example.org/A>(?x) ." },
        { factory->getRule(triple(var("x"), iri("p"), var("z")), { triple(var("x"), iri("p"), var("y")), factory->getBind(call("internal$subtract", var("y"), call("internal$subtract", var("y"), integer("1"))), var("z")) }), &prefixes,
            "ex:p(?x,?z) :- ex:p(?x,?y), BIND (?y - (?y - 1) AS ?z) ." },
        { factory->getRule(triple(var("x"), iri("label"), var("l")), { triple(var("x"), iri("name"), factory->getLiteral("a \"b\"\n", XSD_STRING)) }), &none,
            "<http://example.org/label>(?x,?l) :- <http://example.org/name>(?x,\"a \\\"b\\\"\\n\") ." },
    });
}

// The builtin registry installs its own call printer; every call, also one
// nested in a formula, then prints through it, and what it throws (such as
// the refusal of an unknown name) reaches the caller of toString.
static void printCallsAsRegistry(const _BuiltinFunctionCall& call, const Prefixes& prefixes, std::ostream& output) {
    // The refusal is raised while printing, not while the call is built, so a formula with an
    // unknown name can exist and fails only when its text is wanted.
    if (call.getFunctionName() == "unknown")
        THROW_RDF_STORE_EXCEPTION("Builtin function with IRI '", call.getFunctionName(), "' does not exist.");
    output << "#" << call.getFunctionName() << "(";
    // Arguments go back through the general expression printer, which is how a nested call reaches
    // the installed function again. Nothing is written between arguments.
    for (size_t argumentIndex = 0; argumentIndex < call.getNumberOfArguments(); ++argumentIndex)
        printBuiltinExpression(*call.getArgument(argumentIndex), prefixes, output);
    output << ")";
}

TEST_F(PrintingTest, CallsPrintThroughAnInstalledPrinter) {
    const SmartPointer<const _Filter> filter = factory->getFilter(call("STRLEN", call("internal$add", var("a"), integer("1"))));
    const SmartPointer<const _Rule> unknown = factory->getRule(triple(var("x"), rdfType(), iri("B")), { factory->getFilter(call("unknown", var("x"))) });
    // The setting is not tied to this factory or fixture, so it would also change what later tests
    // in the process print. Both objects are built before it is made.
    setBuiltinFunctionCallPrinter(&printCallsAsRegistry);
    const std::string printed = filter->toString(prefixes);
    std::string message;
    try {
        // If nothing is thrown, message keeps its initial value and the comparison below fails.
        unknown->toString(prefixes);
    }
    catch (const RDFStoreException& exception) {
        message = exception.getMessage();
    }
    // A null pointer brings the default printing back. The results were stored first, so the
    // checks run after the setting is undone.
    setBuiltinFunctionCallPrinter(nullptr);
    // The nested sum prints as a call and not as ?a + 1, so the installed printer also takes over
    // the operator forms. The text ?a1 is the variable ?a directly followed by the integer 1.
    EXPECT_EQ("FILTER (#STRLEN(#internal$add(?a1)))", printed);
    EXPECT_EQ("Builtin function with IRI 'unknown' does not exist.", message);
    // The same filter object prints in the default form again, so no text from the earlier
    // printing is kept with it.
    EXPECT_EQ("FILTER (<STRLEN>(?a + 1))", filter->toString(prefixes));
}
