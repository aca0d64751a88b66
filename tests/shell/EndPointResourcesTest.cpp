// The endpoint when what it serves with runs out: the memory for answers
// sent whole to HTTP/1.0 clients, which slow clients hold while they read,
// and the threads for connections, which the system may refuse to start.
// Either way the requests that do not fit are answered 503 and the server
// goes on.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/HTTPConnection.h"
#include "shell/SPARQLEndPoint.h"
#include "HTTPTestClient.h"
#include "EndPointTestSupport.h"

namespace {

    using EndPointResourcesTest = EndPointTest;

    const std::string CROSS_PRODUCT_QUERY = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }";

    std::string get(const std::string& protocol, const std::string& queryText) {
        return "GET /sparql?output=csv&query=" + percentEncode(queryText) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n";
    }

    // A client that reads the head of its answer and then nothing, until
    // asked to: the server cannot send much more than the connection's
    // buffers hold (a few MB on loopback) until it reads on.
    class SlowClient {

    public:

        SlowClient(uint16_t port, const std::string& request) : m_socketDescriptor(connectToEndPoint(port, 4096)) {
            if (m_socketDescriptor < 0 || !sendAll(m_socketDescriptor, request))
                return;
            char buffer[256];
            while (m_text.find("\r\n\r\n") == std::string::npos) {
                const ssize_t received = ::recv(m_socketDescriptor, buffer, sizeof(buffer), 0);
                if (received <= 0)
                    return;
                m_text.append(buffer, static_cast<size_t>(received));
            }
        }

        ~SlowClient() {
            if (m_socketDescriptor >= 0)
                ::close(m_socketDescriptor);
        }

        // The status line of the answer.
        std::string getStatusLine() const { return m_text.substr(0, m_text.find("\r\n")); }

        // Reads the rest of the answer and returns its body.
        std::string readBody() {
            char buffer[65536];
            for (ssize_t received; (received = ::recv(m_socketDescriptor, buffer, sizeof(buffer), 0)) > 0;)
                m_text.append(buffer, static_cast<size_t>(received));
            const size_t headEnd = m_text.find("\r\n\r\n");
            return headEnd == std::string::npos ? std::string() : m_text.substr(headEnd + 4);
        }

    private:

        const int m_socketDescriptor;
        std::string m_text;

    };

    TEST_F(EndPointResourcesTest, ConcurrentHTTP10ClientsGet503WhenWholeAnswersHeldForSlowClientsSpendTheBudget) {
        addTriples(450);
        ShellSPARQLEndPoint endPoint(m_shell);
        endPoint.setRequestLimits({ 0, 0 });
        const std::string expected = endPoint.answer(CROSS_PRODUCT_QUERY, "csv").body;
        // Longer than the buffers of a connection, so that an answer waits
        // in the server for as long as its client does not read.
        ASSERT_LT(size_t(6) << 20, expected.size());
        ASSERT_GT(HTTPResponseWriter::WHOLE_RESPONSE_LIMIT, expected.size());
        const uint64_t heldBytes = (expected.size() + HTTPResponseWriter::BUFFER_SIZE - 1) / HTTPResponseWriter::BUFFER_SIZE * HTTPResponseWriter::BUFFER_SIZE;
        // Room for two such answers and a half.
        endPoint.setWholeResponseMemoryLimit(2 * heldBytes + heldBytes / 2);
        endPoint.setListeningPort(0);
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        // Two slow clients hold two whole answers (but not the store, which
        // the next requests use meanwhile).
        SlowClient first(port, get("HTTP/1.0", CROSS_PRODUCT_QUERY));
        SlowClient second(port, get("HTTP/1.0", CROSS_PRODUCT_QUERY));
        EXPECT_EQ("HTTP/1.0 200 OK", first.getStatusLine());
        EXPECT_EQ("HTTP/1.0 200 OK", second.getStatusLine());
        EXPECT_EQ(2 * heldBytes, endPoint.getWholeResponseMemory().getUsedBytes());
        // The sequential store is free for the shell meanwhile.
        const Clock::time_point importStart = Clock::now();
        EXPECT_EQ(std::string::npos, run("import ! <http://ex.org/x> <http://ex.org/p> <http://ex.org/y> .").find("rror"));
        EXPECT_GT(5.0, secondsSince(importStart));
        // Meanwhile many clients ask at once: every HTTP/1.0 one is told
        // that there is no memory for its answer, while HTTP/1.1 clients,
        // whose answers are streamed, are served.
        const size_t numberOfClients = 8;
        std::vector<HTTPResponse> responses(numberOfClients);
        std::vector<std::thread> clients;
        for (size_t index = 0; index < numberOfClients; ++index)
            clients.emplace_back([&responses, index, port]() {
                responses[index] = sendHTTPRequest(port, get(index % 4 == 3 ? "HTTP/1.1" : "HTTP/1.0", CROSS_PRODUCT_QUERY), false);
            });
        for (std::thread& client : clients)
            client.join();
        for (size_t index = 0; index < numberOfClients; ++index) {
            SCOPED_TRACE(index);
            if (index % 4 == 3) {
                EXPECT_EQ(200, responses[index].statusCode);
                EXPECT_TRUE(responses[index].complete);
                EXPECT_EQ(expected, responses[index].body);
            }
            else {
                EXPECT_EQ(503, responses[index].statusCode);
                EXPECT_EQ("Service Unavailable", responses[index].statusText);
                EXPECT_EQ(0u, responses[index].body.find("RDFStoreException: Memory exhausted. An answer to an HTTP/1.0 client is sent only whole, and there is no memory to hold this one: the answers held for such clients may take at most " + std::to_string(2 * heldBytes + heldBytes / 2) + " bytes together")) << responses[index].body;
            }
        }
        // The slow clients read on and get their whole answers, and the
        // memory goes back to the budget once they are sent.
        EXPECT_EQ(expected, first.readBody());
        EXPECT_EQ(expected, second.readBody());
        const Clock::time_point start = Clock::now();
        while (endPoint.getWholeResponseMemory().getUsedBytes() != 0 && secondsSince(start) < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(0u, endPoint.getWholeResponseMemory().getUsedBytes());
        // The server goes on.
        const HTTPResponse response = sendHTTPRequest(port, get("HTTP/1.0", CROSS_PRODUCT_QUERY), false);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ(expected, response.body);
        endPoint.stop();
    }

    // ---- The memory of the requests being read

    std::string postQuery(const std::string& queryText, size_t declaredLength) {
        return "POST /sparql?output=csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/sparql-query\r\nContent-Length: " + std::to_string(declaredLength) + "\r\n\r\n" + queryText;
    }

    // A query padded with blanks to about the length.
    std::string paddedQuery(size_t length) {
        const std::string query = "SELECT ?s WHERE { ?s ?p ?o }";
        return query + std::string(length - query.size(), ' ');
    }

    // Bodies of up to 10 MB from many clients at once would each be held,
    // several times, while they are read and served: a request that the
    // requests' budget cannot take is answered 503, while one that fits is
    // served meanwhile, and the budget is whole again once they are done.
    TEST_F(EndPointResourcesTest, RequestsThatTheirBudgetCannotHoldGet503AndTheServerGoesOn) {
        addTriples(3);
        ShellSPARQLEndPoint endPoint(m_shell);
        const uint64_t budget = 1 << 20;
        endPoint.setRequestMemoryLimit(budget);
        endPoint.setListeningPort(0);
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        const std::string memoryExhausted = "RDFStoreException: Memory exhausted. The requests that the SPARQL end point reads and serves at once may take at most " + std::to_string(budget) + " bytes together";
        // One request longer than a third of the budget never fits.
        const HTTPResponse tooLong = sendHTTPRequest(port, postQuery(paddedQuery(400000), 400000), false);
        EXPECT_EQ(503, tooLong.statusCode);
        EXPECT_EQ(0u, tooLong.body.find(memoryExhausted)) << tooLong.body;
        // A client holds most of the budget with a request it has not
        // finished sending; meanwhile a long request does not fit, and a
        // short one does.
        const std::string held = paddedQuery(300000);
        const std::string heldRequest = postQuery(held, held.size());
        const int heldClient = connectToEndPoint(port);
        ASSERT_LE(0, heldClient);
        ASSERT_TRUE(sendAll(heldClient, heldRequest.substr(0, heldRequest.size() - 1000)));
        const Clock::time_point start = Clock::now();
        while (endPoint.getRequestMemory().getUsedBytes() < 3 * (heldRequest.size() - 1000) && secondsSince(start) < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const HTTPResponse refused = sendHTTPRequest(port, postQuery(paddedQuery(100000), 100000), false);
        EXPECT_EQ(503, refused.statusCode);
        EXPECT_EQ(0u, refused.body.find(memoryExhausted)) << refused.body;
        const HTTPResponse served = sendHTTPRequest(port, get("HTTP/1.1", "SELECT ?s WHERE { ?s ?p ?o }"), false);
        EXPECT_EQ(200, served.statusCode) << served.body;
        // The held request completes and is answered.
        ASSERT_TRUE(sendAll(heldClient, heldRequest.substr(heldRequest.size() - 1000)));
        const HTTPResponse heldResponse = receiveHTTPResponse(heldClient);
        EXPECT_EQ(200, heldResponse.statusCode) << heldResponse.body;
        EXPECT_EQ(served.body, heldResponse.body);
        const Clock::time_point end = Clock::now();
        while (endPoint.getRequestMemory().getUsedBytes() != 0 && secondsSince(end) < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(0u, endPoint.getRequestMemory().getUsedBytes());
        endPoint.stop();
    }

    // ---- Threads that the system refuses

    // What the virtual memory of the process takes now.
    uint64_t getAddressSpaceInUse() {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 7, "VmSize:") == 0)
                return std::stoull(line.substr(7)) * 1024;
        return 0;
    }

    size_t getDefaultThreadStackSize() {
        pthread_attr_t attributes;
        size_t stackSize = 0;
        if (::pthread_getattr_default_np(&attributes) == 0) {
            ::pthread_attr_getstacksize(&attributes, &stackSize);
            ::pthread_attr_destroy(&attributes);
        }
        return stackSize;
    }

    void writeAll(int fileDescriptor, const std::string& text) {
        for (size_t written = 0; written < text.size();) {
            const ssize_t count = ::write(fileDescriptor, text.data() + written, text.size() - written);
            if (count <= 0)
                return;
            written += static_cast<size_t>(count);
        }
    }

    std::string readAll(int fileDescriptor) {
        std::string text;
        char buffer[4096];
        for (ssize_t count; (count = ::read(fileDescriptor, buffer, sizeof(buffer))) > 0;)
            text.append(buffer, static_cast<size_t>(count));
        return text;
    }

    // The child's connections get a thread within this time or are refused.
    constexpr long CHILD_RECEIVE_TIMEOUT_MS = 2000;

    // Its requests take at most this long, much longer than a connection
    // may wait for a thread.
    constexpr uint64_t CHILD_TIME_LIMIT_MS = 5000;

    // Every answer of the first two patterns is tried against the third, and
    // the filter holds for none: it runs until the time limit ends it.
    const std::string RUNAWAY_QUERY = "SELECT ?a WHERE { ?a ?p ?b . ?c ?q ?d . ?e ?r ?f FILTER (?b = ?d && ?d = ?f && ?a != ?a) }";

    // The child: a shell with a "seq" store and an endpoint, then an
    // address-space limit that leaves room for the heap the requests need
    // but not for the stack of one more thread. It tells the parent its
    // port, serves until the parent closes its pipe, and then writes what
    // the shell printed. Returns the exit status.
    int serveWithNoRoomForThreads(const std::string& root, int toParent, int fromParent, uint64_t headroomBytes) {
        std::istringstream input;
        std::ostringstream output;
        {
            Shell shell(input, output);
            shell.setRootDirectory(root);
            shell.executeCommand("init seq");
            std::string facts;
            for (int index = 0; index < 1000; ++index)
                facts += "<http://ex.org/s" + std::to_string(index) + "> <http://ex.org/p> <http://ex.org/o" + std::to_string(index) + "> . ";
            shell.executeCommand("import ! " + facts);
            shell.executeCommand("mat");
            ShellSPARQLEndPoint endPoint(shell);
            endPoint.setListeningPort(0);
            endPoint.setConnectionTimeouts(CHILD_RECEIVE_TIMEOUT_MS, CHILD_RECEIVE_TIMEOUT_MS);
            endPoint.setRequestLimits({ CHILD_TIME_LIMIT_MS, 0 });
            endPoint.start();
            struct rlimit limit;
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = getAddressSpaceInUse() + headroomBytes;
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                return 2;
            writeAll(toParent, std::to_string(endPoint.getListeningPort()) + "\n");
            // Serves until the parent is done (or gone).
            char byte;
            while (::read(fromParent, &byte, 1) > 0) {
            }
            endPoint.stop();
        }
        writeAll(toParent, output.str());
        return 0;
    }

    // The responses to the request, sent by that many clients at once.
    std::vector<HTTPResponse> sendAtOnce(uint16_t port, size_t numberOfClients, const std::string& queryText) {
        std::vector<HTTPResponse> responses(numberOfClients);
        std::vector<std::thread> clients;
        for (size_t index = 0; index < numberOfClients; ++index)
            clients.emplace_back([&responses, index, port, &queryText]() {
                responses[index] = sendHTTPRequest(port, get(index % 2 == 0 ? "HTTP/1.0" : "HTTP/1.1", queryText), false);
            });
        for (std::thread& client : clients)
            client.join();
        return responses;
    }

    TEST_F(EndPointResourcesTest, WhenNoMoreConnectionWorkersCanStartTheListenerGoesOnAndReportsItOnce) {
        const size_t stackSize = getDefaultThreadStackSize();
        const uint64_t headroomBytes = uint64_t(4) << 20;
        if (stackSize <= headroomBytes)
            GTEST_SKIP() << "Threads get stacks of " << stackSize << " bytes, which an address-space limit cannot keep out without starving the heap.";
        int toParent[2];
        int fromParent[2];
        ASSERT_EQ(0, ::pipe(toParent));
        ASSERT_EQ(0, ::pipe(fromParent));
        const pid_t child = ::fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            ::close(toParent[0]);
            ::close(fromParent[1]);
            int status = 3;
            try {
                status = serveWithNoRoomForThreads(m_root.getPath(), toParent[1], fromParent[0], headroomBytes);
            }
            catch (...) {
            }
            ::_exit(status);
        }
        ::close(toParent[1]);
        ::close(fromParent[0]);
        std::string portLine;
        for (char character; portLine.find('\n') == std::string::npos && ::read(toParent[0], &character, 1) == 1;)
            portLine.push_back(character);
        const uint16_t port = static_cast<uint16_t>(std::atoi(portLine.c_str()));
        const std::string noThread = "The SPARQL end point had no thread free for the connection within 2000 ms.";
        const std::string query = "SELECT ?o WHERE { <http://ex.org/s1> ?p ?o }";
        if (port != 0) {
            // More runaway requests at once than the server has threads: each
            // thread holds its request until the time limit, and the requests
            // that waited longer than a connection may for a thread are
            // refused unread.
            size_t refused = 0;
            size_t timedOut = 0;
            for (const HTTPResponse& response : sendAtOnce(port, 24, RUNAWAY_QUERY)) {
                EXPECT_EQ(503, response.statusCode);
                if (response.body == noThread)
                    ++refused;
                else {
                    EXPECT_EQ("RDFStoreException: The request took longer than the time limit of the SPARQL end point (5000 ms).\n", response.body);
                    ++timedOut;
                }
            }
            EXPECT_LT(0u, refused);
            EXPECT_LT(0u, timedOut);
            // The listener goes on: quick requests at once are each answered,
            // in turn for the threads there are.
            for (const HTTPResponse& response : sendAtOnce(port, 24, query)) {
                EXPECT_EQ(200, response.statusCode) << response.body;
                EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
            }
        }
        ::close(fromParent[1]);
        const std::string printed = portLine.empty() ? std::string() : readAll(toParent[0]);
        ::close(toParent[0]);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(0, WEXITSTATUS(status));
        ASSERT_NE(0, port);
        // The failure was reported once, however often it happened.
        const std::string report = "The SPARQL end point could not start another thread for its connections (Resource temporarily unavailable); it goes on with the ";
        const size_t first = printed.find(report);
        EXPECT_NE(std::string::npos, first) << printed;
        EXPECT_EQ(std::string::npos, printed.find(report, first + 1)) << printed;
    }

}
