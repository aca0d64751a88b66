#ifndef ZARVO_PARTITION_GRAPHPARTITIONER_H
#define ZARVO_PARTITION_GRAPHPARTITIONER_H

// The call of METIS's k-way partitioning on an AdjacencyGraph: the graph is
// laid out in compressed adjacency form (an offset array of node count + 1
// entries and the neighbours of every node in ascending node order) and cut
// into the given number of parts with one balancing constraint, no weights
// and default options. Every count, array and result handed to METIS is of
// its index type idx_t.
//
// Self-loops are left out of the arrays: METIS's graph format has none.
//
// Stateless; one call per partitioning.

#include <cstdint>
#include <vector>

class AdjacencyGraph;

// The result of METIS, or of the checks made before it is called.
enum GraphPartitioningResult : int32_t {
    GRAPH_PARTITIONED = 1,              // METIS_OK
    GRAPH_PARTITIONER_INPUT_ERROR = -2, // METIS_ERROR_INPUT
    GRAPH_PARTITIONER_OUT_OF_MEMORY = -3,
    GRAPH_PARTITIONER_ERROR = -4
};

// Cuts the graph into numberOfParts parts. Unless METIS reports an error, fills
// partNumbers with the part of every node (indexed by resource ID) and sets
// edgeCut. Returns METIS's return code; numberOfParts below 1 returns
// GRAPH_PARTITIONER_INPUT_ERROR without calling METIS, and one part (or a
// graph without nodes) puts every node into part 0 without calling METIS. Throws
// RDFStoreException "The graph has too many nodes or edges to be
// partitioned." when a count does not fit idx_t.
int32_t partitionGraph(const AdjacencyGraph& graph, int32_t numberOfParts, std::vector<uint32_t>& partNumbers, int64_t& edgeCut);

#endif // ZARVO_PARTITION_GRAPHPARTITIONER_H
