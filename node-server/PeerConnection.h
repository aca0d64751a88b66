#ifndef ZARVO_NODESERVER_PEERCONNECTION_H
#define ZARVO_NODESERVER_PEERCONNECTION_H

// PeerConnection: this node's one TCP connection to one peer, once the
// start-up has made it (NodeServerConnections.cpp), for one run of the
// server. It owns everything that touches the connection's socket:
//
// - whole-frame sends (sendFrame), from any server thread, one frame at a
//   time under the send mutex, so that frames never interleave;
// - heartbeats, which the main loop writes without ever waiting: a
//   heartbeat that the connection takes only in part keeps the send mutex
//   until the main loop has written the rest;
// - the receive state machine, which only the main loop runs: a header,
//   checked against the protocol's table, then the payload straight into
//   the place that the FrameSink chooses (a bindings frame first reads the
//   conjunct that chooses its ring), or into the connection's own payload
//   for the frames that are about the connection;
// - the graceful close of the stop sequence: the reason for the stop, then
//   the end of the sending side, then what still arrives is read until the
//   peer closes too.
//
// A connection counts from the moment the start-up has made it (the
// handshake's answer said it was taken), also while this node or the peer
// still waits for its other connections: from then on frames may come both
// ways, heartbeats go out, and silence counts.
//
// Silence: the peer timeout counts whole frames. The connection remembers
// when a frame last arrived whole (a heartbeat too counts only whole) and
// when the frame being received began to arrive; a peer from which no frame
// has begun to arrive for the peer timeout since the last whole one, or
// whose frame has not arrived whole within the peer timeout of its first
// byte, has stopped answering, and the error names it. A peer that sends a
// byte now and then is thus as silent as one that sends nothing. Sending is
// held to the same rule: a frame (a heartbeat too) that the connection has
// not taken whole within the peer timeout of its first attempt means that
// the peer has stopped answering, however slowly it takes bytes. Every
// header is checked against the protocol's table before its payload is
// read, so no frame runs longer than its type allows.
//
// Threading: the receive side, the heartbeat state and the close belong to
// the main loop; sendFrame may be called by any thread at once; m_frameCut
// is guarded by the send mutex; the stop sets the senders' stop event.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "node-server/NodeServerProtocol.h"
#include "util/Socket.h"
#include "util/SocketSelector.h"
#include "util/Unmovable.h"

class IncomingMessageBuffer;
class PeerConnection;

// Where the payload of a frame goes.
struct FrameTarget {

    enum Kind : uint8_t {
        BUFFER,         // an incoming buffer that beginMessage has prepared for the whole payload
        CONNECTION,     // the connection's own payload, for the frames about the connection
        HELD,           // the connection's own payload, for a frame that the sink holds until its query's plan comes
        DISCARD         // nowhere: the frame's query has ended here, or cannot use it
    };

    Kind m_kind;
    IncomingMessageBuffer* m_buffer;    // for BUFFER

};

// The main loop's side of receiving: what becomes of each frame.
class FrameSink {

public:

    virtual ~FrameSink() = default;

    // A checked header whose destination is a query's buffer arrived; for
    // a bindings frame with its first BINDINGS_CONJUNCT_LENGTH payload bytes
    // (otherwise null). Returns the buffer prepared for the whole payload,
    // or DISCARD.
    virtual FrameTarget frameStarted(PeerConnection& connection, const FrameHeader& header, const MessageTypeInfo& info, const uint8_t* prefix) = 0;

    // The whole payload arrived where the target says; for a CONNECTION or
    // HELD frame it is connection.getPayload() (which takePayload hands over).
    virtual void frameReceived(PeerConnection& connection, const FrameHeader& header, const MessageTypeInfo& info, const FrameTarget& target) = 0;

};

class PeerConnection : private Unmovable {

public:

    using Clock = std::chrono::steady_clock;

    // How long a sender that the stop meets inside a frame goes on with it,
    // and how long a stopping server waits for a peer to take or send
    // anything while it closes.
    static constexpr int64_t STOPPING_SEND_MILLISECONDS = 500;
    static constexpr int64_t STOP_DRAIN_MILLISECONDS = 2000;

    // The connection to the peer, of the set-up of numberOfNodes in which
    // this node has myNodeID; stopping is the server's sticky stop flag.
    PeerConnection(uint32_t peerNodeID, uint32_t myNodeID, uint32_t numberOfNodes, const std::atomic<bool>& stopping);

    // At the start of every run: a fresh stop event for the senders, an empty
    // receive state, the silence counted from now; 0: no peer timeout.
    // Under the server mutex, which a stop holds to interrupt the senders.
    void initialize(int64_t peerTimeout);

    // Main loop, when the start-up has made the connection: it is
    // established for the rest of the run, and its silence counts from now.
    void connectionMade() noexcept {
        m_established = true;
        m_lastReceived = Clock::now();
    }

    // The start-up has made the connection in this run (main loop).
    bool isEstablished() const noexcept { return m_established; }

    uint32_t getPeerNodeID() const noexcept { return m_peerNodeID; }

    // For the start-up, which makes the connection, and the teardown.
    Socket& getSocket() noexcept { return m_socket; }

    // ---- Sending (any thread)

    // Writes the whole frame through the one bounded write (the peer timeout
    // its stall limit and, from the start, its deadline), waiting for the
    // connection to take it. False, with the frame unsent, when the server
    // is stopping before the frame was begun, or when the peer has closed
    // or reset the connection (the main loop reports that). A frame begun
    // when the stop comes is ended if the connection takes it within
    // STOPPING_SEND_MILLISECONDS. Throws an error naming the peer when its
    // connection has not taken the frame whole within the peer timeout, or
    // when writing fails otherwise.
    bool sendFrame(const uint8_t* frame, size_t frameLength);

    // Wakes every sender that waits for the connection, for the rest of the
    // run; called by a stop.
    void interruptSenders() noexcept;

    // ---- Heartbeats (main loop)

    // Begins a heartbeat, unless a thread is sending (which shows the peer
    // that this node lives) or one is pending, and writes what the
    // connection takes of it now.
    void beginHeartbeat();

    // True while a heartbeat begun is not written whole; the main loop then
    // waits for the connection to be writable and continues it.
    bool isHeartbeatPending() const noexcept { return m_heartbeatLock.owns_lock(); }

    void continueHeartbeat();

    // At the stop: ends a heartbeat begun, waiting STOP_DRAIN_MILLISECONDS
    // at most; a heartbeat that cannot be ended leaves the connection cut.
    void finishHeartbeat();

    // ---- Receiving (main loop)

    // One receive of what the connection has, into the frame being read.
    // Throws for a header that breaks the protocol's rules, for a reset
    // ("The connection to node server 'k' was reset.") and for another
    // failure, in words; a peer that closes its connection leaves the
    // connection closed.
    void receive(FrameSink& sink);

    bool isClosedByPeer() const noexcept { return m_receiveState == CLOSED; }

    // The payload of the last CONNECTION or HELD frame.
    const std::vector<uint8_t>& getPayload() const noexcept { return m_payload; }

    std::vector<uint8_t> takePayload() noexcept { return std::move(m_payload); }

    // Throws the error of a peer that has stopped answering: no frame has
    // begun to arrive from it for the peer timeout since the last whole one,
    // the frame that is arriving has not arrived whole within the peer
    // timeout of its first byte, or a heartbeat begun has not been taken
    // whole within it. Otherwise returns how long it may go on so from now
    // (-1 without a peer timeout).
    int64_t checkSilence(Clock::time_point now) const;

    // The main loop was away for that long, beyond its longest wait: the
    // silence, the frame arriving and the heartbeat being written count as
    // if that time had not passed (never from after now).
    void excuseSilence(Clock::duration away, Clock::time_point now) noexcept;

    // ---- The graceful close (main loop, once no other thread sends)

    // Begins the close: the reason frame first (if there is one and no
    // frame was left cut), then Socket's graceful close in steps: the
    // sending side ends, then what arrives is read and dropped until the
    // peer closes too. Each phase ends after
    // STOP_DRAIN_MILLISECONDS without progress, the whole close at the
    // deadline: a connection closed with unread bytes would be reset, and a
    // reset drops what the connection still holds for the peer, the reason
    // included.
    void beginClose(const std::vector<uint8_t>* reasonFrame, Clock::time_point deadline);

    // One step of the close; false once it has ended. Registers what the
    // connection waits for in the selector.
    bool continueClose(Clock::time_point now, SocketSelector& selector);

    // Throws the error of a peer that has stopped answering: "Node server
    // 'k' has stopped answering: " what, " for " (or, with withinFrame,
    // " within ") the timeout, " ms", then the name of the limit.
    [[noreturn]] static void reportPeerStopped(uint32_t peerNodeID, const char* what, int64_t peerTimeout, bool withinFrame = false);

    // The message that reportPeerStopped throws.
    static std::string describePeerStopped(uint32_t peerNodeID, const char* what, int64_t peerTimeout, bool withinFrame = false);

    // The last receive met a reset of the connection (main loop).
    bool wasReset() const noexcept { return m_resetReceived; }

private:

    enum ReceiveState : uint8_t {
        RECEIVING_HEADER,
        RECEIVING_PREFIX,       // the first payload bytes, which choose the ring
        RECEIVING_PAYLOAD,
        CLOSED
    };

    enum CloseState : uint8_t {
        SENDING_REASON,
        DRAINING,
        CLOSE_ENDED
    };

    // A frame is being received: a byte of it has arrived, not all of it.
    bool isFrameBegun() const noexcept { return m_receiveState == RECEIVING_PREFIX || m_receiveState == RECEIVING_PAYLOAD || (m_receiveState == RECEIVING_HEADER && m_headerBytesReceived != 0); }

    // The frame's header has arrived whole.
    void headerReceived(FrameSink& sink);

    // The sink chose the target: the bytes received of the payload so far
    // (the prefix of a bindings frame) go there.
    void targetChosen(const uint8_t* prefix, size_t prefixLength);

    // The target is known: the payload follows, or the frame is whole.
    void payloadStarts(FrameSink& sink);

    void frameReceived(FrameSink& sink);

    // Where the next payload bytes go and how many are still to come.
    uint8_t* getPayloadCursor(size_t& bytesToReceive);

    void payloadBytesReceived(size_t count);

    [[noreturn]] void reportTransferFailure(int errorNumber, const char* action) const;

    // Immutable after construction.
    const uint32_t m_peerNodeID;
    const uint32_t m_myNodeID;
    const uint32_t m_numberOfNodes;
    const std::atomic<bool>& m_stopping;
    int64_t m_peerTimeout;                  // written by initialize before the run; 0: no limit
    std::mutex m_sendMutex;                 // held while a frame is written to m_socket
    Socket m_socket;                        // opened by the start-up, closed by the teardown
    EventDescriptor m_stopEvent;            // set by a stop, which the senders' waits watch; opened by initialize
    bool m_frameCut;                        // guarded by m_sendMutex: a frame was left unfinished this run
    // A send met the reset first (which the socket reports once): the
    // receive side, which then reads an end, reports the reset.
    std::atomic<bool> m_resetBySend;
    // The main loop's alone.
    bool m_established;                     // made by the start-up of this run
    bool m_resetReceived;                   // a receive of this run met a reset
    ReceiveState m_receiveState;
    uint8_t m_headerBytes[FRAME_HEADER_SIZE];
    size_t m_headerBytesReceived;
    FrameHeader m_header;                   // of the frame being received
    const MessageTypeInfo* m_info;          // its row
    uint8_t m_prefix[BINDINGS_CONJUNCT_LENGTH];
    size_t m_prefixBytesReceived;
    FrameTarget m_target;
    uint32_t m_payloadBytesReceived;        // of the frame being received, the prefix included
    std::vector<uint8_t> m_payload;         // of a CONNECTION or HELD frame
    std::vector<uint8_t> m_discardBuffer;   // made when a frame is first dropped
    Clock::time_point m_lastReceived;       // when a frame last arrived whole (or the run began)
    Clock::time_point m_frameBegan;         // when the first byte of the frame being received arrived
    std::unique_lock<std::mutex> m_heartbeatLock;   // held while a heartbeat begun is not written whole
    size_t m_heartbeatBytesSent;
    Clock::time_point m_heartbeatBegan;     // when the heartbeat that is not written whole was begun
    // The close.
    CloseState m_closeState;
    const std::vector<uint8_t>* m_reasonFrame;
    size_t m_reasonBytesSent;
    size_t m_unsentBytes;                   // what the connection held for the peer when last looked at
    Clock::time_point m_closeProgress;      // when the peer last took or sent data
    Clock::time_point m_closeDeadline;

};

#endif // ZARVO_NODESERVER_PEERCONNECTION_H
