// datastats: which predicates are selected, the rows of the four sections
// (rows come in the order of the predicates, which is the store's, so each
// section is compared as a set), the threshold on the first query of a
// pattern, and the error row.

#include <set>
#include <sstream>

#include "ShellTestSupport.h"

namespace {

const char HEADER[] = "p1\tp2\ttotal\tdistinct\tmean\tstdv\tin_total\tin_distinct\tin_mean\tin_stdv\tout_total\tout_distinct\tout_mean\tout_stdv";
const char SINGLE[] = "Analyzing predicates ";
const char CHAINS[] = "Analyzing predicate pairs of the form P1(x,y) and P2(y,z) ";
const char SHARED_OBJECT[] = "Analyzing predicate pairs of the form P1(x,y) and P2(z,y) ";
const char SHARED_SUBJECT[] = "Analyzing predicate pairs of the form P1(y,x) and P2(y,z) ";

using RowSet = std::multiset<std::string>;

class DataStatisticsTest : public ShellTest {

protected:

    void addTriples(const std::string& subjectStem, const std::string& predicate, const std::string& objectStem, int count, int objectModulus) {
        for (int index = 0; index < count; ++index)
            addTriple("http://e/" + subjectStem + std::to_string(index), predicate, "http://e/" + objectStem + std::to_string(index % objectModulus));
    }

    // Runs datastats into a file; returns the shell's output and fills the
    // rows of the four sections, which are told apart by writing each
    // section's message into the table too.
    std::string runIntoFile(std::vector<RowSet>& sections, std::string& header) {
        run("set output table.tsv");
        const std::string printed = run("datastats");
        std::istringstream table(readFile(m_root / "output/table.tsv"));
        std::string line;
        std::getline(table, header);
        std::vector<std::string> rows;
        while (std::getline(table, line))
            rows.push_back(line);
        sections.assign(4, RowSet());
        // A row's shape tells its section: no p2, a plain pair, "P P-" or "P- P".
        for (const std::string& row : rows) {
            const std::string first = row.substr(0, row.find('\t'));
            const std::string second = row.substr(first.size() + 1, row.find('\t', first.size() + 1) - first.size() - 1);
            size_t section = 1;
            if (second.empty())
                section = 0;
            else if (second.back() == '-')
                section = 2;
            else if (first.back() == '-')
                section = 3;
            sections[section].insert(row);
        }
        return printed;
    }

};

TEST_F(DataStatisticsTest, RowsOfTheFourSections) {
    run("init seq");
    run("prefix e: <http://e/>");
    // p: s_i -> o_i; q: o_i -> t_(i mod 5000); r stays at the threshold;
    // rdf:type is left out by its prefix.
    addTriples("s", "http://e/p", "o", 10001, 100000);
    addTriples("o", "http://e/q", "t", 10500, 5000);
    addTriples("u", "http://e/r", "v", 10000, 100000);
    addTriples("s", "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", "C", 10001, 1);
    std::vector<RowSet> sections;
    std::string header;
    const std::string printed = runIntoFile(sections, header);
    EXPECT_EQ("Output will be printed to file \"" + (m_root / "output/table.tsv") + "\".\n" + SINGLE + "\n" + CHAINS + "\n" + SHARED_OBJECT + "\n" + SHARED_SUBJECT + "\nDone.\n", printed);
    EXPECT_EQ(HEADER, header);
    EXPECT_EQ((RowSet{
        "e:p\t\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t10001\t1\t0",
        "e:q\t\t10500\t10500\t1\t0\t10500\t10500\t1\t0\t10500\t5000\t2.1\t0.30003" }), sections[0]);
    // Only p then q chains; t_0 has three predecessors, the others two.
    EXPECT_EQ((RowSet{ "e:p\te:q\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t5000\t2.0002\t0.0141421" }), sections[1]);
    EXPECT_EQ((RowSet{
        "e:p\te:p-\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t10001\t1\t0",
        "e:q\te:q-\t22500\t22500\t1\t0\t22500\t10500\t2.14286\t0.349944\t22500\t10500\t2.14286\t0.349944" }), sections[2]);
    EXPECT_EQ((RowSet{
        "e:p-\te:p\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t10001\t1\t0",
        "e:q-\te:q\t10500\t5000\t2.1\t0.30003\t10500\t5000\t2.1\t0.30003\t10500\t5000\t2.1\t0.30003" }), sections[3]);
}

TEST_F(DataStatisticsTest, WithoutSelectedPredicatesOnlyTheHeaderIsWritten) {
    run("init seq");
    addTriples("u", "http://e/r", "v", 10000, 100000);
    std::vector<RowSet> sections;
    std::string header;
    runIntoFile(sections, header);
    EXPECT_EQ(HEADER, header);
    for (const RowSet& section : sections)
        EXPECT_TRUE(section.empty());
}

TEST_F(DataStatisticsTest, APredicateWithoutAPrefixIsPastedInFull) {
    run("init seq");
    addTriples("s", "http://e/p", "o", 10001, 100000);
    std::vector<RowSet> sections;
    std::string header;
    runIntoFile(sections, header);
    EXPECT_EQ((RowSet{ "<http://e/p>\t\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t10001\t1\t0" }), sections[0]);
}

TEST_F(DataStatisticsTest, APatternWhoseQueriesFailWritesAnErrorRowAndTheOthersGoOn) {
    run("init seq");
    // The printed form of a literal keeps its quotes unescaped, so pasted
    // into a query this one ends the string early.
    DataStore& dataStore = *m_shell.getActiveDataStore();
    const ResourceID literal = dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, LITERAL, "l\"t", "http://www.w3.org/2001/XMLSchema#string");
    for (int index = 0; index < 10001; ++index) {
        const std::vector<ResourceID> buffer{ resolveIRI("http://e/a" + std::to_string(index)), literal, resolveIRI("http://e/b" + std::to_string(index)) };
        dataStore.getTupleTable("internal$rdf").addTuple(buffer, { 0, 1, 2 }, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
    }
    addTriples("s", "http://e/p", "o", 10001, 100000);
    std::vector<RowSet> sections;
    std::string header;
    runIntoFile(sections, header);
    EXPECT_EQ((RowSet{ "\"l\"t\"\t\tERROR", "<http://e/p>\t\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t10001\t1\t0" }), sections[0]);
    EXPECT_EQ((RowSet{ "\"l\"t\"\t\"l\"t\"\tERROR", "\"l\"t\"\t<http://e/p>\tERROR", "<http://e/p>\t\"l\"t\"\tERROR" }), sections[1]);
    // Shared object and subject: p with itself, and two error rows each.
    const std::string dataRow = "\t10001\t10001\t1\t0\t10001\t10001\t1\t0\t10001\t10001\t1\t0";
    EXPECT_EQ(1u, sections[2].count("<http://e/p>\t<http://e/p>-" + dataRow));
    EXPECT_EQ(1u, sections[3].count("<http://e/p>-\t<http://e/p>" + dataRow));
    for (size_t section = 2; section < 4; ++section)
        for (const std::string& row : sections[section]) {
            if (row.find("l\"t") != std::string::npos) {
                EXPECT_EQ("\tERROR", row.substr(row.size() - 6)) << row;
            }
        }
    EXPECT_EQ(3u, sections[2].size());
    EXPECT_EQ(3u, sections[3].size());
}

}
