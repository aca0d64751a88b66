// init, drop, threads, load, fsave and usave: the store under the active
// name, and the files, survive every failure.

#include "storage/DataStoreType.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "ShellTestSupport.h"

namespace {

// A "seq" store whose saves write a few bytes and then fail, as a full disk
// would make them.
class FailingSaveStore : public ForwardingDataStore {

public:

    explicit FailingSaveStore(const DataStoreType& type) : ForwardingDataStore(newDataStore("seq", true)), m_type(type) {
    }

    const DataStoreType& getType() const override { return m_type; }
    void saveFormatted(OutputStream& output) const override { failAfterSomeBytes(output); }
    void saveUnformatted(OutputStream& output) const override { failAfterSomeBytes(output); }

private:

    static void failAfterSomeBytes(OutputStream& output) {
        output.write("partial", 7);
        THROW_RDF_STORE_EXCEPTION("No space left on the device.");
    }

    const DataStoreType& m_type;

};

using FailingSaveStoreType = ForwardingDataStoreType<FailingSaveStore>;

const FailingSaveStoreType s_failingSaveStoreType("test-failing-save");

class StoreCommandsTest : public ShellTest {

protected:

    void fillStore() {
        addTriple("http://e/a", "http://e/p", "http://e/b");
        addTriple("http://e/b", "http://e/p", "http://e/c");
    }

};

TEST_F(StoreCommandsTest, FormattedAndUnformattedFilesRestoreTheStore) {
    run("init seq noeq");
    fillStore();
    runAll({ "threads 3", "fsave a.dat", "usave b.dat", "drop" });
    EXPECT_EQ(nullptr, m_shell.getActiveDataStore());
    run("load a.dat");
    ASSERT_NE(nullptr, m_shell.getActiveDataStore());
    EXPECT_FALSE(m_shell.getActiveDataStore()->usesOptimizedEquality());
    EXPECT_EQ(3u, m_shell.getActiveDataStore()->getNumberOfThreads());
    EXPECT_EQ(2u, getTripleCount());
    EXPECT_TRUE(isKnownIRI("http://e/c"));
    run("init seq noeq");
    EXPECT_EQ(0u, getTripleCount());
    const std::string printed = run("load b.dat");
    EXPECT_NE(std::string::npos, printed.find("Loading the unformatted file took ")) << printed;
    EXPECT_EQ(2u, getTripleCount());
    EXPECT_FALSE(m_shell.getActiveDataStore()->usesOptimizedEquality());
    EXPECT_EQ(1u, m_shell.getActiveDataStore()->getNumberOfThreads());
    // Saving leaves nothing but the store files in the folder.
    EXPECT_EQ((std::vector<std::string>{ "a.dat", "b.dat" }), listFolder(m_root / "stores"));
}

TEST_F(StoreCommandsTest, FailedLoadsLeaveTheCurrentStoreAsItWas) {
    runAll({ "init seq", "fsave good.dat", "usave good-unformatted.dat" });
    fillStore();
    const std::string good = readFile(m_root / "stores/good.dat");
    const std::string goodUnformatted = readFile(m_root / "stores/good-unformatted.dat");
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        { "empty.dat", "", "Premature end of file." },
        { "too-long.dat", std::string("\x88\x13\0\0\0\0\0\0", 8), "The string in the file is longer than the maximum allowed length." },
        { "truncated.dat", good.substr(0, good.size() / 2), "Premature end of file." },
        { "truncated-unformatted.dat", goodUnformatted.substr(0, goodUnformatted.size() - 3), "Premature end of file." },
    };
    DataStore* const dataStore = m_shell.getActiveDataStore();
    for (const Case& testCase : cases) {
        writeFile(m_root / (std::string("stores/") + testCase.name), testCase.content);
        const std::string printed = withoutThrowLocations(run(std::string("load ") + testCase.name));
        EXPECT_NE(std::string::npos, printed.find("The file could not be loaded due to errors; the current data store was left unchanged.\nRDFStoreException: " + std::string(testCase.message) + "\n")) << testCase.name << "\n" << printed;
        EXPECT_EQ(dataStore, m_shell.getActiveDataStore()) << testCase.name;
        EXPECT_EQ(2u, getTripleCount()) << testCase.name;
        EXPECT_TRUE(isKnownIRI("http://e/c")) << testCase.name;
    }
    writeFile(m_root / "stores/text.dat", std::string("\x05\0\0\0\0\0\0\0Hello", 13));
    EXPECT_EQ("The supplied file does not contain a formatted or an unformatted data store.\n", run("load text.dat"));
    EXPECT_EQ(2u, getTripleCount());
    EXPECT_EQ("Cannot open the specified file.\n", run("load missing.dat").substr(0, 32));
    EXPECT_EQ(2u, getTripleCount());
}

TEST_F(StoreCommandsTest, FailedSavesKeepThePreviousFile) {
    runAll({ "init seq", "fsave a.dat", "usave b.dat" });
    const std::string formatted = readFile(m_root / "stores/a.dat");
    const std::string unformatted = readFile(m_root / "stores/b.dat");
    run("init test-failing-save");
    EXPECT_EQ("Saving the data store into formatted file '" + (m_root / "stores/a.dat") + "'.\nCannot save the data store.\nRDFStoreException: No space left on the device.\n", withoutThrowLocations(run("fsave a.dat")));
    EXPECT_EQ("Saving the data store into unformatted file '" + (m_root / "stores/b.dat") + "'.\nThe store could not be saved.\nRDFStoreException: No space left on the device.\n", withoutThrowLocations(run("usave b.dat")));
    EXPECT_EQ(formatted, readFile(m_root / "stores/a.dat"));
    EXPECT_EQ(unformatted, readFile(m_root / "stores/b.dat"));
    run("fsave new.dat");
    EXPECT_EQ((std::vector<std::string>{ "a.dat", "b.dat" }), listFolder(m_root / "stores"));
}

TEST_F(StoreCommandsTest, CompressedStoreFilesKeepTheirCompression) {
    run("init seq");
    fillStore();
    run("fsave a.dat.gz");
    const std::string compressed = readFile(m_root / "stores/a.dat.gz");
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ("\x1f\x8b", compressed.substr(0, 2));
    runAll({ "drop", "load a.dat.gz" });
    EXPECT_EQ(2u, getTripleCount());
}

TEST_F(StoreCommandsTest, FailedInitLeavesTheCurrentStoreAndItsPrefixes) {
    runAll({ "init seq", "prefix ex: <http://e/>" });
    fillStore();
    DataStore* const dataStore = m_shell.getActiveDataStore();
    const std::string failures[] = { "init nosuch", "init seq noeqx", "init seq -1", "init seq 5 -1", "init seq 5 6 7", "init seq 99999999999999999999999" };
    for (const std::string& command : failures) {
        run(command);
        EXPECT_EQ(dataStore, m_shell.getActiveDataStore()) << command;
        EXPECT_EQ(2u, getTripleCount()) << command;
        EXPECT_TRUE(m_shell.getPrefixes().prefixExists("ex:")) << command;
    }
    EXPECT_EQ("There was an error while initializing the data store.\nRDFStoreException: Unknown data store type with name 'nosuch'.\n", withoutThrowLocations(run("init NoSuch")));
    EXPECT_EQ("A data store of type \"seq\" was created and initialized.\n", run("init SEQ 10 20"));
    EXPECT_EQ(0u, getTripleCount());
    EXPECT_FALSE(m_shell.getPrefixes().prefixExists("ex:"));
    EXPECT_TRUE(m_shell.getPrefixes().prefixExists("owl:"));
}

TEST_F(StoreCommandsTest, CountsThatTheMachineCannotRunAreRefused) {
    run("init seq");
    const std::string refusal = "The number of threads must be between 1 and 65534.\n";
    EXPECT_EQ(refusal + "Command 'threads 0' contains an error at column 9.\n", run("threads 0"));
    EXPECT_EQ(refusal + "Command 'threads 65535' contains an error at column 9.\n", run("threads 65535"));
    EXPECT_EQ(refusal + "Command 'threads 4294967297' contains an error at column 9.\n", run("threads 4294967297"));
    EXPECT_EQ(1u, m_shell.getActiveDataStore()->getNumberOfThreads());
    EXPECT_EQ(0u, run("threads 4").find("The number of threads was set to 4 in "));
    EXPECT_EQ(4u, m_shell.getActiveDataStore()->getNumberOfThreads());
    EXPECT_EQ("Expected an integer for specifying the number of threads.\n", run("threads"));
}

TEST_F(StoreCommandsTest, StoresAreKeptByName) {
    run("init seq");
    fillStore();
    runAll({ "set active other", "init seq" });
    EXPECT_EQ(0u, getTripleCount());
    runAll({ "drop", "set active default" });
    EXPECT_EQ(2u, getTripleCount());
    EXPECT_EQ("The current data store has been dropped.\nNo data store is currently active.\n", runAll({ "drop", "drop" }));
}

}
