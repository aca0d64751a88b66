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
// What this node is for the query decides before anything is built:
// - a query that it holds takes the frame into its buffer of the frame's
//   type and sender, where the processor checks every field;
// - a query of this node that it does not hold has ended, or never began,
//   and one of another origin whose counter is not above the origin's last
//   plan here has ended here: the frame is read and dropped;
// - the plan of a later query of another origin starts it here;
// - a frame of such a query from a node other than its origin may come
//   before the plan (that node got the plan first): it is held in the
//   query's EarlyQuery, within the bounds of NodeServer.h, until the plan
//   comes; one from the origin itself, or of a query too far beyond the
//   origin's last plan, cannot be of a query in flight, and is dropped.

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
                if (m_listener != nullptr)
                    m_listener->nodeServerReady();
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
                m_peerEnded = true;
                if (m_listener != nullptr)
                    m_listener->nodeServerConnectionClosed(nodeInfo->m_nodeID);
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
                connection.receive(*this);
        }
}

int64_t NodeServer::getHeartbeatInterval() const noexcept {
    // Several heartbeats fit into the peer timeout, however short it is.
    return m_peerTimeout == 0 ? HEARTBEAT_INTERVAL_MILLISECONDS : std::clamp<int64_t>(m_peerTimeout / 4, 10, HEARTBEAT_INTERVAL_MILLISECONDS);
}

int64_t NodeServer::checkLiveness() {
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    const int64_t interval = getHeartbeatInterval();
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

NodeServer::UnknownQueryFate NodeServer::getUnknownQueryFateNoLock(uint64_t queryID, uint32_t senderNodeID, uint32_t messageType) const noexcept {
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryID));
    const uint32_t counter = static_cast<uint32_t>(queryID);
    // A query of this node that it does not hold has ended here, or never
    // began; one of another origin whose plan came has ended here.
    if (originNodeID == m_myNodeID || counter <= m_lastPlanCounters[originNodeID])
        return UnknownQueryFate::DROP;
    if (messageType == MESSAGE_QUERY_PLAN)
        return UnknownQueryFate::START;
    // The origin sends a query's plan before anything else of it on the
    // connection; another node may send a frame of it before the plan has
    // come from the origin, but not for a query far beyond the origin's last
    // plan, since the origin sends its plans in order.
    if (senderNodeID == originNodeID || counter - m_lastPlanCounters[originNodeID] > MAXIMUM_EARLY_QUERY_DISTANCE)
        return UnknownQueryFate::DROP;
    return UnknownQueryFate::HOLD;
}

NodeServer::EarlyQuery* NodeServer::getEarlyQueryNoLock(uint64_t queryID) {
    const auto found = m_earlyQueries.find(queryID);
    if (found != m_earlyQueries.end())
        return &found->second;
    if (m_earlyQueries.size() >= MAXIMUM_EARLY_QUERIES) {
        // The query may lose a frame: it fails if its plan comes.
        uint32_t& lossCounter = m_earlyLossCounters[getQueryOriginNodeID(queryID)];
        lossCounter = std::max(lossCounter, static_cast<uint32_t>(queryID));
        return nullptr;
    }
    return &m_earlyQueries[queryID];
}

bool NodeServer::earlyFrameFitsNoLock(uint64_t payloadLength) const noexcept {
    return m_earlyBytes + payloadLength + sizeof(EarlyFrame) <= MAXIMUM_EARLY_BYTES;
}

void NodeServer::releaseEarlyFramesNoLock(EarlyQuery& earlyQuery) noexcept {
    m_dataStore.getMemoryManager().release(earlyQuery.m_chargedBytes);
    m_earlyBytes -= earlyQuery.m_chargedBytes;
    earlyQuery.m_chargedBytes = 0;
    earlyQuery.m_frames.clear();
    earlyQuery.m_frames.shrink_to_fit();
}

void NodeServer::releaseEarlyQueriesNoLock() noexcept {
    for (auto& entry : m_earlyQueries)
        releaseEarlyFramesNoLock(entry.second);
    m_earlyQueries.clear();
}

void NodeServer::admitFrameNoLock(QueryInfo& queryInfo, uint32_t senderNodeID, uint32_t messageType, const std::vector<uint8_t>& payload) {
    IncomingMessageBuffer* buffer;
    if (messageType == MESSAGE_PARTIAL_BINDINGS) {
        uint32_t conjunctIndex;
        std::memcpy(&conjunctIndex, payload.data(), sizeof(conjunctIndex));
        buffer = &queryInfo.getBindingsBufferNoLock(senderNodeID, conjunctIndex);
    }
    else
        buffer = queryInfo.m_workBuffers[senderNodeID].get();
    buffer->appendMessage(messageType, payload.data(), static_cast<uint32_t>(payload.size()));
}

QueryInfo* NodeServer::startQueryFromPlanNoLock(uint64_t queryID) {
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryID));
    const uint32_t counter = static_cast<uint32_t>(queryID);
    m_lastPlanCounters[originNodeID] = counter;
    // The origin sends its plans in order: the records of its earlier
    // queries are of plans that never came (the query failed to start, or
    // the frames were not of a query at all).
    const uint64_t firstOfOrigin = static_cast<uint64_t>(originNodeID) << 32;
    for (auto iterator = m_earlyQueries.lower_bound(firstOfOrigin); iterator != m_earlyQueries.end() && iterator->first < queryID;) {
        releaseEarlyFramesNoLock(iterator->second);
        iterator = m_earlyQueries.erase(iterator);
    }
    std::optional<EarlyQuery> earlyQuery;
    if (const auto found = m_earlyQueries.find(queryID); found != m_earlyQueries.end()) {
        earlyQuery.emplace(std::move(found->second));
        m_earlyQueries.erase(found);
    }
    const bool framesLost = earlyQuery ? earlyQuery->m_framesLost : counter <= m_earlyLossCounters[originNodeID];
    if (counter >= m_earlyLossCounters[originNodeID])
        m_earlyLossCounters[originNodeID] = 0;
    // The frames go into the query's buffers, or nowhere; their charge
    // ends with the record.
    struct Releaser {
        NodeServer& m_nodeServer;
        std::optional<EarlyQuery>& m_earlyQuery;
        ~Releaser() {
            if (m_earlyQuery)
                m_nodeServer.releaseEarlyFramesNoLock(*m_earlyQuery);
        }
    } releaser{ *this, earlyQuery };
    if (earlyQuery && earlyQuery->m_failed) {
        failQueryNoLock(queryID, earlyQuery->m_failingNodeID, getPeerFailure(earlyQuery->m_failureText), earlyQuery->m_failureText);
        return nullptr;
    }
    if (framesLost) {
        if (earlyQuery && !earlyQuery->m_shortage.empty())
            failQueryNoLock(queryID, m_myNodeID, MEMORY_SHORTAGE(earlyQuery->m_shortage));
        else
            failQueryNoLock(queryID, m_myNodeID, RDF_STORE_EXCEPTION("More of its messages came before its plan than node server '", m_myNodeID, "' holds for queries whose plans have not come (", MAXIMUM_EARLY_QUERIES, " queries and ", MAXIMUM_EARLY_BYTES, " bytes at most)."));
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
        for (const EarlyFrame& frame : earlyQuery->m_frames)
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
    QueryInfo* queryInfo = nullptr;
    if (m_queryInfos.find(header.m_queryID) != m_queryInfos.end())
        queryInfo = &getQueryInfoNoLock(header.m_queryID);
    else
        switch (getUnknownQueryFateNoLock(header.m_queryID, senderNodeID, info.m_messageType)) {
        case UnknownQueryFate::DROP:
            return FrameTarget{ FrameTarget::DISCARD, nullptr };
        case UnknownQueryFate::HOLD: {
            // A conjunct that no query can have is the sender's fault.
            if (conjunctIndex >= QueryInfo::MAXIMUM_NUMBER_OF_CONJUNCTS)
                THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message for query ", header.m_queryID, " with a conjunct index that the query does not have.");
            // Held whole once it has come (frameReceived); a frame that
            // cannot be held costs its query.
            EarlyQuery* const earlyQuery = getEarlyQueryNoLock(header.m_queryID);
            if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed)
                return FrameTarget{ FrameTarget::DISCARD, nullptr };
            if (!earlyFrameFitsNoLock(header.m_payloadLength)) {
                releaseEarlyFramesNoLock(*earlyQuery);
                earlyQuery->m_framesLost = true;
                return FrameTarget{ FrameTarget::DISCARD, nullptr };
            }
            return FrameTarget{ FrameTarget::HELD, nullptr };
        }
        case UnknownQueryFate::START:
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
            buffer = queryInfo->m_answerBuffers[senderNodeID].get();
            break;
        case MessageDestination::BINDINGS_RING:
            // The sender's credit keeps the ring from filling.
            buffer = &queryInfo->getBindingsBufferNoLock(senderNodeID, conjunctIndex);
            break;
        default:
            buffer = queryInfo->m_workBuffers[senderNodeID].get();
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
    const auto found = m_queryInfos.find(queryID);
    if (found != m_queryInfos.end()) {
        // The plan came while the frame did: it goes to the query.
        QueryInfo& queryInfo = *found->second;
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
        return;
    }
    // The query may have ended meanwhile, or its frames may have been lost.
    if (getUnknownQueryFateNoLock(queryID, senderNodeID, messageType) != UnknownQueryFate::HOLD)
        return;
    EarlyQuery* const earlyQuery = getEarlyQueryNoLock(queryID);
    if (earlyQuery == nullptr || earlyQuery->m_framesLost || earlyQuery->m_failed)
        return;
    const uint64_t charge = payload.size() + sizeof(EarlyFrame);
    const bool fits = earlyFrameFitsNoLock(payload.size());
    if (!fits || !m_dataStore.getMemoryManager().tryCharge(charge)) {
        if (fits)
            earlyQuery->m_shortage = buildMessage("A '", findMessageTypeInfo(messageType)->m_name, "' message of ", payload.size(), " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_dataStore.getMemoryManager().describeShortage(charge), ".");
        releaseEarlyFramesNoLock(*earlyQuery);
        earlyQuery->m_framesLost = true;
        return;
    }
    m_earlyBytes += charge;
    earlyQuery->m_chargedBytes += charge;
    earlyQuery->m_frames.push_back(EarlyFrame{ senderNodeID, messageType, std::move(payload) });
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
    QueryInfo& queryInfo = *m_queryInfos.find(header.m_queryID)->second;
    // The end of a node's part is marked as it arrives, in the order of the
    // node's frames: an answer that comes after it, and a second end, break
    // the protocol (the processor checks the count, MessageProcessor.cpp).
    if (info.m_messageType == MESSAGE_QUERY_FINISHED && queryInfo.m_finishedBy[connection.getPeerNodeID()].exchange(1) != 0) {
        releaseQueryInfo(queryInfo, 0, lock);
        THROW_RDF_STORE_EXCEPTION("Node ", connection.getPeerNodeID(), " announced the end of query ", header.m_queryID, " a second time.");
    }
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
    const auto iterator = m_queryInfos.find(queryID);
    if (iterator == m_queryInfos.end() || !iterator->second->isPlanLoaded())
        return;
    QueryInfo& queryInfo = *iterator->second;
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
    if (m_listener != nullptr)
        m_listener->nodeServerPeerStopped(connection.getPeerNodeID(), printablePeerText(peerText));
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
    const auto iterator = m_queryInfos.find(queryID);
    if (iterator == m_queryInfos.end()) {
        // A query whose plan has not come: the failure waits for the plan
        // in the query's record. Of one that ended here, or does not
        // exist, it is dropped.
        if (getUnknownQueryFateNoLock(queryID, senderNodeID, MESSAGE_QUERY_FAILED) != UnknownQueryFate::HOLD)
            return;
        EarlyQuery* const earlyQuery = getEarlyQueryNoLock(queryID);
        if (earlyQuery == nullptr || earlyQuery->m_failed)
            return;
        releaseEarlyFramesNoLock(*earlyQuery);
        const uint64_t charge = peerText.size() + sizeof(EarlyFrame);
        const bool fits = earlyFrameFitsNoLock(peerText.size());
        if (!fits || !m_dataStore.getMemoryManager().tryCharge(charge)) {
            if (fits)
                earlyQuery->m_shortage = buildMessage("A 'Query failed' message of ", peerText.size() + 1, " bytes from node server '", senderNodeID, "' that came before the plan could not be held, as ", m_dataStore.getMemoryManager().describeShortage(charge), ".");
            earlyQuery->m_framesLost = true;
            return;
        }
        m_earlyBytes += charge;
        earlyQuery->m_chargedBytes = charge;
        earlyQuery->m_failed = true;
        earlyQuery->m_failingNodeID = senderNodeID;
        earlyQuery->m_failureText = peerText;
        return;
    }
    // The query goes with its last use, which may be this one.
    QueryInfo& queryInfo = *iterator->second;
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
    for (const auto& entry : m_queryInfos) {
        QueryInfo& queryInfo = *entry.second;
        if (queryInfo.isPlanLoaded() && queryInfo.m_queryListener != nullptr) {
            if (queryInfo.isFailed())
                queryInfo.m_queryListener->queryFailed(*queryInfo.m_failure);
            else
                queryInfo.m_queryListener->queryInterrupted();
        }
        if (m_monitor != nullptr)
            m_monitor->queryProcessingAborted(queryInfo.m_queryID);
    }
    m_queryInfos.clear();
    releaseEarlyQueriesNoLock();
    m_failureNotices.clear();
    closeConnectionsGracefully();
    for (const auto& nodeInfo : m_nodeInfos)
        nodeInfo->m_connection.getSocket().close();
    --m_numberOfUsers;
    m_state.store(IDLE, std::memory_order_release);
    // Said once the server is idle, with the server mutex held, so that
    // whoever has read the line finds it idle and may change and start it.
    // A start that failed before it listened has said so (reportErrorNoLock).
    if (m_listening && m_listener != nullptr)
        m_listener->nodeServerFinishing();
    m_condition.notify_all();
}
