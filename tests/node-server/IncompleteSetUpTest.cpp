// A set-up that is not whole yet. Node 2 reaches node 0 at once, and node 1
// only late (through a relay whose link to node 1 comes up late) or never
// (its line for node 1 names a port where nothing listens), so that node 0
// is ready while nodes 1 and 2 still wait for their connection. Nodes that
// are connected and still starting send heartbeats, so the ready node never
// takes them for nodes that have stopped answering however long the gap
// lasts; a query asked at the ready node waits for the set-up and is
// answered once it is whole; a set-up that cannot be completed ends at the
// start-up timeout of the node that waits in vain, and every node names the
// missing connection, the ready one hearing of it as that node's stop.
//
// The peer timeout is short, and each test waits for states: for as many
// heartbeats of a starting node as cover several peer timeouts, and for
// the events that end the set-up.

#include "NodeServerTestSupport.h"
#include "RelayTestSupport.h"

namespace {

// A chain a -> b -> c -> d, each triple at the node of its subject, so that
// every match of the chain query crosses nodes.
const std::vector<std::string> CHAIN_PARTS = {
    "ex:a ex:p ex:b .\n",
    "ex:b ex:p ex:c .\n",
    "ex:c ex:p ex:d .\n",
};

const char* const CHAIN_QUERY = "SELECT ?x ?z WHERE { ?x ex:p ?y . ?y ex:p ?z }";

constexpr int64_t PEER_TIMEOUT = 2000;

// Heartbeats go out four times within the peer timeout: this many span
// about three of them.
constexpr uint64_t HEARTBEATS_OVER_THREE_PEER_TIMEOUTS = 12;

Answers chainAnswers() {
    return SingleStore(CHAIN_PARTS[0] + CHAIN_PARTS[1] + CHAIN_PARTS[2]).ask(CHAIN_QUERY);
}

std::string eventsOf(RecordingListener& listener) {
    std::string text;
    for (const std::string& event : listener.getEvents())
        text += event + "\n";
    return text;
}

// No event of the kinds that a peer's end or an error makes.
void expectNoEnd(RecordingListener& listener) {
    for (const char* kind : { "error", "stopped by", "closed" })
        EXPECT_EQ("", listener.waitForEvent(kind, std::chrono::milliseconds(0))) << eventsOf(listener);
}

TEST(IncompleteSetUpConcurrentTest, ConnectedNodesThatStillStartLiveAndAQueryWaitsForTheSetUp) {
    TestCluster cluster(CHAIN_PARTS, "seq", 2);
    Relay relay(2, { cluster.getPort(0), cluster.getPort(1) });
    relay.shutLink(1);
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID)
        EXPECT_TRUE(cluster.getNodeServer(2).setNodeInfo(nodeID, "127.0.0.1", relay.getPort(nodeID)));
    cluster.startNodes({ 0, 1, 2 }, PEER_TIMEOUT);
    ASSERT_TRUE(cluster.getNodeServer(0).waitForReady());
    RecordingQueryListener listener;
    cluster.startQuery(0, CHAIN_QUERY, listener);
    // Node 2 waits for node 1 for three peer timeouts, and says that it
    // lives all the while.
    ASSERT_TRUE(waitUntil([&]() { return relay.getHeartbeats(0) >= HEARTBEATS_OVER_THREE_PEER_TIMEOUTS; })) << relay.getHeartbeats(0);
    EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(0).getState());
    EXPECT_EQ(NodeServer::STARTING, cluster.getNodeServer(1).getState());
    EXPECT_EQ(NodeServer::STARTING, cluster.getNodeServer(2).getState());
    EXPECT_FALSE(listener.waitForEnd(std::chrono::milliseconds(0)));
    for (uint32_t nodeID = 0; nodeID < 3; ++nodeID)
        expectNoEnd(cluster.getListener(nodeID));
    // The link comes up: the set-up is whole, and the query that waited is
    // answered as one store answers it.
    relay.openLink(1);
    ASSERT_TRUE(cluster.getNodeServer(1).waitForReady());
    ASSERT_TRUE(cluster.getNodeServer(2).waitForReady());
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(1u, listener.getCompletions());
    EXPECT_EQ(chainAnswers(), listener.getAnswers());
    EXPECT_EQ(chainAnswers(), cluster.ask(1, CHAIN_QUERY));
    EXPECT_EQ(chainAnswers(), cluster.ask(2, CHAIN_QUERY));
    for (uint32_t nodeID = 0; nodeID < 3; ++nodeID) {
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
        expectNoEnd(cluster.getListener(nodeID));
    }
}

// Node 2 waits in vain for node 1 until its start-up timeout of four peer
// timeouts; node 1, which waits longer, ends with it.
TEST(IncompleteSetUpConcurrentTest, ASetUpThatCannotBeCompletedEndsAtTheStartupTimeoutAndEveryNodeNamesTheMissingConnection) {
    TestCluster cluster(CHAIN_PARTS, "seq", 2);
    const std::string nowhere = findFreePort();
    EXPECT_TRUE(cluster.getNodeServer(2).setNodeInfo(1, "127.0.0.1", nowhere));
    cluster.startNodes({ 0, 1 }, PEER_TIMEOUT);
    cluster.startNodes({ 2 }, PEER_TIMEOUT, 4 * PEER_TIMEOUT);
    ASSERT_TRUE(cluster.getNodeServer(0).waitForReady());
    RecordingQueryListener listener;
    cluster.startQuery(0, CHAIN_QUERY, listener);
    EXPECT_FALSE(cluster.getNodeServer(2).waitForReady());
    const std::string reason = "Startup timeout exceeded. Node server '2' of 3 nodes has no connection with node server '1'. Node server '1' is reached at '127.0.0.1' port " + nowhere + ": the connection could not be made (";
    const std::string error = cluster.getListener(2).waitForEvent("error");
    EXPECT_EQ(0u, error.find("error: " + reason)) << error;
    const std::string heard = cluster.getListener(0).waitForEvent("stopped by");
    EXPECT_EQ(0u, heard.find("stopped by 2: " + reason)) << heard;
    const std::string passedOn = cluster.getListener(1).waitForEvent("stopped by");
    EXPECT_EQ(0u, passedOn.find("stopped by 0: Node server '2' stopped: " + reason)) << passedOn;
    // The query that waited for the set-up ends with it.
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(1u, listener.getInterruptions());
    ASSERT_TRUE(cluster.waitUntilAllIdle());
    // Only the node that waited in vain has an error; the ready node never
    // took a node that was still starting for one that stopped answering.
    EXPECT_EQ("", cluster.getListener(0).waitForEvent("error", std::chrono::milliseconds(0))) << eventsOf(cluster.getListener(0));
    EXPECT_EQ("", cluster.getListener(1).waitForEvent("error", std::chrono::milliseconds(0))) << eventsOf(cluster.getListener(1));
    const std::vector<std::string> events = cluster.getListener(0).getEvents();
    ASSERT_LE(3u, events.size());
    EXPECT_EQ("ready", events[1]);
    EXPECT_EQ("finishing", events.back());
    // Node 1's start-up ends with node 0's stop, as a run would.
    EXPECT_EQ("", cluster.getListener(1).waitForEvent("ready", std::chrono::milliseconds(0))) << eventsOf(cluster.getListener(1));
    EXPECT_EQ("finishing", cluster.getListener(1).getEvents().back()) << eventsOf(cluster.getListener(1));
}

}
