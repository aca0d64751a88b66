// The analysis commands (tramat, rulestats, datastats, sample, owlim-rules,
// decompose) with missing or wrong arguments: what each prints, and that
// nothing of the store changes.

#include "ShellTestSupport.h"

namespace {

class AnalysisArgumentsTest : public ShellTest {
};

TEST_F(AnalysisArgumentsTest, EveryCommandNeedsAnActiveStore) {
    for (const char* command : { "tramat", "rulestats", "datastats", "sample", "owlim-rules", "decompose" })
        EXPECT_EQ("No data store is currently active.\n", run(command)) << command;
}

TEST_F(AnalysisArgumentsTest, WrongArgumentsPrintTheirMessages) {
    struct Case {
        const char* m_command;
        const char* m_expected;
    };
    const Case cases[] = {
        // tramat refuses anything but its keywords and numbers; the word
        // it stops at is left to the shell.
        { "tramat rule", "Invalid argument 'rule'.\nCommand 'tramat rule' contains an error at column 8.\n" },
        { "tramat 5 rules ?x", "Invalid argument '?x'.\nCommand 'tramat 5 rules ?x' contains an error at column 16.\n" },
        { "tramat rules \"open", "Command 'tramat rules \"open' contains an invalid token at column 14. The quoted text that starts there has no closing quote; a quote inside it is written as \\\".\n" },
        // sample reads size, unit, seed and name in this order.
        { "sample", "No size for the sample was specified\n" },
        { "sample - c", "No size for the sample was specified\nCommand 'sample - c' contains an error at column 10.\n" },
        { "sample 10", "No seed was specified\n" },
        { "sample 10 pm", "No seed was specified\n" },
        { "sample 10 x 1 data.ttl", "The unit of the sample size 'x' is none of c (a count), p (percent) and pm (per mille).\n" },
        // What stands where the size or the seed does is named when it is
        // no number; a unit or a name that ends the line says which is
        // missing. The complement's '-' stands apart: glued, it is a sign.
        { "sample +1 c 5 data.ttl", "The sample size '+1' is not a whole number written in digits.\n" },
        { "sample \"1\" c 5 data.ttl", "The sample size '\"1\"' is not a whole number written in digits, since a number is written without double quotes, as in 1.\n" },
        { "sample 1 c \"5\" data.ttl", "The seed '\"5\"' is not a whole number written in digits, since a number is written without double quotes, as in 5.\n" },
        { "sample 1 c 5x data.ttl", "The seed '5x' is not a whole number written in digits.\n" },
        { "sample -10 c 5 data.ttl", "The sample size '-10' is not a whole number written in digits. The rest of the data instead of the sample is asked for with a '-' of its own: sample - 10 ...\n" },
        { "sample data.ttl", "No size for the sample was specified\nCommand 'sample data.ttl' contains an error at column 8.\n" },
        { "sample 10 c data.ttl # no seed", "No seed was specified\nCommand 'sample 10 c data.ttl # no seed' contains an error at column 13.\n" },
        { "sample 10 C 1", "No input was specified\n" },
        { "sample - 10 c 1 ?x", "Command 'sample - 10 c 1 ?x' contains an error at column 17.\n" },
        // The invalid token after the name is reported as a sampling error.
        // The reported failure names the column: it is the one message.
        { "sample 5 c 3 data \"open", "Command 'sample 5 c 3 data \"open' contains an invalid token at column 19. The quoted text that starts there has no closing quote; a quote inside it is written as \\\".\n" },
        { "owlim-rules", "No datalog program specified.\n" },
        { "owlim-rules 5", "Command 'owlim-rules 5' contains an error at column 13.\n" },
        { "decompose", "No input file has been specified.\n" },
        { "decompose ?x", "Command 'decompose ?x' contains an error at column 11.\n" },
        // The input is opened only once both names are read.
        { "decompose missing.dlog", "No output file has been specified.\n" },
        // With "output" null, rulestats says so and does nothing more.
        { "rulestats", "Producing rule statistics.\nOutput will not be printed.\n" },
        { "rulestats PRINT-RULES", "Producing rule statistics; rules will be printed sorted by the number of body atoms.\nOutput will not be printed.\n" },
        { "rulestats print-rules more", "Command 'rulestats print-rules more' contains an error at column 23.\n" },
        { "datastats", "Output will not be printed.\n" },
    };
    run("init seq");
    addTriple("http://e/a", "http://e/p", "http://e/b");
    DataStore& dataStore = *m_shell.getActiveDataStore();
    dataStore.setNumberOfThreads(3);
    for (const Case& testCase : cases) {
        EXPECT_EQ(testCase.m_expected, withoutThrowLocations(run(testCase.m_command))) << testCase.m_command;
        EXPECT_EQ(1u, getTripleCount()) << testCase.m_command;
        EXPECT_EQ(3u, dataStore.getNumberOfThreads()) << testCase.m_command;
    }
    EXPECT_EQ(0u, dataStore.getTupleTable("internal$rdf").getTupleCount(TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS, TUPLE_STATUS_EXPLICIT)) << "nothing was scheduled";
}

TEST_F(AnalysisArgumentsTest, FilesThatCannotBeOpenedAreNamed) {
    run("init seq");
    const std::string dlog = m_root / "dlog/";
    struct Case {
        std::string m_command;
        std::string m_expected;
    };
    const Case cases[] = {
        { "decompose missing.dlog out.dlog", "Error while opening file '" + dlog + "missing.dlog'.\nRDFStoreException: Cannot open file '" + dlog + "missing.dlog'; error 2: No such file or directory\n" },
        { "owlim-rules missing.dlog", "Cannot open the specified file.\nRDFStoreException: Cannot open file '" + dlog + "missing.dlog'; error 2: No such file or directory\n" },
        { "sample 1 c 1 missing.ttl", "No store has the name 'missing.ttl', and no file of that name was found: it was looked for as '" + (std::filesystem::current_path() / "missing.ttl").string() + "' (the working folder) and '" + (m_root / "facts/missing.ttl") + "' (dir.facts).\n" },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.m_expected, withoutThrowLocations(run(testCase.m_command))) << testCase.m_command;
    EXPECT_FALSE(std::filesystem::exists(m_root / "dlog/out.dlog"));
    EXPECT_FALSE(std::filesystem::exists(m_root / "dlog/missing.dlog.pie"));
}

TEST_F(AnalysisArgumentsTest, AnOutputFileThatCannotBeOpenedStopsBeforeAnyAnalysis) {
    run("init seq");
    addTriple("http://e/a", "http://e/p", "http://e/b");
    run("set output \"missing-folder/table.txt\"");
    const std::string file = m_root / "output/missing-folder/table.txt";
    const std::string refusal = "Cannot open output file \"" + file + "\" for writing.\nThe file '" + file + "' cannot be written because the folder '" + (m_root / "output/missing-folder") + "' does not exist.\n";
    EXPECT_EQ("Producing rule statistics.\n" + refusal, run("rulestats"));
    EXPECT_EQ(refusal, run("datastats"));
}

}
