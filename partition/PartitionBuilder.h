#ifndef ZARVO_PARTITION_PARTITIONBUILDER_H
#define ZARVO_PARTITION_PARTITIONBUILDER_H

// PartitionBuilder: the InputConsumer of the second pass of the partition
// command. Every triple goes to the part of its subject, as the graph
// partitioner numbered it: it is written by that part's Turtle exporter, and
// its subject, predicate and object (interned in that order) are marked as
// occurring at that part. Part k is node k of the node servers.
//
// The part streams belong to the caller; the builder only writes to them.
// The exporters check their streams, so a part that cannot be written fails
// the pass with RDFStoreException instead of leaving a short file.
//
// Threading: one thread; the dictionary must serve that thread only.

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "formats/InputOutput.h"
#include "util/Unmovable.h"

class Dictionary;
class OccurrenceManager;
class Prefixes;

class PartitionBuilder : public InputConsumer, private Unmovable {

public:

    // One exporter per stream, all over the shared prefix table. The part
    // numbers are indexed by resource ID, as the partitioner returned them.
    PartitionBuilder(Prefixes& prefixes, Dictionary& dictionary, OccurrenceManager& occurrenceManager, const std::vector<uint32_t>& partNumbers, const std::vector<std::ostream*>& partStreams);

    // Calls start (and finish) of every exporter, in part order; start only
    // the first time.
    void start() override;

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    void finish() override;

private:

    Dictionary& m_dictionary;                           // not owned
    OccurrenceManager& m_occurrenceManager;             // not owned
    const std::vector<uint32_t>& m_partNumbers;         // not owned; read only
    std::vector<std::unique_ptr<InputConsumer>> m_exporters;
    bool m_started;

};

#endif // ZARVO_PARTITION_PARTITIONBUILDER_H
