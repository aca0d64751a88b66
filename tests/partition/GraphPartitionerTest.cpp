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
#include "partition/PartitionPassFilter.h"
#include "formats/BlankNodeLabels.h"
#include "formats/sources/MemorySource.h"
#include "formats/turtle/TurtleParser.h"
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

TEST(GraphPartitionerTest, OnePartNeedsNoCut) {
    // METIS divides by zero for one part; every node goes to part 0.
    AdjacencyGraph graph;
    graph.addEdge(1, 2);
    graph.addEdge(2, 3);
    std::vector<uint32_t> partNumbers;
    int64_t edgeCut = -1;
    ASSERT_EQ(GRAPH_PARTITIONED, partitionGraph(graph, 1, partNumbers, edgeCut));
    EXPECT_EQ(std::vector<uint32_t>(4, 0), partNumbers);
    EXPECT_EQ(0, edgeCut);
    AdjacencyGraph empty;
    ASSERT_EQ(GRAPH_PARTITIONED, partitionGraph(empty, 3, partNumbers, edgeCut));
    EXPECT_TRUE(partNumbers.empty());
}

// Records the triples as text.
class TripleRecorder : public InputConsumer {

public:

    void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
        m_triples.push_back(subject.m_lexicalForm + " " + predicate.m_lexicalForm + " " + object.m_lexicalForm);
    }

    std::vector<std::string> m_triples;

};

std::vector<std::string> filterPass(const std::string& text, Dictionary& dictionary, const std::string& documentName, uint64_t& errors, std::string& firstError, bool& finished) {
    TripleRecorder recorder;
    PartitionPassFilter filter(recorder, dictionary, documentName);
    MemorySource source(text.data(), text.size());
    Prefixes prefixes;
    TurtleParser parser(prefixes);
    bool turtle, graphs, quads;
    parser.parse(source, filter, turtle, graphs, quads);
    errors = filter.getNumberOfErrors();
    firstError = filter.getFirstError();
    finished = filter.isFinished();
    return recorder.m_triples;
}

TEST(PartitionPassFilterTest, BothPassesNameBlankNodesAlikeAndCountFaultyStatements) {
    const std::string text = "_:x <p> _:y .\n<s> <p> [ <q> _:x ] .\nbad bad .\n<t> <q> _:y .\n";
    const std::string documentName = createDocumentName();
    MemoryManager memoryManager(100000000);
    Dictionary dictionary(memoryManager, false);
    dictionary.initialize(0);
    uint64_t errors[2];
    std::string firstErrors[2];
    bool finished[2];
    const std::vector<std::string> first = filterPass(text, dictionary, documentName, errors[0], firstErrors[0], finished[0]);
    const std::vector<std::string> second = filterPass(text, dictionary, documentName, errors[1], firstErrors[1], finished[1]);
    // Each parse names the nodes anew; the filter gives them one name.
    EXPECT_EQ(first, second);
    const std::string x = makeSharedBlankNodeLabel(documentName, 1);
    const std::string y = makeSharedBlankNodeLabel(documentName, 2);
    const std::string nested = makeSharedBlankNodeLabel(documentName, 3);
    EXPECT_EQ((std::vector<std::string>{ x + " p " + y, nested + " q " + x, "s p " + nested, "t q " + y }), first);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(1u, errors[pass]);
        EXPECT_EQ("line 3 and column 1: Resource expected.", firstErrors[pass]);
        EXPECT_TRUE(finished[pass]);
    }
}

TEST(PartitionPassFilterTest, StatementsWithResourcesTheDictionaryRefusesAreFaulty) {
    // Each refused resource in a statement of its own, between statements
    // that stay; the import of such a file stores only those.
    struct RefusedResource {
        const char* m_statement;
        uint64_t m_errors;
        const char* m_firstError;
    };
    const RefusedResource refusedResources[] = {
        { "<a> <v> \"3.14\"^^<http://www.w3.org/2001/XMLSchema#decimal> .", 1,
          "line 2 and column 60: Invalid resource \"3.14\"^^xsd:decimal: RDFStoreException: Datatype IRI 'http://www.w3.org/2001/XMLSchema#decimal' is unknown." },
        { "<a> <v> \"ten\"^^<http://www.w3.org/2001/XMLSchema#integer> .", 1,
          "line 2 and column 59: Invalid resource ten: RDFStoreException: Lexical form 'ten' is invalid for the xsd:integer datatype." },
        { "<a> <v> \"a\\u0000b\" .", 1,
          "line 2 and column 20: Invalid resource \"a\\u0000b\": RDFStoreException: The lexical form of literal 'a\\u0000b' of type xsd:string is incorrect because it contains a NUL character." },
        { "<a> <v\\u0000w> <o> .", 1,
          "line 2 and column 20: Invalid resource <v\\u0000w>: RDFStoreException: The IRI 'v\\u0000w' contains a NUL character." },
        // Two on one line: both count, the first is named.
        { "<a> <v> \"x\"^^<http://e/unknown> . <b> <v> \"y\"^^<http://e/unknown> .", 2,
          "line 2 and column 33: Invalid resource \"x\"^^<http://e/unknown>: RDFStoreException: Datatype IRI 'http://e/unknown' is unknown." },
    };
    for (const RefusedResource& refusedResource : refusedResources) {
        SCOPED_TRACE(refusedResource.m_statement);
        const std::string text = std::string("<s> <p> <o> .\n") + refusedResource.m_statement + "\n<s> <p> \"kept\" .\n";
        const std::string documentName = createDocumentName();
        MemoryManager memoryManager(100000000);
        Dictionary dictionary(memoryManager, false);
        dictionary.initialize(0);
        const ResourceID nextResourceID = dictionary.getNextResourceID();
        for (int pass = 0; pass < 2; ++pass) {
            uint64_t errors;
            std::string firstError;
            bool finished;
            const std::vector<std::string> triples = filterPass(text, dictionary, documentName, errors, firstError, finished);
            EXPECT_EQ((std::vector<std::string>{ "s p o", "s p kept" }), triples);
            EXPECT_EQ(refusedResource.m_errors, errors);
            // Where the exception was thrown is no part of the test; the
            // description is one line, to go into the summary line.
            const size_t end = firstError.find(" (file: ");
            EXPECT_EQ(refusedResource.m_firstError, firstError.substr(0, end));
            EXPECT_EQ(std::string::npos, firstError.find('\n'));
            EXPECT_TRUE(finished);
        }
        // The filter only looks: the first pass's IDs stay as they were.
        EXPECT_EQ(nextResourceID, dictionary.getNextResourceID());
    }
}

TEST(PartitionBuilderTest, APartGetsItsPrefixBlockOnce) {
    // A handler that gives up before the first statement starts the
    // builder, and the next handler starts it again.
    MemoryManager memoryManager(100000000);
    Dictionary dictionary(memoryManager, false);
    dictionary.initialize(0);
    MemoryManager occurrenceMemory(10000000);
    OccurrenceManager occurrenceManager(occurrenceMemory, 1);
    occurrenceManager.initialize();
    Prefixes prefixes;
    (void)prefixes.declarePrefix("ex:", "http://e/");
    std::ostringstream part;
    const std::vector<uint32_t> partNumbers(16, 0);
    {
        PartitionBuilder builder(prefixes, dictionary, occurrenceManager, partNumbers, { &part });
        builder.start();
        builder.start();
        builder.finish();
    }
    const std::string text = part.str();
    const size_t first = text.find("@prefix ex:");
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_EQ(std::string::npos, text.find("@prefix ex:", first + 1)) << text;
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
