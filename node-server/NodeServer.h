#ifndef ZARVO_NODESERVER_NODESERVER_H
#define ZARVO_NODESERVER_NODESERVER_H

// NodeServer: turns one data store, holding one part of the data, into node
// k of a set-up of N numbered nodes (0 to N - 1) that answer conjunctive
// SPARQL queries together over TCP. A query started at any node (its
// origin) is sent as text to every node; each node evaluates its conjuncts
// over its own store, ships partial matches to the nodes whose occurrence
// rows allow a continuation, and counts its progress, so that the nodes
// detect without a coordinator when a query has no work left anywhere.
// Answers travel to the origin's NodeServerQueryListener.
//
// States: idle (configure; start), starting (connecting to the peers),
// running (queries), stopping (teardown). The server returns to idle after
// every run and can be started again.
//
// Threads: the owner's thread (configuration, start, stop, answerQuery);
// per run one main-loop thread, which reads every peer connection and
// processes "Query answer" messages (thread index 0), worker threads 1 to N
// that process all other messages, and the listener thread, which makes
// the listeners' calls (ListenerThread.h), so that no listener's output
// holds up the main loop. Every thread that sends writes to the peer's
// socket itself. Errors on the server's threads are reported once through
// NodeServerListener::nodeServerError and the server stops, except that one
// query that cannot go on (a value too long for a message, no memory for a
// message or its buffers) fails alone: every node drops it, its origin ends
// it with queryFailed, and the set-up goes on (QueryInfo.h).
//
// Locks: the server mutex (with one condition variable) guards the state,
// the user count, the query map, every query's use count and the query
// counter; each incoming buffer has a mutex, and each peer a send mutex that
// keeps frames whole. The server mutex may be held while a buffer or send
// mutex, or the listener thread's queue, is taken, never the other way
// round. Listener callbacks are made on the listener thread without any of
// the server's locks, except the answers that a worker finds at the origin,
// which it hands over holding none either.
//
// Liveness: the main loop sends every peer a heartbeat about every second
// from the moment the start-up has made the connection to it, also while
// this node still waits for its other connections, and reads every
// connection made as it does while running; so a node that is connected
// and still starting is known to live. A peer from which no frame arrives
// whole for the peer timeout, or whose connection does not take a frame
// whole for that long, has stopped answering (it is frozen, the link is
// down, or it trickles a byte now and then): the server stops with an
// error that names it, and a query in progress ends with queryInterrupted.
// The peer timeout counts whole frames (PeerConnection.h), so what the peer
// sent before it froze, and the connection still held, first has to
// arrive. The main loop never waits for a listener's output (the listener
// thread makes every call), and time that it was away itself (its process
// stopped, say) does not count as the peers' silence: a node blames no peer
// for its own absence.
//
// Ready: a node runs (nodeServerReady) once its own connections to every
// other node stand; other nodes may still wait for connections among
// themselves. A frame that comes from a peer meanwhile is taken as while
// running, and waits in its query's buffers until this node runs (workers
// take work only then), so a query that a ready node starts waits for the
// nodes that are still starting, within their start-up timeout: a node
// whose start-up cannot be completed stops at that timeout, says why to the
// peers it has, and so stops the set-up and the query. While a node starts,
// its workers only tell the origins of the queries that failed here (a
// plan that the node could not take, say), on connections that stand since
// those plans came on them.
//
// A peer that closes its connection ends the run too (or the start-up):
// the listener hears which node it was (nodeServerConnectionClosed), and a
// reset or another failure of the connection is an error that names the
// node. A peer that says why it stops ("Stopping") ends the run as the
// peer's stop (nodeServerPeerStopped), never as an error of this node. A
// server that stops because of a peer (it closed, or it stopped and said
// why) tells its other peers which node that was, with the peer's reason
// as it came, so that every node names the node that went and escapes its
// text once.
//
// Flow control: QueryEvaluator.h.
//
// Stopping is sticky: once the state is stopping, every sender gives up
// before it waits, every match loop ends, a thread waiting for the store
// gives up, and the stop interrupts the selectors that threads wait on, so
// that a stop always completes.
//
// The store: a server given the slot that holds its store counts as a
// service of the slot while it exists (the slot's owner then never drops or
// replaces the store), and its threads read the store only under the slot's
// lock, shared for a concurrent store and exclusively for a sequential one,
// so that they never meet a change to it.
//
// Peers are checked: a node listens only on its own configured host
// ("localhost" unless set), accepts a connection only from an address of the
// host configured for the node ID that the peer then claims, only for IDs
// above its own, and only once per ID; anything else is closed and the node
// keeps waiting.
//
// Frames are checked against what this node is for their query before
// anything is built for them (NodeServerMainLoop.cpp): only the origin takes
// answers and announced ends, and only within the counts that each node
// announces, once; a frame that breaks the protocol (a header, a field or a
// count that no node of the set-up sends) stops the server with a message
// that names the sender, as a node that goes away does, and no frame makes
// the server stop in any other way. A frame of a query that has ended here,
// or that does not exist, is dropped with nothing built. The plans of one
// origin go out in the order of their IDs, so a node knows the queries of
// each origin whose plans came: a frame of a later query of another origin
// than its sender may be on its way before the plan (the sender got the plan
// first), and is held in a small bounded record until the plan comes or a
// later plan shows that it never will (QueryRegistry::EarlyQuery). A query
// whose frames could not all be held fails when its plan comes, with a
// message: no query waits for a frame that was dropped. Every record of a
// query, the bounds on them and their charge live in the query registry
// (QueryRegistry.h).
//
// stopServer and the destructor must not be called on a server thread or
// from a listener callback: they wait for the teardown.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node-server/ListenerThread.h"
#include "node-server/MessageProcessor.h"
#include "node-server/NodeServerListener.h"
#include "node-server/NodeServerMessages.h"
#include "node-server/OccurrenceManager.h"
#include "node-server/PeerConnection.h"
#include "node-server/QueryRegistry.h"
#include "storage/DataStoreHolds.h"
#include "util/Socket.h"
#include "util/SocketSelector.h"
#include "util/Unmovable.h"

class DataStore;
class InputSource;
class NodeServer;
class Prefixes;
class QueryEvaluator;
class QueryInfo;

// The record of one node of the set-up, this node's own included: where it
// is reached, and this node's connection to it (unused for this node).
class NodeInfo : private Unmovable {

public:

    NodeInfo(uint32_t nodeID, uint32_t myNodeID, uint32_t numberOfNodes, const std::atomic<bool>& stopping);

    const uint32_t m_nodeID;
    std::string m_hostName;             // guarded by the server mutex; changed only while idle
    std::string m_serviceName;          // the same
    PeerConnection m_connection;

};

// The news that a query failed, for a worker to send: from a node that is
// not the query's origin to the origin, from the origin to every other node.
// One notice stands for queries of consecutive IDs that failed for one
// reason (the plans of a flood that the node did not take), so that what
// waits to be sent does not grow with a flood.
struct FailureNotice {
    uint64_t m_queryID;         // the first
    bool m_toOriginOnly;
    std::string m_reason;       // as the receivers get it
    uint32_t m_numberOfQueries = 1;
};

// What a worker takes: a message out of one of a query's buffers, or an
// evaluation of it that waited for credit and can go on.
// Or the news that a query failed, to tell other nodes.
struct WorkerTask {
    QueryInfo* m_queryInfo;                         // null for a failure notice
    bool m_resumes;                                 // an evaluation goes on
    std::unique_ptr<QueryEvaluator> m_evaluator;    // that evaluation; for a message from a ring, an idle evaluator or null
    IncomingMessageBuffer* m_buffer;
    uint32_t m_senderNodeID;
    uint32_t m_messageType;
    uint32_t m_payloadLength;
    const uint8_t* m_payload;
    bool m_announcesFailure = false;
    FailureNotice m_failureNotice = { 0, false, std::string(), 1 };
};

class NodeServer : private FrameSink, private Unmovable {

public:

    enum State : uint32_t {
        IDLE = 0,
        STARTING = 1,
        RUNNING = 2,
        STOPPING = 3
    };

    // The most worker threads a node server runs.
    static constexpr uint64_t MAXIMUM_NUMBER_OF_THREADS = 256;

    // How long a peer may send nothing (no heartbeat either) before it
    // counts as stopped, unless the start says otherwise.
    static constexpr int64_t DEFAULT_PEER_TIMEOUT = 30000;

    // An idle server. Throws "Distributed reasoning is currently not
    // supported for RDF stores that use rewriting." for a store that keeps
    // owl:sameAs classes, "The ID of this node cannot be larger or equal to
    // the number of nodes." when myNodeID >= numberOfNodes, and refuses
    // thread and node counts outside 1 to the maxima.
    // The slot, when given, holds the store.
    NodeServer(uint64_t numberOfThreads, uint32_t numberOfNodes, uint32_t myNodeID, DataStore& dataStore, NodeServerListener* listener, NodeServerMonitor* monitor, DataStoreSlot* dataStoreSlot = nullptr);

    // Stops a server that is not idle and waits until it is idle.
    ~NodeServer();

    // Only while idle: where the node is reached (for this node's own ID:
    // the host and service it listens on). False, and no change, otherwise
    // or for a node ID that is not below the number of nodes.
    bool setNodeInfo(uint32_t nodeID, const std::string& hostName, const std::string& serviceName);

    // Only while idle: reads an occurrence file into the rows, resolving
    // resources in the store's dictionary; false when not idle. Errors of
    // the file propagate, and the server then refuses to start until a
    // load succeeds: rows read in part would drop matches.
    bool loadOccurrencesFromInputSource(Prefixes& prefixes, InputSource& inputSource);

    // Only while idle: marks every resource of the store at this node; false
    // when not idle. Throws for a set-up of more than one node, whose rows
    // must also say where the other nodes' resources occur.
    bool loadOccurrencesFromDataStore();

    // Only while idle: starts the main-loop thread, which connects to every
    // other node within the timeout (milliseconds), and the workers. While
    // running, a peer that sends nothing for the peer timeout (milliseconds;
    // 0: no limit) stops the server. False when not idle. Returns once the
    // start-up listens for its peers (the listener has heard
    // nodeServerStarting), or, when it failed before (an address that
    // cannot be found or taken, or one set for a peer that is this node's
    // own), once the server is idle again, the failure reported through
    // nodeServerStartFailed: the caller may change and start it at once.
    //
    // The occurrence rows must describe this node's data: a server of one
    // node marks its store itself; any other throws, naming why, when the
    // last load of occurrences failed, or when a resource of its store is
    // not marked at this node (no occurrences were loaded, or they were
    // written for other data or another number of nodes). A value whose
    // row says nothing (a resource added since) is sent to every node.
    bool startServer(int64_t startupTimeout, int64_t peerTimeout = DEFAULT_PEER_TIMEOUT);

    // Waits while the server is starting, and while it runs until its
    // listener has heard that it is ready; true iff it is running then.
    bool waitForReady();

    // Waits while the server is stopping; returns its state then (idle,
    // unless it has been started again meanwhile). Not on a server thread.
    State waitWhileStopping();

    // False when idle; otherwise stops the server and waits until it is idle.
    bool stopServer();

    // Starts a distributed query at this node; returns once the query has
    // been sent and its evaluation scheduled. The listener then receives the
    // answers and either queryAnswersComplete or queryInterrupted. Throws
    // "Node server is not ready to process queries." unless running, the
    // parser's errors, and "The query form is unsupported." for a query that
    // is not a conjunction of triple patterns; a query that could not be
    // sent to every node stops the server and ends with queryInterrupted.
    void answerQuery(const char* queryText, size_t queryTextLength, NodeServerQueryListener& queryListener);

    // True iff the query that answerQuery started with the listener waits
    // for nothing but the listener: every answer has arrived here, or the
    // query has ended and its end is posted to the listener. Such a query
    // ends whole without a stop, however slowly its output takes the
    // answers that wait for it (Ctrl-C at the shell then drops them).
    bool hasAllAnswersFor(const NodeServerQueryListener& queryListener) const;

    // The state, read under the server mutex.
    State getState() const;

    // Why the server stops, or why its last run ended, as its peers are told
    // (the first error, the reason a peer gave, the peer that closed); empty
    // for a stop that was asked for, and from the next start on.
    std::string getStopReason() const;

    uint64_t getNumberOfThreads() const noexcept { return m_numberOfThreads; }

    uint32_t getNumberOfNodes() const noexcept { return m_numberOfNodes; }

    uint32_t getMyNodeID() const noexcept { return m_myNodeID; }

    DataStore& getDataStore() const noexcept { return m_dataStore; }

    NodeServerMonitor* getMonitor() const noexcept { return m_monitor; }

    const OccurrenceManager& getOccurrenceManager() const noexcept { return m_occurrenceManager; }

    // True once a stop has been requested and until the next start; read
    // without a lock by senders and match loops.
    bool isStopping() const noexcept { return m_stopping.load(std::memory_order_acquire); }

    // Holds the store for one use by a server thread or answerQuery: under
    // the slot's lock when the server has a slot. A use that had to wait
    // for the store and saw the server stop is not usable.
    class StoreUse : private Unmovable {

    public:

        explicit StoreUse(NodeServer& nodeServer);

        bool isUsable() const noexcept { return m_usable; }

    private:

        DataStoreQueryHold m_queryHold;
        bool m_usable;

    };

    // ---- For the server's own threads.

    // Sends the frame in the writer to the node, or delivers it locally
    // when the node is this one, with the sending reports when monitoring.
    // False when the frame was abandoned (the server stops, or the peer went).
    bool sendQueryFrame(QueryInfo& queryInfo, uint32_t targetNodeID, const MessageWriter& messageWriter, uint64_t threadIndex, bool monitoring);

    // Gives the sender of a ring of "Partial bindings" credit for the
    // conjunct, through the writer.
    void returnCredit(QueryInfo& queryInfo, uint64_t credit, uint32_t senderNodeID, uint32_t conjunctIndex, MessageWriter& messageWriter);

    // The thread that makes the listeners' calls.
    ListenerThread& getListenerThread() noexcept { return m_listenerThread; }

    // On the listener thread, without the server mutex: the listener has
    // that many answers of the query that the listener thread held; they
    // count as delivered, which may complete the query.
    void answersHandedOver(uint64_t queryID, uint64_t numberOfAnswers);

    // Under the server mutex: the query's state, with one more use; made
    // when the registry does not hold it (and then throws when there is no
    // memory for it).
    QueryInfo& getQueryInfoNoLock(uint64_t queryID);

    // Under the server mutex (held by the lock): drops one use of the query;
    // when no use is left and the query is complete, removes it, reports the
    // completion to its listener and the monitor with the lock released, and
    // takes the lock again.
    void releaseQueryInfo(QueryInfo& queryInfo, uint64_t threadIndex, std::unique_lock<std::mutex>& lock);

    // Under the server mutex (held by the lock): waits for the next task of
    // any query that a worker may take; while the server starts, only the
    // notices of queries that failed here. False once the server is neither
    // starting nor running. A returned task counts one use of its query.
    bool extractWorkerTask(std::unique_lock<std::mutex>& lock, WorkerTask& task);

    // Under the server mutex: the query has failed at the failing node, for
    // the reason (QueryInfo.h; for another node, the reason is the printable
    // form of peerText, its words). Its evaluations stop and its frames are
    // dropped from now on. Who hears of it: a node that is not the origin
    // tells the origin of its own failure, and of one that a node other than
    // the origin told it (which the protocol never does, but a faulty node
    // may: the origin must learn it); the origin tells every other node. The
    // caller that holds a use of the query removes it when it gives the use
    // back (releaseQueryInfo), which at the origin ends it with the reason.
    void failQueryNoLock(uint64_t queryID, uint32_t failingNodeID, const RDFStoreException& reason, const std::string& peerText = std::string());

    // Sends the notice: to the origin, or to every other node, a frame for
    // each of its queries. Its frames are not charged to the store's budget,
    // so that a node whose budget is used up can still say so.
    void sendFailureNotice(const FailureNotice& notice);

    // Why a message of the type and payload length from the sender could
    // not be kept in its buffer: the buffer's shortage as it is (what ran
    // out, and where), or that there was no room for it, with the cause.
    static RDFStoreException describeNoRoom(const RDFStoreException& exception, const char* typeName, uint64_t payloadLength, uint32_t senderNodeID);

    // Appends a message for this node to its own work buffer of the query
    // and wakes the workers; a message that the buffer cannot keep fails
    // the query.
    void deliverLocally(QueryInfo& queryInfo, uint32_t messageType, const uint8_t* payload, uint32_t payloadLength, uint64_t threadIndex);

    // Caller holds the server mutex: state stopping, selectors interrupted,
    // waiters woken; does not wait.
    void requestStopNoLock();

    // Caller holds the server mutex: the error goes to the listener once and
    // the server stops.
    void reportErrorNoLock(const RDFStoreException& exception);

    std::mutex& getMutex() noexcept { return m_mutex; }

    std::condition_variable& getCondition() noexcept { return m_condition; }

    void removeUser();

    // Under the server mutex: one user less, and the waiters are woken.
    void removeUserNoLock() noexcept {
        --m_numberOfUsers;
        m_condition.notify_all();
    }

    // The main loop's whole work, on its own thread.
    void mainLoop(int64_t startupTimeout);

private:

    // Under the server mutex: the notice joins those to send, or extends
    // the last one when it is of the next query and says the same.
    void addFailureNoticeNoLock(FailureNotice&& notice);

    // Connects to every other node; false when a stop was requested.
    bool establishConnections(int64_t startupTimeout);

    // The state and the steps of establishConnections (NodeServerConnections.cpp).
    class StartUp;

    // startServer's start of the main loop and the workers, without its
    // wait; false when not idle.
    bool startThreads(int64_t startupTimeout, int64_t peerTimeout);

    // Called by the start-up once it listens for its peers: what can fail at
    // once has not (startServer waits for it), and the listener hears that
    // the server has started. False, saying nothing, when a stop has been
    // asked for meanwhile.
    bool noteListening();

    // One pass of the main loop; false when the loop ends.
    bool serveConnections();

    // Registers every connection that the start-up has made for reading,
    // and for writing while its heartbeat is pending. False, when a peer
    // has closed its connection (reported, with the reason for the other
    // peers) or said that it stops: the run, or the start-up, ends.
    bool registerConnections(SocketSelector& selector);

    // After a wait: continues the heartbeats and receives on the connections
    // that the selector found ready.
    void serveReadyConnections(const SocketSelector& selector);

    // Heartbeats to the connected peers that are due one; a connected peer
    // silent for the peer timeout fails the main loop (or the start-up),
    // where the time that the main loop was away beyond its longest wait
    // does not count. Returns how long the main loop may wait before it has
    // to look again.
    int64_t checkLiveness();

    int64_t getHeartbeatInterval() const noexcept;

    // The main loop's side of receiving (FrameSink).
    FrameTarget frameStarted(PeerConnection& connection, const FrameHeader& header, const MessageTypeInfo& info, const uint8_t* prefix) override;

    void frameReceived(PeerConnection& connection, const FrameHeader& header, const MessageTypeInfo& info, const FrameTarget& target) override;

    // The frames about the connection, each with its handler.
    void creditReceived(PeerConnection& connection, uint64_t queryID);

    void stoppingReceived(PeerConnection& connection);

    // A peer reset or closed its connection without saying why: just after
    // this node was away for the peer timeout, the peer stopped because it
    // heard nothing from this node, which then says so, as the peer would
    // have, instead of naming the reset; true then. False otherwise.
    bool peerGaveUpOnThisNode(uint32_t peerNodeID);

    void queryFailedReceived(PeerConnection& connection, uint64_t queryID);

    // Under the server mutex: the plan of a query of another origin has
    // come. Its early record is taken, the records of that origin's earlier
    // queries (whose plans will never come) are freed, and the query is
    // made with what its record held; null when it cannot be answered here
    // (a node said it failed, its early frames could not all be held, or
    // there is no memory for it): it has failed, and its plan is dropped.
    QueryInfo* startQueryFromPlanNoLock(uint64_t queryID);

    // Under the server mutex (held by the lock): keeps a whole frame that
    // came before its plan, when its query is still without a plan;
    // otherwise gives it to the query (whose plan came meanwhile), or drops
    // it.
    void holdEarlyFrameNoLock(std::unique_lock<std::mutex>& lock, uint64_t queryID, uint32_t senderNodeID, uint32_t messageType, std::vector<uint8_t>&& payload);

    // Under the server mutex: the frame goes into the query's buffer of its
    // type from the sender, as if it had arrived now.
    void admitFrameNoLock(QueryInfo& queryInfo, uint32_t senderNodeID, uint32_t messageType, const std::vector<uint8_t>& payload);

    void runStopSequence();

    // Tells every connected peer why this server stops, when an error
    // stops it, ends the sending side of every connection and reads what
    // still arrives until the peer closes too, for a short while at most
    // (PeerConnection::beginClose).
    void closeConnectionsGracefully();

    // The call of the server's listener, if it has one, goes to the
    // listener thread.
    template<typename Call>
    void notifyListener(Call&& call) {
        if (m_listener != nullptr)
            m_listenerThread.post([listener = m_listener, call = std::forward<Call>(call)]() { call(*listener); });
    }

    void notifyConnectionRefused(const std::string& reason);

    void notifyConnectionRejected(uint32_t peerNodeID, const std::string& reason);

    // Under the server mutex, with the store held: throws when the rows do
    // not describe this node's data (startServer).
    void checkOccurrencesNoLock();

    // Immutable after construction.
    const uint64_t m_numberOfThreads;
    const uint32_t m_numberOfNodes;
    const uint32_t m_myNodeID;
    DataStore& m_dataStore;
    NodeServerListener* const m_listener;
    NodeServerMonitor* const m_monitor;
    DataStoreSlot* const m_dataStoreSlot;                  // null: the owner keeps the store from changing
    std::optional<DataStoreServiceHold> m_serviceHold;      // while the server exists
    // Loaded only while idle, under m_mutex; read without a lock while running.
    OccurrenceManager m_occurrenceManager;
    bool m_occurrencesLoaded;                               // guarded by m_mutex: a load succeeded
    std::optional<RDFStoreException> m_occurrenceFailure;   // guarded by m_mutex: why the last load failed
    // The main loop's message processor (thread index 0).
    MessageProcessor m_mainLoopProcessor;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_numberOfUsers;                               // guarded by m_mutex
    std::vector<std::unique_ptr<NodeInfo>> m_nodeInfos;     // index = node ID; immutable after construction
    QueryRegistry m_queries;                                // guarded by m_mutex
    // Queries that failed, with who must hear of it, for a worker to send.
    std::deque<FailureNotice> m_failureNotices;             // guarded by m_mutex
    // Held by answerQuery from the query's ID to its plan's sending, so that
    // the plans of this node go out in the order of their IDs.
    std::mutex m_planOrderMutex;
    SocketSelector m_selector;                              // waited on by the main loop; interrupted by a stop
    std::atomic<uint32_t> m_state;                          // written under m_mutex
    std::atomic<bool> m_stopping;                           // written under m_mutex; sticky until the next start
    uint32_t m_nextQueryCounter;                            // guarded by m_mutex
    bool m_errorReported;                                   // guarded by m_mutex; one error per run
    bool m_listening;                                       // guarded by m_mutex; the run's start-up listens for its peers
    bool m_startingSaid;                                    // guarded by m_mutex; the listener has heard nodeServerStarting of the run
    bool m_readySaid;                                       // guarded by m_mutex; the listener has heard nodeServerReady of the run
    int64_t m_peerTimeout;                                  // written by startServer under m_mutex; 0: no limit
    std::string m_stopReason;                               // guarded by m_mutex; why the run ends, as the peers hear it: the first error, the reason a peer gave, or the peer that closed
    std::chrono::steady_clock::time_point m_lastHeartbeat;  // the main loop's alone
    std::chrono::steady_clock::time_point m_lastLivenessCheck;  // the main loop's alone; none before the run's first
    bool m_peerEnded;                                       // the main loop's alone: a peer said that it stops, or closed its connection
    // The main loop's alone: until then, a peer that resets or closes its
    // connection without a reason has most likely given this node up, as
    // this node was away (its process stopped) for the peer timeout.
    std::chrono::steady_clock::time_point m_silentForPeersUntil;
    size_t m_extractionTurn;                                // guarded by m_mutex; where the search for work begins
    ListenerThread m_listenerThread;                        // started by startServer, finished by the teardown

};

#endif // ZARVO_NODESERVER_NODESERVER_H
