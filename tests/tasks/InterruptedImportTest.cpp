// Import tasks that Ctrl-C stops (util/Interruption.h): inside a section
// they stop between two triples, also while a read waits for the writer of
// a FIFO, keep what they scheduled, count exactly that, and throw the
// interruption; importer threads flush their proxies first.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "storage/TupleTable.h"
#include "tasks/Tasks.h"
#include "util/Interruption.h"
#include "util/Prefixes.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/Waiting.h"

#include "ImportTestSupport.h"

namespace {

struct InterruptedImport {
    std::string m_message;      // what the import threw
    uint64_t m_processed = 0;
    uint64_t m_changed = 0;
};

class InterruptedImportThreadTest : public ::testing::Test {

protected:

    void TearDown() override {
        clearInterruptionRequest();
    }

    // Imports the files inside a section on a thread of its own, and asks
    // for the interruption once the import has opened the FIFO.
    InterruptedImport importUntilTheFIFO(DataStore& dataStore, const std::vector<std::string>& fileNames, const std::string& fifoName, UpdateType updateType) {
        InterruptedImport result;
        std::thread importer([&]() {
            const InterruptibleSection section;
            Prefixes prefixes;
            SmartPointer<_LogicFactory> factory(new _LogicFactory());
            result.m_message = getExceptionMessage([&]() {
                (void)importFiles(dataStore, fileNames, 0, false, updateType, false, prefixes, factory, m_output, m_errors, result.m_processed, result.m_changed);
            }, "no exception");
        });
        const int writer = openFIFOOnceRead(fifoName);
        // An import that never opened the FIFO is past it, or failed before
        // it; the request ends it either way, since a thread waiting in the
        // FIFO's open would have let the writer in.
        requestInterruption();
        importer.join();
        EXPECT_NE(-1, writer) << "The import never opened the FIFO.";
        if (writer != -1)
            ::close(writer);
        return result;
    }

    std::string makeFIFO(const TemporaryDirectory& directory) {
        const std::string fifoName = directory.getPath("fifo.nt");
        EXPECT_EQ(0, ::mkfifo(fifoName.c_str(), 0600));
        return fifoName;
    }

    std::ostringstream m_output;
    std::ostringstream m_errors;

};

TEST_F(InterruptedImportThreadTest, FilesImportedInTurnKeepTheEarlierFilesAndStopAtTheWaitingOne) {
    TemporaryDirectory directory;
    const std::string first = directory.writeFile("a.nt", makeTriples(0, 300));
    const std::string fifoName = makeFIFO(directory);
    const std::string last = directory.writeFile("c.nt", makeTriples(300, 400));
    const std::unique_ptr<DataStore> dataStore = newSeqStore();
    const InterruptedImport result = importUntilTheFIFO(*dataStore, { first, fifoName, last }, fifoName, SCHEDULE_FOR_ADDITION);
    EXPECT_EQ(INTERRUPTION_MESSAGE, result.m_message);
    EXPECT_EQ(300u, result.m_processed);
    EXPECT_EQ(300u, result.m_changed);
    EXPECT_EQ(300u, readQueue(dataStore->getTupleTable("internal$rdf").getTupleIndexesScheduledForAddition()).size());
    EXPECT_EQ(0x8200, getTripleStatus(*dataStore, "http://e/s299", "http://e/p", "http://e/o299"));
    EXPECT_EQ(0, getTripleStatus(*dataStore, "http://e/s300", "http://e/p", "http://e/o300")) << "the file after the FIFO was read";
    // An interruption is no error of the import.
    EXPECT_EQ("", m_errors.str());
}

// Importer threads stop wherever they are; each flushes its proxy, so what
// the counts say is exactly what is scheduled.
TEST_F(InterruptedImportThreadTest, ImporterThreadsStopAndScheduleExactlyWhatTheyCount) {
    TemporaryDirectory directory;
    const std::string first = directory.writeFile("a.nt", makeTriples(0, 3000));
    const std::string fifoName = makeFIFO(directory);
    const std::unique_ptr<DataStore> dataStore = newDataStore("par-complex-nn", false);
    dataStore->initialize(0, 0);
    dataStore->setNumberOfThreads(2);
    const InterruptedImport result = importUntilTheFIFO(*dataStore, { first, fifoName }, fifoName, SCHEDULE_FOR_ADDITION);
    EXPECT_EQ(INTERRUPTION_MESSAGE, result.m_message);
    EXPECT_LE(result.m_processed, 3000u);
    EXPECT_EQ(result.m_processed, result.m_changed);
    EXPECT_EQ(result.m_changed, readQueue(dataStore->getTupleTable("internal$rdf").getTupleIndexesScheduledForAddition()).size());
    EXPECT_EQ(result.m_changed, countTriples(*dataStore, 0x8200, 0x8200));
    EXPECT_EQ("", m_errors.str());
}

TEST_F(InterruptedImportThreadTest, TextsAndStoreCopiesStopAtTheirFirstTripleWhenTheRequestIsThere) {
    const std::unique_ptr<DataStore> source = newSeqStore();
    const std::string text = makeTriples(0, 50);
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    uint64_t processed = 0;
    uint64_t changed = 0;
    ASSERT_TRUE(importText(*source, text.data(), text.size(), 0, ADD_FACTS_AT_ONCE, false, prefixes, factory, m_output, m_errors, processed, changed));
    const std::unique_ptr<DataStore> target = newSeqStore();
    requestInterruption();
    // Outside a section the request is not for this import.
    EXPECT_TRUE(importEDB(*target, *source, 0, SCHEDULE_FOR_ADDITION, false, m_output, m_errors, processed, changed));
    EXPECT_EQ(50u, changed);
    const std::unique_ptr<DataStore> stopped = newSeqStore();
    const InterruptibleSection section;
    EXPECT_EQ(INTERRUPTION_MESSAGE, getExceptionMessage([&]() { (void)importEDB(*stopped, *source, 0, SCHEDULE_FOR_ADDITION, false, m_output, m_errors, processed, changed); }));
    EXPECT_EQ(0u, processed);
    EXPECT_EQ(INTERRUPTION_MESSAGE, getExceptionMessage([&]() { (void)importText(*stopped, text.data(), text.size(), 0, SCHEDULE_FOR_ADDITION, false, prefixes, factory, m_output, m_errors, processed, changed); }));
    EXPECT_EQ(0u, processed);
    EXPECT_EQ(0u, countTriples(*stopped, 0x8200, 0x8200));
}

}
