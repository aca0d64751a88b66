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
#include <cstring>

#include "node-server/NodeServer.h"
#include "node-server/QueryInfo.h"
#include "util/ExceptionConversion.h"

// Dropped payloads are read in pieces of this size.
static constexpr size_t DISCARD_BUFFER_SIZE = 65536;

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
        }
    const int result = m_selector.select();
    if (result == SocketSelector::INTERRUPTED)
        return false;
    if (result != SocketSelector::SOCKET_READY)
        return true;
    for (const auto& nodeInfo : m_nodeInfos)
        if (nodeInfo->m_nodeID != m_myNodeID && m_selector.isInReadSet(nodeInfo->m_socket))
            receiveFrom(*nodeInfo);
    return true;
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
    default:
        return;
    }
    if (wouldBlock)
        return;
    if (count == 0) {
        nodeInfo.m_receiveState = NodeInfo::CONNECTION_CLOSED;
        return;
    }
    switch (nodeInfo.m_receiveState) {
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
    m_condition.notify_one();
}

void NodeServer::runStopSequence() {
    std::unique_lock<std::mutex> lock(m_mutex);
    requestStopNoLock();
    m_condition.wait(lock, [this] { return m_numberOfUsers == 1; });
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
