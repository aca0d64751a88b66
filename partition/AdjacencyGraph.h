#ifndef ZARVO_PARTITION_ADJACENCYGRAPH_H
#define ZARVO_PARTITION_ADJACENCYGRAPH_H

// AdjacencyGraph: the undirected resource graph that the partition command
// cuts. Node r is the resource with ID r in the command's private
// dictionary; its set holds r's neighbours. The edge count counts every
// insertion that added a neighbour: an edge between two resources counts 2,
// a resource joined to itself 1.
//
// AdjacencyGraphBuilder: the InputConsumer of the first pass. A triple whose
// object is a literal, or whose predicate is rdf:type, adds its subject as a
// node; any other triple joins its object and subject (interned in that
// order). Predicates do not enter the graph or the dictionary.
//
// Threading: one thread; the dictionary must serve that thread only.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "formats/InputOutput.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class Dictionary;

class AdjacencyGraph : private Unmovable {

public:

    using NeighbourSet = std::unordered_set<ResourceID>;

    AdjacencyGraph() noexcept : m_nodes(), m_edgeCount(0) {
    }

    // Makes sure a node exists for every ID up to this one.
    void addNode(ResourceID resourceID) {
        if (resourceID >= m_nodes.size())
            m_nodes.resize(static_cast<size_t>(resourceID) + 1);
    }

    void addEdge(ResourceID first, ResourceID second) {
        addNode(first > second ? first : second);
        if (m_nodes[static_cast<size_t>(first)].insert(second).second)
            ++m_edgeCount;
        if (m_nodes[static_cast<size_t>(second)].insert(first).second)
            ++m_edgeCount;
    }

    // Requires: nodeIndex < getNodeCount().
    const NeighbourSet& get(size_t nodeIndex) const noexcept { return m_nodes[nodeIndex]; }

    // The highest ID added plus one.
    size_t getNodeCount() const noexcept { return m_nodes.size(); }

    uint64_t getEdgeCount() const noexcept { return m_edgeCount; }

private:

    std::vector<NeighbourSet> m_nodes;
    uint64_t m_edgeCount;

};

class AdjacencyGraphBuilder : public InputConsumer {

public:

    AdjacencyGraphBuilder(Dictionary& dictionary, AdjacencyGraph& graph) noexcept : m_dictionary(dictionary), m_graph(graph) {
    }

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

private:

    Dictionary& m_dictionary;     // not owned
    AdjacencyGraph& m_graph;      // not owned

};

#endif // ZARVO_PARTITION_ADJACENCYGRAPH_H
