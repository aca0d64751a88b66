// Recursive joins over graphs large enough that the reasoner copies the
// matches of its join steps into arrays and grows its head cache: the
// derivation counts of every fact at every stage must be those of
// semi-naive evaluation counted directly, after a first materialisation and
// after deleting and re-adding a slice of the explicit facts, on every
// store type.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ReasoningTestSupport.h"
#include "triple-storage/stores/StoreTypes.h"

namespace {

template<class... Configurations>
std::vector<std::string> getStoreTypeNames(StoreTypeList<Configurations...>) {
    return std::vector<std::string>{ Configurations::TYPE_NAME... };
}

using Edge = std::pair<int, int>;

// (fact, stage) -> derivations, facts named by their nodes.
using Counts = std::map<std::pair<Edge, uint64_t>, uint64_t>;

const char* const TRANSITIVE = "[?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .";

// The counts of semi-naive evaluation of TRANSITIVE over the edges: every
// edge once at stage 0; at stage k every pair of facts reached before stage
// k, one of them first reached at stage k - 1, counts once for its head.
Counts countDirectly(const std::vector<Edge>& edges, int numberOfNodes) {
    Counts counts;
    std::vector<std::vector<int>> stageOf(numberOfNodes, std::vector<int>(numberOfNodes, -1));
    std::vector<Edge> window;
    for (const Edge& edge : edges)
        if (stageOf[edge.first][edge.second] < 0) {
            stageOf[edge.first][edge.second] = 0;
            counts[{ edge, 0 }] = 1;
            window.push_back(edge);
        }
    for (int stage = 1; !window.empty(); ++stage) {
        std::vector<Edge> next;
        for (int x = 0; x < numberOfNodes; ++x)
            for (int y = 0; y < numberOfNodes; ++y) {
                const int first = stageOf[x][y];
                if (first < 0 || first >= stage)
                    continue;
                for (int z = 0; z < numberOfNodes; ++z) {
                    const int second = stageOf[y][z];
                    if (second < 0 || second >= stage || (first != stage - 1 && second != stage - 1))
                        continue;
                    ++counts[{ { x, z }, static_cast<uint64_t>(stage) }];
                    if (stageOf[x][z] < 0) {
                        stageOf[x][z] = stage;
                        next.push_back({ x, z });
                    }
                }
            }
        window.swap(next);
    }
    return counts;
}

class RecursiveJoinTest : public ::testing::TestWithParam<std::string> {

protected:

    std::string node(int index) { return "n" + std::to_string(index); }

    Triple fact(TestStore& store, const Edge& edge) { return store.triple(node(edge.first), "p", node(edge.second)); }

    // The live counts of the store's facts over the nodes.
    Counts countsOf(TestStore& store, int numberOfNodes) {
        Counts counts;
        std::map<ResourceID, int> nodeOf;
        for (int index = 0; index < numberOfNodes; ++index)
            nodeOf[store.id(node(index))] = index;
        TupleTable& table = store.getTable();
        std::vector<ResourceID> tuple(3);
        for (TupleIndex tupleIndex = 1; tupleIndex < table.getFirstFreeTupleIndex(); ++tupleIndex) {
            (void)table.getStatusAndTuple(tupleIndex, tuple);
            if (nodeOf.count(tuple[0]) == 0 || nodeOf.count(tuple[2]) == 0)
                continue;
            for (const std::unique_ptr<DerivationManager>& manager : store.getEngine().getDerivationManagers())
                for (uint64_t stage = 0; stage < manager->getStageHeadsEnd(); ++stage) {
                    const uint64_t count = manager->getDerivationCount(tupleIndex, stage);
                    if (count != 0)
                        counts[{ { nodeOf[tuple[0]], nodeOf[tuple[2]] }, stage }] += count;
                }
        }
        return counts;
    }

    void checkRounds(const std::vector<Edge>& edges, int numberOfNodes) {
        TestStore store(GetParam().c_str());
        store.addRules(TRANSITIVE);
        for (const Edge& edge : edges)
            store.scheduleAddition(fact(store, edge));
        ASSERT_TRUE(store.materialize());
        const Counts full = countDirectly(edges, numberOfNodes);
        ASSERT_EQ(full, countsOf(store, numberOfNodes));
        // A slice of the edges goes, then comes back.
        std::vector<Edge> kept;
        std::vector<Edge> slice;
        for (size_t index = 0; index < edges.size(); ++index)
            (index % 25 == 0 ? slice : kept).push_back(edges[index]);
        for (const Edge& edge : slice)
            store.scheduleDeletion(fact(store, edge));
        ASSERT_TRUE(store.materialize());
        EXPECT_EQ(countDirectly(kept, numberOfNodes), countsOf(store, numberOfNodes));
        for (const Edge& edge : slice)
            store.scheduleAddition(fact(store, edge));
        ASSERT_TRUE(store.materialize());
        EXPECT_EQ(full, countsOf(store, numberOfNodes));
    }

};

TEST_P(RecursiveJoinTest, ARandomGraphCountsAsSemiNaiveEvaluation) {
    constexpr int NUMBER_OF_NODES = 60;
    std::mt19937 random(42);
    std::vector<Edge> edges;
    std::vector<std::vector<bool>> present(NUMBER_OF_NODES, std::vector<bool>(NUMBER_OF_NODES, false));
    while (edges.size() < 150) {
        const int from = static_cast<int>(random() % NUMBER_OF_NODES);
        const int to = static_cast<int>(random() % NUMBER_OF_NODES);
        if (from == to || present[from][to])
            continue;
        present[from][to] = true;
        edges.push_back({ from, to });
    }
    checkRounds(edges, NUMBER_OF_NODES);
}

TEST_P(RecursiveJoinTest, AChainCountsAsSemiNaiveEvaluation) {
    constexpr int NUMBER_OF_NODES = 90;
    std::vector<Edge> edges;
    for (int index = 0; index + 1 < NUMBER_OF_NODES; ++index)
        edges.push_back({ index, index + 1 });
    checkRounds(edges, NUMBER_OF_NODES);
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, RecursiveJoinTest, ::testing::ValuesIn(getStoreTypeNames(AllTripleTableConfigurations())), [](const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
});

}
