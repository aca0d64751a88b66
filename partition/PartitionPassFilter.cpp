#include "partition/PartitionPassFilter.h"

#include "formats/BlankNodeLabels.h"

PartitionPassFilter::PartitionPassFilter(InputConsumer& target, const std::string& documentName) :
    m_target(target),
    m_documentName(documentName),
    m_blankNodeNumbers(),
    m_subject(),
    m_predicate(),
    m_object(),
    m_numberOfErrors(0),
    m_firstError(),
    m_finished(false)
{
}

void PartitionPassFilter::start() {
    // A handler that gives up on the input starts again with the next one.
    m_blankNodeNumbers.clear();
    m_numberOfErrors = 0;
    m_firstError.clear();
    m_finished = false;
    m_target.start();
}

void PartitionPassFilter::reportError(uint64_t line, uint64_t column, const char* errorDescription) {
    if (m_numberOfErrors++ == 0)
        m_firstError = "line " + std::to_string(line) + " and column " + std::to_string(column) + ": " + errorDescription;
    m_target.reportError(line, column, errorDescription);
}

const ResourceText& PartitionPassFilter::share(const ResourceText& resource, ResourceText& copy) {
    if (resource.m_resourceType != BLANK_NODE)
        return resource;
    const auto inserted = m_blankNodeNumbers.emplace(resource.m_lexicalForm, m_blankNodeNumbers.size() + 1);
    copy.m_resourceType = BLANK_NODE;
    copy.m_lexicalForm = makeSharedBlankNodeLabel(m_documentName, inserted.first->second);
    copy.m_datatypeIRI.clear();
    return copy;
}

void PartitionPassFilter::consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    const ResourceText& sharedSubject = share(subject, m_subject);
    const ResourceText& sharedPredicate = share(predicate, m_predicate);
    const ResourceText& sharedObject = share(object, m_object);
    m_target.consumeTriple(line, column, sharedSubject, sharedPredicate, sharedObject);
}

void PartitionPassFilter::finish() {
    m_finished = true;
    m_target.finish();
}
