// explicate, recompilerules and updatestats: what each does to the facts
// and rules of the active store, and what it prints.

#include "logic/LogicFactory.h"
#include "ShellTestSupport.h"

namespace {

class ReasoningCommandsTest : public ShellTest {

protected:

    size_t countRules() {
        std::vector<SmartPointer<const _Rule>> rules;
        SmartPointer<_LogicFactory> factory(new _LogicFactory());
        m_shell.getActiveDataStore()->getRules(rules, factory);
        return rules.size();
    }

    uint64_t countWithStatus(TupleStatus mask, TupleStatus value) {
        return m_shell.getActiveDataStore()->getTupleTable("internal$rdf").getTupleCount(mask, value);
    }

    // A store with one holding fact, one fact scheduled for addition and one
    // rule.
    void fillStore() {
        run("init seq");
        addTriple("http://e/a", "http://e/p", "http://e/b");
        runAll({ "import ! <http://e/b> <http://e/p> <http://e/c> .", "import ! <http://e/q>(?x) :- <http://e/p>(?x, ?y) ." });
    }

};

TEST_F(ReasoningCommandsTest, ExplicateMakesHoldingFactsExplicitAndKeepsTheRules) {
    fillStore();
    ASSERT_EQ(1u, countRules());
    EXPECT_EQ("All facts were made explicit.\n", run("explicate"));
    // The scheduled fact never held: only its completeness stays.
    EXPECT_EQ(1u, countWithStatus(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS));
    EXPECT_EQ(1u, countWithStatus(TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_EXPLICIT));
    const TupleIndexQueue& scheduled = m_shell.getActiveDataStore()->getTupleTable("internal$rdf").getTupleIndexesScheduledForAddition();
    EXPECT_EQ(scheduled.getNextSlotToFill(), scheduled.getNextElementToTake());
    EXPECT_EQ(1u, countRules());
}

TEST_F(ReasoningCommandsTest, ExplicateWithClrInAnyCaseClearsTheRules) {
    for (const char* word : { "clr", "CLR", "Clr" }) {
        fillStore();
        EXPECT_EQ("All rules were cleared and all facts were made explicit.\n", run(std::string("explicate ") + word)) << word;
        EXPECT_EQ(0u, countRules()) << word;
        EXPECT_EQ(1u, countWithStatus(TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS)) << word;
    }
    // Another word is not "clr": the facts are made explicit, the rules
    // stay, and the shell reports the word.
    fillStore();
    EXPECT_EQ("All facts were made explicit.\nCommand 'explicate foo' contains an error at column 11.\n", run("explicate foo"));
    EXPECT_EQ(1u, countRules());
}

TEST_F(ReasoningCommandsTest, RecompilingAndUpdatingStatisticsReportTheirTimes) {
    fillStore();
    const std::string recompiled = run("recompilerules");
    EXPECT_EQ(0u, recompiled.find("Started recompiling the rules in the current data store.\nThe rules in the current data store were recompiled in ")) << recompiled;
    EXPECT_EQ(" s.\n", recompiled.substr(recompiled.size() - 4));
    const std::string updated = run("updatestats");
    EXPECT_EQ(0u, updated.find("Started updating statistics.\nStatistics were updated in ")) << updated;
    EXPECT_EQ(" s.\n", updated.substr(updated.size() - 4));
    // Neither changes a fact or a rule.
    EXPECT_EQ(2u, countWithStatus(TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_EXPLICIT));
    EXPECT_EQ(1u, countRules());
}

TEST_F(ReasoningCommandsTest, NoActiveStoreStopsEveryCommand) {
    for (const char* command : { "explicate", "recompilerules", "updatestats" })
        EXPECT_EQ("No data store is currently active.\n", run(command)) << command;
}

}
