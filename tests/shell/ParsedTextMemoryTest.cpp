// The lists of a query (the rows of VALUES, the values of IN) and the prefix
// declarations of a file are charged as they are read: with little memory
// left (a squeeze of the process's budget, as a small memory cgroup would
// leave), a query whose lists outgrow it fails with "Memory exhausted." in
// the shell and at the endpoint (503), a file of prefix declarations ends
// its import naming the line, and the shell, the endpoint and the store go
// on as before. So are the texts that the shell reads before they are
// parsed: a query file by run and analyze, a command of a script or of the
// shell's own input (a long query after "!"), and the command once its
// variable references are replaced, each failing naming the line it reached.
// So is what the shell keeps of such text, for as long as it keeps it: its
// prefixes, whichever command declares into them, and its variables, with
// the copies that set and echo make of their arguments.

#include <cstdint>
#include <string>
#include <vector>

#include "shell/EndPoint.h"
#include "util/MemoryCharge.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "tests/support/TextComparison.h"
#include "ShellTestSupport.h"

namespace {

constexpr uint64_t BYTES_LEFT = uint64_t(1) << 20;

// The text of `count` copies of the item, separated by the separator.
std::string repeat(const std::string& item, const std::string& separator, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) {
        if (index != 0)
            text += separator;
        text += item;
    }
    return text;
}

class ParsedTextMemoryTest : public ShellTest {

protected:

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    // The store answers a query by the shell and at the endpoint.
    void expectAnswers(const ShellSPARQLEndPoint& endPoint) {
        const std::string printed = run("run ! SELECT ?x WHERE { ?x <http://e/p> ?o }");
        EXPECT_TRUE(contains(printed, "Number of returned tuples: " + std::to_string(getTripleCount()) + "\n")) << printed;
        const SPARQLEndPoint::Response response = endPoint.answer("SELECT ?x WHERE { ?x <http://e/p> ?o }", "tsv");
        EXPECT_EQ(200, response.statusCode) << response.body;
    }

};

TEST_F(ParsedTextMemoryTest, VALUESAndINListsThatOutgrowTheMemoryFailTheQueryAndEverythingGoesOn) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    const ShellSPARQLEndPoint endPoint(m_shell);
    // Shorter than the longest text that the endpoint takes.
    const std::vector<std::string> queries{
        "SELECT ?x WHERE { ?x <http://e/p> ?o VALUES ?o { " + repeat("1", " ", 100000) + " } }",
        "SELECT ?x WHERE { ?x <http://e/p> ?o FILTER(?o IN (" + repeat("1", ",", 200000) + ")) }",
        "SELECT ?x WHERE { ?x <http://e/p> ?o FILTER(?o NOT IN (" + repeat("1", ",", 200000) + ")) }",
    };
    const std::string cause = "RDFStoreException: Memory exhausted.\n    RDFStoreException: The query read up to line 1, column ";
    for (const std::string& query : queries) {
        SCOPED_TRACE(query.substr(0, 60));
        std::string printed;
        SPARQLEndPoint::Response response;
        {
            const ProcessBudgetSqueeze squeeze(BYTES_LEFT);
            printed = withoutThrowLocations(run("run ! " + query));
            response = endPoint.answer(query, "tsv");
        }
        EXPECT_TRUE(contains(printed, "The query could not be evaluated.\n" + cause)) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
        EXPECT_EQ(503, response.statusCode);
        EXPECT_EQ(0u, response.body.find(cause)) << response.body;
        expectAnswers(endPoint);
        // With the memory there, the query is answered.
        EXPECT_EQ(200, endPoint.answer(query, "tsv").statusCode);
    }
}

TEST_F(ParsedTextMemoryTest, AFileOfManyPrefixDeclarationsEndsItsImportNamingTheLineAndTheStoreGoesOn) {
    // More than the room that the store's data leaves free takes.
    constexpr int COUNT = 300000;
    struct Case {
        const char* fileName;
        const char* before;     // a statement before the declarations
        const char* keyword;
        const char* end;
        uint64_t triplesAfter;  // the triples of the store once one more is added: an import keeps the triples before its failure, not the rules
    };
    const Case cases[] = {
        { "prefixes.ttl", "<http://e/t> <http://e/p> <http://e/o> .\n", "@prefix", " .", 3 },
        { "prefixes.trig", "{ <http://e/g> <http://e/p> <http://e/o> }\n", "PREFIX", "", 3 },
        { "prefixes.dlog", "[?x, <http://e/p>, ?y] :- [?x, <http://e/q>, ?y] .\n", "PREFIX", "", 2 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.fileName);
        std::string text = testCase.before;
        for (int index = 0; index < COUNT; ++index)
            text += std::string(testCase.keyword) + " p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>" + testCase.end + "\n";
        writeFile(m_root / (std::string("facts/") + testCase.fileName), text);
        runAll({ "init seq", "set output out" });
        addTriple("http://e/a", "http://e/p", "http://e/b");
        const ShellSPARQLEndPoint endPoint(m_shell);
        std::string imported;
        {
            // The store's data may grow by the statement before the
            // declarations.
            const ProcessBudgetSqueeze squeeze(m_shell.getActiveDataStore()->getDataMemoryManager().getKeptBytes() + BYTES_LEFT);
            imported = withoutThrowLocations(run(std::string("import ") + testCase.fileName));
        }
        EXPECT_TRUE(contains(imported, "An error occurred while loading data.\nRDFStoreException: Memory exhausted. The prefix declaration at line ")) << imported;
        EXPECT_TRUE(contains(imported, " of the file '" + m_root / (std::string("facts/") + testCase.fileName) + "' does not fit: the prefixes that the input has declared hold ")) << imported;
        EXPECT_TRUE(contains(imported, "; the input is not read on.\n")) << imported;
        // The store goes on: it takes a triple, materialises and answers.
        const std::string added = run("import ! <http://e/c> <http://e/p> <http://e/d> .");
        EXPECT_TRUE(contains(added, "1 data items were updated, of which 1 were unique.\n")) << added;
        const std::string materialized = run("mat");
        EXPECT_TRUE(contains(materialized, "Materialization time:")) << materialized;
        EXPECT_EQ(testCase.triplesAfter, getTripleCount());
        expectAnswers(endPoint);
    }
}

// The two texts that the shell reads, of about 2.9 MB and 1.3 MB, longer
// than the memory left.
struct LongQuery {
    const char* name;
    std::string text;
};

std::vector<LongQuery> getLongQueries() {
    std::string prefixes;
    for (int index = 0; index < 100000; ++index)
        prefixes += "PREFIX p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>\n";
    std::string values;
    for (int index = 0; index < 100000; ++index)
        values += "\"v" + std::to_string(1000000 + index) + "\",\n";
    return {
        { "prefixes", prefixes + "SELECT ?x WHERE { ?x <http://e/p> ?o }" },
        { "IN", "SELECT ?x WHERE { ?x <http://e/p> ?o FILTER(?o NOT IN (\n" + values + "\"v\")) }" },
    };
}

// The line number of the text after the part, as in "read up to line 5".
uint64_t getNumberAfter(const std::string& text, const std::string& part) {
    const size_t position = text.find(part);
    return position == std::string::npos ? 0 : std::stoull(text.substr(position + part.size()));
}

TEST_F(ParsedTextMemoryTest, AQueryFileThatDoesNotFitFailsNamingTheLineItReachedByRunAndAnalyze) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    for (const LongQuery& query : getLongQueries()) {
        SCOPED_TRACE(query.name);
        writeFile(m_root / "queries/long.sparql", query.text);
        const std::string reached = "RDFStoreException: Memory exhausted.\n    RDFStoreException: The query file '" + (m_root / "queries/long.sparql") + "' read up to line ";
        std::string ran;
        std::string analyzed;
        {
            const ProcessBudgetSqueeze squeeze(BYTES_LEFT);
            ran = withoutThrowLocations(run("run long.sparql"));
            analyzed = withoutThrowLocations(run("analyze long.sparql"));
        }
        // Nothing is echoed of a text that was not read whole.
        EXPECT_EQ(0u, ran.find("The query could not be evaluated.\n" + reached)) << ran.substr(0, 2000);
        EXPECT_EQ(0u, analyzed.find(reached)) << analyzed.substr(0, 2000);
        for (const std::string& printed : { ran, analyzed }) {
            const uint64_t line = getNumberAfter(printed, reached);
            EXPECT_LT(1u, line) << printed.substr(0, 2000);
            EXPECT_GT(100000u, line) << printed.substr(0, 2000);
            EXPECT_TRUE(contains(printed, " does not fit: the text read holds ")) << printed.substr(0, 2000);
            EXPECT_TRUE(contains(printed, " bytes left.\n")) << printed.substr(0, 2000);
        }
        // With the memory there, the same file is answered.
        EXPECT_TRUE(contains(run("run long.sparql"), "Number of returned tuples: 1\n"));
    }
    // A text that fits leaves less for what the parse makes of it, which
    // is charged on top.
    writeFile(m_root / "queries/long.sparql", getLongQueries()[0].text);
    std::string printed;
    {
        const ProcessBudgetSqueeze squeeze(4 * BYTES_LEFT);
        printed = withoutThrowLocations(run("run long.sparql"));
    }
    EXPECT_TRUE(contains(printed, "The query could not be evaluated.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The prefix declaration at line ")) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
    expectAnswers(ShellSPARQLEndPoint(m_shell));
}

TEST_F(ParsedTextMemoryTest, ACommandThatDoesNotFitFailsNamingItsLineAndTheShellGoesOn) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    for (const LongQuery& query : getLongQueries()) {
        SCOPED_TRACE(query.name);
        // The query after "!", each line of it continued with a backslash.
        std::string command = "run ! ";
        for (size_t start = 0; start < query.text.size();) {
            const size_t end = query.text.find('\n', start);
            if (end == std::string::npos) {
                command += query.text.substr(start) + "\n";
                break;
            }
            command += query.text.substr(start, end - start) + " \\\n";
            start = end + 1;
        }
        writeFile(m_root / "long", command + "echo not run\n");
        const std::string substitutedCommand = "run ! # over $(active) \n" + command.substr(6);
        std::string script;
        std::string input;
        std::string substituted;
        {
            const ProcessBudgetSqueeze squeeze(BYTES_LEFT);
            script = run("exec long");
            std::istringstream inputStream(command + "echo after\n");
            std::ostringstream output;
            Shell shell(inputStream, output);
            EXPECT_TRUE(shell.run());
            EXPECT_TRUE(shell.hasInputFailed());
            input = output.str();
            // The command as a whole, its lines joined, with a reference in
            // a comment of the query: its copy with the references replaced
            // is charged.
            substituted = withoutThrowLocations(run(substitutedCommand));
        }
        const std::string scriptLine = "Memory exhausted. The command on line ";
        EXPECT_EQ(0u, script.find("Executing script \"" + (m_root / "long") + "\".\n" + scriptLine)) << script.substr(0, 2000);
        EXPECT_TRUE(script.ends_with(" bytes left, so the script stops there.\n")) << script.substr(0, 2000);
        EXPECT_TRUE(contains(script, " of script \"" + (m_root / "long") + "\" does not fit: the text read of it holds ")) << script.substr(0, 2000);
        // The lines that the command goes on with are skipped with it.
        EXPECT_TRUE(contains(input, " bytes left, so it was skipped.\n")) << input.substr(0, 2000);
        EXPECT_TRUE(input.ends_with("> after\n> ")) << input.substr(input.size() > 2000 ? input.size() - 2000 : 0);
        EXPECT_FALSE(contains(input, "Unknown command")) << input.substr(0, 2000);
        for (const std::string& printed : { script, input }) {
            const uint64_t line = getNumberAfter(printed, scriptLine);
            EXPECT_LT(1u, line) << printed.substr(0, 2000);
            EXPECT_GT(100000u, line) << printed.substr(0, 2000);
        }
        EXPECT_EQ(0u, substituted.find("Error while executing command.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The command, with its variable references replaced, does not fit: it takes " + std::to_string(substitutedCommand.size()) + " bytes, and ")) << substituted.substr(0, 2000);
        // With the memory there, the query of the script is answered.
        EXPECT_TRUE(contains(run("exec long"), "Number of returned tuples: 1\n"));
        expectAnswers(ShellSPARQLEndPoint(m_shell));
    }
}

// The declarations of `count` prefixes in the form, with their index for
// %d, one to a line.
std::string declarePrefixes(const std::string& form, int count) {
    std::string text;
    for (int index = 0; index < count; ++index) {
        const std::string number = std::to_string(index);
        std::string line = form;
        for (size_t position; (position = line.find("%d")) != std::string::npos;)
            line.replace(position, 2, number);
        text += line + "\n";
    }
    return text;
}

// The shell's prefixes live as long as the shell and grow with every
// command that declares into them, so they are charged, by the shell: one
// that does not fit names them with what they hold, and the shell goes on.
TEST_F(ParsedTextMemoryTest, EveryCommandThatDeclaresIntoTheShellsPrefixesKeepsThemChargedAndNamesThemWhenTheyDoNotFit) {
    // More than the memory left takes.
    constexpr int COUNT = 20000;
    writeFile(m_root / "prefixes", declarePrefixes("prefix p%d: <http://x/%d/>", COUNT));
    writeFile(m_root / "facts/prefixes.ttl", declarePrefixes("@prefix p%d: <http://x/%d/> .", COUNT) + "<http://e/a> <http://e/p> <http://e/b> .\n");
    writeFile(m_root / "facts/prefixes.ocr", declarePrefixes("@prefix p%d: <http://x/%d/> .", COUNT) + "<http://e/a> 0 .\n");
    struct Case {
        const char* name;
        std::string command;
        const char* failure;    // what the command says first when the prefixes do not fit
        bool makesAStore = false;   // the memory left takes a store as large as the active one too
    };
    const std::vector<Case> cases{
        { "prefix", "exec prefixes", "Error while executing command.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The prefix 'p" },
        { "import !", "import ! " + declarePrefixes("@prefix p%d: <http://x/%d/> .", COUNT), "Memory exhausted. The prefix declaration at line " },
        { "run !", "run ! " + declarePrefixes("PREFIX p%d: <http://x/%d/>", COUNT) + "SELECT ?x WHERE { ?x <http://e/p> ?o }", "The query could not be evaluated.\nRDFStoreException: Memory exhausted. The prefix declaration at line " },
        { "sample", "sample 1 c 1 \"" + (m_root / "facts/prefixes.ttl") + "\"", "Memory exhausted. The prefix declaration at line ", true },
        { "server occurrences", "server 0 occurrences prefixes.ocr", "Memory exhausted. The prefix declaration at line " },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        runAll({ "init seq noeq", "set output out", "server 0 init 1 1" });
        addTriple("http://e/a", "http://e/p", "http://e/b");
        const Prefixes& prefixes = m_shell.getPrefixes();
        const uint64_t standardBytes = prefixes.getBindingsBytes();
        EXPECT_EQ(standardBytes, prefixes.getChargedBytes());
        std::string printed;
        {
            const uint64_t storeBytes = testCase.makesAStore ? m_shell.getActiveDataStore()->getMemoryManager().getUsedBytes() : 0;
            const ProcessBudgetSqueeze squeeze(storeBytes + BYTES_LEFT);
            printed = withoutThrowLocations(run(testCase.command));
        }
        const size_t failure = printed.find(testCase.failure);
        ASSERT_NE(std::string::npos, failure) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
        const std::string reason = printed.substr(failure, printed.find(" bytes left", failure) - failure);
        EXPECT_TRUE(contains(reason, " does not fit: the shell's prefixes hold ")) << reason;
        // What was declared before stays declared, and charged.
        EXPECT_LT(standardBytes, prefixes.getBindingsBytes());
        EXPECT_EQ(prefixes.getBindingsBytes(), prefixes.getChargedBytes());
        expectAnswers(ShellSPARQLEndPoint(m_shell));
        // With the memory there, everything is declared, and stays charged.
        printed = run(testCase.command);
        EXPECT_EQ(std::string::npos, printed.find("Memory exhausted")) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
        EXPECT_TRUE(prefixes.prefixExists("p" + std::to_string(COUNT - 1) + ":"));
        EXPECT_EQ(prefixes.getBindingsBytes(), prefixes.getChargedBytes());
        run("server 0 stop");
    }
    // The declarations of the text after "!" are charged once, by the
    // shell's prefixes, for as long as the query runs and after it.
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    const uint64_t declaredBytes = COUNT * Prefixes::getBindingBytes("p19999:", "http://x/19999/");
    std::string answered;
    {
        const ProcessBudgetSqueeze squeeze(declaredBytes + declaredBytes / 2);
        answered = withoutThrowLocations(run("run ! " + declarePrefixes("PREFIX p%d: <http://x/%d/>", COUNT) + "SELECT ?x WHERE { ?x <http://e/p> ?o }"));
    }
    EXPECT_TRUE(contains(answered, "Number of returned tuples: 1\n")) << answered.substr(answered.size() > 2000 ? answered.size() - 2000 : 0);
    // init gives the shell's declarations back.
    run("init seq");
    EXPECT_EQ(m_shell.getPrefixes().getBindingsBytes(), m_shell.getPrefixes().getChargedBytes());
    EXPECT_FALSE(m_shell.getPrefixes().prefixExists("p0:"));
}

// Every value that the shell keeps in a variable, and every copy that set
// and echo make of their argument text, is charged: a value that does not
// fit fails with "Memory exhausted." and what ran out, the variable keeps
// its value, and the shell goes on.
TEST_F(ParsedTextMemoryTest, VariablesAndTheCopiesThatSetAndEchoMakeAreCharged) {
    runAll({ "init seq", "set output out" });
    addTriple("http://e/a", "http://e/p", "http://e/b");
    const MemoryCharge& variables = m_shell.getVariablesCharge();
    const std::string value(300000, 'x');
    const uint64_t before = variables.getChargedBytes();
    EXPECT_EQ("a = \"" + value + "\" (was \"\")\n", run("set a \"" + value + "\""));
    EXPECT_LE(before + value.size(), variables.getChargedBytes());
    run("set b \"$(a)$(a)$(a)$(a)$(a)$(a)$(a)$(a)\"");
    // Each copy of b holds 2.4 MB: the memory left holds a few of them.
    std::vector<std::string> printed;
    {
        const ProcessBudgetSqueeze squeeze(16 * BYTES_LEFT);
        for (int index = 0; index < 12; ++index)
            printed.push_back(withoutThrowLocations(run("set v" + std::to_string(index) + " \"$(b)\"")));
    }
    int set = 0;
    while (set < 12 && printed[static_cast<size_t>(set)].starts_with("v" + std::to_string(set) + " = \""))
        ++set;
    EXPECT_LT(0, set);
    ASSERT_GT(12, set);
    // What ran out first (the command's token, or the value's copy) is named.
    EXPECT_EQ(0u, printed[static_cast<size_t>(set)].find("Error while executing command.\nRDFStoreException: Memory exhausted.")) << printed[static_cast<size_t>(set)].substr(0, 2000);
    EXPECT_EQ(nullptr, m_shell.findVariable("v" + std::to_string(set)));
    // The memory left holds the token of a word of 0.9 MiB (in a buffer of
    // 1 MiB, which grows from 512 KiB), but not a copy of it beside the
    // token: set and echo fail, and the variable keeps its value.
    const std::string word(size_t(900) << 10, 'w');
    run("set v0 short");
    std::string failed;
    std::string echoed;
    {
        const ProcessBudgetSqueeze squeeze(uint64_t(1700) << 10);
        failed = withoutThrowLocations(run("set v0 \"" + word + "\""));
        echoed = withoutThrowLocations(run("echo " + word));
    }
    EXPECT_EQ(0u, failed.find("Error while executing command.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The value of the variable does not fit: it takes " + std::to_string(word.size()) + " bytes, and ")) << failed.substr(0, 2000);
    EXPECT_TRUE(m_shell.getStringVariable("v0") == "short");
    EXPECT_EQ(0u, echoed.find("Error while executing command.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The text that echo prints does not fit: it takes " + std::to_string(word.size()) + " bytes, and ")) << echoed.substr(0, 2000);
    // A value replaced by a short one gives its charge back.
    const uint64_t charged = variables.getChargedBytes();
    for (int index = 0; index < set; ++index)
        run("set v" + std::to_string(index) + " 1");
    EXPECT_GT(charged - uint64_t(set - 1) * 8 * value.size(), variables.getChargedBytes());
    EXPECT_EQ("v1 = 1 (was 1)\n", run("set v1 1"));
    expectAnswers(ShellSPARQLEndPoint(m_shell));
}

}
