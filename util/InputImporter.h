#ifndef ZARVO_UTIL_INPUTIMPORTER_H
#define ZARVO_UTIL_INPUTIMPORTER_H

// Importers: the InputConsumers that turn parser output into changes of a
// data store. Each triple's three terms are resolved to resource IDs through
// the store's dictionary, and the ID triple is added at once, scheduled for
// addition or scheduled for deletion; each rule is added to or removed from
// the store's rule set. DatalogProgramInputImporter collects rules into a
// caller's list instead and refuses triples.
//
// Every importer counts the items it processed (triples whose three terms
// resolved, plus rules), the items whose import changed something, and the
// errors it met (from the parser and from failed resolutions), and keeps the
// first error's place (ImportIssues). Errors are written as "Error in file
// '<file name>' at line = <line>, column = <column>: <message>" to the error
// stream; an importer made without an error stream throws that text as an
// RDFStoreException instead.
//
// Rules are imported into a store whole or not at all: the rules of one
// input are held until its end (finish) and imported then, only when the
// input had no error; the rules of an input with errors are counted as
// dropped. The rule collector, whose list is converted rather than applied,
// takes each rule as it comes. Triples are imported as they are read, and a
// faulty statement skips only itself.
//
// Threading: an importer is used by the one thread that called start; it
// may serve several inputs in turn (the counts accumulate). Importers on
// several threads may share a store only when the store is concurrent; when
// they share an error stream, each is given the import's output mutex, and
// every error line is then written as one unit under it.
//
// Ownership: the store, dictionary, equality manager, tuple receiver, error
// stream, output mutex and rule list are borrowed and must outlive the
// importer.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictionary/DictionaryUsageContext.h"
#include "formats/InputOutput.h"
#include "logic/SmartPointer.h"
#include "querying/DatalogProgramDecomposer.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/ResourceText.h"

class DataStore;
class Dictionary;
class EqualityManager;
class Mutex;
class ThreadContext;
class TupleReceiver;
class TupleTable;
class TupleTableProxy;
class _Rule;

// What an import met beyond its counts, for its report.
struct ImportIssues {
    uint64_t m_numberOfErrors = 0;          // faulty statements and terms, each skipped
    std::string m_firstErrorFileName;       // where the first error is; empty for text
    uint64_t m_firstErrorLine = 0;          // 0: no error
    uint64_t m_firstErrorColumn = 0;
    std::string m_firstErrorMessage;
    uint64_t m_numberOfRules = 0;           // rules handed to the store, of inputs without errors
    uint64_t m_numberOfDroppedRules = 0;    // rules of inputs with errors, which were not imported

    // Adds the other's counts; the first error stays this one's when it has one.
    void add(const ImportIssues& other);
};

// Where an import met a store that has no room for its next resource or
// triple, which ends the import: what its message is made of, so that a
// parallel import can say, once its threads are done, what the whole
// import kept.
struct FullStoreStop {
    const char* m_itemName;                     // "resource" or "triple"
    uint64_t m_line;
    uint64_t m_column;
    std::string m_place;                        // " of the file '<name>'" or " of the input"
    bool m_deletion;                            // the import scheduled deletions
    std::vector<RDFStoreException> m_causes;    // the store's failure

    // "Memory exhausted. The <item> at line <line>, column <column><place>
    // does not fit into the store; the import ends here", and then that
    // what it imported before stays (importedBefore) or that it imported
    // nothing; for deletions, that the deletions scheduled before stay.
    RDFStoreException describe(bool importedBefore) const;
};

class AbstractInputImporter : public InputConsumer {

public:

    // Takes the calling thread's context (created on first use). Every
    // later call must come from this thread. Begins an input: no rule is
    // held.
    void start() override;

    // Counts the error and reports it (see the header's contract).
    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override;

    // Resolves the three terms; a term that cannot be resolved is reported
    // ("Invalid resource <resource>: <printed exception>") and the triple is
    // skipped. Otherwise the triple is processed and imported. A term or a
    // triple that the store has no room for (a failure of kind RESOURCES,
    // such as a full data pool) ends the import: throws "Memory exhausted.
    // ..." naming the place, with the store's failure as its cause.
    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    // Holds the rule until the end of the input (the rule collector imports
    // it at once); with rule decomposition on, each rule of its
    // decomposition instead (each counts as one processed item once
    // imported). An error of the decomposer passes on.
    void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) override;

    // Ends an input: imports the rules held when the input had no error,
    // else drops them (counted in the issues).
    void finish() override;

    // Imports the triple in the argument buffer; returns true iff the store
    // changed.
    virtual bool doImport() = 0;

    // Imports one rule; returns true iff the store (or list) changed.
    virtual bool doImport(const SmartPointer<const _Rule>& rule) = 0;

    // The name used in error lines; empty until set.
    void setFileName(const std::string& fileName) { m_fileName = fileName; }

    const std::string& getFileName() const noexcept { return m_fileName; }

    void setDecomposeRules(bool decomposeRules) noexcept { m_decomposeRules = decomposeRules; }

    bool getDecomposeRules() const noexcept { return m_decomposeRules; }

    // The mutex held while an error line is written; null for none.
    void setOutputMutex(Mutex* outputMutex) noexcept { m_outputMutex = outputMutex; }

    uint64_t getNumberOfProcessedItems() const noexcept { return m_numberOfProcessedItems; }

    uint64_t getNumberOfChangedItems() const noexcept { return m_numberOfChangedItems; }

    // The items that the import changed before this importer took over (the
    // earlier files of an import that gives each file its own importer), so
    // that a full store's message tells what the whole import kept; 0 by
    // default.
    void setChangedItemsBefore(uint64_t changedItemsBefore) noexcept { m_changedItemsBefore = changedItemsBefore; }

    // Where a full store ended the import, once it has; empty before.
    const std::optional<FullStoreStop>& getFullStoreStop() const noexcept { return m_fullStoreStop; }

    uint64_t getNumberOfErrors() const noexcept { return m_issues.m_numberOfErrors; }

    const ImportIssues& getIssues() const noexcept { return m_issues; }

    // True iff finish has been called for the input that start began: a
    // failure of load after it is the report of errors already counted.
    bool isInputFinished() const noexcept { return m_inputFinished; }

protected:

    // The decomposer names its auxiliary predicates uniquely within the
    // store, or numbers them from 0 when there is no store.
    AbstractInputImporter(DataStore* dataStore, Dictionary* dictionary, const EqualityManager* equalityManager, std::ostream* errorStream);

    // Resolves the text into the buffer slot; returns false, after reporting
    // the error, when the dictionary refuses it. With m_knownResourcesOnly,
    // a term the dictionary lacks leaves INVALID_RESOURCE_ID in the slot.
    bool resolve(uint64_t line, uint64_t column, const ResourceText& resourceText, size_t slot);

    // The thread context of the thread that called start.
    ThreadContext& getThreadContext() const noexcept { return *m_threadContext; }

    DictionaryUsageContext m_dictionaryUsageContext;    // this importer's reservations in a parallel dictionary
    std::vector<ResourceID> m_argumentsBuffer;          // subject, predicate, object
    const std::vector<uint32_t> m_argumentIndexes;      // always 0, 1, 2
    Dictionary* const m_dictionary;                     // null in the rule-collecting importer
    const EqualityManager* const m_equalityManager;     // null in the rule-collecting importer
    std::ostream* const m_errorStream;                  // may be null
    bool m_holdsRules;                                  // false: rules are imported as they come; set by the constructor
    bool m_knownResourcesOnly;                          // true: a term the dictionary lacks is not added, and its triple is counted and skipped; set by the constructor

private:

    // Holds the rule, or imports it when rules are not held.
    void takeRule(const SmartPointer<const _Rule>& rule);

    // Imports the rule and counts it.
    void importRule(const SmartPointer<const _Rule>& rule);

    // Ends the import at the resource or triple that the store has no room
    // for: keeps the place as the full-store stop and throws its
    // description (FullStoreStop::describe), with the failure's causes as
    // its own (util/MemoryShortage.h).
    [[noreturn]] void reportFullStore(uint64_t line, uint64_t column, const char* itemName, const RDFStoreException& exception);

    // The last term resolved into each slot and its ID (0: none), so that
    // the subject a statement repeats, and predicates that repeat, skip the
    // dictionary. IDs never change while a store is imported into; start
    // forgets them all the same. Terms longer than MAXIMUM_KEPT_TERM_LENGTH
    // bytes are not kept.
    struct LastResolved {
        ResourceText m_resourceText;
        ResourceID m_resourceID = INVALID_RESOURCE_ID;
    };

    static constexpr size_t MAXIMUM_KEPT_TERM_LENGTH = 4096;

    ThreadContext* m_threadContext;                     // set by start
    LastResolved m_lastResolved[3];
    Mutex* m_outputMutex;                               // may be null
    std::string m_fileName;
    uint64_t m_numberOfProcessedItems;                  // never reset
    uint64_t m_numberOfChangedItems;                    // never reset
    uint64_t m_changedItemsBefore;                      // set by setChangedItemsBefore only
    std::optional<FullStoreStop> m_fullStoreStop;       // set by reportFullStore only
    ImportIssues m_issues;                              // never reset
    uint64_t m_errorsAtInputStart;                      // the error count when the input began
    std::vector<SmartPointer<const _Rule>> m_heldRules; // of the current input
    bool m_inputFinished;
    DatalogProgramDecomposer m_decomposer;              // used only with m_decomposeRules
    bool m_decomposeRules;

};

// An importer bound to a data store: the dictionary and equality manager
// are the store's.
class DataStoreInputImporter : public AbstractInputImporter {

protected:

    DataStoreInputImporter(DataStore& dataStore, std::ostream* errorStream);

    DataStore& m_dataStore;

};

// Adds triples at once as explicit, holding facts (with equality
// normalisation) through its tuple receiver; adds rules.
class InputImporter : public DataStoreInputImporter {

public:

    InputImporter(DataStore& dataStore, std::ostream* errorStream, TupleReceiver& tupleReceiver);

    // The store's triple table "internal$rdf" is the receiver.
    InputImporter(DataStore& dataStore, std::ostream* errorStream);

    bool doImport() override;

    bool doImport(const SmartPointer<const _Rule>& rule) override;

private:

    TupleReceiver& m_tupleReceiver;    // the triple table or an import proxy

};

// Schedules triples for addition, in the store's triple table or through
// an import proxy of it (which queues the indexes in batches: its owner
// flushes it when the import ends); adds rules.
class AdditionInputImporter : public DataStoreInputImporter {

public:

    AdditionInputImporter(DataStore& dataStore, std::ostream* errorStream, TupleTableProxy* tupleTableProxy = nullptr);

    bool doImport() override;

    bool doImport(const SmartPointer<const _Rule>& rule) override;

private:

    TupleTable& m_tripleTable;
    TupleTableProxy* m_tupleTableProxy;   // borrowed; null: the table schedules

};

// Schedules triples for deletion; removes rules. A triple with a term that
// the dictionary lacks is in no store: it is counted and skipped, and the
// term is not added.
class DeletionInputImporter : public DataStoreInputImporter {

public:

    DeletionInputImporter(DataStore& dataStore, std::ostream* errorStream);

    bool doImport() override;

    bool doImport(const SmartPointer<const _Rule>& rule) override;

private:

    TupleTable& m_tripleTable;

};

// Collects rules into the caller's list, every rule as often as it comes;
// the changed count counts the distinct ones. A triple throws "Triples were
// encountered unexpectedly.".
class DatalogProgramInputImporter : public AbstractInputImporter {

public:

    DatalogProgramInputImporter(std::vector<SmartPointer<const _Rule>>& rules, std::ostream* errorStream);

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    bool doImport() override;

    bool doImport(const SmartPointer<const _Rule>& rule) override;

private:

    std::vector<SmartPointer<const _Rule>>& m_rules;
    // Rules are interned, so pointer identity is structural identity; each
    // entry keeps its rule alive, so a pointer is never reused while seen.
    std::unordered_map<const _Rule*, SmartPointer<const _Rule>> m_seenRules;

};

#endif // ZARVO_UTIL_INPUTIMPORTER_H
