// rulestats: the histogram of body sizes with its listing, the occurrence
// table of predicates and classes, and the stratification report. Rows
// with equal counts, and rules and patterns within one group or stratum,
// come in no fixed order: they are compared as sets.

#include <set>
#include <sstream>

#include "ShellTestSupport.h"

namespace {

// The tests load small rule sets, run rulestats and take the printed report apart by lines. Parts
// with a fixed order are compared by index or as one literal, the others as multisets of lines.
// linesBetween moves a shared position forward through the report, so its calls have to follow the
// order in which the sections are printed. loadRules prepares the store, the f: prefix and the
// output setting that the expected texts rely on.
const std::string EQUALS_LINE(87, '=');
const std::string HYPHENS_LINE(87, '-');
// Sections are found by comparing whole lines with these headings, so the number of equals signs
// on each side matters.
const char PATTERNS_HEADING[] = "======================================  Patterns  ======================================";
const char NON_RECURSIVE_HEADING[] = "================================  Non-Recursive Rules  ================================";
const char RECURSIVE_HEADING[] = "==================================  Recursive Rules  ==================================";
const char DEPENDENCIES_HEADING[] = "==================================  Strata Dependencies  ==================================";

// No rule derives f:parentOf, so it stands alone in stratum 0 and the three derived predicates
// come in stratum 1. f:ancestorOf also depends on itself, which makes its second rule the one
// recursive rule. The bodies have 1, 2, 2 and 1 atoms.
const char FAMILY_RULES[] =
    "PREFIX f: <http://f/>\n"
    "f:ancestorOf(?x, ?y) :- f:parentOf(?x, ?y) .\n"
    "f:ancestorOf(?x, ?z) :- f:ancestorOf(?x, ?y), f:ancestorOf(?y, ?z) .\n"
    "f:grandparentOf(?x, ?z) :- f:parentOf(?x, ?y), f:parentOf(?y, ?z) .\n"
    "f:Person(?y) :- f:parentOf(?x, ?y) .\n";

// These are the rules as the shell prints them: no space after the comma between arguments, unlike
// in the source text above.
const std::string ANCESTOR_BASE_RULE = "f:ancestorOf(?x,?y) :- f:parentOf(?x,?y) .";
const std::string ANCESTOR_RULE = "f:ancestorOf(?x,?z) :- f:ancestorOf(?x,?y), f:ancestorOf(?y,?z) .";
const std::string GRANDPARENT_RULE = "f:grandparentOf(?x,?z) :- f:parentOf(?x,?y), f:parentOf(?y,?z) .";
const std::string PERSON_RULE = "f:Person(?y) :- f:parentOf(?x,?y) .";

// Empty lines inside the text are kept, and the tests count on them when they step by fixed
// offsets. The final line break does not add an empty entry, so back() is the last message.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream input(text);
    std::string line;
    while (std::getline(input, line))
        lines.push_back(line);
    return lines;
}

using LineSet = std::multiset<std::string>;

// The lines after the first line equal to `after` (from position `from`
// on) up to the next line equal to `until`; position is left on `until`.
LineSet linesBetween(const std::vector<std::string>& lines, size_t& position, const std::string& after, const std::string& until) {
    // If `after` does not occur, this loop runs to the end, the next one does not start, and the
    // failure below is reported.
    while (position < lines.size() && lines[position] != after)
        ++position;
    LineSet result;
    // The first step leaves the `after` line itself, so the result holds just the lines strictly
    // between the two.
    for (++position; position < lines.size() && lines[position] != until; ++position)
        result.insert(lines[position]);
    // ADD_FAILURE records the failure without ending the test; the caller still gets the lines
    // collected so far, with position past the last line.
    if (position >= lines.size())
        ADD_FAILURE() << "No lines between '" << after << "' and '" << until << "'.";
    return result;
}

class RuleStatisticsTest : public ShellTest {

protected:

    // The prefix is declared in the shell as well as in the file, because the expected rule texts
    // and patterns use f:. The occurrence table prints full IRIs regardless. "set output out"
    // sends the report into the text that run returns.
    void loadRules(const std::string& rules) {
        writeFile(m_root / "dlog/rules.dlog", rules);
        runAll({ "init seq", "import rules.dlog", "prefix f: <http://f/>", "set output out" });
    }

};

TEST_F(RuleStatisticsTest, AStoreWithoutRulesHasEmptyTablesAndStratumZero) {
    runAll({ "init seq", "set output out" });
    // The first hyphen line closes the empty histogram, the second the place of the rule listing,
    // which was not asked for. One stratum is reported even though it has no patterns and no
    // rules.
    EXPECT_EQ(
        "Producing rule statistics.\n"
        "Output will be printed.\n"
        "======== RULES STATISTICS ========\n"
        "Atoms    Rules\n"
        "----------------------------------\n"
        "----------------------------------\n"
        "Total:   0\n"
        "==================================\n"
        "\n"
        "              Printing Program Stratification\n"
        "\n" + EQUALS_LINE + "\n"
        "                                       Stratum 0\n" + EQUALS_LINE + "\n"
        "\n" + PATTERNS_HEADING + "\n" + HYPHENS_LINE + "\n"
        "\n" + NON_RECURSIVE_HEADING + "\n" + HYPHENS_LINE + "\n"
        "\n" + RECURSIVE_HEADING + "\n" + HYPHENS_LINE + "\n"
        "\n" + DEPENDENCIES_HEADING + "\n"
        "Stratum :0\n" + HYPHENS_LINE + "\n"
        "Rule statistics printed.\n", run("rulestats"));
}

TEST_F(RuleStatisticsTest, HistogramListingAndOccurrences) {
    loadRules(FAMILY_RULES);
    const std::vector<std::string> lines = splitLines(run("rulestats print-rules"));
    // Ends the test early if lines are missing, because the checks below index up to 19 and would
    // otherwise read beyond the vector.
    ASSERT_GE(lines.size(), 21u);
    const std::vector<std::string> histogram(lines.begin(), lines.begin() + 7);
    EXPECT_EQ((std::vector<std::string>{
        "Producing rule statistics; rules will be printed sorted by the number of body atoms.",
        "Output will be printed.",
        "======== RULES STATISTICS ========",
        "Atoms    Rules",
        "    1    2",
        "    2    2",
        "----------------------------------" }), histogram);
    // The groups in ascending order; each group's rules in any order.
    EXPECT_EQ("2 RULES WITH 1 BODY ATOM", lines[7]);
    EXPECT_EQ((LineSet{ ANCESTOR_BASE_RULE, PERSON_RULE }), (LineSet{ lines[8], lines[9] }));
    EXPECT_EQ("2 RULES WITH 2 BODY ATOMS", lines[10]);
    EXPECT_EQ((LineSet{ ANCESTOR_RULE, GRANDPARENT_RULE }), (LineSet{ lines[11], lines[12] }));
    EXPECT_EQ("----------------------------------", lines[13]);
    EXPECT_EQ("Total:   4", lines[14]);
    // Padded to the longest lexical form; totals 4, 4, 1 and 1.
    EXPECT_EQ((LineSet{ "http://f/parentOf      : 4 [0 / 4]", "http://f/ancestorOf    : 4 [2 / 2]" }), (LineSet{ lines[15], lines[16] }));
    // A row reads total [heads / bodies]. f:ancestorOf is the head of two rules and fills both
    // body atoms of the transitive one, 2 + 2 = 4; f:parentOf occurs in four body atoms and in no
    // head. Rows with a larger total come first, and only rows with equal totals may change
    // places, hence two separate pairs.
    EXPECT_EQ((LineSet{ "http://f/grandparentOf : 1 [1 / 0]", "http://f/Person        : 1 [1 / 0]" }), (LineSet{ lines[17], lines[18] }));
    EXPECT_EQ("==================================", lines[19]);
    EXPECT_EQ("Rule statistics printed.", lines.back());
}

TEST_F(RuleStatisticsTest, GroupLinesUseThePluralOnlyForMoreThanOne) {
    // No rule has two body atoms, which shows that a size without rules gets neither a histogram
    // row nor a group.
    loadRules("PREFIX f: <http://f/>\n"
        "f:a(?x) :- f:b(?x) .\n"
        "f:c(?x) :- f:b(?x), f:d(?x), f:e(?x) .\n"
        "f:g(?x) :- f:b(?x), f:d(?x), f:h(?x) .\n");
    const std::string printed = run("rulestats print-rules");
    // The first group has a single rule, so its text is fixed up to the next group heading; the
    // two rules after that may come in either order and are left out.
    EXPECT_NE(std::string::npos, printed.find("\n1 RULE WITH 1 BODY ATOM\nf:a(?x) :- f:b(?x) .\n2 RULES WITH 3 BODY ATOMS\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Atoms    Rules\n    1    1\n    3    2\n")) << printed;
    // Without the listing the groups are not printed.
    EXPECT_NE(std::string::npos, run("rulestats").find("    3    2\n----------------------------------\n----------------------------------\nTotal:   3\n"));
}

TEST_F(RuleStatisticsTest, ClassesCountForTypeAtomsAndVariablesCountForNothing) {
    // Neither the variable ?p nor the class variable ?c yields a row, and rdf:type itself is not
    // counted either. f:Person is counted as a class, once as a head and once in a body, which
    // gives 2 [1 / 1].
    loadRules("PREFIX f: <http://f/>\n"
        "PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\n"
        "f:Person(?x) :- [?x, ?p, ?y], f:knows(?x, ?y) .\n"
        "[?x, rdf:type, ?c] :- f:Person(?x), f:memberOf(?x, ?c) .\n");
    const std::vector<std::string> lines = splitLines(run("rulestats"));
    size_t position = 0;
    const LineSet occurrences = linesBetween(lines, position, "Total:   2", "==================================");
    EXPECT_EQ((LineSet{ "http://f/Person   : 2 [1 / 1]", "http://f/knows    : 1 [0 / 1]", "http://f/memberOf : 1 [0 / 1]" }), occurrences);
}

TEST_F(RuleStatisticsTest, StrataListPatternsRulesAndDependencies) {
    loadRules(FAMILY_RULES);
    const std::vector<std::string> lines = splitLines(run("rulestats"));
    size_t position = 0;
    // Patterns replace each variable by ?VAR, so the two f:parentOf atoms of the grandparent rule,
    // with different variables, give one pattern.
    EXPECT_EQ((LineSet{ "f:parentOf(?VAR,?VAR)" }), linesBetween(lines, position, PATTERNS_HEADING, HYPHENS_LINE));
    EXPECT_EQ(LineSet{}, linesBetween(lines, position, NON_RECURSIVE_HEADING, HYPHENS_LINE));
    EXPECT_EQ(LineSet{}, linesBetween(lines, position, RECURSIVE_HEADING, HYPHENS_LINE));
    // position is on the hyphen line that closes stratum 0; an empty line and a line of equals
    // signs come before the next title.
    EXPECT_EQ("                                       Stratum 1", lines[position + 3]);
    EXPECT_EQ((LineSet{ "f:ancestorOf(?VAR,?VAR)", "f:grandparentOf(?VAR,?VAR)", "f:Person(?VAR)" }), linesBetween(lines, position, PATTERNS_HEADING, HYPHENS_LINE));
    EXPECT_EQ((LineSet{ ANCESTOR_BASE_RULE, GRANDPARENT_RULE, PERSON_RULE }), linesBetween(lines, position, NON_RECURSIVE_HEADING, HYPHENS_LINE));
    // The transitive rule has a body pattern in its head's stratum.
    EXPECT_EQ((LineSet{ ANCESTOR_RULE }), linesBetween(lines, position, RECURSIVE_HEADING, HYPHENS_LINE));
    ASSERT_LT(position + 6, lines.size());
    EXPECT_EQ("", lines[position + 1]);
    EXPECT_EQ(DEPENDENCIES_HEADING, lines[position + 2]);
    // Stratum 0 depends on nothing, so the hyphen line follows its title directly.
    EXPECT_EQ("Stratum :0", lines[position + 3]);
    EXPECT_EQ(HYPHENS_LINE, lines[position + 4]);
    EXPECT_EQ("Stratum :1", lines[position + 5]);
    // The last non-recursive rule printed shows the dependency on stratum 0.
    const std::set<std::string> dependencyRules{ "    Stratum 0: " + ANCESTOR_BASE_RULE, "    Stratum 0: " + GRANDPARENT_RULE, "    Stratum 0: " + PERSON_RULE };
    EXPECT_EQ(1u, dependencyRules.count(lines[position + 6])) << lines[position + 6];
    // The hyphen line comes right after the single dependency, so the recursive use of
    // f:ancestorOf within stratum 1 is not listed.
    EXPECT_EQ(HYPHENS_LINE, lines[position + 7]);
    EXPECT_EQ("Rule statistics printed.", lines[position + 8]);
}

TEST_F(RuleStatisticsTest, ADeepProgramHasEveryStratumOnce) {
    // 300 strata: more than the 255 of a one-byte "not computed" marker.
    std::string program = "PREFIX f: <http://f/>\n";
    const int depth = 300;
    // Each rule derives the next class from the previous one, so class cN lands in stratum N. The
    // 300 rules mention c0 to c300 and thus give 301 strata, counting stratum 0 for c0, which no
    // rule derives.
    for (int level = 0; level < depth; ++level)
        program += "f:c" + std::to_string(level + 1) + "(?x) :- f:c" + std::to_string(level) + "(?x) .\n";
    loadRules(program);
    const std::vector<std::string> lines = splitLines(run("rulestats"));
    size_t strata = 0;
    std::multiset<std::string> patterns;
    for (size_t index = 0; index < lines.size(); ++index) {
        // rfind with position 0 tests whether the line begins with the text. Comparing each title
        // with the running counter catches a stratum that is missing, repeated or out of order.
        if (lines[index].rfind("                                       Stratum ", 0) == 0) {
            EXPECT_EQ("                                       Stratum " + std::to_string(strata), lines[index]);
            ++strata;
        }
        if (lines[index] == PATTERNS_HEADING) {
            // One class pattern per stratum, in order.
            EXPECT_EQ("f:c" + std::to_string(strata - 1) + "(?VAR)", lines[index + 1]);
            // The hyphens directly after the pattern prove that the stratum has no second one.
            EXPECT_EQ(HYPHENS_LINE, lines[index + 2]);
            patterns.insert(lines[index + 1]);
        }
    }
    EXPECT_EQ(static_cast<size_t>(depth + 1), strata);
    // The multiset counts repeated lines as well, so this number is the number of pattern sections
    // seen.
    EXPECT_EQ(static_cast<size_t>(depth + 1), patterns.size());
    // Each stratum above 0 depends on the one below it only.
    EXPECT_NE(std::string::npos, run("rulestats").find("Stratum :300\n    Stratum 299: f:c300(?x) :- f:c299(?x) .\n" + HYPHENS_LINE + "\nRule statistics printed.\n"));
}

TEST_F(RuleStatisticsTest, AFileOutputLeavesOnlyTheMessagesOnTheShell) {
    loadRules(FAMILY_RULES);
    // This replaces the output setting made by loadRules, so it has to come after that call. The
    // relative name is resolved in the output folder below the root.
    run("set output stats.txt");
    EXPECT_EQ("Producing rule statistics.\nOutput will be printed to file \"" + (m_root / "output/stats.txt") + "\".\nRule statistics printed.\n", run("rulestats"));
    const std::string written = readFile(m_root / "output/stats.txt");
    // Position 0 means that the file begins with the table itself: the "Producing" message went to
    // the shell only.
    EXPECT_EQ(0u, written.find("======== RULES STATISTICS ========\nAtoms    Rules\n")) << written;
    EXPECT_NE(std::string::npos, written.find("Stratum :1\n")) << written;
}

}
