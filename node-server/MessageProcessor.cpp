#include "node-server/MessageProcessor.h"

#include <new>
#include <optional>

#include "dictionary/Dictionary.h"
#include "node-server/NodeServer.h"
#include "node-server/PeerText.h"
#include "node-server/QueryEvaluator.h"
#include "node-server/QueryInfo.h"
#include "querying/CompiledQuery.h"
#include "storage/DataStore.h"
#include "util/ExceptionConversion.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"

namespace {

    // Marks the message processed when its payload has been read, or when
    // an exception leaves the processing first, so a failed message never
    // blocks its buffer.
    class ProcessedMarker : private Unmovable {

    public:

        ProcessedMarker(IncomingMessageBuffer& buffer, const uint8_t* payload) noexcept : m_buffer(buffer), m_payload(payload), m_marked(false) {
        }

        ~ProcessedMarker() {
            mark();
        }

        void mark() noexcept {
            if (!m_marked) {
                m_marked = true;
                m_buffer.markProcessed(m_payload);
            }
        }

    private:

        IncomingMessageBuffer& m_buffer;
        const uint8_t* const m_payload;
        bool m_marked;

    };

    [[noreturn]] void reportBadMessage(const QueryInfo& queryInfo, uint32_t senderNodeID, const char* what) {
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message for query ", queryInfo.m_queryID, " with ", what, ".");
    }

    bool isValidDatatypeID(uint8_t datatypeID) noexcept {
        return datatypeID == D_INVALID_DATATYPE_ID || Dictionary::getDatatypeFactoriesByID()[datatypeID] != nullptr;
    }

}

// The control messages are a few dozen bytes long.
static constexpr size_t CONTROL_BUFFER_SIZE = 65536;

MessageProcessor::MessageProcessor(NodeServer& nodeServer, uint64_t threadIndex) noexcept :
    m_nodeServer(nodeServer),
    m_threadIndex(threadIndex),
    m_controlWriter(),
    m_evaluator(),
    m_evaluationWaits(false),
    m_evaluationFinished(false),
    m_answerLexicalForms(),
    m_answerDatatypeIDs()
{
}

MessageProcessor::~MessageProcessor() = default;

void MessageProcessor::releaseMemory() noexcept {
    m_controlWriter.reset();
    m_evaluator.reset();
}

MessageWriter& MessageProcessor::getControlWriter() {
    if (m_controlWriter == nullptr) {
        auto controlWriter = std::make_unique<MessageWriter>(m_nodeServer.getDataStore().getMemoryManager());
        if (!controlWriter->initialize(CONTROL_BUFFER_SIZE))
            THROW_MEMORY_SHORTAGE("Out of memory while initializing the outgoing message buffer.");
        m_controlWriter = std::move(controlWriter);
    }
    return *m_controlWriter;
}

template<typename Step>
void MessageProcessor::runTaskStep(std::unique_lock<std::mutex>& lock, QueryInfo& queryInfo, Step&& step) {
    std::optional<RDFStoreException> shortage;
    try {
        step();
    }
    catch (const std::bad_alloc& badAlloc) {
        shortage = MEMORY_SHORTAGE("The system refused memory to the work of the query (", badAlloc.what(), ").");
    }
    catch (...) {
        const RDFStoreException exception = currentExceptionToRDFStoreException();
        // An evaluation that failed is dropped. The caller handles an error
        // with the mutex held; the query's use stays, and the teardown
        // destroys the query.
        m_evaluator.reset();
        m_evaluationWaits = false;
        m_evaluationFinished = false;
        if (!isMemoryShortage(exception)) {
            lock.lock();
            throw;
        }
        shortage = exception;
    }
    lock.lock();
    // A shortage fails the query alone (its message was marked processed,
    // and it takes nothing more); the set-up goes on.
    if (shortage) {
        m_evaluator.reset();
        m_evaluationWaits = false;
        m_evaluationFinished = false;
        m_nodeServer.failQueryNoLock(queryInfo.m_queryID, m_nodeServer.getMyNodeID(), *shortage);
    }
    settleEvaluatorNoLock(queryInfo);
    m_nodeServer.releaseQueryInfo(queryInfo, m_threadIndex, lock);
}

void MessageProcessor::processMessage(std::unique_lock<std::mutex>& lock, QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload) {
    runTaskStep(lock, queryInfo, [&]() {
        if (m_nodeServer.getMonitor() != nullptr)
            doProcessMessage<true>(queryInfo, buffer, senderNodeID, messageType, payloadLength, payload);
        else
            doProcessMessage<false>(queryInfo, buffer, senderNodeID, messageType, payloadLength, payload);
    });
}

void MessageProcessor::processTask(std::unique_lock<std::mutex>& lock, WorkerTask& task) {
    if (task.m_announcesFailure) {
        // The notice concerns no use of a query; the lock is held again
        // however the sending ends.
        try {
            m_nodeServer.sendFailureNotice(task.m_failureNotice);
        }
        catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
        return;
    }
    QueryInfo& queryInfo = *task.m_queryInfo;
    m_evaluator = std::move(task.m_evaluator);
    if (!task.m_resumes)
        processMessage(lock, queryInfo, *task.m_buffer, task.m_senderNodeID, task.m_messageType, task.m_payloadLength, task.m_payload);
    else
        runTaskStep(lock, queryInfo, [&]() {
            if (m_nodeServer.getMonitor() != nullptr)
                resumeEvaluation<true>(queryInfo);
            else
                resumeEvaluation<false>(queryInfo);
        });
}

void MessageProcessor::settleEvaluatorNoLock(QueryInfo& queryInfo) {
    if (m_evaluator == nullptr)
        return;
    if (m_evaluationWaits) {
        // Looked at by every worker before it waits for work, and woken by
        // the credit, which arrives under the same mutex: whatever credit
        // comes from now on finds the evaluation among the waiting ones, and
        // credit that came before is seen by this worker's next search.
        m_evaluationWaits = false;
        queryInfo.addWaitingEvaluatorNoLock(std::move(m_evaluator));
        return;
    }
    if (!m_evaluationFinished) {
        // The server stopped before the evaluation began or ended.
        m_evaluator.reset();
        return;
    }
    m_evaluationFinished = false;
    if (queryInfo.evaluationEndedNoLock(std::move(m_evaluator)))
        // The conjunct was at its limit: its messages may be taken again.
        m_nodeServer.getCondition().notify_all();
}

template<bool monitoring>
void MessageProcessor::doProcessMessage(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload) {
    NodeServerMonitor* const monitor = monitoring ? m_nodeServer.getMonitor() : nullptr;
    if constexpr (monitoring)
        monitor->messageProcessingStarted(queryInfo.m_queryID, m_threadIndex, messageType, payload, payloadLength);
    switch (messageType) {
    case MESSAGE_QUERY_PLAN:
        processQueryPlan<monitoring>(queryInfo, buffer, payloadLength, payload);
        break;
    case MESSAGE_PARTIAL_BINDINGS:
        processPartialBindings<monitoring>(queryInfo, buffer, senderNodeID, payloadLength, payload);
        break;
    case MESSAGE_CONJUNCT_FINISHED:
        processConjunctFinished<monitoring>(queryInfo, buffer, senderNodeID, payloadLength, payload);
        break;
    case MESSAGE_QUERY_ANSWER:
        processQueryAnswer(queryInfo, buffer, senderNodeID, payloadLength, payload);
        break;
    case MESSAGE_QUERY_FINISHED:
        processQueryFinished(queryInfo, buffer, senderNodeID, payloadLength, payload);
        break;
    default:
        // The main loop lets no other type into a query's buffers.
        buffer.markProcessed(payload);
        THROW_RDF_STORE_EXCEPTION("Invalid message type.");
    }
    if constexpr (monitoring)
        monitor->messageProcessingFinished(queryInfo.m_queryID, m_threadIndex);
}

template<bool monitoring>
void MessageProcessor::processQueryPlan(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    MessageReader reader(payload, payloadLength, PayloadOrigin{ static_cast<uint32_t>(getQueryOriginNodeID(queryInfo.m_queryID)), queryInfo.m_queryID, MESSAGE_QUERY_PLAN });
    size_t queryTextLength;
    const char* const queryText = reader.readString(queryTextLength);
    // The text declares every prefix that it uses.
    Prefixes prefixes;
    SmartPointer<const _Query> query;
    try {
        query = readSPARQLQuery(prefixes, queryText, queryTextLength);
    }
    catch (const RDFStoreException& exception) {
        const std::string what = buildMessage("The plan of query ", queryInfo.m_queryID, " that node server '", getQueryOriginNodeID(queryInfo.m_queryID), "' sent cannot be read");
        // A plan that the budget cannot pay for fails its query alone
        // (runTaskStep); only a text that cannot be parsed is the peer's.
        if (exception.getKind() == FailureKind::RESOURCES)
            throw RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, MEMORY_EXHAUSTED_MESSAGE, {
                RDFStoreException(__FILE__, __LINE__, FailureKind::RESOURCES, what + " for want of memory.", getMemoryShortageCauses(exception)) });
        // The text and the parser's words about it come from the peer:
        // printed escaped and cut, on lines of their own.
        throw RDF_STORE_EXCEPTION_WITH_CAUSES({ printablePeerException(exception) }, what, ".");
    }
    processedMarker.mark();
    EvaluationStatus status;
    {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        // A server that stopped while this thread waited has no more use for the query.
        if (!storeUse.isUsable())
            return;
        // What this node delivers to itself of the query goes into its own
        // work buffer, which is there before any evaluation can begin.
        {
            std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
            (void)queryInfo.getWorkBufferNoLock(m_nodeServer.getMyNodeID());
        }
        queryInfo.loadQueryPlan(query, nullptr);
        query = SmartPointer<const _Query>();
        // The query's work buffers may be processed from now on.
        {
            std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
            queryInfo.checkRingsNoLock();
            queryInfo.evaluationBegunNoLock(0);
            m_nodeServer.getCondition().notify_all();
        }
        m_evaluator = queryInfo.copyTemplateEvaluator();
        m_evaluator->resetBindablePositions();
        m_evaluator->beginEvaluation(0);
        status = m_evaluator->run(m_threadIndex, monitoring);
    }
    evaluationRan<monitoring>(queryInfo, status);
}

template<bool monitoring>
void MessageProcessor::processPartialBindings(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    MessageReader reader(payload, payloadLength, PayloadOrigin{ senderNodeID, queryInfo.m_queryID, MESSAGE_PARTIAL_BINDINGS });
    const uint32_t conjunctIndex = reader.readUInt32();
    // Conjunct 0 starts only from the plan, or at the origin from its own
    // start message.
    const bool fromPeer = senderNodeID != m_nodeServer.getMyNodeID();
    if (conjunctIndex >= queryInfo.getNumberOfConjuncts() || (conjunctIndex == 0 && fromPeer))
        reportBadMessage(queryInfo, senderNodeID, "a conjunct index that the query does not have");
    // A peer's message came through its credit into a ring, and its
    // evaluation was counted when it was taken; this node's own start
    // message is counted here.
    if (!fromPeer) {
        std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
        queryInfo.evaluationBegunNoLock(conjunctIndex);
    }
    // A message from a ring came with an idle evaluator, if there was one;
    // a copy of the template needs the store.
    if (m_evaluator == nullptr) {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        if (!storeUse.isUsable())
            return;
        m_evaluator = fromPeer ? queryInfo.copyTemplateEvaluator() : queryInfo.takeEvaluator();
    }
    QueryEvaluator& evaluator = *m_evaluator;
    const uint32_t rowWidth = m_nodeServer.getOccurrenceManager().getRowWidth();
    const uint32_t numberOfPositions = evaluator.getNumberOfPositions();
    evaluator.resetBindablePositions();
    for (uint32_t position = reader.readUInt32(); position != END_OF_LIST_MARKER; position = reader.readUInt32()) {
        if (position >= numberOfPositions)
            reportBadMessage(queryInfo, senderNodeID, "a position that the query does not have");
        evaluator.setReceivedRow(position, reader.skipBytes(rowWidth));
    }
    for (uint32_t position = reader.readUInt32(); position != END_OF_LIST_MARKER; position = reader.readUInt32()) {
        if (!evaluator.isBindablePosition(position))
            reportBadMessage(queryInfo, senderNodeID, "a value for a position that is not a variable of the query");
        const uint8_t datatypeID = reader.readByte();
        if (!isValidDatatypeID(datatypeID))
            reportBadMessage(queryInfo, senderNodeID, "an unknown datatype");
        size_t lexicalFormLength;
        const char* const lexicalForm = reader.readString(lexicalFormLength);
        evaluator.setValue(position, datatypeID, lexicalForm, lexicalFormLength);
        evaluator.setReceivedRow(position, reader.skipBytes(rowWidth));
    }
    if (!reader.isAtEnd())
        reportBadMessage(queryInfo, senderNodeID, "bytes after the end of the partial bindings");
    processedMarker.mark();
    // The message is this evaluation's now: its sender may send more.
    if (fromPeer)
        if (const uint64_t credit = buffer.takeCreditToReturn(CREDIT_RETURN_THRESHOLD, CREDIT_WAITING_LEVEL); credit != 0)
            m_nodeServer.returnCredit(queryInfo, credit, senderNodeID, conjunctIndex, getControlWriter());
    EvaluationStatus status;
    {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        if (!storeUse.isUsable())
            return;
        evaluator.beginEvaluation(conjunctIndex);
        status = evaluator.run(m_threadIndex, monitoring);
    }
    evaluationRan<monitoring>(queryInfo, status);
}

template<bool monitoring>
void MessageProcessor::resumeEvaluation(QueryInfo& queryInfo) {
    EvaluationStatus status;
    {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        if (!storeUse.isUsable())
            return;
        status = m_evaluator->run(m_threadIndex, monitoring);
    }
    evaluationRan<monitoring>(queryInfo, status);
}

template<bool monitoring>
void MessageProcessor::evaluationRan(QueryInfo& queryInfo, EvaluationStatus status) {
    if (status == EvaluationStatus::STOPPED) {
        m_evaluator.reset();
        return;
    }
    if (status == EvaluationStatus::FAILED) {
        // The query fails; the set-up goes on. The use of this task is given
        // back after this, and the last use removes the query.
        {
            std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
            m_nodeServer.failQueryNoLock(queryInfo.m_queryID, m_nodeServer.getMyNodeID(), m_evaluator->getFailure());
        }
        m_evaluator.reset();
        return;
    }
    if (status == EvaluationStatus::WAITING_FOR_CREDIT) {
        m_evaluationWaits = true;
        return;
    }
    m_evaluationFinished = true;
    const uint32_t conjunctIndex = m_evaluator->getEvaluationConjunct();
    queryInfo.m_conjunctCounters[conjunctIndex]->m_processed.fetch_add(1);
    checkConjunct<monitoring>(queryInfo, conjunctIndex);
}

template<bool monitoring>
void MessageProcessor::processConjunctFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    MessageReader reader(payload, payloadLength, PayloadOrigin{ senderNodeID, queryInfo.m_queryID, MESSAGE_CONJUNCT_FINISHED });
    const uint64_t count = reader.readUInt64();
    const uint32_t conjunctIndex = reader.readUInt32();
    processedMarker.mark();
    // Conjunct 0 is never announced: it is preset.
    if (conjunctIndex == 0 || conjunctIndex >= queryInfo.getNumberOfConjuncts())
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " announced the end of conjunct ", conjunctIndex, " of query ", queryInfo.m_queryID, ", which the query does not have.");
    QueryInfo::ConjunctCounters& counters = *queryInfo.m_conjunctCounters[conjunctIndex];
    // Each node announces a conjunct once: a count from one node must never
    // stand for another's, or a node could finish the conjunct without the
    // count of a node that has not finished it (a frozen one, say).
    if (counters.m_notifiedBy[senderNodeID].exchange(1) != 0)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " announced the end of conjunct ", conjunctIndex, " of query ", queryInfo.m_queryID, " a second time.");
    // Expected first: a checker that sees every notification sees every count.
    counters.m_expected.fetch_add(count);
    if (counters.m_notifications.fetch_add(1) >= m_nodeServer.getNumberOfNodes())
        THROW_RDF_STORE_EXCEPTION("Query ", queryInfo.m_queryID, " received more announcements of the end of conjunct ", conjunctIndex, " than there are nodes.");
    checkConjunct<monitoring>(queryInfo, conjunctIndex);
}

void MessageProcessor::processQueryAnswer(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    if (!queryInfo.isPlanLoaded() || queryInfo.m_queryListener == nullptr)
        THROW_RDF_STORE_EXCEPTION("An answer of query ", queryInfo.m_queryID, " arrived at a node that did not start it.");
    // A node sends its answers before it announces their number.
    if (queryInfo.m_finishedBy[senderNodeID].load() != 0)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent an answer of query ", queryInfo.m_queryID, " after it had announced the end of the query.");
    const size_t numberOfAnswerTerms = queryInfo.m_answerPositions.size();
    m_answerLexicalForms.resize(numberOfAnswerTerms);
    m_answerDatatypeIDs.resize(numberOfAnswerTerms);
    // An answer holds exactly the query's terms. Each lexical form is read
    // in place, where it ends with its zero byte, until the answer has gone
    // to the listener thread's queue, which keeps a copy of it.
    MessageReader reader(payload, payloadLength);
    bool whole = true;
    try {
        for (size_t index = 0; index < numberOfAnswerTerms; ++index) {
            m_answerDatatypeIDs[index] = reader.readByte();
            size_t lexicalFormLength;
            m_answerLexicalForms[index] = reader.readString(lexicalFormLength);
        }
    }
    catch (const RDFStoreException&) {
        whole = false;
    }
    if (!whole)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent an answer of query ", queryInfo.m_queryID, " that does not hold the query's ", numberOfAnswerTerms, " terms.");
    if (!reader.isAtEnd())
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent an answer of query ", queryInfo.m_queryID, " that holds more than the query's ", numberOfAnswerTerms, " terms.");
    for (size_t index = 0; index < numberOfAnswerTerms; ++index)
        if (!isValidDatatypeID(m_answerDatatypeIDs[index]))
            THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent an answer of query ", queryInfo.m_queryID, " with an unknown datatype.");
    queryInfo.m_answersFrom[senderNodeID].fetch_add(1);
    // The answers of a failed query are not all; the listener hears why.
    if (queryInfo.isFailed())
        return;
    queryInfo.queueAnswer(senderNodeID, m_answerLexicalForms, m_answerDatatypeIDs);
}

void MessageProcessor::processQueryFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    if (queryInfo.m_queryListener == nullptr)
        THROW_RDF_STORE_EXCEPTION("The end of query ", queryInfo.m_queryID, " was announced to a node that did not start it.");
    MessageReader reader(payload, payloadLength, PayloadOrigin{ senderNodeID, queryInfo.m_queryID, MESSAGE_QUERY_FINISHED });
    const uint64_t numberOfAnswers = reader.readUInt64();
    processedMarker.mark();
    // Each node finishes once (the main loop marks each end as it arrives),
    // and announces the answers that it sent before: the origin completes
    // only with the count of every node, each once, and takes no answer
    // beyond them (QueryInfo::m_answersFrom).
    const uint64_t numberOfArrivedAnswers = queryInfo.m_answersFrom[senderNodeID].load();
    if (numberOfArrivedAnswers != numberOfAnswers)
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " announced the end of query ", queryInfo.m_queryID, " with an answer count of ", numberOfAnswers, ", but it sent ", numberOfArrivedAnswers, ".");
    queryInfo.m_numberOfAnnouncedAnswers.fetch_add(numberOfAnswers);
    if (queryInfo.m_numberOfFinishedNodes.fetch_add(1) >= m_nodeServer.getNumberOfNodes())
        THROW_RDF_STORE_EXCEPTION("Query ", queryInfo.m_queryID, " was announced finished by more nodes than there are.");
    queryInfo.checkOrigin();
}

template<bool monitoring>
void MessageProcessor::checkConjunct(QueryInfo& queryInfo, uint32_t conjunctIndex) {
    // A failed query is not finished anywhere; it is dropped.
    if (queryInfo.isFailed())
        return;
    const uint32_t numberOfNodes = m_nodeServer.getNumberOfNodes();
    QueryInfo::ConjunctCounters& counters = *queryInfo.m_conjunctCounters[conjunctIndex];
    // Notifications first: once all have arrived, the expected count is final.
    if (counters.m_notifications.load() != numberOfNodes)
        return;
    if (counters.m_processed.load() != counters.m_expected.load())
        return;
    if (counters.m_completed.exchange(1) != 0)
        return;
    MessageWriter& messageWriter = getControlWriter();
    const uint32_t originNodeID = static_cast<uint32_t>(getQueryOriginNodeID(queryInfo.m_queryID));
    if (conjunctIndex + 1 == queryInfo.getNumberOfConjuncts()) {
        if (originNodeID == m_nodeServer.getMyNodeID()) {
            queryInfo.m_numberOfAnnouncedAnswers.fetch_add(queryInfo.m_numberOfProducedAnswers.load());
            queryInfo.m_numberOfFinishedNodes.fetch_add(1);
            queryInfo.checkOrigin();
        }
        else {
            messageWriter.startMessage(queryInfo.m_queryID, MESSAGE_QUERY_FINISHED);
            messageWriter.writeUInt64(queryInfo.m_numberOfProducedAnswers.load());
            messageWriter.finishMessage();
            (void)m_nodeServer.sendQueryFrame(queryInfo, originNodeID, messageWriter, m_threadIndex, monitoring);
            queryInfo.m_complete.store(true);
        }
        return;
    }
    const QueryInfo::ConjunctCounters& nextCounters = *queryInfo.m_conjunctCounters[conjunctIndex + 1];
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
        messageWriter.startMessage(queryInfo.m_queryID, MESSAGE_CONJUNCT_FINISHED);
        messageWriter.writeUInt64(nextCounters.m_sentPerNode[nodeID].load());
        messageWriter.writeUInt32(conjunctIndex + 1);
        messageWriter.finishMessage();
        (void)m_nodeServer.sendQueryFrame(queryInfo, nodeID, messageWriter, m_threadIndex, monitoring);
    }
}

void NodeServerThread::run() {
    // The server counts the thread under the mutex that this takes, before
    // the thread can leave. While it starts, the thread only sends notices.
    std::unique_lock<std::mutex> lock(m_nodeServer.getMutex());
    // Errors of a worker stop the whole server and are reported once.
    try {
        WorkerTask task;
        while (m_nodeServer.extractWorkerTask(lock, task)) {
            lock.unlock();
            m_processor.processTask(lock, task);
        }
    }
    catch (...) {
        m_nodeServer.reportErrorNoLock(currentExceptionToRDFStoreException());
    }
    // Leaves as one user less; the server is not touched afterwards.
    m_processor.releaseMemory();
    m_nodeServer.removeUserNoLock();
}
