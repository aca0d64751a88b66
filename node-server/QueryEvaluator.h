#ifndef ZARVO_NODESERVER_QUERYEVALUATOR_H
#define ZARVO_NODESERVER_QUERYEVALUATOR_H

// QueryEvaluator: evaluates one conjunctive query at one node, a conjunct
// at a time in the query's order, as a depth-first nested-loop join over the
// local triple table. After each local match of a conjunct it intersects
// the occurrence rows of the values that the next conjunct looks up: the
// partial match goes as a "Partial bindings" message to every other node in
// the result, and continues here when this node is in it. A match of the
// last conjunct is an answer: the origin hands it to its listener, any other
// node sends it to the origin.
//
// Values travel as datatype IDs and lexical forms, never as resource IDs
// (every node has its own dictionary); lexical forms are made lazily, only
// for values bound since the last message (the current conjunct is the
// lowest conjunct whose outputs may lack them). A constant that the local
// dictionary does not hold makes every conjunct that uses it match nothing
// here, without an error.
//
// Flow control. A match that goes to another node waits for credit there
// (NodeServerMessages.h). Waiting cannot deadlock: a thread that waits while
// it processes a message for conjunct j processes, meanwhile, messages of the
// query for conjuncts above j, each with an evaluator of its own (so a thread
// nests at most once per conjunct). Take the waiting send of the latest
// conjunct c anywhere: its receiver's ring for c holds messages that every
// thread there may process, since a thread there waits only for a send of a
// conjunct up to c, inside a message below c; they are processed, credit
// returns and the send goes out. Messages of the last conjunct make answers,
// which need no credit. So the latest waiting conjunct always moves on, and
// the query ends.
//
// Threading: one evaluator per server thread and query; it touches only its
// own buffers, the query's atomic counters and the read-only occurrence
// rows. The copies for the other threads are made on the thread that loads
// the plan, before the plan is published.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/Logic.h"
#include "node-server/NodeServerMessages.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class Dictionary;
class NodeServer;
class OccurrenceManager;
class QueryInfo;
class TermArray;

class QueryEvaluator : private Unmovable {

public:

    // One conjunct: its iterator over the evaluator's buffer and its
    // positions, each list sorted and without duplicates.
    struct QueryConjunct {
        std::unique_ptr<TupleIterator> m_tupleIterator;
        std::vector<uint32_t> m_inputPositions;     // bound when the conjunct is evaluated
        std::vector<uint32_t> m_outputPositions;    // bound first by this conjunct
        std::vector<uint32_t> m_neededValues;       // bound earlier and still needed: what a message carries
    };

    // The evaluator of thread 0, from the query. Throws "The query form is
    // unsupported." unless the formula is a triple pattern or a conjunction
    // of triple patterns, and "Out of memory while initializing the outgoung
    // message buffer." when the outgoing buffer cannot be reserved.
    QueryEvaluator(QueryInfo& queryInfo, const TermArray& termArray, const SmartPointer<const _Query>& query, uint64_t threadIndex);

    // The copy for another thread; the iterators are cloned over the copy's
    // own buffer.
    QueryEvaluator(const QueryEvaluator& other, uint64_t threadIndex);

    uint32_t getNumberOfConjuncts() const noexcept { return m_numberOfConjuncts; }

    uint32_t getNumberOfPositions() const noexcept { return static_cast<uint32_t>(m_argumentsBuffer.size()); }

    // ---- What the message processor sets before matchNext.

    // Forgets the value, datatype and row of every variable that a message
    // can bind.
    void resetBindablePositions() noexcept;

    // True iff a "Partial bindings" value may bind the position (a variable
    // argument of some conjunct).
    bool isBindablePosition(uint32_t position) const noexcept { return position < m_isBindable.size() && m_isBindable[position] != 0; }

    // Requires: position < getNumberOfPositions(); the row is as wide as the
    // occurrence rows.
    void setReceivedRow(uint32_t position, const uint8_t* row) noexcept;

    // Requires: isBindablePosition(position).
    void setValue(uint32_t position, uint8_t datatypeID, const char* lexicalForm, size_t lexicalFormLength) {
        m_datatypeIDs[position] = datatypeID;
        m_lexicalForms[position].assign(lexicalForm, lexicalFormLength);
    }

    // Looks the delivered values that conjunct k needs up in the local
    // dictionary (0 for a value it does not hold).
    void resolveValuesForConjunct(uint32_t conjunctIndex);

    void setCurrentConjunct(uint32_t conjunctIndex) noexcept { m_currentConjunct = conjunctIndex; }

    // The conjunct of the message being processed with this evaluator.
    void setMessageConjunct(uint32_t conjunctIndex) noexcept { m_messageConjunct = conjunctIndex; }

    // Matches conjunct b and everything after it under the current values.
    template<bool monitoring, bool startedHere>
    void matchNext(uint32_t conjunctIndex);

    // Runs matchNext with the flags chosen at run time.
    void startMatching(uint32_t conjunctIndex, bool monitoring);

    // ---- Messages that the processor writes through the evaluator.

    MessageWriter& getMessageWriter() noexcept { return m_messageWriter; }

    // Sends the frame in the writer to the node (locally for this node),
    // with the sending reports when monitoring. False when abandoned.
    void sendFrame(uint32_t targetNodeID, bool monitoring);

    // The answer vectors, at the origin, for the "Query answer" processing.
    std::vector<const char*>& getAnswerLexicalForms() noexcept { return m_answerLexicalForms; }

    std::vector<uint8_t>& getAnswerDatatypeIDs() noexcept { return m_answerDatatypeIDs; }

private:

    void compileAtom(const TermArray& termArray, const SmartPointer<const _Atom>& atom, const std::vector<uint32_t>& answerPositions, const std::vector<std::vector<uint32_t>>& conjunctVariables, size_t conjunctIndex, std::vector<uint32_t>& boundSoFar);

    // Lexical forms and datatypes of the outputs of the conjuncts from the
    // current one up to the given one; the current conjunct moves past it.
    void bringValuesUpToDate(uint32_t lastConjunctIndex);

    const uint8_t* getRowOfPosition(uint32_t position) const noexcept;

    template<bool monitoring>
    void sendPartialBindings(uint32_t nextConjunctIndex);

    // Takes credit for the message in the writer, to the node, for the
    // conjunct; while there is none, the thread processes "Partial bindings"
    // of the query for conjuncts after the one of its own message, or waits.
    // False when the server stops.
    bool acquireCredit(uint32_t targetNodeID, uint32_t nextConjunctIndex);

    template<bool monitoring, bool startedHere>
    void produceAnswer();

    QueryInfo& m_queryInfo;
    NodeServer& m_nodeServer;
    const OccurrenceManager& m_occurrenceManager;
    const Dictionary& m_dictionary;
    const uint64_t m_threadIndex;
    const uint32_t m_rowWidth;
    // At the origin only: one entry per answer term.
    std::vector<const char*> m_answerLexicalForms;
    std::vector<uint8_t> m_answerDatatypeIDs;
    MessageWriter m_messageWriter;
    std::vector<uint32_t> m_bindablePositions;      // variable arguments, in compile order, duplicates included
    std::vector<uint8_t> m_isBindable;              // by position
    std::vector<uint32_t> m_constantPositions;      // constant arguments, in compile order, duplicates included
    // By term-array position.
    std::vector<uint8_t> m_datatypeIDs;
    std::vector<std::string> m_lexicalForms;
    std::vector<ResourceID> m_argumentsBuffer;      // the plan's buffer; 0: unbound or not held here
    std::vector<uint8_t> m_rowReceived;
    std::vector<uint8_t> m_rows;                    // row width bytes per position
    std::vector<uint8_t> m_combinedRow;
    uint32_t m_lastConjunct;
    uint32_t m_numberOfConjuncts;
    std::vector<QueryConjunct> m_conjuncts;
    uint32_t m_currentConjunct;
    uint32_t m_messageConjunct;     // set by the message processor

};

#endif // ZARVO_NODESERVER_QUERYEVALUATOR_H
