/*
 * Runs each parsed triple or rule through shared steps in the base importer and leaves the last
 * step, the change itself, to the doImport overloads of the subclasses. A triple passes through
 * resolve three times, which fills the argument buffer that doImport then reads, so the two work
 * through shared state rather than parameters. Rules go through takeRule and either wait in a list
 * for finish or reach importRule directly. The error count ties the two paths together: start
 * records it, reportError raises it, and finish compares the two values to decide the fate of the
 * waiting rules.
 */
#include "util/InputImporter.h"

#include <mutex>

#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "logic/Rule.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "storage/TupleTableProxy.h"
#include "tasks/Tasks.h"
#include "util/MemoryShortage.h"
#include "util/Mutex.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

// ---- AbstractInputImporter constructor

AbstractInputImporter::AbstractInputImporter(DataStore* dataStore, Dictionary* dictionary, const EqualityManager* equalityManager, std::ostream* errorStream) :
    m_dictionaryUsageContext(),
    m_argumentsBuffer(3, INVALID_RESOURCE_ID),
    m_argumentIndexes{ 0, 1, 2 },
    m_dictionary(dictionary),
    m_equalityManager(equalityManager),
    m_errorStream(errorStream),
    m_holdsRules(true),
    m_knownResourcesOnly(false),
    m_threadContext(nullptr),
    m_outputMutex(nullptr),
    m_fileName(),
    m_numberOfProcessedItems(0),
    m_numberOfChangedItems(0),
    m_changedItemsBefore(0),
    m_fullStoreStop(),
    m_issues(),
    m_errorsAtInputStart(0),
    m_heldRules(),
    m_inputFinished(false),
    m_decomposer(dataStore == nullptr ? DatalogProgramDecomposer() : DatalogProgramDecomposer(*dataStore)),
    m_decomposeRules(false)
{
}

// ---- ImportIssues

void ImportIssues::add(const ImportIssues& other) {
    if (m_firstErrorLine == 0 && other.m_firstErrorLine != 0) {
        m_firstErrorFileName = other.m_firstErrorFileName;
        m_firstErrorLine = other.m_firstErrorLine;
        m_firstErrorColumn = other.m_firstErrorColumn;
        m_firstErrorMessage = other.m_firstErrorMessage;
    }
    m_numberOfErrors += other.m_numberOfErrors;
    m_numberOfRules += other.m_numberOfRules;
    m_numberOfDroppedRules += other.m_numberOfDroppedRules;
}

// ---- AbstractInputImporter

void AbstractInputImporter::start() {
    // The pointer doubles as the mark that an input has begun: consumeTriple and consumeRule call
    // start themselves while it is null. It is not set back to null by finish, so a later input
    // needs its own call of start to renew the state below.
    m_threadContext = &ThreadContext::getCurrentThreadContext();
    for (LastResolved& lastResolved : m_lastResolved)
        lastResolved.m_resourceID = INVALID_RESOURCE_ID;
    // The count runs on across inputs, so finish needs the value from here. If an earlier input
    // left 2 errors and this one adds none, finish compares 2 with 2 and imports the rules.
    m_errorsAtInputStart = m_issues.m_numberOfErrors;
    // Rules still held by an input that never reached finish are discarded here, without being
    // counted as dropped.
    m_heldRules.clear();
    m_inputFinished = false;
}

void AbstractInputImporter::reportError(uint64_t line, uint64_t column, const char* errorDescription) {
    // The error is counted before anything can throw, so the issues include it even when there is
    // no error stream and the text leaves as an exception.
    if (m_issues.m_numberOfErrors++ == 0) {
        m_issues.m_firstErrorFileName = m_fileName;
        m_issues.m_firstErrorLine = line;
        m_issues.m_firstErrorColumn = column;
        m_issues.m_firstErrorMessage = errorDescription;
    }
    // The line is built whole before the mutex is taken, which keeps the time under the lock to
    // the write and the flush.
    std::string text = buildMessage("Error in file '", printableFileName(m_fileName), "' at line = ", line, ", column = ", column, ": ", errorDescription);
    if (m_errorStream == nullptr)
        throw RDFStoreException(__FILE__, __LINE__, std::move(text));
    text.push_back('\n');
    if (m_outputMutex != nullptr) {
        std::lock_guard<Mutex> lock(*m_outputMutex);
        m_errorStream->write(text.data(), static_cast<std::streamsize>(text.size()));
        m_errorStream->flush();
    }
    else {
        m_errorStream->write(text.data(), static_cast<std::streamsize>(text.size()));
        m_errorStream->flush();
    }
}

// A true result means that the triple may go on, not that the slot holds a usable ID: with
// m_knownResourcesOnly, consumeTriple must still look for INVALID_RESOURCE_ID in the buffer.
bool AbstractInputImporter::resolve(uint64_t line, uint64_t column, const ResourceText& resourceText, size_t slot) {
    LastResolved& lastResolved = m_lastResolved[slot];
    // All three parts must match, because the same lexical form with another datatype or resource
    // type is another resource. The ID is tested first, since an invalid one marks an entry whose
    // text must not be used.
    if (lastResolved.m_resourceID != INVALID_RESOURCE_ID && resourceText.m_lexicalForm == lastResolved.m_resourceText.m_lexicalForm && resourceText.m_resourceType == lastResolved.m_resourceText.m_resourceType && resourceText.m_datatypeIRI == lastResolved.m_resourceText.m_datatypeIRI) {
        m_argumentsBuffer[slot] = lastResolved.m_resourceID;
        return true;
    }
    ResourceID resourceID;
    try {
        if (m_knownResourcesOnly) {
            resourceID = m_dictionary->tryResolveResource(*m_threadContext, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
            if (resourceID == INVALID_RESOURCE_ID) {
                // An unknown term is no error here, and its absence is not remembered: the entry
                // for this slot keeps the earlier term, and the next occurrence asks the
                // dictionary again.
                m_argumentsBuffer[slot] = INVALID_RESOURCE_ID;
                return true;
            }
        }
        else
            resourceID = m_dictionary->resolveResource(*m_threadContext, &m_dictionaryUsageContext, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
    }
    catch (const RDFStoreException& exception) {
        // A full dictionary would refuse every new resource after this one,
        // each with its own error line: the import ends here instead, and
        // what was imported before stays.
        if (exception.getKind() == FailureKind::RESOURCES)
            reportFullStore(line, column, "resource", exception);
        // An unknown datatype or an invalid lexical form: reported, and the
        // triple is skipped.
        const std::string message = buildMessage("Invalid resource ", quotedInput(resourceText.toString(Prefixes::s_defaultPrefixes)), ": ", exception);
        // Without an error stream this call throws, so the false below is returned only when the
        // message went to a stream.
        reportError(line, column, message.c_str());
        return false;
    }
    m_argumentsBuffer[slot] = resourceID;
    // A long term is not kept: a copy would cost as much memory as the term,
    // and long terms (literals, mostly) seldom repeat.
    if (resourceText.m_lexicalForm.size() > MAXIMUM_KEPT_TERM_LENGTH) {
        // The current triple is unaffected, as its ID is already in the buffer. A term of 4096
        // bytes is still kept, one of 4097 empties the entry.
        lastResolved.m_resourceID = INVALID_RESOURCE_ID;
        return true;
    }
    lastResolved.m_resourceText.m_resourceType = resourceText.m_resourceType;
    lastResolved.m_resourceText.m_lexicalForm = resourceText.m_lexicalForm;
    lastResolved.m_resourceText.m_datatypeIRI = resourceText.m_datatypeIRI;
    lastResolved.m_resourceID = resourceID;
    return true;
}

void AbstractInputImporter::consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    if (m_threadContext == nullptr)
        start();
    // All three are resolved, so that every faulty term is reported.
    bool resolved = resolve(line, column, subject, 0);
    // The &= operator evaluates its right side even when the result is already false, which &&
    // would not do. A triple with a bad subject and a bad object therefore yields two error lines.
    resolved &= resolve(line, column, predicate, 1);
    resolved &= resolve(line, column, object, 2);
    if (!resolved)
        return;
    // Counted before the import, and before the test for unknown terms, so that a deletion of a
    // triple the store cannot contain still shows as processed.
    ++m_numberOfProcessedItems;
    // A term the store lacks: no triple of the store has it.
    if (m_knownResourcesOnly && (m_argumentsBuffer[0] == INVALID_RESOURCE_ID || m_argumentsBuffer[1] == INVALID_RESOURCE_ID || m_argumentsBuffer[2] == INVALID_RESOURCE_ID))
        return;
    bool changed;
    try {
        changed = doImport();
    }
    catch (const RDFStoreException& exception) {
        if (exception.getKind() != FailureKind::RESOURCES)
            throw;
        // Takes back the count made above, since the triple was not imported. If the 101st triple
        // finds the store full, the count stays at 100. This has to come before reportFullStore,
        // which does not return.
        --m_numberOfProcessedItems;
        reportFullStore(line, column, "triple", exception);
    }
    if (changed)
        ++m_numberOfChangedItems;
}

// The deletion case is settled first and ignores importedBefore; the flag chooses only between the
// two endings for additions.
RDFStoreException FullStoreStop::describe(bool importedBefore) const {
    if (m_deletion)
        return RDF_STORE_EXCEPTION_WITH_CAUSES(m_causes, FailureKind::RESOURCES, "Memory exhausted. The ", m_itemName, " at line ", m_line, ", column ", m_column, m_place,
            " cannot be scheduled for deletion; the import ends here, and the deletions scheduled before stay.");
    // What was imported before waits for a materialisation, which needs
    // memory of its own; an import that changed nothing says so.
    if (!importedBefore)
        return RDF_STORE_EXCEPTION_WITH_CAUSES(m_causes, FailureKind::RESOURCES, "Memory exhausted. The ", m_itemName, " at line ", m_line, ", column ", m_column, m_place,
            " does not fit into the store; the import ends here, before it imported anything.");
    return RDF_STORE_EXCEPTION_WITH_CAUSES(m_causes, FailureKind::RESOURCES, "Memory exhausted. The ", m_itemName, " at line ", m_line, ", column ", m_column, m_place,
        " does not fit into the store; the import ends here. What it imported before stays, but the store may not have the memory to materialise it.");
}

// The place begins with a space because describe appends it directly to the column number. The
// item name is kept as a bare pointer, so callers must pass text that lives on, as the literals in
// resolve and consumeTriple do.
void AbstractInputImporter::reportFullStore(uint64_t line, uint64_t column, const char* itemName, const RDFStoreException& exception) {
    const std::string place = m_fileName.empty() ? std::string(" of the input") : " of the file '" + printableFileName(m_fileName) + "'";
    // Stored before the throw, so that the stop can still be read from the importer after the
    // exception has been caught. The values follow the order of the struct's fields, and
    // m_knownResourcesOnly serves as the deletion flag because the deletion importer is the one
    // that sets it.
    m_fullStoreStop = FullStoreStop{ itemName, line, column, place, m_knownResourcesOnly, getMemoryShortageCauses(exception) };
    // The sum covers earlier importers too: with 5 changes before and 0 here, the message says
    // that what was imported stays, while 0 and 0 give the text for an import that changed
    // nothing.
    throw m_fullStoreStop->describe(m_changedItemsBefore + m_numberOfChangedItems != 0);
}

void AbstractInputImporter::consumeRule(uint64_t, uint64_t, const SmartPointer<const _Rule>& rule) {
    if (m_threadContext == nullptr)
        start();
    if (!m_decomposeRules) {
        takeRule(rule);
        return;
    }
    // A rule that cannot be decomposed throws before any rule of its
    // decomposition is taken.
    std::vector<SmartPointer<const _Rule>> decomposedRules;
    // The results go into a local list first, so a failure here leaves neither held rules nor
    // counts changed.
    m_decomposer.decomposeRule(rule, decomposedRules);
    for (const SmartPointer<const _Rule>& decomposedRule : decomposedRules)
        takeRule(decomposedRule);
}

void AbstractInputImporter::takeRule(const SmartPointer<const _Rule>& rule) {
    if (m_holdsRules)
        m_heldRules.push_back(rule);
    else
        importRule(rule);
}

// Both counts rise before the attempt, so a rule that changes nothing counts as processed but not
// as changed.
void AbstractInputImporter::importRule(const SmartPointer<const _Rule>& rule) {
    ++m_numberOfProcessedItems;
    ++m_issues.m_numberOfRules;
    if (doImport(rule))
        ++m_numberOfChangedItems;
}

void AbstractInputImporter::finish() {
    // A rule program with an error is not the program that was meant: a
    // rule set made of the rules before the error would derive what none of
    // the rules was written for.
    if (m_issues.m_numberOfErrors != m_errorsAtInputStart)
        m_issues.m_numberOfDroppedRules += m_heldRules.size();
    else
        for (const SmartPointer<const _Rule>& rule : m_heldRules)
            importRule(rule);
    // Emptied in both cases, so a second call of finish without new rules neither imports nor
    // drops any again.
    m_heldRules.clear();
    // Set last: if importing a held rule throws, the input does not count as finished.
    m_inputFinished = true;
}

// ---- DataStoreInputImporter

DataStoreInputImporter::DataStoreInputImporter(DataStore& dataStore, std::ostream* errorStream) :
    AbstractInputImporter(&dataStore, &dataStore.getDictionary(), &dataStore.getEqualityManager(), errorStream),
    m_dataStore(dataStore)
{
}

// ---- InputImporter

InputImporter::InputImporter(DataStore& dataStore, std::ostream* errorStream, TupleReceiver& tupleReceiver) :
    DataStoreInputImporter(dataStore, errorStream),
    m_tupleReceiver(tupleReceiver)
{
}

InputImporter::InputImporter(DataStore& dataStore, std::ostream* errorStream) :
    InputImporter(dataStore, errorStream, dataStore.getTupleTable("internal$rdf"))
{
}

// The equality manager may be dereferenced here because DataStoreInputImporter passes the address
// of the store's own. The first part of the returned pair is the changed flag that consumeTriple
// counts.
bool InputImporter::doImport() {
    return addTuple(getThreadContext(), m_tupleReceiver, *m_equalityManager, m_argumentsBuffer, m_argumentIndexes).first;
}

bool InputImporter::doImport(const SmartPointer<const _Rule>& rule) {
    return m_dataStore.addRule(rule);
}

// ---- AdditionInputImporter

AdditionInputImporter::AdditionInputImporter(DataStore& dataStore, std::ostream* errorStream, TupleTableProxy* tupleTableProxy) :
    DataStoreInputImporter(dataStore, errorStream),
    m_tripleTable(dataStore.getTupleTable("internal$rdf")),
    m_tupleTableProxy(tupleTableProxy)
{
}

// Both branches read the same buffer and indexes and differ only in who does the scheduling.
bool AdditionInputImporter::doImport() {
    if (m_tupleTableProxy != nullptr)
        return m_tupleTableProxy->scheduleForAddition(getThreadContext(), m_argumentsBuffer, m_argumentIndexes);
    return m_tripleTable.scheduleForAddition(getThreadContext(), m_argumentsBuffer, m_argumentIndexes);
}

// Unlike the triples of this importer, rules are not scheduled but go straight to the store, when
// finish releases them.
bool AdditionInputImporter::doImport(const SmartPointer<const _Rule>& rule) {
    return m_dataStore.addRule(rule);
}

// ---- DeletionInputImporter

DeletionInputImporter::DeletionInputImporter(DataStore& dataStore, std::ostream* errorStream) :
    DataStoreInputImporter(dataStore, errorStream),
    m_tripleTable(dataStore.getTupleTable("internal$rdf"))
{
    // Deleting takes nothing from the dictionary, so that a store too full
    // for new resources can still be emptied.
    m_knownResourcesOnly = true;
}

// Called from consumeTriple, this sees three valid IDs, because a triple with an unknown term has
// already been left out there.
bool DeletionInputImporter::doImport() {
    return m_tripleTable.scheduleForDeletion(getThreadContext(), m_argumentsBuffer, m_argumentIndexes);
}

bool DeletionInputImporter::doImport(const SmartPointer<const _Rule>& rule) {
    return m_dataStore.removeRule(rule);
}

// ---- DatalogProgramInputImporter

DatalogProgramInputImporter::DatalogProgramInputImporter(std::vector<SmartPointer<const _Rule>>& rules, std::ostream* errorStream) :
    AbstractInputImporter(nullptr, nullptr, nullptr, errorStream),
    m_rules(rules),
    m_seenRules()
{
    // The list is converted, not applied: every good rule is wanted.
    m_holdsRules = false;
}

// Overridden so that the base version never runs: it would resolve terms through the dictionary,
// which is null in this importer.
void DatalogProgramInputImporter::consumeTriple(uint64_t, uint64_t, const ResourceText&, const ResourceText&, const ResourceText&) {
    THROW_RDF_STORE_EXCEPTION("Triples were encountered unexpectedly.");
}

bool DatalogProgramInputImporter::doImport() {
    THROW_RDF_STORE_EXCEPTION("Triples were encountered unexpectedly.");
}

// The list takes repeats, while emplace reports true only for a pointer not seen before. Rules A,
// B, A give a list of 3, a processed count of 3 and a changed count of 2.
bool DatalogProgramInputImporter::doImport(const SmartPointer<const _Rule>& rule) {
    m_rules.push_back(rule);
    return m_seenRules.emplace(rule.get(), rule).second;
}
