// The bytes of an answer that its client has not taken: held in the order
// they were written, across segments and a region taken over whole, within
// the most that may be held and the budget, and given back as they go out.

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "shell/endpoint/HeldOutput.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Socket.h"

namespace {

    // A connection over the loopback: the server's side sends, the
    // client's reads.
    class HeldOutputTest : public ::testing::Test {

    protected:

        void SetUp() override {
            const SocketAddress listening(SocketAddress::IPV4, true, "127.0.0.1", "0");
            ASSERT_EQ(0, m_listener.tryOpenListener(listening, 1));
            connect();
        }

        // A new connection, which sendAll ends.
        void connect() {
            m_client.close();
            m_server.close();
            const SocketAddress address(SocketAddress::IPV4, false, "127.0.0.1", std::to_string(m_listener.getLocalPort()).c_str());
            m_client.create(address);
            ASSERT_TRUE(m_client.connect(address));
            m_server.accept(m_listener);
        }

        // Sends what is held while the client reads it all; returns what
        // the client read.
        std::string sendAll(HeldOutput& heldOutput) {
            std::string received;
            char buffer[65536];
            while (!heldOutput.isEmpty()) {
                const Socket::Transfer sent = heldOutput.sendNow(m_server, size_t(1) << 20);
                EXPECT_TRUE(sent.m_status == Socket::TransferStatus::TRANSFERRED || sent.m_status == Socket::TransferStatus::WOULD_BLOCK);
                for (Socket::Transfer transfer; (transfer = m_client.receiveNow(buffer, sizeof(buffer))).m_status == Socket::TransferStatus::TRANSFERRED;)
                    received.append(buffer, transfer.m_count);
                if (sent.m_status == Socket::TransferStatus::WOULD_BLOCK)
                    (void)m_server.waitUntilWritable(100);
            }
            m_server.shutdownWriting();
            const size_t size = received.size();
            for (size_t count; (count = m_client.read(buffer, sizeof(buffer))) != 0;)
                received.append(buffer, count);
            EXPECT_LE(size, received.size());
            return received;
        }

        Socket m_listener;
        Socket m_client;
        Socket m_server;

    };

    std::string makeText(size_t size, char first) {
        std::string text(size, ' ');
        for (size_t index = 0; index < size; ++index)
            text[index] = static_cast<char>(first + index % 23);
        return text;
    }

}

// Bytes appended across several segments and a body taken over whole, its
// first bytes sent already, go out in order; the budget holds what is held
// (the body's pages charged where they lie, not copied), and gets it back
// as it goes out.
TEST_F(HeldOutputTest, HeldBytesGoOutInOrderAndTheirMemoryComesBackAsTheyGo) {
    MemoryManager memory(uint64_t(64) << 20);
    HeldOutput heldOutput(memory, size_t(16) << 20);
    const std::string first = makeText(3 * HeldOutput::SEGMENT_BYTES + 1000, 'a');
    ASSERT_TRUE(heldOutput.append(first.data(), first.size()));
    EXPECT_EQ(first.size(), heldOutput.getSize());
    EXPECT_LE(first.size(), memory.getUsedBytes());
    const std::string body = makeText(2 * HeldOutput::SEGMENT_BYTES + 77, 'A');
    std::unique_ptr<MemoryRegion<char>> region = std::make_unique<MemoryRegion<char>>(memory);
    ASSERT_TRUE(region->initialize(body.size()));
    ASSERT_TRUE(region->ensureEndAtLeast(body.size()));
    std::copy(body.begin(), body.end(), region->getData());
    const uint64_t usedBefore = memory.getUsedBytes();
    ASSERT_TRUE(heldOutput.adopt(region, 100, body.size()));
    EXPECT_EQ(nullptr, region);
    EXPECT_GE(usedBefore, memory.getUsedBytes());
    const std::string last = "the end";
    ASSERT_TRUE(heldOutput.append(last.data(), last.size()));
    EXPECT_EQ(first.size() + body.size() - 100 + last.size(), heldOutput.getSize());
    const std::string received = sendAll(heldOutput);
    EXPECT_TRUE(received == first + body.substr(100) + last) << received.size() << " bytes received";
    // What is left charged is the room of the last segment's commit step.
    EXPECT_GT(uint64_t(64) << 10, memory.getUsedBytes());
    heldOutput.clear();
    EXPECT_EQ(0u, memory.getUsedBytes());
}

// Bytes that would pass the most that may be held, or that the budget
// refuses, are refused whole, and what is held stays as it was.
TEST_F(HeldOutputTest, BytesPastTheMostOrTheBudgetAreRefusedAndChangeNothing) {
    struct RefusalCase {
        const char* name;
        uint64_t budget;
        size_t maximumSize;
    };
    const RefusalCase cases[] = {
        { "the most that may be held", uint64_t(64) << 20, size_t(2) << 20 },
        { "the budget", uint64_t(2) << 20, size_t(16) << 20 },
    };
    for (const RefusalCase& refusalCase : cases) {
        SCOPED_TRACE(refusalCase.name);
        connect();
        MemoryManager memory(refusalCase.budget);
        const std::string held = makeText(size_t(3) << 19, 'a');
        {
            HeldOutput heldOutput(memory, refusalCase.maximumSize);
            ASSERT_TRUE(heldOutput.append(held.data(), held.size()));
            const uint64_t used = memory.getUsedBytes();
            const std::string more = makeText(size_t(1) << 20, 'k');
            EXPECT_FALSE(heldOutput.append(more.data(), more.size()));
            EXPECT_EQ(held.size(), heldOutput.getSize());
            EXPECT_EQ(used, memory.getUsedBytes());
            std::unique_ptr<MemoryRegion<char>> region = std::make_unique<MemoryRegion<char>>(memory);
            if (region->initialize(more.size()) && region->ensureEndAtLeast(more.size())) {
                EXPECT_EQ(refusalCase.maximumSize == size_t(2) << 20, !heldOutput.adopt(region, 0, more.size()));
                EXPECT_EQ(refusalCase.maximumSize == size_t(2) << 20, region != nullptr);
            }
            EXPECT_EQ(held, sendAll(heldOutput).substr(0, held.size()));
        }
        EXPECT_EQ(0u, memory.getUsedBytes());
    }
}
