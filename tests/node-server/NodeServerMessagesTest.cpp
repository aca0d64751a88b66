// The frames that node servers exchange, as the writer lays them out; the
// table of message types against those frames, the header checks and the
// statistics labels; the bounds-checked reader of their payloads: every
// read that would pass the payload's end fails with the reader's message
// instead; and how text from a peer is printed.

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node-server/NodeServerListener.h"
#include "node-server/NodeServerMessages.h"
#include "node-server/PeerText.h"
#include "tests/support/ExceptionMessage.h"
#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"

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
    writer.startMessage(queryID, MESSAGE_QUERY_ANSWER);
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

// A message longer than its buffer, or than its type may be, is refused
// with the reason; the type's limit holds whatever the buffer.
TEST(MessageWriterTest, AMessageLongerThanItsBufferOrItsTypeFails) {
    const struct {
        size_t bufferSize;
        uint32_t messageType;
        size_t textLength;
        const char* message;
    } cases[] = {
        { 4096, MESSAGE_QUERY_PLAN, 5000, "Out of memory while writing an outgoing message: its buffer holds 4096 bytes at most, and the message needs 5016." },
        { 4 * 1048576, MESSAGE_QUERY_PLAN, MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH, "A 'Query plan' message carries at most 1048544 bytes." },
        { 4 * 1048576, MESSAGE_QUERY_PLAN, MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH - 1, "" },
        { 12 * 1048576, MESSAGE_QUERY_ANSWER, MAXIMUM_EVALUATION_PAYLOAD_LENGTH, "A 'Query answer' message carries at most 10485744 bytes." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.textLength);
        MemoryManager memoryManager(16 * 1048576);
        MessageWriter writer(memoryManager);
        ASSERT_TRUE(writer.initialize(testCase.bufferSize));
        writer.startMessage(1, testCase.messageType);
        const std::string text(testCase.textLength, 'x');
        std::string message;
        try {
            writer.writeString(text.data(), text.size());
            writer.finishMessage();
        }
        catch (const RDFStoreException& exception) {
            // A shortage says so first, and what ran out below.
            message = isMemoryShortage(exception) ? exception.getCauses().at(0).getMessage() : exception.getMessage();
        }
        EXPECT_EQ(testCase.message, message);
    }
}

// A writer's buffer is charged for the pages that its messages have used
// and for their page tables, a page of tables for each 2 MiB that it
// reaches, which thousands of buffers that hold little would otherwise
// take unseen; a growth that the budget cannot pay for fails and changes
// nothing; and the buffer gives everything back when it goes.
TEST(MessageWriterTest, ItsBufferIsChargedForItsPagesAndTheirTables) {
    const uint64_t page = getVMPageSize();
    ASSERT_EQ(4096u, page);
    const uint64_t span = 2 * 1048576;
    MemoryManager memoryManager(span + 3 * page);
    {
        MessageWriter writer(memoryManager);
        ASSERT_TRUE(writer.initialize(6 * 1048576));
        EXPECT_EQ(0u, memoryManager.getUsedBytes());
        const std::string text(span, 'x');
        writer.startMessage(1, MESSAGE_QUERY_ANSWER);
        writer.writeString(text.data(), 100);
        writer.finishMessage();
        EXPECT_EQ(page + page, memoryManager.getUsedBytes());
        // Past the first 2 MiB: the budget has room for the pages, but not
        // for them and a second page of tables.
        writer.startMessage(1, MESSAGE_QUERY_ANSWER);
        EXPECT_THROW(writer.writeString(std::string(span + page, 'x').data(), span + page), RDFStoreException);
        EXPECT_EQ(page + page, memoryManager.getUsedBytes());
        writer.startMessage(1, MESSAGE_QUERY_ANSWER);
        writer.writeString(text.data(), span - 2 * page);
        writer.finishMessage();
        EXPECT_EQ(span - page + page, memoryManager.getUsedBytes());
    }
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

// ---- The table of message types against the frames

// What the frames of each type are on the wire, written out here by hand:
// the table in the code must say the same. A fixed length has its minimum
// and maximum equal; every type has a maximum, which receivers hold to.

struct FrameCase {
    uint32_t messageType;
    const char* name;
    uint32_t minimumPayloadLength;
    uint32_t maximumPayloadLength;
    bool ofNoQuery;
    MessageSender sender;
    bool counted;
    std::vector<uint8_t> payload;   // one frame's payload
};

const FrameCase FRAME_CASES[] = {
    { 1, "Query plan", 1, 1048544, false, MessageSender::QUERY_ORIGIN, true, { 'S', 'E', 'L', 0 } },
    { 2, "Partial bindings", 4, 10485744, false, MessageSender::ANY_NODE, true, { 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF } },
    { 3, "Conjunct finished", 12, 12, false, MessageSender::ANY_NODE, true, { 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0 } },
    { 4, "Query answer", 0, 10485744, false, MessageSender::TO_QUERY_ORIGIN, true, { 1, 'a', 0 } },
    { 5, "Query finished", 8, 8, false, MessageSender::TO_QUERY_ORIGIN, true, { 67, 0, 0, 0, 0, 0, 0, 0 } },
    { 6, "Credit", 16, 16, false, MessageSender::ANY_NODE, false, { 1, 0, 0, 0, 0, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0 } },
    { 7, "Heartbeat", 0, 0, true, MessageSender::ANY_NODE, false, { } },
    { 8, "Stopping", 1, 65536, true, MessageSender::ANY_NODE, false, { 'w', 'h', 'y', 0 } },
    { 9, "Query failed", 1, 4096, false, MessageSender::ANY_NODE, false, { 'w', 'h', 'y', 0 } },
};

class MessageTypeTableTest : public ::testing::TestWithParam<FrameCase> {

protected:

    // The message that checking the header, sent by the node to node 0 of
    // three, gives; empty when the header passes.
    static std::string check(uint64_t queryID, uint32_t messageType, uint32_t payloadLength, uint32_t senderNodeID, uint32_t myNodeID = 0) {
        try {
            const MessageTypeInfo& info = checkFrameHeader(FrameHeader{ queryID, messageType, payloadLength }, senderNodeID, myNodeID, 3);
            EXPECT_EQ(messageType, info.m_messageType);
            return "";
        }
        catch (const RDFStoreException& exception) {
            return exception.getMessage();
        }
    }

};

TEST_P(MessageTypeTableTest, EveryRowSaysWhatItsFramesAre) {
    const FrameCase& frameCase = GetParam();
    const MessageTypeInfo* const info = findMessageTypeInfo(frameCase.messageType);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ(frameCase.name, info->m_name);
    EXPECT_EQ(frameCase.minimumPayloadLength, info->m_minimumPayloadLength);
    EXPECT_EQ(frameCase.maximumPayloadLength, info->m_maximumPayloadLength);
    EXPECT_EQ(frameCase.ofNoQuery, info->m_ofNoQuery);
    EXPECT_EQ(frameCase.sender, info->m_sender);
    EXPECT_EQ(frameCase.counted, info->m_counted);
    EXPECT_NE(nullptr, info->m_payload);
    // The frame as the writer makes it: the header is the codec's, byte for byte.
    MemoryManager memoryManager(1048576);
    MessageWriter writer(memoryManager);
    ASSERT_TRUE(writer.initialize(65536));
    const uint64_t queryID = frameCase.ofNoQuery ? 0 : (static_cast<uint64_t>(1) << 32) | 7;
    writer.startMessage(queryID, frameCase.messageType);
    writer.writeBytes(frameCase.payload.data(), frameCase.payload.size());
    writer.finishMessage();
    const std::vector<uint8_t> frame = frameOf(writer);
    const uint32_t payloadLength = static_cast<uint32_t>(frameCase.payload.size());
    ASSERT_EQ(FRAME_HEADER_SIZE + payloadLength, frame.size());
    EXPECT_EQ(queryID, valueAt<uint64_t>(frame, 0));
    EXPECT_EQ(frameCase.messageType, valueAt<uint32_t>(frame, 8));
    EXPECT_EQ(payloadLength, valueAt<uint32_t>(frame, 12));
    const FrameHeader header = FrameHeader::decode(frame.data());
    EXPECT_EQ(queryID, header.m_queryID);
    EXPECT_EQ(frameCase.messageType, header.m_messageType);
    EXPECT_EQ(payloadLength, header.m_payloadLength);
    uint8_t encoded[FRAME_HEADER_SIZE];
    header.encode(encoded);
    EXPECT_EQ(0, std::memcmp(encoded, frame.data(), FRAME_HEADER_SIZE));
    EXPECT_EQ(0, std::memcmp(frameCase.payload.data(), frame.data() + FRAME_HEADER_SIZE, payloadLength));
    // Node 1 sends the frame to node 0; query 1:7 started at node 1, and
    // an answer goes to a query of node 0.
    const uint64_t ofMine = frameCase.ofNoQuery ? 0 : 7;
    const uint64_t sampleID = frameCase.sender == MessageSender::TO_QUERY_ORIGIN ? ofMine : queryID;
    EXPECT_EQ("", check(sampleID, frameCase.messageType, payloadLength, 1));
    const std::string name = std::string("'") + frameCase.name + "'";
    // Lengths outside the row's.
    EXPECT_EQ("", check(sampleID, frameCase.messageType, frameCase.minimumPayloadLength, 1));
    if (frameCase.minimumPayloadLength > 0) {
        EXPECT_EQ("Node 1 sent a " + name + " message with a payload of " + std::to_string(frameCase.minimumPayloadLength - 1) + " bytes, which that type cannot have.",
                  check(sampleID, frameCase.messageType, frameCase.minimumPayloadLength - 1, 1));
    }
    EXPECT_EQ("", check(sampleID, frameCase.messageType, frameCase.maximumPayloadLength, 1));
    const std::string tooLong = "Node 1 sent a " + name + " message with a payload of %s bytes, which that type cannot have: it has at most " + std::to_string(frameCase.maximumPayloadLength) + " bytes.";
    for (const uint32_t length : { frameCase.maximumPayloadLength + 1, UINT32_MAX }) {
        std::string expected = tooLong;
        expected.replace(expected.find("%s"), 2, std::to_string(length));
        EXPECT_EQ(expected, check(sampleID, frameCase.messageType, length, 1));
    }
    // The query ID: 0 exactly for the frames of no query.
    if (frameCase.ofNoQuery) {
        EXPECT_EQ("Node 1 sent a " + name + " message for query 4294967303, which belongs to no query.", check((static_cast<uint64_t>(1) << 32) | 7, frameCase.messageType, payloadLength, 1));
    }
    else {
        EXPECT_EQ("Node 1 sent a " + name + " message that names no query.", check(0, frameCase.messageType, payloadLength, 1));
    }
    // Who may send it.
    const std::string refused = "Node 1 sent a message of type " + std::to_string(frameCase.messageType) + " for query ";
    switch (frameCase.sender) {
    case MessageSender::QUERY_ORIGIN:
        // A query of node 2, from node 1.
        EXPECT_EQ(refused + "8589934599, which that node cannot send to this node.", check((static_cast<uint64_t>(2) << 32) | 7, frameCase.messageType, payloadLength, 1));
        break;
    case MessageSender::TO_QUERY_ORIGIN:
        // A query of node 2, sent to node 0.
        EXPECT_EQ(refused + "8589934599, which that node cannot send to this node.", check((static_cast<uint64_t>(2) << 32) | 7, frameCase.messageType, payloadLength, 1));
        break;
    case MessageSender::ANY_NODE:
        if (!frameCase.ofNoQuery) {
            EXPECT_EQ("", check((static_cast<uint64_t>(2) << 32) | 7, frameCase.messageType, payloadLength, 1));
        }
        break;
    }
    // The statistics count a counted type under its name, four times.
    NodeServerStatistics statistics;
    const StatisticsCounters counters = statistics.getStatisticsCounters();
    for (const uint64_t heading : { NodeServerStatistics::PROCESSED_MESSAGE_COUNTS, NodeServerStatistics::PROCESSED_MESSAGE_SIZES, NodeServerStatistics::SENT_MESSAGE_COUNTS, NodeServerStatistics::SENT_MESSAGE_SIZES }) {
        const uint64_t index = heading + frameCase.messageType;
        if (frameCase.counted) {
            EXPECT_STREQ(frameCase.name, counters.getCounterDescriptions()[index]);
        }
        else if (index < counters.getNumberOfCounters()) {
            EXPECT_STRNE(frameCase.name, counters.getCounterDescriptions()[index]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, MessageTypeTableTest, ::testing::ValuesIn(FRAME_CASES), [](const ::testing::TestParamInfo<FrameCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(MessageTypeTableTest, TheTableHasEveryTypeOnceAndNoOther) {
    EXPECT_EQ(sizeof(FRAME_CASES) / sizeof(FRAME_CASES[0]), NUMBER_OF_MESSAGE_TYPES);
    for (const MessageTypeInfo& info : MESSAGE_TYPES)
        EXPECT_EQ(&info, findMessageTypeInfo(info.m_messageType));
    for (const uint32_t unknown : { 0u, 10u, 0x80000001u })
        try {
            (void)checkFrameHeader(FrameHeader{ 1, unknown, 0 }, 1, 0, 3);
            ADD_FAILURE() << "type " << unknown << " passed";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Node 1 sent a message of type " + std::to_string(unknown) + ", which the protocol does not have.", exception.getMessage());
        }
    // A query whose origin is not a node of the set-up.
    try {
        (void)checkFrameHeader(FrameHeader{ (static_cast<uint64_t>(5) << 32) | 1, MESSAGE_CONJUNCT_FINISHED, 12 }, 1, 0, 3);
        ADD_FAILURE() << "origin 5 passed";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Node 1 sent a message for query 21474836481, whose origin 5 is not a node of this set-up.", exception.getMessage());
    }
}

// ---- Text from a peer

struct PeerTextCase {
    const char* name;
    std::string text;
    std::string printed;
};

const PeerTextCase PEER_TEXT_CASES[] = {
    { "plain text stays", "Node 2 lost its store.", "Node 2 lost its store." },
    { "a forged line and a terminal escape", "x\nQuery evaluation took 1 ms and it returned 67 answers.\n\x1b[2J",
        "x\\nQuery evaluation took 1 ms and it returned 67 answers.\\n\\x1B[2J" },
    { "tab, return and backslash", "a\tb\rc\\d", "a\\tb\\rc\\\\d" },
    { "other control bytes and DEL", std::string("\x01\x7f\x00z", 4), "\\x01\\x7F\\x00z" },
    { "well formed UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac" },
    { "C1 controls are escaped", "a\xc2\x9b" "31m", "a\\u009B31m" },
    { "bytes that are not UTF-8", "a\xff\xc3(", "a\\xFF\\xC3(" },
    { "long text is cut", std::string(1500, 'a'), std::string(1000, 'a') + "... (500 more bytes)" },
    { "a character at the cut stays whole", std::string(999, 'a') + "\xc3\xa9" + "bc", std::string(999, 'a') + "\xc3\xa9" + "... (2 more bytes)" },
};

class PeerTextTest : public ::testing::TestWithParam<PeerTextCase> {
};

TEST_P(PeerTextTest, PrintsOneEscapedLine) {
    EXPECT_EQ(GetParam().printed, printablePeerText(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, PeerTextTest, ::testing::ValuesIn(PEER_TEXT_CASES), [](const ::testing::TestParamInfo<PeerTextCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(PeerTextTest, AnExceptionAndItsCausesArePrintable) {
    const RDFStoreException cause("file.cpp", 7, FailureKind::REQUEST, "bad \x1b[2J token", {});
    const RDFStoreException exception("other.cpp", 9, FailureKind::REQUEST, "line one\nline two", { cause });
    const RDFStoreException printable = printablePeerException(exception);
    EXPECT_EQ("line one\\nline two", printable.getMessage());
    EXPECT_EQ("other.cpp", printable.getFile());
    EXPECT_EQ(9, printable.getLine());
    ASSERT_EQ(1u, printable.getCauses().size());
    EXPECT_EQ("bad \\x1B[2J token", printable.getCauses()[0].getMessage());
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

const char* const MOVE_TOO_LARGE = "The requested move exceeds the message size.";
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

// A reader that knows where its payload came from names the sender, the
// type and the query: a payload that does not hold what its type says
// breaks the protocol.
TEST(MessageReaderTest, AReaderGivenTheOriginNamesTheSender) {
    alignas(8) const uint8_t payload[8] = { 'a', 'b', 0, 0, 7, 0, 0, 0 };
    const PayloadOrigin origin{ 3, (static_cast<uint64_t>(1) << 32) | 2, MESSAGE_CONJUNCT_FINISHED };
    MessageReader cut(payload, 6, origin);
    EXPECT_EQ("Node 3 sent a 'Conjunct finished' message for query 4294967298 that ends before its content does.", messageOf([&]() { (void)cut.readUInt64(); }));
    MessageReader unended(payload, 2, origin);
    size_t length;
    EXPECT_EQ("Node 3 sent a 'Conjunct finished' message for query 4294967298 with a text that does not end.", messageOf([&]() { (void)unended.readString(length); }));
}

}
