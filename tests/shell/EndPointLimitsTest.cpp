// What protects the endpoint from one client: answers streamed as they
// are produced, the time and answer limits of a request, requests that end
// when their client goes or the endpoint stops, connections that time out
// when idle or slow, and a shell that waits for a long request on a
// sequential store at most its time limit.

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/HTTPConnection.h"
#include "shell/SPARQLEndPoint.h"
#include "storage/DataStore.h"
#include "HTTPTestClient.h"
#include "EndPointTestSupport.h"

namespace {

    // Every answer of the first two patterns is tried against the third, and
    // the filter holds for none: with n triples this is n^3 steps and no
    // answer, the shape of a client's runaway cross product.
    const std::string CROSS_PRODUCT_QUERY = "SELECT ?a WHERE { ?a ?p ?b . ?c ?q ?d . ?e ?r ?f FILTER (?b = ?d && ?d = ?f && ?a != ?a) }";

    using EndPointLimitsTest = EndPointTest;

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
        EXPECT_EQ(expected, response.body);
        // HTTP/1.0: whole, with its length.
        response = getQuery(port, query, "xml");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_EQ("", response.getHeader("transfer-encoding"));
        EXPECT_EQ(std::to_string(expected.size()), response.getHeader("content-length"));
        EXPECT_EQ(expected, response.body);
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

    TEST_F(EndPointLimitsTest, ATimeLimitEndsARunawayQueryAndTheShellWaitsNoLonger) {
        addTriples(400);
        const uint16_t port = start(300, 0);
        ASSERT_NE(0, port);
        const Clock::time_point start = Clock::now();
        std::thread client([&]() {
            const HTTPResponse response = getQuery(port, CROSS_PRODUCT_QUERY, "xml");
            EXPECT_EQ(503, response.statusCode);
            EXPECT_EQ("Service Unavailable", response.statusText);
            EXPECT_EQ("RDFStoreException: The request took longer than the time limit of the SPARQL end point (300 ms).\n", response.body);
        });
        // The request holds the sequential store exclusively; a command that
        // changes the store waits for it, but not past the time limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run("import ! <http://ex.org/x> <http://ex.org/p> <http://ex.org/y> .");
        EXPECT_GT(10.0, secondsSince(start));
        client.join();
        EXPECT_GT(10.0, secondsSince(start));
        run("endpoint stop");
    }

    TEST_F(EndPointLimitsTest, ARequestStopsWhenItsClientGoes) {
        // Without a time limit the cross product would run for minutes; the
        // next request waits for the store only until the first one notices
        // that its client has gone.
        addTriples(2000);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const int connection = connectToEndPoint(port);
        ASSERT_LE(0, connection);
        ASSERT_TRUE(sendAll(connection, "GET /sparql?output=xml&query=" + percentEncode(CROSS_PRODUCT_QUERY) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(connection);
        const Clock::time_point start = Clock::now();
        const HTTPResponse response = getQuery(port, "SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }", "csv");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_GT(10.0, secondsSince(start));
        run("endpoint stop");
    }

    TEST_F(EndPointLimitsTest, StoppingTheEndPointAnswersEveryConcurrentRequestBeforeItCloses) {
        const std::string stopping = "RDFStoreException: The request was cancelled because the SPARQL end point is stopping.\n";
        // On "seq" one request runs and the others wait for the store; on
        // "par-complex-nn" all run.
        for (const std::string storeType : { "seq", "par-complex-nn" }) {
            SCOPED_TRACE(storeType);
            addTriples(2000, storeType);
            const uint16_t port = start(0, 0);
            ASSERT_NE(0, port);
            std::vector<HTTPResponse> responses(6);
            std::vector<std::thread> clients;
            for (size_t index = 0; index < responses.size(); ++index)
                clients.emplace_back([&responses, index, port]() {
                    const std::string protocol = index % 2 == 0 ? "HTTP/1.0" : "HTTP/1.1";
                    responses[index] = sendHTTPRequest(port, "GET /sparql?output=xml&query=" + percentEncode(CROSS_PRODUCT_QUERY) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n", false);
                });
            // A client whose request is half sent, and one that sent nothing.
            const int halfSent = connectToEndPoint(port);
            ASSERT_TRUE(sendAll(halfSent, "GET /sparql?output=csv&query="));
            const int idle = connectToEndPoint(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            const Clock::time_point start = Clock::now();
            EXPECT_EQ("The SPARQL end point was successfully stopped.\n", run("endpoint stop"));
            EXPECT_GT(10.0, secondsSince(start));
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
        // server holds as many connections as it may, are answered too.
        ShellSPARQLEndPoint endPoint(m_shell);
        endPoint.setListeningPort(0);
        endPoint.setMaximumConnections(1);
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        const int running = connectToEndPoint(port);
        ASSERT_TRUE(sendAll(running, "GET /sparql?output=xml&query=" + percentEncode(CROSS_PRODUCT_QUERY) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<int> waiting;
        for (int index = 0; index < 3; ++index) {
            waiting.push_back(connectToEndPoint(port));
            ASSERT_TRUE(sendAll(waiting.back(), "GET /sparql?output=csv&query=" + percentEncode("SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        endPoint.stop();
        EXPECT_EQ(stopping, receiveHTTPResponse(running).body);
        for (const int connection : waiting) {
            const HTTPResponse response = receiveHTTPResponse(connection);
            EXPECT_EQ(503, response.statusCode);
            EXPECT_EQ(stopping, response.body);
        }
    }

    TEST_F(EndPointLimitsTest, IdleAndSlowConnectionsTimeOut) {
        addTriples(10);
        // An endpoint with few connections and short timeouts, so that a
        // handful of idle clients would fill it for good.
        ShellSPARQLEndPoint endPoint(m_shell);
        endPoint.setListeningPort(0);
        endPoint.setMaximumConnections(4);
        endPoint.setConnectionTimeouts(500, 1500);
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        std::vector<int> idleConnections;
        for (int index = 0; index < 4; ++index)
            idleConnections.push_back(connectToEndPoint(port));
        const Clock::time_point start = Clock::now();
        HTTPResponse response = getQuery(port, "SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }", "csv");
        EXPECT_EQ(200, response.statusCode);
        EXPECT_GT(10.0, secondsSince(start));
        // The idle connections were closed without a word.
        for (const int connection : idleConnections) {
            char byte;
            EXPECT_EQ(0, ::recv(connection, &byte, 1, 0));
            ::close(connection);
        }
        // A client that sends its request a byte at a time, slower than the
        // whole request may take, gets 400.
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
        // An answer longer than the buffers of a connection, and a short idle
        // timeout: the client takes a little at a time, so that the server's
        // socket becomes writable again only long after the client took the
        // first bytes, while the bytes it holds go out all along.
        addTriples(350);
        ShellSPARQLEndPoint endPoint(m_shell);
        endPoint.setListeningPort(0);
        endPoint.setRequestLimits({ 0, 0 });
        endPoint.setConnectionTimeouts(300, 30000);
        const std::string query = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }";
        const std::string expected = endPoint.answer(query, "csv").body;
        ASSERT_LT(size_t(4) << 20, expected.size());
        endPoint.start();
        const int connection = connectToEndPoint(static_cast<uint16_t>(endPoint.getListeningPort()), 4096);
        ASSERT_LE(0, connection);
        ASSERT_TRUE(sendAll(connection, "GET /sparql?output=csv&query=" + percentEncode(query) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
        std::string text;
        char buffer[8192];
        for (ssize_t received; (received = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;) {
            text.append(buffer, static_cast<size_t>(received));
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        ::close(connection);
        const size_t headEnd = text.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, headEnd);
        EXPECT_EQ(0u, text.find("HTTP/1.0 200 OK\r\n"));
        EXPECT_NE(std::string::npos, text.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"));
        EXPECT_EQ(expected.size(), text.size() - headEnd - 4);
        EXPECT_TRUE(text.compare(headEnd + 4, std::string::npos, expected) == 0);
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
