/*
 * Flattens the adjacency graph into the offset and neighbour arrays that METIS reads, runs its
 * k-way partitioner and copies back one part number per node. Trivial inputs are answered without
 * METIS. A graph too large for its index type throws, while a METIS error comes back as the status
 * and leaves both outputs untouched.
 */
#include "partition/GraphPartitioner.h"

#include <limits>

#include <metis.h>

#include "partition/AdjacencyGraph.h"
#include "util/RDFStoreException.h"

// The METIS status is returned unconverted, so the two sets of codes must agree.
static_assert(static_cast<int>(GRAPH_PARTITIONED) == static_cast<int>(METIS_OK) && static_cast<int>(GRAPH_PARTITIONER_INPUT_ERROR) == static_cast<int>(METIS_ERROR_INPUT)
    && static_cast<int>(GRAPH_PARTITIONER_OUT_OF_MEMORY) == static_cast<int>(METIS_ERROR_MEMORY) && static_cast<int>(GRAPH_PARTITIONER_ERROR) == static_cast<int>(METIS_ERROR));

[[noreturn]] static void reportGraphTooLarge() {
    THROW_RDF_STORE_EXCEPTION("The graph has too many nodes or edges to be partitioned.");
}

int32_t partitionGraph(const AdjacencyGraph& graph, int32_t numberOfParts, std::vector<uint32_t>& partNumbers, int64_t& edgeCut) {
    if (numberOfParts < 1)
        return GRAPH_PARTITIONER_INPUT_ERROR;
    // One part needs no cut (and METIS divides by zero on it); neither does
    // a graph without nodes.
    if (numberOfParts == 1 || graph.getNodeCount() == 0) {
        partNumbers.assign(graph.getNodeCount(), 0);
        edgeCut = 0;
        return GRAPH_PARTITIONED;
    }
    constexpr uint64_t maximumCount = static_cast<uint64_t>(std::numeric_limits<idx_t>::max());
    const size_t nodeCount = graph.getNodeCount();
    if (nodeCount > maximumCount)
        reportGraphTooLarge();
    std::vector<idx_t> offsets;
    offsets.reserve(nodeCount + 1);
    offsets.push_back(0);
    std::vector<idx_t> neighbours;
    // Node n's neighbours occupy offsets[n] up to offsets[n + 1]: edges 0-1 and 1-2 give offsets
    // 0, 1, 3, 4 and four neighbour entries, each edge appearing from both ends. Self-loops are
    // left out, as METIS does not accept them.
    for (size_t node = 0; node < nodeCount; ++node) {
        for (const ResourceID neighbour : graph.get(node))
            if (neighbour != node) {
                // Checked before the push, so the size cast to idx_t below always fits.
                if (neighbours.size() >= maximumCount)
                    reportGraphTooLarge();
                neighbours.push_back(static_cast<idx_t>(neighbour));
            }
        offsets.push_back(static_cast<idx_t>(neighbours.size()));
    }
    idx_t numberOfVertices = static_cast<idx_t>(nodeCount);
    idx_t numberOfConstraints = 1;
    idx_t parts = static_cast<idx_t>(numberOfParts);
    idx_t objectiveValue = 0;
    std::vector<idx_t> result(nodeCount == 0 ? 1 : nodeCount, 0);
    // METIS reads an empty neighbour array through its pointer as well.
    if (neighbours.empty())
        neighbours.push_back(0);
    // The null arguments select unit weights, equal part sizes and default options.
    const int status = METIS_PartGraphKway(&numberOfVertices, &numberOfConstraints, offsets.data(), neighbours.data(), nullptr, nullptr, nullptr, &parts, nullptr, nullptr, nullptr, &objectiveValue, result.data());
    if (status != METIS_ERROR_INPUT && status != METIS_ERROR_MEMORY && status != METIS_ERROR) {
        partNumbers.assign(nodeCount, 0);
        for (size_t node = 0; node < nodeCount; ++node)
            partNumbers[node] = static_cast<uint32_t>(result[node]);
        edgeCut = objectiveValue;
    }
    return status;
}
