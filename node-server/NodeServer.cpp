#include "node-server/NodeServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "dictionary/Dictionary.h"
#include "logic/LogicFactory.h"
#include "node-server/PeerText.h"
#include "node-server/QueryEvaluator.h"
#include "node-server/QueryInfo.h"
#include "querying/CompiledQuery.h"
#include "storage/DataStore.h"
#include "util/ExceptionConversion.h"
#include "util/MemoryCharge.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/ResourceText.h"

// The outgoing buffer of answerQuery, which holds one plan.
static constexpr size_t QUERY_PLAN_BUFFER_SIZE = FRAME_HEADER_SIZE + MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH;

// ------------------------------------------------------------------------
// NodeInfo
// ------------------------------------------------------------------------

NodeInfo::NodeInfo(uint32_t nodeID, uint32_t myNodeID, uint32_t numberOfNodes, const std::atomic<bool>& stopping) :
    m_nodeID(nodeID),
    m_hostName("localhost"),
    m_serviceName(std::to_string(13000 + static_cast<uint64_t>(nodeID))),
    m_connection(nodeID, myNodeID, numberOfNodes, stopping)
{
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
    m_occurrencesLoaded(false),
    m_occurrenceFailure(),
    m_mainLoopProcessor(*this, 0),
    m_mutex(),
    m_condition(),
    m_numberOfUsers(0),
    m_nodeInfos(),
    m_queries(*this, dataStore.getMemoryManager(), myNodeID, numberOfNodes),
    m_failureNotices(),
    m_planOrderMutex(),
    m_selector(),
    m_state(IDLE),
    m_stopping(false),
    m_nextQueryCounter(1),
    m_errorReported(false),
    m_listening(false),
    m_startingSaid(false),
    m_readySaid(false),
    m_peerTimeout(DEFAULT_PEER_TIMEOUT),
    m_stopReason(),
    m_lastHeartbeat(),
    m_lastLivenessCheck(),
    m_peerEnded(false),
    m_silentForPeersUntil(),
    m_extractionTurn(0),
    m_listenerThread(*this, dataStore.getMemoryManager())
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
        m_nodeInfos.push_back(std::make_unique<NodeInfo>(nodeID, myNodeID, numberOfNodes, m_stopping));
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
    try {
        m_occurrenceManager.loadFromInputSource(prefixes, inputSource, m_dataStore.getDictionary());
    }
    catch (const RDFStoreException& exception) {
        m_occurrenceFailure = exception;
        throw;
    }
    m_occurrenceFailure.reset();
    m_occurrencesLoaded = true;
    return true;
}

bool NodeServer::loadOccurrencesFromDataStore() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE)
        return false;
    // The store says where its own resources occur, never where the other
    // nodes' do: rows made from it alone would send no match to the nodes
    // that hold the rest, and lose their answers without a word.
    if (m_numberOfNodes > 1)
        THROW_RDF_STORE_EXCEPTION("Node server '", m_myNodeID, "' of ", m_numberOfNodes, " nodes cannot take its occurrences from its own store, which says nothing of where the resources of the other nodes occur. Load the occurrence file that partition wrote for the data of the ", m_numberOfNodes, " nodes.");
    try {
        m_occurrenceManager.loadFromDataStore(m_dataStore, m_myNodeID);
    }
    catch (const RDFStoreException& exception) {
        m_occurrenceFailure = exception;
        throw;
    }
    m_occurrenceFailure.reset();
    m_occurrencesLoaded = true;
    return true;
}

void NodeServer::checkOccurrencesNoLock() {
    if (m_occurrenceFailure)
        throw RDF_STORE_EXCEPTION_WITH_CAUSES({ *m_occurrenceFailure }, "Node server '", m_myNodeID, "' cannot start: the last occurrence file could not be read whole, and occurrences read in part would lose answers. Load a complete one.");
    // One node holds every resource: its rows are those of its store.
    if (m_numberOfNodes == 1) {
        m_occurrenceManager.loadFromDataStore(m_dataStore, m_myNodeID);
        return;
    }
    const ResourceID missing = m_occurrenceManager.findResourceNotMarkedAt(m_dataStore, m_myNodeID);
    if (missing == INVALID_RESOURCE_ID)
        return;
    if (!m_occurrencesLoaded)
        THROW_RDF_STORE_EXCEPTION("Node server '", m_myNodeID, "' cannot start: no occurrences have been loaded, and without them its matches would go nowhere. Load the occurrence file that partition wrote for the data of the ", m_numberOfNodes, " nodes.");
    ResourceText resource;
    const std::string resourceName = m_dataStore.getDictionary().getResource(missing, resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI) ? resource.toString(Prefixes()) : "the resource with ID " + std::to_string(missing);
    THROW_RDF_STORE_EXCEPTION("Node server '", m_myNodeID, "' cannot start: its occurrences do not say that ", resourceName, ", which its store holds, occurs at node ", m_myNodeID, ", so they were not written for this node's data and ", m_numberOfNodes, " nodes. Load the occurrence file that partition wrote for this data.");
}

bool NodeServer::startServer(int64_t startupTimeout, int64_t peerTimeout) {
    if (!startThreads(startupTimeout, peerTimeout))
        return false;
    // The wait ends: the main loop either reaches the point where it
    // listens (noteListening), or it leaves through the teardown, which
    // always ends with the server idle. Before that point it waits for no
    // peer and no lock of another thread, only for the resolver (bounded by
    // the resolver's own timeouts) and for calls on its own sockets that do
    // not block. A stop requested meanwhile ends the start-up the same way.
    // Once it listens, the listener thread says so, as long as its output
    // takes, which the output's own bound ends (ListenerThread.h).
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_startingSaid || m_state.load(std::memory_order_relaxed) == IDLE; });
    return true;
}

bool NodeServer::noteListening() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping.load(std::memory_order_relaxed))
        return false;
    m_listening = true;
    // Said on the listener thread, as every event is, so that an output
    // that blocks holds up no connection; startServer returns once it has
    // been said, so that the line comes before what the caller does next.
    if (m_listener != nullptr)
        m_listenerThread.post([this]() {
            m_listener->nodeServerStarting();
            std::lock_guard<std::mutex> said(m_mutex);
            m_startingSaid = true;
            m_condition.notify_all();
        });
    else
        m_startingSaid = true;
    m_condition.notify_all();
    return true;
}

std::string NodeServer::getStopReason() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopReason;
}

bool NodeServer::startThreads(int64_t startupTimeout, int64_t peerTimeout) {
    // The store is read to check the occurrences, and its lock comes before
    // the server mutex, as on the server's threads. While the server is idle
    // none of its threads holds it; the other holders (shell commands, the
    // endpoint's requests) end, so the wait ends too.
    const DataStoreQueryHold storeHold(m_dataStoreSlot);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.load(std::memory_order_relaxed) != IDLE)
        return false;
    checkOccurrencesNoLock();
    m_peerTimeout = peerTimeout < 0 ? 0 : peerTimeout;
    m_stopReason.clear();
    m_queries.beginRun();
    m_selector.enableInterrupt();
    m_errorReported = false;
    m_listening = false;
    m_startingSaid = false;
    m_readySaid = false;
    m_stopping.store(false, std::memory_order_release);
    // The listener thread comes first: every other thread of the run calls
    // the listeners through it. A server that cannot have it does not start.
    m_listenerThread.start();
    m_state.store(STARTING, std::memory_order_release);
    // The main loop runs the teardown, which returns the server to idle; if
    // it cannot even start, nothing else did.
    try {
        (void)(new NodeServerMainLoopThread(*this, startupTimeout))->start();
    }
    catch (...) {
        m_state.store(IDLE, std::memory_order_release);
        m_condition.notify_all();
        // Nothing was posted, so the thread ends without the server mutex.
        m_listenerThread.finish();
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
    // The ready line is said on the listener thread, as long as its output
    // takes (ListenerThread.h); a server that stops before it said it has
    // not got ready for this caller's purposes only if it is not running.
    m_condition.wait(lock, [this] {
        const uint32_t state = m_state.load(std::memory_order_relaxed);
        return state != STARTING && (state != RUNNING || m_readySaid);
    });
    return m_state.load(std::memory_order_relaxed) == RUNNING;
}

NodeServer::State NodeServer::waitWhileStopping() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stop always completes: stopping is sticky, every thread of the
    // server then leaves (none waits for anything but the server or a
    // connection, both of which the stop interrupts), and the teardown's
    // closes are bounded (closeConnectionsGracefully). The server's own
    // threads never call this, since the teardown waits for them.
    m_condition.wait(lock, [this] { return m_state.load(std::memory_order_relaxed) != STOPPING; });
    return static_cast<State>(m_state.load(std::memory_order_relaxed));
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
        nodeInfo->m_connection.interruptSenders();
    m_listenerThread.wakeAnswerWaiters();
    m_condition.notify_all();
}

void NodeServer::reportErrorNoLock(const RDFStoreException& exception) {
    const bool firstError = !m_errorReported;
    m_errorReported = true;
    if (firstError && m_stopReason.empty())
        m_stopReason = exception.getMessage();
    requestStopNoLock();
    // An error before the server listens is the failure of its start.
    if (firstError) {
        if (m_listening)
            notifyListener([exception](NodeServerListener& listener) { listener.nodeServerError(exception); });
        else
            notifyListener([exception](NodeServerListener& listener) { listener.nodeServerStartFailed(exception); });
    }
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
    QueryInfo* queryInfo = m_queries.find(queryID);
    if (queryInfo == nullptr)
        queryInfo = &m_queries.create(queryID);
    ++queryInfo->m_useCount;
    return *queryInfo;
}

void NodeServer::releaseQueryInfo(QueryInfo& queryInfo, uint64_t threadIndex, std::unique_lock<std::mutex>& lock) {
    if (--queryInfo.m_useCount != 0)
        return;
    const bool failed = queryInfo.isFailed();
    if (!failed && !queryInfo.m_complete.load())
        return;
    const uint64_t queryID = queryInfo.m_queryID;
    NodeServerQueryListener* const queryListener = queryInfo.isPlanLoaded() ? queryInfo.m_queryListener : nullptr;
    std::optional<RDFStoreException> failure;
    if (failed)
        failure = queryInfo.m_failure;
    m_queries.remove(queryID);
    // After every answer that the listener thread holds for the query.
    if (queryListener != nullptr) {
        if (failure)
            m_listenerThread.post([queryListener, reason = *failure]() { queryListener->queryFailed(reason); });
        else
            m_listenerThread.post([queryListener]() { queryListener->queryAnswersComplete(); });
    }
    lock.unlock();
    if (m_monitor != nullptr) {
        if (failure)
            m_monitor->queryProcessingAborted(queryID);
        else
            m_monitor->queryProcessingFinished(queryID, threadIndex);
    }
    lock.lock();
}

void NodeServer::answersHandedOver(uint64_t queryID, uint64_t numberOfAnswers) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A query that the teardown ended is gone.
    QueryInfo* const found = m_queries.find(queryID);
    if (found == nullptr)
        return;
    QueryInfo& queryInfo = *found;
    ++queryInfo.m_useCount;
    queryInfo.m_numberOfDeliveredAnswers.fetch_add(numberOfAnswers);
    queryInfo.checkOrigin();
    releaseQueryInfo(queryInfo, 0, lock);
}

void NodeServer::failQueryNoLock(uint64_t queryID, uint32_t failingNodeID, const RDFStoreException& reason, const std::string& peerText) {
    if (QueryInfo* const found = m_queries.find(queryID); found != nullptr) {
        QueryInfo& queryInfo = *found;
        // The first reason stands, and is told once.
        if (queryInfo.isFailed())
            return;
        // A shortage stays one, "Memory exhausted." with what ran out, and
        // where, below it.
        const std::string where = buildMessage("Query ", queryID, " failed at node server '", failingNodeID, "': ");
        if (isMemoryShortage(reason) && !reason.getCauses().empty()) {
            std::vector<RDFStoreException> causes = reason.getCauses();
            const RDFStoreException& first = causes.front();
            causes.front() = RDFStoreException(first.getFile(), first.getLine(), first.getKind(), where + first.getMessage(), first.getCauses());
            queryInfo.m_failure = RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE, causes);
        }
        else
            queryInfo.m_failure = RDF_STORE_EXCEPTION_WITH_CAUSES(reason.getCauses(), where, reason.getMessage());
        queryInfo.m_failed.store(true, std::memory_order_release);
        queryInfo.dropWaitingEvaluatorsNoLock();
        // Its answers that wait for the output go at once: they are not
        // all. Its workers that wait to add theirs give up.
        if (getQueryOriginNodeID(queryID) == m_myNodeID) {
            m_listenerThread.dropAnswers(queryID);
            m_listenerThread.wakeAnswerWaiters();
        }
    }
    // The origin ends the query and tells everyone, so every node hears of
    // a failure from the origin, once the origin has heard of it. A node
    // tells its own failure with its causes, each on a line (PeerText.h).
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryID));
    if (originNodeID == m_myNodeID)
        addFailureNoticeNoLock(FailureNotice{ queryID, false, failingNodeID == m_myNodeID ? getFailureText(reason) : peerText });
    else if (failingNodeID == m_myNodeID)
        addFailureNoticeNoLock(FailureNotice{ queryID, true, getFailureText(reason) });
    else if (failingNodeID != originNodeID)
        addFailureNoticeNoLock(FailureNotice{ queryID, true, buildMessage("Node server '", failingNodeID, "' reported: ") + peerText });
    m_condition.notify_all();
}

void NodeServer::addFailureNoticeNoLock(FailureNotice&& notice) {
    if (!m_failureNotices.empty()) {
        FailureNotice& last = m_failureNotices.back();
        if (last.m_toOriginOnly == notice.m_toOriginOnly && last.m_queryID + last.m_numberOfQueries == notice.m_queryID && getQueryOriginNodeID(last.m_queryID) == getQueryOriginNodeID(notice.m_queryID) && last.m_reason == notice.m_reason) {
            ++last.m_numberOfQueries;
            return;
        }
    }
    m_failureNotices.push_back(std::move(notice));
}

void NodeServer::sendFailureNotice(const FailureNotice& notice) {
    // A few kilobytes at most, as the stop's reason is made.
    const size_t reasonLength = std::min<size_t>(notice.m_reason.size(), MAXIMUM_QUERY_FAILURE_REASON_LENGTH - 1);
    std::vector<uint8_t> frame(FRAME_HEADER_SIZE + reasonLength + 1, 0);
    std::memcpy(frame.data() + FRAME_HEADER_SIZE, notice.m_reason.data(), reasonLength);
    // The origin's connection stands while this node starts too: its plans
    // came on it. A peer that went, or a stop, needs no notice.
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(notice.m_queryID));
    for (uint32_t index = 0; index < notice.m_numberOfQueries && !isStopping(); ++index) {
        FrameHeader{ notice.m_queryID + index, MESSAGE_QUERY_FAILED, static_cast<uint32_t>(reasonLength + 1) }.encode(frame.data());
        for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID)
            if (nodeID != m_myNodeID && (!notice.m_toOriginOnly || nodeID == originNodeID))
                (void)m_nodeInfos[nodeID]->m_connection.sendFrame(frame.data(), frame.size());
    }
}

bool NodeServer::extractWorkerTask(std::unique_lock<std::mutex>& lock, WorkerTask& task) {
    // Every change that can make a task available wakes the waiters: a
    // frame that arrives, a local delivery, a plan loaded, credit that
    // returns and an evaluation that ends (which may let a conjunct's
    // messages be taken again). A wait therefore ends when there is work,
    // or when the server stops, which wakes everyone.
    for (;;) {
        const uint32_t state = m_state.load(std::memory_order_relaxed);
        if (state != RUNNING && state != STARTING)
            return false;
        // The peers learn of a failed query first: they stop its work. A
        // node that still starts tells them too (of a peer's plans that it
        // could not take, say), so that what waits to be told stays small
        // and the origin hears of it in time; the work of the queries waits
        // until the node runs.
        if (!m_failureNotices.empty()) {
            task = WorkerTask{ nullptr, false, nullptr, nullptr, 0, 0, 0, nullptr, true, std::move(m_failureNotices.front()) };
            m_failureNotices.pop_front();
            return true;
        }
        if (state == STARTING) {
            m_condition.wait(lock);
            continue;
        }
        // Each search starts at another query, so that no query waits
        // behind the work of others.
        const QueryRegistry::QueryMap& queries = m_queries.getQueries();
        const size_t numberOfQueries = queries.size();
        const size_t turn = numberOfQueries == 0 ? 0 : m_extractionTurn++ % numberOfQueries;
        auto start = queries.begin();
        std::advance(start, static_cast<std::ptrdiff_t>(turn));
        auto entry = start;
        for (size_t visited = 0; visited < numberOfQueries; ++visited, ++entry) {
            if (entry == queries.end())
                entry = queries.begin();
            QueryInfo& candidate = *entry->second;
            // A failed query has no work left; it goes with its last use.
            if (candidate.isFailed())
                continue;
            task = WorkerTask{ &candidate, false, nullptr, nullptr, 0, 0, 0, nullptr, false, FailureNotice{ 0, false, std::string(), 1 } };
            if (candidate.m_planBuffer.extractMessage(task.m_messageType, task.m_payloadLength, task.m_payload)) {
                task.m_buffer = &candidate.m_planBuffer;
                task.m_senderNodeID = static_cast<uint32_t>(getQueryOriginNodeID(candidate.m_queryID));
                ++candidate.m_useCount;
                return true;
            }
            // Messages that arrive before the plan wait until it is loaded,
            // and at the origin until the plan has gone to every node.
            if (!candidate.isPlanLoaded() || !candidate.m_planSentEverywhere)
                continue;
            // An evaluation that waited holds its sender's credit: first.
            task.m_evaluator = candidate.takeEvaluatorThatCanContinueNoLock();
            if (task.m_evaluator != nullptr) {
                task.m_resumes = true;
                ++candidate.m_useCount;
                return true;
            }
            for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID)
                if (IncomingMessageBuffer* const workBuffer = candidate.findWorkBufferNoLock(nodeID); workBuffer != nullptr && workBuffer->extractMessage(task.m_messageType, task.m_payloadLength, task.m_payload)) {
                    task.m_buffer = workBuffer;
                    task.m_senderNodeID = nodeID;
                    ++candidate.m_useCount;
                    return true;
                }
            // The latest conjunct first: its messages are the closest to
            // answers. A conjunct with as many evaluations as the limit
            // leaves its messages, under their senders' credit, in the rings.
            uint32_t numberOfConjuncts = 0;
            for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID)
                numberOfConjuncts = std::max(numberOfConjuncts, candidate.getNumberOfBindingsBuffers(nodeID));
            for (uint32_t conjunctIndex = numberOfConjuncts; conjunctIndex-- > 0;) {
                if (!candidate.mayBeginEvaluationNoLock(conjunctIndex))
                    continue;
                for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID) {
                    IncomingMessageBuffer* const ring = candidate.findBindingsBufferNoLock(nodeID, conjunctIndex);
                    if (ring != nullptr && ring->extractMessage(task.m_messageType, task.m_payloadLength, task.m_payload)) {
                        task.m_buffer = ring;
                        task.m_senderNodeID = nodeID;
                        candidate.evaluationBegunNoLock(conjunctIndex);
                        task.m_evaluator = candidate.takeIdleEvaluatorNoLock();
                        ++candidate.m_useCount;
                        return true;
                    }
                }
            }
        }
        m_condition.wait(lock);
    }
}

RDFStoreException NodeServer::describeNoRoom(const RDFStoreException& exception, const char* typeName, uint64_t payloadLength, uint32_t senderNodeID) {
    if (isMemoryShortage(exception))
        return exception;
    return RDF_STORE_EXCEPTION_WITH_CAUSES({ exception }, "There is no room for a '", typeName, "' message of ", payloadLength, " bytes from node server '", senderNodeID, "'.");
}

void NodeServer::deliverLocally(QueryInfo& queryInfo, uint32_t messageType, const uint8_t* payload, uint32_t payloadLength, uint64_t threadIndex) {
    if (m_monitor != nullptr)
        m_monitor->messageSendingStarted(queryInfo.m_queryID, threadIndex, m_myNodeID, messageType, payload, payloadLength);
    std::optional<RDFStoreException> failure;
    try {
        queryInfo.getOwnWorkBuffer().appendMessage(messageType, payload, payloadLength);
    }
    catch (const RDFStoreException& exception) {
        failure = describeNoRoom(exception, findMessageTypeInfo(messageType)->m_name, payloadLength, m_myNodeID);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failure)
            failQueryNoLock(queryInfo.m_queryID, m_myNodeID, *failure);
        m_condition.notify_all();
    }
    if (m_monitor != nullptr)
        m_monitor->messageSendingFinished(queryInfo.m_queryID, threadIndex);
}

bool NodeServer::sendQueryFrame(QueryInfo& queryInfo, uint32_t targetNodeID, const MessageWriter& messageWriter, uint64_t threadIndex, bool monitoring) {
    const FrameHeader& header = messageWriter.getHeader();
    if (targetNodeID == m_myNodeID) {
        deliverLocally(queryInfo, header.m_messageType, messageWriter.getPayload(), header.m_payloadLength, threadIndex);
        return true;
    }
    NodeServerMonitor* const monitor = monitoring ? m_monitor : nullptr;
    if (monitor != nullptr)
        monitor->messageSendingStarted(queryInfo.m_queryID, threadIndex, targetNodeID, header.m_messageType, messageWriter.getPayload(), header.m_payloadLength);
    const bool sent = m_nodeInfos[targetNodeID]->m_connection.sendFrame(messageWriter.getMessage(), messageWriter.getMessageLength());
    if (monitor != nullptr)
        monitor->messageSendingFinished(queryInfo.m_queryID, threadIndex);
    return sent;
}

void NodeServer::returnCredit(QueryInfo& queryInfo, uint64_t credit, uint32_t senderNodeID, uint32_t conjunctIndex, MessageWriter& messageWriter) {
    messageWriter.startMessage(queryInfo.m_queryID, MESSAGE_CREDIT);
    messageWriter.writeUInt32(conjunctIndex);
    messageWriter.writeUInt64(credit);
    messageWriter.finishMessage();
    // Credit to a sender that stops or went is of no use any more.
    (void)m_nodeInfos[senderNodeID]->m_connection.sendFrame(messageWriter.getMessage(), messageWriter.getMessageLength());
}

bool NodeServer::hasAllAnswersFor(const NodeServerQueryListener& queryListener) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_queries.getQueries()) {
        const QueryInfo& queryInfo = *entry.second;
        if (getQueryOriginNodeID(queryInfo.m_queryID) == m_myNodeID && queryInfo.isPlanLoaded() && queryInfo.m_queryListener == &queryListener)
            return queryInfo.isFailed() || queryInfo.hasAllAnswers();
    }
    // Ended, and its end posted (or told at once).
    return true;
}

void NodeServer::answerQuery(const char* queryText, size_t queryTextLength, NodeServerQueryListener& queryListener) {
    // The plan carries the text up to its first zero byte, and that byte.
    const size_t planTextLength = ::strnlen(queryText, queryTextLength);
    if (m_numberOfNodes > 1 && planTextLength >= MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH)
        THROW_RDF_STORE_EXCEPTION("The query text of ", planTextLength, " bytes is longer than the ", MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH - 1, " bytes that a node server can send to the other nodes.");
    // The text declares every prefix it uses, as the other nodes read it.
    // The table grows with the text and is charged; it goes once the text
    // has been read.
    SmartPointer<const _Query> query;
    {
        Prefixes prefixes;
        prefixes.chargeTo(getUnownedBufferMemory(), "the prefixes that the query declares");
        query = readSPARQLQuery(prefixes, queryText, queryTextLength);
    }
    MessageWriter messageWriter(m_dataStore.getMemoryManager());
    if (!messageWriter.initialize(QUERY_PLAN_BUFFER_SIZE))
        THROW_MEMORY_SHORTAGE("Out of memory.");
    const uint64_t threadIndex = m_numberOfThreads;
    // The plans of this node go out in the order of their IDs, so that every
    // node knows which of this node's queries have had their plans: a later
    // plan of one origin means that an earlier one came or never will. A
    // caller waits here for the callers before it, each of which waits only
    // for the store (held by a command, which ends, or given up at a stop)
    // and for the peers' connections to take its plan (each within the peer
    // timeout, or until a stop).
    std::unique_lock<std::mutex> planOrder(m_planOrderMutex);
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
    // plan and making its frame need no lock, and a failure removes the
    // query at once.
    try {
        {
            const StoreUse storeUse(*this);
            if (!storeUse.isUsable())
                THROW_RDF_STORE_EXCEPTION("Node server is not ready to process queries.");
            queryInfo.loadQueryPlan(query, &queryListener);
        }
        messageWriter.startMessage(queryID, MESSAGE_QUERY_PLAN);
        messageWriter.writeString(queryText, planTextLength);
        messageWriter.finishMessage();
    }
    catch (...) {
        lock.lock();
        m_queries.remove(queryID);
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
        for (uint32_t nodeID = 0; sent && nodeID < m_numberOfNodes; ++nodeID)
            if (nodeID != m_myNodeID) {
                if (m_monitor != nullptr)
                    m_monitor->messageSendingStarted(queryID, threadIndex, nodeID, MESSAGE_QUERY_PLAN, messageWriter.getPayload(), messageWriter.getPayloadLength());
                sent = m_nodeInfos[nodeID]->m_connection.sendFrame(messageWriter.getMessage(), messageWriter.getMessageLength());
                if (m_monitor != nullptr)
                    m_monitor->messageSendingFinished(queryID, threadIndex);
            }
    }
    catch (...) {
        // Reported below, once the query's state is consistent again.
        error = currentExceptionToRDFStoreException();
    }
    planOrder.unlock();
    lock.lock();
    // The workers may take the query's work now (the notification below
    // wakes them): what this node sends of it follows its plan everywhere.
    queryInfo.m_planSentEverywhere = true;
    if (!error && sent) {
        // The start message: conjunct 0 and two empty lists. One that its
        // buffer cannot keep fails the query alone.
        const uint32_t startPayload[3] = { 0, END_OF_LIST_MARKER, END_OF_LIST_MARKER };
        bool started = true;
        try {
            queryInfo.getOwnWorkBuffer().appendMessage(MESSAGE_PARTIAL_BINDINGS, reinterpret_cast<const uint8_t*>(startPayload), START_MESSAGE_PAYLOAD_LENGTH);
        }
        catch (const RDFStoreException& exception) {
            failQueryNoLock(queryID, m_myNodeID, describeNoRoom(exception, "Partial bindings", START_MESSAGE_PAYLOAD_LENGTH, m_myNodeID));
            started = false;
        }
        if (started && m_monitor != nullptr) {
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
