// Rules are saved and exported as their printed form, so every rule that the
// logic model prints must read back through the Datalog reader as the very
// same (interned) rule: literals with escapes, operator nesting, calls,
// every atom form, renamed variables, with and without prefixes. EXISTS is
// the exception by design: the reader refuses it in rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingConsumer.h"
#include "formats/DatalogParser.h"
#include "formats/sources/MemorySource.h"
#include "logic/Logic.h"
#include "util/Vocabulary.h"

// Builds rules through a logic factory, prints them, reads the text back with the Datalog parser
// and expects the very object it started from. The check works because the parser gets the same
// factory that built the rule: the factory interns, so equal structure means the same pointer, and
// a lost bracket, escape or datatype shows up as a different one. The small builder methods
// assemble atoms and expressions, the filter helper wraps an expression into a rule, and the tests
// end in the one method that prints and reads. Googletest makes a new fixture for each test, so no
// interned object or prefix carries over.
class RuleRoundTripTest : public ::testing::Test {

protected:

    using Expression = SmartPointer<const _BuiltinExpression>;

    RuleRoundTripTest() :
        factory(new _LogicFactory()),
        prefixes(Prefixes::StandardPrefixesTag{})
    {
        (void)prefixes.declarePrefix("ex:", EX);
    }

    // Prints the rule with the prefixes, reads it back with the prefixes
    // declared in front (or with none for the empty table) and expects the
    // same object and no error.
    void expectReadBack(const SmartPointer<const _Rule>& rule) {
        // The braced list needs one element type to be deduced. &prefixes is a pointer to
        // non-const here, so the cast brings it to the const pointer type of the second element.
        for (const Prefixes* printPrefixes : { static_cast<const Prefixes*>(&prefixes), &Prefixes::s_emptyPrefixes }) {
            const std::string printed = rule->toString(*printPrefixes);
            std::string text;
            for (const auto& binding : printPrefixes->getPrefixIRIsByPrefixNames())
                text += "PREFIX " + binding.first + " <" + binding.second + ">\n";
            // The rule follows its declarations, so each prefix it uses is bound before the reader
            // meets it. In the pass with the empty table the text is the rule and a newline.
            text += printed + "\n";
            // The table, consumer and parser are new in each pass. Declarations read in the
            // prefixed pass therefore cannot help the second pass, whose text has to stand on full
            // IRIs.
            Prefixes readPrefixes;
            RecordingConsumer consumer;
            MemorySource source(text.data(), text.size());
            DatalogParser parser(readPrefixes);
            // Passing the fixture's factory is what makes the pointer comparison below meaningful;
            // rules read into another factory would be other objects even when they look the same.
            parser.parse(source, factory, consumer);
            // Guards the front() calls below against an empty vector. A failing ASSERT returns
            // from this method only: the second pass is skipped for this rule, while the calling
            // test goes on with its next one.
            ASSERT_EQ(1u, consumer.m_rules.size()) << printed << "\n" << ::testing::PrintToString(consumer.m_events);
            // Compares the pointers, not the printed texts. Two different rules that happen to
            // print alike would pass a text comparison, but they fail here.
            EXPECT_EQ(rule, consumer.m_rules.front()) << printed << "\nread back as\n" << consumer.m_rules.front()->toString(*printPrefixes);
        }
    }

    // A rule whose body ends in a FILTER of the expression.
    void expectFilterReadBack(const Expression& expression) {
        // Head and body share ?a, the variable that classAtom uses. The expression may also
        // mention variables that no body atom binds, such as ?b and ?c in the operator cases, and
        // the reader is expected to accept them.
        expectReadBack(factory->getRule(classAtom("B"), { classAtom("A"), factory->getFilter(expression) }));
    }

    SmartPointer<const _Variable> var(const std::string& name) {
        return factory->getVariable(name);
    }

    SmartPointer<const _ResourceByName> iri(const std::string& localName) {
        return factory->getIRIReference(EX + localName);
    }

    // For RDF_PLAIN_LITERAL the language tag is the end of the lexical form, as in "chat@fr".
    // Malformed forms are passed on as they are, which the literal test relies on.
    SmartPointer<const _ResourceByName> literal(const std::string& lexicalForm, const char* datatypeIRI) {
        return factory->getLiteral(lexicalForm, datatypeIRI);
    }

    SmartPointer<const _Atom> triple(const SmartPointer<const _Term>& subject, const SmartPointer<const _Term>& predicate, const SmartPointer<const _Term>& object) {
        return factory->getRDFAtom(subject, predicate, object);
    }

    // The subject is the variable ?a in each call, so class atoms in the head and the body of a
    // rule refer to the same thing.
    SmartPointer<const _Atom> classAtom(const std::string& localName) {
        return triple(var("a"), factory->getIRIReference(RDF_TYPE), iri(localName));
    }

    Expression call(const std::string& name, const std::vector<Expression>& arguments) {
        return factory->getBuiltinFunctionCall(name, arguments);
    }

    // Operators are ordinary calls whose names start with "internal$": op("add", a, b) is the call
    // internal$add with the arguments a and b. The printer has to turn it into infix text, and the
    // reader has to rebuild the same call.
    Expression op(const char* name, const Expression& left, const Expression& right) {
        return call(std::string("internal$") + name, { left, right });
    }

    // Shares the name scheme of op() but passes one argument, so the number of arguments tells a
    // sign from a subtraction.
    Expression unary(const char* name, const Expression& operand) {
        return call(std::string("internal$") + name, { operand });
    }

    static inline const std::string EX = "http://example.org/";

    SmartPointer<_LogicFactory> factory;
    Prefixes prefixes;

};

// The cases of the printing tests of rules, read back.
TEST_F(RuleRoundTripTest, Rules) {
    const SmartPointer<const _Atom> headB = triple(var("x"), factory->getIRIReference(RDF_TYPE), iri("B"));
    const SmartPointer<const _Atom> bodyA = triple(var("x"), factory->getIRIReference(RDF_TYPE), iri("A"));
    const SmartPointer<const _Filter> greater = factory->getFilter(op("greater-than", var("x"), var("y")));
    expectReadBack(factory->getRule(headB, { bodyA, greater }));
    expectReadBack(factory->getRule(headB, {}));
    expectReadBack(factory->getRule(headB, { bodyA }));
    // The nested subtraction is the right operand: ?y - (?y - 1). Without the brackets in the text
    // it would read back as (?y - ?y) - 1, a different tree and thus a different rule.
    expectReadBack(factory->getRule(triple(var("x"), iri("p"), var("z")), { triple(var("x"), iri("p"), var("y")), factory->getBind(op("subtract", var("y"), op("subtract", var("y"), literal("1", XSD_INTEGER))), var("z")) }));
    // The quotes and the newline inside the string must be escaped in print. The head variable ?l
    // does not occur in the body, and the rule is still expected to read back.
    expectReadBack(factory->getRule(triple(var("x"), iri("label"), var("l")), { triple(var("x"), iri("name"), literal("a \"b\"\n", XSD_STRING)) }));
}

TEST_F(RuleRoundTripTest, EveryAtomForm) {
    const SmartPointer<const _ResourceByName> type = factory->getIRIReference(RDF_TYPE);
    // The first four atoms vary the object of rdf:type, the next four vary the predicate, and the
    // three after those have constants as subjects, including a literal.
    const std::vector<SmartPointer<const _Atom>> atoms = {
        triple(var("x"), type, iri("Thing")),
        triple(var("x"), type, var("k")),
        triple(var("x"), type, literal("abc", XSD_STRING)),
        triple(var("x"), type, factory->getBlankNode("c")),
        triple(var("x"), iri("p"), var("y")),
        triple(var("x"), var("p"), var("y")),
        triple(var("x"), literal("p", XSD_STRING), var("y")),
        triple(var("x"), factory->getBlankNode("p"), var("y")),
        triple(iri("s"), iri("p"), iri("o")),
        triple(factory->getBlankNode("b1"), type, iri("C")),
        triple(literal("5", XSD_INTEGER), iri("p"), literal("true", XSD_BOOLEAN)),
        // Renamed local variables of subqueries and MINUS blocks.
        triple(var("__SQ1__y"), iri("p"), var("__SQ1_1__y")),
        triple(var("__SM12__x"), iri("p"), var("anonymous_var")),
    };
    for (const SmartPointer<const _Atom>& atom : atoms) {
        expectReadBack(factory->getRule(atom, { triple(var("x"), var("p"), var("y")) }));
        // The atom comes first in the body, so its text is followed by a separator and another
        // atom; the rule above tests it as the head.
        expectReadBack(factory->getRule(classAtom("B"), { atom, classAtom("A") }));
    }
}

// The literal cases of the printing tests, in atoms and in expressions.
TEST_F(RuleRoundTripTest, LiteralsWithEscapes) {
    // Lexical forms must survive unchanged: "007" and "+7" may not become "7", or the interned
    // literal would differ. "abc" and "" are no integers and "hi@" or "a@en-" end in no usable
    // tag, so a short notation cannot carry them. The string with a NUL byte is built with its
    // length 3, because construction from the bare characters would stop after "a".
    const std::vector<SmartPointer<const _ResourceByName>> literals = {
        literal("hello", XSD_STRING),
        literal("", XSD_STRING),
        literal("say \"hi\"", XSD_STRING),
        literal("a\\b", XSD_STRING),
        literal("line\nbreak\r\ttab", XSD_STRING),
        literal(std::string("a\0b", 3), XSD_STRING),
        literal("\x01\x1F\x7F", XSD_STRING),
        literal("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", XSD_STRING),
        literal("it's", XSD_STRING),
        literal("chat@fr", RDF_PLAIN_LITERAL),
        literal("a@b@en", RDF_PLAIN_LITERAL),
        literal("it\"s@en", RDF_PLAIN_LITERAL),
        literal("hi@en-GB-1994", RDF_PLAIN_LITERAL),
        literal("no tag", RDF_PLAIN_LITERAL),
        literal("hi@", RDF_PLAIN_LITERAL),
        literal("a@b c", RDF_PLAIN_LITERAL),
        literal("a@en\"", RDF_PLAIN_LITERAL),
        literal("a@en-", RDF_PLAIN_LITERAL),
        literal("a@1en", RDF_PLAIN_LITERAL),
        literal("x\"y", XSD_DATE),
        literal("2020-01-01", XSD_DATE),
        literal("5", XSD_INTEGER),
        literal("007", XSD_INTEGER),
        literal("-007", XSD_INTEGER),
        literal("+7", XSD_INTEGER),
        literal("abc", XSD_INTEGER),
        literal("", XSD_INTEGER),
        literal("-", XSD_INTEGER),
        literal("1.5", XSD_DOUBLE),
        literal("-1.5e3", XSD_DOUBLE),
        literal("1.5", "http://www.w3.org/2001/XMLSchema#decimal"),
        literal("true", XSD_BOOLEAN),
        literal("False", XSD_BOOLEAN),
        literal("odd", "http://example.org/type#with#hashes"),
    };
    for (const SmartPointer<const _ResourceByName>& value : literals) {
        SCOPED_TRACE(value->toString(Prefixes::s_emptyPrefixes));
        expectReadBack(factory->getRule(triple(var("x"), iri("p"), value), { triple(var("x"), iri("q"), value) }));
        expectFilterReadBack(op("equal", var("a"), value));
        expectFilterReadBack(value);
        expectFilterReadBack(op("subtract", var("a"), value));
        // The negation of "007" and the literal "-007" are different objects, and both are read
        // back in this loop, so their printed forms have to differ.
        expectFilterReadBack(unary("numeric-unary-minus", value));
        expectReadBack(factory->getRule(triple(var("a"), iri("p"), var("v")), { classAtom("A"), factory->getBind(value, var("v")) }));
    }
}

// The operator cases of the printing tests, and more of their mixtures.
TEST_F(RuleRoundTripTest, OperatorNesting) {
    const Expression a = var("a");
    const Expression b = var("b");
    const Expression c = var("c");
    // Grouping must survive even where arithmetic would not care: a + (b + c) and (a + b) + c have
    // equal sums but are different trees. For subtraction the value changes as well: with 9, 4 and
    // 2, (9 - 4) - 2 is 3 and 9 - (4 - 2) is 7. Operator names with an unusual number of
    // arguments, such as internal$add with three, have no infix form and must come back as calls.
    const std::vector<Expression> expressions = {
        op("multiply", op("subtract", b, c), a),
        op("add", a, op("multiply", op("subtract", b, c), a)),
        op("subtract", op("subtract", a, b), c),
        op("subtract", a, op("subtract", b, c)),
        op("subtract", a, op("add", b, c)),
        op("add", a, op("add", b, c)),
        op("divide", a, op("multiply", b, c)),
        op("divide", op("divide", a, b), c),
        op("add", op("multiply", a, b), c),
        op("logical-or", a, op("logical-and", b, c)),
        op("logical-and", op("logical-or", a, b), c),
        op("logical-or", op("logical-or", a, b), op("logical-or", b, c)),
        op("equal", op("less-than", a, b), c),
        op("equal", a, op("less-than", b, c)),
        op("not-equal", op("add", a, b), c),
        op("greater-equal-than", a, op("less-equal-than", b, c)),
        op("greater-than", a, literal("5", XSD_INTEGER)),
        op("logical-and", op("equal", a, b), op("not-equal", b, c)),
        unary("logical-not", op("equal", a, b)),
        unary("logical-not", a),
        unary("logical-not", unary("logical-not", a)),
        unary("numeric-unary-minus", unary("numeric-unary-minus", a)),
        unary("numeric-unary-minus", op("add", a, b)),
        unary("numeric-unary-plus", call("STRLEN", { a })),
        op("multiply", unary("numeric-unary-minus", a), b),
        op("subtract", a, unary("numeric-unary-minus", b)),
        op("logical-and", unary("logical-not", a), b),
        // Calls: names through encodeIRI, operator names with other arities.
        call("STRLEN", {}),
        call("STRLEN", { a }),
        call("STRSTARTS", { a, literal("a", XSD_STRING) }),
        call(XSD_INTEGER, { a }),
        call(EX + "f", { op("add", a, b), call(EX + "g", {}) }),
        call("STRLEN", { op("add", a, b) }),
        call("internal$in", { a, literal("1", XSD_INTEGER), literal("2", XSD_INTEGER) }),
        call("internal$not-in", { a }),
        call("internal$add", { a, b, c }),
        call("internal$logical-not", { a, b }),
        call("isIRI", { call("IF", { op("less-than", a, b), a, unary("numeric-unary-minus", b) }) }),
        factory->getIRIReference(RDF_TYPE),
        factory->getBlankNode("n"),
    };
    for (const Expression& expression : expressions) {
        SCOPED_TRACE(expression->toString(prefixes));
        expectFilterReadBack(expression);
        // In a BIND the expression is followed by the target variable, so its end has to be found
        // in another context than in the FILTER above. The head uses ?v, the bound variable.
        expectReadBack(factory->getRule(triple(var("a"), iri("p"), var("v")), { classAtom("A"), factory->getBind(expression, var("v")) }));
    }
}
