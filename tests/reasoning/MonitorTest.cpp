// The order of the monitor's events, the statistics monitor's output and
// the counter table.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "reasoning/BodyAtomInfo.h"
#include "reasoning/MaterializationStatistics.h"

#include "ReasoningTestSupport.h"

namespace {

// Records every event as a short word.
class RecordingMonitor : public MaterializationMonitor {

public:

    // A word with a leading slash closes the word without it. The counts handed to the phase
    // events are dropped, so the expected sequences stay the same whatever the number of rules or
    // derivations.
    void taskStarted(const DataStore&) override { add("task"); }
    void taskFinished(const DataStore&) override { add("/task"); }
    void materializationStarted() override { add("mat"); }
    void materializationFinished() override { add("/mat"); }
    // Stratum and stage numbers become part of the word ("stratum0", "stage1"), so comparing the
    // sequences also checks the numbering.
    void stratumStarted(uint16_t stratum) override { add("stratum" + std::to_string(stratum)); }
    void stageStarted(uint64_t stage) override { add("stage" + std::to_string(stage)); }
    void stageFinished() override { add("/stage"); }
    void removingNonRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { add("-N"); }
    void removingNonRecursiveRuleDerivationsFinished() override { add("/-N"); }
    void addingNonRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { add("+N"); }
    void addingNonRecursiveRuleDerivationsFinished() override { add("/+N"); }
    void removingRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { add("-R"); }
    void removingRecursiveRuleDerivationsFinished() override { add("/-R"); }
    void addingRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { add("+R"); }
    void addingRecursiveRuleDerivationsFinished() override { add("/+R"); }
    // The flag picks one of two words, which lets a test tell the old pass from the new one and
    // check which comes first.
    void advanceStageStarted(bool old) override { add(old ? "adv-old" : "adv-new"); }
    void advanceStageFinished(bool old) override { add(old ? "/adv-old" : "/adv-new"); }
    void recomputeAuxiliarySetsStarted(bool old) override { add(old ? "aux-old" : "aux-new"); }
    void recomputeAuxiliarySetsFinished(bool old) override { add(old ? "/aux-old" : "/aux-new"); }
    void evaluationStateUpdateStarted(bool old) override { add(old ? "upd-old" : "upd-new"); }
    void evaluationStateUpdateFinished(bool old) override { add(old ? "/upd-old" : "/upd-new"); }

    // The three argument indexes say where subject, predicate and object stand in the buffer. The
    // IDs are copied out, so the record stays valid when the buffer changes afterwards.
    void currentTupleExtracted(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) override {
        add("tuple");
        m_extracted.push_back(Triple{ tupleBuffer[argumentIndexes[0]], tupleBuffer[argumentIndexes[1]], tupleBuffer[argumentIndexes[2]] });
    }

    void currentTupleProcessed() override { add("/tuple"); }
    void bodyAtomMatchedStarted(const BodyAtomInfo&) override { add("matched"); }
    void bodyAtomMatchedFinish() override { add("/matched"); }
    void bodyAtomMatchingStarted(const BodyAtomInfo&) override { add("matching"); }
    void bodyAtomMatchingFinished() override { add("/matching"); }
    // "rule" and "/rule" form a pair; "skipped" is a single event without a closing word, which
    // the nesting check has to leave out of its count.
    void ruleMatchedStarted(const RuleInfo&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { add("rule"); }
    void ruleMatchSkipped() override { add("skipped"); }
    void ruleMatchedFinished() override { add("/rule"); }
    StatisticsCounters getStatisticsCounters() const override { return StatisticsCounters(0, nullptr); }

    // Both vectors grow in call order and are never cleared, so a test needs a fresh monitor for
    // each run it looks at. They are appended to without a lock.
    std::vector<std::string> m_events;
    std::vector<Triple> m_extracted;

private:

    void add(const std::string& event) { m_events.push_back(event); }

};

// The events of one stratum and stage sequence without the per-tuple ones.
std::vector<std::string> withoutMatching(const std::vector<std::string>& events) {
    // Per-tuple words depend on how many facts and matches a run meets; what remains, in its old
    // order, is the frame of strata, stages and phases.
    static const std::set<std::string> matching{ "tuple", "/tuple", "matched", "/matched", "matching", "/matching", "rule", "/rule", "skipped" };
    std::vector<std::string> result;
    for (const std::string& event : events)
        if (matching.count(event) == 0)
            result.push_back(event);
    return result;
}

// Runs a transitive rule over a chain of two facts, which needs one stage to derive and another to
// find that nothing follows, and compares the whole frame of events with a list built from
// repeated pieces.
TEST(MonitorTest, AFirstMaterialisationReportsItsPhasesInOrder) {
    TestStore store;
    store.addRules("[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .");
    store.scheduleAddition(store.triple("a", "r", "b"));
    store.scheduleAddition(store.triple("b", "r", "c"));
    RecordingMonitor monitor;
    ASSERT_TRUE(store.materialize(monitor));
    // The closing piece shared by stage 0 and the later stages: the new state is updated before
    // the stage is reported finished.
    const std::vector<std::string> stage = { "upd-new", "/upd-new", "/stage" };
    // Opens the stages after stage 0 only. Old and new sets are both advanced before either
    // auxiliary set is recomputed.
    const std::vector<std::string> advance = { "adv-old", "/adv-old", "adv-new", "/adv-new", "aux-old", "/aux-old", "aux-new", "/aux-new" };
    std::vector<std::string> expected = { "task", "mat", "stratum0", "stage0", "upd-old", "/upd-old", "-N", "/-N", "+N", "/+N" };
    expected.insert(expected.end(), stage.begin(), stage.end());
    // Stage 1 derives (a r c), stage 2 nothing new.
    for (int stageNumber = 1; stageNumber <= 2; ++stageNumber) {
        expected.push_back("stage" + std::to_string(stageNumber));
        expected.insert(expected.end(), advance.begin(), advance.end());
        // From stage 1 on the recursive phases (-R, +R) take the place of the non-recursive ones
        // (-N, +N), which appear in stage 0 alone.
        expected.insert(expected.end(), { "upd-old", "/upd-old", "-R", "/-R", "+R", "/+R" });
        expected.insert(expected.end(), stage.begin(), stage.end());
    }
    expected.insert(expected.end(), { "/mat", "/task" });
    EXPECT_EQ(expected, withoutMatching(monitor.m_events));
    // Brackets nest, and every extracted tuple is a stored fact.
    int depth = 0;
    // One counter serves the four kinds of pairs: an opening word adds one, a closing word takes
    // one away and must not bring it below zero. Words of phases and "skipped" leave it as it is.
    for (const std::string& event : monitor.m_events) {
        if (event == "tuple" || event == "matched" || event == "matching" || event == "rule")
            ++depth;
        else if (event == "/tuple" || event == "/matched" || event == "/matching" || event == "/rule") {
            ASSERT_GE(--depth, 0);
        }
    }
    EXPECT_EQ(0, depth);
    // Without this check the loop below would pass on a run that extracted nothing.
    EXPECT_FALSE(monitor.m_extracted.empty());
    for (const Triple& triple : monitor.m_extracted)
        EXPECT_EQ(1u, store.getHoldingFacts().count(triple));
}

// The first run uses up the scheduled fact, so the recorded second run has no change to work on.
// The two strata then report the same events, each counting its stages from 0 again.
TEST(MonitorTest, AnUnchangedStratumEndsAtItsFirstAdvanceAndStagesRestartPerStratum) {
    TestStore store;
    store.addRules("[?x, ex:p, ?y] :- [?x, ex:q, ?y] .");
    store.scheduleAddition(store.triple("a", "q", "b"));
    ASSERT_TRUE(store.materialize());
    RecordingMonitor monitor;
    ASSERT_TRUE(store.materialize(monitor));
    // Stage 1 is opened and advanced, but with nothing new it stops there: no recursive phase, no
    // update and no "/stage" follow.
    const std::vector<std::string> stratum = { "stage0", "upd-old", "/upd-old", "-N", "/-N", "+N", "/+N", "upd-new", "/upd-new", "/stage",
        "stage1", "adv-old", "/adv-old", "adv-new", "/adv-new", "aux-old", "/aux-old", "aux-new", "/aux-new" };
    std::vector<std::string> expected = { "task", "mat", "stratum0" };
    expected.insert(expected.end(), stratum.begin(), stratum.end());
    expected.push_back("stratum1");
    expected.insert(expected.end(), stratum.begin(), stratum.end());
    expected.insert(expected.end(), { "/mat", "/task" });
    // Compared without filtering, so the test also fails if an idle run extracts or matches a
    // single tuple.
    EXPECT_EQ(expected, monitor.m_events);
}

// Checks the text line by line where its place is fixed: the stages from the top, the summary from
// the bottom.
TEST(MonitorTest, TheStatisticsMonitorPrintsProgressASummaryAndATable) {
    TestStore store;
    store.addRules("[?x, ex:r, ?z] :- [?x, ex:r, ?y], [?y, ex:r, ?z] .");
    store.scheduleAddition(store.triple("a", "r", "b"));
    store.scheduleAddition(store.triple("b", "r", "c"));
    MaterializationStatistics statistics;
    std::ostringstream progress;
    // Set before the run, because the progress lines are written while the run goes on.
    statistics.setOutput(progress);
    ASSERT_TRUE(store.materialize(statistics));
    std::vector<std::string> lines;
    std::istringstream input(progress.str());
    for (std::string line; std::getline(input, line);)
        lines.push_back(line);
    // An assertion and not an expectation: the fixed indexes and the step of 16 back from the end
    // below are valid only with enough lines.
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ("Stratum  0", lines[0]);
    EXPECT_EQ("Stage 0", lines[1]);
    // Any time: on a busy machine the phase takes milliseconds.
    const std::string phase = "  N := N - P[Ip, Ipn = 0]" + std::string(100 - 25, ' ') + "// derivations = 0; skipped = 0; time = ";
    EXPECT_EQ(0u, lines[2].find(phase)) << lines[2];
    // Expectations do not stop the test, so the cut position is capped at the line's length; a
    // shorter line would otherwise make substr throw. The pattern must match the whole rest and
    // admits times in exponent form, such as 1.2e-05.
    EXPECT_TRUE(std::regex_match(lines[2].substr(std::min(phase.size(), lines[2].size())), std::regex("[0-9.e-]+s;"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("Stage duration: [0-9.e-]+s"))) << lines[4];
    EXPECT_EQ("Stage 1", lines[5]);
    // Both scheduled facts are new when stage 1 starts, hence the sizes of 2; the one derivation
    // on the next line is the fact joined from them.
    EXPECT_EQ(0u, lines[6].find("  N := N - (P[Ip, Dp = 0*, Ipn = 0, Dn = 2 ] + P[Ip\\Dn, Dp\\Dn = 0])"));
    EXPECT_NE(std::string::npos, lines[7].find("  N := N + (P[In, Dn = 2, Inp = 2, Dp = 0* ] + P[In\\Dp, Dn\\Dp = 2])"));
    EXPECT_NE(std::string::npos, lines[7].find("// derivations = 1; skipped = 0;"));
    // Counted from the end, so the summary is found however many stage lines come before it.
    const std::vector<std::string> summary(lines.end() - 16, lines.end());
    EXPECT_EQ(0u, summary[0].find("Total reasoning time              :"));
    EXPECT_EQ(0u, summary[1].find("    applying derivations          :   |--- "));
    EXPECT_EQ(0u, summary[15].find("    uncategorized                 :   |--- "));
    const StatisticsCounters counters = statistics.getStatisticsCounters();
    // The counters are read by position, so adding or moving one in the monitor's list shifts
    // these indexes.
    EXPECT_EQ(2u, counters[0]);
    EXPECT_EQ(0u, counters[1]);
    EXPECT_EQ(2u, counters[4]);
    EXPECT_EQ(3u, counters[5]);
    EXPECT_EQ(1u, counters[22]);
    std::ostringstream table;
    // The table goes to the stream given here, apart from the progress stream set earlier.
    statistics.print(table);
    EXPECT_NE(std::string::npos, table.str().find("                           Rule Application Statistics\n"));
    EXPECT_NE(std::string::npos, table.str().find("total derivations count: 1\n"));
    EXPECT_NE(std::string::npos, table.str().find("1 (100%)  "));
}

// One fact and a rule with one body atom give exactly one line per level, so the whole trace can
// be compared.
TEST(MonitorTest, TheTracerWritesAnIndentedLinePerTupleMatchAndRule) {
    TestStore store;
    store.addRules("[?x, ex:s, ?y] :- [?x, ex:r, ?y] .");
    store.scheduleAddition(store.triple("u", "r", "w"));
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", EXAMPLE_NAMESPACE);
    std::ostringstream trace;
    ReasoningTracer tracer(prefixes, store.getDataStore().getDictionary(), trace);
    ASSERT_TRUE(store.materialize(tracer));
    // Each level is indented four more spaces than the one around it. The derived ex:s fact gets
    // no line as an extracted tuple.
    EXPECT_EQ(
        ":    Extracted current tuple [ ex:u, ex:r, ex:w ]\n"
        ":        Matched atom ex:r(?x,?y) to tuple [ ex:u, ex:r, ex:w ]\n"
        ":            Matched rule ex:s(?x,?y) :- ex:r(?x,?y) .\n", trace.str());
    std::ostringstream other;
    ReasoningTracer detached(prefixes, store.getDataStore().getDictionary(), other);
    // Called outside a run, so the lines stand at the base indentation. ID 0 is printed as UNDEF,
    // and the flag selects between the "not" form and the plain one.
    detached.equalityDerived(store.id("u"), 0, false);
    detached.reflexiveSameAsTupleDerived(store.id("w"), true);
    EXPECT_EQ(":    Derived equality ex:u = UNDEF    { not  successful }\n:    Derived reflexive tuple [ ex:w , owl:sameAs, ex:w ]    {  added }\n", other.str());
}

TEST(MonitorTest, CounterTablesSizeTheirColumnsByTheirContent) {
    // Headings and names starting with "$" take up a counter but get no numbered row: "second" is
    // counter 3, yet its row is number 2.
    const char* const descriptions[] = { "-- Head --", "first", "$hidden", "second" };
    StatisticsCounters counters(4, descriptions);
    std::ostringstream zeros;
    zeros << counters;
    // Names 6 wide, one digit for the two rows and for the values: 25.
    const std::string rule(25, '=');
    // The heading is centred with dashes: 25 - 10 leaves 15, of which 7 go to the left and 8 to
    // the right.
    EXPECT_EQ(rule + "\n" + std::string(7, '-') + "-- Head --" + std::string(8, '-') + "\n1 :  0 :  0 : first\n2 :  0 :  0 : second\n" + rule + "\n", zeros.str());
    // One value is shown twice, in full with separators (12,345) and shortened (12.3k), and both
    // columns widen to fit.
    counters[3] = 12345;
    std::ostringstream values;
    values << counters;
    EXPECT_NE(std::string::npos, values.str().find("2 :  12,345 :  12.3k : second\n"));
    // This heading has 54 characters, more than the rows need, so it sets the table's width and
    // gets no dashes.
    const char* const longHeader[] = { "-- A header much longer than the rows could ever be --", "x" };
    StatisticsCounters wide(2, longHeader);
    std::ostringstream wideTable;
    wideTable << wide;
    EXPECT_EQ(0u, wideTable.str().find(std::string(54, '=') + "\n-- A header much longer than the rows could ever be --\n"));
    // The monitor is a temporary that is gone after this statement; the counters taken from it,
    // and a further copy of them, must still report zero entries.
    const StatisticsCounters copy = EmptyMaterializationMonitor().getStatisticsCounters();
    EXPECT_EQ(0u, StatisticsCounters(copy).getNumberOfCounters());
}

}
