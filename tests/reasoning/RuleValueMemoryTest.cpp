// The values that the BIND and FILTER literals of rules make: charged to the
// store's budget as they are made, so that a materialisation whose values
// the budget cannot hold fails with "Memory exhausted." and rolls back, the
// store and the process going on; and given back when the run ends, since
// the rules' plans live on.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ReasoningTestSupport.h"
#include "tests/support/BuildStoreTypeNames.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "tests/support/ShortageText.h"
#include "util/MemoryManager.h"
#include "util/Vocabulary.h"

namespace {

constexpr uint64_t MEBIBYTE = 1 << 20;

class RuleValueMemoryTest : public ::testing::TestWithParam<std::string> {

protected:

    // The charges of the store that are not its data's: what a run holds
    // while it runs, the values of its rules among them.
    static uint64_t getWorkBytes(DataStore& dataStore) {
        return dataStore.getMemoryManager().getUsedBytes() - dataStore.getDataMemoryManager().getUsedBytes();
    }

    static ResourceID string(TestStore& store, const std::string& text) {
        return store.getDataStore().getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, LITERAL, text, XSD_STRING);
    }

};

TEST_P(RuleValueMemoryTest, ARunWhoseValuesDoNotFitFailsAndRollsBack) {
    struct RuleCase {
        const char* name;
        std::string rule;               // over [?x, ex:p, ?z], ?z a string of 1 MiB
        bool failsOnAValue;             // and not on the store's data first
    };
    const std::vector<RuleCase> cases{
        { "a FILTER's value", "[?x, ex:q, ?x] :- [?x, ex:p, ?z], FILTER(STRLEN(CONCAT(" + copiesOf("?z", 64) + ")) > 0) .", true },
        { "a value that UCASE makes", "[?x, ex:q, ?x] :- [?x, ex:p, ?z], FILTER(STRLEN(UCASE(CONCAT(" + copiesOf("?z", 32) + "))) > 0) .", true },
        { "a value that STRDT makes", "[?x, ex:q, ?x] :- [?x, ex:p, ?z], FILTER(STRLEN(STRDT(CONCAT(" + copiesOf("?z", 32) + "), xsd:string)) > 0) .", true },
        { "a BIND's value", "[?x, ex:q, ?y] :- [?x, ex:p, ?z], BIND(CONCAT(" + copiesOf("?z", 64) + ") AS ?y) .", false },
        { "a value that ENCODE_FOR_URI makes", "[?x, ex:q, ?y] :- [?x, ex:p, ?z], BIND(ENCODE_FOR_URI(CONCAT(" + copiesOf("?z", 32) + ")) AS ?y) .", false },
        { "values that double", "[?x, ex:p, ?y] :- [?x, ex:p, ?z], BIND(CONCAT(?z, ?z) AS ?y) .", false },
    };
    for (const RuleCase& ruleCase : cases) {
        SCOPED_TRACE(ruleCase.name);
        TestStore store(GetParam().c_str());
        store.addRules(ruleCase.rule);
        // A first run fixes the rules; the large string comes after it.
        ASSERT_TRUE(store.materialize());
        ASSERT_TRUE(store.scheduleAddition(Triple{ store.id("a"), store.id("p"), string(store, std::string(MEBIBYTE, ' ')) }));
        const TripleSet factsBefore = store.getHoldingFacts();
        const uint64_t workBytesBefore = getWorkBytes(store.getDataStore());
        std::string outcome;
        {
            // 16 MiB left, which the store's data may take too (it keeps no
            // reserve free here), so that the run meets the values first.
            const ProcessBudgetSqueeze squeeze(16 * MEBIBYTE);
            const KeptBytesOverride noReserve(store.getDataStore().getDataMemoryManager(), 0);
            try {
                store.materialize();
                outcome = "materialised";
            }
            catch (const RDFStoreException& exception) {
                outcome = describeShortage(exception);
            }
        }
        if (ruleCase.failsOnAValue)
            EXPECT_EQ(0u, outcome.find("Memory exhausted. / A value of ")) << outcome;
        else
            EXPECT_EQ(0u, outcome.find("Memory exhausted. / ")) << outcome;
        // The run rolled back, and its values went back to the budget.
        EXPECT_EQ(factsBefore, store.getHoldingFacts());
        EXPECT_EQ(workBytesBefore, getWorkBytes(store.getDataStore()));
    }
}

TEST_P(RuleValueMemoryTest, TheValuesOfARunThatFitsGoBackWhenItEnds) {
    TestStore store(GetParam().c_str());
    store.addRules("[?x, ex:length, ?n] :- [?x, ex:p, ?z], BIND(STRLEN(CONCAT(" + copiesOf("?z", 8) + ")) AS ?n) .");
    ASSERT_TRUE(store.materialize());
    ASSERT_TRUE(store.scheduleAddition(Triple{ store.id("a"), store.id("p"), string(store, std::string(MEBIBYTE, 'a')) }));
    const uint64_t workBytesBefore = getWorkBytes(store.getDataStore());
    ASSERT_TRUE(store.materialize());
    EXPECT_EQ(workBytesBefore, getWorkBytes(store.getDataStore()));
    // The length is a fact, interned in the dictionary.
    ResourceValue length;
    length.setValue<int64_t>(D_XSD_INTEGER, static_cast<int64_t>(8 * MEBIBYTE));
    const ResourceID lengthID = store.getDataStore().getDictionary().tryResolveResource(ThreadContext::getCurrentThreadContext(), length);
    ASSERT_NE(INVALID_RESOURCE_ID, lengthID);
    EXPECT_EQ(1u, store.getHoldingFacts().count(Triple{ store.id("a"), store.id("length"), lengthID }));
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, RuleValueMemoryTest, ::testing::ValuesIn(getBuildStoreTypeNames()), [](const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

}
