// What the origin of a distributed query keeps for its answers, and how it
// hands them over: the answers that a DISTINCT query has delivered are
// charged to the budget and go with the query; an output that blocks
// (a listener that does not return, as a FIFO or a pipe that nobody reads)
// holds up neither the origin's connections nor its heartbeats, and the
// answers that wait for it are charged and bounded by the budget; a node
// that was away itself names no peer as the one that stopped answering.

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "NodeServerTestSupport.h"
#include "node-server/NodeServerListener.h"
#include "tests/support/TextComparison.h"

namespace {

// startQuery declares ex: itself.
const std::string RDF_PREFIX = "PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> ";

// Members ex:a<i> of ex:A and ex:b<i> of ex:B; the first `atNode0` of each
// class live at node 0, the rest at node 1, and node 0 holds one triple of
// its own besides, so that no store is empty.
std::vector<std::string> makeClassParts(int members, int atNode0, std::string& allData) {
    std::vector<std::string> parts(2, "ex:z ex:p ex:z .\n");
    allData = parts[0];
    for (int index = 0; index < members; ++index)
        for (const char* const name : { "a", "b" }) {
            const std::string triple = "ex:" + std::string(name) + std::to_string(index) + " a ex:" + (name[0] == 'a' ? "A" : "B") + " .\n";
            parts[index < atNode0 ? 0 : 1] += triple;
            allData += triple;
        }
    return parts;
}

std::string answersText(const Answers& answers) {
    std::string text;
    for (const auto& [row, count] : answers)
        text += row + " x" + std::to_string(count) + "\n";
    return text;
}

// The messages of the causes, one a line.
std::string causesText(RecordingQueryListener& listener) {
    std::string text;
    for (const std::vector<std::string>& causes : listener.getFailureCauses())
        for (const std::string& cause : causes)
            text += cause + "\n";
    return text;
}

// A gate at which the calls of the node's threads wait until the test
// opens it; the test waits until a call has come to it.
class Gate {

public:

    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrivals;
        m_condition.notify_all();
        m_condition.wait(lock, [this] { return m_open; });
    }

    // True iff a call comes to the gate within the limit.
    bool waitForArrival() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, WAIT_LIMIT, [this] { return m_arrivals != 0; });
    }

    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_condition.notify_all();
    }

private:

    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_arrivals = 0;
    bool m_open = false;

};

// A listener whose calls wait at a gate until the test opens it, as a
// listener does whose output nobody reads.
class GatedQueryListener : public RecordingQueryListener {

public:

    void queryAnswer(const std::vector<const char*>& lexicalForms, const std::vector<uint8_t>& datatypeIDs, uint64_t multiplicity) override {
        wait();
        RecordingQueryListener::queryAnswer(lexicalForms, datatypeIDs, multiplicity);
    }

    void queryAnswersComplete() override {
        wait();
        RecordingQueryListener::queryAnswersComplete();
    }

    void queryFailed(const RDFStoreException& reason) override {
        wait();
        RecordingQueryListener::queryFailed(reason);
    }

    // True iff a call waits at the gate within the limit.
    bool waitForHeldCall() {
        return m_gate.waitForArrival();
    }

    void open() {
        m_gate.open();
    }

private:

    void wait() {
        m_gate.pass();
    }

    Gate m_gate;

};

// Counts as the statistics do, and notes the queries that were dropped
// (failed or ended by a stop) at any node.
class AbortRecordingMonitor : public NodeServerStatistics {

public:

    void queryProcessingAborted(uint64_t queryID) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted.insert(queryID);
    }

    bool waitForAbort(uint64_t queryID) {
        return waitUntil([&]() {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_aborted.count(queryID) != 0;
        });
    }

private:

    std::mutex m_mutex;
    std::set<uint64_t> m_aborted;

};

uint64_t getUsedBytes(TestCluster& cluster, uint32_t nodeID) {
    return cluster.getDataStore(nodeID).getMemoryManager().getUsedBytes();
}

// What a few buffers of the servers commit once and keep (the writers of
// their control messages, made on first use), beside what a query holds.
constexpr uint64_t KEPT_BYTES_TOLERANCE = 512 * 1024;

// ---- The answers that a DISTINCT query has delivered

// The origin keeps every answer of a DISTINCT query that it has handed
// over, from its own workers and from the other node's, to hand none over
// twice. 160,000 distinct answers take megabytes, charged to the budget and
// given back when the query ends; a query that repeats each answer 400
// times gives each once.
TEST(DistinctAtTheOriginTest, GivesEachAnswerOnceAndGivesTheMemoryOfWhatItKeptBack) {
    std::string allData;
    TestCluster cluster(makeClassParts(400, 200, allData), "seq", 2);
    cluster.start();
    SingleStore singleStore(allData);
    for (const char* const selection : { "?x ?y", "?x" }) {
        SCOPED_TRACE(selection);
        const std::string query = std::string("SELECT DISTINCT ") + selection + " WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
        Answers expected = singleStore.ask(std::string("SELECT ") + selection + " WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }");
        for (auto& entry : expected)
            entry.second = 1;
        const uint64_t usedBefore = getUsedBytes(cluster, 0);
        RecordingQueryListener listener;
        cluster.startQuery(0, RDF_PREFIX + query, listener);
        ASSERT_TRUE(listener.waitForEnd());
        EXPECT_EQ(1u, listener.getCompletions());
        EXPECT_SAME_TEXT(answersText(listener.getAnswers()), answersText(expected));
        // The query is gone by the time its listener hears of its end.
        EXPECT_LE(getUsedBytes(cluster, 0), usedBefore + KEPT_BYTES_TOLERANCE);
    }
}

// A budget that cannot keep the answers fails the DISTINCT query alone with
// "Memory exhausted." and what ran out: the kept answers. The same query
// without DISTINCT, which keeps nothing, answers in the same budget, the
// set-up goes on, and what the failed query held is given back. Every
// answer is found at the origin, so that nothing else of the query grows.
TEST(DistinctAtTheOriginTest, ABudgetThatCannotKeepTheAnswersFailsTheQueryAloneAndNamesThem) {
    std::string allData;
    TestCluster cluster(makeClassParts(400, 400, allData), "seq", 2);
    cluster.start();
    const std::string plain = "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
    const std::string distinct = "SELECT DISTINCT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
    // A first run commits what the servers keep between queries.
    ASSERT_EQ(160000u, cluster.ask(0, plain).size());
    const uint64_t usedBefore = getUsedBytes(cluster, 0);
    {
        const ProcessBudgetSqueeze squeeze(3 * 1048576);
        RecordingQueryListener failing;
        cluster.startQuery(0, RDF_PREFIX + distinct, failing);
        ASSERT_TRUE(failing.waitForEnd());
        EXPECT_EQ(std::vector<std::string>{ "Memory exhausted." }, failing.getFailures());
        const std::string causes = causesText(failing);
        EXPECT_EQ(0u, causes.find("Query 2 failed at node server '0': The ")) << causes;
        EXPECT_NE(std::string::npos, causes.find(" answers that the origin keeps to remove duplicates, with their ")) << causes;
        EXPECT_NE(std::string::npos, causes.find(" more, as the memory that the process may use (")) << causes;
        EXPECT_LE(getUsedBytes(cluster, 0), usedBefore + KEPT_BYTES_TOLERANCE);
        RecordingQueryListener answering;
        cluster.startQuery(0, RDF_PREFIX + plain, answering);
        ASSERT_TRUE(answering.waitForEnd());
        EXPECT_EQ(1u, answering.getCompletions());
        EXPECT_EQ(160000u, answering.getAnswers().size());
    }
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID) {
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
        EXPECT_EQ("", cluster.getListener(nodeID).waitForEvent("error", std::chrono::milliseconds(0)));
    }
}

// ---- Threads

pid_t getCurrentThreadID() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The thread of this process sleeps in the kernel (state S).
bool isSleeping(pid_t threadID) {
    std::ifstream file("/proc/self/task/" + std::to_string(threadID) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(") ");
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Every thread of the process but the calling one sleeps: the set-up has
// nothing left to do but wait (for a frame, a task or the gate).
bool isQuiescent() {
    const pid_t self = getCurrentThreadID();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t threadID = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (threadID != self && !isSleeping(threadID))
            return false;
    }
    return true;
}

// ---- An output that blocks

constexpr int64_t SHORT_PEER_TIMEOUT = 1000;

// The origin's listener takes nothing for three peer timeouts while three
// queries run at once, two of them from the origin: its connections are
// read and its heartbeats sent all the while, so no node stops or names
// another, and once the listener takes answers again every query completes
// with all its answers, the held one with those that waited for it. (The
// origin's workers wait with the answers that they find, so the other
// queries wait too, for the work of the origin.)
TEST(BlockedOutputConcurrentTest, AListenerThatTakesNothingForLongerThanThePeerTimeoutStopsNothing) {
    std::string allData;
    TestCluster cluster(makeClassParts(40, 20, allData), "seq", 2);
    cluster.startNodes({ 0, 1 }, SHORT_PEER_TIMEOUT);
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID)
        ASSERT_TRUE(cluster.getNodeServer(nodeID).waitForReady());
    SingleStore singleStore(allData);
    const std::string crossProduct = "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
    const std::string members = "SELECT ?y WHERE { ?y rdf:type ex:B }";
    const Answers expectedCrossProduct = singleStore.ask(crossProduct);
    const Answers expectedMembers = singleStore.ask(members);
    GatedQueryListener held;
    RecordingQueryListener besideAtTheOrigin;
    RecordingQueryListener besideAtTheOtherNode;
    cluster.startQuery(0, RDF_PREFIX + crossProduct, held);
    ASSERT_TRUE(held.waitForHeldCall());
    cluster.startQuery(0, RDF_PREFIX + members, besideAtTheOrigin);
    cluster.startQuery(1, RDF_PREFIX + crossProduct, besideAtTheOtherNode);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * SHORT_PEER_TIMEOUT));
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID) {
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
        EXPECT_EQ("", cluster.getListener(nodeID).waitForEvent("error", std::chrono::milliseconds(0)));
    }
    held.open();
    for (RecordingQueryListener* const listener : { static_cast<RecordingQueryListener*>(&held), &besideAtTheOrigin, &besideAtTheOtherNode })
        ASSERT_TRUE(listener->waitForEnd());
    EXPECT_EQ(1u, held.getCompletions());
    EXPECT_SAME_TEXT(answersText(held.getAnswers()), answersText(expectedCrossProduct));
    EXPECT_EQ(1u, besideAtTheOrigin.getCompletions());
    EXPECT_SAME_TEXT(answersText(besideAtTheOrigin.getAnswers()), answersText(expectedMembers));
    EXPECT_EQ(1u, besideAtTheOtherNode.getCompletions());
    EXPECT_SAME_TEXT(answersText(besideAtTheOtherNode.getAnswers()), answersText(expectedCrossProduct));
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID) {
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
        EXPECT_EQ("", cluster.getListener(nodeID).waitForEvent("error", std::chrono::milliseconds(0)));
    }
}

// The answers that wait for a listener that takes nothing are charged to
// the budget: once it cannot pay for the next, the query fails alone with
// "Memory exhausted." and what ran out, the answers that waited are dropped
// at once, and their memory comes back before the listener takes anything
// again. Every answer comes from node 1, so that only the listener thread
// waits at the gate.
TEST(BlockedOutputConcurrentTest, AnswersThatWaitForTheOutputAreBoundedByTheBudget) {
    std::string allData;
    AbortRecordingMonitor monitor;
    TestCluster cluster(makeClassParts(300, 0, allData), "seq", 2, &monitor);
    cluster.start();
    const std::string query = "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
    // A first run commits what the servers keep between queries.
    ASSERT_EQ(90000u, cluster.ask(0, query).size());
    const uint64_t usedBefore = getUsedBytes(cluster, 0);
    GatedQueryListener held;
    {
        const ProcessBudgetSqueeze squeeze(4 * 1048576);
        cluster.startQuery(0, RDF_PREFIX + query, held);
        ASSERT_TRUE(held.waitForHeldCall());
        // The query has failed and is gone at the origin, which dropped
        // what waited; one answer is still with the listener.
        ASSERT_TRUE(monitor.waitForAbort((static_cast<uint64_t>(0) << 32) | 2));
        EXPECT_LE(getUsedBytes(cluster, 0), usedBefore + KEPT_BYTES_TOLERANCE);
    }
    held.open();
    ASSERT_TRUE(held.waitForEnd());
    EXPECT_EQ(std::vector<std::string>{ "Memory exhausted." }, held.getFailures());
    const std::string causes = causesText(held);
    EXPECT_EQ(0u, causes.find("Query 2 failed at node server '0': An answer of ")) << causes;
    EXPECT_NE(std::string::npos, causes.find(" bytes from node server '1' cannot wait for the query's output, as the answers that wait for their output hold ")) << causes;
    EXPECT_LE(getUsedBytes(cluster, 0), usedBefore + KEPT_BYTES_TOLERANCE);
    EXPECT_EQ(90000u, cluster.ask(0, query).size());
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID)
        EXPECT_EQ(NodeServer::RUNNING, cluster.getNodeServer(nodeID).getState());
}

// A stop while the origin's output is held: the server stops, and once the
// listener takes its calls again, the held query ends with "Query
// interrupted." after the answers that waited, the server's events follow
// in order, and the server is idle only after its listeners heard all.
TEST(BlockedOutputConcurrentTest, AStopWhileTheOutputIsHeldEndsTheQueryAfterItsAnswers) {
    std::string allData;
    TestCluster cluster(makeClassParts(40, 20, allData), "seq", 2);
    cluster.start();
    GatedQueryListener held;
    cluster.startQuery(0, RDF_PREFIX + "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }", held);
    ASSERT_TRUE(held.waitForHeldCall());
    ASSERT_TRUE(cluster.getNodeServer(1).stopServer());
    ASSERT_TRUE(waitUntil([&]() { return cluster.getNodeServer(0).getState() != NodeServer::RUNNING; }));
    held.open();
    ASSERT_TRUE(cluster.waitUntilAllIdle());
    EXPECT_EQ(1u, held.getInterruptions());
    EXPECT_EQ(0u, held.getCompletions());
    const std::vector<std::string> events = cluster.getListener(0).getEvents();
    EXPECT_EQ((std::vector<std::string>{ "starting", "ready", "closed: 1", "finishing" }), events);
}


// The origin's own workers find every answer, and its listener takes
// nothing: a stop of the origin meanwhile is told to its peer at once,
// which stops too while the output still takes nothing, and no worker
// waits for the output. Once the listener takes calls again the query ends
// once: whole, with every answer, if every answer had arrived by the stop,
// interrupted otherwise.
TEST(BlockedOutputConcurrentTest, AStopOfAnOriginWhoseOwnAnswersWaitIsToldToItsPeersAtOnce) {
    std::string allData;
    TestCluster cluster(makeClassParts(40, 40, allData), "seq", 2);
    cluster.start();
    const std::string crossProduct = "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
    const Answers expected = SingleStore(allData).ask(crossProduct);
    GatedQueryListener held;
    cluster.startQuery(0, RDF_PREFIX + crossProduct, held);
    ASSERT_TRUE(held.waitForHeldCall());
    std::thread stopper([&]() { EXPECT_TRUE(cluster.getNodeServer(0).stopServer()); });
    const bool peerStopped = waitUntil([&]() { return cluster.getNodeServer(1).getState() == NodeServer::IDLE; });
    held.open();
    stopper.join();
    EXPECT_TRUE(peerStopped) << "the peer did not hear of the stop while the origin's output took nothing";
    ASSERT_TRUE(cluster.waitUntilAllIdle());
    EXPECT_EQ(1u, held.getCompletions() + held.getInterruptions());
    if (held.getCompletions() == 1) {
        EXPECT_SAME_TEXT(answersText(held.getAnswers()), answersText(expected));
    }
    EXPECT_EQ("", cluster.getListener(1).waitForEvent("error", std::chrono::milliseconds(0)));
}

// Every answer has arrived at the origin, whose listener takes nothing, and
// every node has finished; then the other node stops, and with it the
// origin: the result is whole, so the query completes with every answer
// once the listener takes them, rather than being reported interrupted.
TEST(BlockedOutputConcurrentTest, AStopAfterEveryAnswerHasArrivedCompletesTheQuery) {
    std::string allData;
    TestCluster cluster(makeClassParts(40, 0, allData), "seq", 2);
    cluster.start();
    const std::string crossProduct = "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }";
    const Answers expected = SingleStore(allData).ask(crossProduct);
    GatedQueryListener held;
    cluster.startQuery(0, RDF_PREFIX + crossProduct, held);
    ASSERT_TRUE(held.waitForHeldCall());
    ASSERT_TRUE(waitUntil(isQuiescent));
    ASSERT_TRUE(cluster.getNodeServer(1).stopServer());
    ASSERT_TRUE(waitUntil([&]() { return cluster.getNodeServer(0).getState() != NodeServer::RUNNING; }));
    held.open();
    ASSERT_TRUE(cluster.waitUntilAllIdle());
    EXPECT_EQ(0u, held.getInterruptions());
    EXPECT_EQ(1u, held.getCompletions());
    EXPECT_SAME_TEXT(answersText(held.getAnswers()), answersText(expected));
}

// ---- The lines that a command waits for

// Says that the server is ready only once the test lets it, as a listener
// does whose output is slow.
class GatedReadyListener : public RecordingListener {

public:

    void nodeServerReady() override {
        m_gate.pass();
        RecordingListener::nodeServerReady();
    }

    bool waitForHeld() {
        return m_gate.waitForArrival();
    }

    void open() {
        m_gate.open();
    }

private:

    Gate m_gate;

};

// waitForReady returns once the listener has said that the server is
// ready, so that the line comes before whatever its caller does next.
TEST(ReadyLineTest, WaitForReadyReturnsAfterTheReadyLine) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    loadTurtle(*dataStore, std::string(TEST_PREFIX_LINE) + "ex:z ex:p ex:z .\n");
    GatedReadyListener listener;
    NodeServer nodeServer(1, 1, 0, *dataStore, &listener, nullptr);
    ASSERT_TRUE(nodeServer.setNodeInfo(0, "127.0.0.1", findFreePort()));
    ASSERT_TRUE(nodeServer.startServer(STARTUP_TIMEOUT));
    ASSERT_TRUE(listener.waitForHeld());
    std::atomic<bool> returned{ false };
    std::atomic<pid_t> waiterID{ 0 };
    std::thread waiter([&]() {
        waiterID.store(getCurrentThreadID());
        EXPECT_TRUE(nodeServer.waitForReady());
        returned.store(true);
    });
    // The waiter returns at once without the line, or sleeps until it.
    EXPECT_TRUE(waitUntil([&]() { return returned.load() || (waiterID.load() != 0 && isSleeping(waiterID.load())); }));
    const bool returnedBeforeTheLine = returned.load();
    listener.open();
    waiter.join();
    EXPECT_FALSE(returnedBeforeTheLine);
    EXPECT_EQ((std::vector<std::string>{ "starting", "ready" }), listener.getEvents());
    EXPECT_TRUE(nodeServer.stopServer());
}


// ---- A node that was away itself

// Holds the main loop of the node that processes the first answer on it
// (the origin) for the time given, as if its process had been stopped.
class MainLoopHoldingMonitor : public NodeServerStatistics {

public:

    explicit MainLoopHoldingMonitor(std::chrono::milliseconds hold) : m_hold(hold) {
    }

    void messageProcessingStarted(uint64_t queryID, uint64_t threadIndex, uint32_t messageType, const uint8_t* payload, size_t payloadLength) override {
        NodeServerStatistics::messageProcessingStarted(queryID, threadIndex, messageType, payload, payloadLength);
        if (threadIndex == 0 && messageType == MESSAGE_QUERY_ANSWER && !m_held.exchange(true))
            std::this_thread::sleep_for(m_hold);
    }

private:

    const std::chrono::milliseconds m_hold;
    std::atomic<bool> m_held{ false };

};

// The origin's main loop is away for three peer timeouts: its peer, which
// hears nothing from it meanwhile, names it and stops. The origin, once
// back, reads what came before it judges silence: it hears the peer's stop,
// which names the origin, and names no peer itself.
TEST(AbsentMainLoopConcurrentTest, ANodeThatWasAwayItselfNamesNoPeer) {
    std::string allData;
    MainLoopHoldingMonitor monitor(std::chrono::milliseconds(3 * SHORT_PEER_TIMEOUT));
    TestCluster cluster(makeClassParts(40, 0, allData), "seq", 2, &monitor);
    cluster.startNodes({ 0, 1 }, SHORT_PEER_TIMEOUT);
    for (uint32_t nodeID = 0; nodeID < 2; ++nodeID)
        ASSERT_TRUE(cluster.getNodeServer(nodeID).waitForReady());
    RecordingQueryListener listener;
    cluster.startQuery(0, RDF_PREFIX + "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }", listener);
    // Whether the answers that came before the peer's stop were all of them
    // is a race; who names whom is not.
    ASSERT_TRUE(listener.waitForEnd());
    ASSERT_TRUE(cluster.waitUntilAllIdle());
    const std::string stopped = "Node server '0' has stopped answering: nothing has arrived from it for 1000 ms (the limit is the shell variable node-server-peer-timeout).";
    EXPECT_EQ("error: " + stopped, cluster.getListener(1).waitForEvent("error", std::chrono::milliseconds(0)));
    EXPECT_EQ("", cluster.getListener(0).waitForEvent("error", std::chrono::milliseconds(0)));
    EXPECT_EQ("stopped by 1: " + stopped, cluster.getListener(0).waitForEvent("stopped by", std::chrono::milliseconds(0)));
}

// Holds the main loop of the origin on the first answer that it processes
// until the test opens the gate, as if its process had been stopped.
class GatedMainLoopMonitor : public NodeServerStatistics {

public:

    void messageProcessingStarted(uint64_t queryID, uint64_t threadIndex, uint32_t messageType, const uint8_t* payload, size_t payloadLength) override {
        NodeServerStatistics::messageProcessingStarted(queryID, threadIndex, messageType, payload, payloadLength);
        if (threadIndex == 0 && messageType == MESSAGE_QUERY_ANSWER && !m_held.exchange(true))
            m_gate.pass();
    }

    bool waitForHeld() {
        return m_gate.waitForArrival();
    }

    void open() {
        m_gate.open();
    }

private:

    std::atomic<bool> m_held{ false };
    Gate m_gate;

};

// The origin's main loop is away for longer than the peer timeout, and its
// peer (a raw one) gives it up meanwhile with a reset, whose reason, had it
// sent one, would have been lost: the origin, once back, says that the peer
// stopped because this node stopped answering, not that the peer reset its
// connection, which would read as if the peer had failed.
TEST(AbsentMainLoopConcurrentTest, ANodeThatWasAwayItselfNamesItsOwnSilenceForAPeerThatResets) {
    GatedMainLoopMonitor monitor;
    std::string allData;
    TestCluster cluster(makeClassParts(4, 4, allData), "seq", 2, &monitor);
    cluster.startNodes({ 0 }, SHORT_PEER_TIMEOUT);
    FakePeer node1(cluster.getPort(0));
    ASSERT_TRUE(node1.sendNodeID(1, 2));
    ASSERT_TRUE(cluster.getNodeServer(0).waitForReady());
    RecordingQueryListener listener;
    cluster.startQuery(0, RDF_PREFIX + "SELECT ?x ?y WHERE { ?x rdf:type ex:A . ?y rdf:type ex:B }", listener);
    FakePeer::Frame plan;
    ASSERT_TRUE(node1.receiveFrameOfType(MESSAGE_QUERY_PLAN, plan));
    MessageWriter& answer = node1.startFrame(plan.m_queryID, MESSAGE_QUERY_ANSWER);
    for (const char* const iri : { "http://e/a9", "http://e/b9" }) {
        answer.writeByte(1);
        answer.writeString(iri, std::strlen(iri));
    }
    node1.sendFrame();
    ASSERT_TRUE(monitor.waitForHeld());
    // Away for longer than the peer timeout, by definition of the case.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * SHORT_PEER_TIMEOUT));
    node1.reset();
    monitor.open();
    ASSERT_TRUE(listener.waitForEnd());
    ASSERT_TRUE(cluster.waitUntilAllIdle());
    EXPECT_EQ("", cluster.getListener(0).waitForEvent("error", std::chrono::milliseconds(0)));
    EXPECT_EQ("stopped by 1: Node server '0' has stopped answering: nothing has arrived from it for 1000 ms (the limit is the shell variable node-server-peer-timeout).", cluster.getListener(0).waitForEvent("stopped by", std::chrono::milliseconds(0)));
}

}
