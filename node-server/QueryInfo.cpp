#include "node-server/QueryInfo.h"

#include <algorithm>

#include "node-server/NodeServer.h"
#include "node-server/QueryEvaluator.h"
#include "querying/TermArray.h"
#include "storage/DataStore.h"

QueryInfo::ConjunctCounters::ConjunctCounters(uint32_t numberOfNodes) :
    m_processed(0),
    m_expected(0),
    m_notifications(0),
    m_completed(0),
    m_sentPerNode(new std::atomic<uint64_t>[numberOfNodes]),
    m_bytesInFlight(new std::atomic<uint64_t>[numberOfNodes]),
    m_notifiedBy(new std::atomic<uint8_t>[numberOfNodes])
{
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
        m_sentPerNode[nodeID].store(0, std::memory_order_relaxed);
        m_bytesInFlight[nodeID].store(0, std::memory_order_relaxed);
        m_notifiedBy[nodeID].store(0, std::memory_order_relaxed);
    }
}

size_t QueryInfo::getAnswerOverflowBytes() noexcept {
    return IncomingMessageBuffer::getOverflowCharge(MAXIMUM_EVALUATION_PAYLOAD_LENGTH);
}

size_t QueryInfo::getBindingsOverflowBytes() noexcept {
    // A frame longer than the credit's waiting level goes only once no more
    // than that is outstanding, and nothing follows it until its credit
    // returns; what the ring cannot take spills.
    return 2 * IncomingMessageBuffer::getOverflowCharge(MAXIMUM_EVALUATION_PAYLOAD_LENGTH);
}

QueryInfo::QueryInfo(NodeServer& nodeServer, uint64_t queryID) :
    m_nodeServer(nodeServer),
    m_queryID(queryID),
    m_useCount(0),
    m_numberOfProducedAnswers(0),
    m_numberOfDeliveredAnswers(0),
    m_numberOfAnnouncedAnswers(0),
    m_numberOfFinishedNodes(0),
    m_answersFrom(new std::atomic<uint64_t>[nodeServer.getNumberOfNodes()]),
    m_finishedBy(new std::atomic<uint8_t>[nodeServer.getNumberOfNodes()]),
    m_planBuffer(nodeServer.getDataStore().getMemoryManager()),
    m_answerBuffers(),
    m_workBuffers(),
    m_queryListener(nullptr),
    m_answerPositions(),
    m_conjunctCounters(),
    m_templateEvaluator(),
    m_idleEvaluators(),
    m_waitingEvaluators(),
    m_numberOfEvaluations(),
    m_planSentEverywhere(getQueryOriginNodeID(queryID) != nodeServer.getMyNodeID()),
    m_bindingsBuffers(nodeServer.getNumberOfNodes()),
    m_distinct(false),
    m_deliveredAnswersMutex(),
    m_deliveredAnswers(nodeServer.getDataStore().getMemoryManager()),
    m_planClaimed(false),
    m_planLoaded(false),
    m_complete(false),
    m_failure(),
    m_failed(false)
{
    MemoryManager& memoryManager = nodeServer.getDataStore().getMemoryManager();
    const uint32_t numberOfNodes = nodeServer.getNumberOfNodes();
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
        m_answersFrom[nodeID].store(0, std::memory_order_relaxed);
        m_finishedBy[nodeID].store(0, std::memory_order_relaxed);
    }
    m_planBuffer.initialize(PLAN_BUFFER_SIZE, 0, "the plan buffer");
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
        m_answerBuffers.push_back(std::make_unique<IncomingMessageBuffer>(memoryManager));
        m_answerBuffers.back()->initialize(ANSWER_BUFFER_SIZE, getAnswerOverflowBytes(), buildMessage("the answer buffer from node server '", nodeID, "'"));
    }
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
        m_workBuffers.push_back(std::make_unique<IncomingMessageBuffer>(memoryManager));
        m_workBuffers.back()->initialize(WORK_BUFFER_SIZE, MAXIMUM_WORK_OVERFLOW_BYTES, buildMessage("the work buffer from node server '", nodeID, "'"));
    }
}

QueryInfo::~QueryInfo() = default;

void QueryInfo::loadQueryPlan(const SmartPointer<const _Query>& query, NodeServerQueryListener* queryListener) {
    // Two plans of one query may be processed at once; one builds.
    if (m_planClaimed.exchange(true))
        THROW_RDF_STORE_EXCEPTION("The plan for this query has already been loaded.");
    m_queryListener = queryListener;
    m_distinct = query->isDistinct();
    // Answer terms first, then the formula: every node numbers the
    // positions of one text alike.
    const TermArray termArray{ SmartPointer<const _Formula>(query) };
    m_answerPositions.clear();
    for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms())
        m_answerPositions.push_back(termArray.getPosition(answerTerm));
    std::unique_ptr<QueryEvaluator> templateEvaluator = std::make_unique<QueryEvaluator>(*this, termArray, query);
    const uint32_t numberOfNodes = m_nodeServer.getNumberOfNodes();
    std::vector<std::unique_ptr<ConjunctCounters>> conjunctCounters;
    for (uint32_t conjunctIndex = 0; conjunctIndex <= templateEvaluator->getNumberOfConjuncts(); ++conjunctIndex)
        conjunctCounters.push_back(std::make_unique<ConjunctCounters>(numberOfNodes));
    // Conjunct 0 runs once per node, from the plan or the start message.
    conjunctCounters.front()->m_expected.store(1);
    conjunctCounters.front()->m_notifications.store(numberOfNodes);
    m_numberOfEvaluations.assign(templateEvaluator->getNumberOfConjuncts(), 0);
    m_templateEvaluator = std::move(templateEvaluator);
    m_conjunctCounters = std::move(conjunctCounters);
    m_planLoaded.store(true, std::memory_order_release);
}

void QueryInfo::checkOrigin() noexcept {
    // The finished nodes are counted after their answers were announced.
    if (m_numberOfFinishedNodes.load() == m_nodeServer.getNumberOfNodes() && m_numberOfAnnouncedAnswers.load() == m_numberOfDeliveredAnswers.load())
        m_complete.store(true);
}

bool QueryInfo::isNewAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    if (!m_distinct)
        return true;
    std::lock_guard<std::mutex> lock(m_deliveredAnswersMutex);
    return m_deliveredAnswers.add(lexicalForms, datatypeIDs);
}

void QueryInfo::deliverAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    if (isNewAnswer(lexicalForms, datatypeIDs))
        m_queryListener->queryAnswer(lexicalForms, datatypeIDs, 1);
    m_numberOfDeliveredAnswers.fetch_add(1);
    checkOrigin();
}

void QueryInfo::queueAnswer(uint32_t senderNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    if (isNewAnswer(lexicalForms, datatypeIDs)) {
        m_nodeServer.getListenerThread().postAnswer(*m_queryListener, m_queryID, senderNodeID, lexicalForms, datatypeIDs);
        return;
    }
    m_numberOfDeliveredAnswers.fetch_add(1);
    checkOrigin();
}

void QueryInfo::checkBindingsConjunctNoLock(uint32_t senderNodeID, uint32_t conjunctIndex) const {
    if (conjunctIndex >= MAXIMUM_NUMBER_OF_CONJUNCTS || (isPlanLoaded() && conjunctIndex >= getNumberOfConjuncts()))
        // Worded as the check of a processed message, which meets the same
        // fault when the plan arrives after the bindings.
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message for query ", m_queryID, " with a conjunct index that the query does not have.");
}

IncomingMessageBuffer& QueryInfo::getBindingsBufferNoLock(uint32_t senderNodeID, uint32_t conjunctIndex) {
    checkBindingsConjunctNoLock(senderNodeID, conjunctIndex);
    std::vector<std::unique_ptr<IncomingMessageBuffer>>& buffers = m_bindingsBuffers[senderNodeID];
    if (conjunctIndex >= buffers.size())
        buffers.resize(static_cast<size_t>(conjunctIndex) + 1);
    std::unique_ptr<IncomingMessageBuffer>& buffer = buffers[conjunctIndex];
    if (buffer == nullptr) {
        auto newBuffer = std::make_unique<IncomingMessageBuffer>(m_nodeServer.getDataStore().getMemoryManager());
        newBuffer->initialize(BINDINGS_BUFFER_SIZE, getBindingsOverflowBytes(), buildMessage("the ring of 'Partial bindings' for conjunct ", conjunctIndex, " from node server '", senderNodeID, "'"));
        buffer = std::move(newBuffer);
    }
    return *buffer;
}

std::unique_ptr<QueryEvaluator> QueryInfo::takeEvaluator() {
    std::unique_ptr<QueryEvaluator> evaluator;
    {
        std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
        evaluator = takeIdleEvaluatorNoLock();
    }
    return evaluator != nullptr ? std::move(evaluator) : copyTemplateEvaluator();
}

std::unique_ptr<QueryEvaluator> QueryInfo::takeIdleEvaluatorNoLock() {
    if (m_idleEvaluators.empty())
        return nullptr;
    std::unique_ptr<QueryEvaluator> evaluator = std::move(m_idleEvaluators.back());
    m_idleEvaluators.pop_back();
    return evaluator;
}

std::unique_ptr<QueryEvaluator> QueryInfo::copyTemplateEvaluator() const {
    return std::make_unique<QueryEvaluator>(*m_templateEvaluator);
}

uint64_t QueryInfo::getEvaluationLimit() const noexcept {
    return std::max<uint64_t>(m_nodeServer.getNumberOfThreads(), MINIMUM_EVALUATION_LIMIT);
}

bool QueryInfo::mayBeginEvaluationNoLock(uint32_t conjunctIndex) const noexcept {
    // A message for a conjunct that the query does not have is taken at
    // once, and its processing reports the fault.
    return conjunctIndex >= m_numberOfEvaluations.size() || m_numberOfEvaluations[conjunctIndex] < getEvaluationLimit();
}

void QueryInfo::evaluationBegunNoLock(uint32_t conjunctIndex) noexcept {
    if (conjunctIndex < m_numberOfEvaluations.size())
        ++m_numberOfEvaluations[conjunctIndex];
}

bool QueryInfo::evaluationEndedNoLock(std::unique_ptr<QueryEvaluator> evaluator) {
    uint32_t& numberOfEvaluations = m_numberOfEvaluations[evaluator->getEvaluationConjunct()];
    const bool atLimit = numberOfEvaluations >= getEvaluationLimit();
    --numberOfEvaluations;
    m_idleEvaluators.push_back(std::move(evaluator));
    return atLimit;
}

void QueryInfo::addWaitingEvaluatorNoLock(std::unique_ptr<QueryEvaluator> evaluator) {
    m_waitingEvaluators.push_back(std::move(evaluator));
}

std::unique_ptr<QueryEvaluator> QueryInfo::takeEvaluatorThatCanContinueNoLock() {
    for (auto iterator = m_waitingEvaluators.begin(); iterator != m_waitingEvaluators.end(); ++iterator)
        if ((*iterator)->canContinue()) {
            std::unique_ptr<QueryEvaluator> evaluator = std::move(*iterator);
            m_waitingEvaluators.erase(iterator);
            return evaluator;
        }
    return nullptr;
}

bool QueryInfo::hasEvaluatorThatCanContinueNoLock() const noexcept {
    for (const std::unique_ptr<QueryEvaluator>& evaluator : m_waitingEvaluators)
        if (evaluator->canContinue())
            return true;
    return false;
}

void QueryInfo::dropWaitingEvaluatorsNoLock() noexcept {
    m_waitingEvaluators.clear();
}
