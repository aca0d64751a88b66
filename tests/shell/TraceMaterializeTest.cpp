// tramat and its tracer: the announcement, the reports with their tables,
// the time and count lines; how the tracer counts derivations reported by
// a reasoner that reports them; and its three statistics blocks.

#include <regex>
#include <set>
#include <sstream>

#include "reasoning/MaterializationMonitor.h"
#include "reasoning/RuleIndex.h"
#include "shell/MaterializationTracer.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"
#include "ShellTestSupport.h"

namespace {

// A "seq" store whose materialisation starts the task and then fails.
class FailingMaterializationStore : public ForwardingDataStore {

public:

    // The wrapped store does the real work and is opened with true, which goes with the
    // announcement "using optimized equality handling" that the failure test expects. The type is
    // kept by reference, so it has to outlive the store; the static type object below does.
    explicit FailingMaterializationStore(const DataStoreType& type) : ForwardingDataStore(newDataStore("seq", true)), m_type(type) {
    }

    // Answers with the test's own type, so the wrapped "seq" store's type does not show through.
    const DataStoreType& getType() const override { return m_type; }

    // Starting the task before throwing puts the failure in the middle of a run: the monitor has
    // seen taskStarted but never gets taskFinished. That is the state in which tramat must print
    // the abort message and no progress report.
    bool applyRules(MaterializationMonitor& monitor, bool) override {
        monitor.taskStarted(*this);
        THROW_RDF_STORE_EXCEPTION("The reasoner failed on purpose.");
    }

private:

    const DataStoreType& m_type;

};

// This object makes the name usable in the shell command "init test-failing-materialization". It
// has static storage because the stores refer back to their type.
const ForwardingDataStoreType<FailingMaterializationStore> s_failingMaterializationStoreType("test-failing-materialization");

// parentOf: anna -> bernd -> clara -> emil, and bernd -> dieter. The rule
// bodies have 4, 5, 3 and 4 instances.
const char FAMILY[] =
    "@prefix f: <http://f/> .\n"
    "f:anna f:parentOf f:bernd .\n"
    "f:bernd f:parentOf f:clara , f:dieter .\n"
    "f:clara f:parentOf f:emil .\n";

// From the 4 parentOf facts these rules derive 15 new triples: 8 ancestorOf, 3 grandparentOf and 4
// of class f:Person. The second rule is recursive and derives "anna ancestorOf emil" twice,
// through bernd and through clara, which gives 16 rule instances for 15 results.
const char FAMILY_RULES[] =
    "PREFIX f: <http://f/>\n"
    "f:ancestorOf(?x, ?y) :- f:parentOf(?x, ?y) .\n"
    "f:ancestorOf(?x, ?z) :- f:ancestorOf(?x, ?y), f:ancestorOf(?y, ?z) .\n"
    "f:grandparentOf(?x, ?z) :- f:parentOf(?x, ?y), f:parentOf(?y, ?z) .\n"
    "f:Person(?y) :- f:parentOf(?x, ?y) .\n";

// These four constants are the rules as the tables print them, not as they are written above: no
// space after a comma inside an atom, but one between atoms. They match only while the shell has
// the prefix f: declared.
const char ANCESTOR_BASE_RULE[] = "f:ancestorOf(?x,?y) :- f:parentOf(?x,?y) .";
const char ANCESTOR_RULE[] = "f:ancestorOf(?x,?z) :- f:ancestorOf(?x,?y), f:ancestorOf(?y,?z) .";
const char GRANDPARENT_RULE[] = "f:grandparentOf(?x,?z) :- f:parentOf(?x,?y), f:parentOf(?y,?z) .";
const char PERSON_RULE[] = "f:Person(?y) :- f:parentOf(?x,?y) .";

// The parentheses matter: with braces the string would consist of the two characters with the
// codes 82 and '-'. Table ends are found by comparing whole lines with this one, so its length
// must be exact.
const std::string CLOSING_LINE(82, '-');

// The last four of the six counters, in printed order and with their padding. They stay at zero
// under a reasoner that reports no derivations, even when it adds triples.
const char ZERO_DERIVATION_COUNTERS[] =
    "  Matched first atoms with derivations:            0\n"
    "  Matched first atoms with successful derivations: 0\n"
    "  Derivations:                                     0\n"
    "  Successful derivations:                          0\n";

// A whole counter block in which nothing but the number of extracted tuples may differ from zero;
// it is compared character by character.
std::string zeroCounters(uint64_t extractedTuples) {
    return "  Extracted tuples:                                " + std::to_string(extractedTuples) + "\n"
        "  Matched first atoms:                             0\n" + ZERO_DERIVATION_COUNTERS;
}

// The lines of the text from the first line equal to heading up to the
// closing line, both excluded, after the column line.
std::vector<std::string> getTableRows(const std::string& text, const std::string& heading, size_t occurrence = 0) {
    std::istringstream input(text);
    std::vector<std::string> rows;
    std::string line;
    // Counts the headings met so far, so that a report with several sections can be asked for the
    // table of a later one.
    size_t seen = 0;
    bool inTable = false;
    bool columnLineRead = false;
    while (std::getline(input, line)) {
        if (!inTable) {
            // The counter moves only on a line that equals the heading, because && skips the
            // increment otherwise. With occurrence 1, the first heading compares 0 with 1 and is
            // passed over; the second compares 1 with 1 and opens the table.
            if (line == heading && seen++ == occurrence)
                inTable = true;
            continue;
        }
        if (!columnLineRead) {
            columnLineRead = true;
            continue;
        }
        // This is the only regular way out. A table with no rows gives an empty vector here
        // without a failure.
        if (line == CLOSING_LINE)
            return rows;
        rows.push_back(line);
    }
    // Reached when the heading is missing or the table is never closed. Recording a failure keeps
    // the tests that expect an empty table from passing merely because no table was printed.
    ADD_FAILURE() << "No closed table '" << heading << "' in:\n" << text;
    return rows;
}

// Reads the number after a label. The two leading spaces and the colon belong to the search text,
// so "Matched first atoms" does not hit the longer "Matched first atoms with derivations". A
// missing label fails the test and yields 0.
uint64_t getCounter(const std::string& text, const std::string& label, size_t occurrence = 0) {
    size_t position = 0;
    for (size_t index = 0; index <= occurrence; ++index) {
        position = text.find("  " + label + ":", position);
        if (position == std::string::npos) {
            ADD_FAILURE() << "No counter '" << label << "' in:\n" << text;
            return 0;
        }
        // Steps over the label, its two spaces and its colon, 3 characters more than the label
        // itself. The next round then searches behind this hit instead of finding it again.
        position += label.size() + 3;
    }
    // The number is padded with spaces for alignment; stoull stops at the line end after the
    // digits.
    return std::stoull(text.substr(text.find_first_not_of(' ', position)));
}

// The sum of the numbers in one column (0 first) of rows of numbers separated by " / ".
uint64_t sumColumn(const std::vector<std::string>& rows, size_t column) {
    uint64_t sum = 0;
    for (const std::string& row : rows) {
        std::istringstream input(row);
        std::string field;
        // Reads field by field and drops the slash after each field before the wanted one. For
        // column 1 of "5 / 0 : rule" it reads "5", then "/", then "0", and adds 0. The rule or
        // atom text at the end is never reached, provided the column exists.
        for (size_t index = 0; index <= column; ++index) {
            input >> field;
            if (index < column)
                input >> field;     // the slash
        }
        sum += std::stoull(field);
    }
    return sum;
}

// Makes the comparison independent of row order, which is open between rows with equal counts. A
// multiset still notices a row that is printed twice, which a plain set would hide.
std::multiset<std::string> asSet(const std::vector<std::string>& rows) {
    return std::multiset<std::string>(rows.begin(), rows.end());
}

class TraceMaterializeTest : public ShellTest {

protected:

    // Leaves an active "seq" store with 4 facts and 4 rules, not yet materialised. The prefix is
    // declared in the shell as well, since the tables are printed with the shell's prefixes and
    // the expected rows use f: names.
    void loadFamily() {
        writeFile(m_root / "facts/family.ttl", FAMILY);
        writeFile(m_root / "dlog/family.dlog", FAMILY_RULES);
        runAll({ "init seq", "import family.ttl family.dlog", "prefix f: <http://f/>" });
    }

    // Replaces the measured seconds, the one part that changes from run to run, by T. Digits, dot,
    // sign and exponent are accepted, so "1.2e-05" matches too. A time line in another form stays
    // as it is and makes the exact comparisons fail.
    static std::string withoutTime(const std::string& text) {
        return std::regex_replace(text, std::regex("Materialization time:      [0-9.e+-]+ s\\."), "Materialization time:      T s.");
    }

};

TEST_F(TraceMaterializeTest, WithoutArgumentsOneReportHasTheSixCountersAndNoTable) {
    loadFamily();
    const std::string printed = withoutTime(run("tramat"));
    const std::string header =
        "Materializing rules on one thread using optimized equality handling.\n"
        "Progress report will be printed every 30 s.\n"
        "PROGRESS REPORT: +0 s\n";
    ASSERT_EQ(header, printed.substr(0, header.size())) << printed;
    EXPECT_NE(std::string::npos, printed.find(ZERO_DERIVATION_COUNTERS)) << printed;
    // The reasoner does report extractions and atom matches; just the derivation counters stay
    // zero. Exact values are not fixed here, only that work was counted.
    EXPECT_GT(getCounter(printed, "Extracted tuples"), 0u) << printed;
    EXPECT_GT(getCounter(printed, "Matched first atoms"), 0u) << printed;
    // The 4 facts and 15 derived triples make 19. The IDB count goes from 0 to 19, not to 15, so
    // the facts are included in it after materialisation.
    const std::string tail = "  Successful derivations:                          0\n\n"
        "Materialization time:      T s.\n"
        "Total number of stored triples: 4 -> 19.\n"
        "The number of IDB triples:      0 -> 19.\n";
    // Must stop the test when it fails: the subtraction in the next line is unsigned and would
    // wrap round to a huge start position, on which substr throws.
    ASSERT_GE(printed.size(), tail.size());
    EXPECT_EQ(tail, printed.substr(printed.size() - tail.size())) << printed;
    // Tables have dashes in their headings and closing lines, so a run without them shows that no
    // table was asked for.
    EXPECT_EQ(std::string::npos, printed.find("----")) << printed;
    EXPECT_EQ(1u, m_shell.getActiveDataStore()->getNumberOfThreads());
}

TEST_F(TraceMaterializeTest, RulesTableCountsTheBodyInstancesOfEachRuleInDescendingOrder) {
    loadFamily();
    // The keyword is given in capitals on purpose to show that case does not matter; the number
    // before it replaces the default interval of 30 s.
    const std::string printed = run("tramat 5 RULES");
    EXPECT_EQ(0u, printed.find("Materializing rules on one thread using optimized equality handling.\nProgress report will be printed every 5 s. Tracking rule applications.\nPROGRESS REPORT: +0 s\n")) << printed;
    const std::vector<std::string> rows = getTableRows(printed, "---- 100 most applied rules ----");
    // The second column is 0 throughout because this reasoner reports no derivations, so the first
    // column holds the body instances alone: 5 for the recursive rule, 4, 4 and 3 for the others.
    EXPECT_EQ(asSet({ std::string("5 / 0 : ") + ANCESTOR_RULE, std::string("4 / 0 : ") + ANCESTOR_BASE_RULE, std::string("4 / 0 : ") + PERSON_RULE, std::string("3 / 0 : ") + GRANDPARENT_RULE }), asSet(rows)) << printed;
    // The two rules with 4 matches may come in either order.
    ASSERT_EQ(4u, rows.size());
    // Only the first and last rows have a fixed place; the two rows between them tie at 4.
    EXPECT_EQ(std::string("5 / 0 : ") + ANCESTOR_RULE, rows[0]);
    EXPECT_EQ(std::string("3 / 0 : ") + GRANDPARENT_RULE, rows[3]);
    EXPECT_NE(std::string::npos, printed.find("derivations / successful derivations\n")) << printed;
}

TEST_F(TraceMaterializeTest, FirstBodyAtomMatchesAddUpToTheMatchedFirstAtoms) {
    loadFamily();
    const std::string printed = run("tramat first-body-atoms predicates");
    EXPECT_NE(std::string::npos, printed.find("Progress report will be printed every 30 s. Tracking first body atom matches. Tracking predicate derivations.\n")) << printed;
    const std::vector<std::string> rows = getTableRows(printed, "---- 100 most applied first body atoms ----");
    EXPECT_NE(std::string::npos, printed.find("matches / matches with derivation / matches with successful derivation / derivations / successful derivations\n"));
    ASSERT_FALSE(rows.empty()) << printed;
    // Each matched first atom is booked on exactly one row, so the first column must add up to the
    // counter. This holds as long as the table is not cut off at 100 rows.
    EXPECT_EQ(getCounter(printed, "Matched first atoms"), sumColumn(rows, 0)) << printed;
    // Starts at 1 to compare each row with the one before it. stoull reads the leading number and
    // ignores the rest, so whole rows can be passed.
    for (size_t row = 1; row < rows.size(); ++row)
        EXPECT_GE(std::stoull(rows[row - 1]), std::stoull(rows[row])) << printed;
    // This reasoner reports no derived tuple: the predicate table is empty.
    EXPECT_TRUE(getTableRows(printed, "---- 100 most derived predicates ----").empty()) << printed;
}

// The interval is a whole number of seconds written in digits, up to the
// largest signed 32-bit number, whose milliseconds need 64 bits; anything
// else is refused by name, never cut to the integer it begins with or to
// its low 32 bits, and nothing is materialised.
TEST_F(TraceMaterializeTest, TheIntervalIsAWholeNumberOfSecondsTakenAsWritten) {
    // An empty store without rules keeps the accepted runs short, so large intervals can be tried
    // without waiting for them.
    run("init seq noeq");
    // 4294967 s are 4294967000 ms, which just fit into 32 unsigned bits; 2147483647 s are about
    // 2.1 million million ms and do not. Both must be announced unchanged.
    for (const char* argument : { "4294967", "2147483647" }) {
        const std::string printed = run(std::string("tramat ") + argument);
        EXPECT_NE(std::string::npos, printed.find(std::string("\nProgress report will be printed every ") + argument + " s.\nPROGRESS REPORT: +0 s\n")) << printed;
    }
    // Each value would pass if it were cut: "7.9" to 7, "1e1" to 1, and 4294967296, which is 2 to
    // the power 32, to 0. The value 2147483648 is the first one above the limit, and the last
    // entry shows that the interval is also checked after a keyword.
    const struct {
        const char* m_argument;
        const char* m_refusal;
    } refusals[] = {
        { "7.9", "The reporting interval '7.9' is not a whole number written in digits.\n" },
        { "1e1", "The reporting interval '1e1' is not a whole number written in digits.\n" },
        { "-1", "The reporting interval '-1' is not a whole number written in digits.\n" },
        { "2147483648", "The reporting interval '2147483648' is larger than 2147483647.\n" },
        { "rules 4294967296", "The reporting interval '4294967296' is larger than 2147483647.\n" },
    };
    // Compares the whole output, so an announcement or a report printed besides the refusal fails
    // the test.
    for (const auto& refusal : refusals)
        EXPECT_EQ(refusal.m_refusal, run(std::string("tramat ") + refusal.m_argument)) << refusal.m_argument;
}

TEST_F(TraceMaterializeTest, AStoreWithoutRulesStillReportsOnce) {
    run("init seq noeq");
    // An interval of 0 is valid and does not lead to extra reports here; the one report comes at
    // the end. The announcement lacks the equality phrase because the store was made with "noeq".
    const std::string printed = withoutTime(run("tramat 0"));
    EXPECT_EQ(
        "Materializing rules on one thread.\n"
        "Progress report will be printed every 0 s.\n"
        "PROGRESS REPORT: +0 s\n" + zeroCounters(0) + "\n"
        "Materialization time:      T s.\n"
        "Total number of stored triples: 0 -> 0.\n"
        "The number of IDB triples:      0 -> 0.\n", printed);
}

TEST_F(TraceMaterializeTest, IncPrintsThreeSectionsWithTheCountsInTheFirst) {
    loadFamily();
    const std::string printed = run("tramat inc first-body-atoms deletion backward forward");
    EXPECT_NE(std::string::npos, printed.find("every 30 s. Tracking first body atom matches. Tracking deletion propagation. Tracking backward chaining. Tracking forward chaining.\n")) << printed;
    const size_t deletion = printed.find("**** DELETION PROPAGATION ****\n");
    // Searching for both sections as one text proves more than their presence: the backward
    // section has zero counters and is followed directly by the forward one, so it has no atom
    // table of its own.
    const size_t backward = printed.find("\n**** BACKWARD CHAINING ****\n" + zeroCounters(0) + "\n**** FORWARD CHAINING ****\n" + zeroCounters(0) + "---- 100 most applied first body atoms ----\n");
    ASSERT_NE(std::string::npos, deletion) << printed;
    ASSERT_NE(std::string::npos, backward) << printed;
    EXPECT_LT(deletion, backward);
    // Since the backward section prints no such table, occurrence 0 lies in the deletion section
    // and occurrence 1 in the forward section. A plain materialisation thus books its matches in
    // the first block, although nothing is deleted.
    EXPECT_FALSE(getTableRows(printed, "---- 100 most applied first body atoms ----", 0).empty()) << printed;
    EXPECT_TRUE(getTableRows(printed, "---- 100 most applied first body atoms ----", 1).empty()) << printed;
}

TEST_F(TraceMaterializeTest, AFailedMaterializationAbortsWithoutTheFinalReport) {
    run("init test-failing-materialization");
    // The places where exceptions were thrown are taken out of the text, so that the expected
    // output does not depend on source positions.
    const std::string printed = withoutThrowLocations(run("tramat 0"));
    EXPECT_EQ(
        "Materializing rules on one thread using optimized equality handling.\n"
        "Progress report will be printed every 0 s.\n"
        "Materialization has been aborted due to errors.\n"
        "RDFStoreException: The reasoner failed on purpose.\n", printed);
    // Even after a failure the store must be left with one thread.
    EXPECT_EQ(1u, m_shell.getActiveDataStore()->getNumberOfThreads());
    // A materialisation that does not start is no success either (the
    // store type of the mat tests).
    run("init test-unstartable-mat");
    EXPECT_NE(std::string::npos, withoutThrowLocations(run("tramat")).find("Materialization has been aborted due to errors.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The derivation counts could not be set up, so no rule was applied: each stratum of the rules reserves address space for its derivation counts, so very many strata run out of address space before memory.\n"));
}

// Forwards every call to the tracer, and reports each rule instance as a
// derivation of its head, successful the first time the head is derived:
// what a reasoner that reports derivations does.
class DerivingMonitor : public MaterializationMonitor {

public:

    // Keeps a reference only, so the tracer has to outlive this monitor. The rule pointer stays
    // null until a rule matches.
    explicit DerivingMonitor(MaterializationTracer& tracer) : m_tracer(tracer), m_ruleInfo(nullptr) {
    }

    // Gives the rule matched last, or null if none was. The object is not owned here, so it may be
    // used only while the store keeps its rules.
    const RuleInfo* getSomeRuleInfo() const { return m_ruleInfo; }

    // The events from here on are passed on unchanged and in the same order. Many come in pairs of
    // start and finish, and the tracer relies on this bracketing to assign counts, so dropping one
    // half would distort the report.
    void taskStarted(const DataStore& dataStore) override { m_tracer.taskStarted(dataStore); }
    void taskFinished(const DataStore& dataStore) override { m_tracer.taskFinished(dataStore); }
    void materializationStarted() override { m_tracer.materializationStarted(); }
    void materializationFinished() override { m_tracer.materializationFinished(); }
    void stratumStarted(uint16_t stratum) override { m_tracer.stratumStarted(stratum); }
    void stageStarted(uint64_t stage) override { m_tracer.stageStarted(stage); }
    void stageFinished() override { m_tracer.stageFinished(); }
    void removingNonRecursiveRuleDerivationsStarted(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override { m_tracer.removingNonRecursiveRuleDerivationsStarted(a, b, c, d); }
    void removingNonRecursiveRuleDerivationsFinished() override { m_tracer.removingNonRecursiveRuleDerivationsFinished(); }
    void addingNonRecursiveRuleDerivationsStarted(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override { m_tracer.addingNonRecursiveRuleDerivationsStarted(a, b, c, d); }
    void addingNonRecursiveRuleDerivationsFinished() override { m_tracer.addingNonRecursiveRuleDerivationsFinished(); }
    void removingRecursiveRuleDerivationsStarted(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override { m_tracer.removingRecursiveRuleDerivationsStarted(a, b, c, d); }
    void removingRecursiveRuleDerivationsFinished() override { m_tracer.removingRecursiveRuleDerivationsFinished(); }
    void addingRecursiveRuleDerivationsStarted(uint64_t a, uint64_t b, uint64_t c, uint64_t d) override { m_tracer.addingRecursiveRuleDerivationsStarted(a, b, c, d); }
    void addingRecursiveRuleDerivationsFinished() override { m_tracer.addingRecursiveRuleDerivationsFinished(); }
    void advanceStageStarted(bool old) override { m_tracer.advanceStageStarted(old); }
    void advanceStageFinished(bool old) override { m_tracer.advanceStageFinished(old); }
    void recomputeAuxiliarySetsStarted(bool old) override { m_tracer.recomputeAuxiliarySetsStarted(old); }
    void recomputeAuxiliarySetsFinished(bool old) override { m_tracer.recomputeAuxiliarySetsFinished(old); }
    void evaluationStateUpdateStarted(bool old) override { m_tracer.evaluationStateUpdateStarted(old); }
    void evaluationStateUpdateFinished(bool old) override { m_tracer.evaluationStateUpdateFinished(old); }
    void currentTupleExtracted(const std::vector<ResourceID>& buffer, const std::vector<uint32_t>& indexes) override { m_tracer.currentTupleExtracted(buffer, indexes); }
    void currentTupleProcessed() override { m_tracer.currentTupleProcessed(); }
    void bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) override { m_tracer.bodyAtomMatchedStarted(bodyAtomInfo); }
    void bodyAtomMatchedFinish() override { m_tracer.bodyAtomMatchedFinish(); }
    void bodyAtomMatchingStarted(const BodyAtomInfo& bodyAtomInfo) override { m_tracer.bodyAtomMatchingStarted(bodyAtomInfo); }
    void bodyAtomMatchingFinished() override { m_tracer.bodyAtomMatchingFinished(); }
    void ruleMatchSkipped() override { m_tracer.ruleMatchSkipped(); }
    void ruleMatchedFinished() override { m_tracer.ruleMatchedFinished(); }
    // The counters live in the tracer alone; this class adds derivations by calling the tracer,
    // not by counting itself.
    StatisticsCounters getStatisticsCounters() const override { return m_tracer.getStatisticsCounters(); }

    // The tracer hears of the match first and of the derivation second. The matching
    // ruleMatchedFinished comes later from the reasoner, so the derivation falls inside the match
    // and is booked on this rule.
    void ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>& buffer, const std::vector<uint32_t>& headIndexes) override {
        m_tracer.ruleMatchedStarted(ruleInfo, buffer, headIndexes);
        m_ruleInfo = &ruleInfo;
        // The buffer holds the values of all variables, and headIndexes says where each head
        // argument is found. The head must have three arguments, as a triple does; f:Person(?y)
        // has them too, being an rdf:type triple.
        const std::vector<ResourceID> head{ buffer[headIndexes[0]], buffer[headIndexes[1]], buffer[headIndexes[2]] };
        // insert returns true only for a head not seen before. "anna ancestorOf emil" therefore
        // counts as successful the first time and as a mere derivation the second time.
        m_tracer.tupleDerived(buffer, headIndexes, false, m_derived.insert(head).second);
    }

private:

    MaterializationTracer& m_tracer;
    const RuleInfo* m_ruleInfo;
    // Grows for the lifetime of the monitor and is never cleared, so a second run with the same
    // monitor would see its heads as already derived.
    std::set<std::vector<ResourceID>> m_derived;

};

TEST_F(TraceMaterializeTest, ReportedDerivationsAreCountedPerAtomRuleAndPredicate) {
    loadFamily();
    DataStore& dataStore = *m_shell.getActiveDataStore();
    MaterializationTracer::Flags flags;
    flags.m_firstBodyAtoms = flags.m_rules = flags.m_predicates = true;
    std::ostringstream report;
    // The ID of rdf:type is handed over so that the tracer can tell class membership from other
    // triples and count it under the class, as in the row for f:Person.
    MaterializationTracer tracer(report, dataStore.getDictionary(), m_shell.getPrefixes(), flags, 30000, resolveIRI(RDF_TYPE));
    DerivingMonitor monitor(tracer);
    ASSERT_TRUE(dataStore.applyRules(monitor, false));
    const std::string printed = report.str();
    // Derivations of rdf:type count under the class.
    EXPECT_EQ(asSet({ "9 / 8 : f:ancestorOf", "4 / 4 : f:Person", "3 / 3 : f:grandparentOf" }), asSet(getTableRows(printed, "---- 100 most derived predicates ----"))) << printed;
    // 4 + 5 + 3 + 4 rule instances make 16 derivations; the repeated "anna ancestorOf emil" leaves
    // 15 successful ones.
    EXPECT_EQ(16u, getCounter(printed, "Derivations")) << printed;
    EXPECT_EQ(15u, getCounter(printed, "Successful derivations")) << printed;
    // A rule's first column counts its matches and the derivations made in
    // them: one each here.
    const std::vector<std::string> ruleRows = getTableRows(printed, "---- 100 most applied rules ----");
    // The recursive rule has 5 matches and 5 derivations, hence 10, of which 4 are new. The others
    // give 4 + 4, 4 + 4 and 3 + 3, and all their derivations are new.
    EXPECT_EQ(asSet({ std::string("10 / 4 : ") + ANCESTOR_RULE, std::string("8 / 4 : ") + ANCESTOR_BASE_RULE, std::string("8 / 4 : ") + PERSON_RULE, std::string("6 / 3 : ") + GRANDPARENT_RULE }), asSet(ruleRows)) << printed;
    // Every derivation happens inside one outermost match, so the atom
    // table adds up to the block's counters.
    const std::vector<std::string> atomRows = getTableRows(printed, "---- 100 most applied first body atoms ----");
    EXPECT_EQ(getCounter(printed, "Matched first atoms"), sumColumn(atomRows, 0));
    EXPECT_EQ(getCounter(printed, "Matched first atoms with derivations"), sumColumn(atomRows, 1));
    EXPECT_EQ(getCounter(printed, "Matched first atoms with successful derivations"), sumColumn(atomRows, 2));
    EXPECT_EQ(16u, sumColumn(atomRows, 3));
    EXPECT_EQ(15u, sumColumn(atomRows, 4));
    EXPECT_LE(getCounter(printed, "Matched first atoms with successful derivations"), getCounter(printed, "Matched first atoms with derivations"));
    // Strictly less, because some matches lead nowhere: "anna ancestorOf dieter" fits the atoms of
    // the recursive rule, but dieter has no descendant and anna no ancestor to join with.
    EXPECT_LT(getCounter(printed, "Matched first atoms with derivations"), getCounter(printed, "Matched first atoms"));
    EXPECT_GT(getCounter(printed, "Matched first atoms with successful derivations"), 0u);
}

TEST_F(TraceMaterializeTest, TablesShowTheHundredLargestRowsInDescendingOrder) {
    run("init seq");
    DataStore& dataStore = *m_shell.getActiveDataStore();
    MaterializationTracer::Flags flags;
    flags.m_predicates = true;
    std::ostringstream report;
    MaterializationTracer tracer(report, dataStore.getDictionary(), m_shell.getPrefixes(), flags, 30000, resolveIRI(RDF_TYPE));
    // No reasoner runs in this test. The tracer is driven by hand, so the calls have to come in
    // the order a reasoner makes them: start, derivations, finish.
    tracer.taskStarted(dataStore);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    // Predicate number n gets n derivations, the first of them successful. All counts differ, so
    // the order of the rows is fully determined, and the smallest come first so that insertion
    // order cannot pass for sorting.
    for (int predicate = 1; predicate <= 150; ++predicate) {
        const std::vector<ResourceID> tuple{ resolveIRI("http://e/s"), resolveIRI("http://e/p" + std::to_string(predicate)), resolveIRI("http://e/o") };
        for (int derivation = 0; derivation < predicate; ++derivation)
            tracer.tupleDerived(tuple, argumentIndexes, false, derivation == 0);
    }
    // The report is written here, so the text must not be read earlier.
    tracer.taskFinished(dataStore);
    const std::vector<std::string> rows = getTableRows(report.str(), "---- 100 most derived predicates ----");
    ASSERT_EQ(100u, rows.size());
    // Row 0 must show p150 and row 99 p51; p1 to p50 are cut off. The shell has no prefix for
    // these names, so they appear as full IRIs.
    for (size_t row = 0; row < rows.size(); ++row)
        EXPECT_EQ(std::to_string(150 - row) + " / 1 : <http://e/p" + std::to_string(150 - row) + ">", rows[row]);
}

TEST_F(TraceMaterializeTest, PhaseOperationsMoveTheCountingBetweenTheBlocks) {
    loadFamily();
    DataStore& dataStore = *m_shell.getActiveDataStore();
    MaterializationTracer::Flags noFlags;
    std::ostringstream ignored;
    // This first run serves only to get hold of a real rule, since the backward calls below need a
    // RuleInfo; its report is thrown away.
    MaterializationTracer firstTracer(ignored, dataStore.getDictionary(), m_shell.getPrefixes(), noFlags, 30000, resolveIRI(RDF_TYPE));
    DerivingMonitor monitor(firstTracer);
    ASSERT_TRUE(dataStore.applyRules(monitor, false));
    // The pointer is dereferenced in the next line, so the test must stop here if no rule matched.
    ASSERT_NE(nullptr, monitor.getSomeRuleInfo());
    const RuleInfo& ruleInfo = *monitor.getSomeRuleInfo();
    MaterializationTracer::Flags flags;
    // Neither deletion nor backward tracking is switched on. The rules flag adds a rule table to
    // every block, also to those that are not tracked.
    flags.m_inc = flags.m_rules = flags.m_forward = true;
    std::ostringstream report;
    MaterializationTracer tracer(report, dataStore.getDictionary(), m_shell.getPrefixes(), flags, 30000, resolveIRI(RDF_TYPE));
    const std::vector<ResourceID> tuple{ 1, 1, 1 };
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    tracer.taskStarted(dataStore);
    // Five extractions are reported from here on, but the expected report holds three: one in the
    // first block and, from between the saturateProved calls, two in the forward block.
    tracer.currentTupleExtracted(tuple, argumentIndexes);
    tracer.saturateProvedStarted();
    tracer.currentTupleExtracted(tuple, argumentIndexes);
    tracer.currentTupleExtracted(tuple, argumentIndexes);
    tracer.saturateProvedFinished();
    tracer.currentTupleExtracted(tuple, argumentIndexes);
    // Deletion is not tracked: nothing is counted there.
    tracer.deletionPropagationStarted();
    tracer.currentTupleExtracted(tuple, argumentIndexes);
    tracer.deletionPropagationFinished();
    std::vector<ResourceID> buffer(3, INVALID_RESOURCE_ID);
    // The iterator is needed only as an argument for the calls below; the test itself never opens
    // or advances it.
    const std::unique_ptr<TupleIterator> tupleIterator = dataStore.getTupleTable("internal$rdf").createTupleIterator(buffer, argumentIndexes, ArgumentIndexSet(), ArgumentIndexSet(), TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    // Two starts and three instances give the row "2 / 3" in the backward block. The numbers
    // differ so that swapped columns would be noticed.
    tracer.backwardRuleStarted(ruleInfo);
    tracer.backwardRuleStarted(ruleInfo);
    for (int instance = 0; instance < 3; ++instance)
        tracer.backwardRuleInstanceStarted(ruleInfo, *tupleIterator);
    tracer.taskFinished(dataStore);
    // What the rule table looks like without rows: the heading, the column line and the closing
    // line are still printed.
    const std::string emptyRuleTable = "---- 100 most applied rules ----\nderivations / successful derivations\n" + CLOSING_LINE + "\n";
    // Compares the full text, so a count that lands in the wrong block fails as surely as a wrong
    // number. The backward row appears although its extracted tuples stay at 0.
    EXPECT_EQ(
        "PROGRESS REPORT: +0 s\n"
        "**** DELETION PROPAGATION ****\n" + zeroCounters(1) + emptyRuleTable + "\n"
        "**** BACKWARD CHAINING ****\n" + zeroCounters(0) +
        "---- 100 most applied rules ----\nderivations / successful derivations\n2 / 3 : " + ruleInfo.getRule()->toString(m_shell.getPrefixes()) + "\n" + CLOSING_LINE + "\n\n"
        "**** FORWARD CHAINING ****\n" + zeroCounters(2) + emptyRuleTable + "\n", report.str());
}

}
