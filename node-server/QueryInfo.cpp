/*
 * Holds what one node keeps for one query: the rings that its messages arrive in, the counts of
 * its answers and evaluations, and its evaluators. The constructor charges and makes what is
 * needed before a plan exists; loadQueryPlan then builds the template evaluator and the counters
 * and publishes them last. Rings from peers are made when first asked for. An evaluator comes from
 * the idle list or as a copy of the template, may move to the waiting list and back to a worker,
 * and returns to the idle list when its evaluation ends. At the origin, answers are counted as
 * announced, arrived and delivered, and the query is complete when all nodes have finished and the
 * announced and delivered counts agree.
 */
#include "node-server/QueryInfo.h"

#include <algorithm>

#include "node-server/NodeServer.h"
#include "node-server/QueryEvaluator.h"
#include "node-server/QueryRegistry.h"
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
    // An array of atomics from new[] need not start at zero, so each element is stored explicitly.
    // Relaxed order is enough because no other thread can reach the object yet; loadQueryPlan
    // publishes it later with a release store.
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

// What a buffer's object takes on the heap, with its name.
static uint64_t getBufferObjectBytes(const std::string& name) noexcept {
    return getHeapBlockBytes(sizeof(IncomingMessageBuffer)) + getHeldBytesOfCopy(name.size());
}

QueryInfo::QueryInfo(NodeServer& nodeServer, uint64_t queryID) :
    m_nodeServer(nodeServer),
    m_queryID(queryID),
    m_ownNodeID(nodeServer.getMyNodeID()),
    m_recordCharge(nodeServer.getDataStore().getMemoryManager()),
    m_planCharge(nodeServer.getDataStore().getMemoryManager()),
    m_useCount(0),
    m_numberOfProducedAnswers(0),
    m_numberOfDeliveredAnswers(0),
    m_numberOfArrivedAnswers(0),
    m_numberOfAnnouncedAnswers(0),
    m_numberOfFinishedNodes(0),
    m_answersFrom(),
    m_finishedBy(),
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
    m_bindingsBuffers(),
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
    const bool atOrigin = getQueryOriginNodeID(queryID) == m_ownNodeID;
    const std::string ownWorkBufferName = buildMessage("the work buffer from node server '", m_ownNodeID, "'");
    // The state, its lists by node and the objects of the buffers it makes
    // now are charged before they are made.
    uint64_t stateBytes = QueryRegistry::QUERY_ENTRY_BYTES + getHeapBlockBytes(sizeof(QueryInfo)) + getHeapBlockBytes(numberOfNodes * sizeof(std::atomic<uint64_t>)) + getHeapBlockBytes(numberOfNodes * sizeof(std::atomic<uint8_t>)) +
        getHeapBlockBytes(numberOfNodes * sizeof(std::unique_ptr<IncomingMessageBuffer>)) + getHeapBlockBytes(numberOfNodes * sizeof(std::vector<std::unique_ptr<IncomingMessageBuffer>>));
    // The names are charged by the length of one that holds the number of nodes, which no node ID
    // exceeds in digits. With 10 nodes the IDs run from 0 to 9, so each name is charged for two
    // digits and uses one.
    if (atOrigin)
        stateBytes += getHeapBlockBytes(numberOfNodes * sizeof(std::unique_ptr<IncomingMessageBuffer>)) + numberOfNodes * getBufferObjectBytes(buildMessage("the answer buffer from node server '", numberOfNodes, "'")) + getBufferObjectBytes(ownWorkBufferName);
    chargeRecord(m_recordCharge, stateBytes, "The state of query ", queryID, " of node server '", getQueryOriginNodeID(queryID), "'");
    m_answersFrom.reset(new std::atomic<uint64_t>[numberOfNodes]);
    m_finishedBy.reset(new std::atomic<uint8_t>[numberOfNodes]);
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
        m_answersFrom[nodeID].store(0, std::memory_order_relaxed);
        m_finishedBy[nodeID].store(0, std::memory_order_relaxed);
    }
    // One slot per sender, indexed by node ID: an empty list of rings here and a null work buffer
    // below, both filled on demand.
    m_bindingsBuffers.resize(numberOfNodes);
    m_workBuffers.resize(numberOfNodes);
    // Only the origin takes answers, and only the other nodes take plans
    // (checkFrameHeader). Away from the origin, this node delivers to itself
    // only once it works on the plan (getWorkBufferNoLock, before the load).
    if (atOrigin) {
        // Pushed in the order of the node IDs, so that a buffer's index is its sender's ID; the
        // origin itself has one too.
        for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
            m_answerBuffers.push_back(std::make_unique<IncomingMessageBuffer>(memoryManager));
            m_answerBuffers.back()->initialize(ANSWER_BUFFER_SIZE, getAnswerOverflowBytes(), buildMessage("the answer buffer from node server '", nodeID, "'"));
        }
        // Made directly and not through getWorkBufferNoLock, which would charge again for an
        // object already paid for in the state's bytes.
        m_workBuffers[m_ownNodeID] = std::make_unique<IncomingMessageBuffer>(memoryManager);
        m_workBuffers[m_ownNodeID]->initialize(WORK_BUFFER_SIZE, MAXIMUM_WORK_OVERFLOW_BYTES, ownWorkBufferName);
    }
    else
        m_planBuffer.initialize(PLAN_BUFFER_SIZE, 0, "the plan buffer");
}

// Pays for the buffer's object and name before making them. When making or initializing fails, the
// charge goes back by the same amount: with 10000 bytes charged before and 500 for the buffer, it
// rises to 10500 and returns to 10000, and the exception goes on to the caller.
std::unique_ptr<IncomingMessageBuffer> QueryInfo::makeBufferNoLock(size_t size, size_t maximumOverflowBytes, std::string name, const std::string& what) {
    // Taken while the name is still whole; initialize receives it by move.
    const uint64_t bytes = getBufferObjectBytes(name);
    chargeRecord(m_recordCharge, bytes, what);
    try {
        auto buffer = std::make_unique<IncomingMessageBuffer>(m_nodeServer.getDataStore().getMemoryManager());
        buffer->initialize(size, maximumOverflowBytes, std::move(name));
        return buffer;
    }
    catch (...) {
        (void)m_recordCharge.tryChargeTo(m_recordCharge.getChargedBytes() - bytes);
        throw;
    }
}

// Requires a valid node ID, as the index is not checked. The slot is assigned only after the
// buffer is complete, so a failure leaves it null and the next call tries again.
IncomingMessageBuffer& QueryInfo::getWorkBufferNoLock(uint32_t senderNodeID) {
    std::unique_ptr<IncomingMessageBuffer>& buffer = m_workBuffers[senderNodeID];
    if (buffer == nullptr) {
        std::string name = buildMessage("the work buffer from node server '", senderNodeID, "'");
        const std::string what = buildMessage("The work buffer from node server '", senderNodeID, "' of query ", m_queryID);
        buffer = makeBufferNoLock(WORK_BUFFER_SIZE, MAXIMUM_WORK_OVERFLOW_BYTES, std::move(name), what);
    }
    return *buffer;
}

// Defined here, where QueryEvaluator is a complete type, as deleting through a unique_ptr
// requires.
QueryInfo::~QueryInfo() = default;

// Passes on the charges of the records, the plan and the evaluators that the query holds at this
// moment. An evaluator that a worker is running is in neither list, so it must have been put back
// before its charge can go along.
void QueryInfo::handOverCharges(FreedMemoryCharge& freedCharge) noexcept {
    freedCharge.takeOver(m_recordCharge, m_recordCharge.getChargedBytes());
    freedCharge.takeOver(m_planCharge, m_planCharge.getChargedBytes());
    // Null when no plan was loaded.
    if (m_templateEvaluator != nullptr)
        m_templateEvaluator->handOverCharge(freedCharge);
    for (const std::unique_ptr<QueryEvaluator>& evaluator : m_idleEvaluators)
        evaluator->handOverCharge(freedCharge);
    for (const std::unique_ptr<QueryEvaluator>& evaluator : m_waitingEvaluators)
        evaluator->handOverCharge(freedCharge);
}

// The claim is not given back when a later step throws: the plan then stays unloaded, and another
// call for this query is refused. What can throw works on locals or on members that readers use
// only after the plan is published.
void QueryInfo::loadQueryPlan(const SmartPointer<const _Query>& query, NodeServerQueryListener* queryListener) {
    // Two plans of one query may be processed at once; one builds.
    if (m_planClaimed.exchange(true))
        THROW_RDF_STORE_EXCEPTION("The plan for this query has already been loaded.");
    m_queryListener = queryListener;
    m_distinct = query->isDistinct();
    // Answer terms first, then the formula: every node numbers the
    // positions of one text alike.
    const TermArray termArray{ SmartPointer<const _Formula>(query) };
    // One position per answer term, in the query's order. A term that is listed twice yields its
    // position twice, so each answer keeps its full width.
    m_answerPositions.clear();
    for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms())
        m_answerPositions.push_back(termArray.getPosition(answerTerm));
    std::unique_ptr<QueryEvaluator> templateEvaluator = std::make_unique<QueryEvaluator>(*this, termArray, query);
    const uint32_t numberOfNodes = m_nodeServer.getNumberOfNodes();
    // The counters of each conjunct and the counts of its evaluations.
    const uint64_t numberOfConjuncts = templateEvaluator->getNumberOfConjuncts();
    // Mirrors the ConjunctCounters constructor: the object, two arrays of 64-bit counters and one
    // of bytes. An array added there must be added here, or it goes uncharged.
    const uint64_t counterBytes = getHeapBlockBytes(sizeof(ConjunctCounters)) + 2 * getHeapBlockBytes(numberOfNodes * sizeof(std::atomic<uint64_t>)) + getHeapBlockBytes(numberOfNodes * sizeof(std::atomic<uint8_t>));
    // There is one set of counters more than there are conjuncts, so that the index after the last
    // conjunct is valid too. Three conjuncts give four sets, 0 to 3, but three counts of
    // evaluations.
    chargeRecord(m_planCharge, getHeldBytes(m_answerPositions) + getHeapBlockBytes((numberOfConjuncts + 1) * sizeof(std::unique_ptr<ConjunctCounters>)) + (numberOfConjuncts + 1) * counterBytes + getHeapBlockBytes(numberOfConjuncts * sizeof(uint32_t)),
        "The counters of the ", numberOfConjuncts, " conjuncts of query ", m_queryID);
    std::vector<std::unique_ptr<ConjunctCounters>> conjunctCounters;
    // Reserves the exact number that was charged, so that the loop does not make the list grow.
    conjunctCounters.reserve(numberOfConjuncts + 1);
    for (uint32_t conjunctIndex = 0; conjunctIndex <= templateEvaluator->getNumberOfConjuncts(); ++conjunctIndex)
        conjunctCounters.push_back(std::make_unique<ConjunctCounters>(numberOfNodes));
    // Conjunct 0 runs once per node, from the plan or the start message.
    conjunctCounters.front()->m_expected.store(1);
    // No conjunct comes before conjunct 0, so it starts as if every node had notified already; the
    // other conjuncts start at zero.
    conjunctCounters.front()->m_notifications.store(numberOfNodes);
    m_numberOfEvaluations.assign(templateEvaluator->getNumberOfConjuncts(), 0);
    // From here on nothing can throw: the two moves and the store below take effect together or
    // not at all.
    m_templateEvaluator = std::move(templateEvaluator);
    m_conjunctCounters = std::move(conjunctCounters);
    // Must stay last. A thread that reads true with acquire order also sees the positions, the
    // template and the counters written above.
    m_planLoaded.store(true, std::memory_order_release);
}

// The order of the reads matters. Were the announced answers read first, 5 could be read and match
// 5 delivered, then the last node could announce 3 more and finish, and the query would complete 3
// answers early.
void QueryInfo::checkOrigin() noexcept {
    // The finished nodes are counted after their answers were announced.
    if (m_numberOfFinishedNodes.load() == m_nodeServer.getNumberOfNodes() && m_numberOfAnnouncedAnswers.load() == m_numberOfDeliveredAnswers.load())
        m_complete.store(true);
}

// Compares with the arrived answers where checkOrigin compares with the delivered ones, so it can
// hold while the listener still has answers to take.
bool QueryInfo::hasAllAnswers() const noexcept {
    return m_numberOfFinishedNodes.load() == m_nodeServer.getNumberOfNodes() && m_numberOfAnnouncedAnswers.load() == m_numberOfArrivedAnswers.load();
}

// Not a mere test: for a distinct query it also records the answer, so a second call with the same
// values and datatypes gives false. The mutex makes the look-up and the insertion one step when
// several threads bring equal answers. Other queries store nothing.
bool QueryInfo::isNewAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    if (!m_distinct)
        return true;
    std::lock_guard<std::mutex> lock(m_deliveredAnswersMutex);
    return m_deliveredAnswers.add(lexicalForms, datatypeIDs);
}

// For answers found at the origin itself. The condition passed along lets the wait for the
// listener end when the server stops or the query fails; an answer given up that way is not
// counted, so the arrived count stays short of the announced one.
void QueryInfo::deliverAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    if (isNewAnswer(lexicalForms, datatypeIDs)) {
        // Counted once the listener has it; one given up belongs to a query
        // that ends without completing.
        if (m_nodeServer.getListenerThread().postOwnAnswer(*m_queryListener, m_queryID, m_ownNodeID, lexicalForms, datatypeIDs, [this]() { return m_nodeServer.isStopping() || isFailed(); }))
            m_numberOfArrivedAnswers.fetch_add(1);
        return;
    }
    // A duplicate never reaches the listener, so it is counted as delivered here. Of 5 announced
    // answers with 2 duplicates, 2 are counted here and 3 after the listener has them. It may be
    // the last one outstanding, hence the check.
    m_numberOfArrivedAnswers.fetch_add(1);
    m_numberOfDeliveredAnswers.fetch_add(1);
    checkOrigin();
}

// For answers that peers send. Unlike deliverAnswer, it passes no condition for giving up and
// counts a new answer as arrived as soon as it is posted.
void QueryInfo::queueAnswer(uint32_t senderNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs) {
    if (isNewAnswer(lexicalForms, datatypeIDs)) {
        m_nodeServer.getListenerThread().postAnswer(*m_queryListener, m_queryID, senderNodeID, lexicalForms, datatypeIDs);
        // Raised after the post, so that an answer counted as arrived is already with the
        // listener's thread.
        m_numberOfArrivedAnswers.fetch_add(1);
        return;
    }
    m_numberOfArrivedAnswers.fetch_add(1);
    m_numberOfDeliveredAnswers.fetch_add(1);
    checkOrigin();
}

// Until the plan is loaded, only the general maximum bounds the index. A message for conjunct 5
// therefore passes before a plan of 3 conjuncts is loaded and is refused afterwards, when only 1
// and 2 remain valid.
void QueryInfo::checkBindingsConjunctNoLock(uint32_t senderNodeID, uint32_t conjunctIndex) const {
    // Conjunct 0 starts only from the plan, or at the origin from its own
    // start message, which never comes from a peer.
    if (conjunctIndex == 0 || conjunctIndex >= MAXIMUM_NUMBER_OF_CONJUNCTS || (isPlanLoaded() && conjunctIndex >= getNumberOfConjuncts()))
        // Worded as the check of a processed message, which meets the same
        // fault when the plan arrives after the bindings.
        THROW_RDF_STORE_EXCEPTION("Node ", senderNodeID, " sent a message for query ", m_queryID, " with a conjunct index that the query does not have.");
}

// Finds rings made before the plan for conjuncts that it turns out not to have. Call it once the
// plan is loaded: the check then throws for the first such ring, naming its sender.
void QueryInfo::checkRingsNoLock() const {
    const uint32_t numberOfNodes = m_nodeServer.getNumberOfNodes();
    for (uint32_t senderNodeID = 0; senderNodeID < numberOfNodes; ++senderNodeID)
        for (uint32_t conjunctIndex = getNumberOfConjuncts(); conjunctIndex < m_bindingsBuffers[senderNodeID].size(); ++conjunctIndex)
            if (m_bindingsBuffers[senderNodeID][conjunctIndex] != nullptr)
                checkBindingsConjunctNoLock(senderNodeID, conjunctIndex);
}

// The index is checked before anything is charged or grown, so a peer's bad index costs no memory.
IncomingMessageBuffer& QueryInfo::getBindingsBufferNoLock(uint32_t senderNodeID, uint32_t conjunctIndex) {
    checkBindingsConjunctNoLock(senderNodeID, conjunctIndex);
    std::vector<std::unique_ptr<IncomingMessageBuffer>>& buffers = m_bindingsBuffers[senderNodeID];
    if (conjunctIndex < buffers.size() && buffers[conjunctIndex] != nullptr)
        return *buffers[conjunctIndex];
    // The ring's object, and the growth of the sender's list of rings to
    // the conjunct, by half at least, so that conjuncts that come one by one
    // copy it rarely: one record, charged before it is made.
    std::string name = buildMessage("the ring of 'Partial bindings' for conjunct ", conjunctIndex, " from node server '", senderNodeID, "'");
    // With a capacity of 4, conjunct 4 gives max(5, 6) = 6 and conjunct 9 gives max(10, 6) = 10,
    // if the maximum allows 6. The check above keeps the index below the maximum, so growth does
    // not pass it.
    const size_t capacity = conjunctIndex < buffers.capacity() ? buffers.capacity() : std::max<size_t>(static_cast<size_t>(conjunctIndex) + 1, std::min<size_t>(buffers.capacity() + buffers.capacity() / 2, MAXIMUM_NUMBER_OF_CONJUNCTS));
    const uint64_t listGrowth = getHeapBlockBytes(capacity * sizeof(std::unique_ptr<IncomingMessageBuffer>)) - getHeldBytes(buffers);
    const uint64_t ringBytes = getBufferObjectBytes(name);
    chargeRecord(m_recordCharge, listGrowth + ringBytes, "The ring of 'Partial bindings' for conjunct ", conjunctIndex, " from node server '", senderNodeID, "' of query ", m_queryID);
    try {
        // Growth moves only the pointers, so references to rings handed out earlier stay valid.
        buffers.reserve(capacity);
        // Fills the gap with null: a first ring for conjunct 3 leaves 0 to 2 empty, which is why
        // readers of the list test for null.
        if (conjunctIndex >= buffers.size())
            buffers.resize(static_cast<size_t>(conjunctIndex) + 1);
        auto ring = std::make_unique<IncomingMessageBuffer>(m_nodeServer.getDataStore().getMemoryManager());
        ring->initialize(BINDINGS_BUFFER_SIZE, getBindingsOverflowBytes(), std::move(name));
        buffers[conjunctIndex] = std::move(ring);
    }
    catch (...) {
        // The list keeps its growth, and its charge.
        (void)m_recordCharge.tryChargeTo(m_recordCharge.getChargedBytes() - ringBytes);
        throw;
    }
    return *buffers[conjunctIndex];
}

// The mutex covers only the idle list. Copying the template allocates and clones iterators, so it
// happens after the lock is released; the caller must be using the store for it.
std::unique_ptr<QueryEvaluator> QueryInfo::takeEvaluator() {
    std::unique_ptr<QueryEvaluator> evaluator;
    {
        std::lock_guard<std::mutex> lock(m_nodeServer.getMutex());
        evaluator = takeIdleEvaluatorNoLock();
    }
    return evaluator != nullptr ? std::move(evaluator) : copyTemplateEvaluator();
}

// Null when none is idle. The evaluator comes as it was put back, so the values of its last
// evaluation must be reset before new ones are set.
std::unique_ptr<QueryEvaluator> QueryInfo::takeIdleEvaluatorNoLock() {
    if (m_idleEvaluators.empty())
        return nullptr;
    std::unique_ptr<QueryEvaluator> evaluator = std::move(m_idleEvaluators.back());
    m_idleEvaluators.pop_back();
    return evaluator;
}

// Requires a loaded plan, as the template is not tested for null.
std::unique_ptr<QueryEvaluator> QueryInfo::copyTemplateEvaluator() const {
    return std::make_unique<QueryEvaluator>(*m_templateEvaluator);
}

// At least one evaluation per worker thread, so that all workers can run the same conjunct, and
// never below the minimum even with few threads.
uint64_t QueryInfo::getEvaluationLimit() const noexcept {
    return std::max<uint64_t>(m_nodeServer.getNumberOfThreads(), MINIMUM_EVALUATION_LIMIT);
}

bool QueryInfo::mayBeginEvaluationNoLock(uint32_t conjunctIndex) const noexcept {
    // A message for a conjunct that the query does not have is taken at
    // once, and its processing reports the fault.
    return conjunctIndex >= m_numberOfEvaluations.size() || m_numberOfEvaluations[conjunctIndex] < getEvaluationLimit();
}

// Belongs under the same hold of the lock as mayBeginEvaluationNoLock; otherwise two workers could
// both see one place left and both take it.
void QueryInfo::evaluationBegunNoLock(uint32_t conjunctIndex) noexcept {
    if (conjunctIndex < m_numberOfEvaluations.size())
        ++m_numberOfEvaluations[conjunctIndex];
}

// Returns true when the conjunct was at its limit until now, which means that messages left in
// their rings for that reason can be taken again. With a limit of 8, going from 8 to 7 gives true
// and from 7 to 6 false.
bool QueryInfo::evaluationEndedNoLock(std::unique_ptr<QueryEvaluator> evaluator) {
    // An evaluation counts for the conjunct at which it began, however deep it went.
    uint32_t& numberOfEvaluations = m_numberOfEvaluations[evaluator->getEvaluationConjunct()];
    const bool atLimit = numberOfEvaluations >= getEvaluationLimit();
    --numberOfEvaluations;
    m_idleEvaluators.push_back(std::move(evaluator));
    return atLimit;
}

// The evaluation keeps its place in the count of its conjunct, so waiting ones use up the limit as
// running ones do.
void QueryInfo::addWaitingEvaluatorNoLock(std::unique_ptr<QueryEvaluator> evaluator) {
    m_waitingEvaluators.push_back(std::move(evaluator));
}

// Searches from the front, so among those that can go on, the one that was added first is resumed
// first. Finding credit does not reserve it: the run takes it, and may have to wait again.
std::unique_ptr<QueryEvaluator> QueryInfo::takeEvaluatorThatCanContinueNoLock() {
    for (auto iterator = m_waitingEvaluators.begin(); iterator != m_waitingEvaluators.end(); ++iterator)
        if ((*iterator)->canContinue()) {
            // Moved out first, since erasing the entry would otherwise destroy the evaluator.
            std::unique_ptr<QueryEvaluator> evaluator = std::move(*iterator);
            m_waitingEvaluators.erase(iterator);
            return evaluator;
        }
    return nullptr;
}

// The same test without taking an evaluator out, to tell whether there is work to resume.
bool QueryInfo::hasEvaluatorThatCanContinueNoLock() const noexcept {
    for (const std::unique_ptr<QueryEvaluator>& evaluator : m_waitingEvaluators)
        if (evaluator->canContinue())
            return true;
    return false;
}

// Destroys the evaluators with their unfinished matches. The counts of evaluations are not
// lowered, so it is for a query that will not evaluate any further.
void QueryInfo::dropWaitingEvaluatorsNoLock() noexcept {
    m_waitingEvaluators.clear();
}
