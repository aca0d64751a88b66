#include "node-server/MessageProcessor.h"

#include "dictionary/Dictionary.h"
#include "node-server/NodeServer.h"
#include "node-server/QueryEvaluator.h"
#include "node-server/QueryInfo.h"
#include "querying/CompiledQuery.h"
#include "util/ExceptionConversion.h"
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

void MessageProcessor::processMessage(std::unique_lock<std::mutex>& lock, QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload) {
    try {
        if (m_nodeServer.getMonitor() != nullptr)
            doProcessMessage<true>(queryInfo, buffer, senderNodeID, messageType, payloadLength, payload);
        else
            doProcessMessage<false>(queryInfo, buffer, senderNodeID, messageType, payloadLength, payload);
    }
    catch (...) {
        // The caller handles the error with the mutex held; the query's use
        // stays, and the teardown destroys the query.
        lock.lock();
        throw;
    }
    lock.lock();
    m_nodeServer.releaseQueryInfo(queryInfo, m_threadIndex, lock);
}

bool MessageProcessor::processNestedBindings(QueryInfo& queryInfo, uint32_t minimumConjunct) {
    std::unique_lock<std::mutex> lock(m_nodeServer.getMutex());
    if (m_nodeServer.isStopping())
        return false;
    IncomingMessageBuffer* buffer;
    uint32_t senderNodeID;
    uint32_t payloadLength;
    const uint8_t* payload;
    if (!m_nodeServer.extractBindingsNoLock(queryInfo, minimumConjunct, buffer, senderNodeID, payloadLength, payload))
        return false;
    lock.unlock();
    processMessage(lock, queryInfo, *buffer, senderNodeID, MESSAGE_PARTIAL_BINDINGS, payloadLength, payload);
    return true;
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
        processConjunctFinished<monitoring>(queryInfo, buffer, payloadLength, payload);
        break;
    case MESSAGE_QUERY_ANSWER:
        processQueryAnswer(queryInfo, buffer, payloadLength, payload);
        break;
    case MESSAGE_QUERY_FINISHED:
        processQueryFinished(queryInfo, buffer, payloadLength, payload);
        break;
    default:
        buffer.markProcessed(payload);
        THROW_RDF_STORE_EXCEPTION("Invalid message type.");
    }
    if constexpr (monitoring)
        monitor->messageProcessingFinished(queryInfo.m_queryID, m_threadIndex);
}

template<bool monitoring>
void MessageProcessor::processQueryPlan(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    MessageReader reader(payload, payloadLength);
    size_t queryTextLength;
    const char* const queryText = reader.readString(queryTextLength);
    // The text declares every prefix that it uses.
    Prefixes prefixes;
    SmartPointer<const _Query> query = readSPARQLQuery(prefixes, queryText, queryTextLength);
    processedMarker.mark();
    {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        // A server that stopped while this thread waited has no more use for the query.
        if (!storeUse.isUsable())
            return;
        queryInfo.loadQueryPlan(query, nullptr);
    }
    query = SmartPointer<const _Query>();
    // The query's work buffers may be processed from now on.
    {
        std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
        m_nodeServer.getCondition().notify_all();
    }
    QueryEvaluator& evaluator = *queryInfo.m_queryEvaluators[m_threadIndex];
    evaluator.setMessageConjunct(0);
    {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        if (!storeUse.isUsable())
            return;
        evaluator.resolveValuesForConjunct(0);
        evaluator.setCurrentConjunct(0);
        evaluator.startMatching(0, monitoring);
    }
    queryInfo.m_conjunctCounters[0]->m_processed.fetch_add(1);
    checkConjunct<monitoring>(queryInfo, evaluator, 0);
}

template<bool monitoring>
void MessageProcessor::processPartialBindings(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    MessageReader reader(payload, payloadLength);
    const uint32_t conjunctIndex = reader.readUInt32();
    // Conjunct 0 starts only from the plan, or at the origin from its own
    // start message.
    if (conjunctIndex >= queryInfo.getNumberOfConjuncts() || (conjunctIndex == 0 && senderNodeID != m_nodeServer.getMyNodeID()))
        reportBadMessage(queryInfo, senderNodeID, "a conjunct index that the query does not have");
    // Nested processing is only for later conjuncts than the waiting one's,
    // each with an evaluator of its own.
    QueryEvaluator& evaluator = m_nested ? queryInfo.getNestedEvaluator(m_threadIndex, conjunctIndex) : *queryInfo.m_queryEvaluators[m_threadIndex];
    evaluator.setMessageConjunct(conjunctIndex);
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
    // Partial bindings from another node came through its credit.
    if (senderNodeID != m_nodeServer.getMyNodeID())
        m_nodeServer.returnCredit(queryInfo, buffer, senderNodeID, conjunctIndex);
    if (m_nested) {
        if (m_nodeServer.isStopping())
            return;
        evaluator.resolveValuesForConjunct(conjunctIndex);
        evaluator.setCurrentConjunct(conjunctIndex);
        evaluator.startMatching(conjunctIndex, monitoring);
    }
    else {
        const NodeServer::StoreUse storeUse(m_nodeServer);
        if (!storeUse.isUsable())
            return;
        evaluator.resolveValuesForConjunct(conjunctIndex);
        evaluator.setCurrentConjunct(conjunctIndex);
        evaluator.startMatching(conjunctIndex, monitoring);
    }
    queryInfo.m_conjunctCounters[conjunctIndex]->m_processed.fetch_add(1);
    checkConjunct<monitoring>(queryInfo, evaluator, conjunctIndex);
}

template<bool monitoring>
void MessageProcessor::processConjunctFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    MessageReader reader(payload, payloadLength);
    const uint64_t count = reader.readUInt64();
    const uint32_t conjunctIndex = reader.readUInt32();
    processedMarker.mark();
    // Conjunct 0 is never announced: it is preset.
    if (conjunctIndex == 0 || conjunctIndex >= queryInfo.getNumberOfConjuncts())
        THROW_RDF_STORE_EXCEPTION("A message for query ", queryInfo.m_queryID, " announced the end of conjunct ", conjunctIndex, ", which the query does not have.");
    QueryInfo::ConjunctCounters& counters = *queryInfo.m_conjunctCounters[conjunctIndex];
    // Expected first: a checker that sees every notification sees every count.
    counters.m_expected.fetch_add(count);
    if (counters.m_notifications.fetch_add(1) >= m_nodeServer.getNumberOfNodes())
        THROW_RDF_STORE_EXCEPTION("Query ", queryInfo.m_queryID, " received more announcements of the end of conjunct ", conjunctIndex, " than there are nodes.");
    checkConjunct<monitoring>(queryInfo, *queryInfo.m_queryEvaluators[m_threadIndex], conjunctIndex);
}

void MessageProcessor::processQueryAnswer(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    if (!queryInfo.isPlanLoaded() || queryInfo.m_queryListener == nullptr)
        THROW_RDF_STORE_EXCEPTION("An answer of query ", queryInfo.m_queryID, " arrived at a node that did not start it.");
    QueryEvaluator& evaluator = *queryInfo.m_queryEvaluators[m_threadIndex];
    std::vector<std::string>& lexicalForms = m_answerTexts;
    const std::vector<uint32_t>& answerPositions = queryInfo.m_answerPositions;
    lexicalForms.resize(answerPositions.size());
    std::vector<uint8_t>& datatypeIDs = evaluator.getAnswerDatatypeIDs();
    MessageReader reader(payload, payloadLength);
    for (size_t index = 0; index < answerPositions.size(); ++index) {
        datatypeIDs[index] = reader.readByte();
        if (!isValidDatatypeID(datatypeIDs[index]))
            THROW_RDF_STORE_EXCEPTION("An answer of query ", queryInfo.m_queryID, " holds an unknown datatype.");
        size_t lexicalFormLength;
        const char* const lexicalForm = reader.readString(lexicalFormLength);
        lexicalForms[index].assign(lexicalForm, lexicalFormLength);
    }
    processedMarker.mark();
    std::vector<const char*>& answerLexicalForms = evaluator.getAnswerLexicalForms();
    for (size_t index = 0; index < answerPositions.size(); ++index)
        answerLexicalForms[index] = lexicalForms[index].c_str();
    queryInfo.deliverAnswer(answerLexicalForms, datatypeIDs);
}

void MessageProcessor::processQueryFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload) {
    ProcessedMarker processedMarker(buffer, payload);
    if (queryInfo.m_queryListener == nullptr)
        THROW_RDF_STORE_EXCEPTION("The end of query ", queryInfo.m_queryID, " was announced to a node that did not start it.");
    MessageReader reader(payload, payloadLength);
    const uint64_t numberOfAnswers = reader.readUInt64();
    processedMarker.mark();
    queryInfo.m_numberOfAnnouncedAnswers.fetch_add(numberOfAnswers);
    if (queryInfo.m_numberOfFinishedNodes.fetch_add(1) >= m_nodeServer.getNumberOfNodes())
        THROW_RDF_STORE_EXCEPTION("Query ", queryInfo.m_queryID, " was announced finished by more nodes than there are.");
    queryInfo.checkOrigin();
}

template<bool monitoring>
void MessageProcessor::checkConjunct(QueryInfo& queryInfo, QueryEvaluator& evaluator, uint32_t conjunctIndex) {
    const uint32_t numberOfNodes = m_nodeServer.getNumberOfNodes();
    QueryInfo::ConjunctCounters& counters = *queryInfo.m_conjunctCounters[conjunctIndex];
    // Notifications first: once all have arrived, the expected count is final.
    if (counters.m_notifications.load() != numberOfNodes)
        return;
    if (counters.m_processed.load() != counters.m_expected.load())
        return;
    if (counters.m_completed.exchange(1) != 0)
        return;
    MessageWriter& messageWriter = evaluator.getMessageWriter();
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
            evaluator.sendFrame(originNodeID, monitoring);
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
        evaluator.sendFrame(nodeID, monitoring);
    }
}

void NodeServerThread::run() {
    if (!m_nodeServer.waitForReady()) {
        m_nodeServer.removeUser();
        return;
    }
    std::unique_lock<std::mutex> lock(m_nodeServer.getMutex());
    // Errors of a worker stop the whole server and are reported once.
    try {
        IncomingMessageBuffer* buffer;
        QueryInfo* queryInfo;
        uint32_t senderNodeID;
        uint32_t messageType;
        uint32_t payloadLength;
        const uint8_t* payload;
        while (m_nodeServer.extractIncomingMessage(lock, buffer, queryInfo, senderNodeID, messageType, payloadLength, payload)) {
            lock.unlock();
            m_processor.processMessage(lock, *queryInfo, *buffer, senderNodeID, messageType, payloadLength, payload);
        }
    }
    catch (...) {
        m_nodeServer.reportErrorNoLock(currentExceptionToRDFStoreException());
    }
    // Leaves as one user less; the server is not touched afterwards.
    m_nodeServer.removeUserNoLock();
}
