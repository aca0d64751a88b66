// The engine's rule keeping, compilation, rule plans, statistics and its
// section of the store files.

#include <gtest/gtest.h>

#include "reasoning/DatalogEngine.h"
#include "reasoning/RuleIndex.h"

#include "ReasoningTestSupport.h"

namespace {

// Recursive through both body atoms: each reads the facts that the head writes, so a new fact can
// match either of them.
const char* const TRANSITIVE_CLOSURE = "[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .";
const char* const INVALID_ENGINE = "Invalid input file: cannot load RDFStore. Error during load of DatalogEngine";

// Fetches the store's rules into a factory of its own and prints them with full IRIs, so stores
// whose rules come from different factories can be compared as text.
std::vector<std::string> ruleTexts(DataStore& dataStore) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, factory);
    std::vector<std::string> texts;
    for (const SmartPointer<const _Rule>& rule : rules)
        texts.push_back(rule->toString(Prefixes::s_emptyPrefixes));
    return texts;
}

std::string rulePlan(DataStore& dataStore) {
    std::ostringstream output;
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", EXAMPLE_NAMESPACE);
    dataStore.getRulePlan(output, prefixes);
    return output.str();
}

TEST(DatalogEngineTest, RulesAreKeptOnceWhateverFactoryMadeThem) {
    TestStore store;
    SmartPointer<_LogicFactory> otherFactory(new _LogicFactory());
    EXPECT_TRUE(store.getEngine().addRules(parseRules(TRANSITIVE_CLOSURE, store.getLogicFactory())));
    // The second factory builds separate objects for the same rule. The engine refuses this copy
    // as a duplicate, yet accepts another such copy for removal below, so rules are matched by
    // content and not by object.
    EXPECT_FALSE(store.getEngine().addRules(parseRules(TRANSITIVE_CLOSURE, otherFactory)));
    EXPECT_EQ(1u, ruleTexts(store.getDataStore()).size());
    EXPECT_TRUE(store.getEngine().removeRules(parseRules(TRANSITIVE_CLOSURE, otherFactory)));
    EXPECT_TRUE(ruleTexts(store.getDataStore()).empty());
}

TEST(DatalogEngineTest, RulesAreFixedOnceCompiledAndEditableAfterClearing) {
    TestStore store;
    store.addRules(TRANSITIVE_CLOSURE);
    ASSERT_TRUE(store.materialize());
    EXPECT_FALSE(store.getEngine().needsCompilation());
    // After compilation both calls report false and leave the rule set as it was; clearRules makes
    // the engine editable again.
    EXPECT_FALSE(store.getEngine().addRules(parseRules("[?x, ex:s, ?y] :- [?x, ex:r, ?y] .", store.getLogicFactory())));
    EXPECT_FALSE(store.getEngine().removeRules(parseRules(TRANSITIVE_CLOSURE, store.getLogicFactory())));
    EXPECT_EQ(1u, ruleTexts(store.getDataStore()).size());
    store.getEngine().clearRules();
    EXPECT_TRUE(ruleTexts(store.getDataStore()).empty());
    EXPECT_TRUE(store.getEngine().needsCompilation());
    EXPECT_TRUE(store.getEngine().addRules(parseRules("[?x, ex:s, ?y] :- [?x, ex:r, ?y] .", store.getLogicFactory())));
}

TEST(DatalogEngineTest, RulesThatCouldNeverFireCorrectlyAreRefusedWhole) {
    struct RefusalCase {
        const char* rule;
        const char* message;
    };
    // The parser accepts these rules, so the refusals come from addRules. In the first, ?z occurs
    // in the head alone; in the second, ?y also occurs in a FILTER, which tests values but binds
    // none; the third has no body atom from which a match could start.
    const RefusalCase cases[] = {
        { "[?x, ex:q, ?z] :- [?x, ex:p, ?y] .", "Variable '?z' of the rule with the head '<http://example.org/q>(?x,?z)' is bound by no atom and no BIND of its body." },
        { "[?x, ex:q, ?y] :- [?x, ex:p, ?z], FILTER(?y = ?z) .", "Variable '?y' of the rule with the head '<http://example.org/q>(?x,?y)' is bound by no atom and no BIND of its body." },
        { "ex:q(ex:a) .", "The rule with the head '<http://example.org/q>(<http://example.org/a>)' has no atom in its body, so it could never fire; state facts as data instead." },
    };
    for (const RefusalCase& refusal : cases) {
        TestStore store;
        // A valid rule goes first in the batch. That none is stored afterwards shows that one bad
        // rule keeps out the whole batch, including the rules before it.
        std::vector<SmartPointer<const _Rule>> rules = parseRules(TRANSITIVE_CLOSURE, store.getLogicFactory());
        const std::vector<SmartPointer<const _Rule>> refused = parseRules(refusal.rule, store.getLogicFactory());
        rules.insert(rules.end(), refused.begin(), refused.end());
        EXPECT_EQ(refusal.message, getExceptionMessage([&]() { store.getDataStore().addRules(rules); })) << refusal.rule;
        EXPECT_TRUE(ruleTexts(store.getDataStore()).empty()) << refusal.rule;
    }
}

TEST(DatalogEngineTest, WithoutRulesOneStratumProcessesTheScheduledFacts) {
    TestStore store;
    store.scheduleAddition(store.triple("a", "r", "b"));
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ(1u, store.getEngine().getRecursiveRuleIndexes().size());
    EXPECT_EQ(1u, store.getEngine().getNonRecursiveRuleIndexes().size());
    EXPECT_EQ(1u, store.getEngine().getDerivationManagers().size());
    EXPECT_EQ((TripleSet{ store.triple("a", "r", "b") }), store.getHoldingFacts());
    EXPECT_EQ("", rulePlan(store.getDataStore()));
}

TEST(DatalogEngineTest, TheStratifyFlagIsFixedByTheFirstMaterialisation) {
    TestStore store;
    store.addRules("[?x, ex:p, ?y] :- [?x, ex:q, ?y] .\n[?x, ex:r, ?y] :- [?x, ex:p, ?y] .");
    // ex:p feeds ex:r but not the other way, so neither rule is recursive. Without stratification
    // both still go into the recursive index of the single stratum, and the non-recursive index
    // stays empty.
    ASSERT_TRUE(store.materialize(false));
    EXPECT_EQ(1u, store.getEngine().getDerivationManagers().size());
    EXPECT_EQ(2u, store.getEngine().getRecursiveRuleIndexes()[0]->getNumberOfRuleInfos());
    EXPECT_EQ(0u, store.getEngine().getNonRecursiveRuleIndexes()[0]->getNumberOfRuleInfos());
    // The first materialisation has fixed the unstratified layout, so asking for the other one
    // throws. The engine stays usable: the next call, with the original flag, succeeds.
    EXPECT_EQ("Error during materialisation: The stratify option is incompatible with initial materialisation", getExceptionMessage([&]() { store.materialize(true); }));
    EXPECT_TRUE(store.materialize(false));
}

TEST(DatalogEngineTest, RulePlansListEveryPivotWithTheOrderOfTheOtherAtoms) {
    TestStore store;
    store.addRules(TRANSITIVE_CLOSURE);
    store.addRules("[?x, ex:s, ?y] :- [?x, ex:p, ?y] .");
    // A plan has one line per pivot, with the pivot atom first. In the recursive rule the other
    // atom carries ^<= when it comes after the pivot in the body and ^< when it comes before. A
    // rule with one body atom has one line and no mark.
    ASSERT_TRUE(store.materialize());
    // The recursive indexes come first, then the non-recursive ones.
    EXPECT_EQ(
        "ex:r(?x,?z) :- ex:r(?x,?y), ex:r(?y,?z) .\n"
        "    - ex:r(?x,?y), ex:r(?y,?z)^<= .\n"
        "    - ex:r(?y,?z), ex:r(?x,?y)^< .\n"
        "\n"
        "ex:s(?x,?y) :- ex:p(?x,?y) .\n"
        "    - ex:p(?x,?y) .\n"
        "\n", rulePlan(store.getDataStore()));
}

TEST(DatalogEngineTest, TheAddedMarkShowsUntilTheRulesAreActivated) {
    TestStore store;
    uint64_t nextRuleID = 0;
    // The index counts its rule IDs in this variable of the test, so the variable must outlive the
    // index; its value is checked at the end.
    RuleIndex ruleIndex(store.getDataStore(), nextRuleID);
    ruleIndex.initialize();
    ruleIndex.reserveArgumentsBuffer(64);
    const std::vector<SmartPointer<const _Rule>> rules = parseRules(TRANSITIVE_CLOSURE, store.getLogicFactory());
    EXPECT_TRUE(ruleIndex.addRule(rules[0]));
    EXPECT_FALSE(ruleIndex.addRule(rules[0]));
    std::ostringstream plan;
    ruleIndex.getRulePlan(plan, Prefixes::s_emptyPrefixes);
    // A result of 0 from find means that the plan starts with the marked rule.
    EXPECT_EQ(0u, plan.str().find(rules[0]->toString(Prefixes::s_emptyPrefixes) + "    [ADDED]\n"));
    std::vector<SmartPointer<const _Rule>> active;
    ruleIndex.getRules(active, store.getLogicFactory());
    EXPECT_TRUE(active.empty());
    ruleIndex.propagateInsertions();
    ruleIndex.getRules(active, store.getLogicFactory());
    EXPECT_EQ(1u, active.size());
    // A repeat was refused while the first addition was pending. Now that the rule is active,
    // adding it again is accepted and leaves one pending addition, but no second rule info.
    EXPECT_TRUE(ruleIndex.addRule(rules[0]));
    EXPECT_EQ(1u, ruleIndex.getPendingAdditions());
    ruleIndex.recompileRules();
    EXPECT_EQ(1u, ruleIndex.getNumberOfRuleInfos());
    EXPECT_EQ(1u, ruleIndex.getPendingAdditions());
    // Two IDs have been used although one rule info remains, and the rule is found under ID 1.
    // Code must not take the number of rule infos as the bound of the IDs.
    EXPECT_EQ(2u, nextRuleID);
    EXPECT_EQ(rules[0]->toString(Prefixes::s_emptyPrefixes), ruleIndex.getRuleByID(1)->toString(Prefixes::s_emptyPrefixes));
}

TEST(DatalogEngineTest, ARuleIndexSectionKeepsTheRulesAndTheirMarks) {
    TestStore store;
    uint64_t nextRuleID = 0;
    RuleIndex ruleIndex(store.getDataStore(), nextRuleID);
    ruleIndex.initialize();
    ruleIndex.reserveArgumentsBuffer(64);
    const std::vector<SmartPointer<const _Rule>> rules = parseRules(std::string(TRANSITIVE_CLOSURE) + "\n[?x, ex:s, ?y] :- [?x, ex:r, ?y] .", store.getLogicFactory());
    ruleIndex.addRule(rules[0]);
    ruleIndex.propagateInsertions();
    // The first rule is active and this one still pending when the index is saved, so comparing
    // the two plans covers both states.
    ruleIndex.addRule(rules[1]);
    std::ostringstream plan;
    ruleIndex.getRulePlan(plan, Prefixes::s_emptyPrefixes);
    ByteOutputStream output;
    ruleIndex.save(output);
    RuleIndex loaded(store.getDataStore(), nextRuleID);
    loaded.reserveArgumentsBuffer(64);
    ByteInputStream input(output.m_bytes);
    loaded.load(input);
    std::ostringstream loadedPlan;
    loaded.getRulePlan(loadedPlan, Prefixes::s_emptyPrefixes);
    EXPECT_EQ(plan.str(), loadedPlan.str());
    EXPECT_EQ(1u, loaded.getPendingAdditions());
    std::vector<uint8_t> damaged = output.m_bytes;
    // Byte 8 is the first letter of the section tag, after its 8-byte length. A change of case is
    // enough for a refusal.
    damaged[8] = 'r';
    ByteInputStream damagedInput(damaged);
    EXPECT_EQ("Invalid input file: cannot load RuleIndex.", getExceptionMessage([&]() { loaded.load(damagedInput); }));
}

TEST(DatalogEngineTest, ARuleThatCannotBeOrderedFailsItsFirstMaterialisation) {
    TestStore store;
    // The atom binds both head variables, so addRules accepts the rule. ?z appears in the FILTER
    // alone, and no order of the body can supply a value for it, which comes out when the first
    // materialisation compiles the rule.
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules("[?x, ex:q, ?y] :- [?x, ex:p, ?y], FILTER(?z > 1) .");
    const std::string expected = "Cannot reorder atoms of the rule '" + rules[0]->toString(Prefixes::s_defaultPrefixes) + "' to satisfy the binding requirements.";
    EXPECT_EQ(expected, getExceptionMessage([&]() { store.materialize(); }));
    EXPECT_TRUE(store.getEngine().needsCompilation());
    // The failed attempt leaves the engine uncompiled, so a retry meets the same error and not a
    // half-built state.
    EXPECT_EQ(expected, getExceptionMessage([&]() { store.materialize(); }));
}

TEST(DatalogEngineTest, RecompilingKeepsTheMaterialisationIncremental) {
    TestStore store;
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(TRANSITIVE_CLOSURE);
    // This call comes before the first materialisation, the later one between two of them. Neither
    // may lose rules or the state that deletion relies on, or the final comparison fails.
    store.getDataStore().recompileRules();
    store.scheduleAddition(store.triple("a", "r", "b"));
    store.scheduleAddition(store.triple("b", "r", "c"));
    ASSERT_TRUE(store.materialize());
    store.getDataStore().recompileRules();
    store.scheduleDeletion(store.triple("a", "r", "b"));
    store.scheduleAddition(store.triple("c", "r", "d"));
    ASSERT_TRUE(store.materialize());
    // NaiveEvaluator works out the result from the explicit facts that remain: (b r c) and (c r d)
    // give (b r d), while (a r c) has lost its support with (a r b).
    EXPECT_EQ(NaiveEvaluator(store.getDataStore().getDictionary(), rules).materialize(store.getExplicitFacts()), store.getHoldingFacts());
}

TEST(DatalogEngineTest, StatisticsGroupFactsByStagesAndDerivations) {
    TestStore empty;
    std::unique_ptr<ComponentStatistics> statistics = empty.getEngine().getComponentStatistics();
    EXPECT_EQ("DatalogEngine", statistics->getName());
    EXPECT_EQ(0u, statistics->getItemIntegerValue("Aggregate size"));
    ASSERT_EQ(2u, statistics->m_subcomponents.size());
    EXPECT_TRUE(statistics->m_subcomponents[0]->getItems().empty());
    EXPECT_TRUE(statistics->m_subcomponents[1]->getItems().empty());
    TestStore store;
    store.addRules(TRANSITIVE_CLOSURE);
    // Characters 0 and 2 of the string are the two ends of the edge, so node names must be one
    // letter long.
    for (const char* edge : { "a b", "b c", "c d" })
        store.scheduleAddition(store.triple(std::string(1, edge[0]), "r", std::string(1, edge[2])));
    ASSERT_TRUE(store.materialize());
    statistics = store.getEngine().getComponentStatistics();
    EXPECT_GT(statistics->getItemIntegerValue("Aggregate size"), 0u);
    // Three explicit facts (one stage, one derivation), (a r c) and (b r d)
    // derived once at stage 1, (a r d) twice at stage 2.
    std::vector<std::string> stages;
    for (const ComponentStatistics::Item& item : statistics->m_subcomponents[0]->getItems())
        stages.push_back(item.getName() + "=" + std::to_string(item.getValue()));
    EXPECT_EQ((std::vector<std::string>{ "facts with 1 stages (100%)=6" }), stages);
    std::vector<std::string> derivations;
    for (const ComponentStatistics::Item& item : statistics->m_subcomponents[1]->getItems())
        derivations.push_back(item.getName() + "=" + std::to_string(item.getValue()));
    // (a r d) follows from (a r b) with (b r d) and from (a r c) with (c r d), hence its two
    // derivations. The shares are rounded down: 5 of 6 facts is 83% and 1 of 6 is 16%.
    EXPECT_EQ((std::vector<std::string>{ "facts with 1 derivations (83%)=5", "facts with 2 derivations (16%)=1" }), derivations);
}

// ---- The engine's section

class DatalogEngineFileTest : public ::testing::Test {

protected:

    // The bytes of the engine's section alone.
    std::vector<uint8_t> saveEngine(TestStore& store) {
        ByteOutputStream output;
        store.getEngine().save(output);
        return output.m_bytes;
    }

};

TEST_F(DatalogEngineFileTest, AnEditableEngineWritesItsRulesOnly) {
    TestStore store;
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(TRANSITIVE_CLOSURE);
    std::vector<uint8_t> expected;
    // An uncompiled engine writes its tag, two flag bytes, the number of rules and their texts,
    // and no strata after them. Strings are led by their length. The comparison is byte for byte,
    // so a change to this layout shows up here.
    appendString(expected, "DatalogEngine");
    expected.push_back(1);
    expected.push_back(1);
    appendU64(expected, 1);
    appendString(expected, rules[0]->toString(Prefixes::s_emptyPrefixes));
    EXPECT_EQ(expected, saveEngine(store));
    TestStore loaded;
    loaded.loadFormatted(store.saveFormatted());
    EXPECT_TRUE(loaded.getEngine().needsCompilation());
    EXPECT_EQ(ruleTexts(store.getDataStore()), ruleTexts(loaded.getDataStore()));
    EXPECT_TRUE(loaded.getEngine().getDerivationManagers().empty());
}

TEST_F(DatalogEngineFileTest, ACompiledEngineContinuesIncrementallyAfterLoading) {
    for (const bool reload : { false, true }) {
        TestStore store;
        const std::vector<SmartPointer<const _Rule>> rules = store.addRules(std::string(TRANSITIVE_CLOSURE) + "\nex:t(?x) :- [?x, ex:r, ?x] .");
        for (const char* edge : { "a b", "b c", "c a", "c d" })
            store.scheduleAddition(store.triple(std::string(1, edge[0]), "r", std::string(1, edge[2])));
        ASSERT_TRUE(store.materialize());
        // The deletion is scheduled but not carried out when the file is written, so the loaded
        // store must receive the pending change along with the facts. Without (c r a) the cycle a,
        // b, c is broken, and facts such as (a r a), with what the ex:t rule derives from them,
        // must vanish.
        store.scheduleDeletion(store.triple("c", "r", "a"));
        TestStore loaded;
        TestStore& target = reload ? loaded : store;
        if (reload) {
            loaded.loadFormatted(store.saveFormatted());
            EXPECT_FALSE(loaded.getEngine().needsCompilation());
            EXPECT_EQ(store.getEngine().getDerivationManagers().size(), loaded.getEngine().getDerivationManagers().size());
            EXPECT_EQ(ruleTexts(store.getDataStore()), ruleTexts(loaded.getDataStore()));
            // The counts were loaded, not recomputed.
            EXPECT_FALSE(loaded.getEngine().getDerivationManagers()[0]->isEmpty());
        }
        ASSERT_TRUE(target.materialize());
        EXPECT_EQ(NaiveEvaluator(target.getDataStore().getDictionary(), rules).materialize(target.getExplicitFacts()), target.getHoldingFacts()) << reload;
    }
}

TEST_F(DatalogEngineFileTest, TheUnformattedFormKeepsTheCountsToo) {
    TestStore store;
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(TRANSITIVE_CLOSURE);
    for (const char* edge : { "a b", "b c", "c d" })
        store.scheduleAddition(store.triple(std::string(1, edge[0]), "r", std::string(1, edge[2])));
    ASSERT_TRUE(store.materialize());
    ByteOutputStream output;
    store.getDataStore().saveUnformatted(output);
    TestStore loaded;
    ByteInputStream input(output.m_bytes);
    loaded.getDataStore().loadUnformatted(input, false, 1);
    // The manager has content before the loaded store has materialised anything, so the counts
    // came out of the stream. The deletion below relies on them: without (b r c) just (a r b) and
    // (c r d) remain.
    EXPECT_FALSE(loaded.getEngine().getDerivationManagers()[0]->isEmpty());
    EXPECT_EQ(store.getHoldingFacts(), loaded.getHoldingFacts());
    ASSERT_TRUE(loaded.scheduleDeletion(loaded.triple("b", "r", "c")));
    ASSERT_TRUE(loaded.materialize());
    EXPECT_EQ(NaiveEvaluator(loaded.getDataStore().getDictionary(), rules).materialize(loaded.getExplicitFacts()), loaded.getHoldingFacts());
}

TEST_F(DatalogEngineFileTest, ExplicitFactsChangedOutsideTheQueuesAreRecountedAfterLoading) {
    TestStore store;
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(TRANSITIVE_CLOSURE);
    store.scheduleAddition(store.triple("a", "r", "b"));
    ASSERT_TRUE(store.materialize());
    // addAtOnce bypasses the queues, so (b r c) is in the store while (a r c), which follows from
    // it, has not been derived when the file is written.
    store.addAtOnce(store.triple("b", "r", "c"));
    TestStore loaded;
    loaded.loadFormatted(store.saveFormatted());
    ASSERT_TRUE(loaded.materialize());
    // The first materialisation after loading takes the fact into account: two explicit facts plus
    // (a r c). The deletion below must then remove both (b r c) and (a r c).
    EXPECT_EQ(3u, loaded.getHoldingFacts().size());
    loaded.scheduleDeletion(loaded.triple("b", "r", "c"));
    ASSERT_TRUE(loaded.materialize());
    EXPECT_EQ((TripleSet{ loaded.triple("a", "r", "b") }), loaded.getHoldingFacts());
}

TEST_F(DatalogEngineFileTest, DamagedSectionsAreRefusedAndTheStoreIsReset) {
    TestStore store;
    store.addRules(TRANSITIVE_CLOSURE);
    store.addRules("[?x, ex:p, ?y] :- [?x, ex:q, ?y] .");
    store.scheduleAddition(store.triple("a", "r", "b"));
    ASSERT_TRUE(store.materialize());
    const std::vector<uint8_t> engine = saveEngine(store);
    const std::vector<uint8_t> file = store.saveFormatted();
    const size_t engineStart = file.size() - engine.size();
    // The offsets below assume that the engine's section is the last one in the file. This check
    // stops the test if it is not, since the damage would then hit some other section.
    ASSERT_EQ(engine, std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(engineStart), file.end()));
    // Layout: tag (8 + 13), two flags, rule count, then the rule texts.
    size_t offset = engineStart + 8 + 13 + 2 + 8;
    const size_t firstRule = offset;
    // Rule texts vary in length, so the place behind them is found by walking: 8 bytes for the
    // length plus the length itself, once per rule.
    for (int rule = 0; rule < 2; ++rule)
        offset += 8 + readU64At(file, offset);
    const size_t strataCount = offset;
    struct DamageCase {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* message;
    };
    // Each case spoils a copy of the good file at one spot. A rule text that starts with ! is
    // reported with the engine's message, not a parser's. A length of 1000001 is one above the
    // limit and is refused as a string error. The derivation record and truncation cases show that
    // errors of other readers keep their own messages.
    const DamageCase cases[] = {
        { "tag length", [&](std::vector<uint8_t>& bytes) { writeU64At(bytes, engineStart, 12); }, INVALID_ENGINE },
        { "tag", [&](std::vector<uint8_t>& bytes) { bytes[engineStart + 8] = 'd'; }, INVALID_ENGINE },
        { "stratum count", [&](std::vector<uint8_t>& bytes) { writeU64At(bytes, strataCount, 5); }, INVALID_ENGINE },
        { "rule text", [&](std::vector<uint8_t>& bytes) { bytes[firstRule + 8] = '!'; }, INVALID_ENGINE },
        { "rule length", [&](std::vector<uint8_t>& bytes) { writeU64At(bytes, firstRule, 1000001); }, "The string in the file is longer than the maximum allowed length." },
        { "derivation record", [&](std::vector<uint8_t>& bytes) { writeU64At(bytes, strataCount + 8 + 8 + 17 + 8 + 24 + 40 + 24, 77); }, "Invalid input file: cannot load RDFStore. Error during load of DerivationManager" },
        { "truncated", [&](std::vector<uint8_t>& bytes) { bytes.resize(bytes.size() - 3); }, "Premature end of file." },
    };
    for (const DamageCase& damageCase : cases) {
        std::vector<uint8_t> damaged = file;
        damageCase.damage(damaged);
        TestStore loaded;
        EXPECT_EQ(damageCase.message, getExceptionMessage([&]() { loaded.loadFormatted(damaged); })) << damageCase.name;
        // A failed load must not leave a half-filled store: no rules, nothing compiled, and the
        // first free tuple index at 1.
        EXPECT_TRUE(ruleTexts(loaded.getDataStore()).empty()) << damageCase.name;
        EXPECT_TRUE(loaded.getEngine().needsCompilation()) << damageCase.name;
        EXPECT_EQ(1u, loaded.getTable().getFirstFreeTupleIndex()) << damageCase.name;
    }
}

TEST_F(DatalogEngineFileTest, ARuleTextOfTheMaximumLengthIsRead) {
    // A rule whose text is exactly 1,000,000 bytes: a long IRI pads it.
    TestStore store;
    const SmartPointer<_LogicFactory>& factory = store.getLogicFactory();
    const SmartPointer<const _Variable> x = factory->getVariable("x");
    const SmartPointer<const _Variable> y = factory->getVariable("y");
    const SmartPointer<const _Atom> body = factory->getRDFAtom(x, factory->getIRIReference("http://example.org/p"), y);
    const std::string shortText = factory->getRule(factory->getRDFAtom(x, factory->getIRIReference("http://example.org/q"), y), std::vector<SmartPointer<const _AtomicFormula>>{ body })->toString(Prefixes::s_emptyPrefixes);
    // The short rule already holds one q, so adding 1000000 minus its length more brings the text
    // to the limit exactly. For a text of 100 bytes, 999900 would be added.
    const std::string name = "q" + std::string(1000000 - shortText.size(), 'q');
    const SmartPointer<const _Rule> rule = factory->getRule(factory->getRDFAtom(x, factory->getIRIReference("http://example.org/" + name), y), std::vector<SmartPointer<const _AtomicFormula>>{ body });
    ASSERT_EQ(1000000u, rule->toString(Prefixes::s_emptyPrefixes).size());
    store.getDataStore().addRule(rule);
    TestStore loaded;
    loaded.loadFormatted(store.saveFormatted());
    EXPECT_EQ(1u, ruleTexts(loaded.getDataStore()).size());
}

TEST_F(DatalogEngineFileTest, ClearedRulesLeaveAnEmptySection) {
    TestStore store;
    store.addRules(TRANSITIVE_CLOSURE);
    ASSERT_TRUE(store.materialize());
    store.getEngine().clearRules();
    // Clearing a compiled engine leads back to the layout of an uncompiled one, here with a rule
    // count of 0 and nothing behind it.
    std::vector<uint8_t> expected;
    appendString(expected, "DatalogEngine");
    expected.push_back(1);
    expected.push_back(1);
    appendU64(expected, 0);
    EXPECT_EQ(expected, saveEngine(store));
}

}
