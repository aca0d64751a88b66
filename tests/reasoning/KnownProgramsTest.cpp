// Small rule programs with known materialisations: transitive closure,
// RDFS-style subclass and domain rules, several strata, and the ways facts
// become and stop being explicit.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ReasoningTestSupport.h"

namespace {

// Facts given as "s p o" names, separated by ';'.
TripleSet makeTriples(TestStore& store, const std::string& text) {
    TripleSet triples;
    std::istringstream input(text);
    std::string item;
    while (std::getline(input, item, ';')) {
        // Extraction skips blanks, so the space after a ';' does no harm. An item with fewer than
        // three words is dropped silently, and a repeated one collapses in the set.
        std::istringstream words(item);
        std::string subject, predicate, object;
        if (words >> subject >> predicate >> object)
            triples.insert(store.triple(subject, predicate, object));
    }
    return triples;
}

// Facts are written with bare names where the rules write ex: names, and the predicate a stands
// for rdf:type. In "a a t" the first a is therefore a resource and the second the type predicate.
struct KnownProgram {
    const char* name;
    const char* rules;
    const char* facts;
    const char* expected;           // the materialisation: facts and consequences
};

// In the subclass program, for instance, the domain rule turns "ann takes course1" into "ann a
// Student", and the subclass rule then gives Person and Agent.
const KnownProgram KNOWN_PROGRAMS[] = {
    { "transitive closure of a chain",
      "[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .",
      "a r b; b r c; c r d",
      "a r b; b r c; c r d; a r c; b r d; a r d" },
    { "transitive closure of a cycle",
      "[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .",
      "a r b; b r a",
      "a r b; b r a; a r a; b r b" },
    { "subclass and domain rules",
      "[?x, rdf:type, ?d] :- [?x, rdf:type, ?c], [?c, ex:sub, ?d] .\n"
      "[?c, ex:sub, ?e] :- [?c, ex:sub, ?d], [?d, ex:sub, ?e] .\n"
      "[?x, rdf:type, ?c] :- [?x, ?p, ?y], [?p, ex:dom, ?c] .",
      "Student sub Person; Person sub Agent; takes dom Student; ann takes course1",
      "Student sub Person; Person sub Agent; takes dom Student; ann takes course1; Student sub Agent; ann a Student; ann a Person; ann a Agent" },
    { "three strata of copies",
      "ex:q(?x, ?y) :- ex:p(?x, ?y) .\n"
      "ex:s(?x, ?z) :- ex:q(?x, ?y), ex:q(?y, ?z) .\n"
      "ex:t(?x) :- ex:s(?x, ?y) .",
      "a p b; b p c",
      "a p b; b p c; a q b; b q c; a s c; a a t" },
    { "recursion over a lower recursive stratum",
      "[?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .\n"
      "[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:p, ?z] .",
      "a p b; b p c; z r a",
      "a p b; b p c; a p c; z r a; z r b; z r c" },
    { "constant in the pivot and a repeated variable",
      "[?x, ex:self, ex:yes] :- [?x, ex:r, ?x] .",
      "a r a; a r b",
      "a r a; a r b; a self yes" },
};

class KnownProgramTest : public ::testing::TestWithParam<KnownProgram> {
};

TEST_P(KnownProgramTest, MaterialisesToTheKnownFacts) {
    const KnownProgram& program = GetParam();
    // Stratification may change the way to the result but not the result, so each mode starts from
    // a new store and must reach the same facts.
    for (const bool stratify : { true, false }) {
        TestStore store;
        store.addRules(program.rules);
        for (const Triple& triple : makeTriples(store, program.facts))
            store.scheduleAddition(triple);
        ASSERT_TRUE(store.materialize(stratify));
        // The expected names are resolved in the store under test, as IDs from another store could
        // not be compared.
        EXPECT_EQ(makeTriples(store, program.expected), store.getHoldingFacts()) << program.name << (stratify ? "" : " (unstratified)") << ": " << store.toString(store.getHoldingFacts());
    }
}

TEST_P(KnownProgramTest, DeletingEveryFactOneByOneLeavesWhatTheRestDerive) {
    const KnownProgram& program = GetParam();
    TestStore store;
    const std::vector<SmartPointer<const _Rule>> rules = store.addRules(program.rules);
    TripleSet explicitFacts = makeTriples(store, program.facts);
    for (const Triple& triple : explicitFacts)
        store.scheduleAddition(triple);
    ASSERT_TRUE(store.materialize());
    // One oracle serves all steps, since the rules and the dictionary stay the same and only the
    // facts shrink.
    NaiveEvaluator oracle(store.getDataStore().getDictionary(), rules);
    while (!explicitFacts.empty()) {
        // Copied, because the erase destroys the element while the deletion still needs it.
        const Triple removed = *explicitFacts.begin();
        explicitFacts.erase(explicitFacts.begin());
        ASSERT_TRUE(store.scheduleDeletion(removed));
        ASSERT_TRUE(store.materialize());
        // The cycle is the hard case. "a r b" also follows from "a r a" and "a r b" itself, so
        // once it is deleted such circular support must not keep it, and only "b r a" may remain.
        EXPECT_EQ(oracle.materialize(explicitFacts), store.getHoldingFacts()) << program.name;
    }
    EXPECT_TRUE(store.getHoldingFacts().empty());
}

// Named after the programs: the default names print the bytes of the case,
// pointers and '-' included, which no test filter can name.
INSTANTIATE_TEST_SUITE_P(Programs, KnownProgramTest, ::testing::ValuesIn(KNOWN_PROGRAMS), [](const ::testing::TestParamInfo<KnownProgram>& info) {
    // Names must still differ after the replacement, as GoogleTest requires unique ones. The cast
    // below is needed because isalnum is undefined for negative character values.
    std::string name = info.param.name;
    for (char& character : name)
        if (std::isalnum(static_cast<unsigned char>(character)) == 0)
            character = '_';
    return name;
});

}
