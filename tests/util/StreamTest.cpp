// The binary stream conventions: chunked transfers, raw values,
// length-prefixed strings, section tags and the saved form of a region.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "CompressionTools.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "tests/support/ExceptionMessage.h"

// Collects the written bytes, taking at most a given number per call, and
// records the size of every call.
class MemoryOutputStream : public OutputStream {

public:

    // A small limit such as 7 forces the chunked loops to go round, the default SIZE_MAX accepts
    // each request whole, and 0 gives a stream that makes no progress.
    explicit MemoryOutputStream(size_t maximumPerCall = SIZE_MAX) : m_maximumPerCall(maximumPerCall) { }

    void flush() override { }

    // Logs the requested size before the limit is applied, so m_callSizes shows what the caller
    // asked for. With a limit of 7, a request for 1000 bytes is logged as 1000 and returns 7.
    size_t write(const void* data, size_t numberOfBytes) override {
        m_callSizes.push_back(numberOfBytes);
        const size_t accepted = (numberOfBytes < m_maximumPerCall ? numberOfBytes : m_maximumPerCall);
        // With m_keepBytes off, data is not dereferenced, so a test may pass memory that cannot be
        // read.
        if (m_keepBytes)
            m_bytes.append(static_cast<const char*>(data), accepted);
        return accepted;
    }

    std::string m_bytes;
    std::vector<size_t> m_callSizes;
    bool m_keepBytes = true;

private:

    const size_t m_maximumPerCall;

};

// Delivers the given bytes, at most a given number per call.
class MemoryInputStream : public InputStream {

public:

    // The string is taken by value and moved into the stream, so temporaries built from several
    // pieces can be passed without outliving the call.
    explicit MemoryInputStream(std::string bytes, size_t maximumPerCall = SIZE_MAX) : m_bytes(std::move(bytes)), m_position(0), m_maximumPerCall(maximumPerCall) { }

    void rewind() override { m_position = 0; }

    // Returns 0 once the bytes are used up, which is the signal that the chunked reads turn into
    // "Premature end of file."
    size_t read(void* data, size_t numberOfBytes) override {
        m_callSizes.push_back(numberOfBytes);
        // Cannot wrap around: m_position starts at 0 and grows only by what was delivered, which
        // is at most what was left.
        size_t delivered = m_bytes.size() - m_position;
        if (delivered > numberOfBytes)
            delivered = numberOfBytes;
        if (delivered > m_maximumPerCall)
            delivered = m_maximumPerCall;
        std::memcpy(data, m_bytes.data() + m_position, delivered);
        m_position += delivered;
        return delivered;
    }

    // The number of bytes consumed so far, used to check how far a reader got before it accepted
    // or refused its input.
    size_t getPosition() const { return m_position; }

    std::vector<size_t> m_callSizes;

private:

    const std::string m_bytes;
    size_t m_position;
    const size_t m_maximumPerCall;

};

// Gives the same eight native-order bytes as writeValue<uint64_t>, so tests can build length
// prefixes and region headers by hand. On a little-endian machine u64Bytes(5) is the byte 5
// followed by seven zeros.
static std::string u64Bytes(uint64_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// ------------------------------------------------------------------------
// Chunked transfers

TEST(StreamChunkingTest, WritesAndReadsAreSplitIntoPiecesOfAtMostOneGiB) {
    // The data is never touched by these streams, so an unbacked reservation
    // of more than 2 GiB stands in for the buffer.
    const size_t size = 2 * OutputStream::MAXIMUM_CHUNK_SIZE + 5;
    // PROT_NONE makes every access fault, so a stream that did touch the buffer would crash the
    // test. MAP_NORESERVE keeps the kernel from setting aside swap space for over 2 GiB.
    void* reservation = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reservation, MAP_FAILED);
    MemoryOutputStream output;
    // Has to come before the write, since appending to m_bytes would read the inaccessible pages.
    output.m_keepBytes = false;
    output.writeChunked(reservation, size);
    // The size is 2 * 0x40000000 + 5, so two full pieces are followed by the remaining 5 bytes.
    EXPECT_EQ(output.m_callSizes, (std::vector<size_t>{ 0x40000000, 0x40000000, 5 }));
    ::munmap(reservation, size);
    // The reading side is checked by its constant alone, because a real read of this size would
    // have to store into the reservation.
    EXPECT_EQ(InputStream::MAXIMUM_CHUNK_SIZE, 0x40000000u);
}

TEST(StreamChunkingTest, PartialTransfersAreContinuedUntilComplete) {
    std::string data(1000, '\0');
    // Since 7 is odd, the pattern repeats only after 256 bytes, so a piece that lands a few bytes
    // off is noticed.
    for (size_t index = 0; index < data.size(); ++index)
        data[index] = static_cast<char>(index * 7);
    // The 1000 bytes need 143 calls, 142 of 7 bytes and one of 6. The 8-byte value then takes two
    // more, 7 and 1.
    MemoryOutputStream output(7);
    output.writeChunked(data.data(), data.size());
    output.writeValue<uint64_t>(0x0102030405060708u);
    EXPECT_EQ(output.m_bytes, data + u64Bytes(0x0102030405060708u));
    // Each call asks for everything that is still missing.
    EXPECT_EQ(output.m_callSizes[0], 1000u);
    EXPECT_EQ(output.m_callSizes[1], 993u);

    // A different limit from the writer's, so the pieces do not line up: 1000 bytes arrive as 333
    // reads of 3 and one of 1, and the value as 3, 3 and 2.
    MemoryInputStream input(output.m_bytes, 3);
    std::string readBack(data.size(), '\0');
    input.readChunked(readBack.data(), readBack.size());
    EXPECT_EQ(readBack, data);
    // Even an 8-byte value is read through the chunked loop.
    EXPECT_EQ(input.readValue<uint64_t>(), 0x0102030405060708u);
}

TEST(StreamChunkingTest, AWriteWithoutProgressAndAnEarlyEndAreErrors) {
    // Accepts nothing. A loop that simply tried again after a result of 0 would never end, so that
    // result must become an exception.
    MemoryOutputStream stuck(0);
    EXPECT_EQ(messageOf([&]() { stuck.writeValue<uint64_t>(1); }), "Cannot progress writing to a file.");
    // A stream that ends in the middle of a value.
    MemoryInputStream shortInput(std::string("\x01\x02\x03", 3));
    // The first read delivers 3 of the 8 bytes and the next one returns 0, so the value stays
    // incomplete and nothing is returned for it.
    EXPECT_EQ(messageOf([&]() { shortInput.readValue<uint64_t>(); }), "Premature end of file.");
    MemoryInputStream emptyInput("");
    EXPECT_EQ(messageOf([&]() { emptyInput.readValue<bool>(); }), "Premature end of file.");
}

TEST(StreamChunkingTest, NothingToTransferCallsNothing) {
    MemoryOutputStream output;
    output.writeChunked(nullptr, 0);
    EXPECT_TRUE(output.m_callSizes.empty());
    MemoryInputStream input("");
    // A read on this empty stream would return 0 and be taken for a premature end, so a length of
    // zero must finish before the first call.
    input.readChunked(nullptr, 0);
    EXPECT_TRUE(input.m_callSizes.empty());
}

// ------------------------------------------------------------------------
// Values and strings

TEST(StreamValueTest, ValuesAreTheirRawNativeBytes) {
    MemoryOutputStream output;
    output.writeValue<uint64_t>(0x1122334455667788u);
    output.writeValue<bool>(true);
    output.writeValue<uint8_t>(0xAB);
    output.writeValue<uint32_t>(7);
    // 14 bytes in total: values follow each other without padding, and a bool takes one byte.
    ASSERT_EQ(output.m_bytes.size(), 8u + 1u + 1u + 4u);
    // Native order; on the little-endian machines the system runs on:
    EXPECT_EQ(output.m_bytes.substr(0, 8), std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
    EXPECT_EQ(output.m_bytes[8], '\x01');
    MemoryInputStream input(output.m_bytes);
    EXPECT_EQ(input.readValue<uint64_t>(), 0x1122334455667788u);
    EXPECT_TRUE(input.readValue<bool>());
    EXPECT_EQ(input.readValue<uint8_t>(), 0xAB);
    EXPECT_EQ(input.readValue<uint32_t>(), 7u);
}

TEST(StreamStringTest, AStringIsItsLengthThenItsBytes) {
    MemoryOutputStream output;
    output.writeString("hello");
    // The explicit length 13, 8 for the prefix and 5 for the text, is needed because a string
    // built from the bare literal would stop at the first zero byte.
    EXPECT_EQ(output.m_bytes, std::string("\x05\0\0\0\0\0\0\0hello", 13));
    output.writeString("");
    // The embedded zero shows that the stored length, not a terminator, decides where the string
    // ends.
    output.writeString(std::string("a\0b", 3));
    MemoryInputStream input(output.m_bytes);
    // Starts out non-empty so that a read that appended to the text instead of replacing it would
    // fail.
    std::string text = "previous";
    // The maximum is inclusive: length 5 passes with a maximum of 5, and below length 0 passes
    // with a maximum of 0.
    input.readString(text, 5);
    EXPECT_EQ(text, "hello");
    input.readString(text, 0);
    EXPECT_EQ(text, "");
    input.readString(text, 100);
    EXPECT_EQ(text, std::string("a\0b", 3));
}

TEST(StreamStringTest, AStringAboveTheMaximumIsRefusedBeforeAllocating) {
    // A length no allocation could satisfy: refusing it first is the only
    // way to get the message rather than an allocation failure.
    MemoryInputStream hugeInput(u64Bytes(uint64_t(1) << 62) + "abc");
    std::string text;
    EXPECT_EQ(messageOf([&]() { hugeInput.readString(text, 4096); }), "The string in the file is longer than the maximum allowed length.");
    // Only the length prefix has been consumed; the refusal comes before the first byte of the
    // text is read.
    EXPECT_EQ(hugeInput.getPosition(), 8u);
    // One above the maximum, and small enough to allocate, so here it is the comparison with the
    // limit that is tested.
    MemoryInputStream input(u64Bytes(6) + "sixsix");
    EXPECT_EQ(messageOf([&]() { input.readString(text, 5); }), "The string in the file is longer than the maximum allowed length.");
    // A string cut short by the end of the input.
    MemoryInputStream cut(u64Bytes(6) + "six");
    // The length 6 is within the limit of 100, so the read goes ahead and runs out after 3 bytes.
    EXPECT_EQ(messageOf([&]() { cut.readString(text, 100); }), "Premature end of file.");
}

TEST(StreamSectionTagTest, CheckNextStringComparesTheTag) {
    struct Case {
        std::string stored;        // what the stream holds
        const char* expected;
        bool result;
        // 8 for the length prefix, plus the tag's own bytes if the stored length equals the
        // expected one: 8 + 10 = 18 for "Dictionary".
        size_t bytesConsumed;
    };
    const Case cases[] = {
        { u64Bytes(10) + "Dictionary" + "rest", "Dictionary", true, 18 },
        { u64Bytes(10) + "Dictionarz" + "rest", "Dictionary", false, 18 },
        // A length that differs: only the 8 length bytes are read.
        { u64Bytes(9) + "Dictionar" + "rest", "Dictionary", false, 8 },
        { u64Bytes(15) + "EqualityManager", "Dictionary", false, 8 },
        { u64Bytes(0), "", true, 8 },
    };
    for (const Case& testCase : cases) {
        MemoryInputStream input(testCase.stored);
        // The output skips the first 8 bytes, which are the binary length. Each stored string has
        // at least these 8, as substr requires, and for the empty tag the rest is empty.
        EXPECT_EQ(input.checkNextString(testCase.expected), testCase.result) << testCase.expected << " / " << testCase.stored.substr(8);
        // A mismatch does not move the stream back, so the position afterwards depends on where
        // the comparison stopped. A caller cannot just try another tag at the same place.
        EXPECT_EQ(input.getPosition(), testCase.bytesConsumed) << testCase.stored.substr(8);
    }
}

TEST(StreamSectionTagTest, TagsWrittenByWriteStringAreRecognised) {
    MemoryOutputStream output;
    output.writeString("StringDatatype");
    output.writeString("Dictionary");
    MemoryInputStream input(output.m_bytes);
    EXPECT_TRUE(input.checkNextString("StringDatatype"));
    // The stored tag is "Dictionary" with length 10 and the expected one has 8 characters, so the
    // lengths alone decide.
    EXPECT_FALSE(input.checkNextString("DataPool"));
    // A cut-off tag is an end of file, not a mismatch.
    MemoryInputStream cut(u64Bytes(10) + "Dict");
    // The length 10 matches, so the check goes on to the text and finds 4 of its 10 bytes.
    EXPECT_EQ(messageOf([&]() { cut.checkNextString("Dictionary"); }), "Premature end of file.");
}

// ------------------------------------------------------------------------
// Streams over file descriptors

class StreamFileTest : public ::testing::Test {

protected:

    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a modifiable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/zarvo-stream-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }

    // Runs after the test body has ended, when the files and streams local to it have already been
    // destroyed.
    void TearDown() override {
        const std::string command = "rm -rf '" + m_directory + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string m_directory;

};

TEST_F(StreamFileTest, ABufferRoundTripsThroughAFileInChunks) {
    std::vector<uint64_t> buffer(1 << 20);
    // The multiplier is odd, so modulo 2^64 each index gives a different value and a misplaced
    // item cannot go unnoticed.
    for (size_t index = 0; index < buffer.size(); ++index)
        buffer[index] = index * 0x9E3779B97F4A7C15u;
    const std::string fileName = m_directory + "/chunks.dat";
    {
        // The inner scope ends the life of the writing file and its stream before the same name is
        // opened for reading.
        File file;
        file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
        FileDescriptorOutputStream output(file);
        output.writeString("Buffer");
        output.writeValue<uint64_t>(buffer.size());
        output.writeChunked(buffer.data(), buffer.size() * sizeof(uint64_t));
        output.flush();
    }
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    FileDescriptorInputStream input(file);
    // The second pass starts from a stream that has already hit the end and thrown, so it shows
    // that rewind makes it fully readable again.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(input.checkNextString("Buffer"));
        const uint64_t count = input.readValue<uint64_t>();
        ASSERT_EQ(count, buffer.size());
        std::vector<uint64_t> readBack(count);
        input.readChunked(readBack.data(), count * sizeof(uint64_t));
        EXPECT_TRUE(readBack == buffer);
        uint8_t extra;
        // At the end a plain read reports 0 bytes as an ordinary result; the readValue below turns
        // the same condition into an exception.
        EXPECT_EQ(input.read(&extra, 1), 0u);
        EXPECT_EQ(messageOf([&]() { input.readValue<uint8_t>(); }), "Premature end of file.");
        input.rewind();
    }
}

TEST_F(StreamFileTest, FailingSystemCallsAreIOErrors) {
    // Never opened, so it has no valid descriptor and each system call below fails with EBADF,
    // which is 9 on Linux.
    File closed;
    FileDescriptorInputStream closedInput(static_cast<const FileDescriptor&>(closed));
    uint8_t byte;
    EXPECT_EQ(messageOf([&]() { closedInput.read(&byte, 1); }), "I/O error 9: Bad file descriptor");
    EXPECT_EQ(messageOf([&]() { closedInput.rewind(); }), "I/O error 9: Bad file descriptor");
    FileDescriptorOutputStream closedOutput(closed);
    EXPECT_EQ(messageOf([&]() { closedOutput.write(&byte, 1); }), "I/O error 9: Bad file descriptor");
    EXPECT_EQ(messageOf([&]() { closedOutput.flush(); }), "I/O error 9: Bad file descriptor");
    // reportError takes no argument and reports the current errno. It is set once for both calls,
    // so the second expectation also needs the first throw to leave errno at EIO.
    errno = EIO;
    EXPECT_EQ(messageOf([]() { FileDescriptorInputStream::reportError(); }), "I/O error 5: Input/output error");
    EXPECT_EQ(messageOf([]() { FileDescriptorOutputStream::reportError(); }), "I/O error 5: Input/output error");
}

TEST_F(StreamFileTest, FlushSucceedsOnFilesAndPipes) {
    // The .gz file below depends on external tools. If they are missing, the test fails with their
    // description instead of a less clear error later on.
    const std::string missingTools = describeMissingCompressionTools();
    ASSERT_TRUE(missingTools.empty()) << missingTools;
    File file;
    file.open(m_directory + "/flush.dat", File::CREATE_NEW, false, true, false, false);
    FileDescriptorOutputStream output(file);
    output.writeString("x");
    EXPECT_NO_THROW(output.flush());
    // A pipe cannot be synchronised; flushing it is not a failure.
    File piped;
    // The flags are the same as for the first file and only the name differs, so it is the .gz
    // ending that selects the pipe.
    piped.open(m_directory + "/flush.gz", File::CREATE_NEW, false, true, false, false);
    FileDescriptorOutputStream pipedOutput(piped);
    pipedOutput.writeString("y");
    EXPECT_NO_THROW(pipedOutput.flush());
    EXPECT_NO_THROW(piped.close());
}

// ------------------------------------------------------------------------
// The saved form of a memory region

TEST(MemoryRegionImageTest, TheImageIsTheHeaderThenTheItemsFromBeginToEnd) {
    MemoryManager memoryManager(1 << 26);
    MemoryRegion<uint64_t> region(memoryManager);
    ASSERT_TRUE(region.initialize(1000));
    ASSERT_TRUE(region.ensureEndAtLeast(5));
    // ensureEndAtLeast may set the end higher than asked, so the loop and the sizes below use
    // getEnd() and not 5.
    for (size_t index = 0; index < region.getEnd(); ++index)
        region[index] = 100 + index;
    // Drops items 0 to 2 from the image without renumbering the others: the first saved item is
    // still index 3, with the value 103.
    region.ensureBeginAtLeast(3);
    MemoryOutputStream output;
    output.saveMemoryRegion(region);
    const size_t end = region.getEnd();
    // The header is three 8-byte numbers: maximum, begin and end. If the end were 512, the image
    // would have 24 + 509 * 8 = 4096 bytes.
    ASSERT_EQ(output.m_bytes.size(), 24 + (end - 3) * 8);
    EXPECT_EQ(output.m_bytes.substr(0, 24), u64Bytes(1000) + u64Bytes(3) + u64Bytes(end));
    EXPECT_EQ(output.m_bytes.substr(24, 16), u64Bytes(103) + u64Bytes(104));
}

TEST(MemoryRegionImageTest, AnImageLoadsIntoAFreshReservation) {
    // Begin 3 and end 5 of 8-byte items: 24 bytes of header, 16 of items.
    const std::string image = u64Bytes(1000) + u64Bytes(3) + u64Bytes(5) + u64Bytes(103) + u64Bytes(104);
    MemoryManager memoryManager(1 << 26);
    MemoryRegion<uint64_t> region(memoryManager);
    // Whatever the region held before is replaced.
    ASSERT_TRUE(region.initialize(10));
    ASSERT_TRUE(region.ensureEndAtLeast(10));
    // Index 4 lies inside the saved range 3 to 5, so a load that left old items in place would
    // show 999 instead of 104.
    region[4] = 999;
    // The trailing text proves that loading stops exactly at the end of the image, after 24 + 16 =
    // 40 bytes, and leaves what follows for the next reader.
    MemoryInputStream input(image + "after");
    input.loadMemoryRegion(region);
    EXPECT_EQ(input.getPosition(), image.size());
    EXPECT_EQ(region.getMaximumNumberOfItems(), 1000u);
    EXPECT_EQ(region.getBegin(), 3u);
    EXPECT_GE(region.getEnd(), 5u);
    EXPECT_EQ(region[3], 103u);
    EXPECT_EQ(region[4], 104u);
    // Items beyond the saved end read as zero, as in any fresh region.
    EXPECT_EQ(region[5], 0u);
    // The charge covers begin to end only, so the items before begin cost nothing and the charge
    // for the earlier 10-item region must be gone.
    EXPECT_EQ(memoryManager.getUsedBytes(), (region.getEnd() - region.getBegin()) * 8);
}

TEST(MemoryRegionImageTest, RegionsRoundTripThroughAFile) {
    const std::string missingTools = describeMissingCompressionTools();
    ASSERT_TRUE(missingTools.empty()) << missingTools;
    char pattern[] = "/tmp/zarvo-region-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    MemoryManager memoryManager(1 << 28);
    // The three regions have items of 1, 4 and 8 bytes, so mixing up item counts and byte counts
    // in the header or the transfer would show.
    MemoryRegion<uint8_t> bytes(memoryManager);
    ASSERT_TRUE(bytes.initialize(1 << 20));
    ASSERT_TRUE(bytes.ensureEndAtLeast(70000));
    for (size_t index = 0; index < bytes.getEnd(); ++index)
        bytes[index] = static_cast<uint8_t>(index * 31);
    MemoryRegion<uint32_t> words(memoryManager);
    ASSERT_TRUE(words.initialize(5000));
    ASSERT_TRUE(words.ensureEndAtLeast(3000));
    for (size_t index = 0; index < words.getEnd(); ++index)
        words[index] = static_cast<uint32_t>(index * 2654435761u);
    // Done after filling, so items below 1500 exist in memory but are not part of the image.
    words.ensureBeginAtLeast(1500);
    MemoryRegion<uint64_t> empty(memoryManager);
    for (const char* name : { "/regions.dat", "/regions.gz" }) {
        const std::string fileName = directory + name;
        {
            File file;
            file.open(fileName, File::CREATE_OR_TRUNCATE, false, true, false, false);
            FileDescriptorOutputStream output(file);
            output.saveMemoryRegion(bytes);
            output.saveMemoryRegion(words);
            output.saveMemoryRegion(empty);
            // The output must be complete before the same name is opened for reading below.
            file.close();
        }
        MemoryRegion<uint8_t> bytesBack(memoryManager);
        MemoryRegion<uint32_t> wordsBack(memoryManager);
        MemoryRegion<uint64_t> emptyBack(memoryManager);
        File file;
        file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
        FileDescriptorInputStream input(file);
        // An image holds neither a name nor an item type, so regions must be loaded in the order
        // they were saved, each into a region of the same item type.
        input.loadMemoryRegion(bytesBack);
        input.loadMemoryRegion(wordsBack);
        input.loadMemoryRegion(emptyBack);
        EXPECT_EQ(bytesBack.getMaximumNumberOfItems(), bytes.getMaximumNumberOfItems());
        // An assertion that stops the test, because the comparison below would otherwise read past
        // the end of the loaded region.
        ASSERT_GE(bytesBack.getEnd(), bytes.getEnd());
        EXPECT_EQ(std::memcmp(bytesBack.getData(), bytes.getData(), bytes.getEnd()), 0) << name;
        EXPECT_EQ(wordsBack.getBegin(), 1500u);
        ASSERT_GE(wordsBack.getEnd(), words.getEnd());
        // The offset counts items and the length counts bytes, hence the factor 4. Comparison
        // starts at 1500 because the items before begin were not saved.
        EXPECT_EQ(std::memcmp(wordsBack.getData() + 1500, words.getData() + 1500, (words.getEnd() - 1500) * 4), 0) << name;
        // An uninitialised region is saved as three zeros and stays empty.
        EXPECT_FALSE(emptyBack.isInitialized());
        EXPECT_EQ(emptyBack.getEnd(), 0u);
        uint8_t extra;
        // Nothing is left over, so the three loads together consumed exactly what the three saves
        // wrote.
        EXPECT_EQ(input.read(&extra, 1), 0u);
    }
    ASSERT_EQ(std::system(("rm -rf '" + directory + "'").c_str()), 0);
}

TEST(MemoryRegionImageTest, ImagesThatCannotBeLoadedAreRefused) {
    struct Case {
        const char* name;
        std::string image;
        uint64_t budget;
        const char* message;
    };
    // In the first row 1000 items of 8 bytes need 8000 bytes against a budget of 4096. In the
    // second, 11 items would fit the budget but exceed the maximum of 10. In the third, 2^62 items
    // of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits, so the size cannot be judged by the
    // plain product. The last two rows promise two items but hold one, and hold 16 of the 24
    // header bytes.
    const Case cases[] = {
        { "end above the budget", u64Bytes(1000) + u64Bytes(0) + u64Bytes(1000), 4096, "Memory exhausted. / Not enough memory to load the memory region." },
        { "end above the maximum", u64Bytes(10) + u64Bytes(0) + u64Bytes(11), 1 << 20, "Memory exhausted. / Not enough memory to load the memory region." },
        { "reservation impossible", u64Bytes(uint64_t(1) << 62) + u64Bytes(0) + u64Bytes(1), 1 << 20, "Memory exhausted. / Not enough memory to load the memory region." },
        // Its item count would wrap around and the read overrun the reservation.
        { "begin after end", u64Bytes(1000) + u64Bytes(6) + u64Bytes(5), 1 << 20, "Invalid input file: cannot load the memory region." },
        { "items cut short", u64Bytes(1000) + u64Bytes(0) + u64Bytes(2) + u64Bytes(1), 1 << 20, "Premature end of file." },
        { "header cut short", u64Bytes(1000) + u64Bytes(0), 1 << 20, "Premature end of file." },
    };
    for (const Case& testCase : cases) {
        // Each case gets its own manager and region, so what a failed load leaves behind cannot
        // affect the next one. The region is declared second and therefore destroyed first.
        MemoryManager memoryManager(testCase.budget);
        MemoryRegion<uint64_t> region(memoryManager);
        MemoryInputStream input(testCase.image);
        // For a memory shortage the expected text is two messages joined by " / "; for the other
        // failures it is the single message.
        EXPECT_EQ(shortageOf([&]() { input.loadMemoryRegion(region); }), testCase.message) << testCase.name;
        // Nothing is charged beyond what the region holds.
        EXPECT_EQ(memoryManager.getUsedBytes(), (region.getEnd() - region.getBegin()) * 8) << testCase.name;
    }
}
