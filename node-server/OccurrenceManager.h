#ifndef ZARVO_NODESERVER_OCCURRENCEMANAGER_H
#define ZARVO_NODESERVER_OCCURRENCEMANAGER_H

// OccurrenceManager: for every resource ID of one dictionary, the set of
// nodes (node servers, or parts of a partitioned data set) at which the
// resource occurs. The set is a row of bits, as many bytes wide as there are
// nodes: node n is bit n mod 8 of byte n div 8 of the row. The row of
// resource r lies at byte r x width of one memory region; row 0 is never
// marked. The width is part of the node-server wire format (rows travel in
// "Partial bindings" messages): do not change it.
//
// Rows are committed page by page as resources are marked; a row that does
// not lie wholly inside the committed part reads as all zeros (the resource
// occurs nowhere). Bits are only ever set; initialize drops all rows.
//
// The occurrence file is the text form of the rows: prefix declarations
// ("@prefix p: <iri> ." or "PREFIX p: <iri>") and resource lines (a resource
// in Turtle syntax, the IDs of the nodes where it occurs, and "."). The
// writers escape literals as Turtle does, so every file they write reads
// back; a resource the reading dictionary does not hold is skipped with its
// node IDs.
//
// Threading: marking is a plain read-modify-write of one byte, so loading
// runs on one thread at a time (the node server loads while idle, under its
// mutex; the partition command is single-threaded). Once loading has ended,
// any number of threads may read rows without a lock.
//
// Ownership: the manager owns its region; the memory manager is borrowed
// and must outlive it.

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "util/MemoryRegion.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class DataStore;
class Dictionary;

// The most nodes of one distributed set-up, and so the most parts of a
// partitioned data set: every row is as wide as there are nodes, and every
// node holds one connection and 11 MiB of buffers per node for each query.
inline constexpr uint32_t MAXIMUM_NUMBER_OF_NODES = 512;
class InputSource;
class Prefixes;

class OccurrenceManager : private Unmovable {

public:

    // The region is unreserved until initialize.
    OccurrenceManager(MemoryManager& memoryManager, uint32_t numberOfNodes) noexcept;

    // Releases any previous reservation and reserves a fresh region of the
    // memory manager's region reservation size with nothing committed; all
    // rows read as zero afterwards. Throws "Cannot initialize
    // OccuerenceManager." when the reservation fails.
    void initialize();

    uint32_t getNumberOfNodes() const noexcept { return m_numberOfNodes; }

    uint32_t getRowWidth() const noexcept { return m_rowWidth; }

    // Sets the node's bit in the resource's row, committing the row first.
    // Throws "Cannot extend the occurrence set." when the row does not fit
    // the reservation or the budget (nothing changes then), and refuses a
    // node ID that is not below the number of nodes.
    void markOccurrence(ResourceID resourceID, uint32_t nodeID) {
        if (nodeID >= m_numberOfNodes)
            reportNodeIDOutOfRange(nodeID);
        if (resourceID >= m_maximumNumberOfRows || !m_rows.ensureEndAtLeast(static_cast<size_t>(resourceID + 1) * m_rowWidth))
            reportCannotExtend();
        m_rows[static_cast<size_t>(resourceID) * m_rowWidth + nodeID / 8] |= static_cast<uint8_t>(1u << (nodeID % 8));
    }

    // The first byte of the resource's row, or null when the row is not
    // committed (callers read that as a row of zeros).
    const uint8_t* getOccurrenceRow(ResourceID resourceID) const noexcept {
        if (resourceID >= m_maximumNumberOfRows || (static_cast<size_t>(resourceID) + 1) * m_rowWidth > m_rows.getEnd())
            return nullptr;
        return m_rows.getData() + static_cast<size_t>(resourceID) * m_rowWidth;
    }

    // True iff the node's bit is set in the row.
    static bool isNodeInRow(const uint8_t* row, uint32_t nodeID) noexcept {
        return (row[nodeID / 8] & static_cast<uint8_t>(1u << (nodeID % 8))) != 0;
    }

    // The number of whole rows that are committed.
    size_t getNumberOfCommittedRows() const noexcept { return m_rowWidth == 0 ? 0 : m_rows.getEnd() / m_rowWidth; }

    // Marks the subject, predicate and object of every triple that queries
    // see (status 0x8C00 masked equal to 0x8400) at the node.
    void loadFromDataStore(const DataStore& dataStore, uint32_t nodeID);

    // The first subject, predicate or object of a triple that queries see
    // whose row does not have the node, or INVALID_RESOURCE_ID when the rows
    // say that every resource of the store occurs at the node.
    ResourceID findResourceNotMarkedAt(const DataStore& dataStore, uint32_t nodeID) const;

    // Reads an occurrence file; its prefix declarations are added to the
    // prefixes. Resources are looked up in the dictionary without interning.
    // Syntax errors throw "Error in file '<name>' at line = <l>, column =
    // <c>: <text>" (OccurrenceParser.h), the name being the source's; what
    // was read before the error stays.
    void loadFromInputSource(Prefixes& prefixes, InputSource& inputSource, const Dictionary& dictionary);

    // Writes the resource lines: for every committed row from resource 1 up
    // that the dictionary knows, the resource (IRIs abbreviated with the
    // prefixes), the IDs of the nodes whose bits are set, and " .". Throws
    // "Cannot write the occurrence file." when the stream fails.
    void save(const Prefixes& prefixes, const Dictionary& dictionary, std::ostream& output) const;

    // Writes a self-contained file: the standard prefixes and automatic
    // prefixes for the IRIs (at most 256 in all) as "@prefix" lines, an empty
    // line, then the resource lines.
    void save(const Dictionary& dictionary, std::ostream& output) const;

    // Writes "@prefix" lines for every binding of the table, in byte order
    // of the names, so that the resource lines written with the same table
    // read back on their own.
    static void savePrefixes(const Prefixes& prefixes, std::ostream& output);

private:

    [[noreturn]] void reportNodeIDOutOfRange(uint32_t nodeID) const;

    [[noreturn]] static void reportCannotExtend();

    MemoryRegion<uint8_t> m_rows;           // written only while loading
    const uint32_t m_numberOfNodes;         // immutable after construction
    const uint32_t m_rowWidth;              // immutable; equal to m_numberOfNodes
    size_t m_maximumNumberOfRows;           // set by initialize; rows that fit the reservation

};

#endif // ZARVO_NODESERVER_OCCURRENCEMANAGER_H
