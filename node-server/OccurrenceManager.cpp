/*
 * Keeps the node occurrence rows of a distributed store: fills them from a data store or an
 * occurrence file, checks a store against them, and writes them back as text. Marking commits rows
 * on demand, so initialize has to succeed before anything is loaded. The load from a store and the
 * check against one share a single triple scan and differ only in their visitor. Writing walks the
 * committed rows by resource ID and relies on the dictionary to tell which IDs stand for a
 * resource.
 */
#include "node-server/OccurrenceManager.h"

#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "formats/turtle/TurtleFormatExporter.h"
#include "logic/LogicFactory.h"
#include "node-server/OccurrenceParser.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "util/Prefixes.h"
#include "util/ResourceText.h"
#include "util/Vocabulary.h"

OccurrenceManager::OccurrenceManager(MemoryManager& memoryManager, uint32_t numberOfNodes) noexcept :
    m_rows(memoryManager),
    m_numberOfNodes(numberOfNodes),
    m_rowWidth(numberOfNodes),
    m_maximumNumberOfRows(0)
{
}

void OccurrenceManager::initialize() {
    // Zeroed before the reservation is tried, so that after a failure markOccurrence refuses every
    // resource and getOccurrenceRow returns null.
    m_maximumNumberOfRows = 0;
    const uint64_t reservation = m_rows.getMemoryManager().getRegionReservationSize();
    if (!m_rows.initialize(static_cast<size_t>(reservation)))
        THROW_RDF_STORE_EXCEPTION("Cannot initialize OccuerenceManager.");
    // Rounded down to whole rows: 100 reserved bytes and 3 nodes give 33 rows, for resource IDs 0
    // to 32. Without nodes the width is zero, and the test avoids dividing by it.
    m_maximumNumberOfRows = m_rowWidth == 0 ? 0 : static_cast<size_t>(reservation) / m_rowWidth;
}

void OccurrenceManager::reportNodeIDOutOfRange(uint32_t nodeID) const {
    THROW_RDF_STORE_EXCEPTION("Node ID '", nodeID, "' is not smaller than the number of nodes '", m_numberOfNodes, "'.");
}

void OccurrenceManager::reportCannotExtend() {
    THROW_RDF_STORE_EXCEPTION("Cannot extend the occurrence set.");
}

// Calls the visitor with the subject, predicate and object of every triple
// that queries see, until it returns false.
template<typename Visitor>
static void visitStoreResources(const DataStore& dataStore, Visitor&& visitor) {
    const TupleTable& tripleTable = dataStore.getTupleTable(_LogicFactory::RDF_PREDICATE_NAME);
    std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    const ArgumentIndexSet noArguments;
    // No argument is bound, so the scan covers the whole table, and the iterator puts each triple
    // into argumentsBuffer. SKIPPED is in the mask but not in the expected value, which leaves out
    // triples that carry it.
    const std::unique_ptr<TupleIterator> iterator = tripleTable.createTupleIterator(argumentsBuffer, argumentIndexes, noArguments, noArguments,
        TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
    for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance())
        if (!visitor(argumentsBuffer[0]) || !visitor(argumentsBuffer[1]) || !visitor(argumentsBuffer[2]))
            return;
}

void OccurrenceManager::loadFromDataStore(const DataStore& dataStore, uint32_t nodeID) {
    // Checked before the scan, so that a bad node ID is refused even when the store has no
    // triples.
    if (nodeID >= m_numberOfNodes)
        reportNodeIDOutOfRange(nodeID);
    visitStoreResources(dataStore, [&](ResourceID resourceID) {
        // A resource met again sets the same bit again, which changes nothing.
        markOccurrence(resourceID, nodeID);
        return true;
    });
}

ResourceID OccurrenceManager::findResourceNotMarkedAt(const DataStore& dataStore, uint32_t nodeID) const {
    ResourceID missing = INVALID_RESOURCE_ID;
    visitStoreResources(dataStore, [&](ResourceID resourceID) {
        const uint8_t* const row = getOccurrenceRow(resourceID);
        // An uncommitted row counts as unmarked. The row is indexed by nodeID directly, so nodeID
        // must be below the number of nodes.
        if (row == nullptr || !isNodeInRow(row, nodeID)) {
            missing = resourceID;
            return false;
        }
        return true;
    });
    return missing;
}

void OccurrenceManager::loadFromInputSource(Prefixes& prefixes, InputSource& inputSource, const Dictionary& dictionary) {
    OccurrenceParser parser(prefixes);
    parser.parse(inputSource, dictionary, *this);
}

static void checkOccurrenceStream(std::ostream& output) {
    if (!output)
        THROW_RDF_STORE_EXCEPTION("Cannot write the occurrence file.");
}

void OccurrenceManager::save(const Prefixes& prefixes, const Dictionary& dictionary, std::ostream& output) const {
    // Memory is committed in pages, so this count can go past the last marked resource.
    const size_t numberOfRows = getNumberOfCommittedRows();
    ResourceText resource;
    for (size_t resourceID = 1; resourceID < numberOfRows; ++resourceID) {
        if (!dictionary.getResource(resourceID, resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI))
            continue;
        // IDs up to the next resource ID that were never written have no type.
        if (resource.m_resourceType == UNDEFINED_RESOURCE)
            continue;
        TurtleFormatExporter::writeResource(output, prefixes, resource);
        // Needs no null check, since the loop bound keeps to rows that are wholly committed.
        const uint8_t* const row = m_rows.getData() + resourceID * m_rowWidth;
        // Bits 0 and 9 give " 0 9 ."; a row without bits gives just the resource and " .", which
        // the parser accepts.
        for (uint32_t nodeID = 0; nodeID < m_numberOfNodes; ++nodeID)
            if (isNodeInRow(row, nodeID))
                output << ' ' << nodeID;
        output << " .\n";
        // Flushed before the check, so that a failure to write buffered text shows at this
        // resource.
        output.flush();
        checkOccurrenceStream(output);
    }
}

void OccurrenceManager::savePrefixes(const Prefixes& prefixes, std::ostream& output) {
    for (const auto& binding : prefixes.getPrefixIRIsByPrefixNames()) {
        output << "@prefix " << binding.first << ' ';
        // Written as a Turtle IRI so that an IRI read from escapes reads back.
        TurtleFormatExporter::writeResource(output, Prefixes(), ResourceText(IRI_REFERENCE, binding.second));
        output << " .\n";
    }
    output.flush();
    checkOccurrenceStream(output);
}

void OccurrenceManager::save(const Dictionary& dictionary, std::ostream& output) const {
    Prefixes prefixes;
    prefixes.declareStandardPrefixes();
    const size_t numberOfRows = getNumberOfCommittedRows();
    std::string lexicalForm;
    DatatypeID datatypeID;
    // A pass of its own, because the prefixes must be complete before the declarations are
    // written, and those must precede the lines that use them.
    for (size_t resourceID = 1; resourceID < numberOfRows; ++resourceID)
        if (dictionary.getResource(resourceID, lexicalForm, datatypeID) && datatypeID == D_IRI_REFERENCE)
            prefixes.createAutomaticPrefix(lexicalForm, 256);
    savePrefixes(prefixes, output);
    output << '\n';
    save(prefixes, dictionary, output);
}
