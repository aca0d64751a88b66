/*
 * Pins down how logic objects drive a visitor through accept: the plain visitor does nothing, the
 * walker descends into the parts in a fixed order, and the term collector gathers distinct terms.
 * A recording subclass turns a walk into a list of strings, which the tests compare with the
 * expected order. The last test checks that the arguments of BIND and FILTER follow the same
 * collecting rules, with the bound variable put in front.
 */
#include "LogicTestSupport.h"

// Records every visit, with the leaves' printed forms, and descends as the
// walker does.
class RecordingWalker : public LogicObjectWalker {

public:

    using LogicObjectWalker::visit;

    // Leaves record themselves and stop, as there is nothing below them to descend into. The label
    // tells a predicate from the terms in the list.
    void visit(const SmartPointer<const _Predicate>& object) override { record("predicate " + object->getName()); }
    // The empty prefix set prints IRIs in full, so the recorded text does not depend on the
    // fixture's prefixes.
    void visit(const SmartPointer<const _Variable>& object) override { record(object->toString(Prefixes::s_emptyPrefixes)); }
    void visit(const SmartPointer<const _ResourceByID>& object) override { record(object->toString(Prefixes::s_emptyPrefixes)); }
    void visit(const SmartPointer<const _ResourceByName>& object) override { record(object->toString(Prefixes::s_emptyPrefixes)); }
    // Records first and then lets the base class descend, which puts a parent before its children
    // in the list. Without the base call the walk would end at this node. The overrides for the
    // other compound kinds below work the same way.
    void visit(const SmartPointer<const _BuiltinFunctionCall>& object) override { record("call " + object->getFunctionName()); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _ExistenceExpression>& object) override { record("exists"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Atom>& object) override { record("atom"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Bind>& object) override { record("bind"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Filter>& object) override { record("filter"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Conjunction>& object) override { record("and"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Disjunction>& object) override { record("or"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Optional>& object) override { record("optional"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Minus>& object) override { record("minus"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Values>& object) override { record("values"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Query>& object) override { record("query"); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Rule>& object) override { record("rule"); LogicObjectWalker::visit(object); }

    std::vector<std::string> m_visits;

private:

    void record(const std::string& visit) { m_visits.push_back(visit); }

};

// Counts variables only; every other kind keeps the walker's behaviour.
class VariableCounter : public LogicObjectWalker {

public:

    using LogicObjectWalker::visit;

    // Declaring one visit hides the inherited overloads by name; the using-declaration above keeps
    // them visible.
    void visit(const SmartPointer<const _Variable>&) override { ++m_count; }

    // Counts occurrences and not distinct variables, so an atom over x, p, x adds 3.
    size_t m_count = 0;

};

class WalkerTest : public LogicTest {

protected:

    // Each call gets its own walker, so visits from different objects do not mix.
    std::vector<std::string> walk(const SmartPointer<const _LogicObject>& object) {
        RecordingWalker walker;
        object->accept(walker);
        return walker.m_visits;
    }

    std::vector<std::string> collect(const SmartPointer<const _BuiltinExpression>& expression) {
        std::vector<SmartPointer<const _Term>> terms;
        // The collector writes into the vector it is given, so the vector is declared first and
        // outlives it.
        BuiltinExpressionTermCollector collector(terms);
        expression->accept(collector);
        return printed(terms);
    }

    // Unlike the recording walker, this prints with the fixture's prefixes, hence owl:Thing in the
    // expected lists.
    std::vector<std::string> printed(const std::vector<SmartPointer<const _Term>>& terms) {
        std::vector<std::string> texts;
        for (const SmartPointer<const _Term>& term : terms)
            texts.push_back(term->toString(prefixes));
        return texts;
    }

};

TEST_F(WalkerTest, PlainVisitorDoesNothing) {
    LogicObjectVisitor visitor;
    const SmartPointer<const _Formula> atom = triple(var("x"), iri("p"), var("y"));
    atom->accept(visitor);
    // The temporary rule holds the atom as both head and body and is destroyed at the end of this
    // statement, so its references are gone before the count is read.
    factory->getRule(static_pointer_cast<const _Atom>(atom), { static_pointer_cast<const _Atom>(atom) })->accept(visitor);
    var("x")->accept(visitor);
    // The count held during accept is given back.
    EXPECT_EQ(1, atom->getReferenceCount());
}

TEST_F(WalkerTest, WalkOrder) {
    // x occurs twice and must be listed twice, since the walker does not skip repeats.
    const SmartPointer<const _Atom> xpx = triple(var("x"), var("p"), var("x"));
    const struct {
        SmartPointer<const _LogicObject> object;
        // The order is part of the contract: the bound variable before the expression in BIND, the
        // answer terms before the formula in a query, the head before the body in a rule. VALUES
        // lists its variables and then the data row by row, so rows (1, 2) and (3, 0) give |1|,
        // |2|, |3|, |0|, with the undefined value visited too.
        std::vector<std::string> expected;
    } cases[] = {
        { xpx, { "atom", "predicate internal$rdf", "?x", "?p", "?x" } },
        { factory->getBind(call("internal$add", var("y"), integer("1")), var("v")), { "bind", "?v", "call internal$add", "?y", "1" } },
        { factory->getFilter(factory->getExistenceExpression(false, xpx)), { "filter", "exists", "atom", "predicate internal$rdf", "?x", "?p", "?x" } },
        { factory->getValues({ var("x"), var("y") }, { { id(1), id(2) }, { id(3), id(0) } }), { "values", "?x", "?y", "|1|", "|2|", "|3|", "|0|" } },
        { factory->getQuery(false, { var("a"), id(5) }, factory->getConjunction(triple(var("a"), iri("p"), var("b")), factory->getFilter(var("b")))),
            { "query", "?a", "|5|", "and", "atom", "predicate internal$rdf", "?a", "<http://example.org/p>", "?b", "filter", "?b" } },
        { factory->getRule(triple(var("h"), iri("p"), var("h")), { triple(var("b"), iri("q"), var("b")) }),
            { "rule", "atom", "predicate internal$rdf", "?h", "<http://example.org/p>", "?h", "atom", "predicate internal$rdf", "?b", "<http://example.org/q>", "?b" } },
        { factory->getOptional(factory->getFilter(var("m")), { factory->getFilter(var("o1")), factory->getFilter(var("o2")) }), { "optional", "filter", "?m", "filter", "?o1", "filter", "?o2" } },
        { factory->getMinus(factory->getFilter(var("m")), { factory->getFilter(var("s1")), factory->getFilter(var("s2")) }), { "minus", "filter", "?m", "filter", "?s1", "filter", "?s2" } },
        { factory->getDisjunction(factory->getFilter(var("d1")), factory->getFilter(var("d2"))), { "or", "filter", "?d1", "filter", "?d2" } },
        { call("STRSTARTS", call("STRLEN", var("a")), var("b")), { "call STRSTARTS", "call STRLEN", "?a", "?b" } },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.expected, walk(testCase.object)) << testCase.object->toString(prefixes);
    VariableCounter counter;
    xpx->accept(counter);
    EXPECT_EQ(3u, counter.m_count);
}

TEST_F(WalkerTest, TermCollector) {
    // Has two variables and one constant, so a result shows at once whether constants were
    // collected.
    const SmartPointer<const _Atom> thing = triple(var("x"), var("p"), factory->getIRIReference(OWL_NS + std::string("Thing")));
    // Terms come in the order they are first met, each one once: the second ?x adds nothing.
    // Constants such as 5 count here because they stand outside an existence test.
    EXPECT_EQ(std::vector<std::string>({ "?x", "5", "?y" }), collect(call("internal$logical-and", call("internal$equal", var("x"), integer("5")), call("internal$equal", var("y"), var("x")))));
    // Inside an existence test variables are collected and constants are not, so owl:Thing is
    // absent.
    EXPECT_EQ(std::vector<std::string>({ "?x", "?p" }), collect(factory->getExistenceExpression(true, thing)));
    // A subquery gives its answer variables alone: w is local to it and stays out, and 4 is a
    // constant inside the test.
    EXPECT_EQ(std::vector<std::string>({ "?z" }), collect(factory->getExistenceExpression(true, factory->getQuery(false, { var("z"), id(4) }, triple(var("z"), var("w"), var("w"))))));
    // The variable of a VALUES block is collected, its data is not.
    EXPECT_EQ(std::vector<std::string>({ "?v" }), collect(factory->getExistenceExpression(true, factory->getValues({ var("v") }, { { id(3) } }))));
    // The collector keeps its record across calls: constants outside a
    // test are collected, also after one inside.
    std::vector<SmartPointer<const _Term>> terms;
    {
        BuiltinExpressionTermCollector collector(terms);
        factory->getExistenceExpression(true, thing)->accept(collector);
        // The same IRI that was passed over inside the test is collected now that it stands alone.
        factory->getIRIReference(OWL_NS + std::string("Thing"))->accept(collector);
        var("x")->accept(collector);
        // The rule's variables and owl:Thing are already on record by now, so the list must still
        // have three entries.
        factory->getRule(thing, { thing })->accept(collector);
    }
    EXPECT_EQ(std::vector<std::string>({ "?x", "?p", "owl:Thing" }), printed(terms));
}

TEST_F(WalkerTest, BindAndFilterArguments) {
    const SmartPointer<const _Term> five = integer("5");
    EXPECT_EQ(std::vector<std::string>({ "?x", "5" }), printed(factory->getFilter(call("internal$greater-than", var("x"), five))->getArguments()));
    // The bound variable goes first and the expression's terms follow without repeats, so a y on
    // both sides gives one argument.
    EXPECT_EQ(std::vector<std::string>({ "?y" }), printed(factory->getBind(call("internal$add", var("y"), var("y")), var("y"))->getArguments()));
    EXPECT_EQ(std::vector<std::string>({ "?z", "?y" }), printed(factory->getBind(call("internal$add", var("y"), var("y")), var("z"))->getArguments()));
    // The rule for existence tests holds here too: rdf:type and owl:Thing are left out and ?x
    // remains.
    EXPECT_EQ(std::vector<std::string>({ "?x" }), printed(factory->getFilter(factory->getExistenceExpression(false, triple(var("x"), rdfType(), factory->getIRIReference(OWL_NS + std::string("Thing")))))->getArguments()));
    const SmartPointer<const _Bind> constant = factory->getBind(five, var("v"));
    EXPECT_EQ(std::vector<std::string>({ "?v", "5" }), printed(constant->getArguments()));
    EXPECT_EQ(2u, constant->getNumberOfArguments());
    // Index 0 is the bound variable, so a constant expression is found at index 1.
    EXPECT_EQ(five, constant->getArgument(1));
    // An atom may have no arguments at all; the predicate is not counted as one.
    EXPECT_EQ(0u, factory->getAtom(factory->getPredicate("q"), {})->getNumberOfArguments());
    const SmartPointer<const _Atom> atom = triple(var("s"), var("p"), var("o"));
    EXPECT_EQ(std::vector<std::string>({ "?s", "?p", "?o" }), printed(atom->getArguments()));
}
