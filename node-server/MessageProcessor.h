#ifndef ZARVO_NODESERVER_MESSAGEPROCESSOR_H
#define ZARVO_NODESERVER_MESSAGEPROCESSOR_H

// MessageProcessor: gives each incoming message its effect on its query. A
// "Query plan" loads the query and matches its first conjunct; "Partial
// bindings" continue a match at a later conjunct; "Conjunct finished"
// counts progress; "Query answer" passes an answer on to the origin's
// listener thread, which hands it to the query's listener
// (ListenerThread.h); "Query finished" collects a node's answer count. After every
// message that can end a conjunct, the conjunct check decides whether this
// node has finished it, and a node that finished the last conjunct tells
// the origin.
//
// Every field of a payload is read with the bounds-checked reader and
// checked against the query's arrays before it is used; a message that
// fails is marked processed all the same, so it never blocks its buffer,
// and the error stops the server, except a shortage (no memory for what
// the query needs here), which fails the query alone.
//
// An evaluation (of the plan's first conjunct, or of one "Partial bindings"
// message) runs in an evaluator of its own, taken from the query; one that
// has to wait for credit goes to the query's waiting evaluations, and any
// worker resumes it later (QueryEvaluator.h). The credit of a message goes
// back to its sender once the message has been read into its evaluator;
// only an evaluation that has finished counts as processed for the
// conjunct check.
//
// NodeServerThread: a worker, an auto-cleanup thread that takes tasks with
// NodeServer::extractWorkerTask and processes them until the server stops.
//
// Threading: a processor belongs to one thread; the counters it shares with
// the other threads are atomic. The conjunct counters are read in the
// reverse of the order in which they are written (notifications last on
// write, first on read), so a conjunct is never declared finished before
// every message for it has been processed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node-server/NodeServerMessages.h"
#include "util/Thread.h"

class IncomingMessageBuffer;
class NodeServer;
class QueryEvaluator;
class QueryInfo;
struct WorkerTask;
enum class EvaluationStatus : uint8_t;

class MessageProcessor {

public:

    MessageProcessor(NodeServer& nodeServer, uint64_t threadIndex) noexcept;

    ~MessageProcessor();

    // Called without the server mutex (the lock is not held); returns with
    // it held, after dropping the message's use of its query.
    void processMessage(std::unique_lock<std::mutex>& lock, QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload);

    // The same for a task of a worker: a message, or an evaluation that
    // goes on.
    void processTask(std::unique_lock<std::mutex>& lock, WorkerTask& task);

    uint64_t getThreadIndex() const noexcept { return m_threadIndex; }

    // Gives back the memory that the processor holds, charged to the
    // store's memory manager: a worker does so before it leaves the server,
    // which may then be destroyed with its store.
    void releaseMemory() noexcept;

private:

    template<bool monitoring>
    void doProcessMessage(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload);

    template<bool monitoring>
    void processQueryPlan(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload);

    template<bool monitoring>
    void processPartialBindings(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload);

    template<bool monitoring>
    void processConjunctFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload);

    void processQueryAnswer(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload);

    void processQueryFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload);

    // Runs one step of a task (without the server mutex), then, under it,
    // settles the evaluator and drops the task's use of its query. A
    // shortage fails the query; another exception drops the evaluation and
    // is rethrown with the mutex held.
    template<typename Step>
    void runTaskStep(std::unique_lock<std::mutex>& lock, QueryInfo& queryInfo, Step&& step);

    // Resumes the evaluation in m_evaluator, which waited for credit.
    template<bool monitoring>
    void resumeEvaluation(QueryInfo& queryInfo);

    // What follows a run of the evaluation in m_evaluator, without the
    // store: a finished one gives its message's credit back, counts as
    // processed and may end its conjunct.
    template<bool monitoring>
    void evaluationRan(QueryInfo& queryInfo, EvaluationStatus status);

    // Under the server mutex, at the end of every task: the evaluator that
    // ran becomes idle (a finished evaluation) or joins the query's waiting
    // evaluations.
    void settleEvaluatorNoLock(QueryInfo& queryInfo);

    // Finishes conjunct k at this node when every message for it has been
    // processed and every node has reported; one thread alone acts.
    template<bool monitoring>
    void checkConjunct(QueryInfo& queryInfo, uint32_t conjunctIndex);

    // The writer of the small messages that the processor sends itself
    // ("Credit", "Conjunct finished", "Query finished"), made on first use.
    MessageWriter& getControlWriter();

    NodeServer& m_nodeServer;
    const uint64_t m_threadIndex;
    std::unique_ptr<MessageWriter> m_controlWriter;
    // The evaluator of the task, from its start to settleEvaluatorNoLock.
    std::unique_ptr<QueryEvaluator> m_evaluator;
    bool m_evaluationWaits;         // it waits for credit
    bool m_evaluationFinished;      // it has made every match
    // The values of the answer being delivered, in its payload.
    std::vector<const char*> m_answerLexicalForms;
    std::vector<uint8_t> m_answerDatatypeIDs;

};

class NodeServerThread : public Thread {

public:

    // An auto-cleanup thread; the caller counts it as a user of the server.
    NodeServerThread(NodeServer& nodeServer, uint64_t threadIndex) noexcept : Thread(true), m_nodeServer(nodeServer), m_processor(nodeServer, threadIndex) {
    }

    void run() override;

private:

    NodeServer& m_nodeServer;
    MessageProcessor m_processor;

};

// The main-loop thread: runs NodeServer::mainLoop and deletes itself.
class NodeServerMainLoopThread : public Thread {

public:

    NodeServerMainLoopThread(NodeServer& nodeServer, int64_t startupTimeout) noexcept : Thread(true), m_nodeServer(nodeServer), m_startupTimeout(startupTimeout) {
    }

    void run() override;

private:

    NodeServer& m_nodeServer;
    const int64_t m_startupTimeout;

};

#endif // ZARVO_NODESERVER_MESSAGEPROCESSOR_H
