// The backbone of the reasoner's tests: random small rule programs and
// random sequences of changes to the explicit facts, with a check after
// every materialisation that the store holds exactly what materialising
// the current explicit facts from scratch gives, both by a fresh store and
// by the naive oracle. Seeds and sizes are fixed, so every run is the same.

#include <gtest/gtest.h>

#include <random>

#include "ReasoningTestSupport.h"

namespace {

// Draws a random rule program as text, then puts a store through eight rounds of random changes,
// each ended by a materialisation. The scenario keeps its own set of the explicit facts beside the
// store, and both the oracle and a fresh store start from that set, never from the store under
// test. One random engine serves a whole scenario, first for the rules and then for the changes,
// so an extra draw anywhere shifts everything after it for that seed. The domain is kept tiny so
// that random atoms join and random facts meet again. Two counters gathered over the seeds show at
// the end whether the programs derived enough to be worth comparing.
constexpr int NUMBER_OF_NODES = 5;
constexpr int NUMBER_OF_PREDICATES = 4;
constexpr int NUMBER_OF_CLASSES = 2;

// The cases below initialise this by position, so reordering the three flags changes their meaning
// without a compile error.
struct ProgramShape {
    bool stratified;        // every head predicate above its body predicates
    bool builtins;          // FILTER and BIND literals
    // Takes effect only when stratified is false, since an atom with ?p can match the head's own
    // predicate and no order of levels would survive that.
    bool variablePredicates;
};

// The rules refer to the nodes, predicates and classes by the same numbers as randomFact does, so
// the facts can match the rule bodies.
class ProgramGenerator {

public:

    ProgramGenerator(uint32_t seed, const ProgramShape& shape) : m_random(seed), m_shape(shape) {
    }

    std::string generate() {
        std::string text;
        const int numberOfRules = pick(1, 5);
        for (int rule = 0; rule < numberOfRules; ++rule)
            text += generateRule() + "\n";
        return text;
    }

    // Both ends are included, so callers that index a container pass size - 1 and must make sure
    // it is not empty. The standard fixes the output of mt19937 but not that of the distribution,
    // so a seed stands for the same program only under the same standard library.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    // The draw runs from 1 to 100, so 0 would never succeed and 100 would always do so.
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::mt19937& getRandom() { return m_random; }

private:

    static std::string node(int index) { return "ex:n" + std::to_string(index); }

    static std::string predicate(int index) { return "ex:p" + std::to_string(index); }

    // Besides returning the term, records a variable at its first use, so the list ends up with
    // the distinct variables that the body atoms bind. With four names for up to six positions,
    // atoms often share a variable and form a join.
    std::string term(std::vector<std::string>& variables) {
        if (chance(8))
            return node(pick(0, NUMBER_OF_NODES - 1));
        static const char* const names[] = { "?x", "?y", "?z", "?w" };
        const std::string variable = names[pick(0, 3)];
        if (std::find(variables.begin(), variables.end(), variable) == variables.end())
            variables.push_back(variable);
        return variable;
    }

    std::string generateRule() {
        // Predicates 0 to NUMBER_OF_PREDICATES - 1, then the classes as
        // rdf:type atoms, numbered after them for the stratified shape.
        const int numberOfLevels = NUMBER_OF_PREDICATES + NUMBER_OF_CLASSES;
        // Level 0 is left out for a stratified head because no body level lies below it. With 4
        // predicates and 2 classes the levels are 0 to 5, so a head at level 4 is class c0 and its
        // body draws from p0 to p3.
        const int headLevel = m_shape.stratified ? pick(1, numberOfLevels - 1) : pick(0, numberOfLevels - 1);
        std::vector<std::string> variables;
        std::vector<std::string> body;
        const int numberOfAtoms = pick(1, 3);
        // Remembers that the body binds ?p, without which the head could not use it as its
        // predicate.
        bool variablePredicate = false;
        for (int atom = 0; atom < numberOfAtoms; ++atom) {
            // Staying strictly below the head is what rules out recursion, also through several
            // rules. The other shape draws from all levels, so a rule may feed itself.
            const int level = m_shape.stratified ? pick(0, headLevel - 1) : pick(0, numberOfLevels - 1);
            const std::string subject = term(variables);
            if (m_shape.variablePredicates && !m_shape.stratified && chance(10)) {
                variablePredicate = true;
                // A second such atom reuses ?p, which makes the two atoms join on their predicate.
                // Being in the list, ?p can also turn up as a subject or object of the head or
                // inside a builtin.
                if (std::find(variables.begin(), variables.end(), "?p") == variables.end())
                    variables.push_back("?p");
                body.push_back("[" + subject + ", ?p, " + term(variables) + "]");
            }
            else if (level < NUMBER_OF_PREDICATES)
                body.push_back("[" + subject + ", " + predicate(level) + ", " + term(variables) + "]");
            else
                body.push_back("[" + subject + ", rdf:type, ex:c" + std::to_string(level - NUMBER_OF_PREDICATES) + "]");
        }
        // A body of constants alone leaves the list empty, and the draws below would then ask for
        // a number between 0 and -1. The constant put in keeps them valid.
        if (variables.empty())
            variables.push_back(node(0));
        // Takes a variable only from the list that the body filled, so the head never has one that
        // the body leaves unbound.
        const auto headTerm = [&]() { return chance(10) ? node(pick(0, NUMBER_OF_NODES - 1)) : variables[static_cast<size_t>(pick(0, static_cast<int>(variables.size()) - 1))]; };
        std::string boundByBind;
        if (m_shape.builtins && chance(40)) {
            const std::string first = variables[static_cast<size_t>(pick(0, static_cast<int>(variables.size()) - 1))];
            // May come out equal to the first term, so a filter such as ?x != ?x, which lets
            // nothing pass, is among the possible programs.
            const std::string second = chance(30) ? node(pick(0, NUMBER_OF_NODES - 1)) : variables[static_cast<size_t>(pick(0, static_cast<int>(variables.size()) - 1))];
            // False only when the list holds just the constant put in for an empty one; such a
            // rule gets no builtin.
            if (first[0] == '?') {
                switch (pick(0, 2)) {
                case 0:
                    body.push_back("FILTER(" + first + " != " + second + ")");
                    break;
                case 1:
                    body.push_back("FILTER(" + first + " = " + second + ")");
                    break;
                default:
                    // ?v is not among the names that term() hands out, so BIND never assigns a
                    // variable that an atom already binds. It stays out of the list and reaches
                    // the head only through boundByBind.
                    body.push_back("BIND(" + (chance(50) ? first : second) + " AS ?v)");
                    boundByBind = "?v";
                    break;
                }
            }
        }
        std::string head;
        const std::string headSubject = !boundByBind.empty() && chance(50) ? boundByBind : headTerm();
        // After a BIND exactly one of the two terms is ?v: if the subject took it, the object is
        // an ordinary head term, otherwise the object takes it. A class head drops the object, and
        // then ?v may go unused.
        const std::string headObject = !boundByBind.empty() && headSubject != boundByBind ? boundByBind : headTerm();
        // Replaces the drawn head level, so one rule can derive facts of several predicates. No
        // stratified program gets here, as variablePredicate is never set for that shape.
        if (variablePredicate && chance(30))
            head = "[" + headSubject + ", ?p, " + headObject + "]";
        else if (headLevel < NUMBER_OF_PREDICATES)
            head = "[" + headSubject + ", " + predicate(headLevel) + ", " + headObject + "]";
        else
            head = "[" + headSubject + ", rdf:type, ex:c" + std::to_string(headLevel - NUMBER_OF_PREDICATES) + "]";
        std::string rule = head + " :- ";
        for (size_t index = 0; index < body.size(); ++index)
            rule += (index == 0 ? "" : ", ") + body[index];
        return rule + " .";
    }

    std::mt19937 m_random;
    ProgramShape m_shape;

};

// A random fact over the nodes, predicates and classes.
Triple randomFact(ProgramGenerator& generator, TestStore& store) {
    // Only 5 * 2 class facts and 5 * 4 * 5 others exist, 110 in all, so a scenario often adds a
    // fact that is already there or derived, or removes one that is also derivable.
    const std::string subject = "n" + std::to_string(generator.pick(0, NUMBER_OF_NODES - 1));
    if (generator.chance(20))
        return store.triple(subject, "a", "c" + std::to_string(generator.pick(0, NUMBER_OF_CLASSES - 1)));
    return store.triple(subject, "p" + std::to_string(generator.pick(0, NUMBER_OF_PREDICATES - 1)), "n" + std::to_string(generator.pick(0, NUMBER_OF_NODES - 1)));
}

// The holding facts of a fresh store that materialises the facts.
TripleSet materializeFromScratch(const std::string& rules, const TripleSet& explicitFacts, TestStore& reference, bool stratify) {
    // The result is given in the IDs of the reference store, so that the caller can compare it
    // directly with its own sets.
    TestStore fresh;
    fresh.addRules(rules);
    // Resources are named, so IDs of the two stores are mapped by name.
    std::map<ResourceID, ResourceID> toFresh;
    // Filled together with the forward map, to translate the results back.
    std::map<ResourceID, ResourceID> fromFresh;
    const auto map = [&](ResourceID resourceID) {
        const auto iterator = toFresh.find(resourceID);
        if (iterator != toFresh.end())
            return iterator->second;
        const ResourceID freshID = fresh.id(reference.name(resourceID));
        toFresh[resourceID] = freshID;
        fromFresh[freshID] = resourceID;
        return freshID;
    };
    for (const Triple& triple : explicitFacts)
        fresh.scheduleAddition(Triple{ map(triple[0]), map(triple[1]), map(triple[2]) });
    // The function returns a value, and the ASSERT macros work only in void functions. A failure
    // is recorded here and the comparison still goes ahead.
    EXPECT_TRUE(fresh.materialize(stratify));
    TripleSet result;
    for (const Triple& triple : fresh.getHoldingFacts()) {
        Triple mapped;
        for (size_t index = 0; index < 3; ++index) {
            const auto iterator = fromFresh.find(triple[index]);
            // Constants that occur only in the rules are in neither map, because only the explicit
            // facts went through them, yet a derived fact may contain one. Those are looked up by
            // name.
            mapped[index] = iterator != fromFresh.end() ? iterator->second : reference.id(fresh.name(triple[index]));
        }
        result.insert(mapped);
    }
    return result;
}

// Derived facts and materialisations of the scenarios of one test.
size_t g_derivedFacts = 0;
size_t g_materialisations = 0;

void runScenario(uint32_t seed, const ProgramShape& shape, bool stratify) {
    ProgramGenerator generator(seed, shape);
    const std::string rules = generator.generate();
    // Held by pointer because a reload in the middle of a scenario replaces the whole store.
    std::unique_ptr<TestStore> store(new TestStore());
    // The rules are added once. The oracle keeps using these parsed ones after a reload, while the
    // loaded store has only what the saved bytes gave it.
    std::vector<SmartPointer<const _Rule>> parsedRules = store->addRules(rules);
    TripleSet explicitFacts;
    std::string history;
    for (int round = 0; round < 8; ++round) {
        // A first batch that gives the rules something to work on, then
        // small changes.
        const int numberOfChanges = round == 0 ? generator.pick(6, 14) : generator.pick(1, 6);
        for (int change = 0; change < numberOfChanges; ++change) {
            const Triple fact = randomFact(generator, *store);
            // The first round only adds. Later the bands give 45 percent additions, 30 deletions,
            // 10 both ways, 8 immediate additions, 3 explications and 4 reloads.
            const int kind = round == 0 ? 1 : generator.pick(1, 100);
            const std::string factText = store->toString(TripleSet{ fact });
            if (kind <= 45) {
                store->scheduleAddition(fact);
                explicitFacts.insert(fact);
                history += "+" + factText;
            }
            else if (kind <= 75) {
                // A deletion of an explicit fact, or of a random one.
                Triple deleted = fact;
                // Random facts are often not explicit, so most deletions pick one that is. The
                // rest also try deleting facts that are absent or merely derived, for which the
                // erase below does nothing.
                if (!explicitFacts.empty() && generator.chance(70)) {
                    auto iterator = explicitFacts.begin();
                    std::advance(iterator, generator.pick(0, static_cast<int>(explicitFacts.size()) - 1));
                    deleted = *iterator;
                }
                store->scheduleDeletion(deleted);
                explicitFacts.erase(deleted);
                history += "-" + store->toString(TripleSet{ deleted });
            }
            else if (kind <= 85) {
                // Scheduled both ways before the next run: the order decides.
                const bool addFirst = generator.chance(50);
                // The last call wins whatever the fact was before: added then deleted it ends up
                // not explicit, deleted then added it ends up explicit.
                if (addFirst) {
                    store->scheduleAddition(fact);
                    store->scheduleDeletion(fact);
                    explicitFacts.erase(fact);
                }
                else {
                    store->scheduleDeletion(fact);
                    store->scheduleAddition(fact);
                    explicitFacts.insert(fact);
                }
                history += (addFirst ? "+-" : "-+") + factText;
            }
            else if (kind <= 93) {
                // Counts as explicit without being scheduled, and the next run must still draw its
                // consequences.
                store->addAtOnce(fact);
                explicitFacts.insert(fact);
                history += "!" + factText;
            }
            else if (kind <= 96) {
                // Derived facts become explicit too and from then on outlive the facts they came
                // from. Only here is the expected set read back from the store.
                store->getDataStore().makeFactsExplicit();
                explicitFacts = store->getHoldingFacts();
                history += "explicate ";
            }
            else {
                // Neither explicitFacts nor parsedRules is rebuilt, so the checks hold only if the
                // loaded store keeps the resource IDs and the changes still pending in this round.
                const std::vector<uint8_t> bytes = store->saveFormatted();
                std::unique_ptr<TestStore> loaded(new TestStore());
                loaded->loadFormatted(bytes);
                store = std::move(loaded);
                history += "reload ";
            }
        }
        // Checked before the run, so that an error in recording the changes is not mistaken for
        // one in the reasoning. Pending changes already count here.
        ASSERT_EQ(explicitFacts, store->getExplicitFacts()) << "seed " << seed << ": " << history;
        ASSERT_NO_THROW(ASSERT_TRUE(store->materialize(stratify))) << "seed " << seed << "\n" << rules << history;
        history += "mat\n";
        const TripleSet holding = store->getHoldingFacts();
        // Made anew each round because a reload may have replaced the dictionary. Sharing it with
        // the store makes the IDs of the two results comparable.
        NaiveEvaluator oracle(store->getDataStore().getDictionary(), parsedRules);
        const TripleSet expected = oracle.materialize(explicitFacts);
        // The expected set includes the explicit facts, so the subtraction cannot wrap around.
        g_derivedFacts += expected.size() - explicitFacts.size();
        ++g_materialisations;
        ASSERT_EQ(expected, holding) << "seed " << seed << (stratify ? "" : " unstratified") << "\n" << rules << history
            << "missing: " << store->toString([&]() { TripleSet d; for (const Triple& t : expected) if (!holding.count(t)) d.insert(t); return d; }())
            << "\nextra: " << store->toString([&]() { TripleSet d; for (const Triple& t : holding) if (!expected.count(t)) d.insert(t); return d; }());
        // The incremental result has already matched the oracle, so a failure here points to the
        // run from scratch.
        ASSERT_EQ(expected, materializeFromScratch(rules, explicitFacts, *store, stratify)) << "seed " << seed << "\n" << rules << history;
    }
}

struct DifferentialCase {
    const char* name;
    ProgramShape shape;
    // Passed to the engine and independent of shape.stratified, which restricts the rules
    // themselves.
    bool stratify;
    uint32_t firstSeed;
    uint32_t numberOfSeeds;
};

// The seed ranges do not overlap, for example 1000 to 1149 and 2000 to 2059, so the seed in a
// failure message also tells the case.
const DifferentialCase DIFFERENTIAL_CASES[] = {
    { "Recursive", { false, false, false }, true, 1000, 150 },
    { "RecursiveUnstratified", { false, false, false }, false, 2000, 60 },
    { "Stratified", { true, false, false }, true, 3000, 150 },
    { "VariablePredicates", { false, false, true }, true, 4000, 80 },
    { "RecursiveWithBuiltins", { false, true, false }, true, 5000, 120 },
    { "StratifiedWithBuiltins", { true, true, false }, true, 6000, 100 },
    { "EverythingUnstratified", { false, true, true }, false, 7000, 60 },
};

class IncrementalDifferentialTest : public ::testing::TestWithParam<DifferentialCase> {
};

TEST_P(IncrementalDifferentialTest, EveryMaterialisationEqualsOneFromScratch) {
    const DifferentialCase& differentialCase = GetParam();
    // The counters are global and would otherwise carry over from the case before. With 150 seeds
    // and 8 rounds there are 1200 materialisations, which must yield more than 1200 derived facts
    // in total.
    g_derivedFacts = 0;
    g_materialisations = 0;
    for (uint32_t seed = differentialCase.firstSeed; seed < differentialCase.firstSeed + differentialCase.numberOfSeeds; ++seed) {
        try {
            runScenario(seed, differentialCase.shape, differentialCase.stratify);
        }
        catch (const RDFStoreException& exception) {
            FAIL() << "seed " << seed << ": " << exception;
        }
        // A failed ASSERT leaves only runScenario, so without this check the remaining seeds would
        // run on and bury the first failure.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The programs must give the reasoner work, or the comparison says little.
    EXPECT_GT(g_derivedFacts, g_materialisations);
}

INSTANTIATE_TEST_SUITE_P(Programs, IncrementalDifferentialTest, ::testing::ValuesIn(DIFFERENTIAL_CASES), [](const ::testing::TestParamInfo<DifferentialCase>& info) { return std::string(info.param.name); });

}
