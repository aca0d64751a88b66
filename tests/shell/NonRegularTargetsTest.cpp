// fsave, usave and export into targets that are not regular files: a FIFO
// and a character device are written into and stay what they are; other
// targets are refused before anything is written.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ShellTestSupport.h"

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

class NonRegularTargetsTest : public ShellTest {

protected:

    NonRegularTargetsTest() {
        run("init seq");
        addTriple("http://e/a", "http://e/p", "http://e/b");
        addTriple("http://e/b", "http://e/p", "http://e/c");
    }

    static std::string commandFor(const WritingCommand& command, const std::string& fileName) {
        return std::string(command.name) + " \"" + fileName + "\"" + command.arguments;
    }

    // What the command writes into a regular file.
    std::string writeRegularFile(const WritingCommand& command) {
        const std::string fileName = m_root / (std::string("output/regular-") + command.name);
        run(commandFor(command, fileName));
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

};

// Reads a FIFO to its end on a thread of its own, as another program would.
// The reader holds the FIFO open from the start, and so does a writer of
// its own until finish: the read ends when finish is called, whether or not
// the command wrote into the FIFO (a command that put a file in its place
// leaves the reader with nothing, rather than waiting forever).
class FIFOReader {

public:

    explicit FIFOReader(const std::string& fileName) :
        m_readEnd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        m_keptWriteEnd(::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC))
    {
        // Both ends are settled before the thread starts, which reads
        // only m_readEnd and m_bytes.
        if (m_readEnd != -1 && m_keptWriteEnd != -1) {
            ::fcntl(m_readEnd, F_SETFL, ::fcntl(m_readEnd, F_GETFL) & ~O_NONBLOCK);
            m_thread = std::thread([this]() { read(); });
        }
    }

    ~FIFOReader() {
        finish();
    }

    // Returns what was read once every writer has closed the FIFO.
    std::string finish() {
        if (m_keptWriteEnd != -1)
            ::close(m_keptWriteEnd);
        m_keptWriteEnd = -1;
        if (m_thread.joinable())
            m_thread.join();
        if (m_readEnd != -1)
            ::close(m_readEnd);
        m_readEnd = -1;
        return m_bytes;
    }

private:

    void read() {
        char buffer[4096];
        ssize_t result;
        while ((result = ::read(m_readEnd, buffer, sizeof(buffer))) != 0) {
            if (result == -1) {
                if (errno == EINTR)
                    continue;
                break;
            }
            m_bytes.append(buffer, static_cast<size_t>(result));
        }
    }

    int m_readEnd;                          // -1 once closed
    int m_keptWriteEnd;                     // -1 once closed; used by the owner only
    std::string m_bytes;                    // written by the thread, read after the join
    std::thread m_thread;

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
        EXPECT_TRUE(expected == read) << command.name << ": " << read.size() << " bytes read, " << expected.size() << " expected\n" << printed;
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

}
