// Ctrl-C in the shell (util/Interruption.h): at the prompt the interactive
// shell says how to leave and reads on, and a shell whose input is not a
// terminal ends; a running command stops where its store stays consistent,
// as on a failure, and says what the stop left; a command that cannot stop
// goes on, says so, and the next Ctrl-C ends the process; a script stops
// after its command, and a start-up script ends the shell.
//
// The signal itself is the program's (tests/ctrl-c drives the binary on a
// terminal); here a request is made as the signal thread makes it, before
// the command (its first check point stops it) or from another thread
// while the command waits.

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <streambuf>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "reasoning/MaterializationMonitor.h"
#include "shell/ShellCommand.h"
#include "storage/DataStoreType.h"
#include "util/FileDescriptorStreamBuffer.h"
#include "util/Interruption.h"
#include "tests/support/Waiting.h"
#include "ShellTestSupport.h"

namespace {

// A stream buffer that hands each write to append whole.
class AppendingStreamBuffer : public std::streambuf {

protected:

    virtual void append(const char* text, size_t length) = 0;

    int_type overflow(int_type character) override {
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            const char text = traits_type::to_char_type(character);
            append(&text, 1);
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char* text, std::streamsize length) override {
        append(text, static_cast<size_t>(length));
        return length;
    }

};

size_t countOccurrences(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t position = text.find(part); position != std::string::npos; position = text.find(part, position + part.size()))
        ++found;
    return found;
}

// What the shell prints from its thread, read by the test's thread.
class WatchedOutput : public AppendingStreamBuffer {

public:

    // True once the text has been printed that many times, within the
    // bound.
    bool waitFor(const std::string& text, size_t occurrences = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, GENEROUS_WAIT, [&]() { return countOccurrences(m_text, text) >= occurrences; });
    }

    std::string getText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:

    void append(const char* text, size_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(text, length);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;

};

// Commands that stand for a long one: "test-hold" cannot stop (it declares
// no safe point) and waits until the test lets it go; "test-hold-stoppable"
// can stop at any time and waits until let go or asked to stop;
// "test-hold-unchecked" can stop, but reaches no check point while it
// waits (a query that finds no answer for long). All say "holding" once
// they wait, and wait at most the generous bound.
class HoldCommand : public ShellCommand {

public:

    HoldCommand(const char* name, bool stoppable, bool checks = true) : ShellCommand(name), m_stoppable(stoppable), m_checks(checks) {
    }

    std::string getOneLineHelp() const override { return "test"; }

    void printHelpPage(std::ostream& output) const override { output << "test" << std::endl; }

    void execute(Shell& shell, Shell::ArgumentsTokenizer&) const override {
        std::optional<InterruptibleSection> section;
        if (m_stoppable)
            section.emplace();
        {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "holding" << std::endl;
        }
        std::unique_lock<std::mutex> lock(s_mutex);
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS_WAIT;
        // Looks at the request every few milliseconds: the request wakes
        // no condition variable.
        while (!s_released && !(m_stoppable && m_checks && isInterruptionDue()) && std::chrono::steady_clock::now() < deadline)
            s_changed.wait_for(lock, std::chrono::milliseconds(5));
        Shell::OutputProtector protector(shell);
        shell.getOutput() << (s_released ? "released" : "stopped") << std::endl;
    }

    static void release() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_released = true;
        s_changed.notify_all();
    }

    static void reset() {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_released = false;
    }

private:

    const bool m_stoppable;
    const bool m_checks;

    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_released = false;

};

const HoldCommand s_hold("test-hold", false);
const HoldCommand s_holdStoppable("test-hold-stoppable", true);
const HoldCommand s_holdUnchecked("test-hold-unchecked", true, false);

// "test-ctrl-c": a command during which Ctrl-C is pressed.
class CtrlCCommand : public ShellCommand {

public:

    CtrlCCommand() : ShellCommand("test-ctrl-c") {
    }

    std::string getOneLineHelp() const override { return "test"; }

    void printHelpPage(std::ostream& output) const override { output << "test" << std::endl; }

    void execute(Shell&, Shell::ArgumentsTokenizer&) const override {
        requestInterruption();
    }

};

const CtrlCCommand s_ctrlC;

// Ctrl-C in the middle of the first materialisation of a store of type
// "test-ctrl-c-during-mat" (a "seq" store otherwise): while the rules are
// applied to its STOPPING_PIVOT-th fact, when some facts have been derived.
class CtrlCDuringMaterializationStore : public ForwardingDataStore {

public:

    static constexpr uint64_t STOPPING_PIVOT = 100;

    explicit CtrlCDuringMaterializationStore(const DataStoreType& type) : ForwardingDataStore(newDataStore("seq", true)), m_type(type), m_interrupted(false) {
    }

    const DataStoreType& getType() const override { return m_type; }

    bool applyRules(MaterializationMonitor& monitor, bool stratify) override {
        if (m_interrupted)
            return m_store->applyRules(monitor, stratify);
        m_interrupted = true;
        InterruptingMonitor interruptingMonitor;
        return m_store->applyRules(interruptingMonitor, stratify);
    }

private:

    class InterruptingMonitor : public EmptyMaterializationMonitor {

    public:

        void currentTupleExtracted(const std::vector<ResourceID>&, const std::vector<uint32_t>&) override {
            if (++m_extracted == STOPPING_PIVOT)
                requestInterruption();
        }

    private:

        uint64_t m_extracted = 0;

    };

    const DataStoreType& m_type;
    bool m_interrupted;

};

const ForwardingDataStoreType<CtrlCDuringMaterializationStore> s_ctrlCDuringMaterializationStoreType("test-ctrl-c-during-mat");

// True once the reader has taken everything written to the pipe, within
// the bound.
bool waitUntilTaken(int readEnd) {
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        int unread = 0;
        if (::ioctl(readEnd, FIONREAD, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

const char FAMILY[] =
    "@prefix f: <http://f/> .\n"
    "f:anna f:parentOf f:bernd .\n"
    "f:bernd f:parentOf f:clara , f:dieter .\n";

const char GRANDPARENT_RULE[] = "<http://f/grandparentOf>(?x, ?z) :- <http://f/parentOf>(?x, ?y), <http://f/parentOf>(?y, ?z) .\n";

const char COUNT_QUERY[] = "run ! SELECT ?s ?p ?o WHERE { ?s ?p ?o }";

class CtrlCTest : public ShellTest {

protected:

    void SetUp() override {
        HoldCommand::reset();
        writeFile(m_root / "facts/family.ttl", FAMILY);
        writeFile(m_root / "dlog/family.dlog", GRANDPARENT_RULE);
    }

    void TearDown() override {
        clearInterruptionRequest();
    }

    // Runs the command with a Ctrl-C already made: it stops at its first
    // check point. Returns what it printed.
    std::string runInterrupted(const std::string& command) {
        requestInterruption();
        const std::string printed = withoutThrowLocations(run(command));
        clearInterruptionRequest();
        return printed;
    }

    // The line "Number of returned tuples: <n>" of the query of all triples.
    std::string countTriples() {
        const std::string printed = run(COUNT_QUERY);
        const size_t start = printed.find("Number of returned tuples: ");
        return start == std::string::npos ? printed : printed.substr(start, printed.find('\n', start) - start);
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

};

using CtrlCThreadTest = CtrlCTest;

// ---- The prompt and the loop

TEST_F(CtrlCThreadTest, AtThePromptTheInteractiveShellSaysHowToLeaveAndReadsOn) {
    int descriptors[2];
    ASSERT_EQ(0, ::pipe2(descriptors, O_CLOEXEC));
    FileDescriptorStreamBuffer inputBuffer(descriptors[0]);
    std::istream input(&inputBuffer);
    WatchedOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(input, output);
    shell.setInteractive(true);
    bool finished = false;
    std::thread loop([&]() { finished = shell.run(); });
    ASSERT_TRUE(outputBuffer.waitFor("> "));
    // What was typed of a line is dropped with it, once the shell has read
    // it (as a terminal delivers it: whole lines only).
    ASSERT_EQ(4, ::write(descriptors[1], "echo", 4));
    ASSERT_TRUE(waitUntilTaken(descriptors[0]));
    requestInterruption();
    ASSERT_TRUE(outputBuffer.waitFor(std::string(Shell::CTRL_C_AT_THE_PROMPT) + "\n> "));
    EXPECT_FALSE(isInterruptionRequested());
    const std::string rest = " alive\nquit\n";
    ASSERT_EQ(static_cast<ssize_t>(rest.size()), ::write(descriptors[1], rest.data(), rest.size()));
    loop.join();
    ::close(descriptors[0]);
    ::close(descriptors[1]);
    EXPECT_TRUE(finished);
    EXPECT_EQ("> \n" + std::string(Shell::CTRL_C_AT_THE_PROMPT) + "\n> Unknown command 'alive'.\n> ", outputBuffer.getText());
}

TEST_F(CtrlCThreadTest, AShellWhoseInputIsNotATerminalEndsAtCtrlC) {
    int descriptors[2];
    ASSERT_EQ(0, ::pipe2(descriptors, O_CLOEXEC));
    FileDescriptorStreamBuffer inputBuffer(descriptors[0]);
    std::istream input(&inputBuffer);
    WatchedOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(input, output);
    bool finished = true;
    std::thread loop([&]() { finished = shell.run(); });
    ASSERT_TRUE(outputBuffer.waitFor("> "));
    requestInterruption();
    loop.join();
    ::close(descriptors[0]);
    ::close(descriptors[1]);
    EXPECT_FALSE(finished);
    EXPECT_EQ("> The shell ends, since Ctrl-C stopped it while it read commands from an input that is not a terminal.\n", outputBuffer.getText());
}

TEST_F(CtrlCThreadTest, ACommandThatCannotStopGoesOnSaysSoAndTheNextCtrlCEndsTheProcess) {
    WatchedOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(m_input, output);
    EXPECT_EQ(Shell::INTERRUPTION_REQUESTED, shell.handleInterruptSignal()) << "no command runs";
    clearInterruptionRequest();
    std::istringstream script("test-hold\necho after\n");
    bool finished = true;
    std::thread loop([&]() { finished = shell.run(script, false, "s"); });
    ASSERT_TRUE(outputBuffer.waitFor("holding\n"));
    EXPECT_EQ(Shell::COMMAND_GOES_ON, shell.handleInterruptSignal());
    ASSERT_TRUE(outputBuffer.waitFor("The command 'test-hold' cannot stop safely and goes on; another Ctrl-C ends the shell, and the stores with it.\n"));
    EXPECT_EQ(Shell::END_THE_PROCESS, shell.handleInterruptSignal());
    HoldCommand::release();
    loop.join();
    EXPECT_FALSE(finished);
    // The script stops after the command all the same.
    EXPECT_EQ("holding\nThe command 'test-hold' cannot stop safely and goes on; another Ctrl-C ends the shell, and the stores with it.\nreleased\n"
              "Script \"s\" was stopped by Ctrl-C at line 1; the lines after it were not run.\n", outputBuffer.getText());
    // The next command starts afresh: its first Ctrl-C does not end the process.
    clearInterruptionRequest();
    HoldCommand::reset();
    std::istringstream again("test-hold\n");
    std::thread second([&]() { shell.run(again, false, "t"); });
    ASSERT_TRUE(outputBuffer.waitFor("holding\n", 2));
    EXPECT_EQ(Shell::COMMAND_GOES_ON, shell.handleInterruptSignal());
    HoldCommand::release();
    second.join();
}

// The first Ctrl-C says so when the command does not reach a check point
// within the shell's wait for one; the next ends the process.
TEST_F(CtrlCThreadTest, ACommandThatReachesNoCheckPointSaysSoAtTheFirstCtrlC) {
    WatchedOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(m_input, output);
    std::thread command([&]() { shell.executeCommand("test-hold-unchecked"); });
    ASSERT_TRUE(outputBuffer.waitFor("holding\n"));
    EXPECT_EQ(Shell::COMMAND_GOES_ON, shell.handleInterruptSignal());
    EXPECT_EQ("holding\nThe command 'test-hold-unchecked' has not reached a point where it can stop yet; another Ctrl-C ends the shell, and the stores with it.\n", outputBuffer.getText());
    EXPECT_EQ(Shell::END_THE_PROCESS, shell.handleInterruptSignal());
    HoldCommand::release();
    command.join();
}

TEST_F(CtrlCThreadTest, ACommandThatCanStopIsAskedOnceAndStops) {
    WatchedOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(m_input, output);
    std::thread command([&]() { shell.executeCommand("test-hold-stoppable"); });
    ASSERT_TRUE(outputBuffer.waitFor("holding\n"));
    EXPECT_EQ(Shell::INTERRUPTION_REQUESTED, shell.handleInterruptSignal());
    ASSERT_TRUE(outputBuffer.waitFor("stopped\n"));
    command.join();
    EXPECT_EQ("holding\nstopped\n", outputBuffer.getText());
}

TEST_F(CtrlCTest, AScriptStopsAfterItsCommandAndTheStartUpScriptEndsTheShell) {
    writeFile(m_root / "inner", "echo one\ntest-ctrl-c\necho two\n");
    writeFile(m_root / "outer", "exec inner\necho three\n");
    const std::string inner = m_root / "inner";
    const std::string outer = m_root / "outer";
    EXPECT_EQ("Executing script \"" + outer + "\".\nExecuting script \"" + inner + "\".\none\n"
              "Script \"" + inner + "\" was stopped by Ctrl-C at line 2; the lines after it were not run.\n"
              "Script \"" + outer + "\" was stopped by Ctrl-C at line 1; the lines after it were not run.\n", run("exec outer"));
    clearInterruptionRequest();
    // Repetitions and further scripts are not run either.
    EXPECT_EQ("Executing script \"" + inner + "\" 3 times.\none\n"
              "Script \"" + inner + "\" was stopped by Ctrl-C at line 2; the lines after it were not run.\n", run("exec 3 inner outer"));
    clearInterruptionRequest();
    std::istringstream input("echo never\n");
    std::ostringstream output;
    EXPECT_EQ(EXIT_STATUS_INTERRUPTED, runShell(inner, input, output));
    EXPECT_EQ("Executing script \"" + inner + "\".\none\n"
              "Script \"" + inner + "\" was stopped by Ctrl-C at line 2; the lines after it were not run.\n"
              "The shell ends, since Ctrl-C stopped the script that it was started with.\n", output.str());
}

// ---- Commands that stop

TEST_F(CtrlCTest, AnImportKeepsWhatItScheduledAndSaysHowMuch) {
    runAll({ "init seq", "import family.ttl" });
    EXPECT_EQ("Scheduling for addition data in file '" + (m_root / "dlog/family.dlog") + "' sequentially.\n"
              "The import was stopped by Ctrl-C; what it scheduled before stays: 0 data items were updated, of which 0 were unique.\n", runInterrupted("import family.dlog family.ttl"));
    EXPECT_EQ("Scheduling for addition data sequentially.\n"
              "The import was stopped by Ctrl-C; what it scheduled before stays: 0 data items were updated, of which 0 were unique.\n", runInterrupted("import ! <http://f/x> <http://f/y> <http://f/z> ."));
    run("mat");
    EXPECT_EQ("Number of returned tuples: 3", countTriples());
}

TEST_F(CtrlCThreadTest, AnImportWaitingForItsInputStopsAndKeepsTheFilesBefore) {
    const std::string fifoName = m_root / "facts/fifo.nt";
    ASSERT_EQ(0, ::mkfifo(fifoName.c_str(), 0600));
    run("init seq");
    std::string printed;
    std::thread command([&]() { printed = run("import family.ttl fifo.nt family.dlog"); });
    const int writer = openFIFOOnceRead(fifoName);
    requestInterruption();
    command.join();
    clearInterruptionRequest();
    ASSERT_NE(-1, writer);
    ::close(writer);
    EXPECT_TRUE(contains(printed, "3 data items were updated, of which 3 were unique.\nScheduling for addition data in file '" + fifoName + "' sequentially.\n"
                                  "The import was stopped by Ctrl-C; what it scheduled before stays: 0 data items were updated, of which 0 were unique.\n")) << printed;
    EXPECT_FALSE(contains(printed, "family.dlog")) << printed;
    run("mat");
    EXPECT_EQ("Number of returned tuples: 3", countTriples());
}

TEST_F(CtrlCTest, AFirstMaterializationIsRolledBackAndLeavesTheRulesOpen) {
    runAll({ "init seq", "import family.ttl family.dlog", "set output out" });
    EXPECT_EQ("Materializing rules on 1 thread using the counting algorithm.\n"
              "Materialization has been stopped by Ctrl-C; the store is as it was before it.\n"
              "No materialization has succeeded yet, so the rules are not fixed: 'import - <file>' removes the rules of a file.\n", runInterrupted("mat"));
    EXPECT_EQ("Number of returned tuples: 0", countTriples());
    EXPECT_TRUE(contains(run("import - family.dlog"), "1 data items were updated, of which 1 were unique.")) << "the rule could not be removed";
    run("mat");
    EXPECT_EQ("Number of returned tuples: 3", countTriples());
}

TEST_F(CtrlCTest, ALaterMaterializationIsRolledBackAndTheNextOneCompletesIt) {
    runAll({ "init seq", "import family.ttl family.dlog", "mat", "set output out", "import ! <http://f/dieter> <http://f/parentOf> <http://f/emil> ." });
    EXPECT_EQ("Materializing rules on 1 thread using the counting algorithm.\n"
              "Materialization has been stopped by Ctrl-C; the store is as it was before it.\n", runInterrupted("mat"));
    EXPECT_EQ("Number of returned tuples: 5", countTriples());
    run("mat");
    EXPECT_EQ("Number of returned tuples: 7", countTriples());
}

// The triples that a stopped run derived leave the store with their slots,
// so the stored count is what it was before that run.
TEST_F(CtrlCTest, TheTriplesOfAStoppedRunLeaveWithTheirSlots) {
    std::string chain;
    for (int index = 0; index < 400; ++index)
        chain += "<http://f/p" + std::to_string(index) + "> <http://f/parentOf> <http://f/p" + std::to_string(index + 1) + "> .\n";
    writeFile(m_root / "facts/chain.nt", chain);
    runAll({ "init test-ctrl-c-during-mat", "import chain.nt family.dlog" });
    const std::string stopped = withoutThrowLocations(run("mat"));
    clearInterruptionRequest();
    ASSERT_NE(std::string::npos, stopped.find("Materialization has been stopped by Ctrl-C; the store is as it was before it.\n")) << stopped;
    EXPECT_EQ(400u, getTripleCount()) << "the stopped run's triples kept their slots";
    const std::string completed = run("mat");
    EXPECT_NE(std::string::npos, completed.find("Total number of stored triples: 400 -> 799.\n")) << completed;
    EXPECT_NE(std::string::npos, completed.find("The number of IDB triples:      0 -> 799.\n")) << completed;
}

TEST_F(CtrlCTest, AQueryStopsItsAnswersAndSaysTheyAreIncomplete) {
    runAll({ "init seq", "import family.ttl", "mat", "set output out" });
    const std::string printed = runInterrupted(COUNT_QUERY);
    EXPECT_TRUE(contains(printed, "Number of returned tuples: 1\nTotal number of answers:   1\n")) << printed;
    EXPECT_TRUE(contains(printed, "The query was stopped by Ctrl-C, so its answers are incomplete.\n")) << printed;
    // Further query files are not run.
    writeFile(m_root / "queries/q.sparql", "SELECT ?s WHERE { ?s ?p ?o }");
    const std::string files = runInterrupted("run q.sparql q.sparql");
    EXPECT_EQ(files.find("SELECT ?s WHERE"), files.rfind("SELECT ?s WHERE")) << files;
    EXPECT_EQ("Number of returned tuples: 3", countTriples());
}

TEST_F(CtrlCTest, SavesAndExportsLeaveTheirFilesAsTheyWere) {
    runAll({ "init seq", "import family.ttl", "mat" });
    writeFile(m_root / "stores/old.dat", "old store");
    writeFile(m_root / "facts/old.ttl", "old export");
    EXPECT_EQ("Saving the data store into formatted file '" + (m_root / "stores/old.dat") + "'.\nThe save was stopped by Ctrl-C, so the file '" + (m_root / "stores/old.dat") + "' is as it was.\n", runInterrupted("fsave old.dat"));
    EXPECT_TRUE(contains(runInterrupted("usave old.dat"), "The save was stopped by Ctrl-C, so the file '" + (m_root / "stores/old.dat") + "' is as it was.\n"));
    EXPECT_EQ("Exporting data into file '" + (m_root / "facts/old.ttl") + "' in format with name 'Turtle'.\nThe export was stopped by Ctrl-C, so the file '" + (m_root / "facts/old.ttl") + "' is as it was.\n", runInterrupted("export old.ttl"));
    EXPECT_EQ("old store", readFile(m_root / "stores/old.dat"));
    EXPECT_EQ("old export", readFile(m_root / "facts/old.ttl"));
    EXPECT_EQ((std::vector<std::string>{ "old.dat" }), listFolder(m_root / "stores"));
    EXPECT_EQ((std::vector<std::string>{ "family.ttl", "old.ttl" }), listFolder(m_root / "facts"));
    // Without Ctrl-C the same commands write.
    run("fsave old.dat");
    EXPECT_NE("old store", readFile(m_root / "stores/old.dat"));
}

TEST_F(CtrlCTest, ALoadLeavesTheCurrentStoreAndASleepEndsAtOnce) {
    runAll({ "init seq", "import family.ttl", "mat", "fsave s.dat", "init seq", "set output out" });
    EXPECT_EQ("The load was stopped by Ctrl-C; the current data store was left unchanged.\n", runInterrupted("load s.dat"));
    EXPECT_EQ("Number of returned tuples: 0", countTriples());
    // Ten minutes, were it not stopped.
    EXPECT_EQ("The sleep was stopped by Ctrl-C.\n", runInterrupted("sleep 600000"));
    run("load s.dat");
    EXPECT_EQ("Number of returned tuples: 3", countTriples());
}

// Opening a FIFO waits for its writer, which may never come, and then for
// what it writes: every reader that opens one stops at Ctrl-C during that
// wait (made here once the writer has come, writing nothing), and the
// shell and the store go on.
TEST_F(CtrlCThreadTest, EveryReaderThatWaitsForTheWriterOfAFIFOStops) {
    struct Case {
        std::string command;
        const char* fifo;       // of the root
        const char* printed;    // what the command prints once stopped
    };
    const std::vector<Case> cases{
        // The shell's loop says that these were stopped.
        { "run fifo", "queries/fifo", "" },
        { "analyze fifo", "queries/fifo", "" },
        { "exec fifo", "fifo", "" },
        { "load fifo", "stores/fifo", "The command was stopped by Ctrl-C.\n" },
        { "owlim-rules fifo", "dlog/fifo", "The command was stopped by Ctrl-C.\n" },
        { "decompose fifo out.dlog", "dlog/fifo", "The command was stopped by Ctrl-C.\n" },
        { "sample 1 c 1 \"" + (m_root / "facts/fifo") + "\"", "facts/fifo", "The command was stopped by Ctrl-C.\n" },
        { "server 0 occurrences fifo", "facts/fifo", "The command was stopped by Ctrl-C.\n" },
    };
    for (const char* name : { "queries/fifo", "facts/fifo", "dlog/fifo", "stores/fifo", "fifo" })
        ASSERT_EQ(0, ::mkfifo((m_root / name).c_str(), 0600)) << name;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.command);
        runAll({ "init seq noeq", "import family.ttl", "mat", "set output out" });
        if (testCase.command.starts_with("server"))
            run("server 0 init 1 1");
        std::string printed;
        std::thread command([&]() { printed = withoutThrowLocations(run(testCase.command)); });
        const int writer = openFIFOOnceRead(m_root / testCase.fifo);
        requestInterruption();
        command.join();
        clearInterruptionRequest();
        ASSERT_NE(-1, writer);
        ::close(writer);
        EXPECT_TRUE(printed.ends_with(testCase.printed)) << printed;
        // Nothing waited for the writer until the bound of a stalled write.
        EXPECT_FALSE(contains(printed, "Nothing was written into the FIFO")) << printed;
        EXPECT_FALSE(contains(printed, "Executing script")) << printed;
        EXPECT_EQ("Number of returned tuples: 3", countTriples());
        run("server 0 stop");
    }
}

}

namespace {

// An output whose first write of an answer (a line that names one of the
// test's IRIs) waits until the test opens it, as a terminal held with
// Ctrl-S or a pipe left unread makes the shell wait.
class GatedAnswerOutput : public AppendingStreamBuffer {

public:

    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, GENEROUS_WAIT, [&]() { return m_held; });
    }

    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    std::string getText() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:

    void append(const char* text, size_t length) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_text.append(text, length);
        if (!m_held && m_text.find("<http://x/a") != std::string::npos) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&]() { return m_open; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_held = false;
    bool m_open = false;

};

// A lone node server of a shell that prints into the buffer, over that
// many instances of each of the classes A and B, ready, its answers going
// to the shell's output.
void startLoneNodeServer(const ScratchRoot& root, int count, Shell& shell, GatedAnswerOutput& outputBuffer) {
    std::string data;
    for (int index = 0; index < count; ++index)
        data += "<http://x/a" + std::to_string(index) + "> a <http://x/A> .\n<http://x/b" + std::to_string(index) + "> a <http://x/B> .\n";
    writeFile(root / "facts/classes.nt", data);
    shell.setRootDirectory(root.getPath());
    for (const char* const command : { "init seq noeq", "import classes.nt", "mat", "server 0 init 2 1", "server 0 set 0 localhost 0", "server 0 start", "server 0 waitready", "set output out" })
        shell.executeCommand(command);
    EXPECT_NE(std::string::npos, outputBuffer.getText().find("Node server '0' is ready to answer queries.\n")) << outputBuffer.getText();
}

}

// Ctrl-C while a node server's query waits for the shell's output: the
// query stops between two answers, whatever waited for the output (here
// every answer of a whole result, so that the server has nothing to stop
// and goes on), and is interrupted, not reported whole.
TEST_F(CtrlCThreadTest, ANodeServerQueryStopsBetweenTwoAnswersOfTheShellsOutput) {
    std::istringstream input;
    GatedAnswerOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(input, output);
    startLoneNodeServer(m_root, 40, shell, outputBuffer);
    ASSERT_FALSE(HasFailure());
    std::thread command([&]() { shell.executeCommand("server 0 run ! SELECT ?x ?y WHERE { ?x a <http://x/A> . ?y a <http://x/B> }"); });
    ASSERT_TRUE(outputBuffer.waitUntilHeld()) << outputBuffer.getText();
    requestInterruption();
    outputBuffer.open();
    command.join();
    clearInterruptionRequest();
    const std::string printed = outputBuffer.getText();
    EXPECT_TRUE(contains(printed, "Query interrupted.\n")) << printed.substr(0, 2000);
    EXPECT_FALSE(contains(printed, "Query evaluation took")) << printed.substr(0, 2000);
    // The answer that the output held, at most.
    EXPECT_LE(countOccurrences(printed, "<http://x/a"), 1u) << printed.substr(0, 2000);
    shell.executeCommand("server 0 stop");
}

namespace {

// Every thread of the process but the calling one sleeps: the node server
// has nothing left to do but wait for the output.
bool isEveryOtherThreadAsleep() {
    const pid_t self = getCurrentThreadID();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t threadID = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (threadID != self && !isSleeping(threadID))
            return false;
    }
    return true;
}

}

// Ctrl-C once every answer of a node server's query has arrived, while they
// wait for the shell's output: the query ends as interrupted, and the node
// server, which has nothing to end early, goes on and answers the next
// query. Only a query whose answers have not all arrived is ended by
// stopping the server.
TEST_F(CtrlCThreadTest, ANodeServerQueryWhoseAnswersHaveAllArrivedEndsWithoutAStop) {
    std::istringstream input;
    GatedAnswerOutput outputBuffer;
    std::ostream output(&outputBuffer);
    Shell shell(input, output);
    startLoneNodeServer(m_root, 30, shell, outputBuffer);
    ASSERT_FALSE(HasFailure());
    std::thread command([&]() { shell.executeCommand("server 0 run ! SELECT ?x ?y WHERE { ?x a <http://x/A> . ?y a <http://x/B> }"); });
    ASSERT_TRUE(outputBuffer.waitUntilHeld()) << outputBuffer.getText();
    // The 900 answers wait for the output, which holds the first.
    ASSERT_TRUE(waitUntil(isEveryOtherThreadAsleep));
    requestInterruption();
    // The command has looked at Ctrl-C while the output holds the answer
    // (which looks at nothing).
    ASSERT_TRUE(waitUntil([]() { return hasInterruptionBeenSeen(); }));
    outputBuffer.open();
    command.join();
    clearInterruptionRequest();
    const std::string printed = outputBuffer.getText();
    EXPECT_TRUE(contains(printed, "Query interrupted.\n")) << printed.substr(0, 2000);
    EXPECT_FALSE(contains(printed, "Ctrl-C stops node server")) << printed.substr(0, 2000);
    EXPECT_FALSE(contains(printed, "has been terminated")) << printed.substr(0, 2000);
    EXPECT_FALSE(contains(printed, "Query evaluation took")) << printed.substr(0, 2000);
    EXPECT_LE(countOccurrences(printed, "<http://x/a"), 1u) << printed.substr(0, 2000);
    shell.executeCommand("set output null");
    shell.executeCommand("server 0 run ! SELECT ?x ?y WHERE { ?x a <http://x/A> . ?y a <http://x/B> }");
    EXPECT_TRUE(contains(outputBuffer.getText().substr(printed.size()), "it returned 900 answers.")) << outputBuffer.getText().substr(printed.size(), 2000);
    shell.executeCommand("server 0 stop");
}
