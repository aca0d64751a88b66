// Opening files by name: open modes, compressed files through their
// commands, and the errors of both.

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CompressionTools.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/Interruption.h"
#include "util/RDFStoreException.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/FIFOReader.h"
#include "tests/support/ReadThroughFile.h"
#include "tests/support/TextComparison.h"
#include "tests/support/Waiting.h"

// A fresh directory per test, removed afterwards with everything in it.
class FileTestDirectory : public ::testing::Test {

protected:

    void SetUp() override {
        char pattern[] = "/tmp/zarvo-file-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }

    void TearDown() override {
        if (!m_directory.empty()) {
            const std::string command = "rm -rf '" + m_directory + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }

    std::string path(const std::string& name) const {
        return m_directory + "/" + name;
    }

    static void writeFileBytes(const std::string& fileName, const std::string& bytes) {
        std::ofstream output(fileName, std::ios::binary | std::ios::trunc);
        output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(output.good());
    }

    static std::string readFileBytes(const std::string& fileName) {
        std::ifstream input(fileName, std::ios::binary);
        std::ostringstream contents;
        contents << input.rdbuf();
        return contents.str();
    }

    static bool exists(const std::string& fileName) {
        return ::access(fileName.c_str(), F_OK) == 0;
    }

    // Writes the bytes through a File opened for writing only, then closes
    // it, so that the command of a piped file has finished.
    static void writeThroughFile(const std::string& fileName, const std::string& bytes) {
        File file;
        file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
        FileDescriptorOutputStream output(file);
        output.writeChunked(bytes.data(), bytes.size());
        file.close();
    }

    // Binary, partly compressible test data of the given size.
    static std::string makeData(size_t size) {
        std::string data(size, '\0');
        uint32_t state = 12345;
        for (size_t index = 0; index < size; ++index) {
            state = state * 1103515245u + 12345u;
            data[index] = (index % 3 == 0 ? static_cast<char>(state >> 24) : static_cast<char>('a' + index % 7));
        }
        return data;
    }

protected:

    std::string m_directory;

};

// Tests of piped files: they need every compression command installed.
class CompressedFileTest : public FileTestDirectory {

protected:

    void SetUp() override {
        FileTestDirectory::SetUp();
        if (HasFatalFailure())
            return;
        const std::string missing = describeMissingCompressionTools();
        ASSERT_TRUE(missing.empty()) << missing;
    }

};

// ------------------------------------------------------------------------
// Choosing between plain and piped files

TEST(FileExtensionTest, ExtensionIsLookedUpExactlyAfterTheLastDot) {
    struct Case { const char* fileName; const char* extension; };
    const Case cases[] = {
        { "data.ttl.gz", "gz" },
        { "archive.zip", "zip" },
        { "x.bz2", "bz2" },
        { "x.Z", "Z" },
        { "/a/b.c/x.gz", "gz" },
        { ".gz", "gz" },
        { "x.z", nullptr },         // case-sensitive
        { "x.GZ", nullptr },
        { "x.gz.ttl", nullptr },    // only the last extension counts
        { "dir.gz/file", nullptr }, // a '/' follows the '.'
        { "file.", nullptr },       // empty extension
        { "file", nullptr },
        { "", nullptr },
    };
    for (const Case& testCase : cases) {
        const std::string fileName(testCase.fileName);
        const File::CommandsForExtension* commands = File::getCommandsForExtension(fileName.data(), fileName.data() + fileName.size());
        if (testCase.extension == nullptr)
            EXPECT_EQ(commands, nullptr) << fileName;
        else {
            ASSERT_NE(commands, nullptr) << fileName;
            EXPECT_STREQ(commands->extension, testCase.extension) << fileName;
        }
    }
}

TEST_F(FileTestDirectory, ReadAndWriteAtOnceOpensACompressedNameAsAPlainFile) {
    const std::string fileName = path("data.gz");
    File file;
    file.open(fileName, File::CREATE_OR_TRUNCATE, true, true, false, false);
    EXPECT_FALSE(file.isPiped());
    FileDescriptorOutputStream output(file);
    output.writeString("plain");
    file.close();
    // The bytes are stored as they were written, not compressed.
    EXPECT_EQ(readFileBytes(fileName), std::string("\x05\0\0\0\0\0\0\0plain", 13));
}

TEST_F(FileTestDirectory, NamesWithoutATableExtensionAreOpenedAsPlainFiles) {
    ASSERT_EQ(::mkdir(path("dir.gz").c_str(), 0775), 0);
    for (const char* name : { "dir.gz/file", "file.", "file.txt" }) {
        writeThroughFile(path(name), "text");
        EXPECT_EQ(readFileBytes(path(name)), "text") << name;
        File file;
        file.open(path(name), File::OPEN_EXISTING, true, false, false, false);
        EXPECT_FALSE(file.isPiped()) << name;
        struct stat status;
        ASSERT_EQ(::fstat(file.getFileDescriptor(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
    }
}

// ------------------------------------------------------------------------
// Compressed files

struct CompressionCase {
    const char* extension;
    std::string magic;     // how the tool's output starts
};

static const CompressionCase s_compressionCases[] = {
    { "gz", std::string("\x1f\x8b", 2) },
    { "bz2", "BZh" },
    { "zip", "PK\x03\x04" },
    { "Z", std::string("\x1f\x9d", 2) },
};

TEST_F(CompressedFileTest, EveryCompressionCommandRoundTrips) {
    const std::string data = makeData(3 * 1024 * 1024 + 17);
    for (const CompressionCase& compression : s_compressionCases) {
        const std::string fileName = path(std::string("data.") + compression.extension);
        {
            File file;
            file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
            EXPECT_TRUE(file.isPiped());
            struct stat status;
            ASSERT_EQ(::fstat(file.getFileDescriptor(), &status), 0);
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
            FileDescriptorOutputStream output(file);
            output.writeChunked(data.data(), data.size());
            output.flush();
            file.close();
        }
        const std::string stored = readFileBytes(fileName);
        EXPECT_EQ(stored.compare(0, compression.magic.size(), compression.magic), 0) << compression.extension;
        EXPECT_NE(stored.size(), data.size()) << compression.extension;
        EXPECT_SAME_TEXT(readThroughFile(fileName), data) << compression.extension;
    }
}

TEST_F(CompressedFileTest, TruncatingWriteReplacesAnExistingArchive) {
    for (const CompressionCase& compression : s_compressionCases) {
        const std::string fileName = path(std::string("again.") + compression.extension);
        EXPECT_EQ(messageOf([&]() {
            writeThroughFile(fileName, "the first contents, which are longer");
            writeThroughFile(fileName, "second");
        }), "no exception") << compression.extension;
        // zip would otherwise have added an entry to the old archive.
        EXPECT_EQ(readThroughFile(fileName), "second") << compression.extension;
    }
}

TEST_F(CompressedFileTest, StreamsOfTheSameFileCanBeRebuilt) {
    // Saving through one stream object and loading through another, as the
    // save and load commands do with formatted store files.
    const std::string fileName = path("store.gz");
    {
        File file;
        file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
        FileDescriptorOutputStream output(file);
        output.writeString("DataStore-Formatted");
        output.writeValue<uint64_t>(42);
        file.close();
    }
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    EXPECT_TRUE(file.isSequentialAccess());
    FileDescriptorInputStream input(file);
    EXPECT_TRUE(input.checkNextString("DataStore-Formatted"));
    EXPECT_EQ(input.readValue<uint64_t>(), 42u);
    uint8_t extra;
    EXPECT_EQ(input.read(&extra, 1), 0u);
    file.close();
}

TEST_F(CompressedFileTest, CorruptArchivesAreErrorsNotShortInput) {
    for (const CompressionCase& compression : s_compressionCases) {
        const std::string fileName = path(std::string("garbage.") + compression.extension);
        writeFileBytes(fileName, "this is not what the command expects\n");
        File file;
        file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream input(file);
        const std::string message = messageOf([&]() {
            char buffer[4096];
            while (input.read(buffer, sizeof(buffer)) != 0) {
            }
        });
        EXPECT_EQ(message.find("The command '"), 0u) << compression.extension << ": " << message;
        EXPECT_NE(message.find("' for the piped file '" + fileName + "' failed with exit status "), std::string::npos) << message;
        // The failure stays reported: also by close.
        EXPECT_THROW(file.close(), RDFStoreException) << compression.extension;
        EXPECT_FALSE(file.isOpen());
    }
}

TEST_F(CompressedFileTest, TruncatedArchivesAreErrors) {
    // The ".Z" format has no end marker, so a cut in it cannot be noticed.
    const std::string data = makeData(1024 * 1024);
    for (const char* extension : { "gz", "bz2", "zip" }) {
        const std::string fileName = path(std::string("cut.") + extension);
        writeThroughFile(fileName, data);
        const std::string stored = readFileBytes(fileName);
        writeFileBytes(fileName, stored.substr(0, stored.size() / 2));
        File file;
        file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream input(file);
        std::vector<char> buffer(data.size());
        // What looks like the whole input ends early with the command's error.
        EXPECT_THROW(input.readChunked(buffer.data(), buffer.size()), RDFStoreException) << extension;
    }
}

TEST_F(CompressedFileTest, ADamagedChecksumIsReportedWhenTheReaderStopsAtTheLastByte) {
    // A loader reads exactly the bytes it expects and never sees the end of
    // its input; the checksum at the end of the archive is judged by the
    // command, whose failure close() then reports.
    struct Case {
        const char* extension;
        std::function<void(std::string&)> damageChecksum;
    };
    const Case cases[] = {
        // The CRC-32 of gzip precedes the length in the last 8 bytes.
        { "gz", [](std::string& archive) { archive[archive.size() - 8] ^= 0x5a; } },
        // The CRC-32 of the entry in the central directory (offset 16) and
        // in the local header (offset 14).
        { "zip", [](std::string& archive) {
            archive[archive.rfind("PK\x01\x02") + 16] ^= 0x5a;
            archive[14] ^= 0x5a;
        } },
    };
    const std::string data = makeData(100000);
    for (const Case& testCase : cases) {
        const std::string fileName = path(std::string("damaged.") + testCase.extension);
        writeThroughFile(fileName, data);
        std::string archive = readFileBytes(fileName);
        testCase.damageChecksum(archive);
        writeFileBytes(fileName, archive);
        File file;
        file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream input(file);
        std::string contents(data.size(), '\0');
        input.readChunked(contents.data(), contents.size());
        EXPECT_SAME_TEXT(contents, data) << testCase.extension << ": the bytes themselves are intact";
        const std::string message = messageOf([&]() { file.close(); });
        EXPECT_EQ(message.find("The command '"), 0u) << testCase.extension << ": " << message;
        EXPECT_NE(message.find("' for the piped file '" + fileName + "' failed with exit status "), std::string::npos) << message;
        EXPECT_FALSE(file.isOpen());
        // The same archive read without damage closes quietly.
        writeThroughFile(fileName, data);
        file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream(file).readChunked(contents.data(), contents.size());
        EXPECT_EQ(messageOf([&]() { file.close(); }), "no exception") << testCase.extension;
    }
}

TEST_F(CompressedFileTest, MissingArchivesCannotBeOpened) {
    for (const CompressionCase& compression : s_compressionCases) {
        const std::string fileName = path(std::string("missing.") + compression.extension);
        File file;
        EXPECT_EQ(messageOf([&]() { file.open(fileName, File::OPEN_EXISTING, true, false, true, false); }), "Cannot open file '" + fileName + "'; error 2: No such file or directory") << compression.extension;
        EXPECT_FALSE(file.isOpen());
    }
}

TEST_F(CompressedFileTest, AMissingZipArchiveIsNotMatchedAsAPattern) {
    writeThroughFile(path("a1.zip"), "other archive");
    // unzip would read 'a1.zip' for the pattern 'a?.zip'.
    const std::string fileName = path("a?.zip");
    File file;
    EXPECT_EQ(messageOf([&]() { file.open(fileName, File::OPEN_EXISTING, true, false, true, false); }), "Cannot open file '" + fileName + "'; error 2: No such file or directory");
}

TEST_F(CompressedFileTest, AZipArchiveIsReadByItsOwnNameNotAsAPattern) {
    // Each name also matches the other archives as an unzip wildcard.
    struct Case { const char* name; std::vector<const char*> matchedByPattern; };
    const Case cases[] = {
        { "[ab].zip", { "a.zip", "b.zip" } },
        { "w*.zip", { "wx.zip", "wyz.zip" } },
        { "q?.zip", { "q1.zip" } },
        { "[!c]*?.zip", { "dd.zip" } },
    };
    for (const Case& testCase : cases) {
        for (const char* other : testCase.matchedByPattern)
            writeThroughFile(path(other), std::string("the archive ") + other);
        writeThroughFile(path(testCase.name), "the archive itself");
        EXPECT_EQ(readThroughFile(path(testCase.name)), "the archive itself") << testCase.name;
    }
}

TEST_F(CompressedFileTest, AFailedCompressionOnSaveIsReportedByClose) {
    // zip cannot create its archive in a directory that does not exist. The
    // pipe accepts the data while the command runs, and close reports the
    // failure; a command that has already ended breaks the pipe, and then
    // the write reports it.
    const std::string fileName = path("no-such-directory/data.zip");
    File file;
    file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    const std::string data = makeData(16);
    const std::string message = messageOf([&]() {
        output.writeChunked(data.data(), data.size());
        file.close();
    });
    EXPECT_EQ(message.find("The command 'zip' for the piped file '" + fileName + "' failed with exit status "), 0u) << message;
    // A failure found by a write stays reported by close.
    const std::string closeMessage = messageOf([&]() { file.close(); });
    EXPECT_TRUE(closeMessage == "no exception" || closeMessage == message) << closeMessage;
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(exists(fileName));
}

TEST_F(CompressedFileTest, ACommandThatDiesWhileWritingIsAnErrorNotASignal) {
    // Writing much more than a pipe holds to a command that has failed
    // breaks the pipe; that must be an exception, not the end of the process.
    const std::string fileName = path("no-such-directory/big.zip");
    File file;
    file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    const std::string data = makeData(8 * 1024 * 1024);
    EXPECT_THROW({
        for (int round = 0; round < 4; ++round)
            output.writeChunked(data.data(), data.size());
        file.close();
    }, RDFStoreException);
}

// ------------------------------------------------------------------------
// FIFOs opened for writing

// A stalled-write timeout that a reader that keeps reading never reaches,
// however busy the machine.
constexpr uint64_t GENEROUS_TIMEOUT_MILLISECONDS = std::chrono::milliseconds(GENEROUS_WAIT).count();

// Sets the stalled-write timeout of every stream for its lifetime.
class StalledWriteTimeout {

public:

    explicit StalledWriteTimeout(uint64_t milliseconds) : m_previous(FileDescriptorOutputStream::getStalledWriteTimeout()) {
        FileDescriptorOutputStream::setStalledWriteTimeout(milliseconds);
    }

    ~StalledWriteTimeout() {
        FileDescriptorOutputStream::setStalledWriteTimeout(m_previous);
    }

private:

    const uint64_t m_previous;

};

// Opening waits for no reader: a FIFO nobody reads is refused at once,
// plain or as the output of a compression command, and nothing is spawned
// or left open.
TEST_F(CompressedFileTest, AFIFOWithoutAReaderIsRefusedAtOnce) {
    for (const char* name : { "pipe", "pipe.gz", "pipe.bz2" }) {
        const std::string fifo = path(name);
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        File file;
        EXPECT_EQ("The FIFO '" + fifo + "' has no reader, so it cannot be written.", messageOf([&]() { file.open(fifo, File::CREATE_OR_TRUNCATE, false, true, false, false); })) << name;
        EXPECT_FALSE(file.isOpen()) << name;
        EXPECT_FALSE(file.isPiped()) << name;
        struct stat status {};
        ASSERT_EQ(0, ::lstat(fifo.c_str(), &status));
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << name;
    }
}

// A reader that takes some bytes and then nothing: the write gives up
// after the timeout. The short timeout is set only once the reader has
// taken its bytes and stopped, so that a reader slow to start is waited for.
TEST_F(FileTestDirectory, AWriteThatTheReaderStopsTakingGivesUpAfterTheTimeout) {
    const StalledWriteTimeout timeout(GENEROUS_TIMEOUT_MILLISECONDS);
    const std::string fifo = path("pipe");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    FIFOReader reader(fifo, { .stopAfter = 4096 });
    File file;
    file.open(fifo, File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    // Less than the FIFO holds: this write never waits.
    const std::string taken = makeData(4096);
    output.writeChunked(taken.data(), taken.size());
    ASSERT_TRUE(reader.waitUntilStopped(GENEROUS_WAIT));
    FileDescriptorOutputStream::setStalledWriteTimeout(300);
    const std::string data = makeData(4 * 1024 * 1024);
    EXPECT_EQ("The reader has taken nothing for 300 ms, so the write was given up.", messageOf([&]() {
        for (int round = 0; round < 16; ++round)
            output.writeChunked(data.data(), data.size());
    }));
    EXPECT_EQ("no exception", messageOf([&]() { file.close(); }));
    EXPECT_SAME_TEXT(reader.finish(), taken);
}

// Through a compression command whose reader takes nothing, the command is
// stuck on its own output: giving up ends it, and closing the file, which
// waits for the command, returns. (A command that is only slow is given up
// on in the same way, with the same outcome.)
TEST_F(CompressedFileTest, AWriteToACommandWhoseReaderTakesNothingGivesUpAfterTheTimeout) {
    const StalledWriteTimeout timeout(300);
    const std::string data = makeData(4 * 1024 * 1024);
    const std::string fifo = path("pipe.gz");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    FIFOReader reader(fifo, { .stopAfter = 0 });
    File file;
    file.open(fifo, File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    EXPECT_EQ("The reader has taken nothing for 300 ms, so the write was given up.", messageOf([&]() {
        for (int round = 0; round < 16; ++round)
            output.writeChunked(data.data(), data.size());
    }));
    const std::string closeMessage = messageOf([&]() { file.close(); });
    EXPECT_TRUE(closeMessage == "no exception" || closeMessage == "The command 'gzip' for the piped file '" + fifo + "' was ended by signal 9.") << closeMessage;
    EXPECT_EQ(0u, reader.finish().size());
}

// Bytes that no compression command can make smaller.
std::string makeIncompressibleData(size_t size) {
    std::string data(size, '\0');
    uint64_t state = 88172645463325252u;
    for (char& byte : data) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 56);
    }
    return data;
}

// A command that has taken every byte but cannot write its output (a FIFO
// whose reader takes nothing) never ends by itself; the close, which waits
// for it, ends it once the timeout has passed, and so does Ctrl-C inside an
// interruptible section. The writes never wait: 128 KiB fit into the pipe
// and what gzip buffers before its output blocks, so the short timeout is
// set only for the close.
TEST_F(CompressedFileTest, TheCloseEndsACommandStuckOnItsOwnOutput) {
    const StalledWriteTimeout timeout(GENEROUS_TIMEOUT_MILLISECONDS);
    const std::string data = makeIncompressibleData(128 * 1024);
    const std::string fifo = path("pipe.gz");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    {
        FIFOReader reader(fifo, { .stopAfter = 0 });
        File file;
        file.open(fifo, File::CREATE_OR_TRUNCATE, false, true, false, false);
        FileDescriptorOutputStream output(file);
        output.writeChunked(data.data(), data.size());
        FileDescriptorOutputStream::setStalledWriteTimeout(300);
        EXPECT_EQ("The command 'gzip' for the piped file '" + fifo + "' did not end within 300 ms of the end of its input, so it was ended.", messageOf([&]() { file.close(); }));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(0u, reader.finish().size());
    }
    FileDescriptorOutputStream::setStalledWriteTimeout(GENEROUS_TIMEOUT_MILLISECONDS);
    FIFOReader reader(fifo, { .stopAfter = 0 });
    File file;
    file.open(fifo, File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    output.writeChunked(data.data(), data.size());
    std::string message;
    {
        const InterruptibleSection section;
        std::thread interrupter([]() { requestInterruption(); });
        message = messageOf([&]() { file.close(); });
        interrupter.join();
    }
    clearInterruptionRequest();
    EXPECT_EQ(INTERRUPTION_MESSAGE, message);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(0u, reader.finish().size());
}

// Closes that wait at once, each for its own stuck command, each end it
// after the timeout, whatever the others do.
TEST_F(CompressedFileTest, ClosesAtOnceEachEndTheirOwnStuckCommand) {
    const StalledWriteTimeout timeout(GENEROUS_TIMEOUT_MILLISECONDS);
    const std::string data = makeIncompressibleData(128 * 1024);
    constexpr size_t NUMBER_OF_FILES = 4;
    std::vector<std::string> fifos;
    std::vector<std::unique_ptr<FIFOReader>> readers;
    std::vector<std::unique_ptr<File>> files;
    for (size_t index = 0; index < NUMBER_OF_FILES; ++index) {
        fifos.push_back(path("pipe" + std::to_string(index) + ".gz"));
        ASSERT_EQ(0, ::mkfifo(fifos.back().c_str(), 0600));
        readers.push_back(std::make_unique<FIFOReader>(fifos.back(), FIFOReader::Behaviour{ .stopAfter = 0 }));
        files.push_back(std::make_unique<File>());
        files.back()->open(fifos.back(), File::CREATE_OR_TRUNCATE, false, true, false, false);
        FileDescriptorOutputStream output(*files.back());
        output.writeChunked(data.data(), data.size());
    }
    FileDescriptorOutputStream::setStalledWriteTimeout(300);
    std::vector<std::string> messages(NUMBER_OF_FILES);
    std::vector<std::thread> closers;
    for (size_t index = 0; index < NUMBER_OF_FILES; ++index)
        closers.emplace_back([&, index]() { messages[index] = messageOf([&]() { files[index]->close(); }); });
    for (std::thread& closer : closers)
        closer.join();
    for (size_t index = 0; index < NUMBER_OF_FILES; ++index) {
        EXPECT_EQ("The command 'gzip' for the piped file '" + fifos[index] + "' did not end within 300 ms of the end of its input, so it was ended.", messages[index]);
        EXPECT_EQ(0u, readers[index]->finish().size());
    }
}

// A reader that pauses between its reads is waited for, under a timeout
// far longer than its pauses; what it reads is what was written.
TEST_F(FileTestDirectory, ASlowReaderOfAFIFOGetsEveryByte) {
    const StalledWriteTimeout timeout(GENEROUS_TIMEOUT_MILLISECONDS);
    const std::string fifo = path("pipe");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string data = makeData(1024 * 1024);
    FIFOReader reader(fifo, { .pause = std::chrono::milliseconds(10), .readSize = 32768 });
    File file;
    file.open(fifo, File::CREATE_OR_TRUNCATE, false, true, false, false);
    FileDescriptorOutputStream output(file);
    output.writeChunked(data.data(), data.size());
    file.close();
    EXPECT_SAME_TEXT(reader.finish(), data);
}

// ------------------------------------------------------------------------
// FIFOs opened for reading

// Opening waits for no writer: a FIFO that nothing is written into is given
// up once the timeout has passed, each of several opened at once on its own
// clock, and nothing is left open.
TEST_F(FileTestDirectory, ConcurrentOpensOfFIFOsThatNothingIsWrittenIntoEachGiveUpAfterTheTimeout) {
    const StalledWriteTimeout timeout(300);
    const size_t numberOfFIFOs = 4;
    std::vector<std::string> fifos;
    for (size_t index = 0; index < numberOfFIFOs; ++index) {
        fifos.push_back(path("pipe" + std::to_string(index)));
        ASSERT_EQ(0, ::mkfifo(fifos.back().c_str(), 0600));
    }
    std::vector<std::string> messages(numberOfFIFOs);
    std::vector<int> open(numberOfFIFOs, 1);
    std::vector<std::thread> readers;
    for (size_t index = 0; index < numberOfFIFOs; ++index)
        readers.emplace_back([&, index]() {
            File file;
            messages[index] = messageOf([&]() { file.open(fifos[index], File::OPEN_EXISTING, true, false, true, false); });
            open[index] = file.isOpen() ? 1 : 0;
        });
    for (std::thread& reader : readers)
        reader.join();
    for (size_t index = 0; index < numberOfFIFOs; ++index) {
        EXPECT_EQ("Nothing was written into the FIFO '" + fifos[index] + "' for 300 ms, so it was not read.", messages[index]);
        EXPECT_EQ(0, open[index]);
    }
}

// A writer that comes while the open waits is read whole, and so is one
// that opens and closes without writing (an empty input); regular files are
// read as ever.
TEST_F(FileTestDirectory, AFIFOIsReadOnceAWriterWritesIntoIt) {
    // Generous: the writers below open at once.
    const StalledWriteTimeout timeout(60000);
    const std::string fifo = path("pipe");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& data : { makeData(300000), std::string() }) {
        std::thread writer([&]() {
            std::ofstream output(fifo, std::ios::binary);
            output.write(data.data(), static_cast<std::streamsize>(data.size()));
        });
        File file;
        file.open(fifo, File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream input(file);
        std::string read;
        char buffer[65536];
        for (size_t length; (length = input.read(buffer, sizeof(buffer))) != 0;)
            read.append(buffer, length);
        writer.join();
        EXPECT_EQ(data.size(), read.size());
        EXPECT_TRUE(data == read);
    }
    const std::string plain = path("plain.txt");
    writeFileBytes(plain, "text");
    File file;
    file.open(plain, File::OPEN_EXISTING, true, false, true, false);
    FileDescriptorInputStream input(file);
    char buffer[16];
    EXPECT_EQ(4u, input.read(buffer, sizeof(buffer)));
}

// Messages name files with their control characters escaped, so that a
// name cannot break a message into lines that pass for others.
TEST_F(FileTestDirectory, MessagesNameFilesWithControlCharactersEscaped) {
    File file;
    const std::string name = path("no\nsuch\tfile");
    EXPECT_EQ("Cannot open file '" + path("no\\nsuch\\tfile") + "'; error 2: No such file or directory", messageOf([&]() { file.open(name, File::OPEN_EXISTING, true, false, true, false); }));
}

TEST_F(CompressedFileTest, AFileNameStartingWithADashIsNeverAnOption) {
    char workingDirectory[PATH_MAX];
    ASSERT_NE(::getcwd(workingDirectory, sizeof(workingDirectory)), nullptr);
    ASSERT_EQ(::chdir(m_directory.c_str()), 0);
    const std::string data = makeData(10000);
    for (const CompressionCase& compression : s_compressionCases) {
        const std::string fileName = std::string("-d.") + compression.extension;
        writeThroughFile(fileName, data);
        EXPECT_TRUE(exists(fileName)) << fileName;
        EXPECT_SAME_TEXT(readThroughFile(fileName), data) << fileName;
    }
    writeThroughFile("-plain", "text");
    EXPECT_EQ(readFileBytes("-plain"), "text");
    ASSERT_EQ(::chdir(workingDirectory), 0);
    // Nothing but the named files was made.
    std::vector<std::string> expected = { "-d.Z", "-d.bz2", "-d.gz", "-d.zip", "-plain" };
    const std::string listing = m_directory + "/listing.txt";
    ASSERT_EQ(std::system(("ls -A '" + m_directory + "' > '" + listing + "'").c_str()), 0);
    std::istringstream names(readFileBytes(listing));
    std::vector<std::string> found;
    for (std::string name; std::getline(names, name);)
        if (name != "listing.txt")
            found.push_back(name);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST_F(CompressedFileTest, CommandsAreNotTakenFromTheCallersPath) {
    // A 'gzip' early on PATH would run if the commands were searched there.
    const std::string fakeDirectory = path("bin");
    ASSERT_EQ(::mkdir(fakeDirectory.c_str(), 0775), 0);
    const std::string marker = path("fake-gzip-ran");
    for (const char* tool : { "gzip", "gunzip" }) {
        const std::string fake = fakeDirectory + "/" + tool;
        writeFileBytes(fake, "#!/bin/sh\ntouch '" + marker + "'\nexit 0\n");
        ASSERT_EQ(::chmod(fake.c_str(), 0775), 0);
    }
    const char* oldPath = ::getenv("PATH");
    const std::string savedPath = (oldPath == nullptr ? "" : oldPath);
    ASSERT_EQ(::setenv("PATH", (fakeDirectory + ":" + savedPath).c_str(), 1), 0);
    const std::string fileName = path("data.gz");
    std::string readBack;
    EXPECT_NO_THROW({
        writeThroughFile(fileName, "real data");
        readBack = readThroughFile(fileName);
    });
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(readBack, "real data");
    EXPECT_EQ(readFileBytes(fileName).compare(0, 2, std::string("\x1f\x8b", 2)), 0);
}

TEST(FileCommandTest, CommandsComeFromTheSystemDirectoriesOrAreNamedAsMissing) {
    for (const File::CommandsForExtension& commands : File::s_commandsForExtensions) {
        for (const char* command : { commands.readingCommand, commands.writingCommand }) {
            const std::string commandName(command, std::strcspn(command, " "));
            std::string commandPath;
            try {
                commandPath = File::getCommandPath(commandName);
            }
            catch (const RDFStoreException&) {
                // Reported by CompressedFileTest with the package to install.
                continue;
            }
            EXPECT_TRUE(commandPath == "/usr/bin/" + commandName || commandPath == "/bin/" + commandName) << commandPath;
        }
    }
    // A command that is not installed, or a name that is a path, is refused
    // with the spawn error and a cause that names it.
    for (const std::string commandName : { "zarvo-no-such-command", "./gzip", "/usr/bin/gzip" }) {
        try {
            (void)File::getCommandPath(commandName);
            ADD_FAILURE() << commandName << " was accepted";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ(exception.getMessage(), "An error occurred while spawining a process: 2") << commandName;
            ASSERT_EQ(exception.getCauses().size(), 1u) << commandName;
            EXPECT_EQ(exception.getCauses()[0].getMessage(), "Cannot find the command '" + commandName + "' in /usr/bin or /bin.");
            EXPECT_NE(exception.toString().find(commandName), std::string::npos);
        }
    }
}

TEST_F(CompressedFileTest, PipesAreCloseOnExecAndFilesCanBeOpenAtOnce) {
    // Two commands running together: neither may hold the other's pipe,
    // or closing the first would never end its command.
    File first;
    File second;
    first.open(path("first.gz"), File::CREATE_OR_TRUNCATE, false, true, false, false);
    second.open(path("second.bz2"), File::CREATE_OR_TRUNCATE, false, true, false, false);
    for (const File* file : { &first, &second }) {
        const int flags = ::fcntl(file->getFileDescriptor(), F_GETFD);
        ASSERT_NE(flags, -1);
        EXPECT_NE(flags & FD_CLOEXEC, 0);
    }
    FileDescriptorOutputStream firstOutput(first);
    FileDescriptorOutputStream secondOutput(second);
    firstOutput.writeString("first");
    secondOutput.writeString("second");
    first.close();
    second.close();
    File firstInput;
    File secondInput;
    firstInput.open(path("first.gz"), File::OPEN_EXISTING, true, false, true, false);
    secondInput.open(path("second.bz2"), File::OPEN_EXISTING, true, false, true, false);
    FileDescriptorInputStream firstStream(firstInput);
    FileDescriptorInputStream secondStream(secondInput);
    std::string text;
    secondStream.readString(text, 100);
    EXPECT_EQ(text, "second");
    firstStream.readString(text, 100);
    EXPECT_EQ(text, "first");
}

TEST_F(CompressedFileTest, ConcurrentThreadsWriteAndReadPipedFiles) {
    // Importer threads open compressed files at the same time. A command
    // that inherited another file's pipe would keep it open, and that
    // file's command would never see the end of its input.
    constexpr size_t NUMBER_OF_THREADS = 4;
    std::barrier startLine(static_cast<std::ptrdiff_t>(NUMBER_OF_THREADS));
    std::vector<std::string> failures(NUMBER_OF_THREADS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < NUMBER_OF_THREADS; ++t) {
        threads.emplace_back([&, t]() {
            const std::string data = makeData(200000 + t * 1000);
            startLine.arrive_and_wait();
            try {
                for (const CompressionCase& compression : s_compressionCases) {
                    const std::string fileName = path("thread" + std::to_string(t) + "." + compression.extension);
                    writeThroughFile(fileName, data);
                    if (readThroughFile(fileName) != data)
                        failures[t] += fileName + " read back differently; ";
                }
            }
            catch (const RDFStoreException& exception) {
                failures[t] += exception.toString();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < NUMBER_OF_THREADS; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST_F(CompressedFileTest, AbandoningAPipedReaderEarlyIsQuiet) {
    const std::string data = makeData(4 * 1024 * 1024);
    writeThroughFile(path("large.gz"), data);
    for (int round = 0; round < 3; ++round) {
        File file;
        file.open(path("large.gz"), File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream input(file);
        char buffer[100];
        input.readChunked(buffer, sizeof(buffer));
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), data.substr(0, sizeof(buffer)));
        // Otherwise the destructor closes it.
        if (round == 0) {
            EXPECT_NO_THROW(file.close());
        }
    }
}

TEST_F(CompressedFileTest, RewindOnAPipeIsAnIOError) {
    writeThroughFile(path("r.gz"), "abc");
    File file;
    file.open(path("r.gz"), File::OPEN_EXISTING, true, false, true, false);
    FileDescriptorInputStream input(file);
    EXPECT_EQ(messageOf([&]() { input.rewind(); }), "I/O error 29: Illegal seek");
}

// ------------------------------------------------------------------------
// Refusals of piped files

TEST_F(FileTestDirectory, PipedFilesRefuseModesThatCannotWork) {
    struct Case {
        File::OpenMode openMode;
        bool read;
        bool fileExists;
        bool deleteOnClose;
        const char* message;
    };
    const Case cases[] = {
        { File::OPEN_EXISTING, true, true, true, "Piped files cannot be opened with 'deleteOnClose' set." },
        { File::CREATE_OR_TRUNCATE, false, false, true, "Piped files cannot be opened with 'deleteOnClose' set." },
        { File::CREATE_NEW, true, true, false, "Piped files cannot be opened with truncation for reading." },
        { File::CREATE_OR_TRUNCATE, true, true, false, "Piped files cannot be opened with truncation for reading." },
        { File::TRUNCATE_EXISTING, true, true, false, "Piped files cannot be opened with truncation for reading." },
        { File::OPEN_OR_CREATE, true, true, false, "Open or create new mode is not supproted for piped files." },
        { File::OPEN_OR_CREATE, false, true, false, "Open or create new mode is not supproted for piped files." },
        { File::OPEN_EXISTING, false, true, false, "Piped files cannot be opened for wiritng without truncating them." },
        { File::CREATE_NEW, false, true, false, "Piped file already exists." },
        { File::TRUNCATE_EXISTING, false, false, false, "Piped file does not exist." },
    };
    const std::string fileName = path("x.gz");
    const std::string plainName = path("plain");
    writeFileBytes(plainName, "plain");
    for (const Case& testCase : cases) {
        if (testCase.fileExists)
            writeFileBytes(fileName, "existing");
        else
            ::unlink(fileName.c_str());
        File file;
        // A descriptor held before the call is closed by it.
        file.open(plainName, File::OPEN_EXISTING, true, false, false, false);
        const int oldDescriptor = file.getFileDescriptor();
        EXPECT_EQ(messageOf([&]() { file.open(fileName, testCase.openMode, testCase.read, !testCase.read, false, testCase.deleteOnClose); }), testCase.message);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(::fcntl(oldDescriptor, F_GETFD), -1);
        // A refused open leaves an existing file alone.
        if (testCase.fileExists) {
            EXPECT_EQ(readFileBytes(fileName), "existing") << testCase.message;
        }
    }
}

TEST_F(CompressedFileTest, PipedWritersCreateOrReplaceAsTheModeSays) {
    // CREATE_NEW of a missing file and TRUNCATE_EXISTING of an existing one work.
    const std::string fileName = path("m.bz2");
    {
        File file;
        file.open(fileName, File::CREATE_NEW, false, true, false, false);
        FileDescriptorOutputStream(file).writeString("new");
        file.close();
    }
    {
        File file;
        file.open(fileName, File::TRUNCATE_EXISTING, false, true, false, false);
        FileDescriptorOutputStream(file).writeString("replaced");
        file.close();
    }
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, false, false);
    std::string text;
    FileDescriptorInputStream(file).readString(text, 100);
    EXPECT_EQ(text, "replaced");
}

// ------------------------------------------------------------------------
// Plain files

TEST_F(FileTestDirectory, OpenModesOfPlainFiles) {
    struct Case {
        File::OpenMode openMode;
        bool fileExists;
        const char* error;          // null when the open succeeds
        const char* contentsAfter;  // null when the file must not exist
    };
    const Case cases[] = {
        { File::CREATE_NEW, false, nullptr, "" },
        { File::CREATE_NEW, true, "error 17: File exists", "old" },
        { File::CREATE_OR_TRUNCATE, false, nullptr, "" },
        { File::CREATE_OR_TRUNCATE, true, nullptr, "" },
        { File::OPEN_EXISTING, false, "error 2: No such file or directory", nullptr },
        { File::OPEN_EXISTING, true, nullptr, "old" },
        { File::OPEN_OR_CREATE, false, nullptr, "" },
        { File::OPEN_OR_CREATE, true, nullptr, "old" },
        { File::TRUNCATE_EXISTING, false, "error 2: No such file or directory", nullptr },
        { File::TRUNCATE_EXISTING, true, nullptr, "" },
    };
    const std::string fileName = path("plain.dat");
    for (const Case& testCase : cases) {
        ::unlink(fileName.c_str());
        if (testCase.fileExists)
            writeFileBytes(fileName, "old");
        File file;
        const std::string message = messageOf([&]() { file.open(fileName, testCase.openMode, true, true, false, false); });
        const std::string caseName = "mode " + std::to_string(testCase.openMode) + (testCase.fileExists ? ", exists" : ", missing");
        if (testCase.error == nullptr) {
            EXPECT_EQ(message, "no exception") << caseName;
            EXPECT_TRUE(file.isOpen()) << caseName;
            EXPECT_TRUE(file.isOpenForReading() && file.isOpenForWriting()) << caseName;
        }
        else {
            EXPECT_EQ(message, "Cannot open file '" + fileName + "'; " + testCase.error) << caseName;
            EXPECT_FALSE(file.isOpen()) << caseName;
        }
        file.close();
        if (testCase.contentsAfter == nullptr)
            EXPECT_FALSE(exists(fileName)) << caseName;
        else
            EXPECT_EQ(readFileBytes(fileName), testCase.contentsAfter) << caseName;
    }
}

TEST_F(FileTestDirectory, AccessFlagsDecideWhatTheDescriptorAllows) {
    const std::string fileName = path("access.dat");
    writeFileBytes(fileName, "abc");
    File file;
    EXPECT_EQ(messageOf([&]() { file.open(fileName, File::OPEN_EXISTING, false, false, false, false); }), "Either read or write mode should be specified.");
    EXPECT_FALSE(file.isOpen());
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    EXPECT_TRUE(file.isOpenForReading());
    EXPECT_FALSE(file.isOpenForWriting());
    EXPECT_TRUE(file.isSequentialAccess());
    EXPECT_EQ(::fcntl(file.getFileDescriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_NE(::fcntl(file.getFileDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(messageOf([&]() { FileDescriptorOutputStream(file).writeString("x"); }), "I/O error 9: Bad file descriptor");
    file.open(fileName, File::OPEN_EXISTING, false, true, false, false);
    EXPECT_EQ(::fcntl(file.getFileDescriptor(), F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_FALSE(file.isSequentialAccess());
}

TEST_F(FileTestDirectory, NewFilesGetPermissions0664UnderTheUmask) {
    const mode_t oldMask = ::umask(0002);
    File file;
    file.open(path("new.dat"), File::CREATE_NEW, false, true, false, false);
    ::umask(oldMask);
    struct stat status;
    ASSERT_EQ(::fstat(file.getFileDescriptor(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0664u);
}

TEST_F(FileTestDirectory, DeleteOnCloseRemovesTheNameAtOnce) {
    const std::string fileName = path("temporary.dat");
    File file;
    file.open(fileName, File::CREATE_NEW, true, true, false, true);
    EXPECT_FALSE(exists(fileName));
    FileDescriptorOutputStream output(file);
    output.writeString("still here");
    FileDescriptorInputStream input(file);
    input.rewind();
    std::string text;
    input.readString(text, 100);
    EXPECT_EQ(text, "still here");
}

TEST(FileDeleteOnCloseTest, ANameThatCannotBeUnlinkedClosesAndThrows) {
    // Entries of /proc can be opened but never removed.
    File file;
    const std::string message = messageOf([&]() { file.open("/proc/self/status", File::OPEN_EXISTING, true, false, false, true); });
    EXPECT_EQ(message.find("Cannot ensure that file '/proc/self/status' is deleted once it is closed; error "), 0u) << message;
    EXPECT_FALSE(file.isOpen());
}

TEST_F(FileTestDirectory, ANameWithANulByteIsRefused) {
    // Messages show the NUL escaped, so that the name reads whole on a terminal.
    const std::string fileName = path("a") + std::string("\0b", 2);
    writeFileBytes(path("a"), "a");
    File file;
    EXPECT_EQ(messageOf([&]() { file.open(fileName, File::OPEN_EXISTING, true, false, false, false); }), "Cannot open file '" + path("a") + "\\x00b'; error 22: Invalid argument");
    EXPECT_FALSE(file.isOpen());
}

TEST(FileReportErrorTest, ReportsErrno) {
    errno = ENOSPC;
    try {
        File::reportError();
        FAIL();
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ(exception.getMessage(), "I/O error 28: No space left on device");
    }
}
