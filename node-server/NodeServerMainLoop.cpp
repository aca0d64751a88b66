// The main loop of a node server: start-up, then reading the frames of all
// peer connections (PeerConnection) straight into the incoming buffers of
// their queries, processing "Query answer" messages at once and waking the
// workers for every other frame, and at the end the teardown that returns
// the server to idle.
//
// Every frame header is checked against the protocol's table before
// anything is placed (checkFrameHeader); each destination of the table has
// its place here: the query's buffers in frameStarted, and the frames about
// the connection with their handlers in frameReceived.
//
// What this node is for the query decides before anything is built: a
// query that it holds takes the frame into its buffer of the frame's type
// and sender, where the processor checks every field; a frame of a query
// that it does not hold is dropped, held until its plan comes, or starts
// the query, as the query registry says (QueryRegistry.h).

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "node-server/NodeServer.h"
#include "node-server/PeerText.h"
#include "node-server/QueryInfo.h"
#include "storage/DataStore.h"
#include "util/ExceptionConversion.h"
#include "util/MemoryShortage.h"

// How often a running server sends its peers a heartbeat, at most.
static constexpr int64_t HEARTBEAT_INTERVAL_MILLISECONDS = 1000;

// How often a stopping server looks at connections that are closing, to
// see their queues shrink.
static constexpr int64_t CLOSE_STEP_MILLISECONDS = 100;

void NodeServerMainLoopThread::run() {
    m_nodeServer.mainLoop(m_startupTimeout);
}

void NodeServer::mainLoop(int64_t startupTimeout) {
    // The start-up says that the server has started once it listens, and
    // the teardown that it has been terminated once it is idle again.
    // Errors of this thread are reported once, and the teardown follows.
    try {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& nodeInfo : m_nodeInfos)
                nodeInfo->m_connection.initialize(m_peerTimeout);
        }
        // Every connection gets its first heartbeat as soon as it is made.
        m_lastHeartbeat = std::chrono::steady_clock::time_point();
        m_lastLivenessCheck = std::chrono::steady_clock::time_point();
        m_silentForPeersUntil = std::chrono::steady_clock::time_point();
        m_peerEnded = false;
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
                // waitForReady returns once the line has been said, so that
                // it comes before what its caller does next.
                m_listenerThread.post([this]() {
                    if (m_listener != nullptr)
                        m_listener->nodeServerReady();
                    std::lock_guard<std::mutex> said(m_mutex);
                    m_readySaid = true;
                    m_condition.notify_all();
                });
                while (serveConnections()) {
                }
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
    const int64_t waitLimit = checkLiveness();
    m_selector.clear();
    if (!registerConnections(m_selector))
        return false;
    const int result = m_selector.select(waitLimit);
    if (result == SocketSelector::INTERRUPTED)
        return false;
    if (result == SocketSelector::SOCKET_READY)
        serveReadyConnections(m_selector);
    return true;
}

bool NodeServer::registerConnections(SocketSelector& selector) {
    // A peer that said why it stops, or closed, has been reported.
    if (m_peerEnded)
        return false;
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_connection.isEstablished()) {
            PeerConnection& connection = nodeInfo->m_connection;
            if (connection.isClosedByPeer()) {
                if (peerGaveUpOnThisNode(nodeInfo->m_nodeID))
                    return false;
                m_peerEnded = true;
                notifyListener([peerNodeID = nodeInfo->m_nodeID](NodeServerListener& listener) { listener.nodeServerConnectionClosed(peerNodeID); });
                // The other peers learn which node it was, not only that
                // this one closed in turn.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopReason.empty())
                    m_stopReason = buildMessage("Node server '", nodeInfo->m_nodeID, "' closed its connection.");
                return false;
            }
            selector.addToReadSet(connection.getSocket());
            if (connection.isHeartbeatPending())
                selector.addToWriteSet(connection.getSocket());
        }
    return true;
}

void NodeServer::serveReadyConnections(const SocketSelector& selector) {
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_connection.isEstablished()) {
            PeerConnection& connection = nodeInfo->m_connection;
            if (connection.isHeartbeatPending() && selector.isInWriteSet(connection.getSocket()))
                connection.continueHeartbeat();
            if (selector.isInReadSet(connection.getSocket()))
                try {
                    connection.receive(*this);
                }
                catch (const RDFStoreException&) {
                    if (connection.wasReset() && peerGaveUpOnThisNode(nodeInfo->m_nodeID))
                        return;
                    throw;
                }
        }
}

int64_t NodeServer::getHeartbeatInterval() const noexcept {
    // Several heartbeats fit into the peer timeout, however short it is.
    return m_peerTimeout == 0 ? HEARTBEAT_INTERVAL_MILLISECONDS : std::clamp<int64_t>(m_peerTimeout / 4, 10, HEARTBEAT_INTERVAL_MILLISECONDS);
}

int64_t NodeServer::checkLiveness() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const int64_t interval = getHeartbeatInterval();
    // A pass waits an interval at most. Time beyond it since the last pass
    // is time that this node itself was away (its process was stopped, or
    // the machine did not run it): what the peers sent meanwhile waits
    // unread, so it is not their silence, and they are judged once it has
    // been read.
    if (m_lastLivenessCheck != std::chrono::steady_clock::time_point()) {
        const std::chrono::steady_clock::duration away = now - m_lastLivenessCheck - std::chrono::milliseconds(interval);
        if (away > std::chrono::steady_clock::duration::zero())
            for (const auto& nodeInfo : m_nodeInfos)
                if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_connection.isEstablished())
                    nodeInfo->m_connection.excuseSilence(away, now);
        // Away for the peer timeout, this node was silent for its peers,
        // which may have stopped meanwhile and closed their connections
        // while this node's receive buffers were full, so that their
        // reasons were lost; what arrives soon after is read in that light.
        if (m_peerTimeout != 0 && now - m_lastLivenessCheck >= std::chrono::milliseconds(m_peerTimeout))
            m_silentForPeersUntil = now + std::chrono::milliseconds(m_peerTimeout + PeerConnection::STOP_DRAIN_MILLISECONDS);
    }
    m_lastLivenessCheck = now;
    if (now - m_lastHeartbeat >= std::chrono::milliseconds(interval)) {
        m_lastHeartbeat = now;
        for (const auto& nodeInfo : m_nodeInfos)
            if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_connection.isEstablished())
                nodeInfo->m_connection.beginHeartbeat();
    }
    // The main loop wakes for the next heartbeat, and at the moment the
    // quietest peer reaches the peer timeout, so that the limit holds as
    // the variable says.
    int64_t waitLimit = interval - std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastHeartbeat).count();
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_connection.isEstablished()) {
            const int64_t silenceLeft = nodeInfo->m_connection.checkSilence(now);
            if (silenceLeft >= 0)
                waitLimit = std::min(waitLimit, silenceLeft);
        }
    return std::max<int64_t>(waitLimit, 0);
}

void NodeServer::admitFrameNoLock(QueryInfo& queryInfo, uint32_t senderNodeID, uint32_t messageType, const std::vector<uint8_t>& payload) {
    IncomingMessageBuffer* buffer;
    if (messageType == MESSAGE_PARTIAL_BINDINGS) {
        uint32_t conjunctIndex;
        std::memcpy(&conjunctIndex, payload.data(), sizeof(conjunctIndex));
        buffer = &queryInfo.getBindingsBufferNoLock(senderNodeID, conjunctIndex);
    }
    else
        buffer = &queryInfo.getWorkBufferNoLock(senderNodeID);
    buffer->appendMessage(messageType, payload.data(), static_cast<uint32_t>(payload.size()));
}

QueryInfo* NodeServer::startQueryFromPlanNoLock(uint64_t queryID) {
    bool framesLost;
    std::optional<QueryRegistry::EarlyQuery> earlyQuery = m_queries.takeEarlyQuery(queryID, framesLost);
    // The frames go into the query's buffers, or nowhere; their charge
    // ends with the record.
    struct Releaser {
        QueryRegistry& m_queries;
        std::optional<QueryRegistry::EarlyQuery>& m_earlyQuery;
        ~Releaser() {
            if (m_earlyQuery)
                m_queries.releaseEarlyFrames(*m_earlyQuery);
        }
    } releaser{ m_queries, earlyQuery };
    if (earlyQuery && earlyQuery->m_failed) {
        failQueryNoLock(queryID, earlyQuery->m_failingNodeID, getPeerFailure(earlyQuery->m_failureText), earlyQuery->m_failureText);
        return nullptr;
    }
    if (framesLost) {
        if (earlyQuery && !earlyQuery->m_shortage.empty())
            failQueryNoLock(queryID, m_myNodeID, MEMORY_SHORTAGE(earlyQuery->m_shortage));
        else
            failQueryNoLock(queryID, m_myNodeID, RDF_STORE_EXCEPTION("More of its messages came before its plan than node server '", m_myNodeID, "' holds for queries whose plans have not come (", QueryRegistry::MAXIMUM_EARLY_QUERIES, " queries and ", QueryRegistry::MAXIMUM_EARLY_BYTES, " bytes at most)."));
        return nullptr;
    }
    // A flood of plans from one origin fails its queries beyond the bound;
    // the node goes on.
    if (const std::optional<RDFStoreException> boundFailure = m_queries.getQueryBoundFailure(queryID)) {
        failQueryNoLock(queryID, m_myNodeID, *boundFailure);
        return nullptr;
    }
    // Memory for a query's buffers may run out: the query fails, not the
    // set-up.
    QueryInfo* queryInfo;
    try {
        queryInfo = &getQueryInfoNoLock(queryID);
    }
    catch (const RDFStoreException& exception) {
        failQueryNoLock(queryID, m_myNodeID, isMemoryShortage(exception) ? exception : RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "There is no memory for the buffers of the query."));
        return nullptr;
    }
    if (earlyQuery)
        for (const QueryRegistry::EarlyFrame& frame : earlyQuery->m_frames)
            try {
                admitFrameNoLock(*queryInfo, frame.m_senderNodeID, frame.m_messageType, frame.m_payload);
            }
            catch (const RDFStoreException& exception) {
                failQueryNoLock(queryID, m_myNodeID, isMemoryShortage(exception) ? exception : RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "There is no room for the messages of the query that came before its plan."));
                break;
            }
    return queryInfo;
}

FrameTarget NodeServer::frameStarted(PeerConnection& connection, const FrameHeader& header, const MessageTypeInfo& info, const uint8_t* prefix) {
    const uint32_t senderNodeID = connection.getPeerNodeID();
    uint32_t conjunctIndex = 0;
    if (info.m_destination == MessageDestination::BINDINGS_RING)
        std::memcpy(&conjunctIndex, prefix, sizeof(conjunctIndex));
    std::unique_lock<std::mutex> lock(m_mutex);
    // The use belongs to the main loop until the frame is handled.
    QueryInfo* queryInfo = m_queries.find(header.m_queryID);
    if (queryInfo != nullptr)
        ++queryInfo->m_useCount;
    else
        switch (m_queries.getUnknownQueryFate(header.m_queryID, senderNodeID, info.m_messageType)) {
        case QueryRegistry::UnknownQueryFate::DROP:
            return FrameTarget{ FrameTarget::DISCARD, nullptr };
        case QueryRegistry::UnknownQueryFate::HOLD:
            // A conjunct that no query can have from a peer is the sender's
            // fault (QueryInfo::checkBindingsConjunctNoLock).
            if (info.m_destination == MessageDestination::BINDINGS_RING && (conjunctIndex == 0 || conjunctIndex >= QueryInfo::MAXIMUM_NUMBER_OF_CONJUNCTS))
                THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message for query ", header.m_queryID, " with a conjunct index that the query does not have.");
            // Held whole once it has come (frameReceived); a frame that
            // cannot be held costs its query.
            return FrameTarget{ m_queries.mayHoldEarlyFrame(header.m_queryID, senderNodeID, info.m_messageType, header.m_payloadLength) ? FrameTarget::HELD : FrameTarget::DISCARD, nullptr };
        case QueryRegistry::UnknownQueryFate::START:
            queryInfo = startQueryFromPlanNoLock(header.m_queryID);
            if (queryInfo == nullptr)
                return FrameTarget{ FrameTarget::DISCARD, nullptr };
            break;
        }
    // A failed query takes nothing more; it goes with its last use.
    if (queryInfo->isFailed()) {
        releaseQueryInfo(*queryInfo, 0, lock);
        return FrameTarget{ FrameTarget::DISCARD, nullptr };
    }
    IncomingMessageBuffer* buffer;
    if (info.m_destination == MessageDestination::BINDINGS_RING) {
        // A conjunct that the query cannot have is the sender's fault.
        try {
            queryInfo->checkBindingsConjunctNoLock(senderNodeID, conjunctIndex);
        }
        catch (...) {
            releaseQueryInfo(*queryInfo, 0, lock);
            throw;
        }
    }
    // Memory for a long frame may run out: the query fails, not the
    // set-up, and the frame is read and dropped.
    try {
        switch (info.m_destination) {
        case MessageDestination::PLAN_BUFFER:
            buffer = &queryInfo->m_planBuffer;
            break;
        case MessageDestination::ANSWER_BUFFER:
            buffer = queryInfo->findAnswerBuffer(senderNodeID);
            break;
        case MessageDestination::BINDINGS_RING:
            // The sender's credit keeps the ring from filling.
            buffer = &queryInfo->getBindingsBufferNoLock(senderNodeID, conjunctIndex);
            break;
        default:
            buffer = &queryInfo->getWorkBufferNoLock(senderNodeID);
            break;
        }
        buffer->beginMessage(header.m_messageType, header.m_payloadLength);
    }
    catch (const RDFStoreException& exception) {
        failQueryNoLock(header.m_queryID, m_myNodeID, describeNoRoom(exception, info.m_name, header.m_payloadLength, senderNodeID));
        releaseQueryInfo(*queryInfo, 0, lock);
        return FrameTarget{ FrameTarget::DISCARD, nullptr };
    }
    return FrameTarget{ FrameTarget::BUFFER, buffer };
}

void NodeServer::holdEarlyFrameNoLock(std::unique_lock<std::mutex>& lock, uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, std::vector<uint8_t>&& payload) {
    QueryInfo* const found = m_queries.find(queryID);
    if (found == nullptr) {
        m_queries.holdEarlyFrame(queryID, senderNodeID, messageType, std::move(payload));
        return;
    }
    // The plan came while the frame did: it goes to the query.
    m_queries.releaseArrivingFrame(senderNodeID);
    QueryInfo& queryInfo = *found;
    if (queryInfo.isFailed())
        return;
    ++queryInfo.m_useCount;
    try {
        admitFrameNoLock(queryInfo, senderNodeID, messageType, payload);
    }
    catch (const RDFStoreException& exception) {
        failQueryNoLock(queryID, m_myNodeID, describeNoRoom(exception, findMessageTypeInfo(messageType)->m_name, payload.size(), senderNodeID));
    }
    releaseQueryInfo(queryInfo, 0, lock);
}

void NodeServer::frameReceived(PeerConnection& connection, const FrameHeader& header, const MessageTypeInfo& info, const FrameTarget& target) {
    if (target.m_kind == FrameTarget::DISCARD)
        return;
    if (target.m_kind == FrameTarget::CONNECTION) {
        switch (info.m_messageType) {
        case MESSAGE_CREDIT:
            creditReceived(connection, header.m_queryID);
            break;
        case MESSAGE_STOPPING:
            stoppingReceived(connection);
            break;
        case MESSAGE_QUERY_FAILED:
            queryFailedReceived(connection, header.m_queryID);
            break;
        default:
            // A heartbeat: that it arrived is all it says.
            break;
        }
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (target.m_kind == FrameTarget::HELD) {
        holdEarlyFrameNoLock(lock, header.m_queryID, connection.getPeerNodeID(), info.m_messageType, connection.takePayload());
        m_condition.notify_all();
        return;
    }
    lock.unlock();
    target.m_buffer->finishMessage();
    lock.lock();
    QueryInfo& queryInfo = *m_queries.find(header.m_queryID);
    // The end of a node's part is marked as it arrives, in the order of the
    // node's frames: an answer that comes after it, and a second end, break
    // the protocol (the processor checks the count, MessageProcessor.cpp).
    if (info.m_messageType == MESSAGE_QUERY_FINISHED && queryInfo.m_finishedBy[connection.getPeerNodeID()].exchange(1) != 0) {
        releaseQueryInfo(queryInfo, 0, lock);
        THROW_RDF_STORE_EXCEPTION("Node ", connection.getPeerNodeID(), " announced the end of query ", header.m_queryID, " a second time.");
    }
    bool processed = false;
    for (uint32_t nodeID = 0; nodeID < m_numberOfNodes && !processed; ++nodeID) {
        IncomingMessageBuffer* const answerBuffer = queryInfo.findAnswerBuffer(nodeID);
        uint32_t messageType;
        uint32_t payloadLength;
        const uint8_t* payload;
        if (answerBuffer != nullptr && answerBuffer->extractMessage(messageType, payloadLength, payload)) {
            lock.unlock();
            m_mainLoopProcessor.processMessage(lock, queryInfo, *answerBuffer, nodeID, messageType, payloadLength, payload);
            processed = true;
        }
    }
    if (!processed)
        releaseQueryInfo(queryInfo, 0, lock);
    m_condition.notify_all();
}

void NodeServer::creditReceived(PeerConnection& connection, uint64_t queryID) {
    const uint32_t senderNodeID = connection.getPeerNodeID();
    uint32_t conjunctIndex;
    uint64_t credit;
    std::memcpy(&conjunctIndex, connection.getPayload().data(), sizeof(conjunctIndex));
    std::memcpy(&credit, connection.getPayload().data() + 8, sizeof(credit));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A query that has ended here needs no credit.
    QueryInfo* const found = m_queries.find(queryID);
    if (found == nullptr || !found->isPlanLoaded())
        return;
    QueryInfo& queryInfo = *found;
    if (conjunctIndex >= queryInfo.getNumberOfConjuncts())
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " gave credit for conjunct ", conjunctIndex, " of query ", queryInfo.m_queryID, ", which the query does not have.");
    std::atomic<uint64_t>& bytesInFlight = queryInfo.m_conjunctCounters[conjunctIndex]->m_bytesInFlight[senderNodeID];
    uint64_t current = bytesInFlight.load();
    do {
        if (credit > current)
            THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " gave back more credit for query ", queryInfo.m_queryID, " than it was sent.");
    } while (!bytesInFlight.compare_exchange_weak(current, current - credit));
    // An evaluation that waits for this credit may go on. The waiting
    // evaluations are added and looked at under the mutex held here, so
    // that none is left waiting for credit that has come; the workers are
    // woken only when one can go on.
    if (queryInfo.hasEvaluatorThatCanContinueNoLock())
        m_condition.notify_all();
}

void NodeServer::stoppingReceived(PeerConnection& connection) {
    const std::vector<uint8_t>& reason = connection.getPayload();
    const char* const text = reinterpret_cast<const char*>(reason.data());
    const std::string_view peerText(text, ::strnlen(text, reason.size()));
    // The peers hear the reason as it came, so that it is escaped and cut
    // once, where it is printed.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopReason.empty())
            m_stopReason = buildMessage("Node server '", connection.getPeerNodeID(), "' stopped: ") + std::string(peerText);
    }
    // The stop is the peer's, whatever its reason (an orderly stop that it
    // heard of, or an error of its own), never an error of this node, which
    // stops with it. The reason is the peer's text: printed on one line,
    // escaped and cut.
    m_peerEnded = true;
    notifyListener([peerNodeID = connection.getPeerNodeID(), reason = printablePeerText(peerText)](NodeServerListener& listener) { listener.nodeServerPeerStopped(peerNodeID, reason); });
}

bool NodeServer::peerGaveUpOnThisNode(uint32_t peerNodeID) {
    if (m_peerTimeout == 0 || std::chrono::steady_clock::now() >= m_silentForPeersUntil)
        return false;
    const std::string reason = PeerConnection::describePeerStopped(m_myNodeID, "nothing has arrived from it", m_peerTimeout);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopReason.empty())
            m_stopReason = buildMessage("Node server '", peerNodeID, "' stopped: ") + reason;
    }
    m_peerEnded = true;
    notifyListener([peerNodeID, reason](NodeServerListener& listener) { listener.nodeServerPeerStopped(peerNodeID, reason); });
    return true;
}

void NodeServer::queryFailedReceived(PeerConnection& connection, uint64_t queryID) {
    const std::vector<uint8_t>& reason = connection.getPayload();
    const char* const text = reinterpret_cast<const char*>(reason.data());
    // The reason is the peer's text: each of its lines printed as one,
    // escaped and cut.
    const std::string peerText(text, ::strnlen(text, reason.size()));
    const RDFStoreException peerReason = getPeerFailure(peerText);
    const uint32_t senderNodeID = connection.getPeerNodeID();
    std::unique_lock<std::mutex> lock(m_mutex);
    QueryInfo* const found = m_queries.find(queryID);
    if (found == nullptr) {
        // A query whose plan has not come: the failure waits for the plan
        // in the query's record. Of one that ended here, or does not
        // exist, it is dropped.
        if (m_queries.getUnknownQueryFate(queryID, senderNodeID, MESSAGE_QUERY_FAILED) == QueryRegistry::UnknownQueryFate::HOLD)
            m_queries.holdEarlyFailure(queryID, senderNodeID, peerText);
        return;
    }
    // The query goes with its last use, which may be this one.
    QueryInfo& queryInfo = *found;
    ++queryInfo.m_useCount;
    failQueryNoLock(queryID, senderNodeID, peerReason, peerText);
    releaseQueryInfo(queryInfo, 0, lock);
    m_condition.notify_all();
}

void NodeServer::closeConnectionsGracefully() {
    std::vector<uint8_t> reasonFrame;
    if (!m_stopReason.empty()) {
        const size_t reasonLength = std::min<size_t>(m_stopReason.size(), MAXIMUM_STOP_REASON_LENGTH - 1);
        reasonFrame.assign(FRAME_HEADER_SIZE + reasonLength + 1, 0);
        FrameHeader{ 0, MESSAGE_STOPPING, static_cast<uint32_t>(reasonLength + 1) }.encode(reasonFrame.data());
        std::memcpy(reasonFrame.data() + FRAME_HEADER_SIZE, m_stopReason.data(), reasonLength);
    }
    // A slow peer that keeps taking data gets the reason however full its
    // connection was, up to the larger of the drain time and the peer
    // timeout: it must learn why the query ended.
    const PeerConnection::Clock::time_point deadline = PeerConnection::Clock::now() + std::chrono::milliseconds(std::max<int64_t>(PeerConnection::STOP_DRAIN_MILLISECONDS, m_peerTimeout));
    // A connection that the start-up had not made yet is only closed: its
    // peer reads no frame on it.
    std::vector<PeerConnection*> closing;
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && nodeInfo->m_connection.isEstablished() && nodeInfo->m_connection.getSocket().isOpen()) {
            nodeInfo->m_connection.beginClose(reasonFrame.empty() ? nullptr : &reasonFrame, deadline);
            closing.push_back(&nodeInfo->m_connection);
        }
    // A selector of its own: the server's was interrupted for good.
    SocketSelector selector;
    while (!closing.empty()) {
        selector.clear();
        const PeerConnection::Clock::time_point now = PeerConnection::Clock::now();
        closing.erase(std::remove_if(closing.begin(), closing.end(), [&](PeerConnection* connection) { return !connection->continueClose(now, selector); }), closing.end());
        if (!closing.empty())
            (void)selector.select(CLOSE_STEP_MILLISECONDS);
    }
}

void NodeServer::runStopSequence() {
    // A sender waiting for the send mutex must get it to see the stop. A
    // heartbeat begun is ended first: otherwise the next frame on the
    // connection (a sender's, or the reason for the stop) would follow part
    // of a header, and the peer would read it as garbage and lose the
    // reason. One that cannot be ended in time leaves the connection cut.
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID)
            nodeInfo->m_connection.finishHeartbeat();
    std::unique_lock<std::mutex> lock(m_mutex);
    requestStopNoLock();
    // Every worker leaves: none waits for anything but the server (the stop
    // woke them all) or a connection (the stop interrupted every sender).
    m_condition.wait(lock, [this] { return m_numberOfUsers == 1; });
    // The queries end at once; the connections may take a while to close.
    // A query whose every answer has arrived is whole: it completes after
    // them, as the output takes them. The answers that the listener thread
    // holds for any other query are dropped, not written: it is
    // interrupted, and its answers are not all.
    for (const auto& entry : m_queries.getQueries()) {
        QueryInfo& queryInfo = *entry.second;
        const bool whole = !queryInfo.isFailed() && queryInfo.isPlanLoaded() && queryInfo.m_queryListener != nullptr && queryInfo.hasAllAnswers();
        if (!whole && getQueryOriginNodeID(queryInfo.m_queryID) == m_myNodeID)
            m_listenerThread.dropAnswers(queryInfo.m_queryID);
        if (queryInfo.isPlanLoaded() && queryInfo.m_queryListener != nullptr) {
            NodeServerQueryListener* const queryListener = queryInfo.m_queryListener;
            if (queryInfo.isFailed())
                m_listenerThread.post([queryListener, reason = *queryInfo.m_failure]() { queryListener->queryFailed(reason); });
            else if (whole)
                m_listenerThread.post([queryListener]() { queryListener->queryAnswersComplete(); });
            else
                m_listenerThread.post([queryListener]() { queryListener->queryInterrupted(); });
        }
        if (m_monitor != nullptr) {
            if (whole)
                m_monitor->queryProcessingFinished(queryInfo.m_queryID, 0);
            else
                m_monitor->queryProcessingAborted(queryInfo.m_queryID);
        }
    }
    m_queries.clear();
    m_failureNotices.clear();
    closeConnectionsGracefully();
    for (const auto& nodeInfo : m_nodeInfos)
        nodeInfo->m_connection.getSocket().close();
    // The listeners hear everything before the server is idle, and the
    // owner may then destroy them. Handing an answer over takes the server
    // mutex; no other thread takes it meanwhile but to wait for the idle
    // state or to find the server stopping.
    lock.unlock();
    m_listenerThread.finish();
    lock.lock();
    --m_numberOfUsers;
    m_state.store(IDLE, std::memory_order_release);
    // Said once the server is idle, with the server mutex held, so that
    // whoever has read the line finds it idle and may change and start it.
    // A start that failed before it listened has said so (reportErrorNoLock).
    if (m_listening)
        notifyListener([](NodeServerListener& listener) { listener.nodeServerFinishing(); });
    m_condition.notify_all();
}
