// Strata of rule programs, the recursive/non-recursive split, and the
// fact stratifier's lookup.

#include <gtest/gtest.h>

#include "reasoning/Stratification.h"

#include "ReasoningTestSupport.h"

namespace {

// Turns small rule programs into strata and checks the number of strata, where each rule is placed
// and which stratum a fact is looked up in. The fixture parses text against its own store, runs a
// stratifier over the rules and keeps both, so that placement() can read back the result of the
// latest run. The later tests carry the pattern strata, computed or written by hand, into a
// FactStratifier, which must be filled before it is asked about facts.
class StratificationTest : public ::testing::Test {

protected:

    // Replaces the rules and the stratifier of an earlier call, so a reference returned before
    // dangles once this runs again.
    DatalogProgramStratifier& stratify(const std::string& text) {
        m_rules = parseRules(text, m_store.getLogicFactory());
        m_stratifier.reset(new DatalogProgramStratifier(m_store.getDataStore()));
        m_stratifier->stratify(m_rules);
        return *m_stratifier;
    }

    // "R<s>" or "N<s>" per rule, in rule order.
    std::vector<std::string> placement() {
        // Going through the rules first keeps the entries in rule order. A rule found in no
        // stratum adds no entry and one found twice adds two, so either shows up as a vector of
        // the wrong length.
        std::vector<std::string> placements;
        for (const SmartPointer<const _Rule>& rule : m_rules)
            for (const bool recursive : { true, false }) {
                const std::vector<std::vector<SmartPointer<const _Rule>>>& byStratum = m_stratifier->getRulesByStratum(recursive);
                for (size_t stratum = 0; stratum < byStratum.size(); ++stratum)
                    for (const SmartPointer<const _Rule>& placed : byStratum[stratum])
                        if (placed == rule)
                            placements.push_back((recursive ? "R" : "N") + std::to_string(stratum));
            }
        return placements;
    }

    // Declared first and thus destroyed last: the rules and the stratifier below are built from
    // this store.
    TestStore m_store;
    std::vector<SmartPointer<const _Rule>> m_rules;
    std::unique_ptr<DatalogProgramStratifier> m_stratifier;

};

struct StrataCase {
    const char* name;
    const char* rules;
    uint16_t numberOfStrata;
    std::vector<std::string> placement;
};

TEST_F(StratificationTest, ProgramsGetTheirStrata) {
    // A rule outside a cycle puts its head one stratum above its body: in the chain of copies q is
    // at 0, p at 1 and r at 2, which makes three strata. Rules on a cycle share their stratum, and
    // even the empty program has one.
    const StrataCase cases[] = {
        { "no rules", "", 1, {} },
        { "chain of copies", "[?x, ex:p, ?y] :- [?x, ex:q, ?y] .\n[?x, ex:r, ?y] :- [?x, ex:p, ?y] .", 3, { "N1", "N2" } },
        { "transitive closure", "[?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .", 1, { "R0" } },
        { "mutual recursion", "[?x, ex:p, ?y] :- [?x, ex:q, ?y] .\n[?x, ex:q, ?y] :- [?x, ex:p, ?y] .", 1, { "R0", "R0" } },
        { "an all-variable atom joins every triple pattern", "[?x, ex:p, ?y] :- [?x, ex:q, ?y] .\n[?x, ex:r, ?z] :- [?x, ?y, ?z] .", 1, { "R0", "R0" } },
        { "a constant subject meets every predicate", "[?x, ex:p, ?y] :- [?x, ex:q, ?y] .\n[ex:s, ex:t, ?y] :- [ex:s, ?p, ?y] .", 1, { "R0", "R0" } },
        { "recursion above a recursive stratum", "[?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .\n[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:p, ?z] .", 2, { "R0", "R1" } },
    };
    for (const StrataCase& strataCase : cases) {
        DatalogProgramStratifier& stratifier = stratify(strataCase.rules);
        EXPECT_EQ(strataCase.numberOfStrata, stratifier.getNumberOfStrata()) << strataCase.name;
        EXPECT_EQ(strataCase.placement, placement()) << strataCase.name;
    }
}

TEST_F(StratificationTest, ConstantsAreComparedByTheResourceTheyDenote) {
    // One rule names ex:k, the other gives its ID: the patterns can match
    // the same facts and must share a component.
    stratify("[?x, ex:q, ?y] :- [?x, ex:p, ex:k] .");
    const SmartPointer<_LogicFactory>& factory = m_store.getLogicFactory();
    const SmartPointer<const _Variable> x = factory->getVariable("x");
    // The same resource as ex:k in the parsed rule, but given as an ID. Only if the two are seen
    // as equal does p feed q and q feed p, closing the cycle.
    const SmartPointer<const _Term> a = factory->getResourceByID(m_store.id("k"));
    const SmartPointer<const _Rule> byID = factory->getRule(factory->getRDFAtom(x, factory->getIRIReference("http://example.org/p"), a), std::vector<SmartPointer<const _AtomicFormula>>{ factory->getRDFAtom(x, factory->getIRIReference("http://example.org/q"), x) });
    m_rules.push_back(byID);
    // The first stratifier saw only the parsed rule, so a fresh one runs over both.
    m_stratifier.reset(new DatalogProgramStratifier(m_store.getDataStore()));
    m_stratifier->stratify(m_rules);
    EXPECT_EQ(1u, m_stratifier->getNumberOfStrata());
    EXPECT_EQ((std::vector<std::string>{ "R0", "R0" }), placement());
}

TEST_F(StratificationTest, LongChainsNeedNoDeepRecursion) {
    std::string text;
    // Each rule copies one predicate to the next, so p0 is at stratum 0 and p1500 at 1500, giving
    // 1501 strata. A walk that called itself for each dependency would nest about as deep.
    constexpr int LENGTH = 1500;
    for (int index = 0; index < LENGTH; ++index)
        text += "[?x, ex:p" + std::to_string(index + 1) + ", ?y] :- [?x, ex:p" + std::to_string(index) + ", ?y] .\n";
    EXPECT_EQ(LENGTH + 1, stratify(text).getNumberOfStrata());
}

TEST_F(StratificationTest, FactsGoToTheStratumOfThePatternsTheyMatch) {
    DatalogProgramStratifier& stratifier = stratify(
        "[?x, ex:p, ?y] :- [?x, ex:q, ?y] .\n"
        "[?x, rdf:type, ex:C] :- [?x, ex:p, ?y] .\n"
        "[ex:s, ex:r, ?y] :- [?y, rdf:type, ex:C] .\n");
    // The rules put q at 0, p at 1, the type ex:C at 2 and ex:r with subject ex:s at 3.
    FactStratifier factStratifier(m_store.getDataStore().getMemoryManager());
    factStratifier.fill(m_store.getDataStore().getDictionary(), stratifier.getPatternStrata());
    EXPECT_TRUE(factStratifier.isStratified());
    const auto stratumOf = [&](const char* s, const char* p, const char* o) {
        const Triple triple = m_store.triple(s, p, o);
        return factStratifier.getStratum(triple[0], triple[1], triple[2]);
    };
    EXPECT_EQ(0u, stratumOf("a", "q", "b"));
    EXPECT_EQ(1u, stratumOf("a", "p", "b"));
    EXPECT_EQ(2u, stratumOf("a", "a", "C"));
    // The object counts too: only the type ex:C is a pattern of the program, so another class
    // falls back to 0.
    EXPECT_EQ(0u, stratumOf("a", "a", "D"));
    EXPECT_EQ(3u, stratumOf("s", "r", "b"));
    // Differs from the fact before only in its subject, which the head fixes to ex:s.
    EXPECT_EQ(0u, stratumOf("t", "r", "b"));
    EXPECT_EQ(0u, stratumOf("unrelated", "x", "y"));
}

TEST_F(StratificationTest, WithoutHigherStrataNoFactIsStratified) {
    DatalogProgramStratifier& stratifier = stratify("[?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .");
    FactStratifier factStratifier(m_store.getDataStore().getMemoryManager());
    factStratifier.fill(m_store.getDataStore().getDictionary(), stratifier.getPatternStrata());
    EXPECT_FALSE(factStratifier.isStratified());
    const Triple triple = m_store.triple("a", "p", "b");
    // The lookup must still answer 0 when nothing is stratified.
    EXPECT_EQ(0u, factStratifier.getStratum(triple[0], triple[1], triple[2]));
}

TEST_F(StratificationTest, FactsMatchingOnlyTheAllVariablePatternTakeItsStratum) {
    // When the all-variable pattern lies above stratum 0 (a FILTER feeds its
    // component), every fact belongs there, also those no stored pattern
    // names.
    const SmartPointer<_LogicFactory>& factory = m_store.getLogicFactory();
    // One variable fills every open position of a pattern. Its repetition does not ask for equal
    // values: the facts below have different subjects and objects and still match.
    const SmartPointer<const _Variable> variable = factory->getVariable(DatalogProgramStratifier::s_patternVariableName);
    const SmartPointer<const _AtomicFormula> allVariables = factory->getRDFAtom(variable, variable, variable);
    const SmartPointer<const _AtomicFormula> withQ = factory->getRDFAtom(variable, factory->getIRIReference("http://example.org/q"), variable);
    std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t> patternStrata{ { allVariables, 1 }, { withQ, 1 } };
    FactStratifier factStratifier(m_store.getDataStore().getMemoryManager());
    factStratifier.fill(m_store.getDataStore().getDictionary(), patternStrata);
    // The second fact has no pattern for its predicate, so its 1 can come only from the
    // all-variable pattern, not from the default of 0.
    for (const Triple& triple : { m_store.triple("a", "q", "b"), m_store.triple("a", "p", "b") })
        EXPECT_EQ(1u, factStratifier.getStratum(triple[0], triple[1], triple[2]));
}

}
