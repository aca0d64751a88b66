// The main loop of a node server: start-up, then reading the frames of all
// peer connections straight into the incoming buffers of their queries,
// processing "Query answer" messages at once and waking a worker for every
// other frame, and at the end the teardown that returns the server to idle.
//
// Every frame header is checked before anything is placed: the query's
// origin must be a node of the set-up; a "Query plan" may come only from
// the query's origin, and only to another node; "Query answer" and "Query
// finished" only to the origin. A frame of a query that originated here and
// no longer exists (or of a query that ended here) is read and dropped.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "node-server/NodeServer.h"
#include "node-server/QueryInfo.h"
#include "util/ExceptionConversion.h"

// Dropped payloads are read in pieces of this size.
static constexpr size_t DISCARD_BUFFER_SIZE = 65536;

// How long a server that tells its peers why it stops waits for them to close.
static constexpr int64_t STOP_DRAIN_MILLISECONDS = 2000;

// How often a running server sends its peers a heartbeat, at most.
static constexpr int64_t HEARTBEAT_INTERVAL_MILLISECONDS = 1000;

void NodeServerMainLoopThread::run() {
    m_nodeServer.mainLoop(m_startupTimeout);
}

void NodeServer::mainLoop(int64_t startupTimeout) {
    if (m_listener != nullptr)
        m_listener->nodeServerStarting();
    // Errors of this thread are reported once, and the teardown follows.
    try {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& nodeInfo : m_nodeInfos)
                nodeInfo->initialize();
        }
        m_discardBuffer.resize(DISCARD_BUFFER_SIZE);
        if (establishConnections(startupTimeout)) {
            bool ready;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A stop requested during the start-up stays in force.
                ready = m_state.load(std::memory_order_relaxed) == STARTING;
                if (ready)
                    m_state.store(RUNNING, std::memory_order_release);
                m_condition.notify_all();
            }
            if (ready) {
                // The peers' silence counts from now.
                m_lastHeartbeat = std::chrono::steady_clock::time_point();
                for (const auto& nodeInfo : m_nodeInfos)
                    nodeInfo->m_lastReceived = std::chrono::steady_clock::now();
                if (m_listener != nullptr)
                    m_listener->nodeServerReady();
                while (serveConnections()) {
                }
                if (m_listener != nullptr)
                    m_listener->nodeServerFinishing();
            }
        }
    }
    catch (...) {
        // Memory exhaustion and other failures end the run like errors of the store.
        const RDFStoreException exception = currentExceptionToRDFStoreException();
        std::lock_guard<std::mutex> lock(m_mutex);
        reportErrorNoLock(exception);
    }
    runStopSequence();
}

bool NodeServer::serveConnections() {
    if (isStopping())
        return false;
    m_selector.clear();
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID) {
            if (nodeInfo->m_receiveState == NodeInfo::CONNECTION_CLOSED)
                return false;
            m_selector.addToReadSet(nodeInfo->m_socket);
            if (nodeInfo->m_heartbeatLock.owns_lock())
                m_selector.addToWriteSet(nodeInfo->m_socket);
        }
    const int result = m_selector.select(getHeartbeatInterval());
    if (result == SocketSelector::INTERRUPTED)
        return false;
    if (result == SocketSelector::SOCKET_READY)
        for (const auto& nodeInfo : m_nodeInfos)
            if (nodeInfo->m_nodeID != m_myNodeID) {
                if (nodeInfo->m_heartbeatLock.owns_lock() && m_selector.isInWriteSet(nodeInfo->m_socket))
                    continueHeartbeat(*nodeInfo);
                if (m_selector.isInReadSet(nodeInfo->m_socket))
                    receiveFrom(*nodeInfo);
            }
    checkLiveness();
    return true;
}

void NodeServer::continueHeartbeat(NodeInfo& nodeInfo) {
    alignas(8) uint8_t heartbeat[FRAME_HEADER_SIZE] = {};
    const uint32_t messageType = MESSAGE_HEARTBEAT;
    std::memcpy(heartbeat + 8, &messageType, sizeof(messageType));
    const ssize_t result = ::send(nodeInfo.m_socket.getSocketDescriptor(), heartbeat + nodeInfo.m_heartbeatBytesSent, sizeof(heartbeat) - nodeInfo.m_heartbeatBytesSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result > 0)
        nodeInfo.m_heartbeatBytesSent += static_cast<size_t>(result);
    // Nothing written, or a connection that has gone (which reading
    // notices): no heartbeat this time. A heartbeat begun is ended in later
    // passes, with the send mutex held, so that frames stay whole; the main
    // loop never waits for it.
    if (nodeInfo.m_heartbeatBytesSent == sizeof(heartbeat) || (nodeInfo.m_heartbeatBytesSent == 0 && result <= 0) || (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        nodeInfo.m_heartbeatLock.unlock();
}

int64_t NodeServer::getHeartbeatInterval() const noexcept {
    // Several heartbeats fit into the peer timeout, however short it is.
    return m_peerTimeout == 0 ? HEARTBEAT_INTERVAL_MILLISECONDS : std::clamp<int64_t>(m_peerTimeout / 4, 10, HEARTBEAT_INTERVAL_MILLISECONDS);
}

void NodeServer::checkLiveness() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - m_lastHeartbeat >= std::chrono::milliseconds(getHeartbeatInterval())) {
        m_lastHeartbeat = now;
        for (const auto& nodeInfo : m_nodeInfos)
            if (nodeInfo->m_nodeID != m_myNodeID && !nodeInfo->m_heartbeatLock.owns_lock()) {
                // A thread that is sending to the peer shows it that this node lives.
                std::unique_lock<std::mutex> sendLock(nodeInfo->m_sendMutex, std::try_to_lock);
                if (!sendLock.owns_lock())
                    continue;
                nodeInfo->m_heartbeatLock = std::move(sendLock);
                nodeInfo->m_heartbeatBytesSent = 0;
                continueHeartbeat(*nodeInfo);
            }
    }
    if (m_peerTimeout != 0)
        for (const auto& nodeInfo : m_nodeInfos)
            if (nodeInfo->m_nodeID != m_myNodeID && now - nodeInfo->m_lastReceived >= std::chrono::milliseconds(m_peerTimeout))
                reportPeerStopped(*nodeInfo, "nothing has arrived from it");
}

void NodeServer::receiveFrom(NodeInfo& nodeInfo) {
    bool wouldBlock;
    size_t count;
    switch (nodeInfo.m_receiveState) {
    case NodeInfo::RECEIVING_HEADER:
        count = nodeInfo.m_socket.read(nodeInfo.m_headerBuffer + (FRAME_HEADER_SIZE - nodeInfo.m_headerBytesMissing), static_cast<size_t>(nodeInfo.m_headerBytesMissing), wouldBlock);
        break;
    case NodeInfo::RECEIVING_PAYLOAD:
        count = nodeInfo.m_socket.read(nodeInfo.m_targetBuffer->getReceiveCursor(), nodeInfo.m_targetBuffer->getBytesToReceive(), wouldBlock);
        break;
    case NodeInfo::DISCARDING_PAYLOAD:
        count = nodeInfo.m_socket.read(m_discardBuffer.data(), static_cast<size_t>(std::min<uint64_t>(nodeInfo.m_bytesToDiscard, m_discardBuffer.size())), wouldBlock);
        break;
    case NodeInfo::RECEIVING_STOP_REASON:
        count = nodeInfo.m_socket.read(nodeInfo.m_stopReason.data() + nodeInfo.m_stopReasonReceived, nodeInfo.m_stopReason.size() - nodeInfo.m_stopReasonReceived, wouldBlock);
        break;
    case NodeInfo::RECEIVING_CONTROL:
    case NodeInfo::RECEIVING_CONJUNCT:
        count = nodeInfo.m_socket.read(nodeInfo.m_controlBuffer + (nodeInfo.m_receiveState == NodeInfo::RECEIVING_CONTROL ? CREDIT_PAYLOAD_LENGTH : 4) - nodeInfo.m_controlBytesMissing, nodeInfo.m_controlBytesMissing, wouldBlock);
        break;
    default:
        return;
    }
    if (wouldBlock)
        return;
    if (count == 0) {
        nodeInfo.m_receiveState = NodeInfo::CONNECTION_CLOSED;
        return;
    }
    nodeInfo.m_lastReceived = std::chrono::steady_clock::now();
    switch (nodeInfo.m_receiveState) {
    case NodeInfo::RECEIVING_STOP_REASON:
        nodeInfo.m_stopReasonReceived += count;
        if (nodeInfo.m_stopReasonReceived == nodeInfo.m_stopReason.size()) {
            const size_t length = ::strnlen(reinterpret_cast<const char*>(nodeInfo.m_stopReason.data()), nodeInfo.m_stopReason.size());
            THROW_RDF_STORE_EXCEPTION("Node server '", nodeInfo.m_nodeID, "' stopped: ", std::string(reinterpret_cast<const char*>(nodeInfo.m_stopReason.data()), length));
        }
        break;
    case NodeInfo::RECEIVING_CONTROL:
        nodeInfo.m_controlBytesMissing -= static_cast<uint32_t>(count);
        if (nodeInfo.m_controlBytesMissing == 0)
            creditReceived(nodeInfo);
        break;
    case NodeInfo::RECEIVING_CONJUNCT:
        nodeInfo.m_controlBytesMissing -= static_cast<uint32_t>(count);
        if (nodeInfo.m_controlBytesMissing == 0)
            bindingsConjunctReceived(nodeInfo);
        break;
    case NodeInfo::RECEIVING_HEADER:
        nodeInfo.m_headerBytesMissing -= count;
        if (nodeInfo.m_headerBytesMissing == 0)
            frameHeaderReceived(nodeInfo);
        break;
    case NodeInfo::RECEIVING_PAYLOAD:
        nodeInfo.m_targetBuffer->receivedBytes(count);
        if (nodeInfo.m_targetBuffer->getBytesToReceive() == 0)
            frameReceived(nodeInfo);
        break;
    default:
        nodeInfo.m_bytesToDiscard -= count;
        if (nodeInfo.m_bytesToDiscard == 0) {
            nodeInfo.m_receiveState = NodeInfo::RECEIVING_HEADER;
            nodeInfo.m_headerBytesMissing = FRAME_HEADER_SIZE;
        }
        break;
    }
}

void NodeServer::frameHeaderReceived(NodeInfo& nodeInfo) {
    uint64_t queryID;
    uint32_t messageType;
    uint32_t payloadLength;
    std::memcpy(&queryID, nodeInfo.m_headerBuffer, sizeof(queryID));
    std::memcpy(&messageType, nodeInfo.m_headerBuffer + 8, sizeof(messageType));
    std::memcpy(&payloadLength, nodeInfo.m_headerBuffer + 12, sizeof(payloadLength));
    if (messageType == MESSAGE_HEARTBEAT) {
        if (queryID != 0 || payloadLength != 0)
            THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " sent a heartbeat with a query ID or a payload.");
        nodeInfo.m_headerBytesMissing = FRAME_HEADER_SIZE;
        return;
    }
    if (messageType == MESSAGE_STOPPING) {
        if (queryID != 0 || payloadLength == 0 || payloadLength > MAXIMUM_STOP_REASON_LENGTH)
            THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " sent a malformed reason for stopping.");
        nodeInfo.m_stopReason.assign(payloadLength, 0);
        nodeInfo.m_stopReasonReceived = 0;
        nodeInfo.m_receiveState = NodeInfo::RECEIVING_STOP_REASON;
        return;
    }
    if (messageType == MESSAGE_CREDIT) {
        if (payloadLength != CREDIT_PAYLOAD_LENGTH)
            THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " sent a credit of ", payloadLength, " bytes.");
        std::memcpy(&nodeInfo.m_currentQueryID, &queryID, sizeof(queryID));
        nodeInfo.m_controlBytesMissing = CREDIT_PAYLOAD_LENGTH;
        nodeInfo.m_receiveState = NodeInfo::RECEIVING_CONTROL;
        return;
    }
    if (messageType == MESSAGE_PARTIAL_BINDINGS && payloadLength < 4)
        THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " sent partial bindings without a conjunct.");
    const uint64_t originNodeID = getQueryOriginNodeID(queryID);
    if (originNodeID >= m_numberOfNodes)
        THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " sent a message for query ", queryID, ", whose origin ", originNodeID, " is not a node of this set-up.");
    if ((messageType == MESSAGE_QUERY_PLAN && (originNodeID != nodeInfo.m_nodeID || originNodeID == m_myNodeID)) || ((messageType == MESSAGE_QUERY_ANSWER || messageType == MESSAGE_QUERY_FINISHED) && originNodeID != m_myNodeID))
        THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " sent a message of type ", messageType, " for query ", queryID, ", which that node cannot send to this node.");
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool known = m_queryInfos.find(queryID) != m_queryInfos.end();
    if (!known && (originNodeID == m_myNodeID || m_endedQueryIDs.find(queryID) != m_endedQueryIDs.end())) {
        // A query that failed to start here, or that ended here: nothing
        // waits for its frames.
        nodeInfo.m_bytesToDiscard = payloadLength;
        if (payloadLength == 0)
            nodeInfo.m_headerBytesMissing = FRAME_HEADER_SIZE;
        else
            nodeInfo.m_receiveState = NodeInfo::DISCARDING_PAYLOAD;
        return;
    }
    QueryInfo& queryInfo = getQueryInfoNoLock(queryID);
    nodeInfo.m_currentQuery = &queryInfo;
    if (messageType == MESSAGE_PARTIAL_BINDINGS) {
        // The ring depends on the conjunct, which the payload starts with.
        nodeInfo.m_payloadLength = payloadLength;
        nodeInfo.m_controlBytesMissing = 4;
        nodeInfo.m_receiveState = NodeInfo::RECEIVING_CONJUNCT;
        return;
    }
    IncomingMessageBuffer* targetBuffer;
    if (messageType == MESSAGE_QUERY_PLAN)
        targetBuffer = &queryInfo.m_planBuffer;
    else if (messageType == MESSAGE_QUERY_ANSWER)
        targetBuffer = queryInfo.m_answerBuffers[nodeInfo.m_nodeID].get();
    else
        targetBuffer = queryInfo.m_workBuffers[nodeInfo.m_nodeID].get();
    targetBuffer->beginMessage(messageType, payloadLength);
    nodeInfo.m_currentQuery = &queryInfo;
    nodeInfo.m_targetBuffer = targetBuffer;
    lock.unlock();
    if (payloadLength == 0)
        frameReceived(nodeInfo);
    else
        nodeInfo.m_receiveState = NodeInfo::RECEIVING_PAYLOAD;
}

void NodeServer::bindingsConjunctReceived(NodeInfo& nodeInfo) {
    uint32_t conjunctIndex;
    std::memcpy(&conjunctIndex, nodeInfo.m_controlBuffer, sizeof(conjunctIndex));
    IncomingMessageBuffer* targetBuffer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        targetBuffer = &nodeInfo.m_currentQuery->getBindingsBufferNoLock(nodeInfo.m_nodeID, conjunctIndex);
        // The sender's credit keeps the ring from filling.
        targetBuffer->beginMessage(MESSAGE_PARTIAL_BINDINGS, nodeInfo.m_payloadLength);
    }
    std::memcpy(targetBuffer->getReceiveCursor(), nodeInfo.m_controlBuffer, 4);
    targetBuffer->receivedBytes(4);
    nodeInfo.m_targetBuffer = targetBuffer;
    if (targetBuffer->getBytesToReceive() == 0)
        frameReceived(nodeInfo);
    else
        nodeInfo.m_receiveState = NodeInfo::RECEIVING_PAYLOAD;
}

void NodeServer::creditReceived(NodeInfo& nodeInfo) {
    nodeInfo.m_receiveState = NodeInfo::RECEIVING_HEADER;
    nodeInfo.m_headerBytesMissing = FRAME_HEADER_SIZE;
    uint32_t conjunctIndex;
    uint64_t credit;
    std::memcpy(&conjunctIndex, nodeInfo.m_controlBuffer, sizeof(conjunctIndex));
    std::memcpy(&credit, nodeInfo.m_controlBuffer + 8, sizeof(credit));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A query that has ended here needs no credit.
    const auto iterator = m_queryInfos.find(nodeInfo.m_currentQueryID);
    if (iterator == m_queryInfos.end() || !iterator->second->isPlanLoaded())
        return;
    QueryInfo& queryInfo = *iterator->second;
    if (conjunctIndex >= queryInfo.getNumberOfConjuncts())
        THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " gave credit for conjunct ", conjunctIndex, " of query ", queryInfo.m_queryID, ", which the query does not have.");
    std::atomic<uint64_t>& bytesInFlight = queryInfo.m_conjunctCounters[conjunctIndex]->m_bytesInFlight[nodeInfo.m_nodeID];
    uint64_t current = bytesInFlight.load();
    do {
        if (credit > current)
            THROW_RDF_STORE_EXCEPTION("Node ", nodeInfo.m_nodeID, " gave back more credit for query ", queryInfo.m_queryID, " than it was sent.");
    } while (!bytesInFlight.compare_exchange_weak(current, current - credit));
    m_condition.notify_all();
}

void NodeServer::frameReceived(NodeInfo& nodeInfo) {
    nodeInfo.m_targetBuffer->finishMessage();
    nodeInfo.m_targetBuffer = nullptr;
    nodeInfo.m_receiveState = NodeInfo::RECEIVING_HEADER;
    nodeInfo.m_headerBytesMissing = FRAME_HEADER_SIZE;
    QueryInfo& queryInfo = *nodeInfo.m_currentQuery;
    nodeInfo.m_currentQuery = nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    bool processed = false;
    for (uint32_t nodeID = 0; nodeID < m_numberOfNodes && !processed; ++nodeID) {
        IncomingMessageBuffer& answerBuffer = *queryInfo.m_answerBuffers[nodeID];
        uint32_t messageType;
        uint32_t payloadLength;
        const uint8_t* payload;
        if (answerBuffer.extractMessage(messageType, payloadLength, payload)) {
            lock.unlock();
            m_mainLoopProcessor.processMessage(lock, queryInfo, answerBuffer, nodeID, messageType, payloadLength, payload);
            processed = true;
        }
    }
    if (!processed)
        releaseQueryInfo(queryInfo, 0, lock);
    // A sender waiting for credit may process partial bindings too.
    m_condition.notify_all();
}

void NodeServer::closeConnectionsGracefully() {
    const size_t reasonLength = std::min<size_t>(m_stopReason.size(), MAXIMUM_STOP_REASON_LENGTH - 1);
    std::vector<uint8_t> frame(FRAME_HEADER_SIZE + reasonLength + 1, 0);
    const uint32_t messageType = MESSAGE_STOPPING;
    const uint32_t payloadLength = static_cast<uint32_t>(reasonLength + 1);
    std::memcpy(frame.data() + 8, &messageType, sizeof(messageType));
    std::memcpy(frame.data() + 12, &payloadLength, sizeof(payloadLength));
    std::memcpy(frame.data() + FRAME_HEADER_SIZE, m_stopReason.data(), reasonLength);
    // No thread sends any more. The reason follows what each connection
    // still holds, to every peer at once; a peer that takes nothing of its
    // connection for a short while, or whose connection ends in part of a
    // frame, learns of the stop from the closed connection alone. A slow
    // peer that keeps taking data gets the reason however full its
    // connection was: it must learn why the query ended.
    struct PendingReason {
        NodeInfo* m_nodeInfo;
        size_t m_sent;
        int m_queued;                                       // bytes the connection held when last looked at
        std::chrono::steady_clock::time_point m_progress;   // when the peer last took data
    };
    std::vector<PendingReason> pending;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_socket.isOpen() && !m_stopReason.empty() && !nodeInfo->m_frameCut)
            pending.push_back(PendingReason{ nodeInfo.get(), 0, -1, start });
    const int64_t overallLimit = std::max<int64_t>(STOP_DRAIN_MILLISECONDS, m_peerTimeout);
    while (!pending.empty()) {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        std::vector<pollfd> writables;
        for (size_t index = 0; index < pending.size();) {
            PendingReason& reason = pending[index];
            const int descriptor = reason.m_nodeInfo->m_socket.getSocketDescriptor();
            bool done = false;
            {
                std::lock_guard<std::mutex> sendLock(reason.m_nodeInfo->m_sendMutex);
                for (;;) {
                    const ssize_t result = ::send(descriptor, frame.data() + reason.m_sent, frame.size() - reason.m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (result > 0) {
                        reason.m_sent += static_cast<size_t>(result);
                        reason.m_progress = now;
                        if (reason.m_sent == frame.size()) {
                            done = true;
                            break;
                        }
                        continue;
                    }
                    if (result < 0 && errno == EINTR)
                        continue;
                    done = result < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                    break;
                }
            }
            if (!done) {
                // A connection whose queue shrinks has a peer that reads.
                int queued = 0;
                if (::ioctl(descriptor, SIOCOUTQ, &queued) == 0 && reason.m_queued >= 0 && queued < reason.m_queued)
                    reason.m_progress = now;
                reason.m_queued = queued;
                done = now - reason.m_progress >= std::chrono::milliseconds(STOP_DRAIN_MILLISECONDS) || now - start >= std::chrono::milliseconds(overallLimit);
            }
            if (done) {
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
                continue;
            }
            writables.push_back(pollfd{ descriptor, POLLOUT, 0 });
            ++index;
        }
        // Looked at again at least every tenth of a second, to see queues shrink.
        if (!writables.empty() && ::poll(writables.data(), writables.size(), 100) < 0 && errno != EINTR)
            break;
    }
    // Closing a connection with unread bytes would reset it, and a reset
    // drops what the connection still holds for the peer, the reason
    // included: what still arrives is read and dropped until the peer has
    // taken everything sent and closed too. A peer that neither takes nor
    // sends anything for a short while is given up.
    struct Draining {
        int m_queued;                                       // bytes the connection held for the peer when last looked at
        std::chrono::steady_clock::time_point m_progress;   // when the peer last took or sent data
    };
    std::vector<pollfd> connections;
    std::vector<Draining> draining;
    const std::chrono::steady_clock::time_point drainStart = std::chrono::steady_clock::now();
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_socket.isOpen()) {
            const int descriptor = nodeInfo->m_socket.getSocketDescriptor();
            ::shutdown(descriptor, SHUT_WR);
            connections.push_back(pollfd{ descriptor, POLLIN, 0 });
            draining.push_back(Draining{ -1, drainStart });
        }
    while (!connections.empty()) {
        if (::poll(connections.data(), connections.size(), 100) < 0 && errno != EINTR)
            break;
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        for (size_t index = 0; index < connections.size();) {
            bool done = false;
            if (connections[index].revents != 0) {
                const ssize_t count = ::recv(connections[index].fd, m_discardBuffer.data(), m_discardBuffer.size(), MSG_DONTWAIT);
                done = count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                // A peer that still sends lives, and will read the reason.
                if (count > 0)
                    draining[index].m_progress = std::chrono::steady_clock::now();
            }
            if (!done) {
                Draining& state = draining[index];
                int queued = 0;
                if (::ioctl(connections[index].fd, SIOCOUTQ, &queued) != 0)
                    queued = 0;
                if (state.m_queued < 0 || queued < state.m_queued)
                    state.m_progress = now;
                state.m_queued = queued;
                done = now - state.m_progress >= std::chrono::milliseconds(STOP_DRAIN_MILLISECONDS) || now - drainStart >= std::chrono::milliseconds(overallLimit);
            }
            if (done) {
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
                draining.erase(draining.begin() + static_cast<std::ptrdiff_t>(index));
                continue;
            }
            connections[index].revents = 0;
            ++index;
        }
    }
}

void NodeServer::finishHeartbeat(NodeInfo& nodeInfo) {
    // The main loop's step, repeated while the connection takes data;
    // continueHeartbeat gives the send mutex up once the heartbeat is whole
    // or the connection has failed.
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_DRAIN_MILLISECONDS);
    while (nodeInfo.m_heartbeatLock.owns_lock()) {
        continueHeartbeat(nodeInfo);
        if (!nodeInfo.m_heartbeatLock.owns_lock())
            break;
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd writable{ nodeInfo.m_socket.getSocketDescriptor(), POLLOUT, 0 };
        if (left <= 0 || ::poll(&writable, 1, static_cast<int>(left)) < 0)
            break;
    }
    if (nodeInfo.m_heartbeatBytesSent != FRAME_HEADER_SIZE)
        nodeInfo.m_frameCut = true;
}

void NodeServer::runStopSequence() {
    // A sender waiting for the send mutex must get it to see the stop. A
    // heartbeat begun is ended first: otherwise the next frame on the
    // connection (a sender's, or the reason for the stop) would follow part
    // of a header, and the peer would read it as garbage and lose the
    // reason. One that cannot be ended in time leaves the connection cut.
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_heartbeatLock.owns_lock()) {
            if (nodeInfo->m_heartbeatBytesSent != 0)
                finishHeartbeat(*nodeInfo);
            if (nodeInfo->m_heartbeatLock.owns_lock())
                nodeInfo->m_heartbeatLock.unlock();
        }
    std::unique_lock<std::mutex> lock(m_mutex);
    requestStopNoLock();
    m_condition.wait(lock, [this] { return m_numberOfUsers == 1; });
    closeConnectionsGracefully();
    for (const auto& nodeInfo : m_nodeInfos)
        nodeInfo->m_socket.close();
    for (const auto& entry : m_queryInfos) {
        QueryInfo& queryInfo = *entry.second;
        if (queryInfo.isPlanLoaded() && queryInfo.m_queryListener != nullptr)
            queryInfo.m_queryListener->queryInterrupted();
        if (m_monitor != nullptr)
            m_monitor->queryProcessingAborted(queryInfo.m_queryID);
    }
    m_queryInfos.clear();
    m_endedQueryIDs.clear();
    m_endedQueryOrder.clear();
    --m_numberOfUsers;
    m_state.store(IDLE, std::memory_order_release);
    m_condition.notify_all();
}
