// The import and triple-adding functions of the C interface.

#include <atomic>
#include <thread>

#include "CAPITestSupport.h"

namespace {

    // A store of the type, initialised and empty.
    class EmptyStore {

    public:

        // The chain stops at the first call that fails, and the exception carries that call's
        // error text. The store must be initialised before the test uses it, and the dictionary
        // handle is taken from the store.
        explicit EmptyStore(const std::string& typeName = "seq") {
            if (!ZarvoDataStore_Create(&m_dataStore, typeName.c_str(), false) || !ZarvoDataStore_Initialize(m_dataStore) || !ZarvoDataStore_GetDictionary(&m_dictionary, m_dataStore))
                throw std::runtime_error("Cannot create a store: " + getLastErrorText());
        }

        // Only the store is disposed. The dictionary handle was obtained from it and gets no
        // release call of its own.
        ~EmptyStore() {
            ZarvoDataStore_Dispose(m_dataStore);
        }

        ZarvoDataStore* store() const noexcept { return m_dataStore; }

        ZarvoDataStoreDictionary* dictionary() const noexcept { return m_dictionary; }

        // The check is an EXPECT because the ASSERT macros of GoogleTest return without a value
        // and so cannot be used in a method that returns one. A failed call marks the test as
        // failed and the method still returns.
        uint64_t count() const {
            uint64_t triplesCount = 0;
            EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&triplesCount, m_dataStore));
            return triplesCount;
        }

        // Resolving interns an IRI that is new and returns the existing ID of one that is known,
        // so this can grow the dictionary even though the method is const. Datatype ID 1 stands
        // for an IRI.
        ZarvoResourceID iri(const std::string& iri) const {
            ZarvoResourceID resourceID = 0;
            EXPECT_TRUE(ZarvoDataStoreDictionary_ResolveResourceValue(&resourceID, m_dictionary, iri.c_str(), 1));
            return resourceID;
        }

    private:

        ZarvoDataStore* m_dataStore = nullptr;
        ZarvoDataStoreDictionary* m_dictionary = nullptr;

    };

}

TEST(CAPIImport, Text) {
    const char* const goodAndBad = "<http://ex.org/x1> <http://ex.org/p> <http://ex.org/y1> .\n"
        "<http://ex.org/x2> <http://ex.org/p> .\n"
        "<http://ex.org/x3> <http://ex.org/p> <http://ex.org/y3> .\n";
    // Each block below builds its own store, so the counts of one block do not depend on what
    // another imported.
    for (const std::string& typeName : getStoreTypeNames()) {
        SCOPED_TRACE(typeName);
        {
            // The statements around a bad one stay imported.
            EmptyStore store(typeName);
            EXPECT_FALSE(ZarvoDataStore_ImportText(store.store(), goodAndBad, ZARVO_ADD_AT_ONCE, false));
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with the prefix.
            EXPECT_EQ(0u, getLastErrorMessage().rfind("Error during import: ", 0)) << getLastErrorText();
            EXPECT_NE(std::string::npos, getLastErrorText().find("line = 2")) << getLastErrorText();
            EXPECT_EQ(2u, store.count());
        }
        {
            // The import starts with no prefixes, not even the standard ones.
            EmptyStore store(typeName);
            EXPECT_FALSE(ZarvoDataStore_ImportText(store.store(), "<http://ex.org/x> rdf:type <http://ex.org/C> .", ZARVO_ADD_AT_ONCE, false));
            EXPECT_NE(std::string::npos, getLastErrorText().find("The prefix name in the local IRI 'rdf:type' has not been bound.")) << getLastErrorText();
            EXPECT_EQ(0u, store.count());
        }
        {
            // Scheduled facts and rules take effect at the materialisation;
            // a scheduled deletion removes a fact and what it derived.
            EmptyStore store(typeName);
            ASSERT_TRUE(ZarvoDataStore_ImportText(store.store(), getFixtureData(), ZARVO_SCHEDULE_FOR_ADDITION, false)) << getLastErrorText();
            ASSERT_TRUE(ZarvoDataStore_ImportText(store.store(), getFixtureRule(), ZARVO_SCHEDULE_FOR_ADDITION, true)) << getLastErrorText();
            // Scheduling alone leaves the count at 0, for facts and for rules, until the rules are
            // applied.
            EXPECT_EQ(0u, store.count());
            ASSERT_TRUE(ZarvoDataStore_ApplyRules(store.store()));
            EXPECT_EQ(5u, store.count());
            // This deletion is only scheduled as well, so the rules are applied again before
            // counting. The count then drops from 5 to 3: the deleted fact and one fact derived
            // from it.
            ASSERT_TRUE(ZarvoDataStore_ImportText(store.store(), "<http://ex.org/a> <http://ex.org/parentOf> <http://ex.org/b> .", ZARVO_SCHEDULE_FOR_DELETION, false));
            ASSERT_TRUE(ZarvoDataStore_ApplyRules(store.store()));
            EXPECT_EQ(3u, store.count());
        }
    }
}

TEST(CAPIImport, Files) {
    ScratchFolder folder;
    // The arrays below keep pointers into these strings, so the strings must stay alive and
    // unmodified until the last case has run.
    const std::string data = folder.write("data.ttl", getFixtureData());
    const std::string rules = folder.write("rules.dlog", getFixtureRule());
    // Nothing is written under this name, so opening it in the scratch folder has to fail.
    const std::string missing = folder / "missing.ttl";
    EmptyStore store;
    const char* const both[] = { data.c_str(), rules.c_str() };
    const char* const withNull[] = { data.c_str(), nullptr };
    const char* const missingFile[] = { missing.c_str() };
    // A count of 0 allows a null array, but a count of 1 does not. Elements are numbered from 0,
    // so the null in second place is reported as element 1. The last two cases belong together in
    // this order: the first schedules both files and the second makes them take effect.
    runCallCases({
        { "no files", [&]() { return ZarvoDataStore_ImportFiles(store.store(), 0, nullptr, ZARVO_ADD_AT_ONCE, false); }, true, "" },
        { "a null file name", [&]() { return ZarvoDataStore_ImportFiles(store.store(), 2, withNull, ZARVO_ADD_AT_ONCE, false); }, false, "Element 1 of the file-name array is null." },
        { "a missing file", [&]() { return ZarvoDataStore_ImportFiles(store.store(), 1, missingFile, ZARVO_ADD_AT_ONCE, false); }, false, "Cannot open file '" + missing + "'; error 2: No such file or directory" },
        { "a null array", [&]() { return ZarvoDataStore_ImportFiles(store.store(), 1, nullptr, ZARVO_ADD_AT_ONCE, false); }, false, "The file-name array is null." },
        { "an unknown update type", [&]() { return ZarvoDataStore_ImportFile(store.store(), data.c_str(), 3, false); }, false, "The update type 3 is unknown; it must be 0 (add at once), 1 (schedule for addition) or 2 (schedule for deletion)." },
        { "a null text", [&]() { return ZarvoDataStore_ImportText(store.store(), nullptr, ZARVO_ADD_AT_ONCE, false); }, false, "The text is null." },
        { "a null store", [&]() { return ZarvoDataStore_ImportFile(nullptr, data.c_str(), ZARVO_ADD_AT_ONCE, false); }, false, "The store handle is null." },
        { "data and rules", [&]() { return ZarvoDataStore_ImportFiles(store.store(), 2, both, ZARVO_SCHEDULE_FOR_ADDITION, false); }, true, "" },
        { "materialise", [&]() { return ZarvoDataStore_ApplyRules(store.store()); }, true, "" },
    });
    // The count equals that of the text import, so facts and rules both arrived through one call
    // that took a mixed list of files.
    EXPECT_EQ(5u, store.count());
}

TEST(CAPIAddTriple, ByResourceIDs) {
    EmptyStore store;
    // The object is resolved last and so holds the newest ID, which makes o + 1 an ID that was not
    // issued. Resolving another new resource before the cases run would break the unissued case.
    const ZarvoResourceID s = store.iri("http://ex.org/s");
    const ZarvoResourceID p = store.iri("http://ex.org/p");
    const ZarvoResourceID o = store.iri("http://ex.org/o");
    const ZarvoResourceID triple[3] = { s, p, o };
    const ZarvoResourceID unissued[3] = { s, p, o + 1 };
    const ZarvoResourceID undefined[3] = { s, 0, o };
    bool changed = false;
    struct Case {
        const char* name;
        const ZarvoResourceID* triple;
        uint8_t updateType;
        bool expectedResult;
        bool expectedChanged;
        std::string expectedMessage;
        uint64_t expectedCount;
    };
    // The cases run on one store and build on each other. The first adds the triple, so adding or
    // scheduling it again reports no change. The deletion comes last and still expects a count of
    // 1, because it waits for the rules to be applied. Update type 7 is accepted here as a
    // deletion, whereas the file import refuses the unknown type 3.
    for (const Case& testCase : std::vector<Case>{
        { "add", triple, ZARVO_ADD_AT_ONCE, true, true, "", 1 },
        { "add again", triple, ZARVO_ADD_AT_ONCE, true, false, "", 1 },
        { "schedule an explicit fact", triple, ZARVO_SCHEDULE_FOR_ADDITION, true, false, "", 1 },
        { "an ID the dictionary has not issued", unissued, ZARVO_ADD_AT_ONCE, false, false, "The resource ID " + std::to_string(o + 1) + " has not been issued by the dictionary.", 1 },
        { "resource ID 0", undefined, ZARVO_ADD_AT_ONCE, false, false, "A triple contained undefined values cannot be added to the store.", 1 },
        { "an ID the dictionary has not issued, in a deletion", unissued, 7, false, false, "The resource ID " + std::to_string(o + 1) + " has not been issued by the dictionary.", 1 },
        { "update type 7 schedules a deletion", triple, 7, true, true, "", 1 } })
    {
        SCOPED_TRACE(testCase.name);
        // The flag starts as the opposite of what is expected, so a successful call that forgets
        // to write it is caught.
        changed = !testCase.expectedChanged;
        const bool initialChanged = changed;
        EXPECT_EQ(testCase.expectedResult, ZarvoDataStore_AddTripleByResourceIDs(&changed, store.store(), testCase.triple, testCase.updateType));
        EXPECT_EQ(testCase.expectedMessage, getLastErrorMessage());
        // A failing call must leave the flag alone. The failing cases expect false, so the flag
        // starts true and has to be true afterwards.
        EXPECT_EQ(testCase.expectedResult ? testCase.expectedChanged : initialChanged, changed);
        EXPECT_EQ(testCase.expectedCount, store.count());
    }
    // Applying the rules carries out the scheduled deletion, which takes the count from 1 to 0.
    ASSERT_TRUE(ZarvoDataStore_ApplyRules(store.store()));
    EXPECT_EQ(0u, store.count());
    // Deleting what is no longer there changes nothing.
    EXPECT_TRUE(ZarvoDataStore_AddTripleByResourceIDs(&changed, store.store(), triple, ZARVO_SCHEDULE_FOR_DELETION));
    EXPECT_FALSE(changed);
}

TEST(CAPIAddTriple, ByValuesAndResources) {
    EmptyStore store;
    bool changed = false;
    // None of these IRIs has been resolved in this store before, so the call has to intern all
    // three, and their IDs reveal the order in which it did so.
    const char* const newIRIs[3] = { "http://ex.org/new-s", "http://ex.org/new-p", "http://ex.org/new-o" };
    const ZarvoDatatypeID iriTypes[3] = { 1, 1, 1 };
    ASSERT_TRUE(ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), newIRIs, iriTypes, ZARVO_ADD_AT_ONCE)) << getLastErrorText();
    EXPECT_TRUE(changed);
    // The object is interned first, the subject last.
    const ZarvoResourceID s = store.iri("http://ex.org/new-s");
    const ZarvoResourceID p = store.iri("http://ex.org/new-p");
    const ZarvoResourceID o = store.iri("http://ex.org/new-o");
    // New resources get increasing IDs, so o < p < s shows the order of interning. The three
    // lookups above find existing resources, so their own order has no influence on the IDs.
    EXPECT_LT(o, p);
    EXPECT_LT(p, s);

    // The arrays are in the order subject, predicate, object. The same lexical forms are passed
    // once with datatype IDs and once with resource types and datatype IRIs, so both functions
    // must arrive at the same triple.
    const char* const literal[3] = { "http://ex.org/s", "http://ex.org/age", "42" };
    const ZarvoDatatypeID literalTypes[3] = { 1, 1, 5 };
    const ZarvoDatatypeID unknownType[3] = { 1, 1, 200 };
    const char* const badInteger[3] = { "http://ex.org/s", "http://ex.org/age", "forty-two" };
    const char* const withNull[3] = { "http://ex.org/s", nullptr, "42" };
    const uint8_t resourceTypes[3] = { 1, 1, 3 };
    const uint8_t badResourceTypes[3] = { 1, 9, 3 };
    // IRIs carry an empty datatype IRI, and only the literal in third place names a real one.
    const char* const datatypeIRIs[3] = { "", "", "http://www.w3.org/2001/XMLSchema#integer" };
    const char* const unknownIRIs[3] = { "", "", "http://ex.org/no-such-type" };
    // The cases share one changed flag and one store. The values case has to come before the
    // resources case, which expects to find its triple already there. The two failing cases at the
    // end must not touch the flag, since it is checked after the whole list.
    runCallCases({
        { "values", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), literal, literalTypes, ZARVO_ADD_AT_ONCE); }, true, "" },
        { "an unknown datatype ID", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), literal, unknownType, ZARVO_ADD_AT_ONCE); }, false, "Datatype ID '200' is unknown." },
        { "a lexical form the datatype refuses", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), badInteger, literalTypes, ZARVO_ADD_AT_ONCE); }, false, "Lexical form 'forty-two' is invalid for the xsd:integer datatype." },
        { "a null lexical form", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), withNull, literalTypes, ZARVO_ADD_AT_ONCE); }, false, "Element 1 of the lexical-form array is null." },
        { "null datatype IDs", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), literal, nullptr, ZARVO_ADD_AT_ONCE); }, false, "The datatype-ID array is null." },
        { "no changed output", [&]() { return ZarvoDataStore_AddTripleByResourceValues(nullptr, store.store(), literal, literalTypes, ZARVO_ADD_AT_ONCE); }, false, "The changed-flag output is null." },
        { "resources, the same triple", [&]() { return ZarvoDataStore_AddTripleByResources(&changed, store.store(), resourceTypes, literal, datatypeIRIs, ZARVO_ADD_AT_ONCE); }, true, "" },
        { "an unknown datatype IRI", [&]() { return ZarvoDataStore_AddTripleByResources(&changed, store.store(), resourceTypes, literal, unknownIRIs, ZARVO_ADD_AT_ONCE); }, false, "Datatype IRI 'http://ex.org/no-such-type' is unknown." },
        { "an unknown resource type", [&]() { return ZarvoDataStore_AddTripleByResources(&changed, store.store(), badResourceTypes, literal, datatypeIRIs, ZARVO_ADD_AT_ONCE); }, false, "Unknown resource type." },
    });
    // The same triple given by resources changed nothing.
    EXPECT_FALSE(changed);
    // One triple comes from the new IRIs and one from the literal. The refused calls and the
    // repeated triple added nothing.
    EXPECT_EQ(2u, store.count());
}

TEST(CAPIAddTriple, ThreadsShareOneStore) {
    // The calls of several threads on one store are held apart, on a
    // sequential store as on a concurrent one.
    for (const std::string& typeName : getStoreTypeNames()) {
        SCOPED_TRACE(typeName);
        EmptyStore store(typeName);
        // The two constants give 4 * 200 = 800 triples in total.
        constexpr size_t NUMBER_OF_THREADS = 4;
        constexpr size_t TRIPLES_PER_THREAD = 200;
        std::vector<std::thread> threads;
        // The threads only count failures, and the main thread checks the total once they have
        // finished. The counter is atomic because several threads may increase it at once.
        std::atomic<size_t> failures{ 0 };
        // The lambda copies the thread number because the loop variable changes while the threads
        // run. Everything else is captured by reference and must outlive the threads, which the
        // joins below ensure.
        for (size_t thread = 0; thread < NUMBER_OF_THREADS; ++thread)
            threads.emplace_back([&, thread]() {
                for (size_t index = 0; index < TRIPLES_PER_THREAD; ++index) {
                    // Thread and index together make each subject unique, for example s2-17, so
                    // every insertion must report a change. The predicate and object are the same
                    // everywhere, so the threads also compete to intern the same resources.
                    const std::string subject = "http://ex.org/s" + std::to_string(thread) + "-" + std::to_string(index);
                    const char* const lexicalForms[3] = { subject.c_str(), "http://ex.org/p", "http://ex.org/o" };
                    const ZarvoDatatypeID datatypeIDs[3] = { 1, 1, 1 };
                    bool changed = false;
                    uint64_t count = 0;
                    // The count call mixes reads with the writes of other threads. Its value is
                    // not compared, because it depends on how far the others have got.
                    if (!ZarvoDataStore_AddTripleByResourceValues(&changed, store.store(), lexicalForms, datatypeIDs, ZARVO_ADD_AT_ONCE) || !changed || !ZarvoDataStore_GetTriplesCount(&count, store.store()))
                        ++failures;
                }
            });
        // All threads must be joined before the totals are read. Destroying a std::thread that is
        // still joinable would also terminate the program.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(0u, failures.load());
        // A lost or doubled insertion would show as a total other than 800.
        EXPECT_EQ(NUMBER_OF_THREADS * TRIPLES_PER_THREAD, store.count());
    }
}
