#include "node-server/PeerConnection.h"

#include <algorithm>
#include <cstring>

#include "node-server/NodeServerMessages.h"
#include "util/RDFStoreException.h"

// Dropped payloads are read in pieces of this size.
static constexpr size_t DISCARD_BUFFER_SIZE = 65536;

// The most that one step of a close reads from a peer that keeps sending,
// so that the other connections get their turn.
static constexpr size_t MAXIMUM_DRAIN_BYTES = 16 * DISCARD_BUFFER_SIZE;

static int64_t millisecondsBetween(PeerConnection::Clock::time_point from, PeerConnection::Clock::time_point to) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

PeerConnection::PeerConnection(uint32_t peerNodeID, uint32_t myNodeID, uint32_t numberOfNodes, const std::atomic<bool>& stopping) :
    m_peerNodeID(peerNodeID),
    m_myNodeID(myNodeID),
    m_numberOfNodes(numberOfNodes),
    m_stopping(stopping),
    m_peerTimeout(0),
    m_sendMutex(),
    m_socket(),
    m_stopEvent(),
    m_frameCut(false),
    m_resetBySend(false),
    m_established(false),
    m_resetReceived(false),
    m_receiveState(RECEIVING_HEADER),
    m_headerBytes(),
    m_headerBytesReceived(0),
    m_header{ 0, 0, 0 },
    m_info(nullptr),
    m_prefix(),
    m_prefixBytesReceived(0),
    m_target{ FrameTarget::DISCARD, nullptr },
    m_payloadBytesReceived(0),
    m_payload(),
    m_discardBuffer(),
    m_lastReceived(),
    m_frameBegan(),
    m_heartbeatLock(),
    m_heartbeatBytesSent(0),
    m_heartbeatBegan(),
    m_closeState(CLOSE_ENDED),
    m_reasonFrame(nullptr),
    m_reasonBytesSent(0),
    m_unsentBytes(0),
    m_closeProgress(),
    m_closeDeadline()
{
}

void PeerConnection::initialize(int64_t peerTimeout) {
    m_stopEvent.open();
    m_peerTimeout = peerTimeout;
    {
        std::lock_guard<std::mutex> sendLock(m_sendMutex);
        m_frameCut = false;
    }
    m_resetBySend.store(false);
    m_established = false;
    m_resetReceived = false;
    m_receiveState = RECEIVING_HEADER;
    m_headerBytesReceived = 0;
    m_target = FrameTarget{ FrameTarget::DISCARD, nullptr };
    m_payloadBytesReceived = 0;
    m_lastReceived = Clock::now();
    m_closeState = CLOSE_ENDED;
}

std::string PeerConnection::describePeerStopped(uint32_t peerNodeID, const char* what, int64_t peerTimeout, bool withinFrame) {
    return buildMessage("Node server '", peerNodeID, "' has stopped answering: ", what, withinFrame ? " within " : " for ", peerTimeout, " ms (the limit is the shell variable node-server-peer-timeout).");
}

void PeerConnection::reportPeerStopped(uint32_t peerNodeID, const char* what, int64_t peerTimeout, bool withinFrame) {
    THROW_RDF_STORE_EXCEPTION(describePeerStopped(peerNodeID, what, peerTimeout, withinFrame));
}

void PeerConnection::reportTransferFailure(int errorNumber, const char* action) const {
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), action, " node server '", m_peerNodeID, "' failed: ", describeSystemError(errorNumber), ".");
}

// ------------------------------------------------------------------------
// Sending
// ------------------------------------------------------------------------

bool PeerConnection::sendFrame(const uint8_t* frame, size_t frameLength) {
    std::lock_guard<std::mutex> sendLock(m_sendMutex);
    size_t sent = 0;
    // Whatever ends the send early, the connection holds part of a frame,
    // and nothing may follow it.
    struct CutMarker {
        bool& m_frameCut;
        const size_t& m_sent;
        const size_t m_frameLength;
        ~CutMarker() {
            if (m_sent != 0 && m_sent < m_frameLength)
                m_frameCut = true;
        }
    } cutMarker{ m_frameCut, sent, frameLength };
    // The peer's main loop reads its every connection all the time (credit
    // keeps the rings it reads into from filling), so this wait ends as the
    // peer reads; a peer whose connection has not taken the frame whole
    // within the peer timeout has stopped answering, however slowly it
    // takes bytes, and a stop ends the wait (every sender sees the stop
    // event, which stays set). A sender that waits for the send mutex waits
    // for the frames before its own, each held to the same bounds, and for
    // a heartbeat begun, which the main loop ends or gives up within the
    // peer timeout too (checkSilence). Without a peer timeout the user has
    // chosen to wait for a frozen peer as long as it takes, until the stop.
    const WriteBounds bounds{
        .m_stallLimit = std::chrono::milliseconds(m_peerTimeout),
        .m_deadline = m_peerTimeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(m_peerTimeout),
        .m_isStopRequested = [this]() { return m_stopping.load(std::memory_order_acquire); },
        .m_stopDescriptor = m_stopEvent.getDescriptor()
    };
    WriteResult result = m_socket.sendBounded(frame, frameLength, bounds);
    sent = result.m_bytesWritten;
    if (result.m_outcome == WriteOutcome::STOPPED && sent != 0) {
        // A stop gives up a frame not yet begun at once; one begun is ended
        // while its connection takes it, for a short while, so that the
        // reason for the stop can follow whole frames.
        result = m_socket.sendBounded(frame + sent, frameLength - sent, { .m_deadline = Clock::now() + std::chrono::milliseconds(STOPPING_SEND_MILLISECONDS) });
        sent += result.m_bytesWritten;
    }
    switch (result.m_outcome) {
    case WriteOutcome::WRITTEN:
        return true;
    case WriteOutcome::STALLED:
        reportPeerStopped(m_peerNodeID, "its connection has taken no data", m_peerTimeout);
    case WriteOutcome::DEADLINE_PASSED:
        // The deadline of a stop that met a frame begun only ends it.
        if (m_stopping.load(std::memory_order_acquire))
            return false;
        if (sent == 0)
            reportPeerStopped(m_peerNodeID, "its connection has taken no data", m_peerTimeout);
        reportPeerStopped(m_peerNodeID, "its connection has not taken a frame whole", m_peerTimeout, true);
    case WriteOutcome::RESET:
        m_resetBySend.store(true);
        return false;
    case WriteOutcome::CLOSED:
        // The main loop reports a peer that went, reading why it went (if
        // it said so).
    case WriteOutcome::STOPPED:
        return false;
    case WriteOutcome::FAILED:
        break;
    }
    reportTransferFailure(result.m_errorNumber, "Writing to");
}

void PeerConnection::interruptSenders() noexcept {
    // An event that is not open yet has no waiter.
    if (m_stopEvent.isOpen())
        m_stopEvent.set();
}

// ------------------------------------------------------------------------
// Heartbeats
// ------------------------------------------------------------------------

void PeerConnection::beginHeartbeat() {
    if (m_heartbeatLock.owns_lock())
        return;
    // A thread that is sending to the peer shows it that this node lives.
    std::unique_lock<std::mutex> sendLock(m_sendMutex, std::try_to_lock);
    if (!sendLock.owns_lock())
        return;
    m_heartbeatLock = std::move(sendLock);
    m_heartbeatBytesSent = 0;
    m_heartbeatBegan = Clock::now();
    continueHeartbeat();
}

void PeerConnection::continueHeartbeat() {
    uint8_t heartbeat[FRAME_HEADER_SIZE];
    FrameHeader{ 0, MESSAGE_HEARTBEAT, 0 }.encode(heartbeat);
    const Socket::Transfer transfer = m_socket.sendNow(heartbeat + m_heartbeatBytesSent, sizeof(heartbeat) - m_heartbeatBytesSent);
    if (transfer.m_status == Socket::TransferStatus::TRANSFERRED)
        m_heartbeatBytesSent += transfer.m_count;
    else if (transfer.m_status == Socket::TransferStatus::RESET)
        m_resetBySend.store(true);
    // Nothing written, or a connection that has gone (which reading
    // notices): no heartbeat this time. A heartbeat begun is ended in later
    // passes, with the send mutex held, so that frames stay whole; the main
    // loop never waits for it.
    const bool gone = transfer.m_status != Socket::TransferStatus::TRANSFERRED && transfer.m_status != Socket::TransferStatus::WOULD_BLOCK;
    if (gone && m_heartbeatBytesSent != 0 && m_heartbeatBytesSent != sizeof(heartbeat))
        m_frameCut = true;
    if (m_heartbeatBytesSent == sizeof(heartbeat) || gone || m_heartbeatBytesSent == 0)
        m_heartbeatLock.unlock();
}

void PeerConnection::finishHeartbeat() {
    // The main loop's step, repeated while the connection takes data; the
    // deadline bounds the wait for a peer that takes nothing.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(STOP_DRAIN_MILLISECONDS);
    while (m_heartbeatLock.owns_lock()) {
        continueHeartbeat();
        if (m_heartbeatLock.owns_lock() && !m_socket.waitUntilWritable(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()))
            break;
    }
    if (m_heartbeatLock.owns_lock()) {
        m_frameCut = true;
        m_heartbeatLock.unlock();
    }
}

// ------------------------------------------------------------------------
// Receiving
// ------------------------------------------------------------------------

void PeerConnection::receive(FrameSink& sink) {
    uint8_t* target;
    size_t size;
    switch (m_receiveState) {
    case RECEIVING_HEADER:
        target = m_headerBytes + m_headerBytesReceived;
        size = FRAME_HEADER_SIZE - m_headerBytesReceived;
        break;
    case RECEIVING_PREFIX:
        target = m_prefix + m_prefixBytesReceived;
        size = BINDINGS_CONJUNCT_LENGTH - m_prefixBytesReceived;
        break;
    case RECEIVING_PAYLOAD:
        target = getPayloadCursor(size);
        break;
    default:
        return;
    }
    const Socket::Transfer transfer = m_socket.receiveNow(target, size);
    switch (transfer.m_status) {
    case Socket::TransferStatus::WOULD_BLOCK:
        return;
    case Socket::TransferStatus::CLOSED:
        // After a reset the socket reads as ended.
        if (!m_resetBySend.load()) {
            m_receiveState = CLOSED;
            return;
        }
        [[fallthrough]];
    case Socket::TransferStatus::RESET:
        m_resetReceived = true;
        THROW_RDF_STORE_EXCEPTION("The connection to node server '", m_peerNodeID, "' was reset.");
    case Socket::TransferStatus::FAILED:
        reportTransferFailure(transfer.m_errorNumber, "Reading from");
    case Socket::TransferStatus::TRANSFERRED:
        break;
    }
    // The bytes of a frame are no sign of life until the frame is whole
    // (frameReceived): a peer could otherwise hold off the peer timeout for
    // good with one long frame, or with heartbeats, sent a byte at a time.
    // The frame has the peer timeout from its first byte.
    if (!isFrameBegun())
        m_frameBegan = Clock::now();
    switch (m_receiveState) {
    case RECEIVING_HEADER:
        m_headerBytesReceived += transfer.m_count;
        if (m_headerBytesReceived == FRAME_HEADER_SIZE)
            headerReceived(sink);
        break;
    case RECEIVING_PREFIX:
        m_prefixBytesReceived += transfer.m_count;
        if (m_prefixBytesReceived == BINDINGS_CONJUNCT_LENGTH) {
            m_target = sink.frameStarted(*this, m_header, *m_info, m_prefix);
            targetChosen(m_prefix, BINDINGS_CONJUNCT_LENGTH);
            payloadStarts(sink);
        }
        break;
    default:
        payloadBytesReceived(transfer.m_count);
        if (m_payloadBytesReceived == m_header.m_payloadLength)
            frameReceived(sink);
        break;
    }
}

void PeerConnection::headerReceived(FrameSink& sink) {
    m_header = FrameHeader::decode(m_headerBytes);
    m_info = &checkFrameHeader(m_header, m_peerNodeID, m_myNodeID, m_numberOfNodes);
    m_payloadBytesReceived = 0;
    switch (m_info->m_destination) {
    case MessageDestination::CONNECTION:
        m_payload.assign(m_header.m_payloadLength, 0);
        m_target = FrameTarget{ FrameTarget::CONNECTION, nullptr };
        payloadStarts(sink);
        break;
    case MessageDestination::BINDINGS_RING:
        // The ring depends on the conjunct, which the payload starts with.
        m_prefixBytesReceived = 0;
        m_receiveState = RECEIVING_PREFIX;
        break;
    default:
        m_target = sink.frameStarted(*this, m_header, *m_info, nullptr);
        targetChosen(nullptr, 0);
        payloadStarts(sink);
        break;
    }
}

void PeerConnection::targetChosen(const uint8_t* prefix, size_t prefixLength) {
    switch (m_target.m_kind) {
    case FrameTarget::BUFFER:
        if (prefixLength != 0) {
            std::memcpy(m_target.m_buffer->getReceiveCursor(), prefix, prefixLength);
            m_target.m_buffer->receivedBytes(prefixLength);
        }
        break;
    case FrameTarget::HELD:
        // The sink holds only frames that its bounds allow.
        m_payload.assign(m_header.m_payloadLength, 0);
        if (prefixLength != 0)
            std::memcpy(m_payload.data(), prefix, prefixLength);
        break;
    default:
        break;
    }
    m_payloadBytesReceived = static_cast<uint32_t>(prefixLength);
}

void PeerConnection::payloadStarts(FrameSink& sink) {
    if (m_payloadBytesReceived == m_header.m_payloadLength)
        frameReceived(sink);
    else
        m_receiveState = RECEIVING_PAYLOAD;
}

void PeerConnection::frameReceived(FrameSink& sink) {
    m_lastReceived = Clock::now();
    m_receiveState = RECEIVING_HEADER;
    m_headerBytesReceived = 0;
    const FrameTarget target = m_target;
    m_target = FrameTarget{ FrameTarget::DISCARD, nullptr };
    sink.frameReceived(*this, m_header, *m_info, target);
}

uint8_t* PeerConnection::getPayloadCursor(size_t& bytesToReceive) {
    bytesToReceive = m_header.m_payloadLength - m_payloadBytesReceived;
    switch (m_target.m_kind) {
    case FrameTarget::BUFFER:
        return m_target.m_buffer->getReceiveCursor();
    case FrameTarget::CONNECTION:
    case FrameTarget::HELD:
        return m_payload.data() + m_payloadBytesReceived;
    default:
        if (m_discardBuffer.empty())
            m_discardBuffer.resize(DISCARD_BUFFER_SIZE);
        bytesToReceive = std::min(bytesToReceive, m_discardBuffer.size());
        return m_discardBuffer.data();
    }
}

void PeerConnection::payloadBytesReceived(size_t count) {
    m_payloadBytesReceived += static_cast<uint32_t>(count);
    if (m_target.m_kind == FrameTarget::BUFFER)
        m_target.m_buffer->receivedBytes(count);
}

int64_t PeerConnection::checkSilence(Clock::time_point now) const {
    if (m_peerTimeout == 0)
        return -1;
    int64_t left;
    if (isFrameBegun()) {
        const int64_t arriving = millisecondsBetween(m_frameBegan, now);
        if (arriving >= m_peerTimeout)
            reportPeerStopped(m_peerNodeID, "a frame that began to arrive from it has not arrived whole", m_peerTimeout, true);
        left = m_peerTimeout - arriving;
    }
    else {
        const int64_t silent = millisecondsBetween(m_lastReceived, now);
        if (silent >= m_peerTimeout)
            reportPeerStopped(m_peerNodeID, "nothing has arrived from it", m_peerTimeout);
        left = m_peerTimeout - silent;
    }
    // A heartbeat begun keeps the send mutex, which the senders wait for.
    if (m_heartbeatLock.owns_lock()) {
        const int64_t sending = millisecondsBetween(m_heartbeatBegan, now);
        if (sending >= m_peerTimeout)
            reportPeerStopped(m_peerNodeID, "its connection has not taken a heartbeat whole", m_peerTimeout, true);
        left = std::min(left, m_peerTimeout - sending);
    }
    return left;
}

void PeerConnection::excuseSilence(Clock::duration away, Clock::time_point now) noexcept {
    const auto excuse = [&](Clock::time_point& since) {
        since = now - since > away ? since + away : now;
    };
    excuse(m_lastReceived);
    if (isFrameBegun())
        excuse(m_frameBegan);
    if (m_heartbeatLock.owns_lock())
        excuse(m_heartbeatBegan);
}

// ------------------------------------------------------------------------
// The graceful close
// ------------------------------------------------------------------------

void PeerConnection::beginClose(const std::vector<uint8_t>* reasonFrame, Clock::time_point deadline) {
    bool frameCut;
    {
        std::lock_guard<std::mutex> sendLock(m_sendMutex);
        frameCut = m_frameCut;
    }
    // After part of a frame the reason would read as garbage: the peer
    // then learns of the stop from the closed connection alone.
    m_reasonFrame = frameCut ? nullptr : reasonFrame;
    m_reasonBytesSent = 0;
    m_closeDeadline = deadline;
    m_closeProgress = Clock::now();
    m_unsentBytes = SIZE_MAX;
    m_closeState = SENDING_REASON;
    if (m_reasonFrame == nullptr || m_reasonFrame->empty()) {
        m_socket.shutdownWriting();
        m_closeState = DRAINING;
    }
}

bool PeerConnection::continueClose(Clock::time_point now, SocketSelector& selector) {
    if (m_closeState == SENDING_REASON)
        for (;;) {
            const Socket::Transfer transfer = m_socket.sendNow(m_reasonFrame->data() + m_reasonBytesSent, m_reasonFrame->size() - m_reasonBytesSent);
            if (transfer.m_status == Socket::TransferStatus::WOULD_BLOCK)
                break;
            if (transfer.m_status != Socket::TransferStatus::TRANSFERRED) {
                m_closeState = CLOSE_ENDED;
                return false;
            }
            m_reasonBytesSent += transfer.m_count;
            m_closeProgress = now;
            if (m_reasonBytesSent == m_reasonFrame->size()) {
                m_socket.shutdownWriting();
                m_closeState = DRAINING;
                m_unsentBytes = SIZE_MAX;
                break;
            }
        }
    if (m_closeState == DRAINING)
        switch (m_socket.drainReceived(MAXIMUM_DRAIN_BYTES)) {
        case Socket::DrainStatus::ENDED:
            m_closeState = CLOSE_ENDED;
            return false;
        case Socket::DrainStatus::RECEIVED:
            // A peer that still sends lives, and will read the reason.
            m_closeProgress = now;
            break;
        case Socket::DrainStatus::NOTHING_YET:
            break;
        }
    // A connection whose queue shrinks has a peer that reads.
    const size_t unsentBytes = m_socket.getUnsentByteCount();
    if (unsentBytes < m_unsentBytes)
        m_closeProgress = now;
    m_unsentBytes = unsentBytes;
    if (millisecondsBetween(m_closeProgress, now) >= STOP_DRAIN_MILLISECONDS || now >= m_closeDeadline) {
        m_closeState = CLOSE_ENDED;
        return false;
    }
    if (m_closeState == SENDING_REASON)
        selector.addToWriteSet(m_socket);
    else
        selector.addToReadSet(m_socket);
    return true;
}
