#ifndef ZARVO_SHELL_ENDPOINT_SPARQLENDPOINT_H
#define ZARVO_SHELL_ENDPOINT_SPARQLENDPOINT_H

// SPARQLEndPoint: answers SPARQL SELECT queries over HTTP on its HTTP
// server (HTTPServer.h), which listens, watches each connection until the
// head of its request has come, and then serves it on a thread of a bounded
// pool; the endpoint reads the request (HTTPConnection reads it, its body
// as it arrives) and streams the response itself, with a time limit on
// every wait (HTTPConnection.h).
//
// A request of any path carries the query text as the parameter "query"
// (in the URL's query string, in a form body, or as the whole body of a
// POST of type application/sparql-query; a body comes with its length or
// in chunks), and one query only (a request of more is refused), and
// chooses the result format by the parameter "output" or "format" or by
// the Accept header (SPARQLProtocol.h). The answer is
// the result document with the format's media type and status 200, written
// as the answers are produced (HTTPConnection.h: whole for HTTP/1.0, in
// chunks for HTTP/1.1; the head alone for HEAD). A failure before anything
// was sent is answered with one plain-text message: 415 for a body of a
// type that carries no query, 406 when Accept allows no format, 501 for a
// body of a transfer coding other than chunked, 414 for a URL that is too
// long, 431 for fields of the head that are too long, and otherwise a
// status by the kind of the failure
// (util/RDFStoreException.h): 400 for a failure of the request, 503 when
// resources ran out (memory, disk, address space, the dictionary's room),
// the time limit passed or the endpoint stops, and 500 for a fault of the
// server. When not even the message can be made, the ready answer, 503
// "Memory exhausted.", goes out, which needs no memory. A failure after the
// document has begun to go out cuts the response short (no closing chunk),
// which every HTTP/1.1 client sees as incomplete; one that the time or
// answer limit caused is reported (reportCutAnswer), since the client cannot
// be told why.
//
// Every request takes three steps (answer): prepare parses its query with
// no prefixes bound, holds the store that getDataStoreSlot gives and
// chooses the result format; compile builds the plan with the compiler's
// default options but two: the request is the plan's monitor, which ends
// it when the endpoint stops, the time is up or the client has gone, and
// constants that the store's dictionary does not hold are not added to it:
// those that only stand in triple patterns match nothing, and those whose
// values are used are values of the query's own, as what its expressions
// make is (querying/MadeValues.h), so that a request leaves nothing in the
// store;
// stream writes the answers of the compiled query's answer variables, each
// as many times as its multiplicity says, the query's answers being a
// multiset. Error bodies carry the exception's messages and causes, not
// where they were thrown.
//
// Limits that protect the server, each given by EndPointOptions: a query
// text longer than the longest one is refused (the parser bounds nesting);
// a URL longer than the longest one, which the reader does not read, gets
// 414 (a longer query goes in the body of a POST), and a field line of the
// head that is longer (or Accept fields that are longer together) gets 431;
// a body longer than the longest one is refused, and so are more
// parameters or media ranges than a request may have; a connection that
// sends or accepts nothing for the idle timeout, or whose request has not
// arrived within the receive timeout, is closed (told so with 400 when it
// sent part of a request); the server holds at most
// the maximum number of connections (fewer under a low open-file limit),
// closing one that waits for bytes of its request, or else one whose client
// takes no more of its answer, to make room, a connection holds no thread
// while its request arrives (but for a long body) or while it is closed,
// requests that have come whole take a thread before slow bodies, the
// pool is bounded under an address-space limit
// but keeps a few threads, and its threads end when they have been idle for
// a while (HTTPServer.h); a connection that found no thread free within the
// receive timeout (the system would start no more) gets 503 unread, and
// while connections so wait, a request that has not arrived within the
// shortage receive timeout gets 503 and gives its thread up; no thread
// waits for a client to take its answer: the answers held for their
// clients (whole for HTTP/1.0 clients, what the others have not taken yet,
// which the server sends from its listener) together take at most their
// memory (by default a quarter of the memory the process may use), within
// the process's budget, an HTTP/1.0 answer that does not fit gets 503
// "Memory exhausted.", and one whose unsent rest would pass the whole
// response limit or the memory is cut, as at a limit (reportCutAnswer);
// the requests being read or served together take at most
// theirs (another quarter), each charged what it holds as it grows (its
// head as it arrives, its body, the parameters decoded from its URL and
// its form, the last two in memory that goes back to the system when the
// request ends), and one that does not fit gets 503 "Memory exhausted."
// too; and each request has a time limit (from the time it was read to the
// last byte sent, waiting for the store included) and an answer limit. A
// request stops when its client goes, and stop() cancels the running ones,
// each of which is answered 503 with the reason while nothing of its
// answer went out.
//
// Threading: requests run on the server's connection threads, concurrently
// with one another and with the owner's thread; each holds its store with a
// DataStoreQueryHold on the slot that getDataStoreSlot returns (shared for
// a concurrent store, exclusively otherwise), which gives up at the
// request's time limit or when the endpoint stops, and lets it go before it
// reports a cut answer. The object is started and stopped by one thread.
// A subclass stops the server in its destructor, before its own members
// go, because requests call getDataStoreSlot, reportCutAnswer and
// describeCutAnswer until the server has stopped.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "shell/endpoint/EndPointOptions.h"
#include "shell/endpoint/HTTPConnection.h"
#include "shell/endpoint/HTTPServer.h"
#include "shell/endpoint/SPARQLProtocol.h"
#include "storage/DataStoreHolds.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"

class SPARQLEndPoint : public HTTPServer {

public:

    // What one request asks for, and from where.
    struct Request {
        std::string_view m_queryText;       // borrowed: it lies in what the request was read into, which outlives the answer
        ResultFormatChoice m_formatChoice;
        std::string m_clientAddress;        // empty for a request that came by no connection
        unsigned short m_clientPort = 0;
    };

    // The limit at which an answer that had begun to go out was cut.
    enum class CutLimit : uint8_t {
        TIME_LIMIT = 0,
        ANSWER_LIMIT = 1,
        HELD_TOO_MUCH = 2   // its client did not take it as it went out, and more than may be held for it was left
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

        // Ends a committed response as incomplete; with sendWritten, after
        // sending what was written.
        virtual void abort(bool sendWritten = false) = 0;

        // Why the client can no longer be written to; empty while it can.
        virtual std::string getFailure() const = 0;

        // The kind of that failure.
        virtual FailureKind getFailureKind() const = 0;

        // True iff bytes of the response could not go out before the
        // request's time limit.
        virtual bool hasMissedDeadline() const = 0;

        // True iff bytes of the response could not go out because its
        // client had not taken so much that the rest could not be held for
        // it (HTTPConnection.h).
        virtual bool hasHeldTooMuch() const = 0;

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

    // The server with the options; it listens once started.
    explicit SPARQLEndPoint(const EndPointOptions& options);

    ~SPARQLEndPoint() override;

    // Answers the request into the sink: prepares, compiles and streams it
    // (the contract at the top), under the request limits. Any thread;
    // throws nothing.
    void answer(const Request& request, ResponseSink& responseSink) const noexcept;

    // The same kept in memory, with the output value as the only one.
    Response answer(const std::string& queryText, const std::string& formatName) const;

protected:

    // The slot whose store a request queries, or null when there is none.
    virtual DataStoreSlot* getDataStoreSlot() const = 0;

    // The answer to the request was cut at the limit after that many
    // answers, which its client sees only as an incomplete response. Runs on
    // the request's thread, holding no store; does nothing by default.
    virtual void reportCutAnswer(const Request& request, CutLimit limit, uint64_t numberOfAnswers) const noexcept;

    // The report of such a cut, made before it may happen: that of an
    // answer whose client has not taken it when its thread is done, which
    // the server cuts if its time limit passes before it has gone out
    // (HTTPServer.h reports it). Empty, the default, for none; may throw
    // bad_alloc.
    virtual std::string describeCutAnswer(const Request& request, CutLimit limit, uint64_t numberOfAnswers) const;

private:

    // Reads the request with time limits, answers it and streams the
    // response; when nothing went out for a request that wanted an answer,
    // sends the ready one.
    void serveConnection(Connection& connection) override;

    // Does the work of serveConnection; returns false for a connection that
    // is closed without a word (it sent nothing, or was closed to make room).
    bool serveRequest(Connection& connection, HTTPConnection& httpConnection);

    // As answer; returns the number of answers that went to the sink.
    uint64_t answerCounting(const Request& request, ResponseSink& responseSink) const noexcept;

};

#endif // ZARVO_SHELL_ENDPOINT_SPARQLENDPOINT_H
