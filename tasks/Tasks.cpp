/*
 * Brings facts and rules from files, a text or another store into a target store, at once or
 * scheduled for addition or deletion. importFiles works through the files on the calling thread or
 * starts importer threads that draw names from one shared list under its own mutex; a second mutex
 * keeps their output apart. Parsed items flow from load through an optional progress logger to an
 * importer. A thread flushes its proxy before it takes its counts, and runImporterThreads sums
 * them after joining. importEDB parses nothing and copies tuples between stores.
 */
#include "tasks/Tasks.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <sstream>

#include "dictionary/Dictionary.h"
#include "dictionary/ResourceValue.h"
#include "equality/EqualityManager.h"
#include "formats/IRIResolution.h"
#include "formats/sources/InputSource.h"
#include "formats/sources/MemorySource.h"
#include "logic/LogicFactory.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "storage/TupleTableProxy.h"
#include "util/ExceptionConversion.h"
#include "util/File.h"
#include "util/InputImporter.h"
#include "util/Interruption.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

const char TRIPLE_TABLE_NAME[] = "internal$rdf";

// Writes the whole text and flushes, holding the mutex: a progress line or
// a message is read as it is made, also when the output is a pipe, which
// would otherwise hold it until its buffer is full.
void writeLocked(std::ostream& stream, Mutex& mutex, const std::string& text) {
    // One lock spans the write and the flush, so messages of importer threads that share the mutex
    // do not interleave.
    std::lock_guard<Mutex> lock(mutex);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
}

void openForImport(File& file, const std::string& fileName) {
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
}

// The printed form of any exception, for the messages of importer threads:
// an RDFStoreException as it prints itself, anything else as an exception
// of the system that names what was caught.
std::string printCurrentException() {
    // Call this only while an exception is being handled, as the catch blocks below do; it takes
    // no argument and works on the exception in flight.
    return currentExceptionToRDFStoreException().toString();
}

// Parses through the importer (or the logger in front of it); returns
// normally also when load failed only to report the errors that the
// importer has counted, once the whole input was read: the caller learns of
// them from the importer. Every other failure passes on.
template<typename Parse>
void parseCountingErrors(const AbstractInputImporter& inputImporter, Parse&& parse) {
    // An importer thread uses one importer for many files, so the count need not start at 0. If
    // earlier files left 3 errors, a load that throws with the count still at 3 failed for another
    // reason and is rethrown; with 5 errors and the input finished, the exception only repeats
    // what was counted and is dropped.
    const uint64_t errorsBefore = inputImporter.getNumberOfErrors();
    try {
        parse();
    }
    catch (const RDFStoreException&) {
        if (!inputImporter.isInputFinished() || inputImporter.getNumberOfErrors() == errorsBefore)
            throw;
    }
}

// Returns false when the dictionary cannot give the resource back (an ID
// beyond its counter, or a gap): such tuples are left out of a copy.
bool getSourceResource(const Dictionary& dictionary, ResourceID resourceID, ResourceValue& resourceValue) {
    try {
        return dictionary.getResource(resourceID, resourceValue);
    }
    catch (const RDFStoreException&) {
        return false;
    }
}

}

// ---- Parsing and adding

void parseFile(File& file, const std::string& fileName, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer) {
    const std::unique_ptr<InputSource> inputSource = createInputSource(file);
    // The source is the only way by which load learns where the input comes from, so its IRI and
    // name are set before load runs.
    inputSource->setDocumentIRI(getFileIRI(fileName));
    inputSource->setName(fileName);
    std::string formatName;
    load(*inputSource, prefixes, logicFactory, inputConsumer, formatName);
}

// Adds one triple so that queries see it in terms of representatives. Suppose 7 was merged into 3:
// (7, 5, 9) is stored with the explicit bit only, then the buffer becomes (3, 5, 9) and that
// triple is stored with the holds bit only. Without a merged resource, one tuple carries both
// bits. The result is that of the triple as written, not of its representative form.
std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, TupleReceiver& tupleReceiver, const EqualityManager& equalityManager, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    bool hasMergedResource = false;
    for (const uint32_t argumentIndex : argumentIndexes)
        if (!equalityManager.isRepresentative(argumentsBuffer[argumentIndex])) {
            hasMergedResource = true;
            break;
        }
    if (!hasMergedResource)
        return tupleReceiver.addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
    // The triple as written is explicit; its representative form holds.
    const std::pair<bool, TupleIndex> result = tupleReceiver.addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, TUPLE_STATUS_EXPLICIT);
    // The representatives overwrite the caller's buffer, so a caller must refill it before using
    // its old values again.
    for (const uint32_t argumentIndex : argumentIndexes)
        argumentsBuffer[argumentIndex] = equalityManager.getRepresentative(argumentsBuffer[argumentIndex]);
    tupleReceiver.addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, TUPLE_STATUS_HOLDS);
    return result;
}

std::pair<bool, TupleIndex> addTuple(TupleReceiver& tupleReceiver, const EqualityManager& equalityManager, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    return addTuple(ThreadContext::getCurrentThreadContext(), tupleReceiver, equalityManager, argumentsBuffer, argumentIndexes);
}

// ---- Choosing receivers and importers

TupleReceiver& chooseTupleReceiver(DataStore& dataStore, TupleTable& tripleTable, UpdateType updateType, std::unique_ptr<TupleTableProxy>& tupleTableProxy) {
    // Only additions by a store with more than one thread go through a proxy. In the other cases
    // the table itself is the receiver and tupleTableProxy stays as it was, which callers take as
    // null when no proxy was made.
    if ((updateType != ADD_FACTS_AT_ONCE && updateType != SCHEDULE_FOR_ADDITION) || dataStore.getNumberOfThreads() <= 1 || !tripleTable.supportsProxy())
        return tripleTable;
    // The caller owns the proxy through the reference parameter, and the receiver returned is that
    // same object: it is valid only while the caller keeps the pointer. The proxy has to be
    // initialised before it receives anything.
    tupleTableProxy = tripleTable.createTupleTableProxy(IMPORT_PROXY_WINDOW_SIZE);
    tupleTableProxy->initialize();
    return *tupleTableProxy;
}

void chooseInputImporter(DataStore& dataStore, TupleTable& /* tripleTable */, UpdateType updateType, TupleReceiver& tupleReceiver, TupleTableProxy* tupleTableProxy, std::ostream* errorStream, std::unique_ptr<AbstractInputImporter>& inputImporter) {
    // Just the first case uses tupleReceiver. Scheduled additions are given the proxy, which may
    // be null, and deletions get neither, so a receiver chosen by the caller has no effect on
    // them. A value outside the three types throws and leaves inputImporter unset.
    switch (updateType) {
    case ADD_FACTS_AT_ONCE:
        inputImporter = std::make_unique<InputImporter>(dataStore, errorStream, tupleReceiver);
        break;
    case SCHEDULE_FOR_ADDITION:
        inputImporter = std::make_unique<AdditionInputImporter>(dataStore, errorStream, tupleTableProxy);
        break;
    case SCHEDULE_FOR_DELETION:
        inputImporter = std::make_unique<DeletionInputImporter>(dataStore, errorStream);
        break;
    default:
        THROW_RDF_STORE_EXCEPTION("Unknown update type ", static_cast<unsigned>(updateType), ".");
    }
}

// ---- ImportProgressLogger

ImportProgressLogger::ImportProgressLogger(uint64_t threadNumber, const TupleTableProxy* statisticsSource, AbstractInputImporter& target, std::ostream& output, Mutex& outputMutex, int64_t logPeriod) :
    m_threadNumber(threadNumber),
    m_statisticsSource(statisticsSource),
    m_target(target),
    m_output(output),
    m_outputMutex(outputMutex),
    m_logPeriod(logPeriod),
    m_startTime(0),
    m_lastReportTime(0),
    m_inputStartTime(0),
    m_processedAtInputStart(0),
    m_processedAtLastReport(0),
    m_report()
{
}

int64_t ImportProgressLogger::getCurrentTime() {
    // Monotonic, so that a clock that is set back cannot make a duration
    // negative.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs once for each input, while one logger may serve many inputs of a thread. The snapshots
// taken here are what "this file" is measured from; the target starts last, so nothing it does is
// missed by them.
void ImportProgressLogger::start() {
    const int64_t timeNow = getCurrentTime();
    m_lastReportTime = timeNow;
    m_inputStartTime = timeNow;
    // 0 marks a logger that has not started yet. Later inputs keep the first value, so that "since
    // start" covers all files of the thread.
    if (m_startTime == 0)
        m_startTime = timeNow;
    m_processedAtInputStart = m_target.getNumberOfProcessedItems();
    m_target.start();
}

void ImportProgressLogger::reportError(uint64_t line, uint64_t column, const char* errorDescription) {
    m_target.reportError(line, column, errorDescription);
}

void ImportProgressLogger::consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    m_target.consumeTriple(line, column, subject, predicate, object);
    // The target has the triple already, so its count includes it. The clock is read only when the
    // count is a multiple of 1000, which keeps the cost per triple low; a report then needs more
    // than m_logPeriod milliseconds since the last one. With a period of 10000, item 5000 reports
    // if 10001 ms have passed, but not after exactly 10000.
    if (m_target.getNumberOfProcessedItems() % 1000 == 0) {
        const int64_t timeNow = getCurrentTime();
        if (timeNow - m_lastReportTime > m_logPeriod)
            outputLogEvent(timeNow);
    }
}

void ImportProgressLogger::consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) {
    m_target.consumeRule(line, column, rule);
}

void ImportProgressLogger::finish() {
    // The closing report comes before the target finishes, so it is written whatever the target's
    // finish does, and also for an input too short to reach the log period.
    outputLogEvent();
    m_target.finish();
}

void ImportProgressLogger::outputLogEvent() {
    outputLogEvent(getCurrentTime());
}

void ImportProgressLogger::outputLogEvent(int64_t timeNow) {
    // With 5000 items in total, 3000 of them from before this input and 4000 at the last report,
    // the line says total 5000, this file 2000, this batch 1000. Times are cut to whole seconds:
    // 2500 ms prints as 2 s.
    const uint64_t total = m_target.getNumberOfProcessedItems();
    m_report = buildMessage("[", m_threadNumber, "] TRIPLES total: ", total, "; this file: ", total - m_processedAtInputStart, "; this batch: ", total - m_processedAtLastReport,
        ". TIME since start: ", (timeNow - m_startTime) / 1000, " s; this file: ", (timeNow - m_inputStartTime) / 1000, " s\n");
    if (m_statisticsSource != nullptr) {
        std::ostringstream statistics;
        // The classic locale keeps the numbers free of digit grouping, whatever global locale the
        // process has set.
        statistics.imbue(std::locale::classic());
        m_statisticsSource->getComponentStatistics()->print(statistics, std::string());
        m_report += statistics.str();
        m_report += "\n\n\n";
    }
    // The next batch and the next period both count from this report. The text is complete by now,
    // so the output mutex is held only for the write itself.
    m_processedAtLastReport = total;
    m_lastReportTime = timeNow;
    writeLocked(m_output, m_outputMutex, m_report);
    m_report.clear();
}

// ---- ImporterThread

ImporterThread::ImporterThread(ImportFileList& fileList, DataStore& dataStore, int64_t logPeriod, bool logProxies, UpdateType updateType, bool decomposeRules, const Prefixes& prefixes, std::ostream& output, std::ostream& errorStream, Mutex& outputMutex, uint64_t threadNumber) :
    m_fileList(fileList),
    m_dataStore(dataStore),
    m_logPeriod(logPeriod),
    m_logProxies(logProxies),
    m_updateType(updateType),
    m_decomposeRules(decomposeRules),
    m_prefixes(prefixes),
    m_logicFactory(new _LogicFactory()),
    m_output(output),
    m_errorStream(errorStream),
    m_outputMutex(outputMutex),
    m_threadNumber(threadNumber),
    m_numberOfProcessedItems(0),
    m_numberOfChangedItems(0),
    m_hasErrors(false),
    m_interrupted(false)
{
}

void ImporterThread::writeMessage(std::ostream& stream, const std::string& text) {
    writeLocked(stream, m_outputMutex, text);
}

void ImporterThread::run() {
    // The boundary of the thread: whatever fails is reported on the error
    // stream and fails the import; nothing may escape a thread.
    try {
        importFiles();
    }
    catch (...) {
        // Set before the message is attempted, so that a failing error stream cannot hide the
        // failure from runImporterThreads.
        m_hasErrors = true;
        try {
            writeMessage(m_errorStream, "Cannot import the specified files.\n" + printCurrentException());
        }
        catch (...) {
            // The error stream itself failed; the error flag still fails the
            // import.
        }
    }
}

// Takes files from the shared list until it is empty or the import is interrupted. A file that
// fails marks the thread as failed but does not end the loop, so the remaining files are still
// imported; only a shortage of resources empties the list for all threads.
void ImporterThread::importFiles() {
    TupleTable& tripleTable = m_dataStore.getTupleTable(TRIPLE_TABLE_NAME);
    // The order of these three matters: they are destroyed in reverse, so the logger goes before
    // the importer and proxy it refers to, and the importer goes before the proxy it was given.
    std::unique_ptr<TupleTableProxy> tupleTableProxy;
    std::unique_ptr<AbstractInputImporter> inputImporter;
    std::unique_ptr<ImportProgressLogger> importProgressLogger;
    for (;;) {
        // After Ctrl-C no thread starts another file.
        if (isInterruptionDue()) {
            m_interrupted = true;
            break;
        }
        std::string fileName;
        {
            // Looking and popping happen under one lock, so no two threads get the same name. The
            // lock ends before the file is opened, since an open can wait for long and would hold
            // up the other threads.
            std::lock_guard<Mutex> lock(m_fileList.m_listMutex);
            if (m_fileList.m_fileNames.empty())
                break;
            fileName = std::move(m_fileList.m_fileNames.front());
            m_fileList.m_fileNames.pop_front();
        }
        // Declared inside the loop, so that each way out of an iteration, by continue, break or
        // exception, destroys the file.
        File file;
        try {
            openForImport(file, fileName);
        }
        catch (...) {
            // Ctrl-C while the open waits for a FIFO's writer.
            if (isCurrentExceptionInterruption()) {
                m_interrupted = true;
                break;
            }
            // A file that does not open fails the import but not the thread, which goes on with
            // the next name. importFilesInTurn differs: there the same exception leaves the
            // function and the later files are not tried.
            m_hasErrors = true;
            writeMessage(m_errorStream, "Cannot open the specified file.\n" + printCurrentException());
            continue;
        }
        // Built at the first file that opens and kept for all later ones, so the importer's counts
        // run over the whole thread. A thread that gets no file creates no proxy and reserves no
        // tuple indexes.
        if (inputImporter == nullptr) {
            TupleReceiver& tupleReceiver = chooseTupleReceiver(m_dataStore, tripleTable, m_updateType, tupleTableProxy);
            chooseInputImporter(m_dataStore, tripleTable, m_updateType, tupleReceiver, tupleTableProxy.get(), &m_errorStream, inputImporter);
            inputImporter->setDecomposeRules(m_decomposeRules);
            // The importer reports its errors to the stream that writeMessage also uses, and other
            // threads do the same, so all of them have to share this mutex.
            inputImporter->setOutputMutex(&m_outputMutex);
            // A period of 0 means no logger, and the parser then feeds the importer directly. The
            // logger prints proxy statistics only when asked to and when a proxy exists; otherwise
            // it gets null.
            if (m_logPeriod != 0)
                importProgressLogger = std::make_unique<ImportProgressLogger>(m_threadNumber, m_logProxies ? tupleTableProxy.get() : nullptr, *inputImporter, m_output, m_outputMutex, m_logPeriod);
        }
        inputImporter->setFileName(fileName);
        writeMessage(m_output, buildMessage("Thread ", m_threadNumber, " importing file '", printableFileName(fileName), "'.\n"));
        // The importer carries its count from file to file, so only the difference tells whether
        // this file had errors.
        const uint64_t errorsBefore = inputImporter->getNumberOfErrors();
        bool parsed = true;
        try {
            // Each file parses with its own copy, so a prefix declared in one file is unknown in
            // the next. Sharing one object would make the result depend on which thread takes
            // which file. importFilesInTurn, by contrast, passes the caller's object to every
            // file.
            Prefixes prefixes(m_prefixes);
            InputConsumer& inputConsumer = importProgressLogger != nullptr ? static_cast<InputConsumer&>(*importProgressLogger) : *inputImporter;
            parseCountingErrors(*inputImporter, [&]() { parseFile(file, fileName, prefixes, m_logicFactory, inputConsumer); });
        }
        catch (...) {
            parsed = false;
            // Ctrl-C: what the file gave so far stays scheduled, and the
            // thread takes no further file.
            if (isCurrentExceptionInterruption())
                m_interrupted = true;
            else {
                m_hasErrors = true;
                const RDFStoreException failure = currentExceptionToRDFStoreException();
                bool report = true;
                // Only the first thread that runs out of resources speaks. It finds
                // m_outOfResources false, sets it and reports; a second thread finds it true and
                // stays silent, though its own error flag is set. Clearing the names makes the
                // other threads stop after their current file. The list lock ends with this block,
                // before writeMessage takes the output mutex, so the two are not held together.
                if (failure.getKind() == FailureKind::RESOURCES) {
                    std::lock_guard<Mutex> lock(m_fileList.m_listMutex);
                    report = !m_fileList.m_outOfResources;
                    m_fileList.m_outOfResources = true;
                    m_fileList.m_fileNames.clear();
                    // A full store is reported once every thread is done,
                    // when what the import kept is known.
                    if (report && inputImporter->getFullStoreStop().has_value()) {
                        // Handed to importFiles, which writes the message after the join. The flag
                        // set above stays true, so no other thread reports the shortage in the
                        // meantime.
                        m_fileList.m_fullStoreStop = inputImporter->getFullStoreStop();
                        report = false;
                    }
                }
                if (report)
                    writeMessage(m_errorStream, "Cannot import the specified file.\n" + failure.toString());
            }
        }
        // Errors the importer only counted fail the import as they would
        // when the file is imported on the calling thread.
        if (inputImporter->getNumberOfErrors() != errorsBefore)
            m_hasErrors = true;
        // A damaged compressed file is known only once its command is
        // waited for; after a failed parse the file is reported already.
        // The file's command, cut short by Ctrl-C, is reaped unheard as the
        // file goes.
        if (m_interrupted)
            break;
        try {
            file.close();
        }
        catch (...) {
            m_hasErrors = true;
            if (parsed)
                writeMessage(m_errorStream, "Cannot import the specified file.\n" + printCurrentException());
        }
    }
    // The loop ends by break, also on Ctrl-C, so facts scheduled before an interruption are queued
    // as well. An exception skips this block, and then the proxy's destructor has to flush.
    if (tupleTableProxy != nullptr) {
        // Before the counts are taken: what the proxy could not queue is
        // not scheduled, and the import fails.
        tupleTableProxy->flushScheduledForAddition();
        // Comes after the flush and gives up the slots of the window that no tuple took, so that a
        // finished thread holds no reserved indexes.
        tupleTableProxy->invalidateRemainingBuffer(ThreadContext::getCurrentThreadContext());
    }
    // Null when the thread opened no file. The importer's counts cover all its files, so they are
    // added once here and not after each file.
    if (inputImporter != nullptr) {
        m_numberOfProcessedItems += inputImporter->getNumberOfProcessedItems();
        m_numberOfChangedItems += inputImporter->getNumberOfChangedItems();
        m_issues.add(inputImporter->getIssues());
    }
}

// Starts the threads, waits for all of them and sums what they did. The two counters are added to
// and not reset, so the caller sets them to 0 first. Threads that failed count too: with 10, 0 and
// 5 changed items and an error in the second thread, 15 is added and the result is false.
bool runImporterThreads(std::vector<std::unique_ptr<ImporterThread>>& importerThreads, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues) {
    bool anyStarted = false;
    for (std::unique_ptr<ImporterThread>& importerThread : importerThreads)
        if (importerThread->start() == 0 && importerThread->wasStarted())
            anyStarted = true;
    // A thread that could not be started does nothing, and the others take
    // its files; when none started, the calling thread does the work.
    if (!anyStarted && !importerThreads.empty())
        importerThreads.front()->run();
    bool result = true;
    for (std::unique_ptr<ImporterThread>& importerThread : importerThreads) {
        // The counts, issues and flags below are plain reads of what the thread wrote, so they
        // have to wait for the join.
        importerThread->join();
        numberOfProcessedItems += importerThread->getNumberOfProcessedItems();
        numberOfChangedItems += importerThread->getNumberOfChangedItems();
        if (issues != nullptr)
            issues->add(importerThread->getIssues());
        if (importerThread->hasErrors())
            result = false;
    }
    return result;
}

// ---- The tasks

namespace {

// Imports the files one after another on the calling thread, straight into the table without a
// proxy. It stops at the first file with counted errors and returns false, leaving the later files
// untouched; every other failure is thrown.
bool importFilesInTurn(DataStore& dataStore, TupleTable& tripleTable, const std::vector<std::string>& fileNames, int64_t logPeriod, UpdateType updateType, bool decomposeRules, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errorStream, Mutex& outputMutex, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues, uint64_t changedItemsBefore) {
    for (const std::string& fileName : fileNames) {
        // Asked before each open, so that an interruption between two files does not start the
        // next one.
        checkInterruption();
        File file;
        openForImport(file, fileName);
        std::unique_ptr<AbstractInputImporter> inputImporter;
        chooseInputImporter(dataStore, tripleTable, updateType, tripleTable, nullptr, &errorStream, inputImporter);
        inputImporter->setFileName(fileName);
        // Tells the importer how much has changed before this file. If the caller brought 100 and
        // the first file changed 40, the second file's importer is given 140.
        inputImporter->setChangedItemsBefore(changedItemsBefore + numberOfChangedItems);
        inputImporter->setDecomposeRules(decomposeRules);
        std::unique_ptr<ImportProgressLogger> importProgressLogger;
        if (logPeriod != 0)
            importProgressLogger = std::make_unique<ImportProgressLogger>(0, nullptr, *inputImporter, output, outputMutex, logPeriod);
        try {
            parseCountingErrors(*inputImporter, [&]() { parseFile(file, fileName, prefixes, logicFactory, importProgressLogger != nullptr ? static_cast<InputConsumer&>(*importProgressLogger) : *inputImporter); });
        }
        catch (...) {
            // Ctrl-C: what the file gave so far stays scheduled and is
            // counted; the file's command, cut short, is reaped unheard.
            if (isCurrentExceptionInterruption()) {
                // The totals are the caller's own variables, so they keep these values although
                // the function ends with an exception.
                numberOfProcessedItems += inputImporter->getNumberOfProcessedItems();
                numberOfChangedItems += inputImporter->getNumberOfChangedItems();
                if (issues != nullptr)
                    issues->add(inputImporter->getIssues());
            }
            throw;
        }
        // What the file added stays, also when it had errors.
        numberOfProcessedItems += inputImporter->getNumberOfProcessedItems();
        // Added before the error check below, so that a file with errors is still counted for what
        // it put into the store.
        numberOfChangedItems += inputImporter->getNumberOfChangedItems();
        if (issues != nullptr)
            issues->add(inputImporter->getIssues());
        if (inputImporter->getNumberOfErrors() != 0)
            return false;
        // A damaged compressed file is known only once its command is
        // waited for.
        file.close();
    }
    return true;
}

}

bool importFiles(DataStore& dataStore, const std::vector<std::string>& fileNames, int64_t logPeriod, bool logProxies, UpdateType updateType, bool decomposeRules, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errorStream, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues, uint64_t changedItemsBefore) {
    numberOfProcessedItems = 0;
    numberOfChangedItems = 0;
    TupleTable& tripleTable = dataStore.getTupleTable(TRIPLE_TABLE_NAME);
    Mutex outputMutex;
    // A thread count of 0 counts as 1; a store that is not concurrent must
    // never be updated from several threads at once.
    const size_t numberOfThreads = std::max<size_t>(dataStore.getNumberOfThreads(), 1);
    // Threads are used only when the store has more than one, there are at least two files, and
    // the store is concurrent. Four threads and a single file, for example, still run on the
    // calling thread, because a file is never split.
    if (numberOfThreads == 1 || fileNames.size() < 2 || !dataStore.isConcurrent())
        return importFilesInTurn(dataStore, tripleTable, fileNames, logPeriod, updateType, decomposeRules, prefixes, logicFactory, output, errorStream, outputMutex, numberOfProcessedItems, numberOfChangedItems, issues, changedItemsBefore);
    // The threads hold references to this list and to outputMutex, both local here;
    // runImporterThreads joins every thread before it returns, so neither goes out of scope under
    // a running thread.
    ImportFileList fileList;
    fileList.m_fileNames.assign(fileNames.begin(), fileNames.end());
    std::vector<std::unique_ptr<ImporterThread>> importerThreads;
    // The number of threads does not depend on the number of files: with 8 threads and 2 files, at
    // least 6 threads find the list empty and end without building an importer.
    for (size_t threadNumber = 0; threadNumber < numberOfThreads; ++threadNumber)
        importerThreads.push_back(std::make_unique<ImporterThread>(fileList, dataStore, logPeriod, logProxies, updateType, decomposeRules, prefixes, output, errorStream, outputMutex, threadNumber));
    const bool result = runImporterThreads(importerThreads, numberOfProcessedItems, numberOfChangedItems, issues);
    // Written only now because the wording depends on whether anything was changed, and that needs
    // the sum over all threads. The sum is compared with 0, so 0 before and 0 now gives false,
    // while 100 before and 0 now gives true.
    if (fileList.m_fullStoreStop.has_value())
        writeLocked(errorStream, outputMutex, "Cannot import the specified file.\n" + fileList.m_fullStoreStop->describe(changedItemsBefore + numberOfChangedItems != 0).toString());
    // Once every thread has flushed what it scheduled and the counts hold it.
    for (const std::unique_ptr<ImporterThread>& importerThread : importerThreads)
        if (importerThread->wasInterrupted())
            reportInterruption();
    return result;
}

// Imports one text on the calling thread, straight into the table. The caller's prefixes are
// parsed into directly, not into a copy. The result is false when errors were counted; other
// failures are thrown.
bool importText(DataStore& dataStore, const char* text, size_t textLength, int64_t logPeriod, UpdateType updateType, bool decomposeRules, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::ostream& output, std::ostream& errorStream, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems, ImportIssues* issues) {
    numberOfProcessedItems = 0;
    numberOfChangedItems = 0;
    TupleTable& tripleTable = dataStore.getTupleTable(TRIPLE_TABLE_NAME);
    std::unique_ptr<AbstractInputImporter> inputImporter;
    chooseInputImporter(dataStore, tripleTable, updateType, tripleTable, nullptr, &errorStream, inputImporter);
    inputImporter->setDecomposeRules(decomposeRules);
    // No other thread writes here; the mutex exists because the logger needs one.
    Mutex outputMutex;
    std::unique_ptr<ImportProgressLogger> importProgressLogger;
    if (logPeriod != 0)
        importProgressLogger = std::make_unique<ImportProgressLogger>(0, nullptr, *inputImporter, output, outputMutex, logPeriod);
    MemorySource memorySource(text, textLength);
    std::string formatName;
    try {
        parseCountingErrors(*inputImporter, [&]() { load(memorySource, prefixes, logicFactory, importProgressLogger != nullptr ? static_cast<InputConsumer&>(*importProgressLogger) : *inputImporter, formatName); });
    }
    catch (...) {
        // Ctrl-C: what the text gave so far stays scheduled and is counted.
        if (isCurrentExceptionInterruption()) {
            // Assigned and not added, unlike in importFilesInTurn: a single importer reads the
            // whole text, so its counts are the totals.
            numberOfProcessedItems = inputImporter->getNumberOfProcessedItems();
            numberOfChangedItems = inputImporter->getNumberOfChangedItems();
            if (issues != nullptr)
                issues->add(inputImporter->getIssues());
        }
        throw;
    }
    numberOfProcessedItems = inputImporter->getNumberOfProcessedItems();
    numberOfChangedItems = inputImporter->getNumberOfChangedItems();
    if (issues != nullptr)
        issues->add(inputImporter->getIssues());
    return inputImporter->getNumberOfErrors() == 0;
}

// Copies facts table by table from one store into another. Resource IDs belong to the dictionary
// that issued them, so each one is turned into its value by the source dictionary and then into an
// ID of the target: 17 in the source may be 42 in the target.
bool importEDB(DataStore& targetDataStore, const DataStore& sourceDataStore, int64_t /* logPeriod */, UpdateType updateType, bool /* decomposeRules */, std::ostream& /* output */, std::ostream& errorStream, uint64_t& numberOfProcessedItems, uint64_t& numberOfChangedItems) {
    numberOfProcessedItems = 0;
    numberOfChangedItems = 0;
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const Dictionary& sourceDictionary = sourceDataStore.getDictionary();
    Dictionary& targetDictionary = targetDataStore.getDictionary();
    const EqualityManager& targetEqualityManager = targetDataStore.getEqualityManager();
    bool result = true;
    for (const auto& [tableName, sourceTable] : sourceDataStore.getTupleTablesByName()) {
        // A missing table makes the result false, but the copy goes on with the other tables.
        // Single tuples that are left out further down do not affect the result.
        if (!targetDataStore.containsTupleTable(tableName)) {
            errorStream << "Target data store does not contain a tuple table called '" << tableName << "'." << std::endl;
            result = false;
            continue;
        }
        TupleTable& targetTable = targetDataStore.getTupleTable(tableName);
        const size_t arity = sourceTable->getArity();
        // The iterator puts each tuple into this buffer, so it is declared before the iterator and
        // outlives it. The target IDs need a buffer of their own, as the iterator goes on using
        // this one.
        std::vector<ResourceID> sourceBuffer(arity, INVALID_RESOURCE_ID);
        std::vector<ResourceID> targetBuffer(arity, INVALID_RESOURCE_ID);
        std::vector<uint32_t> argumentIndexes;
        for (uint32_t index = 0; index < arity; ++index)
            argumentIndexes.push_back(index);
        // No position is bound, so the whole table is scanned. The mask is 0x8C00 and the value
        // 0x8400: status 0x8600 gives 0x8400 and is copied, 0x8200 gives 0x8000 and is not. The
        // explicit bit is not tested, so derived facts that hold are copied as well.
        const std::unique_ptr<TupleIterator> tupleIterator = sourceTable->createTupleIterator(sourceBuffer, argumentIndexes, ArgumentIndexSet(), ArgumentIndexSet(), TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        ResourceValue resourceValue;
        // open and advance return the multiplicity of the tuple now in sourceBuffer; 0 means that
        // there are no more.
        for (size_t multiplicity = tupleIterator->open(threadContext); multiplicity != 0; multiplicity = tupleIterator->advance()) {
            // Ctrl-C: the facts copied so far stay, counted.
            checkInterruption();
            bool resolved = true;
            for (size_t position = 0; position < arity && resolved; ++position) {
                if (getSourceResource(sourceDictionary, sourceBuffer[position], resourceValue))
                    targetBuffer[position] = targetDictionary.resolveResource(threadContext, nullptr, resourceValue);
                else
                    resolved = false;
            }
            if (!resolved)
                continue;
            // Counts each tuple whose resources were all found, also when the target has it
            // already. If 10 facts are scheduled for addition and 4 were explicit before, 10 are
            // processed and 6 changed.
            ++numberOfProcessedItems;
            bool changed = false;
            switch (updateType) {
            case ADD_FACTS_AT_ONCE:
                // Only this case takes merged resources into account; the two scheduling cases
                // pass the IDs as resolved. addTuple may overwrite targetBuffer, which does no
                // harm because all positions are filled again for the next tuple.
                changed = addTuple(threadContext, targetTable, targetEqualityManager, targetBuffer, argumentIndexes).first;
                break;
            case SCHEDULE_FOR_ADDITION:
                changed = targetTable.scheduleForAddition(threadContext, targetBuffer, argumentIndexes);
                break;
            case SCHEDULE_FOR_DELETION:
                changed = targetTable.scheduleForDeletion(threadContext, targetBuffer, argumentIndexes);
                break;
            }
            if (changed)
                ++numberOfChangedItems;
        }
    }
    return result;
}
