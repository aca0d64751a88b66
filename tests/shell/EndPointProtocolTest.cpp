// The endpoint as HTTP clients meet it, over real sockets with HTTP/1.0
// and HTTP/1.1: a request without a query or with a body of another type,
// HEAD, answers that cannot be sent whole to an HTTP/1.0 client, many idle
// connections, and failures of the server.

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/EndPoint.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/SPARQLEndPoint.h"
#include "storage/DataStore.h"
#include "util/MemoryManager.h"
#include "tests/support/HTTPTestClient.h"
#include "EndPointTestSupport.h"

namespace {

    const std::string QUERY = "SELECT ?s ?o WHERE { ?s <http://ex.org/p> ?o }";

    const std::string NO_QUERY = "The request holds no query: a query is sent as the parameter 'query' of a GET or of a POST of type application/x-www-form-urlencoded, or as the body of a POST of type application/sparql-query.";

    const char* const PROTOCOLS[] = { "HTTP/1.0", "HTTP/1.1" };

    class EndPointProtocolTest : public EndPointTest {

    protected:

        static std::string get(const std::string& protocol, const std::string& queryText) {
            return "GET /sparql?output=xml&query=" + percentEncode(queryText) + " " + protocol + "\r\nHost: 127.0.0.1\r\n\r\n";
        }

        static std::string post(const std::string& protocol, const std::string& contentType, const std::string& body) {
            return "POST /sparql " + protocol + "\r\nHost: 127.0.0.1\r\n" + (contentType.empty() ? std::string() : "Content-Type: " + contentType + "\r\n") + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        }

        // Everything the server sends until it closes the connection.
        static std::string exchangeRaw(uint16_t port, const std::string& request) {
            const int connection = connectToEndPoint(port);
            if (connection < 0)
                return std::string();
            sendAll(connection, request);
            std::string text;
            char buffer[65536];
            for (ssize_t received; (received = ::recv(connection, buffer, sizeof(buffer), 0)) > 0;)
                text.append(buffer, static_cast<size_t>(received));
            ::close(connection);
            return text;
        }

    };

    TEST_F(EndPointProtocolTest, ARequestWithoutAQueryIsToldSo) {
        addTriples(3);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        for (const char* protocol : PROTOCOLS) {
            SCOPED_TRACE(protocol);
            const std::vector<std::string> requests{
                "GET /sparql " + std::string(protocol) + "\r\nHost: 127.0.0.1\r\n\r\n",
                "GET /sparql?output=json&query= " + std::string(protocol) + "\r\nHost: 127.0.0.1\r\n\r\n",
                post(protocol, "application/x-www-form-urlencoded", "output=json"),
                post(protocol, "application/sparql-query", ""),
                post(protocol, "", ""),
            };
            for (const std::string& request : requests) {
                const HTTPResponse response = sendHTTPRequest(port, request, false);
                EXPECT_EQ(400, response.statusCode) << request;
                EXPECT_EQ("text/plain; charset=UTF-8", response.getHeader("content-type"));
                EXPECT_EQ(NO_QUERY, response.body) << request;
            }
            // A POST without a body may carry the query in its URL.
            const HTTPResponse response = sendHTTPRequest(port, "POST /sparql?output=csv&query=" + percentEncode(QUERY) + " " + protocol + "\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", false);
            EXPECT_EQ(200, response.statusCode);
        }
        run("endpoint stop");
    }

    // The query operation takes one query: a request that carries two, in
    // its URL, its form body or its body, is refused, whichever is first;
    // other parameters may come twice, as clients send them (a format by
    // "output" and "format" both, the first that names one taken).
    TEST_F(EndPointProtocolTest, ARequestWithTwoQueriesIsRefusedAndOneWithTwoFormatsIsAnswered) {
        addTriples(3);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const std::string other = "SELECT ?s WHERE { ?s ?p ?o }";
        const std::string howToSend = "a query is sent as the parameter 'query' of a GET or of a POST of type application/x-www-form-urlencoded, or as the body of a POST of type application/sparql-query.";
        const std::string twoParameters = "The request holds more than one query (the parameter 'query' 2 times); a request carries exactly one: " + howToSend;
        const std::string threeParameters = "The request holds more than one query (the parameter 'query' 3 times); a request carries exactly one: " + howToSend;
        const std::string bodyAndParameter = "The request holds more than one query (a body of type application/sparql-query and the parameter 'query' in its URL); a request carries exactly one: " + howToSend;
        struct TwoQueriesCase {
            const char* name;
            std::string path;
            std::string contentType;
            std::string body;
            std::string message;
        };
        const std::vector<TwoQueriesCase> cases{
            { "two in the URL", "/sparql?output=csv&query=" + percentEncode(QUERY) + "&query=" + percentEncode(other), "", "", twoParameters },
            { "two in the URL, swapped", "/sparql?query=" + percentEncode(other) + "&output=csv&query=" + percentEncode(QUERY), "", "", twoParameters },
            { "one empty beside one", "/sparql?query=&query=" + percentEncode(QUERY), "", "", twoParameters },
            { "one in the URL, one as the body", "/sparql?query=" + percentEncode(other), "application/sparql-query", QUERY, bodyAndParameter },
            { "one in the URL, one in the form body", "/sparql?output=csv&query=" + percentEncode(other), "application/x-www-form-urlencoded", "query=" + percentEncode(QUERY), twoParameters },
            { "two in the form body", "/sparql", "application/x-www-form-urlencoded", "query=" + percentEncode(QUERY) + "&query=" + percentEncode(other), twoParameters },
            { "two in the form body, one in the URL", "/sparql?query=" + percentEncode(other), "application/x-www-form-urlencoded", "query=" + percentEncode(QUERY) + "&query=" + percentEncode(other), threeParameters },
        };
        for (const TwoQueriesCase& twoQueries : cases) {
            SCOPED_TRACE(twoQueries.name);
            const std::string request = twoQueries.contentType.empty() ? "GET " + twoQueries.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : "POST " + twoQueries.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + twoQueries.contentType + "\r\nContent-Length: " + std::to_string(twoQueries.body.size()) + "\r\n\r\n" + twoQueries.body;
            const HTTPResponse response = sendHTTPRequest(port, request, false);
            EXPECT_EQ(400, response.statusCode);
            EXPECT_EQ("text/plain; charset=UTF-8", response.getHeader("content-type"));
            EXPECT_EQ(twoQueries.message, response.body);
        }
        // A format named twice, as SPARQLWrapper names it, and by both
        // names: the first that names a format is taken.
        for (const std::string& formats : { std::string("output=csv&format=json"), std::string("format=nosuch&output=csv&output=json") }) {
            SCOPED_TRACE(formats);
            const HTTPResponse response = sendHTTPRequest(port, "GET /sparql?" + formats + "&query=" + percentEncode(QUERY) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false);
            EXPECT_EQ(200, response.statusCode) << response.body;
            EXPECT_EQ("text/csv; charset=UTF-8; header=present", response.getHeader("content-type"));
        }
        run("endpoint stop");
    }

    TEST_F(EndPointProtocolTest, ABodyOfAnotherTypeIsRefusedWith415) {
        addTriples(3);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const std::string form = "query=" + percentEncode(QUERY);
        struct BodyCase {
            const char* contentType;
            std::string body;
            std::string message;
        };
        const std::string howToSend = "a query is sent as the parameter 'query' of a GET or of a POST of type application/x-www-form-urlencoded, or as the body of a POST of type application/sparql-query.";
        const std::vector<BodyCase> cases{
            { "text/plain", QUERY, "The content type 'text/plain' of the POST request is not supported; " + howToSend },
            { "multipart/form-data; boundary=x", "--x\r\nContent-Disposition: form-data; name=\"query\"\r\n\r\n" + QUERY + "\r\n--x--\r\n", "The content type 'multipart/form-data' of the POST request is not supported; " + howToSend },
            { "", form, "The body of the POST request has no content type; " + howToSend },
        };
        for (const char* protocol : PROTOCOLS)
            for (const BodyCase& bodyCase : cases) {
                SCOPED_TRACE(std::string(protocol) + " " + bodyCase.contentType);
                const HTTPResponse response = sendHTTPRequest(port, post(protocol, bodyCase.contentType, bodyCase.body), false);
                EXPECT_EQ(415, response.statusCode);
                EXPECT_EQ("Unsupported Media Type", response.statusText);
                EXPECT_EQ(bodyCase.message, response.body);
            }
        // The two types that carry a query, in any letter case and with
        // parameters, are answered.
        EXPECT_EQ(200, sendHTTPRequest(port, post("HTTP/1.1", "Application/X-WWW-Form-URLEncoded; charset=UTF-8", form), false).statusCode);
        EXPECT_EQ(200, sendHTTPRequest(port, post("HTTP/1.0", "application/sparql-query; charset=UTF-8", QUERY), false).statusCode);
        run("endpoint stop");
    }

    // A chunk of the data: its size in hexadecimal, the data, a line end.
    std::string chunk(const std::string& data, const std::string& extension = std::string()) {
        char size[24];
        std::snprintf(size, sizeof(size), "%zx", data.size());
        return std::string(size) + extension + "\r\n" + data + "\r\n";
    }

    // A body comes with its length or in chunks, which are read; any other
    // framing is refused in words, and a body with both a length and chunks
    // is never read as a query with its framing.
    TEST_F(EndPointProtocolTest, ChunkedBodiesAreReadAndOtherFramingsRefusedInWords) {
        addTriples(3);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const std::string answer = ShellSPARQLEndPoint(m_shell).answer(QUERY, "csv").body;
        const std::string malformed = "The HTTP request is malformed or incomplete.";
        const std::string badChunks = "The chunks of the HTTP request's body (Transfer-Encoding: chunked) are malformed.";
        const std::string bothFramings = "The HTTP request has both a Content-Length and a Transfer-Encoding, so its body could be read two ways; it is sent with one of them.";
        const std::string otherCoding = "The transfer coding 'gzip' of the HTTP request is not supported; the SPARQL end point reads a body sent with a Content-Length or in chunks (Transfer-Encoding: chunked).";
        const std::string tooLong = "The body of the HTTP request is longer than 10485760 bytes.";
        const std::string badLength = "The Content-Length of the HTTP request is not a number of bytes, or the request has two that differ.";
        // The payload in two chunks, the second with an extension.
        const auto inChunks = [](const std::string& payload) { return chunk(payload.substr(0, 10)) + chunk(payload.substr(10), ";name=value") + "0\r\n\r\n"; };
        const auto length = [](const std::string& text) { return "Content-Length: " + std::to_string(text.size()) + "\r\n"; };
        struct FramingCase {
            const char* name;
            std::function<std::string(const std::string&)> fieldsAndBody;   // of the payload
            int statusCode;
            std::string message;        // the whole body; empty for the answer
        };
        const std::vector<FramingCase> cases{
            { "chunks", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n\r\n" + inChunks(payload); }, 200, "" },
            { "chunks in capitals, a trailer field", [&](const std::string& payload) { return "Transfer-Encoding: Chunked\r\n\r\n" + chunk(payload) + "0\r\nX-Trailer: 1\r\n\r\n"; }, 200, "" },
            { "chunks and a length", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n" + length(inChunks(payload)) + "\r\n" + inChunks(payload); }, 400, bothFramings },
            { "a length and chunks", [&](const std::string& payload) { return length(inChunks(payload)) + "Transfer-Encoding: chunked\r\n\r\n" + inChunks(payload); }, 400, bothFramings },
            { "another coding", [&](const std::string& payload) { return "Transfer-Encoding: gzip\r\n\r\n" + payload; }, 501, otherCoding },
            { "another coding before chunks", [&](const std::string& payload) { return "Transfer-Encoding: gzip, chunked\r\n\r\n" + inChunks(payload); }, 501, otherCoding },
            { "chunks twice", [&](const std::string& payload) { return "Transfer-Encoding: chunked, chunked\r\n\r\n" + inChunks(payload); }, 400, badChunks },
            { "a size that is no number", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + payload + "\r\n0\r\n\r\n"; }, 400, badChunks },
            { "a chunk longer than its size", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n\r\n5\r\n" + payload + "\r\n0\r\n\r\n"; }, 400, badChunks },
            { "chunks that end before the last", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n\r\n" + chunk(payload); }, 400, malformed },
            { "a chunk beyond the longest body", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n" + payload; }, 400, tooLong },
            { "chunks beyond the longest body together", [&](const std::string& payload) { return "Transfer-Encoding: chunked\r\n\r\n" + chunk(payload) + "A00000\r\n"; }, 400, tooLong },
            { "a length that is no number", [&](const std::string& payload) { return "Content-Length: 12abc\r\n\r\n" + payload; }, 400, badLength },
            { "two lengths that differ", [&](const std::string& payload) { return length(payload) + "Content-Length: 3\r\n\r\n" + payload; }, 400, badLength },
            { "two lengths that agree", [&](const std::string& payload) { return length(payload) + length(payload) + "\r\n" + payload; }, 200, "" },
        };
        const std::vector<std::pair<std::string, std::string>> payloads{
            { "application/sparql-query", QUERY },
            { "application/x-www-form-urlencoded", "query=" + percentEncode(QUERY) + "&output=csv" },
        };
        for (const char* protocol : PROTOCOLS)
            for (const auto& [contentType, payload] : payloads)
                for (const FramingCase& framingCase : cases) {
                    SCOPED_TRACE(std::string(protocol) + " " + contentType + ": " + framingCase.name);
                    const HTTPResponse response = sendHTTPRequest(port, "POST /sparql?output=csv " + std::string(protocol) + "\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType + "\r\n" + framingCase.fieldsAndBody(payload));
                    EXPECT_EQ(framingCase.statusCode, response.statusCode);
                    EXPECT_EQ(framingCase.message.empty() ? answer : framingCase.message, response.body);
                }
        run("endpoint stop");
    }

    // Reads exactly the bytes of the text, or fewer when the connection
    // ends (or the client's receive timeout passes) first.
    std::string receiveBytes(int connection, size_t size) {
        std::string text(size, '\0');
        size_t received = 0;
        while (received < size) {
            const ssize_t count = ::recv(connection, text.data() + received, size - received, 0);
            if (count <= 0)
                break;
            received += static_cast<size_t>(count);
        }
        text.resize(received);
        return text;
    }

    // A client of HTTP/1.1 that expects "100 Continue" before it sends its
    // body is told so once its head is accepted, and then answered; one
    // whose head is refused gets the final status at once; an HTTP/1.0
    // client is never sent an interim response.
    TEST_F(EndPointProtocolTest, AClientThatExpects100ContinueIsToldToSendItsBodyOrRefusedAtOnce) {
        addTriples(3);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const std::string answer = ShellSPARQLEndPoint(m_shell).answer(QUERY, "csv").body;
        const std::string headStart = "POST /sparql?output=csv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/sparql-query\r\n";
        const std::string continueResponse = "HTTP/1.1 100 Continue\r\n\r\n";
        const std::vector<std::pair<std::string, std::string>> framings{
            { "Expect: 100-continue\r\nContent-Length: " + std::to_string(QUERY.size()) + "\r\n\r\n", QUERY },
            { "Transfer-Encoding: chunked\r\nExpect: 100-Continue\r\n\r\n", chunk(QUERY) + "0\r\n\r\n" },
        };
        for (const auto& [fields, body] : framings) {
            SCOPED_TRACE(fields);
            const int connection = connectToEndPoint(port);
            ASSERT_LE(0, connection);
            ASSERT_TRUE(sendAll(connection, headStart + fields));
            // The client sends nothing more until it is told to.
            EXPECT_EQ(continueResponse, receiveBytes(connection, continueResponse.size()));
            ASSERT_TRUE(sendAll(connection, body));
            const HTTPResponse response = receiveHTTPResponse(connection);
            EXPECT_EQ(200, response.statusCode);
            EXPECT_EQ(answer, response.body);
        }
        // A body that is too long is refused from the head, with no body
        // sent and no interim response (a request that cannot be read is
        // answered whole, with its length).
        const std::string refused = exchangeRaw(port, headStart + "Expect: 100-continue\r\nContent-Length: 99999999999\r\n\r\n");
        EXPECT_EQ(0u, refused.find("HTTP/1.0 400 Bad Request\r\n")) << refused;
        EXPECT_NE(std::string::npos, refused.find("\r\n\r\nThe body of the HTTP request is longer than 10485760 bytes.")) << refused;
        // HTTP/1.0 knows no interim responses.
        const std::string http10 = exchangeRaw(port, "POST /sparql?output=csv HTTP/1.0\r\nContent-Type: application/sparql-query\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(QUERY.size()) + "\r\n\r\n" + QUERY);
        EXPECT_EQ(0u, http10.find("HTTP/1.0 200 OK\r\n")) << http10;
        run("endpoint stop");
    }

    TEST_F(EndPointProtocolTest, AHeadResponseHasTheHeadOfTheGetResponseAndNoBody) {
        addTriples(3000);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        const std::string shortQuery = "SELECT ?o WHERE { <http://ex.org/s7> ?p ?o }";
        for (const char* protocol : PROTOCOLS)
            for (const std::string& query : { shortQuery, QUERY, std::string("SELECT ?x WHERE { ?x") }) {
                SCOPED_TRACE(std::string(protocol) + " " + query);
                const HTTPResponse getResponse = sendHTTPRequest(port, get(protocol, query), false);
                std::string headRequest = get(protocol, query);
                headRequest.replace(0, 3, "HEAD");
                const std::string head = exchangeRaw(port, headRequest);
                const size_t headEnd = head.find("\r\n\r\n");
                ASSERT_NE(std::string::npos, headEnd) << head;
                EXPECT_EQ(head.size(), headEnd + 4) << "no byte after the head";
                EXPECT_EQ(0u, head.find(std::string(protocol) + " " + std::to_string(getResponse.statusCode) + " "));
                EXPECT_NE(std::string::npos, head.find("\r\nContent-Type: " + getResponse.getHeader("content-type") + "\r\n"));
                if (!getResponse.getHeader("content-length").empty())
                    EXPECT_NE(std::string::npos, head.find("\r\nContent-Length: " + getResponse.getHeader("content-length") + "\r\n"));
                else
                    EXPECT_NE(std::string::npos, head.find("\r\nTransfer-Encoding: chunked\r\n"));
            }
        run("endpoint stop");
    }

    TEST_F(EndPointProtocolTest, ACutAnswerNeverLooksCompleteToAnHTTP10Client) {
        // The cross product of two patterns: far more answers than fit the
        // first buffer of a response.
        addTriples(150);
        const std::string crossProduct = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d }";
        uint16_t port = start(0, 5000);
        ASSERT_NE(0, port);
        // HTTP/1.0: the limit is met before anything went out, and said so.
        HTTPResponse response = sendHTTPRequest(port, get("HTTP/1.0", crossProduct), false);
        EXPECT_EQ(400, response.statusCode);
        EXPECT_EQ("RDFStoreException: The query has more answers than the answer limit of the SPARQL end point (5000).\n", response.body.substr(0, 400));
        // HTTP/1.1: the chunked response is cut, which the client sees.
        response = sendHTTPRequest(port, get("HTTP/1.1", crossProduct), false);
        EXPECT_EQ(200, response.statusCode);
        EXPECT_FALSE(response.complete);
        run("endpoint stop");
        // An answer longer than an HTTP/1.0 response may be (a limit of 1
        // MiB here): refused, while an HTTP/1.1 client receives it whole.
        {
            run("set endpoint-answer-limit 0");
            ShellSPARQLEndPoint endPoint(m_shell, { .m_wholeResponseLimit = 1048576 });
            endPoint.start();
            port = static_cast<uint16_t>(endPoint.getListeningPort());
            ASSERT_NE(0, port);
            response = sendHTTPRequest(port, get("HTTP/1.0", crossProduct), false);
            EXPECT_EQ(500, response.statusCode);
            EXPECT_EQ("RDFStoreException: The answer is longer than 1048576 bytes, the most that the SPARQL end point sends to an HTTP/1.0 client, which can be sent an answer only whole; an HTTP/1.1 client receives answers of any length.\n", response.body.substr(0, 400));
            response = sendHTTPRequest(port, get("HTTP/1.1", crossProduct), false);
            EXPECT_EQ(200, response.statusCode);
            EXPECT_TRUE(response.complete);
            EXPECT_LT(1048576u, response.body.size());
            // The whole answer, which the limit does not hold back, is sent
            // whole with its length.
            const std::string shortQuery = "SELECT ?a ?c WHERE { ?a ?p ?b . ?c ?q ?d FILTER (?b = <http://ex.org/o1> || ?b = <http://ex.org/o2> || ?b = <http://ex.org/o3> || ?b = <http://ex.org/o4>) }";
            response = sendHTTPRequest(port, get("HTTP/1.0", shortQuery), false);
            EXPECT_EQ(200, response.statusCode);
            EXPECT_TRUE(response.complete);
            EXPECT_EQ(std::to_string(response.body.size()), response.getHeader("content-length"));
            EXPECT_LT(HTTPResponseWriter::BUFFER_SIZE, response.body.size());
            endPoint.stop();
        }
        // A time limit that passes: an error status, never a cut 200. The
        // query would run for minutes.
        port = start(200, 0);
        ASSERT_NE(0, port);
        const std::string runaway = "SELECT ?a WHERE { ?a ?p ?b . ?c ?q ?d . ?e ?r ?f . ?g ?s ?h FILTER (?b = ?d && ?d = ?f && ?f = ?h && ?a != ?a) }";
        response = sendHTTPRequest(port, get("HTTP/1.0", runaway), false);
        EXPECT_EQ(503, response.statusCode);
        EXPECT_EQ("RDFStoreException: The request took longer than the time limit of the SPARQL end point (200 ms).\n", response.body.substr(0, 400));
        run("endpoint stop");
    }

    TEST_F(EndPointProtocolTest, ManyConcurrentIdleConnectionsDoNotKeepNewClientsOut) {
        // Twice as many connections as the server holds, opened at once and
        // sending nothing; they would hold it for their idle timeout. (The
        // server and the clients share this process's descriptors.)
        const size_t maximumNumberOfConnections = 200;
        const size_t numberOfIdleConnections = 2 * maximumNumberOfConnections;
        addTriples(10);
        ShellSPARQLEndPoint endPoint(m_shell, { .m_maximumConnections = maximumNumberOfConnections, .m_idleTimeout = GENEROUS_TIMEOUT, .m_receiveTimeout = GENEROUS_TIMEOUT, .m_shortageReceiveTimeout = GENEROUS_TIMEOUT });
        endPoint.start();
        const uint16_t port = static_cast<uint16_t>(endPoint.getListeningPort());
        ASSERT_NE(0, port);
        // Connected without waiting for the server to accept them.
        std::vector<int> idleConnections;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (size_t index = 0; index < numberOfIdleConnections; ++index) {
            const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ASSERT_LE(0, connection);
            ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            idleConnections.push_back(connection);
        }
        // The idle connections would hold the server for the twenty minutes
        // of their timeouts, far longer than the clients wait.
        for (const char* protocol : PROTOCOLS) {
            const HTTPResponse response = sendHTTPRequest(port, get(protocol, QUERY), false);
            EXPECT_EQ(200, response.statusCode) << protocol;
        }
        // The oldest idle connections were closed to make room.
        std::vector<bool> closed(idleConnections.size(), false);
        size_t numberClosed = 0;
        EXPECT_TRUE(waitFor([&]() {
            for (size_t index = 0; index < idleConnections.size(); ++index) {
                pollfd readable{ idleConnections[index], POLLIN, 0 };
                char byte;
                if (!closed[index] && ::poll(&readable, 1, 0) > 0 && ::recv(idleConnections[index], &byte, 1, MSG_DONTWAIT) <= 0) {
                    closed[index] = true;
                    ++numberClosed;
                }
            }
            return numberClosed >= maximumNumberOfConnections;
        })) << numberClosed << " closed";
        for (const int connection : idleConnections)
            ::close(connection);
        endPoint.stop();
    }

    TEST_F(EndPointProtocolTest, FailuresOfTheServerAre503Or500AndOfTheRequest400) {
        addTriples(50);
        const uint16_t port = start(0, 0);
        ASSERT_NE(0, port);
        // The store's memory budget is spent: the answers a DISTINCT query
        // keeps do not fit.
        const std::string distinctObjects = "SELECT DISTINCT ?p WHERE { ?s ?p ?o }";
        MemoryManager& memoryManager = m_shell.getActiveDataStore()->getMemoryManager();
        uint64_t charged = 0;
        for (uint64_t part = uint64_t(1) << 50; part >= 4096; part /= 2)
            while (memoryManager.tryCharge(part))
                charged += part;
        for (const char* protocol : PROTOCOLS) {
            SCOPED_TRACE(protocol);
            const HTTPResponse response = sendHTTPRequest(port, get(protocol, distinctObjects), false);
            EXPECT_EQ(503, response.statusCode);
            EXPECT_EQ("Service Unavailable", response.statusText);
            EXPECT_NE(std::string::npos, response.body.find("Memory exhausted.")) << response.body;
        }
        memoryManager.release(charged);
        for (const char* protocol : PROTOCOLS) {
            SCOPED_TRACE(protocol);
            EXPECT_EQ(200, sendHTTPRequest(port, get(protocol, distinctObjects), false).statusCode);
            // A query that cannot be read or compiled is the request's fault.
            EXPECT_EQ(400, sendHTTPRequest(port, get(protocol, "SELECT ?x WHERE { ?x"), false).statusCode);
            EXPECT_EQ(400, sendHTTPRequest(port, get(protocol, "SELECT ?z WHERE { ?x ?y ?w }"), false).statusCode);
        }
        run("endpoint stop");
    }

}
