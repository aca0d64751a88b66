// The server command: its messages for every sub-command and argument
// fault, the objects it keeps per node, a whole run of a one-node server
// with answers printed in their forms, and the store that a node server
// holds while it exists.

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ShellTestSupport.h"
#include "node-server/NodeServer.h"
#include "node-server/NodeServerProtocol.h"
#include "tests/support/FIFOReader.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "tests/support/StandardPrefixes.h"
#include "util/FileDescriptorOutputStream.h"

namespace {


class NodeServerCommandsTest : public ShellTest {

protected:

    // Waits until the output holds the text (node-server threads print on
    // their own); true iff it does in time. The bound is long enough for a
    // sanitizer build on a busy machine: the wait ends with the state.
    bool waitForOutput(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                Shell::OutputProtector protector(m_shell);
                if (m_output.str().find(text) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A running one-node server over the active store; the system picks
    // the port.
    void startOneNode(const std::string& threads = "2") {
        runAll({ "server 0 init " + threads + " 1", "server 0 set 0 localhost 0", "server 0 start" });
        ASSERT_TRUE(waitForOutput("Node server '0' is ready to answer queries.\n"));
    }

};

TEST_F(NodeServerCommandsTest, ArgumentFaultsArePrinted) {
    const struct {
        std::vector<std::string> commands;
        const char* output;
        bool whole = false;     // the output is exactly this, not only its start
    } cases[] = {
        { { "server" }, "The server ID is missing.\n" },
        { { "server init 1 1" }, "The server ID is missing.\n" },
        { { "server 4294967296 init 1 1" }, "The server ID '4294967296' is too large.\n", true },
        // An ID that is there but is no whole number is named as written:
        // a negative one is not a missing one, and 1.5 is not 1.
        { { "init seq noeq", "server -1 init 2 1" }, "The server ID '-1' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 1.5 init 2 2" }, "The server ID '1.5' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0x1 init 2 2" }, "The server ID '0x1' is not a whole number written in digits.\n", true },
        { { "server 0 launch" }, "Invalid server management command 'launch'.\n" },
        { { "server 0 start" }, "A node server with ID '0' has not been initialized.\n" },
        { { "server 0 stats" }, "There is no node server with ID '0'; 'server 0 init <number of threads> <number of nodes>' makes one.\n" },
        { { "server 0 init 1 1" }, "No data store is currently active.\n" },
        { { "init seq noeq", "server 0 init" }, "Expected an integer specifying the number of threads.\n" },
        { { "init seq noeq", "server 0 init 1" }, "Expected an integer specifying the number of nodes.\n" },
        { { "init seq noeq", "server 2 init 1 2" }, "The ID of this node must be smaller than the number of nodes.\n" },
        { { "init seq noeq", "server 0 init 0 2" }, "The number of threads must be between 1 and 256.\n" },
        { { "init seq noeq", "server 0 init 2147483648 2" }, "The number of threads must be between 1 and 256.\n" },
        { { "init seq noeq", "server 0 init 1 0" }, "The number of nodes must be between 1 and 512.\n" },
        { { "init seq noeq", "server 0 init 1.5 1" }, "The number of threads '1.5' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0 init 1 2e0" }, "The number of nodes '2e0' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0 init 1 -2" }, "The number of nodes '-2' is not a whole number written in digits.\n", true },
        // An ID or a count is what was written up to the next blank: a
        // word or a digit of another script is named, and so is a number
        // with a comment glued to it.
        { { "init seq noeq", "server x init 1 1" }, "The server ID 'x' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server \u0663 init 1 1" }, "The server ID '\u0663' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0 init 1 1#0" }, "The number of nodes '1#0' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0 init 1 1", "server 0 init 1 1" }, "A node server with ID '0' has already been initialized.\n" },
        // A store holds the data of one node.
        { { "init seq noeq", "server 0 init 1 2", "server 1 init 2 2" }, "Node server '0' has been initialized over the data store 'default', and a store holds the data of one node only: node server '1' needs a store of its own, made with 'set active <name>' and 'init <type> noeq'.\n", true },
        { { "init seq", "server 0 init 1 1" }, "Node servers answer over stores without equality rewriting only: make the store with 'init <type> noeq'.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set" }, "A node ID is missing.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 5 6" }, "A node name is missing: an address is written in double quotes, as in: server 0 set 1 \"127.0.0.1\" 13001.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 ?host 6" }, "A node name is missing.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host" }, "A service name is missing.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 2 host 1" }, "The node ID '2' must be smaller than the number of nodes.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1.5 host 1" }, "The node ID '1.5' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set -1 host 1" }, "The node ID '-1' is not a whole number written in digits.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 \"host name\" \"service\"" }, "" },
        // A service name is a word, also in double quotes; a port is a
        // number written alone, never in quotes, brackets or with text
        // glued to it.
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host \"13001\"" }, "The port number '\"13001\"' is not an integer between 0 and 65535, since a number is written without double quotes, as in 13001.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host \"130\"01" }, "The port number '\"130\"01' is not an integer between 0 and 65535.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host <13001>" }, "The port number '<13001>' is not an integer between 0 and 65535, since a number is written without angle brackets, as in 13001.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host 13001#0" }, "The port number '13001#0' is not an integer between 0 and 65535.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host \"http\"x" }, "The port number '\"http\"x' is not an integer between 0 and 65535.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 host 13001 # the port of node 1" }, "", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 occurrences" }, "The name of the occurrences file is missing.\n" },
        { { "init seq noeq", "server 0 init 1 2", "server 0 occurrences ! <http://e/a> 2 ." }, "Loading occurrences from the command.\nAn error during server administration.\nRDFStoreException: Error in the occurrence text at line = 1, column = 14: Node ID '2' is not smaller than the number of nodes '2'.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 run ! SELECT ?x WHERE { ?x ?y ?z }" }, "Server '0' is not ready to accept queries: it is not running.\n" },
        // A server that was not started is removed, and the command says so.
        { { "init seq noeq", "server 0 init 1 2", "server 0 set 1 \"127.0.0.1\" 13001", "server 0 stop" }, "Node server '0' was not running, so it has been removed with its settings and occurrences; 'server 0 init <number of threads> <number of nodes>' makes it again.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 stop", "server 0 start" }, "A node server with ID '0' has not been initialized.\n" },
        // A refusal that says why is the one message: the arguments are not
        // blamed as well.
        { { "init seq noeq", "server 0 init 1 2", "server 0 stop", "server 0 run ! SELECT ?x WHERE { ?x ?y ?z }" }, "A node server with ID '0' has not been initialized.\n", true },
        { { "server 3 set 1 host 13001" }, "A node server with ID '3' has not been initialized.\n", true },
        { { "init seq noeq", "server 0 init 1 2", "server 0 run ! SELECT ?x WHERE { ?x ?y ?z }" }, "Server '0' is not ready to accept queries: it is not running.\n", true },
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> setUp(testCase.commands.begin(), testCase.commands.end() - 1);
        runAll(setUp);
        const std::string output = withoutThrowLocations(runAll({ testCase.commands.back() }));
        if (testCase.whole)
            EXPECT_EQ(testCase.output, output) << testCase.commands.back();
        else
            EXPECT_EQ(testCase.output, output.substr(0, std::string(testCase.output).size())) << testCase.commands.back();
        // Each case starts without node servers and stores.
        m_shell.removeShellObject("NodeServer::0");
        m_shell.removeShellObject("NodeServer::2");
        runAll({ "drop" });
    }
}

// A refusal for the state of the server says why, once: the arguments it
// leaves unread are not what is wrong.
TEST_F(NodeServerCommandsTest, RefusalsForTheStateOfAServerAreTheOneMessage) {
    const struct {
        std::vector<std::string> setUp;
        const char* command;
        const char* output;
    } cases[] = {
        { {}, "server 0 run ! SELECT ?x WHERE { ?x ?y ?z }", "A node server with ID '0' has not been initialized.\n" },
        { {}, "server 0 occurrences ! <http://e/a> 0 .", "A node server with ID '0' has not been initialized.\n" },
        { { "init seq noeq", "server 0 init 1 2" }, "server 0 run ! SELECT ?x WHERE { ?x ?y ?z }", "Server '0' is not ready to accept queries: it is not running.\n" },
        { { "init seq noeq", "server 0 init 1 2" }, "server 0 run q.sparql", "Server '0' is not ready to accept queries: it is not running.\n" },
        { { "init seq noeq", "server 0 init 1 2" }, "server 0 stats", "Server '0' is not tracking statistics.\n" },
    };
    for (const auto& testCase : cases) {
        runAll(testCase.setUp);
        EXPECT_EQ(testCase.output, run(testCase.command)) << testCase.command;
        m_shell.removeShellObject("NodeServer::0");
        runAll({ "drop" });
    }
}

TEST_F(NodeServerCommandsTest, AOneNodeRunPrintsItsEventsAndAnswers) {
    runAll({ "init seq noeq", "set output out", "prefix ex: <http://e/>",
        "import ! @prefix ex: <http://e/> . ex:a ex:p ex:b . ex:a ex:p \"text\" . ex:a ex:p \"chat\"@fr . ex:a ex:p 42 . ex:a ex:p \"2020-01-02\"^^<http://www.w3.org/2001/XMLSchema#date> .",
        "mat" });
    startOneNode();
    EXPECT_TRUE(waitForOutput("Starting node server '0' with startup timeout of 600000 ms.\n"));
    EXPECT_TRUE(waitForOutput("Node server '0' has been started.\n"));
    EXPECT_EQ("", run("server 0 waitready"));
    EXPECT_EQ("Node server '0' cannot be changed because it is not idle.\n", run("server 0 set 0 localhost 0"));
    EXPECT_EQ("Loading occurrences from the command.\nNode server '0' cannot be changed because it is not idle.\n", run("server 0 occurrences ! <http://e/a> 0 ."));
    const std::string answers = run("server 0 run ! PREFIX ex: <http://e/> SELECT ?y ?unbound WHERE { ex:a ex:p ?y }");
    EXPECT_NE(std::string::npos, answers.find("Output will be printed.\n")) << answers;
    for (const char* line : { "ex:b UNDEF .\n", "\"text\" UNDEF .\n", "\"chat\"@fr UNDEF .\n", "\"42\"^^xsd:integer UNDEF .\n", "\"2020-01-02\"^^xsd:date UNDEF .\n" })
        EXPECT_NE(std::string::npos, answers.find(line)) << line << answers;
    EXPECT_NE(std::string::npos, answers.find(" ms and it returned 5 answers.\n")) << answers;
    runAll({ "set output null" });
    const std::string silent = run("server 0 run ! PREFIX ex: <http://e/> SELECT ?y WHERE { ex:a ex:p ?y }");
    EXPECT_EQ(0u, silent.find("Output will not be printed.\nQuery evaluation took ")) << silent;
    EXPECT_NE(std::string::npos, silent.find(" ms and it returned 5 answers.\n"));
    const std::string refused = withoutThrowLocations(run("server 0 run ! SELECT ?x WHERE { ?x ?p ?y OPTIONAL { ?y ?q ?z } }"));
    EXPECT_NE(std::string::npos, refused.find("There was an error evaluating the query.\nRDFStoreException: The query form is unsupported.\n")) << refused;
    writeFile(m_root / "queries/q.sparql", "SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }");
    EXPECT_NE(std::string::npos, run("server 0 run q.sparql").find("it returned 5 answers."));
    EXPECT_NE(std::string::npos, withoutThrowLocations(run("server 0 run missing.sparql")).find("The query file '" + (m_root / "queries/missing.sparql") + "' cannot be loaded.\nRDFStoreException: "));
    // The number is left unread, and the shell reports it.
    EXPECT_EQ(0u, run("server 0 run 12").find("Invalid query file name.\nCommand 'server 0 run 12' contains an error"));
    EXPECT_EQ("Node server '0' has been terminated.\n", run("server 0 stop"));
    EXPECT_EQ("A node server with ID '0' has not been initialized.\n", run("server 0 stop"));
}

// A query file is charged as it is read, as run reads it: one that does not
// fit fails naming the line it reached, and the server answers the next
// query.
TEST_F(NodeServerCommandsTest, AQueryFileThatDoesNotFitFailsNamingTheLineItReached) {
    runAll({ "init seq noeq", "import ! <http://e/a> <http://e/p> <http://e/b> .", "mat" });
    startOneNode();
    std::string text;
    for (int index = 0; index < 100000; ++index)
        text += "PREFIX p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>\n";
    writeFile(m_root / "queries/long.sparql", text + "SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }");
    std::string printed;
    {
        const ProcessBudgetSqueeze squeeze(uint64_t(1) << 20);
        printed = withoutThrowLocations(run("server 0 run long.sparql"));
    }
    const std::string reached = "The query file '" + (m_root / "queries/long.sparql") + "' cannot be loaded.\nRDFStoreException: Memory exhausted.\n    RDFStoreException: The query file '" + (m_root / "queries/long.sparql") + "' read up to line ";
    EXPECT_EQ(0u, printed.find(reached)) << printed.substr(0, 2000);
    const uint64_t line = std::stoull(printed.substr(reached.size()));
    EXPECT_LT(1u, line);
    EXPECT_GT(100000u, line);
    // A node server takes plans of at most 1 MiB, so the next query is short.
    writeFile(m_root / "queries/q.sparql", "SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }");
    const std::string answered = run("server 0 run q.sparql");
    EXPECT_NE(std::string::npos, answered.find("it returned 1 answers.")) << answered.substr(answered.size() > 2000 ? answered.size() - 2000 : 0);
    EXPECT_EQ("Node server '0' has been terminated.\n", run("server 0 stop"));
}

// What server run holds of a query of many prefixes while the query runs
// is charged: the text, the table with which its answers are printed (for
// "!", a copy of the shell's with the text's declarations), and the table
// that the server reads the text with. A budget that holds the text and one
// table but not two fails the query naming the declaration it reached, and
// the server answers the next query.
TEST_F(NodeServerCommandsTest, TheTablesOfAQueryOfManyPrefixesAreChargedWhileItRuns) {
    runAll({ "init seq noeq", "import ! <http://e/a> <http://e/p> <http://e/b> .", "mat", "set output out" });
    startOneNode();
    constexpr int COUNT = 100000;
    std::string prefixes;
    for (int index = 0; index < COUNT; ++index)
        prefixes += "PREFIX p" + std::to_string(index) + ": <http://x/" + std::to_string(index) + "/>\n";
    const std::string query = prefixes + "SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }";
    writeFile(m_root / "queries/long.sparql", query);
    const uint64_t tableBytes = COUNT * Prefixes::getBindingBytes("p99999:", "http://x/99999/");
    for (const std::string& command : { std::string("server 0 run long.sparql"), "server 0 run ! " + query }) {
        SCOPED_TRACE(command.substr(0, 20));
        std::string printed;
        {
            const ProcessBudgetSqueeze squeeze(query.size() + tableBytes + tableBytes / 2);
            printed = withoutThrowLocations(run(command));
        }
        const std::string failure = "There was an error evaluating the query.\nRDFStoreException: Memory exhausted. The prefix declaration at line ";
        const size_t position = printed.find(failure);
        ASSERT_NE(std::string::npos, position) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
        const uint64_t line = std::stoull(printed.substr(position + failure.size()));
        EXPECT_LT(1u, line);
        EXPECT_GT(uint64_t(COUNT), line);
        EXPECT_NE(std::string::npos, printed.find(" does not fit: the prefixes that the query declares hold ", position)) << printed.substr(position, 2000);
        // The server answers the next query (which is short: a plan holds
        // at most 1 MiB).
        const std::string answered = run("server 0 run ! SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }");
        EXPECT_NE(std::string::npos, answered.find("it returned 1 answers.")) << answered;
    }
    EXPECT_EQ("Node server '0' has been terminated.\n", run("server 0 stop"));
}

// A change to the store of a running node server reaches its answers, but
// not the occurrences its set-up loaded at the start: each command that
// changes it says so. Another store, and a server that is not running, hear
// nothing.
TEST_F(NodeServerCommandsTest, AChangeToTheStoreOfARunningServerSaysThatItsOccurrencesStayAsStarted) {
    const std::string notice = "Node server '0' runs over this store, and the node servers answer over the occurrences loaded at their start, so this change reaches distributed answers only after the servers are started again with occurrences that describe the data.\n";
    runAll({ "init seq noeq", "import ! <http://e/a> <http://e/p> <http://e/b> .", "mat", "server 0 init 1 1" });
    EXPECT_EQ(std::string::npos, run("import ! <http://e/b> <http://e/p> <http://e/c> .").find(notice));
    runAll({ "server 0 set 0 localhost 0", "server 0 start" });
    ASSERT_TRUE(waitForOutput("Node server '0' is ready to answer queries.\n"));
    for (const char* command : { "import ! <http://e/c> <http://e/p> <http://e/d> .", "import - ! <http://e/c> <http://e/p> <http://e/d> .", "mat" })
        EXPECT_EQ(0u, run(command).find(notice)) << command;
    runAll({ "set active other", "init seq noeq" });
    EXPECT_EQ(std::string::npos, run("import ! <http://e/a> <http://e/p> <http://e/b> .").find("Node server"));
    EXPECT_EQ(std::string::npos, run("mat").find("Node server"));
    runAll({ "set active default" });
    run("server 0 stop");
    EXPECT_EQ(std::string::npos, run("mat").find("Node server"));
}

// The answers go to a file under a temporary name, which replaces the file
// only when the query has completed; a query that does not complete leaves
// the file as it was. The temporary file of a process that was killed (no
// process has its ID) goes at the next run.
TEST_F(NodeServerCommandsTest, AnAnswerFileIsReplacedOnlyByACompletedQuery) {
    runAll({ "init seq noeq", "import ! <http://e/a> <http://e/p> <http://e/b> , <http://e/c> , <http://e/d> .", "mat" });
    startOneNode();
    const std::string answers = m_root / "output/answers.txt";
    writeFile(answers, "earlier answers\n");
    ASSERT_EQ(0, ::chmod(answers.c_str(), 0640));
    const std::string stale = ".tmp-" + std::to_string(INT32_MAX) + "-0-answers.txt";
    writeFile(m_root / ("output/" + stale), "partial");
    runAll({ "set output \"answers.txt\"" });
    const std::string refused = run("server 0 run ! SELECT ?x WHERE { ?x ?p ?y OPTIONAL { ?y ?q ?z } }");
    EXPECT_NE(std::string::npos, refused.find("There was an error evaluating the query.\n")) << refused;
    EXPECT_NE(std::string::npos, refused.find("The answers are incomplete, so the output file '" + answers + "' has been left as it was.\n")) << refused;
    EXPECT_EQ("earlier answers\n", readFile(answers));
    EXPECT_EQ(std::vector<std::string>{ "answers.txt" }, listFolder(m_root / "output"));
    const std::string completed = run("server 0 run ! SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }");
    EXPECT_NE(std::string::npos, completed.find(" ms and it returned 3 answers.\n")) << completed;
    EXPECT_EQ(std::string::npos, completed.find("incomplete")) << completed;
    const std::string written = readFile(answers);
    for (const char* line : { "<http://e/b> .\n", "<http://e/c> .\n", "<http://e/d> .\n" })
        EXPECT_NE(std::string::npos, written.find(line)) << line << written;
    // The prefixes first, as one store's answers declare them.
    EXPECT_EQ(0u, written.find(STANDARD_PREFIX_LINES)) << written;
    EXPECT_EQ(std::strlen(STANDARD_PREFIX_LINES) + 45u, written.size()) << written;
    struct stat status {};
    ASSERT_EQ(0, ::stat(answers.c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 07777u);
    EXPECT_EQ(std::vector<std::string>{ "answers.txt" }, listFolder(m_root / "output"));
    // A folder that does not exist is refused before the query starts.
    runAll({ "set output \"missing/answers.txt\"" });
    EXPECT_EQ("Cannot open output file \"" + (m_root / "output/missing/answers.txt") + "\" for writing.\n"
              "The file '" + (m_root / "output/missing/answers.txt") + "' cannot be written because the folder '" + (m_root / "output/missing") + "' does not exist.\n", run("server 0 run ! SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }"));
    run("server 0 stop");
}

// An answer file of a node server declares the prefixes that abbreviate its
// answers, the very ones that one store's 'run' of the same text declares:
// the shell's for a query on the command line, the file's own for a query
// file. The file then reads as Turtle.
TEST_F(NodeServerCommandsTest, AnAnswerFileDeclaresThePrefixesThatOneStoresAnswersDeclare) {
    runAll({ "init seq noeq", "prefix ex: <http://e/>",
        "import ! <http://e/a> <http://www.w3.org/2000/01/rdf-schema#label> \"x\" . <http://e/c> <http://e/d> \"2020-01-01\"^^<http://www.w3.org/2001/XMLSchema#date> . <http://e/b> a <http://www.w3.org/2002/07/owl#Thing> .",
        "mat" });
    startOneNode();
    writeFile(m_root / "queries/q.sparql", "PREFIX q: <http://e/> SELECT ?s ?o WHERE { ?s q:d ?o }");
    const auto prefixLines = [](const std::string& text) {
        std::string lines;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
            if (line.compare(0, 8, "@prefix ") == 0)
                lines += line;
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    };
    for (const char* query : { "! SELECT ?p ?o WHERE { ?s ?p ?o }", "q.sparql" }) {
        SCOPED_TRACE(query);
        runAll({ "set output \"distributed.ttl\"", std::string("server 0 run ") + query, "set output \"single.ttl\"", std::string("run ") + query });
        const std::string distributed = readFile(m_root / "output/distributed.ttl");
        const std::string single = readFile(m_root / "output/single.ttl");
        EXPECT_NE("", prefixLines(single));
        EXPECT_EQ(prefixLines(single), prefixLines(distributed));
        // The declarations come first.
        EXPECT_EQ(0u, distributed.find(prefixLines(single))) << distributed;
    }
    EXPECT_NE(std::string::npos, readFile(m_root / "output/distributed.ttl").find("@prefix q: <http://e/> .\nq:c \"2020-01-01\"^^<http://www.w3.org/2001/XMLSchema#date> .\n"));
    run("server 0 stop");
}

// Answers that the target does not take give no summary of a complete run,
// which a script would take for success, but the target's own reason: a
// full file system, or a FIFO whose reader takes nothing for the
// stalled-write timeout (shortened here, and set back).
TEST_F(NodeServerCommandsTest, AnswersThatCannotBeWrittenGiveTheReasonInsteadOfTheSummary) {
    runAll({ "init seq noeq" });
    // More answers than a FIFO and the target's buffer hold.
    for (int index = 0; index < 5000; ++index)
        addTriple("http://e/a", "http://e/p", "http://e/object" + std::to_string(index));
    startOneNode();
    const std::string fifo = m_root / "output/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const uint64_t previousTimeout = FileDescriptorOutputStream::getStalledWriteTimeout();
    FileDescriptorOutputStream::setStalledWriteTimeout(2000);
    const struct {
        std::string target;
        const char* reason;
    } cases[] = {
        { "/dev/full", "I/O error 28: No space left on device" },
        { fifo, "The reader has taken nothing for 2 s, so the write was given up." },
    };
    for (const auto& testCase : cases) {
        // Takes nothing and keeps the FIFO open; unused for /dev/full.
        FIFOReader reader(fifo, { .stopAfter = 0 });
        runAll({ "set output \"" + testCase.target + "\"" });
        const std::string output = withoutThrowLocations(run("server 0 run ! SELECT ?y WHERE { <http://e/a> <http://e/p> ?y }"));
        reader.finish();
        EXPECT_EQ("Output will be printed to file \"" + testCase.target + "\".\n"
            "The answers could not all be written to the output file '" + testCase.target + "'.\n"
            "RDFStoreException: " + testCase.reason + "\n"
            "The answers written to the output file '" + testCase.target + "' are incomplete.\n", output);
    }
    FileDescriptorOutputStream::setStalledWriteTimeout(previousTimeout);
    run("server 0 stop");
}

TEST_F(NodeServerCommandsTest, StatisticsStayAfterTheServerStops) {
    runAll({ "init seq noeq", "set node-server-stats true", "import ! <http://e/a> <http://e/p> <http://e/b> .", "mat" });
    startOneNode();
    runAll({ "server 0 run ! SELECT ?x WHERE { ?x <http://e/p> ?y }", "server 0 stop" });
    const std::string statistics = run("server 0 stats");
    EXPECT_EQ(0u, statistics.find("Statistics for node '0':\n")) << statistics;
    EXPECT_NE(std::string::npos, statistics.find("Number of started queries")) << statistics;
    EXPECT_NE(std::string::npos, statistics.find("-- SENT MESSAGE SIZES --")) << statistics;
    // A new init without statistics drops them.
    runAll({ "set node-server-stats false", "server 0 init 1 1" });
    EXPECT_EQ("Server '0' is not tracking statistics.\n", run("server 0 stats"));
}

TEST_F(NodeServerCommandsTest, TheStoreOfANodeServerCannotBeDroppedOrReplaced) {
    runAll({ "init seq noeq", "server 0 init 1 1" });
    // The server is named, though it does not run.
    for (const char* command : { "drop", "init seq noeq" })
        EXPECT_EQ("The data store 'default' is used by node server '0' and cannot be dropped or replaced while the node server exists; 'server 0 stop' ends it.\n", run(command)) << command;
    EXPECT_EQ(0u, run("server 0 stop").find("Node server '0' was not running, so it has been removed"));
    EXPECT_EQ("The current data store has been dropped.\n", run("drop"));
}

TEST_F(NodeServerCommandsTest, AnInitThatFailsNeverReplacesTheListenerOfAServer) {
    runAll({ "init seq noeq" });
    startOneNode();
    // Each of these stops before anything is replaced, so the running
    // server still reports through its own listener.
    for (const char* command : { "server 0 init 1 1", "server 0 init 1 0", "server 0 init 0 1" })
        runAll({ command });
    runAll({ "server 0 stop" });
    EXPECT_TRUE(waitForOutput("Node server '0' has been terminated.\n"));
}

// A start that fails does so before the command returns, with the failure
// printed, and leaves the server idle: the next command, in a script too,
// can change it and start it again, and the store is named as the server's
// however the start went. The failures are a port that another socket
// holds, a service name that no service has, and a host that has no
// address; each is tried again and again, since a start that returned
// before the server was idle showed only now and then.
TEST_F(NodeServerCommandsTest, AStartThatFailsReturnsOnceTheServerIsIdleAgain) {
    // A port held by a listening socket of this test, picked by the system.
    const HeldPort holder;
    const std::string& heldPort = holder.getPort();
    runAll({ "init seq noeq", "server 0 init 1 1" });
    const struct {
        std::string service;
        const char* failure;
    } failures[] = {
        { "\"127.0.0.1\" " + heldPort, "Cannot start listening; error 98: Address already in use" },
        { "\"127.0.0.1\" htpp", "no address of its own host '127.0.0.1' with port htpp can be found." },
        { "\"[::1]\" 0", "no address of its own host '[::1]' with port 0 can be found." },
    };
    for (int attempt = 0; attempt < 20; ++attempt)
        for (const auto& failure : failures) {
            SCOPED_TRACE(failure.service);
            ASSERT_EQ("", run("server 0 set 0 " + failure.service));
            // The start says that it failed, never that it started.
            const std::string started = run("server 0 start");
            EXPECT_EQ(0u, started.find("Starting node server '0' with startup timeout of 600000 ms.\nNode server '0' could not be started.\nRDFStoreException: ")) << started;
            EXPECT_EQ(std::string::npos, started.find("has been started")) << started;
            EXPECT_NE(std::string::npos, started.find(failure.failure)) << started;
            EXPECT_EQ(NodeServer::IDLE, m_shell.getShellObject<NodeServer>("NodeServer::0")->getState());
            EXPECT_EQ("The data store 'default' is used by node server '0' and cannot be dropped or replaced while the node server exists; 'server 0 stop' ends it.\n", run("init seq noeq"));
        }
    // Set right, the same server starts; a second start says why it cannot.
    runAll({ "server 0 set 0 localhost 0", "server 0 start" });
    ASSERT_TRUE(waitForOutput("Node server '0' is ready to answer queries.\n"));
    EXPECT_EQ("Starting node server '0' with startup timeout of 600000 ms.\nNode server '0' could not be started: it is running already.\n", run("server 0 start"));
    EXPECT_EQ("Node server '0' cannot be changed because it is not idle.\n", run("server 0 set 0 localhost 0"));
    EXPECT_EQ("Node server '0' has been terminated.\n", run("server 0 stop"));
}

// A peer set at the node's own address, where the node would connect to
// itself, fails the start at once: the command returns with the failure
// printed and the server idle, so that the next lines can set it right and
// start it. A stop during the start-up that follows says that it ended the
// server, as every stop does.
TEST_F(NodeServerCommandsTest, APeerSetAtTheNodesOwnAddressFailsTheStartAtOnce) {
    const std::string ownPort = findFreePort();
    const std::string peerPort = findFreePort();
    const struct {
        std::string command;
        std::string output;
    } steps[] = {
        { "set node-server-init-timeout 30000", "node-server-init-timeout = 30000 (was 600000)\n" },
        { "init seq noeq", "A data store of type \"seq\" was created and initialized.\n" },
        { "server 1 init 1 2", "" },
        { "server 1 set 0 \"127.0.0.1\" " + ownPort, "" },
        { "server 1 set 1 \"127.0.0.1\" " + ownPort, "" },
        { "server 1 start", "Starting node server '1' with startup timeout of 30000 ms.\nNode server '1' could not be started.\nRDFStoreException: Node server '1' cannot reach node server '0': the address set for it ('127.0.0.1' port " + ownPort +
            ") is this node's own, on which this node listens. Set the address at which node server '0' listens.\n" },
        { "server 1 set 0 \"127.0.0.1\" " + peerPort, "" },
        { "server 1 start", "Starting node server '1' with startup timeout of 30000 ms.\nNode server '1' has been started.\n" },
        { "server 1 stop", "Node server '1' has been terminated.\n" },
        { "server 1 stop", "A node server with ID '1' has not been initialized.\n" },
    };
    for (const auto& step : steps)
        EXPECT_EQ(step.output, withoutThrowLocations(run(step.command))) << step.command;
}

// waitready of a start-up that fails returns once the server is idle again,
// so that the next line can set and start it. Node 1 of three waits for
// node 0, which is not there, and for node 2, which this test plays: it
// connects and then keeps silent, so that the teardown after the start-up's
// timeout waits a while for it to close.
TEST_F(NodeServerCommandsTest, AWaitForAServerThatDoesNotGetReadyReturnsOnceItIsIdle) {
    const std::string ports[3] = { findFreePort(), findFreePort(), findFreePort() };
    runAll({ "set node-server-init-timeout 1000", "init seq noeq", "server 1 init 1 3" });
    for (int nodeID = 0; nodeID < 3; ++nodeID)
        ASSERT_EQ("", run("server 1 set " + std::to_string(nodeID) + " \"127.0.0.1\" " + ports[nodeID]));
    ASSERT_EQ("Starting node server '1' with startup timeout of 1000 ms.\nNode server '1' has been started.\n", run("server 1 start"));
    const int node2 = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, node2);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(ports[1])));
    ASSERT_EQ(0, ::connect(node2, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    const uint32_t handshake[2] = { 2, 3 };
    ASSERT_EQ(static_cast<ssize_t>(sizeof(handshake)), ::send(node2, handshake, sizeof(handshake), MSG_NOSIGNAL));
    uint8_t answer = 0xFF;
    ASSERT_EQ(1, ::recv(node2, &answer, 1, 0));
    EXPECT_EQ(CONNECTION_TAKEN, answer);
    const std::string waited = withoutThrowLocations(run("server 1 waitready"));
    EXPECT_EQ(NodeServer::IDLE, m_shell.getShellObject<NodeServer>("NodeServer::1")->getState());
    EXPECT_EQ(0u, waited.find("Waiting for node server '1' to become ready.\nNode server '1' encountered an error.\nRDFStoreException: Startup timeout exceeded.")) << waited;
    EXPECT_TRUE(waited.ends_with("\nNode server '1' has been terminated.\nNode server '1' is not ready.\n")) << waited;
    ::close(node2);
    EXPECT_EQ("", run("server 1 set 0 \"127.0.0.1\" " + ports[0]));
    EXPECT_EQ("Starting node server '1' with startup timeout of 1000 ms.\nNode server '1' has been started.\n", run("server 1 start"));
    EXPECT_EQ("Node server '1' has been terminated.\n", run("server 1 stop"));
}

// An occurrence file with an error is named in the message, as an import
// names its file.
TEST_F(NodeServerCommandsTest, AnErrorOfAnOccurrenceFileNamesTheFile) {
    runAll({ "init seq noeq", "server 0 init 1 2" });
    writeFile(m_root / "facts/data.ocr", "<http://e/a> 0 .\n<http://e/b> 1 2 .\n");
    const std::string fileName = m_root / "facts/data.ocr";
    EXPECT_EQ("Loading occurrences from file '" + fileName + "'.\nAn error during server administration.\nRDFStoreException: Error in file '" + fileName + "' at line = 2, column = 16: Node ID '2' is not smaller than the number of nodes '2'.\n",
        withoutThrowLocations(run("server 0 occurrences data.ocr")));
}

}
