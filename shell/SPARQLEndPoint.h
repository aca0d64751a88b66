#ifndef ZARVO_SHELL_SPARQLENDPOINT_H
#define ZARVO_SHELL_SPARQLENDPOINT_H

// SPARQLEndPoint: answers SPARQL SELECT queries over HTTP on dlib's HTTP
// server, which does the listening and runs each connection on a thread of
// its own; the endpoint reads the request (dlib parses it) and streams the
// response itself, because dlib's streams have no time limits and build
// every response whole.
//
// A request of any path carries the query text as the parameter "query"
// (in the URL's query string, in a form body, or as the whole body of a
// POST of type application/sparql-query) and chooses the result format by
// the parameter "output" or the Accept header (shell/SPARQLProtocol.h).
// The answer is the result document with the format's media type and
// status 200, written as the answers are produced (HTTPConnection.h: whole
// for HTTP/1.0, in chunks for HTTP/1.1; the head alone for HEAD). A
// failure before anything was sent is answered with one plain-text
// message: 415 for a body of a type that carries no query, 406 when Accept
// allows no format, and otherwise a status by the kind of the failure
// (util/RDFStoreException.h): 400 for a failure of the request, 503 when
// resources ran out (memory, disk, address space), the time limit passed or
// the endpoint stops, and 500 for a fault of the server. A failure after the document has begun to go out
// cuts the response short, which a client of HTTP/1.1 sees as incomplete.
//
// Every request parses its query with no prefixes bound, compiles it for
// the store that getDataStoreSlot gives with the compiler's default options
// and writes every answer as many times as its multiplicity says, the
// query's answers being a multiset. Constants the
// store's dictionary does not hold and that only stand in triple patterns
// match nothing and are not added to the dictionary; constants whose
// values are used are added as compilation adds them. Error bodies carry
// the exception's messages and causes, not where they were thrown.
//
// Limits that protect the server: query texts longer than
// MAXIMUM_QUERY_TEXT_LENGTH bytes are refused (the parser bounds nesting);
// a connection that sends or accepts nothing for HTTPConnection's idle
// timeout, or whose request has not arrived within its receive timeout,
// is closed; the server holds at most get_max_connections() connections,
// and when a new one would pass that, the oldest of those still waiting
// for their request is closed, so that clients that open connections and
// send nothing cannot keep others out; and each request has a time limit
// (from the time it was read to the last byte sent, waiting for the store
// included) and an answer limit, set by setRequestLimits before the server
// starts. A request stops when its client goes, and stop() cancels the
// running ones.
//
// ShellSPARQLEndPoint serves the shell's active store. It listens on
// 127.0.0.1 unless its owner names another address.
//
// Threading: requests run on the server's connection threads, concurrently
// with one another and with the shell thread; each holds its store with a
// DataStoreQueryHold on the slot that getDataStoreSlot returns (shared for
// a concurrent store, exclusively otherwise), which gives up at the
// request's time limit or when the endpoint stops. The object is
// configured, started and stopped by one thread. A subclass stops the
// server in its destructor, before its own members go, because requests
// call getDataStoreSlot until the server has stopped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <dlib/server.h>

#include "shell/SPARQLProtocol.h"
#include "storage/DataStoreHolds.h"
#include "util/Unmovable.h"

class Shell;

class SPARQLEndPoint : public dlib::server_http {

public:

    // What one request asks for.
    struct Request {
        std::string m_queryText;
        ResultFormatChoice m_formatChoice;
    };

    // Where the answer to one request goes: an HTTP response, or memory.
    class ResponseSink {

    public:

        virtual ~ResponseSink() = default;

        // Requires: !isCommitted(). Sets the status and the content type
        // and drops the body written so far.
        virtual void restart(unsigned short statusCode, const std::string& statusText, const std::string& contentType) = 0;

        virtual std::ostream& getBody() = 0;

        // True once bytes of the response went out.
        virtual bool isCommitted() const = 0;

        // Ends the response as complete.
        virtual void finish() = 0;

        // Ends a committed response as incomplete.
        virtual void abort() = 0;

        // Why the client can no longer be written to; empty while it can.
        virtual const std::string& getFailure() const = 0;

        // True when the client has gone; does not block.
        virtual bool isClientGone() const = 0;

    };

    // One answered request, as answer kept it in memory.
    struct Response {
        unsigned short statusCode;
        std::string statusText;
        std::string contentType;
        std::string body;
    };

    static constexpr size_t MAXIMUM_QUERY_TEXT_LENGTH = 1048576;

    // The limits of one request; 0 is no limit.
    struct RequestLimits {
        uint64_t m_timeLimitMilliseconds;
        uint64_t m_answerLimit;
    };

    static constexpr RequestLimits DEFAULT_REQUEST_LIMITS{ 30000, 1000000 };

    // The server with the library's defaults; it listens on no port yet.
    SPARQLEndPoint();

    ~SPARQLEndPoint() override;

    // Requires: the server has not started.
    void setRequestLimits(const RequestLimits& requestLimits) noexcept { m_requestLimits = requestLimits; }

    const RequestLimits& getRequestLimits() const noexcept { return m_requestLimits; }

    // Requires: the server has not started. Replaces HTTPConnection's
    // timeouts (milliseconds, above 0 and below 2000000), for tests that
    // cannot wait that long.
    void setConnectionTimeouts(long idleTimeoutMilliseconds, long receiveTimeoutMilliseconds) noexcept {
        m_idleTimeoutMilliseconds = idleTimeoutMilliseconds;
        m_receiveTimeoutMilliseconds = receiveTimeoutMilliseconds;
    }

    // Requires: the server has not started. Replaces the longest answer
    // sent to an HTTP/1.0 client (HTTPConnection.h), for tests that would
    // otherwise need answers of that size.
    void setWholeResponseLimit(size_t wholeResponseLimit) noexcept { m_wholeResponseLimit = wholeResponseLimit; }

    // Cancels the running requests and stops the server, waiting for its
    // threads.
    void stop();

    // The port the server listens on once start_async has returned: the one
    // set, or for port 0 the one the system chose, which the server learns
    // on its own thread; waits for that at most LISTENING_PORT_TIMEOUT_MS
    // and gives 0 when it does not come.
    int waitForListeningPort();

    static constexpr long LISTENING_PORT_TIMEOUT_MS = 30000;

    // Answers the request into the sink, under the request limits. Any
    // thread; throws nothing.
    void answer(const Request& request, ResponseSink& responseSink) const noexcept;

    // The same kept in memory, with the output value as the only one.
    Response answer(const std::string& queryText, const std::string& formatName) const;

protected:

    // The slot whose store a request queries, or null when there is none.
    virtual DataStoreSlot* getDataStoreSlot() const = 0;

private:

    // Serves one connection: reads the request with time limits, answers
    // it and streams the response. Nothing leaves it.
    void on_connect(dlib::connection& connection) override;

    // dlib's reading of a request, which on_connect(connection) replaces;
    // kept so that the server's interface stays whole.
    void on_connect(std::istream& input, std::ostream& output, const std::string& foreignIP, const std::string& localIP, unsigned short foreignPort, unsigned short localPort, dlib::uint64 connectionID) override;

    const std::string on_request(const dlib::incoming_things& incoming, dlib::outgoing_things& outgoing) override;

    void on_listening_port_assigned() override;

    void serveConnection(dlib::connection& connection);

    // A connection of the server as the endpoint keeps count of it.
    class HeldConnection;

    struct WaitingConnection {
        dlib::connection* m_connection;
        bool m_closed;                      // shut down to make room
    };

    std::mutex m_listeningPortMutex;
    std::condition_variable m_listeningPortAssigned;
    bool m_listeningPortKnown;              // guarded by m_listeningPortMutex
    RequestLimits m_requestLimits;          // immutable while the server runs
    long m_idleTimeoutMilliseconds;         // immutable while the server runs
    long m_receiveTimeoutMilliseconds;      // immutable while the server runs
    size_t m_wholeResponseLimit;            // immutable while the server runs
    std::atomic<bool> m_stopping;           // set by stop(); read by requests
    std::mutex m_connectionsMutex;
    size_t m_numberOfConnections;                           // guarded by m_connectionsMutex
    std::list<WaitingConnection> m_waitingConnections;      // oldest first; guarded by m_connectionsMutex

};

class ShellSPARQLEndPoint : public SPARQLEndPoint {

public:

    static constexpr char DEFAULT_LISTENING_ADDRESS[] = "127.0.0.1";

    // Serves the shell's active store; the shell outlives the endpoint.
    explicit ShellSPARQLEndPoint(Shell& shell);

    // Stops the server, cancelling the requests in progress.
    ~ShellSPARQLEndPoint() override;

protected:

    DataStoreSlot* getDataStoreSlot() const override;

private:

    Shell& m_shell;

};

#endif // ZARVO_SHELL_SPARQLENDPOINT_H
