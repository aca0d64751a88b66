// The endpoint when what it serves with runs out: the memory for answers
// sent whole to HTTP/1.0 clients, which slow clients hold while they read,
// the memory for the requests being read, which a head alone must not
// commit, and the threads for connections, which the system may refuse to
// start and slow clients must not hold. Either way the requests that do not
// fit are answered 503 and the server goes on.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/EndPoint.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "tests/support/TextComparison.h"
#include "tests/support/HTTPTestClient.h"
#include "tests/support/LimitedChild.h"
#include "util/Thread.h"
#include "EndPointTestSupport.h"

namespace {

    using EndPointResourcesTest = EndPointTest;

    const std::string CROSS_PRODUCT_QUERY = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }";

    std::string get(const std::string& protocol, const std::string& queryText) {
        return "GET /sparql?output=csv&query=" + percentEncode(queryText) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n";
    }

    // What the process holds now, in bytes; 0 when the system does not say.
    uint64_t getStatusField(const char* field) {
        std::ifstream status("/proc/self/status");
        const size_t length = std::char_traits<char>::length(field);
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, length, field) == 0)
                return std::stoull(line.substr(length)) * 1024;
        return 0;
    }

    // The receive buffer that the slow clients ask for: the least the
    // system gives, so that they hold back their server early.
    constexpr int SLOW_CLIENT_RECEIVE_BUFFER = 4096;

    // The most bytes of an answer that the system may take from the server
    // and keep for a client that reads nothing, as the system reports it:
    // what the server's socket may queue (Linux grows the send buffer of a
    // socket that sets none up to the maximum of tcp_wmem, by memory and
    // load) and what the client's socket holds (its receive buffer as the
    // socket reports it). 0 when the system does not say.
    uint64_t getBytesTheSystemMayHoldForAClient() {
        std::ifstream sendBufferSizes("/proc/sys/net/ipv4/tcp_wmem");
        uint64_t minimum = 0;
        uint64_t initial = 0;
        uint64_t maximum = 0;
        if (!(sendBufferSizes >> minimum >> initial >> maximum))
            return 0;
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        int receiveBuffer = SLOW_CLIENT_RECEIVE_BUFFER;
        socklen_t length = sizeof(receiveBuffer);
        const bool reported = probe >= 0 && ::setsockopt(probe, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) == 0 && ::getsockopt(probe, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &length) == 0;
        if (probe >= 0)
            ::close(probe);
        return reported ? maximum + static_cast<uint64_t>(receiveBuffer) : 0;
    }

    // The length of the CSV answer to CROSS_PRODUCT_QUERY over n triples
    // <http://ex.org/s_i> <http://ex.org/p> <http://ex.org/o_i>: the header
    // "a,c" and a line "http://ex.org/s_i,http://ex.org/s_j" per pair.
    uint64_t getCrossProductAnswerLength(uint64_t numberOfTriples) {
        uint64_t digits = 0;
        for (uint64_t index = 0; index < numberOfTriples; ++index)
            digits += std::to_string(index).size();
        return 5 + numberOfTriples * numberOfTriples * 33 + 2 * numberOfTriples * digits;
    }

    // A client that reads the head of its answer and then nothing, until
    // asked to: the server cannot send more than the connection's buffers
    // hold until it reads on.
    class SlowClient {

    public:

        SlowClient(uint16_t port, const std::string& request) : m_socketDescriptor(connectToEndPoint(port, SLOW_CLIENT_RECEIVE_BUFFER)) {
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

    // Two slow clients hold two whole answers for as long as they read
    // nothing. Nothing else ends that: the connections' timeouts are longer
    // than the test, and each answer is longer than twice what the system's
    // buffers may take of it, so the server must hold the rest.
    TEST_F(EndPointResourcesTest, ConcurrentHTTP10ClientsGet503WhenWholeAnswersHeldForSlowClientsSpendTheBudget) {
        const uint64_t heldBySystem = getBytesTheSystemMayHoldForAClient();
        if (heldBySystem == 0)
            GTEST_SKIP() << "The system does not say how much of an answer its socket buffers may hold.";
        // What the system takes of each answer goes back to the budget as
        // it goes out: the answers are long enough that the rest of two
        // leaves no room for a third in the budget below.
        uint64_t numberOfTriples = 100;
        while (getCrossProductAnswerLength(numberOfTriples) < 8 * heldBySystem)
            numberOfTriples += 10;
        const uint64_t answerLength = getCrossProductAnswerLength(numberOfTriples);
        if (answerLength > (uint64_t(64) << 20))
            GTEST_SKIP() << "The socket buffers may hold " << heldBySystem << " bytes of an answer (net.ipv4.tcp_wmem), which would make this test's answers too long.";
        addTriples(static_cast<size_t>(numberOfTriples));
        const std::string expected = ShellSPARQLEndPoint(m_shell, { .m_requestTimeLimit = std::chrono::milliseconds::zero(), .m_answerLimit = 0 }).answer(CROSS_PRODUCT_QUERY, "csv").body;
        ASSERT_EQ(answerLength, expected.size());
        const uint64_t heldBytes = (expected.size() + HTTPResponseWriter::BUFFER_SIZE - 1) / HTTPResponseWriter::BUFFER_SIZE * HTTPResponseWriter::BUFFER_SIZE;
        // Room for two such answers and a half.
        ShellSPARQLEndPoint endPoint(m_shell, {
            .m_idleTimeout = GENEROUS_TIMEOUT,
            .m_receiveTimeout = GENEROUS_TIMEOUT,
            .m_shortageReceiveTimeout = GENEROUS_TIMEOUT,
            .m_requestTimeLimit = std::chrono::milliseconds::zero(),
            .m_answerLimit = 0,
            .m_wholeResponseLimit = std::max<size_t>(EndPointOptions().m_wholeResponseLimit, expected.size() + HTTPResponseWriter::BUFFER_SIZE),
            .m_wholeResponseMemory = 2 * heldBytes + heldBytes / 2
        });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        // Two slow clients hold two whole answers, but for what the system
        // took of them: each head goes out only once the whole body is held.
        SlowClient first(port, get("HTTP/1.0", CROSS_PRODUCT_QUERY));
        SlowClient second(port, get("HTTP/1.0", CROSS_PRODUCT_QUERY));
        EXPECT_EQ("HTTP/1.0 200 OK", first.getStatusLine());
        EXPECT_EQ("HTTP/1.0 200 OK", second.getStatusLine());
        const uint64_t heldForTwo = endPoint.getWholeResponseMemory().getUsedBytes();
        EXPECT_GE(2 * heldBytes, heldForTwo);
        EXPECT_LE(2 * (heldBytes - heldBySystem), heldForTwo);
        // They do not hold the store, which the shell may change meanwhile.
        EXPECT_FALSE(isActiveStoreHeld());
        EXPECT_EQ(std::string::npos, run("import ! <http://ex.org/x> <http://ex.org/p> <http://ex.org/y> .").find("rror"));
        EXPECT_GE(heldForTwo, endPoint.getWholeResponseMemory().getUsedBytes());
        // Meanwhile many clients ask at once: every HTTP/1.0 one is told
        // that there is no memory for its answer; then HTTP/1.1 clients,
        // whose answers are streamed (and held for them in the same budget
        // only while they lag), are served.
        const size_t numberOfClients = 8;
        std::vector<HTTPResponse> responses(numberOfClients);
        for (const bool streamed : { false, true }) {
            std::vector<std::thread> clients;
            for (size_t index = 0; index < numberOfClients; ++index)
                if ((index % 4 == 3) == streamed)
                    clients.emplace_back([&responses, index, port]() {
                        responses[index] = sendHTTPRequest(port, get(index % 4 == 3 ? "HTTP/1.1" : "HTTP/1.0", CROSS_PRODUCT_QUERY), false);
                    });
            for (std::thread& client : clients)
                client.join();
        }
        for (size_t index = 0; index < numberOfClients; ++index) {
            SCOPED_TRACE(index);
            if (index % 4 == 3) {
                EXPECT_EQ(200, responses[index].statusCode);
                EXPECT_TRUE(responses[index].complete);
                EXPECT_SAME_TEXT(responses[index].body, expected);
            }
            else {
                EXPECT_EQ(503, responses[index].statusCode);
                EXPECT_EQ("Service Unavailable", responses[index].statusText);
                EXPECT_EQ(0u, responses[index].body.find("RDFStoreException: Memory exhausted. An answer to an HTTP/1.0 client is sent only whole, and there is no memory to hold this one: the answers held for such clients may take at most " + std::to_string(2 * heldBytes + heldBytes / 2) + " bytes together")) << responses[index].body.substr(0, 400);
            }
        }
        // The slow clients read on and get their whole answers; the memory
        // went back to the budget before the server closed the connections.
        EXPECT_SAME_TEXT(first.readBody(), expected);
        EXPECT_SAME_TEXT(second.readBody(), expected);
        EXPECT_EQ(0u, endPoint.getWholeResponseMemory().getUsedBytes());
        // The server goes on.
        const HTTPResponse response = sendHTTPRequest(port, get("HTTP/1.0", CROSS_PRODUCT_QUERY), false);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_SAME_TEXT(response.body, expected);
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

    // Bodies of up to 10 MB from many clients at once would each be held
    // while they are read and served: a request that the requests' budget
    // cannot take is answered 503, while one that fits is served meanwhile,
    // and the budget is whole again once they are done.
    TEST_F(EndPointResourcesTest, RequestsThatTheirBudgetCannotHoldGet503AndTheServerGoesOn) {
        addTriples(3);
        const uint64_t budget = 1 << 20;
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_requestMemory = budget });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        const std::string memoryExhausted = "RDFStoreException: Memory exhausted. The requests that the SPARQL end point reads and serves at once may take at most " + std::to_string(budget) + " bytes together";
        // One request longer than the budget never fits, whether its body or
        // its head (read while it arrives) is what is long.
        const HTTPResponse tooLong = sendHTTPRequest(port, postQuery(paddedQuery(1100000), 1100000), false);
        EXPECT_EQ(503, tooLong.statusCode);
        EXPECT_EQ(0u, tooLong.body.find(memoryExhausted)) << tooLong.body;
        std::string longHead = get("HTTP/1.1", "SELECT ?s WHERE { ?s ?p ?o }");
        longHead.resize(longHead.size() - 2);
        for (size_t index = 0; index < 20; ++index)
            longHead += "X-Padding: " + std::string(60000, 'a') + "\r\n";
        const HTTPResponse tooLongHead = sendHTTPRequest(port, longHead + "\r\n", false);
        EXPECT_EQ(503, tooLongHead.statusCode);
        EXPECT_EQ(0u, tooLongHead.body.find(memoryExhausted)) << tooLongHead.body;
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == 0; })) << endPoint.getRequestMemory().getUsedBytes();
        // The refused request gives its charge back a moment after its
        // client has the answer; until then the budget is not the held
        // request's alone.
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == 0; })) << endPoint.getRequestMemory().getUsedBytes();
        // A client holds most of the budget with a request it has not
        // finished sending (its head, and the pages of its body that have
        // come); meanwhile a long request does not fit, and a short one does.
        const std::string held = paddedQuery(700000);
        const std::string heldRequest = postQuery(held, held.size());
        const uint64_t heldCharge = (heldRequest.size() - held.size()) + getBufferCharge(held.size() - 1000, held.size());
        const int heldClient = connectToEndPoint(port);
        ASSERT_LE(0, heldClient);
        ASSERT_TRUE(sendAll(heldClient, heldRequest.substr(0, heldRequest.size() - 1000)));
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == heldCharge; })) << endPoint.getRequestMemory().getUsedBytes() << " of " << heldCharge;
        const HTTPResponse refused = sendHTTPRequest(port, postQuery(paddedQuery(400000), 400000), false);
        EXPECT_EQ(503, refused.statusCode);
        EXPECT_EQ(0u, refused.body.find(memoryExhausted)) << refused.body;
        const HTTPResponse served = sendHTTPRequest(port, get("HTTP/1.1", "SELECT ?s WHERE { ?s ?p ?o }"), false);
        EXPECT_EQ(200, served.statusCode) << served.body;
        // The held request completes and is answered, once the others have
        // given their charges back: a client has its whole answer a moment
        // before the server's thread lets its request go.
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == heldCharge; })) << endPoint.getRequestMemory().getUsedBytes() << " of " << heldCharge;
        ASSERT_TRUE(sendAll(heldClient, heldRequest.substr(heldRequest.size() - 1000)));
        const HTTPResponse heldResponse = receiveHTTPResponse(heldClient);
        EXPECT_EQ(200, heldResponse.statusCode) << heldResponse.body;
        EXPECT_EQ(served.body, heldResponse.body);
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == 0; }));
        endPoint.stop();
    }

    // Heads that declare bodies of 10 MB and send one byte of them: what
    // they declare is neither charged nor allocated, only what arrived, so
    // tens of them take kilobytes, and requests go on being served.
    TEST_F(EndPointResourcesTest, HeadsThatDeclareLongBodiesAtOnceAreChargedAndHoldOnlyWhatArrived) {
        addTriples(3);
        const uint64_t budget = 1 << 20;
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_requestMemory = budget });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        const std::string headAndOneByte = postQuery("S", EndPointOptions().m_maximumBodyLength);
        const size_t numberOfClients = 60;
        const uint64_t residentBefore = getStatusField("VmRSS:");
        std::vector<int> clients;
        for (size_t index = 0; index < numberOfClients; ++index) {
            clients.push_back(connectToEndPoint(port));
            ASSERT_LE(0, clients.back());
            ASSERT_TRUE(sendAll(clients.back(), headAndOneByte));
        }
        // Each is charged its head and the page that the byte of its body
        // is in, once it has all come.
        const uint64_t charged = numberOfClients * ((headAndOneByte.size() - 1) + getBufferCharge(1, EndPointOptions().m_maximumBodyLength));
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == charged; })) << endPoint.getRequestMemory().getUsedBytes() << " of " << charged;
        // The bodies they declare would take 600 MB.
        const uint64_t residentWithHeads = getStatusField("VmRSS:");
        EXPECT_GT(residentBefore + (uint64_t(200) << 20), residentWithHeads) << residentBefore << " bytes resident before, " << residentWithHeads << " with the heads";
        const HTTPResponse served = sendHTTPRequest(port, get("HTTP/1.1", "SELECT ?s WHERE { ?s ?p ?o }"), false);
        EXPECT_EQ(200, served.statusCode) << served.body;
        for (const int client : clients)
            ::close(client);
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == 0; }));
        endPoint.stop();
    }

    // Resets the process's peak resident memory to what it holds now;
    // false when the system does not let it.
    bool resetPeakResidentMemory() {
        std::ofstream clearReferences("/proc/self/clear_refs");
        clearReferences << "5";
        clearReferences.close();
        return static_cast<bool>(clearReferences);
    }

    // The status of the response to the request and the first bytes of its
    // body, read in a buffer of its own, so that what a long answer takes
    // in the client does not count as the server's.
    struct ResponseStart {
        int statusCode = 0;
        std::string bodyStart;
    };

    ResponseStart exchangeForStart(uint16_t port, const std::string& request) {
        ResponseStart start;
        const int connection = connectToEndPoint(port);
        if (connection < 0)
            return start;
        (void)sendAll(connection, request);
        char buffer[65536];
        std::string head;
        for (ssize_t received; (received = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;)
            if (head.size() < 4096)
                head.append(buffer, static_cast<size_t>(std::min<ssize_t>(received, 4096)));
        ::close(connection);
        const size_t headEnd = head.find("\r\n\r\n");
        if (head.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos)
            return start;
        start.statusCode = std::atoi(head.c_str() + head.find(' ') + 1);
        start.bodyStart = head.substr(headEnd + 4, 300);
        return start;
    }

    // Requests that would build far more than their bytes (a form of many
    // empty pairs, Accept fields of many media ranges or of many lines) or
    // hold much (bodies of 10 MiB, a format name of megabytes, heads of
    // megabytes that the listener holds as they come), several at
    // once: each is refused with
    // its message or fits the requests' budget, the process holds no more
    // than the budget meanwhile, and afterwards it holds what it held
    // before, since what a request held goes back to the system.
    TEST_F(EndPointResourcesTest, RequestsThatWouldBuildOrHoldMuchAtOnceTakeNoMoreThanTheirBudgetAndGiveItBack) {
        addTriples(3);
        const uint64_t budget = uint64_t(48) << 20;
        // What the process may hold beyond the budget: the buffers of the
        // server's threads and of the clients, and the allocator's pages.
        const uint64_t slack = uint64_t(32) << 20;
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_requestMemory = budget });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        const std::string memoryExhausted = "RDFStoreException: Memory exhausted. The requests that the SPARQL end point reads and serves at once may take at most " + std::to_string(budget) + " bytes together";
        const std::string queryTooLong = "RDFStoreException: The query text is longer than 1048576 bytes.";
        std::string emptyPairs;
        for (size_t index = 0; index < (size_t(1) << 20); ++index)
            emptyPairs += "=&";
        std::string manyRanges = "a/b";
        while (manyRanges.size() < 60000)
            manyRanges += ",a/b";
        const std::string acceptLine = "Accept: " + manyRanges.substr(0, 16000) + "\r\n";
        std::string manyAcceptLines;
        for (size_t index = 0; index < 64; ++index)
            manyAcceptLines += acceptLine;
        const std::string longBody = paddedQuery(EndPointOptions().m_maximumBodyLength);
        const std::string queryString = "query=" + percentEncode("SELECT ?s WHERE { ?s ?p ?o }");
        const std::string longFormat = queryString + "&output=" + std::string(size_t(2) << 20, 'x');
        // A head of 12 MiB of field lines, which the listener holds until it
        // is whole, and which its reader refuses at its last line.
        std::string longHead = "GET /sparql?" + queryString + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        const std::string paddingLine = "X-F: " + std::string(993, 'a') + "\r\n";
        while (longHead.size() < (size_t(12) << 20))
            longHead += paddingLine;
        longHead += "X A: b\r\n\r\n";
        struct MuchCase {
            const char* name;
            std::string request;
            std::vector<std::string> messages;      // what each answer may begin with
        };
        const std::vector<MuchCase> cases{
            { "a form of many empty pairs", "POST /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(emptyPairs.size()) + "\r\n\r\n" + emptyPairs, { "The HTTP request has more than 500 parameters, the most that the SPARQL end point reads." } },
            { "Accept fields of many media ranges", "GET /sparql?" + queryString + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: " + manyRanges + "\r\n\r\n", { "The Accept header of the HTTP request has more than 500 media ranges, the most that the SPARQL end point reads." } },
            { "Accept fields of many lines", "GET /sparql?" + queryString + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + manyAcceptLines + "\r\n", { "The Accept fields of the HTTP request are too long: together they are longer than 65535 bytes, the most that the SPARQL end point reads of them." } },
            { "bodies of 10 MiB", postQuery(longBody, longBody.size()), { queryTooLong, memoryExhausted } },
            { "a format of 2 MiB", "POST /sparql HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(longFormat.size()) + "\r\n\r\n" + longFormat, { "Format with name 'xxxxxxxx", memoryExhausted } },
            { "heads of 12 MiB", longHead, { "A field line of the HTTP request is not a name, a colon and a value", memoryExhausted } },
        };
        const uint64_t residentBefore = getStatusField("VmRSS:");
        const bool peakMeasured = resetPeakResidentMemory();
        for (const MuchCase& muchCase : cases) {
            SCOPED_TRACE(muchCase.name);
            const size_t numberOfClients = 8;
            std::vector<ResponseStart> responses(numberOfClients);
            std::vector<std::thread> clients;
            for (size_t index = 0; index < numberOfClients; ++index)
                clients.emplace_back([&responses, &muchCase, index, port]() {
                    for (size_t round = 0; round < 3; ++round)
                        responses[index] = exchangeForStart(port, muchCase.request);
                });
            for (std::thread& client : clients)
                client.join();
            for (const ResponseStart& response : responses) {
                EXPECT_TRUE(response.statusCode == 400 || response.statusCode == 431 || response.statusCode == 503) << response.statusCode;
                EXPECT_TRUE(std::any_of(muchCase.messages.begin(), muchCase.messages.end(), [&response](const std::string& message) { return response.bodyStart.find(message) == 0; })) << response.bodyStart;
            }
            EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == 0; })) << endPoint.getRequestMemory().getUsedBytes();
        }
        if (peakMeasured) {
            const uint64_t peak = getStatusField("VmHWM:");
            EXPECT_GT(residentBefore + budget + 2 * slack, peak) << residentBefore << " bytes resident before, " << peak << " at the most meanwhile";
        }
        const uint64_t residentAfter = getStatusField("VmRSS:");
        EXPECT_GT(residentBefore + slack, residentAfter) << residentBefore << " bytes resident before, " << residentAfter << " after";
        const HTTPResponse served = sendHTTPRequest(port, get("HTTP/1.1", "SELECT ?s WHERE { ?s ?p ?o }"), false);
        EXPECT_EQ(200, served.statusCode) << served.body;
        endPoint.stop();
    }

    // ---- Threads that the system refuses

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

    // Room for the heap the requests need, not for the stack of a thread.
    constexpr uint64_t HEADROOM_BYTES = uint64_t(4) << 20;

    // Every answer of the first two patterns is tried against the third, and
    // the filter holds for none: it runs until the time limit ends it.
    const std::string RUNAWAY_QUERY = "SELECT ?a WHERE { ?a ?p ?b . ?c ?q ?d . ?e ?r ?f FILTER (?b = ?d && ?d = ?f && ?a != ?a) }";

    const std::string QUICK_QUERY = "SELECT ?o WHERE { <http://ex.org/s1> ?p ?o }";

    // The child: a shell with a "seq" store and an endpoint, then an
    // address-space limit that leaves room for the heap the requests need
    // but not for the stack of one more thread, so that its pool keeps the
    // one thread it started with. It tells the parent its port, serves until
    // the parent closes its pipe, and then writes what the shell printed.
    // Returns the exit status.
    int serveWithNoRoomForThreads(const std::string& root, int toParent, int fromParent, const EndPointOptions& options) {
        std::istringstream input;
        std::ostringstream output;
        // The stacks of the parent's threads that ended, which the C library
        // keeps for new threads, are taken by threads that wait for the end,
        // so that a new thread needs new address space.
        int endOfChild[2];
        if (::pipe(endOfChild) != 0)
            return 4;
        std::vector<std::thread> stackHolders;
        for (int index = 0; index < 16; ++index)
            stackHolders.emplace_back([&endOfChild]() {
                char byte;
                while (::read(endOfChild[0], &byte, 1) > 0) {
                }
            });
        {
            Shell shell(input, output);
            shell.setRootDirectory(root);
            shell.executeCommand("init seq");
            std::string facts;
            for (int index = 0; index < 1000; ++index)
                facts += "<http://ex.org/s" + std::to_string(index) + "> <http://ex.org/p> <http://ex.org/o" + std::to_string(index) + "> . ";
            shell.executeCommand("import ! " + facts);
            shell.executeCommand("mat");
            ShellSPARQLEndPoint endPoint(shell, options);
            endPoint.start();
            struct rlimit limit;
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = getStatusField("VmSize:") + HEADROOM_BYTES;
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                return 2;
            writeAll(toParent, std::to_string(endPoint.getListeningPort()) + "\n");
            // Serves until the parent is done (or gone).
            char byte;
            while (::read(fromParent, &byte, 1) > 0) {
            }
            endPoint.stop();
        }
        ::close(endOfChild[1]);
        for (std::thread& stackHolder : stackHolders)
            stackHolder.join();
        writeAll(toParent, output.str());
        return 0;
    }

    // Runs the endpoint in a child process whose pool cannot grow, with the
    // options, and drives it from this process with the
    // port; returns what the child's shell printed (empty, with a failure,
    // when the child failed).
    std::string runWithNoRoomForThreads(const std::string& root, const EndPointOptions& options, const std::function<void(uint16_t)>& drive) {
        int toParent[2];
        int fromParent[2];
        if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) {
            ADD_FAILURE() << "No pipes.";
            return std::string();
        }
        const pid_t child = ::fork();
        if (child == -1) {
            ADD_FAILURE() << "No child process.";
            return std::string();
        }
        if (child == 0) {
            ::close(toParent[0]);
            ::close(fromParent[1]);
            int status = 3;
            try {
                status = serveWithNoRoomForThreads(root, toParent[1], fromParent[0], options);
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
        if (port != 0)
            drive(port);
        ::close(fromParent[1]);
        const std::string printed = portLine.empty() ? std::string() : readAll(toParent[0]);
        ::close(toParent[0]);
        int status = 0;
        EXPECT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(0, port);
        return printed;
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

    // Skips a test when an address-space limit cannot keep a thread out
    // without starving the heap.
    bool threadsCanBeKeptOut() {
        return getDefaultThreadStackSize() > HEADROOM_BYTES;
    }

    // The report names the limit as what the thread did not fit, and what
    // holds the address space, between these.
    const char THREAD_REPORT[] = "The SPARQL end point could not start another thread for its connections (error 11: Resource temporarily unavailable; a new thread takes ";
    const char THREAD_REPORT_LIMIT[] = " bytes of address space, which the limit on the address space of the process does not leave: the process holds ";
    const char THREAD_REPORT_END[] = " the rest); it goes on with the 1 it has, for which new connections wait.";

    // The failure was reported once, however often it happened.
    void expectReportedOnce(const std::string& printed) {
        const size_t first = printed.find(THREAD_REPORT);
        EXPECT_NE(std::string::npos, first) << printed;
        const size_t end = printed.find('\n', first);
        const std::string line = printed.substr(first, end == std::string::npos ? std::string::npos : end - first);
        EXPECT_NE(std::string::npos, line.find(THREAD_REPORT_LIMIT)) << line;
        EXPECT_EQ(line.size() - std::char_traits<char>::length(THREAD_REPORT_END), line.find(THREAD_REPORT_END)) << line;
        EXPECT_EQ(std::string::npos, printed.find(THREAD_REPORT, first + 1)) << printed;
    }

    // A query that keeps its answers to remove duplicates, over the triples
    // of the test below: a region of a few megabytes, for which an address
    // space that the threads of a burst have filled has no room.
    const std::string DISTINCT_PAIRS_QUERY = "SELECT DISTINCT ?a ?c WHERE { ?a <http://ex.org/q> ?b . ?c <http://ex.org/q> ?d }";

    // The endpoint of the shell that notes that its pool could not grow
    // instead of printing it.
    class PoolNotingEndPoint : public ShellSPARQLEndPoint {

    public:

        PoolNotingEndPoint(Shell& shell, const EndPointOptions& options) : ShellSPARQLEndPoint(shell, options), m_poolStopped(false) {
        }

        ~PoolNotingEndPoint() override {
            stop();
        }

        bool hasPoolStopped() const noexcept { return m_poolStopped.load(); }

    protected:

        void reportFailure(const std::string& /* message */) noexcept override {
            m_poolStopped = true;
        }

    private:

        std::atomic<bool> m_poolStopped;

    };

    // Under an address-space limit (ulimit -v), a burst of connections that
    // only connect and wait would have the pool start threads until their
    // stacks took the room that requests need. A connection holds no thread
    // while its request arrives, so the burst leaves the pool at the one
    // thread it started with, and a request that needs room is answered
    // during the burst and after it. The endpoint runs in a child process
    // whose address space leaves room for a few threads.
    TEST_F(EndPointResourcesTest, ABurstOfIdleConnectionsUnderAnAddressSpaceLimitHoldsNoThreadAndLeavesRequestsTheirRoom) {
        run("init seq");
        for (size_t index = 0; index < 300; ++index)
            addTriple("http://ex.org/x" + std::to_string(index), "http://ex.org/q", "http://ex.org/y" + std::to_string(index));
        const size_t numberOfConnections = 200;
        const uint64_t perThread = getNewThreadAddressSpace();
        const LimitedChildResult result = runInLimitedChild(16 * perThread + (uint64_t(64) << 20), [&]() -> std::string {
            std::ostringstream report;
            PoolNotingEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_gracefulClose = std::chrono::milliseconds(10), .m_threadIdleTimeout = std::chrono::milliseconds(100) });
            endPoint.start();
            const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
            report << "before the burst: " << sendHTTPRequest(port, get("HTTP/1.1", DISTINCT_PAIRS_QUERY), false).statusCode << "\n";
            std::vector<int> clients;
            for (size_t index = 0; index < numberOfConnections; ++index)
                clients.push_back(connectToEndPoint(port));
            report << "the burst is the server's: " << waitFor([&]() { return endPoint.getNumberOfConnections() == numberOfConnections; }) << "\n";
            report << "during the burst: " << sendHTTPRequest(port, get("HTTP/1.1", DISTINCT_PAIRS_QUERY), false).statusCode << "\n";
            report << "threads in the burst: " << endPoint.getNumberOfThreads() << "\n";
            for (const int client : clients)
                ::close(client);
            report << "after the burst: " << sendHTTPRequest(port, get("HTTP/1.1", DISTINCT_PAIRS_QUERY), false).statusCode << "\n";
            endPoint.stop();
            report << "the pool stopped growing: " << endPoint.hasPoolStopped() << "\n";
            return report.str();
        });
        if (result.m_outcome == LimitedChildResult::UNLIMITED)
            GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
        ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
        EXPECT_EQ("before the burst: 200\nthe burst is the server's: 1\nduring the burst: 200\nthreads in the burst: 1\nafter the burst: 200\nthe pool stopped growing: 0\n", result.m_output);
    }

    // What the answers held for their clients and the requests being read
    // hold takes address space too: under an address-space limit their
    // budgets are by default at most an eighth each of what the limit
    // leaves, and without one a quarter each of the memory the process may
    // use.
    TEST_F(EndPointResourcesTest, UnderAnAddressSpaceLimitTheHeldAnswersAndTheRequestsTakeAnEighthOfWhatItLeaves) {
        const EndPointOptions unlimited;
        if (getAddressSpaceLeft() == UNLIMITED_MEMORY) {
            EXPECT_EQ(getMemoryLimit() / 4, unlimited.m_wholeResponseMemory);
            EXPECT_EQ(getMemoryLimit() / 4, unlimited.m_requestMemory);
        }
        const LimitedChildResult result = runInLimitedChild(uint64_t(256) << 20, [&]() -> std::string {
            const uint64_t left = getAddressSpaceLeft();
            const EndPointOptions options;
            std::ostringstream report;
            report << "held answers within an eighth: " << (options.m_wholeResponseMemory <= left / 8 && options.m_wholeResponseMemory + (uint64_t(16) << 20) >= left / 8) << "\n";
            report << "requests within an eighth: " << (options.m_requestMemory <= left / 8 && options.m_requestMemory + (uint64_t(16) << 20) >= left / 8) << "\n";
            return report.str();
        });
        if (result.m_outcome == LimitedChildResult::UNLIMITED)
            GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
        ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
        EXPECT_EQ("held answers within an eighth: 1\nrequests within an eighth: 1\n", result.m_output);
    }

    // Under an address-space limit that holds one thread, the pool still has
    // a few: a short request is answered while a long query runs. As many
    // long queries as the pool has threads hold them all; a short request
    // then waits, the shell says so once, and it is answered as soon as one
    // of them ends. The limit is the endpoint's option, so that the test
    // does not depend on the machine's.
    TEST_F(EndPointResourcesTest, UnderAnAddressSpaceLimitAShortRequestIsAnsweredWhileConcurrentLongQueriesRun) {
        addTriples(300, "par-complex-nn");
        // Every answer of the first three patterns is tried against the
        // fourth, and the filter holds for none: hours on 300 triples.
        const std::string longQuery = "SELECT ?a WHERE { ?a ?p ?b . ?c ?q ?d . ?e ?r ?f . ?g ?s ?h FILTER (?b = ?d && ?d = ?f && ?f = ?h && ?a != ?a) }";
        PoolNotingEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_threadAddressSpace = getNewThreadAddressSpace(), .m_requestTimeLimit = std::chrono::milliseconds::zero(), .m_answerLimit = 0 });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        ASSERT_EQ(HTTPServer::MINIMUM_THREADS, endPoint.getThreadLimit());
        // A query that runs until its client goes.
        std::vector<int> longClients;
        longClients.push_back(connectToEndPoint(port));
        ASSERT_TRUE(sendAll(longClients.back(), get("HTTP/1.1", longQuery)));
        waitUntilTheStoreIsHeld();
        HTTPResponse response = sendHTTPRequest(port, get("HTTP/1.1", QUICK_QUERY), false);
        EXPECT_EQ(200, response.statusCode) << response.body;
        EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
        // The long query still runs: its client has had nothing.
        pollfd answered{ longClients.back(), POLLIN, 0 };
        EXPECT_EQ(0, ::poll(&answered, 1, 0));
        // Three more fill the pool.
        while (longClients.size() < HTTPServer::MINIMUM_THREADS) {
            longClients.push_back(connectToEndPoint(port));
            ASSERT_TRUE(sendAll(longClients.back(), get("HTTP/1.1", longQuery)));
        }
        ASSERT_TRUE(waitFor([&]() { return endPoint.getNumberOfThreads() == HTTPServer::MINIMUM_THREADS; })) << endPoint.getNumberOfThreads();
        const int waiting = connectToEndPoint(port);
        ASSERT_TRUE(sendAll(waiting, get("HTTP/1.1", QUICK_QUERY)));
        ASSERT_TRUE(waitFor([&]() { return endPoint.hasPoolStopped(); }));
        ::close(longClients.front());
        response = receiveHTTPResponse(waiting);
        EXPECT_EQ(200, response.statusCode) << response.body;
        EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
        EXPECT_EQ(HTTPServer::MINIMUM_THREADS, endPoint.getNumberOfThreads());
        for (size_t index = 1; index < longClients.size(); ++index)
            ::close(longClients[index]);
        endPoint.stop();
    }

    TEST_F(EndPointResourcesTest, WhenNoMoreConnectionWorkersCanStartTheListenerGoesOnAndReportsItOnce) {
        if (!threadsCanBeKeptOut())
            GTEST_SKIP() << "Threads get stacks of " << getDefaultThreadStackSize() << " bytes, which an address-space limit cannot keep out without starving the heap.";
        // A connection gets the thread within 2 s or is refused; a request
        // holds the thread until its time limit, 5 s, so every connection
        // that waits for it waits longer than it may.
        const EndPointOptions options{
            .m_idleTimeout = std::chrono::milliseconds(2000),
            .m_receiveTimeout = std::chrono::milliseconds(2000),
            .m_shortageReceiveTimeout = GENEROUS_TIMEOUT,
            .m_requestTimeLimit = std::chrono::milliseconds(5000),
            .m_answerLimit = 0
        };
        const std::string printed = runWithNoRoomForThreads(m_root.getPath(), options, [](uint16_t port) {
            // More runaway requests at once than the server has threads:
            // the thread holds its request until the time limit, and the
            // requests that waited for it are refused unread.
            size_t refused = 0;
            size_t timedOut = 0;
            for (const HTTPResponse& response : sendAtOnce(port, 24, RUNAWAY_QUERY)) {
                EXPECT_EQ(503, response.statusCode);
                if (response.body == "The SPARQL end point had no thread free for the connection within 2000 ms.")
                    ++refused;
                else {
                    EXPECT_EQ("RDFStoreException: The request took longer than the time limit of the SPARQL end point (5000 ms).\n", response.body);
                    ++timedOut;
                }
            }
            EXPECT_LT(0u, refused);
            EXPECT_LT(0u, timedOut);
            // The listener goes on.
            const HTTPResponse response = sendHTTPRequest(port, get("HTTP/1.1", QUICK_QUERY), false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
        });
        expectReportedOnce(printed);
    }

    // Reads an interim response (its head) from the connection; what came.
    std::string receiveInterimResponse(int connection) {
        std::string text;
        char byte;
        while (text.find("\r\n\r\n") == std::string::npos && ::recv(connection, &byte, 1, 0) == 1)
            text.push_back(byte);
        return text;
    }

    // Requests that come at once while the one thread is busy wait for it,
    // and the pool's failure to grow is reported once. The thread is held
    // by a body that does not come, so that the requests wait however fast
    // the thread would serve them; it gives the thread up once they have
    // waited the shortage timeout, and each of them is answered.
    TEST_F(EndPointResourcesTest, RequestsAtOnceWaitTheirTurnForTheThreadsThereAre) {
        if (!threadsCanBeKeptOut())
            GTEST_SKIP() << "Threads get stacks of " << getDefaultThreadStackSize() << " bytes, which an address-space limit cannot keep out without starving the heap.";
        const EndPointOptions options{
            .m_idleTimeout = GENEROUS_TIMEOUT,
            .m_receiveTimeout = GENEROUS_TIMEOUT,
            .m_shortageReceiveTimeout = std::chrono::milliseconds(300),
            .m_requestTimeLimit = std::chrono::milliseconds::zero(),
            .m_answerLimit = 0
        };
        const std::string printed = runWithNoRoomForThreads(m_root.getPath(), options, [](uint16_t port) {
            const int slowBody = connectToEndPoint(port);
            ASSERT_LE(0, slowBody);
            ASSERT_TRUE(sendAll(slowBody, "POST /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
            EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", receiveInterimResponse(slowBody));
            for (const HTTPResponse& response : sendAtOnce(port, 24, QUICK_QUERY)) {
                EXPECT_EQ(200, response.statusCode) << response.body;
                EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
            }
            EXPECT_EQ(503, receiveHTTPResponse(slowBody).statusCode);
            ::close(slowBody);
        });
        expectReportedOnce(printed);
    }

    // On an endpoint whose pool cannot grow past its one thread, clients
    // that send part of a head and then nothing hold no thread: a request
    // is served while they arrive, and each of them once its head has come.
    // A client that sends part of a body holds the thread, but while another
    // request waits for it, it gives the thread up after the shortage
    // timeout, told why (its receive timeout is twenty minutes here), and
    // the waiting request is served. The clients run at once.
    TEST_F(EndPointResourcesTest, ConcurrentSlowHeadsHoldNoThreadAndSlowBodiesGiveTheirsUpWhenNoMoreCanStart) {
        if (!threadsCanBeKeptOut())
            GTEST_SKIP() << "Threads get stacks of " << getDefaultThreadStackSize() << " bytes, which an address-space limit cannot keep out without starving the heap.";
        const EndPointOptions options{
            .m_idleTimeout = GENEROUS_TIMEOUT,
            .m_receiveTimeout = GENEROUS_TIMEOUT,
            .m_shortageReceiveTimeout = std::chrono::milliseconds(300),
            .m_requestTimeLimit = std::chrono::milliseconds::zero(),
            .m_answerLimit = 0
        };
        const std::string printed = runWithNoRoomForThreads(m_root.getPath(), options, [](uint16_t port) {
            const size_t numberOfSlowClients = 12;
            const std::string request = get("HTTP/1.1", QUICK_QUERY);
            const std::string headStart = request.substr(0, request.size() - 2);
            std::vector<int> slowClients;
            for (size_t index = 0; index < numberOfSlowClients; ++index) {
                slowClients.push_back(connectToEndPoint(port));
                ASSERT_LE(0, slowClients.back());
                ASSERT_TRUE(sendAll(slowClients.back(), headStart));
            }
            HTTPResponse response = sendHTTPRequest(port, request, false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
            // A body that comes slowly: once its thread has read the head
            // (it asks for the body), a request waits behind it.
            const int slowBody = connectToEndPoint(port);
            ASSERT_LE(0, slowBody);
            ASSERT_TRUE(sendAll(slowBody, "POST /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n"));
            EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", receiveInterimResponse(slowBody));
            ASSERT_TRUE(sendAll(slowBody, "output=csv&query=SEL"));
            response = sendHTTPRequest(port, request, false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            const HTTPResponse slowResponse = receiveHTTPResponse(slowBody);
            EXPECT_EQ(503, slowResponse.statusCode);
            EXPECT_EQ("RDFStoreException: The HTTP request did not arrive within 300 ms, the time a request has while other connections wait for a thread of the SPARQL end point, which can start no more; its thread went to one of those.\n", slowResponse.body);
            // The heads end, all at once, and each is answered.
            const std::vector<HTTPResponse> responses = finishRequestsAtOnce(slowClients, "\r\n");
            for (const HTTPResponse& headResponse : responses) {
                EXPECT_EQ(200, headResponse.statusCode) << headResponse.body;
                EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", headResponse.body);
            }
        });
        expectReportedOnce(printed);
    }

    // With a pool of four threads, clients that send their requests slowly
    // hold none of them, whatever they send: heads longer than the listener
    // reads at once (past 16 KiB: a field line may be 65,535 bytes long),
    // short heads, and heads whose short bodies come slowly. The listener
    // holds what came of each, charged to the requests' budget; requests
    // that come whole meanwhile are answered, not refused, and each slow
    // one is answered once it has come. The clients run at once.
    TEST_F(EndPointResourcesTest, UnderAPoolOfFourThreadsSlowRequestsOfEveryKindHoldNoThreadAndShortRequestsAreAnswered) {
        addTriples(3);
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_threadAddressSpace = 0 });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        ASSERT_EQ(HTTPServer::MINIMUM_THREADS, endPoint.getThreadLimit());
        const std::string request = get("HTTP/1.1", QUICK_QUERY);
        const std::string headStart = request.substr(0, request.size() - 2);
        const std::string form = "output=csv&query=" + percentEncode(QUICK_QUERY);
        const std::string post = "POST /sparql HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
        struct SlowKind {
            const char* name;
            std::string sent;
            std::string rest;
        };
        const SlowKind kinds[] = {
            { "a head past 16 KiB", headStart + "X-Padding: " + std::string(16400, 'a'), "\r\n\r\n" },
            { "a short head", headStart, "\r\n" },
            { "a short body", post.substr(0, post.size() - 3), post.substr(post.size() - 3) },
        };
        const size_t clientsOfAKind = 8;
        std::vector<std::vector<int>> slowClients(std::size(kinds));
        uint64_t bytesSent = 0;
        for (size_t kind = 0; kind < std::size(kinds); ++kind)
            for (size_t index = 0; index < clientsOfAKind; ++index) {
                slowClients[kind].push_back(connectToEndPoint(port));
                ASSERT_LE(0, slowClients[kind].back());
                ASSERT_TRUE(sendAll(slowClients[kind].back(), kinds[kind].sent));
                bytesSent += kinds[kind].sent.size();
            }
        const size_t numberOfSlowClients = clientsOfAKind * std::size(kinds);
        // Each holds what came in a buffer charged for the block it takes,
        // which grows by doubling: at least the bytes, at most twice them
        // and a block's overhead.
        EXPECT_TRUE(waitFor([&]() {
            const uint64_t charged = endPoint.getRequestMemory().getUsedBytes();
            return endPoint.getNumberOfConnections() == numberOfSlowClients && charged >= bytesSent && charged <= 2 * bytesSent + 32 * numberOfSlowClients;
        })) << endPoint.getNumberOfConnections() << " connections, " << endPoint.getRequestMemory().getUsedBytes() << " bytes charged of " << bytesSent << " sent";
        EXPECT_EQ(1u, endPoint.getNumberOfThreads());
        for (const HTTPResponse& response : sendAtOnce(port, 8, QUICK_QUERY)) {
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
        }
        for (size_t kind = 0; kind < std::size(kinds); ++kind) {
            SCOPED_TRACE(kinds[kind].name);
            // Each client closes its connection once it has its answer.
            for (const HTTPResponse& response : finishRequestsAtOnce(slowClients[kind], kinds[kind].rest)) {
                EXPECT_EQ(200, response.statusCode) << response.body;
                EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
            }
        }
        EXPECT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() == 0 && endPoint.getNumberOfConnections() == 0; })) << endPoint.getRequestMemory().getUsedBytes();
        endPoint.stop();
    }

    // With a pool of four threads, requests that do not come within the
    // receive timeout are each told so with 400 from the listener and closed
    // gracefully without a thread: the graceful close outlasts the test, and
    // their clients keep their connections open, so a thread that closed
    // each would be held for good. A short request is answered meanwhile,
    // and each connection goes once its client closes it. The heads time
    // out together.
    TEST_F(EndPointResourcesTest, UnderAPoolOfFourThreadsHeadsAtTheirTimeoutAreToldSoWithoutAThreadAndShortRequestsAreAnswered) {
        addTriples(3);
        const std::chrono::milliseconds receiveTimeout(1000);
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = receiveTimeout, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_gracefulClose = GENEROUS_TIMEOUT, .m_threadAddressSpace = 0 });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        ASSERT_EQ(HTTPServer::MINIMUM_THREADS, endPoint.getThreadLimit());
        const std::string request = get("HTTP/1.1", QUICK_QUERY);
        const size_t numberOfLateClients = 16;
        std::vector<int> lateClients;
        for (size_t index = 0; index < numberOfLateClients; ++index) {
            lateClients.push_back(connectToEndPoint(port));
            ASSERT_LE(0, lateClients.back());
            ASSERT_TRUE(sendAll(lateClients.back(), request.substr(0, request.size() - 2)));
        }
        // Each client reads its answer to the end that the server sends,
        // and keeps its connection.
        const std::string message = "The HTTP request did not arrive within the time the SPARQL end point allows.";
        for (const int client : lateClients) {
            std::string text;
            char buffer[4096];
            for (ssize_t received; (received = ::recv(client, buffer, sizeof(buffer), 0)) > 0;)
                text.append(buffer, static_cast<size_t>(received));
            EXPECT_EQ(0u, text.find("HTTP/1.0 400 Bad Request\r\n")) << text;
            EXPECT_EQ(message, text.substr(text.size() - std::min(text.size(), message.size())));
        }
        // Each has had its whole answer and the end of it, and is still
        // being closed.
        EXPECT_EQ(numberOfLateClients, endPoint.getNumberOfConnections());
        EXPECT_EQ(1u, endPoint.getNumberOfThreads());
        const HTTPResponse response = sendHTTPRequest(port, request, false);
        EXPECT_EQ(200, response.statusCode) << response.body;
        EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
        for (const int client : lateClients)
            ::close(client);
        EXPECT_TRUE(waitFor([&]() { return endPoint.getNumberOfConnections() == 0 && endPoint.getRequestMemory().getUsedBytes() == 0; })) << endPoint.getNumberOfConnections() << " connections, " << endPoint.getRequestMemory().getUsedBytes() << " bytes charged";
        endPoint.stop();
    }

    // With a pool of four threads on a sequential store, which one request
    // holds at a time, twice as many clients that read the head of their
    // long answers and then nothing hold neither a thread nor the store:
    // what their sockets do not take is held for them, as far as the most
    // that may be held of an answer, and an answer longer than that is cut,
    // which the shell reports and its client sees. Meanwhile a short request
    // is answered and the shell changes the store. Answers within that most
    // are held whole and go out whole once their clients read. The clients
    // run at once; the receive timeout for slow bodies, which would cut
    // answers under the old rule, outlasts the test.
    TEST_F(EndPointResourcesTest, UnderAPoolOfFourThreadsClientsThatTakeNoAnswerHoldNoThreadNorTheStore) {
        const uint64_t numberOfTriples = 600;
        const uint64_t answerLength = getCrossProductAnswerLength(numberOfTriples);
        const uint64_t heldForAClient = getBytesTheSystemMayHoldForAClient();
        if (heldForAClient == 0 || 2 * heldForAClient > answerLength)
            GTEST_SKIP() << "The system may hold " << heldForAClient << " bytes for a client, which an answer of " << answerLength << " bytes does not pass twice.";
        addTriples(numberOfTriples);
        const size_t numberOfSlowClients = 2 * HTTPServer::MINIMUM_THREADS;
        const std::string reason = ": the client did not take it as it went out, and the end point holds at most 1048576 bytes of an answer for such a client, within ";
        for (const bool cut : { true, false }) {
            SCOPED_TRACE(cut ? "answers longer than may be held" : "answers that may be held whole");
            const std::string expected = ShellSPARQLEndPoint(m_shell, { .m_requestTimeLimit = std::chrono::milliseconds::zero(), .m_answerLimit = 0 }).answer(CROSS_PRODUCT_QUERY, "csv").body;
            ASSERT_LE(answerLength, expected.size());
            ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_threadAddressSpace = 0, .m_requestTimeLimit = std::chrono::milliseconds::zero(), .m_answerLimit = 0, .m_wholeResponseLimit = cut ? size_t(1) << 20 : expected.size() + HTTPResponseWriter::BUFFER_SIZE });
            endPoint.start();
            const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
            ASSERT_NE(0, port);
            ASSERT_EQ(HTTPServer::MINIMUM_THREADS, endPoint.getThreadLimit());
            clearPrinted();
            std::vector<std::unique_ptr<SlowClient>> slowClients;
            for (size_t index = 0; index < numberOfSlowClients; ++index) {
                slowClients.push_back(std::make_unique<SlowClient>(port, get("HTTP/1.1", CROSS_PRODUCT_QUERY)));
                EXPECT_EQ("HTTP/1.1 200 OK", slowClients.back()->getStatusLine());
            }
            // Each cut is reported once its thread is done with it.
            if (cut) {
                EXPECT_TRUE(waitFor([&]() {
                    const std::string printed = getPrinted();
                    size_t numberOfReports = 0;
                    for (size_t position = printed.find(reason); position != std::string::npos; position = printed.find(reason, position + 1))
                        ++numberOfReports;
                    return numberOfReports == numberOfSlowClients;
                })) << getPrinted();
            }
            const HTTPResponse response = sendHTTPRequest(port, get("HTTP/1.1", QUICK_QUERY), false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
            // The shell changes the store, which no request holds.
            EXPECT_EQ(std::string::npos, run("import ! <http://ex.org/x> <http://ex.org/p> <http://ex.org/y> .").find("rror"));
            EXPECT_FALSE(isActiveStoreHeld());
            EXPECT_EQ(0u, endPoint.getNumberOfWaitingConnections());
            // The clients read on: a cut answer ends unfinished, a held one
            // is whole.
            for (const std::unique_ptr<SlowClient>& slowClient : slowClients) {
                std::string decoded;
                const bool complete = decodeChunkedBody(slowClient->readBody(), decoded);
                EXPECT_NE(cut, complete);
                if (!cut) {
                    EXPECT_SAME_TEXT(decoded, expected);
                }
            }
            EXPECT_TRUE(waitFor([&]() { return endPoint.getWholeResponseMemory().getUsedBytes() == 0; })) << endPoint.getWholeResponseMemory().getUsedBytes();
            endPoint.stop();
        }
    }

    // ---- Descriptors

    // The open-file limit of the child below.
    constexpr rlim_t FEW_DESCRIPTORS = 256;

    // Reads a line from the descriptor, without its line feed.
    std::string readLine(int fileDescriptor) {
        std::string line;
        for (char character; ::read(fileDescriptor, &character, 1) == 1 && character != '\n';)
            line.push_back(character);
        return line;
    }

    // The child: an open-file limit of FEW_DESCRIPTORS, a shell with a store
    // and its endpoint, which tells the parent its port and how many
    // connections it may hold. Once the parent's connections are open and
    // the endpoint holds as many as it may (all but the one that it closed
    // to make room for the last), the shell saves the store, exports it
    // through a compressor and imports the export through a decompressor,
    // while the endpoint goes on taking connections. Then it tells the
    // parent, serves until the parent closes its pipe, and writes what the
    // shell printed. Returns the exit status.
    int serveUnderAnOpenFileLimit(const std::string& root, int toParent, int fromParent, const EndPointOptions& options) {
        struct rlimit limit;
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        limit.rlim_cur = FEW_DESCRIPTORS;
        if (limit.rlim_max < FEW_DESCRIPTORS || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        std::istringstream input;
        std::ostringstream output;
        {
            Shell shell(input, output);
            shell.setRootDirectory(root);
            shell.executeCommand("init seq");
            std::string facts;
            for (int index = 0; index < 100; ++index)
                facts += "<http://ex.org/s" + std::to_string(index) + "> <http://ex.org/p> <http://ex.org/o" + std::to_string(index) + "> . ";
            shell.executeCommand("import ! " + facts);
            shell.executeCommand("mat");
            ShellSPARQLEndPoint endPoint(shell, options);
            endPoint.start();
            const size_t connectionLimit = endPoint.getConnectionLimit();
            writeAll(toParent, std::to_string(endPoint.getListeningPort()) + " " + std::to_string(connectionLimit) + "\n");
            if (readLine(fromParent) != "open")
                return 4;
            const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            while (endPoint.getNumberOfConnections() + 1 < connectionLimit && std::chrono::steady_clock::now() - start < std::chrono::seconds(300))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            output << "connections: " << (endPoint.getNumberOfConnections() + 1 >= connectionLimit ? "all" : "too few") << "\n";
            shell.executeCommand("fsave few.dat");
            shell.executeCommand("export few.nt.gz");
            shell.executeCommand("import few.nt.gz");
            writeAll(toParent, "done\n");
            char byte;
            while (::read(fromParent, &byte, 1) > 0) {
            }
            endPoint.stop();
        }
        writeAll(toParent, output.str());
        return 0;
    }

    // Under an open-file limit of 256 (ulimit -n), the endpoint holds no
    // more connections than leave the shell the descriptors it needs: 600
    // connections that send nothing leave a save, an export and an import
    // working, and a request is answered, as the oldest idle connections
    // are closed to make room.
    TEST_F(EndPointResourcesTest, ConcurrentIdleConnectionsUnderASmallOpenFileLimitLeaveTheShellItsFilesAndARequestIsAnswered) {
        const size_t numberOfConnections = 600;
        // This process holds the clients' ends.
        struct rlimit limit;
        ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
        if (limit.rlim_cur < 2 * numberOfConnections) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * numberOfConnections);
            if (limit.rlim_cur < 2 * numberOfConnections || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                GTEST_SKIP() << "The open-file limit does not allow " << numberOfConnections << " connections.";
        }
        if (limit.rlim_max < FEW_DESCRIPTORS)
            GTEST_SKIP() << "The open-file limit is below " << FEW_DESCRIPTORS << " already.";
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
                status = serveUnderAnOpenFileLimit(m_root.getPath(), toParent[1], fromParent[0], { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT });
            }
            catch (...) {
            }
            ::_exit(status);
        }
        ::close(toParent[1]);
        ::close(fromParent[0]);
        std::istringstream started(readLine(toParent[0]));
        unsigned port = 0;
        size_t connectionLimit = 0;
        started >> port >> connectionLimit;
        std::vector<int> clients;
        if (port != 0) {
            // At most what the limit leaves after the reserve.
            EXPECT_LE(1u, connectionLimit);
            EXPECT_GE(FEW_DESCRIPTORS - HTTPServer::OPEN_FILE_RESERVE, connectionLimit);
            for (size_t index = 0; index < numberOfConnections; ++index) {
                clients.push_back(connectToEndPoint(static_cast<uint16_t>(port)));
                EXPECT_LE(0, clients.back());
            }
            writeAll(fromParent[1], "open\n");
            EXPECT_EQ("done", readLine(toParent[0]));
            const HTTPResponse response = sendHTTPRequest(static_cast<uint16_t>(port), get("HTTP/1.1", QUICK_QUERY), false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("o\r\nhttp://ex.org/o1\r\n", response.body);
        }
        ::close(fromParent[1]);
        const std::string printed = readAll(toParent[0]);
        ::close(toParent[0]);
        for (const int client : clients)
            if (client >= 0)
                ::close(client);
        int status = 0;
        EXPECT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_NE(0u, port);
        EXPECT_NE(std::string::npos, printed.find("connections: all\n")) << printed;
        EXPECT_EQ(std::string::npos, printed.find("Too many open files")) << printed;
        EXPECT_NE(std::string::npos, printed.find("Saving the formatted file took")) << printed;
        EXPECT_NE(std::string::npos, printed.find("Exporting data took")) << printed;
        EXPECT_NE(std::string::npos, printed.find("100 data items were updated, of which 0 were unique.")) << printed;
        EXPECT_LT(0u, std::filesystem::file_size(m_root / "stores/few.dat"));
    }

}
