#ifndef ZARVO_SHELL_ENDPOINT_HTTPCONNECTION_H
#define ZARVO_SHELL_ENDPOINT_HTTPCONNECTION_H

// The SPARQL endpoint's side of one connection of its HTTP server
// (HTTPServer.h), with time limits on every wait.
//
// HTTPConnection reads the request (readRequest: its head, then the body
// that its Content-Length or its chunks frame; first the bytes that the
// server read of it while it arrived) through an input that gives
// up when no byte arrives for the idle timeout, the whole request has not
// arrived by the receive deadline (the receive timeout after the connection
// was made, or the time its maker gives; the bytes that had arrived when a
// deadline passed are still read, and no more), the server stops (its stop
// event is set), or other connections wait for a thread that the system
// will not start (its shortage event is set) and the request has had the
// shortage timeout to arrive. The head is read as RFC 9112 has it, refusing what
// could be read two ways: a field line that begins with a blank (an
// obsolete folding) or whose name is not a token (a blank before the
// colon, say), conflicting lengths, a length with chunks. A request of
// HTTP/1.1 that expects "100-continue" is told "100 Continue" before its
// body is read; one refused from its head alone gets its final status
// without it. While the input waits for bytes, the connection's awaiting
// flag (given to the constructor) is set, so that its server knows it may
// close the connection to make room. It tells whether the client has gone
// (closed its side, or the connection failed), and sends bytes without
// ever waiting for its client: what the socket does not take at once is
// held (HeldOutput.h, given to the constructor) and goes out as the client
// takes it, from this thread as it sends more and from the server's
// listener once the thread is done (HTTPServer.h), so that neither a
// thread nor the store that its request holds waits for a client that
// reads slowly or not at all; a response whose held bytes would pass what
// may be held fails (hasHeldTooMuch), and its writer cuts it. Without a
// held output, bytes go through the one bounded write
// (util/BoundedWrite.h), giving up when the client makes no progress for
// the idle timeout (a client that reads slowly but steadily is served),
// never waiting past a deadline; so does the interim "100 Continue", which
// a client awaits before it sends more.
// Sending allocates nothing but the held bytes' memory, so that a ready
// answer can go out when memory has run out.
//
// HTTPResponseWriter is one response: while nothing has been sent, the
// status and the body may still be replaced (a failure answered instead of
// a document). For an HTTP/1.1 request the body is buffered up to
// BUFFER_SIZE bytes: a response that ends within the buffer is sent whole
// with its length, a longer one as it is written, in chunks, so that a
// response cut short is seen as incomplete. An HTTP/1.0 client cannot tell
// a cut response from a whole one, so it is sent only whole, with its
// length: its body is buffered up to the whole response limit, and a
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
// What the client has not taken of a response is held in the held output,
// charged to its own budget (HeldOutput.h), the whole HTTP/1.0 body taken
// over where it lies.
//
// What a request holds is charged to the requests' budget as it grows:
// the bytes of its head as they are read (chargeHeadTo), or as the server
// read them before the reader took them (takeReceived), and its body,
// which grows in a RequestBuffer as its bytes arrive, so that a head that
// declares a long body holds no more than what came, and which goes back to
// the system when the request ends. A request that the budget refuses ends
// its input as the end of the connection would, and isRefusedForMemory says
// so. The head's charge is given back when the connection ends.
//
// Threading: both belong to the connection's thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "shell/endpoint/EndPointOptions.h"
#include "shell/endpoint/HeldOutput.h"
#include "shell/endpoint/RequestBuffer.h"
#include "util/ChargedText.h"
#include "util/EventDescriptor.h"
#include "util/MemoryCharge.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/RDFStoreException.h"
#include "util/Socket.h"
#include "util/Unmovable.h"

// The text of HTTP heads and forms: blanks are spaces and tabs, and names
// and tokens compare ignoring ASCII letter case.
std::string_view trimHTTPBlanks(std::string_view text) noexcept;

std::string toLowerCaseASCII(std::string_view text);

// True iff the text is the name (in lower case) but for the letter case of
// ASCII letters.
bool equalsIgnoringASCIICase(std::string_view text, std::string_view name) noexcept;

// The value of a hexadecimal digit; -1 for any other character.
int getHexadecimalDigitValue(char character) noexcept;

// What the bytes of a request that have come show, looked at as they come
// (each once, so that a head that comes in many small parts costs no more
// than one that comes at once): the server keeps a connection on its
// listener until they show a request that the reader below reads, or
// refuses, without waiting for its client (HTTPServer.h), or whose body the
// reader must take as it comes.
class RequestArrival {

public:

    enum class State : uint8_t {
        ARRIVING = 0,       // the reader would wait for more
        WHOLE = 1,          // the head has come, and the body that its Content-Length declares
        BODY_TO_COME = 2,   // the head has come; its body comes after "100 Continue", in chunks, or is longer than the watched length
        UNREADABLE = 3      // the reader refuses the request from what has come (a first line that is no request line, a line longer than it reads, a field line that is folded or no field, Accept fields longer together than a line, a Content-Length that is no number or two that differ)
    };

    // The reader refuses a request line longer than maximumRequestLineLength
    // bytes (one of the longest target) and a field line longer than
    // maximumFieldLineLength, without their line ends, as soon as what came
    // of the line shows it; a body declared by a Content-Length of at most
    // maximumWatchedBodyLength bytes is awaited with the head.
    RequestArrival(size_t maximumRequestLineLength, size_t maximumFieldLineLength, uint64_t maximumWatchedBodyLength) noexcept;

    // Requires: received begins with what the last call was given. Looks at
    // the bytes that came since, and returns what all of them show.
    State look(std::string_view received) noexcept;

    State getState() const noexcept { return m_state; }

private:

    // What a line of the head's fields says of the body's framing.
    void lookAtField(std::string_view line) noexcept;

    size_t m_maximumRequestLineLength;
    size_t m_maximumFieldLineLength;
    uint64_t m_maximumWatchedBodyLength;
    State m_state;
    size_t m_lineStart;             // where the first line not yet looked at begins
    size_t m_searchFrom;            // where its line feed is looked for
    size_t m_numberOfEmptyLines;    // before the request line
    bool m_inFields;                // the request line has come
    bool m_bodyFramedOtherwise;     // chunks, or "100 Continue" expected
    bool m_hasContentLength;
    uint64_t m_contentLength;
    bool m_hasAccept;
    size_t m_acceptLength;          // of the Accept fields joined, as the reader joins them
    size_t m_bodyEnd;               // where the awaited body ends; 0 while the head arrives

};

// One request as the connection read it: what the endpoint uses of its
// head, and its body without the framing of chunks.
struct HTTPRequest {

    // The body is charged to the memory manager, which outlives the request.
    explicit HTTPRequest(MemoryManager& bodyMemory) noexcept : m_body(bodyMemory) {
    }

    std::string m_method;           // as sent, in any letter case
    std::string m_target;           // the request target: the path and any query string
    std::string m_protocol;         // "HTTP/1.0", "HTTP/1.1", ...
    std::string m_contentType;      // the first Content-Type field; empty when there is none
    std::string m_accept;           // the Accept fields, joined by ", "
    bool m_hasAccept = false;
    std::string m_transferCoding;   // the first transfer coding other than chunked, when one was refused
    RequestBuffer m_body;

};

// Why a request could not be read; the connection's flags (timeout, stop,
// memory, shortage) say why its input ended early.
enum class HTTPRequestFault : uint8_t {
    NONE = 0,
    MALFORMED = 1,                  // not an HTTP request, or it ends before its head or body is whole
    TARGET_TOO_LONG = 2,            // the request target is longer than the longest field
    INVALID_CONTENT_LENGTH = 3,     // a Content-Length that is not a number, or two that differ
    BODY_TOO_LONG = 4,              // a body longer than the longest one read
    LENGTH_AND_CHUNKS = 5,          // both a Content-Length and a Transfer-Encoding: no one length
    UNSUPPORTED_TRANSFER_CODING = 6,// a transfer coding other than chunked (m_transferCoding)
    MALFORMED_CHUNKS = 7,           // the chunks do not frame a body, or end before the last one
    FIELD_TOO_LONG = 8,             // a field line of the head is longer than the longest field
    ACCEPT_TOO_LONG = 9,            // the Accept fields together are longer than the longest field
    FOLDED_FIELD = 10,              // a field line begins with a blank: an obsolete folding of the line before
    MALFORMED_FIELD = 11            // a field line is not a name (a token), a colon and a value
};

class HTTPConnection : private Unmovable {

public:

    using Deadline = std::chrono::steady_clock::time_point;

    // A connected socket, which the caller closes and which outlives the
    // connection; an event that is set when reading should stop, and one
    // that is set while other connections wait for a thread (each may be
    // null for none); the options give the timeouts and outlive the
    // connection. The awaiting flag (null for none), which outlives the
    // connection too, is set while the input waits for bytes of the
    // request. The whole request must arrive within the receive timeout.
    HTTPConnection(Socket& socket, const EventDescriptor* stopEvent, const EventDescriptor* shortageEvent, const EndPointOptions& options, std::atomic<bool>* awaitingBytes = nullptr);

    // As above, with the time by which the whole request must arrive, and
    // the held output of the connection (null for none), which outlives the
    // connection. Bytes that had arrived by the deadline are still read,
    // and no more, so that a deadline that has passed already (a head that
    // stopped arriving before a thread took it) has its reader read what
    // came and then stop.
    HTTPConnection(Socket& socket, const EventDescriptor* stopEvent, const EventDescriptor* shortageEvent, const EndPointOptions& options, std::atomic<bool>* awaitingBytes, Deadline receiveDeadline, HeldOutput* heldOutput = nullptr);

    ~HTTPConnection();

    // Requires: nothing has been read. Reads the request: its head, whose
    // request target and fields are each at most maximumFieldLength bytes
    // long, and its body, at most maximumBodyLength bytes. Returns NONE once
    // the request is whole; otherwise what was wrong with it, or MALFORMED
    // when the input ended first (hasTimedOut, wasStopped, isRefusedForMemory
    // and hasGivenUpForShortage tell why).
    HTTPRequestFault readRequest(HTTPRequest& request, size_t maximumFieldLength, uint64_t maximumBodyLength);

    bool hasReceivedAnything() const noexcept { return m_receivedAnything; }

    // True iff reading stopped at a timeout.
    bool hasTimedOut() const noexcept { return m_timedOut; }

    // True iff reading stopped because the stop event was set.
    bool wasStopped() const noexcept { return m_stopped; }

    // True iff reading stopped because other connections waited for a
    // thread once the request had had its shortage timeout to arrive.
    bool hasGivenUpForShortage() const noexcept { return m_gaveUpForShortage; }

    // Requires: nothing has been read. Each byte of the request's head is
    // charged to the memory manager, which outlives the connection, as it
    // is read, until the connection ends.
    void chargeHeadTo(MemoryManager& memory) noexcept { m_headCharge.emplace(memory); }

    // Requires: the head is charged (chargeHeadTo), nothing has been read,
    // and the bytes, which came from the socket before (the server read
    // them while the request arrived), are charged to the head's memory
    // manager; the text outlives the connection. The reader reads them
    // first, and then releases the text: of its charge, the bytes that were
    // the head's stay charged until the connection ends, as the head's
    // bytes do, and the rest goes back with the text's buffer.
    void takeReceived(ChargedText& received) noexcept;

    // True iff bytes that the client sent after the request lie unread in
    // what the reader has taken from the socket.
    bool hasUnreadBytes() const noexcept { return m_inputBuffer.getAvailableSize() != 0; }

    // True iff reading stopped because a memory manager refused a charge
    // (of the head, or of the body's buffer).
    bool isRefusedForMemory() const noexcept { return m_refusedForMemory; }

    // True iff the client has closed its side of the connection or the
    // connection has failed; does not block.
    bool isClientGone() const noexcept;

    // Sends the bytes, holding what the socket does not take at once (the
    // contract at the top); false, with the reason in getSendFailure(), when
    // the client has gone or the held bytes would pass what may be held,
    // and, without a held output, when the client accepts nothing for the
    // idle timeout or the deadline passes first. Nothing is sent after a
    // failure. With more, the system may hold the bytes back until the next
    // send, so that a head and its body go out together.
    bool send(const char* data, size_t size, Deadline deadline, bool more = false) noexcept;

    // As send, for the bytes of the region up to size, which stays the
    // caller's unless its bytes are held: then the held output takes the
    // region over, with no copy (the region becomes null).
    bool sendRegion(std::unique_ptr<MemoryRegion<char>>& region, size_t size, Deadline deadline) noexcept;

    // True once any byte of a response went to the client (an interim
    // "100 Continue" does not count).
    bool hasSentAnything() const noexcept { return m_sentAnything; }

    // Why sending failed; empty while sending works.
    std::string getSendFailure() const;

    // True iff the last failure was the deadline.
    bool hasMissedDeadline() const noexcept { return m_sendFailure == SendFailure::DEADLINE; }

    // True iff sending failed because the bytes that the client had not
    // taken would pass what may be held for it.
    bool hasHeldTooMuch() const noexcept { return m_sendFailure == SendFailure::HELD_TOO_MUCH; }

private:

    enum class SendFailure : uint8_t {
        NONE = 0,
        CLIENT_GONE = 1,
        CONNECTION_FAILED = 2,
        CLIENT_IDLE = 3,
        DEADLINE = 4,
        HELD_TOO_MUCH = 5   // the client had not taken so much that the rest could not be held
    };

    // A line of the head, without its line feed and a carriage return
    // before it.
    enum class LineOutcome : uint8_t {
        READ = 0,
        TOO_LONG = 1,   // longer than the maximum; the line holds its first bytes
        CUT = 2         // the input ended first
    };

    // Reads a line; with chargeToHead, the bytes it takes are charged to
    // the head's budget, and a refused charge ends the input (CUT).
    LineOutcome readLine(std::string& line, size_t maximumLength, bool chargeToHead = false);

    // Appends size bytes of the body; false when the input ends first or
    // the body's buffer cannot take them (the request is then refused for
    // memory).
    bool readBodyBytes(RequestBuffer& body, uint64_t size);

    HTTPRequestFault readChunkedBody(RequestBuffer& body, size_t maximumFieldLength, uint64_t maximumBodyLength);

    // What readRequest does but for the release of the bytes taken by
    // takeReceived.
    HTTPRequestFault readHeadAndBody(HTTPRequest& request, size_t maximumFieldLength, uint64_t maximumBodyLength);

    // Charges the bytes of the head just read; false when the budget
    // refuses.
    bool chargeHead(size_t size) noexcept;

    // Once the bytes taken by takeReceived have been read (or the
    // connection ends): keeps the charge of those that were the head's and
    // gives back the others', with the bytes.
    void releaseReceived() noexcept;

    // Sends the bytes as send does, without counting them as a response's;
    // wroteAny tells whether any went out or are held. With a region (null
    // for none), the bytes are the region's, which the held output takes
    // over when it holds them.
    bool transmit(const char* data, size_t size, Deadline deadline, bool more, bool& wroteAny, std::unique_ptr<MemoryRegion<char>>* region = nullptr) noexcept;

    // Sends the bytes through the bounded write, waiting for the client
    // within the idle timeout and the deadline.
    bool transmitBounded(const char* data, size_t size, Deadline deadline, bool more, bool& wroteAny) noexcept;

    // Records the failure of a send; false.
    bool failSending(SendFailure failure) noexcept;

    class InputBuffer : public std::streambuf {

    public:

        explicit InputBuffer(HTTPConnection& owner) : m_owner(owner) {
        }

        // The bytes that have arrived and are not yet read.
        const char* getAvailableData() const noexcept { return gptr(); }

        size_t getAvailableSize() const noexcept { return static_cast<size_t>(egptr() - gptr()); }

        // Requires: size <= getAvailableSize(). Reads the bytes.
        void consume(size_t size) noexcept { gbump(static_cast<int>(size)); }

        // Requires: nothing has been read. The bytes are read first; they
        // outlive their reading.
        void showReceived(char* data, size_t size) noexcept {
            setg(data, data, data + size);
            m_inReceived = size != 0;
        }

        // True iff the bytes read last, and those available, are those of
        // showReceived.
        bool isInReceived() const noexcept { return m_inReceived; }

        // Reads nothing more of those bytes.
        void leaveReceived() noexcept {
            setg(m_buffer, m_buffer, m_buffer);
            m_inReceived = false;
        }

    protected:

        int_type underflow() override;

    private:

        HTTPConnection& m_owner;
        bool m_inReceived = false;
        char m_buffer[4096];

    };

    Socket& m_socket;                       // borrowed
    const EventDescriptor* const m_stopEvent;       // borrowed; null for none
    const EventDescriptor* const m_shortageEvent;   // borrowed; null for none
    const EndPointOptions& m_options;       // borrowed
    std::atomic<bool>* const m_awaitingBytes;   // borrowed; null for none
    HeldOutput* const m_heldOutput;         // borrowed; null for none
    const Deadline m_receiveDeadline;
    const Deadline m_shortageDeadline;      // the receive deadline while connections wait for a thread
    Deadline m_lastReceivedAt;
    bool m_deadlinePassed;                  // a deadline was seen to pass: only the bytes that had arrived then are read
    size_t m_bytesLeftAtDeadline;           // of those, the ones not yet read
    InputBuffer m_inputBuffer;
    bool m_receivedAnything;
    bool m_timedOut;
    bool m_stopped;
    bool m_gaveUpForShortage;
    std::optional<MemoryCharge> m_headCharge;   // made by chargeHeadTo; given back by the destructor
    ChargedText* m_received;                // borrowed: the bytes that takeReceived took, until they have been read; null when none
    uint64_t m_receivedHeadBytes;           // of them, those read as the head's so far
    bool m_refusedForMemory;
    bool m_sentAnything;
    SendFailure m_sendFailure;

};

class HTTPResponseWriter : private Unmovable {

public:

    static constexpr size_t BUFFER_SIZE = 65536;

    // A response to a request of the protocol ("HTTP/1.1", "HTTP/1.0"),
    // sent by the deadline (Deadline::max() for none), with the body unless
    // headOnly (a HEAD request). Starts as 200 "OK" without a content type.
    // A body sent whole grows beyond BUFFER_SIZE bytes under the memory
    // manager, which outlives the writer, up to wholeResponseLimit bytes
    // (EndPointOptions::m_wholeResponseLimit).
    HTTPResponseWriter(HTTPConnection& connection, const std::string& protocol, bool headOnly, HTTPConnection::Deadline deadline, MemoryManager& wholeResponseMemory, size_t wholeResponseLimit);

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
    // incomplete (no closing chunk); an uncommitted one is dropped. With
    // sendWritten, what the body holds is sent first, so that the client
    // has all that was written before the response was cut.
    void abort(bool sendWritten = false) noexcept;

    // Why the body can no longer be written (too long to be sent whole, no
    // memory to hold it whole, or the client does not take it); empty while
    // it can.
    std::string getFailure() const { return m_bufferFailure.empty() ? m_connection.getSendFailure() : m_bufferFailure; }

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

        // The region that holds a longer whole body, from its first byte;
        // null while the body lies in the buffer. Whoever takes it over
        // resets the body.
        std::unique_ptr<MemoryRegion<char>>& getRegion() noexcept { return m_region; }

    protected:

        int_type overflow(int_type character) override;

        std::streamsize xsputn(const char* data, std::streamsize size) override;

    private:

        HTTPResponseWriter& m_owner;
        MemoryManager& m_memoryManager;     // borrowed
        std::vector<char> m_buffer;
        std::unique_ptr<MemoryRegion<char>> m_region;   // while a whole body is longer than the buffer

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

#endif // ZARVO_SHELL_ENDPOINT_HTTPCONNECTION_H
