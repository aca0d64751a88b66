/*
 * Checks what doApply returns for terms, expressions and formulas when it is given a substitution,
 * a flag that turns on the renaming of local variables, and a counter that numbers the renamed
 * ones. The tests build their input through the factory, pass it to doApply directly or through
 * the fixture's helpers, and compare the result as an object or as printed text. The counter is
 * passed by reference and keeps its value from one call to the next, so a test that expects names
 * to start at 1 again sets it back to zero. The first tests cover plain replacement, the later
 * ones the renaming in MINUS and in subqueries.
 */
#include "LogicTestSupport.h"

#include "util/RDFStoreException.h"

class SubstitutionTest : public LogicTest {

protected:

    // Hands the caller's counter on by reference, so a call that takes numbers leaves it raised
    // for the next call. The result is typed as a plain formula; tests that need getConjunct or
    // getData cast it down themselves.
    SmartPointer<const _Formula> apply(const SmartPointer<const _Formula>& formula, const Substitution& substitution, bool renameLocal, size_t& renamingCounter) {
        return formula->doApply(substitution, renameLocal, renamingCounter);
    }

    // Prints with the fixture's prefixes, which is why expected strings show ex:p for a constant
    // predicate and ?p for a variable one. Comparing text pins down the exact spelling of renamed
    // variables.
    std::string applied(const SmartPointer<const _Formula>& formula, const Substitution& substitution, bool renameLocal, size_t& renamingCounter) {
        return apply(formula, substitution, renameLocal, renamingCounter)->toString(prefixes);
    }

    // The middle term is a variable too, not an IRI. In the renaming tests p therefore takes part
    // like x and y: it is shared where both sides use it and local otherwise.
    SmartPointer<const _Formula> xpy() { return triple(var("x"), var("p"), var("y")); }

    // The answer terms decide what is visible from outside. A variable of the formula that is not
    // among them is local to the query and open to renaming.
    SmartPointer<const _Query> select(const std::vector<SmartPointer<const _Term>>& answerTerms, const SmartPointer<const _Formula>& formula) {
        return factory->getQuery(false, answerTerms, formula);
    }

};

// An application that changes nothing must hand back the object it was given. The flag has to be
// false for this: with true, the MINUS and the query in the list would come back with renamed
// locals, although the substitution is empty.
TEST_F(SubstitutionTest, EmptySubstitutionReturnsEveryObjectItself) {
    const SmartPointer<const _Formula> atom = xpy();
    const SmartPointer<const _BuiltinExpression> expressions[] = {
        var("x"), id(0), iri("a"), call("STRLEN", var("x")), factory->getExistenceExpression(false, atom)
    };
    const SmartPointer<const _Formula> formulas[] = {
        atom,
        factory->getBind(call("STRLEN", var("x")), var("v")),
        factory->getFilter(var("x")),
        factory->getConjunction(atom, triple(var("y"), var("q"), var("z"))),
        factory->getDisjunction(atom, atom),
        factory->getOptional(atom, triple(var("y"), var("q"), var("z"))),
        factory->getMinus(atom, triple(var("x"), var("q"), var("z"))),
        factory->getValues({ var("x") }, { { id(0) }, { iri("a") } }),
        select({ var("x") }, atom),
        factory->getRule(triple(var("x"), var("p"), var("x")), { triple(var("x"), var("p"), var("y")) }),
    };
    // One counter runs through both loops, so a number taken by any of the objects would show in
    // the check at the end.
    size_t renamingCounter = 0;
    for (const SmartPointer<const _BuiltinExpression>& expression : expressions)
        EXPECT_EQ(expression, expression->doApply(Substitution(), false, renamingCounter)) << expression->toString(prefixes);
    for (const SmartPointer<const _Formula>& formula : formulas)
        EXPECT_EQ(formula, formula->doApply(Substitution(), false, renamingCounter)) << formula->toString(prefixes);
    EXPECT_EQ(0u, renamingCounter);
}

TEST_F(SubstitutionTest, TermsAtomsCallsAndConnectives) {
    size_t renamingCounter = 0;
    // Three cases follow: a variable with a mapping, a variable without one, and a constant, which
    // is left alone.
    Substitution toConstant;
    toConstant << std::make_pair(var("x"), id(7));
    EXPECT_EQ(id(7), var("x")->doApply(toConstant, false, renamingCounter));
    EXPECT_EQ(var("y"), var("y")->doApply(toConstant, false, renamingCounter));
    EXPECT_EQ(iri("a"), iri("a")->doApply(toConstant, false, renamingCounter));
    Substitution rename;
    rename << std::make_pair(var("x"), var("z"));
    // x fills two positions and both change, while p has no mapping and stays. The expected atom
    // is built separately, so the check relies on equal atoms from the factory comparing equal.
    EXPECT_EQ(triple(var("z"), var("p"), var("z")), apply(triple(var("x"), var("p"), var("x")), rename, false, renamingCounter));
    EXPECT_EQ(call("STRLEN", var("z"), id(5)), call("STRLEN", var("x"), id(5))->doApply(rename, false, renamingCounter));
    // An unchanged member comes back as itself.
    const SmartPointer<const _Formula> first = triple(var("y"), var("p"), var("w"));
    const SmartPointer<const _Conjunction> conjunction = static_pointer_cast<const _Conjunction>(apply(factory->getConjunction(first, xpy()), rename, false, renamingCounter));
    EXPECT_EQ(first, conjunction->getConjunct(0));
    EXPECT_EQ(triple(var("z"), var("p"), var("y")), conjunction->getConjunct(1));
    EXPECT_EQ("(or [?z,?p,?y] [?y,?p,?w])", applied(factory->getDisjunction(xpy(), first), rename, false, renamingCounter));
    // x is replaced in the main part and in the optional part alike. w occurs in the optional part
    // alone, and with renaming off it keeps its name.
    EXPECT_EQ("(optional [?z,?p,?y] [?z,?q,?w])", applied(factory->getOptional(xpy(), triple(var("x"), var("q"), var("w"))), rename, false, renamingCounter));
    EXPECT_EQ("FILTER (?z > 5)", applied(factory->getFilter(call("internal$greater-than", var("x"), integer("5"))), rename, false, renamingCounter));
    // An existence expression is a builtin expression and not a formula, so it cannot go through
    // the apply helper. The substitution still reaches the formula inside it.
    EXPECT_EQ("EXISTS { [?z,?p,?y] }", factory->getExistenceExpression(true, xpy())->doApply(rename, false, renamingCounter)->toString(prefixes));
    EXPECT_EQ(0u, renamingCounter);
}

TEST_F(SubstitutionTest, RulesAreLeftAsTheyAre) {
    const SmartPointer<const _Rule> rule = factory->getRule(triple(var("x"), rdfType(), iri("B")), { triple(var("x"), rdfType(), iri("A")) });
    Substitution substitution;
    substitution << std::make_pair(var("x"), id(1));
    size_t renamingCounter = 0;
    // The rule uses ?x, which the substitution maps to |1|, and renaming is on, yet the same rule
    // must come back: neither of the two enters a rule.
    EXPECT_EQ(rule, apply(rule, substitution, true, renamingCounter));
}

TEST_F(SubstitutionTest, ValuesBlocks) {
    // id(0) is the undefined value. This block has it in the y column, which the substitution does
    // not touch; the next one has it in the x column, where it decides whether a row is kept.
    const SmartPointer<const _Values> block = factory->getValues({ var("x"), var("y") }, { { integer("1"), id(0) }, { integer("2"), integer("3") } });
    const SmartPointer<const _Values> undefinedFirst = factory->getValues({ var("x"), var("y") }, { { id(0), integer("1") }, { integer("2"), integer("3") }, { integer("4"), integer("5") } });
    const struct {
        SmartPointer<const _Values> block;
        // What x is mapped to. A variable renames the column and keeps the rows. A constant keeps
        // the rows whose x value is compatible and drops the x column: with 2, the rows (1, |0|)
        // and (2, 3) shrink to (3); with 9 no row matches, and the block still lists ?y but has no
        // rows.
        SmartPointer<const _Term> image;
        std::string expected;
    } cases[] = {
        { block, var("z"), "(values (?z ?y) (1 |0|) (2 3))" },
        { block, integer("2"), "(values (?y) (3))" },
        { block, integer("9"), "(values (?y))" },
        // UNDEF is compatible with the constant, so its row stays.
        { undefinedFirst, integer("2"), "(values (?y) (1) (3))" },
    };
    for (const auto& testCase : cases) {
        Substitution substitution;
        substitution << std::make_pair(var("x"), testCase.image);
        size_t renamingCounter = 0;
        // Renaming is on here and still no number is taken, because a VALUES block has no local
        // variables.
        EXPECT_EQ(testCase.expected, applied(testCase.block, substitution, true, renamingCounter));
        EXPECT_EQ(0u, renamingCounter);
    }
    Substitution rename;
    rename << std::make_pair(var("x"), var("z"));
    size_t renamingCounter = 0;
    const SmartPointer<const _Values> renamed = static_pointer_cast<const _Values>(apply(block, rename, false, renamingCounter));
    // Mapping a variable to a variable changes the header alone, so the rows must stay equal to
    // those of the source block.
    EXPECT_EQ(block->getData(), renamed->getData());
    EXPECT_EQ(factory, renamed->getFactory());
}

TEST_F(SubstitutionTest, BindCanOnlyBindAVariable) {
    const SmartPointer<const _Bind> bind = factory->getBind(call("internal$add", var("y"), var("y")), var("z"));
    size_t renamingCounter = 0;
    Substitution rename;
    // Maps the bound variable and the expression's variable in one substitution, so both sides of
    // AS change in a single pass.
    rename << std::make_pair(var("z"), var("w")) << std::make_pair(var("y"), var("u"));
    const SmartPointer<const _Bind> renamed = static_pointer_cast<const _Bind>(apply(bind, rename, false, renamingCounter));
    EXPECT_EQ("BIND (?u + ?u AS ?w)", renamed->toString(prefixes));
    // y occurs twice in the expression but counts once, and the bound variable comes first, so the
    // arguments are w and then u. ASSERT ends the test here if the count is off, before the
    // indexed reads below.
    ASSERT_EQ(2u, renamed->getNumberOfArguments());
    EXPECT_EQ(var("w"), renamed->getArgument(0));
    EXPECT_EQ(var("u"), renamed->getArgument(1));
    Substitution toConstant;
    toConstant << std::make_pair(var("z"), id(7));
    // A BIND needs a variable to assign to, so mapping z to |7| must throw. FAIL covers the case
    // where the call returns normally, and the message check ties the error to this term and this
    // variable.
    try {
        apply(bind, toConstant, false, renamingCounter);
        FAIL() << "a BIND was made to bind a constant";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("A BIND cannot bind '|7|': the substitution maps its variable '?z' to a term that is not a variable.", exception.getMessage());
    }
    // Constants for the expression's variables are fine.
    Substitution expressionConstant;
    // The expected text ends in ?z again, which also shows that the earlier applications left the
    // source BIND unchanged.
    expressionConstant << std::make_pair(var("y"), integer("1"));
    EXPECT_EQ("BIND (1 + 1 AS ?z)", applied(bind, expressionConstant, false, renamingCounter));
}

// A variable of a subtrahend is local when the main formula does not use it. The locals of one
// subtrahend share one number, so in the second case q and z become __SM1__q and __SM1__z
// together.
TEST_F(SubstitutionTest, MinusRenamesTheLocalVariablesOfEachSubtrahend) {
    const struct {
        SmartPointer<const _Formula> formula;
        bool renameLocal;
        // The counter is raised first and then used: from 5, two subtrahends with a local z get 6
        // and 7, and the counter ends at 7. That case subtracts the same atom twice to show that
        // equal subtrahends are still numbered apart.
        size_t counterBefore;
        std::string expected;
        // Grows by one for each subtrahend that has locals when renaming is on. One whose
        // variables all occur in the main formula takes no number: if [?x,?p,?y] and [?x,?p,?w]
        // are subtracted from [?x,?p,?y], the first stays as it is and w gets number 1.
        size_t counterAfter;
    } cases[] = {
        { factory->getMinus(xpy(), triple(var("x"), var("p"), var("z"))), true, 0, "(minus [?x,?p,?y] [?x,?p,?__SM1__z])", 1 },
        { factory->getMinus(xpy(), triple(var("x"), var("q"), var("z"))), true, 0, "(minus [?x,?p,?y] [?x,?__SM1__q,?__SM1__z])", 1 },
        { factory->getMinus(xpy(), triple(var("y"), var("p"), var("x"))), true, 0, "(minus [?x,?p,?y] [?y,?p,?x])", 0 },
        { factory->getMinus(xpy(), { triple(var("x"), var("p"), var("z")), triple(var("x"), var("p"), var("z")) }), true, 5, "(minus [?x,?p,?y] [?x,?p,?__SM6__z] [?x,?p,?__SM7__z])", 7 },
        { factory->getMinus(xpy(), { triple(var("x"), var("p"), var("y")), triple(var("x"), var("p"), var("w")) }), true, 0, "(minus [?x,?p,?y] [?x,?p,?y] [?x,?p,?__SM1__w])", 1 },
        { factory->getMinus(xpy(), triple(var("x"), var("p"), var("z"))), false, 0, "(minus [?x,?p,?y] [?x,?p,?z])", 0 },
        // A block nested in the main formula takes its number before the
        // outer block's subtrahends.
        { factory->getMinus(factory->getMinus(xpy(), triple(var("x"), var("p"), var("a"))), triple(var("x"), var("p"), var("b"))), true, 0,
            "(minus (minus [?x,?p,?y] [?x,?p,?__SM1__a]) [?x,?p,?__SM2__b])", 2 },
        // A block nested in a subtrahend takes its number after it.
        { factory->getMinus(xpy(), factory->getMinus(triple(var("x"), var("p"), var("a")), triple(var("a"), var("p"), var("b")))), true, 0,
            "(minus [?x,?p,?y] (minus [?x,?p,?__SM1__a] [?__SM1__a,?p,?__SM2__b]))", 2 },
    };
    for (const auto& testCase : cases) {
        size_t renamingCounter = testCase.counterBefore;
        // The substitution is empty, so any change in the text comes from renaming alone.
        EXPECT_EQ(testCase.expected, applied(testCase.formula, Substitution(), testCase.renameLocal, renamingCounter));
        EXPECT_EQ(testCase.counterAfter, renamingCounter) << testCase.expected;
    }
}

TEST_F(SubstitutionTest, MinusPassesOnlySharedVariablesToItsSubtrahends) {
    const SmartPointer<const _Formula> minus = factory->getMinus(triple(var("x"), var("p"), var("y")), triple(var("x"), var("q"), var("z")));
    Substitution substitution;
    substitution << std::make_pair(var("x"), id(1)) << std::make_pair(var("z"), id(2));
    size_t renamingCounter = 0;
    // x reaches the subtrahend because the main formula has it as well. The mapping of z is held
    // back, since that z is local to the subtrahend, so ?z stays and does not become |2|.
    EXPECT_EQ("(minus [|1|,?p,?y] [|1|,?q,?z])", applied(minus, substitution, false, renamingCounter));
    // The call before took no number, so q and z get 1 here although the counter was not reset.
    EXPECT_EQ("(minus [|1|,?p,?y] [|1|,?__SM1__q,?__SM1__z])", applied(minus, substitution, true, renamingCounter));
    EXPECT_EQ(1u, renamingCounter);
}

TEST_F(SubstitutionTest, SubqueriesRenameTheirLocalVariables) {
    const SmartPointer<const _Query> subquery = select({ var("x") }, triple(var("x"), iri("p"), var("y")));
    size_t renamingCounter = 0;
    EXPECT_EQ("SELECT ?x WHERE { ex:p(?x,?__SQ1__y) }", applied(subquery, Substitution(), true, renamingCounter));
    EXPECT_EQ(1u, renamingCounter);
    // The outer substitution reaches the formula only through the answer variables.
    Substitution substitution;
    // The mapping of y must not reach the subquery's y, which is a different variable with the
    // same spelling. x is an answer variable, so its mapping to z applies in the SELECT list and
    // in the formula.
    substitution << std::make_pair(var("x"), var("z")) << std::make_pair(var("y"), id(1));
    renamingCounter = 0;
    EXPECT_EQ("SELECT ?z WHERE { ex:p(?z,?__SQ1__y) }", applied(subquery, substitution, true, renamingCounter));
    // The counter stands at 1 from the call before, which does not matter: with the flag off no
    // name depends on it.
    EXPECT_EQ("SELECT ?z WHERE { ex:p(?z,?y) }", applied(subquery, substitution, false, renamingCounter));
    renamingCounter = 0;
    // Both variables are answer variables, so nothing is local and no number is taken.
    EXPECT_EQ("SELECT ?x ?y WHERE { ex:p(?x,?y) }", applied(select({ var("x"), var("y") }, triple(var("x"), iri("p"), var("y"))), Substitution(), true, renamingCounter));
    EXPECT_EQ(0u, renamingCounter);
}

// A subquery takes its number before the subqueries nested in it, and those take theirs before its
// next sibling.
TEST_F(SubstitutionTest, RenamingNumbersFollowADepthFirstPass) {
    const struct {
        SmartPointer<const _Formula> formula;
        // In the nested case the first subquery takes 1 and renames a. The inner subquery answers
        // with a, so its SELECT list shows ?__SQ1__a as well; its own b takes 2 and the sibling's
        // c takes 3. In the first case p is renamed inside the subquery although the outer atom
        // uses p too, because it is not an answer variable.
        std::string expected;
        size_t counterAfter;
    } cases[] = {
        // The worked example: the submitted query's own variables keep their names.
        { factory->getConjunction(xpy(), select({ var("y") }, triple(var("y"), var("p"), var("z")))),
            "(and [?x,?p,?y] SELECT ?y WHERE { [?y,?__SQ1__p,?__SQ1__z] })", 1 },
        // Two subqueries in member order; the same local gets two names.
        { factory->getConjunction(select({ var("x") }, triple(var("x"), iri("p"), var("w"))), select({ var("x") }, triple(var("x"), iri("q"), var("w")))),
            "(and SELECT ?x WHERE { ex:p(?x,?__SQ1__w) } SELECT ?x WHERE { ex:q(?x,?__SQ2__w) })", 2 },
        // A subquery nested in the first takes a number before the second.
        { factory->getConjunction(
            select({ var("x") }, factory->getConjunction(triple(var("x"), iri("p"), var("a")), select({ var("a") }, triple(var("a"), iri("p"), var("b"))))),
            select({ var("x") }, triple(var("x"), iri("q"), var("c")))),
            "(and SELECT ?x WHERE { (and ex:p(?x,?__SQ1__a) SELECT ?__SQ1__a WHERE { ex:p(?__SQ1__a,?__SQ2__b) }) } SELECT ?x WHERE { ex:q(?x,?__SQ3__c) })", 3 },
        // MINUS and subqueries share the counter.
        { factory->getMinus(select({ var("x") }, triple(var("x"), iri("p"), var("a"))), triple(var("x"), iri("p"), var("b"))),
            "(minus SELECT ?x WHERE { ex:p(?x,?__SQ1__a) } ex:p(?x,?__SM2__b))", 2 },
        { factory->getFilter(factory->getExistenceExpression(true, select({ var("x") }, triple(var("x"), iri("p"), var("a"))))),
            "FILTER (EXISTS { SELECT ?x WHERE { ex:p(?x,?__SQ1__a) } })", 1 },
    };
    for (const auto& testCase : cases) {
        size_t renamingCounter = 0;
        EXPECT_EQ(testCase.expected, applied(testCase.formula, Substitution(), true, renamingCounter));
        EXPECT_EQ(testCase.counterAfter, renamingCounter) << testCase.expected;
    }
}

// A user may write a variable with the spelling of a renamed one; the
// renamed local must still stay apart from it.
TEST_F(SubstitutionTest, RenamedVariablesCaptureNoUserVariable) {
    // The local y would normally become __SQ1__y, which the outer atom already uses. The renaming
    // then extends the number part and yields __SQ1_1__y.
    const SmartPointer<const _Formula> query = factory->getConjunction(triple(var("__SQ1__y"), iri("p"), var("x")), select({ var("x") }, triple(var("x"), iri("p"), var("y"))));
    size_t renamingCounter = 0;
    const SmartPointer<const _Formula> renamed = apply(query, Substitution(), true, renamingCounter);
    EXPECT_EQ("(and ex:p(?__SQ1__y,?x) SELECT ?x WHERE { ex:p(?x,?__SQ1_1__y) })", renamed->toString(prefixes));
    const std::unordered_set<SmartPointer<const _Variable>> outer = static_pointer_cast<const _Conjunction>(renamed)->getConjunct(0)->getFreeVariables();
    const SmartPointer<const _Query> subquery = static_pointer_cast<const _Query>(static_pointer_cast<const _Conjunction>(renamed)->getConjunct(1));
    // Tests the rule itself and not the spelling: apart from x, the answer variable both sides
    // share, no free variable of the subquery's formula may occur in the outer atom.
    for (const SmartPointer<const _Variable>& variable : subquery->getQueryFormula()->getFreeVariables()) {
        if (variable != var("x")) {
            EXPECT_EQ(0u, outer.count(variable)) << variable->getName();
        }
    }
    // The main formula uses the names that both subtrahends would get, so each of them has to
    // avoid a clash of its own.
    const SmartPointer<const _Formula> main = factory->getConjunction(triple(var("x"), iri("p"), var("__SM1__z")), triple(var("x"), iri("p"), var("__SM2__z")));
    const SmartPointer<const _Formula> minus = factory->getMinus(main, { triple(var("x"), iri("p"), var("z")), triple(var("x"), iri("q"), var("z")) });
    renamingCounter = 0;
    EXPECT_EQ("(minus (and ex:p(?x,?__SM1__z) ex:p(?x,?__SM2__z)) ex:p(?x,?__SM1_1__z) ex:q(?x,?__SM2_1__z))", applied(minus, Substitution(), true, renamingCounter));
    // Avoiding a clash costs no extra number: two subtrahends were renamed, so the counter ends at
    // 2.
    EXPECT_EQ(2u, renamingCounter);
}
