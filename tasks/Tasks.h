#ifndef ZARVO_TASKS_TASKS_H
#define ZARVO_TASKS_TASKS_H

// The import tasks: the entry points through which files, text and the
// facts of another store reach a data store. importFiles imports a list of
// files, in turn or on importer threads; importText imports one text held in
// memory; importEDB copies the holding facts of one store into another.
// They choose the importer for the kind of update, optionally wrap it in a
// progress logger, run the format-detecting load and sum the counts. Also
// here: parseFile, and addTuple, the at-once addition of an ID triple with
// equality normalisation that the importers and the programming interfaces
// use.
//
// Threads: a file import runs on importer threads only when the store is
// concurrent, its thread count is above 1 and at least two files are given;
// otherwise the files are imported in turn on the calling thread. Importer
// threads take files one at a time from a shared list, resolve terms in the
// store's dictionary and add through their own proxies (update type 0) or
// schedule directly; the store itself is not locked by the import. Every
// message, progress report and importer error line is written as one unit
// under the import's output mutex. The calling thread's prefix table is only
// read while importer threads copy it.
//
// Failure: a task returns false when a file could not be opened or read on
// an importer thread, when an importer counted errors, or when a source
// table is missing in importEDB; see each task for what throws.
//
// Interruption (Ctrl-C, util/Interruption.h): inside an interruptible
// section every task stops between two triples or rules (and before the
// next file), keeps what it scheduled so far, sets the counts to it (the
// importer threads flush their proxies first) and throws the interruption;
// no message is written for it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/InputOutput.h"
#include "logic/SmartPointer.h"
#include "storage/TupleTypes.h"
#include "util/InputImporter.h"
#include "util/Mutex.h"
#include "util/ResourceID.h"
#include "util/Thread.h"

class AbstractInputImporter;
class DataStore;
class EqualityManager;
class File;
class Prefixes;
class ThreadContext;
class TupleReceiver;
class TupleTable;
class TupleTableProxy;
class _LogicFactory;

// What an import does with the facts and rules it reads. The values are
// passed by the C and Java interfaces: do not change.
enum UpdateType : uint8_t {
    ADD_FACTS_AT_ONCE = 0,         // add facts as explicit, holding facts; add rules
    SCHEDULE_FOR_ADDITION = 1,     // schedule facts for addition; add rules
    SCHEDULE_FOR_DELETION = 2      // schedule facts for deletion; remove rules
};

// The window of tuple indexes an importer thread's proxy reserves at once.
inline constexpr size_t IMPORT_PROXY_WINDOW_SIZE = 1280;

// ---- Parsing and adding

// Reads the open file, opened by the name fileName, with the
// format-detecting load into the consumer; its relative IRIs resolve against
// the file's IRI (getFileIRI). The recognised format name is dropped. Errors
// of load pass on.
void parseFile(File& file, const std::string& fileName, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer);

// Adds the triple at once. Without merged resources it becomes explicit and
// holding (0x600). With a merged resource the triple as written becomes
// explicit only (0x200), the arguments are rewritten in place to their
// representatives, and that triple becomes holding only (0x400). Returns the
// receiver's result of the first addition. The equality manager is read
// without a lock: nothing merges during an import.
std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, TupleReceiver& tupleReceiver, const EqualityManager& equalityManager, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes);

// The same on the calling thread's context.
std::pair<bool, TupleIndex> addTuple(TupleReceiver& tupleReceiver, const EqualityManager& equalityManager, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes);

// ---- Choosing receivers and importers

// The triple table itself, unless the update type adds facts (at once or
// scheduled), the store's thread count is above 1 and the table offers
// proxies: then a new, initialised proxy of IMPORT_PROXY_WINDOW_SIZE
// indexes, placed in the holder (whose earlier proxy is destroyed).
TupleReceiver& chooseTupleReceiver(DataStore& dataStore, TupleTable& tripleTable, UpdateType updateType, std::unique_ptr<TupleTableProxy>& tupleTableProxy);

// Makes the importer of the update type and places it in the holder (whose
// earlier importer is destroyed). The at-once importer adds through the
// receiver; the addition importer schedules through the proxy when one is
// given (its owner flushes it at the end), else in the store's triple
// table; the deletion importer schedules in the table.
void chooseInputImporter(DataStore& dataStore, TupleTable& tripleTable, UpdateType updateType, TupleReceiver& tupleReceiver, TupleTableProxy* tupleTableProxy, std::ostream* errorStream, std::unique_ptr<AbstractInputImporter>& inputImporter);

// ---- Progress reports

// Wraps an importer and writes a report line at the end of every input and,
// while reading, whenever the importer's processed count is a multiple of
// 1000 and more than the log period has passed since the last report:
// "[<thread>] TRIPLES total: <t>; this file: <f>; this batch: <b>. TIME
// since start: <s> s; this file: <s> s", followed by the statistics of the
// statistics source when there is one. Durations are measured on the
// monotonic clock. Used by one thread at a time.
class ImportProgressLogger : public InputConsumer {

public:

    ImportProgressLogger(uint64_t threadNumber, const TupleTableProxy* statisticsSource, AbstractInputImporter& target, std::ostream& output, Mutex& outputMutex, int64_t logPeriod);

    void start() override;

    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override;

    void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override;

    void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) override;

    void finish() override;

    // Writes a report as of now, or as of the given time in milliseconds.
    void outputLogEvent();

    void outputLogEvent(int64_t timeNow);

    // Milliseconds on the clock the reports measure with.
    static int64_t getCurrentTime();

private:

    const uint64_t m_threadNumber;
    const TupleTableProxy* const m_statisticsSource;    // may be null; not owned
    AbstractInputImporter& m_target;                    // not owned
    std::ostream& m_output;
    Mutex& m_outputMutex;
    const int64_t m_logPeriod;                          // milliseconds
    int64_t m_startTime;                                // 0 until the first start
    int64_t m_lastReportTime;
    int64_t m_inputStartTime;
    uint64_t m_processedAtInputStart;
    uint64_t m_processedAtLastReport;
    std::string m_report;                               // the report being composed

};

// ---- Importer threads

// The shared state of the importer threads of one parallel import.
struct ImportFileList {
    Mutex m_listMutex;                   // held only to take one name off the list or to set m_outOfResources
    std::deque<std::string> m_fileNames; // guarded by m_listMutex
    // Set by the first thread whose file ran out of memory (or another
    // resource): the list is emptied, so that no thread starts another file,
    // and the same failure of the other threads is not reported again.
    bool m_outOfResources = false;       // guarded by m_listMutex
    // The full store that ended the import, when that was the first such
    // failure: its message is written once the threads are done, so that
    // it says what the whole import kept.
    std::optional<FullStoreStop> m_fullStoreStop; // guarded by m_listMutex
};

// One importer thread of a parallel import. It takes names off the shared
// list until the list is empty, imports each file with one importer (and
// logger) that serves all its files, and reports files that cannot be
// opened or read, and any other failure, on the error stream. Its counts
// and error flag are read only after it was joined (or after run returned
// on the calling thread).
class ImporterThread : public Thread {

public:

    ImporterThread(ImportFileList& fileList, DataStore& dataStore, int64_t logPeriod, bool logProxies, UpdateType updateType, bool decomposeRules, const Prefixes& prefixes, std::ostream& output, std::ostream& errorStream, Mutex& outputMutex, uint64_t threadNumber);

    // Catches everything: a failure becomes a message on the error stream
    // and sets the error flag.
    void run() override;

    uint64_t getNumberOfProcessedItems() const noexcept { return m_numberOfProcessedItems; }

    uint64_t getNumberOfChangedItems() const noexcept { return m_numberOfChangedItems; }

    // The errors and rules that the thread's importer met.
    const ImportIssues& getIssues() const noexcept { return m_issues; }

    // True iff a file could not be opened or read, an importer counted
    // errors, or the thread failed otherwise.
    bool hasErrors() const noexcept { return m_hasErrors; }

    // True iff Ctrl-C stopped the thread (which is no error).
    bool wasInterrupted() const noexcept { return m_interrupted; }

private:

    void importFiles();

    // Writes the text under the output mutex and flushes.
    void writeMessage(std::ostream& stream, const std::string& text);

    ImportFileList& m_fileList;
    DataStore& m_dataStore;
    const int64_t m_logPeriod;
    const bool m_logProxies;
    const UpdateType m_updateType;
    const bool m_decomposeRules;
    const Prefixes& m_prefixes;                         // read only, while copying
    SmartPointer<_LogicFactory> m_logicFactory;         // this thread's own
    std::ostream& m_output;
    std::ostream& m_errorStream;
    Mutex& m_outputMutex;
    const uint64_t m_threadNumber;
    uint64_t m_numberOfProcessedItems;                  // written by run only
    uint64_t m_numberOfChangedItems;                    // written by run only
    bool m_hasErrors;                                   // written by run only
    ImportIssues m_issues;                              // written by run only
    bool m_interrupted;                                 // written by run only

};

// Starts the threads in order, joins them, and adds their counts. When no
// thread could be started, the first one's work is done on the calling
// thread, so that the files are imported all the same. Returns false iff a
// thread reported errors (an interrupted one has none). Adds the threads'
// issues to the given ones, if any.
bool runImporterThreads(std::vector<std::unique_ptr<ImporterThread>>& importerThreads, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues = nullptr);

// ---- The tasks

// Imports the files; both counts are set to 0 and then receive the sums.
// Imported in turn on the calling thread (unless the store is concurrent,
// its thread count is above 1 and at least two files are given), every file
// with a fresh importer and the caller's own prefix table, so prefixes
// declared by one file stay declared for the next ones and for the caller: a
// file that cannot be opened or read, or that no handler can parse, throws,
// and a file whose importer counted errors (the parser's errors included,
// which load reports once more by throwing) ends the import with false,
// its counts added: what it imported stays. On importer threads, each file
// is parsed with a copy of the prefix table, and a file that cannot be
// opened or read is reported on the error stream ("Cannot open the
// specified file." or "Cannot import the specified file." and the
// exception) while the other files are imported; the result is then false,
// as it is when an importer counted errors. When issues is given, the
// importers' errors and rules are added to it. A store that has no room
// for a resource or triple ends the import with "Memory exhausted." naming
// the place and saying what the whole import kept: changedItemsBefore
// counts what the caller's command imported before this call (the earlier
// files of a command that imports them one call at a time).
bool importFiles(DataStore& dataStore, const std::vector<std::string>& fileNames, int64_t logPeriod, bool logProxies, UpdateType updateType, bool decomposeRules, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errorStream, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues = nullptr, uint64_t changedItemsBefore = 0);

// Imports the text on the calling thread. Returns false when the importer
// counted errors, with the counts of what was imported; the other errors of
// load pass on. When issues is given, the importer's are added to it.
bool importText(DataStore& dataStore, const char* text, size_t textLength, int64_t logPeriod, UpdateType updateType, bool decomposeRules, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errorStream, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues = nullptr);

// Copies every holding fact (explicit or derived) of each source table into
// the target table of the same name, by update type. A table missing in the
// target is reported ("Target data store does not contain a tuple table
// called '<name>'.") and makes the result false; the other tables are still
// copied. Tuples whose resources the source dictionary cannot give back are
// left out. The log period, the decompose flag and the output stream play
// no part.
bool importEDB(DataStore& targetDataStore, const DataStore& sourceDataStore, int64_t logPeriod, UpdateType updateType, bool decomposeRules, std::ostream& output, std::ostream& errorStream, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems);

#endif // ZARVO_TASKS_TASKS_H
