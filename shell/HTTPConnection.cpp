/*
 * Reads a request from a socket and writes its answer back, with poll bounding each wait. Parsing
 * pulls bytes through InputBuffer::underflow, which charges them to the request's memory budget
 * before handing them on. Body text written to the response's stream collects in BodyBuffer; when
 * that is full, makeRoom either sends it as a chunk or grows it, depending on the protocol. The
 * first send commits the response, after which restart is no longer allowed, and finish or abort
 * ends it. A failed send stays recorded in the connection, so that later sends fail at once.
 */
#include "shell/HTTPConnection.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

    // Milliseconds from now until the deadline, at most the cap and at
    // least 0.
    long getMillisecondsUntil(HTTPConnection::Deadline deadline, long cap) {
        const HTTPConnection::Deadline now = std::chrono::steady_clock::now();
        if (deadline <= now)
            return 0;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The cast drops the fraction, so 1 is added: with 0.4 ms left the result is 1, and with
        // 2.7 ms it is 3. The result is thus 0 only when the deadline has passed, which the
        // callers rely on.
        return remaining < cap ? static_cast<long>(remaining) + 1 : cap;
    }

    // The bytes that the socket has not yet delivered to its peer; -1 when
    // unknown.
    int getQueuedBytes(int socketDescriptor) noexcept {
        int queued = 0;
        return ::ioctl(socketDescriptor, SIOCOUTQ, &queued) == 0 ? queued : -1;
    }

}

// ------------------------------------------------------------------------
// HTTPConnection

HTTPConnection::HTTPConnection(int socketDescriptor, int stopDescriptor, long idleTimeoutMilliseconds, long receiveTimeoutMilliseconds) :
    m_socketDescriptor(socketDescriptor),
    m_stopDescriptor(stopDescriptor),
    m_idleTimeoutMilliseconds(idleTimeoutMilliseconds),
    m_receiveDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(receiveTimeoutMilliseconds)),
    m_inputBuffer(*this),
    m_input(&m_inputBuffer),
    m_receivedAnything(false),
    m_timedOut(false),
    m_stopped(false),
    m_requestMemory(nullptr),
    m_bytesHeldPerByte(0),
    m_maximumBodyLength(0),
    m_chargedBytes(0),
    m_head(),
    m_headComplete(false),
    m_refusedForMemory(false),
    m_sendFailure(),
    m_missedDeadline(false)
{
}

HTTPConnection::~HTTPConnection() {
    // A nonzero charge implies that m_requestMemory is set, since chargeReceived returns before
    // charging when it is null.
    if (m_chargedBytes != 0)
        m_requestMemory->release(m_chargedBytes);
}

// Collects the head across calls until its blank line is found. If the first 300 bytes hold a head
// of 200 that declares a body of 500, the charge is 200 + 500 = 700, times m_bytesHeldPerByte. The
// 100 body bytes that came along are not counted separately, since the declared length covers
// them.
bool HTTPConnection::chargeReceived(const char* data, size_t size) {
    if (m_requestMemory == nullptr || m_headComplete)
        return true;
    const size_t previousSize = m_head.size();
    m_head.append(data, size);
    // The search starts 3 bytes back because the blank line may be split between two receives.
    // With 100 bytes held that end in "\r\n\r" and "\n" arriving, it is found at 97, and 97 + 4 -
    // 100 charges the 1 new byte.
    const size_t headEnd = m_head.find("\r\n\r\n", previousSize < 3 ? 0 : previousSize - 3);
    uint64_t charged = (headEnd == std::string::npos ? m_head.size() : headEnd + 4) - previousSize;
    if (headEnd != std::string::npos) {
        // Keeps the line end of the last field and drops the blank line. Lower case makes the
        // search below independent of how the client wrote the field name.
        m_head.resize(headEnd + 2);
        for (char& character : m_head)
            character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        const size_t field = m_head.find("\r\ncontent-length:");
        if (field != std::string::npos) {
            // 17 is the length of the text searched for, line break included. strtoull skips the
            // blanks before the number and stops at the line end after it.
            const uint64_t declared = std::strtoull(m_head.c_str() + field + 17, nullptr, 10);
            if (declared <= m_maximumBodyLength)
                charged += declared;
        }
        m_headComplete = true;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(m_head);
    }
    charged *= m_bytesHeldPerByte;
    if (!m_requestMemory->tryCharge(charged))
        return false;
    // Added only after the charge was granted, so that the destructor releases exactly what was
    // taken.
    m_chargedBytes += charged;
    return true;
}

HTTPConnection::InputBuffer::int_type HTTPConnection::InputBuffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // poll rather than select, which cannot take a descriptor of 1024 or
    // more.
    const int socketDescriptor = m_owner.m_socketDescriptor;
    const nfds_t numberOfRequests = m_owner.m_stopDescriptor < 0 ? 1 : 2;
    // Both flags stay set, so once reading has timed out or was stopped, later calls return the
    // end of the input without waiting again.
    while (!m_owner.m_timedOut && !m_owner.m_stopped) {
        const long timeout = getMillisecondsUntil(m_owner.m_receiveDeadline, m_owner.m_idleTimeoutMilliseconds);
        pollfd requests[2] = { { socketDescriptor, POLLIN, 0 }, { m_owner.m_stopDescriptor, POLLIN, 0 } };
        const int ready = timeout == 0 ? 0 : ::poll(requests, numberOfRequests, static_cast<int>(timeout));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            m_owner.m_timedOut = true;
            break;
        }
        // Bytes that have arrived are taken even when reading should stop,
        // so that a request that came whole is read whole.
        const ssize_t received = ready < 0 ? -1 : ::recv(socketDescriptor, m_buffer, sizeof(m_buffer), MSG_DONTWAIT);
        if (received > 0) {
            m_owner.m_receivedAnything = true;
            if (!m_owner.chargeReceived(m_buffer, static_cast<size_t>(received))) {
                m_owner.m_refusedForMemory = true;
                break;
            }
            setg(m_buffer, m_buffer, m_buffer + received);
            return traits_type::to_int_type(m_buffer[0]);
        }
        // There was nothing to read. Only here is the stop descriptor heeded; if it was not what
        // ended the wait, the loop polls again.
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (numberOfRequests == 2 && (requests[1].revents & POLLIN) != 0)
                m_owner.m_stopped = true;
            continue;
        }
        // The end of the connection, an error or a local shutdown.
        break;
    }
    return traits_type::eof();
}

bool HTTPConnection::isClientGone() const noexcept {
    const int socketDescriptor = m_socketDescriptor;
    // POLLRDHUP reports that the client closed its sending side, even while unread bytes still lie
    // in the socket and a peek would find data.
    pollfd request{ socketDescriptor, static_cast<short>(POLLIN | POLLRDHUP), 0 };
    if (::poll(&request, 1, 0) <= 0)
        return false;
    if ((request.revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0)
        return true;
    if ((request.revents & POLLIN) != 0) {
        // Readable: more bytes of the client's (left alone), or its end.
        char byte;
        // MSG_PEEK leaves the byte in the socket for a later read. A result of 0 is the end of the
        // client's stream.
        const ssize_t peeked = ::recv(socketDescriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    return false;
}

bool HTTPConnection::send(const char* data, size_t size, Deadline deadline, bool more) {
    // After a failure part of the data may be missing from the stream, so anything sent later
    // would reach the client out of place.
    if (!m_sendFailure.empty())
        return false;
    const int socketDescriptor = m_socketDescriptor;
    while (size > 0) {
        const long timeout = getMillisecondsUntil(deadline, m_idleTimeoutMilliseconds);
        if (timeout == 0) {
            m_missedDeadline = true;
            m_sendFailure = "The answer could not be sent before the request's time limit.";
            return false;
        }
        // The socket may stay unwritable for long while a slow client reads
        // steadily, since the system makes room only in large steps; the
        // bytes still queued tell whether it took any.
        const int queuedBefore = getQueuedBytes(socketDescriptor);
        pollfd request{ socketDescriptor, POLLOUT, 0 };
        const int ready = ::poll(&request, 1, static_cast<int>(timeout));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            m_sendFailure = "The connection to the client failed.";
            return false;
        }
        if (ready == 0) {
            const int queuedAfter = getQueuedBytes(socketDescriptor);
            // Fewer queued bytes mean that the client is still reading: 90000 before and 70000
            // after is progress, and the wait starts afresh. If either count is unknown (-1), the
            // test fails and the wait counts as idle.
            if (queuedAfter >= 0 && queuedAfter < queuedBefore)
                continue;
            // The wait was cut to the nearer of the idle timeout and the deadline, so the clock
            // tells which of them ran out.
            if (std::chrono::steady_clock::now() < deadline)
                m_sendFailure = "The client accepted no part of the answer for " + std::to_string(m_idleTimeoutMilliseconds / 1000) + " seconds.";
            else {
                m_missedDeadline = true;
                m_sendFailure = "The answer could not be sent before the request's time limit.";
            }
            return false;
        }
        if ((request.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            m_sendFailure = "The client closed the connection.";
            return false;
        }
        // MSG_NOSIGNAL turns a closed connection into an error result instead of a SIGPIPE. The
        // call may take only part of the data; the loop sends the rest.
        const ssize_t sent = ::send(socketDescriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            m_sendFailure = "The client closed the connection.";
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// ------------------------------------------------------------------------
// HTTPResponseWriter

HTTPResponseWriter::BodyBuffer::BodyBuffer(HTTPResponseWriter& owner, MemoryManager& memoryManager) :
    m_owner(owner),
    m_buffer(BUFFER_SIZE),
    m_region(memoryManager, WHOLE_BODY_COMMIT_STEP_LOG2)
{
    reset();
}

void HTTPResponseWriter::BodyBuffer::reset() noexcept {
    // The region may hold the current body, so the put area is pointed back at m_buffer right
    // after it is given up.
    m_region.deinitialize();
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

// Called when the put area is full. With a maximum of 100000, a capacity of 65536 grows to 100000
// rather than 131072, and the next call returns TOO_LONG.
HTTPResponseWriter::BodyBuffer::GrowthOutcome HTTPResponseWriter::BodyBuffer::grow(size_t maximumSize) noexcept {
    const size_t size = getSize();
    const size_t capacity = static_cast<size_t>(epptr() - pbase());
    if (capacity >= maximumSize)
        return TOO_LONG;
    const bool inBuffer = (pbase() == m_buffer.data());
    if (inBuffer && !m_region.initialize(maximumSize))
        return MEMORY_EXHAUSTED;
    // The region's growth is charged as it is committed, a step at a time,
    // so that a body holds about as much memory as it is long.
    const size_t newCapacity = capacity + BUFFER_SIZE < maximumSize ? capacity + BUFFER_SIZE : maximumSize;
    if (!m_region.ensureEndAtLeast(newCapacity)) {
        // Leaves the body in m_buffer as it was, with the put area unchanged. A body already in
        // the region stays there.
        if (inBuffer)
            m_region.deinitialize();
        return MEMORY_EXHAUSTED;
    }
    char* const data = m_region.getData();
    // Copied only at the move out of m_buffer; later growth relies on the region keeping its
    // contents.
    if (inBuffer)
        std::memcpy(data, m_buffer.data(), size);
    setp(data, data + newCapacity);
    // Sizes stay within int: the body is at most the whole response limit.
    pbump(static_cast<int>(size));
    return GROWN;
}

// Flushing the stream sends nothing, since sync is not overridden: bytes leave only when room is
// needed or at finish.
HTTPResponseWriter::BodyBuffer::int_type HTTPResponseWriter::BodyBuffer::overflow(int_type character) {
    if (!m_owner.makeRoom())
        return traits_type::eof();
    // An end-of-file argument asks for room without a character to store; not_eof then still
    // reports success.
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
    }
    return traits_type::not_eof(character);
}

std::streamsize HTTPResponseWriter::BodyBuffer::xsputn(const char* data, std::streamsize size) {
    std::streamsize written = 0;
    while (written < size) {
        // Room is made only when another byte needs it, so a body of exactly BUFFER_SIZE bytes is
        // still sent with its length. Of 100000 bytes for HTTP/1.1, 65536 go out as a chunk and
        // 34464 stay buffered.
        if (pptr() == epptr() && !m_owner.makeRoom())
            return written;
        const std::streamsize room = epptr() - pptr();
        const std::streamsize part = (size - written) < room ? (size - written) : room;
        std::memcpy(pptr(), data + written, static_cast<size_t>(part));
        pbump(static_cast<int>(part));
        written += part;
    }
    return written;
}

HTTPResponseWriter::HTTPResponseWriter(HTTPConnection& connection, const std::string& protocol, bool headOnly, HTTPConnection::Deadline deadline, MemoryManager& wholeResponseMemory, size_t wholeResponseLimit) :
    m_connection(connection),
    m_wholeResponseMemory(wholeResponseMemory),
    m_chunked(protocol == "HTTP/1.1"),
    m_headOnly(headOnly),
    m_wholeResponseLimit(wholeResponseLimit),
    m_protocol(protocol == "HTTP/1.1" ? "HTTP/1.1" : "HTTP/1.0"),
    m_deadline(deadline),
    m_statusCode(200),
    m_statusText("OK"),
    m_contentType(),
    m_bodyBuffer(*this, wholeResponseMemory),
    m_body(&m_bodyBuffer),
    m_committed(false),
    m_ended(false),
    m_bufferFailure(),
    m_bufferFailureKind(FailureKind::INTERNAL)
{
}

HTTPResponseWriter::~HTTPResponseWriter() {
    // A response that was neither finished nor aborted is left incomplete.
}

void HTTPResponseWriter::restart(unsigned short statusCode, const std::string& statusText, const std::string& contentType) {
    m_statusCode = statusCode;
    m_statusText = statusText;
    m_contentType = contentType;
    m_bodyBuffer.reset();
    // A failed write leaves the stream in an error state, in which it would ignore the text of the
    // replacement answer.
    m_body.clear();
    m_bufferFailure.clear();
    m_bufferFailureKind = FailureKind::INTERNAL;
}

std::string HTTPResponseWriter::getHead(bool withLength, size_t contentLength) const {
    std::string head = m_protocol + " " + std::to_string(m_statusCode) + " " + m_statusText + "\r\n";
    if (!m_contentType.empty())
        head += "Content-Type: " + m_contentType + "\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    else if (m_chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

bool HTTPResponseWriter::makeRoom() {
    if (m_chunked)
        return sendBuffered();
    switch (m_bodyBuffer.grow(m_wholeResponseLimit)) {
    case BodyBuffer::GROWN:
        return true;
    case BodyBuffer::TOO_LONG:
        m_bufferFailure = "The answer is longer than " + std::to_string(m_wholeResponseLimit) + " bytes, the most that the SPARQL end point sends to an HTTP/1.0 client, which can be sent an answer only whole; an HTTP/1.1 client receives answers of any length.";
        m_bufferFailureKind = FailureKind::INTERNAL;
        break;
    case BodyBuffer::MEMORY_EXHAUSTED:
        m_bufferFailure = "Memory exhausted. An answer to an HTTP/1.0 client is sent only whole, and there is no memory to hold this one: the answers held for such clients may take at most " + std::to_string(m_wholeResponseMemory.getTotalBudget()) + " bytes together, within the memory budget of the process. An HTTP/1.1 client receives answers as they are produced.";
        m_bufferFailureKind = FailureKind::RESOURCES;
        break;
    }
    return false;
}

bool HTTPResponseWriter::sendBuffered() {
    if (!m_committed) {
        // Set before sending, because even a failed send may have put part of the head on the
        // wire, and the status can then no longer change.
        m_committed = true;
        const std::string head = getHead(false, 0);
        if (!m_connection.send(head.data(), head.size(), m_deadline))
            return false;
    }
    if (m_headOnly) {
        // The body of a HEAD request is discarded each time the buffer fills, so that its producer
        // can go on writing.
        m_bodyBuffer.reset();
        return true;
    }
    const size_t size = m_bodyBuffer.getSize();
    // A chunk of size 0 would mark the end of the body, so an empty buffer sends nothing.
    if (size != 0) {
        if (m_chunked) {
            char chunkHead[24];
            // The size is in hexadecimal: 65536 bytes give "10000" and a line end, 7 characters.
            const int length = std::snprintf(chunkHead, sizeof(chunkHead), "%zx\r\n", size);
            if (!m_connection.send(chunkHead, static_cast<size_t>(length), m_deadline))
                return false;
        }
        if (!m_connection.send(m_bodyBuffer.getData(), size, m_deadline))
            return false;
        if (m_chunked && !m_connection.send("\r\n", 2, m_deadline))
            return false;
    }
    // Not reached after a failed send: the buffer stays full, and the next write fails through
    // makeRoom again.
    m_bodyBuffer.reset();
    return true;
}

void HTTPResponseWriter::finish() {
    if (m_ended)
        return;
    m_ended = true;
    // Holds for every HTTP/1.0 response that gets here, since makeRoom calls sendBuffered only for
    // chunked ones.
    if (!m_committed) {
        // All of it fits: one message with its length, the body sent from
        // where it lies (a whole body may be long). It is sent also when the
        // deadline has passed, since it may be the message that says so; the
        // idle timeout still bounds the wait for the client.
        m_committed = true;
        const std::string head = getHead(true, m_bodyBuffer.getSize());
        const size_t bodySize = m_headOnly ? 0 : m_bodyBuffer.getSize();
        // The head is marked as having more to follow only when a body is sent, since otherwise no
        // further send would release it.
        if (m_connection.send(head.data(), head.size(), HTTPConnection::Deadline::max(), bodySize != 0) && bodySize != 0)
            (void)m_connection.send(m_bodyBuffer.getData(), bodySize, HTTPConnection::Deadline::max());
        m_bodyBuffer.reset();
        return;
    }
    // The closing chunk goes out only if the rest of the body did, so that a broken response is
    // not taken for a complete one.
    if (sendBuffered() && m_chunked && !m_headOnly)
        (void)m_connection.send("0\r\n\r\n", 5, m_deadline);
}

void HTTPResponseWriter::abort() noexcept {
    // Makes a later finish() return at once, so that neither the closing chunk nor a buffered
    // answer is sent. The socket is left to its owner.
    m_ended = true;
}
