// What protects the endpoint from one client: answers streamed as they
// are produced, the time and answer limits of a request (an answer cut at
// one is seen unfinished by its client and reported in the shell),
// requests that end when their client goes or the endpoint stops,
// connections that time out when idle or slow, and a shell that waits for
// a long request on a sequential store at most its time limit.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/EndPoint.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "storage/DataStore.h"
#include "tests/support/TextComparison.h"
#include "tests/support/HTTPTestClient.h"
#include "util/HeapBytes.h"
#include "EndPointTestSupport.h"

namespace {

    // Every answer of the first three patterns is tried against the fourth,
    // and the filter holds for none: with n triples this is n^4 steps and no
    // answer, the shape of a client's runaway cross product, which runs for
    // hours on the 400 triples of these tests unless something ends it.
    const std::string CROSS_PRODUCT_QUERY = "SELECT ?a WHERE { ?a ?p ?b . ?c ?q ?d . ?e ?r ?f . ?g ?s ?h FILTER (?b = ?d && ?d = ?f && ?f = ?h && ?a != ?a) }";

    using EndPointLimitsTest = EndPointTest;

    // The port of the client's end of a connection.
    uint16_t getLocalPort(int socketDescriptor) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        return ::getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
    }

    TEST_F(EndPointLimitsTest, LongAnswersAreStreamedAndArriveWhole) {
        addTriples(3000);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const std::string query = "SELECT ?s ?o WHERE { ?s <http://ex.org/p> ?o }";
        const std::string expected = ShellSPARQLEndPoint(m_shell).answer(query, "xml").body;
        ASSERT_LT(HTTPResponseWriter::BUFFER_SIZE, expected.size());
        // HTTP/1.1: chunks, ended by the last one.
        HTTPResponse response = sendHTTPRequest(port, "GET /sparql?output=xml&query=" + percentEncode(query) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("chunked", response.getHeader("transfer-encoding"));
        EXPECT_EQ("", response.getHeader("content-length"));
        EXPECT_TRUE(response.complete);
        EXPECT_SAME_TEXT(response.body, expected);
        // HTTP/1.0: whole, with its length.
        response = getQuery(port, query, "xml");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("", response.getHeader("transfer-encoding"));
        EXPECT_EQ(std::to_string(expected.size()), response.getHeader("content-length"));
        EXPECT_SAME_TEXT(response.body, expected);
        // A short answer is sent whole with its length.
        response = sendHTTPRequest(port, "GET /sparql?output=csv&query=" + percentEncode("SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false);
        EXPECT_EQ("o\r\nhttp://ex.org/o7\r\n", response.body);
        EXPECT_EQ(std::to_string(response.body.size()), response.getHeader("content-length"));
        run("endpoint stop");
    }

    TEST_F(EndPointLimitsTest, AnAnswerLimitEndsARequestWithTooManyAnswers) {
        // Distinct answers are all found before the first is written, so the
        // cross product below stays small.
        addTriples(300);
        const uint16_t port = start(0, 10);
        ASSERT_NE(0, port);
        // Within the limit, and just at it.
        EXPECT_EQ(200, getQuery(port, "SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }", "csv").statusCode);
        EXPECT_EQ(200, getQuery(port, "SELECT ?s WHERE { ?s ?p ?o FILTER (?s IN (<http://ex.org/s0>, <http://ex.org/s1>, <http://ex.org/s2>, <http://ex.org/s3>, <http://ex.org/s4>, <http://ex.org/s5>, <http://ex.org/s6>, <http://ex.org/s7>, <http://ex.org/s8>, <http://ex.org/s9>)) }", "csv").statusCode);
        // Beyond it, before anything was sent: the client is told why.
        HTTPResponse response = getQuery(port, "SELECT ?s WHERE { ?s ?p ?o }", "csv");
        EXPECT_EQ(400, response.statusCode);
        EXPECT_EQ("RDFStoreException: The query has more answers than the answer limit of the SPARQL end point (10).\n", response.body);
        run("endpoint stop");
        // The cross product of two patterns, with a limit beyond the first
        // buffer of the response: an HTTP/1.1 client sees the response cut short.
        const uint16_t secondPort = start(0, 5000);
        ASSERT_NE(0, secondPort);
        response = sendHTTPRequest(secondPort, "GET /sparql?output=xml&query=" + percentEncode("SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_FALSE(response.complete);
        EXPECT_LT(HTTPResponseWriter::BUFFER_SIZE, response.body.size());
        EXPECT_EQ(std::string::npos, response.body.find("</sparql>"));
        run("endpoint stop");
    }

    const std::string CUT_CROSS_PRODUCT = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }";

    std::string getCutCrossProduct(const std::string& protocol) {
        return "GET /sparql?output=csv&query=" + percentEncode(CUT_CROSS_PRODUCT) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n";
    }

    std::string describeAnswerLimitCut(uint16_t clientPort, uint64_t limit) {
        return "The SPARQL end point cut its answer to the request of 127.0.0.1 port " + std::to_string(clientPort) + " for '" + CUT_CROSS_PRODUCT + "' after " + std::to_string(limit) + " answers: the query has more answers than endpoint-answer-limit (" + std::to_string(limit) + " when the end point started) allows. The client sees the answer end unfinished.\n";
    }

    // An answer that has begun to go out (more than a buffer of it) cannot
    // be turned into an error any more: an HTTP/1.1 client gets the answers
    // up to the limit and then the end of the connection without the
    // closing chunk, which every client reports as an error, and the shell
    // says which request was cut and why. An HTTP/1.0 answer goes out only
    // whole, so its client is told why instead.
    TEST_F(EndPointLimitsTest, AnAnswerCutAtTheAnswerLimitEndsUnfinishedAndTheShellSaysWhichAndWhy) {
        addTriples(150);
        const uint16_t port = start(0, 5000);
        ASSERT_NE(0, port);
        clearPrinted();
        const int connection = connectToEndPoint(port);
        ASSERT_LE(0, connection);
        const uint16_t clientPort = getLocalPort(connection);
        ASSERT_TRUE(sendAll(connection, getCutCrossProduct("HTTP/1.1")));
        const HTTPResponse cut = receiveHTTPResponse(connection);
        EXPECT_EQ(200, cut.statusCode);
        EXPECT_EQ("chunked", cut.getHeader("transfer-encoding"));
        EXPECT_FALSE(cut.complete);
        // The header line and the answers up to the limit, each whole.
        EXPECT_EQ(5001, std::count(cut.body.begin(), cut.body.end(), '\n'));
        EXPECT_EQ('\n', cut.body.empty() ? 0 : cut.body.back());
        // The report is printed before the connection ends.
        EXPECT_EQ(describeAnswerLimitCut(clientPort, 5000), getPrinted());
        clearPrinted();
        const HTTPResponse told = sendHTTPRequest(port, getCutCrossProduct("HTTP/1.0"), false);
        EXPECT_EQ(400, told.statusCode);
        EXPECT_EQ("RDFStoreException: The query has more answers than the answer limit of the SPARQL end point (5000).\n", told.body);
        EXPECT_EQ("", getPrinted());
        run("endpoint stop");
    }

    // Requests that are cut report from their own threads, each waiting for
    // the shell's output lock, while the shell waits for the store that the
    // requests take in turn: each lets the store go before it reports, so
    // every wait ends.
    TEST_F(EndPointLimitsTest, ConcurrentAnswersCutAtTheLimitAreEachReportedWhileTheShellChangesTheStore) {
        addTriples(150);
        const uint16_t port = start(0, 5000);
        ASSERT_NE(0, port);
        clearPrinted();
        const size_t numberOfClients = 6;
        std::vector<uint16_t> clientPorts(numberOfClients, 0);
        std::vector<HTTPResponse> responses(numberOfClients);
        std::vector<std::thread> clients;
        for (size_t index = 0; index < numberOfClients; ++index)
            clients.emplace_back([&clientPorts, &responses, index, port]() {
                const int connection = connectToEndPoint(port);
                if (connection < 0)
                    return;
                clientPorts[index] = getLocalPort(connection);
                if (sendAll(connection, getCutCrossProduct("HTTP/1.1")))
                    responses[index] = receiveHTTPResponse(connection);
            });
        for (size_t index = 0; index < 3; ++index)
            m_shell.executeCommand("import ! <http://ex.org/x" + std::to_string(index) + "> <http://ex.org/p> <http://ex.org/y> .");
        for (std::thread& client : clients)
            client.join();
        const std::string printed = getPrinted();
        for (size_t index = 0; index < numberOfClients; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(200, responses[index].statusCode);
            EXPECT_FALSE(responses[index].complete);
            EXPECT_NE(std::string::npos, printed.find(describeAnswerLimitCut(clientPorts[index], 5000))) << printed.substr(0, 2000);
        }
        run("endpoint stop");
    }

    // The time limit may pass while a client takes an answer slowly: the
    // answer is cut, the client sees it end unfinished, and the shell says
    // so. The client reads the head and the first bytes, then nothing, so
    // that what the server holds for it waits until the time limit, 4 s,
    // passes.
    TEST_F(EndPointLimitsTest, AnAnswerCutAtTheTimeLimitIsReportedToo) {
        addTriples(300);
        const uint16_t port = start(4000, 0);
        ASSERT_NE(0, port);
        clearPrinted();
        const int connection = connectToEndPoint(port, 4096);
        ASSERT_LE(0, connection);
        const uint16_t clientPort = getLocalPort(connection);
        ASSERT_TRUE(sendAll(connection, getCutCrossProduct("HTTP/1.1")));
        std::string text;
        char buffer[4096];
        while (text.size() < 2 * HTTPResponseWriter::BUFFER_SIZE) {
            const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
            ASSERT_LT(0, received);
            text.append(buffer, static_cast<size_t>(received));
        }
        const std::string report = "The SPARQL end point cut its answer to the request of 127.0.0.1 port " + std::to_string(clientPort) + " for '" + CUT_CROSS_PRODUCT + "' after ";
        EXPECT_TRUE(waitFor([&]() { return getPrinted().find(report) != std::string::npos; })) << getPrinted();
        const std::string printed = getPrinted();
        EXPECT_NE(std::string::npos, printed.find(" answers: the request took longer than endpoint-time-limit (4000 ms when the end point started) allows. The client sees the answer end unfinished.\n")) << printed;
        for (ssize_t received; (received = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;)
            text.append(buffer, static_cast<size_t>(received));
        ::close(connection);
        EXPECT_EQ(0u, text.find("HTTP/1.1 200 OK\r\n"));
        std::string body;
        EXPECT_FALSE(decodeChunkedBody(text.substr(text.find("\r\n\r\n") + 4), body));
        run("endpoint stop");
    }

    TEST_F(EndPointLimitsTest, ATimeLimitEndsARunawayQueryAndTheShellWaitsNoLonger) {
        addTriples(400);
        const uint16_t port = start(300, 0);
        ASSERT_NE(0, port);
        std::atomic<bool> answered(false);
        std::thread client([&]() {
            const HTTPResponse response = getQuery(port, CROSS_PRODUCT_QUERY, "xml");
            EXPECT_EQ(503, response.statusCode);
            EXPECT_EQ("Service Unavailable", response.statusText);
            EXPECT_EQ("RDFStoreException: The request took longer than the time limit of the SPARQL end point (300 ms).\n", response.body);
            answered = true;
        });
        // The request holds the sequential store exclusively; a command that
        // changes the store waits for it, but not past the time limit, where
        // the query, which would run for hours, ends.
        EXPECT_TRUE(waitFor([&]() { return isActiveStoreHeld() || answered; }));
        EXPECT_EQ(std::string::npos, run("import ! <http://ex.org/x> <http://ex.org/p> <http://ex.org/y> .").find("rror"));
        client.join();
        run("endpoint stop");
    }

    TEST_F(EndPointLimitsTest, ARequestStopsWhenItsClientGoes) {
        // Without a time limit the cross product would run for hours; the
        // next request waits for the store only until the first one notices
        // that its client has gone.
        addTriples(400);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const int connection = connectToEndPoint(port);
        ASSERT_LE(0, connection);
        ASSERT_TRUE(sendAll(connection, "GET /sparql?output=xml&query=" + percentEncode(CROSS_PRODUCT_QUERY) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        waitUntilTheStoreIsHeld();
        ::close(connection);
        const HTTPResponse response = getQuery(port, "SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }", "csv");
        EXPECT_EQ(200, response.statusCode);
        run("endpoint stop");
    }

    TEST_F(EndPointLimitsTest, StoppingTheEndPointAnswersEveryConcurrentRequestBeforeItCloses) {
        const std::string stopping = "RDFStoreException: The request was cancelled because the SPARQL end point is stopping.\n";
        // On "seq" one request runs and the others wait for the store; on
        // "par-complex-nn" all run.
        for (const std::string storeType : { "seq", "par-complex-nn" }) {
            SCOPED_TRACE(storeType);
            addTriples(400, storeType);
            const uint16_t port = start(0, 0);
            ASSERT_NE(0, port);
            const ShellSPARQLEndPoint& endPoint = *m_shell.getShellObject<ShellSPARQLEndPoint>(ShellSPARQLEndPoint::SHELL_OBJECT_NAME);
            const MemoryManager& requestMemory = endPoint.getRequestMemory();
            // A client whose request is half sent, which the listener holds,
            // charged to the requests' budget, while its head arrives, and
            // one that sent nothing.
            const std::string halfRequest = "GET /sparql?output=csv&query=" + percentEncode(CROSS_PRODUCT_QUERY) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            const int halfSent = connectToEndPoint(port);
            ASSERT_TRUE(sendAll(halfSent, halfRequest));
            const int idle = connectToEndPoint(port);
            std::vector<HTTPResponse> responses(6);
            std::vector<std::thread> clients;
            std::atomic<size_t> bytesSent(0);
            std::atomic<size_t> requestsSent(0);
            // Each whole request decodes its parameters, names and values
            // back to back, into a buffer of twice their encoded length.
            const std::string queryString = "output=xml&query=" + percentEncode(CROSS_PRODUCT_QUERY);
            const uint64_t parametersCharge = getBufferCharge(std::string("outputxmlquery").size() + CROSS_PRODUCT_QUERY.size(), 2 * queryString.size());
            for (size_t index = 0; index < responses.size(); ++index)
                clients.emplace_back([&responses, &bytesSent, &requestsSent, &queryString, index, port]() {
                    const std::string protocol = index % 2 == 0 ? "HTTP/1.0" : "HTTP/1.1";
                    const std::string request = "GET /sparql?" + queryString + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n";
                    const int connection = connectToEndPoint(port);
                    if (connection < 0 || !sendAll(connection, request))
                        return;
                    bytesSent += request.size();
                    ++requestsSent;
                    responses[index] = receiveHTTPResponse(connection);
                });
            // Every byte of the whole requests has been read (the requests'
            // budget holds their heads and decoded parameters, and the
            // block that holds the half head, which came in one piece), the
            // requests run or wait for the store, and the other two
            // connections are the server's.
            EXPECT_TRUE(waitFor([&]() { return requestsSent == responses.size() && requestMemory.getUsedBytes() == getHeapBlockBytes(halfRequest.size() + 1) + bytesSent + responses.size() * parametersCharge && isActiveStoreHeld() && endPoint.getNumberOfConnections() == responses.size() + 2; })) << requestMemory.getUsedBytes() << " bytes charged for " << bytesSent << " bytes sent and a half head of " << halfRequest.size() << ", " << endPoint.getNumberOfConnections() << " connections";
            EXPECT_EQ("The SPARQL end point was successfully stopped.\n", run("endpoint stop"));
            for (std::thread& client : clients)
                client.join();
            // Each request that ran or waited is told why it ends.
            for (size_t index = 0; index < responses.size(); ++index) {
                SCOPED_TRACE(index);
                EXPECT_EQ(503, responses[index].statusCode);
                EXPECT_EQ("Service Unavailable", responses[index].statusText);
                EXPECT_TRUE(responses[index].complete);
                EXPECT_EQ(stopping, responses[index].body);
            }
            const HTTPResponse halfSentResponse = receiveHTTPResponse(halfSent);
            EXPECT_EQ(503, halfSentResponse.statusCode);
            EXPECT_EQ(stopping, halfSentResponse.body);
            // A connection without a request is closed without a word.
            char byte;
            EXPECT_EQ(0, ::recv(idle, &byte, 1, 0));
            ::close(idle);
        }
        // Requests that wait in the listening socket's backlog, since the
        // server holds as many connections as it may, are answered too, one
        // after the other on its one thread, within the grace of the stop:
        // their clients read at once and close, as real clients do, so that
        // no connection's graceful close waits for its client.
        ShellSPARQLEndPoint endPoint(m_shell, { .m_maximumConnections = 1, .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        std::vector<HTTPResponse> backlogResponses(4);
        std::vector<std::thread> readers;
        const int running = connectToEndPoint(port);
        ASSERT_TRUE(sendAll(running, "GET /sparql?output=xml&query=" + percentEncode(CROSS_PRODUCT_QUERY) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        readers.emplace_back([&backlogResponses, running]() { backlogResponses[0] = receiveHTTPResponse(running); });
        waitUntilTheStoreIsHeld();
        for (size_t index = 1; index < backlogResponses.size(); ++index) {
            const int waiting = connectToEndPoint(port);
            ASSERT_TRUE(sendAll(waiting, "GET /sparql?output=csv&query=" + percentEncode("SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
            readers.emplace_back([&backlogResponses, index, waiting]() { backlogResponses[index] = receiveHTTPResponse(waiting); });
        }
        endPoint.stop();
        for (std::thread& reader : readers)
            reader.join();
        for (size_t index = 0; index < backlogResponses.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(503, backlogResponses[index].statusCode);
            EXPECT_EQ(stopping, backlogResponses[index].body);
        }
    }

    // With a pool of four threads, ten times as many requests still arrive
    // when the endpoint stops: each is told so, and each connection is
    // closed gracefully, by the listener, all at once. Each client reads
    // its answer to the end and keeps its connection until every client
    // has had its answer, so that a graceful close that held a thread would
    // hold it past the others; the stop's grace outlasts what the listener
    // needs, and the stop returns once the clients have closed.
    TEST_F(EndPointLimitsTest, RequestsStillArrivingWhenTheEndPointStopsAreEachToldSoWithoutAThread) {
        addTriples(3);
        const std::string stopping = "RDFStoreException: The request was cancelled because the SPARQL end point is stopping.\n";
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT, .m_stopGrace = std::chrono::milliseconds(60000), .m_gracefulClose = GENEROUS_TIMEOUT, .m_threadAddressSpace = 0 });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        ASSERT_EQ(HTTPServer::MINIMUM_THREADS, endPoint.getThreadLimit());
        const size_t numberOfClients = 10 * HTTPServer::MINIMUM_THREADS;
        const std::string halfRequest = "GET /sparql?output=csv&query=" + percentEncode("SELECT ?o WHERE { <http://ex.org/s1> ?p ?o }") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        std::vector<int> clients;
        for (size_t index = 0; index < numberOfClients; ++index) {
            clients.push_back(connectToEndPoint(port));
            ASSERT_LE(0, clients.back());
            ASSERT_TRUE(sendAll(clients.back(), halfRequest));
        }
        ASSERT_TRUE(waitFor([&]() { return endPoint.getRequestMemory().getUsedBytes() >= numberOfClients * halfRequest.size(); })) << endPoint.getRequestMemory().getUsedBytes();
        std::thread stopper([&endPoint]() { endPoint.stop(); });
        std::vector<std::string> answers(numberOfClients);
        std::atomic<size_t> numberOfAnswered(0);
        std::vector<std::thread> readers;
        for (size_t index = 0; index < numberOfClients; ++index)
            readers.emplace_back([&, index]() {
                char buffer[4096];
                for (ssize_t received; (received = ::recv(clients[index], buffer, sizeof(buffer), 0)) > 0;)
                    answers[index].append(buffer, static_cast<size_t>(received));
                ++numberOfAnswered;
                (void)waitFor([&]() { return numberOfAnswered == numberOfClients + 1; });
                ::close(clients[index]);
            });
        // A connection made while the stop waits for these is told so too,
        // rather than reset once the listening socket closes.
        ASSERT_TRUE(waitFor([&]() { return numberOfAnswered != 0; }));
        const int lateClient = connectToEndPoint(port);
        ASSERT_LE(0, lateClient);
        const timeval receiveTimeout{ .tv_sec = 60, .tv_usec = 0 };
        ASSERT_EQ(0, ::setsockopt(lateClient, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof(receiveTimeout)));
        ASSERT_TRUE(sendAll(lateClient, halfRequest + "\r\n"));
        std::string lateAnswer;
        char buffer[4096];
        for (ssize_t received; (received = ::recv(lateClient, buffer, sizeof(buffer), 0)) > 0;)
            lateAnswer.append(buffer, static_cast<size_t>(received));
        ++numberOfAnswered;
        ::close(lateClient);
        for (std::thread& reader : readers)
            reader.join();
        stopper.join();
        EXPECT_NE(std::string::npos, lateAnswer.find(" 503 Service Unavailable\r\n")) << lateAnswer;
        EXPECT_TRUE(lateAnswer.ends_with(stopping)) << lateAnswer;
        for (size_t index = 0; index < numberOfClients; ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(0u, answers[index].find("HTTP/1.0 503 Service Unavailable\r\n")) << answers[index];
            EXPECT_EQ(stopping, answers[index].substr(answers[index].size() - std::min(answers[index].size(), stopping.size())));
        }
        EXPECT_EQ(0u, endPoint.getNumberOfConnections());
        EXPECT_EQ(0u, endPoint.getRequestMemory().getUsedBytes());
    }

    TEST_F(EndPointLimitsTest, IdleAndSlowConnectionsTimeOut) {
        addTriples(10);
        // An endpoint with few connections and short timeouts, so that a
        // handful of idle clients would fill it for good.
        ShellSPARQLEndPoint endPoint(m_shell, { .m_maximumConnections = 4, .m_idleTimeout = std::chrono::milliseconds(500), .m_receiveTimeout = std::chrono::milliseconds(1500) });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        std::vector<int> idleConnections;
        for (int index = 0; index < 4; ++index)
            idleConnections.push_back(connectToEndPoint(port));
        const Clock::time_point start = Clock::now();
        HTTPResponse response = getQuery(port, "SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }", "csv");
        EXPECT_EQ(200, response.statusCode);
        // The idle connections were closed without a word.
        for (const int connection : idleConnections) {
            char byte;
            EXPECT_EQ(0, ::recv(connection, &byte, 1, 0));
            ::close(connection);
        }
        // A client that sends its request a byte at a time, slower than the
        // whole request may take, gets 400 (should it pause longer than the
        // idle timeout, the answer is the same).
        const int slow = connectToEndPoint(port);
        const std::string request = "GET /sparql?output=csv&query=x HTTP/1.0\r\n\r\n";
        for (size_t index = 0; index < request.size() && secondsSince(start) < 30; ++index) {
            // Once the answer is there, sending more would only reset the
            // connection.
            pollfd answered{ slow, POLLIN, 0 };
            if (::poll(&answered, 1, 0) > 0 || !sendAll(slow, request.substr(index, 1)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        response = receiveHTTPResponse(slow);
        EXPECT_EQ(400, response.statusCode);
        EXPECT_EQ("The HTTP request did not arrive within the time the SPARQL end point allows.", response.body);
    }

    TEST_F(EndPointLimitsTest, AClientThatReadsSlowlyButSteadilyGetsItsWholeAnswer) {
        // An answer longer than the buffers of a connection, and an idle
        // timeout of a second: the client takes 4 KB every 5 ms, so that the
        // server's socket, which becomes writable again only once about a
        // third of its buffer (about 1.3 MB of 4 MB) has gone, stays
        // unwritable for longer than the idle timeout, while the bytes it
        // holds go out all along. (A client that paused for the whole idle
        // timeout, 200 times its pace, would be cut rightly.)
        addTriples(350);
        ShellSPARQLEndPoint endPoint(m_shell, { .m_idleTimeout = std::chrono::milliseconds(1000), .m_receiveTimeout = GENEROUS_TIMEOUT, .m_requestTimeLimit = std::chrono::milliseconds::zero(), .m_answerLimit = 0 });
        const std::string query = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }";
        const std::string expected = endPoint.answer(query, "csv").body;
        ASSERT_LT(size_t(4) << 20, expected.size());
        endPoint.start();
        const int connection = connectToEndPoint(static_cast<uint16_t>(endPoint.getListeningPort()), 4096);
        ASSERT_LE(0, connection);
        ASSERT_TRUE(sendAll(connection, "GET /sparql?output=csv&query=" + percentEncode(query) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
        std::string text;
        char buffer[4096];
        for (ssize_t received; (received = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;) {
            text.append(buffer, static_cast<size_t>(received));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(connection);
        const size_t headEnd = text.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, headEnd);
        EXPECT_EQ(0u, text.find("HTTP/1.0 200 OK\r\n"));
        EXPECT_NE(std::string::npos, text.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"));
        EXPECT_SAME_TEXT(std::string_view(text).substr(headEnd + 4), expected);
        endPoint.stop();
    }

    TEST_F(EndPointLimitsTest, TheLimitsMustBeNumbersOfZeroOrMore) {
        struct LimitCase {
            const char* command;
            const char* message;
        };
        const std::vector<LimitCase> cases{
            { "set endpoint-time-limit \"soon\"", "The variable 'endpoint-time-limit' must hold a number of milliseconds of 0 or more (0 for no limit).\n" },
            { "set endpoint-time-limit true", "The variable 'endpoint-time-limit' must hold a number of milliseconds of 0 or more (0 for no limit).\n" },
            { "set endpoint-answer-limit off", "The variable 'endpoint-answer-limit' must hold a number of answers of 0 or more (0 for no limit).\n" },
        };
        for (const LimitCase& limitCase : cases) {
            SCOPED_TRACE(limitCase.command);
            run("set endpoint-time-limit 30000");
            run("set endpoint-answer-limit 1000000");
            run(limitCase.command);
            EXPECT_EQ(limitCase.message, run("endpoint start 0"));
            EXPECT_EQ("The SPARQL end point is not running.\n", run("endpoint stop"));
        }
        // The defaults protect the server.
        Shell shell(m_input, m_output);
        EXPECT_EQ(30000, shell.getIntegerVariable("endpoint-time-limit"));
        EXPECT_EQ(1000000, shell.getIntegerVariable("endpoint-answer-limit"));
    }

}
