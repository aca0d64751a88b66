// The HTTP server under a trivial connection handler, without a store or a
// shell: it serves connections at once on its pool, makes room by closing
// the oldest connection that waits for its request, ends every wait when it
// stops, and says where and why it cannot listen.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/endpoint/EndPointOptions.h"
#include "shell/endpoint/HTTPServer.h"
#include "tests/support/HTTPTestClient.h"
#include "tests/support/Waiting.h"
#include "util/RDFStoreException.h"
#include "util/Socket.h"

namespace {

    using namespace std::chrono_literals;

    const std::string ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

    // Waits for the first byte of a request (or the server's stop, or the
    // connection's end) and answers any byte with ANSWER.
    class TrivialServer : public HTTPServer {

    public:

        explicit TrivialServer(const EndPointOptions& options) : HTTPServer(options, std::string_view()), m_numberOfAnswers(0), m_numberOfStoppedWaits(0), m_numberOfWaits(0) {
        }

        ~TrivialServer() override {
            stop();
        }

        size_t getNumberOfAnswers() const noexcept { return m_numberOfAnswers.load(); }

        size_t getNumberOfStoppedWaits() const noexcept { return m_numberOfStoppedWaits.load(); }

        // Connections that have begun to wait for bytes with the flag that
        // lets the server close them to make room.
        size_t getNumberOfWaits() const noexcept { return m_numberOfWaits.load(); }

    protected:

        void serveConnection(Connection& connection) override {
            Socket& socket = connection.getSocket();
            char byte;
            bool waitCounted = false;
            for (;;) {
                // The stop event ends the wait, so a stop never waits for a
                // client that sends nothing. While it waits, the server may
                // close the connection to make room.
                connection.getAwaitingBytesFlag().store(true);
                if (!std::exchange(waitCounted, true))
                    ++m_numberOfWaits;
                const Socket::WaitOutcome outcome = socket.waitUntilReadable(-1, &connection.getStopEvent());
                connection.getAwaitingBytesFlag().store(false);
                if (outcome == Socket::WaitOutcome::EVENT_SET) {
                    ++m_numberOfStoppedWaits;
                    return;
                }
                if (outcome != Socket::WaitOutcome::READY)
                    return;
                const Socket::Transfer transfer = socket.receiveNow(&byte, 1);
                if (transfer.m_status == Socket::TransferStatus::TRANSFERRED)
                    break;
                if (transfer.m_status != Socket::TransferStatus::WOULD_BLOCK)
                    return;
            }
            if (!connection.requestArrived())
                return;
            if (socket.sendBounded(ANSWER.data(), ANSWER.size(), { .m_stallLimit = std::chrono::milliseconds(GENEROUS_WAIT) }).m_outcome == WriteOutcome::WRITTEN)
                ++m_numberOfAnswers;
        }

    private:

        std::atomic<size_t> m_numberOfAnswers;
        std::atomic<size_t> m_numberOfStoppedWaits;
        std::atomic<size_t> m_numberOfWaits;

    };

    // True iff the server closed the connection: the client reads its end.
    // The read is bounded, so that a connection the server keeps fails the
    // test instead of hanging it.
    bool isClosedByServer(int client) {
        const timeval bound{ .tv_sec = std::chrono::duration_cast<std::chrono::seconds>(GENEROUS_WAIT).count(), .tv_usec = 0 };
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        char byte;
        return ::recv(client, &byte, 1, 0) == 0;
    }

}

TEST(HTTPServerTest, ConcurrentClientsAreEachServedOnAThreadOfThePool) {
    TrivialServer server({ .m_maximumConnections = 64 });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    const size_t numberOfClients = 32;
    std::vector<HTTPResponse> responses(numberOfClients);
    std::vector<std::thread> clients;
    for (size_t index = 0; index < numberOfClients; ++index)
        clients.emplace_back([&responses, index, port]() { responses[index] = sendHTTPRequest(port, "x", false); });
    for (std::thread& client : clients)
        client.join();
    for (const HTTPResponse& response : responses) {
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("ok", response.body);
    }
    // A client has its whole answer a moment before the server's thread
    // counts it.
    EXPECT_TRUE(waitUntil([&]() { return server.getNumberOfAnswers() == numberOfClients; })) << server.getNumberOfAnswers();
}

// With room for three, the third connection closes the first, which still
// waits for its request; the other two are served.
TEST(HTTPServerTest, AFullServerClosesTheOldestConnectionThatWaitsForItsRequest) {
    TrivialServer server({ .m_maximumConnections = 3 });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    const int first = connectToEndPoint(port);
    const int second = connectToEndPoint(port);
    ASSERT_LE(0, first);
    ASSERT_LE(0, second);
    // Both wait for their requests before the third arrives: a thread that
    // has taken a connection but not begun to wait is not yet known to.
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfWaits() == 2; })) << server.getNumberOfWaits();
    const int third = connectToEndPoint(port);
    ASSERT_LE(0, third);
    EXPECT_TRUE(isClosedByServer(first));
    ::close(first);
    for (const int client : { second, third }) {
        ASSERT_TRUE(sendAll(client, "x"));
        const HTTPResponse response = receiveHTTPResponse(client);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("ok", response.body);
    }
    EXPECT_TRUE(waitUntil([&]() { return server.getNumberOfAnswers() == 2; })) << server.getNumberOfAnswers();
}

// A burst of clients makes the pool grow; once they are served, the threads
// end after the idle timeout but the last, and the pool grows again for
// the next burst, while threads end at the same time as clients arrive.
TEST(HTTPServerTest, IdleThreadsEndButTheLastAndThePoolGrowsAgain) {
    TrivialServer server({ .m_maximumConnections = 64, .m_threadIdleTimeout = 20ms });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    size_t numberOfAnswers = 0;
    for (size_t round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // In the later rounds the clients come one after another, while
        // the threads of the round before end.
        const size_t numberOfClients = 24;
        std::vector<HTTPResponse> responses(numberOfClients);
        std::vector<std::thread> clients;
        for (size_t index = 0; index < numberOfClients; ++index)
            clients.emplace_back([&responses, index, round, port]() {
                if (round % 2 == 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(index));
                responses[index] = sendHTTPRequest(port, "x", false);
            });
        for (std::thread& client : clients)
            client.join();
        for (const HTTPResponse& response : responses)
            EXPECT_EQ(200, response.statusCode);
        numberOfAnswers += numberOfClients;
        EXPECT_TRUE(waitUntil([&]() { return server.getNumberOfAnswers() == numberOfAnswers; })) << server.getNumberOfAnswers();
        EXPECT_TRUE(waitUntil([&]() { return server.getNumberOfThreads() == 1; })) << server.getNumberOfThreads() << " threads";
    }
    // The last thread serves on.
    EXPECT_EQ(200, sendHTTPRequest(port, "x", false).statusCode);
    server.stop();
    EXPECT_EQ(0u, server.getNumberOfThreads());
}

// Connections that send nothing hold threads that wait for their bytes:
// stop() ends those waits, closes the connections and returns. The grace of
// the stop is generous, so that every handler sees the stop rather than the
// shutdown that ends the grace, however busy the machine.
TEST(HTTPServerTest, StopEndsEveryWaitForARequestAndClosesTheConnections) {
    TrivialServer server({ .m_maximumConnections = 8, .m_stopGrace = GENEROUS_WAIT });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    std::vector<int> clients;
    for (int index = 0; index < 4; ++index) {
        clients.push_back(connectToEndPoint(port));
        ASSERT_LE(0, clients.back());
    }
    // A served request shows that the listener has taken the others.
    const HTTPResponse response = sendHTTPRequest(port, "x", false);
    EXPECT_EQ(200, response.statusCode);
    server.stop();
    EXPECT_EQ(clients.size(), server.getNumberOfStoppedWaits());
    for (const int client : clients) {
        EXPECT_TRUE(isClosedByServer(client));
        ::close(client);
    }
}

TEST(HTTPServerTest, AStartThatCannotListenSaysWhereAndWhyAndTheServerCanStartLater) {
    TrivialServer holder({});
    holder.start();
    const uint16_t port = static_cast<uint16_t>(holder.getListeningPort());
    ASSERT_NE(0, port);
    TrivialServer clash({ .m_listeningPort = port });
    try {
        clash.start();
        ADD_FAILURE() << "The second server listened on port " << port << ".";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + describeSystemError(EADDRINUSE) + ".", exception.getMessage());
        EXPECT_EQ(FailureKind::REQUEST, exception.getKind());
    }
    EXPECT_EQ(0, clash.getListeningPort());
    holder.stop();
    // The port is free again, and the server that failed starts on it.
    clash.start();
    EXPECT_EQ(port, clash.getListeningPort());
    EXPECT_EQ(200, sendHTTPRequest(port, "x", false).statusCode);
    TrivialServer notIPv4({ .m_listeningAddress = "::1" });
    try {
        notIPv4.start();
        ADD_FAILURE() << "A server listened on an IPv6 address.";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("The address '::1' is not an IPv4 address.", exception.getMessage());
    }
}

namespace {

    // A server whose connections each show one state, by their first
    // byte: 'N' is answered with far more than a client that reads nothing
    // takes, 'W' is a request that has come whole and waits to be answered
    // until the test releases it; a connection that sends nothing waits for
    // bytes. It counts what became of each.
    class StatesServer : public HTTPServer {

    public:

        explicit StatesServer(const EndPointOptions& options) : HTTPServer(options, std::string_view()), m_answer(16 << 20, 'a') {
        }

        ~StatesServer() override {
            release();
            stop();
        }

        void release() {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
            m_releasedCondition.notify_all();
        }

        std::atomic<size_t> m_stalled{ 0 };        // answers that the client stopped taking
        std::atomic<size_t> m_cut{ 0 };            // of those, cut when the connection was closed
        std::atomic<size_t> m_held{ 0 };           // whole requests held
        std::atomic<size_t> m_closedWaiting{ 0 };  // connections closed while they waited for bytes
        std::atomic<size_t> m_answered{ 0 };
        std::atomic<size_t> m_waits{ 0 };          // connections that have begun to wait for bytes, the flag set

    protected:

        void serveConnection(Connection& connection) override {
            Socket& socket = connection.getSocket();
            char byte = 0;
            bool waitCounted = false;
            for (;;) {
                connection.getAwaitingBytesFlag().store(true);
                if (!std::exchange(waitCounted, true))
                    ++m_waits;
                const Socket::WaitOutcome outcome = socket.waitUntilReadable(-1, &connection.getStopEvent());
                connection.getAwaitingBytesFlag().store(false);
                if (outcome != Socket::WaitOutcome::READY)
                    return;
                const Socket::Transfer transfer = socket.receiveNow(&byte, 1);
                if (transfer.m_status == Socket::TransferStatus::TRANSFERRED)
                    break;
                if (transfer.m_status != Socket::TransferStatus::WOULD_BLOCK) {
                    ++m_closedWaiting;
                    return;
                }
            }
            if (byte == 'N') {
                if (!connection.requestArrived())
                    return;
                // The socket holds little, so that a client that reads
                // nothing stops the answer soon.
                const int sendBuffer = 4096;
                ::setsockopt(socket.getSocketDescriptor(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
                size_t sent = 0;
                for (;;) {
                    const Socket::Transfer transfer = socket.sendNow(m_answer.data() + sent, m_answer.size() - sent);
                    if (transfer.m_status != Socket::TransferStatus::TRANSFERRED)
                        break;
                    sent += transfer.m_count;
                }
                ++m_stalled;
                if (socket.sendBounded(m_answer.data() + sent, m_answer.size() - sent, { .m_stallLimit = std::chrono::milliseconds(GENEROUS_WAIT) }).m_outcome != WriteOutcome::WRITTEN)
                    ++m_cut;
                return;
            }
            ++m_held;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_releasedCondition.wait(lock, [this]() { return m_released; });
            }
            if (connection.requestArrived() && socket.sendBounded(ANSWER.data(), ANSWER.size(), { .m_stallLimit = std::chrono::milliseconds(GENEROUS_WAIT) }).m_outcome == WriteOutcome::WRITTEN)
                ++m_answered;
        }

    private:

        const std::string m_answer;
        std::mutex m_mutex;
        std::condition_variable m_releasedCondition;
        bool m_released = false;

    };

}

// Making room closes a connection that waits for bytes before one whose
// client takes no more of its answer, even an older one, and that before
// one whose request has come whole, which is never closed to make room.
TEST(HTTPServerTest, MakingRoomAmongConcurrentConnectionsClosesWaitingThenNonReadingOnesButNeverAWholeRequest) {
    StatesServer server({ .m_maximumConnections = 3 });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    // A client that takes none of its answer, and one that sends nothing.
    const int nonReading = connectToEndPoint(port, 4096);
    ASSERT_LE(0, nonReading);
    ASSERT_TRUE(sendAll(nonReading, "N"));
    ASSERT_TRUE(waitUntil([&]() { return server.m_stalled.load() == 1; }));
    const int waiting = connectToEndPoint(port);
    ASSERT_LE(0, waiting);
    // Its thread waits for bytes before the third arrives, so that the
    // server knows it waits.
    ASSERT_TRUE(waitUntil([&]() { return server.m_waits.load() == 2; })) << server.m_waits.load();
    // The third fills the server: the waiting one goes, not the older one
    // that reads nothing.
    const int whole = connectToEndPoint(port);
    ASSERT_LE(0, whole);
    EXPECT_TRUE(isClosedByServer(waiting));
    ::close(waiting);
    EXPECT_EQ(0u, server.m_cut.load());
    ASSERT_TRUE(sendAll(whole, "W"));
    ASSERT_TRUE(waitUntil([&]() { return server.m_held.load() == 1; }));
    // The next fills it again: the one that reads nothing goes, and the
    // whole request stays.
    const int next = connectToEndPoint(port);
    ASSERT_LE(0, next);
    EXPECT_TRUE(waitUntil([&]() { return server.m_cut.load() == 1; }));
    ::close(nonReading);
    server.release();
    const HTTPResponse response = receiveHTTPResponse(whole);
    EXPECT_EQ(200, response.statusCode);
    EXPECT_EQ("ok", response.body);
    EXPECT_TRUE(waitUntil([&]() { return server.m_answered.load() == 1; }));
    ::close(next);
    server.stop();
}
