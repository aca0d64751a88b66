#include "node-server/NodeServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <optional>

#include "dictionary/Dictionary.h"
#include "logic/LogicFactory.h"
#include "node-server/QueryEvaluator.h"
#include "node-server/QueryInfo.h"
#include "querying/CompiledQuery.h"
#include "util/ExceptionConversion.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"

// IDs of ended queries kept to drop their late frames.
static constexpr size_t MAXIMUM_NUMBER_OF_REMEMBERED_QUERIES = 4096;

// The outgoing buffer of answerQuery, which holds one query text.
static constexpr size_t QUERY_PLAN_BUFFER_SIZE = 1048576;

// How long a sender that the stop meets inside a frame goes on with it.
static constexpr int64_t STOPPING_SEND_MILLISECONDS = 500;

// ------------------------------------------------------------------------
// NodeInfo
// ------------------------------------------------------------------------

NodeInfo::NodeInfo(NodeServer& nodeServer, uint32_t nodeID) :
    m_nodeServer(nodeServer),
    m_nodeID(nodeID),
    m_hostName("localhost"),
    m_serviceName(std::to_string(13000 + static_cast<uint64_t>(nodeID))),
    m_sendMutex(),
    m_socket(),
    m_sendSelector(),
    m_receiveState(RECEIVING_HEADER),
    m_headerBuffer(),
    m_headerBytesMissing(FRAME_HEADER_SIZE),
    m_currentQuery(nullptr),
    m_targetBuffer(nullptr),
    m_bytesToDiscard(0),
    m_controlBuffer(),
    m_controlBytesMissing(0),
    m_payloadLength(0),
    m_currentQueryID(0),
    m_stopReason(),
    m_stopReasonReceived(0),
    m_heartbeatLock(),
    m_heartbeatBytesSent(0),
    m_frameCut(false),
    m_lastReceived()
{
}

void NodeInfo::initialize() {
    m_sendSelector.enableInterrupt();
    m_receiveState = RECEIVING_HEADER;
    m_headerBytesMissing = FRAME_HEADER_SIZE;
    m_currentQuery = nullptr;
    m_targetBuffer = nullptr;
    m_bytesToDiscard = 0;
    m_controlBytesMissing = 0;
    m_payloadLength = 0;
    m_frameCut = false;
    m_lastReceived = std::chrono::steady_clock::now();
}

// ------------------------------------------------------------------------
// Construction and lifecycle
// ------------------------------------------------------------------------

NodeServer::NodeServer(uint64_t numberOfThreads, uint32_t numberOfNodes, uint32_t myNodeID, DataStore& dataStore, NodeServerListener* listener, NodeServerMonitor* monitor, DataStoreSlot* dataStoreSlot) :
    m_numberOfThreads(numberOfThreads),
    m_numberOfNodes(numberOfNodes),
    m_myNodeID(myNodeID),
    m_dataStore(dataStore),
    m_listener(listener),
    m_monitor(monitor),
    m_dataStoreSlot(dataStoreSlot),
    m_serviceHold(),
    m_occurrenceManager(dataStore.getMemoryManager(), numberOfNodes),
    m_mainLoopProcessor(*this, 0),
    m_mutex(),
    m_condition(),
    m_numberOfUsers(0),
    m_nodeInfos(),
    m_queryInfos(),
    m_endedQueryIDs(),
    m_endedQueryOrder(),
    m_selector(),
    m_state(IDLE),
    m_stopping(false),
    m_nextQueryCounter(1),
    m_errorReported(false),
    m_peerTimeout(DEFAULT_PEER_TIMEOUT),
    m_stopReason(),
    m_lastHeartbeat(),
    m_discardBuffer()
{
    if (dataStore.usesOptimizedEquality())
        THROW_RDF_STORE_EXCEPTION("Distributed reasoning is currently not supported for RDF stores that use rewriting.");
    if (myNodeID >= numberOfNodes)
        THROW_RDF_STORE_EXCEPTION("The ID of this node cannot be larger or equal to the number of nodes.");
    if (numberOfNodes > MAXIMUM_NUMBER_OF_NODES)
        THROW_RDF_STORE_EXCEPTION("The number of nodes cannot be larger than ", MAXIMUM_NUMBER_OF_NODES, ".");
    if (numberOfThreads < 1 || numberOfThreads > MAXIMUM_NUMBER_OF_THREADS)
        THROW_RDF_STORE_EXCEPTION("The number of threads of a node server must be between 1 and ", MAXIMUM_NUMBER_OF_THREADS, ".");
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID)
        m_nodeInfos.push_back(std::make_unique<NodeInfo>(*this, nodeID));
    m_occurrenceManager.initialize();
    if (m_dataStoreSlot != nullptr)
        m_serviceHold.emplace(*m_dataStoreSlot);
}

NodeServer::StoreUse::StoreUse(NodeServer& nodeServer) :
    m_queryHold(nodeServer.m_dataStoreSlot, ReadWriteLock::Deadline::max(), &nodeServer.m_stopping),
    m_usable(nodeServer.m_dataStoreSlot == nullptr || m_queryHold.getDataStore() == &nodeServer.m_dataStore)
{
}

NodeServer::~NodeServer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE) {
        requestStopNoLock();
        m_condition.wait(lock, [this] { return m_state.load(std::memory_order_relaxed) == IDLE; });
    }
}

bool NodeServer::setNodeInfo(uint32_t nodeID, const std::string& hostName, const std::string& serviceName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE || nodeID >= m_numberOfNodes)
        return false;
    m_nodeInfos[nodeID]->m_hostName = hostName;
    m_nodeInfos[nodeID]->m_serviceName = serviceName;
    return true;
}

bool NodeServer::loadOccurrencesFromInputSource(Prefixes& prefixes, InputSource& inputSource) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE)
        return false;
    m_occurrenceManager.loadFromInputSource(prefixes, inputSource, m_dataStore.getDictionary());
    return true;
}

bool NodeServer::loadOccurrencesFromDataStore() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE)
        return false;
    m_occurrenceManager.loadFromDataStore(m_dataStore, m_myNodeID);
    return true;
}

bool NodeServer::startServer(int64_t startupTimeout, int64_t peerTimeout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE)
        return false;
    m_peerTimeout = peerTimeout < 0 ? 0 : peerTimeout;
    m_stopReason.clear();
    m_selector.enableInterrupt();
    m_errorReported = false;
    m_stopping.store(false, std::memory_order_release);
    m_state.store(STARTING, std::memory_order_release);
    // The main loop runs the teardown, which returns the server to idle; if
    // it cannot even start, nothing else did.
    try {
        (void)(new NodeServerMainLoopThread(*this, startupTimeout))->start();
    }
    catch (...) {
        m_state.store(IDLE, std::memory_order_release);
        m_condition.notify_all();
        throw;
    }
    ++m_numberOfUsers;
    // Each thread is counted once it runs; it waits for the ready state
    // under the mutex held here, so it cannot leave before it is counted.
    for (uint64_t threadIndex = 1; threadIndex <= m_numberOfThreads; ++threadIndex) {
        try {
            (void)(new NodeServerThread(*this, threadIndex))->start();
        }
        catch (const RDFStoreException& exception) {
            // The threads that run leave through the teardown.
            reportErrorNoLock(exception);
            break;
        }
        ++m_numberOfUsers;
    }
    return true;
}

bool NodeServer::waitForReady() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_state.load(std::memory_order_relaxed) != STARTING; });
    return m_state.load(std::memory_order_relaxed) == RUNNING;
}

bool NodeServer::stopServer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) == IDLE)
        return false;
    requestStopNoLock();
    m_condition.wait(lock, [this] { return m_state.load(std::memory_order_relaxed) == IDLE; });
    return true;
}

NodeServer::State NodeServer::getState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<State>(m_state.load(std::memory_order_relaxed));
}

void NodeServer::requestStopNoLock() {
    m_stopping.store(true, std::memory_order_release);
    m_state.store(STOPPING, std::memory_order_release);
    // A selector whose interrupt pipe does not exist yet has no waiter.
    try {
        m_selector.interrupt();
    }
    catch (const RDFStoreException&) {
    }
    for (const auto& nodeInfo : m_nodeInfos)
        try {
            nodeInfo->m_sendSelector.interrupt();
        }
        catch (const RDFStoreException&) {
        }
    m_condition.notify_all();
}

void NodeServer::reportErrorNoLock(const RDFStoreException& exception) {
    const bool firstError = !m_errorReported;
    m_errorReported = true;
    if (firstError)
        m_stopReason = exception.getMessage();
    requestStopNoLock();
    if (firstError && m_listener != nullptr)
        m_listener->nodeServerError(exception);
}

void NodeServer::removeUser() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_numberOfUsers;
    m_condition.notify_all();
}

// ------------------------------------------------------------------------
// Queries
// ------------------------------------------------------------------------

QueryInfo& NodeServer::getQueryInfoNoLock(uint64_t queryID) {
    std::unique_ptr<QueryInfo>& entry = m_queryInfos[queryID];
    if (entry == nullptr) {
        try {
            entry = std::make_unique<QueryInfo>(*this, queryID);
        }
        catch (...) {
            m_queryInfos.erase(queryID);
            throw;
        }
    }
    ++entry->m_useCount;
    return *entry;
}

void NodeServer::deleteQueryInfoNoLock(uint64_t queryID) {
    if (m_queryInfos.erase(queryID) == 0)
        return;
    if (m_endedQueryIDs.insert(queryID).second) {
        m_endedQueryOrder.push_back(queryID);
        if (m_endedQueryOrder.size() > MAXIMUM_NUMBER_OF_REMEMBERED_QUERIES) {
            m_endedQueryIDs.erase(m_endedQueryOrder.front());
            m_endedQueryOrder.pop_front();
        }
    }
}

void NodeServer::releaseQueryInfo(QueryInfo& queryInfo, uint64_t threadIndex, std::unique_lock<std::mutex>& lock) {
    if (--queryInfo.m_useCount != 0 || !queryInfo.m_complete.load())
        return;
    const uint64_t queryID = queryInfo.m_queryID;
    NodeServerQueryListener* const queryListener = queryInfo.isPlanLoaded() ? queryInfo.m_queryListener : nullptr;
    deleteQueryInfoNoLock(queryID);
    lock.unlock();
    if (queryListener != nullptr)
        queryListener->queryAnswersComplete();
    if (m_monitor != nullptr)
        m_monitor->queryProcessingFinished(queryID, threadIndex);
    lock.lock();
}

bool NodeServer::extractIncomingMessage(std::unique_lock<std::mutex>& lock, IncomingMessageBuffer*& buffer, QueryInfo*& queryInfo, uint32_t& senderNodeID, uint32_t& messageType, uint32_t& payloadLength, const uint8_t*& payload) {
    while (m_state.load(std::memory_order_relaxed) == RUNNING) {
        for (const auto& entry : m_queryInfos) {
            QueryInfo& candidate = *entry.second;
            if (candidate.m_planBuffer.extractMessage(messageType, payloadLength, payload)) {
                buffer = &candidate.m_planBuffer;
                senderNodeID = static_cast<uint32_t>(getQueryOriginNodeID(candidate.m_queryID));
                queryInfo = &candidate;
                ++candidate.m_useCount;
                return true;
            }
            // Messages that arrive before the plan wait until it is loaded.
            if (candidate.isPlanLoaded()) {
                for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID)
                    if (candidate.m_workBuffers[nodeID]->extractMessage(messageType, payloadLength, payload)) {
                        buffer = candidate.m_workBuffers[nodeID].get();
                        senderNodeID = nodeID;
                        queryInfo = &candidate;
                        ++candidate.m_useCount;
                        return true;
                    }
                if (extractBindingsNoLock(candidate, 0, buffer, senderNodeID, payloadLength, payload)) {
                    messageType = MESSAGE_PARTIAL_BINDINGS;
                    queryInfo = &candidate;
                    return true;
                }
            }
        }
        m_condition.wait(lock);
    }
    return false;
}

void NodeServer::deliverLocally(QueryInfo& queryInfo, uint32_t messageType, const uint8_t* payload, uint32_t payloadLength, uint64_t threadIndex) {
    if (m_monitor != nullptr)
        m_monitor->messageSendingStarted(queryInfo.m_queryID, threadIndex, m_myNodeID, messageType, payload, payloadLength);
    queryInfo.m_workBuffers[m_myNodeID]->appendMessage(messageType, payload, payloadLength);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_condition.notify_all();
    }
    if (m_monitor != nullptr)
        m_monitor->messageSendingFinished(queryInfo.m_queryID, threadIndex);
}

bool NodeServer::sendMessage(NodeInfo& nodeInfo, const uint8_t* frame, size_t frameLength) {
    std::lock_guard<std::mutex> sendLock(nodeInfo.m_sendMutex);
    return sendMessageLocked(nodeInfo, frame, frameLength, 0);
}

bool NodeServer::sendMessageLocked(NodeInfo& nodeInfo, const uint8_t* frame, size_t frameLength, size_t sent) {
    // Receivers never stop reading (credits keep their rings from filling),
    // so a connection that takes nothing for the peer timeout leads to a
    // peer that has stopped answering.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    // Whatever ends the send early, the connection holds part of a frame.
    struct CutMarker {
        NodeInfo& m_nodeInfo;
        const size_t& m_sent;
        const size_t m_frameLength;
        ~CutMarker() {
            if (m_sent != 0 && m_sent < m_frameLength)
                m_nodeInfo.m_frameCut = true;
        }
    } cutMarker{ nodeInfo, sent, frameLength };
    // A stop gives up a frame not yet begun at once; one begun is ended
    // while its connection takes it, for a short while, so that the reason
    // for the stop can follow whole frames.
    std::optional<Clock::time_point> finishDeadline;
    while (sent < frameLength) {
        // Checked before every wait: one interrupt byte wakes one sender,
        // and the others must give up as well.
        if (isStopping()) {
            if (sent == 0)
                return false;
            if (!finishDeadline)
                finishDeadline = Clock::now() + std::chrono::milliseconds(STOPPING_SEND_MILLISECONDS);
        }
        const ssize_t result = ::send(nodeInfo.m_socket.getSocketDescriptor(), frame + sent, frameLength - sent, MSG_NOSIGNAL);
        if (result >= 0) {
            sent += static_cast<size_t>(result);
            lastProgress = Clock::now();
            continue;
        }
        if (errno == EINTR)
            continue;
        // A peer that closed or reset the connection is reported by the
        // main loop, which reads why it went (if it said so).
        if (errno == EPIPE || errno == ECONNRESET)
            return false;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Socket::reportError("Error writing to a socket");
        if (finishDeadline) {
            // The stop interrupted the selector for good: wait on the socket alone.
            const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(*finishDeadline - Clock::now()).count();
            pollfd writable{ nodeInfo.m_socket.getSocketDescriptor(), POLLOUT, 0 };
            if (left <= 0 || ::poll(&writable, 1, static_cast<int>(left)) < 0)
                return false;
            continue;
        }
        int64_t waitLimit = -1;
        if (m_peerTimeout != 0) {
            const int64_t waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
            if (waited >= m_peerTimeout)
                reportPeerStopped(nodeInfo, "its connection has taken no data");
            waitLimit = m_peerTimeout - waited;
        }
        nodeInfo.m_sendSelector.clear();
        nodeInfo.m_sendSelector.addToWriteSet(nodeInfo.m_socket);
        // An interrupt is a stop, which the next round sees.
        (void)(waitLimit < 0 ? nodeInfo.m_sendSelector.select() : nodeInfo.m_sendSelector.select(waitLimit));
    }
    return true;
}

void NodeServer::reportPeerStopped(const NodeInfo& nodeInfo, const char* what) const {
    THROW_RDF_STORE_EXCEPTION("Node server '", nodeInfo.m_nodeID, "' has stopped answering: ", what, " for ", m_peerTimeout, " ms (the limit is the shell variable node-server-peer-timeout).");
}

void NodeServer::returnCredit(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t conjunctIndex) {
    const uint64_t credit = buffer.takeCreditToReturn(CREDIT_RETURN_THRESHOLD);
    if (credit == 0)
        return;
    uint64_t frame[(FRAME_HEADER_SIZE + CREDIT_PAYLOAD_LENGTH) / 8];
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(frame);
    const uint32_t messageType = MESSAGE_CREDIT;
    const uint32_t payloadLength = CREDIT_PAYLOAD_LENGTH;
    const uint32_t padding = 0;
    std::memcpy(bytes, &queryInfo.m_queryID, 8);
    std::memcpy(bytes + 8, &messageType, 4);
    std::memcpy(bytes + 12, &payloadLength, 4);
    std::memcpy(bytes + 16, &conjunctIndex, 4);
    std::memcpy(bytes + 20, &padding, 4);
    std::memcpy(bytes + 24, &credit, 8);
    (void)sendMessage(*m_nodeInfos[senderNodeID], bytes, sizeof(frame));
}

bool NodeServer::extractBindingsNoLock(QueryInfo& queryInfo, uint32_t minimumConjunct, IncomingMessageBuffer*& buffer, uint32_t& senderNodeID, uint32_t& payloadLength, const uint8_t*& payload) {
    uint32_t numberOfConjuncts = 0;
    for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID)
        numberOfConjuncts = std::max(numberOfConjuncts, queryInfo.getNumberOfBindingsBuffers(nodeID));
    // The latest conjunct first: its messages are the closest to answers.
    for (uint32_t conjunctIndex = numberOfConjuncts; conjunctIndex-- > minimumConjunct;)
        for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID) {
            IncomingMessageBuffer* const candidate = queryInfo.findBindingsBufferNoLock(nodeID, conjunctIndex);
            uint32_t messageType;
            if (candidate != nullptr && candidate->extractMessage(messageType, payloadLength, payload)) {
                buffer = candidate;
                senderNodeID = nodeID;
                ++queryInfo.m_useCount;
                return true;
            }
        }
    return false;
}

void NodeServer::waitForCredit(const std::atomic<uint64_t>& bytesInFlight, uint64_t frameLength) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Credit arrives with a broadcast; messages to help with may arrive
    // with a signal to another thread, so the wait is short.
    m_condition.wait_for(lock, std::chrono::milliseconds(10), [&]() {
        const uint64_t current = bytesInFlight.load();
        return isStopping() || current == 0 || current + frameLength <= CREDIT_LIMIT;
    });
}

void NodeServer::answerQuery(const char* queryText, size_t queryTextLength, NodeServerQueryListener& queryListener) {
    // The text declares every prefix it uses, as the other nodes read it.
    Prefixes prefixes;
    const SmartPointer<const _Query> query = readSPARQLQuery(prefixes, queryText, queryTextLength);
    MessageWriter messageWriter(m_dataStore.getMemoryManager());
    if (!messageWriter.initialize(QUERY_PLAN_BUFFER_SIZE))
        THROW_RDF_STORE_EXCEPTION("Out of memory.");
    const uint64_t threadIndex = m_numberOfThreads;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != RUNNING)
        THROW_RDF_STORE_EXCEPTION("Node server is not ready to process queries.");
    const uint64_t queryID = (static_cast<uint64_t>(m_myNodeID) << 32) | m_nextQueryCounter;
    ++m_nextQueryCounter;
    QueryInfo& queryInfo = getQueryInfoNoLock(queryID);
    // The caller counts as a user until the query is under way, so that the
    // teardown cannot destroy the query while it is being sent.
    ++m_numberOfUsers;
    lock.unlock();
    // Nothing has been sent, so no other thread uses the query: loading the
    // plan needs no lock, and a failure removes the query at once.
    try {
        const StoreUse storeUse(*this);
        if (!storeUse.isUsable())
            THROW_RDF_STORE_EXCEPTION("Node server is not ready to process queries.");
        queryInfo.loadQueryPlan(query, &queryListener);
    }
    catch (...) {
        lock.lock();
        deleteQueryInfoNoLock(queryID);
        --m_numberOfUsers;
        m_condition.notify_all();
        lock.unlock();
        if (m_monitor != nullptr)
            m_monitor->queryProcessingAborted(queryID);
        throw;
    }
    if (m_monitor != nullptr)
        m_monitor->queryProcessingStarted(queryID, queryText, queryTextLength);
    std::optional<RDFStoreException> error;
    bool sent = true;
    try {
        messageWriter.startMessage(queryID, MESSAGE_QUERY_PLAN);
        messageWriter.writeString(queryText, ::strnlen(queryText, queryTextLength));
        messageWriter.finishMessage();
        for (uint32_t nodeID = 0; sent && nodeID < m_numberOfNodes; ++nodeID)
            if (nodeID != m_myNodeID) {
                if (m_monitor != nullptr)
                    m_monitor->messageSendingStarted(queryID, threadIndex, nodeID, MESSAGE_QUERY_PLAN, messageWriter.getPayload(), messageWriter.getPayloadLength());
                sent = sendMessage(*m_nodeInfos[nodeID], messageWriter.getMessage(), messageWriter.getMessageLength());
                if (m_monitor != nullptr)
                    m_monitor->messageSendingFinished(queryID, threadIndex);
            }
    }
    catch (...) {
        // Reported below, once the query's state is consistent again.
        error = currentExceptionToRDFStoreException();
    }
    lock.lock();
    if (!error && sent) {
        // The start message: conjunct 0 and two empty lists.
        const uint32_t startPayload[3] = { 0, END_OF_LIST_MARKER, END_OF_LIST_MARKER };
        try {
            queryInfo.m_workBuffers[m_myNodeID]->appendMessage(MESSAGE_PARTIAL_BINDINGS, reinterpret_cast<const uint8_t*>(startPayload), START_MESSAGE_PAYLOAD_LENGTH);
        }
        catch (const RDFStoreException& exception) {
            error = exception;
        }
        if (!error && m_monitor != nullptr) {
            m_monitor->messageSendingStarted(queryID, threadIndex, m_myNodeID, MESSAGE_PARTIAL_BINDINGS, reinterpret_cast<const uint8_t*>(startPayload), START_MESSAGE_PAYLOAD_LENGTH);
            m_monitor->messageSendingFinished(queryID, threadIndex);
        }
    }
    // A plan that did not reach every node cannot be answered; the server
    // stops, and the teardown ends the query with queryInterrupted.
    if (error)
        reportErrorNoLock(*error);
    else if (!sent)
        requestStopNoLock();
    m_condition.notify_all();
    releaseQueryInfo(queryInfo, threadIndex, lock);
    --m_numberOfUsers;
    m_condition.notify_all();
}
