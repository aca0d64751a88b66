#ifndef ZARVO_NODESERVER_QUERYINFO_H
#define ZARVO_NODESERVER_QUERYINFO_H

// QueryInfo: the state of one distributed query at one node: its incoming
// message buffers (away from the origin the plan buffer, at the origin per
// sending node an answer buffer, and per sending node a work buffer and one
// ring of "Partial bindings" per conjunct, each made when the first frame
// for it arrives; this node's own work buffer, for what it delivers to
// itself, is made with the state at the origin and before the plan is
// loaded elsewhere), its evaluators (the template, the idle ones and those
// whose evaluations wait for credit; QueryEvaluator.h says how many there
// may be), the progress counters of its conjuncts and, at the origin, the
// answer bookkeeping and the query listener.
//
// A query ID is the origin's node ID in the upper 32 bits and the origin's
// query counter (from 1) in the lower 32 bits; every node names the query
// by it.
//
// Lifecycle: created at the origin by answerQuery and elsewhere by the main
// loop when the query's plan arrives; the plan is loaded once
// (planLoaded goes from false to true, published with release and read with
// acquire, after every evaluator and counter exists); deleted when its last
// use is dropped after it is complete or has failed, or by the teardown.
//
// A query fails when a node cannot go on with it (a value too long for a
// message, no memory for a message or for a buffer to grow): that node
// tells the origin ("Query failed", with the lines of the reason's causes),
// which ends it with the reason (a shortage as "Memory exhausted." with
// what ran out, and where, below it) and tells every other node; each
// drops the query (its evaluations stop, its frames are dropped from then
// on). A node told by another node than the origin passes it on to the
// origin (NodeServer::failQueryNoLock). The set-up goes on with its other
// queries.
//
// Lifecycle at a node that is not the origin: created by the main loop when
// the query's plan arrives, with the frames that came before it from other
// nodes (QueryRegistry's EarlyQuery).
//
// Memory: the state is a record of the query registry, charged by its rule
// (QueryRegistry.h): its objects and buffers as they are made (the record
// charge, under the server mutex), what loading the plan builds (the plan
// charge, written by the loader before the plan is published), and each
// evaluator its own.
//
// Threading: the use count, the buffers made on first use, the record
// charge, the evaluators that are not running and the counts of evaluations
// are guarded by the server mutex; the counters and flags are atomic; a
// running evaluator belongs to the thread that runs it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logic/Logic.h"
#include "node-server/DeliveredAnswers.h"
#include "node-server/NodeServerMessages.h"
#include "util/MemoryCharge.h"
#include "util/Unmovable.h"

class NodeServer;
class NodeServerQueryListener;
class QueryEvaluator;

class QueryInfo : private Unmovable {

public:

    // The buffer sizes: every node reserves them for every query it meets,
    // and commits of each what its entries have needed at once (the plan,
    // one answer, a few counts).
    static constexpr size_t PLAN_BUFFER_SIZE = 1048576;
    static constexpr size_t ANSWER_BUFFER_SIZE = 1048576;
    static constexpr size_t WORK_BUFFER_SIZE = 10485760;

    // The longest plan fits the empty plan buffer: its marker, its header
    // at the next 8-aligned place and the payload, with a byte to spare.
    static_assert(16 + static_cast<size_t>(MAXIMUM_QUERY_PLAN_PAYLOAD_LENGTH) < PLAN_BUFFER_SIZE);

    // What a work buffer may spill when its sender outpaces the workers.
    static constexpr size_t MAXIMUM_WORK_OVERFLOW_BYTES = 15 * WORK_BUFFER_SIZE;

    // An answer buffer holds one answer at a time (the main loop takes each
    // at once), and a ring of bindings what its sender's credit lets
    // through: besides the ring, an answer longer than the ring, and
    // bindings up to two of the longest frames, spill.
    static size_t getAnswerOverflowBytes() noexcept;
    static size_t getBindingsOverflowBytes() noexcept;

    // The most conjuncts for which "Partial bindings" may arrive before the
    // plan says how many the query has.
    static constexpr uint32_t MAXIMUM_NUMBER_OF_CONJUNCTS = 4096;

    // The evaluations of one conjunct that may run or wait at once are as
    // many as the worker threads, and at least this many, so that a few
    // waiting ones do not hold up the conjunct's other messages; each holds
    // its evaluator and one frame.
    static constexpr uint64_t MINIMUM_EVALUATION_LIMIT = 16;

    // One per conjunct, and one more that stands for the completed match.
    // Writers of a "Conjunct finished" add to expected before they add to
    // notifications; checkers read notifications first.
    class ConjunctCounters : private Unmovable {

    public:

        explicit ConjunctCounters(uint32_t numberOfNodes);

        std::atomic<uint64_t> m_processed;      // "Partial bindings" for the conjunct processed here
        std::atomic<uint64_t> m_expected;       // the counts announced for it to this node
        std::atomic<uint32_t> m_notifications;  // "Conjunct finished" messages received for it
        std::atomic<uint32_t> m_completed;      // set once, by exchange
        std::unique_ptr<std::atomic<uint64_t>[]> m_sentPerNode;    // "Partial bindings" this node sent to each node
        std::unique_ptr<std::atomic<uint64_t>[]> m_bytesInFlight;  // their bytes that each node has not given back yet
        std::unique_ptr<std::atomic<uint8_t>[]> m_notifiedBy;      // by node: its "Conjunct finished" came; set once, by exchange

    };

    // Under the server mutex: the state with the buffers that the query
    // needs at once (the plan buffer away from the origin; the answer
    // buffers and this node's own work buffer at the origin), reserving their
    // address space and committing none of it: each is charged for what it
    // holds as it fills. Throws the shortage of the state's own bytes or of
    // a buffer whose address space cannot be reserved.
    QueryInfo(NodeServer& nodeServer, uint64_t queryID);

    ~QueryInfo();

    // Builds the evaluators and counters from the parsed query. Throws "The
    // plan for this query has already been loaded." the second time, and
    // the evaluator's errors.
    void loadQueryPlan(const SmartPointer<const _Query>& query, NodeServerQueryListener* queryListener);

    bool isPlanLoaded() const noexcept { return m_planLoaded.load(std::memory_order_acquire); }

    // True once the query has failed (NodeServer::failQueryNoLock); read
    // without a lock by match loops.
    bool isFailed() const noexcept { return m_failed.load(std::memory_order_acquire); }

    // Under the server mutex: throws, naming the sender, when the conjunct
    // of "Partial bindings" from a peer cannot be one of the query's: 0,
    // which only the plan starts, one that no query has, or, once the plan
    // is loaded, one that this query does not have.
    void checkBindingsConjunctNoLock(uint32_t senderNodeID, uint32_t conjunctIndex) const;

    // Under the server mutex, once the plan is loaded: throws, naming the
    // sender, when bindings that came before the plan made a ring for a
    // conjunct that the query does not have. The plan's conjuncts bound its
    // rings.
    void checkRingsNoLock() const;

    // Under the server mutex: the ring of "Partial bindings" for the
    // conjunct from the sending node, made on first use. Throws when the
    // conjunct cannot be one of the query's, and when there is no memory
    // for the ring.
    IncomingMessageBuffer& getBindingsBufferNoLock(uint32_t senderNodeID, uint32_t conjunctIndex);

    // Under the server mutex: the ring, or null when none was made.
    IncomingMessageBuffer* findBindingsBufferNoLock(uint32_t senderNodeID, uint32_t conjunctIndex) const noexcept {
        const auto& buffers = m_bindingsBuffers[senderNodeID];
        return conjunctIndex < buffers.size() ? buffers[conjunctIndex].get() : nullptr;
    }

    uint32_t getNumberOfBindingsBuffers(uint32_t senderNodeID) const noexcept { return static_cast<uint32_t>(m_bindingsBuffers[senderNodeID].size()); }

    // Under the server mutex: the work buffer of the sending node, made on
    // first use. Throws when there is no memory for it.
    IncomingMessageBuffer& getWorkBufferNoLock(uint32_t senderNodeID);

    // Under the server mutex: the work buffer, or null when none was made.
    IncomingMessageBuffer* findWorkBufferNoLock(uint32_t senderNodeID) const noexcept { return m_workBuffers[senderNodeID].get(); }

    // This node's own work buffer, which exists once the query is under
    // way here (at the origin with the state, elsewhere from before the
    // plan's load on); any thread.
    IncomingMessageBuffer& getOwnWorkBuffer() const noexcept { return *m_workBuffers[m_ownNodeID]; }

    // At the origin, the answer buffer of the sending node; null elsewhere.
    IncomingMessageBuffer* findAnswerBuffer(uint32_t senderNodeID) const noexcept { return m_answerBuffers.empty() ? nullptr : m_answerBuffers[senderNodeID].get(); }

    // As the state goes (no thread uses it): the record and plan charges go
    // over to the freed charge, which gives them back once the pages have.
    // Its evaluators' charges go with them.
    void handOverCharges(FreedMemoryCharge& freedCharge) noexcept;

    // Once the plan is loaded, under the store: an idle evaluator, or a new
    // copy of the template when none is idle.
    std::unique_ptr<QueryEvaluator> takeEvaluator();

    // Under the server mutex: an idle evaluator, or null.
    std::unique_ptr<QueryEvaluator> takeIdleEvaluatorNoLock();

    // Under the store: a new copy of the template.
    std::unique_ptr<QueryEvaluator> copyTemplateEvaluator() const;

    // Under the server mutex, once the plan is loaded: whether one more
    // evaluation of the conjunct may begin (running and waiting ones
    // count), and one more has begun.
    bool mayBeginEvaluationNoLock(uint32_t conjunctIndex) const noexcept;

    uint64_t getEvaluationLimit() const noexcept;

    void evaluationBegunNoLock(uint32_t conjunctIndex) noexcept;

    // Under the server mutex: the evaluation has ended; its evaluator
    // becomes idle. True iff its conjunct was at the limit, so that the
    // conjunct's messages may be taken again.
    bool evaluationEndedNoLock(std::unique_ptr<QueryEvaluator> evaluator);

    // Under the server mutex: an evaluator whose evaluation waits for
    // credit, and the first of them that can go on now (null for none).
    void addWaitingEvaluatorNoLock(std::unique_ptr<QueryEvaluator> evaluator);

    std::unique_ptr<QueryEvaluator> takeEvaluatorThatCanContinueNoLock();

    // Under the server mutex, once the query has failed: the evaluations
    // that wait for credit are dropped.
    void dropWaitingEvaluatorsNoLock() noexcept;

    bool hasEvaluatorThatCanContinueNoLock() const noexcept;

    uint32_t getNumberOfConjuncts() const noexcept { return static_cast<uint32_t>(m_conjunctCounters.size() - 1); }

    // Sets complete when every node has finished and every announced answer
    // has been delivered (origin only).
    void checkOrigin() noexcept;

    // Origin only: every node has finished, and every answer that they
    // announced has reached the listener thread, or has been handed over;
    // the query is then whole however long its output takes.
    bool hasAllAnswers() const noexcept;

    // Origin only, on a worker: an answer that this node found goes to the
    // listener thread as the peers' answers do (queueAnswer), unless the
    // query is DISTINCT and the answer was handed over before, which counts
    // at once. Nodes match independently, so a DISTINCT query's answers can
    // only be made distinct where they all arrive (DeliveredAnswers.h). The
    // worker never waits for the output; it waits while much waits for it
    // (ListenerThread::postOwnAnswer), until the server stops or the query
    // fails. Throws "Memory exhausted." when the budget cannot keep the
    // answer; the worker fails the query.
    void deliverAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

    // Origin only, on the main loop: an answer from the sending node goes
    // to the listener thread, which hands it over and then counts it
    // (NodeServer::answersHandedOver), so that the main loop never waits for
    // the listener's output; an answer that a DISTINCT query handed over
    // before counts at once. Throws "Memory exhausted." when the budget
    // cannot keep the answer or its place in the listener thread's queue.
    void queueAnswer(uint32_t senderNodeID, const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

private:

    // Under the server mutex: a buffer made on first use, its object
    // charged to the record (what names it in the shortage).
    std::unique_ptr<IncomingMessageBuffer> makeBufferNoLock(size_t size, size_t maximumOverflowBytes, std::string name, const std::string& what);

public:

    NodeServer& m_nodeServer;
    const uint64_t m_queryID;
    const uint32_t m_ownNodeID;
    // First, so that it is given back after everything it pays for has gone.
    MemoryCharge m_recordCharge;                            // guarded by the server mutex
    MemoryCharge m_planCharge;                              // written by loadQueryPlan before m_planLoaded
    uint64_t m_useCount;                                    // guarded by the server mutex
    std::atomic<uint64_t> m_numberOfProducedAnswers;
    std::atomic<uint64_t> m_numberOfDeliveredAnswers;       // origin
    std::atomic<uint64_t> m_numberOfArrivedAnswers;         // origin: posted to the listener thread, or counted at once
    std::atomic<uint64_t> m_numberOfAnnouncedAnswers;       // origin
    std::atomic<uint64_t> m_numberOfFinishedNodes;          // origin
    // Origin, by node: the answers that arrived from it, and whether its
    // "Query finished" came (set once, by exchange), each written by the
    // main loop as the frames arrive, in the node's order. A node sends all
    // its answers before it announces their number on the same connection,
    // so the two agree unless the node breaks the protocol, and the origin
    // completes only with one announcement from every node.
    std::unique_ptr<std::atomic<uint64_t>[]> m_answersFrom;
    std::unique_ptr<std::atomic<uint8_t>[]> m_finishedBy;
    IncomingMessageBuffer m_planBuffer;                     // reserved away from the origin only
    std::vector<std::unique_ptr<IncomingMessageBuffer>> m_answerBuffers;   // at the origin, by sending node; empty elsewhere
    std::vector<std::unique_ptr<IncomingMessageBuffer>> m_workBuffers;     // by sending node; guarded by the server mutex, but for this node's own
    // Written by loadQueryPlan before m_planLoaded; read-only afterwards.
    NodeServerQueryListener* m_queryListener;               // the origin's listener, else null
    std::vector<uint32_t> m_answerPositions;
    std::vector<std::unique_ptr<ConjunctCounters>> m_conjunctCounters;
    // Written by loadQueryPlan before m_planLoaded; never evaluates, only copied.
    std::unique_ptr<QueryEvaluator> m_templateEvaluator;
    std::vector<std::unique_ptr<QueryEvaluator>> m_idleEvaluators;      // guarded by the server mutex
    std::vector<std::unique_ptr<QueryEvaluator>> m_waitingEvaluators;   // guarded by the server mutex
    std::vector<uint32_t> m_numberOfEvaluations;    // guarded by the server mutex; by conjunct: running or waiting
    // At the origin, false until its plan has gone to every other node: no
    // worker takes the query's work before, so that on every connection
    // the plan comes before any other frame of the query, which is how the
    // nodes tell a frame of a query in flight from one of a query that
    // does not exist. Guarded by the server mutex; true at the other nodes.
    // The work cannot wait for ever: each send of the plan ends within the
    // peer timeout or at the stop, and answerQuery sets this after the
    // last one however the sends ended.
    bool m_planSentEverywhere;
    // By sending node, then by conjunct; guarded by the server mutex.
    std::vector<std::vector<std::unique_ptr<IncomingMessageBuffer>>> m_bindingsBuffers;
    bool m_distinct;                        // written by loadQueryPlan before m_planLoaded
    std::mutex m_deliveredAnswersMutex;
    // Guarded by m_deliveredAnswersMutex; at the origin of a DISTINCT query
    // only. Its memory goes with the query.
    DeliveredAnswers m_deliveredAnswers;
    std::atomic<bool> m_planClaimed;        // set by the one loadQueryPlan that may build the plan
    std::atomic<bool> m_planLoaded;
    std::atomic<bool> m_complete;
    std::optional<RDFStoreException> m_failure;     // guarded by the server mutex; written once, before m_failed
    std::atomic<bool> m_failed;

private:

    // Whether the answer is one to hand over: any answer of a query that is
    // not DISTINCT, and a DISTINCT query's first of its values, which is
    // kept from then on.
    bool isNewAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

};

#endif // ZARVO_NODESERVER_QUERYINFO_H
