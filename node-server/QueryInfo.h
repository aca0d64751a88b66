#ifndef ZARVO_NODESERVER_QUERYINFO_H
#define ZARVO_NODESERVER_QUERYINFO_H

// QueryInfo: the state of one distributed query at one node: its incoming
// message buffers (the plan buffer, and an answer and a work buffer per
// sending node), its evaluators (one per server thread), the progress
// counters of its conjuncts and, at the origin, the answer bookkeeping and
// the query listener.
//
// A query ID is the origin's node ID in the upper 32 bits and the origin's
// query counter (from 1) in the lower 32 bits; every node names the query
// by it.
//
// Lifecycle: created at the origin by answerQuery and elsewhere by the main
// loop when the query's first frame arrives; the plan is loaded once
// (planLoaded goes from false to true, published with release and read with
// acquire, after every evaluator and counter exists); deleted when its last
// use is dropped after it is complete, or by the teardown.
//
// Threading: the use count is guarded by the server mutex; the counters and
// flags are atomic; each thread uses only the evaluator of its own thread
// index.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "logic/Logic.h"
#include "node-server/NodeServerMessages.h"
#include "util/Unmovable.h"

class NodeServer;
class NodeServerQueryListener;
class QueryEvaluator;

class QueryInfo : private Unmovable {

public:

    // The buffer sizes (every node commits them for every query it meets).
    static constexpr size_t PLAN_BUFFER_SIZE = 1048576;
    static constexpr size_t ANSWER_BUFFER_SIZE = 1048576;
    static constexpr size_t WORK_BUFFER_SIZE = 10485760;

    // What a work buffer may spill when its sender outpaces the workers.
    static constexpr size_t MAXIMUM_WORK_OVERFLOW_BYTES = 15 * WORK_BUFFER_SIZE;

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

    };

    // Creates every buffer. Throws "Cannot initialize incoming message
    // buffer." when the store's budget cannot pay for them.
    QueryInfo(NodeServer& nodeServer, uint64_t queryID);

    ~QueryInfo();

    // Builds the evaluators and counters from the parsed query. Throws "The
    // plan for this query has already been loaded." the second time, and
    // the evaluator's errors.
    void loadQueryPlan(const SmartPointer<const _Query>& query, NodeServerQueryListener* queryListener);

    bool isPlanLoaded() const noexcept { return m_planLoaded.load(std::memory_order_acquire); }

    uint32_t getNumberOfConjuncts() const noexcept { return static_cast<uint32_t>(m_conjunctCounters.size() - 1); }

    // Sets complete when every node has finished and every announced answer
    // has been delivered (origin only).
    void checkOrigin() noexcept;

    // Origin only: hands an answer to the listener, unless the query is
    // DISTINCT and the answer was handed over before, and counts it as
    // delivered. Nodes match independently, so a DISTINCT query's answers
    // can only be made distinct where they all arrive.
    void deliverAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs);

    NodeServer& m_nodeServer;
    const uint64_t m_queryID;
    uint64_t m_useCount;                                    // guarded by the server mutex
    std::atomic<uint64_t> m_numberOfProducedAnswers;
    std::atomic<uint64_t> m_numberOfDeliveredAnswers;       // origin
    std::atomic<uint64_t> m_numberOfAnnouncedAnswers;       // origin
    std::atomic<uint64_t> m_numberOfFinishedNodes;          // origin
    IncomingMessageBuffer m_planBuffer;
    std::vector<std::unique_ptr<IncomingMessageBuffer>> m_answerBuffers;   // by sending node
    std::vector<std::unique_ptr<IncomingMessageBuffer>> m_workBuffers;     // by sending node
    // Written by loadQueryPlan before m_planLoaded; read-only afterwards.
    NodeServerQueryListener* m_queryListener;               // the origin's listener, else null
    std::vector<uint32_t> m_answerPositions;
    std::vector<std::unique_ptr<ConjunctCounters>> m_conjunctCounters;
    std::vector<std::unique_ptr<QueryEvaluator>> m_queryEvaluators;   // index = thread index
    bool m_distinct;                        // written by loadQueryPlan before m_planLoaded
    std::mutex m_deliveredAnswersMutex;
    std::unordered_set<std::string> m_deliveredAnswers;   // guarded by m_deliveredAnswersMutex; DISTINCT queries only
    std::atomic<bool> m_planClaimed;        // set by the one loadQueryPlan that may build the plan
    std::atomic<bool> m_planLoaded;
    std::atomic<bool> m_complete;

};

#endif // ZARVO_NODESERVER_QUERYINFO_H
