// The conventions and the store functions of the C interface: the last
// error and its buffer protocol, per-thread errors, creating, loading,
// saving and counting, and the checks of invalid arguments; a save keeps a
// file that may not be written, as the shell's fsave does.

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "CAPITestSupport.h"
#include "../support/TextComparison.h"
#include "../support/UnprivilegedUser.h"

namespace {

    // Makes the calling thread's last error the printed form of an unknown
    // store type error.
    void failOnPurpose(const std::string& typeName) {
        // Stays null as the call fails, so there is nothing to dispose of. The type name becomes
        // part of the message, which lets a test tell its own error from one left by another call
        // or thread.
        ZarvoDataStore* dataStore = nullptr;
        EXPECT_FALSE(ZarvoDataStore_Create(&dataStore, typeName.c_str(), false));
    }

}

TEST(CAPILastError, BufferProtocol) {
    failOnPurpose("nope");
    const std::string text = getLastErrorText();
    // Finding the text at position 0 makes this a test of the prefix. What follows "(file: " isn't
    // compared.
    ASSERT_EQ(0u, text.rfind("RDFStoreException: Unknown data store type with name 'nope'. (file: ", 0)) << text;
    ASSERT_EQ('\n', text.back());
    // The length without the terminating zero, so a buffer needs length + 1 bytes. The cases below
    // sit on both sides of that boundary.
    const size_t length = text.size();
    struct Case {
        const char* name;
        size_t bufferSize;
        bool expectedResult;
    };
    for (const Case& testCase : std::vector<Case>{
        { "size 0", 0, false },
        { "size one below the length", length - 1, false },
        { "size equal to the length", length, false },
        { "size of the length and the zero", length + 1, true },
        { "larger size", length + 100, true } })
    {
        SCOPED_TRACE(testCase.name);
        // The buffer has length + 100 bytes whatever size the call is told, so a write beyond the
        // stated size would land inside it and show as a changed '#'.
        std::string buffer(length + 100, '#');
        size_t required = 12345;
        EXPECT_EQ(testCase.expectedResult, ZarvoDataStore_GetLastError(testCase.bufferSize, buffer.data(), &required));
        if (testCase.expectedResult) {
            // The required size is written on failure only; after a success the caller's value is
            // still there.
            EXPECT_EQ(12345u, required);
            EXPECT_EQ(text, std::string(buffer.c_str()));
        }
        else {
            EXPECT_EQ(length + 1, required);
            // A refused read copies nothing, not even a cut text. With a size equal to the length,
            // all characters would fit but the zero would not, and the buffer still stays
            // untouched.
            EXPECT_EQ(std::string(length + 100, '#'), buffer);
        }
    }
    // Reading never clears it.
    EXPECT_EQ(text, getLastErrorText());
}

TEST(CAPILastError, SuccessLeavesItEmpty) {
    // Puts an error in place first, so that the empty text below shows that successful calls clear
    // it rather than that none was ever set.
    failOnPurpose("nope");
    FixtureStore fixture;
    uint64_t count = 0;
    ASSERT_TRUE(ZarvoDataStore_GetTriplesCount(&count, fixture.store()));
    char buffer[4] = { 'x', 'x', 'x', 'x' };
    size_t required = 99;
    // An empty text still needs one byte for its zero: size 1 succeeds and writes just that byte,
    // and size 0 fails and asks for 1.
    EXPECT_TRUE(ZarvoDataStore_GetLastError(1, buffer, &required));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('x', buffer[1]);
    EXPECT_EQ(99u, required);
    EXPECT_FALSE(ZarvoDataStore_GetLastError(0, buffer, &required));
    EXPECT_EQ(1u, required);
    // A null buffer or a null size output are no fault.
    EXPECT_FALSE(ZarvoDataStore_GetLastError(10, nullptr, &required));
    EXPECT_FALSE(ZarvoDataStore_GetLastError(0, nullptr, nullptr));
}

TEST(CAPILastError, EveryThreadHasItsOwn) {
    // Set before the threads start and read after they end: it must neither reach them nor be
    // replaced by their errors.
    failOnPurpose("main-thread");
    constexpr size_t NUMBER_OF_THREADS = 4;
    // Serves as a barrier. If the threads shared one error, the last failure would overwrite the
    // others before any thread read its own, and the comparison below would fail.
    std::atomic<size_t> arrived{ 0 };
    // Sized before the threads start, so each writes an element of its own and the vector never
    // reallocates. The main thread reads them after the joins, so no lock is needed.
    std::vector<std::string> seen(NUMBER_OF_THREADS);
    std::vector<std::thread> threads;
    for (size_t index = 0; index < NUMBER_OF_THREADS; ++index)
        threads.emplace_back([&, index]() {
            // A new thread starts with an empty last error.
            seen[index] = getLastErrorText();
            failOnPurpose("thread-" + std::to_string(index));
            // Every thread fails before any reads its error again.
            ++arrived;
            // Waits for all to arrive, so the constant must equal the number of threads started.
            while (arrived.load() < NUMBER_OF_THREADS)
                std::this_thread::yield();
            seen[index] += "|" + getLastErrorMessage();
        });
    for (std::thread& thread : threads)
        thread.join();
    // The text starts with the '|' that the thread put after its first reading. Nothing in front
    // of it means that the thread began without an error.
    for (size_t index = 0; index < NUMBER_OF_THREADS; ++index)
        EXPECT_EQ("|Unknown data store type with name 'thread-" + std::to_string(index) + "'.", seen[index]);
    EXPECT_EQ("Unknown data store type with name 'main-thread'.", getLastErrorMessage());
}

TEST(CAPIStore, Functions) {
    ScratchFolder folder;
    FixtureStore fixture;
    ZarvoDataStore* const store = fixture.store();
    // Markers that no call may dereference. They show that a failed create or load doesn't write
    // its output, not even a null.
    ZarvoDataStore* created = reinterpret_cast<ZarvoDataStore*>(0x1);
    ZarvoDataStore* loaded = reinterpret_cast<ZarvoDataStore*>(0x1);
    ZarvoDataStoreDictionary* dictionary = nullptr;
    uint64_t count = 0;
    const std::string missing = folder / "missing.zarvo";
    // This file exists and can be read, so the load gets past opening it and has to refuse the
    // content.
    const std::string notAStore = folder.write("not-a-store.zarvo", std::string(64, 'x'));
    const std::string saved = folder / "saved.zarvo";
    // The cases run in order and depend on it: the load at the end reads the file that the save
    // before it wrote. Thread counts 0 and 65535 lie just outside the accepted range of 1 to
    // 65534. In the expected messages the / of the folder binds tighter than the +, so the path is
    // joined before the text around it.
    runCallCases({
        { "create an unknown type", [&]() { return ZarvoDataStore_Create(&created, "nope", false); }, false, "Unknown data store type with name 'nope'." },
        { "load a missing file", [&]() { return ZarvoDataStore_Load(&loaded, missing.c_str()); }, false, "Cannot open file '" + missing + "'; error 2: No such file or directory" },
        { "load a file that is no store", [&]() { return ZarvoDataStore_Load(&loaded, notAStore.c_str()); }, false, "The specified file does not seem to contain a data store." },
        { "save into a missing folder", [&]() { return ZarvoDataStore_Save(store, (folder / "no/such.zarvo").c_str()); }, false, "The file '" + folder / "no/such.zarvo" + "' cannot be written because the folder '" + folder / "no" + "' does not exist." },
        { "thread count 0", [&]() { return ZarvoDataStore_SetNumberOfThreads(store, 0); }, false, "The number of threads must be between 1 and 65534." },
        { "thread count too large", [&]() { return ZarvoDataStore_SetNumberOfThreads(store, 65535); }, false, "The number of threads must be between 1 and 65534." },
        { "thread count 2", [&]() { return ZarvoDataStore_SetNumberOfThreads(store, 2); }, true, "" },
        { "count", [&]() { return ZarvoDataStore_GetTriplesCount(&count, store); }, true, "" },
        { "dictionary", [&]() { return ZarvoDataStore_GetDictionary(&dictionary, store); }, true, "" },
        { "save", [&]() { return ZarvoDataStore_Save(store, saved.c_str()); }, true, "" },
        { "load", [&]() { return ZarvoDataStore_Load(&loaded, saved.c_str()); }, true, "" },
    });
    // Failed calls left the outputs alone.
    EXPECT_EQ(reinterpret_cast<ZarvoDataStore*>(0x1), created);
    // The fixture's triples: two parentOf and one each of name, age and grandparentOf.
    EXPECT_EQ(5u, count);
    EXPECT_EQ(fixture.dictionary(), dictionary);
    // Stops the test here if the load didn't replace the marker, since the calls below would use
    // it as a store.
    ASSERT_NE(reinterpret_cast<ZarvoDataStore*>(0x1), loaded);
    uint64_t loadedCount = 0;
    EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&loadedCount, loaded));
    EXPECT_EQ(5u, loadedCount);
    ZarvoDataStore_Dispose(loaded);
}

TEST(CAPIStore, EveryRegisteredTypeRunsTheFixture) {
    const std::vector<std::string> typeNames = getStoreTypeNames();
    // Without a type the loop below would pass with nothing tested, and front() needs a first
    // element.
    ASSERT_FALSE(typeNames.empty());
    EXPECT_EQ("seq", typeNames.front());
    ScratchFolder folder;
    for (const std::string& typeName : typeNames) {
        // Both rounds of a type use the same file name, so the second save also replaces the file
        // of the first.
        for (const bool usesEquality : { false, true }) {
            SCOPED_TRACE(typeName + (usesEquality ? " with equality" : " without equality"));
            FixtureStore fixture(typeName, usesEquality);
            EXPECT_EQ(5u, fixture.triplesCount());
            // A formatted file gives back the type and the triples.
            const std::string fileName = folder / (typeName + ".zarvo");
            ASSERT_TRUE(ZarvoDataStore_Save(fixture.store(), fileName.c_str())) << getLastErrorText();
            ZarvoDataStore* loaded = nullptr;
            ASSERT_TRUE(ZarvoDataStore_Load(&loaded, fileName.c_str())) << getLastErrorText();
            uint64_t count = 0;
            EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, loaded));
            EXPECT_EQ(5u, count);
            ZarvoDataStore_Dispose(loaded);
        }
    }
}

TEST(CAPIStore, InitializeEmptiesAndDisposeOfNullDoesNothing) {
    FixtureStore fixture;
    // The fixture is already filled, so initialising it again has to drop its 5 triples.
    ASSERT_TRUE(ZarvoDataStore_Initialize(fixture.store()));
    EXPECT_EQ(0u, fixture.triplesCount());
    // Unlike a successful call, disposing of null must not clear the last error, so one is set
    // here for the check at the end.
    failOnPurpose("before-dispose");
    ZarvoDataStore_Dispose(nullptr);
    ZarvoDataStoreTupleIterator_Dispose(nullptr);
    EXPECT_EQ("Unknown data store type with name 'before-dispose'.", getLastErrorMessage());
}

TEST(CAPIStore, CompressedSaveAndLoad) {
    if (!std::filesystem::exists("/usr/bin/gzip") && !std::filesystem::exists("/bin/gzip"))
        GTEST_SKIP() << "gzip is not installed";
    ScratchFolder folder;
    FixtureStore fixture;
    // The calls take no option for compression; the .gz ending of the name is all that sets this
    // save and load apart from plain ones.
    const std::string fileName = folder / "store.zarvo.gz";
    ASSERT_TRUE(ZarvoDataStore_Save(fixture.store(), fileName.c_str())) << getLastErrorText();
    ZarvoDataStore* loaded = nullptr;
    ASSERT_TRUE(ZarvoDataStore_Load(&loaded, fileName.c_str())) << getLastErrorText();
    uint64_t count = 0;
    EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, loaded));
    EXPECT_EQ(5u, count);
    ZarvoDataStore_Dispose(loaded);
}

TEST(CAPIStore, AFailedSaveKeepsThePreviousFile) {
    ScratchFolder folder;
    FixtureStore fixture;
    const std::string fileName = folder / "store.zarvo";
    ASSERT_TRUE(ZarvoDataStore_Save(fixture.store(), fileName.c_str())) << getLastErrorText();
    const std::string saved = readWholeFile(fileName);
    // The file has to be well above the limit of 100 bytes set below, or the second save would fit
    // under it and succeed.
    ASSERT_GT(saved.size(), 200u);
    // A file size limit makes the next save fail part of the way through.
    struct rlimit previousLimit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &previousLimit));
    // By default SIGXFSZ ends the process when a write goes over the limit. Ignored, it lets the
    // write fail with error 27, which the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit smallLimit = previousLimit;
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    smallLimit.rlim_cur = 100;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &smallLimit));
    // The limit holds for the whole process, including anything the test framework writes to a
    // file. So the result and message are only kept here and checked after limit and handler are
    // restored; an ASSERT that failed in between would return with the limit still in force.
    const bool result = ZarvoDataStore_Save(fixture.store(), fileName.c_str());
    const std::string message = getLastErrorMessage();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(result);
    EXPECT_EQ("I/O error 27: File too large", message);
    EXPECT_SAME_TEXT(readWholeFile(fileName), saved);
    // Nothing but the store file is left in the folder.
    size_t files = 0;
    // Counts regular files, so a partly written temporary file left beside the store would make
    // this 2.
    for (const auto& entry : std::filesystem::directory_iterator(folder / ""))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(1u, files);
    // The store stays usable.
    EXPECT_EQ(5u, fixture.triplesCount());
}

// A file of mode 0444 in a folder that the user may write: the C interface
// refuses to save over it, as fsave does, with the same reason, and keeps
// it; a file that may be written is replaced by both. Each runs as a user to
// whom the mode applies, the shell from a copy that the user may run.
TEST(CAPIStore, AFileThatMayNotBeWrittenIsKeptAsFsaveKeepsIt) {
    ScratchFolder folder;
    // This helper and getFailure() give an empty string on success and a reason otherwise, so
    // comparing with "" prints the reason when the setup fails.
    ASSERT_EQ("", giveToUnprivilegedUser(folder / ""));
    const UnprivilegedProgram shell(ZARVO_SHELL_PROGRAM);
    ASSERT_EQ("", shell.getFailure());
    // Brings both ways of saving to one form: the text "saved", or whatever describes the failure.
    // The save functions may capture the folder and the shell; a refusal is a plain function
    // pointer, so its lambda must capture nothing.
    struct Saver {
        const char* name;
        // What the save printed or left as the last error, for the file.
        std::function<std::string(const std::string& fileName)> save;
        // The failure for a file that may not be written.
        std::string (*refusal)(const std::string& reason);
    };
    const Saver savers[] = {
        {
            "ZarvoDataStore_Save",
            [](const std::string& fileName) {
                // File modes don't hold back a superuser, so the save must run as another user.
                // The store is built inside the callback and its error is read there too, because
                // the last error belongs to the thread that made the call.
                return runAsUnprivilegedUser([&](int) {
                    const FixtureStore fixture;
                    return ZarvoDataStore_Save(fixture.store(), fileName.c_str()) ? std::string("saved") : getLastErrorMessage();
                });
            },
            [](const std::string& reason) { return reason; }
        },
        {
            "fsave",
            [&](const std::string& fileName) {
                // Rewritten for each save under the same name, which is why the folder listing at
                // the end has a single script. It's then handed to the user who runs the shell.
                const std::string script = folder.write("script", "init seq\nimport ! <http://ex.org/a> <http://ex.org/p> <http://ex.org/b> .\nmat\nfsave \"" + fileName + "\"\n");
                const std::string given = giveToUnprivilegedUser(script);
                if (!given.empty())
                    return given;
                const std::string printed = runAsUnprivilegedUser([&](int output) { return shell.run({ "-shell", script }, output); });
                // The shell's success is read from its output. Just the fixed start of the line is
                // searched for, as the time after it varies; without that line the whole output is
                // returned, so that a failed check shows it.
                return printed.find("Saving the formatted file took ") != std::string::npos ? std::string("saved") : printed;
            },
            [](const std::string& reason) { return "Cannot open the specified file.\nRDFStoreException: " + reason + " (file: "; }
        },
    };
    for (const Saver& saver : savers) {
        SCOPED_TRACE(saver.name);
        // The earlier content tells a kept file from a replaced one. As the folder may be written,
        // a rename over this file would succeed despite its mode 0444, so the refusal has to come
        // from looking at the file itself.
        const std::string fileName = folder.write(std::string(saver.name) + ".zarvo", "earlier");
        ASSERT_EQ(0, ::chmod(fileName.c_str(), 0444));
        const std::string refused = saver.save(fileName);
        const std::string reason = "The file '" + fileName + "' cannot be written; error 13: Permission denied.";
        // Searches instead of comparing, since the shell prints other lines as well. For fsave the
        // same reason is expected between its own first line and the start of the source position.
        EXPECT_NE(std::string::npos, refused.find(saver.refusal(reason))) << refused;
        EXPECT_SAME_TEXT(readWholeFile(fileName), std::string("earlier"));
        struct stat status {};
        ASSERT_EQ(0, ::stat(fileName.c_str(), &status));
        // The mask drops the file type bits: 0100444 & 07777 is 0444. A file that was recreated
        // with another mode would fail here even if its content were the same.
        EXPECT_EQ(0444u, status.st_mode & 07777u);
        // Once it may be written, the same save replaces it.
        ASSERT_EQ(0, ::chmod(fileName.c_str(), 0666));
        ASSERT_EQ("saved", saver.save(fileName));
        // A formatted store file: its header's tag after its length.
        const std::string saved = readWholeFile(fileName);
        // Skips the 8 bytes of the length and reads the 19 characters of the tag. substr throws
        // when its start lies past the end, so the start is capped at the size: a file of 3 bytes
        // gives an empty string and a failed check that prints the size.
        EXPECT_EQ("DataStore-Formatted", saved.substr(std::min<size_t>(8, saved.size()), 19)) << saved.size() << " bytes";
    }
    // No temporary file is left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / ""))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorting compares bytes, which puts the capital Z
    // before the small letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{ "ZarvoDataStore_Save.zarvo", "fsave.zarvo", "script" }), names);
}

TEST(CAPIStore, NullArgumentsAreFailures) {
    FixtureStore fixture;
    ZarvoDataStore* const store = fixture.store();
    ZarvoDataStore* dataStore = nullptr;
    ZarvoDataStoreDictionary* dictionary = nullptr;
    uint64_t count = 0;
    // Each case passes one null and otherwise usable arguments, so the message shows which check
    // refused the call. The outputs start as null and must still be null afterwards.
    runCallCases({
        { "create without output", [&]() { return ZarvoDataStore_Create(nullptr, "seq", false); }, false, "The store handle output is null." },
        { "create without type", [&]() { return ZarvoDataStore_Create(&dataStore, nullptr, false); }, false, "The store type name is null." },
        { "load without name", [&]() { return ZarvoDataStore_Load(&dataStore, nullptr); }, false, "The file name is null." },
        { "initialize null", [&]() { return ZarvoDataStore_Initialize(nullptr); }, false, "The store handle is null." },
        { "threads of null", [&]() { return ZarvoDataStore_SetNumberOfThreads(nullptr, 1); }, false, "The store handle is null." },
        { "dictionary without output", [&]() { return ZarvoDataStore_GetDictionary(nullptr, store); }, false, "The dictionary handle output is null." },
        { "dictionary of null", [&]() { return ZarvoDataStore_GetDictionary(&dictionary, nullptr); }, false, "The store handle is null." },
        { "count without output", [&]() { return ZarvoDataStore_GetTriplesCount(nullptr, store); }, false, "The count output is null." },
        { "count of null", [&]() { return ZarvoDataStore_GetTriplesCount(&count, nullptr); }, false, "The store handle is null." },
        { "materialise null", [&]() { return ZarvoDataStore_ApplyRules(nullptr); }, false, "The store handle is null." },
        { "save without name", [&]() { return ZarvoDataStore_Save(store, nullptr); }, false, "The file name is null." },
        { "save null", [&]() { return ZarvoDataStore_Save(nullptr, "x"); }, false, "The store handle is null." },
    });
    EXPECT_EQ(nullptr, dataStore);
    EXPECT_EQ(nullptr, dictionary);
}

// A store that was created but not initialised has no structures: every
// call on it but Initialize and Dispose fails with one message that says
// what to do, nothing is stored or written, and after Initialize the same
// calls work.
TEST(CAPIStore, CallsOnAStoreThatWasNotInitialisedFailWithOneMessage) {
    ScratchFolder folder;
    const std::string notInitialised = "The store has not been initialised: call ZarvoDataStore_Initialize first.";
    const std::string dataFile = folder.write("data.ttl", getFixtureData());
    // Points into the string above, which must stay alive and unchanged while the calls are used.
    const char* const dataFiles[] = { dataFile.c_str() };
    const ZarvoResourceID resourceIDs[3] = { 1, 1, 1 };
    const char* const lexicalForms[3] = { "http://ex.org/a", "http://ex.org/p", "http://ex.org/b" };
    const ZarvoDatatypeID datatypeIDs[3] = { 1, 1, 1 };
    const uint8_t resourceTypes[3] = { ZARVO_IRI_REFERENCE, ZARVO_IRI_REFERENCE, ZARVO_IRI_REFERENCE };
    const char* const datatypeIRIs[3] = { "", "", "" };
    const char* const query = "SELECT ?s WHERE { ?s ?p ?o }";
    for (const std::string& typeName : getStoreTypeNames()) {
        SCOPED_TRACE(typeName);
        ZarvoDataStore* store = nullptr;
        // Created without Initialize, the state that this test is about.
        ASSERT_TRUE(ZarvoDataStore_Create(&store, typeName.c_str(), false)) << getLastErrorText();
        const std::string savedFile = folder / (typeName + ".zarvo");
        ZarvoDataStoreDictionary* dictionary = nullptr;
        ZarvoDataStoreTupleIterator* iterator = nullptr;
        // A value that no call should write while the store is uninitialised; it's checked after
        // the first round.
        uint64_t count = 7;
        bool changed = false;
        // Each call, with the result and message it gives before the
        // store is initialised and after.
        const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
            { "SetNumberOfThreads", [&]() { return ZarvoDataStore_SetNumberOfThreads(store, 2); } },
            { "GetDictionary", [&]() { return ZarvoDataStore_GetDictionary(&dictionary, store); } },
            { "GetTriplesCount", [&]() { return ZarvoDataStore_GetTriplesCount(&count, store); } },
            { "ApplyRules", [&]() { return ZarvoDataStore_ApplyRules(store); } },
            { "Save", [&]() { return ZarvoDataStore_Save(store, savedFile.c_str()); } },
            { "ImportText", [&]() { return ZarvoDataStore_ImportText(store, getFixtureData(), ZARVO_ADD_AT_ONCE, false); } },
            { "ImportFile", [&]() { return ZarvoDataStore_ImportFile(store, dataFile.c_str(), ZARVO_ADD_AT_ONCE, false); } },
            { "ImportFiles", [&]() { return ZarvoDataStore_ImportFiles(store, 1, dataFiles, ZARVO_ADD_AT_ONCE, false); } },
            { "AddTripleByResourceIDs", [&]() { return ZarvoDataStore_AddTripleByResourceIDs(&changed, store, resourceIDs, ZARVO_ADD_AT_ONCE); } },
            { "AddTripleByResourceValues", [&]() { return ZarvoDataStore_AddTripleByResourceValues(&changed, store, lexicalForms, datatypeIDs, ZARVO_ADD_AT_ONCE); } },
            { "AddTripleByResources", [&]() { return ZarvoDataStore_AddTripleByResources(&changed, store, resourceTypes, lexicalForms, datatypeIRIs, ZARVO_ADD_AT_ONCE); } },
            { "CompileQuery", [&]() { return ZarvoDataStoreTupleIterator_CompileQuery(&iterator, store, query, true, true, true, true); } },
        };
        // All calls fail in this round and change nothing, so one list can be run through in
        // sequence on the same store.
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(call());
            EXPECT_EQ(notInitialised, getLastErrorMessage());
        }
        // The outputs are as they were, and no file was written.
        EXPECT_EQ(nullptr, dictionary);
        EXPECT_EQ(nullptr, iterator);
        EXPECT_EQ(7u, count);
        EXPECT_FALSE(std::filesystem::exists(savedFile));
        // The calls hold the store and the outputs by reference, so the same list now runs on the
        // initialised store. Its order matters here: Save comes before the imports, so the file
        // holds the store without their triples.
        ASSERT_TRUE(ZarvoDataStore_Initialize(store)) << getLastErrorText();
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(call()) << getLastErrorText();
            EXPECT_EQ("", getLastErrorText());
            // The iterator is null except after CompileQuery, and disposing of null does nothing.
            // Setting it back to null keeps a later round from disposing of the same iterator
            // twice, and the iterator is gone before its store.
            ZarvoDataStoreTupleIterator_Dispose(iterator);
            iterator = nullptr;
        }
        EXPECT_NE(nullptr, dictionary);
        // The saved store loads, initialised by its load.
        ZarvoDataStore* loaded = nullptr;
        ASSERT_TRUE(ZarvoDataStore_Load(&loaded, savedFile.c_str())) << getLastErrorText();
        EXPECT_TRUE(ZarvoDataStore_GetTriplesCount(&count, loaded)) << getLastErrorText();
        ZarvoDataStore_Dispose(loaded);
        ZarvoDataStore_Dispose(store);
    }
    // A store disposed without ever being initialised leaves nothing behind.
    ZarvoDataStore* store = nullptr;
    ASSERT_TRUE(ZarvoDataStore_Create(&store, "seq", false));
    ZarvoDataStore_Dispose(store);
}
