// The HTTP server under a trivial connection handler, without a store or a
// shell: it serves connections at once on its pool, makes room by closing
// the oldest connection that waits for its request, ends every wait when it
// stops, and says where and why it cannot listen.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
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

        explicit TrivialServer(const EndPointOptions& options) : HTTPServer(options, std::string_view()), m_numberOfAnswers(0), m_numberOfStoppedWaits(0) {
        }

        ~TrivialServer() override {
            stop();
        }

        size_t getNumberOfAnswers() const noexcept { return m_numberOfAnswers.load(); }

        size_t getNumberOfStoppedWaits() const noexcept { return m_numberOfStoppedWaits.load(); }

    protected:

        void serveConnection(Connection& connection) override {
            Socket& socket = connection.getSocket();
            char byte;
            for (;;) {
                // The stop event ends the wait, so a stop never waits for a
                // client that sends nothing.
                const Socket::WaitOutcome outcome = socket.waitUntilReadable(-1, &connection.getStopEvent());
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

    };

    // True iff the server closed the connection: the client reads its end.
    bool isClosedByServer(int client) {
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
    const int third = connectToEndPoint(port);
    ASSERT_LE(0, first);
    ASSERT_LE(0, second);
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
