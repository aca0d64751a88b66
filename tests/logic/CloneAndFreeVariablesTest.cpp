/*
 * Builds one nested sample of formulas and uses it to check that cloning between factories
 * rebuilds the whole object tree, that objects die with their last pointer, and that each kind of
 * formula reports the right free variables. Equality between objects is pointer equality
 * throughout, which works because a factory interns: asking twice for the same components yields
 * the same object. The clone tests therefore compare pointers within a factory, and type, hash
 * code and text across factories. A walker confirms that nothing reachable from a clone still
 * belongs to the source factory.
 */
#include "LogicTestSupport.h"

#include <algorithm>

// Checks that every object reachable from a root belongs to one factory.
class FactoryChecker : public LogicObjectWalker {

public:

    // The checker keeps its own pointer to the factory, so it raises that factory's reference
    // count for as long as it lives.
    explicit FactoryChecker(const SmartPointer<_LogicFactory>& factory) : m_visited(0), m_foreign(0), m_factory(factory) {
    }

    using LogicObjectWalker::visit;

    // A predicate is checked without descending, as are variables and resources below. The other
    // overrides check the object and then call the base visit, which is what reaches the
    // components; without that call a foreign object deeper down would go uncounted.
    void visit(const SmartPointer<const _Predicate>& object) override { check(*object); }
    void visit(const SmartPointer<const _BuiltinFunctionCall>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _ExistenceExpression>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Variable>& object) override { check(*object); }
    void visit(const SmartPointer<const _ResourceByID>& object) override { check(*object); }
    void visit(const SmartPointer<const _ResourceByName>& object) override { check(*object); }
    void visit(const SmartPointer<const _Atom>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Bind>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Filter>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Conjunction>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Disjunction>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Optional>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Minus>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Values>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Query>& object) override { check(*object); LogicObjectWalker::visit(object); }
    void visit(const SmartPointer<const _Rule>& object) override { check(*object); LogicObjectWalker::visit(object); }

    // Counts visits, not distinct objects: the checker keeps no record of what it has seen. Tests
    // need it to be above zero, since a walk that reached nothing would also leave m_foreign at 0.
    size_t m_visited;
    size_t m_foreign;

private:

    void check(const _LogicObject& object) {
        ++m_visited;
        // Compares factory identity, so an equal object made by a different factory still counts
        // as foreign.
        if (object.getFactory() != m_factory)
            ++m_foreign;
    }

    SmartPointer<_LogicFactory> m_factory;

};

class CloneTest : public LogicTest {

protected:

    // One object of every formula kind, nested, with every term and
    // expression kind inside.
    std::vector<SmartPointer<const _Formula>> everyKind() {
        // This must stay an atom: the rule at the end casts it to _Atom with a static cast, which
        // has no runtime check. The same holds for the filter and the bind, which are cast to
        // _AtomicFormula.
        const SmartPointer<const _Formula> atom = triple(var("x"), iri("p"), factory->getBlankNode("b"));
        const SmartPointer<const _Formula> exists = factory->getFilter(factory->getExistenceExpression(false, triple(var("x"), id(3), factory->getLiteral("v", XSD_STRING))));
        const SmartPointer<const _Formula> bind = factory->getBind(call("internal$add", var("x"), integer("1")), var("z"));
        const SmartPointer<const _Formula> values = factory->getValues({ var("x") }, { { id(0) }, { iri("a") } });
        const SmartPointer<const _Formula> body = factory->getConjunction({ atom, exists, bind, values });
        // The later entries reuse the earlier ones, so a single object is reached from several
        // parents. The query entry nests a second query inside its conjunction, and mixes a
        // variable with a resource ID among its answer terms.
        return {
            atom, exists, bind, values, body,
            factory->getDisjunction(atom, body),
            factory->getOptional(body, atom),
            factory->getMinus(body, { atom, values }),
            factory->getQuery(true, { var("x"), id(9) }, factory->getConjunction(body, factory->getQuery(false, { var("z") }, atom))),
            factory->getRule(static_pointer_cast<const _Atom>(atom), { static_pointer_cast<const _Atom>(atom), static_pointer_cast<const _AtomicFormula>(bind), static_pointer_cast<const _AtomicFormula>(exists) }),
        };
    }

};

TEST_F(CloneTest, CloningIntoTheOwnFactoryGivesTheObjectItself) {
    for (const SmartPointer<const _Formula>& formula : everyKind())
        EXPECT_EQ(formula, formula->doClone(factory)) << formula->toString(prefixes);
    // The sample has no entry that is itself a predicate, so one is checked separately.
    EXPECT_EQ(factory->getRDFPredicate(), factory->getRDFPredicate()->doClone(factory));
}

TEST_F(CloneTest, CloningIntoAnotherFactoryRebuildsEverythingThere) {
    const SmartPointer<_LogicFactory> other(new _LogicFactory());
    for (const SmartPointer<const _Formula>& formula : everyKind()) {
        const SmartPointer<const _Formula> clone = static_pointer_cast<const _Formula>(formula->doClone(other));
        EXPECT_NE(formula, clone);
        EXPECT_EQ(formula->getType(), clone->getType());
        // The hash code has to come from content alone; one that mixed in addresses or the factory
        // would differ between the two objects.
        EXPECT_EQ(formula->getHashCode(), clone->getHashCode());
        EXPECT_EQ(formula->toString(prefixes), clone->toString(prefixes));
        FactoryChecker checker(other);
        clone->accept(checker);
        EXPECT_LT(0u, checker.m_visited);
        EXPECT_EQ(0u, checker.m_foreign) << clone->toString(prefixes);
        // Back again: the original objects.
        EXPECT_EQ(formula, clone->doClone(factory));
        // Cloning again finds the interned clone.
        EXPECT_EQ(clone, formula->doClone(other));
    }
    // The answer terms are b, a while the triple mentions a first, so a clone that sorted or
    // recollected them would fail the two index checks. The source query is a temporary that is
    // released after this statement, so the clone has to stand without it.
    const SmartPointer<const _Query> query = static_pointer_cast<const _Query>(factory->getQuery(true, { var("b"), var("a") }, triple(var("a"), var("p"), var("b")))->doClone(other));
    EXPECT_TRUE(query->isDistinct());
    EXPECT_EQ(other->getVariable("b"), query->getAnswerTerm(0));
    EXPECT_EQ(other->getVariable("a"), query->getAnswerTerm(1));
}

// Each live object holds one count on its factory, so a factory whose count
// is back at 1 holds no object any more.
TEST_F(CloneTest, EveryObjectIsFreedWithItsLastPointer) {
    const SmartPointer<_LogicFactory> other(new _LogicFactory());
    {
        // Both vectors live in the inner block, so leaving it drops the last pointers this test
        // holds to the formulas, their substituted forms and their clones.
        std::vector<SmartPointer<const _Formula>> formulas = everyKind();
        std::vector<SmartPointer<const _LogicObject>> derived;
        for (const SmartPointer<const _Formula>& formula : formulas) {
            size_t renamingCounter = 0;
            derived.push_back(formula->doApply(Substitution(), true, renamingCounter));
            derived.push_back(formula->doClone(other));
            // The text is discarded; the call is here because a pointer left behind by printing
            // would show up in the final counts.
            formula->toString(prefixes);
        }
        // Shows that objects really were alive in both factories, without which the final checks
        // for 1 would prove nothing.
        EXPECT_LT(1, factory->getReferenceCount());
        EXPECT_LT(1, other->getReferenceCount());
    }
    // The remaining count is the fixture's own pointer. A fixture member that held on to a logic
    // object would break this.
    EXPECT_EQ(1, factory->getReferenceCount());
    EXPECT_EQ(1, other->getReferenceCount());
}

class FreeVariablesTest : public LogicTest {

protected:

    std::vector<std::string> freeVariableNames(const std::unordered_set<SmartPointer<const _Variable>>& variables) {
        std::vector<std::string> names;
        for (const SmartPointer<const _Variable>& variable : variables)
            names.push_back(variable->getName());
        // An unordered_set has no fixed iteration order, so names are sorted; expected lists must
        // be written in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    }

};

TEST_F(FreeVariablesTest, EachKindExposesItsOwnVariables) {
    const SmartPointer<const _Formula> xpy = triple(var("x"), var("p"), var("y"));
    const SmartPointer<const _Formula> xqz = triple(var("x"), var("q"), var("z"));
    // Some kinds hide variables. A MINUS whose second part adds z still gives only x. A query over
    // x, p, y that answers x and an ID gives x. Joining x, p, y with a query that answers z over
    // x, q, z gives p, x, y, z: q stays inside the query, while x comes from the first triple. A
    // rule exposes none.
    const struct {
        SmartPointer<const _Formula> formula;
        std::vector<std::string> expected;
    } cases[] = {
        { triple(iri("a"), rdfType(), id(1)), {} },
        { xpy, { "p", "x", "y" } },
        { factory->getAtom(factory->getPredicate("q"), {}), {} },
        { factory->getConjunction(std::vector<SmartPointer<const _Formula>>()), {} },
        { factory->getConjunction(xpy, xqz), { "p", "q", "x", "y", "z" } },
        { factory->getDisjunction(triple(var("x"), iri("p"), iri("a")), triple(var("y"), iri("p"), iri("a"))), { "x", "y" } },
        { factory->getOptional(xpy, triple(var("y"), var("q"), var("z"))), { "p", "q", "x", "y", "z" } },
        { factory->getMinus(triple(var("x"), iri("p"), iri("a")), triple(var("x"), iri("p"), var("z"))), { "x" } },
        { factory->getValues({ var("x"), var("y") }, { { id(0), id(1) } }), { "x", "y" } },
        { factory->getQuery(false, { var("x"), id(7) }, xpy), { "x" } },
        { factory->getConjunction(xpy, factory->getQuery(false, { var("z") }, xqz)), { "p", "x", "y", "z" } },
        { factory->getRule(static_pointer_cast<const _Atom>(xpy), { static_pointer_cast<const _Atom>(xqz) }), {} },
        { factory->getFilter(call("internal$equal", call("STRLEN", var("x")), var("y"))), { "x", "y" } },
        { factory->getBind(call("internal$add", var("y"), integer("1")), var("v")), { "v", "y" } },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.expected, freeVariableNames(testCase.formula->getFreeVariables())) << testCase.formula->toString(prefixes);
    // Variables are collected through nested calls, and x, which occurs in both arguments, is
    // reported once.
    EXPECT_EQ(std::vector<std::string>({ "x", "y" }), freeVariableNames(call("STRLEN", call("STRLEN", var("x")), call("internal$add", var("y"), var("x")))->getFreeVariables()));
    // EXISTS exposes what its formula exposes: a MINUS only its main formula's variables.
    EXPECT_EQ(std::vector<std::string>({ "x", "y" }), freeVariableNames(factory->getExistenceExpression(true, factory->getMinus(triple(var("x"), iri("p"), var("y")), triple(var("y"), iri("p"), var("w"))))->getFreeVariables()));
    EXPECT_TRUE(id(0)->getFreeVariables().empty());
    EXPECT_TRUE(iri("a")->getFreeVariables().empty());
    EXPECT_EQ(std::vector<std::string>({ "x" }), freeVariableNames(var("x")->getFreeVariables()));
}

TEST_F(FreeVariablesTest, GetFreeVariablesExAddsToTheGivenSet) {
    std::unordered_set<SmartPointer<const _Variable>> variables;
    variables.insert(var("a"));
    // Variable a is both in the set beforehand and in the triple, and x occurs twice. Interning
    // makes equal variables the same pointer, so the set ends with two elements.
    triple(var("x"), var("a"), var("x"))->getFreeVariablesEx(variables);
    EXPECT_EQ(std::vector<std::string>({ "a", "x" }), freeVariableNames(variables));
}
