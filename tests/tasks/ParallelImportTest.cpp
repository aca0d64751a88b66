// File import on importer threads, into a concurrent store double, and the
// choice of the calling thread for stores that must not be updated from
// several threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cerrno>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logic/LogicFactory.h"
#include "tasks/Tasks.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

#include "ImportTestSupport.h"
#include "tests/support/ProcessBudgetSqueeze.h"

namespace {

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa". An empty part would count text.size() + 1, so callers pass a real piece of text.
size_t countOccurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t position = text.find(part); position != std::string::npos; position = text.find(part, position + 1))
        ++count;
    return count;
}

// Three files of 300 triples each, and their paths.
std::vector<std::string> writeThreeFiles(const TemporaryDirectory& directory) {
    // The ranges do not overlap, so the 900 triples are distinct and a store that starts empty
    // gains exactly 900. The names are in alphabetical order, which the first test relies on when
    // it compares them with a sorted list.
    return { directory.writeFile("a.nt", makeTriples(0, 300)), directory.writeFile("b.nt", makeTriples(300, 600)), directory.writeFile("c.nt", makeTriples(600, 900)) };
}

// The streams and prefixes belong to one test, and gtest makes a new fixture for the next. Within
// a test they gather the text of successive imports, so a test that counts messages after several
// runs has to empty them first.
class ParallelImportTest : public ::testing::Test {

protected:

    // Imports the files with the test's prefixes, printing to its streams.
    ImportResult runImport(DataStore& dataStore, const std::vector<std::string>& fileNames, int64_t logPeriod = 0, bool logProxies = false) {
        return runImportFiles(dataStore, fileNames, m_output, m_errors, m_prefixes, logPeriod, logProxies);
    }

    Prefixes m_prefixes;
    std::ostringstream m_output;
    std::ostringstream m_errors;

};

// Four threads for three files: which thread takes which file is open, so the checks hold for any
// split of the work. They look at sums, at the sorted file names and at bounds on the number of
// proxies.
TEST_F(ParallelImportTest, ThreadsTakeTheFilesAndTheirCountsAreSummed) {
    TemporaryDirectory directory;
    const std::vector<std::string> fileNames = writeThreeFiles(directory);
    ConcurrentTestStore dataStore(4);
    // Set before the import starts, since the importer threads ask for their proxies while it
    // runs.
    dataStore.getLockedTable().setSupportsProxy(true);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_TRUE(result.m_result) << m_errors.str();
    EXPECT_EQ(900u, result.m_processed);
    EXPECT_EQ(900u, result.m_changed);
    EXPECT_EQ(900u, countTriples(dataStore, 0x8600, 0x8600));
    EXPECT_EQ("", m_errors.str());
    // One line per file, whichever thread took it.
    const std::regex line(R"(Thread [0-3] importing file '([^']*)'\.)");
    std::vector<std::string> imported;
    std::istringstream input(m_output.str());
    for (std::string text; std::getline(input, text);) {
        std::smatch match;
        // The whole line has to match, so any other output, or two lines that threads wrote into
        // one another, ends the test here.
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        imported.push_back(match[1].str());
    }
    // Threads announce their files in whatever order they reach them; sorting makes the list
    // comparable with fileNames, which is sorted already. A file taken twice or left out would
    // show as a difference.
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(fileNames, imported);
    // Every thread that imported added through a proxy of its own and gave
    // up the rest of its window at the end.
    EXPECT_GE(dataStore.getLockedTable().getInitializeCalls(), 1);
    // Three files can occupy at most three of the four threads, and a thread that gets no file
    // sets up no proxy. One quick thread may take all the files, hence the lower bound of 1.
    EXPECT_LE(dataStore.getLockedTable().getInitializeCalls(), 3);
    EXPECT_EQ(dataStore.getLockedTable().getInitializeCalls(), dataStore.getLockedTable().getInvalidateCalls());
}

TEST_F(ParallelImportTest, ScheduledAdditionsGoThroughEachThreadsProxyWhichIsFlushedAtTheEnd) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    // The second half of a repeats the first: scheduled once only.
    fileNames.push_back(directory.writeFile("d.nt", makeTriples(0, 150)));
    ConcurrentTestStore dataStore(4);
    dataStore.getLockedTable().setSupportsProxy(true);
    const ImportResult result = runImportFiles(dataStore, fileNames, m_output, m_errors, m_prefixes, 0, false, SCHEDULE_FOR_ADDITION);
    EXPECT_TRUE(result.m_result) << m_errors.str();
    // d.nt holds triples 0 to 149, which a.nt holds as well: 900 + 150 = 1050 are processed, but
    // 900 change anything, whichever of the two files comes first.
    EXPECT_EQ(1050u, result.m_processed);
    EXPECT_EQ(900u, result.m_changed);
    // The repeated triples go through a proxy too; that they are already scheduled is found out
    // behind this call, not before it.
    EXPECT_EQ(1050, dataStore.getLockedTable().getProxyScheduleCalls());
    std::vector<TupleIndex> queued = readQueue(dataStore.getLockedTable().getTupleIndexesScheduledForAddition());
    // Sorting brings equal indexes together, so adjacent_find reaching the end proves that no
    // tuple was queued twice, even when two threads scheduled the same triple through different
    // proxies.
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(900u, queued.size());
    EXPECT_EQ(queued.end(), std::adjacent_find(queued.begin(), queued.end()));
    // Every proxy was flushed before it gave up its window.
    const int proxies = dataStore.getLockedTable().getInitializeCalls();
    EXPECT_GE(proxies, 1);
    EXPECT_EQ(proxies, dataStore.getLockedTable().getFlushCalls());
    EXPECT_EQ(proxies, dataStore.getLockedTable().getInvalidateCalls());
    // Deletions are scheduled in the table itself.
    const ImportResult deletion = runImportFiles(dataStore, fileNames, m_output, m_errors, m_prefixes, 0, false, SCHEDULE_FOR_DELETION);
    EXPECT_TRUE(deletion.m_result) << m_errors.str();
    // The count is the one from before the deletion, so the second import set up no proxy.
    EXPECT_EQ(proxies, dataStore.getLockedTable().getInitializeCalls());
    // The 150 repeated triples are queued for deletion once, as they were for addition.
    EXPECT_EQ(900u, readQueue(dataStore.getLockedTable().getTupleIndexesScheduledForDeletion()).size());
}

TEST_F(ParallelImportTest, RulesReachTheStoreFromImporterThreads) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    // The two rule files share the rule for ex:Person. They hold four rules in all, three of them
    // distinct.
    fileNames.push_back(directory.writeFile("a.dlog", "PREFIX ex: <http://e/>\nex:Person(?x) :- ex:Student(?x) .\nex:knows(?y, ?x) :- ex:knows(?x, ?y) .\n"));
    fileNames.push_back(directory.writeFile("b.dlog", "PREFIX ex: <http://e/>\nex:Person(?x) :- ex:Student(?x) .\nex:Student(?x) :- ex:enrolledIn(?x, ?c) .\n"));
    ConcurrentTestStore dataStore(3);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_TRUE(result.m_result) << m_errors.str();
    // Rules count like triples: 900 + 4 = 904 processed. The second copy of the shared rule
    // changes nothing, so 900 + 3 = 903 changed, whichever thread adds it first.
    EXPECT_EQ(904u, result.m_processed);
    EXPECT_EQ(903u, result.m_changed);
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, factory);
    EXPECT_EQ(3u, rules.size());
}

TEST_F(ParallelImportTest, RulesDecomposedOnImporterThreadsNeverShareAuxiliaryPredicates) {
    TemporaryDirectory directory;
    // The rule bodies are the same in all four files and only the heads differ, so names made
    // separately on each thread from the body alone would collide.
    std::vector<std::string> fileNames;
    // Every file holds one chain rule of three atoms, which decomposes into
    // three rules with two auxiliary predicates.
    for (const char* head : { "a", "b", "c", "d" })
        fileNames.push_back(directory.writeFile(std::string(head) + ".dlog", std::string("<http://e/") + head + ">(?x, ?y) :- <http://e/q>(?x, ?y), <http://e/r>(?y, ?z), <http://e/s>(?z, ?w) .\n"));
    ConcurrentTestStore dataStore(4);
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    EXPECT_TRUE(importFiles(dataStore, fileNames, 0, false, SCHEDULE_FOR_ADDITION, true, prefixes, factory, output, errors, processed, changed)) << errors.str();
    // Counted after decomposition: 4 files with 3 rules each give 12, although the files hold just
    // 4 rules as text.
    EXPECT_EQ(12u, processed);
    EXPECT_EQ(12u, changed);
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, factory);
    ASSERT_EQ(12u, rules.size());
    // Each auxiliary predicate heads exactly one rule.
    std::set<std::string> auxiliaryHeads;
    // An auxiliary predicate is recognised by "replace" in the third argument of the head; other
    // heads are passed over. If two threads had picked the same name, the second insert would
    // return false.
    for (const SmartPointer<const _Rule>& rule : rules) {
        const std::string head = rule->getHead()->getArguments()[2]->toString(prefixes);
        if (head.find("replace") != std::string::npos) {
            EXPECT_TRUE(auxiliaryHeads.insert(head).second) << head;
        }
    }
    // Two auxiliary predicates for each of the 4 files. The other 4 of the 12 rules have the heads
    // that the files gave them.
    EXPECT_EQ(8u, auxiliaryHeads.size());
}

TEST_F(ParallelImportTest, MissingFileIsReportedAndTheOtherFilesAreImported) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    // The path is in the directory but no file is written there. b.nt stays on disk without being
    // in the list, so 600 triples remain to import.
    fileNames[1] = directory.getPath("missing.nt");
    ConcurrentTestStore dataStore(2);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_FALSE(result.m_result);
    EXPECT_EQ(600u, result.m_processed);
    EXPECT_EQ(600u, countTriples(dataStore, 0x8600, 0x8600));
    // Position 0 means that nothing was reported before this error.
    EXPECT_EQ(0u, m_errors.str().find("Cannot open the specified file.\nRDFStoreException: ")) << m_errors.str();
    EXPECT_EQ(1u, countOccurrences(m_errors.str(), "Cannot open the specified file."));
    // The missing file gets no such line: a file is announced once it could be opened.
    EXPECT_EQ(2u, countOccurrences(m_output.str(), " importing file '"));
}

// The first resource that the store has no room for ends the import: the
// thread that meets it reports it, no thread starts another file, and the
// threads that meet the full store too say nothing more.
TEST_F(ParallelImportTest, ThreadsStopAtTheFirstResourceThatTheStoreHasNoRoomFor) {
    TemporaryDirectory directory;
    // 64 literals of a little over 64 KiB make a file of just over 4 MiB, so the eight files need
    // more than 32 MiB, about twice the room left below.
    const std::string pad(65536, 'x');
    std::vector<std::string> fileNames;
    for (int file = 0; file < 8; ++file) {
        std::string text;
        for (int line = 0; line < 64; ++line)
            text += "<http://e/s> <http://e/p> \"" + std::to_string(file) + " " + std::to_string(line) + pad + "\" .\n";
        fileNames.push_back(directory.writeFile("f" + std::to_string(file) + ".nt", text));
    }
    // Made before the squeeze, whose limit is worked out from the bytes that this store already
    // keeps.
    ConcurrentTestStore dataStore(4);
    ImportResult result;
    {
        // 16 MiB above the room that the store's data leaves free.
        const ProcessBudgetSqueeze squeeze(dataStore.getDataMemoryManager().getKeptBytes() + (uint64_t(16) << 20));
        // The result is declared outside the block so that it outlives the squeeze, and the checks
        // below run after the squeeze has ended.
        result = runImport(dataStore, fileNames);
    }
    EXPECT_FALSE(result.m_result);
    // Up to four threads may run into the full store, yet one report is expected, with one reason.
    EXPECT_EQ(1u, countOccurrences(m_errors.str(), "Cannot import the specified file.")) << m_errors.str();
    EXPECT_EQ(1u, countOccurrences(m_errors.str(), "RDFStoreException: Memory exhausted. The ")) << m_errors.str();
    // The full store is not reported as an error at a line and column of the file, as a bad
    // literal would be.
    EXPECT_EQ(0u, countOccurrences(m_errors.str(), "Error in file")) << m_errors.str();
    // Four files' literals take all the memory left: the last file is never
    // started.
    EXPECT_GT(8u, countOccurrences(m_output.str(), " importing file '")) << m_output.str();
}

// A full store's message says what the whole import kept, whichever
// thread or file met it: after a file of small triples, a file whose first
// literal does not fit says that what the import imported stays, in turn
// and on threads alike; only an import that stored nothing says so. One
// literal at a time fits while it is read, so the store is what refuses it.
TEST_F(ParallelImportTest, AFullStoreSaysWhatTheWholeImportKept) {
    TemporaryDirectory directory;
    const std::string small = directory.writeFile("small.nt", makeTriples(0, 3000));
    // The literal takes 12 MiB of the 16 MiB that the squeeze leaves: room for one copy, not for
    // two.
    const std::string large = directory.writeFile("large.nt", "<http://e/s> <http://e/p> \"" + std::string(uint64_t(12) << 20, 'x') + "\" .\n");
    const std::string empty = directory.writeFile("empty.nt", "");
    struct Case {
        const char* name;
        bool onThreads;
        std::vector<std::string> fileNames;
        const char* ending;
    };
    // The two endings tell the cases apart. The check at the end of the loop compares pointers
    // with this one, so the cases must use these variables and not literals of their own.
    const char* const kept = " does not fit into the store; the import ends here. What it imported before stays, but the store may not have the memory to materialise it.";
    const char* const nothing = " does not fit into the store; the import ends here, before it imported anything.";
    for (const Case& testCase : std::vector<Case>{
        { "in turn, after a file that was imported", false, { small, large }, kept },
        { "on threads, beside a file that was imported", true, { small, large }, kept },
        { "in turn, after a file that imported nothing", false, { empty, large }, nothing },
        { "on threads, beside a file that imported nothing", true, { empty, large }, nothing } })
    {
        SCOPED_TRACE(testCase.name);
        // The streams are shared by the four cases; without emptying them, the second case on
        // threads would also count the message of the first.
        m_output.str(std::string());
        m_errors.str(std::string());
        std::unique_ptr<DataStore> sequential;
        std::unique_ptr<ConcurrentTestStore> concurrent;
        // Just one branch runs, so one of the two owners is filled and the other stays null. Both
        // are declared outside the expression, which keeps the store behind the reference alive
        // until the end of the iteration.
        DataStore& dataStore = testCase.onThreads ? static_cast<DataStore&>(*(concurrent = std::make_unique<ConcurrentTestStore>(2))) : *(sequential = newSeqStore());
        ImportResult result;
        std::string failure;
        {
            const ProcessBudgetSqueeze squeeze(dataStore.getDataMemoryManager().getKeptBytes() + (uint64_t(16) << 20));
            // An import in turn lets the exception out to its caller, so result keeps its initial
            // value and the text is kept here. On threads nothing is expected to arrive here, and
            // failure stays empty.
            try {
                result = runImport(dataStore, testCase.fileNames);
            }
            catch (const RDFStoreException& exception) {
                failure = exception.getMessage();
            }
        }
        // In turn the failure ends the call; on threads it is reported once.
        const std::string& report = testCase.onThreads ? m_errors.str() : failure;
        EXPECT_EQ(1u, countOccurrences(report, "Memory exhausted. The ")) << report;
        EXPECT_NE(std::string::npos, report.find(testCase.ending)) << report;
        // Ties the message to the store: triples are present exactly when the message says that
        // something was kept.
        EXPECT_EQ(testCase.ending == kept, countTriples(dataStore, 0x8600, 0x8600) != 0);
    }
}

TEST_F(ParallelImportTest, InvalidLiteralFailsTheParallelImportAsItFailsASequentialOne) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    fileNames[2] = directory.writeFile("bad.nt", makeTriples(600, 601) + "<http://e/s> <http://e/p> \"1\"^^<http://e/unknownType> .\n" + makeTriples(601, 602));
    ConcurrentTestStore dataStore(3);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_FALSE(result.m_result);
    // 300 + 300 from the whole files and both triples around the bad literal: the failure discards
    // nothing and does not end the file.
    EXPECT_EQ(602u, countTriples(dataStore, 0x8600, 0x8600));
    EXPECT_EQ(0u, m_errors.str().find("Error in file '" + fileNames[2] + "' at line = 2, column = ")) << m_errors.str();
    EXPECT_EQ(1u, countOccurrences(m_errors.str(), "Error in file"));
}

TEST_F(ParallelImportTest, SyntaxErrorAfterContentIsReportedAndTheParsedTriplesStay) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    // The second line has a subject but no predicate or object. bad.nt takes the place of a.nt in
    // the list, so triples 0 and 1 come from it alone.
    fileNames[0] = directory.writeFile("bad.nt", makeTriples(0, 1) + "<http://e/s> .\n" + makeTriples(1, 2));
    ConcurrentTestStore dataStore(2);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_FALSE(result.m_result);
    // 600 from the other two files, plus triple 0 before the error and triple 1 after it: the
    // parser picks up again on the next line.
    EXPECT_EQ(602u, countTriples(dataStore, 0x8600, 0x8600));
    // The error is reported once, as it came; load's closing complaint is
    // not reported again.
    EXPECT_EQ(std::string::npos, m_errors.str().find("Cannot import the specified file.")) << m_errors.str();
    EXPECT_NE(std::string::npos, m_errors.str().find("Error in file '" + fileNames[0] + "' at line = 2, column = "));
}

TEST_F(ParallelImportTest, DamagedCompressedFileFailsTheParallelImport) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    const std::string plain = directory.writeFile("d.nt", makeTriples(900, 5900));
    // gzip replaces d.nt by d.nt.gz. Its trailer is 8 bytes long, so cutting 20 bytes also removes
    // the end of the compressed data, and the damage shows only after much of the file can be
    // unpacked.
    ASSERT_EQ(0, std::system(("gzip -q '" + plain + "' && truncate -s -20 '" + plain + ".gz'").c_str()));
    fileNames.push_back(plain + ".gz");
    ConcurrentTestStore dataStore(2);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_FALSE(result.m_result);
    EXPECT_EQ(1u, countOccurrences(m_errors.str(), "Cannot import the specified file.\nRDFStoreException: ")) << m_errors.str();
    // A lower bound, since triples unpacked from the damaged file before the error may be in the
    // store as well.
    EXPECT_GE(countTriples(dataStore, 0x8600, 0x8600), 900u);
}

TEST_F(ParallelImportTest, ExceptionOfAnyKindOnAThreadIsReportedAndFailsTheImport) {
    TemporaryDirectory directory;
    std::vector<std::string> fileNames = writeThreeFiles(directory);
    fileNames[1] = directory.writeFile("poison.nt", "<http://e/poison> <http://e/p> <http://e/o> .\n");
    ConcurrentTestStore dataStore(2);
    // Resolving the IRI beforehand gives it an ID that the table can be told about; the import
    // then meets the same ID when it reads the triple.
    dataStore.getLockedTable().setPoisonResourceID(resolveIRI(dataStore, "http://e/poison"));
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_FALSE(result.m_result);
    EXPECT_NE(std::string::npos, m_errors.str().find("Cannot import the specified file.\nRDFStoreException: An unexpected error occurred: poisoned resource (file: ")) << m_errors.str();
    // The two other files arrive in full: an exception of this kind ends its own file, not the
    // import of the rest.
    EXPECT_EQ(600u, countTriples(dataStore, 0x8600, 0x8600));
}

TEST_F(ParallelImportTest, EachFileIsParsedWithACopyOfTheCallersPrefixes) {
    TemporaryDirectory directory;
    // ex: is declared by the caller and own: by the file, so the file needs both the inherited
    // prefixes and its own.
    const std::string first = directory.writeFile("a.ttl", "ex:s0 ex:p ex:o0 .\n@prefix own: <http://own/> .\nown:s own:p own:o .\n");
    const std::string second = directory.writeFile("b.ttl", "ex:s1 ex:p ex:o1 .\n");
    ConcurrentTestStore dataStore(2);
    ASSERT_TRUE(m_prefixes.declarePrefix("ex:", "http://e/"));
    const ImportResult result = runImport(dataStore, { first, second });
    EXPECT_TRUE(result.m_result) << m_errors.str();
    EXPECT_EQ(3u, result.m_processed);
    // The declaration in a.ttl went into the copy, so neither the caller nor a file read later
    // sees it.
    EXPECT_FALSE(m_prefixes.prefixExists("own:"));
}

TEST_F(ParallelImportTest, ProgressReportsNameTheThreadAndShowTheProxyStatistics) {
    TemporaryDirectory directory;
    const std::vector<std::string> fileNames{ directory.writeFile("a.nt", makeTriples(0, 1000)), directory.writeFile("b.nt", makeTriples(1000, 1500)) };
    ConcurrentTestStore dataStore(2);
    dataStore.getLockedTable().setSupportsProxy(true);
    const ImportResult result = runImport(dataStore, fileNames, -1, true);
    EXPECT_TRUE(result.m_result);
    const std::string text = m_output.str();
    EXPECT_EQ(2u, countOccurrences(text, " importing file '"));
    // Per file: its end; the file of 1000 also at its thousandth triple.
    EXPECT_EQ(3u, countOccurrences(text, "] TRIPLES total: ")) << text;
    // One line of proxy statistics goes with each of the three reports, because the last argument
    // of runImport asks for them.
    EXPECT_EQ(3u, countOccurrences(text, "TestProxy")) << text;
}

TEST_F(ParallelImportTest, NonConcurrentStoreIsImportedOnTheCallingThreadWhateverItsThreadCount) {
    TemporaryDirectory directory;
    const std::vector<std::string> fileNames = writeThreeFiles(directory);
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    dataStore->setNumberOfThreads(4);
    // Makes sure that the store really took the thread count, so that the choice of the calling
    // thread comes from the kind of store and not from a count of zero.
    ASSERT_EQ(4u, dataStore->getNumberOfThreads());
    const ImportResult result = runImport(*dataStore, fileNames);
    EXPECT_TRUE(result.m_result);
    EXPECT_EQ(900u, result.m_processed);
    EXPECT_EQ(900u, countTriples(*dataStore, 0x8600, 0x8600));
    // No importer thread ran.
    EXPECT_EQ("", m_output.str());
}

TEST_F(ParallelImportTest, ThreadCountOfZeroImportsOnTheCallingThread) {
    TemporaryDirectory directory;
    const std::vector<std::string> fileNames = writeThreeFiles(directory);
    // The reverse of the test above: this store could be updated from several threads, but no
    // thread is asked for.
    ConcurrentTestStore dataStore(0);
    const ImportResult result = runImport(dataStore, fileNames);
    EXPECT_TRUE(result.m_result);
    EXPECT_EQ(900u, result.m_processed);
    EXPECT_EQ(900u, countTriples(dataStore, 0x8600, 0x8600));
    EXPECT_EQ("", m_output.str());
}

// A thread the system refuses to start.
class UnstartableImporterThread : public ImporterThread {

public:

    using ImporterThread::ImporterThread;

    // Failure to start is told by a nonzero error number, not by an exception. All else is
    // inherited, so the object can still do its import when it is run directly on the calling
    // thread.
    int start() override { return EAGAIN; }

};

TEST_F(ParallelImportTest, WhenNoThreadStartsTheCallingThreadImportsTheFiles) {
    TemporaryDirectory directory;
    const std::vector<std::string> fileNames = writeThreeFiles(directory);
    ConcurrentTestStore dataStore(2);
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    Mutex outputMutex;
    // Both importers draw from this one list. It is declared before them, as are the streams and
    // the mutex, so it is destroyed after them.
    ImportFileList fileList;
    fileList.m_fileNames.assign(fileNames.begin(), fileNames.end());
    std::vector<std::unique_ptr<ImporterThread>> importerThreads;
    for (uint64_t threadNumber = 0; threadNumber < 2; ++threadNumber)
        importerThreads.push_back(std::make_unique<UnstartableImporterThread>(fileList, dataStore, 0, false, ADD_FACTS_AT_ONCE, false, prefixes, output, errors, outputMutex, threadNumber));
    uint64_t processed = 0;
    uint64_t changed = 0;
    // True although both starts failed: a thread that cannot start is no error as long as the
    // files get imported.
    EXPECT_TRUE(runImporterThreads(importerThreads, processed, changed));
    EXPECT_EQ(900u, processed);
    EXPECT_EQ(900u, changed);
    EXPECT_EQ(900u, countTriples(dataStore, 0x8600, 0x8600));
    // All three files are taken under the first importer's number, so that one importer does the
    // whole work on the calling thread.
    EXPECT_EQ(3u, countOccurrences(output.str(), "Thread 0 importing file '"));
}

TEST_F(ParallelImportTest, ThreadsThatStartTakeTheFilesOfThoseThatDoNot) {
    TemporaryDirectory directory;
    const std::vector<std::string> fileNames = writeThreeFiles(directory);
    ConcurrentTestStore dataStore(2);
    Prefixes prefixes;
    std::ostringstream output;
    std::ostringstream errors;
    Mutex outputMutex;
    ImportFileList fileList;
    fileList.m_fileNames.assign(fileNames.begin(), fileNames.end());
    std::vector<std::unique_ptr<ImporterThread>> importerThreads;
    // The importer that cannot start comes first, so the test also shows that its failure does not
    // keep the next one from being started.
    importerThreads.push_back(std::make_unique<UnstartableImporterThread>(fileList, dataStore, 0, false, ADD_FACTS_AT_ONCE, false, prefixes, output, errors, outputMutex, 0));
    importerThreads.push_back(std::make_unique<ImporterThread>(fileList, dataStore, 0, false, ADD_FACTS_AT_ONCE, false, prefixes, output, errors, outputMutex, 1));
    uint64_t processed = 0;
    uint64_t changed = 0;
    EXPECT_TRUE(runImporterThreads(importerThreads, processed, changed));
    EXPECT_EQ(900u, processed);
    // Thread 1 announces all three files. No file is set aside for a given thread, so the one that
    // did not start leaves none behind.
    EXPECT_EQ(3u, countOccurrences(output.str(), "Thread 1 importing file '"));
}

}
