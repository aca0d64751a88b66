#include "partition/PartitionPassFilter.h"

#include "dictionary/Dictionary.h"
#include "formats/BlankNodeLabels.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

PartitionPassFilter::PartitionPassFilter(InputConsumer& target, Dictionary& dictionary, const std::string& documentName) :
    m_target(target),
    m_dictionary(dictionary),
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

bool PartitionPassFilter::isRefused(uint64_t line, uint64_t column, const ResourceText& resource) {
    // What a resource says can be refused only for a literal (its datatype
    // and lexical form) and for an IRI with a NUL byte; a blank node has a
    // label of the run. Anything else is taken without a look.
    const bool isLiteral = (resource.m_resourceType == LITERAL);
    if (!isLiteral && (resource.m_resourceType != IRI_REFERENCE || resource.m_lexicalForm.find('\0') == std::string::npos))
        return false;
    try {
        // A look-up refuses a literal as interning does and adds nothing,
        // so the first pass keeps its order of IDs; interning refuses an
        // IRI with a NUL byte before it adds anything.
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        if (isLiteral)
            (void)m_dictionary.tryResolveResource(threadContext, resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI);
        else
            (void)m_dictionary.resolveResource(threadContext, nullptr, resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI);
        return false;
    }
    catch (const RDFStoreException& exception) {
        // Worded as the import of the file words it; the printed form of the
        // exception ends with a line end, which the summary line has of its own.
        std::string description = buildMessage("Invalid resource ", quotedInput(resource.toString(Prefixes::s_defaultPrefixes)), ": ", exception);
        while (!description.empty() && description.back() == '\n')
            description.pop_back();
        reportError(line, column, description.c_str());
        return true;
    }
}

void PartitionPassFilter::consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    const ResourceText& sharedSubject = share(subject, m_subject);
    const ResourceText& sharedPredicate = share(predicate, m_predicate);
    const ResourceText& sharedObject = share(object, m_object);
    // One refused resource makes the statement faulty, counted once.
    if (isRefused(line, column, sharedSubject) || isRefused(line, column, sharedPredicate) || isRefused(line, column, sharedObject))
        return;
    m_target.consumeTriple(line, column, sharedSubject, sharedPredicate, sharedObject);
}

void PartitionPassFilter::finish() {
    m_finished = true;
    m_target.finish();
}
