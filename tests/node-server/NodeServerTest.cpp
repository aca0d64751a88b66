// Node servers in one process: construction and lifecycle, the start-up
// connections and their checks on peers, the protocol rules of the
// conjunct and origin checks driven by a fake peer, frames whose fields do
// not fit the query, and a table of conjunctive queries whose answers across
// 2 to 4 nodes, on every store type, equal those of one store holding all
// the data.

#include <atomic>
#include <thread>
#include <tuple>

#include "NodeServerTestSupport.h"
#include "node-server/NodeServerListener.h"
#include "node-server/QueryInfo.h"
#include "tests/support/BuildStoreTypeNames.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/FreePort.h"
#include "tests/support/TextComparison.h"

namespace {

std::unique_ptr<DataStore> newNoEqualityStore(const std::string& turtle = std::string()) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    if (!turtle.empty())
        loadTurtle(*dataStore, TEST_PREFIX_LINE + turtle);
    return dataStore;
}

// ---- Construction and lifecycle

TEST(NodeServerLifecycleTest, ConstructionRefusesWhatCannotRun) {
    std::unique_ptr<DataStore> equalityStore = newDataStore("seq", true);
    equalityStore->initialize(0, 0);
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    EXPECT_EQ("Distributed reasoning is currently not supported for RDF stores that use rewriting.", messageOf([&]() { NodeServer(1, 2, 0, *equalityStore, nullptr, nullptr); }));
    EXPECT_EQ("The ID of this node cannot be larger or equal to the number of nodes.", messageOf([&]() { NodeServer(1, 2, 2, *dataStore, nullptr, nullptr); }));
    EXPECT_EQ("The number of threads of a node server must be between 1 and 256.", messageOf([&]() { NodeServer(0, 2, 0, *dataStore, nullptr, nullptr); }));
    EXPECT_EQ("The number of nodes cannot be larger than 512.", messageOf([&]() { NodeServer(1, 513, 0, *dataStore, nullptr, nullptr); }));
    EXPECT_EQ("no exception", messageOf([&]() { NodeServer(1, 1, 0, *dataStore, nullptr, nullptr); }));
}

TEST(NodeServerLifecycleTest, OneNodeRunsAtOnceAndReturnsToIdleAfterEveryRun) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore("ex:a ex:p ex:b .\n");
    RecordingListener listener;
    NodeServer nodeServer(2, 1, 0, *dataStore, &listener, nullptr);
    EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", findFreePort()));
    EXPECT_FALSE(nodeServer.setNodeInfo(1, "127.0.0.1", "1"));
    EXPECT_TRUE(nodeServer.loadOccurrencesFromDataStore());
    EXPECT_FALSE(nodeServer.stopServer());
    EXPECT_FALSE(nodeServer.waitForReady());
    RecordingQueryListener notRunning;
    const std::string query = "SELECT ?x WHERE { ?x <http://e/p> ?y }";
    EXPECT_EQ("Node server is not ready to process queries.", messageOf([&]() { nodeServer.answerQuery(query.c_str(), query.size(), notRunning); }));
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
        ASSERT_TRUE(nodeServer.waitForReady());
        EXPECT_FALSE(nodeServer.startServer(STARTUP_TIMEOUT));
        EXPECT_FALSE(nodeServer.setNodeInfo(0, "127.0.0.1", "1"));
        EXPECT_FALSE(nodeServer.loadOccurrencesFromDataStore());
        RecordingQueryListener queryListener;
        nodeServer.answerQuery(query.c_str(), query.size(), queryListener);
        ASSERT_TRUE(queryListener.waitForEnd());
        EXPECT_EQ((Answers{ { "ex:a", 1 } }), queryListener.getAnswers());
        EXPECT_TRUE(nodeServer.stopServer());
        EXPECT_EQ(NodeServer::IDLE, nodeServer.getState());
    }
    EXPECT_EQ((std::vector<std::string>{ "starting", "ready", "finishing", "starting", "ready", "finishing" }), listener.getEvents());
}

TEST(NodeServerLifecycleTest, AStartupThatCannotFinishReportsItselfAndReturnsToIdle) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    RecordingListener listener;
    NodeServer nodeServer(1, 2, 0, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", port));
    ASSERT_TRUE(nodeServer.startServer(0));
    EXPECT_FALSE(nodeServer.waitForReady());
    EXPECT_EQ("error: Startup timeout exceeded. Node server '0' of 2 nodes has no connection with node server '1'. Node server '1' has not connected to this node, which listens at '127.0.0.1' port " + port + ".", listener.waitForEvent("error"));
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    // A stop during the start-up ends it as a stop ends a run: the start
    // was said before startServer returned, and the end is said before
    // stopServer returns, the server idle.
    RecordingListener stoppedListener;
    NodeServer stopped(1, 2, 1, *dataStore, &stoppedListener, nullptr);
    EXPECT_TRUE(stopped.setNodeInfo(0, "127.0.0.1", findFreePort()));
    EXPECT_TRUE(stopped.setNodeInfo(1, "127.0.0.1", findFreePort()));
    ASSERT_TRUE(stopped.startServer(STARTUP_TIMEOUT));
    EXPECT_EQ((std::vector<std::string>{ "starting" }), stoppedListener.getEvents());
    EXPECT_TRUE(stopped.stopServer());
    EXPECT_EQ((std::vector<std::string>{ "starting", "finishing" }), stoppedListener.getEvents());
    // A listener address that cannot be had fails the start with its
    // causes, and the server never says that it started or ended.
    RecordingListener unresolvableListener;
    NodeServer unresolvable(1, 1, 0, *dataStore, &unresolvableListener, nullptr);
    EXPECT_TRUE(unresolvable.setNodeInfo(0, "192.0.2.1", findFreePort()));
    ASSERT_TRUE(unresolvable.startServer(1000));
    EXPECT_EQ(NodeServer::IDLE, unresolvable.getState());
    const std::vector<std::string> events = unresolvableListener.getEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("start failed: Cannot start the server listener", events.front());
    for (const std::string& event : events)
        EXPECT_TRUE(event.starts_with("start failed: ") || event.starts_with("cause: ")) << event;
}

// startServer returns once the main-loop thread listens for its peers, or,
// when it cannot (a port that another socket holds, a service that no
// service has), once that thread has reported the failure and the server is
// idle again, so that the caller can change and start it at once. Servers
// started from several threads at once each wait for their own.
TEST(NodeServerLifecycleTest, StartsFromSeveralThreadsAtOnceReturnOnceEachListensOrIsIdleAgain) {
    const HeldPort holder;
    const std::string& heldPort = holder.getPort();
    // The services of the servers; the last one can be listened on.
    const std::vector<std::string> services = { heldPort, heldPort, "htpp", "0" };
    std::vector<std::unique_ptr<DataStore>> dataStores;
    std::vector<std::unique_ptr<RecordingListener>> listeners;
    std::vector<std::unique_ptr<NodeServer>> nodeServers;
    for (const std::string& service : services) {
        dataStores.push_back(newNoEqualityStore());
        listeners.push_back(std::make_unique<RecordingListener>());
        nodeServers.push_back(std::make_unique<NodeServer>(1, 1, 0, *dataStores.back(), listeners.back().get(), nullptr));
        EXPECT_TRUE(nodeServers.back()->setNodeInfo(0, "127.0.0.1", service));
    }
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::thread> starters;
        std::vector<std::string> failures(services.size());
        std::vector<NodeServer::State> states(services.size(), NodeServer::IDLE);
        for (size_t index = 0; index < services.size(); ++index) {
            if (index + 1 == services.size() && round != 0)
                continue;
            starters.emplace_back([&, index]() {
                if (!nodeServers[index]->startServer(STARTUP_TIMEOUT))
                    return;
                // What the server is and has said when the start returns.
                states[index] = nodeServers[index]->getState();
                for (const std::string& event : listeners[index]->getEvents())
                    if (event.compare(0, 14, "start failed: ") == 0)
                        failures[index] = event;
            });
        }
        for (std::thread& starter : starters)
            starter.join();
        for (size_t index = 0; index + 1 < services.size(); ++index) {
            EXPECT_EQ(NodeServer::IDLE, states[index]) << index;
            EXPECT_NE("", failures[index]) << index;
            EXPECT_TRUE(nodeServers[index]->setNodeInfo(0, "127.0.0.1", services[index])) << index;
        }
        EXPECT_NE(NodeServer::IDLE, nodeServers.back()->getState());
    }
    EXPECT_EQ("start failed: Cannot start the server listener", listeners[0]->waitForEvent("start failed"));
    EXPECT_EQ("start failed: Node server '0' cannot listen: no address of its own host '127.0.0.1' with port htpp can be found.", listeners[2]->waitForEvent("start failed"));
    EXPECT_TRUE(nodeServers.back()->waitForReady());
    EXPECT_TRUE(nodeServers.back()->stopServer());
}

// A run that ends by itself says so only once the server is idle: whoever
// has heard that it ended can set and start it at once. Node 0 of a set-up
// whose nodes 1 and 2 are fake peers; node 1 closes during the start-up (a
// fourth node is missing) or once the node runs, and node 2 stays, so that
// the teardown waits a while for it to close too. The state is read as
// soon as the event is there.
TEST(NodeServerLifecycleTest, ARunThatEndsByItselfSaysSoOnceTheServerIsIdle) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    for (const uint32_t numberOfNodes : { 4u, 3u }) {
        SCOPED_TRACE(numberOfNodes == 4 ? "during the start-up" : "while it runs");
        RecordingListener listener;
        NodeServer node0(1, numberOfNodes, 0, *dataStore, &listener, nullptr);
        const std::string port = findFreePort();
        for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID)
            EXPECT_TRUE(node0.setNodeInfo(nodeID, "127.0.0.1", nodeID == 0 ? port : findFreePort()));
        ASSERT_TRUE(node0.startServer(STARTUP_TIMEOUT));
        FakePeer node2(port);
        ASSERT_TRUE(node2.sendNodeID(2, numberOfNodes));
        {
            FakePeer node1(port);
            ASSERT_TRUE(node1.sendNodeID(1, numberOfNodes));
            if (numberOfNodes == 3) {
                ASSERT_TRUE(node0.waitForReady());
            }
            node1.close();
        }
        const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        std::vector<std::string> events;
        while (((events = listener.getEvents()).empty() || events.back() != "finishing") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(NodeServer::IDLE, node0.getState());
        EXPECT_TRUE(node0.setNodeInfo(1, "127.0.0.1", findFreePort()));
        EXPECT_EQ(numberOfNodes == 4 ? (std::vector<std::string>{ "starting", "closed: 1", "finishing" }) : (std::vector<std::string>{ "starting", "ready", "closed: 1", "finishing" }), events);
    }
}

// ---- The occurrences that a start needs

std::string chainTriples(int from, int to) {
    std::string triples;
    for (int index = from; index < to; ++index)
        triples += "ex:n" + std::to_string(index) + " ex:p ex:n" + std::to_string(index + 1) + " .\n";
    return triples;
}

// Node 0 of two over a chain: a start is refused, naming why, until the
// occurrences describe its data; the server stays idle and can be started
// once they do.
TEST(NodeServerOccurrencesTest, AStartNeedsOccurrencesThatDescribeTheNodesData) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore(chainTriples(0, 3));
    RecordingListener listener;
    NodeServer nodeServer(1, 2, 0, *dataStore, &listener, nullptr);
    EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", findFreePort()));
    EXPECT_TRUE(nodeServer.setNodeInfo(1, "127.0.0.1", findFreePort()));
    const struct {
        const char* name;
        const char* occurrences;    // null: none loaded
        const char* loadMessage;
        const char* startMessage;
    } cases[] = {
        { "none loaded", nullptr, "",
            "Node server '0' cannot start: no occurrences have been loaded, and without them its matches would go nowhere. Load the occurrence file that partition wrote for the data of the 2 nodes." },
        { "written for another node's data", "@prefix ex: <http://e/> .\nex:n0 1 .\nex:n1 1 .\nex:n2 1 .\nex:n3 1 .\nex:p 1 .\n", "",
            "Node server '0' cannot start: its occurrences do not say that <http://e/n0>, which its store holds, occurs at node 0, so they were not written for this node's data and 2 nodes. Load the occurrence file that partition wrote for this data." },
        { "read in part: a node ID of three nodes", "@prefix ex: <http://e/> .\nex:n0 0 .\nex:n1 0 .\nex:n2 2 .\nex:n3 0 .\nex:p 0 .\n",
            "Error in the occurrence text at line = 4, column = 7: Node ID '2' is not smaller than the number of nodes '2'.",
            "Node server '0' cannot start: the last occurrence file could not be read whole, and occurrences read in part would lose answers. Load a complete one." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (testCase.occurrences != nullptr) {
            Prefixes prefixes;
            MemorySource source(testCase.occurrences, std::strlen(testCase.occurrences));
            EXPECT_EQ(testCase.loadMessage == std::string() ? "no exception" : testCase.loadMessage, messageOf([&]() { nodeServer.loadOccurrencesFromInputSource(prefixes, source); }));
        }
        EXPECT_EQ(testCase.startMessage, messageOf([&]() { nodeServer.startServer(STARTUP_TIMEOUT); }));
        EXPECT_EQ(NodeServer::IDLE, nodeServer.getState());
    }
    // Rows taken from the node's own store cannot say where the other
    // node's resources occur: refused, and nothing changes.
    EXPECT_EQ("Node server '0' of 2 nodes cannot take its occurrences from its own store, which says nothing of where the resources of the other nodes occur. Load the occurrence file that partition wrote for the data of the 2 nodes.",
              messageOf([&]() { nodeServer.loadOccurrencesFromDataStore(); }));
    // The cause of a failed load comes with the refusal.
    try {
        nodeServer.startServer(STARTUP_TIMEOUT);
        ADD_FAILURE() << "the start was not refused";
    }
    catch (const RDFStoreException& exception) {
        ASSERT_EQ(1u, exception.getCauses().size());
        EXPECT_EQ("Error in the occurrence text at line = 4, column = 7: Node ID '2' is not smaller than the number of nodes '2'.", exception.getCauses()[0].getMessage());
    }
    // A complete load: the server starts.
    const std::string complete = "@prefix ex: <http://e/> .\nex:n0 0 .\nex:n1 0 .\nex:n2 0 .\nex:n3 0 .\nex:p 0 1 .\n";
    Prefixes prefixes;
    MemorySource source(complete.data(), complete.size());
    EXPECT_TRUE(nodeServer.loadOccurrencesFromInputSource(prefixes, source));
    EXPECT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    EXPECT_EQ("starting", listener.waitForEvent("starting"));
    EXPECT_TRUE(nodeServer.stopServer());
    // A store without triples needs no occurrences.
    std::unique_ptr<DataStore> emptyStore = newNoEqualityStore();
    NodeServer emptyServer(1, 2, 1, *emptyStore, nullptr, nullptr);
    EXPECT_TRUE(emptyServer.setNodeInfo(0, "127.0.0.1", findFreePort()));
    EXPECT_TRUE(emptyServer.setNodeInfo(1, "127.0.0.1", findFreePort()));
    EXPECT_TRUE(emptyServer.startServer(STARTUP_TIMEOUT));
    EXPECT_TRUE(emptyServer.stopServer());
}

// A server of one node needs no occurrence file, and a value whose row
// names no node (here, resources added after the start) goes on to every
// node rather than nowhere: no match is lost.
TEST(NodeServerOccurrencesTest, OneNodeNeedsNoOccurrencesAndAValueWithoutARowLosesNoMatch) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore(chainTriples(0, 20));
    NodeServer nodeServer(1, 1, 0, *dataStore, nullptr, nullptr);
    EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", findFreePort()));
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    ASSERT_TRUE(nodeServer.waitForReady());
    const std::string query = "SELECT ?x ?z WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z }";
    const auto countAnswers = [&]() {
        RecordingQueryListener listener;
        nodeServer.answerQuery(query.c_str(), query.size(), listener);
        EXPECT_TRUE(listener.waitForEnd());
        EXPECT_EQ(1u, listener.getCompletions());
        size_t count = 0;
        for (const auto& answer : listener.getAnswers())
            count += answer.second;
        return count;
    };
    EXPECT_EQ(19u, countAnswers());
    // No query runs while the store grows.
    loadTurtle(*dataStore, TEST_PREFIX_LINE + chainTriples(20, 40));
    EXPECT_EQ(39u, countAnswers());
    EXPECT_TRUE(nodeServer.stopServer());
}

TEST(NodeServerLifecycleTest, StatisticsCountMessagesUnderTheirHeadings) {
    NodeServerStatistics statistics;
    const uint8_t payload[12] = { };
    statistics.messageProcessingStarted(1, 0, MESSAGE_CONJUNCT_FINISHED, payload, 12);
    statistics.messageSendingStarted(1, 0, 1, MESSAGE_QUERY_PLAN, payload, 7);
    statistics.messageProcessingStarted(1, 0, 6, payload, 12);
    statistics.queryAnswerProduced(1, 1, false, { }, { }, { }, 1);
    const StatisticsCounters counters = statistics.getStatisticsCounters();
    ASSERT_EQ(29u, counters.getNumberOfCounters());
    EXPECT_EQ(1u, counters[8]);
    EXPECT_EQ(12u, counters[14]);
    EXPECT_EQ(1u, counters[18]);
    EXPECT_EQ(7u, counters[24]);
    EXPECT_EQ(1u, counters[3]);
    EXPECT_EQ(1u, counters[4]);
    size_t headings = 0;
    for (uint64_t index = 0; index < counters.getNumberOfCounters(); ++index)
        if (counters.getCounterDescriptions()[index][0] == '-') {
            ++headings;
            EXPECT_EQ(0u, counters[index]);
        }
    EXPECT_EQ(4u, headings);
}

TEST(NodeServerLifecycleTest, QueryIDsCountFromOnePerOrigin) {
    struct IDMonitor : NodeServerStatistics {
        void queryProcessingStarted(uint64_t queryID, const char* text, size_t length) override {
            NodeServerStatistics::queryProcessingStarted(queryID, text, length);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queryIDs.push_back(queryID);
        }
        std::mutex m_mutex;
        std::vector<uint64_t> m_queryIDs;
    } monitor;
    TestCluster cluster({ "ex:a ex:p ex:b .\n", "ex:b ex:p ex:c .\n", "", "ex:c ex:p ex:d .\n" }, "seq", 1, &monitor);
    cluster.start();
    cluster.ask(0, "SELECT ?x WHERE { ?x ex:p ?y }");
    cluster.ask(0, "SELECT ?x WHERE { ?x ex:p ?y }");
    cluster.ask(3, "SELECT ?x WHERE { ?x ex:p ?y }");
    RecordingQueryListener unsupported;
    EXPECT_EQ("The query form is unsupported.", messageOf([&]() {
        const std::string text = "SELECT ?x WHERE { ?x <http://e/p> ?y OPTIONAL { ?y <http://e/p> ?z } }";
        cluster.getNodeServer(0).answerQuery(text.c_str(), text.size(), unsupported);
    }));
    EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(0).getState());
    EXPECT_EQ((std::vector<uint64_t>{ 1, 2, (static_cast<uint64_t>(3) << 32) | 1 }), monitor.m_queryIDs);
    const StatisticsCounters counters = monitor.getStatisticsCounters();
    EXPECT_EQ(3u, counters[NodeServerStatistics::STARTED_QUERIES]);
    EXPECT_EQ(9u, counters[NodeServerStatistics::PRODUCED_ANSWERS]);
}

// ---- Start-up connections and the checks on peers

TEST(NodeServerStartupTest, NodesMayStartInAnyOrder) {
    TestCluster cluster({ "ex:a ex:p ex:b .\n", "ex:b ex:p ex:c .\n", "ex:c ex:p ex:d .\n" }, "seq", 1);
    // Each starts once the one before has begun to connect.
    ASSERT_TRUE(cluster.getNodeServer(2).startServer(STARTUP_TIMEOUT));
    EXPECT_EQ("starting", cluster.getListener(2).waitForEvent("starting"));
    ASSERT_TRUE(cluster.getNodeServer(1).startServer(STARTUP_TIMEOUT));
    EXPECT_EQ("starting", cluster.getListener(1).waitForEvent("starting"));
    ASSERT_TRUE(cluster.getNodeServer(0).startServer(STARTUP_TIMEOUT));
    for (uint32_t nodeID = 0; nodeID < 3; ++nodeID)
        EXPECT_TRUE(cluster.getNodeServer(nodeID).waitForReady());
    EXPECT_EQ((Answers{ { "ex:a ex:c", 1 }, { "ex:b ex:d", 1 } }), cluster.ask(1, "SELECT ?x ?z WHERE { ?x ex:p ?y . ?y ex:p ?z }"));
}

// Node 0 of two, with node 1 configured at 127.0.0.2.
class PeerCheckTest : public ::testing::Test {

protected:

    PeerCheckTest() : dataStore(newNoEqualityStore("ex:a ex:p ex:b .\n")), nodeServer(1, 3, 0, *dataStore, &listener, nullptr), port(findFreePort()) {
        EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", port));
        EXPECT_TRUE(nodeServer.setNodeInfo(1, "127.0.0.2", findFreePort()));
        EXPECT_TRUE(nodeServer.setNodeInfo(2, "127.0.0.2", findFreePort()));
        loadOwnOccurrences(nodeServer, *dataStore);
        EXPECT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    }

    std::unique_ptr<DataStore> dataStore;
    RecordingListener listener;
    NodeServer nodeServer;
    std::string port;

};

TEST_F(PeerCheckTest, PeersFromUnconfiguredAddressesOrWithWrongIDsAreRefused) {
    const struct {
        const char* localAddress;
        uint32_t claimedID;
        uint32_t numberOfNodes;
        uint8_t answer;
        const char* reason;
    } peers[] = {
        { "127.0.0.1", 1, 3, REFUSED_ADDRESS_NOT_CONFIGURED, "refused: The connection from '127.0.0.1' was refused: no node that still has to connect to this node is configured at that address." },
        { "127.0.0.2", 0, 3, REFUSED_NODE_ID_NOT_ABOVE, "refused: The connection from '127.0.0.2' claiming node ID 0 was refused: only nodes with IDs above 0 connect to this node." },
        { "127.0.0.2", 3, 3, REFUSED_NODE_ID_OUT_OF_RANGE, "refused: The connection from '127.0.0.2' claiming node ID 3 was refused: this set-up of 3 nodes has the node IDs 0 to 2 only." },
        { "127.0.0.2", 1, 4, REFUSED_NUMBER_OF_NODES, "refused: The connection from '127.0.0.2' claiming node ID 1 was refused: that node's set-up has 4 nodes, and this node's 3." },
    };
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.reason);
        FakePeer fakePeer(port, peer.localAddress);
        EXPECT_EQ(peer.answer, fakePeer.sendHandshake(peer.claimedID, peer.numberOfNodes));
        EXPECT_TRUE(fakePeer.waitForClose());
        EXPECT_EQ(peer.reason, listener.waitForEvent(peer.reason));
    }
    // The node kept waiting: its real peers still connect.
    FakePeer first(port, "127.0.0.2");
    EXPECT_TRUE(first.sendNodeID(1, 3));
    FakePeer second(port, "127.0.0.2");
    // A handshake may arrive in pieces. The pause only makes two reads of
    // it likely; the test passes however the bytes come.
    const uint32_t handshake[2] = { 2, 3 };
    second.sendBytes(handshake, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    second.sendBytes(reinterpret_cast<const uint8_t*>(handshake) + 1, sizeof(handshake) - 1);
    EXPECT_EQ(CONNECTION_TAKEN, second.receiveAnswerByte());
    EXPECT_TRUE(nodeServer.waitForReady());
    EXPECT_EQ("ready", listener.waitForEvent("ready"));
}

TEST_F(PeerCheckTest, ANodeIDIsTakenOnlyOnce) {
    FakePeer first(port, "127.0.0.2");
    EXPECT_TRUE(first.sendNodeID(1, 3));
    FakePeer impostor(port, "127.0.0.2");
    EXPECT_EQ(REFUSED_ALREADY_CONNECTED, impostor.sendHandshake(1, 3));
    EXPECT_TRUE(impostor.waitForClose());
    EXPECT_NE("", listener.waitForEvent("refused: The connection from '127.0.0.2' claiming node ID 1 was refused: that node is already connected."));
    // A peer that closes before it identifies itself is forgotten.
    {
        FakePeer silent(port, "127.0.0.2");
    }
    FakePeer second(port, "127.0.0.2");
    EXPECT_TRUE(second.sendNodeID(2, 3));
    EXPECT_TRUE(nodeServer.waitForReady());
    // A peer that goes away takes the whole set-up down.
    first.finish();
    EXPECT_EQ("closed: 1", listener.waitForEvent("closed"));
    EXPECT_EQ("finishing", listener.waitForEvent("finishing"));
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    EXPECT_TRUE(second.waitForClose());
}

TEST_F(PeerCheckTest, ConnectionsThatDoNotIdentifyThemselvesInTimeTakeNoSlot) {
    // More silent connections than the node keeps unidentified at once.
    std::vector<std::unique_ptr<FakePeer>> silent;
    for (int index = 0; index < 6; ++index)
        silent.push_back(std::make_unique<FakePeer>(port, "127.0.0.2"));
    EXPECT_NE("", listener.waitForEvent("refused: The connection from '127.0.0.2' was closed: it did not identify its node within 2000 ms."));
    // The real peers still get in, while the silent ones stay open.
    FakePeer first(port, "127.0.0.2");
    EXPECT_TRUE(first.sendNodeID(1, 3));
    FakePeer second(port, "127.0.0.2");
    EXPECT_TRUE(second.sendNodeID(2, 3));
    EXPECT_TRUE(nodeServer.waitForReady());
}

// A node whose connection is refused connects again after a back-off that
// doubles from 50 ms to 1 s, never in a busy loop: the gaps between its
// attempts are bounded from below, whatever the machine's speed. It says
// once which node refused it and why, and when it stops, how often.
TEST(NodeServerStartupTest, ARefusedNodeRetriesWithABackOffAndSaysWhyOnce) {
    RefusingNode node0(REFUSED_NOT_AT_ADDRESS);
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    RecordingListener listener;
    NodeServer node1(1, 2, 1, *dataStore, &listener, nullptr);
    EXPECT_TRUE(node1.setNodeInfo(0, "127.0.0.1", node0.getPort()));
    EXPECT_TRUE(node1.setNodeInfo(1, "127.0.0.1", findFreePort()));
    ASSERT_TRUE(node1.startServer(STARTUP_TIMEOUT));
    const size_t attempts = 6;
    ASSERT_TRUE(node0.waitForHandshakes(attempts));
    EXPECT_TRUE(node1.stopServer());
    // The handshake names the node and its number of nodes.
    const std::vector<std::pair<uint32_t, uint32_t>> handshakes = node0.getHandshakes();
    EXPECT_EQ(std::make_pair(1u, 2u), handshakes.front());
    const std::vector<Clock::time_point> times = node0.getTimes();
    int64_t backOff = 50;
    for (size_t index = 1; index < attempts; ++index) {
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[index] - times[index - 1]).count(), backOff) << index;
        backOff = std::min<int64_t>(2 * backOff, 1000);
    }
    const std::string rejection = "rejected by 0: it expects node 1 at another address than this node's '127.0.0.1'.";
    const std::vector<std::string> events = listener.getEvents();
    EXPECT_EQ(1, std::count(events.begin(), events.end(), rejection));
    // The count came at the stop, and counts the refusals the node read.
    size_t summaries = 0;
    for (const std::string& event : events)
        if (event.compare(0, rejection.size() + 15, rejection + " This happened ") == 0) {
            ++summaries;
            const unsigned long count = std::stoul(event.substr(rejection.size() + 15));
            EXPECT_GE(count, attempts - 1) << event;
            EXPECT_LE(count, node0.getHandshakes().size()) << event;
        }
    EXPECT_EQ(1u, summaries);
}

// At the deadline a node names every node it misses and what became of its
// last attempt to reach it; nodes that disagree on their number never both
// say they are ready. The refusal comes at once; the start-up timeout of
// 10 s only ends the test.
TEST(NodeServerStartupTest, TheStartupTimeoutNamesTheMissingNodesAndWhy) {
    RefusingNode node0(REFUSED_NUMBER_OF_NODES);
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    RecordingListener listener;
    NodeServer node1(1, 3, 1, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(node1.setNodeInfo(0, "127.0.0.1", node0.getPort()));
    EXPECT_TRUE(node1.setNodeInfo(1, "127.0.0.1", port));
    ASSERT_TRUE(node1.startServer(10000));
    EXPECT_EQ("error: Startup timeout exceeded. Node server '1' of 3 nodes has no connection with node servers '0' and '2'. "
        "Node server '0' is reached at '127.0.0.1' port " + node0.getPort() + ": it refused the connection: its set-up has another number of nodes than this node's 3. "
        "Node server '2' has not connected to this node, which listens at '127.0.0.1' port " + port + ".", listener.waitForEvent("error"));
    EXPECT_TRUE(waitUntil([&]() { return node1.getState() == NodeServer::IDLE; }));
    EXPECT_EQ(std::string(), listener.waitForEvent("ready", std::chrono::milliseconds(0)));
}

// A node with a peer that misses only a connection that another node makes
// to it reports its timeout 2 s after the timeout: the node that could not
// connect, which knows what failed, is heard first. The bound from below
// holds whatever the machine's speed.
TEST(NodeServerStartupTest, ANodeThatOnlyWaitsForOthersToConnectGivesThemAMomentMore) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    RecordingListener listener;
    NodeServer node0(1, 3, 0, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(node0.setNodeInfo(0, "127.0.0.1", port));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(node0.startServer(1000));
    FakePeer node1(port);
    ASSERT_TRUE(node1.sendNodeID(1, 3));
    EXPECT_EQ("error: Startup timeout exceeded. Node server '0' of 3 nodes has no connection with node server '2'. Node server '2' has not connected to this node, which listens at '127.0.0.1' port " + port + ".", listener.waitForEvent("error"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
    EXPECT_TRUE(waitUntil([&]() { return node0.getState() == NodeServer::IDLE; }));
}

// What a start-up that cannot succeed says: the node that it cannot reach
// and why, in words that name the nodes.
TEST(NodeServerStartupTest, AnAddressThatCannotWorkIsNamedWithItsNode) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    // Node 0 set at node 1's own address: node 1 would connect to itself.
    // The start fails at once: when startServer returns, the failure has
    // been said and the server is idle, so that it can be set and started
    // again; it never said that it started.
    const struct {
        const char* name;
        const char* ownHost;        // the host node 1 listens on
        const char* peerHost;       // the host set for node 0, at node 1's port
    } ownAddresses[] = {
        { "the same host", "127.0.0.1", "127.0.0.1" },
        { "the loopback of a listener on every address", "0.0.0.0", "127.0.0.1" },
    };
    for (const auto& ownAddress : ownAddresses) {
        SCOPED_TRACE(ownAddress.name);
        RecordingListener listener;
        NodeServer node1(1, 2, 1, *dataStore, &listener, nullptr);
        const std::string port = findFreePort();
        EXPECT_TRUE(node1.setNodeInfo(0, ownAddress.peerHost, port));
        EXPECT_TRUE(node1.setNodeInfo(1, ownAddress.ownHost, port));
        ASSERT_TRUE(node1.startServer(STARTUP_TIMEOUT));
        EXPECT_EQ(NodeServer::IDLE, node1.getState());
        EXPECT_EQ((std::vector<std::string>{ "start failed: Node server '1' cannot reach node server '0': the address set for it ('" + std::string(ownAddress.peerHost) + "' port " + port + ") is this node's own, on which this node listens. Set the address at which node server '0' listens." }),
                  listener.getEvents());
        EXPECT_TRUE(node1.setNodeInfo(0, "127.0.0.1", findFreePort()));
    }
    // A host without an address, for a node to reach and for one to accept.
    for (const uint32_t myNodeID : { 1u, 0u }) {
        RecordingListener listener;
        NodeServer nodeServer(1, 2, myNodeID, *dataStore, &listener, nullptr);
        EXPECT_TRUE(nodeServer.setNodeInfo(myNodeID, "127.0.0.1", findFreePort()));
        EXPECT_TRUE(nodeServer.setNodeInfo(1 - myNodeID, "no-such-host.invalid", "13000"));
        ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
        EXPECT_EQ(NodeServer::IDLE, nodeServer.getState());
        EXPECT_EQ(myNodeID == 1 ? "start failed: Node server '1' cannot reach node server '0': no address of its host 'no-such-host.invalid' with port 13000 can be found."
                                : "start failed: Node server '0' cannot check the connections of node server '1': no address of its host 'no-such-host.invalid' can be found.",
                  listener.waitForEvent("start failed"));
        EXPECT_NE("", listener.waitForEvent("cause: Could not get the address of "));
    }
    // Two nodes that have not connected: a sentence of its own.
    RecordingListener listener;
    NodeServer node0(1, 3, 0, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(node0.setNodeInfo(0, "127.0.0.1", port));
    ASSERT_TRUE(node0.startServer(0));
    EXPECT_EQ("error: Startup timeout exceeded. Node server '0' of 3 nodes has no connection with node servers '1' and '2'. Node servers '1' and '2' have not connected to this node, which listens at '127.0.0.1' port " + port + ".", listener.waitForEvent("error"));
    EXPECT_TRUE(waitUntil([&]() { return node0.getState() == NodeServer::IDLE; }));
}

// Node 3's line for node 2 names node 1's port, and node 2 does not come,
// so that node 1 keeps waiting. Node 1 takes one of node 3's two
// connections there and refuses the other, for node 3 is connected to it
// already: node 3 names the node whose connection that listener took, and
// says that the two nodes are set at one address, at once and at its
// start-up timeout (which only ends the test).
TEST(NodeServerStartupTest, TwoNodesSetAtOneAddressAreNamedWithTheNodeThatRefused) {
    TestCluster cluster({ "ex:a ex:p ex:b .\n", "ex:b ex:p ex:c .\n", "ex:c ex:p ex:d .\n", "ex:d ex:p ex:e .\n" }, "seq", 1);
    const std::string shared = cluster.getPort(1);
    EXPECT_TRUE(cluster.getNodeServer(3).setNodeInfo(2, "127.0.0.1", shared));
    cluster.startNodes({ 0, 1 });
    cluster.startNodes({ 3 }, NodeServer::DEFAULT_PEER_TIMEOUT, 3000);
    const std::string rejection = cluster.getListener(3).waitForEvent("rejected by");
    ASSERT_NE("", rejection);
    // Which of the two connections the listener took first is up to it.
    const uint32_t takenID = rejection.compare(0, 13, "rejected by 1") == 0 ? 1 : 2;
    const uint32_t refusedID = 3 - takenID;
    const std::string taken = "node server '" + std::to_string(takenID) + "'";
    EXPECT_EQ("rejected by " + std::to_string(takenID) + ": another connection that claims node ID 3 is connected to it already. Node servers '1' and '2' are set at one address, '127.0.0.1' port " + shared + ", where this node's connection to " + taken + " was taken.", rejection);
    EXPECT_EQ("error: Startup timeout exceeded. Node server '3' of 4 nodes has no connection with node server '" + std::to_string(refusedID) + "'. Node server '" + std::to_string(refusedID) + "' is reached at '127.0.0.1' port " + shared +
        ": the node there, which took this node's connection to " + taken + ", refused the connection: another connection that claims node ID 3 is connected to it already; node servers '1' and '2' are set at one address.", cluster.getListener(3).waitForEvent("error"));
    EXPECT_NE("", cluster.getListener(1).waitForEvent("refused: The connection from '127.0.0.1' claiming node ID 3 was refused: that node is already connected."));
    ASSERT_TRUE(cluster.waitUntilAllIdle());
}

// A node that keeps being connected to from an address where it expects no
// node reports the refusal once, and how often it came when it stops.
TEST_F(PeerCheckTest, ARefusalThatComesAgainIsReportedOnceWithItsCount) {
    const size_t attempts = 5;
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        FakePeer fakePeer(port, "127.0.0.1");
        EXPECT_EQ(REFUSED_ADDRESS_NOT_CONFIGURED, fakePeer.sendHandshake(1, 3));
        EXPECT_TRUE(fakePeer.waitForClose());
    }
    EXPECT_TRUE(nodeServer.stopServer());
    const std::string refusal = "refused: The connection from '127.0.0.1' was refused: no node that still has to connect to this node is configured at that address.";
    EXPECT_EQ((std::vector<std::string>{ "starting", refusal, refusal + " This happened 5 times during the start-up.", "finishing" }), listener.getEvents());
}

// ---- Flow control and liveness

// Node 0 of two over the triples, told where each resource occurs; node 1
// is a fake peer, which a test connects once the server runs.
class NodeZeroWithFakePeer : public ::testing::Test {

protected:

    NodeZeroWithFakePeer(const std::string& triples, const std::string& occurrences, uint64_t numberOfThreads = 2) : dataStore(newNoEqualityStore(triples)), nodeServer(numberOfThreads, 2, 0, *dataStore, &listener, nullptr), port(findFreePort()) {
        EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", port));
        EXPECT_TRUE(nodeServer.setNodeInfo(1, "127.0.0.1", findFreePort()));
        Prefixes prefixes;
        MemorySource source(occurrences.data(), occurrences.size());
        EXPECT_TRUE(nodeServer.loadOccurrencesFromInputSource(prefixes, source));
    }

    void connectFakePeer() {
        fakePeer = std::make_unique<FakePeer>(port);
        ASSERT_TRUE(fakePeer->sendNodeID(1, 2));
        ASSERT_TRUE(nodeServer.waitForReady());
    }

    std::unique_ptr<DataStore> dataStore;
    RecordingListener listener;
    NodeServer nodeServer;
    std::string port;
    std::unique_ptr<FakePeer> fakePeer;

};

// Node 0 holds ex:s<i> ex:p ex:o<i>, and every resource occurs at both
// nodes: each match of the first conjunct goes to node 1 as "Partial
// bindings" for the second. The worker threads, the main loop and the
// fake peer race here, so the ThreadSanitizer run covers these tests.
class FlowControlConcurrentTest : public NodeZeroWithFakePeer {

protected:

    static constexpr int NUMBER_OF_TRIPLES = 20000;

    explicit FlowControlConcurrentTest(uint64_t numberOfThreads = 2) : NodeZeroWithFakePeer(makeTriples(), makeOccurrences(), numberOfThreads) {
    }

    static std::string makeTriples() {
        std::string triples;
        for (int index = 0; index < NUMBER_OF_TRIPLES; ++index)
            triples += "ex:s" + std::to_string(index) + " ex:p ex:o" + std::to_string(index) + " .\n";
        return triples;
    }

    static std::string makeOccurrences() {
        std::string occurrences = "@prefix ex: <http://e/> .\nex:p 0 1 .\n";
        for (int index = 0; index < NUMBER_OF_TRIPLES; ++index)
            occurrences += "ex:s" + std::to_string(index) + " 0 1 .\nex:o" + std::to_string(index) + " 0 1 .\n";
        return occurrences;
    }

    // What a sender sends at least before it runs out of credit: the frames
    // of these tests are far shorter than the margin.
    static constexpr uint64_t WINDOW_SENT = CREDIT_LIMIT - 4096;

    // The bytes of the "Partial bindings" frames that arrive until at least
    // the minimum has come (within the wait limit), and then until none has
    // come for QUIET; heartbeats are answered with heartbeats. The quiet
    // time only shows that no more comes: a slow machine shows less, never
    // more, so no bound depends on the machine's speed.
    uint64_t receiveBindings(uint64_t minimum) {
        uint64_t bytes = 0;
        FakePeer::Frame frame;
        const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        auto lastBindings = std::chrono::steady_clock::now();
        while (bytes < minimum ? std::chrono::steady_clock::now() < deadline : std::chrono::steady_clock::now() - lastBindings < QUIET)
            if (fakePeer->receiveFrame(frame, std::chrono::milliseconds(100))) {
                if (frame.m_messageType == MESSAGE_PARTIAL_BINDINGS) {
                    bytes += FRAME_HEADER_SIZE + frame.m_payload.size();
                    lastBindings = std::chrono::steady_clock::now();
                }
                else if (frame.m_messageType == MESSAGE_HEARTBEAT)
                    sendHeartbeat();
            }
        return bytes;
    }

    static constexpr std::chrono::milliseconds QUIET{ 500 };

    // The time is taken before the send: the server may read the frame and
    // take its own time before this thread returns from the send.
    void sendHeartbeat() {
        lastSent = std::chrono::steady_clock::now();
        fakePeer->startFrame(0, MESSAGE_HEARTBEAT);
        fakePeer->sendFrame();
    }

    std::chrono::steady_clock::time_point lastSent;

    void sendCredit(uint64_t queryID, uint32_t conjunctIndex, uint64_t bytes) {
        MessageWriter& writer = fakePeer->startFrame(queryID, MESSAGE_CREDIT);
        writer.writeUInt32(conjunctIndex);
        writer.writeUInt64(bytes);
        fakePeer->sendFrame();
    }

};

TEST_F(FlowControlConcurrentTest, ASenderWaitsForCreditInsteadOfFillingTheReceiver) {
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    fakePeer = std::make_unique<FakePeer>(port);
    ASSERT_TRUE(fakePeer->sendNodeID(1, 2));
    ASSERT_TRUE(nodeServer.waitForReady());
    const uint64_t queryID = (static_cast<uint64_t>(1) << 32) | 1;
    fakePeer->sendPlan(queryID, "SELECT ?x ?z WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z }");
    // Without credit the node sends what one ring of the receiver can take
    // however it wrapped, and then waits; it neither fails nor stops.
    const uint64_t first = receiveBindings(WINDOW_SENT);
    EXPECT_GE(first, WINDOW_SENT);
    EXPECT_LE(first, CREDIT_LIMIT);
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    // Credit for all of it: as much again comes.
    sendCredit(queryID, 1, first);
    const uint64_t second = receiveBindings(WINDOW_SENT);
    EXPECT_GE(second, WINDOW_SENT);
    EXPECT_LE(second, CREDIT_LIMIT);
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    // More credit than was sent is a fault of the peer.
    sendCredit(queryID, 1, 2 * CREDIT_LIMIT + second);
    EXPECT_NE("", listener.waitForEvent("error: Node 1 gave back more credit"));
}

// A node takes a message into an evaluation of its own and gives its credit
// back then, in batches, even while the evaluation waits for credit of its
// own; but it runs or keeps waiting only so many evaluations of one
// conjunct, and leaves the further messages, and their credit, in the ring:
// what a sender can make a receiver take on stays bounded.
TEST_F(FlowControlConcurrentTest, AReceiverTakesOnABoundedNumberOfEvaluationsAndGivesTheirCreditBack) {
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    connectFakePeer();
    const uint64_t queryID = (static_cast<uint64_t>(1) << 32) | 1;
    // Positions: ?b 0, ?z 1, then the constants and ?x, ?y.
    fakePeer->sendPlan(queryID, "SELECT ?b ?z WHERE { <http://e/s0> <http://e/p> ?b . ?x <http://e/p> ?y . ?y <http://e/p> ?z }");
    // The plan's evaluation sends "Partial bindings" for conjunct 2 until
    // their credit runs out, and waits.
    const uint64_t flood = receiveBindings(WINDOW_SENT);
    EXPECT_GE(flood, WINDOW_SENT);
    // Messages for conjunct 1, each with a long value of ?b: every
    // evaluation of one waits for credit for conjunct 2 at once.
    const uint32_t numberOfMessages = 24;
    const std::string value = "http://e/" + std::string(8000, 'b');
    const uint8_t bothNodes[2] = { 0x03, 0 };
    uint64_t frameLength = 0;
    for (uint32_t index = 0; index < numberOfMessages; ++index) {
        MessageWriter& writer = fakePeer->startFrame(queryID, MESSAGE_PARTIAL_BINDINGS);
        writer.writeUInt32(1);
        writer.writeUInt32(END_OF_LIST_MARKER);
        writer.writeUInt32(0);
        writer.writeByte(D_IRI_REFERENCE);
        writer.writeString(value.c_str(), value.size());
        writer.writeBytes(bothNodes, 2);
        writer.writeUInt32(END_OF_LIST_MARKER);
        frameLength = fakePeer->sendFrame();
    }
    ASSERT_LE(numberOfMessages * frameLength, CREDIT_LIMIT);
    // Credit comes back until a batch has (within the wait limit), and then
    // no more for QUIET, which only shows that no more comes.
    uint64_t returned = 0;
    FakePeer::Frame frame;
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    auto lastCredit = std::chrono::steady_clock::now();
    while (returned < CREDIT_RETURN_THRESHOLD ? std::chrono::steady_clock::now() < deadline : std::chrono::steady_clock::now() - lastCredit < QUIET)
        if (fakePeer->receiveFrame(frame, std::chrono::milliseconds(100))) {
            if (frame.m_messageType == MESSAGE_CREDIT) {
                uint32_t conjunctIndex;
                uint64_t bytes;
                std::memcpy(&conjunctIndex, frame.m_payload.data(), 4);
                std::memcpy(&bytes, frame.m_payload.data() + 8, 8);
                EXPECT_EQ(1u, conjunctIndex);
                returned += bytes;
                lastCredit = std::chrono::steady_clock::now();
            }
            else if (frame.m_messageType == MESSAGE_HEARTBEAT)
                sendHeartbeat();
        }
    // Batches of whole frames came back while the evaluations wait, for at
    // most as many messages as one conjunct may have evaluations.
    EXPECT_GE(returned, CREDIT_RETURN_THRESHOLD);
    EXPECT_EQ(0u, returned % frameLength);
    EXPECT_LE(returned, QueryInfo::MINIMUM_EVALUATION_LIMIT * frameLength);
    EXPECT_LT(returned, numberOfMessages * frameLength);
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
}

// One worker thread: an evaluation that waits for credit leaves the
// worker free, so that the work of another query is done meanwhile, and
// it goes on from where it stopped once credit comes.
class OneWorkerFlowControlConcurrentTest : public FlowControlConcurrentTest {

protected:

    OneWorkerFlowControlConcurrentTest() : FlowControlConcurrentTest(1) {
    }

};

TEST_F(OneWorkerFlowControlConcurrentTest, AnEvaluationThatWaitsForCreditLeavesTheWorkerToOtherQueries) {
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    connectFakePeer();
    const uint64_t waitingQueryID = (static_cast<uint64_t>(1) << 32) | 1;
    fakePeer->sendPlan(waitingQueryID, "SELECT ?x ?z WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z }");
    const uint64_t first = receiveBindings(WINDOW_SENT);
    EXPECT_GE(first, WINDOW_SENT);
    EXPECT_LE(first, CREDIT_LIMIT);
    // The first query waits for credit; a second one is answered meanwhile.
    const uint64_t otherQueryID = (static_cast<uint64_t>(1) << 32) | 2;
    fakePeer->sendPlan(otherQueryID, "SELECT ?x WHERE { ?x <http://e/p> <http://e/o5> }");
    FakePeer::Frame frame;
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_ANSWER, frame));
    EXPECT_EQ(otherQueryID, frame.m_queryID);
    EXPECT_EQ(std::string("\x01http://e/s5\0", 13), std::string(frame.m_payload.begin(), frame.m_payload.end()));
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_FINISHED, frame));
    EXPECT_EQ(otherQueryID, frame.m_queryID);
    uint64_t count;
    std::memcpy(&count, frame.m_payload.data(), 8);
    EXPECT_EQ(1u, count);
    // Credit: the first query goes on.
    sendCredit(waitingQueryID, 1, first);
    const uint64_t second = receiveBindings(WINDOW_SENT);
    EXPECT_GE(second, WINDOW_SENT);
    EXPECT_LE(second, CREDIT_LIMIT);
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
}

// The peer timeout is 5 s: long enough that the test's own threads, however
// slow the machine, keep a live peer alive, and short enough to wait for.
TEST_F(FlowControlConcurrentTest, APeerThatSendsNothingStopsTheServerInTime) {
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT, 5000));
    fakePeer = std::make_unique<FakePeer>(port);
    ASSERT_TRUE(fakePeer->sendNodeID(1, 2));
    ASSERT_TRUE(nodeServer.waitForReady());
    // While the peer sends heartbeats (every 100 ms, on a thread of its
    // own), the server runs; it sends its own meanwhile.
    std::atomic<bool> beating(true);
    std::thread heart([&]() {
        while (beating.load()) {
            sendHeartbeat();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    FakePeer::Frame frame;
    int heartbeats = 0;
    const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
    while (heartbeats < 5 && std::chrono::steady_clock::now() < deadline)
        if (fakePeer->receiveFrame(frame, std::chrono::milliseconds(100)) && frame.m_messageType == MESSAGE_HEARTBEAT && frame.m_queryID == 0)
            ++heartbeats;
    EXPECT_EQ(5, heartbeats);
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    beating.store(false);
    heart.join();
    // A frozen peer: nothing more arrives from it. The server says so once
    // the limit has passed since the last byte arrived.
    EXPECT_EQ("error: Node server '1' has stopped answering: nothing has arrived from it for 5000 ms (the limit is the shell variable node-server-peer-timeout).",
              listener.waitForEvent("error: Node server '1' has stopped answering"));
    EXPECT_GE(std::chrono::steady_clock::now() - lastSent, std::chrono::milliseconds(5000));
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
}

// ---- The conjunct and origin checks, driven by a fake node 1

const char* const CHAIN_QUERY = "SELECT ?x ?z WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z }";

// Positions of the chain query: ?x 0, ?z 1, <http://e/p> 2, ?y 3.
class FakePeerTest : public NodeZeroWithFakePeer {

protected:

    // Node 0 holds a->b and c->d; b and the answer's origin live at node 1.
    FakePeerTest() : NodeZeroWithFakePeer("ex:a ex:p ex:b .\nex:c ex:p ex:d .\n", "@prefix ex: <http://e/> .\nex:p 0 1 .\nex:a 0 .\nex:b 0 1 .\nex:c 0 1 .\nex:d 0 .\n") {
        EXPECT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    }

    // A "Partial bindings" for conjunct 1: ?x and ?y bound, with rows.
    void sendPartialBindingsForConjunct1(uint64_t queryID, const char* x, const char* y) {
        MessageWriter& writer = fakePeer->startFrame(queryID, MESSAGE_PARTIAL_BINDINGS);
        const uint8_t bothNodes[2] = { 0x03, 0 };
        writer.writeUInt32(1);
        writer.writeUInt32(2);
        writer.writeBytes(bothNodes, 2);
        writer.writeUInt32(END_OF_LIST_MARKER);
        for (const auto& value : { std::make_pair(0u, x), std::make_pair(3u, y) }) {
            writer.writeUInt32(value.first);
            writer.writeByte(D_IRI_REFERENCE);
            writer.writeString(value.second, std::strlen(value.second));
            writer.writeBytes(bothNodes, 2);
        }
        writer.writeUInt32(END_OF_LIST_MARKER);
        fakePeer->sendFrame();
    }

};

TEST_F(FakePeerTest, AConjunctEndsOnlyWhenTheBindingsItWasPromisedHaveBeenProcessed) {
    connectFakePeer();
    const uint64_t queryID = (static_cast<uint64_t>(1) << 32) | 1;
    fakePeer->sendPlan(queryID, CHAIN_QUERY);
    // Node 0 matched a->b, and b may continue at node 1 (and at node 0).
    FakePeer::Frame frame;
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_PARTIAL_BINDINGS, frame));
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_CONJUNCT_FINISHED, frame));
    uint64_t count;
    uint32_t conjunctIndex;
    std::memcpy(&count, frame.m_payload.data(), 8);
    std::memcpy(&conjunctIndex, frame.m_payload.data() + 8, 4);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(1u, conjunctIndex);
    // The count arrives before the binding it counts: not finished yet.
    fakePeer->sendConjunctFinished(queryID, 1, 1);
    EXPECT_FALSE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_FINISHED, frame, std::chrono::milliseconds(500)));
    sendPartialBindingsForConjunct1(queryID, "http://e/z", "http://e/c");
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_ANSWER, frame));
    EXPECT_EQ(std::string("\x01http://e/z\0\x01http://e/d\0", 24), std::string(frame.m_payload.begin(), frame.m_payload.end()));
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_FINISHED, frame));
    std::memcpy(&count, frame.m_payload.data(), 8);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
}

TEST_F(FakePeerTest, TheOriginCompletesOnlyWhenEveryNodeHasAnnouncedItsEnd) {
    connectFakePeer();
    RecordingQueryListener queryListener;
    nodeServer.answerQuery(CHAIN_QUERY, std::strlen(CHAIN_QUERY), queryListener);
    FakePeer::Frame frame;
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_PLAN, frame));
    EXPECT_EQ(std::string(CHAIN_QUERY) + '\0', std::string(frame.m_payload.begin(), frame.m_payload.end()));
    const uint64_t queryID = frame.m_queryID;
    EXPECT_EQ(1u, queryID);
    // Node 1 sent no bindings for conjunct 1 and finished it: the query
    // waits for node 1's end, which comes after its one answer.
    fakePeer->sendConjunctFinished(queryID, 1, 0);
    MessageWriter& answer = fakePeer->startFrame(queryID, MESSAGE_QUERY_ANSWER);
    answer.writeByte(D_IRI_REFERENCE);
    answer.writeString("http://e/q", 10);
    answer.writeByte(D_XSD_STRING);
    answer.writeString("last", 4);
    fakePeer->sendFrame();
    EXPECT_FALSE(queryListener.waitForEnd(std::chrono::milliseconds(500)));
    MessageWriter& finished = fakePeer->startFrame(queryID, MESSAGE_QUERY_FINISHED);
    finished.writeUInt64(1);
    fakePeer->sendFrame();
    ASSERT_TRUE(queryListener.waitForEnd());
    EXPECT_EQ(1u, queryListener.getCompletions());
    EXPECT_EQ((Answers{ { "ex:q \"last\"", 1 } }), queryListener.getAnswers());
}

TEST_F(FakePeerTest, AStopInterruptsAQueryThatCannotFinish) {
    connectFakePeer();
    RecordingQueryListener queryListener;
    nodeServer.answerQuery(CHAIN_QUERY, std::strlen(CHAIN_QUERY), queryListener);
    EXPECT_FALSE(queryListener.waitForEnd(std::chrono::milliseconds(300)));
    EXPECT_TRUE(nodeServer.stopServer());
    EXPECT_EQ(1u, queryListener.getInterruptions());
    EXPECT_EQ(0u, queryListener.getCompletions());
}

// A peer's reason for stopping is its own text: printed on one line, with
// every control character escaped, so that it cannot forge a line of this
// node's output, and cut when it is long. The stop is the peer's: this node
// stops with it, and reports no error of its own.
TEST_F(FakePeerTest, APeersReasonForStoppingIsPrintedOnOneLineEscapedAndCut) {
    connectFakePeer();
    const std::string forged = "x\nQuery evaluation took 1 ms and it returned 67 answers.\n\x1b[2J";
    fakePeer->startFrame(0, MESSAGE_STOPPING).writeString(forged.data(), forged.size());
    fakePeer->sendFrame();
    EXPECT_EQ("stopped by 1: x\\nQuery evaluation took 1 ms and it returned 67 answers.\\n\\x1B[2J", listener.waitForEvent("stopped by"));
    ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    EXPECT_EQ("finishing", listener.getEvents().back());
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    connectFakePeer();
    const std::string longReason(3000, 'a');
    fakePeer->startFrame(0, MESSAGE_STOPPING).writeString(longReason.data(), longReason.size());
    fakePeer->sendFrame();
    EXPECT_EQ("stopped by 1: " + std::string(1000, 'a') + "... (2000 more bytes)", listener.waitForEvent("stopped by 1: a"));
    ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
}

// A node whose budget cannot pay for what a frame needs fails the query,
// not the set-up, and tells the origin what ran out below "Memory
// exhausted.", on lines of their own; the origin ends the query with a
// shortage that names the node, and each line of a peer's reason is printed
// as a line of its own, escaped.
TEST_F(FakePeerTest, AShortageFailsTheQueryAndTheOriginHearsWhatRanOut) {
    connectFakePeer();
    const uint64_t queryID = (static_cast<uint64_t>(1) << 32) | 1;
    fakePeer->sendPlan(queryID, CHAIN_QUERY);
    FakePeer::Frame frame;
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_CONJUNCT_FINISHED, frame));
    {
        // Node 0 has done what the plan asked; its ring for the bindings of
        // conjunct 1 from node 1 is made for the first of them, which the
        // budget cannot pay for.
        ProcessBudgetSqueeze squeeze(0);
        sendPartialBindingsForConjunct1(queryID, "http://e/z", "http://e/c");
        ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_FAILED, frame));
    }
    const std::string text(reinterpret_cast<const char*>(frame.m_payload.data()), ::strnlen(reinterpret_cast<const char*>(frame.m_payload.data()), frame.m_payload.size()));
    const std::string ranOut = "Memory exhausted.\nThe ring of 'Partial bindings' for conjunct 1 from node server '1' of query 4294967297 cannot take ";
    EXPECT_EQ(0u, text.find(ranOut)) << text;
    EXPECT_NE(std::string::npos, text.find(" bytes, as the memory that the process may use (")) << text;
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    // Node 0 as the origin: node 1 tells of a shortage, and of a failure of
    // two lines.
    for (const auto& [reason, message, causes] : {
            std::make_tuple(std::string("Memory exhausted.\nThe work buffer from node server '0' of 10485760 bytes holds 4096 of them and cannot grow."), std::string("Memory exhausted."),
                std::vector<std::string>{ "Query 1 failed at node server '1': The work buffer from node server '0' of 10485760 bytes holds 4096 of them and cannot grow." }),
            std::make_tuple(std::string("first\nsecond\x1b"), std::string("Query 2 failed at node server '1': first"), std::vector<std::string>{ "second\\x1B" }) }) {
        RecordingQueryListener queryListener;
        nodeServer.answerQuery(CHAIN_QUERY, std::strlen(CHAIN_QUERY), queryListener);
        ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_PLAN, frame));
        fakePeer->startFrame(frame.m_queryID, MESSAGE_QUERY_FAILED).writeString(reason.data(), reason.size());
        fakePeer->sendFrame();
        ASSERT_TRUE(queryListener.waitForEnd());
        EXPECT_EQ(std::vector<std::string>{ message }, queryListener.getFailures());
        EXPECT_EQ(std::vector<std::vector<std::string>>{ causes }, queryListener.getFailureCauses());
    }
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
}

// Node 0 of three, with fake nodes 1 and 2: a frame of node 2's query that
// node 1 sends before node 2's plan comes, and that the budget cannot pay
// to hold, fails that query when its plan comes, with what ran out.
TEST(EarlyFrameShortageTest, AFrameThatCameBeforeItsPlanAndCouldNotBeHeldFailsTheQueryWithWhatRanOut) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore("ex:a ex:p ex:b .\n");
    RecordingListener listener;
    NodeServer nodeServer(1, 3, 0, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", port));
    loadOwnOccurrences(nodeServer, *dataStore);
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    FakePeer node1(port);
    ASSERT_TRUE(node1.sendNodeID(1, 3));
    FakePeer node2(port);
    ASSERT_TRUE(node2.sendNodeID(2, 3));
    ASSERT_TRUE(nodeServer.waitForReady());
    const std::string text = "SELECT ?x WHERE { ?x <http://e/p> ?y }";
    std::string reason;
    // The fake nodes write their frames in the page of their writers that
    // a frame begun now commits, which the squeeze leaves them.
    for (FakePeer* fakePeer : { &node1, &node2 })
        fakePeer->startFrame(0, MESSAGE_HEARTBEAT);
    {
        ProcessBudgetSqueeze squeeze(0);
        MessageWriter& early = node1.startFrame((static_cast<uint64_t>(2) << 32) | 1, MESSAGE_PARTIAL_BINDINGS);
        early.writeUInt32(1);
        early.writeUInt32(END_OF_LIST_MARKER);
        early.writeUInt32(END_OF_LIST_MARKER);
        node1.sendFrame();
        // Node 0 reads node 1's frames in order: once it has answered node
        // 1's own plan (it has no memory for it either), it has dealt with
        // the early frame.
        node1.sendPlan((static_cast<uint64_t>(1) << 32) | 1, text);
        FakePeer::Frame frame;
        ASSERT_TRUE(node1.receiveFrameOfType(MESSAGE_QUERY_FAILED, frame));
        node2.sendPlan((static_cast<uint64_t>(2) << 32) | 1, text);
        ASSERT_TRUE(node2.receiveFrameOfType(MESSAGE_QUERY_FAILED, frame));
        reason.assign(reinterpret_cast<const char*>(frame.m_payload.data()), ::strnlen(reinterpret_cast<const char*>(frame.m_payload.data()), frame.m_payload.size()));
    }
    EXPECT_EQ(0u, reason.find("Memory exhausted.\nA 'Partial bindings' message of 12 bytes from node server '1' that came before the plan could not be held, as the memory that the process may use (")) << reason;
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
}

// The parser's words about a plan that a peer sent come with the error,
// printed as escaped as the peer's reason (they may quote the peer's text).
TEST_F(FakePeerTest, APlanThatCannotBeReadIsReportedWithTheParsersWords) {
    connectFakePeer();
    fakePeer->sendPlan((static_cast<uint64_t>(1) << 32) | 1, "SELECT ?x WHERE { ?x undeclared:p ?y }");
    EXPECT_EQ("error: The plan of query 4294967297 that node server '1' sent cannot be read.", listener.waitForEvent("error"));
    EXPECT_EQ("cause: Line 1, column 35: The prefix name in the local IRI 'undeclared:p' has not been bound.", listener.waitForEvent("cause"));
    ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
}

// A peer that goes away is named: an orderly close, and a reset.
TEST_F(FakePeerTest, APeerThatClosesOrResetsItsConnectionIsNamed) {
    connectFakePeer();
    fakePeer->finish();
    EXPECT_EQ("closed: 1", listener.waitForEvent("closed"));
    ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    connectFakePeer();
    fakePeer->reset();
    EXPECT_EQ("error: The connection to node server '1' was reset.", listener.waitForEvent("error"));
    ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
}

// A frame that breaks the protocol stops the server with a message that
// names the sender, as a node that goes away does; a query in progress ends
// with "Query interrupted." (unless a valid frame before the bad one had
// completed it), and the process goes on. Before the frames of
// a case, the fake peer (node 1) sends the chain query's plan, or node 0
// starts the chain query as its query 1.
enum class CaseStart : uint8_t {
    NOTHING,
    PLAN_FROM_PEER,
    // A chain of three patterns: its conjunct 2 waits for node 1's end of
    // it, which never comes, so the query cannot end at node 0 between the
    // frames of the case.
    LONGER_PLAN_FROM_PEER,
    QUERY_HERE
};

const char* const LONGER_CHAIN_QUERY = "SELECT ?x ?w WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z . ?z <http://e/p> ?w }";

struct SentFrame {
    uint64_t queryID;
    uint32_t messageType;
    std::string payload;
};

struct BadFrameCase {
    const char* name;
    CaseStart start;
    std::vector<SentFrame> frames;
    const char* message;
    // The first frame is a whole, valid end of the query: the query may
    // have completed before the frame that breaks the protocol is read.
    bool mayCompleteFirst = false;
};

const uint64_t QUERY_OF_NODE_1 = (static_cast<uint64_t>(1) << 32) | 1;
const uint64_t QUERY_OF_NODE_0 = 1;

// The bytes of the words, in the host's order, as the protocol has them.
std::string words(std::initializer_list<uint32_t> values) {
    std::string bytes;
    for (const uint32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
    return bytes;
}

std::string count(uint64_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Answer terms: an IRI each.
std::string iris(std::initializer_list<const char*> values) {
    std::string bytes;
    for (const char* value : values)
        bytes += static_cast<char>(D_IRI_REFERENCE) + std::string(value) + '\0';
    return bytes;
}

const std::string CHAIN_PLAN = std::string(CHAIN_QUERY) + '\0';

const BadFrameCase BAD_FRAME_CASES[] = {
    { "origin beyond the nodes", CaseStart::NOTHING, { { (static_cast<uint64_t>(5) << 32) | 1, MESSAGE_PARTIAL_BINDINGS, words({ 1, END_OF_LIST_MARKER, END_OF_LIST_MARKER }) } },
        "Node 1 sent a message for query 21474836481, whose origin 5 is not a node of this set-up." },
    { "plan from a node that is not the origin", CaseStart::NOTHING, { { 7, MESSAGE_QUERY_PLAN, CHAIN_PLAN } },
        "Node 1 sent a message of type 1 for query 7, which that node cannot send to this node." },
    { "answer to a node that is not the origin", CaseStart::NOTHING, { { QUERY_OF_NODE_1, MESSAGE_QUERY_ANSWER, words({ 0 }) } },
        "Node 1 sent a message of type 4 for query 4294967297, which that node cannot send to this node." },
    { "unknown message type", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, 10, "" } },
        "Node 1 sent a message of type 10, which the protocol does not have." },
    { "conjunct beyond the query", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_PARTIAL_BINDINGS, words({ 99, END_OF_LIST_MARKER, END_OF_LIST_MARKER }) } },
        "Node 1 sent a message for query 4294967297 with a conjunct index that the query does not have." },
    { "bindings for conjunct 0 from a peer", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_PARTIAL_BINDINGS, words({ 0, END_OF_LIST_MARKER, END_OF_LIST_MARKER }) } },
        "Node 1 sent a message for query 4294967297 with a conjunct index that the query does not have." },
    { "row of a position beyond the query", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_PARTIAL_BINDINGS, words({ 1, 50, 0, END_OF_LIST_MARKER, END_OF_LIST_MARKER }) } },
        "Node 1 sent a message for query 4294967297 with a position that the query does not have." },
    { "value for a constant", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_PARTIAL_BINDINGS, words({ 1, END_OF_LIST_MARKER, 2, 0x01 }) } },
        "Node 1 sent a message for query 4294967297 with a value for a position that is not a variable of the query." },
    { "value of an unknown datatype", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_PARTIAL_BINDINGS, words({ 1, END_OF_LIST_MARKER, 0, 0xC8 }) } },
        "Node 1 sent a message for query 4294967297 with an unknown datatype." },
    { "row cut short", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_PARTIAL_BINDINGS, words({ 1, 2 }) } },
        "Node 1 sent a 'Partial bindings' message for query 4294967297 that ends before its content does." },
    { "announced end of conjunct 0", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_CONJUNCT_FINISHED, count(0) + words({ 0 }) } },
        "Node 1 announced the end of conjunct 0 of query 4294967297, which the query does not have." },
    { "second end of a conjunct", CaseStart::LONGER_PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_CONJUNCT_FINISHED, count(0) + words({ 1 }) }, { QUERY_OF_NODE_1, MESSAGE_CONJUNCT_FINISHED, count(0) + words({ 1 }) } },
        "Node 1 announced the end of conjunct 1 of query 4294967297 a second time." },
    { "second plan", CaseStart::PLAN_FROM_PEER, { { QUERY_OF_NODE_1, MESSAGE_QUERY_PLAN, CHAIN_PLAN } },
        "The plan for this query has already been loaded." },
    // The chain query's answers have two terms.
    { "answer of one term", CaseStart::QUERY_HERE, { { QUERY_OF_NODE_0, MESSAGE_QUERY_ANSWER, iris({ "http://e/a" }) } },
        "Node 1 sent an answer of query 1 that does not hold the query's 2 terms." },
    { "answer of seven terms", CaseStart::QUERY_HERE, { { QUERY_OF_NODE_0, MESSAGE_QUERY_ANSWER, iris({ "http://e/a", "http://e/b", "http://e/c", "http://e/d", "http://e/e", "http://e/f", "http://e/g" }) } },
        "Node 1 sent an answer of query 1 that holds more than the query's 2 terms." },
    { "more answers than announced", CaseStart::QUERY_HERE, { { QUERY_OF_NODE_0, MESSAGE_QUERY_ANSWER, iris({ "http://e/a", "http://e/b" }) }, { QUERY_OF_NODE_0, MESSAGE_QUERY_FINISHED, count(0) } },
        "Node 1 announced the end of query 1 with an answer count of 0, but it sent 1." },
    { "fewer answers than announced", CaseStart::QUERY_HERE, { { QUERY_OF_NODE_0, MESSAGE_QUERY_FINISHED, count(1) } },
        "Node 1 announced the end of query 1 with an answer count of 1, but it sent 0." },
    { "answer after the announced end", CaseStart::QUERY_HERE, { { QUERY_OF_NODE_0, MESSAGE_QUERY_FINISHED, count(0) }, { QUERY_OF_NODE_0, MESSAGE_QUERY_ANSWER, iris({ "http://e/a", "http://e/b" }) } },
        "Node 1 sent an answer of query 1 after it had announced the end of the query.", true },
    { "second end of a query", CaseStart::QUERY_HERE, { { QUERY_OF_NODE_0, MESSAGE_QUERY_FINISHED, count(0) }, { QUERY_OF_NODE_0, MESSAGE_QUERY_FINISHED, count(0) } },
        "Node 1 announced the end of query 1 a second time.", true },
};

class BadFrameTest : public FakePeerTest, public ::testing::WithParamInterface<BadFrameCase> {
};

TEST_P(BadFrameTest, StopsTheServerWithAMessageThatNamesTheSender) {
    const BadFrameCase& badFrame = GetParam();
    connectFakePeer();
    RecordingQueryListener queryListener;
    if (badFrame.start == CaseStart::PLAN_FROM_PEER)
        fakePeer->sendPlan(QUERY_OF_NODE_1, CHAIN_QUERY);
    else if (badFrame.start == CaseStart::LONGER_PLAN_FROM_PEER)
        fakePeer->sendPlan(QUERY_OF_NODE_1, LONGER_CHAIN_QUERY);
    else if (badFrame.start == CaseStart::QUERY_HERE) {
        nodeServer.answerQuery(CHAIN_QUERY, std::strlen(CHAIN_QUERY), queryListener);
        FakePeer::Frame frame;
        ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_PLAN, frame));
        ASSERT_EQ(QUERY_OF_NODE_0, frame.m_queryID);
    }
    for (const SentFrame& sentFrame : badFrame.frames) {
        fakePeer->startFrame(sentFrame.queryID, sentFrame.messageType).writeBytes(sentFrame.payload.data(), sentFrame.payload.size());
        fakePeer->sendFrame();
    }
    EXPECT_EQ(std::string("error: ") + badFrame.message, listener.waitForEvent("error"));
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    if (badFrame.start == CaseStart::QUERY_HERE) {
        EXPECT_TRUE(queryListener.waitForEnd());
        if (badFrame.mayCompleteFirst)
            EXPECT_EQ(1u, queryListener.getInterruptions() + queryListener.getCompletions());
        else {
            EXPECT_EQ(1u, queryListener.getInterruptions());
            EXPECT_EQ(0u, queryListener.getCompletions());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrameTest, ::testing::ValuesIn(BAD_FRAME_CASES), [](const ::testing::TestParamInfo<BadFrameCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_F(FakePeerTest, AFrameOfAQueryThatNoLongerExistsIsDropped) {
    connectFakePeer();
    // Query 5 of node 0 was never started there.
    fakePeer->sendConjunctFinished(5, 1, 0);
    fakePeer->sendPlan(QUERY_OF_NODE_1, "SELECT ?x WHERE { ?x <http://e/p> <http://e/b> }");
    FakePeer::Frame frame;
    ASSERT_TRUE(fakePeer->receiveFrameOfType(MESSAGE_QUERY_ANSWER, frame));
    EXPECT_EQ(std::string("\x01http://e/a\0", 12), std::string(frame.m_payload.begin(), frame.m_payload.end()));
    EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
}

// A header is held to its type's longest payload whether the frame would be
// kept or dropped: one header announcing 4 GiB for a query that is dropped
// here ends the connection at once with the reason, not after the peer
// timeout, which the test sets far beyond its waits.
TEST_F(FakePeerTest, AFrameLongerThanItsTypeAllowsEndsTheConnectionAtOnce) {
    ASSERT_TRUE(nodeServer.stopServer());
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT, 3600000));
    connectFakePeer();
    const FrameHeader header{ 424242, MESSAGE_PARTIAL_BINDINGS, 0xFFFFFFFF };
    uint8_t bytes[FRAME_HEADER_SIZE + 4] = { };
    header.encode(bytes);
    bytes[FRAME_HEADER_SIZE] = 1;
    fakePeer->sendBytes(bytes, sizeof(bytes));
    EXPECT_EQ("error: Node 1 sent a 'Partial bindings' message with a payload of 4294967295 bytes, which that type cannot have: it has at most 10485744 bytes.", listener.waitForEvent("error"));
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    EXPECT_TRUE(fakePeer->waitForClose());
}

// The peer timeout counts whole frames: a peer that sends a frame, or its
// heartbeats, a byte at a time has stopped answering once a frame has not
// arrived whole within the peer timeout of its first byte, however often
// its bytes come, whether the node keeps the frame or drops it. The bytes
// come every 50 ms (a heartbeat every 100 ms), so that each frame takes
// longer than the peer timeout of 1 s: a long one more than an hour.
struct TrickleCase {
    const char* name;
    bool heartbeats;
    uint64_t queryID;       // of the frame trickled
};

const TrickleCase TRICKLE_CASES[] = {
    // Query 424242 of node 0 was never started there: its frames are dropped.
    { "a frame that is dropped", false, 424242 },
    { "a frame that is kept", false, QUERY_OF_NODE_1 },
    { "heartbeats", true, 0 },
};

class TrickleTest : public FakePeerTest, public ::testing::WithParamInterface<TrickleCase> {
};

TEST_P(TrickleTest, IsAPeerThatHasStoppedAnswering) {
    const TrickleCase& trickleCase = GetParam();
    ASSERT_TRUE(nodeServer.stopServer());
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT, 1000));
    connectFakePeer();
    std::vector<uint8_t> bytes;
    if (trickleCase.heartbeats) {
        uint8_t heartbeat[FRAME_HEADER_SIZE];
        FrameHeader{ 0, MESSAGE_HEARTBEAT, 0 }.encode(heartbeat);
        for (int index = 0; index < 1000; ++index)
            bytes.insert(bytes.end(), heartbeat, heartbeat + sizeof(heartbeat));
    }
    else {
        // The plan is whole at once; the bindings for conjunct 1 are not.
        if (trickleCase.queryID == QUERY_OF_NODE_1)
            fakePeer->sendPlan(QUERY_OF_NODE_1, CHAIN_QUERY);
        bytes.resize(FRAME_HEADER_SIZE + 100000);
        FrameHeader{ trickleCase.queryID, MESSAGE_PARTIAL_BINDINGS, 100000 }.encode(bytes.data());
        bytes[FRAME_HEADER_SIZE] = 1;
    }
    const std::chrono::milliseconds pause(trickleCase.heartbeats ? 100 : 50);
    const auto firstByte = std::chrono::steady_clock::now();
    std::atomic<bool> done(false);
    std::thread trickle([&]() {
        for (size_t index = 0; index < bytes.size() && !done.load() && fakePeer->sendBytes(&bytes[index], 1); ++index)
            std::this_thread::sleep_for(pause);
    });
    const std::string error = listener.waitForEvent("error", std::chrono::minutes(2));
    const auto errorTime = std::chrono::steady_clock::now();
    done.store(true);
    trickle.join();
    EXPECT_EQ("error: Node server '1' has stopped answering: a frame that began to arrive from it has not arrived whole within 1000 ms (the limit is the shell variable node-server-peer-timeout).", error);
    EXPECT_GE(errorTime - firstByte, std::chrono::milliseconds(1000));
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
}

INSTANTIATE_TEST_SUITE_P(Peers, TrickleTest, ::testing::ValuesIn(TRICKLE_CASES), [](const ::testing::TestParamInfo<TrickleCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Sending keeps the same rule: a peer that takes a long frame a kilobyte at
// a time, more slowly than the peer timeout allows for the whole frame, has
// stopped answering, though it takes bytes all the time and sends its
// heartbeats. Node 0 answers the fake origin with an 8 MB literal, which the
// kernel's buffers cannot all hold (the peer's receive buffer is small).
TEST(SlowReaderConcurrentTest, APeerThatTakesAFrameTooSlowlyHasStoppedAnswering) {
    const std::string literal = "\"" + std::string(8000000, 'x') + "\"";
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore("ex:a ex:v " + literal + " .\n");
    RecordingListener listener;
    NodeServer nodeServer(1, 2, 0, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", port));
    EXPECT_TRUE(nodeServer.setNodeInfo(1, "127.0.0.1", findFreePort()));
    loadOwnOccurrences(nodeServer, *dataStore);
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT, 3000));
    FakePeer fakePeer(port, "127.0.0.1", 4096);
    ASSERT_TRUE(fakePeer.sendNodeID(1, 2));
    ASSERT_TRUE(nodeServer.waitForReady());
    fakePeer.sendPlan(QUERY_OF_NODE_1, "SELECT ?v WHERE { ?a <http://e/v> ?v }");
    // From now on the heartbeats are all that the peer sends.
    std::atomic<bool> done(false);
    std::thread heart([&]() {
        uint8_t heartbeat[FRAME_HEADER_SIZE];
        FrameHeader{ 0, MESSAGE_HEARTBEAT, 0 }.encode(heartbeat);
        while (!done.load()) {
            (void)fakePeer.sendBytes(heartbeat, sizeof(heartbeat));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::thread reader([&]() {
        std::vector<uint8_t> buffer(1024);
        while (!done.load()) {
            (void)fakePeer.receiveSome(buffer.data(), buffer.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const std::string error = listener.waitForEvent("error", std::chrono::minutes(2));
    done.store(true);
    heart.join();
    reader.join();
    EXPECT_EQ("error: Node server '1' has stopped answering: its connection has not taken a frame whole within 3000 ms (the limit is the shell variable node-server-peer-timeout).", error);
    EXPECT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
}

// ---- Long values and long texts

// The answers as one text, each row with its count, for EXPECT_SAME_TEXT.
std::string answersText(const Answers& answers) {
    std::string text;
    for (const auto& [row, count] : answers)
        text += row + " x" + std::to_string(count) + "\n";
    return text;
}

// Node 0 holds ex:a with a long literal, node 1 ex:z with the same one; a
// value longer than a ring is carried whole, in an answer and in partial
// bindings, and a value longer than any message fails its query alone.
class LongValueConcurrentTest : public ::testing::Test {

protected:

    static std::string literal(size_t length) { return "\"" + std::string(length, 'x') + "\""; }

    static std::vector<std::string> parts(size_t length) {
        return { "ex:a ex:v " + literal(length) + " .\nex:b ex:w ex:c .\n", "ex:z ex:u " + literal(length) + " .\nex:c ex:w ex:d .\n" };
    }

    // After every case the set-up still answers.
    static void expectStillAnswering(TestCluster& cluster) {
        EXPECT_EQ((Answers{ { "ex:b ex:c", 1 }, { "ex:c ex:d", 1 } }), cluster.ask(0, "SELECT ?x ?y WHERE { ?x ex:w ?y }"));
        for (uint32_t nodeID = 0; nodeID < 2; ++nodeID)
            EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
    }

};

TEST_F(LongValueConcurrentTest, AValueLongerThanARingIsCarriedInAnAnswerAndInPartialBindings) {
    // Longer than an answer buffer (1 MiB) and than a ring of bindings (2 MiB).
    const size_t length = 2500000;
    TestCluster cluster(parts(length), "seq", 2);
    cluster.start();
    // The answer comes from node 1 to node 0.
    EXPECT_SAME_TEXT(answersText(cluster.ask(0, "SELECT ?w ?v WHERE { ?w ex:u ?v }")), answersText(Answers{ { "ex:z " + literal(length), 1 } }));
    // The literal goes from node 0 to node 1 for the second conjunct.
    EXPECT_EQ((Answers{ { "ex:a ex:z", 1 } }), cluster.ask(0, "SELECT ?a ?w WHERE { ?a ex:v ?v . ?w ex:u ?v }"));
    expectStillAnswering(cluster);
}

TEST_F(LongValueConcurrentTest, AValueLongerThanAnyMessageFailsItsQueryAloneWithItsLengthAndTheLimit) {
    const size_t length = 11000000;
    TestCluster cluster(parts(length), "seq", 2);
    cluster.start();
    EXPECT_EQ((std::vector<std::string>{ "Query 1 failed at node server '1': A value of 11000000 bytes is too long for a 'Query answer' message, which carries at most 10485744 bytes." }),
              cluster.askFailing(0, "SELECT ?v WHERE { ?w ex:u ?v }"));
    expectStillAnswering(cluster);
    EXPECT_EQ((std::vector<std::string>{ "Query 3 failed at node server '0': A value of 11000000 bytes is too long for a 'Partial bindings' message, which carries at most 10485744 bytes." }),
              cluster.askFailing(0, "SELECT ?a ?w WHERE { ?a ex:v ?v . ?w ex:u ?v }"));
    expectStillAnswering(cluster);
    // At the origin itself the value needs no message.
    EXPECT_EQ(1u, cluster.ask(0, "SELECT ?v WHERE { ?a ex:v ?v }").size());
    // A query that fails while others run from both nodes ends alone.
    const std::string failing = "PREFIX ex: <http://e/> SELECT ?v WHERE { ?w ex:u ?v }";
    const std::string chain = "PREFIX ex: <http://e/> SELECT ?x ?z WHERE { ?x ex:w ?y . ?y ex:w ?z }";
    RecordingQueryListener failingListener;
    std::vector<std::unique_ptr<RecordingQueryListener>> chainListeners;
    cluster.getNodeServer(0).answerQuery(failing.c_str(), failing.size(), failingListener);
    for (uint32_t round = 0; round < 4; ++round) {
        chainListeners.push_back(std::make_unique<RecordingQueryListener>());
        cluster.getNodeServer(round % 2).answerQuery(chain.c_str(), chain.size(), *chainListeners.back());
    }
    EXPECT_TRUE(failingListener.waitForEnd());
    EXPECT_EQ(1u, failingListener.getFailures().size());
    for (const auto& chainListener : chainListeners) {
        EXPECT_TRUE(chainListener->waitForEnd());
        EXPECT_EQ(1u, chainListener->getCompletions());
        EXPECT_EQ((Answers{ { "ex:b ex:d", 1 } }), chainListener->getAnswers());
    }
    expectStillAnswering(cluster);
}

TEST_F(LongValueConcurrentTest, AQueryTextTooLongForAPlanIsAQueryError) {
    TestCluster cluster(parts(10), "seq", 1);
    cluster.start();
    const std::string text = "SELECT ?x WHERE { ?x <http://e/w> ?y } # " + std::string(1100000, 'c');
    RecordingQueryListener listener;
    EXPECT_EQ("The query text of 1100041 bytes is longer than the 1048543 bytes that a node server can send to the other nodes.", messageOf([&]() {
        cluster.getNodeServer(0).answerQuery(text.c_str(), text.size(), listener);
    }));
    expectStillAnswering(cluster);
}

// ---- Distributed answers equal the answers of one store

const char* const CLUSTER_DATA[] = {
    "ex:alice ex:knows ex:bob .",
    "ex:bob ex:knows ex:carol .",
    "ex:carol ex:knows ex:dave .",
    "ex:dave ex:knows ex:alice .",
    "ex:eve ex:knows ex:bob .",
    "ex:bob ex:knows ex:eve .",
    "ex:alice ex:name \"Alice\" .",
    "ex:bob ex:name \"Bob \\\"B\\\"\" .",
    "ex:carol ex:name \"Carol\"@en .",
    "ex:dave ex:age 42 .",
    "ex:eve ex:age 42 .",
    "ex:alice a ex:Person .",
    "ex:bob a ex:Person .",
    "ex:carol a ex:Robot .",
    "ex:dave a ex:Person .",
    "ex:bob ex:worksFor ex:acme .",
    "ex:carol ex:worksFor ex:acme .",
    "ex:acme ex:locatedIn ex:paris .",
    "ex:paris ex:name \"Paris\\nFrance\" .",
    "ex:alice ex:likes ex:alice .",
    "ex:eve ex:likes ex:carol .",
};

const char* const CLUSTER_QUERIES[] = {
    "SELECT ?x ?y WHERE { ?x ex:knows ?y }",
    "SELECT ?x ?y ?z WHERE { ?x ex:knows ?y . ?y ex:knows ?z }",
    "SELECT ?x ?n WHERE { ?x ex:knows ?y . ?y ex:knows ?z . ?z ex:name ?n }",
    "SELECT ?x ?y ?n WHERE { ?x rdf:type ex:Person . ?x ex:knows ?y . ?x ex:name ?n }",
    "SELECT ?x ?n WHERE { ?x ex:worksFor ex:acme . ex:acme ex:locatedIn ?c . ?c ex:name ?n }",
    "SELECT ?z WHERE { ex:bob ex:knows ?y . ?y ex:knows ?z }",
    "SELECT ?x ?y WHERE { ?x rdf:type ex:Robot . ?y ex:age 42 }",
    "SELECT ?x WHERE { ?x ex:knows ex:nobody }",
    "SELECT ?x ?y WHERE { ?x ex:age 42 . ?x ex:knows ?y }",
    "SELECT ?p ?q ?r WHERE { ex:alice ?p ?o . ?o ?q ?r }",
    "SELECT ?x WHERE { ?x ex:likes ?x }",
    "SELECT ?y WHERE { ?x ex:name \"Bob \\\"B\\\"\" . ?x ex:knows ?y }",
    "SELECT ?x WHERE { ?x ex:name \"Carol\"@en }",
    "SELECT ?y WHERE { ?x ex:knows ?y . ?y rdf:type ex:Person }",
    "SELECT ?x WHERE { ?x ex:knows ?y . ?y ex:knows ?x }",
    "SELECT ?a ?b WHERE { ?a ex:knows ?b . ?b ex:knows ?c . ?c ex:knows ?d . ?d ex:knows ?a }",
    "SELECT ?n WHERE { ?x ex:worksFor ?w . ?w ex:locatedIn ?c . ?c ex:name ?n . ?y ex:knows ?x }",
};

class DistributedAnswersTest : public ::testing::TestWithParam<std::tuple<uint32_t, std::string>> {
};

TEST_P(DistributedAnswersTest, EqualTheAnswersOfOneStore) {
    const uint32_t numberOfNodes = std::get<0>(GetParam());
    std::string allData;
    std::vector<std::string> parts(numberOfNodes);
    // Triples are dealt out in turn, so joins cross the parts and one
    // subject's triples lie at several nodes.
    for (size_t index = 0; index < std::size(CLUSTER_DATA); ++index) {
        parts[index % numberOfNodes] += std::string(CLUSTER_DATA[index]) + "\n";
        allData += std::string(CLUSTER_DATA[index]) + "\n";
    }
    SingleStore singleStore(allData);
    TestCluster cluster(parts, std::get<1>(GetParam()).c_str(), numberOfNodes == 4 ? 1 : numberOfNodes);
    cluster.start();
    for (size_t index = 0; index < std::size(CLUSTER_QUERIES); ++index) {
        const uint32_t origin = static_cast<uint32_t>(index % numberOfNodes);
        SCOPED_TRACE(std::string(CLUSTER_QUERIES[index]) + " at node " + std::to_string(origin));
        EXPECT_EQ("no exception", messageOf([&]() { EXPECT_EQ(singleStore.ask(CLUSTER_QUERIES[index]), cluster.ask(origin, CLUSTER_QUERIES[index])); }));
    }
    for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID)
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
}

// On every store type of the build.
INSTANTIATE_TEST_SUITE_P(Nodes, DistributedAnswersTest, ::testing::Combine(::testing::Values(2u, 3u, 4u), ::testing::ValuesIn(getBuildStoreTypeNames())), [](const ::testing::TestParamInfo<std::tuple<uint32_t, std::string>>& info) {
    std::string name = std::to_string(std::get<0>(info.param)) + "_nodes_";
    for (const char c : std::get<1>(info.param))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Callers that wait while a server stops, several at once (the shell's
// start, set and occurrences wait so for a stop that a peer began), all
// return once it is idle, never while it still stops; a stop always ends.
// Node 0 of two, whose node 1 is a fake peer that closes while it runs.
TEST(NodeServerConcurrentTest, WaitsWhileAServerStopsAllEndOnceItIsIdle) {
    std::unique_ptr<DataStore> dataStore = newNoEqualityStore();
    RecordingListener listener;
    NodeServer node0(1, 2, 0, *dataStore, &listener, nullptr);
    const std::string port = findFreePort();
    EXPECT_TRUE(node0.setNodeInfo(0, "127.0.0.1", port));
    EXPECT_TRUE(node0.setNodeInfo(1, "127.0.0.1", findFreePort()));
    ASSERT_TRUE(node0.startServer(STARTUP_TIMEOUT));
    FakePeer node1(port);
    ASSERT_TRUE(node1.sendNodeID(1, 2));
    ASSERT_TRUE(node0.waitForReady());
    std::atomic<bool> sawStopping(false);
    std::vector<std::thread> waiters;
    for (int index = 0; index < 4; ++index)
        waiters.emplace_back([&]() {
            const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
            NodeServer::State state;
            while ((state = node0.waitWhileStopping()) != NodeServer::IDLE && std::chrono::steady_clock::now() < deadline)
                if (state == NodeServer::STOPPING)
                    sawStopping = true;
        });
    node1.close();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_FALSE(sawStopping.load());
    EXPECT_EQ(NodeServer::IDLE, node0.getState());
    EXPECT_EQ("finishing", listener.getEvents().back());
}

TEST(NodeServerConcurrentTest, QueriesFromEveryNodeAtOnceAllComplete) {
    std::string allData;
    std::vector<std::string> parts(3);
    for (size_t index = 0; index < std::size(CLUSTER_DATA); ++index) {
        parts[index % 3] += std::string(CLUSTER_DATA[index]) + "\n";
        allData += std::string(CLUSTER_DATA[index]) + "\n";
    }
    SingleStore singleStore(allData);
    const Answers expected = singleStore.ask(CLUSTER_QUERIES[15]);
    TestCluster cluster(parts, "seq", 3);
    cluster.start();
    std::vector<std::thread> threads;
    std::atomic<size_t> matching(0);
    for (uint32_t origin = 0; origin < 3; ++origin)
        threads.emplace_back([&, origin]() {
            for (int round = 0; round < 4; ++round)
                if (cluster.ask(origin, CLUSTER_QUERIES[15]) == expected)
                    ++matching;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(12u, matching.load());
}

// The process may use 48 MB in all, for every store, every buffer and every
// query of four nodes, as if the four shared one small container: a query
// of 150 patterns, whose partial matches go from every node to every other
// for every pattern, and then eight queries from every origin at once,
// each take only what their messages hold and answer as one store does.
TEST(NodeServerConcurrentTest, AQueryOfManyPatternsAndConcurrentQueriesRunInASmallBudget) {
    std::string allData;
    std::vector<std::string> parts(4);
    for (int index = 0; index < 24; ++index) {
        const std::string student = "ex:s" + std::to_string(index);
        const std::string triples = student + " a ex:Student .\n" + student + " ex:memberOf ex:d" + std::to_string(index % 3) + " .\n";
        parts[static_cast<size_t>(index) % 4] += triples;
        allData += triples;
    }
    std::string manyPatterns = "SELECT ?x ?d WHERE { ?x rdf:type ex:Student .";
    for (int index = 1; index < 150; ++index)
        manyPatterns += " ?x ex:memberOf ?d .";
    manyPatterns += " }";
    const char* const fewPatterns = "SELECT ?x ?y WHERE { ?x ex:memberOf ?d . ?y ex:memberOf ?d . ?y rdf:type ex:Student }";
    SingleStore singleStore(allData);
    const Answers manyExpected = singleStore.ask(manyPatterns);
    const Answers fewExpected = singleStore.ask(fewPatterns);
    ASSERT_EQ(24u, manyExpected.size());
    TestCluster cluster(parts, "seq", 2, nullptr, true);
    cluster.start();
    const ProcessBudgetSqueeze squeeze(48 * 1048576);
    EXPECT_EQ(manyExpected, cluster.ask(1, manyPatterns));
    std::vector<std::thread> threads;
    std::atomic<size_t> matching(0);
    for (uint32_t query = 0; query < 8; ++query)
        threads.emplace_back([&, query]() {
            if (cluster.ask(query % 4, fewPatterns) == fewExpected)
                ++matching;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(8u, matching.load());
    for (uint32_t nodeID = 0; nodeID < 4; ++nodeID)
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
}

// Two classes of 100 members each, dealt out over the nodes, every member of
// the first linked to one of the second. Said to occur everywhere, the
// cross product of the first two patterns goes from every node to every
// other, far more than one credit window for each query and receiver.
const char* const FLOOD_QUERY = "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B . ?x ex:r ?y }";

std::vector<std::string> makeFloodParts(uint32_t numberOfNodes, std::string& allData) {
    std::vector<std::string> parts(numberOfNodes);
    for (int index = 0; index < 100; ++index) {
        const std::string x = "ex:x" + std::to_string(index);
        const std::string y = "ex:y" + std::to_string(index);
        const std::string triples[] = { x + " a ex:A .\n", y + " a ex:B .\n", x + " ex:r ex:y" + std::to_string((index * 7) % 100) + " .\n" };
        for (size_t position = 0; position < std::size(triples); ++position) {
            parts[(static_cast<size_t>(index) + position) % numberOfNodes] += triples[position];
            allData += triples[position];
        }
    }
    return parts;
}

// Every node starts a query at the same moment, and each query floods every
// node. Each node is then both sender and receiver of several queries at
// once, with one worker thread: the work that returns one query's credit
// must not wait behind another query's wait for credit.
TEST(NodeServerConcurrentTest, QueriesThatFloodEveryNodeFromEveryOriginAtOnceAllComplete) {
    for (const uint32_t numberOfNodes : { 2u, 3u }) {
        SCOPED_TRACE(std::to_string(numberOfNodes) + " nodes");
        std::string allData;
        const std::vector<std::string> parts = makeFloodParts(numberOfNodes, allData);
        SingleStore singleStore(allData);
        const Answers expected = singleStore.ask(FLOOD_QUERY);
        ASSERT_EQ(100u, expected.size());
        TestCluster cluster(parts, "seq", 1, nullptr, true);
        cluster.start();
        const std::string text = std::string("PREFIX ex: <http://e/> PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> ") + FLOOD_QUERY;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::unique_ptr<RecordingQueryListener>> listeners;
            for (uint32_t origin = 0; origin < numberOfNodes; ++origin) {
                listeners.push_back(std::make_unique<RecordingQueryListener>());
                cluster.getNodeServer(origin).answerQuery(text.c_str(), text.size(), *listeners.back());
            }
            bool allEnded = true;
            for (uint32_t origin = 0; origin < numberOfNodes; ++origin) {
                SCOPED_TRACE("the query of node " + std::to_string(origin) + " in round " + std::to_string(round));
                const bool ended = listeners[origin]->waitForEnd(std::chrono::seconds(120));
                EXPECT_TRUE(ended);
                allEnded = allEnded && ended;
                EXPECT_EQ(1u, listeners[origin]->getCompletions());
                EXPECT_EQ(expected, listeners[origin]->getAnswers());
            }
            // No server may refer to a listener that goes.
            if (!allEnded) {
                for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID)
                    cluster.getNodeServer(nodeID).stopServer();
                return;
            }
        }
        for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID)
            EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
    }
}

// Node 3 of four stops while every other node runs a flooding query: each
// of them ends and names node 3, whichever node it heard from first, since
// a node that stops because a peer closed tells its other peers which node
// that was; none names a node that was healthy.
TEST(NodeServerConcurrentTest, APeerThatStopsTakesEveryNodeDownAndEveryNodeNamesIt) {
    std::vector<std::unique_ptr<RecordingQueryListener>> queryListeners;
    std::string allData;
    TestCluster cluster(makeFloodParts(4, allData), "seq", 1, nullptr, true);
    cluster.start();
    const std::string text = std::string("PREFIX ex: <http://e/> PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> ") + FLOOD_QUERY;
    for (uint32_t origin = 0; origin < 3; ++origin) {
        queryListeners.push_back(std::make_unique<RecordingQueryListener>());
        cluster.getNodeServer(origin).answerQuery(text.c_str(), text.size(), *queryListeners.back());
    }
    EXPECT_TRUE(cluster.getNodeServer(3).stopServer());
    for (uint32_t nodeID = 0; nodeID < 3; ++nodeID) {
        SCOPED_TRACE("node " + std::to_string(nodeID));
        EXPECT_TRUE(waitUntil([&]() { return cluster.getNodeServer(nodeID).getState() == NodeServer::IDLE; }, std::chrono::minutes(2)));
        EXPECT_TRUE(queryListeners[nodeID]->waitForEnd());
        bool named = false;
        for (const std::string& event : cluster.getListener(nodeID).getEvents()) {
            if (event.rfind("closed: ", 0) == 0) {
                EXPECT_EQ("closed: 3", event);
                named = true;
            }
            // A node that heard of the stop from another node first names
            // node 3 in the reason that the other node passed on.
            else if (event.rfind("error: ", 0) == 0 || event.rfind("stopped by ", 0) == 0) {
                EXPECT_NE(std::string::npos, event.find("node server '3'") == std::string::npos ? event.find("Node server '3'") : 0) << event;
                named = true;
            }
        }
        EXPECT_TRUE(named) << testing::PrintToString(cluster.getListener(nodeID).getEvents());
    }
}

// Real nodes 0 and 1 of three; node 2 is a fake peer connected to both,
// so that node 0 learns of what node 2 does to node 1 only from node 1.
class StopCascadeConcurrentTest : public ::testing::Test {

protected:

    StopCascadeConcurrentTest() : store0(newNoEqualityStore()), store1(newNoEqualityStore()), node0(1, 3, 0, *store0, &listener0, nullptr), node1(1, 3, 1, *store1, &listener1, nullptr) {
        const std::string ports[3] = { findFreePort(), findFreePort(), findFreePort() };
        for (uint32_t nodeID = 0; nodeID < 3; ++nodeID) {
            EXPECT_TRUE(node0.setNodeInfo(nodeID, "127.0.0.1", ports[nodeID]));
            EXPECT_TRUE(node1.setNodeInfo(nodeID, "127.0.0.1", ports[nodeID]));
        }
        EXPECT_TRUE(node0.startServer(STARTUP_TIMEOUT));
        EXPECT_TRUE(node1.startServer(STARTUP_TIMEOUT));
        toNode0 = std::make_unique<FakePeer>(ports[0]);
        EXPECT_TRUE(toNode0->sendNodeID(2, 3));
        toNode1 = std::make_unique<FakePeer>(ports[1]);
        EXPECT_TRUE(toNode1->sendNodeID(2, 3));
        EXPECT_TRUE(node0.waitForReady());
        EXPECT_TRUE(node1.waitForReady());
    }

    void expectBothIdle() {
        EXPECT_TRUE(waitUntil([&]() { return node0.getState() == NodeServer::IDLE && node1.getState() == NodeServer::IDLE; }));
    }

    std::unique_ptr<DataStore> store0;
    std::unique_ptr<DataStore> store1;
    RecordingListener listener0;
    RecordingListener listener1;
    NodeServer node0;
    NodeServer node1;
    std::unique_ptr<FakePeer> toNode0;
    std::unique_ptr<FakePeer> toNode1;

};

// A node that stops because a peer closed its connection in order tells its
// other peers which node that was; they hear of it as that peer's stop, never
// as an error of their own (as after the shell's quit, which stops its
// servers one after another, when a node hears of the first stop from
// another node before it reads the close itself).
TEST_F(StopCascadeConcurrentTest, ANodeThatStopsBecauseAPeerClosedNamesThatPeer) {
    toNode1->finish();
    EXPECT_EQ("closed: 2", listener1.waitForEvent("closed"));
    EXPECT_EQ("stopped by 1: Node server '2' closed its connection.", listener0.waitForEvent("stopped by"));
    EXPECT_EQ("", listener0.waitForEvent("closed", std::chrono::milliseconds(0)));
    expectBothIdle();
    for (RecordingListener* listener : { &listener0, &listener1 }) {
        EXPECT_EQ("", listener->waitForEvent("error", std::chrono::milliseconds(0)));
        EXPECT_EQ("finishing", listener->getEvents().back());
    }
}

// A reason that a peer gives for stopping is passed on as it came: the node
// that hears it from a node that stopped for it escapes and cuts it once.
class ForwardedReasonConcurrentTest : public StopCascadeConcurrentTest, public ::testing::WithParamInterface<std::pair<std::string, std::string>> {
};

TEST_P(ForwardedReasonConcurrentTest, IsEscapedAndCutOnce) {
    const auto& [reason, printed] = GetParam();
    toNode0->startFrame(0, MESSAGE_STOPPING).writeString(reason.data(), reason.size());
    toNode0->sendFrame();
    const std::string heard = listener0.waitForEvent("stopped by");
    EXPECT_EQ(0u, heard.find("stopped by 2: ")) << heard;
    const std::string forwarded = listener1.waitForEvent("stopped by");
    const std::string prefix = "stopped by 0: Node server '2' stopped: ";
    EXPECT_EQ(0u, forwarded.find(prefix)) << forwarded;
    EXPECT_SAME_TEXT(forwarded.substr(std::min(forwarded.size(), prefix.size())), printed);
    expectBothIdle();
}

// The 25 bytes of "Node server '2' stopped: " count towards the cut.
INSTANTIATE_TEST_SUITE_P(Reasons, ForwardedReasonConcurrentTest, ::testing::Values(
    std::make_pair(std::string("a\nb\\c"), std::string("a\\nb\\\\c")),
    std::make_pair(std::string(3000, 'a'), std::string(1000 - 25, 'a') + "... (2025 more bytes)")));

}

namespace {

TEST(NodeServerConcurrentTest, AServerHoldsItsSlotAndAStopReleasesAThreadWaitingForTheStore) {
    DataStoreSlot slot;
    slot.exchangeDataStore(newNoEqualityStore("ex:a ex:p ex:b .\n"));
    RecordingListener listener;
    const std::string port = findFreePort();
    auto nodeServer = std::make_unique<NodeServer>(1, 2, 0, *slot.getDataStore(), &listener, nullptr, &slot);
    EXPECT_TRUE(slot.isHeldByService());
    EXPECT_TRUE(nodeServer->setNodeInfo(0, "127.0.0.1", port));
    EXPECT_TRUE(nodeServer->setNodeInfo(1, "127.0.0.1", findFreePort()));
    loadOwnOccurrences(*nodeServer, *slot.getDataStore());
    ASSERT_TRUE(nodeServer->startServer(STARTUP_TIMEOUT));
    FakePeer fakePeer(port);
    ASSERT_TRUE(fakePeer.sendNodeID(1, 2));
    ASSERT_TRUE(nodeServer->waitForReady());
    {
        // The store is being changed: the plan waits for it.
        DataStoreSlotHold exclusive(slot, DataStoreAccessMode::EXCLUSIVE);
        fakePeer.sendPlan(QUERY_OF_NODE_1, CHAIN_QUERY);
        FakePeer::Frame frame;
        EXPECT_FALSE(fakePeer.receiveFrameOfType(MESSAGE_PARTIAL_BINDINGS, frame, std::chrono::milliseconds(500)));
        EXPECT_TRUE(nodeServer->stopServer());
    }
    nodeServer.reset();
    EXPECT_FALSE(slot.isHeldByService());
}

}
