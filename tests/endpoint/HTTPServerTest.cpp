// The HTTP server under a trivial connection handler, without a store or a
// shell: it serves connections on its pool once their first line has come,
// holds no thread for a request that arrives, makes room by closing the
// oldest connection that waits for its request, sizes its pool and its
// connections by the process's limits, ends every wait when it stops, and
// says where and why it cannot listen.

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
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/HTTPServer.h"
#include "tests/support/HTTPTestClient.h"
#include "tests/support/Waiting.h"
#include "util/RDFStoreException.h"
#include "util/File.h"
#include "util/MemoryLimits.h"
#include "util/Socket.h"
#include "util/Thread.h"

namespace {

    using namespace std::chrono_literals;

    const std::string ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

    // Answers a request, a line whose first byte is not 'w' (which begins no
    // HTTP request, so that the listener hands it over at once), with
    // ANSWER. A line that begins with 'w' is a request whose rest never
    // comes: its thread waits for more (the server may close it to make room
    // meanwhile) until the server stops or the connection ends.
    class TrivialServer : public HTTPServer {

    public:

        explicit TrivialServer(const EndPointOptions& options) : HTTPServer(options, std::string_view()), m_numberOfAnswers(0), m_numberOfStoppedWaits(0), m_numberOfWaits(0) {
        }

        ~TrivialServer() override {
            stop();
        }

        size_t getNumberOfAnswers() const noexcept { return m_numberOfAnswers.load(); }

        size_t getNumberOfStoppedWaits() const noexcept { return m_numberOfStoppedWaits.load(); }

        // Requests whose threads have begun to wait for the rest, with the
        // flag that lets the server close them to make room.
        size_t getNumberOfWaits() const noexcept { return m_numberOfWaits.load(); }

        // What the server reported, one line each.
        std::string getReports() const {
            std::lock_guard<std::mutex> lock(m_reportsMutex);
            return m_reports;
        }

    protected:

        void reportFailure(const std::string& message) noexcept override {
            std::lock_guard<std::mutex> lock(m_reportsMutex);
            m_reports += message + "\n";
        }

        void serveConnection(Connection& connection) override {
            Socket& socket = connection.getSocket();
            // The line has come, and the listener read it: it hands a
            // connection over once it shows that it begins no request.
            const std::string_view received = connection.getReceived().getView();
            if (received.empty())
                return;
            if (received.front() == 'w') {
                // The stop event ends the wait, so a stop never waits for a
                // client that sends nothing more.
                connection.getAwaitingBytesFlag().store(true);
                ++m_numberOfWaits;
                const Socket::WaitOutcome outcome = socket.waitUntilReadable(-1, &connection.getStopEvent());
                connection.getAwaitingBytesFlag().store(false);
                if (outcome == Socket::WaitOutcome::EVENT_SET)
                    ++m_numberOfStoppedWaits;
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
        mutable std::mutex m_reportsMutex;
        std::string m_reports;              // guarded by m_reportsMutex

    };

    // A request of the trivial server: one line.
    const std::string REQUEST = "x\r\n";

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
        clients.emplace_back([&responses, index, port]() { responses[index] = sendHTTPRequest(port, REQUEST, false); });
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
    // Both are the server's before the third arrives.
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfConnections() == 2; })) << server.getNumberOfConnections();
    const int third = connectToEndPoint(port);
    ASSERT_LE(0, third);
    EXPECT_TRUE(isClosedByServer(first));
    ::close(first);
    for (const int client : { second, third }) {
        ASSERT_TRUE(sendAll(client, REQUEST));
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
                responses[index] = sendHTTPRequest(port, REQUEST, false);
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
    EXPECT_EQ(200, sendHTTPRequest(port, REQUEST, false).statusCode);
    server.stop();
    EXPECT_EQ(0u, server.getNumberOfThreads());
}

// Connections that send nothing, and requests whose threads wait for the
// rest: stop() ends those waits, closes every connection and returns. The
// grace of the stop is generous, so that every handler sees the stop rather
// than the shutdown that ends the grace, however busy the machine.
TEST(HTTPServerTest, StopEndsEveryWaitForARequestAndClosesTheConnections) {
    TrivialServer server({ .m_maximumConnections = 16, .m_stopGrace = GENEROUS_WAIT });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    std::vector<int> clients;
    for (int index = 0; index < 8; ++index) {
        clients.push_back(connectToEndPoint(port));
        ASSERT_LE(0, clients.back());
        if (index % 2 == 1) {
            ASSERT_TRUE(sendAll(clients.back(), "w\r\n"));
        }
    }
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfWaits() == 4 && server.getNumberOfConnections() == 8; })) << server.getNumberOfWaits() << " waits, " << server.getNumberOfConnections() << " connections";
    server.stop();
    EXPECT_EQ(4u, server.getNumberOfStoppedWaits());
    EXPECT_EQ(0u, server.getNumberOfConnections());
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
    EXPECT_EQ(200, sendHTTPRequest(port, REQUEST, false).statusCode);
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

    // A server whose connections each show one state, by the first byte of
    // their line: 'N' is answered with far more than a client that reads
    // nothing takes, 'W' is a request that has come whole and waits to be
    // answered until the test releases it; a connection that sends nothing
    // waits for bytes on the listener. It counts what became of each.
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
        std::atomic<size_t> m_answered{ 0 };
        std::atomic<size_t> m_taken{ 0 };          // connections that a thread took

    protected:

        void serveConnection(Connection& connection) override {
            Socket& socket = connection.getSocket();
            ++m_taken;
            // The listener hands a connection over once its line has come,
            // having read it.
            const std::string_view received = connection.getReceived().getView();
            if (received.empty())
                return;
            const char byte = received.front();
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
    ASSERT_TRUE(sendAll(nonReading, "N\r\n"));
    ASSERT_TRUE(waitUntil([&]() { return server.m_stalled.load() == 1; }));
    const int waiting = connectToEndPoint(port);
    ASSERT_LE(0, waiting);
    // It is the server's before the third arrives; it holds no thread while
    // it waits for its request.
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfConnections() == 2; })) << server.getNumberOfConnections();
    EXPECT_EQ(1u, server.m_taken.load());
    // The third fills the server: the waiting one goes, not the older one
    // that reads nothing.
    const int whole = connectToEndPoint(port);
    ASSERT_LE(0, whole);
    EXPECT_TRUE(isClosedByServer(waiting));
    ::close(waiting);
    EXPECT_EQ(0u, server.m_cut.load());
    ASSERT_TRUE(sendAll(whole, "W\r\n"));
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

// The listener hands a connection to a thread once what has come holds the
// whole head of a request with the short body that it declares, or a head
// whose body its reader takes as it comes, or shows a request that its
// reader refuses; until then the connection holds no thread. What the bytes
// show is the same whether they come at once or one at a time, and once it
// is no longer arriving it stays.
TEST(HTTPServerTest, AConnectionGoesToAThreadOnceItsRequestHasComeOrCannotBeRead) {
    using State = RequestArrival::State;
    struct ArrivalCase {
        std::string received;
        State state;
    };
    const std::string longLine(101, 'a');
    const ArrivalCase cases[] = {
        { "", State::ARRIVING },
        { "GET /sparql?query=x HTTP/1.1", State::ARRIVING },
        { "GET /sparql?query=x HTTP/1.1\r\n", State::ARRIVING },
        { "GET /sparql?query=x HTTP/1.1\r\nHost: a\r\n", State::ARRIVING },
        { "GET /sparql?query=x HTTP/1.1\r\nHost: a\r\n\r", State::ARRIVING },
        { "GET /sparql?query=x HTTP/1.1\r\nHost: a\r\n\r\n", State::WHOLE },
        { "GET /sparql?query=x HTTP/1.1\r\n\r\n", State::WHOLE },
        { "GET / HTTP/1.0\n\n", State::WHOLE },
        // A short body declared by its length comes with the head.
        { "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nquery=", State::ARRIVING },
        { "POST / HTTP/1.1\r\ncontent-LENGTH: 10\r\n\r\nquery=SELE", State::WHOLE },
        { "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::WHOLE },
        // Other bodies are the reader's to take.
        { "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", State::BODY_TO_COME },
        { "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::BODY_TO_COME },
        { "POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n\r\n", State::BODY_TO_COME },
        // A length that the reader refuses is refused at its line.
        { "POST / HTTP/1.1\r\nContent-Length: x", State::ARRIVING },
        { "POST / HTTP/1.1\r\nContent-Length: x\r\n", State::UNREADABLE },
        { "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n", State::UNREADABLE },
        { "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nquery", State::WHOLE },
        // Empty lines before the request line are passed over, as the
        // reader passes seven of them.
        { "\r\n\r\n", State::ARRIVING },
        { "\r\n\r\nGET / HTTP/1.1\r\n", State::ARRIVING },
        { "\r\nGET / HTTP/1.1\r\n\r\n", State::WHOLE },
        { "\n\n\n\n\n\n\n", State::ARRIVING },
        { "\n\n\n\n\n\n\n\n", State::UNREADABLE },
        // A first line that is no request line is refused at once.
        { "x\r\n", State::UNREADABLE },
        { "GET /\r\n", State::UNREADABLE },
        { "GET / FTP/1.0\r\n", State::UNREADABLE },
        { "GET / HTTP/1.1 more\r\n", State::UNREADABLE },
        { "x", State::ARRIVING },
        // So is a line longer than any that the reader reads, ended or not,
        // as soon as what came shows it: a request line of 100 bytes, a
        // field line of 50, which is shorter, each without its line end.
        { "GET /" + longLine, State::UNREADABLE },
        { "GET /" + longLine.substr(0, 95), State::ARRIVING },
        { "GET / HTTP/1.1\r\nX: " + longLine + "\r\n", State::UNREADABLE },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 90), State::UNREADABLE },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 48), State::UNREADABLE },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 47), State::ARRIVING },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 47) + "\r", State::ARRIVING },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 47) + "\r\r", State::UNREADABLE },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 47) + "\r\n\r\n", State::WHOLE },
        { "GET / HTTP/1.1\r\nX: " + longLine.substr(0, 48) + "\n", State::UNREADABLE },
        // So is a field line that the reader refuses at once, or Accept
        // fields longer together than a field line may be, joined as the
        // reader joins them.
        { "GET / HTTP/1.1\r\nX-A: a\r\n folded\r\n", State::UNREADABLE },
        { "GET / HTTP/1.1\r\nX A: a\r\n", State::UNREADABLE },
        { "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n", State::UNREADABLE },
        { "GET / HTTP/1.1\r\n: a\r\n", State::UNREADABLE },
        { "GET / HTTP/1.1\r\nAccept: " + longLine.substr(0, 24) + "\r\naccept: " + longLine.substr(0, 24) + "\r\n", State::ARRIVING },
        { "GET / HTTP/1.1\r\nAccept: " + longLine.substr(0, 24) + "\r\naccept: " + longLine.substr(0, 25) + "\r\n", State::UNREADABLE },
    };
    for (const ArrivalCase& arrivalCase : cases) {
        std::string shown;
        for (const char character : arrivalCase.received)
            shown += character == '\r' ? std::string("\\r") : character == '\n' ? std::string("\\n") : std::string(1, character);
        SCOPED_TRACE(shown);
        RequestArrival atOnce(100, 50, 10);
        EXPECT_EQ(arrivalCase.state, atOnce.look(arrivalCase.received));
        RequestArrival byteByByte(100, 50, 10);
        State state = byteByByte.look(std::string_view());
        for (size_t length = 1; length <= arrivalCase.received.size(); ++length) {
            const State next = byteByByte.look(std::string_view(arrivalCase.received).substr(0, length));
            EXPECT_TRUE(state == State::ARRIVING || next == state) << length;
            state = next;
        }
        EXPECT_EQ(arrivalCase.state, state);
    }
}

// Clients that send their requests slowly hold no thread while the heads
// arrive: a request that comes whole meanwhile is served on the one thread
// the server started with, and each slow one is served once its head has
// come. They all run at once.
TEST(HTTPServerTest, ConcurrentSlowHeadsHoldNoThreadAndARequestIsServedBesideThem) {
    TrivialServer server({ .m_maximumConnections = 64 });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    const size_t numberOfSlowClients = 32;
    std::vector<int> slowClients;
    for (size_t index = 0; index < numberOfSlowClients; ++index) {
        slowClients.push_back(connectToEndPoint(port));
        ASSERT_LE(0, slowClients.back());
        ASSERT_TRUE(sendAll(slowClients.back(), "GET /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfConnections() == numberOfSlowClients; })) << server.getNumberOfConnections();
    const HTTPResponse response = sendHTTPRequest(port, REQUEST, false);
    EXPECT_EQ(200, response.statusCode);
    EXPECT_EQ(1u, server.getNumberOfThreads());
    // The heads end at once, and each is answered.
    const std::vector<HTTPResponse> responses = finishRequestsAtOnce(slowClients, "\r\n");
    for (const HTTPResponse& slowResponse : responses)
        EXPECT_EQ(200, slowResponse.statusCode);
}

// The pool holds as many threads as the address space given to them holds,
// each counted with what a new thread may take, but never fewer than the
// minimum, nor more than connections may be open; without a bound, one per
// connection.
TEST(HTTPServerTest, ThePoolHoldsWhatTheThreadsAddressSpaceHoldsButAFewThreadsAtLeast) {
    const uint64_t perThread = getNewThreadAddressSpace();
    struct PoolCase {
        uint64_t threadAddressSpace;
        size_t maximumConnections;
        size_t threadLimit;
    };
    const PoolCase cases[] = {
        { 10 * perThread, 200, 10 },
        { 10 * perThread + perThread / 2, 200, 10 },
        { perThread, 200, HTTPServer::MINIMUM_THREADS },
        { 0, 200, HTTPServer::MINIMUM_THREADS },
        { 10 * perThread, 6, 6 },
        { 0, 2, 2 },
        { UNLIMITED_MEMORY, 50, 50 },
    };
    for (const PoolCase& poolCase : cases) {
        SCOPED_TRACE(std::to_string(poolCase.threadAddressSpace) + " bytes for threads, " + std::to_string(poolCase.maximumConnections) + " connections");
        TrivialServer server({ .m_maximumConnections = poolCase.maximumConnections, .m_threadAddressSpace = poolCase.threadAddressSpace });
        server.start();
        // The open-file limit of the tests leaves room for these.
        EXPECT_EQ(poolCase.maximumConnections, server.getConnectionLimit());
        EXPECT_EQ(poolCase.threadLimit, server.getThreadLimit());
        server.stop();
    }
}

// As many requests at once as the pool may have threads hold them all: the
// next one waits, the pool says once that it is at its size, and the waiting
// request is served as soon as one of the others ends.
TEST(HTTPServerTest, ConcurrentRequestsHoldAtMostThePoolAndOneThatWaitsIsServedWhenAThreadIsFree) {
    TrivialServer server({ .m_maximumConnections = 64, .m_threadAddressSpace = 0 });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    const size_t threads = HTTPServer::MINIMUM_THREADS;
    ASSERT_EQ(threads, server.getThreadLimit());
    std::vector<int> holders;
    for (size_t index = 0; index < threads; ++index) {
        holders.push_back(connectToEndPoint(port));
        ASSERT_LE(0, holders.back());
        ASSERT_TRUE(sendAll(holders.back(), "w\r\n"));
    }
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfWaits() == threads; })) << server.getNumberOfWaits();
    const int waiting = connectToEndPoint(port);
    ASSERT_LE(0, waiting);
    ASSERT_TRUE(sendAll(waiting, REQUEST));
    const std::string report = "The SPARQL end point serves its connections on at most " + std::to_string(threads) + " threads under the address-space limit of the process, so that they take at most a quarter of the address space that the limit left when it started, and never fewer than " + std::to_string(threads) + "; new connections wait for one.\n";
    ASSERT_TRUE(waitUntil([&]() { return server.getReports() == report; })) << server.getReports();
    EXPECT_EQ(threads, server.getNumberOfThreads());
    // The end of a holder's connection ends its thread's wait.
    ::close(holders.front());
    const HTTPResponse response = receiveHTTPResponse(waiting);
    EXPECT_EQ(200, response.statusCode);
    EXPECT_EQ("ok", response.body);
    EXPECT_EQ(threads, server.getNumberOfThreads());
    for (size_t index = 1; index < holders.size(); ++index)
        ::close(holders[index]);
    server.stop();
    EXPECT_EQ(report, server.getReports());
}

namespace {

    // A server that notes the first byte of each connection it takes, in
    // the order its threads take them: a connection whose first byte is
    // 'W' holds its thread until the test lets one go, and any other is
    // answered at once.
    class OrderServer : public HTTPServer {

    public:

        explicit OrderServer(const EndPointOptions& options) : HTTPServer(options, std::string_view()) {
        }

        ~OrderServer() override {
            letGo(SIZE_MAX);
            stop();
        }

        // Lets that many held threads go.
        void letGo(size_t count) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lettingGo = count > SIZE_MAX - m_lettingGo ? SIZE_MAX : m_lettingGo + count;
            m_condition.notify_all();
        }

        std::string getTaken() const {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_taken;
        }

        size_t getNumberOfHeld() const {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_held;
        }

    protected:

        void serveConnection(Connection& connection) override {
            const std::string_view received = connection.getReceived().getView();
            if (received.empty())
                return;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_taken += received.front();
                if (received.front() == 'W') {
                    ++m_held;
                    m_condition.wait(lock, [this]() { return m_lettingGo != 0; });
                    --m_lettingGo;
                    --m_held;
                }
            }
            if (connection.requestArrived())
                (void)connection.getSocket().sendBounded(ANSWER.data(), ANSWER.size(), { .m_stallLimit = std::chrono::milliseconds(GENEROUS_WAIT) });
        }

    private:

        mutable std::mutex m_mutex;
        std::condition_variable m_condition;
        std::string m_taken;        // guarded by m_mutex
        size_t m_held = 0;          // guarded by m_mutex
        size_t m_lettingGo = 0;     // guarded by m_mutex

    };

}

// With every thread of the pool held, requests whose bodies are still to
// come wait, and so does one that came whole after them: the next free
// thread takes the whole one, so that slow bodies never keep a short
// request from a thread, and the others follow, the oldest first.
TEST(HTTPServerTest, AFreeThreadTakesAWholeRequestBeforeOlderOnesWhoseBodiesAreStillToCome) {
    OrderServer server({ .m_maximumConnections = 64, .m_threadAddressSpace = 0 });
    server.start();
    const uint16_t port = static_cast<uint16_t>(server.getListeningPort());
    ASSERT_NE(0, port);
    const size_t threads = server.getThreadLimit();
    ASSERT_EQ(HTTPServer::MINIMUM_THREADS, threads);
    std::vector<int> clients;
    for (size_t index = 0; index < threads; ++index) {
        clients.push_back(connectToEndPoint(port));
        ASSERT_TRUE(sendAll(clients.back(), "W\r\n"));
    }
    ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfHeld() == threads; })) << server.getNumberOfHeld();
    // Two bodies too long to come with their heads, then a whole request.
    for (const char* const request : { "POST /a HTTP/1.1\r\nContent-Length: 100000\r\n\r\nquery=", "PUT /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "GET /c HTTP/1.1\r\n\r\n" }) {
        clients.push_back(connectToEndPoint(port));
        ASSERT_TRUE(sendAll(clients.back(), request));
        ASSERT_TRUE(waitUntil([&]() { return server.getNumberOfWaitingConnections() == clients.size() - threads; })) << server.getNumberOfWaitingConnections();
    }
    // The thread that goes free takes the whole request, and then the
    // others, which it answers at once.
    server.letGo(1);
    const HTTPResponse whole = receiveHTTPResponse(clients.back());
    clients.pop_back();
    EXPECT_EQ(200, whole.statusCode);
    EXPECT_EQ(0u, server.getTaken().find("WWWWG")) << server.getTaken();
    server.letGo(SIZE_MAX);
    EXPECT_TRUE(waitUntil([&]() { return server.getTaken() == "WWWWGPP"; })) << server.getTaken();
    for (const int client : clients)
        ::close(client);
    server.stop();
}
