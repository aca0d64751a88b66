#ifndef ZARVO_SHELL_HTTPCONNECTION_H
#define ZARVO_SHELL_HTTPCONNECTION_H

// The SPARQL endpoint's side of one connection of its HTTP server
// (HTTPServer.h), with time limits on every wait.
//
// HTTPConnection reads the request through an input stream that gives up
// when no byte arrives for the idle timeout, the whole request has not
// arrived within the receive timeout, or the server stops (its stop
// descriptor becomes readable), tells whether the client has gone (closed
// its side, or the connection failed), and sends bytes, giving up when the
// client takes none of them for the idle timeout (a client that reads
// slowly but steadily is served) and never waiting past a deadline.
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
// Memory: the whole HTTP/1.0 body grows, beyond its first BUFFER_SIZE
// bytes, in a memory region charged to the memory manager the writer is
// given (the endpoint's budget for such answers, which counts against the
// process's budget as well), and given back as soon as the response is
// sent or replaced. Growth that the budget refuses fails the response as
// "Memory exhausted." before anything went out.
//
// The bytes of a request may be charged to a memory manager
// (chargeReceivedBytes): those of its head as they arrive, and, once the
// head is whole, the body that its Content-Length declares, which the
// request parser allocates at once. A request that the budget refuses ends
// its input as the end of the connection would, and isRefusedForMemory says
// so. The charge is given back when the connection ends.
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

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

class HTTPConnection : private Unmovable {

public:

    using Deadline = std::chrono::steady_clock::time_point;

    // A connection that delivers or accepts no byte for this long ends.
    static constexpr long IDLE_TIMEOUT_MS = 10000;

    // The whole request must have arrived within this time.
    static constexpr long RECEIVE_TIMEOUT_MS = 30000;

    // A connected socket, which the caller closes, and a descriptor that
    // becomes readable when reading should stop (-1 for none). The timeouts
    // are in milliseconds, greater than 0 and below 2000000.
    HTTPConnection(int socketDescriptor, int stopDescriptor, long idleTimeoutMilliseconds, long receiveTimeoutMilliseconds);

    ~HTTPConnection();

    // The request's bytes; the stream ends at the end of the connection, at
    // an error or at a timeout.
    std::istream& getInput() noexcept { return m_input; }

    bool hasReceivedAnything() const noexcept { return m_receivedAnything; }

    // True iff reading stopped at a timeout.
    bool hasTimedOut() const noexcept { return m_timedOut; }

    // True iff reading stopped because the stop descriptor became readable.
    bool wasStopped() const noexcept { return m_stopped; }

    // Requires: nothing has been read. Each byte of the request's head, and
    // of the body it declares (when that is at most maximumBodyLength bytes
    // long, else the parser refuses it unread), is charged bytesHeldPerByte
    // times to the memory manager, which outlives the connection, until the
    // connection ends.
    void chargeReceivedBytes(MemoryManager& memory, uint64_t bytesHeldPerByte, uint64_t maximumBodyLength) noexcept {
        m_requestMemory = &memory;
        m_bytesHeldPerByte = bytesHeldPerByte;
        m_maximumBodyLength = maximumBodyLength;
    }

    // True iff reading stopped because the memory manager refused a charge.
    bool isRefusedForMemory() const noexcept { return m_refusedForMemory; }

    // True iff the client has closed its side of the connection or the
    // connection has failed; does not block.
    bool isClientGone() const noexcept;

    // Sends the bytes; false, with the reason in getSendFailure(), when the
    // client does not take them (it has gone, or accepts nothing for the
    // idle timeout) or the deadline passes first. Nothing is sent after a
    // failure. With more, the system may hold the bytes back until the next
    // send, so that a head and its body go out together.
    bool send(const char* data, size_t size, Deadline deadline, bool more = false);

    // Empty while sending works.
    const std::string& getSendFailure() const noexcept { return m_sendFailure; }

    // True iff the last failure was the deadline.
    bool hasMissedDeadline() const noexcept { return m_missedDeadline; }

private:

    // Charges the bytes just received; false when the budget refuses.
    bool chargeReceived(const char* data, size_t size);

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

    const int m_socketDescriptor;
    const int m_stopDescriptor;
    const long m_idleTimeoutMilliseconds;
    const Deadline m_receiveDeadline;
    InputBuffer m_inputBuffer;
    std::istream m_input;
    bool m_receivedAnything;
    bool m_timedOut;
    bool m_stopped;
    MemoryManager* m_requestMemory;         // borrowed; null when received bytes are not charged
    uint64_t m_bytesHeldPerByte;
    uint64_t m_maximumBodyLength;
    uint64_t m_chargedBytes;                // given back by the destructor
    std::string m_head;                     // the head received so far, while it is not whole
    bool m_headComplete;
    bool m_refusedForMemory;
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
    // A body sent whole grows beyond BUFFER_SIZE bytes under the memory
    // manager, which outlives the writer. wholeResponseLimit is at least
    // BUFFER_SIZE and at most INT_MAX.
    HTTPResponseWriter(HTTPConnection& connection, const std::string& protocol, bool headOnly, HTTPConnection::Deadline deadline, MemoryManager& wholeResponseMemory, size_t wholeResponseLimit = WHOLE_RESPONSE_LIMIT);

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

    // Why the body can no longer be written (too long to be sent whole, no
    // memory to hold it whole, or the client does not take it); empty while
    // it can.
    const std::string& getFailure() const noexcept { return m_bufferFailure.empty() ? m_connection.getSendFailure() : m_bufferFailure; }

    // The kind of that failure: RESOURCES when memory ran out, INTERNAL
    // otherwise.
    FailureKind getFailureKind() const noexcept { return m_bufferFailure.empty() ? FailureKind::INTERNAL : m_bufferFailureKind; }

    // True once a HEAD request's head went out: nothing more is sent.
    bool isHeadSent() const noexcept { return m_headOnly && m_committed; }

    HTTPConnection& getConnection() const noexcept { return m_connection; }

private:

    // The body: the first BUFFER_SIZE bytes in a buffer of its own, and a
    // longer whole body in the region, which then holds all of it.
    class BodyBuffer : public std::streambuf {

    public:

        BodyBuffer(HTTPResponseWriter& owner, MemoryManager& memoryManager);

        // Empties the body and gives the region back.
        void reset() noexcept;

        enum GrowthOutcome {
            GROWN = 0,
            TOO_LONG = 1,           // the body has the maximum size already
            MEMORY_EXHAUSTED = 2    // the budget or the address space refused the growth
        };

        // Makes room for BUFFER_SIZE more bytes, keeping what the body
        // holds, up to the maximum size.
        GrowthOutcome grow(size_t maximumSize) noexcept;

        size_t getSize() const noexcept { return static_cast<size_t>(pptr() - pbase()); }

        const char* getData() const noexcept { return pbase(); }

    protected:

        int_type overflow(int_type character) override;

        std::streamsize xsputn(const char* data, std::streamsize size) override;

    private:

        HTTPResponseWriter& m_owner;
        std::vector<char> m_buffer;
        MemoryRegion<char> m_region;        // initialised while a whole body is longer than the buffer

    };

    // Makes room in the full buffer: for HTTP/1.1 by sending what it holds
    // (committing the response first), for HTTP/1.0 by growing it. False
    // when there is no room: the connection failed, the body is longer
    // than an HTTP/1.0 response may be, or there is no memory to hold it.
    bool makeRoom();

    // Sends the buffered bytes (committing the response first); false when
    // the connection failed.
    bool sendBuffered();

    std::string getHead(bool withLength, size_t contentLength) const;

    // A whole body grows in steps of 2^4 pages, which is BUFFER_SIZE with
    // pages of 4 KiB.
    static constexpr uint8_t WHOLE_BODY_COMMIT_STEP_LOG2 = 4;

    HTTPConnection& m_connection;
    MemoryManager& m_wholeResponseMemory;   // borrowed; charged for whole bodies longer than BUFFER_SIZE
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
    std::string m_bufferFailure;            // the HTTP/1.0 body could not grow: too long, or no memory
    FailureKind m_bufferFailureKind;        // of m_bufferFailure

};

#endif // ZARVO_SHELL_HTTPCONNECTION_H
