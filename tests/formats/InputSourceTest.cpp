// Input sources: blocks, positions and rewinding over memory, mapped files
// and streams, and the choice of source for an open file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "formats/sources/InputSource.h"
#include "formats/sources/InputStreamSource.h"
#include "formats/sources/MemoryMappedFileSource.h"
#include "formats/sources/MemorySource.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"
#include "tests/support/TextComparison.h"

// Reads the rest of the input the way the tokenizer does: a consumed block
// is followed at once by loadNextBlock().
static std::string readRest(InputSource& source) {
    // Appends what is left of the current block, marks it as consumed and loads the next one,
    // until no more blocks are announced. Reading starts at the current position, so after a
    // restorePosition the result is the text from that position on.
    std::string bytes;
    for (;;) {
        bytes.append(reinterpret_cast<const char*>(source.m_current), static_cast<size_t>(source.m_blockEnd - source.m_current));
        // The block must be marked as consumed before loadNextBlock is called, as the tokenizer
        // does.
        source.m_current = source.m_blockEnd;
        // Tested after the block was appended, so the last block is not lost. A true m_moreBlocks
        // does not promise more bytes: the block that follows may be empty, which adds nothing and
        // ends the loop on the next pass.
        if (!source.m_moreBlocks)
            return bytes;
        source.loadNextBlock();
    }
}

// Reads one byte, loading the next block when the byte was the block's last.
static char readByte(InputSource& source) {
    // Needs at least one unread byte. The byte is copied out before the next block is loaded,
    // since loading moves m_current and may replace the buffer.
    const char byte = static_cast<char>(*source.m_current++);
    // Loading at once, not at the next call, keeps m_current on a readable byte until the input is
    // exhausted. The tests below rely on this when they count which blocks are held.
    if (source.m_current == source.m_blockEnd && source.m_moreBlocks)
        source.loadNextBlock();
    return byte;
}

// ---- MemorySource ----

TEST(MemorySourceTest, EmptyInputIsExhaustedAndKeepsPositionsAndRewind) {
    MemorySource source("", 0);
    EXPECT_EQ(source.m_current, source.m_blockEnd);
    EXPECT_FALSE(source.m_moreBlocks);
    std::unique_ptr<InputSource::Position> position = source.createPosition();
    // The position saved is the end of the input, which is also its start; rewinding and restoring
    // must both lead back there.
    source.savePosition(*position);
    source.rewind();
    source.restorePosition(*position);
    EXPECT_EQ(source.m_current, source.m_blockEnd);
}

TEST(MemorySourceTest, PositionsAndRewindMoveWithinTheOneBlock) {
    const std::string text = "abcdef";
    MemorySource source(text.data(), text.size());
    EXPECT_EQ('a', readByte(source));
    EXPECT_EQ('b', readByte(source));
    // Taken after two bytes, so restoring leads to 'c' even after the rest was read to its end.
    std::unique_ptr<InputSource::Position> position = source.createPosition();
    source.savePosition(*position);
    EXPECT_EQ("cdef", readRest(source));
    source.restorePosition(*position);
    EXPECT_EQ("cdef", readRest(source));
    source.rewind();
    EXPECT_EQ("abcdef", readRest(source));
    EXPECT_FALSE(source.m_moreBlocks);
}

// ---- MemoryMappedFileSource ----

class MappedFileTest : public ::testing::Test {

protected:

    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/zarvo-source-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_directory = pattern;
        // Windows begin at multiples of this size, which differs between platforms, so the tests
        // express their file sizes in it.
        m_pageSize = getAllocationGranularity();
    }

    void TearDown() override {
        const std::string command = "rm -rf '" + m_directory + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Returns the full name for the caller to open. The output stream is local, so its destructor
    // has flushed and closed the file by then.
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string fileName = m_directory + "/" + name;
        std::ofstream output(fileName, std::ios::binary | std::ios::trunc);
        output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(output.good());
        return fileName;
    }

    // Bytes whose value tells their offset apart from any nearby offset.
    static std::string patternBytes(size_t length) {
        std::string bytes(length, '\0');
        // A step of 7 through 26 letters repeats every 26 bytes; the extra step after each 251
        // bytes breaks that rhythm. Offset 0 holds 'A', offset 1 'H', and offset 4096 gives (28672
        // + 16) % 26 = 10, a 'K', so a window mapped at the wrong page shows in a comparison.
        for (size_t index = 0; index < length; ++index)
            bytes[index] = static_cast<char>('A' + (index * 7 + index / 251) % 26);
        return bytes;
    }

    std::string m_directory;
    size_t m_pageSize = 0;

};

TEST_F(MappedFileTest, EmptyFileMapsNothingAndStartsExhausted) {
    File file;
    file.open(writeFile("empty", ""), File::OPEN_EXISTING, true, false, true, false);
    MemoryMappedFileSource source(file, m_pageSize);
    EXPECT_EQ(source.m_current, source.m_blockEnd);
    EXPECT_FALSE(source.m_moreBlocks);
    // Rewinding an empty file must lead back to the same exhausted state and not announce a block.
    source.rewind();
    EXPECT_EQ(source.m_current, source.m_blockEnd);
    EXPECT_FALSE(source.m_moreBlocks);
}

TEST_F(MappedFileTest, FileOfTwoWholeWindowsEndsWithAnEmptyBlock) {
    // The length is an exact multiple of the window, so the second window is full and does not
    // show that the file ends there.
    const std::string bytes = patternBytes(2 * m_pageSize);
    File file;
    file.open(writeFile("two", bytes), File::OPEN_EXISTING, true, false, false, false);
    MemoryMappedFileSource source(file, m_pageSize);
    // Fatal on failure, because the loop below computes its offsets from this window size.
    ASSERT_EQ(m_pageSize, source.getWindowSize());
    for (size_t window = 0; window < 2; ++window) {
        ASSERT_EQ(m_pageSize, static_cast<size_t>(source.m_blockEnd - source.m_current)) << window;
        // True for the second window as well: the end only becomes known with the empty block
        // loaded after it.
        EXPECT_TRUE(source.m_moreBlocks) << window;
        EXPECT_EQ(0, std::memcmp(source.m_current, bytes.data() + window * m_pageSize, m_pageSize)) << window;
        source.m_current = source.m_blockEnd;
        source.loadNextBlock();
    }
    EXPECT_EQ(source.m_current, source.m_blockEnd);
    EXPECT_FALSE(source.m_moreBlocks);
}

TEST_F(MappedFileTest, PositionInAnEarlierWindowIsRestoredByMappingItAgain) {
    const std::string bytes = patternBytes(2 * m_pageSize + 100);
    File file;
    file.open(writeFile("three", bytes), File::OPEN_EXISTING, true, false, true, false);
    MemoryMappedFileSource source(file, m_pageSize);
    // Places the reader three bytes before the end of the first window.
    source.m_current += m_pageSize - 3;
    std::unique_ptr<InputSource::Position> position = source.createPosition();
    source.savePosition(*position);
    // Ten bytes take the last three of the first window and seven of the second, so the source has
    // moved on to the second window when the position is restored.
    for (int index = 0; index < 10; ++index)
        readByte(source);
    source.restorePosition(*position);
    // Three bytes must remain in the restored block: 3 + m_pageSize - 3 gives the page size again.
    EXPECT_EQ(m_pageSize, static_cast<size_t>(source.m_blockEnd - source.m_current) + m_pageSize - 3);
    EXPECT_TRUE(source.m_moreBlocks);
    // Reading on from the restored position must pass through all later windows again, not only
    // finish the restored one.
    EXPECT_SAME_TEXT(readRest(source), bytes.substr(m_pageSize - 3));
    source.rewind();
    EXPECT_SAME_TEXT(readRest(source), bytes);
}

TEST_F(MappedFileTest, WindowSizeIsRoundedToWholePagesAndAtLeastOne) {
    const std::string bytes = patternBytes(3 * m_pageSize + 1);
    File file;
    file.open(writeFile("round", bytes), File::OPEN_EXISTING, true, false, false, false);
    // Two and a half pages are rounded down to two.
    EXPECT_EQ(2 * m_pageSize, MemoryMappedFileSource(file, 2 * m_pageSize + m_pageSize / 2).getWindowSize());
    // Rounding 10 bytes down would give a window of 0 bytes, with which reading could not advance;
    // one page is the least.
    MemoryMappedFileSource tiny(file, 10);
    EXPECT_EQ(m_pageSize, tiny.getWindowSize());
    // Three pages and one byte take four windows, the last of which holds a single byte.
    EXPECT_SAME_TEXT(readRest(tiny), bytes);
}

// ---- InputStreamSource ----

// A stream that delivers its bytes in reads of at most a fixed size, counts
// its reads and, like a pipe, may refuse to rewind.
class ScriptedStream {

public:

    // The counter belongs to the test and is held by reference, so the test can read it while the
    // stream is inside a source. It must outlive the stream.
    ScriptedStream(std::string bytes, size_t chunkSize, size_t& reads, bool rewindable) :
        m_bytes(std::move(bytes)),
        m_chunkSize(chunkSize),
        m_position(0),
        m_reads(reads),
        m_rewindable(rewindable)
    {
    }

    void rewind() {
        if (!m_rewindable)
            THROW_RDF_STORE_EXCEPTION("I/O error 29");
        m_position = 0;
    }

    // Delivers the least of what is asked for, the chunk size and what remains, so 0 means the
    // end. The call that finds the end is counted too.
    size_t read(void* data, size_t size) {
        ++m_reads;
        const size_t length = std::min({ size, m_chunkSize, m_bytes.size() - m_position });
        std::memcpy(data, m_bytes.data() + m_position, length);
        m_position += length;
        return length;
    }

private:

    std::string m_bytes;
    size_t m_chunkSize;
    size_t m_position;
    size_t& m_reads;
    bool m_rewindable;

};

using ScriptedSource = InputStreamSource<ScriptedStream>;

TEST(InputStreamSourceTest, EmptyStreamStartsExhausted) {
    size_t reads = 0;
    // The first argument is the block size of the source; the others are those of the stream's
    // constructor.
    ScriptedSource source(16, std::string(), 4, reads, false);
    EXPECT_EQ(source.m_current, source.m_blockEnd);
    EXPECT_FALSE(source.m_moreBlocks);
    // Construction already loads block 0. One read that returns 0 is enough to know the end.
    EXPECT_EQ(1u, reads);
}

TEST(InputStreamSourceTest, ShortReadsAreGatheredIntoFullBlocks) {
    // Reads of 3 bytes fill blocks of 8, less than either least length: a
    // block does not depend on how the writer of a pipe chunked its output.
    size_t reads = 0;
    // Block 0 is filled by reads of 3, 3 and 2 bytes; the third is cut short by the room left in
    // the block. The 20 bytes then come as blocks of 8, 8 and 4.
    ScriptedSource source(8, "abcdefghijklmnopqrst", 3, reads, false);
    ASSERT_EQ(8, source.m_blockEnd - source.m_current);
    EXPECT_EQ(0, std::memcmp(source.m_current, "abcdefgh", 8));
    EXPECT_EQ(3u, reads);
    EXPECT_EQ("abcdefghijklmnopqrst", readRest(source));
}

TEST(InputStreamSourceTest, BlocksAfterTheFirstAreTakenOnceTheyHoldALeastLength) {
    // Block 0 waits for its least length, whatever the writer's chunks;
    // later blocks are taken once they hold theirs, so that a reader parses
    // one block while the writer writes the next.
    const uint64_t KiB = 1024;
    const std::string bytes(3 * 1024 * KiB, 'x');
    for (const uint64_t chunk : { 4 * KiB, 100 * KiB }) {
        size_t reads = 0;
        // The buffer of 4 MiB is larger than the whole input, so it is the least lengths that end
        // the two blocks measured here, not a full buffer.
        ScriptedSource source(4 * 1024 * KiB, bytes, chunk, reads, false);
        const uint64_t first = static_cast<uint64_t>(source.m_blockEnd - source.m_current);
        // Bytes arrive in whole chunks, so a block ends at the first multiple of the chunk that
        // reaches the least length; the formula rounds up to it. A least length of 256 KiB, for
        // example, would give 256 KiB with chunks of 4 KiB and 300 KiB with chunks of 100 KiB.
        EXPECT_EQ((ScriptedSource::FIRST_BLOCK_LENGTH + chunk - 1) / chunk * chunk, first) << chunk;
        source.m_current = source.m_blockEnd;
        source.loadNextBlock();
        EXPECT_EQ((ScriptedSource::BLOCK_LENGTH + chunk - 1) / chunk * chunk, static_cast<uint64_t>(source.m_blockEnd - source.m_current)) << chunk;
        // Block 0 is still held as the previous block. The stream refuses to rewind, so this also
        // shows that the source does not ask it to.
        source.rewind();
        EXPECT_EQ(bytes, readRest(source)) << chunk;
    }
}

TEST(InputStreamSourceTest, PositionInThePreviousBlockIsRestoredWithoutReading) {
    size_t reads = 0;
    ScriptedSource source(4, "0123456789", 4, reads, false);
    readByte(source);
    readByte(source);
    // Saved at offset 2, inside block 0, which holds "0123".
    std::unique_ptr<InputSource::Position> position = source.createPosition();
    source.savePosition(*position);
    readByte(source);
    readByte(source);
    // Comes from block 1, which was loaded as soon as '3' was read. Block 0 is now the previous
    // block.
    EXPECT_EQ('4', readByte(source));
    const size_t readsBeforeRestore = reads;
    // Goes back into block 0 while block 1 stays in the other buffer, so reading over the boundary
    // again needs no read from the stream.
    source.restorePosition(*position);
    EXPECT_EQ('2', readByte(source));
    EXPECT_EQ('3', readByte(source));
    // The next block is still held: no new read.
    EXPECT_EQ('4', readByte(source));
    EXPECT_EQ(readsBeforeRestore, reads);
    EXPECT_EQ("56789", readRest(source));
}

TEST(InputStreamSourceTest, PositionTwoBlocksBackCannotBeRestored) {
    size_t reads = 0;
    ScriptedSource source(2, "abcdefgh", 2, reads, false);
    std::unique_ptr<InputSource::Position> position = source.createPosition();
    source.savePosition(*position);
    // With blocks of 2 bytes, five bytes reach into block 2. The source holds two blocks, now 1
    // and 2, so block 0 with the saved position is gone.
    for (int index = 0; index < 5; ++index)
        readByte(source);
    try {
        source.restorePosition(*position);
        FAIL() << "restored a dropped block";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Cannot restore position: the stream was advanced too far.", exception.getMessage());
    }
}

TEST(InputStreamSourceTest, RewindReusesBlockZeroWhileItIsHeld) {
    size_t reads = 0;
    ScriptedSource source(4, "abcdefghij", 4, reads, false);
    source.m_current = source.m_blockEnd;
    // Moves on by one block only, so block 0 is still held as the previous one and rewinding costs
    // no read.
    source.loadNextBlock();
    const size_t readsBeforeRewind = reads;
    source.rewind();
    EXPECT_EQ(readsBeforeRewind, reads);
    EXPECT_EQ(4, source.m_blockEnd - source.m_current);
    EXPECT_TRUE(source.m_moreBlocks);
    EXPECT_EQ("abcdefghij", readRest(source));
}

TEST(InputStreamSourceTest, RewindAfterBlockZeroWasDroppedRewindsTheStream) {
    size_t reads = 0;
    ScriptedSource pipe(4, "abcdefghij", 4, reads, false);
    // Ten bytes make blocks of 4, 4 and 2. At the end blocks 1 and 2 are held, so rewinding has to
    // go to the stream.
    readRest(pipe);
    EXPECT_THROW(pipe.rewind(), RDFStoreException);
    // The same input over a stream that can rewind: the source starts again from its beginning and
    // delivers everything a second time.
    ScriptedSource file(4, "abcdefghij", 4, reads, true);
    readRest(file);
    file.rewind();
    EXPECT_EQ("abcdefghij", readRest(file));
}

// The blocks are charged for the source's life, and blocks that the
// process's budget cannot take fail before anything is read.
TEST(InputStreamSourceTest, BlocksAreChargedAndThoseThatDoNotFitFailBeforeReading) {
    const uint64_t MiB = uint64_t(1) << 20;
    // Leaves 3 MiB in the process's budget for the life of this object, so the amounts below can
    // be compared exactly.
    const ProcessBudgetSqueeze squeeze(3 * MiB);
    size_t reads = 0;
    {
        ScriptedSource source(MiB, "abc", 3, reads, false);
        // The two blocks of 1 MiB are charged although the text has 3 bytes: 3 - 2 = 1 MiB is
        // left. The charge follows the block size, not the input.
        EXPECT_EQ(MiB, static_cast<uint64_t>(MemoryManager::getProcessAvailableBytesNow()));
        EXPECT_EQ("abc", readRest(source));
    }
    // The source has gone out of scope, and its 2 MiB must be back.
    EXPECT_EQ(3 * MiB, static_cast<uint64_t>(MemoryManager::getProcessAvailableBytesNow()));
    // The source above has read from its stream, so the counter starts again for the check that
    // the failing one reads nothing.
    reads = 0;
    try {
        // Two blocks of 2 MiB need 4 MiB of the 3 MiB left. The first is taken and the second
        // fails, which is why the message below names 1048576 bytes as left.
        ScriptedSource source(2 * MiB, "abc", 3, reads, false);
        FAIL() << "the blocks were taken";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
        EXPECT_EQ("Memory exhausted. A pipe is read in two blocks of 2097152 bytes, and the memory that the process has left (1048576 bytes) cannot take them.", exception.getMessage());
    }
    EXPECT_EQ(0u, reads);
    // The first block's charge must be given back when the construction fails on the second.
    EXPECT_EQ(3 * MiB, static_cast<uint64_t>(MemoryManager::getProcessAvailableBytesNow()));
}

// A stream's block is a share of what is left, between the least size that
// holds the look-ahead of format detection and the size of a window.
TEST(InputStreamSourceTest, TheBlockSizeIsAShareOfTheMemoryLeft) {
    const uint64_t MiB = uint64_t(1) << 20;
    // The first two rows fall to the lower bound. The middle rows are the share itself, rounded
    // down to the granularity by dividing and multiplying back. The fifth is the exact amount at
    // which the share reaches the upper bound, and the last shows that the largest possible value
    // neither overflows nor exceeds it.
    const struct {
        uint64_t bytesLeft;
        uint64_t blockSize;
    } cases[] = {
        { 0, MINIMUM_STREAM_BLOCK_SIZE },
        { 32 * MiB, MINIMUM_STREAM_BLOCK_SIZE },
        { 270 * MiB, 270 * MiB / STREAM_BLOCK_SHARE_DIVISOR / STREAM_BLOCK_GRANULARITY * STREAM_BLOCK_GRANULARITY },
        { 1350 * MiB, 1350 * MiB / STREAM_BLOCK_SHARE_DIVISOR / STREAM_BLOCK_GRANULARITY * STREAM_BLOCK_GRANULARITY },
        { STREAM_BLOCK_SHARE_DIVISOR * DEFAULT_INPUT_BLOCK_SIZE, DEFAULT_INPUT_BLOCK_SIZE },
        { UINT64_MAX, DEFAULT_INPUT_BLOCK_SIZE },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.blockSize, chooseStreamBlockSize(testCase.bytesLeft)) << testCase.bytesLeft;
    // In a 300 MB memory limit two blocks take little of what is left.
    EXPECT_GT(270 * MiB / 16, 2 * chooseStreamBlockSize(270 * MiB));
}

// ---- createInputSource ----

TEST_F(MappedFileTest, RegularFilesAreMappedAndCompressedFilesAreStreamed) {
    const std::string bytes = patternBytes(5000);
    const std::string plainName = writeFile("data.nt", bytes);
    File plain;
    plain.open(plainName, File::OPEN_EXISTING, true, false, true, false);
    std::unique_ptr<InputSource> plainSource = createInputSource(plain);
    // The cast shows which kind of source was chosen, since createInputSource returns only the
    // base class.
    EXPECT_NE(nullptr, dynamic_cast<MemoryMappedFileSource*>(plainSource.get()));
    EXPECT_SAME_TEXT(readRest(*plainSource), bytes);

    // The option -k keeps the plain file, and the compressed one is written beside it with .gz
    // added.
    ASSERT_EQ(0, std::system(("gzip -k '" + plainName + "'").c_str()));
    File compressed;
    compressed.open(plainName + ".gz", File::OPEN_EXISTING, true, false, true, false);
    std::unique_ptr<InputSource> compressedSource = createInputSource(compressed);
    EXPECT_EQ(nullptr, dynamic_cast<MemoryMappedFileSource*>(compressedSource.get()));
    // The source delivers the decompressed bytes, so they equal those of the plain file.
    EXPECT_SAME_TEXT(readRest(*compressedSource), bytes);
}

// With little memory left, a pipe is read in small blocks, and the whole
// input still comes through.
TEST_F(MappedFileTest, CompressedInputIsReadInBlocksThatFitTheMemoryLeft) {
    const std::string bytes = patternBytes(3 * 1024 * 1024 + 7);
    const std::string plainName = writeFile("data.nt", bytes);
    ASSERT_EQ(0, std::system(("gzip '" + plainName + "'").c_str()));
    // Must be in place before createInputSource runs, because the block size is chosen when the
    // source is made.
    const ProcessBudgetSqueeze squeeze(8 * MINIMUM_STREAM_BLOCK_SIZE);
    File compressed;
    compressed.open(plainName + ".gz", File::OPEN_EXISTING, true, false, true, false);
    std::unique_ptr<InputSource> source = createInputSource(compressed);
    EXPECT_EQ(MINIMUM_STREAM_BLOCK_SIZE, static_cast<uint64_t>(source->m_blockEnd - source->m_current));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(bytes == readRest(*source));
}

// Under an address-space limit (ulimit -v) a file is mapped in windows, and
// a pipe read in blocks, that take a share of what the limit leaves: a file
// is read wherever a store could be made.
TEST_F(MappedFileTest, UnderAnAddressSpaceLimitWindowsAndBlocksFitWhatIsLeft) {
    // The next check expects the full default window, which needs an address space without a
    // limit.
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    EXPECT_EQ(DEFAULT_INPUT_BLOCK_SIZE, chooseWindowSize());
    // More than twice the largest block expected below, so reading has to go through several
    // windows or blocks.
    const std::string bytes = patternBytes(9 * 1024 * 1024 + 5);
    const std::string plainName = writeFile("data.nt", bytes);
    ASSERT_EQ(0, std::system(("gzip -k '" + plainName + "'").c_str()));
    uint64_t addressSpace = 0;
    uint64_t privateWritable = 0;
    getAddressSpaceUse(addressSpace, privateWritable);
    const uint64_t MiB = uint64_t(1) << 20;
    for (const std::string& name : { plainName, plainName + ".gz" }) {
        File file;
        file.open(name, File::OPEN_EXISTING, true, false, true, false);
        // Declared outside the inner scope because it is read after the limit has ended.
        std::unique_ptr<InputSource> source;
        {
            // The limit is set above what the process uses already, by whichever of the two
            // measures is larger, so that 512 MiB remain to be shared out.
            const AddressSpaceLimit limit(std::max(addressSpace, privateWritable) + 512 * MiB);
            ASSERT_TRUE(limit.isSet());
            // Together with the next check this bounds the window: more than 2 MiB and at most 4
            // MiB of the 512 MiB left.
            EXPECT_GE(4 * MiB, chooseWindowSize());
            EXPECT_LT(2 * MiB, chooseWindowSize());
            source = createInputSource(file);
            // A window is a block; a pipe's buffer is the most its blocks
            // hold.
            uint64_t blockSize = static_cast<uint64_t>(source->m_blockEnd - source->m_current);
            // A stream's block 0 can be taken before its buffer is full, so its length says too
            // little; the buffer size is what was chosen from the memory left.
            if (const auto* stream = dynamic_cast<const InputStreamSource<FileDescriptorInputStream>*>(source.get()))
                blockSize = stream->getBufferSize();
            EXPECT_GE(4 * MiB, blockSize) << name;
            EXPECT_LT(2 * MiB, blockSize) << name;
        }
        // The limit was lifted at the end of the inner scope; the window or block size chosen
        // under it stays with the source.
        EXPECT_TRUE(bytes == readRest(*source)) << name;
    }
}

TEST_F(MappedFileTest, CompressedInputRewindsAfterReadingFarAhead) {
    // A pipe delivers at most a few tens of KiB per read; format detection
    // reads ahead and rewinds, which must work however the data was chunked.
    const std::string bytes = "# " + std::string(300000, 'x') + "\n<a> <b> <c> .\n";
    const std::string plainName = writeFile("long-comment.ttl", bytes);
    ASSERT_EQ(0, std::system(("gzip '" + plainName + "'").c_str()));
    File compressed;
    compressed.open(plainName + ".gz", File::OPEN_EXISTING, true, false, true, false);
    std::unique_ptr<InputSource> source = createInputSource(compressed);
    for (int index = 0; index < 250000; ++index)
        readByte(*source);
    // A pipe cannot be set back, so a rewind that does not touch the stream needs block 0 to be
    // one of the two blocks still held.
    source->rewind();
    EXPECT_SAME_TEXT(readRest(*source), bytes);
}
