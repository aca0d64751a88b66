/*
 * Checks that a logic factory hands out one shared object for equal components, so comparing two
 * pointers compares two structures. The tests request the same thing twice, through the fixture's
 * helpers or through different factory overloads, and compare the pointers they get. Sharing rests
 * on hash codes, so expected values are rebuilt here step by step, and a changed seed or order of
 * components shows up as a failure. Lifetimes rest on two counts: an object's own count covers its
 * users but not the factory's lookup, while its hold on the factory keeps the factory alive as
 * long as the object.
 */
#include "LogicTestSupport.h"

#include "logic/LogicHashing.h"

class InterningTest : public LogicTest {

protected:

    // Every live object holds one count on its factory.
    int liveObjects() const {
        // The one count taken off is the fixture's own factory pointer. A test that holds a
        // further pointer to the factory gets a result that is too high by one.
        return factory->getReferenceCount() - 1;
    }

};

TEST_F(InterningTest, SameComponentsGiveTheSameObject) {
    // Both results are temporaries that live until the comparison ends, so the second request
    // meets the first object while it still exists.
    EXPECT_EQ(var("x"), var("x"));
    EXPECT_EQ(factory->getVariable("x"), factory->getVariable(std::string("x")));
    EXPECT_NE(var("x"), var("y"));
    EXPECT_EQ(id(7), id(7));
    EXPECT_EQ(iri("a"), factory->getIRIReference(EX + "a"));
    EXPECT_EQ(factory->getPredicate("p"), factory->getPredicate(std::string("p")));
    EXPECT_EQ(call("STRLEN", var("x")), call("STRLEN", var("x")));
    EXPECT_NE(call("STRLEN", var("x")), call("STRLEN", var("y")));
    EXPECT_EQ(triple(var("x"), iri("p"), var("y")), triple(var("x"), iri("p"), var("y")));
    // Position counts: swapping subject and object uses the same three terms but makes another
    // atom. The same holds for the order of body formulas in the rules below.
    EXPECT_NE(triple(var("x"), iri("p"), var("y")), triple(var("y"), iri("p"), var("x")));
    const SmartPointer<const _Atom> atom = triple(var("x"), iri("p"), var("y"));
    EXPECT_EQ(factory->getRule(atom, { atom }), factory->getRule(atom, { atom }));
    const SmartPointer<const _Atom> other = triple(var("y"), iri("q"), var("x"));
    EXPECT_NE(factory->getRule(atom, { atom, other }), factory->getRule(atom, { other, atom }));
    EXPECT_EQ(factory->getQuery(true, { var("x") }, atom), factory->getQuery(true, { var("x") }, atom));
    EXPECT_NE(factory->getQuery(true, { var("x") }, atom), factory->getQuery(false, { var("x") }, atom));
}

TEST_F(InterningTest, ConvenienceFormsFindTheVectorFormsObjects) {
    const SmartPointer<const _Formula> a = triple(var("x"), iri("p"), var("y"));
    const SmartPointer<const _Formula> b = triple(var("y"), iri("p"), var("z"));
    EXPECT_EQ(factory->getConjunction(a, b), factory->getConjunction({ a, b }));
    EXPECT_NE(factory->getConjunction(a, b), factory->getConjunction(b, a));
    EXPECT_EQ(factory->getDisjunction(a, b), factory->getDisjunction({ a, b }));
    // A bare { b } could also initialise the parameter of the single-formula form. Writing out the
    // vector type makes sure that the two forms are really compared.
    EXPECT_EQ(factory->getOptional(a, b), factory->getOptional(a, std::vector<SmartPointer<const _Formula>>{ b }));
    EXPECT_EQ(factory->getMinus(a, b), factory->getMinus(a, std::vector<SmartPointer<const _Formula>>{ b }));
    // A triple is an ordinary atom over the RDF predicate with subject, predicate and object as
    // arguments 0, 1 and 2, so the general form must find the same object.
    EXPECT_EQ(factory->getRDFAtom(var("x"), iri("p"), var("y")), factory->getAtom(factory->getRDFPredicate(), { var("x"), iri("p"), var("y") }));
    EXPECT_EQ(_LogicFactory::RDF_PREDICATE_NAME, factory->getRDFPredicate()->getName());
}

TEST_F(InterningTest, NothingIsFlattened) {
    const SmartPointer<const _Formula> a = triple(var("x"), iri("p"), var("y"));
    const SmartPointer<const _Conjunction> single = factory->getConjunction({ a });
    // The two pointer types differ, so the conjunction is cast to its formula base and raw
    // addresses are compared. A group with one member stays a group and is not replaced by that
    // member.
    EXPECT_NE(static_cast<const _Formula*>(single.get()), a.get());
    ASSERT_EQ(1u, single->getNumberOfConjuncts());
    EXPECT_EQ(a, single->getConjunct(0));
    const SmartPointer<const _Conjunction> empty = factory->getConjunction(std::vector<SmartPointer<const _Formula>>());
    EXPECT_EQ(empty, factory->getConjunction(std::vector<SmartPointer<const _Formula>>()));
    EXPECT_EQ(0u, empty->getNumberOfConjuncts());
    // There is no member to mix in, so the hash stays at the starting value 0.
    EXPECT_EQ(0u, empty->getHashCode());
    const SmartPointer<const _Conjunction> nested = factory->getConjunction(single, a);
    EXPECT_EQ(single, nested->getConjunct(0));
    // Repeated members are kept as well: { a, a } has two conjuncts.
    EXPECT_EQ(2u, factory->getConjunction({ a, a })->getNumberOfConjuncts());
}

TEST_F(InterningTest, ResourcesDifferByTypeTextAndDatatype) {
    const SmartPointer<const _ResourceByName> iriX = factory->getIRIReference("x");
    const SmartPointer<const _ResourceByName> blankX = factory->getBlankNode("x");
    const SmartPointer<const _ResourceByName> literalX = factory->getLiteral("x", "");
    EXPECT_NE(iriX, blankX);
    EXPECT_NE(iriX, literalX);
    EXPECT_NE(blankX, literalX);
    EXPECT_EQ(iriX, factory->getResourceByName(IRI_REFERENCE, "x", ""));
    EXPECT_EQ(blankX, factory->getResourceByName(ResourceText(BLANK_NODE, "x")));
    EXPECT_EQ(literalX, factory->getResourceByName(LITERAL, std::string("x"), std::string()));
    EXPECT_NE(factory->getLiteral("5", XSD_INTEGER), factory->getLiteral("5", XSD_STRING));
    EXPECT_EQ(LITERAL, literalX->getResourceText().m_resourceType);
}

TEST_F(InterningTest, ZeroBytesInsideTextsAreKept) {
    // The length is passed because a string built from the bare literal would end at the zero byte
    // and hold just "a".
    const std::string ab("a\0b", 3);
    const std::string ac("a\0c", 3);
    EXPECT_NE(factory->getLiteral(ab, XSD_STRING), factory->getLiteral(ac, XSD_STRING));
    // Two failures are told apart here: cutting at the zero byte would make the text equal to "a",
    // and it would also have made the two texts of the line before equal to each other.
    EXPECT_NE(factory->getLiteral(ab, XSD_STRING), factory->getLiteral("a", XSD_STRING));
    EXPECT_EQ(ab, factory->getLiteral(ab, XSD_STRING)->getResourceText().m_lexicalForm);
    EXPECT_NE(factory->getVariable(std::string("x\0y", 3)), var("x"));
    EXPECT_NE(factory->getIRIReference(std::string("a\0b", 3)), factory->getIRIReference(std::string("a\0c", 3)));
    EXPECT_NE(factory->getPredicate(std::string("p\0q", 3)), factory->getPredicate("p"));
    EXPECT_NE(call(std::string("f\0g", 3), var("x")), call("f", var("x")));
}

TEST_F(InterningTest, HashCodesFollowTheGivenFunctions) {
    EXPECT_EQ(0xaf63f54c86021707ULL, var("x")->getHashCode());
    EXPECT_EQ(0xcbf29ce484222325ULL, var("")->getHashCode());
    // Just the name is hashed, not the kind of object, so a variable and a predicate with the same
    // name share a hash code.
    EXPECT_EQ(var("p")->getHashCode(), factory->getPredicate("p")->getHashCode());
    EXPECT_EQ(7 * 0x9e3779b1ULL, id(7)->getHashCode());
    // Worked values: a one-member sequence of hash 1, two members 1 and 2,
    // and a DISTINCT query without answer terms over a formula of hash 1.
    EXPECT_EQ(0x124ea49dULL, finishHash(mixHash(0, 1)));
    EXPECT_EQ(0x48458c89f8ULL, finishHash(mixHash(mixHash(0, 1), 2)));
    EXPECT_EQ(0x249dd93b2ULL, finishHash(mixHash(31, 1)));
    // Bytes above 0x7F enter sign-extended.
    const std::string accented("\xC3\xA9");
    size_t expected = FNV_OFFSET_BASIS;
    // As a signed char, 0xC3 is -61, which widens to 0xFFFFFFFFFFFFFFC3 before the XOR. The
    // product wraps modulo 2^64, as unsigned arithmetic does.
    expected = (expected ^ 0xFFFFFFFFFFFFFFC3ULL) * FNV_PRIME;
    expected = (expected ^ 0xFFFFFFFFFFFFFFA9ULL) * FNV_PRIME;
    // The same text with its bytes taken as 0 to 255. It is computed to prove that the two
    // readings give different codes for this text, so a switch to unsigned bytes cannot pass
    // unnoticed.
    size_t unsignedBytes = FNV_OFFSET_BASIS;
    unsignedBytes = (unsignedBytes ^ 0xC3) * FNV_PRIME;
    unsignedBytes = (unsignedBytes ^ 0xA9) * FNV_PRIME;
    EXPECT_EQ(expected, var(accented)->getHashCode());
    EXPECT_NE(unsignedBytes, var(accented)->getHashCode());
    EXPECT_EQ(var(accented), var(accented));
    // A resource by name continues FNV from the type over the datatype IRI.
    const size_t lexicalHash = (hashString("5") ^ static_cast<size_t>(LITERAL)) * FNV_PRIME;
    // The second argument is the state to continue from. The order is thus the characters of "5",
    // then the type as a single step, then the characters of the datatype IRI.
    EXPECT_EQ(hashString(XSD_INTEGER, lexicalHash), integer("5")->getHashCode());
}

TEST_F(InterningTest, CompoundsMixTheirDirectComponents) {
    const SmartPointer<const _Atom> a = triple(var("x"), iri("p"), var("y"));
    const SmartPointer<const _Atom> b = triple(var("y"), iri("p"), var("z"));
    // The predicate goes in first, then the arguments from left to right, starting from 0.
    // Component hash codes are mixed, not addresses, so the result does not depend on where the
    // objects lie.
    size_t atomHash = mixHash(0, factory->getRDFPredicate()->getHashCode());
    atomHash = mixHash(atomHash, var("x")->getHashCode());
    atomHash = mixHash(atomHash, iri("p")->getHashCode());
    atomHash = mixHash(atomHash, var("y")->getHashCode());
    EXPECT_EQ(finishHash(atomHash), a->getHashCode());
    const size_t pairHash = finishHash(mixHash(mixHash(0, a->getHashCode()), b->getHashCode()));
    EXPECT_EQ(pairHash, factory->getConjunction(a, b)->getHashCode());
    // The kind of formula is not mixed in, so these four share one hash code for the same two
    // members. Code that looks up formulas must not take equal hash codes for equal formulas.
    EXPECT_EQ(pairHash, factory->getDisjunction(a, b)->getHashCode());
    EXPECT_EQ(pairHash, factory->getOptional(a, b)->getHashCode());
    EXPECT_EQ(pairHash, factory->getMinus(a, b)->getHashCode());
    // DISTINCT shows only in the seed, 31. The answer terms follow in order, and the formula goes
    // in last.
    EXPECT_EQ(finishHash(mixHash(mixHash(31, var("x")->getHashCode()), a->getHashCode())), factory->getQuery(true, { var("x") }, a)->getHashCode());
    const SmartPointer<const _ExistenceExpression> exists = factory->getExistenceExpression(true, a);
    const SmartPointer<const _ExistenceExpression> notExists = factory->getExistenceExpression(false, a);
    EXPECT_NE(exists, notExists);
    EXPECT_NE(exists->getHashCode(), notExists->getHashCode());
    // For the positive form FNV_OFFSET_BASIS + 1 is mixed in before the formula, which is what
    // sets EXISTS apart from NOT EXISTS over the same formula.
    EXPECT_EQ(finishHash(mixHash(mixHash(0, FNV_OFFSET_BASIS + 1), a->getHashCode())), exists->getHashCode());
    const SmartPointer<const _BuiltinFunctionCall> strlen = call("STRLEN", var("x"));
    // A call starts from the hash of its function name where the other compounds above start from
    // a fixed number; the arguments are then mixed in.
    EXPECT_EQ(finishHash(mixHash(hashString("STRLEN"), var("x")->getHashCode())), strlen->getHashCode());
    EXPECT_EQ(finishHash(mixHash(mixHash(0, strlen->getHashCode()), var("v")->getHashCode())), factory->getBind(strlen, var("v"))->getHashCode());
    EXPECT_EQ(finishHash(mixHash(0, strlen->getHashCode())), factory->getFilter(strlen)->getHashCode());
}

TEST_F(InterningTest, ValuesRowsHashAsOneSequenceButStayDistinct) {
    const SmartPointer<const _GroundTerm> a = iri("a");
    const SmartPointer<const _GroundTerm> b = iri("b");
    const SmartPointer<const _GroundTerm> c = iri("c");
    const std::vector<SmartPointer<const _Variable>> variables{ var("x"), var("y") };
    // Read without row borders, both blocks are the sequence a, b, c, which is why their hash
    // codes agree. Equality has to compare the rows themselves: sizes 2 and 1 here against 1 and 2
    // below.
    const SmartPointer<const _Values> first = factory->getValues(variables, { { a, b }, { c } });
    const SmartPointer<const _Values> second = factory->getValues(variables, { { a }, { b, c } });
    EXPECT_EQ(first->getHashCode(), second->getHashCode());
    EXPECT_NE(first, second);
    EXPECT_EQ(first, factory->getValues(variables, { { a, b }, { c } }));
    EXPECT_NE(first, factory->getValues(variables, { { c }, { a, b } }));
    // Indexes are row first, then column, both from 0: row 1 of the second block is { b, c }, and
    // its element 1 is c.
    EXPECT_EQ(c, second->getDataTupleElement(1, 1));
}

TEST_F(InterningTest, FactoriesAreSeparate) {
    const SmartPointer<_LogicFactory> other(new _LogicFactory());
    const SmartPointer<const _Variable> here = var("x");
    const SmartPointer<const _Variable> there = other->getVariable("x");
    EXPECT_NE(here, there);
    EXPECT_EQ(here->getHashCode(), there->getHashCode());
    EXPECT_EQ(factory, here->getFactory());
    EXPECT_EQ(other, there->getFactory());
    // Cloning into another factory goes through that factory's sharing too, so it returns the
    // variable already living there and not a second one.
    EXPECT_EQ(there, here->doClone(other));
}

TEST_F(InterningTest, ObjectsAreCountedAndFreedWithTheirLastPointer) {
    EXPECT_EQ(0, liveObjects());
    {
        const SmartPointer<const _Variable> x = var("x");
        // The count is 1 although the factory can find the object: its lookup holds no count, or
        // no object would ever be freed before the factory.
        EXPECT_EQ(1, x->getReferenceCount());
        EXPECT_EQ(1, liveObjects());
        const SmartPointer<const _Variable> copy = x;
        EXPECT_EQ(2, x->getReferenceCount());
        // Converting the temporary to a pointer to the base type must neither lose nor leak a
        // count. After the statement x, copy and moved remain, hence 3.
        SmartPointer<const _Term> moved = SmartPointer<const _Variable>(copy);
        EXPECT_EQ(3, x->getReferenceCount());
        moved.reset();
        EXPECT_EQ(2, x->getReferenceCount());
    }
    EXPECT_EQ(0, liveObjects());
    SmartPointer<const _Atom> atom = triple(var("x"), iri("p"), var("y"));
    // The predicate, the three terms and the atom.
    EXPECT_EQ(5, liveObjects());
    SmartPointer<const _Conjunction> conjunction = factory->getConjunction({ atom });
    // One count belongs to the local pointer and one to the conjunction's list, so the reset that
    // follows leaves the atom alive: five earlier objects plus the conjunction make 6.
    EXPECT_EQ(2, atom->getReferenceCount());
    atom.reset();
    EXPECT_EQ(6, liveObjects());
    // Releasing the conjunction takes its members with it.
    conjunction.reset();
    EXPECT_EQ(0, liveObjects());
    // A new request makes the object anew.
    const SmartPointer<const _Variable> x = var("x");
    EXPECT_EQ(1, x->getReferenceCount());
    EXPECT_EQ("x", x->getName());
}

TEST_F(InterningTest, ObjectsKeepTheirFactoryAlive) {
    SmartPointer<const _Rule> rule = factory->getRule(triple(var("x"), rdfType(), iri("B")), { triple(var("x"), rdfType(), iri("A")) });
    factory.reset();
    // The fixture's pointer is null from here on, so the helpers can no longer be used. The
    // factory is reached through the rule, which still holds it.
    const SmartPointer<_LogicFactory> survivor = rule->getFactory();
    EXPECT_EQ(rule->getHead(), survivor->getRDFAtom(survivor->getVariable("x"), survivor->getIRIReference(RDF_TYPE), survivor->getIRIReference(EX + "B")));
    rule.reset();
    // With the rule gone, its head, body and terms have given up their counts on the factory as
    // well, and survivor holds the last one.
    EXPECT_EQ(1, survivor->getReferenceCount());
}

TEST_F(InterningTest, BuilderOperatorsAppendAndKeepTheFirstMapping) {
    std::vector<SmartPointer<const _Term>> terms;
    terms << var("x") << id(1);
    ASSERT_EQ(2u, terms.size());
    EXPECT_EQ(var("x"), terms[0]);
    const SmartPointer<const _Conjunction> conjunction = factory->getConjunction(std::vector<SmartPointer<const _Formula>>() << triple(var("x"), iri("p"), var("y")) << triple(var("y"), iri("p"), var("z")));
    EXPECT_EQ(2u, conjunction->getNumberOfConjuncts());
    Substitution substitution;
    substitution << std::make_pair(var("x"), id(1)) << std::make_pair(var("x"), id(2)) << std::make_pair(var("y"), var("z"));
    // Three pairs go in but two stay: the second mapping of x, to 2, is dropped and the first, to
    // 1, is kept.
    EXPECT_EQ(2u, substitution.size());
    EXPECT_EQ(id(1), substitution[var("x")]);
}

TEST_F(InterningTest, TermGetters) {
    EXPECT_TRUE(rdfType()->isRDFType());
    // The text alone is not enough: a literal spelling the same IRI is not rdf:type, and neither
    // is an IRI with one more character.
    EXPECT_FALSE(factory->getLiteral(RDF_TYPE, XSD_STRING)->isRDFType());
    EXPECT_FALSE(factory->getIRIReference(RDF_TYPE + std::string(" "))->isRDFType());
    EXPECT_EQ(EXPRESSION_VARIABLE, var("x")->getType());
    EXPECT_EQ(EXPRESSION_RESOURCE_BY_ID, id(0)->getType());
    EXPECT_EQ(EXPRESSION_RESOURCE_BY_NAME, iri("a")->getType());
    EXPECT_EQ(EXPRESSION_BUILTIN_FUNCTION_CALL, call("STRLEN", var("x"))->getType());
    EXPECT_EQ(UINT64_MAX, id(UINT64_MAX)->getResourceID());
    const SmartPointer<const _Atom> atom = triple(var("s"), var("p"), var("o"));
    EXPECT_EQ(FORMULA_ATOM, atom->getType());
    EXPECT_EQ(var("o"), atom->getArgument(2));
    // The atom's predicate is the RDF predicate itself. The variable p in the middle of the triple
    // is just argument 1.
    EXPECT_EQ(factory->getRDFPredicate(), atom->getPredicate());
}
