#ifndef ZARVO_TESTS_NODESERVER_NODESERVERTESTSUPPORT_H
#define ZARVO_TESTS_NODESERVER_NODESERVERTESTSUPPORT_H

// Node servers in one process over small stores, on 127.0.0.1 with ports
// the system hands out; listeners that record what they hear; a fake peer
// that speaks the protocol byte by byte; and a single store holding all the
// data, whose answers the distributed ones must equal.
//
// Every wait is bounded: a test that would hang fails after its deadline.
// The bounds, and the timeouts that the tests rely on, are long enough for a
// sanitizer build on a busy two-core machine: a test waits for a state,
// never for a time, so a long bound costs time only when a test fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/querying/QueryTestSupport.h"
#include "tests/support/FreePort.h"
#include "dictionary/Dictionary.h"
#include "formats/sources/MemorySource.h"
#include "node-server/NodeServer.h"
#include "node-server/NodeServerMessages.h"
#include "node-server/OccurrenceManager.h"
#include "querying/CompiledQuery.h"
#include "util/MemoryManager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds WAIT_LIMIT(120);

// The start-up timeout of a server whose peers all come: the bound of
// waitForReady.
constexpr int64_t STARTUP_TIMEOUT = 120000;

const char* const TEST_PREFIX_LINE = "@prefix ex: <http://e/> .\n";


// Waits until the predicate holds or the limit passes; true iff it holds.
template<typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds limit = WAIT_LIMIT) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!predicate()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The events of one server: "starting", "ready", "finishing", "error: "
// and the message (then "cause: " and the message of each cause),
// "refused: " and the reason, "rejected by <peer>: " and the reason,
// "closed: " and the peer's node ID, "stopped by <peer>: " and its reason.
class RecordingListener : public NodeServerListener {

public:

    void nodeServerStarting() override { add("starting"); }

    void nodeServerReady() override { add("ready"); }

    void nodeServerFinishing() override { add("finishing"); }

    // The message, then the message of every cause, depth-first.
    void nodeServerError(const RDFStoreException& exception) override {
        add("error: " + exception.getMessage());
        addCauses(exception);
    }

    // A start that failed before the server listened.
    void nodeServerStartFailed(const RDFStoreException& exception) override {
        add("start failed: " + exception.getMessage());
        addCauses(exception);
    }

    void nodeServerConnectionRefused(const std::string& reason) override { add("refused: " + reason); }

    void nodeServerConnectionRejected(uint32_t peerNodeID, const std::string& reason) override { add("rejected by " + std::to_string(peerNodeID) + ": " + reason); }

    void nodeServerConnectionClosed(uint32_t peerNodeID) override { add("closed: " + std::to_string(peerNodeID)); }

    void nodeServerPeerStopped(uint32_t peerNodeID, const std::string& reason) override { add("stopped by " + std::to_string(peerNodeID) + ": " + reason); }

    std::vector<std::string> getEvents() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    // The first event that starts with the text, waiting for it; empty
    // when none comes in time.
    std::string waitForEvent(const std::string& start, std::chrono::milliseconds limit = WAIT_LIMIT) {
        std::string found;
        waitUntil([&]() {
            for (const std::string& event : getEvents())
                if (event.compare(0, start.size(), start) == 0) {
                    found = event;
                    return true;
                }
            return false;
        }, limit);
        return found;
    }

private:

    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }

    void addCauses(const RDFStoreException& exception) {
        for (const RDFStoreException& cause : exception.getCauses()) {
            add("cause: " + cause.getMessage());
            addCauses(cause);
        }
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;

};

// Leaves the whole process, every store of it, only so many bytes of its
// memory budget for as long as it lives, as a small container would.
class ProcessBudgetSqueeze {

public:

    explicit ProcessBudgetSqueeze(uint64_t bytesLeft) : m_memoryManager(MemoryManager::getProcessBudget()), m_charged(0) {
        squeeze(bytesLeft);
    }

    ~ProcessBudgetSqueeze() { m_memoryManager.release(m_charged); }

    // Leaves the process the bytes from now on.
    void squeeze(uint64_t bytesLeft) {
        m_memoryManager.release(m_charged);
        const int64_t available = MemoryManager::getProcessAvailableBytesNow();
        m_charged = available > static_cast<int64_t>(bytesLeft) ? static_cast<uint64_t>(available) - bytesLeft : 0;
        EXPECT_TRUE(m_memoryManager.tryCharge(m_charged));
    }

private:

    MemoryManager m_memoryManager;
    uint64_t m_charged;

};

// Prints an answer value as the single store prints its resources.
inline std::string printValue(const char* lexicalForm, uint8_t datatypeID, const Prefixes& prefixes) {
    switch (datatypeID) {
    case D_INVALID_DATATYPE_ID:
        return "UNDEF";
    case D_IRI_REFERENCE:
        return ResourceText(IRI_REFERENCE, lexicalForm).toString(prefixes);
    case D_BLANK_NODE:
        return ResourceText(BLANK_NODE, lexicalForm).toString(prefixes);
    case D_RDF_PLAIN_LITERAL:
        return ResourceText(LITERAL, lexicalForm, RDF_PLAIN_LITERAL).toString(prefixes);
    default:
        return ResourceText(LITERAL, lexicalForm, Dictionary::getDatatypeIRIsByID()[datatypeID]).toString(prefixes);
    }
}

// Collects the answers of one query as printed rows with their counts.
class RecordingQueryListener : public NodeServerQueryListener {

public:

    RecordingQueryListener() : m_prefixes(Prefixes::StandardPrefixesTag{}) {
        (void)m_prefixes.declarePrefix("ex:", "http://e/");
    }

    void queryAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, uint64_t multiplicity) override {
        std::string row;
        for (size_t index = 0; index < lexicalForms.size(); ++index) {
            if (index != 0)
                row += ' ';
            row += printValue(lexicalForms[index], datatypeIDs[index], m_prefixes);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[row] += multiplicity;
    }

    void queryAnswersComplete() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_completions;
        m_condition.notify_all();
    }

    void queryInterrupted() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_interruptions;
        m_condition.notify_all();
    }

    void queryFailed(const RDFStoreException& reason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(reason.getMessage());
        m_failureCauses.emplace_back();
        for (const RDFStoreException& cause : reason.getCauses())
            m_failureCauses.back().push_back(cause.getMessage());
        m_condition.notify_all();
    }

    // True iff the query ended (completed, interrupted or failed) within
    // the limit.
    bool waitForEnd(std::chrono::milliseconds limit = WAIT_LIMIT) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, limit, [this] { return m_completions + m_interruptions + m_failures.size() != 0; });
    }

    // The reasons of queryFailed, in order.
    std::vector<std::string> getFailures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }

    // The messages of the causes of each reason.
    std::vector<std::vector<std::string>> getFailureCauses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failureCauses;
    }

    Answers getAnswers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

    size_t getCompletions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions;
    }

    size_t getInterruptions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_interruptions;
    }

private:

    Prefixes m_prefixes;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    Answers m_answers;
    size_t m_completions = 0;
    size_t m_interruptions = 0;
    std::vector<std::string> m_failures;
    std::vector<std::vector<std::string>> m_failureCauses;

};

// Loads occurrences that mark every resource of the store at the node
// alone: a server of several nodes takes them only from a file or a text.
inline void loadOwnOccurrences(NodeServer& nodeServer, const DataStore& dataStore) {
    OccurrenceManager occurrenceManager(dataStore.getMemoryManager(), nodeServer.getNumberOfNodes());
    occurrenceManager.initialize();
    occurrenceManager.loadFromDataStore(dataStore, nodeServer.getMyNodeID());
    std::ostringstream output;
    occurrenceManager.save(dataStore.getDictionary(), output);
    const std::string occurrences = output.str();
    Prefixes prefixes;
    MemorySource source(occurrences.data(), occurrences.size());
    EXPECT_TRUE(nodeServer.loadOccurrencesFromInputSource(prefixes, source));
}

// A set-up of node servers, node k over a store holding part k, each
// knowing where every resource occurs.
class TestCluster {

public:

    // With everywhere, every resource is said to occur at every node: rows
    // that say too much cost messages, never answers, and every partial
    // match then goes to every other node.
    TestCluster(const std::vector<std::string>& parts, const char* storeTypeName, uint64_t numberOfThreads, NodeServerMonitor* monitor = nullptr, bool everywhere = false) : m_listeners(parts.size()) {
        const uint32_t numberOfNodes = static_cast<uint32_t>(parts.size());
        std::string occurrences;
        for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
            m_dataStores.push_back(newDataStore(storeTypeName, false));
            m_dataStores.back()->initialize(0, 0);
            loadTurtle(*m_dataStores.back(), TEST_PREFIX_LINE + parts[nodeID]);
            OccurrenceManager occurrenceManager(m_dataStores.back()->getMemoryManager(), numberOfNodes);
            occurrenceManager.initialize();
            for (uint32_t markedID = 0; markedID < numberOfNodes; ++markedID)
                if (everywhere || markedID == nodeID)
                    occurrenceManager.loadFromDataStore(*m_dataStores.back(), markedID);
            std::ostringstream output;
            occurrenceManager.save(m_dataStores.back()->getDictionary(), output);
            occurrences += output.str();
            m_ports.push_back(findFreePort());
        }
        for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID) {
            m_nodeServers.push_back(std::make_unique<NodeServer>(numberOfThreads, numberOfNodes, nodeID, *m_dataStores[nodeID], &m_listeners[nodeID], monitor));
            for (uint32_t otherID = 0; otherID < numberOfNodes; ++otherID)
                EXPECT_TRUE(m_nodeServers.back()->setNodeInfo(otherID, "127.0.0.1", m_ports[otherID]));
            Prefixes prefixes;
            MemorySource source(occurrences.data(), occurrences.size());
            EXPECT_TRUE(m_nodeServers.back()->loadOccurrencesFromInputSource(prefixes, source));
        }
    }

    ~TestCluster() {
        // The servers stop before their stores go.
        m_nodeServers.clear();
    }

    void start(int64_t startupTimeout = STARTUP_TIMEOUT) {
        for (const auto& nodeServer : m_nodeServers)
            ASSERT_TRUE(nodeServer->startServer(startupTimeout));
        for (const auto& nodeServer : m_nodeServers)
            ASSERT_TRUE(nodeServer->waitForReady());
    }

    // Starts the nodes with the peer timeout (and the start-up timeout),
    // without waiting for them: the others are left to stand-ins that the
    // test makes.
    void startNodes(const std::vector<uint32_t>& nodeIDs, int64_t peerTimeout = NodeServer::DEFAULT_PEER_TIMEOUT, int64_t startupTimeout = STARTUP_TIMEOUT) {
        for (const uint32_t nodeID : nodeIDs)
            ASSERT_TRUE(m_nodeServers[nodeID]->startServer(startupTimeout, peerTimeout));
    }

    // True iff every node is idle within the wait limit: a set-up that a
    // fault took down has stopped everywhere.
    bool waitUntilAllIdle() {
        return waitUntil([&]() {
            for (const auto& nodeServer : m_nodeServers)
                if (nodeServer->getState() != NodeServer::IDLE)
                    return false;
            return true;
        });
    }

    // Starts the query at the origin; the listener hears the rest.
    void startQuery(uint32_t origin, const std::string& queryText, RecordingQueryListener& listener) {
        const std::string text = "PREFIX ex: <http://e/> " + queryText;
        m_nodeServers[origin]->answerQuery(text.c_str(), text.size(), listener);
    }

    DataStore& getDataStore(uint32_t nodeID) { return *m_dataStores[nodeID]; }

    // The answers of the query started at the origin; fails the test when
    // it does not complete in time.
    Answers ask(uint32_t origin, const std::string& queryText) {
        RecordingQueryListener listener;
        const std::string text = "PREFIX ex: <http://e/> PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> " + queryText;
        m_nodeServers[origin]->answerQuery(text.c_str(), text.size(), listener);
        EXPECT_TRUE(listener.waitForEnd()) << queryText;
        EXPECT_EQ(1u, listener.getCompletions()) << queryText;
        EXPECT_EQ(std::vector<std::string>(), listener.getFailures()) << queryText;
        return listener.getAnswers();
    }

    // The reasons with which the query started at the origin failed;
    // fails the test when it does not end in time or completes.
    std::vector<std::string> askFailing(uint32_t origin, const std::string& queryText) {
        RecordingQueryListener listener;
        const std::string text = "PREFIX ex: <http://e/> " + queryText;
        m_nodeServers[origin]->answerQuery(text.c_str(), text.size(), listener);
        EXPECT_TRUE(listener.waitForEnd()) << queryText;
        EXPECT_EQ(0u, listener.getCompletions() + listener.getInterruptions()) << queryText;
        return listener.getFailures();
    }

    NodeServer& getNodeServer(uint32_t nodeID) { return *m_nodeServers[nodeID]; }

    RecordingListener& getListener(uint32_t nodeID) { return m_listeners[nodeID]; }

    const std::string& getPort(uint32_t nodeID) const { return m_ports[nodeID]; }

    uint32_t getNumberOfNodes() const { return static_cast<uint32_t>(m_nodeServers.size()); }

private:

    std::vector<std::unique_ptr<DataStore>> m_dataStores;
    std::vector<RecordingListener> m_listeners;
    std::vector<std::string> m_ports;
    std::vector<std::unique_ptr<NodeServer>> m_nodeServers;

};

// One store holding all the data, answering with the local compiler
// without DISTINCT, so that every match counts once as it does across
// nodes.
class SingleStore {

public:

    explicit SingleStore(const std::string& data) : m_dataStore(newDataStore("seq", false)), m_prefixes(Prefixes::StandardPrefixesTag{}) {
        m_dataStore->initialize(0, 0);
        loadTurtle(*m_dataStore, TEST_PREFIX_LINE + data);
        (void)m_prefixes.declarePrefix("ex:", "http://e/");
    }

    Answers ask(const std::string& queryText) {
        const std::string text = "PREFIX ex: <http://e/> PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> " + queryText;
        Prefixes parsePrefixes;
        QueryOptions options;
        options.m_distinctThroughout = false;
        options.m_expandEquality = false;
        const CompiledQuery compiledQuery = compileSPARQLQuery(*m_dataStore, parsePrefixes, text.data(), text.size(), options);
        TupleIterator* const root = &compiledQuery.getIterator();
        Answers answers;
        ResourceText resourceText;
        for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance()) {
            std::string row;
            for (const uint32_t argumentIndex : root->getArgumentIndexes()) {
                if (!row.empty())
                    row += ' ';
                const ResourceID resourceID = root->getArgumentsBuffer()[argumentIndex];
                if (resourceID != INVALID_RESOURCE_ID && m_dataStore->getDictionary().getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
                    row += resourceText.toString(m_prefixes);
                else
                    row += "UNDEF";
            }
            answers[row] += multiplicity;
        }
        return answers;
    }

private:

    std::unique_ptr<DataStore> m_dataStore;
    Prefixes m_prefixes;

};

// A smaller node that refuses every connection: it listens on 127.0.0.1 at
// a port of its own, reads each handshake, notes when it came and what it
// said, answers with the code and closes the connection.
class RefusingNode {

public:

    explicit RefusingNode(uint8_t answer) : m_answer(answer), m_port(findFreePort()), m_descriptor(::socket(AF_INET, SOCK_STREAM, 0)), m_stopping(false) {
        const int yes = 1;
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(m_port)));
        EXPECT_EQ(0, ::bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, ::listen(m_descriptor, 16));
        // Accepting times out now and then, so that the thread sees the stop.
        timeval timeout{ 0, 100000 };
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        m_thread = std::thread([this]() { serve(); });
    }

    ~RefusingNode() {
        m_stopping.store(true);
        m_thread.join();
        ::close(m_descriptor);
    }

    const std::string& getPort() const { return m_port; }

    // True iff this many handshakes have come within the wait limit.
    bool waitForHandshakes(size_t count) {
        return waitUntil([&]() {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_times.size() >= count;
        });
    }

    std::vector<Clock::time_point> getTimes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times;
    }

    std::vector<std::pair<uint32_t, uint32_t>> getHandshakes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handshakes;
    }

private:

    void serve() {
        while (!m_stopping.load()) {
            const int connection = ::accept(m_descriptor, nullptr, nullptr);
            if (connection == -1)
                continue;
            timeval timeout{ 5, 0 };
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            uint32_t handshake[2] = { };
            size_t received = 0;
            while (received < sizeof(handshake)) {
                const ssize_t result = ::recv(connection, reinterpret_cast<uint8_t*>(handshake) + received, sizeof(handshake) - received, 0);
                if (result <= 0)
                    break;
                received += static_cast<size_t>(result);
            }
            if (received == sizeof(handshake)) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_times.push_back(Clock::now());
                    m_handshakes.emplace_back(handshake[0], handshake[1]);
                }
                (void)::send(connection, &m_answer, 1, MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    const uint8_t m_answer;
    const std::string m_port;
    const int m_descriptor;
    std::atomic<bool> m_stopping;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;                         // guarded by m_mutex
    std::vector<std::pair<uint32_t, uint32_t>> m_handshakes;        // guarded by m_mutex
    std::thread m_thread;

};

// A peer that speaks the protocol by hand: it connects (from a chosen
// local address), claims a node ID, and sends and reads frames.
class FakePeer {

public:

    // Connects to 127.0.0.1 at the port, from the local address; a receive
    // buffer size above 0 is set before the connection is made, so that
    // the connection holds little of what the node sends.
    FakePeer(const std::string& port, const char* localAddress = "127.0.0.1", int receiveBufferSize = 0) : m_descriptor(-1), m_memoryManager(1 << 24), m_messageWriter(m_memoryManager) {
        EXPECT_TRUE(m_messageWriter.initialize(1 << 20));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, localAddress, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        // The node may still be setting up its listener; a refused socket
        // is not reused.
        m_connected = waitUntil([&]() {
            close();
            m_descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
            if (receiveBufferSize > 0)
                ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof(receiveBufferSize));
            if (::bind(m_descriptor, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
                return false;
            if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
        EXPECT_TRUE(m_connected);
        const int yes = 1;
        ::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        timeval timeout{ 0, 200000 };
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }

    ~FakePeer() {
        close();
    }

    void close() {
        if (m_descriptor != -1) {
            ::close(m_descriptor);
            m_descriptor = -1;
        }
    }

    // Ends the connection in order: ends sending, reads what still comes
    // until the node closes too (a socket closed with unread bytes would
    // reset the connection), and closes.
    void finish() {
        ::shutdown(m_descriptor, SHUT_WR);
        EXPECT_TRUE(waitForClose());
        close();
    }

    // Closes the connection with a reset instead of the orderly end.
    void reset() {
        if (m_descriptor != -1) {
            const linger abort{ 1, 0 };
            ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            close();
        }
    }

    // A node that refuses the connection may already have closed it, so a
    // failed send is no fault of the test.
    bool sendBytes(const void* data, size_t length) {
        return ::send(m_descriptor, data, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }

    // Sends the handshake: the node ID and the number of nodes of the
    // set-up. Returns the node's answer byte (CONNECTION_TAKEN, or why it
    // refuses), 0 when none came.
    uint8_t sendHandshake(uint32_t nodeID, uint32_t numberOfNodes) {
        const uint32_t handshake[2] = { nodeID, numberOfNodes };
        sendBytes(handshake, sizeof(handshake));
        return receiveAnswerByte();
    }

    // Claims the node ID; true iff the node took the connection, which it
    // says with one byte before any frame.
    bool sendNodeID(uint32_t nodeID, uint32_t numberOfNodes) {
        return sendHandshake(nodeID, numberOfNodes) == CONNECTION_TAKEN;
    }

    // The node's answer to a handshake sent by hand; 0 when none came. A
    // refused connection is closed.
    uint8_t receiveAnswerByte() {
        uint8_t answer = 0;
        return receiveBytes(&answer, 1, WAIT_LIMIT) ? answer : 0;
    }

    MessageWriter& startFrame(uint64_t queryID, uint32_t messageType) {
        m_messageWriter.startMessage(queryID, messageType);
        return m_messageWriter;
    }

    // Sends the frame begun; returns its length, header included.
    size_t sendFrame() {
        m_messageWriter.finishMessage();
        EXPECT_TRUE(sendBytes(m_messageWriter.getMessage(), m_messageWriter.getMessageLength()));
        return m_messageWriter.getMessageLength();
    }

    void sendPlan(uint64_t queryID, const std::string& queryText) {
        startFrame(queryID, MESSAGE_QUERY_PLAN).writeString(queryText.c_str(), queryText.size());
        sendFrame();
    }

    void sendConjunctFinished(uint64_t queryID, uint32_t conjunctIndex, uint64_t count) {
        MessageWriter& writer = startFrame(queryID, MESSAGE_CONJUNCT_FINISHED);
        writer.writeUInt64(count);
        writer.writeUInt32(conjunctIndex);
        sendFrame();
    }

    // A received frame: its type and payload.
    struct Frame {
        uint64_t m_queryID = 0;
        uint32_t m_messageType = 0;
        std::vector<uint8_t> m_payload;
    };

    // The next frame, waiting at most the limit; false when none came.
    bool receiveFrame(Frame& frame, std::chrono::milliseconds limit = WAIT_LIMIT) {
        uint8_t header[FRAME_HEADER_SIZE];
        if (!receiveBytes(header, sizeof(header), limit))
            return false;
        std::memcpy(&frame.m_queryID, header, 8);
        std::memcpy(&frame.m_messageType, header + 8, 4);
        uint32_t payloadLength;
        std::memcpy(&payloadLength, header + 12, 4);
        frame.m_payload.resize(payloadLength);
        return payloadLength == 0 || receiveBytes(frame.m_payload.data(), payloadLength, limit);
    }

    // Frames until one of the type arrives; false when none comes in time.
    bool receiveFrameOfType(uint32_t messageType, Frame& frame, std::chrono::milliseconds limit = WAIT_LIMIT) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline)
            if (receiveFrame(frame, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())) && frame.m_messageType == messageType)
                return true;
        return false;
    }

    // What has arrived, at most the size, waiting a short while at most;
    // the count (0 when nothing came).
    size_t receiveSome(uint8_t* target, size_t size) {
        const ssize_t result = ::recv(m_descriptor, target, size, 0);
        return result > 0 ? static_cast<size_t>(result) : 0;
    }

    // True iff the node closed the connection within the limit.
    bool waitForClose(std::chrono::milliseconds limit = WAIT_LIMIT) {
        const Clock::time_point deadline = Clock::now() + limit;
        uint8_t byte;
        while (Clock::now() < deadline) {
            const ssize_t result = ::recv(m_descriptor, &byte, 1, 0);
            if (result == 0 || (result == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return true;
        }
        return false;
    }

private:

    bool receiveBytes(uint8_t* target, size_t length, std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        size_t received = 0;
        while (received < length) {
            const ssize_t result = ::recv(m_descriptor, target + received, length - received, 0);
            if (result > 0)
                received += static_cast<size_t>(result);
            else if (result == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
                return false;
        }
        return true;
    }

    int m_descriptor;
    bool m_connected = false;
    MemoryManager m_memoryManager;
    MessageWriter m_messageWriter;

};

}

#endif // ZARVO_TESTS_NODESERVER_NODESERVERTESTSUPPORT_H
