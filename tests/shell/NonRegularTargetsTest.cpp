// fsave, usave, export and the answers of a node-server query into targets
// that are not regular files: a FIFO and a character device are written into
// and stay what they are; other targets are refused before anything is
// written. A FIFO without a reader is refused at once, a reader that stops
// taking bytes ends the command after the stalled-write timeout, one that
// goes away fails it, and one that keeps reading slowly is served; import
// and load of a FIFO that nothing is written into give up after the same
// timeout, and what a writer writes is imported; meanwhile
// the endpoint answers from a parallel store, and the store stays as it was.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "EndPointTestSupport.h"
#include "tests/support/HTTPTestClient.h"
#include "ShellTestSupport.h"
#include "tests/support/FIFOReader.h"
#include "tests/support/TextComparison.h"
#include "tests/support/Waiting.h"
#include "util/FileDescriptorOutputStream.h"

namespace {

struct WritingCommand {
    const char* name;
    const char* arguments;      // after the file name
};

// Each writes into a file named by its first argument.
const WritingCommand WRITING_COMMANDS[] = {
    { "fsave", "" },
    { "usave", "" },
    { "export", " \"N-Triples\"" },
};

// A stalled-write timeout that a reader that keeps reading never reaches,
// however busy the machine.
constexpr uint64_t GENEROUS_TIMEOUT_MILLISECONDS = std::chrono::milliseconds(GENEROUS_WAIT).count();

// The helpers of both fixtures, over the shell test they extend. The
// stalled-write timeout is the fixture's: generous unless a test shortens
// it, and set back at the end.
template<class ShellFixture>
class WritingTargetsTest : public ShellFixture {

protected:

    WritingTargetsTest() : m_previousTimeout(FileDescriptorOutputStream::getStalledWriteTimeout()) {
        FileDescriptorOutputStream::setStalledWriteTimeout(GENEROUS_TIMEOUT_MILLISECONDS);
    }

    ~WritingTargetsTest() override {
        FileDescriptorOutputStream::setStalledWriteTimeout(m_previousTimeout);
    }

    static std::string commandFor(const WritingCommand& command, const std::string& fileName) {
        return std::string(command.name) + " \"" + fileName + "\"" + command.arguments;
    }

    // What the command writes into a regular file.
    std::string writeRegularFile(const WritingCommand& command) {
        const std::string fileName = this->m_root / (std::string("output/regular-") + command.name);
        this->run(commandFor(command, fileName));
        return readFile(fileName);
    }

    static struct stat statusOf(const std::string& fileName) {
        struct stat status {};
        EXPECT_EQ(0, ::lstat(fileName.c_str(), &status)) << fileName;
        return status;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    const uint64_t m_previousTimeout;

};

class NonRegularTargetsTest : public WritingTargetsTest<ShellTest> {

protected:

    NonRegularTargetsTest() {
        run("init seq");
        addTriple("http://e/a", "http://e/p", "http://e/b");
        addTriple("http://e/b", "http://e/p", "http://e/c");
    }

};

TEST_F(NonRegularTargetsTest, AFIFOIsWrittenIntoAndStaysAFIFO) {
    const std::string fifo = m_root / "output/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const WritingCommand& command : WRITING_COMMANDS) {
        const std::string expected = writeRegularFile(command);
        ASSERT_FALSE(expected.empty()) << command.name;
        FIFOReader reader(fifo);
        const std::string printed = run(commandFor(command, fifo));
        const std::string read = reader.finish();
        EXPECT_SAME_TEXT(read, expected) << command.name << "\n" << printed;
        EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode)) << command.name;
        EXPECT_TRUE(contains(printed, " took ")) << printed;
    }
    // No temporary file was made beside it.
    EXPECT_EQ((std::vector<std::string>{ "pipe", "regular-export", "regular-fsave", "regular-usave" }), listFolder(m_root / "output"));
    // What went through the FIFO loads.
    FIFOReader reader(fifo);
    run(commandFor(WRITING_COMMANDS[0], fifo));
    writeFile(m_root / "stores/copy.dat", reader.finish());
    runAll({ "drop", "load copy.dat" });
    ASSERT_NE(nullptr, m_shell.getActiveDataStore());
    EXPECT_EQ(2u, getTripleCount());
}

// The answers of a node-server query go into a FIFO as they come; a query
// that does not complete cannot take them back, says so with the count of
// the answers that the FIFO got, and leaves the FIFO where it is.
TEST_F(NonRegularTargetsTest, AnIncompleteNodeServerQueryLeavesAFIFOInPlace) {
    const std::string fifo = m_root / "output/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    runAll({ "init seq noeq", "server 0 init 1 1", "server 0 set 0 localhost 0", "server 0 start", "server 0 waitready", "set output \"" + fifo + "\"" });
    FIFOReader reader(fifo);
    const std::string printed = run("server 0 run ! SELECT ?x WHERE { ?x ?p ?y OPTIONAL { ?y ?q ?z } }");
    reader.finish();
    EXPECT_TRUE(contains(printed, "There was an error evaluating the query.\n")) << printed;
    EXPECT_TRUE(contains(printed, "The answers written to the output file '" + fifo + "' are incomplete: it got 0 whole answers.\n")) << printed;
    EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode));
    EXPECT_EQ(std::vector<std::string>{ "pipe" }, listFolder(m_root / "output"));
    run("server 0 stop");
}

// Answers into a FIFO that nobody reads: the open would wait for a reader
// for as long as none comes, so the query is refused at once, the FIFO
// stays, and once a reader is there the answers reach it.
TEST_F(NonRegularTargetsTest, QueryAnswersIntoAFIFOWithoutAReaderAreRefusedAtOnce) {
    const std::string fifo = m_root / "output/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    runAll({ "init seq", "import ! <http://ex.org/a> <http://ex.org/p> <http://ex.org/b> .", "mat", "set output \"" + fifo + "\"" });
    const std::string refused = run("run ! SELECT ?x WHERE { ?x ?p ?y }");
    EXPECT_TRUE(contains(refused, "Cannot open output file \"" + fifo + "\" for writing.\nThe FIFO '" + fifo + "' has no reader, so it cannot be written.\n")) << refused;
    EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode));
    FIFOReader reader(fifo);
    const std::string printed = run("run ! SELECT ?x WHERE { ?x ?p ?y }");
    EXPECT_TRUE(contains(reader.finish(), "http://ex.org/a")) << printed;
    EXPECT_EQ(std::vector<std::string>{ "pipe" }, listFolder(m_root / "output"));
}

// Device nodes of the test's own, made as the system's null and full
// devices are (which takes root, and a file system that allows devices).
TEST_F(NonRegularTargetsTest, ACharacterDeviceIsWrittenIntoAndAFullOneReportsTheFailure) {
    const std::string null = m_root / "output/null";
    const std::string full = m_root / "output/full";
    if (::mknod(null.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 || ::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here (error " << errno << ")";
    const int probe = ::open(null.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe == -1)
        GTEST_SKIP() << "the device nodes cannot be opened here (error " << errno << ")";
    ::close(probe);
    struct Case {
        const WritingCommand& command;
        const char* failure;        // printed when the full device refuses the write
    };
    const Case cases[] = {
        { WRITING_COMMANDS[0], "Cannot save the data store.\nRDFStoreException: I/O error 28: No space left on device" },
        { WRITING_COMMANDS[1], "The store could not be saved.\nRDFStoreException: I/O error 28: No space left on device" },
        { WRITING_COMMANDS[2], "Error while executing command." },
    };
    for (const Case& testCase : cases) {
        const std::string written = run(commandFor(testCase.command, null));
        EXPECT_TRUE(contains(written, " took ")) << written;
        const std::string refused = run(commandFor(testCase.command, full));
        EXPECT_TRUE(contains(refused, testCase.failure)) << refused;
        EXPECT_FALSE(contains(refused, " took ")) << refused;
        for (const auto& [fileName, minor] : { std::pair{ null, 3u }, std::pair{ full, 7u } }) {
            const struct stat status = statusOf(fileName);
            EXPECT_TRUE(S_ISCHR(status.st_mode)) << testCase.command.name << " " << fileName;
            EXPECT_EQ(makedev(1, minor), status.st_rdev) << testCase.command.name << " " << fileName;
        }
    }
    EXPECT_EQ((std::vector<std::string>{ "full", "null" }), listFolder(m_root / "output"));
}

TEST_F(NonRegularTargetsTest, AFolderIsRefusedBeforeAnythingIsWritten) {
    const std::string folder = m_root / "output/folder";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    writeFile(folder + "/inside", "kept");
    const std::string refusal = "The file '" + folder + "' is not a regular file, a FIFO or a character device, so it cannot be written.";
    EXPECT_TRUE(contains(run(commandFor(WRITING_COMMANDS[0], folder)), "Cannot open the specified file.\nRDFStoreException: " + refusal));
    EXPECT_TRUE(contains(run(commandFor(WRITING_COMMANDS[1], folder)), "The specified file could not be opened.\nRDFStoreException: " + refusal));
    EXPECT_TRUE(contains(run(commandFor(WRITING_COMMANDS[2], folder)), "'N-Triples'.\n" + refusal + "\n"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ((std::vector<std::string>{ "inside" }), listFolder(folder));
    EXPECT_EQ("kept", readFile(folder + "/inside"));
    EXPECT_EQ((std::vector<std::string>{ "folder" }), listFolder(m_root / "output"));
}

// A "par-complex-nn" store whose files and export are several times the
// 64 KiB a FIFO holds, an endpoint over it, and a FIFO beside it.
class FIFOReaderTest : public WritingTargetsTest<EndPointTest> {

protected:

    static constexpr size_t NUMBER_OF_TRIPLES = 10000;

    // The endpoint's requests wait for the store for up to this long, so
    // that one that waits for a save gets its answer once the save ends.
    static constexpr uint64_t REQUEST_TIME_LIMIT_MILLISECONDS = GENEROUS_TIMEOUT_MILLISECONDS;

    FIFOReaderTest() : m_fifo(m_root / "output/pipe") {
        run("init par-complex-nn");
        for (size_t index = 0; index < NUMBER_OF_TRIPLES; ++index)
            addTriple("http://ex.org/s" + std::to_string(index), "http://ex.org/p", "http://ex.org/o" + std::to_string(index));
        EXPECT_EQ(0, ::mkfifo(m_fifo.c_str(), 0600));
        m_port = start(REQUEST_TIME_LIMIT_MILLISECONDS, 0);
    }

    ~FIFOReaderTest() override {
        run("endpoint stop");
    }

    // The one answer of a query of one triple of the store, through the
    // endpoint, as CSV; the status code when it is not 200.
    std::string askEndPoint() {
        const HTTPResponse response = getQuery(m_port, "SELECT ?o WHERE { <http://ex.org/s7> <http://ex.org/p> ?o }", "csv");
        return response.statusCode == 200 ? response.body : "status " + std::to_string(response.statusCode);
    }

    static constexpr const char* EXPECTED_ANSWER = "o\r\nhttp://ex.org/o7\r\n";

    // The FIFO is still one, the output folder holds nothing else, and the
    // store holds what it held.
    void expectFIFOAndStoreAsTheyWere(const std::string& what) {
        EXPECT_TRUE(S_ISFIFO(statusOf(m_fifo).st_mode)) << what;
        EXPECT_EQ(NUMBER_OF_TRIPLES, getTripleCount()) << what;
        EXPECT_EQ(EXPECTED_ANSWER, askEndPoint()) << what;
    }

    const std::string m_fifo;
    uint16_t m_port = 0;

};

TEST_F(FIFOReaderTest, AFIFOWithoutAReaderIsRefusedAtOnce) {
    // A compressed name is opened as the output of its command; it is
    // refused in the same way, and no command is left behind.
    const std::string compressedFIFO = m_root / "output/pipe.gz";
    ASSERT_EQ(0, ::mkfifo(compressedFIFO.c_str(), 0600));
    for (const std::string& fifo : { m_fifo, compressedFIFO })
        for (const WritingCommand& command : WRITING_COMMANDS) {
            const std::string what = std::string(command.name) + " " + fifo;
            const std::string printed = run(commandFor(command, fifo));
            EXPECT_TRUE(contains(printed, "The FIFO '" + fifo + "' has no reader, so it cannot be written.")) << what << "\n" << printed;
            EXPECT_FALSE(contains(printed, " took ")) << what << "\n" << printed;
            EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode)) << what;
            expectFIFOAndStoreAsTheyWere(what);
        }
    EXPECT_EQ((std::vector<std::string>{ "pipe", "pipe.gz" }), listFolder(m_root / "output"));
}

// A reader that takes nothing: each command writes until the FIFO is full
// and gives up once the reader has taken nothing for the timeout, keeping
// the store. A client asks the endpoint as the command starts, and is
// answered whenever its request comes: during an export, which holds the
// store shared, at once; during a save, which holds it exclusively, once
// the save has given up.
TEST_F(FIFOReaderTest, AStalledReaderEndsTheCommandAfterTheTimeoutAndTheStoreAnswers) {
    FileDescriptorOutputStream::setStalledWriteTimeout(2000);
    for (const WritingCommand& command : WRITING_COMMANDS) {
        FIFOReader reader(m_fifo, { .stopAfter = 0 });
        std::string answerMeanwhile;
        std::thread client([&]() {
            answerMeanwhile = askEndPoint();
        });
        const Clock::time_point start = Clock::now();
        const std::string printed = run(commandFor(command, m_fifo));
        const double seconds = secondsSince(start);
        client.join();
        EXPECT_EQ(0u, reader.finish().size()) << command.name;
        EXPECT_TRUE(contains(printed, "The reader has taken nothing for 2 s, so the write was given up.")) << command.name << "\n" << printed;
        EXPECT_FALSE(contains(printed, " took ")) << command.name << "\n" << printed;
        EXPECT_GE(seconds, 1.9) << command.name;
        EXPECT_EQ(EXPECTED_ANSWER, answerMeanwhile) << command.name;
        expectFIFOAndStoreAsTheyWere(command.name);
    }
    EXPECT_EQ((std::vector<std::string>{ "pipe" }), listFolder(m_root / "output"));
}

// An export that waits for its reader holds the store shared: the endpoint
// answers while it waits. The reader takes 64 KiB, so the export is under
// way, and then nothing, so it cannot end (the timeout is generous) until
// the reader goes away, after the answer, which fails the export.
TEST_F(FIFOReaderTest, WhileAnExportWaitsForItsReaderTheEndpointAnswers) {
    const WritingCommand& exportCommand = WRITING_COMMANDS[2];
    FIFOReader reader(m_fifo, { .stopAfter = 65536 });
    std::atomic<bool> commandEnded(false);
    std::string answer;
    bool answeredWhileRunning = false;
    std::thread client([&]() {
        if (!reader.waitUntilStopped(GENEROUS_WAIT))
            return;
        answer = askEndPoint();
        answeredWhileRunning = !commandEnded.load();
        reader.finish();
    });
    const std::string printed = run(commandFor(exportCommand, m_fifo));
    commandEnded.store(true);
    client.join();
    EXPECT_EQ(65536u, reader.finish().size());
    EXPECT_EQ(EXPECTED_ANSWER, answer);
    EXPECT_TRUE(answeredWhileRunning);
    EXPECT_TRUE(contains(printed, "Cannot write the file '")) << printed;
    EXPECT_FALSE(contains(printed, " took ")) << printed;
    expectFIFOAndStoreAsTheyWere(exportCommand.name);
}

// A reader that pauses often, but never for as long as the timeout, gets
// every byte.
TEST_F(FIFOReaderTest, ASlowReaderThatKeepsReadingIsServed) {
    for (const WritingCommand& command : WRITING_COMMANDS) {
        const std::string expected = writeRegularFile(command);
        ASSERT_GT(expected.size(), 4u * 65536u) << command.name;
        FIFOReader reader(m_fifo, { .pause = std::chrono::milliseconds(20), .readSize = 65536 });
        const std::string printed = run(commandFor(command, m_fifo));
        const std::string read = reader.finish();
        EXPECT_SAME_TEXT(read, expected) << command.name << "\n" << printed;
        EXPECT_TRUE(contains(printed, " took ")) << command.name << "\n" << printed;
        expectFIFOAndStoreAsTheyWere(command.name);
    }
}

// Without a reader the write fails with EPIPE; the process, which would
// have been ended by SIGPIPE, goes on.
TEST_F(FIFOReaderTest, AReaderThatGoesAwayFailsTheCommandAndTheShellGoesOn) {
    const char* const failures[] = { "Cannot save the data store.", "The store could not be saved.", "Cannot write the file '" };
    for (size_t index = 0; index < std::size(WRITING_COMMANDS); ++index) {
        const WritingCommand& command = WRITING_COMMANDS[index];
        FIFOReader reader(m_fifo, { .stopAfter = 65536, .closeAtStop = true });
        const std::string printed = run(commandFor(command, m_fifo));
        EXPECT_EQ(65536u, reader.finish().size()) << command.name;
        EXPECT_TRUE(contains(printed, failures[index])) << command.name << "\n" << printed;
        EXPECT_FALSE(contains(printed, " took ")) << command.name << "\n" << printed;
        expectFIFOAndStoreAsTheyWere(command.name);
    }
}

// ---- FIFOs read by import and load

// import and load open a FIFO without waiting for a writer. Nothing is
// written into it: each gives up once the timeout has passed, saying so.
// Meanwhile a client asks the endpoint again and again: an import holds
// the store exclusively while it waits, so the requests that came meanwhile
// are answered once it has given up; a load holds nothing, so they are
// answered at once. The store stays as it was.
TEST_F(FIFOReaderTest, ImportAndLoadOfAFIFOThatNothingIsWrittenIntoGiveUpAfterTheTimeout) {
    FileDescriptorOutputStream::setStalledWriteTimeout(2000);
    for (const char* commandName : { "import", "load" }) {
        std::atomic<bool> commandEnded(false);
        std::vector<std::string> answers;
        std::thread client([&]() {
            bool ended;
            do {
                ended = commandEnded.load();
                answers.push_back(askEndPoint());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } while (!ended);
        });
        const Clock::time_point start = Clock::now();
        const std::string printed = run(std::string(commandName) + " \"" + m_fifo + "\"");
        const double seconds = secondsSince(start);
        commandEnded.store(true);
        client.join();
        EXPECT_TRUE(contains(printed, "Nothing was written into the FIFO '" + m_fifo + "' for 2 s, so it was not read.")) << commandName << "\n" << printed;
        EXPECT_GE(seconds, 1.9) << commandName;
        EXPECT_LT(seconds, 60.0) << commandName;
        ASSERT_FALSE(answers.empty()) << commandName;
        for (const std::string& answer : answers)
            EXPECT_EQ(EXPECTED_ANSWER, answer) << commandName;
        expectFIFOAndStoreAsTheyWere(commandName);
    }
}

// What a writer writes into the FIFO while the import waits is imported.
TEST_F(FIFOReaderTest, ImportReadsAFIFOThatAWriterWritesInto) {
    // Generous: the writer opens at once.
    FileDescriptorOutputStream::setStalledWriteTimeout(60000);
    std::thread writer([this]() {
        std::ofstream output(m_fifo, std::ios::binary);
        for (size_t index = 0; index < 1000; ++index)
            output << "<http://ex.org/new" << index << "> <http://ex.org/p> <http://ex.org/o" << index << "> .\n";
    });
    const std::string printed = run("import \"" + m_fifo + "\"");
    writer.join();
    EXPECT_TRUE(contains(printed, "1000 data items were updated, of which 1000 were unique.")) << printed;
    run("mat");
    EXPECT_EQ(NUMBER_OF_TRIPLES + 1000, getTripleCount());
}

}
