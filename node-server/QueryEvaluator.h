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
// here, without an error. A value whose occurrence row names no node
// restricts nothing: the match goes everywhere rather than nowhere.
//
// Flow control. A partial match goes to another node only under credit
// (NodeServerMessages.h), and a worker never waits for it: an evaluation
// that finds no credit for a match stops where it is (its iterators, the
// frame it built and the node it was sending to stay in its evaluator) and
// reports WAITING_FOR_CREDIT; its query keeps it among its waiting
// evaluations, the worker takes other work, and whichever worker comes
// first resumes it once the receiver has given enough credit back. A
// receiver gives a message's credit back once a worker has taken the
// message into an evaluation (in batches), and takes a message of a
// conjunct only while fewer evaluations of that conjunct of the query run
// or wait than its limit (QueryInfo::getEvaluationLimit); further messages
// stay in their ring, with their credit, and their senders run out of
// credit and wait in turn. Memory stays bounded: a ring holds at most one
// credit window of its sender (and one long frame); a node keeps at most
// the limit of evaluations per conjunct of a query, each holding one frame.
//
// Why no evaluation waits forever, with any number of queries from any
// origins and every node both sender and receiver. Workers wait only for
// work, for the store (held by a shell command, which ends), for a peer's
// connection to take a frame (the peer's main loop reads every connection
// all the time, since credit keeps the rings it reads into from filling
// and no listener's output holds it up; the peer timeout bounds that wait
// besides) and, at the origin, for the query's listener to take an answer
// that they found, which the output's own bound ends (ListenerThread.h),
// while the other nodes' evaluations wait for credit, which has no time
// limit. Queries share nothing else: no query's lack of credit holds up
// another's. Now suppose a
// query stood still with evaluations of it waiting. Take one that waits at
// the highest conjunct k anywhere, at node A, for credit of conjunct k + 1
// at node B. A sender waits only while more than the waiting level of its
// window is outstanding (creditAllowsFrame), so B has received messages of
// A for k + 1 whose credit it has not given back. No evaluation of k + 1
// waits (k is the highest) and none runs (the query stands still), so B is
// below its limit for k + 1 and its workers take every such message from
// the ring; once the ring is empty with more than the waiting level
// unreturned, B gives all of it back. Then A's evaluation goes on, and the
// query did not stand still. The last conjunct sends answers, which need no
// credit, so the highest waiting conjunct always moves on, and every query
// ends. A message that B holds before the query's plan has come to B waits
// only for that plan, which the origin sends to every node as it starts the
// query (or stops, or the peer timeout ends it) and which B's main loop
// reads; a query whose early messages B could not all hold fails when the
// plan comes (NodeServer.h), so no evaluation waits for a message that was
// dropped. A message that B holds while B still waits for its other
// connections (a node is ready once its own connections stand, others may
// still start) waits for B to run, which its workers wait for: B's
// start-up ends within its start-up timeout (2 s more for a node that
// waits only for others to connect to it), running, or stopping and
// telling its peers, which stop with it and end the query.
//
// A match that needs a message that cannot be made (a value longer than a
// message of its type carries, no memory for it) fails the query (FAILED):
// the processor tells every node, and the set-up goes on (QueryInfo.h).
//
// A waiting evaluation does not hold the store: its iterators go on from
// where they stood when it resumes, over the store as it then is (the shell
// may change a store between the steps of an evaluation as between two
// messages of one query; triples are never taken out of a table, so a walk
// stays valid).
//
// Threading: an evaluator is used by one thread at a time (the one that
// runs the evaluation, whichever that is); it touches only its own state,
// the query's atomic counters and the read-only occurrence rows. Copies
// are made from the query's template evaluator, under the store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logic/Logic.h"
#include "node-server/NodeServerMessages.h"
#include "storage/TupleIterator.h"
#include "util/MemoryCharge.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class Dictionary;
class NodeServer;
class OccurrenceManager;
class QueryInfo;
class TermArray;

// What a run of an evaluation ended with.
enum class EvaluationStatus : uint8_t {
    FINISHED,               // every match of the evaluation has been made
    WAITING_FOR_CREDIT,     // a partial match waits for credit at getWaitingNodeID for getWaitingConjunct
    FAILED,                 // a message of the query cannot be made (getFailure says why): the query fails
    STOPPED                 // the server stops, or the query has failed
};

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

    // The query's template, from the query. Throws "The query form is
    // unsupported." unless the formula is a triple pattern or a conjunction
    // of triple patterns, "Out of memory while initializing the outgoing
    // message buffer." when the outgoing buffer cannot be reserved, and the
    // shortage of its bytes when the budget cannot pay for them. An
    // evaluator is a record of its query, and charges what it holds on the
    // heap to the store's budget (QueryRegistry.h); its outgoing buffer
    // charges its pages and their tables.
    QueryEvaluator(QueryInfo& queryInfo, const TermArray& termArray, const SmartPointer<const _Query>& query);

    // A copy of the template; the iterators are cloned over the copy's own
    // buffer. Throws as the template does when there is no memory for it.
    explicit QueryEvaluator(const QueryEvaluator& other);

    uint32_t getNumberOfConjuncts() const noexcept { return m_numberOfConjuncts; }

    uint32_t getNumberOfPositions() const noexcept { return static_cast<uint32_t>(m_argumentsBuffer.size()); }

    // ---- What the message processor sets before an evaluation begins.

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
    // dictionary (0 for a value it does not hold), and begins the
    // evaluation of conjunct k and everything after it under the values.
    void beginEvaluation(uint32_t conjunctIndex);

    // The conjunct at which the evaluation began.
    uint32_t getEvaluationConjunct() const noexcept { return m_startConjunct; }

    // Runs the evaluation on, on the calling thread (whose index labels the
    // monitor's reports), until it has finished, must wait for credit, or
    // the server stops. Requires: the caller uses the store.
    EvaluationStatus run(uint64_t threadIndex, bool monitoring);

    // While waiting for credit: whether the credit has come, so that a run
    // would go on. Any thread.
    bool canContinue() const noexcept;

    uint32_t getWaitingNodeID() const noexcept { return m_waitingNodeID; }

    // After FAILED: why the query cannot go on here.
    const RDFStoreException& getFailure() const noexcept { return *m_failure; }

    uint32_t getWaitingConjunct() const noexcept { return m_waitingConjunct; }

    // As the evaluator goes with its query: its charge goes over to the
    // freed charge, which gives it back once the pages have.
    void handOverCharge(FreedMemoryCharge& freedCharge) noexcept { freedCharge.takeOver(m_charge, m_charge.getChargedBytes()); }

private:

    // What the evaluator holds on the heap: its object, its lists, the
    // values it holds (a peer's among them) and its iterators.
    uint64_t getHeldBytes() const noexcept;

    // Charges what the evaluator holds now; false, with the failure set,
    // when the budget cannot pay for it.
    bool tryChargeHeldBytes();

    // The state of one conjunct in the evaluation in progress.
    struct ConjunctState {
        bool m_opened = false;          // its iterator is open for the values of the conjuncts before
        bool m_matched = false;         // its iterator stands at a match whose continuations are not all made
        bool m_continueLocally = false; // the match continues at this node too
        bool m_messageBuilt = false;    // the writer holds the match's "Partial bindings"
        uint32_t m_nextNodeID = 0;      // the next node to consider for the match
    };

    void compileAtom(const TermArray& termArray, const SmartPointer<const _Atom>& atom, const std::vector<uint32_t>& answerPositions, const std::vector<std::vector<uint32_t>>& conjunctVariables, size_t conjunctIndex, std::vector<uint32_t>& boundSoFar);

    // Lexical forms and datatypes of the outputs of the conjuncts from the
    // current one up to the given one; the current conjunct moves past it.
    void bringValuesUpToDate(uint32_t lastConjunctIndex);

    const uint8_t* getRowOfPosition(uint32_t position) const noexcept;

    // The nodes at which a match of conjunct b - 1 can continue at b: the
    // AND of the rows of b's inputs, into the combined row; a row that names
    // no node restricts nothing.
    void combineRows(uint32_t conjunctIndex);

    // Requires: the values are up to date to the conjunct before.
    void buildPartialBindings(uint32_t nextConjunctIndex);

    // Makes the frame into the writer; false, with the failure set, when it
    // cannot be made: a value too long for its type, or no memory.
    template<typename Build>
    bool tryBuildFrame(uint32_t messageType, const std::vector<uint32_t>& valuePositions, Build&& build);

    // Takes credit for the frame in the writer, to the node, for the
    // conjunct; false when there is not enough.
    bool takeCredit(uint32_t targetNodeID, uint32_t conjunctIndex);

    template<bool monitoring, bool startedHere>
    EvaluationStatus doRun();

    // False, with the failure set, when the answer cannot be sent.
    template<bool monitoring, bool startedHere>
    bool produceAnswer();

    QueryInfo& m_queryInfo;
    NodeServer& m_nodeServer;
    // First, so that it is given back after what it pays for has gone.
    MemoryCharge m_charge;
    const OccurrenceManager& m_occurrenceManager;
    const Dictionary& m_dictionary;
    const uint32_t m_rowWidth;
    uint64_t m_threadIndex;                         // of the thread that runs the evaluation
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
    std::vector<uint8_t> m_combinedRow;             // of the deepest conjunct with a match
    uint32_t m_lastConjunct;
    uint32_t m_numberOfConjuncts;
    std::vector<QueryConjunct> m_conjuncts;
    uint32_t m_currentConjunct;                     // the lowest conjunct whose outputs may lack lexical forms
    // The evaluation in progress.
    std::vector<ConjunctState> m_states;            // by conjunct
    uint32_t m_startConjunct;
    uint32_t m_depth;                               // the deepest conjunct with an open iterator
    uint32_t m_waitingNodeID;
    uint32_t m_waitingConjunct;
    std::optional<RDFStoreException> m_failure;     // set with FAILED

};

#endif // ZARVO_NODESERVER_QUERYEVALUATOR_H
