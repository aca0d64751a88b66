#ifndef ZARVO_NODESERVER_MESSAGEPROCESSOR_H
#define ZARVO_NODESERVER_MESSAGEPROCESSOR_H

// MessageProcessor: gives each incoming message its effect on its query. A
// "Query plan" loads the query and matches its first conjunct; "Partial
// bindings" continue a match at a later conjunct; "Conjunct finished"
// counts progress; "Query answer" hands an answer to the listener at the
// origin; "Query finished" collects a node's answer count. After every
// message that can end a conjunct, the conjunct check decides whether this
// node has finished it, and a node that finished the last conjunct tells
// the origin.
//
// Every field of a payload is read with the bounds-checked reader and
// checked against the query's arrays before it is used; a message that
// fails is marked processed all the same, so it never blocks its buffer,
// and the error stops the server.
//
// NodeServerThread: a worker, an auto-cleanup thread that takes messages
// with NodeServer::extractIncomingMessage and processes them until the
// server stops.
//
// Threading: a processor belongs to one thread (its thread index selects
// that thread's evaluator in every query); the counters it shares with the
// other threads are atomic. The conjunct counters are read in the reverse
// of the order in which they are written (notifications last on write,
// first on read), so a conjunct is never declared finished before every
// message for it has been processed.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util/Thread.h"

class IncomingMessageBuffer;
class NodeServer;
class QueryEvaluator;
class QueryInfo;

class MessageProcessor {

public:

    // A nested processor serves a thread that waits for credit inside the
    // processing of another message: it uses the thread's nested
    // evaluators, and the store use that the thread already holds.
    MessageProcessor(NodeServer& nodeServer, uint64_t threadIndex, bool nested = false) noexcept : m_nodeServer(nodeServer), m_threadIndex(threadIndex), m_nested(nested) {
    }

    // Called without the server mutex (the lock is not held); returns with
    // it held, after dropping the message's use of its query.
    void processMessage(std::unique_lock<std::mutex>& lock, QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload);

    uint64_t getThreadIndex() const noexcept { return m_threadIndex; }

    // Nested only: processes one "Partial bindings" message of the query for
    // a conjunct at or above the minimum; false when there is none.
    bool processNestedBindings(QueryInfo& queryInfo, uint32_t minimumConjunct);

private:

    template<bool monitoring>
    void doProcessMessage(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t messageType, uint32_t payloadLength, const uint8_t* payload);

    template<bool monitoring>
    void processQueryPlan(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload);

    template<bool monitoring>
    void processPartialBindings(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t senderNodeID, uint32_t payloadLength, const uint8_t* payload);

    template<bool monitoring>
    void processConjunctFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload);

    void processQueryAnswer(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload);

    void processQueryFinished(QueryInfo& queryInfo, IncomingMessageBuffer& buffer, uint32_t payloadLength, const uint8_t* payload);

    // Finishes conjunct k at this node when every message for it has been
    // processed and every node has reported; one thread alone acts.
    template<bool monitoring>
    void checkConjunct(QueryInfo& queryInfo, QueryEvaluator& evaluator, uint32_t conjunctIndex);

    NodeServer& m_nodeServer;
    const uint64_t m_threadIndex;
    const bool m_nested;
    std::vector<std::string> m_answerTexts;     // the values of the answer being delivered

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
