// The frames that node servers exchange, as the writer lays them out, and
// the bounds-checked reader of their payloads: every read that would pass
// the payload's end fails with the reader's message instead.

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node-server/NodeServerMessages.h"

namespace {

std::vector<uint8_t> frameOf(const MessageWriter& writer) {
    return std::vector<uint8_t>(writer.getMessage(), writer.getMessage() + writer.getMessageLength());
}

template<typename T>
T valueAt(const std::vector<uint8_t>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

TEST(MessageWriterTest, FramesHaveTheirFixedLayout) {
    MemoryManager memoryManager(1048576);
    MessageWriter writer(memoryManager);
    ASSERT_TRUE(writer.initialize(65536));
    const uint64_t queryID = (static_cast<uint64_t>(3) << 32) | 1;
    // "Conjunct finished": 16 header bytes and 12 payload bytes.
    writer.startMessage(queryID, MESSAGE_CONJUNCT_FINISHED);
    writer.writeUInt64(41);
    writer.writeUInt32(2);
    writer.finishMessage();
    std::vector<uint8_t> frame = frameOf(writer);
    ASSERT_EQ(28u, frame.size());
    EXPECT_EQ(queryID, valueAt<uint64_t>(frame, 0));
    EXPECT_EQ(3u, getQueryOriginNodeID(valueAt<uint64_t>(frame, 0)));
    EXPECT_EQ(static_cast<uint32_t>(MESSAGE_CONJUNCT_FINISHED), valueAt<uint32_t>(frame, 8));
    EXPECT_EQ(12u, valueAt<uint32_t>(frame, 12));
    EXPECT_EQ(41u, valueAt<uint64_t>(frame, 16));
    EXPECT_EQ(2u, valueAt<uint32_t>(frame, 24));
    // The buffer is reused: a byte followed by a 64-bit value is padded to 8.
    writer.startMessage(queryID, MESSAGE_QUERY_FINISHED);
    writer.writeByte(7);
    writer.writeUInt64(9);
    writer.finishMessage();
    frame = frameOf(writer);
    ASSERT_EQ(32u, frame.size());
    EXPECT_EQ(16u, valueAt<uint32_t>(frame, 12));
    EXPECT_EQ(9u, valueAt<uint64_t>(frame, 24));
    // A string ends in one zero byte; a row follows it without padding.
    writer.startMessage(queryID, MESSAGE_PARTIAL_BINDINGS);
    writer.writeUInt32(1);
    writer.writeUInt32(END_OF_LIST_MARKER);
    writer.writeUInt32(4);
    writer.writeByte(1);
    writer.writeString("ab", 2);
    const uint8_t row[3] = { 0x05, 0x00, 0x00 };
    writer.writeBytes(row, sizeof(row));
    writer.writeUInt32(END_OF_LIST_MARKER);
    writer.finishMessage();
    frame = frameOf(writer);
    EXPECT_EQ(1u, frame[28]);
    EXPECT_EQ(0, std::memcmp(frame.data() + 29, "ab\0\x05\0\0", 6));
    EXPECT_EQ(END_OF_LIST_MARKER, valueAt<uint32_t>(frame, 36));
    EXPECT_EQ(24u, valueAt<uint32_t>(frame, 12));
}

TEST(MessageWriterTest, AMessageLargerThanItsBufferFails) {
    MemoryManager memoryManager(1048576);
    MessageWriter writer(memoryManager);
    ASSERT_TRUE(writer.initialize(4096));
    writer.startMessage(1, MESSAGE_QUERY_PLAN);
    const std::string text(5000, 'x');
    try {
        writer.writeString(text.data(), text.size());
        FAIL() << "the message should not fit";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Out of memory while writing an outgoing message.", exception.getMessage());
    }
}

// A payload and the reads made on it, one letter each: 'l' a u64, 'i' a
// u32, 'b' a byte, 's' a string, 'r' a skipped row of three bytes. The
// expected text is the value read last, or the reader's error message.
struct ReaderCase {
    const char* name;
    std::vector<uint8_t> payload;
    const char* reads;
    const char* expected;
};

const char* const MOVE_TOO_LARGE = "The requiested move exceeds the message size.";
const char* const NO_STRING_END = "The message does not contain the end of the string.";

const ReaderCase READER_CASES[] = {
    { "u32 at the start", { 7, 0, 0, 0 }, "i", "7" },
    { "u32 cut short", { 7, 0, 0 }, "i", MOVE_TOO_LARGE },
    { "u64 after a byte is aligned to 8", { 1, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0 }, "bl", "9" },
    { "u64 whose alignment passes the end", { 1, 0, 0, 0 }, "bl", MOVE_TOO_LARGE },
    { "u32 after a byte is aligned to 4", { 1, 0, 0, 0, 5, 0, 0, 0 }, "bi", "5" },
    { "byte past the end", { }, "b", MOVE_TOO_LARGE },
    { "string with its zero byte", { 'a', 'b', 0 }, "s", "ab" },
    { "empty string", { 0 }, "s", "" },
    { "string without its zero byte", { 'a', 'b' }, "s", NO_STRING_END },
    { "string at the end", { 'a', 0 }, "ss", NO_STRING_END },
    { "row that fits", { 1, 2, 3 }, "r", "row" },
    { "row running past the end", { 'x', 0, 1, 2 }, "sr", MOVE_TOO_LARGE },
    { "value after a string", { 'x', 0, 0, 0, 6, 0, 0, 0 }, "si", "6" },
};

class MessageReaderTest : public ::testing::TestWithParam<ReaderCase> {
};

TEST_P(MessageReaderTest, ReadsStayInsideThePayload) {
    const ReaderCase& readerCase = GetParam();
    // The payload starts 8-aligned, as it does in every buffer.
    alignas(8) uint8_t payload[64] = { };
    if (!readerCase.payload.empty())
        std::memcpy(payload, readerCase.payload.data(), readerCase.payload.size());
    MessageReader reader(payload, readerCase.payload.size());
    std::string last;
    try {
        for (const char* read = readerCase.reads; *read != 0; ++read) {
            size_t length;
            const char* text;
            switch (*read) {
            case 'l':
                last = std::to_string(reader.readUInt64());
                break;
            case 'i':
                last = std::to_string(reader.readUInt32());
                break;
            case 'b':
                last = std::to_string(reader.readByte());
                break;
            case 's':
                text = reader.readString(length);
                last.assign(text, length);
                break;
            default:
                reader.skipBytes(3);
                last = "row";
                break;
            }
        }
    }
    catch (const RDFStoreException& exception) {
        last = exception.getMessage();
    }
    EXPECT_EQ(readerCase.expected, last);
}

INSTANTIATE_TEST_SUITE_P(Payloads, MessageReaderTest, ::testing::ValuesIn(READER_CASES), [](const ::testing::TestParamInfo<ReaderCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

}
