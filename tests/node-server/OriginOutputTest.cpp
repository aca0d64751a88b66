// What the origin of a distributed query keeps for its answers: the
// answers that a DISTINCT query has delivered are charged to the budget and
// go with the query.

#include "NodeServerTestSupport.h"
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

}
