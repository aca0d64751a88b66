#ifndef ZARVO_SHELL_SPARQLENDPOINT_H
#define ZARVO_SHELL_SPARQLENDPOINT_H

// SPARQLEndPoint: answers SPARQL SELECT queries over HTTP on dlib's HTTP
// server, which does the listening, the connections, the parsing of
// requests and the framing of responses. A request of any path carries the
// parameters "query" (the query text) and "output" ("xml", "json", "csv"
// or "tsv"); the answer is the complete result document with the format's
// media type and status 200, or status 400 with one plain-text message.
//
// Every request parses its query with no prefixes bound and a logic factory
// of its own, compiles it for the store that getDataStore gives with the
// compiler's default options, and writes every answer as many times as its
// multiplicity says, the query's answers being a multiset. Constants that the store's dictionary does not hold and
// that only stand in triple patterns match nothing and are not added to the
// dictionary; constants whose values are used (VALUES rows, BIND and FILTER
// expressions, answers) are added as compilation adds them. Error bodies
// carry the exception's messages and causes, not where they were thrown.
// Query texts longer than MAXIMUM_QUERY_TEXT_LENGTH bytes are refused; the
// parser bounds nesting. A request that cannot be read gets a 4xx status.
//
// ShellSPARQLEndPoint serves the shell's active store. It listens on
// 127.0.0.1 unless its owner names another address.
//
// Threading: requests run on the server's connection threads, concurrently
// with one another and with the shell thread; each holds its store through
// the DataStoreAccess that getDataStore returns (ServiceQueryGuard for the
// shell), so the store is not changed, dropped or replaced under it. The
// object is started and stopped by one thread. A subclass stops the server
// (clear) in its destructor, before its own members go, because requests
// call getDataStore until the server has stopped.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <dlib/server.h>

#include "shell/Shell.h"
#include "util/Unmovable.h"

class DataStore;

class SPARQLEndPoint : public dlib::server_http {

public:

    // The store of one request and whatever keeps it usable while the
    // request runs; destroying it gives the store back.
    class DataStoreAccess : private Unmovable {

    public:

        virtual ~DataStoreAccess() = default;

        // Null when there is no store to query.
        virtual DataStore* getDataStore() const = 0;

    };

    // One answered request.
    struct Response {
        unsigned short statusCode;
        std::string statusText;
        std::string contentType;
        std::string body;
    };

    static constexpr size_t MAXIMUM_QUERY_TEXT_LENGTH = 1048576;

    // The server with the library's defaults; it listens on no port yet.
    SPARQLEndPoint();

    ~SPARQLEndPoint() override;

    // The port the server listens on once start_async has returned: the one
    // set, or for port 0 the one the system chose, which the server learns
    // on its own thread; waits for that at most LISTENING_PORT_TIMEOUT_MS
    // and gives 0 when it does not come.
    int waitForListeningPort();

    static constexpr long LISTENING_PORT_TIMEOUT_MS = 30000;

    // What a request with these parameters gets; on_request sends it. Any
    // thread; throws nothing but exceptions of other types than
    // RDFStoreException (such as std::bad_alloc).
    Response answer(const std::string& queryText, const std::string& formatName) const;

protected:

    // The store to query and its hold for one request.
    virtual std::unique_ptr<DataStoreAccess> getDataStore() const = 0;

private:

    // The server's own reading of a request, except that a request that
    // cannot be read (a body shorter than its length, for example) is the
    // client's fault and gets 400, not 500.
    void on_connect(std::istream& input, std::ostream& output, const std::string& foreignIP, const std::string& localIP, unsigned short foreignPort, unsigned short localPort, dlib::uint64 connectionID) override;

    const std::string on_request(const dlib::incoming_things& incoming, dlib::outgoing_things& outgoing) override;

    void on_listening_port_assigned() override;

    std::mutex m_listeningPortMutex;
    std::condition_variable m_listeningPortAssigned;
    bool m_listeningPortKnown;      // guarded by m_listeningPortMutex

};

class ShellSPARQLEndPoint : public SPARQLEndPoint {

public:

    static constexpr char DEFAULT_LISTENING_ADDRESS[] = "127.0.0.1";

    // Serves the shell's active store; the shell outlives the endpoint.
    explicit ShellSPARQLEndPoint(Shell& shell);

    // Stops the server, waiting for the requests in progress.
    ~ShellSPARQLEndPoint() override;

protected:

    std::unique_ptr<DataStoreAccess> getDataStore() const override;

private:

    Shell& m_shell;

};

#endif // ZARVO_SHELL_SPARQLENDPOINT_H
