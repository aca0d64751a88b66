// A set-up of three real node servers in which node 2 reaches the others
// through a relay that can hold its frames back and send frames of its own
// in node 2's name, as a buggy build, a corrupted link or a hostile host on
// the network would: a "Query failed" to a node that is not the origin, an
// answer that the origin did not expect, a frame or heartbeats that come a
// byte at a time, and thousands of frames of queries that do not exist.
// Each test waits for the state it needs with a generous bound, checks that
// every query ended with a message, and that the next query answers as one
// store holding all the data does. And a node that is frozen: the origin
// never completes a query without its counts, not even when another node
// sends its counts twice.

#include <atomic>
#include <thread>

#include "NodeServerTestSupport.h"
#include "RelayTestSupport.h"

namespace {

// A ring a -> b -> c -> d -> e -> f -> a, each triple at the node of its
// subject, so that every match of the chain query crosses nodes.
const std::vector<std::string> RING_PARTS = {
    "ex:a ex:p ex:b .\nex:d ex:p ex:e .\n",
    "ex:b ex:p ex:c .\nex:e ex:p ex:f .\n",
    "ex:c ex:p ex:d .\nex:f ex:p ex:a .\n",
};

const char* const RING_CHAIN = "SELECT ?x ?z WHERE { ?x ex:p ?y . ?y ex:p ?z }";

Answers ringAnswers() {
    return SingleStore(RING_PARTS[0] + RING_PARTS[1] + RING_PARTS[2]).ask(RING_CHAIN);
}

std::string text(const char* reason) {
    return std::string(reason) + '\0';
}

// The events of a node, one line each, for a failure's message.
std::string eventsOf(RecordingListener& listener) {
    std::string text;
    for (const std::string& event : listener.getEvents())
        text += event + "\n";
    return text;
}

// Nodes 0 and 1, and node 2 behind a relay. Node 0 starts the queries; its
// queries are numbered from 1 (the query ID of its query n is n).
class RelayedSetUpConcurrentTest : public ::testing::Test {

protected:

    RelayedSetUpConcurrentTest() : cluster(RING_PARTS, "seq", 2), relay(2, { cluster.getPort(0), cluster.getPort(1) }) {
        for (uint32_t nodeID = 0; nodeID < 2; ++nodeID)
            EXPECT_TRUE(cluster.getNodeServer(2).setNodeInfo(nodeID, "127.0.0.1", relay.getPort(nodeID)));
    }

    ~RelayedSetUpConcurrentTest() override {
        for (uint32_t nodeID = 0; nodeID < 3; ++nodeID)
            (void)cluster.getNodeServer(nodeID).stopServer();
    }

    void start(int64_t peerTimeout = NodeServer::DEFAULT_PEER_TIMEOUT) {
        cluster.startNodes({ 0, 1, 2 }, peerTimeout);
        for (uint32_t nodeID = 0; nodeID < 3; ++nodeID)
            ASSERT_TRUE(cluster.getNodeServer(nodeID).waitForReady());
        ASSERT_TRUE(relay.waitForLinks());
    }

    // Once a fault has taken the set-up down, it starts again and answers
    // as one store does.
    void expectAnswersAfterARestart() {
        ASSERT_TRUE(cluster.waitUntilAllIdle());
        start();
        EXPECT_EQ(ringAnswers(), cluster.ask(0, RING_CHAIN));
    }

    // Starts the chain query at node 0 while node 2's frames to the node are
    // held, and waits until node 2 works on it (a frame of it has come to
    // the relay): the query cannot end before the test lets it.
    void startHeldQuery(uint32_t heldNodeID, uint64_t queryID, RecordingQueryListener& listener) {
        relay.hold(heldNodeID);
        cluster.startQuery(0, RING_CHAIN, listener);
        ASSERT_TRUE(relay.waitForFrameOfQuery(heldNodeID, queryID));
    }

    TestCluster cluster;
    Relay relay;

};

// A "Query failed" that only a node that is not the origin hears, for the
// query that the origin runs and for its next one: that node passes it on,
// the origin ends the query with the reason and who gave it, and the set-up
// goes on without a restart.
TEST_F(RelayedSetUpConcurrentTest, AFailureSentToANodeThatIsNotTheOriginEndsTheQueryAtTheOrigin) {
    start();
    RecordingQueryListener running;
    startHeldQuery(1, 1, running);
    relay.hold(0);
    ASSERT_TRUE(relay.send(1, Relay::frame(1, MESSAGE_QUERY_FAILED, text("made up"))));
    // Node 1 has failed the query before node 2's frames to it come, so
    // they build nothing and the query cannot complete; the frames go on,
    // credit among them, for which a worker may wait before the query's
    // end is told (held until the peer timeout, they would stop the
    // set-up).
    relay.release(0);
    relay.release(1);
    ASSERT_TRUE(running.waitForEnd());
    EXPECT_EQ((std::vector<std::string>{ "Query 1 failed at node server '1': Node server '2' reported: made up" }), running.getFailures());
    EXPECT_EQ(0u, running.getCompletions() + running.getInterruptions());
    // Query 2 has not begun: node 1 keeps the failure until the plan comes.
    // The pause only makes it likely that node 1 reads the failure before
    // the plan; the query fails alike either way.
    ASSERT_TRUE(relay.send(1, Relay::frame(2, MESSAGE_QUERY_FAILED, text("made up early"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ((std::vector<std::string>{ "Query 2 failed at node server '1': Node server '2' reported: made up early" }), cluster.askFailing(0, RING_CHAIN));
    EXPECT_EQ(ringAnswers(), cluster.ask(0, RING_CHAIN));
    for (uint32_t nodeID = 0; nodeID < 3; ++nodeID) {
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
        EXPECT_EQ("", cluster.getListener(nodeID).waitForEvent("error", std::chrono::milliseconds(0))) << eventsOf(cluster.getListener(nodeID));
    }
}

// An answer that the origin did not expect, of the query's two terms, of
// one or of seven: the origin names node 2, which broke the protocol, and
// stops as when a node goes away; the query ends with "Query interrupted.".
struct UnexpectedAnswerCase {
    const char* name;
    std::vector<const char*> terms;
    const char* message;        // the origin's error starts with it
};

const UnexpectedAnswerCase UNEXPECTED_ANSWER_CASES[] = {
    { "one term", { "http://e/a" }, "error: Node 2 sent an answer of query 1 that does not hold the query's 2 terms." },
    { "the query's two terms", { "http://e/a", "http://e/c" }, "error: Node 2 announced the end of query 1 with an answer count of " },
    { "seven terms", { "http://e/a", "http://e/b", "http://e/c", "http://e/d", "http://e/e", "http://e/f", "http://e/a" }, "error: Node 2 sent an answer of query 1 that holds more than the query's 2 terms." },
};

class UnexpectedAnswerConcurrentTest : public RelayedSetUpConcurrentTest, public ::testing::WithParamInterface<UnexpectedAnswerCase> {
};

TEST_P(UnexpectedAnswerConcurrentTest, EndsTheRunNamingItsSender) {
    start();
    RecordingQueryListener listener;
    startHeldQuery(0, 1, listener);
    std::string answer;
    for (const char* term : GetParam().terms)
        answer += static_cast<char>(D_IRI_REFERENCE) + std::string(term) + '\0';
    ASSERT_TRUE(relay.send(0, Relay::frame(1, MESSAGE_QUERY_ANSWER, answer)));
    relay.release(0);
    const std::string error = cluster.getListener(0).waitForEvent("error");
    EXPECT_EQ(0u, error.find(GetParam().message)) << error;
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(1u, listener.getInterruptions());
    EXPECT_EQ(0u, listener.getCompletions());
    // The others hear why.
    EXPECT_NE("", cluster.getListener(1).waitForEvent("stopped by 0: Node 2 ")) << eventsOf(cluster.getListener(1));
    expectAnswersAfterARestart();
}

INSTANTIATE_TEST_SUITE_P(Answers, UnexpectedAnswerConcurrentTest, ::testing::ValuesIn(UNEXPECTED_ANSWER_CASES), [](const ::testing::TestParamInfo<UnexpectedAnswerCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// A frame that node 1 keeps (bindings of the running query), and
// heartbeats, sent a byte at a time while node 2's own frames are held: no
// frame arrives whole, so node 1 says that node 2 has stopped answering
// once a frame has not arrived whole within its peer timeout, and the
// set-up stops. The peer timeout of 5 s is long enough that the real nodes,
// however slow the machine, keep each other alive; the bytes come every
// 50 ms (a heartbeat's every 400 ms), so that each frame would take longer.
struct TrickledFrameCase {
    const char* name;
    bool heartbeats;
};

class TrickledFrameConcurrentTest : public RelayedSetUpConcurrentTest, public ::testing::WithParamInterface<TrickledFrameCase> {
};

TEST_P(TrickledFrameConcurrentTest, IsSilence) {
    start(5000);
    RecordingQueryListener listener;
    startHeldQuery(1, 1, listener);
    std::vector<uint8_t> bytes;
    if (GetParam().heartbeats)
        for (int index = 0; index < 100; ++index) {
            const std::vector<uint8_t> heartbeat = Relay::frame(0, MESSAGE_HEARTBEAT, "");
            bytes.insert(bytes.end(), heartbeat.begin(), heartbeat.end());
        }
    else {
        std::string payload(1000, '\0');
        const uint32_t conjunctIndex = 1;
        std::memcpy(payload.data(), &conjunctIndex, sizeof(conjunctIndex));
        bytes = Relay::frame(1, MESSAGE_PARTIAL_BINDINGS, payload);
    }
    const auto firstByte = std::chrono::steady_clock::now();
    std::thread trickle([&]() { (void)relay.send(1, bytes, std::chrono::milliseconds(GetParam().heartbeats ? 400 : 50)); });
    const std::string error = cluster.getListener(1).waitForEvent("error");
    const auto errorTime = std::chrono::steady_clock::now();
    relay.stopTrickle();
    trickle.join();
    relay.release(1);
    EXPECT_EQ("error: Node server '2' has stopped answering: a frame that began to arrive from it has not arrived whole within 5000 ms (the limit is the shell variable node-server-peer-timeout).", error);
    EXPECT_GE(errorTime - firstByte, std::chrono::milliseconds(5000));
    ASSERT_TRUE(listener.waitForEnd());
    EXPECT_EQ(0u, listener.getCompletions());
    EXPECT_EQ(1u, listener.getInterruptions() + listener.getFailures().size());
    expectAnswersAfterARestart();
}

INSTANTIATE_TEST_SUITE_P(Frames, TrickledFrameConcurrentTest, ::testing::Values(TrickledFrameCase{ "a frame that is kept", false }, TrickledFrameCase{ "heartbeats", true }), [](const ::testing::TestParamInfo<TrickledFrameCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// Thousands of "Conjunct finished" frames, each naming a query that does
// not exist at node 1: of node 1 itself, of node 0 long ended, of node 2,
// which sends them (a node sends a query's plan before any other frame of
// it). Node 1 builds nothing for them and goes on; frames of queries of
// node 0 beyond its last plan, however far, are held in small records
// (they could come from a node that had the plan first), which cost a few
// bytes each.
TEST_F(RelayedSetUpConcurrentTest, FramesOfQueriesThatDoNotExistBuildNothing) {
    start();
    EXPECT_EQ(ringAnswers(), cluster.ask(0, RING_CHAIN));
    const uint64_t usedBefore = cluster.getDataStore(1).getMemoryManager().getUsedBytes();
    std::string count(12, '\0');
    const uint32_t conjunctIndex = 1;
    std::memcpy(count.data() + 8, &conjunctIndex, sizeof(conjunctIndex));
    std::vector<uint64_t> queryIDs;
    for (uint64_t index = 0; index < 800; ++index) {
        queryIDs.push_back((static_cast<uint64_t>(1) << 32) | (index + 1));
        queryIDs.push_back(1000000 + index);
        queryIDs.push_back((static_cast<uint64_t>(2) << 32) | (index + 1));
    }
    for (uint64_t index = 0; index < 200; ++index) {
        queryIDs.push_back(1);
        queryIDs.push_back(500 + index);
    }
    for (const uint64_t queryID : queryIDs)
        ASSERT_TRUE(relay.send(1, Relay::frame(queryID, MESSAGE_CONJUNCT_FINISHED, count)));
    // Node 1 reads node 2's frames in order: once a query needed node 2's
    // frames to node 1, node 1 has read every frame before them.
    for (uint32_t origin = 0; origin < 3; ++origin)
        EXPECT_EQ(ringAnswers(), cluster.ask(origin, RING_CHAIN));
    // A query's buffers alone are tens of megabytes.
    EXPECT_LT(cluster.getDataStore(1).getMemoryManager().getUsedBytes(), usedBefore + 1048576);
    for (uint32_t nodeID = 0; nodeID < 3; ++nodeID) {
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
        EXPECT_EQ("", cluster.getListener(nodeID).waitForEvent("error", std::chrono::milliseconds(0))) << eventsOf(cluster.getListener(nodeID));
    }
}

// ---- A frozen node

// Node 2 is a raw peer that connects and then sends and reads nothing, as a
// process stopped with SIGSTOP: the query never completes without node 2's
// counts, and ends with "Query interrupted." once the peer timeout of 5 s
// has passed (long enough that nodes 0 and 1 keep each other alive however
// slow the machine). Then node 1 too is a raw peer, and sends its counts twice:
// that cannot stand for node 2's either; the origin names node 1.
TEST(FrozenPeerConcurrentTest, TheOriginNeverCompletesAQueryWithoutTheCountsOfAFrozenNode) {
    TestCluster cluster(RING_PARTS, "seq", 2);
    cluster.startNodes({ 0, 1 }, 5000);
    {
        FakePeer toNode0(cluster.getPort(0));
        FakePeer toNode1(cluster.getPort(1));
        ASSERT_TRUE(toNode0.sendNodeID(2, 3));
        ASSERT_TRUE(toNode1.sendNodeID(2, 3));
        ASSERT_TRUE(cluster.getNodeServer(0).waitForReady());
        ASSERT_TRUE(cluster.getNodeServer(1).waitForReady());
        RecordingQueryListener listener;
        cluster.startQuery(0, RING_CHAIN, listener);
        ASSERT_TRUE(listener.waitForEnd());
        EXPECT_EQ(0u, listener.getCompletions());
        EXPECT_EQ(1u, listener.getInterruptions());
        const std::string error = cluster.getListener(0).waitForEvent("error");
        EXPECT_NE(std::string::npos, error.find("Node server '2' has stopped answering")) << error;
        ASSERT_TRUE(cluster.waitUntilAllIdle());
    }
    cluster.startNodes({ 0 });
    {
        FakePeer node1(cluster.getPort(0));
        FakePeer node2(cluster.getPort(0));
        ASSERT_TRUE(node1.sendNodeID(1, 3));
        ASSERT_TRUE(node2.sendNodeID(2, 3));
        ASSERT_TRUE(cluster.getNodeServer(0).waitForReady());
        RecordingQueryListener listener;
        cluster.startQuery(0, RING_CHAIN, listener);
        FakePeer::Frame plan;
        ASSERT_TRUE(node1.receiveFrameOfType(MESSAGE_QUERY_PLAN, plan));
        for (int time = 0; time < 2; ++time)
            node1.sendConjunctFinished(plan.m_queryID, 1, 0);
        for (int time = 0; time < 2; ++time) {
            node1.startFrame(plan.m_queryID, MESSAGE_QUERY_FINISHED).writeUInt64(0);
            node1.sendFrame();
        }
        ASSERT_TRUE(listener.waitForEnd());
        EXPECT_EQ(0u, listener.getCompletions());
        // The two ends are processed by two workers, either of which may
        // see its second first.
        const std::string error = cluster.getListener(0).waitForEvent("error: Node 1");
        EXPECT_EQ(0u, error.find("error: Node 1 announced the end of ")) << error;
        EXPECT_NE(std::string::npos, error.find(" of query " + std::to_string(plan.m_queryID) + " a second time.")) << error;
        ASSERT_TRUE(cluster.waitUntilAllIdle());
    }
    cluster.start();
    EXPECT_EQ(ringAnswers(), cluster.ask(0, RING_CHAIN));
}

}
