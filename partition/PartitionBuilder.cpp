#include "partition/PartitionBuilder.h"

#include "dictionary/Dictionary.h"
#include "node-server/OccurrenceManager.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

PartitionBuilder::PartitionBuilder(Prefixes& prefixes, Dictionary& dictionary, OccurrenceManager& occurrenceManager, const std::vector<uint32_t>& partNumbers, const std::vector<std::ostream*>& partStreams) :
    m_dictionary(dictionary),
    m_occurrenceManager(occurrenceManager),
    m_partNumbers(partNumbers),
    m_exporters(),
    m_started(false)
{
    for (std::ostream* const partStream : partStreams)
        m_exporters.push_back(newExporter(prefixes, *partStream, "Turtle"));
}

void PartitionBuilder::start() {
    // A format handler that gives up on the input before its first
    // statement hands it to the next one, which starts again: each part
    // gets its prefix block once.
    if (m_started)
        return;
    m_started = true;
    for (const auto& exporter : m_exporters)
        exporter->start();
}

void PartitionBuilder::consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const ResourceID subjectID = m_dictionary.resolveResource(threadContext, nullptr, subject.m_resourceType, subject.m_lexicalForm, subject.m_datatypeIRI);
    // A subject that the first pass did not meet has no part: the file
    // changed between the passes.
    if (subjectID >= m_partNumbers.size() || m_partNumbers[static_cast<size_t>(subjectID)] >= m_exporters.size())
        THROW_RDF_STORE_EXCEPTION("The subject at line ", line, " and column ", column, " has no part: the input file has changed while it was being partitioned.");
    const uint32_t part = m_partNumbers[static_cast<size_t>(subjectID)];
    const ResourceID predicateID = m_dictionary.resolveResource(threadContext, nullptr, predicate.m_resourceType, predicate.m_lexicalForm, predicate.m_datatypeIRI);
    const ResourceID objectID = m_dictionary.resolveResource(threadContext, nullptr, object.m_resourceType, object.m_lexicalForm, object.m_datatypeIRI);
    m_occurrenceManager.markOccurrence(subjectID, part);
    m_occurrenceManager.markOccurrence(predicateID, part);
    m_occurrenceManager.markOccurrence(objectID, part);
    m_exporters[part]->consumeTriple(line, column, subject, predicate, object);
}

void PartitionBuilder::finish() {
    for (const auto& exporter : m_exporters)
        exporter->finish();
}
