// Frames of a query that come to node 0 before its plan, from fake peers:
// however far the query's number lies beyond its origin's last plan (the
// numbers of queries that failed at their origin are used up too), what
// came early is held and counts when the plan comes; a frame that could not
// be held fails its query when its plan comes, whatever came of the query
// after it, so that no query runs or waits without it. And a plan that the
// budget cannot pay to read fails its query alone.
//
// Node 0 reads each connection in order, so a fake peer knows that node 0
// has dealt with what it sent once node 0 has answered a plan of the peer's
// own that it sent after; each step waits for such a frame.

#include <malloc.h>

#include <malloc.h>

#include <map>

#include "NodeServerTestSupport.h"
#include "node-server/QueryRegistry.h"

namespace {

const char* const SCAN_QUERY = "SELECT ?x WHERE { ?x <http://e/p> ?y }";
// Of two conjuncts, so that bindings of conjunct 1 are of the query.
const char* const CHAIN_QUERY = "SELECT ?x ?z WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z }";

std::string getText(const FakePeer::Frame& frame) {
    const char* const text = reinterpret_cast<const char*>(frame.m_payload.data());
    return std::string(text, ::strnlen(text, frame.m_payload.size()));
}

// Node 0 of the given number of nodes over a -p-> b, running with a fake
// peer as each other node.
class EarlyFrameConcurrentTest : public ::testing::Test {

protected:

    void start(uint32_t numberOfNodes) {
        dataStore = newDataStore("seq", false);
        dataStore->initialize(0, 0);
        loadTurtle(*dataStore, std::string(TEST_PREFIX_LINE) + "ex:a ex:p ex:b .\n");
        nodeServer = std::make_unique<NodeServer>(1, numberOfNodes, 0, *dataStore, &listener, nullptr);
        const std::string port = findFreePort();
        EXPECT_TRUE(nodeServer->setNodeInfo(0, "127.0.0.1", port));
        loadOwnOccurrences(*nodeServer, *dataStore);
        ASSERT_TRUE(nodeServer->startServer(STARTUP_TIMEOUT, 0));
        peers.resize(numberOfNodes);
        syncCounters.assign(numberOfNodes, 0);
        for (uint32_t nodeID = 1; nodeID < numberOfNodes; ++nodeID) {
            peers[nodeID] = std::make_unique<FakePeer>(port);
            ASSERT_TRUE(peers[nodeID]->sendNodeID(nodeID, numberOfNodes));
        }
        ASSERT_TRUE(nodeServer->waitForReady());
    }

    static uint64_t queryOf(uint32_t originNodeID, uint32_t counter) { return (static_cast<uint64_t>(originNodeID) << 32) | counter; }

    // The first frame of the query that node 0 sends the peer; false when
    // none comes, or node 0 stops first.
    bool receiveFrameOf(uint32_t peerNodeID, uint64_t queryID, FakePeer::Frame& frame) {
        const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (std::chrono::steady_clock::now() < deadline)
            if (peers[peerNodeID]->receiveFrame(frame, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
                if (frame.m_messageType == MESSAGE_STOPPING)
                    return false;
                if (frame.m_queryID == queryID)
                    return true;
            }
        return false;
    }

    // The reason of the failure of the query that node 0 tells the peer
    // first, or "" when it tells it something else first.
    std::string receiveFailureOf(uint32_t peerNodeID, uint64_t queryID) {
        FakePeer::Frame frame;
        EXPECT_TRUE(receiveFrameOf(peerNodeID, queryID, frame)) << queryID;
        return frame.m_messageType == MESSAGE_QUERY_FAILED ? getText(frame) : std::string();
    }

    // Node 0 has dealt with every frame that the peer sent before: it has
    // answered a plan of the peer's own sent after them (numbered far
    // beyond the queries of the test).
    void sync(uint32_t peerNodeID) {
        const uint64_t queryID = queryOf(peerNodeID, 100000 + ++syncCounters[peerNodeID]);
        peers[peerNodeID]->sendPlan(queryID, SCAN_QUERY);
        FakePeer::Frame frame;
        ASSERT_TRUE(receiveFrameOf(peerNodeID, queryID, frame));
    }

    // "Partial bindings" of conjunct 1 of the query, with two empty lists.
    void sendBindings(uint32_t peerNodeID, uint64_t queryID) {
        MessageWriter& writer = peers[peerNodeID]->startFrame(queryID, MESSAGE_PARTIAL_BINDINGS);
        writer.writeUInt32(1);
        writer.writeUInt32(END_OF_LIST_MARKER);
        writer.writeUInt32(END_OF_LIST_MARKER);
        peers[peerNodeID]->sendFrame();
    }

    void sendFailure(uint32_t peerNodeID, uint64_t queryID, const std::string& reason) {
        peers[peerNodeID]->startFrame(queryID, MESSAGE_QUERY_FAILED).writeString(reason.data(), reason.size());
        peers[peerNodeID]->sendFrame();
    }

    std::unique_ptr<DataStore> dataStore;
    RecordingListener listener;
    std::unique_ptr<NodeServer> nodeServer;
    std::vector<std::unique_ptr<FakePeer>> peers;       // by node ID; none for node 0
    std::vector<uint32_t> syncCounters;

};

// The bytes the process has taken from the heap, from its arenas and in
// mappings of their own.
uint64_t getHeapBytesInUse() {
    const struct mallinfo2 information = ::mallinfo2();
    return static_cast<uint64_t>(information.uordblks) + static_cast<uint64_t>(information.hblkhd);
}

// The records of many small frames of queries whose plans have not come
// are charged for what the heap gives them, their lists' room to grow
// included, and the charge goes with them.
TEST(EarlyFrameChargeTest, HeldFramesAreChargedForWhatTheHeapGivesThem) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    NodeServer nodeServer(1, 3, 0, *dataStore, nullptr, nullptr);
    MemoryManager memoryManager(uint64_t(1) << 30);
    {
        QueryRegistry registry(nodeServer, memoryManager, 0, 3);
        const uint64_t heapBefore = getHeapBytesInUse();
        // 1,100 frames a query leave its list with room for 948 more.
        for (uint32_t counter = 1; counter <= 64; ++counter)
            for (uint32_t index = 0; index < 1100; ++index) {
                const uint64_t queryID = (static_cast<uint64_t>(2) << 32) | counter;
                ASSERT_TRUE(registry.mayHoldEarlyFrame(queryID, 1, MESSAGE_PARTIAL_BINDINGS, 12));
                registry.holdEarlyFrame(queryID, 1, MESSAGE_PARTIAL_BINDINGS, std::vector<uint8_t>(12));
            }
        const uint64_t heapBytes = getHeapBytesInUse() - heapBefore;
        const uint64_t chargedBytes = memoryManager.getUsedBytes();
        // A preloaded allocator (LeakSanitizer's) keeps its blocks out of
        // the C library's figures.
        if (heapBytes < chargedBytes / 2)
            GTEST_SKIP() << "The heap's figures do not show the blocks of the allocator in use.";
        // The allocator's cache of small blocks that the lists left as
        // they grew counts as in use, a few kilobytes.
        EXPECT_LE(heapBytes, chargedBytes + chargedBytes / 64);
        EXPECT_LE(chargedBytes, heapBytes + heapBytes / 16);
    }
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

const std::string LOST_FRAMES = "More of its messages came before its plan than node server '0' holds for queries whose plans have not come (1024 queries and 67108864 bytes at most).";

// Origin 2's numbers are far beyond its last plan at node 0 (none in this
// run): what node 1 sends early is held all the same, a failure as much as
// bindings that fill the early records.
TEST_F(EarlyFrameConcurrentTest, FramesOfAQueryFarBeyondItsOriginsLastPlanCountWhenThePlanComes) {
    start(3);
    sendFailure(1, queryOf(2, 2000), "made up early");
    for (uint32_t counter = 0; counter < QueryRegistry::MAXIMUM_EARLY_QUERIES; ++counter)
        sendBindings(1, queryOf(2, 2500 + counter));
    sync(1);
    peers[2]->sendPlan(queryOf(2, 2000), SCAN_QUERY);
    EXPECT_EQ("Node server '1' reported: made up early", receiveFailureOf(2, queryOf(2, 2000)));
    // The last of them found the records full.
    peers[2]->sendPlan(queryOf(2, 2500 + QueryRegistry::MAXIMUM_EARLY_QUERIES - 1), CHAIN_QUERY);
    EXPECT_EQ(LOST_FRAMES, receiveFailureOf(2, queryOf(2, 2500 + QueryRegistry::MAXIMUM_EARLY_QUERIES - 1)));
    // That plan freed the records: bindings of a query further on are held.
    sendBindings(1, queryOf(2, 4000));
    sync(1);
    peers[2]->sendPlan(queryOf(2, 4000), CHAIN_QUERY);
    EXPECT_EQ("", receiveFailureOf(2, queryOf(2, 4000)));
    EXPECT_EQ(NodeServer::RUNNING, nodeServer->getState());
    EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
}

// Node 3 fills the early records with frames of origin 2's queries; one of
// origin 1's query then cannot be held. Records are freed and another frame
// of that query is held: the query still fails when its plan comes.
TEST_F(EarlyFrameConcurrentTest, AQueryThatLostAFrameFailsWhateverCameOfItAfter) {
    start(4);
    for (uint32_t counter = 1; counter <= QueryRegistry::MAXIMUM_EARLY_QUERIES; ++counter)
        sendBindings(3, queryOf(2, counter));
    sendBindings(3, queryOf(1, 1));
    sync(3);
    // The plan frees the records of origin 2's queries.
    peers[2]->sendPlan(queryOf(2, QueryRegistry::MAXIMUM_EARLY_QUERIES), CHAIN_QUERY);
    FakePeer::Frame frame;
    ASSERT_TRUE(receiveFrameOf(2, queryOf(2, QueryRegistry::MAXIMUM_EARLY_QUERIES), frame));
    sendBindings(3, queryOf(1, 1));
    sync(3);
    peers[1]->sendPlan(queryOf(1, 1), CHAIN_QUERY);
    EXPECT_EQ(LOST_FRAMES, receiveFailureOf(1, queryOf(1, 1)));
    // Origin 1's next query lost nothing.
    sendBindings(3, queryOf(1, 2));
    sync(3);
    peers[1]->sendPlan(queryOf(1, 2), CHAIN_QUERY);
    EXPECT_EQ("", receiveFailureOf(1, queryOf(1, 2)));
    EXPECT_EQ(NodeServer::RUNNING, nodeServer->getState());
    EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
}

// Long plans under budgets from a few kilobytes to megabytes: each query
// is answered or fails with a message, and under some of them the text
// does not fit while it is read, which fails that query alone with "Memory
// exhausted." naming the peer, and what ran out (the patterns' objects, or
// the table of the prefixes that the text declares); the node goes on.
TEST_F(EarlyFrameConcurrentTest, APlanThatTheBudgetCannotPayToReadFailsItsQueryAlone) {
    start(2);
    std::string patterns = "SELECT * WHERE { ";
    for (int index = 0; index < 1000; ++index)
        patterns += "?v" + std::to_string(index) + " <http://e/p> ?v" + std::to_string(index + 1) + " . ";
    patterns += "}";
    std::string prefixes;
    for (int index = 0; index < 20000; ++index)
        prefixes += "PREFIX q" + std::to_string(index) + ": <http://y/" + std::to_string(index) + "/> ";
    prefixes += SCAN_QUERY;
    uint32_t counter = 0;
    for (const auto& [text, cause] : { std::make_pair(patterns, std::string("logic objects of a query or rule text")), std::make_pair(prefixes, std::string("The prefix declaration at line 1, column ")) }) {
        std::map<std::string, size_t> outcomes;
        for (uint64_t bytesLeft = 16384; bytesLeft <= (16u << 20) && nodeServer->getState() == NodeServer::RUNNING; bytesLeft += bytesLeft / 4) {
            const uint64_t queryID = queryOf(1, ++counter);
            // The peer writes its frame before the squeeze.
            peers[1]->startFrame(queryID, MESSAGE_QUERY_PLAN).writeString(text.data(), text.size());
            std::string reason;
            {
                ProcessBudgetSqueeze squeeze(bytesLeft);
                peers[1]->sendFrame();
                FakePeer::Frame frame;
                if (!receiveFrameOf(1, queryID, frame))
                    break;
                reason = frame.m_messageType == MESSAGE_QUERY_FAILED ? getText(frame) : std::string();
            }
            const std::string unreadable = "Memory exhausted.\nThe plan of query " + std::to_string(queryID) + " that node server '1' sent cannot be read for want of memory.\n";
            if (reason.compare(0, unreadable.size(), unreadable) == 0)
                ++outcomes[reason.find(cause, unreadable.size()) != std::string::npos ? "unreadable" : reason];
            else
                ++outcomes[reason.compare(0, 17, "Memory exhausted.") == 0 ? "shortage" : reason.empty() ? "answered" : reason];
        }
        EXPECT_EQ(NodeServer::RUNNING, nodeServer->getState());
        EXPECT_EQ("", listener.waitForEvent("error", std::chrono::milliseconds(0)));
        EXPECT_LT(0u, outcomes["unreadable"]) << cause;
        for (const auto& [outcome, count] : outcomes)
            EXPECT_TRUE(outcome == "unreadable" || outcome == "shortage" || outcome == "answered") << outcome.substr(0, 1000);
    }
}
}
