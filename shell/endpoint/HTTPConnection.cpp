#include "shell/endpoint/HTTPConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

    // Milliseconds from now until the deadline, rounded up, at most the cap
    // and at least 0.
    long getMillisecondsUntil(HTTPConnection::Deadline deadline, long cap) {
        const HTTPConnection::Deadline now = std::chrono::steady_clock::now();
        if (deadline <= now)
            return 0;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        return remaining < cap ? static_cast<long>(remaining) + 1 : cap;
    }

    bool isBlank(char character) noexcept {
        return character == ' ' || character == '\t';
    }

    // A number of decimal digits only, without overflow; false otherwise.
    bool parseDecimal(std::string_view text, uint64_t& value) noexcept {
        if (text.empty())
            return false;
        value = 0;
        for (const char character : text) {
            if (character < '0' || character > '9' || value > (UINT64_MAX - 9) / 10)
                return false;
            value = value * 10 + static_cast<uint64_t>(character - '0');
        }
        return true;
    }

    // Splits the line at blanks into at most three parts; returns their
    // number, or 4 when there are more.
    size_t splitAtBlanks(std::string_view line, std::string_view (&parts)[3]) noexcept {
        size_t numberOfParts = 0;
        line = trimHTTPBlanks(line);
        while (!line.empty()) {
            if (numberOfParts == 3)
                return 4;
            size_t end = 0;
            while (end < line.size() && !isBlank(line[end]))
                ++end;
            parts[numberOfParts++] = line.substr(0, end);
            line = trimHTTPBlanks(line.substr(end));
        }
        return numberOfParts;
    }

    // A request line is "method target protocol", its parts separated by
    // blanks, the protocol HTTP's.
    bool isRequestLine(const std::string_view (&parts)[3], size_t numberOfParts) noexcept {
        return numberOfParts == 3 && parts[2].compare(0, 5, "HTTP/") == 0;
    }

    // The request line's parts; false when it is no request line.
    bool splitRequestLine(std::string_view line, HTTPRequest& request) {
        std::string_view parts[3];
        const size_t numberOfParts = splitAtBlanks(line, parts);
        if (!isRequestLine(parts, numberOfParts))
            return false;
        request.m_method = parts[0];
        request.m_target = parts[1];
        request.m_protocol = parts[2];
        return true;
    }

    // The characters of a token, which a field's name is (RFC 9110).
    bool isTokenCharacter(char character) noexcept {
        if (('0' <= character && character <= '9') || ('a' <= character && character <= 'z') || ('A' <= character && character <= 'Z'))
            return true;
        return character != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(character) != std::string_view::npos;
    }

    bool isToken(std::string_view text) noexcept {
        if (text.empty())
            return false;
        for (const char character : text)
            if (!isTokenCharacter(character))
                return false;
        return true;
    }

    // True iff a line that begins with the bytes (and has not ended) is
    // longer than the maximum already, whatever comes next: only a carriage
    // return may follow its last byte, and only before its line feed.
    bool isPastLineLength(std::string_view lineStart, size_t maximumLength) noexcept {
        return lineStart.size() > maximumLength + 1 || (lineStart.size() == maximumLength + 1 && lineStart.back() != '\r');
    }

    // The most bytes of a body that one step takes from what has come, so
    // that a step stays within what the input buffer counts in.
    constexpr uint64_t BODY_STEP_BYTES = uint64_t(1) << 20;

    // The interim response that tells a client that expects it to send its
    // body.
    constexpr char CONTINUE_RESPONSE[] = "HTTP/1.1 100 Continue\r\n\r\n";

}

std::string_view trimHTTPBlanks(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringASCIICase(std::string_view text, std::string_view name) noexcept {
    if (text.size() != name.size())
        return false;
    for (size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (('A' <= character && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character) != name[index])
            return false;
    }
    return true;
}

std::string toLowerCaseASCII(std::string_view text) {
    std::string result(text);
    for (char& character : result)
        if ('A' <= character && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
    return result;
}

int getHexadecimalDigitValue(char character) noexcept {
    if ('0' <= character && character <= '9')
        return character - '0';
    if ('a' <= character && character <= 'f')
        return character - 'a' + 10;
    if ('A' <= character && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

// ------------------------------------------------------------------------
// RequestArrival

RequestArrival::RequestArrival(size_t maximumRequestLineLength, size_t maximumFieldLineLength, uint64_t maximumWatchedBodyLength) noexcept :
    m_maximumRequestLineLength(maximumRequestLineLength),
    m_maximumFieldLineLength(maximumFieldLineLength),
    m_maximumWatchedBodyLength(maximumWatchedBodyLength),
    m_state(State::ARRIVING),
    m_lineStart(0),
    m_searchFrom(0),
    m_numberOfEmptyLines(0),
    m_inFields(false),
    m_bodyFramedOtherwise(false),
    m_hasContentLength(false),
    m_contentLength(0),
    m_hasAccept(false),
    m_acceptLength(0),
    m_bodyEnd(0)
{
}

void RequestArrival::lookAtField(std::string_view line) noexcept {
    // A line that the reader refuses at once (a folded line, one that is no
    // field, Accept fields too long together) is refused here too, so that
    // its client is told without waiting for the rest of the head; lengths
    // that conflict with chunks are the reader's to refuse once the head is
    // whole.
    const size_t colon = line.find(':');
    if (isBlank(line.front()) || colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
        m_state = State::UNREADABLE;
        return;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimHTTPBlanks(line.substr(colon + 1));
    if (equalsIgnoringASCIICase(name, "accept")) {
        m_acceptLength += (m_hasAccept ? 2 : 0) + value.size();
        m_hasAccept = true;
        if (m_acceptLength > m_maximumFieldLineLength)
            m_state = State::UNREADABLE;
    }
    else if (equalsIgnoringASCIICase(name, "content-length")) {
        uint64_t length = 0;
        if (!parseDecimal(value, length) || (m_hasContentLength && length != m_contentLength))
            m_state = State::UNREADABLE;
        m_hasContentLength = true;
        m_contentLength = length;
    }
    else if (equalsIgnoringASCIICase(name, "transfer-encoding") || (equalsIgnoringASCIICase(name, "expect") && equalsIgnoringASCIICase(value, "100-continue")))
        m_bodyFramedOtherwise = true;
}

RequestArrival::State RequestArrival::look(std::string_view received) noexcept {
    if (m_state != State::ARRIVING)
        return m_state;
    if (m_bodyEnd != 0) {
        if (received.size() >= m_bodyEnd)
            m_state = State::WHOLE;
        return m_state;
    }
    // The reader passes over empty lines before the request line, and ends
    // each line at a line feed, a carriage return before it dropped.
    for (;;) {
        // A line that passes its limit is refused by the reader before it
        // ends, so it is not awaited either.
        const size_t maximumLineLength = m_inFields ? m_maximumFieldLineLength : m_maximumRequestLineLength;
        const size_t lineEnd = received.find('\n', m_searchFrom);
        if (lineEnd == std::string_view::npos) {
            m_searchFrom = received.size();
            if (isPastLineLength(received.substr(m_lineStart), maximumLineLength))
                m_state = State::UNREADABLE;
            return m_state;
        }
        std::string_view line = received.substr(m_lineStart, lineEnd - m_lineStart);
        m_lineStart = m_searchFrom = lineEnd + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > maximumLineLength) {
            m_state = State::UNREADABLE;
            return m_state;
        }
        if (!m_inFields) {
            std::string_view parts[3];
            if (!line.empty())
                m_inFields = true;
            // The eighth empty line, or a first line that begins no
            // request, is refused.
            if ((line.empty() && ++m_numberOfEmptyLines == 8) || (!line.empty() && !isRequestLine(parts, splitAtBlanks(line, parts)))) {
                m_state = State::UNREADABLE;
                return m_state;
            }
            continue;
        }
        if (!line.empty()) {
            lookAtField(line);
            if (m_state != State::ARRIVING)
                return m_state;
            continue;
        }
        // The head ends at an empty line.
        if (m_bodyFramedOtherwise || m_contentLength > m_maximumWatchedBodyLength)
            m_state = State::BODY_TO_COME;
        else if (m_contentLength == 0 || received.size() - m_lineStart >= m_contentLength)
            m_state = State::WHOLE;
        else
            m_bodyEnd = m_lineStart + static_cast<size_t>(m_contentLength);
        return m_state;
    }
}

// ------------------------------------------------------------------------
// HTTPConnection

HTTPConnection::HTTPConnection(Socket& socket, const EventDescriptor* stopEvent, const EventDescriptor* shortageEvent, const EndPointOptions& options, std::atomic<bool>* awaitingBytes) :
    HTTPConnection(socket, stopEvent, shortageEvent, options, awaitingBytes, std::chrono::steady_clock::now() + options.m_receiveTimeout)
{
}

HTTPConnection::HTTPConnection(Socket& socket, const EventDescriptor* stopEvent, const EventDescriptor* shortageEvent, const EndPointOptions& options, std::atomic<bool>* awaitingBytes, Deadline receiveDeadline, HeldOutput* heldOutput) :
    m_socket(socket),
    m_stopEvent(stopEvent),
    m_shortageEvent(shortageEvent),
    m_options(options),
    m_awaitingBytes(awaitingBytes),
    m_heldOutput(heldOutput),
    m_receiveDeadline(receiveDeadline),
    m_shortageDeadline(std::chrono::steady_clock::now() + options.m_shortageReceiveTimeout),
    m_lastReceivedAt(std::chrono::steady_clock::now()),
    m_deadlinePassed(false),
    m_bytesLeftAtDeadline(0),
    m_inputBuffer(*this),
    m_receivedAnything(false),
    m_timedOut(false),
    m_stopped(false),
    m_gaveUpForShortage(false),
    m_headCharge(),
    m_received(nullptr),
    m_receivedHeadBytes(0),
    m_refusedForMemory(false),
    m_sentAnything(false),
    m_sendFailure(SendFailure::NONE)
{
}

HTTPConnection::~HTTPConnection() {
    releaseReceived();
}

void HTTPConnection::takeReceived(ChargedText& received) noexcept {
    m_receivedHeadBytes = 0;
    m_receivedAnything = m_receivedAnything || !received.empty();
    if (received.empty()) {
        received.release();
        return;
    }
    m_received = &received;
    // The text does not change while it is read; the buffer reads it in
    // place.
    m_inputBuffer.showReceived(const_cast<char*>(received.getText().data()), received.size());
}

void HTTPConnection::releaseReceived() noexcept {
    if (m_received == nullptr)
        return;
    if (m_inputBuffer.isInReceived())
        m_inputBuffer.leaveReceived();
    m_received->release(*m_headCharge, m_receivedHeadBytes);
    m_received = nullptr;
    m_receivedHeadBytes = 0;
}

bool HTTPConnection::chargeHead(size_t size) noexcept {
    if (!m_headCharge.has_value() || size == 0)
        return true;
    return m_headCharge->tryChargeTo(m_headCharge->getChargedBytes() + size);
}

HTTPConnection::InputBuffer::int_type HTTPConnection::InputBuffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // The bytes that came before have been read: they go, and the socket
    // has the rest.
    if (m_inReceived)
        m_owner.releaseReceived();
    // No wait lasts past the idle timeout after the last byte or the
    // receive deadline, whichever comes first; it ends sooner when the
    // server stops or, past the shortage deadline, a connection waits for
    // a thread.
    HTTPConnection& owner = m_owner;
    while (!owner.m_timedOut && !owner.m_stopped && !owner.m_gaveUpForShortage) {
        const Deadline now = std::chrono::steady_clock::now();
        const Deadline end = std::min(owner.m_receiveDeadline, owner.m_lastReceivedAt + owner.m_options.m_idleTimeout);
        if (now >= end || owner.m_deadlinePassed) {
            // What had arrived when the deadline passed is read, so that a
            // request that came whole is read whole, and its fault, or what
            // came of it, can be told; a client that goes on sending gets
            // nothing more read.
            if (!owner.m_deadlinePassed) {
                owner.m_deadlinePassed = true;
                owner.m_bytesLeftAtDeadline = owner.m_socket.getUnreceivedByteCount();
            }
            const Socket::Transfer transfer = owner.m_bytesLeftAtDeadline == 0 ? Socket::Transfer{ Socket::TransferStatus::WOULD_BLOCK, 0, 0 } : owner.m_socket.receiveNow(m_buffer, std::min(sizeof(m_buffer), owner.m_bytesLeftAtDeadline));
            if (transfer.m_status != Socket::TransferStatus::TRANSFERRED) {
                owner.m_timedOut = true;
                break;
            }
            owner.m_bytesLeftAtDeadline -= std::min(owner.m_bytesLeftAtDeadline, transfer.m_count);
            owner.m_receivedAnything = true;
            setg(m_buffer, m_buffer, m_buffer + transfer.m_count);
            return traits_type::to_int_type(m_buffer[0]);
        }
        // Until its shortage deadline a request arrives undisturbed; after
        // it, its thread goes to a connection that waits as soon as one
        // does, which the shortage event tells.
        const bool shortageWatched = owner.m_shortageEvent != nullptr && now >= owner.m_shortageDeadline;
        const Deadline wake = owner.m_shortageEvent != nullptr && !shortageWatched ? std::min(end, owner.m_shortageDeadline) : end;
        // While it waits, the connection has nothing to read: its server
        // may close it to make room.
        if (owner.m_awaitingBytes != nullptr)
            owner.m_awaitingBytes->store(true, std::memory_order_release);
        const Socket::WaitOutcome outcome = owner.m_socket.waitUntilReadable(getMillisecondsUntil(wake, static_cast<long>(owner.m_options.m_idleTimeout.count())), owner.m_stopEvent, shortageWatched ? owner.m_shortageEvent : nullptr);
        if (owner.m_awaitingBytes != nullptr)
            owner.m_awaitingBytes->store(false, std::memory_order_release);
        if (outcome == Socket::WaitOutcome::TIMED_OUT)
            continue;
        if (outcome == Socket::WaitOutcome::FAILED)
            break;
        // Bytes that have arrived are taken even when reading should stop,
        // so that a request that came whole is read whole.
        const Socket::Transfer transfer = owner.m_socket.receiveNow(m_buffer, sizeof(m_buffer));
        if (transfer.m_status == Socket::TransferStatus::TRANSFERRED) {
            owner.m_receivedAnything = true;
            owner.m_lastReceivedAt = std::chrono::steady_clock::now();
            setg(m_buffer, m_buffer, m_buffer + transfer.m_count);
            return traits_type::to_int_type(m_buffer[0]);
        }
        if (transfer.m_status == Socket::TransferStatus::WOULD_BLOCK) {
            if (owner.m_stopEvent != nullptr && owner.m_stopEvent->isSet())
                owner.m_stopped = true;
            else if (shortageWatched && owner.m_shortageEvent->isSet())
                owner.m_gaveUpForShortage = true;
            continue;
        }
        // The end of the connection, an error or a local shutdown.
        break;
    }
    return traits_type::eof();
}

bool HTTPConnection::isClientGone() const noexcept {
    return m_socket.isPeerGone();
}

bool HTTPConnection::send(const char* data, size_t size, Deadline deadline, bool more) noexcept {
    bool wroteAny = false;
    const bool sent = transmit(data, size, deadline, more, wroteAny);
    m_sentAnything = m_sentAnything || wroteAny;
    return sent;
}

bool HTTPConnection::sendRegion(std::unique_ptr<MemoryRegion<char>>& region, size_t size, Deadline deadline) noexcept {
    bool wroteAny = false;
    const bool sent = transmit(region->getData(), size, deadline, false, wroteAny, &region);
    m_sentAnything = m_sentAnything || wroteAny;
    return sent;
}

bool HTTPConnection::failSending(SendFailure failure) noexcept {
    m_sendFailure = failure;
    return false;
}

bool HTTPConnection::transmit(const char* data, size_t size, Deadline deadline, bool more, bool& wroteAny, std::unique_ptr<MemoryRegion<char>>* region) noexcept {
    if (m_sendFailure != SendFailure::NONE)
        return false;
    if (m_heldOutput == nullptr)
        return transmitBounded(data, size, deadline, more, wroteAny);
    // The thread does not wait for its client: what was held goes first, as
    // far as the socket takes it now, then these bytes, and what the socket
    // does not take is held, behind what is held already.
    HeldOutput& heldOutput = *m_heldOutput;
    Socket::Transfer transfer{ Socket::TransferStatus::WOULD_BLOCK, 0, 0 };
    if (!heldOutput.isEmpty())
        transfer = heldOutput.sendNow(m_socket, heldOutput.getSize());
    size_t sent = 0;
    if (heldOutput.isEmpty() && transfer.m_status != Socket::TransferStatus::CLOSED && transfer.m_status != Socket::TransferStatus::RESET && transfer.m_status != Socket::TransferStatus::FAILED) {
        transfer = m_socket.sendNow(data, size, more);
        if (transfer.m_status == Socket::TransferStatus::TRANSFERRED)
            sent = transfer.m_count;
    }
    switch (transfer.m_status) {
    case Socket::TransferStatus::TRANSFERRED:
    case Socket::TransferStatus::WOULD_BLOCK:
        break;
    case Socket::TransferStatus::CLOSED:
    case Socket::TransferStatus::RESET:
        return failSending(SendFailure::CLIENT_GONE);
    case Socket::TransferStatus::FAILED:
        return failSending(SendFailure::CONNECTION_FAILED);
    }
    wroteAny = sent != 0;
    if (sent == size)
        return true;
    if (region != nullptr ? !heldOutput.adopt(*region, sent, size) : !heldOutput.append(data + sent, size - sent))
        return failSending(SendFailure::HELD_TOO_MUCH);
    // Held, the bytes are the client's as much as sent ones.
    wroteAny = true;
    return true;
}

bool HTTPConnection::transmitBounded(const char* data, size_t size, Deadline deadline, bool more, bool& wroteAny) noexcept {
    if (m_sendFailure != SendFailure::NONE)
        return false;
    // A slow client that reads steadily is served: the stall limit counts
    // from its last progress, the bytes it took or the send queue shrinking
    // as it reads (util/BoundedWrite.h).
    const WriteBounds bounds{ .m_stallLimit = m_options.m_idleTimeout, .m_deadline = deadline };
    const WriteResult result = m_socket.sendBounded(data, size, bounds, more);
    wroteAny = result.m_bytesWritten > 0;
    switch (result.m_outcome) {
    case WriteOutcome::WRITTEN:
        return true;
    case WriteOutcome::STALLED:
        return failSending(SendFailure::CLIENT_IDLE);
    case WriteOutcome::DEADLINE_PASSED:
        return failSending(SendFailure::DEADLINE);
    case WriteOutcome::STOPPED:
    case WriteOutcome::CLOSED:
    case WriteOutcome::RESET:
        return failSending(SendFailure::CLIENT_GONE);
    case WriteOutcome::FAILED:
        break;
    }
    return failSending(SendFailure::CONNECTION_FAILED);
}

std::string HTTPConnection::getSendFailure() const {
    switch (m_sendFailure) {
    case SendFailure::NONE:
        break;
    case SendFailure::CLIENT_GONE:
        return "The client closed the connection.";
    case SendFailure::CONNECTION_FAILED:
        return "The connection to the client failed.";
    case SendFailure::CLIENT_IDLE:
        return "The client accepted no part of the answer for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_options.m_idleTimeout).count()) + " seconds.";
    case SendFailure::DEADLINE:
        return "The answer could not be sent before the request's time limit.";
    case SendFailure::HELD_TOO_MUCH:
        return "The client did not take the answer as it went out, and the SPARQL end point holds at most " + std::to_string(m_heldOutput->getMaximumSize()) + " bytes of an answer for such a client, within " + std::to_string(m_heldOutput->getMemoryManager().getTotalBudget()) + " bytes for all of them.";
    }
    return std::string();
}

HTTPConnection::LineOutcome HTTPConnection::readLine(std::string& line, size_t maximumLength, bool chargeToHead) {
    line.clear();
    // Bytes that came before are charged already; the head keeps their
    // charge.
    size_t consumed = 0;
    LineOutcome outcome;
    for (;;) {
        const std::streambuf::int_type next = m_inputBuffer.sbumpc();
        if (std::streambuf::traits_type::eq_int_type(next, std::streambuf::traits_type::eof())) {
            outcome = LineOutcome::CUT;
            break;
        }
        if (!m_inputBuffer.isInReceived())
            ++consumed;
        else if (chargeToHead)
            ++m_receivedHeadBytes;
        const char character = std::streambuf::traits_type::to_char_type(next);
        if (character == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            outcome = line.size() > maximumLength ? LineOutcome::TOO_LONG : LineOutcome::READ;
            break;
        }
        line.push_back(character);
        // One byte more than the maximum may be the carriage return that
        // ends a line of the maximum length; any other is too many, which is
        // known without waiting for more.
        if (isPastLineLength(line, maximumLength)) {
            outcome = LineOutcome::TOO_LONG;
            break;
        }
    }
    // A line is charged once it has been read: it is at most the longest
    // field long.
    if (chargeToHead && !chargeHead(consumed)) {
        m_refusedForMemory = true;
        return LineOutcome::CUT;
    }
    return outcome;
}

bool HTTPConnection::readBodyBytes(RequestBuffer& body, uint64_t size) {
    // The body takes the bytes as they arrive, so it never holds more than
    // came: a head alone commits nothing.
    while (size > 0) {
        // Waits for bytes when none have arrived that are not yet read.
        if (std::streambuf::traits_type::eq_int_type(m_inputBuffer.sgetc(), std::streambuf::traits_type::eof()))
            return false;
        const size_t taken = static_cast<size_t>(std::min<uint64_t>({ m_inputBuffer.getAvailableSize(), size, BODY_STEP_BYTES }));
        if (!body.append(m_inputBuffer.getAvailableData(), taken)) {
            m_refusedForMemory = true;
            return false;
        }
        m_inputBuffer.consume(taken);
        size -= taken;
    }
    return true;
}

HTTPRequestFault HTTPConnection::readChunkedBody(RequestBuffer& body, size_t maximumFieldLength, uint64_t maximumBodyLength) {
    std::string line;
    for (;;) {
        // The chunk size in hexadecimal digits, then any extensions.
        const LineOutcome outcome = readLine(line, maximumFieldLength);
        if (outcome != LineOutcome::READ)
            return outcome == LineOutcome::CUT ? HTTPRequestFault::MALFORMED : HTTPRequestFault::MALFORMED_CHUNKS;
        uint64_t chunkSize = 0;
        size_t position = 0;
        for (; position < line.size() && getHexadecimalDigitValue(line[position]) >= 0; ++position) {
            if (chunkSize > (maximumBodyLength >> 4))
                return HTTPRequestFault::BODY_TOO_LONG;
            chunkSize = (chunkSize << 4) | static_cast<uint64_t>(getHexadecimalDigitValue(line[position]));
        }
        const std::string_view rest = trimHTTPBlanks(std::string_view(line).substr(position));
        if (position == 0 || (!rest.empty() && rest.front() != ';'))
            return HTTPRequestFault::MALFORMED_CHUNKS;
        if (chunkSize == 0)
            break;
        if (chunkSize > maximumBodyLength - body.getSize())
            return HTTPRequestFault::BODY_TOO_LONG;
        if (!readBodyBytes(body, chunkSize))
            return HTTPRequestFault::MALFORMED;
        // The line end after the chunk's data.
        const LineOutcome end = readLine(line, 0);
        if (end != LineOutcome::READ || !line.empty())
            return end == LineOutcome::CUT ? HTTPRequestFault::MALFORMED : HTTPRequestFault::MALFORMED_CHUNKS;
    }
    // Trailer fields, which say nothing the endpoint reads, up to the empty
    // line.
    for (;;) {
        const LineOutcome outcome = readLine(line, maximumFieldLength);
        if (outcome != LineOutcome::READ)
            return outcome == LineOutcome::CUT ? HTTPRequestFault::MALFORMED : HTTPRequestFault::MALFORMED_CHUNKS;
        if (line.empty())
            return HTTPRequestFault::NONE;
    }
}

HTTPRequestFault HTTPConnection::readRequest(HTTPRequest& request, size_t maximumFieldLength, uint64_t maximumBodyLength) {
    const HTTPRequestFault fault = readHeadAndBody(request, maximumFieldLength, maximumBodyLength);
    // Bytes that came before and have all been read go now, with the charge
    // of those that were not the head's, so that the request holds its head
    // and its body once, not twice, while it is served.
    if (m_inputBuffer.isInReceived() && m_inputBuffer.getAvailableSize() == 0)
        releaseReceived();
    return fault;
}

HTTPRequestFault HTTPConnection::readHeadAndBody(HTTPRequest& request, size_t maximumFieldLength, uint64_t maximumBodyLength) {
    std::string line;
    // The request line holds a target of the longest field, and room for
    // the method and the protocol. Empty lines before it are passed over,
    // as HTTP allows.
    const size_t maximumRequestLineLength = maximumFieldLength + 1024;
    LineOutcome outcome;
    size_t numberOfEmptyLines = 0;
    while ((outcome = readLine(line, maximumRequestLineLength, true)) == LineOutcome::READ && line.empty() && ++numberOfEmptyLines < 8) {
    }
    if (outcome == LineOutcome::TOO_LONG) {
        // Cut within the target, or so long that the target is.
        const size_t targetStart = line.find(' ');
        return targetStart != std::string::npos && line.find(' ', targetStart + 1) == std::string::npos ? HTTPRequestFault::TARGET_TOO_LONG : HTTPRequestFault::MALFORMED;
    }
    if (outcome == LineOutcome::CUT || !splitRequestLine(line, request))
        return HTTPRequestFault::MALFORMED;
    if (request.m_target.size() > maximumFieldLength)
        return HTTPRequestFault::TARGET_TOO_LONG;
    bool hasContentLength = false;
    uint64_t contentLength = 0;
    bool hasTransferEncoding = false;
    size_t numberOfTransferCodings = 0;
    bool hasContentType = false;
    bool expectsContinue = false;
    // The fields the endpoint reads are kept; the others are passed over,
    // so that a head holds no more than the text of those.
    for (;;) {
        outcome = readLine(line, maximumFieldLength, true);
        if (outcome == LineOutcome::TOO_LONG)
            return HTTPRequestFault::FIELD_TOO_LONG;
        if (outcome != LineOutcome::READ)
            return HTTPRequestFault::MALFORMED;
        if (line.empty())
            break;
        // A line that continues the one before it, or a name followed by
        // blanks before its colon, is read by some servers as part of the
        // field before or as a field of its own: refused, so that no one
        // reads the request another way than the end point does.
        if (isBlank(line.front()))
            return HTTPRequestFault::FOLDED_FIELD;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !isToken(std::string_view(line).substr(0, colon)))
            return HTTPRequestFault::MALFORMED_FIELD;
        const std::string name = toLowerCaseASCII(std::string_view(line).substr(0, colon));
        const std::string_view value = trimHTTPBlanks(std::string_view(line).substr(colon + 1));
        if (name == "content-length") {
            uint64_t length = 0;
            if (!parseDecimal(value, length) || (hasContentLength && length != contentLength))
                return HTTPRequestFault::INVALID_CONTENT_LENGTH;
            hasContentLength = true;
            contentLength = length;
        }
        else if (name == "transfer-encoding") {
            // Any coding but one "chunked" is refused, the first other one
            // named; so the codings are counted, not kept.
            hasTransferEncoding = true;
            for (std::string_view codings = value; !codings.empty();) {
                const size_t comma = codings.find(',');
                const std::string_view coding = trimHTTPBlanks(codings.substr(0, std::min(comma, codings.find(';'))));
                codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
                if (coding.empty())
                    continue;
                ++numberOfTransferCodings;
                if (request.m_transferCoding.empty() && toLowerCaseASCII(coding) != "chunked")
                    request.m_transferCoding = toLowerCaseASCII(coding);
            }
        }
        else if (name == "content-type") {
            if (!hasContentType)
                request.m_contentType = value;
            hasContentType = true;
        }
        else if (name == "accept") {
            // The fields together are at most as long as one may be.
            if (request.m_accept.size() + (request.m_hasAccept ? 2 : 0) + value.size() > maximumFieldLength)
                return HTTPRequestFault::ACCEPT_TOO_LONG;
            if (request.m_hasAccept)
                request.m_accept += ", ";
            request.m_accept += value;
            request.m_hasAccept = true;
        }
        else if (name == "expect")
            expectsContinue = expectsContinue || toLowerCaseASCII(value) == "100-continue";
    }
    // The body is framed by its length or by chunks, and never by both: a
    // request with both could be read two ways.
    if (hasTransferEncoding) {
        if (hasContentLength)
            return HTTPRequestFault::LENGTH_AND_CHUNKS;
        if (!request.m_transferCoding.empty())
            return HTTPRequestFault::UNSUPPORTED_TRANSFER_CODING;
        if (numberOfTransferCodings != 1)
            return HTTPRequestFault::MALFORMED_CHUNKS;
    }
    else if (contentLength > maximumBodyLength)
        return HTTPRequestFault::BODY_TOO_LONG;
    if (!hasTransferEncoding && contentLength == 0)
        return HTTPRequestFault::NONE;
    // The body's buffer reserves its longest size, and commits what comes.
    if (!request.m_body.reserve(static_cast<size_t>(hasTransferEncoding ? maximumBodyLength : contentLength))) {
        m_refusedForMemory = true;
        return HTTPRequestFault::MALFORMED;
    }
    // A client that waits to be told to send its body is told so once the
    // head has been accepted (an HTTP/1.0 client is never told). The write
    // waits for the client at most the idle timeout and never past the
    // receive deadline; if the client is gone, the body's read ends at once.
    if (expectsContinue && request.m_protocol == "HTTP/1.1") {
        bool wroteAny = false;
        (void)transmitBounded(CONTINUE_RESPONSE, sizeof(CONTINUE_RESPONSE) - 1, m_receiveDeadline, false, wroteAny);
    }
    if (hasTransferEncoding)
        return readChunkedBody(request.m_body, maximumFieldLength, maximumBodyLength);
    return readBodyBytes(request.m_body, contentLength) ? HTTPRequestFault::NONE : HTTPRequestFault::MALFORMED;
}

// ------------------------------------------------------------------------
// HTTPResponseWriter

HTTPResponseWriter::BodyBuffer::BodyBuffer(HTTPResponseWriter& owner, MemoryManager& memoryManager) :
    m_owner(owner),
    m_memoryManager(memoryManager),
    m_buffer(BUFFER_SIZE),
    m_region()
{
    reset();
}

void HTTPResponseWriter::BodyBuffer::reset() noexcept {
    m_region.reset();
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

HTTPResponseWriter::BodyBuffer::GrowthOutcome HTTPResponseWriter::BodyBuffer::grow(size_t maximumSize) noexcept {
    const size_t size = getSize();
    const size_t capacity = static_cast<size_t>(epptr() - pbase());
    if (capacity >= maximumSize)
        return TOO_LONG;
    const bool inBuffer = (pbase() == m_buffer.data());
    if (inBuffer) {
        try {
            m_region = std::make_unique<MemoryRegion<char>>(m_memoryManager, WHOLE_BODY_COMMIT_STEP_LOG2);
        }
        catch (const std::bad_alloc&) {
            return MEMORY_EXHAUSTED;
        }
        if (!m_region->initialize(maximumSize)) {
            m_region.reset();
            return MEMORY_EXHAUSTED;
        }
    }
    // The region's growth is charged as it is committed, a step at a time,
    // so that a body holds about as much memory as it is long.
    const size_t newCapacity = capacity + BUFFER_SIZE < maximumSize ? capacity + BUFFER_SIZE : maximumSize;
    if (!m_region->ensureEndAtLeast(newCapacity)) {
        if (inBuffer)
            m_region.reset();
        return MEMORY_EXHAUSTED;
    }
    char* const data = m_region->getData();
    if (inBuffer)
        std::memcpy(data, m_buffer.data(), size);
    setp(data, data + newCapacity);
    // Sizes stay within int: the body is at most the whole response limit.
    pbump(static_cast<int>(size));
    return GROWN;
}

HTTPResponseWriter::BodyBuffer::int_type HTTPResponseWriter::BodyBuffer::overflow(int_type character) {
    if (!m_owner.makeRoom())
        return traits_type::eof();
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(character);
        pbump(1);
    }
    return traits_type::not_eof(character);
}

std::streamsize HTTPResponseWriter::BodyBuffer::xsputn(const char* data, std::streamsize size) {
    std::streamsize written = 0;
    while (written < size) {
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
        m_committed = true;
        const std::string head = getHead(false, 0);
        if (!m_connection.send(head.data(), head.size(), m_deadline))
            return false;
    }
    if (m_headOnly) {
        m_bodyBuffer.reset();
        return true;
    }
    const size_t size = m_bodyBuffer.getSize();
    if (size != 0) {
        if (m_chunked) {
            char chunkHead[24];
            const int length = std::snprintf(chunkHead, sizeof(chunkHead), "%zx\r\n", size);
            if (!m_connection.send(chunkHead, static_cast<size_t>(length), m_deadline))
                return false;
        }
        if (!m_connection.send(m_bodyBuffer.getData(), size, m_deadline))
            return false;
        if (m_chunked && !m_connection.send("\r\n", 2, m_deadline))
            return false;
    }
    m_bodyBuffer.reset();
    return true;
}

void HTTPResponseWriter::finish() {
    if (m_ended)
        return;
    m_ended = true;
    if (!m_committed) {
        // All of it fits: one message with its length, the body sent from
        // where it lies (a whole body may be long). It is sent also when the
        // deadline has passed, since it may be the message that says so; the
        // idle timeout still bounds the wait for the client.
        m_committed = true;
        const std::string head = getHead(true, m_bodyBuffer.getSize());
        const size_t bodySize = m_headOnly ? 0 : m_bodyBuffer.getSize();
        // A long body that its client does not take at once is held where
        // it lies.
        if (m_connection.send(head.data(), head.size(), HTTPConnection::Deadline::max(), bodySize != 0) && bodySize != 0) {
            if (m_bodyBuffer.getRegion() != nullptr)
                (void)m_connection.sendRegion(m_bodyBuffer.getRegion(), bodySize, HTTPConnection::Deadline::max());
            else
                (void)m_connection.send(m_bodyBuffer.getData(), bodySize, HTTPConnection::Deadline::max());
        }
        m_bodyBuffer.reset();
        return;
    }
    if (sendBuffered() && m_chunked && !m_headOnly)
        (void)m_connection.send("0\r\n\r\n", 5, m_deadline);
}

void HTTPResponseWriter::abort(bool sendWritten) noexcept {
    if (m_ended)
        return;
    m_ended = true;
    // A chunk of what was written, never the closing one.
    if (sendWritten && m_committed && m_chunked && !m_headOnly)
        (void)sendBuffered();
}
