// The incoming message ring: where entries land, when they do not fit, how
// wrapping and out-of-order processing give space back, how an entry that
// is still being received stays invisible, and when the credit of processed
// entries goes back to their sender.

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node-server/NodeServerMessages.h"
#include "util/MemoryShortage.h"
#include "util/Platform.h"

namespace {

// One step of a sequence, written as a word:
//   a<L>    append a payload of L bytes (local delivery)
//   !a<L>   the same, expected to fail with "no more space"
//   b<L>    begin receiving a payload of L bytes; f finishes it
//   e<L>    extract, expecting a payload of L bytes; e- expects nothing
//   p<i>    mark the i-th extracted entry (from 0) processed
//   @<o>    the payload of the last begun or extracted entry starts at
//           offset o of the ring
//   s0, s+  no bytes, or some, are held by entries that spilled out of the ring
//   c<N>    the credit to return now is N bytes, with a threshold of 64 bytes
//           and a waiting level of 48 (a frame is its payload and 16 bytes)
struct BufferCase {
    const char* name;
    size_t size;
    const char* steps;
    size_t overflow = 0;    // what entries may spill
};

const BufferCase BUFFER_CASES[] = {
    { "first entry after its marker", 64, "a10 e10 @16" },
    { "largest payload in an empty ring", 64, "a47 e47 @16" },
    { "one byte more does not fit", 64, "!a48 e-" },
    { "largest payload of a plan buffer", 1048576, "a1048559 !a1" },
    { "largest payload of a work buffer", 10485760, "!a10485744 a10485743" },
    { "entries follow at 8-byte headers", 128, "a3 a3 a0 e3 @16 e3 @32 e0 @48 e-" },
    { "zero-length payload is complete at once", 64, "b0 e0 e-" },
    { "entry being received is invisible", 64, "b5 e- f e5 @16" },
    { "full ring refuses until space is released", 64, "a20 a10 !a10 e20 e10 p0 a10 e10 @8" },
    { "end exactly at the buffer end wraps", 64, "a20 a3 e20 e3 p0 a0 e0 @8" },
    { "later entry processed first releases nothing", 64, "a20 a10 e20 e10 p1 !a10 p0 a10 e10 @16" },
    { "empty ring starts over at the buffer start", 128, "a7 a7 e7 e7 p0 p1 a7 e7 @16" },
    { "wrapped ring runs up to the release position", 96, "a30 a30 e30 e30 p0 a20 e20 @8 !a20 p1 a20 e20 @40" },
    { "a full ring spills", 64, "a20 a10 a10 s+ e20 e10 e10 s+ p2 s0 p0 p1 a10 e10 @16", 4096 },
    { "spilling stops at its allowance", 64, "a20 a10 a40 s+ !a40", 100 },
    { "a payload longer than the whole ring spills whole", 64, "a48 s+ e48 p0 s0 b100 s+ f e100 p1 s0", 4096 },
    { "a payload longer than the allowance is refused", 64, "!a5000 s0 !a4096", 4096 },
    { "a ring that may not spill refuses a payload it cannot hold", 64, "!a48 s0" },
    { "the credit of a spilled entry goes back once it is processed", 64, "a40 a100 e40 e100 p1 c116 p0 c56", 4096 },
    { "an entry being received spills too", 64, "a40 b30 e40 e- f e30 p0 p1 s0", 4096 },
    { "credit of an emptied ring waits for a batch", 256, "a10 e10 p0 c0 a10 e10 p1 c52 c0" },
    { "credit goes at the threshold while the ring holds more", 256, "a30 a30 a10 e30 p0 c0 e30 p1 c92 e10 p2 c0" },
    { "credit waits for an entry being received", 256, "a20 e20 b20 p0 c0 f e20 p1 c72" },
    { "credit of an entry given back out of order waits for the older one", 256, "a40 a40 e40 e40 p1 c0 p0 c112" },
};

class IncomingMessageBufferTest : public ::testing::TestWithParam<BufferCase> {
};

TEST_P(IncomingMessageBufferTest, StepsBehaveAsExpected) {
    const BufferCase& bufferCase = GetParam();
    MemoryManager memoryManager(64 * 1048576);
    IncomingMessageBuffer buffer(memoryManager);
    buffer.initialize(bufferCase.size, bufferCase.overflow);
    std::vector<const uint8_t*> extracted;
    const uint8_t* lastPayload = nullptr;
    std::istringstream steps(bufferCase.steps);
    std::string step;
    std::vector<uint8_t> data(bufferCase.size, 0x5A);
    while (steps >> step) {
        SCOPED_TRACE(step);
        const char kind = step[0];
        if (kind == '!') {
            try {
                buffer.appendMessage(MESSAGE_PARTIAL_BINDINGS, data.data(), static_cast<uint32_t>(std::stoul(step.substr(2))));
                FAIL() << "the entry should not fit";
            }
            catch (const RDFStoreException& exception) {
                EXPECT_EQ("There is no more space in the incoming message buffer.", exception.getMessage());
            }
        }
        else if (kind == 'a') {
            const uint32_t length = static_cast<uint32_t>(std::stoul(step.substr(1)));
            buffer.appendMessage(MESSAGE_CONJUNCT_FINISHED, data.data(), length);
            lastPayload = nullptr;
        }
        else if (kind == 'b') {
            buffer.beginMessage(MESSAGE_QUERY_ANSWER, static_cast<uint32_t>(std::stoul(step.substr(1))));
            lastPayload = buffer.getReceiveCursor();
            buffer.receivedBytes(buffer.getBytesToReceive());
        }
        else if (kind == 'f')
            buffer.finishMessage();
        else if (kind == 'e') {
            uint32_t messageType;
            uint32_t payloadLength;
            const uint8_t* payload;
            const bool found = buffer.extractMessage(messageType, payloadLength, payload);
            if (step == "e-")
                EXPECT_FALSE(found);
            else {
                ASSERT_TRUE(found);
                EXPECT_EQ(std::stoul(step.substr(1)), payloadLength);
                extracted.push_back(payload);
                lastPayload = payload;
            }
        }
        else if (kind == 'p')
            buffer.markProcessed(extracted.at(std::stoul(step.substr(1))));
        else if (kind == 's') {
            if (step == "s0")
                EXPECT_EQ(0u, buffer.getOverflowBytes());
            else
                EXPECT_LT(0u, buffer.getOverflowBytes());
        }
        else if (kind == 'c')
            EXPECT_EQ(std::stoul(step.substr(1)), buffer.takeCreditToReturn(64, 48));
        else if (kind == '@') {
            ASSERT_NE(nullptr, lastPayload);
            EXPECT_EQ(std::stoul(step.substr(1)), static_cast<size_t>(lastPayload - buffer.getBufferStart()));
        }
        else
            FAIL() << "unknown step";
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, IncomingMessageBufferTest, ::testing::ValuesIn(BUFFER_CASES), [](const ::testing::TestParamInfo<BufferCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// A ring reserves its size and is charged only for what its entries have
// needed, with the page of tables that its first 2 MiB take: it grows as
// they come, takes its start again before it grows, and an entry that the
// budget cannot pay for is a shortage that names the ring, what it holds,
// its size and the budget, and changes nothing.
TEST(IncomingMessageBufferSetUpTest, IsChargedForWhatItHoldsAsItFills) {
    const size_t page = 4096;
    ASSERT_EQ(page, getVMPageSize());
    MemoryManager memoryManager(5 * page);
    IncomingMessageBuffer buffer(memoryManager);
    buffer.initialize(1048576, 0, "the first ring");
    EXPECT_EQ(static_cast<int64_t>(5 * page), memoryManager.getAvailableBytes());
    EXPECT_EQ(0u, buffer.getCommittedBytes());
    const std::vector<uint8_t> data(4 * page, 0x5A);
    std::vector<const uint8_t*> payloads;
    const auto append = [&](uint32_t length) {
        buffer.appendMessage(MESSAGE_CONJUNCT_FINISHED, data.data(), length);
        uint32_t messageType;
        uint32_t payloadLength;
        const uint8_t* payload;
        ASSERT_TRUE(buffer.extractMessage(messageType, payloadLength, payload));
        EXPECT_EQ(length, payloadLength);
        payloads.push_back(payload);
    };
    // Entries end at 116, 3128 and 6144 (the last one in a second page).
    append(100);
    EXPECT_EQ(page, buffer.getCommittedBytes());
    EXPECT_EQ(static_cast<int64_t>(3 * page), memoryManager.getAvailableBytes());
    append(3000);
    EXPECT_EQ(page, buffer.getCommittedBytes());
    append(3000);
    EXPECT_EQ(2 * page, buffer.getCommittedBytes());
    EXPECT_EQ(static_cast<int64_t>(2 * page), memoryManager.getAvailableBytes());
    // The first two are given back: the next entry fits what is committed,
    // the one after it goes to the start rather than grow the ring, and one
    // more has no room.
    buffer.markProcessed(payloads[0]);
    buffer.markProcessed(payloads[1]);
    append(2000);
    EXPECT_EQ(6152u + 8, static_cast<size_t>(payloads[3] - buffer.getBufferStart()));
    append(2000);
    EXPECT_EQ(8u, static_cast<size_t>(payloads[4] - buffer.getBufferStart()));
    EXPECT_EQ(2 * page, buffer.getCommittedBytes());
    try {
        buffer.appendMessage(MESSAGE_CONJUNCT_FINISHED, data.data(), 2000);
        ADD_FAILURE() << "the entry should not fit";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("There is no more space in the incoming message buffer.", exception.getMessage());
    }
    // A second ring whose first entry needs more than the budget has left.
    IncomingMessageBuffer second(memoryManager);
    second.initialize(1048576, 0, "the second ring");
    try {
        second.appendMessage(MESSAGE_CONJUNCT_FINISHED, data.data(), static_cast<uint32_t>(3 * page));
        ADD_FAILURE() << "the ring should not grow";
    }
    catch (const RDFStoreException& exception) {
        ASSERT_TRUE(isMemoryShortage(exception));
        ASSERT_EQ(1u, exception.getCauses().size());
        EXPECT_EQ("The second ring of 1048576 bytes holds 0 of them and cannot grow by 16384 for a message of 12288 bytes, as the memory budget of 20480 bytes has 8192 bytes left.", exception.getCauses()[0].getMessage());
    }
    EXPECT_EQ(0u, second.getCommittedBytes());
    EXPECT_EQ(0u, second.getNumberOfCompleteEntries());
    EXPECT_EQ(static_cast<int64_t>(2 * page), memoryManager.getAvailableBytes());
    // A ring that may spill, but whose spill the budget cannot pay for.
    IncomingMessageBuffer spilling(memoryManager);
    spilling.initialize(64, 1048576, "the third ring");
    try {
        spilling.appendMessage(MESSAGE_CONJUNCT_FINISHED, data.data(), static_cast<uint32_t>(3 * page));
        ADD_FAILURE() << "the entry should not spill";
    }
    catch (const RDFStoreException& exception) {
        ASSERT_TRUE(isMemoryShortage(exception));
        EXPECT_EQ(0u, exception.getCauses().at(0).getMessage().find("The third ring of 64 bytes holds 0 of them and 0 beside them, and cannot take a message of 12288 bytes beside them, as the memory budget of 20480 bytes has 8192 bytes left.")) << exception.getCauses().at(0).getMessage();
    }
    EXPECT_EQ(0u, spilling.getOverflowBytes());
    EXPECT_EQ(static_cast<int64_t>(2 * page), memoryManager.getAvailableBytes());
}

TEST(IncomingMessageBufferSetUpTest, PayloadAndTypeSurviveTheRing) {
    MemoryManager memoryManager(1048576);
    IncomingMessageBuffer buffer(memoryManager);
    buffer.initialize(256);
    const std::string text = "payload bytes";
    buffer.appendMessage(7, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    uint32_t messageType;
    uint32_t payloadLength;
    const uint8_t* payload;
    ASSERT_TRUE(buffer.extractMessage(messageType, payloadLength, payload));
    EXPECT_EQ(7u, messageType);
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(payload), payloadLength));
    EXPECT_EQ(0u, buffer.getNumberOfCompleteEntries());
}

}
