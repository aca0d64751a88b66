// The one output target of the shell's commands, by kind of target: a
// regular file (replaced only when whole, kept when a write fails), a FIFO
// without a reader (refused at once), a FIFO whose reader stops taking
// bytes (given up after the stalled-write timeout while the endpoint
// answers) and a compressed name (written through its command). Each kind
// runs through a table of commands that write through the target: export,
// fsave, the answers of run (the variable "output") and decompose, each
// with its own failure line and the target's reason below it.

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "EndPointTestSupport.h"
#include "ShellTestSupport.h"
#include "tests/support/FIFOReader.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/HTTPTestClient.h"
#include "tests/support/ReadThroughFile.h"
#include "tests/support/TextComparison.h"
#include "tests/support/Waiting.h"
#include "util/File.h"
#include "util/FileDescriptorOutputStream.h"

namespace {

// A command that writes a file through the target.
struct TargetCommand {
    const char* name;
    // The lines that write the target.
    std::vector<std::string> (*lines)(const std::string& target);
    // Printed only once the whole file was written.
    const char* completion;
    // The command's own lines when the target cannot be opened, before the
    // target's reason.
    std::string (*openFailure)(const std::string& target);
    // The command's own lines when a write fails, before the reason.
    std::string (*writeFailure)(const std::string& target);
    // True: a failure keeps the earlier file; false: the file holds what was
    // written, and the command says that it is incomplete.
    bool keepsTheEarlierFile;
};

std::string quoted(const std::string& target) {
    return "\"" + target + "\"";
}

const TargetCommand TARGET_COMMANDS[] = {
    {
        "export",
        [](const std::string& target) { return std::vector<std::string>{ "export " + quoted(target) + " N-Triples" }; },
        "Exporting data took ",
        [](const std::string&) { return std::string(); },
        [](const std::string& target) { return "Error while executing command.\nRDFStoreException: Cannot write the file '" + target + "'.\n    RDFStoreException: "; },
        true
    },
    {
        "fsave",
        [](const std::string& target) { return std::vector<std::string>{ "fsave " + quoted(target) }; },
        "Saving the formatted file took ",
        [](const std::string&) { return std::string("Cannot open the specified file.\nRDFStoreException: "); },
        [](const std::string&) { return std::string("Cannot save the data store.\nRDFStoreException: "); },
        true
    },
    {
        "run",
        [](const std::string& target) { return std::vector<std::string>{ "set output " + quoted(target), "run ! SELECT ?s ?o WHERE { ?s <http://ex.org/p> ?o }", "set output null" }; },
        "Number of returned tuples",
        [](const std::string& target) { return "Cannot open output file \"" + target + "\" for writing.\n"; },
        [](const std::string& target) { return "The results could not all be written to file '" + target + "', so the file is incomplete.\nRDFStoreException: "; },
        false
    },
    {
        "decompose",
        [](const std::string& target) { return std::vector<std::string>{ "decompose rules.dlog " + quoted(target) }; },
        "The program was decomposed and written to file",
        [](const std::string& target) { return "Errors were encountered while decomposing the program.\nRDFStoreException: Cannot open the file '" + target + "' for writing.\n    RDFStoreException: "; },
        [](const std::string& target) { return "Errors were encountered while decomposing the program.\nRDFStoreException: Cannot write the file '" + target + "'.\n    RDFStoreException: "; },
        true
    },
};

constexpr uint64_t GENEROUS_TIMEOUT_MILLISECONDS = std::chrono::milliseconds(GENEROUS_WAIT).count();

// A "par-complex-nn" store and a rule file, each of whose outputs is
// several times what a FIFO holds and what the target buffers; the
// endpoint runs only where a test starts it. The stalled-write timeout is
// generous unless a test shortens it, and is set back at the end.
class OutputTargetTest : public EndPointTest {

protected:

    static constexpr size_t NUMBER_OF_TRIPLES = 5000;

    static constexpr size_t NUMBER_OF_RULES = 1000;

    OutputTargetTest() : m_previousTimeout(FileDescriptorOutputStream::getStalledWriteTimeout()) {
        FileDescriptorOutputStream::setStalledWriteTimeout(GENEROUS_TIMEOUT_MILLISECONDS);
        run("init par-complex-nn");
        for (size_t index = 0; index < NUMBER_OF_TRIPLES; ++index)
            addTriple("http://ex.org/s" + std::to_string(index), "http://ex.org/p", "http://ex.org/o" + std::to_string(index));
        std::string rules = "PREFIX f: <http://f/>\n";
        for (size_t index = 0; index < NUMBER_OF_RULES; ++index)
            rules += "f:s" + std::to_string(index) + "(?x) :- f:p(?x, ?y), f:p(?y, ?z), f:B" + std::to_string(index) + "(?z) .\n";
        writeFile(m_root / "dlog/rules.dlog", rules);
    }

    ~OutputTargetTest() override {
        FileDescriptorOutputStream::setStalledWriteTimeout(m_previousTimeout);
    }

    // What the command printed, without the places of the throws.
    std::string runCommand(const TargetCommand& command, const std::string& target) {
        return withoutThrowLocations(runAll(command.lines(target)));
    }

    // What the command writes into a regular file that did not exist.
    std::string writeRegularFile(const TargetCommand& command) {
        const std::string target = m_root / (std::string("output/whole-") + command.name);
        const std::string printed = runCommand(command, target);
        EXPECT_TRUE(contains(printed, command.completion)) << command.name << "\n" << printed;
        const std::string written = readFile(target);
        std::filesystem::remove(target);
        return written;
    }

    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    static bool isFIFO(const std::string& fileName) {
        struct stat status {};
        return ::lstat(fileName.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    }

    const uint64_t m_previousTimeout;

};

// A write that the file system refuses (beyond a limit on the size of
// files) fails the command with its own line and the system's reason; the
// earlier file stays as it was, or, for answers, holds what was written.
// Without the limit the file is replaced whole. No temporary file is left.
TEST_F(OutputTargetTest, ARegularFileIsReplacedOnlyWhenWholeAndKeptWhenAWriteFails) {
    constexpr size_t LIMIT = 1024;
    for (const TargetCommand& command : TARGET_COMMANDS) {
        const std::string whole = writeRegularFile(command);
        ASSERT_GT(whole.size(), LIMIT) << command.name;
        const std::string target = m_root / (std::string("output/") + command.name);
        writeFile(target, "earlier\n");
        std::string printed;
        {
            const FileSizeLimit limit(LIMIT);
            printed = runCommand(command, target);
        }
        EXPECT_TRUE(contains(printed, command.writeFailure(target) + "I/O error 27: File too large\n")) << command.name << "\n" << printed;
        EXPECT_FALSE(contains(printed, command.completion)) << command.name << "\n" << printed;
        const std::string left = readFile(target);
        if (command.keepsTheEarlierFile)
            EXPECT_EQ("earlier\n", left) << command.name;
        else
            EXPECT_SAME_TEXT(left, whole.substr(0, LIMIT)) << command.name;
        EXPECT_EQ(std::vector<std::string>{ command.name }, listFolder(m_root / "output")) << command.name;
        printed = runCommand(command, target);
        EXPECT_TRUE(contains(printed, command.completion)) << command.name << "\n" << printed;
        EXPECT_SAME_TEXT(readFile(target), whole) << command.name;
        EXPECT_EQ(std::vector<std::string>{ command.name }, listFolder(m_root / "output")) << command.name;
        std::filesystem::remove(target);
    }
    EXPECT_EQ(NUMBER_OF_TRIPLES, getTripleCount());
}

// Opening a FIFO for writing would wait for a reader for as long as none
// comes: each command is refused at once, saying so, and the FIFO stays.
TEST_F(OutputTargetTest, AFIFOWithoutAReaderIsRefusedAtOnce) {
    const std::string fifo = m_root / "output/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string reason = "The FIFO '" + fifo + "' has no reader, so it cannot be written.\n";
    for (const TargetCommand& command : TARGET_COMMANDS) {
        const std::string printed = runCommand(command, fifo);
        EXPECT_TRUE(contains(printed, command.openFailure(fifo) + reason)) << command.name << "\n" << printed;
        EXPECT_FALSE(contains(printed, command.completion)) << command.name << "\n" << printed;
        EXPECT_TRUE(isFIFO(fifo)) << command.name;
    }
    EXPECT_EQ(std::vector<std::string>{ "pipe" }, listFolder(m_root / "output"));
    EXPECT_EQ(NUMBER_OF_TRIPLES, getTripleCount());
}

// A reader that takes nothing: each command writes until the FIFO is full
// and gives up once the reader has taken nothing for the timeout, the
// answers of a query as an export does. A client asks the endpoint as the
// command starts and is answered (at once while the command holds the store
// shared, after it when the command holds it exclusively), and the store
// stays as it was.
TEST_F(OutputTargetTest, AFIFOWhoseReaderStallsEndsTheCommandAfterTheTimeout) {
    const std::string fifo = m_root / "output/pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const uint16_t port = start(GENEROUS_TIMEOUT_MILLISECONDS, 0);
    const auto askEndPoint = [port]() {
        const HTTPResponse response = getQuery(port, "SELECT ?o WHERE { <http://ex.org/s7> <http://ex.org/p> ?o }", "csv");
        return response.statusCode == 200 ? response.body : "status " + std::to_string(response.statusCode);
    };
    const std::string expectedAnswer = "o\r\nhttp://ex.org/o7\r\n";
    FileDescriptorOutputStream::setStalledWriteTimeout(2000);
    for (const TargetCommand& command : TARGET_COMMANDS) {
        FIFOReader reader(fifo, { .stopAfter = 0 });
        std::string answerMeanwhile;
        std::thread client([&]() {
            answerMeanwhile = askEndPoint();
        });
        const Clock::time_point startTime = Clock::now();
        const std::string printed = runCommand(command, fifo);
        const double seconds = secondsSince(startTime);
        client.join();
        EXPECT_EQ(0u, reader.finish().size()) << command.name;
        EXPECT_TRUE(contains(printed, command.writeFailure(fifo) + "The reader has taken nothing for 2 s, so the write was given up.\n")) << command.name << "\n" << printed;
        EXPECT_FALSE(contains(printed, command.completion)) << command.name << "\n" << printed;
        EXPECT_GE(seconds, 1.9) << command.name;
        EXPECT_EQ(expectedAnswer, answerMeanwhile) << command.name;
        EXPECT_TRUE(isFIFO(fifo)) << command.name;
    }
    EXPECT_EQ(std::vector<std::string>{ "pipe" }, listFolder(m_root / "output"));
    EXPECT_EQ(NUMBER_OF_TRIPLES, getTripleCount());
    EXPECT_EQ(expectedAnswer, askEndPoint());
    run("endpoint stop");
}

// A name with a compression extension is written through its command, as
// the saves always were: the file is compressed, holds what a plain file
// gets, and replaces an earlier file only when whole.
TEST_F(OutputTargetTest, ACompressedNameIsWrittenThroughItsCommand) {
    for (const TargetCommand& command : TARGET_COMMANDS) {
        const std::string whole = writeRegularFile(command);
        const std::string target = m_root / (std::string("output/") + command.name + ".gz");
        writeFile(target, "earlier\n");
        const std::string printed = runCommand(command, target);
        EXPECT_TRUE(contains(printed, command.completion)) << command.name << "\n" << printed;
        const std::string written = readFile(target);
        ASSERT_GE(written.size(), 2u) << command.name;
        EXPECT_EQ("\x1f\x8b", written.substr(0, 2)) << command.name;
        EXPECT_LT(written.size(), whole.size()) << command.name;
        EXPECT_SAME_TEXT(readThroughFile(target), whole) << command.name;
        EXPECT_EQ(std::vector<std::string>{ std::string(command.name) + ".gz" }, listFolder(m_root / "output")) << command.name;
        std::filesystem::remove(target);
    }
}

}
