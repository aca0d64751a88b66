#ifndef ZARVO_NODESERVER_NODESERVERLISTENER_H
#define ZARVO_NODESERVER_NODESERVERLISTENER_H

// The three observers of a node server and the monitor that counts.
//
// NodeServerListener: the server's events, in the order in which they
// happen, on the server's listener thread (ListenerThread.h), which holds
// none of the server's locks: a callback may write to an output that blocks
// without holding up the server's connections. A run that listens for its
// peers begins with nodeServerStarting and ends with nodeServerFinishing; a
// start that fails before it listens reports only nodeServerStartFailed.
// nodeServerFinishing alone comes once the listener thread has ended and
// the server is idle again, on the thread that ends the run and with the
// server mutex held, so that whoever has read it finds the server idle.
// Callbacks must not call stopServer or destroy the server.
//
// NodeServerQueryListener: the answers of one query, at the node where it
// started. queryAnswer may come from several server threads at once (the
// workers with the answers that this node finds, the listener thread with
// those of the other nodes), none holding a lock of the server; exactly one
// of queryAnswersComplete, queryFailed and queryInterrupted follows, on the
// listener thread, after which the server no longer refers to the
// listener.
//
// NodeServerMonitor: counting hooks, called from every server thread and
// from the caller of answerQuery at once. Thread index 0 is the main loop,
// 1 to the number of threads the workers; answerQuery passes the number of
// threads.
//
// NodeServerStatistics: the monitor that counts queries, atoms, answers and
// messages in 29 counters (four of them headings) with atomic additions and
// no lock; the owner copies the counters to print them. The messages are
// counted by type under the labels of the protocol's table, for the types
// that a message processor handles.

#include <cstdint>
#include <string>
#include <vector>

#include "node-server/NodeServerProtocol.h"
#include "reasoning/MaterializationMonitor.h"
#include "util/RDFStoreException.h"

class NodeServerListener {

public:

    virtual ~NodeServerListener() = default;

    virtual void nodeServerStarting() = 0;

    virtual void nodeServerReady() = 0;

    virtual void nodeServerFinishing() = 0;

    virtual void nodeServerError(const RDFStoreException& exception) = 0;

    // The start failed before the server listened for its peers (its
    // address cannot be found or taken, or a peer is set at its own): no
    // nodeServerStarting came, and none of the other events follows.
    virtual void nodeServerStartFailed(const RDFStoreException& exception) {
        nodeServerError(exception);
    }

    // A connection that the start-up closed without taking it, with why: a
    // peer from an address that no higher node is configured at, or one that
    // claimed a node ID it may not have. The node keeps waiting for its real
    // peers. Each reason is reported once per start-up, and once more at its
    // end with the number of times it came when it came more than once.
    virtual void nodeServerConnectionRefused(const std::string& reason) {
        (void)reason;
    }

    // The peer refused this node's connection, for the reason (its words,
    // from this node's side); this node connects again after a while. Each
    // reason is reported as the refusals of nodeServerConnectionRefused.
    virtual void nodeServerConnectionRejected(uint32_t peerNodeID, const std::string& reason) {
        (void)peerNodeID;
        (void)reason;
    }

    // A peer closed its connection while the server ran or waited for its
    // other connections (it stopped, most likely, without saying why); the
    // server stops too.
    virtual void nodeServerConnectionClosed(uint32_t peerNodeID) {
        (void)peerNodeID;
    }

    // A peer said that it stops, and why (its words, printable): because
    // a node it heard of went, or for an error of its own. The server stops
    // too; the stop is the peer's, not an error of this server.
    virtual void nodeServerPeerStopped(uint32_t peerNodeID, const std::string& reason) {
        (void)peerNodeID;
        (void)reason;
    }

};

class NodeServerQueryListener {

public:

    virtual ~NodeServerQueryListener() = default;

    // One lexical form (zero-terminated) and one datatype ID per answer
    // term, in answer order; datatype ID 0 marks an unbound term.
    virtual void queryAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, uint64_t multiplicity) = 0;

    virtual void queryAnswersComplete() = 0;

    virtual void queryInterrupted() = 0;

    // A node could not go on with the query, for the reason (a value too
    // long for a message, no memory); the answers so far are not all. The
    // set-up goes on. By default an interruption.
    virtual void queryFailed(const RDFStoreException& reason) {
        (void)reason;
        queryInterrupted();
    }

};

class NodeServerMonitor {

public:

    virtual ~NodeServerMonitor() = default;

    virtual void queryProcessingStarted(uint64_t queryID, const char* queryText, size_t queryTextLength) = 0;

    virtual void queryAtomMatched(uint64_t queryID, uint64_t threadIndex) = 0;

    virtual void queryAnswerProduced(uint64_t queryID, uint64_t threadIndex, bool startedHere, const std::vector<uint32_t>& answerPositions, const std::vector<uint8_t>& datatypeIDs, const std::vector<std::string>& lexicalForms, uint64_t multiplicity) = 0;

    virtual void messageProcessingStarted(uint64_t queryID, uint64_t threadIndex, uint32_t messageType, const uint8_t* payload, size_t payloadLength) = 0;

    virtual void messageProcessingFinished(uint64_t queryID, uint64_t threadIndex) = 0;

    virtual void messageSendingStarted(uint64_t queryID, uint64_t threadIndex, uint32_t targetNodeID, uint32_t messageType, const uint8_t* payload, size_t payloadLength) = 0;

    virtual void messageSendingFinished(uint64_t queryID, uint64_t threadIndex) = 0;

    virtual void queryProcessingFinished(uint64_t queryID, uint64_t threadIndex) = 0;

    virtual void queryProcessingAborted(uint64_t queryID) = 0;

};

class NodeServerStatistics : public NodeServerMonitor {

public:

    // A heading and a counter per counted message type, four times.
    static constexpr uint64_t MESSAGE_BLOCK_SIZE = 1 + getNumberOfCountedMessageTypes();

    // Counter indexes; the four headings are never incremented.
    enum : uint64_t {
        STARTED_QUERIES = 0,
        COMPLETED_QUERIES = 1,
        MATCHED_ATOMS = 2,
        PRODUCED_ANSWERS = 3,
        PRODUCED_NON_LOCALLY = 4,
        PROCESSED_MESSAGE_COUNTS = 5,                               // heading; + message type
        PROCESSED_MESSAGE_SIZES = 5 + MESSAGE_BLOCK_SIZE,           // heading; + message type
        SENT_MESSAGE_COUNTS = 5 + 2 * MESSAGE_BLOCK_SIZE,           // heading; + message type
        SENT_MESSAGE_SIZES = 5 + 3 * MESSAGE_BLOCK_SIZE,            // heading; + message type
        NUMBER_OF_COUNTERS = 5 + 4 * MESSAGE_BLOCK_SIZE
    };

    NodeServerStatistics();

    void queryProcessingStarted(uint64_t queryID, const char* queryText, size_t queryTextLength) override;

    void queryAtomMatched(uint64_t queryID, uint64_t threadIndex) override;

    void queryAnswerProduced(uint64_t queryID, uint64_t threadIndex, bool startedHere, const std::vector<uint32_t>& answerPositions, const std::vector<uint8_t>& datatypeIDs, const std::vector<std::string>& lexicalForms, uint64_t multiplicity) override;

    void messageProcessingStarted(uint64_t queryID, uint64_t threadIndex, uint32_t messageType, const uint8_t* payload, size_t payloadLength) override;

    void messageProcessingFinished(uint64_t queryID, uint64_t threadIndex) override;

    void messageSendingStarted(uint64_t queryID, uint64_t threadIndex, uint32_t targetNodeID, uint32_t messageType, const uint8_t* payload, size_t payloadLength) override;

    void messageSendingFinished(uint64_t queryID, uint64_t threadIndex) override;

    void queryProcessingFinished(uint64_t queryID, uint64_t threadIndex) override;

    void queryProcessingAborted(uint64_t queryID) override;

    // A copy of the counters, each read atomically.
    StatisticsCounters getStatisticsCounters() const;

private:

    void add(uint64_t counterIndex, uint64_t value) noexcept;

    StatisticsCounters m_statisticsCounters;    // values changed only by atomic additions

};

#endif // ZARVO_NODESERVER_NODESERVERLISTENER_H
