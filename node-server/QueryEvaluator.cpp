/*
 * Joins a query's triple patterns depth-first on this node and sends each match to the other nodes
 * where the next pattern may match. The constructor compiles the patterns once; a copy gets its
 * own buffers and iterators. For each evaluation the received values are put in place,
 * beginEvaluation sets the first conjunct, and run goes on until it finishes, fails, stops or
 * lacks credit; after a wait for credit, another run resumes at the same match. Matches leave
 * resource IDs in m_argumentsBuffer, and their texts are looked up only when a message or an
 * answer needs them.
 */
#include "node-server/QueryEvaluator.h"

#include <algorithm>
#include <cstring>

#include "dictionary/Dictionary.h"
#include "dictionary/ResourceValue.h"
#include "node-server/MessageProcessor.h"
#include "node-server/NodeServer.h"
#include "node-server/QueryInfo.h"
#include "node-server/QueryRegistry.h"
#include "querying/CompilationMemory.h"
#include "querying/TermArray.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/MemoryShortage.h"
#include "util/ThreadContext.h"

// The outgoing buffer of every evaluator: one message at a time, as long as
// the protocol lets bindings and answers be.
static constexpr size_t OUTGOING_BUFFER_SIZE = FRAME_HEADER_SIZE + MAXIMUM_EVALUATION_PAYLOAD_LENGTH;

[[noreturn]] static void reportUnsupportedQueryForm() {
    THROW_RDF_STORE_EXCEPTION("The query form is unsupported.");
}

// Keeps the list ascending and free of duplicates, which the binary search in containsSorted
// relies on: adding 4 to {2, 5} gives {2, 4, 5}, and adding 5 again changes nothing.
static void addSorted(std::vector<uint32_t>& positions, uint32_t position) {
    const auto place = std::lower_bound(positions.begin(), positions.end(), position);
    if (place == positions.end() || *place != position)
        positions.insert(place, position);
}

static bool containsSorted(const std::vector<uint32_t>& positions, uint32_t position) {
    return std::binary_search(positions.begin(), positions.end(), position);
}

QueryEvaluator::QueryEvaluator(QueryInfo& queryInfo, const TermArray& termArray, const SmartPointer<const _Query>& query) :
    m_queryInfo(queryInfo),
    m_nodeServer(queryInfo.m_nodeServer),
    m_charge(queryInfo.m_nodeServer.getDataStore().getMemoryManager()),
    m_occurrenceManager(queryInfo.m_nodeServer.getOccurrenceManager()),
    m_dictionary(queryInfo.m_nodeServer.getDataStore().getDictionary()),
    m_rowWidth(queryInfo.m_nodeServer.getOccurrenceManager().getRowWidth()),
    m_threadIndex(0),
    m_answerLexicalForms(),
    m_answerDatatypeIDs(),
    m_messageWriter(queryInfo.m_nodeServer.getDataStore().getMemoryManager()),
    m_lastConjunct(0),
    m_numberOfConjuncts(0),
    m_currentConjunct(0),
    m_states(),
    m_startConjunct(0),
    m_depth(0),
    m_waitingNodeID(0),
    m_waitingConjunct(0),
    m_failure()
{
    if (queryInfo.m_queryListener != nullptr) {
        m_answerLexicalForms.resize(queryInfo.m_answerPositions.size(), "");
        m_answerDatatypeIDs.resize(queryInfo.m_answerPositions.size(), 0);
    }
    if (!m_messageWriter.initialize(OUTGOING_BUFFER_SIZE))
        THROW_MEMORY_SHORTAGE("Out of memory while initializing the outgoing message buffer.");
    const size_t numberOfPositions = termArray.getNumberOfTerms();
    m_isBindable.assign(numberOfPositions, 0);
    m_datatypeIDs.assign(numberOfPositions, D_INVALID_DATATYPE_ID);
    m_lexicalForms.assign(numberOfPositions, std::string());
    m_argumentsBuffer.assign(numberOfPositions, INVALID_RESOURCE_ID);
    m_rowReceived.assign(numberOfPositions, 0);
    // One block holds the rows of all positions side by side: with a row width of 2, position 3
    // has bytes 6 and 7. The zeros matter, as an all-zero row restricts nothing in combineRows.
    m_rows.assign(numberOfPositions * m_rowWidth, 0);
    m_combinedRow.assign(m_rowWidth, 0);
    std::vector<uint32_t> answerPositions;
    for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms())
        if (answerTerm->getType() == EXPRESSION_VARIABLE)
            addSorted(answerPositions, termArray.getPosition(answerTerm));
    // A triple pattern, or a conjunction of triple patterns, in their order.
    std::vector<SmartPointer<const _Atom>> atoms;
    const SmartPointer<const _Formula>& formula = query->getQueryFormula();
    if (formula->getType() == FORMULA_ATOM)
        atoms.push_back(static_pointer_cast<const _Atom>(formula));
    else if (formula->getType() == FORMULA_CONJUNCTION) {
        for (const SmartPointer<const _Formula>& conjunct : static_pointer_cast<const _Conjunction>(formula)->getConjuncts()) {
            if (conjunct->getType() != FORMULA_ATOM)
                reportUnsupportedQueryForm();
            atoms.push_back(static_pointer_cast<const _Atom>(conjunct));
        }
    }
    else
        reportUnsupportedQueryForm();
    if (atoms.empty())
        reportUnsupportedQueryForm();
    // The variables of all atoms are gathered before the first one is compiled, because
    // compileAtom looks ahead to the later conjuncts to decide which bound values must travel on.
    std::vector<std::vector<uint32_t>> conjunctVariables;
    for (const SmartPointer<const _Atom>& atom : atoms) {
        conjunctVariables.emplace_back();
        for (const SmartPointer<const _Term>& argument : atom->getArguments()) {
            const BuiltinExpressionType termType = argument->getType();
            if (termType == EXPRESSION_VARIABLE)
                addSorted(conjunctVariables.back(), termArray.getPosition(argument));
            else if (termType != EXPRESSION_RESOURCE_BY_NAME)
                reportUnsupportedQueryForm();
        }
    }
    std::vector<uint32_t> boundSoFar;
    for (size_t conjunctIndex = 0; conjunctIndex < atoms.size(); ++conjunctIndex)
        compileAtom(termArray, atoms[conjunctIndex], answerPositions, conjunctVariables, conjunctIndex, boundSoFar);
    // Constants keep their values, flags and rows for the whole query.
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    ResourceValue resourceValue;
    for (uint32_t position = 0; position < numberOfPositions; ++position) {
        const SmartPointer<const _Term>& term = termArray.getTerm(position);
        if (term->getType() != EXPRESSION_RESOURCE_BY_NAME)
            continue;
        const ResourceText& resourceText = static_pointer_cast<const _ResourceByName>(term)->getResourceText();
        Dictionary::parseResourceValue(resourceValue, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
        m_datatypeIDs[position] = resourceValue.getDatatypeID();
        Dictionary::toLexicalForm(resourceValue, m_lexicalForms[position]);
        const ResourceID resourceID = m_dictionary.tryResolveResource(threadContext, resourceValue);
        // A constant that this dictionary lacks keeps its text but gets no resource ID, so a
        // conjunct that uses it matches nothing here; setReceivedRow can still supply its row. A
        // constant that is known but has no occurrence row is flagged all the same and keeps its
        // zeros, which leaves the choice of nodes open.
        if (resourceID != INVALID_RESOURCE_ID) {
            m_argumentsBuffer[position] = resourceID;
            m_rowReceived[position] = 1;
            const uint8_t* const row = m_occurrenceManager.getOccurrenceRow(resourceID);
            if (row != nullptr)
                std::memcpy(m_rows.data() + static_cast<size_t>(position) * m_rowWidth, row, m_rowWidth);
        }
    }
    m_numberOfConjuncts = static_cast<uint32_t>(m_conjuncts.size());
    m_lastConjunct = m_numberOfConjuncts - 1;
    m_states.resize(m_numberOfConjuncts);
    chargeRecord(m_charge, getHeldBytes(), "The evaluator of query ", queryInfo.m_queryID);
}

// Copies the compiled query and its current values but not the progress: the states are fresh and
// the depth is 0, so beginEvaluation has to come before run. The copied answer pointers still lead
// into the other evaluator's strings; produceAnswer replaces each of them before it delivers an
// answer.
QueryEvaluator::QueryEvaluator(const QueryEvaluator& other) :
    m_queryInfo(other.m_queryInfo),
    m_nodeServer(other.m_nodeServer),
    m_charge(other.m_nodeServer.getDataStore().getMemoryManager()),
    m_occurrenceManager(other.m_occurrenceManager),
    m_dictionary(other.m_dictionary),
    m_rowWidth(other.m_rowWidth),
    m_threadIndex(0),
    m_answerLexicalForms(other.m_answerLexicalForms),
    m_answerDatatypeIDs(other.m_answerDatatypeIDs),
    m_messageWriter(other.m_nodeServer.getDataStore().getMemoryManager()),
    m_bindablePositions(other.m_bindablePositions),
    m_isBindable(other.m_isBindable),
    m_constantPositions(other.m_constantPositions),
    m_datatypeIDs(other.m_datatypeIDs),
    m_lexicalForms(other.m_lexicalForms),
    m_argumentsBuffer(other.m_argumentsBuffer),
    m_rowReceived(other.m_rowReceived),
    m_rows(other.m_rows),
    m_combinedRow(other.m_combinedRow),
    m_lastConjunct(other.m_lastConjunct),
    m_numberOfConjuncts(other.m_numberOfConjuncts),
    m_conjuncts(),
    m_currentConjunct(other.m_currentConjunct),
    m_states(other.m_numberOfConjuncts),
    m_startConjunct(0),
    m_depth(0),
    m_waitingNodeID(0),
    m_waitingConjunct(0),
    m_failure()
{
    if (!m_messageWriter.initialize(OUTGOING_BUFFER_SIZE))
        THROW_MEMORY_SHORTAGE("Out of memory while initializing the outgoing message buffer.");
    // The iterators are tied to the arguments buffer they were created with. Mapping the old
    // buffer to the new one makes the clones work on this evaluator's values; without it two
    // evaluators would overwrite each other's bindings.
    CloneReplacements cloneReplacements;
    cloneReplacements.addReplacement(&other.m_argumentsBuffer, &m_argumentsBuffer);
    m_conjuncts.reserve(other.m_conjuncts.size());
    for (const QueryConjunct& conjunct : other.m_conjuncts)
        m_conjuncts.push_back(QueryConjunct{ conjunct.m_tupleIterator->clone(cloneReplacements), conjunct.m_inputPositions, conjunct.m_outputPositions, conjunct.m_neededValues });
    chargeRecord(m_charge, getHeldBytes(), "A copy of the evaluator of query ", m_queryInfo.m_queryID);
}

// Counts the object, what its vectors and strings hold, and a flat amount for each tuple iterator.
// The message writer's buffer is not in the sum; the writer is given the memory manager itself. A
// new container member has to be added here, or its memory goes uncharged.
uint64_t QueryEvaluator::getHeldBytes() const noexcept {
    uint64_t bytes = getHeapBlockBytes(sizeof(QueryEvaluator)) + ::getHeldBytes(m_answerLexicalForms) + ::getHeldBytes(m_answerDatatypeIDs) + ::getHeldBytes(m_bindablePositions) + ::getHeldBytes(m_isBindable) +
        ::getHeldBytes(m_constantPositions) + ::getHeldBytes(m_datatypeIDs) + ::getHeldBytes(m_lexicalForms) + ::getHeldBytes(m_argumentsBuffer) + ::getHeldBytes(m_rowReceived) + ::getHeldBytes(m_rows) +
        ::getHeldBytes(m_combinedRow) + ::getHeldBytes(m_conjuncts) + ::getHeldBytes(m_states);
    for (const QueryConjunct& conjunct : m_conjuncts)
        bytes += COMPILATION_ITERATOR_BYTES + ::getHeldBytes(conjunct.m_inputPositions) + ::getHeldBytes(conjunct.m_outputPositions) + ::getHeldBytes(conjunct.m_neededValues);
    return bytes;
}

// Raises the charge to what the evaluator holds now, since received values can make the strings
// longer than they were at construction. If 5000 bytes are charged and 7000 are held, a refusal is
// reported as 2000 more bytes, in m_failure.
bool QueryEvaluator::tryChargeHeldBytes() {
    const uint64_t heldBytes = getHeldBytes();
    if (m_charge.tryChargeTo(heldBytes))
        return true;
    const uint64_t growth = heldBytes - m_charge.getChargedBytes();
    m_failure = MEMORY_SHORTAGE("The evaluator of query ", m_queryInfo.m_queryID, " holds ", m_charge.getChargedBytes(), " bytes and cannot take ", growth, " more for the values it was given, as ", m_charge.describeShortage(growth), ".");
    return false;
}

// Splits the arguments into inputs, whose values are known when the iterator opens (constants, and
// variables bound by an earlier conjunct), and outputs, which a match binds. A new variable that
// occurs twice in the atom is listed once among the outputs but twice in argumentIndexes.
void QueryEvaluator::compileAtom(const TermArray& termArray, const SmartPointer<const _Atom>& atom, const std::vector<uint32_t>& answerPositions, const std::vector<std::vector<uint32_t>>& conjunctVariables, size_t conjunctIndex, std::vector<uint32_t>& boundSoFar) {
    QueryConjunct conjunct;
    std::vector<uint32_t> argumentIndexes;
    for (const SmartPointer<const _Term>& argument : atom->getArguments()) {
        const uint32_t position = termArray.getPosition(argument);
        argumentIndexes.push_back(position);
        if (argument->getType() == EXPRESSION_VARIABLE) {
            m_bindablePositions.push_back(position);
            m_isBindable[position] = 1;
            if (containsSorted(boundSoFar, position))
                addSorted(conjunct.m_inputPositions, position);
            else
                addSorted(conjunct.m_outputPositions, position);
        }
        else {
            m_constantPositions.push_back(position);
            addSorted(conjunct.m_inputPositions, position);
        }
    }
    // A value travels to this conjunct only if it is bound already and is either an answer or used
    // by this or a later conjunct. For (x p y), (y q z), (z r w) with the answer x, the first
    // conjunct needs nothing, the second x and y, and the third x and z, as nothing uses y any
    // more.
    std::vector<uint32_t> stillNeeded = answerPositions;
    for (size_t laterIndex = conjunctIndex; laterIndex < conjunctVariables.size(); ++laterIndex)
        for (const uint32_t position : conjunctVariables[laterIndex])
            addSorted(stillNeeded, position);
    for (const uint32_t position : stillNeeded)
        if (containsSorted(boundSoFar, position))
            conjunct.m_neededValues.push_back(position);
    ArgumentIndexSet inputArguments;
    for (const uint32_t position : conjunct.m_inputPositions)
        inputArguments.add(position);
    const TupleTable& tupleTable = m_nodeServer.getDataStore().getTupleTable(atom->getPredicate()->getName());
    conjunct.m_tupleIterator = tupleTable.createTupleIterator(m_argumentsBuffer, argumentIndexes, inputArguments, inputArguments,
        TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    for (const uint32_t position : conjunct.m_outputPositions)
        addSorted(boundSoFar, position);
    m_conjuncts.push_back(std::move(conjunct));
}

// Clears what the last evaluation left, before a new one puts its values in. The bytes in m_rows
// can stay, since m_rowReceived decides whether they are read; constants are not touched, as they
// hold for the whole query.
void QueryEvaluator::resetBindablePositions() noexcept {
    for (const uint32_t position : m_bindablePositions) {
        m_argumentsBuffer[position] = INVALID_RESOURCE_ID;
        m_datatypeIDs[position] = D_INVALID_DATATYPE_ID;
        m_lexicalForms[position].clear();
        m_rowReceived[position] = 0;
    }
}

void QueryEvaluator::setReceivedRow(uint32_t position, const uint8_t* row) noexcept {
    std::memcpy(m_rows.data() + static_cast<size_t>(position) * m_rowWidth, row, m_rowWidth);
    m_rowReceived[position] = 1;
}

// The texts and datatypes of the needed values must be in place before this call. Messages carry
// texts, not resource IDs, so each value is resolved again in this node's dictionary; one that is
// unknown here stays unbound, and a conjunct that takes it as input then matches nothing. Conjunct
// 0 needs no values.
void QueryEvaluator::beginEvaluation(uint32_t conjunctIndex) {
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    for (const uint32_t position : m_conjuncts[conjunctIndex].m_neededValues)
        if (m_datatypeIDs[position] != D_INVALID_DATATYPE_ID)
            m_argumentsBuffer[position] = m_dictionary.tryResolveResource(threadContext, m_lexicalForms[position], m_datatypeIDs[position]);
    m_currentConjunct = conjunctIndex;
    m_startConjunct = conjunctIndex;
    m_depth = conjunctIndex;
    m_states[conjunctIndex] = ConjunctState();
}

// m_currentConjunct is the first conjunct whose outputs may have changed since their texts were
// looked up. After an answer from conjuncts 0 to 2 it is 3; a new match of conjunct 2 lowers it to
// 2, so the next answer looks up only that conjunct's outputs and keeps the other texts.
void QueryEvaluator::bringValuesUpToDate(uint32_t lastConjunctIndex) {
    for (uint32_t conjunctIndex = m_currentConjunct; conjunctIndex <= lastConjunctIndex; ++conjunctIndex)
        for (const uint32_t position : m_conjuncts[conjunctIndex].m_outputPositions) {
            DatatypeID datatypeID;
            if (!m_dictionary.getResource(m_argumentsBuffer[position], m_lexicalForms[position], datatypeID))
                THROW_RDF_STORE_EXCEPTION("Resource ID '", m_argumentsBuffer[position], "' is not in the dictionary.");
            m_datatypeIDs[position] = datatypeID;
        }
    if (lastConjunctIndex + 1 > m_currentConjunct)
        m_currentConjunct = lastConjunctIndex + 1;
}

// A row that came with the value, or was stored for a constant, goes before the one this node
// would look up. The result can be null, which the callers treat as an unknown row.
const uint8_t* QueryEvaluator::getRowOfPosition(uint32_t position) const noexcept {
    if (m_rowReceived[position] != 0)
        return m_rows.data() + static_cast<size_t>(position) * m_rowWidth;
    return m_occurrenceManager.getOccurrenceRow(m_argumentsBuffer[position]);
}

// The texts are written as they stand, so bringValuesUpToDate must have run for the conjuncts
// before. The conjunct index comes first because the receiving side reads it ahead of the rest to
// choose the ring. Two lists follow, each closed by END_OF_LIST_MARKER: constants with their rows,
// then needed values with datatype, text and row.
void QueryEvaluator::buildPartialBindings(uint32_t nextConjunctIndex) {
    m_messageWriter.startMessage(m_queryInfo.m_queryID, MESSAGE_PARTIAL_BINDINGS);
    m_messageWriter.writeUInt32(nextConjunctIndex);
    for (const uint32_t position : m_constantPositions)
        if (m_rowReceived[position] != 0) {
            m_messageWriter.writeUInt32(position);
            m_messageWriter.writeBytes(m_rows.data() + static_cast<size_t>(position) * m_rowWidth, m_rowWidth);
        }
    m_messageWriter.writeUInt32(END_OF_LIST_MARKER);
    for (const uint32_t position : m_conjuncts[nextConjunctIndex].m_neededValues) {
        m_messageWriter.writeUInt32(position);
        m_messageWriter.writeByte(m_datatypeIDs[position]);
        m_messageWriter.writeString(m_lexicalForms[position].c_str(), m_lexicalForms[position].size());
        const uint8_t* const row = getRowOfPosition(position);
        // Each entry carries a row of full width, so a missing one is written as zeros, which
        // combineRows takes as no restriction.
        if (row != nullptr)
            m_messageWriter.writeBytes(row, m_rowWidth);
        else
            for (uint32_t index = 0; index < m_rowWidth; ++index)
                m_messageWriter.writeByte(0);
    }
    m_messageWriter.writeUInt32(END_OF_LIST_MARKER);
    m_messageWriter.finishMessage();
}

// Turns a failure of build into m_failure and false, so that a frame that cannot be built ends the
// evaluation with FAILED and not with an exception. A failure that is not a shortage is taken to
// mean that the values exceed the type's limit.
template<typename Build>
bool QueryEvaluator::tryBuildFrame(uint32_t messageType, const std::vector<uint32_t>& valuePositions, Build&& build) {
    try {
        build();
        return true;
    }
    catch (const RDFStoreException& exception) {
        const MessageTypeInfo& info = *findMessageTypeInfo(messageType);
        if (exception.getKind() == FailureKind::RESOURCES) {
            // A shortage, with what ran out.
            std::string whatRanOut;
            for (const RDFStoreException& cause : getMemoryShortageCauses(exception))
                whatRanOut += " " + cause.getMessage();
            m_failure = MEMORY_SHORTAGE("There is no memory for a '", info.m_name, "' message.", whatRanOut);
            return false;
        }
        // Too long for the type: the user learns which value, and the limit.
        size_t longest = 0;
        size_t total = 0;
        for (const uint32_t position : valuePositions) {
            longest = std::max(longest, m_lexicalForms[position].size());
            total += m_lexicalForms[position].size();
        }
        // A value longer than half the limit is named alone; otherwise the total is told. With a
        // limit of 1000 bytes, values of 700 and 400 bytes name the 700, while 400, 400 and 300
        // give the total of 1100.
        if (2 * longest > info.m_maximumPayloadLength)
            m_failure = RDF_STORE_EXCEPTION("A value of ", longest, " bytes is too long for a '", info.m_name, "' message, which carries at most ", info.m_maximumPayloadLength, " bytes.");
        else
            m_failure = RDF_STORE_EXCEPTION("The values of a '", info.m_name, "' message take ", total, " bytes, more than such a message carries (", info.m_maximumPayloadLength, " bytes).");
        return false;
    }
}

// Hands the answer to the listener if there is one, and otherwise sends it as a frame to the
// query's origin. False means that the frame could not be built, in which case the answer is not
// counted; an abandoned send still returns true.
template<bool monitoring, bool startedHere>
bool QueryEvaluator::produceAnswer() {
    bringValuesUpToDate(m_lastConjunct);
    const std::vector<uint32_t>& answerPositions = m_queryInfo.m_answerPositions;
    if (m_queryInfo.m_queryListener != nullptr) {
        for (size_t index = 0; index < answerPositions.size(); ++index) {
            // These pointers lead into m_lexicalForms and hold only until the next lookup or reset
            // changes the strings.
            m_answerLexicalForms[index] = m_lexicalForms[answerPositions[index]].c_str();
            m_answerDatatypeIDs[index] = m_datatypeIDs[answerPositions[index]];
        }
        m_queryInfo.m_numberOfProducedAnswers.fetch_add(1);
        m_queryInfo.deliverAnswer(m_answerLexicalForms, m_answerDatatypeIDs);
    }
    else {
        const bool built = tryBuildFrame(MESSAGE_QUERY_ANSWER, answerPositions, [&]() {
            m_messageWriter.startMessage(m_queryInfo.m_queryID, MESSAGE_QUERY_ANSWER);
            for (const uint32_t position : answerPositions) {
                m_messageWriter.writeByte(m_datatypeIDs[position]);
                m_messageWriter.writeString(m_lexicalForms[position].c_str(), m_lexicalForms[position].size());
            }
            m_messageWriter.finishMessage();
        });
        if (!built)
            return false;
        m_queryInfo.m_numberOfProducedAnswers.fetch_add(1);
        // Answers need no credit: the origin's main loop takes each at once.
        (void)m_nodeServer.sendQueryFrame(m_queryInfo, static_cast<uint32_t>(getQueryOriginNodeID(m_queryInfo.m_queryID)), m_messageWriter, m_threadIndex, monitoring);
    }
    if constexpr (monitoring)
        if (NodeServerMonitor* const monitor = m_nodeServer.getMonitor())
            monitor->queryAnswerProduced(m_queryInfo.m_queryID, m_threadIndex, startedHere, answerPositions, m_datatypeIDs, m_lexicalForms, 1);
    return true;
}

// Finds the nodes where the conjunct may match: a node stays in only if the row of every
// restricting input names it. One-byte rows 0x06 and 0x03 combine to 0x02. If no input restricts,
// all bits stay set and the match goes to every node; doRun asks only about node IDs below the
// number of nodes.
void QueryEvaluator::combineRows(uint32_t conjunctIndex) {
    std::fill(m_combinedRow.begin(), m_combinedRow.end(), static_cast<uint8_t>(0xFF));
    for (const uint32_t position : m_conjuncts[conjunctIndex].m_inputPositions) {
        if (m_rowReceived[position] == 0 && m_argumentsBuffer[position] == INVALID_RESOURCE_ID)
            continue;
        // A value whose row names no node (a resource added since the rows
        // were loaded, or one whose sender had no row) may occur anywhere:
        // it restricts nothing, so that no match is lost. Every value that a
        // match binds occurs somewhere, so a complete row is never empty.
        const uint8_t* const row = getRowOfPosition(position);
        if (row == nullptr || std::all_of(row, row + m_rowWidth, [](uint8_t byte) { return byte == 0; }))
            continue;
        for (uint32_t index = 0; index < m_rowWidth; ++index)
            m_combinedRow[index] &= row[index];
    }
}

// Reserves the frame's length before the frame is sent, so that threads sending to the same node
// and conjunct share one limit. A failed exchange reloads current, and the loop checks the limit
// again with the new figure. On false nothing has been reserved.
bool QueryEvaluator::takeCredit(uint32_t targetNodeID, uint32_t conjunctIndex) {
    std::atomic<uint64_t>& bytesInFlight = m_queryInfo.m_conjunctCounters[conjunctIndex]->m_bytesInFlight[targetNodeID];
    const uint64_t frameLength = m_messageWriter.getMessageLength();
    uint64_t current = bytesInFlight.load();
    while (creditAllowsFrame(current, frameLength))
        if (bytesInFlight.compare_exchange_weak(current, current + frameLength))
            return true;
    return false;
}

bool QueryEvaluator::canContinue() const noexcept {
    // Not for the credit of one frame: a batch has to have come back, so
    // that the evaluation does not go on and stop again for every frame.
    const uint64_t current = m_queryInfo.m_conjunctCounters[m_waitingConjunct]->m_bytesInFlight[m_waitingNodeID].load();
    // With nothing in flight no credit can come back, so the evaluation must go on then. The frame
    // that waits is still in m_messageWriter, which gives its length.
    return current == 0 || creditAllowsFrame(current + CREDIT_RETURN_THRESHOLD, m_messageWriter.getMessageLength());
}

// The depth-first join as a loop over the conjuncts' states, so that it can
// stop at any match that waits for credit and go on from there later.
template<bool monitoring, bool startedHere>
EvaluationStatus QueryEvaluator::doRun() {
    const uint32_t numberOfNodes = m_nodeServer.getNumberOfNodes();
    const uint32_t myNodeID = m_nodeServer.getMyNodeID();
    for (;;) {
        // A stop ends the work at once; the query is interrupted anyway. A
        // query that failed somewhere has no use for more matches.
        if (m_nodeServer.isStopping() || m_queryInfo.isFailed())
            return EvaluationStatus::STOPPED;
        const uint32_t conjunctIndex = m_depth;
        ConjunctState& state = m_states[conjunctIndex];
        QueryConjunct& conjunct = m_conjuncts[conjunctIndex];
        if (!state.m_matched) {
            // An iterator is opened once for each set of inputs and then advanced; zero means that
            // no match is left. Other multiplicities are not told apart.
            size_t multiplicity = 0;
            if (state.m_opened)
                multiplicity = conjunct.m_tupleIterator->advance();
            else {
                state.m_opened = true;
                // A constant or delivered value that this dictionary lacks matches nothing here.
                bool bound = true;
                for (const uint32_t position : conjunct.m_inputPositions)
                    bound = bound && m_argumentsBuffer[position] != INVALID_RESOURCE_ID;
                if (bound)
                    multiplicity = conjunct.m_tupleIterator->open();
            }
            if (multiplicity == 0) {
                state.m_opened = false;
                if (conjunctIndex == m_startConjunct)
                    return EvaluationStatus::FINISHED;
                // The local continuation of the conjunct before is done.
                --m_depth;
                continue;
            }
            if constexpr (monitoring)
                if (NodeServerMonitor* const monitor = m_nodeServer.getMonitor())
                    monitor->queryAtomMatched(m_queryInfo.m_queryID, m_threadIndex);
            // The match has replaced this conjunct's outputs, so their texts, and those of later
            // conjuncts, are out of date.
            if (conjunctIndex < m_currentConjunct)
                m_currentConjunct = conjunctIndex;
            if (conjunctIndex == m_lastConjunct) {
                if (!produceAnswer<monitoring, startedHere>())
                    return EvaluationStatus::FAILED;
                continue;
            }
            combineRows(conjunctIndex + 1);
            state.m_matched = true;
            state.m_continueLocally = false;
            state.m_messageBuilt = false;
            state.m_nextNodeID = 0;
        }
        // The match goes to every other node in the combined row, then on
        // here when this node is in it.
        const uint32_t nextConjunctIndex = conjunctIndex + 1;
        // The next node is kept in the state, so a run resumed after a wait goes on with the same
        // message and combined row at the node that lacked credit. If nodes 0 and 3 are due and 3
        // has none, the next run starts at 3 and does not send to 0 again.
        for (; state.m_nextNodeID < numberOfNodes; ++state.m_nextNodeID) {
            const uint32_t nodeID = state.m_nextNodeID;
            if (!OccurrenceManager::isNodeInRow(m_combinedRow.data(), nodeID))
                continue;
            if (nodeID == myNodeID) {
                state.m_continueLocally = true;
                continue;
            }
            // Built for the first other node and reused for the rest; a match that continues only
            // here costs neither the lookup nor the message.
            if (!state.m_messageBuilt) {
                bringValuesUpToDate(conjunctIndex);
                if (!tryBuildFrame(MESSAGE_PARTIAL_BINDINGS, m_conjuncts[nextConjunctIndex].m_neededValues, [&]() { buildPartialBindings(nextConjunctIndex); }))
                    return EvaluationStatus::FAILED;
                state.m_messageBuilt = true;
            }
            if (!takeCredit(nodeID, nextConjunctIndex)) {
                m_waitingNodeID = nodeID;
                m_waitingConjunct = nextConjunctIndex;
                return EvaluationStatus::WAITING_FOR_CREDIT;
            }
            // A send abandoned because the server stops still counts.
            (void)m_nodeServer.sendQueryFrame(m_queryInfo, nodeID, m_messageWriter, m_threadIndex, monitoring);
            m_queryInfo.m_conjunctCounters[nextConjunctIndex]->m_sentPerNode[nodeID].fetch_add(1);
        }
        // The local continuation comes after the last send, because deeper conjuncts overwrite
        // m_combinedRow and m_messageWriter, which this match needs until then. Clearing m_matched
        // makes the iterator advance when the loop returns to this depth.
        state.m_matched = false;
        if (state.m_continueLocally) {
            m_depth = nextConjunctIndex;
            m_states[nextConjunctIndex] = ConjunctState();
        }
    }
}

// After WAITING_FOR_CREDIT this is called again without beginEvaluation, which would lose the
// place. An evaluation counts as started here when it began at conjunct 0. Both flags become
// template arguments, so the loop need not test them at every match.
EvaluationStatus QueryEvaluator::run(uint64_t threadIndex, bool monitoring) {
    m_threadIndex = threadIndex;
    // The values of a message (a peer's) are held from now on.
    if (!tryChargeHeldBytes())
        return EvaluationStatus::FAILED;
    const bool startedHere = m_startConjunct == 0;
    if (monitoring)
        return startedHere ? doRun<true, true>() : doRun<true, false>();
    return startedHere ? doRun<false, true>() : doRun<false, false>();
}
