// The resource graph of the partition command, the call of METIS on it and
// the routing of triples to the parts of their subjects.

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "node-server/OccurrenceManager.h"
#include "partition/AdjacencyGraph.h"
#include "partition/GraphPartitioner.h"
#include "partition/PartitionBuilder.h"
#include "tests/support/ExceptionMessage.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

ResourceText iri(const std::string& localName) {
    return ResourceText(IRI_REFERENCE, "http://e/" + localName);
}

TEST(AdjacencyGraphTest, EdgesCountEveryNewNeighbour) {
    AdjacencyGraph graph;
    graph.addEdge(5, 6);
    graph.addEdge(6, 5);
    graph.addEdge(7, 7);
    graph.addNode(9);
    EXPECT_EQ(10u, graph.getNodeCount());
    EXPECT_EQ(3u, graph.getEdgeCount());
    EXPECT_EQ((AdjacencyGraph::NeighbourSet{ 6 }), graph.get(5));
    EXPECT_EQ((AdjacencyGraph::NeighbourSet{ 7 }), graph.get(7));
    EXPECT_TRUE(graph.get(9).empty());
}

TEST(AdjacencyGraphTest, TheFirstPassJoinsObjectsAndSubjectsOnly) {
    MemoryManager memoryManager(100000000);
    Dictionary dictionary(memoryManager, false);
    dictionary.initialize(0);
    AdjacencyGraph graph;
    AdjacencyGraphBuilder builder(dictionary, graph);
    builder.consumeTriple(1, 1, iri("s"), iri("p"), iri("o"));
    builder.consumeTriple(2, 1, iri("s"), ResourceText(IRI_REFERENCE, RDF_TYPE), iri("T"));
    builder.consumeTriple(3, 1, iri("t"), iri("p"), ResourceText(LITERAL, "v", XSD_STRING));
    // The object is interned before the subject; predicates not at all.
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    EXPECT_EQ(5u, dictionary.tryResolveResource(threadContext, IRI_REFERENCE, "http://e/o", std::string()));
    EXPECT_EQ(6u, dictionary.tryResolveResource(threadContext, IRI_REFERENCE, "http://e/s", std::string()));
    EXPECT_EQ(7u, dictionary.tryResolveResource(threadContext, IRI_REFERENCE, "http://e/t", std::string()));
    EXPECT_EQ(INVALID_RESOURCE_ID, dictionary.tryResolveResource(threadContext, IRI_REFERENCE, "http://e/p", std::string()));
    EXPECT_EQ(INVALID_RESOURCE_ID, dictionary.tryResolveResource(threadContext, IRI_REFERENCE, "http://e/T", std::string()));
    EXPECT_EQ(8u, graph.getNodeCount());
    EXPECT_EQ(2u, graph.getEdgeCount());
}

TEST(GraphPartitionerTest, EveryNodeGetsAPartAndSelfLoopsAreLeftOut) {
    // Two cliques of five, joined by one edge, with self-loops throughout.
    AdjacencyGraph graph;
    for (ResourceID first = 0; first < 10; ++first) {
        graph.addEdge(first, first);
        for (ResourceID second = first + 1; second < 10; ++second)
            if ((first < 5) == (second < 5))
                graph.addEdge(first, second);
    }
    graph.addEdge(4, 5);
    std::vector<uint32_t> partNumbers;
    int64_t edgeCut = -1;
    ASSERT_EQ(GRAPH_PARTITIONED, partitionGraph(graph, 2, partNumbers, edgeCut));
    ASSERT_EQ(10u, partNumbers.size());
    EXPECT_EQ(1, edgeCut);
    // The cheapest cut is the joining edge: each clique is one part.
    for (ResourceID node = 0; node < 10; ++node)
        EXPECT_EQ(partNumbers[node < 5 ? 0 : 9], partNumbers[node]) << node;
    EXPECT_NE(partNumbers[0], partNumbers[9]);
}

TEST(GraphPartitionerTest, NoPartsIsAnInputErrorAndAGraphWithoutEdgesIsCut) {
    AdjacencyGraph graph;
    graph.addEdge(1, 2);
    std::vector<uint32_t> partNumbers;
    int64_t edgeCut = 0;
    EXPECT_EQ(GRAPH_PARTITIONER_INPUT_ERROR, partitionGraph(graph, 0, partNumbers, edgeCut));
    EXPECT_EQ(GRAPH_PARTITIONER_INPUT_ERROR, partitionGraph(graph, -3, partNumbers, edgeCut));
    EXPECT_TRUE(partNumbers.empty());
    AdjacencyGraph isolated;
    isolated.addNode(6);
    ASSERT_EQ(GRAPH_PARTITIONED, partitionGraph(isolated, 3, partNumbers, edgeCut));
    ASSERT_EQ(7u, partNumbers.size());
    for (const uint32_t part : partNumbers)
        EXPECT_LT(part, 3u);
    EXPECT_EQ(0, edgeCut);
}

TEST(PartitionBuilderTest, TriplesFollowTheirSubjectsAndMarkTheirResources) {
    MemoryManager memoryManager(100000000);
    Dictionary dictionary(memoryManager, false);
    dictionary.initialize(0);
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const ResourceID s = dictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, "http://e/s", std::string());
    const ResourceID t = dictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, "http://e/t", std::string());
    std::vector<uint32_t> partNumbers(t + 1, 0);
    partNumbers[t] = 1;
    MemoryManager occurrenceMemory(10000000);
    OccurrenceManager occurrenceManager(occurrenceMemory, 2);
    occurrenceManager.initialize();
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", "http://e/");
    std::ostringstream part0;
    std::ostringstream part1;
    {
        PartitionBuilder builder(prefixes, dictionary, occurrenceManager, partNumbers, { &part0, &part1 });
        builder.start();
        builder.consumeTriple(1, 1, iri("s"), iri("p"), iri("t"));
        builder.consumeTriple(2, 1, iri("t"), iri("p"), ResourceText(LITERAL, "say \"hi\"", XSD_STRING));
        EXPECT_EQ("The subject at line 3 and column 1 has no part: the input file has changed while it was being partitioned.", messageOf([&]() { builder.consumeTriple(3, 1, iri("new"), iri("p"), iri("s")); }));
        builder.finish();
    }
    EXPECT_NE(std::string::npos, part0.str().find("ex:s ex:p ex:t .")) << part0.str();
    EXPECT_NE(std::string::npos, part1.str().find("ex:t ex:p 'say \"hi\"' .")) << part1.str();
    EXPECT_EQ(0x01, occurrenceManager.getOccurrenceRow(s)[0]);
    EXPECT_EQ(0x03, occurrenceManager.getOccurrenceRow(t)[0]);
    const ResourceID p = dictionary.tryResolveResource(threadContext, IRI_REFERENCE, "http://e/p", std::string());
    EXPECT_EQ(0x03, occurrenceManager.getOccurrenceRow(p)[0]);
}

}
