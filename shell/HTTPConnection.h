#ifndef ZARVO_SHELL_HTTPCONNECTION_H
#define ZARVO_SHELL_HTTPCONNECTION_H

// The SPARQL endpoint's side of one connection of dlib's HTTP server, with
// the time limits that dlib's own streams lack.
//
// HTTPConnection reads the request through an input stream that gives up
// when no byte arrives for the idle timeout or the whole request has not
// arrived within the receive timeout, tells whether the client has gone
// (closed its side, or the connection failed), and sends bytes, waiting at
// most the idle timeout for the client to accept each part and never past
// a deadline.
//
// HTTPResponseWriter is one response: while nothing has been sent, the
// status and the body may still be replaced (a failure answered instead of
// a document). For an HTTP/1.1 request the body is buffered up to
// BUFFER_SIZE bytes: a response that ends within the buffer is sent whole
// with its length, a longer one as it is written, in chunks, so that a
// response cut short is seen as incomplete. An HTTP/1.0 client cannot tell
// a cut response from a whole one, so it is sent only whole, with its
// length: its body is buffered up to WHOLE_RESPONSE_LIMIT bytes, and a
// longer one fails the response (getFailure says why) before anything went
// out. The response to a HEAD request is the head alone. Every response
// closes the connection.
//
// Threading: both belong to the connection's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "util/Unmovable.h"

namespace dlib {
    class connection;
}

class HTTPConnection : private Unmovable {

public:

    using Deadline = std::chrono::steady_clock::time_point;

    // A connection that delivers or accepts no byte for this long ends.
    static constexpr long IDLE_TIMEOUT_MS = 10000;

    // The whole request must have arrived within this time.
    static constexpr long RECEIVE_TIMEOUT_MS = 30000;

    // The timeouts are in milliseconds, greater than 0 and below 2000000.
    HTTPConnection(dlib::connection& connection, long idleTimeoutMilliseconds, long receiveTimeoutMilliseconds);

    ~HTTPConnection();

    // The request's bytes; the stream ends at the end of the connection, at
    // an error or at a timeout.
    std::istream& getInput() noexcept { return m_input; }

    bool hasReceivedAnything() const noexcept { return m_receivedAnything; }

    // True iff reading stopped at a timeout.
    bool hasTimedOut() const noexcept { return m_timedOut; }

    // True iff the client has closed its side of the connection or the
    // connection has failed; does not block.
    bool isClientGone() const noexcept;

    // Sends the bytes; false, with the reason in getSendFailure(), when the
    // client does not take them (it has gone, or accepts nothing for the
    // idle timeout) or the deadline passes first. Nothing is sent after a
    // failure.
    bool send(const char* data, size_t size, Deadline deadline);

    // Empty while sending works.
    const std::string& getSendFailure() const noexcept { return m_sendFailure; }

    // True iff the last failure was the deadline.
    bool hasMissedDeadline() const noexcept { return m_missedDeadline; }

private:

    class InputBuffer : public std::streambuf {

    public:

        explicit InputBuffer(HTTPConnection& owner) : m_owner(owner) {
        }

    protected:

        int_type underflow() override;

    private:

        HTTPConnection& m_owner;
        char m_buffer[4096];

    };

    dlib::connection& m_connection;
    const long m_idleTimeoutMilliseconds;
    const Deadline m_receiveDeadline;
    InputBuffer m_inputBuffer;
    std::istream m_input;
    bool m_receivedAnything;
    bool m_timedOut;
    std::string m_sendFailure;
    bool m_missedDeadline;

};

class HTTPResponseWriter : private Unmovable {

public:

    static constexpr size_t BUFFER_SIZE = 65536;

    // The longest body sent to an HTTP/1.0 client, unless the constructor
    // is given another limit.
    static constexpr size_t WHOLE_RESPONSE_LIMIT = 16 * 1024 * 1024;

    // A response to a request of the protocol ("HTTP/1.1", "HTTP/1.0"),
    // sent by the deadline (Deadline::max() for none), with the body unless
    // headOnly (a HEAD request). Starts as 200 "OK" without a content type.
    // wholeResponseLimit is at least BUFFER_SIZE and at most INT_MAX.
    HTTPResponseWriter(HTTPConnection& connection, const std::string& protocol, bool headOnly, HTTPConnection::Deadline deadline, size_t wholeResponseLimit = WHOLE_RESPONSE_LIMIT);

    ~HTTPResponseWriter();

    void setDeadline(HTTPConnection::Deadline deadline) noexcept { m_deadline = deadline; }

    // Requires: !isCommitted(). Replaces the status, and drops the body
    // written so far and a failure to buffer it.
    void restart(unsigned short statusCode, const std::string& statusText, const std::string& contentType);

    std::ostream& getBody() noexcept { return m_body; }

    // True once bytes went to the client: the status is fixed then.
    bool isCommitted() const noexcept { return m_committed; }

    // Sends what is left and ends the response as complete.
    void finish();

    // Ends a committed response so that the client can tell it is
    // incomplete (no closing chunk); an uncommitted one is dropped.
    void abort() noexcept;

    // Why the body can no longer be written (too long to be sent whole, or
    // the client does not take it); empty while it can.
    const std::string& getFailure() const noexcept { return m_bufferFailure.empty() ? m_connection.getSendFailure() : m_bufferFailure; }

    // True once a HEAD request's head went out: nothing more is sent.
    bool isHeadSent() const noexcept { return m_headOnly && m_committed; }

    HTTPConnection& getConnection() const noexcept { return m_connection; }

private:

    class BodyBuffer : public std::streambuf {

    public:

        explicit BodyBuffer(HTTPResponseWriter& owner);

        void reset() noexcept { setp(m_buffer.data(), m_buffer.data() + m_buffer.size()); }

        // Doubles the buffer, keeping what it holds, up to the size; false
        // when it has that size already.
        bool grow(size_t maximumSize);

        size_t getSize() const noexcept { return static_cast<size_t>(pptr() - pbase()); }

        const char* getData() const noexcept { return pbase(); }

    protected:

        int_type overflow(int_type character) override;

        std::streamsize xsputn(const char* data, std::streamsize size) override;

    private:

        HTTPResponseWriter& m_owner;
        std::vector<char> m_buffer;

    };

    // Makes room in the full buffer: for HTTP/1.1 by sending what it holds
    // (committing the response first), for HTTP/1.0 by growing it. False
    // when there is no room: the connection failed, or the body is longer
    // than an HTTP/1.0 response may be.
    bool makeRoom();

    // Sends the buffered bytes (committing the response first); false when
    // the connection failed.
    bool sendBuffered();

    std::string getHead(bool withLength, size_t contentLength) const;

    HTTPConnection& m_connection;
    const bool m_chunked;                   // HTTP/1.1 request; else the response is sent whole
    const bool m_headOnly;                  // HEAD request: no body is sent
    const size_t m_wholeResponseLimit;      // the longest body for HTTP/1.0
    const std::string m_protocol;
    HTTPConnection::Deadline m_deadline;
    unsigned short m_statusCode;
    std::string m_statusText;
    std::string m_contentType;
    BodyBuffer m_bodyBuffer;
    std::ostream m_body;
    bool m_committed;
    bool m_ended;
    std::string m_bufferFailure;            // the HTTP/1.0 body grew beyond m_wholeResponseLimit

};

#endif // ZARVO_SHELL_HTTPCONNECTION_H
