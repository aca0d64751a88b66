// mat, explicate, recompilerules and updatestats: what each does to the
// facts and rules of the active store, and what it prints.

#include "logic/LogicFactory.h"
#include "storage/DataStoreType.h"
#include "ShellTestSupport.h"

namespace {

// A "seq" store whose materialisation does not start, as when the
// derivation counts cannot be given memory.
class UnstartableStore : public ForwardingDataStore {

public:

    explicit UnstartableStore(const DataStoreType& type) : ForwardingDataStore(newDataStore("seq", true)), m_type(type) {
    }

    const DataStoreType& getType() const override { return m_type; }
    bool applyRules(MaterializationMonitor&, bool) override { return false; }

private:

    const DataStoreType& m_type;

};

using UnstartableStoreType = ForwardingDataStoreType<UnstartableStore>;

const UnstartableStoreType s_unstartableStoreType("test-unstartable-mat");

const char FAMILY[] =
    "@prefix f: <http://f/> .\n"
    "f:anna f:parentOf f:bernd .\n"
    "f:bernd f:parentOf f:clara , f:dieter .\n";

const char GRANDPARENT_RULE[] = "<http://f/grandparentOf>(?x, ?z) :- <http://f/parentOf>(?x, ?y), <http://f/parentOf>(?y, ?z) .\n";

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
    // Another word is not "clr": the line is an error, which leaves the
    // facts and the rules as they were.
    fillStore();
    const uint64_t explicitBefore = countWithStatus(TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_EXPLICIT);
    EXPECT_EQ("Command 'explicate foo' contains an error at column 11.\n", run("explicate foo"));
    EXPECT_EQ(1u, countRules());
    EXPECT_EQ(explicitBefore, countWithStatus(TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_EXPLICIT));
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

TEST_F(ReasoningCommandsTest, MatAppliesTheScheduledChangesAndReportsTheCounts) {
    writeFile(m_root / "facts/family.ttl", FAMILY);
    writeFile(m_root / "dlog/family.dlog", GRANDPARENT_RULE);
    runAll({ "init seq", "import family.ttl family.dlog" });
    const std::string printed = run("mat");
    EXPECT_EQ(0u, printed.find("Materializing rules on 1 thread using the counting algorithm.\nMaterialization time:      ")) << printed;
    EXPECT_NE(std::string::npos, printed.find(" s.\nTotal number of stored triples: 3 -> 5.\nThe number of IDB triples:      0 -> 5.\n")) << printed;
    EXPECT_EQ(2u, countWithStatus(TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS, TUPLE_STATUS_HOLDS));
    // Nothing scheduled: nothing changes; file names after mat are read and
    // ignored, and anything else makes the line an error that does nothing.
    EXPECT_NE(std::string::npos, run("mat extra words").find("Total number of stored triples: 5 -> 5.\nThe number of IDB triples:      5 -> 5.\n"));
    EXPECT_EQ("Command 'mat 5' contains an error at column 5.\n", run("mat 5"));
    // Deletions and additions are applied incrementally.
    runAll({ "import - ! <http://f/bernd> <http://f/parentOf> <http://f/clara> .", "import ! <http://f/dieter> <http://f/parentOf> <http://f/emil> ." });
    const std::string incremental = run("mat");
    // A deleted triple keeps its slot, which the stored count counts; the
    // line says how many triples queries see.
    EXPECT_NE(std::string::npos, incremental.find("Total number of stored triples: 6 -> 7 (every triple written, deleted ones included; queries see 5).\nThe number of IDB triples:      5 -> 5.\n")) << incremental;
    runAll({ "set output out" });
    const std::string answers = run("run ! SELECT ?x ?z WHERE { ?x <http://f/grandparentOf> ?z }");
    // The answers in any order, as SPARQL gives them without ORDER BY.
    EXPECT_NE(std::string::npos, answers.find("\n<http://f/anna> <http://f/dieter> . \n")) << answers;
    EXPECT_NE(std::string::npos, answers.find("\n<http://f/bernd> <http://f/emil> . \n")) << answers;
    EXPECT_NE(std::string::npos, answers.find(" . \nNumber of returned tuples: 2\n")) << answers;
}

TEST_F(ReasoningCommandsTest, MatStatsPrintTheCountersAndTheRulesByMatches) {
    writeFile(m_root / "facts/family.ttl", FAMILY);
    writeFile(m_root / "dlog/family.dlog", GRANDPARENT_RULE);
    runAll({ "init seq", "set mat-stats true" });
    // No rule matched: the counters, the banner and a total of 0.
    const std::string none = run("mat");
    const std::string banner = std::string(78, '=') + "\n                           Rule Application Statistics\n" + std::string(78, '=') + "\ntotal derivations count: 0\n";
    EXPECT_NE(std::string::npos, none.find(banner)) << none;
    EXPECT_EQ(banner, none.substr(none.size() - banner.size())) << none;
    EXPECT_NE(std::string::npos, none.find("Matched rule instances")) << none;
    // The monitor's progress lines go to the shell's output, before the
    // report.
    EXPECT_LT(none.find("Total reasoning time"), none.find("Materialization time:")) << none;
    runAll({ "init seq", "import family.ttl family.dlog" });
    const std::string matched = run("mat");
    EXPECT_NE(std::string::npos, matched.find("total derivations count: 2\n2 (100%)  <http://f/grandparentOf>(?x,?z) :- <http://f/parentOf>(?x,?y), <http://f/parentOf>(?y,?z) .\n")) << matched;
}

TEST_F(ReasoningCommandsTest, MaterializationsThatFailAreReportedAsAborted) {
    writeFile(m_root / "dlog/family.dlog", GRANDPARENT_RULE);
    runAll({ "init seq", "import family.dlog", "mat", "set process-components-by-levels false" });
    const std::string changed = withoutThrowLocations(run("mat"));
    EXPECT_EQ("Materializing rules on 1 thread using the counting algorithm.\nMaterialization has been aborted due to errors.\nRDFStoreException: Error during materialisation: The stratify option is incompatible with initial materialisation\n", changed);
    // A materialisation that does not start is a failure, not a success
    // with unchanged counts.
    runAll({ "init test-unstartable-mat", "import ! <http://f/a> <http://f/parentOf> <http://f/b> ." });
    const std::string unstarted = withoutThrowLocations(run("mat"));
    // The message says that address space ran out, and why.
    EXPECT_EQ("Materializing rules on 1 thread using the counting algorithm.\nMaterialization has been aborted due to errors.\n"
              "RDFStoreException: Memory exhausted.\n"
              "    RDFStoreException: The derivation counts could not be set up, so no rule was applied: each stratum of the rules reserves address space for its derivation counts, so very many strata run out of address space before memory.\n"
              "        RDFStoreException: Memory exhausted: the address space of the process ran out.\n", unstarted);
}

// A rule that calls a function of SPARQL that the engine lacks is taken as
// written, so that a store that holds it loads and 'import -' removes it;
// mat names the function as the query parser does, by its name or by the
// IRI of its XPath function.
TEST_F(ReasoningCommandsTest, ARuleThatCallsALackingFunctionFailsWhenMaterialisedNamingIt) {
    for (const char* function : { "replace", "<http://www.w3.org/2005/xpath-functions#replace>" }) {
        SCOPED_TRACE(function);
        writeFile(m_root / "dlog/lacking.dlog", "[?x, <http://e/q>, ?v] :- [?x, <http://e/p>, ?a], BIND(" + std::string(function) + "(?a, \"a\", \"b\") AS ?v) .\n");
        runAll({ "init seq", "import ! <http://e/a> <http://e/p> \"a\" .", "import lacking.dlog", "fsave \"with-rule.fs\"", "load \"with-rule.fs\"" });
        EXPECT_EQ(1u, countRules());
        EXPECT_EQ(0u, withoutThrowLocations(run("mat")).find("Materializing rules on 1 thread using the counting algorithm.\nMaterialization has been aborted due to errors.\nRDFStoreException: REPLACE is not supported.\n"));
        runAll({ "import - lacking.dlog" });
        EXPECT_EQ(0u, countRules());
        EXPECT_NE(std::string::npos, run("mat").find("The number of IDB triples:      0 -> 1.\n"));
    }
}

TEST_F(ReasoningCommandsTest, NoActiveStoreStopsEveryCommand) {
    for (const char* command : { "mat", "explicate", "recompilerules", "updatestats" })
        EXPECT_EQ("No data store is currently active.\n", run(command)) << command;
}

}
