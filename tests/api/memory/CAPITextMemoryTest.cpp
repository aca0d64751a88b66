// The texts that the C interface reads, in a budget that a small memory
// cgroup would leave: a query of many prefix declarations or of a long IN
// list, and data of many prefix declarations, fail with "Memory exhausted."
// and the line that the parse reached; a text longer than what is left
// fails before it is read; the store is unchanged and answers as before,
// and with the memory back the same texts are read. The reports of an
// import with an error on every line are kept while they fit, and a last
// line counts the rest. Under an address-space limit, a materialisation
// whose derivation counts cannot be set up fails saying why; and an
// allocation that the system refused is "Memory exhausted." as the last
// error, never "std::bad_alloc". The last errors that threads keep count
// against the budget. A message quotes the start of a long text only, so
// that no copy of it on its way to the caller is as large as the text.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Zarvo.h"
#include "api/APIFrame.h"
#include "tests/api/CAPITestSupport.h"
#include "tests/api/memory/TextMemoryInputs.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/LimitedChild.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "tests/support/TextComparison.h"
#include "tests/support/Waiting.h"
#include "util/MemoryLimits.h"

namespace {

    std::string getShortage() {
        return getShortageLines(getLastErrorText());
    }

    class CAPITextMemoryTest : public ::testing::Test {

    protected:

        void SetUp() override {
            ASSERT_TRUE(ZarvoDataStore_Create(&m_dataStore, "seq", false) && ZarvoDataStore_Initialize(m_dataStore)
                && ZarvoDataStore_ImportText(m_dataStore, "<http://e/a> <http://e/p> <http://e/b> .", ZARVO_ADD_AT_ONCE, false)
                && ZarvoDataStore_GetDictionary(&m_dictionary, m_dataStore)) << getLastErrorText();
            m_probeID = resolve("http://e/probe-before");
        }

        void TearDown() override {
            ZarvoDataStore_Dispose(m_dataStore);
        }

        ZarvoResourceID resolve(const char* iri) {
            ZarvoResourceID resourceID = 0;
            EXPECT_TRUE(ZarvoDataStoreDictionary_ResolveResourceValue(&resourceID, m_dictionary, iri, 1)) << getLastErrorText();
            return resourceID;
        }

        bool compile(const std::string& query) {
            ZarvoDataStoreTupleIterator* tupleIterator = nullptr;
            const bool compiled = ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, m_dataStore, query.c_str(), true, true, true, true);
            ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
            return compiled;
        }

        // The store holds its one triple and nothing else: the dictionary
        // gives the next new IRI the ID after the probe, and a query
        // answers.
        void expectUnchanged() {
            uint64_t count = 0;
            EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, m_dataStore));
            EXPECT_EQ(1u, count);
            EXPECT_EQ(m_probeID + 1, resolve("http://e/probe-after"));
            ZarvoDataStoreTupleIterator* tupleIterator = nullptr;
            ASSERT_TRUE(ZarvoDataStoreTupleIterator_CompileQuery(&tupleIterator, m_dataStore, "SELECT ?x WHERE { ?x <http://e/p> ?y }", true, true, true, true)) << getLastErrorText();
            uint64_t multiplicity = 0;
            ZarvoResourceID answer = 0;
            EXPECT_TRUE(ZarvoDataStoreTupleIterator_Open(&multiplicity, tupleIterator, 1, &answer));
            EXPECT_EQ(1u, multiplicity);
            ZarvoDataStoreTupleIterator_Dispose(tupleIterator);
        }

        ZarvoDataStore* m_dataStore = nullptr;
        ZarvoDataStoreDictionary* m_dictionary = nullptr;
        ZarvoResourceID m_probeID = 0;

    };

}

TEST_F(CAPITextMemoryTest, QueriesOfManyPrefixesOrALongINListFailWhereTheParseStopped) {
    struct Case {
        const char* name;
        std::string query;
        uint64_t bytesLeft;
        std::string shortage;
    };
    // The reading of each text takes several times what the text does.
    for (const Case& testCase : std::vector<Case>{
        { "prefixes", manyPrefixes(100000, "SELECT ?s WHERE { ?s ?p ?o }"), 8u << 20, "RDFStoreException: The prefix declaration at line " },
        { "an IN list", longINList(200000), 1u << 20, "RDFStoreException: The query read up to line 1, column " } })
    {
        SCOPED_TRACE(testCase.name);
        bool compiled;
        std::string shortage;
        {
            const ProcessBudgetSqueeze squeeze(testCase.bytesLeft);
            compiled = compile(testCase.query);
            shortage = getShortage();
        }
        EXPECT_FALSE(compiled);
        EXPECT_EQ(0u, shortage.find("RDFStoreException: Memory exhausted.\n    " + testCase.shortage)) << shortage;
        expectUnchanged();
        EXPECT_TRUE(compile(testCase.query)) << getLastErrorText();
    }
}

TEST_F(CAPITextMemoryTest, ATextLongerThanWhatIsLeftFailsBeforeItIsRead) {
    const std::string query = manyPrefixes(100000, "SELECT ?s WHERE { ?s ?p ?o }");
    const std::string data = manyPrefixes(100000, "<http://e/c> <http://e/p> <http://e/d> .");
    bool compiled;
    std::string compileShortage;
    bool imported;
    std::string importShortage;
    bool resolved;
    std::string resolveShortage;
    {
        const ProcessBudgetSqueeze squeeze(1u << 20);
        compiled = compile(query);
        compileShortage = getShortage();
        imported = ZarvoDataStore_ImportText(m_dataStore, data.c_str(), ZARVO_ADD_AT_ONCE, false);
        importShortage = getShortage();
        ZarvoResourceID resourceID = 0;
        resolved = ZarvoDataStoreDictionary_ResolveResourceValue(&resourceID, m_dictionary, query.c_str(), 3);
        resolveShortage = getShortage();
    }
    EXPECT_FALSE(compiled);
    EXPECT_EQ(0u, compileShortage.find("RDFStoreException: Memory exhausted.\n    RDFStoreException: The query text of " + std::to_string(query.size()) + " bytes does not fit in memory while it is read, as ")) << compileShortage;
    EXPECT_FALSE(imported);
    EXPECT_EQ(0u, importShortage.find("RDFStoreException: Memory exhausted.\n    RDFStoreException: The text of ")) << importShortage;
    EXPECT_FALSE(resolved);
    EXPECT_EQ(0u, resolveShortage.find("RDFStoreException: Memory exhausted.\n    RDFStoreException: The lexical form of " + std::to_string(query.size()) + " bytes does not fit")) << resolveShortage;
    expectUnchanged();
}

TEST_F(CAPITextMemoryTest, DataOfManyPrefixesEndsItsImportAtTheLineItReached) {
    const std::string data = manyPrefixes(100000, "<http://e/c> <http://e/p> <http://e/d> .");
    bool imported;
    std::string shortage;
    {
        const ProcessBudgetSqueeze squeeze(8u << 20);
        imported = ZarvoDataStore_ImportText(m_dataStore, data.c_str(), ZARVO_ADD_AT_ONCE, false);
        shortage = getShortage();
    }
    EXPECT_FALSE(imported);
    EXPECT_EQ(0u, shortage.find("RDFStoreException: Memory exhausted. The prefix declaration at line ")) << shortage;
    expectUnchanged();
    EXPECT_TRUE(ZarvoDataStore_ImportText(m_dataStore, data.c_str(), ZARVO_ADD_AT_ONCE, false)) << getLastErrorText();
}

TEST_F(CAPITextMemoryTest, TheReportsOfAnImportWithManyErrorsEndWhereTheyStopFitting) {
    // Each line's report is longer than the line.
    std::string data = "<http://e/c> <http://e/p> <http://e/d> .\n";
    for (int index = 0; index < 100000; ++index)
        data += "<http://e/s" + std::to_string(index) + "> <http://e/p> .\n";
    bool imported;
    std::string text;
    {
        const ProcessBudgetSqueeze squeeze(8u << 20);
        imported = ZarvoDataStore_ImportText(m_dataStore, data.c_str(), ZARVO_ADD_AT_ONCE, false);
        text = getLastErrorText();
    }
    EXPECT_FALSE(imported);
    EXPECT_EQ(0u, text.find("RDFStoreException: Error during import: Error in file '' at line = 2, column = ")) << text.substr(0, 200);
    const std::string endOfReports = "The reports of the import's errors end here: ";
    const size_t end = text.find(endOfReports);
    ASSERT_NE(std::string::npos, end) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
    // The reports kept are whole lines, and with those left out they are all.
    const size_t reportsKept = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
    const size_t numberStart = end + endOfReports.size();
    const std::string numberLeftOut = text.substr(numberStart, text.find(' ', numberStart) - numberStart);
    EXPECT_EQ(100000u, reportsKept + std::stoul(numberLeftOut)) << text.substr(end, 200);
    EXPECT_EQ('\n', text[end - 1]);
    // What the import read stays, as after any failed import.
    uint64_t count = 0;
    EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, m_dataStore));
    EXPECT_EQ(2u, count);
}

// 80 strata, each of which maps address space for its derivation counts
// and its rule indexes, in a store whose limit leaves little more than the
// room that regions leave free: their run cannot be set up.
// ZarvoDataStore_ApplyRules fails saying that the address space ran out,
// the store holds nothing it did not derive, and once the later rules are
// removed the next call materialises.
TEST(CAPIMaterializationMemoryTest, AMaterializationThatDidNotRunFailsSayingWhy) {
    uint64_t addressSpace = 0;
    uint64_t privateWritable = 0;
    getAddressSpaceUse(addressSpace, privateWritable);
    const AddressSpaceLimit limit(addressSpace + (uint64_t(1024) << 20));
    if (addressSpace == 0 || !limit.isSet())
        GTEST_SKIP() << "The address space in use is unknown, or cannot be limited.";
    ZarvoDataStore* dataStore = nullptr;
    ASSERT_TRUE(ZarvoDataStore_Create(&dataStore, "seq", false) && ZarvoDataStore_Initialize(dataStore)
        && ZarvoDataStore_ImportText(dataStore, "<http://x/a> <http://x/p0> <http://x/b> .", ZARVO_SCHEDULE_FOR_ADDITION, false)
        && ZarvoDataStore_ImportText(dataStore, (chainRules(0, 3) + chainRules(3, 80)).c_str(), ZARVO_SCHEDULE_FOR_ADDITION, false)) << getLastErrorText();
    {
        AddressSpaceFiller filler(uint64_t(16) << 20);
        ASSERT_TRUE(filler.isSet());
        EXPECT_FALSE(ZarvoDataStore_ApplyRules(dataStore));
    }
    EXPECT_EQ(0u, getShortage().find("RDFStoreException: Memory exhausted.\n    RDFStoreException: ")) << getShortage();
    EXPECT_NE(std::string::npos, getLastErrorText().find("RDFStoreException: Memory exhausted: the address space of the process ran out. ")) << getLastErrorText();
    uint64_t count = 1;
    EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, dataStore));
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(ZarvoDataStore_ImportText(dataStore, chainRules(3, 80).c_str(), ZARVO_SCHEDULE_FOR_DELETION, false)) << getLastErrorText();
    EXPECT_TRUE(ZarvoDataStore_ApplyRules(dataStore)) << getLastErrorText();
    EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, dataStore));
    EXPECT_EQ(4u, count);
    ZarvoDataStore_Dispose(dataStore);
}

// A program that makes a store under an address-space limit has the
// allocator's arenas kept to their share from then on, as the shell has
// from its start: the arenas that its import threads would make each took
// tens of megabytes of the room that the stores are sized for. (Checked in
// a child with a limit of its own, low enough that no earlier test kept
// the arenas under it.)
TEST(CAPIArenaTest, AStoreMadeUnderAnAddressSpaceLimitKeepsTheAllocatorsArenasToTheirShare) {
    const LimitedChildResult result = runInLimitedChild(64 * 1048576, []() -> std::string {
        ZarvoDataStore* dataStore = nullptr;
        if (!ZarvoDataStore_Create(&dataStore, "seq", false))
            return getLastErrorText();
        ZarvoDataStore_Dispose(dataStore);
        return std::to_string(getNewThreadArenaBytes());
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
    EXPECT_EQ("0", result.m_output);
}

// The frame of every C function: a refused allocation leaves the printed
// form of "Memory exhausted." as the last error (its own description,
// "std::bad_alloc", names nothing); another standard exception leaves its
// description.
TEST(CAPIFrameTest, ARefusedAllocationIsMemoryExhaustedAsTheLastError) {
    EXPECT_FALSE(runInFrame("Error while doing it.", []() { throw std::bad_alloc(); }));
    EXPECT_EQ(0u, getLastErrorText().find("RDFStoreException: Memory exhausted. (file: ")) << getLastErrorText();
    EXPECT_FALSE(runInFrame("Error while doing it.", []() { throw std::runtime_error("The thing broke."); }));
    EXPECT_EQ("The thing broke.", getLastErrorText());
}

TEST_F(CAPITextMemoryTest, MessagesQuoteTheStartOfALongText) {
    const std::string longText(2u << 20, 'x');
    // A quote keeps 1,000 bytes of a text, and 4,096 of a file name.
    const auto cut = [&](size_t keptBytes, size_t textBytes) { return std::string(keptBytes, 'x') + "... (" + std::to_string(textBytes - keptBytes) + " more bytes)"; };
    const std::string integer = "\"" + longText + "\"^^<http://www.w3.org/2001/XMLSchema#integer>";
    const std::string data = "<http://e/c> <http://e/p> " + integer + " .";
    const std::string query = "SELECT ?x WHERE { ?x ?p " + integer + " }";
    const std::string datatypeIRI = "http://e/" + longText;
    const std::string fileName = "/tmp/" + longText;
    const char* const lexicalForms[3] = { "http://e/c", "http://e/p", longText.c_str() };
    const ZarvoDatatypeID datatypeIDs[3] = { 1, 1, 7 };
    ZarvoResourceID resourceID = 0;
    bool changed = false;
    ZarvoDataStore* otherStore = nullptr;
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::string message;    // the first line, without the place of the throw
    };
    for (const Case& testCase : std::vector<Case>{
        { "an import", [&]() { return ZarvoDataStore_ImportText(m_dataStore, data.c_str(), ZARVO_ADD_AT_ONCE, false); },
            "RDFStoreException: Error during import: Error in file '' at line = 1, column = " + std::to_string(data.size()) + ": Invalid resource " + cut(1000, longText.size()) + ": RDFStoreException: Lexical form '" + cut(1000, longText.size()) + "' is invalid for the xsd:integer datatype." },
        { "a query", [&]() { return compile(query); },
            "RDFStoreException: Lexical form '" + cut(1000, longText.size()) + "' is invalid for the xsd:integer datatype." },
        { "a lexical form", [&]() { return ZarvoDataStoreDictionary_ResolveResourceValue(&resourceID, m_dictionary, longText.c_str(), 5); },
            "RDFStoreException: Lexical form '" + cut(1000, longText.size()) + "' is invalid for the xsd:integer datatype." },
        { "a datatype IRI", [&]() { return ZarvoDataStoreDictionary_ResolveResource(&resourceID, m_dictionary, ZARVO_LITERAL, "abc", datatypeIRI.c_str()); },
            "RDFStoreException: Datatype IRI 'http://e/" + cut(991, datatypeIRI.size() - 9) + "' is unknown." },
        { "a triple", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, m_dataStore, lexicalForms, datatypeIDs, ZARVO_ADD_AT_ONCE); },
            "RDFStoreException: Lexical form '" + cut(1000, longText.size()) + "' is invalid for the xsd:double datatype." },
        { "a file name", [&]() { return ZarvoDataStore_ImportFile(m_dataStore, fileName.c_str(), ZARVO_ADD_AT_ONCE, false); },
            "RDFStoreException: Cannot open file '/tmp/" + cut(4091, fileName.size() - 5) + "'; error 36: File name too long" },
        { "the file name of a save", [&]() { return ZarvoDataStore_Save(m_dataStore, fileName.c_str()); },
            "RDFStoreException: The file '/tmp/" + cut(4091, fileName.size() - 5) + "' cannot be written; error 36: File name too long." },
        { "a store type", [&]() { return ZarvoDataStore_Create(&otherStore, longText.c_str(), false); },
            "RDFStoreException: Unknown data store type with name '" + cut(1000, longText.size()) + "'." } })
    {
        SCOPED_TRACE(testCase.name);
        EXPECT_FALSE(testCase.call());
        const std::string text = getLastErrorText();
        EXPECT_GT(8u << 10, text.size());
        const std::string firstLine = text.substr(0, text.find('\n'));
        EXPECT_SAME_TEXT(firstLine.substr(0, firstLine.rfind(" (file: ")), testCase.message);
    }
    // No triple came of the calls.
    uint64_t count = 0;
    EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, m_dataStore));
    EXPECT_EQ(1u, count);
}

TEST_F(CAPITextMemoryTest, TheLastErrorsThatThreadsKeepCountAgainstTheBudget) {
    // Each import keeps as many reports as the budget lets it make, and
    // its thread keeps them as its last error for as long as it lives.
    constexpr int NUMBER_OF_THREADS = 12;
    constexpr uint64_t BYTES_LEFT = 8u << 20;
    // Reports of 90 bytes or so, more than a sixth of the budget of each.
    std::string data = "<http://e/c> <http://e/p> <http://e/d> .\n";
    for (int index = 0; index < 30000; ++index)
        data += "<http://e/a> <http://e/p> .\n";
    std::vector<std::string> failures(NUMBER_OF_THREADS);
    std::vector<size_t> heldBytes(NUMBER_OF_THREADS, 0);
    std::atomic<int> finished{ 0 };
    std::atomic<bool> released{ false };
    std::vector<std::thread> threads;
    {
        const ProcessBudgetSqueeze squeeze(BYTES_LEFT);
        for (int threadIndex = 0; threadIndex < NUMBER_OF_THREADS; ++threadIndex) {
            threads.emplace_back([&, threadIndex]() {
                if (ZarvoDataStore_ImportText(m_dataStore, data.c_str(), ZARVO_ADD_AT_ONCE, false))
                    failures[threadIndex] = "the import succeeded";
                else {
                    heldBytes[threadIndex] = getLastErrorText().size();
                    if (getLastErrorText().rfind("RDFStoreException: ", 0) != 0)
                        failures[threadIndex] = getLastErrorText().substr(0, 200);
                }
                finished.fetch_add(1);
                waitUntil([&]() { return released.load(); });
            });
            // One import at a time, each after the last errors of the others.
            if (!waitUntil([&]() { return finished.load() == threadIndex + 1; })) {
                ADD_FAILURE() << "Import " << threadIndex << " did not end.";
                break;
            }
        }
        uint64_t totalHeldBytes = 0;
        for (const size_t bytes : heldBytes)
            totalHeldBytes += bytes;
        EXPECT_GE(BYTES_LEFT, totalHeldBytes);
        released.store(true);
        for (std::thread& thread : threads)
            thread.join();
    }
    for (const std::string& failure : failures)
        EXPECT_EQ("", failure);
    // The first import's reports begin where its first error is.
    EXPECT_LT(0u, heldBytes[0]);
}
