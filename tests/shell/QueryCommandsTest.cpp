// run and analyze: the option lines, the answer lines and where they go,
// the summaries, query files and their prefixes, and every kind of failure.

#include "shell/EndPoint.h"
#include "shell/QueryCommands.h"
#include "ShellTestSupport.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "tests/support/StandardPrefixes.h"

namespace {

// Runs queries through the shell's run and analyze commands and compares the printed text, often
// as a whole. For a query that succeeds the order is the line about the output, these option
// lines, the plan if asked for, the prefix lines, the answers and the summary; a failure cuts this
// short, and where it does so tells which step failed. Tests that evaluate a query first make a
// store with init, and "set output out" sends the answers to the text that run returns. Compared
// text goes through withoutTimes and withoutThrowLocations where it holds parts that vary between
// runs. The lines here are those expected while all five query variables are on.
const char OPTION_LINES[] =
    "Use bushy joins:               on\n"
    "Distinct throughout:           on\n"
    "Exact cardinality:             on\n"
    "Root has all answer variables: on\n"
    "Expand equality:               on\n";

class QueryCommandsTest : public ShellTest {

protected:

    // The printed text with the two times of every summary replaced by T.
    static std::string withoutTimes(const std::string& text) {
        std::string result;
        std::istringstream input(text);
        for (std::string line; std::getline(input, line);) {
            // A line changes only if it starts with the label and ends in " s", so "Query
            // evaluation time:     0.01 s" becomes "Query evaluation time:     T s". A time
            // printed without its unit stays as it is and makes the comparison fail.
            for (const char* label : { "Query compilation time:    ", "Query evaluation time:     " })
                if (line.compare(0, std::string(label).size(), label) == 0 && line.size() > 2 && line.compare(line.size() - 2, 2, " s") == 0)
                    line = std::string(label) + "T s";
            // Every line gets a newline back, so text that did not end in one gains it here.
            result += line;
            result += '\n';
        }
        return result;
    }

    // The times are already T here, so this text matches only output that has been through
    // withoutTimes.
    static std::string summary(uint64_t returnedTuples, uint64_t totalAnswers) {
        return "Number of returned tuples: " + std::to_string(returnedTuples) + "\nTotal number of answers:   " + std::to_string(totalAnswers) + "\nQuery compilation time:    T s\nQuery evaluation time:     T s\n";
    }

    // a has one p-value, b three and c two.
    void addMultiplicityFacts() {
        // These are six triples: o1 belongs to all three subjects, o2 to b and c, and o3 to b
        // alone. A query for the subjects of p therefore returns 3 tuples for 6 answers, and
        // fixing the object picks out smaller groups.
        addTriple("http://e/a", "http://e/p", "http://e/o1");
        for (const char* object : { "http://e/o1", "http://e/o2", "http://e/o3" })
            addTriple("http://e/b", "http://e/p", object);
        for (const char* object : { "http://e/o1", "http://e/o2" })
            addTriple("http://e/c", "http://e/p", object);
    }

};

TEST_F(QueryCommandsTest, EmptyStoreGivesTheOptionsAndAnEmptySummary) {
    run("init seq");
    EXPECT_EQ("Output will not be printed.\n" + std::string(OPTION_LINES) + summary(0, 0), withoutTimes(run("run ! SELECT ?x WHERE { ?x ?p ?o }")));
    // The options follow the variables, in their own order.
    runAll({ "set bushy off", "set distinct false", "set expand-equality off" });
    // One variable is set with "false" and two with "off"; both words must be printed as off, and
    // the two variables left alone stay on.
    const std::string printed = run("run ! SELECT ?x WHERE { ?x ?p ?o }");
    EXPECT_NE(std::string::npos, printed.find("Use bushy joins:               off\nDistinct throughout:           off\nExact cardinality:             on\nRoot has all answer variables: on\nExpand equality:               off\n")) << printed;
}

TEST_F(QueryCommandsTest, EachQueryVariableSetsItsOneOption) {
    // The shell's variables on: the compiler's defaults.
    const QueryOptions defaults;
    // Nothing has been set yet, so this compares the shell's initial values with a
    // default-constructed QueryOptions, field by field.
    const QueryOptions all = getQueryOptions(m_shell);
    EXPECT_EQ(defaults.m_bushy, all.m_bushy);
    EXPECT_EQ(defaults.m_distinctThroughout, all.m_distinctThroughout);
    EXPECT_EQ(defaults.m_exactCardinality, all.m_exactCardinality);
    EXPECT_EQ(defaults.m_rootHasAnswers, all.m_rootHasAnswers);
    EXPECT_EQ(defaults.m_expandEquality, all.m_expandEquality);
    // This option has no shell variable, which is why it is missing from the table below.
    EXPECT_EQ(ConstantResolution::INTERN_CONSTANTS, all.m_constantResolution);
    struct VariableCase {
        const char* variable;
        // A pointer to a member lets one loop read whichever option belongs to a variable.
        bool QueryOptions::* option;
    };
    const VariableCase cases[] = {
        { "bushy", &QueryOptions::m_bushy },
        { "distinct", &QueryOptions::m_distinctThroughout },
        { "cardinality", &QueryOptions::m_exactCardinality },
        { "root-has-answers", &QueryOptions::m_rootHasAnswers },
        { "expand-equality", &QueryOptions::m_expandEquality },
    };
    for (const VariableCase& variableCase : cases) {
        SCOPED_TRACE(variableCase.variable);
        run(std::string("set ") + variableCase.variable + " off");
        const QueryOptions options = getQueryOptions(m_shell);
        // All five options are read after each change, so a variable wired to the wrong option, or
        // to two, is caught. Comparing addresses tells whether both loops are at the same table
        // entry, the only one expected to be false.
        for (const VariableCase& other : cases)
            EXPECT_EQ(&other == &variableCase ? false : true, options.*other.option) << other.variable;
        // Switching it back on gives the next variable a start with all options on.
        run(std::string("set ") + variableCase.variable + " on");
    }
}

TEST_F(QueryCommandsTest, AnswersArePrintedWithThePrefixesWhereOutputSays) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://www.w3.org/2002/07/owl#Thing");
    // Each term is followed by a space, so an answer line ends in ". " before the newline. The
    // object is shortened with the standard prefix owl:, while the subject has no prefix that fits
    // and is written in full.
    EXPECT_EQ("Output will be printed.\n" + std::string(OPTION_LINES) + STANDARD_PREFIX_LINES + "<http://e/a> owl:Thing . \n" + summary(1, 1), withoutTimes(run("run ! SELECT ?x ?o WHERE { ?x ?p ?o }")));
    // Without answers not even the prefix lines are printed.
    EXPECT_EQ("Output will be printed.\n" + std::string(OPTION_LINES) + summary(0, 0), withoutTimes(run("run ! SELECT ?x WHERE { ?x <http://e/none> ?o }")));
    // A query without answer variables prints ". " per tuple.
    EXPECT_NE(std::string::npos, run("run ! SELECT WHERE { ?x ?p ?o }").find(std::string(STANDARD_PREFIX_LINES) + ". \n"));
    // Into a file under dir.output: the summary stays on the shell's output.
    run("set output \"answers.txt\"");
    // The returned text has neither prefix lines nor answers; both must be in the file instead, as
    // the check after next shows.
    const std::string printed = withoutTimes(run("run ! SELECT ?x WHERE { ?x ?p ?o }"));
    EXPECT_EQ("Output will be printed to file \"" + (m_root / "output/answers.txt") + "\".\n" + OPTION_LINES + summary(1, 1), printed);
    EXPECT_EQ(std::string(STANDARD_PREFIX_LINES) + "<http://e/a> . \n", readFile(m_root / "output/answers.txt"));
    // A file that cannot be opened: why, and no options and no summary.
    run("set output \"missing/answers.txt\"");
    EXPECT_EQ("Cannot open output file \"" + (m_root / "output/missing/answers.txt") + "\" for writing.\n"
              "The file '" + (m_root / "output/missing/answers.txt") + "' cannot be written because the folder '" + (m_root / "output/missing") + "' does not exist.\n", run("run ! SELECT ?x WHERE { ?x ?p ?o }"));
}

TEST_F(QueryCommandsTest, MultiplicitiesAndUnboundValuesArePrinted) {
    // Answers are distinct, and exact cardinality counts how often each
    // one arises.
    runAll({ "init seq", "set output out" });
    addMultiplicityFacts();
    addTriple("http://e/a", "http://e/name", "http://e/Anna");
    const std::string printed = withoutTimes(run("run ! SELECT ?x WHERE { ?x <http://e/p> ?o }"));
    // A multiplicity of 1 is printed without a number; only larger ones get the "# n" at the end
    // of the line.
    EXPECT_NE(std::string::npos, printed.find("<http://e/a> . \n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("<http://e/b> . # 3\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("<http://e/c> . # 2\n")) << printed;
    // Three distinct subjects are returned, and their multiplicities 1 + 3 + 2 give 6 answers in
    // total.
    EXPECT_NE(std::string::npos, printed.find(summary(3, 6))) << printed;
    // Only b and c have o2, and neither has a name, so the optional part stays unbound and is
    // printed as UNDEF. With o1 in the next query a matches as well, and its name is bound.
    const std::string optional = run("run ! SELECT ?x ?n WHERE { ?x <http://e/p> <http://e/o2> OPTIONAL { ?x <http://e/name> ?n } }");
    EXPECT_NE(std::string::npos, optional.find("<http://e/b> UNDEF . \n")) << optional;
    const std::string bound = run("run ! SELECT ?x ?n WHERE { ?x <http://e/p> <http://e/o1> OPTIONAL { ?x <http://e/name> ?n } }");
    EXPECT_NE(std::string::npos, bound.find("<http://e/a> <http://e/Anna> . \n")) << bound;
}

TEST_F(QueryCommandsTest, AnalyzePrintsTheMultiplicitiesLargestFirstWithMeanAndDeviation) {
    runAll({ "init seq", "set output out" });
    addMultiplicityFacts();
    // The mean is 6 answers over 3 tuples = 2. The squared distances from it are 1, 0 and 1; their
    // sum 2 divided by one less than the number of tuples is 1, whose root is the deviation
    // expected here.
    EXPECT_EQ("Output will be printed.\n" + std::string(OPTION_LINES) + "3\n2\n1\n" + summary(3, 6) + "Mean:                      2\nStandard Deviation:        1\n",
        withoutTimes(run("analyze ! SELECT ?x WHERE { ?x <http://e/p> ?o }")));
    // For a single tuple, and for none below, dividing by one less than their number gives no
    // usable result; the deviation is expected to be 0, and without tuples the mean is 0 too.
    const std::string single = withoutTimes(run("analyze ! SELECT ?x WHERE { ?x <http://e/p> <http://e/o3> }"));
    EXPECT_NE(std::string::npos, single.find("1\n" + summary(1, 1) + "Mean:                      1\nStandard Deviation:        0\n")) << single;
    const std::string none = withoutTimes(run("analyze ! SELECT ?x WHERE { ?x <http://e/none> ?o }"));
    EXPECT_NE(std::string::npos, none.find(summary(0, 0) + "Mean:                      0\nStandard Deviation:        0\n")) << none;
    // The answers themselves are never printed, nor is the plan.
    run("set explain on");
    const std::string printed = run("analyze ! SELECT ?x WHERE { ?x <http://e/p> ?o }");
    EXPECT_EQ(std::string::npos, printed.find("<http://e/")) << printed;
    // The nodes of a printed plan have names such as QueryIterator, so this word would show up if
    // analyze obeyed the explain variable.
    EXPECT_EQ(std::string::npos, printed.find("Iterator")) << printed;
}

TEST_F(QueryCommandsTest, QueryFilesAreEchoedAndParsedWithTheirOwnPrefixesOnly) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", "http://e/C");
    const std::string query = "SELECT ?x WHERE { ?x rdf:type ?c }";
    writeFile(m_root / "queries/q1.txt", query);
    const std::string printed = withoutThrowLocations(run("run q1.txt"));
    // The query is echoed first and fails in parsing, before the line about the output. The column
    // is that of the token after the unbound name: rdf:type fills columns 22 to 29 and ?c starts
    // at 31.
    EXPECT_EQ(query + "\nThe supplied query is invalid.\nRDFStoreException: Line 1, column 31: The prefix name in the local IRI 'rdf:type' has not been bound.\n", printed);
    EXPECT_EQ(std::string::npos, printed.find("Output will be printed.")) << printed;
    // The same text works after "!" because it is parsed with the shell's own prefixes, which
    // include rdf:.
    EXPECT_NE(std::string::npos, run("run ! " + query).find("<http://e/a> . \n"));
    // A prefix that a query after "!" declares stays declared in the shell.
    run("run ! PREFIX ex: <http://e/> SELECT ?x WHERE { ?x ?p ?o }");
    EXPECT_EQ("http://e/", m_shell.getPrefixes().getPrefixIRIsByPrefixNames().at("ex:"));
    // One declared in a file does not.
    writeFile(m_root / "queries/q2.txt", "PREFIX other: <http://other/> SELECT ?x WHERE { ?x ?p ?o }");
    const std::string fromFile = run("run q2.txt");
    // The file's prefix still counts for its own answers: it is declared in the lines printed
    // before them, although the shell does not keep it.
    EXPECT_NE(std::string::npos, fromFile.find("@prefix other: <http://other/> .\n<http://e/a> . \n")) << fromFile;
    EXPECT_EQ(0u, m_shell.getPrefixes().getPrefixIRIsByPrefixNames().count("other:"));
}

TEST_F(QueryCommandsTest, UnreadableQueryFilesAreReportedAndTheNextFileRuns) {
    runAll({ "init seq", "set output out" });
    writeFile(m_root / "queries/empty.txt", "");
    writeFile(m_root / "queries/good.txt", "SELECT ?x WHERE { ?x ?p ?o }");
    const std::string printed = withoutThrowLocations(withoutTimes(run("run missing.txt empty.txt good.txt")));
    // Position 0 ties down the order: one error for each bad file, then the good file, echoed and
    // run. A failure does not end the list.
    EXPECT_EQ(0u, printed.find("The query could not be evaluated.\nRDFStoreException: Cannot open file '" + (m_root / "queries/missing.txt") + "'; error 2: No such file or directory\n"
        "The query could not be evaluated.\nRDFStoreException: The query file '" + (m_root / "queries/empty.txt") + "' is empty.\n"
        "SELECT ?x WHERE { ?x ?p ?o }\nOutput will be printed.\n")) << printed;
    // analyze reports a file it cannot read without the sentence that run puts first, and with an
    // empty line after the error.
    const std::string analyzed = withoutThrowLocations(withoutTimes(run("analyze missing.txt good.txt")));
    EXPECT_EQ(0u, analyzed.find("RDFStoreException: Cannot open file '" + (m_root / "queries/missing.txt") + "'; error 2: No such file or directory\n\nSELECT ?x WHERE { ?x ?p ?o }\nOutput will be printed.\n")) << analyzed;
    // An invalid token after a file name ends the command before the file.
    const std::string invalid = withoutThrowLocations(run("run good.txt \"open"));
    EXPECT_EQ("Command 'run good.txt \"open' contains an invalid token at column 14. The quoted text that starts there has no closing quote; a quote inside it is written as \\\".\n", invalid);
}

TEST_F(QueryCommandsTest, InvalidQueriesAreReportedWithoutASummary) {
    runAll({ "init seq", "set output out" });
    const std::string syntax = withoutThrowLocations(run("run ! SELECT ?x WHERE { ?x ?p"));
    EXPECT_EQ(0u, syntax.find("The supplied query is invalid.\nRDFStoreException: Line 1, column ")) << syntax;
    EXPECT_EQ(std::string::npos, syntax.find("Output will")) << syntax;
    // This query parses, and the unused answer variable is found only when it is compiled. That is
    // why the option lines come before this error but not before a syntax error.
    const std::string unbound = withoutThrowLocations(run("run ! SELECT ?z WHERE { ?x ?p ?o }"));
    EXPECT_EQ("Output will be printed.\n" + std::string(OPTION_LINES) + "The supplied query is invalid.\nRDFStoreException: The query formula does not instantiate the following answer variables: ?z\n", unbound);
    const std::string analyzed = withoutThrowLocations(run("analyze ! SELECT ?x WHERE { ?x ?p"));
    // The exception comes first here: analyze leaves out the sentence "The supplied query is
    // invalid." that run prints.
    EXPECT_EQ(0u, analyzed.find("RDFStoreException: Line 1, column ")) << analyzed;
}

TEST_F(QueryCommandsTest, AQueryForWhichMemoryRunsOutFailsAndTheShellAndTheEndPointGoOn) {
    runAll({ "init seq", "set output out" });
    // The triple leads from a to itself, so the chain below could be matched with every variable
    // bound to a, however long it is. It is also the only p-triple, which gives the small queries
    // at the end exactly one answer.
    addTriple("http://e/a", "http://e/p", "http://e/a");
    for (int index = 0; index < 10000; ++index)
        addTriple("http://e/s" + std::to_string(index), "http://e/q", "http://e/o");
    std::string chain = "SELECT * WHERE {";
    // Each pattern shares a variable with the next one: 10000 patterns over the 10001 variables
    // ?x0 to ?x10000.
    for (int index = 0; index < 10000; ++index)
        chain += " ?x" + std::to_string(index) + " <http://e/p> ?x" + std::to_string(index + 1) + " .";
    chain += " }";
    // Planning the chain takes more than is left, while parsing it does
    // not; the answers that the cache of the distinct subjects keeps take
    // more too.
    const ShellSPARQLEndPoint endPoint(m_shell);
    std::string planning;
    SPARQLEndPoint::Response response;
    {
        // The squeeze lives until the end of the block. The results are declared outside it, so
        // that the checks run after it has gone; the shell and the end point are both tried under
        // the same squeeze.
        const ProcessBudgetSqueeze squeeze(4 << 20);
        planning = withoutThrowLocations(run("run ! " + chain));
        response = endPoint.answer(chain, "tsv");
    }
    // Status 503 is HTTP's Service Unavailable: the failure is reported as a passing state of the
    // server and not as a mistake in the query.
    EXPECT_EQ(503, response.statusCode);
    EXPECT_EQ("RDFStoreException: Memory exhausted.\n", response.body);
    std::string distinct;
    {
        // This limit, 131072 against 4194304 above, is far smaller because the query is short and
        // fails only in evaluation, while the 10000 distinct subjects are being collected.
        const ProcessBudgetSqueeze squeeze(128 << 10);
        distinct = withoutThrowLocations(run("run ! SELECT ?s WHERE { ?s <http://e/q> ?o }"));
    }
    // Whatever is printed before the line about the output is dropped. If that line is missing,
    // find returns npos and substr throws, so the test fails here too.
    EXPECT_EQ("Output will be printed.\n" + std::string(OPTION_LINES) + "The query could not be evaluated.\nRDFStoreException: Memory exhausted.\n", planning.substr(planning.find("Output will")));
    // The cause is nested and indented by four spaces. As the whole text is compared, no prefix
    // line, answer or summary may appear beside the error.
    EXPECT_EQ("Output will be printed.\n" + std::string(OPTION_LINES) + "The query could not be evaluated.\n"
        "RDFStoreException: Memory exhausted.\n    RDFStoreException: The answers that the query keeps to remove duplicates do not fit in the store's memory budget.\n", distinct);
    // The store is as it was, and answers.
    EXPECT_EQ(10001u, getTripleCount());
    const std::string after = withoutTimes(run("run ! SELECT ?x WHERE { ?x <http://e/p> ?y }"));
    EXPECT_NE(std::string::npos, after.find("\n<http://e/a> . \n" + summary(1, 1))) << after;
    const SPARQLEndPoint::Response small = endPoint.answer("SELECT ?x WHERE { ?x <http://e/p> ?y }", "tsv");
    EXPECT_EQ(200, small.statusCode);
    // In the TSV answer the first line names the variables and each row follows on a line of its
    // own, without the prefix lines and the final dot of the shell's format.
    EXPECT_EQ("?x\n<http://e/a>\n", small.body);
}

TEST_F(QueryCommandsTest, ExplainPrintsThePlanBeforeTheAnswers) {
    runAll({ "init seq", "set output out", "set explain on" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    const std::string printed = run("run ! SELECT ?x WHERE { ?x <http://e/p> ?y }");
    const size_t plan = printed.find("QueryIterator(");
    // The comparisons below need a real position, so the test stops here if there is no plan.
    ASSERT_NE(std::string::npos, plan) << printed;
    // If the option line were missing, find would give npos, the largest size_t, and this check
    // would fail as well.
    EXPECT_LT(printed.find("Expand equality:"), plan);
    EXPECT_LT(plan, printed.find("<http://e/a> . \n"));
    EXPECT_NE(std::string::npos, printed.find("TripleTableIterator(")) << printed;
}

TEST_F(QueryCommandsTest, ArgumentsOtherThanFilesOrTextDoNothingAndNoneSayWhatIsMissing) {
    // No store has been made yet, and this is reported ahead of the missing query.
    EXPECT_EQ("No data store is currently active.\n", run("run"));
    run("init seq");
    const std::string missing = "The query is missing: give query files, which are looked for in dir.queries, or '!' and the query text after it, as in: ! SELECT ?s WHERE { ?s ?p ?o }\n";
    EXPECT_EQ(missing, run("run"));
    EXPECT_EQ(missing, run("analyze"));
    // A number is neither a file name nor "!", so the line is refused at the argument itself,
    // which starts at column 5 after "run ".
    EXPECT_EQ("Command 'run 5' contains an error at column 5.\n", run("run 5"));
}

}
