// A peer that floods node 0 with the records that its frames make there:
// the plans of queries of its own, far more than a node holds for one
// origin, and "Partial bindings" for thousands of conjuncts, each of which
// would have its ring. Node 0 is still starting (a third node never
// connects) or running, in a budget of a few megabytes left on its store.
// It lives: each query beyond the bound fails with the bound's message,
// rings that the budget cannot pay for fail their query with "Memory
// exhausted." naming the peer, bindings beyond a loaded plan stop the run as
// any frame that breaks the protocol does, and what the flood held is given
// back, to the byte, once the run ends.
//
// The fake peer reads whatever node 0 sends on a thread of its own, so
// that node 0 never waits for it; the peer timeout is off, so that no
// bound depends on the machine's speed, and each step waits for the frames
// that show that node 0 has taken the flood.

#include <atomic>
#include <map>
#include <thread>

#include "NodeServerTestSupport.h"
#include "node-server/QueryInfo.h"
#include "node-server/QueryRegistry.h"
#include "util/MemoryCharge.h"

namespace {

const char* const CHAIN_QUERY = "SELECT ?x ?z WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?z }";

// Leaves the store only so many bytes of its budget for as long as it
// lives, as a small budget set on the store would.
class StoreBudgetSqueeze {

public:

    StoreBudgetSqueeze(DataStore& dataStore, uint64_t bytesLeft) : m_charge(dataStore.getMemoryManager()) {
        const uint64_t available = m_charge.getAvailableBytes();
        EXPECT_TRUE(available > bytesLeft && m_charge.tryChargeTo(available - bytesLeft));
    }

private:

    MemoryCharge m_charge;

};

// What node 0 sends the fake peer, read as it comes: the reasons of the
// "Query failed" frames by query ID.
class FrameCollector {

public:

    explicit FrameCollector(FakePeer& fakePeer) : m_fakePeer(fakePeer), m_ending(false), m_thread([this]() { collect(); }) {
    }

    ~FrameCollector() {
        m_ending.store(true);
        m_thread.join();
    }

    std::map<uint64_t, std::string> getFailures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }

    // True iff failures of this many queries have come within the wait limit.
    bool waitForFailures(size_t count) {
        return waitUntil([&]() { return getFailures().size() >= count; });
    }

private:

    void collect() {
        FakePeer::Frame frame;
        while (!m_ending.load())
            if (m_fakePeer.receiveFrame(frame, std::chrono::milliseconds(100)) && frame.m_messageType == MESSAGE_QUERY_FAILED) {
                const char* const text = reinterpret_cast<const char*>(frame.m_payload.data());
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failures[frame.m_queryID] = std::string(text, ::strnlen(text, frame.m_payload.size()));
            }
    }

    FakePeer& m_fakePeer;
    std::mutex m_mutex;
    std::map<uint64_t, std::string> m_failures;     // guarded by m_mutex
    std::atomic<bool> m_ending;
    std::thread m_thread;

};

// Node 0 of the given number of nodes over a -p-> b and c -p-> d, every
// resource marked at every node, so that its matches go to the peer.
class PeerFloodConcurrentTest : public ::testing::Test {

protected:

    explicit PeerFloodConcurrentTest(uint32_t numberOfNodes) : dataStore(newDataStore("seq", false)), nodeServer(2, numberOfNodes, 0, *dataStore, &listener, nullptr), port(findFreePort()) {
        dataStore->initialize(0, 0);
        loadTurtle(*dataStore, std::string(TEST_PREFIX_LINE) + "ex:a ex:p ex:b .\nex:c ex:p ex:d .\n");
        std::string everywhere;
        for (uint32_t nodeID = 0; nodeID < numberOfNodes; ++nodeID)
            everywhere += " " + std::to_string(nodeID);
        const std::string occurrences = std::string(TEST_PREFIX_LINE) + "ex:p" + everywhere + " .\nex:a" + everywhere + " .\nex:b" + everywhere + " .\nex:c" + everywhere + " .\nex:d" + everywhere + " .\n";
        EXPECT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", port));
        for (uint32_t nodeID = 1; nodeID < numberOfNodes; ++nodeID)
            EXPECT_TRUE(nodeServer.setNodeInfo(nodeID, "127.0.0.1", findFreePort()));
        Prefixes prefixes;
        MemorySource source(occurrences.data(), occurrences.size());
        EXPECT_TRUE(nodeServer.loadOccurrencesFromInputSource(prefixes, source));
    }

    uint64_t getUsedBytes() const { return dataStore->getMemoryManager().getUsedBytes(); }

    size_t getNumberOfErrors() {
        size_t count = 0;
        for (const std::string& event : listener.getEvents())
            count += event.compare(0, 6, "error:") == 0 ? 1 : 0;
        return count;
    }

    // Starts node 0 without a peer timeout and connects the fake peer as
    // the node of the ID, whose queries the test numbers from 1.
    void startWithPeer(uint32_t peerNodeID) {
        ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT, 0));
        fakePeer = std::make_unique<FakePeer>(port);
        ASSERT_TRUE(fakePeer->sendNodeID(peerNodeID, nodeServer.getNumberOfNodes()));
        peerOrigin = static_cast<uint64_t>(peerNodeID) << 32;
    }

    // The plans of the peer's queries first to last.
    void sendPlans(uint64_t first, uint64_t last) {
        for (uint64_t counter = first; counter <= last; ++counter)
            fakePeer->sendPlan(peerOrigin | counter, CHAIN_QUERY);
    }

    // "Partial bindings" of the query for each of the conjuncts, with two
    // empty lists.
    void sendBindings(uint64_t counter, uint32_t firstConjunct, uint32_t lastConjunct) {
        for (uint32_t conjunctIndex = firstConjunct; conjunctIndex <= lastConjunct; ++conjunctIndex) {
            MessageWriter& writer = fakePeer->startFrame(peerOrigin | counter, MESSAGE_PARTIAL_BINDINGS);
            writer.writeUInt32(conjunctIndex);
            writer.writeUInt32(END_OF_LIST_MARKER);
            writer.writeUInt32(END_OF_LIST_MARKER);
            fakePeer->sendFrame();
        }
    }

    // The flood of plans: the queries beyond the bound fail with its
    // message, which names the peer, and the node holds the others within
    // the budget that was left.
    void floodWithPlans(FrameCollector& collector, uint64_t firstCounter, uint64_t usedBefore, uint64_t bytesLeft) {
        const uint64_t bound = QueryRegistry::MAXIMUM_QUERIES_PER_ORIGIN;
        const uint64_t beyond = 40;
        const size_t failuresBefore = collector.getFailures().size();
        const size_t errorsBefore = getNumberOfErrors();
        sendPlans(firstCounter, firstCounter + bound + beyond - 1);
        ASSERT_TRUE(collector.waitForFailures(failuresBefore + beyond));
        const std::string boundMessage = "Node server '0' holds 1024 queries that node server '" + std::to_string(peerOrigin >> 32) + "' has started and that have not ended there, the most that a node holds for one origin.";
        const std::map<uint64_t, std::string> failures = collector.getFailures();
        for (uint64_t counter = firstCounter + bound; counter < firstCounter + bound + beyond; ++counter) {
            const auto found = failures.find(peerOrigin | counter);
            ASSERT_NE(failures.end(), found) << counter;
            EXPECT_EQ(boundMessage, found->second) << counter;
        }
        EXPECT_EQ(failuresBefore + beyond, failures.size());
        EXPECT_LT(getUsedBytes(), usedBefore + bytesLeft);
        EXPECT_EQ(errorsBefore, getNumberOfErrors());
    }

    // The peer goes; the run ends, and everything is given back.
    void endRun(uint64_t usedBefore) {
        fakePeer->finish();
        ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
        EXPECT_EQ(usedBefore, getUsedBytes());
    }

    std::unique_ptr<DataStore> dataStore;
    RecordingListener listener;
    NodeServer nodeServer;
    std::string port;
    std::unique_ptr<FakePeer> fakePeer;
    uint64_t peerOrigin = 0;

};

// Node 0 of three, connected to node 2 only: it starts until node 1 comes,
// which never does, and holds what node 2 sends meanwhile.
class StartingNodeFloodConcurrentTest : public PeerFloodConcurrentTest {

protected:

    StartingNodeFloodConcurrentTest() : PeerFloodConcurrentTest(3) {
    }

};

TEST_F(StartingNodeFloodConcurrentTest, RefusesAFloodOfPlansAndRingsWithAMessageAndGivesItsMemoryBack) {
    const uint64_t bytesLeft = 24 * 1048576;
    const StoreBudgetSqueeze squeeze(*dataStore, bytesLeft);
    const uint64_t usedBefore = getUsedBytes();
    startWithPeer(2);
    {
        FrameCollector collector(*fakePeer);
        // Query 1 and bindings for 4,095 conjuncts, its plan not loaded:
        // each ring costs what its page, its page tables and its object
        // take, and the budget pays for a few thousand.
        sendPlans(1, 1);
        sendBindings(1, 1, QueryInfo::MAXIMUM_NUMBER_OF_CONJUNCTS - 1);
        ASSERT_TRUE(collector.waitForFailures(1));
        const std::pair<uint64_t, std::string> failure = *collector.getFailures().begin();
        EXPECT_EQ(peerOrigin | 1, failure.first);
        EXPECT_EQ(0u, failure.second.find("Memory exhausted.\nThe ring of 'Partial bindings' for conjunct ")) << failure.second;
        EXPECT_NE(std::string::npos, failure.second.find(" from node server '2'")) << failure.second;
        EXPECT_EQ(NodeServer::STARTING, nodeServer.getState());
        // The failed query's rings are gone; what their objects took on the
        // heap stays charged until its pages have gone back too.
        EXPECT_LT(getUsedBytes(), usedBefore + bytesLeft / 4);
        floodWithPlans(collector, 2, usedBefore, bytesLeft);
        EXPECT_EQ(NodeServer::STARTING, nodeServer.getState());
    }
    endRun(usedBefore);
}

// Node 0 of two, running with node 1.
class RunningNodeFloodConcurrentTest : public PeerFloodConcurrentTest {

protected:

    RunningNodeFloodConcurrentTest() : PeerFloodConcurrentTest(2) {
    }

};

TEST_F(RunningNodeFloodConcurrentTest, RefusesAFloodOfPlansAndRingsWithAMessageAndGivesItsMemoryBack) {
    const uint64_t bytesLeft = 64 * 1048576;
    const StoreBudgetSqueeze squeeze(*dataStore, bytesLeft);
    const uint64_t usedBefore = getUsedBytes();
    // Bindings for thousands of conjuncts of a query of two: they break the
    // protocol once the plan is loaded, whether they came before it or
    // after, and stop the run, naming the sender.
    startWithPeer(1);
    ASSERT_TRUE(nodeServer.waitForReady());
    {
        FrameCollector collector(*fakePeer);
        sendPlans(1, 1);
        sendBindings(1, 1, QueryInfo::MAXIMUM_NUMBER_OF_CONJUNCTS - 1);
        EXPECT_EQ("error: Node 1 sent a message for query 4294967297 with a conjunct index that the query does not have.", listener.waitForEvent("error"));
        ASSERT_TRUE(waitUntil([&]() { return nodeServer.getState() == NodeServer::IDLE; }));
    }
    EXPECT_EQ(usedBefore, getUsedBytes());
    // Node 0 evaluates each plan and sends the peer what it finds; the
    // peer never ends its part, so each query stays.
    startWithPeer(1);
    ASSERT_TRUE(nodeServer.waitForReady());
    {
        FrameCollector collector(*fakePeer);
        floodWithPlans(collector, 1, usedBefore, bytesLeft);
        EXPECT_EQ(NodeServer::RUNNING, nodeServer.getState());
    }
    endRun(usedBefore);
}

}
