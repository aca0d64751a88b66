// init, drop, threads, load, fsave and usave: the store under the active
// name, and the files, survive every failure.

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/DataStoreType.h"
#include "tests/support/BuildStoreTypeNames.h"
#include "tests/support/StoreFamilyMessage.h"
#include "util/OutputStream.h"
#include "util/RDFStoreException.h"
#include "ShellTestSupport.h"
#include "tests/support/TextComparison.h"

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
    // A file that does not begin with a store file's header is named as
    // no store file, however its first bytes read as a length.
    const std::pair<const char*, std::string> otherFiles[] = {
        { "text.dat", std::string("\x05\0\0\0\0\0\0\0Hello", 13) },
        { "empty.dat", "" },
        { "short.dat", "ab\n" },
        { "too-long.dat", std::string("\x88\x13\0\0\0\0\0\0", 8) },
        { "header-cut.dat", good.substr(0, 12) },
        { "family.ttl", "@prefix f: <http://f/> .\nf:anna f:parentOf f:ben .\n" },
    };
    for (const auto& [name, content] : otherFiles) {
        writeFile(m_root / (std::string("stores/") + name), content);
        EXPECT_EQ("The supplied file does not contain a formatted or an unformatted data store.\n", run(std::string("load ") + name)) << name;
        EXPECT_EQ(dataStore, m_shell.getActiveDataStore()) << name;
        EXPECT_EQ(2u, getTripleCount()) << name;
    }
    EXPECT_EQ("Cannot open the specified file.\n", run("load missing.dat").substr(0, 32));
    EXPECT_EQ(2u, getTripleCount());
}

// The two families keep their dictionaries in tables of different kinds,
// so an unformatted file loads only into a store of the family that saved
// it: the message says so, with the table's own failure as its cause.
TEST_F(StoreCommandsTest, UnformattedFilesLoadOnlyIntoAStoreOfTheSameFamily) {
    const std::vector<std::string> types = getBuildStoreTypeNames();
    const auto isSequential = [](const std::string& type) { return type.rfind("seq", 0) == 0; };
    const auto expectedFailure = [](bool intoParallel) {
        return "The file could not be loaded due to errors; the current data store was left unchanged.\nRDFStoreException: " + getOtherFamilySectionMessage(intoParallel) +
            "\n    RDFStoreException: Invalid input file: cannot load " + (intoParallel ? "ParallelHashTable" : "SequentialHashTable") + ".\n";
    };
    for (const std::string& savedType : types) {
        run("init " + savedType);
        fillStore();
        run("usave " + savedType + ".dat");
        for (const std::string& loadingType : types) {
            SCOPED_TRACE(savedType + " into " + loadingType);
            run("init " + loadingType);
            addTriple("http://e/x", "http://e/p", "http://e/y");
            const std::string printed = withoutThrowLocations(run("load " + savedType + ".dat"));
            if (isSequential(savedType) == isSequential(loadingType)) {
                EXPECT_NE(std::string::npos, printed.find("Loading the unformatted file took ")) << printed;
                EXPECT_EQ(2u, getTripleCount());
            }
            else {
                EXPECT_NE(std::string::npos, printed.find(expectedFailure(isSequential(savedType)))) << printed;
                EXPECT_EQ(1u, getTripleCount());
                EXPECT_TRUE(isKnownIRI("http://e/x"));
            }
        }
    }
}

TEST_F(StoreCommandsTest, FailedSavesKeepThePreviousFile) {
    runAll({ "init seq", "fsave a.dat", "usave b.dat" });
    const std::string formatted = readFile(m_root / "stores/a.dat");
    const std::string unformatted = readFile(m_root / "stores/b.dat");
    run("init test-failing-save");
    EXPECT_EQ("Saving the data store into formatted file '" + (m_root / "stores/a.dat") + "'.\nCannot save the data store.\nRDFStoreException: No space left on the device.\n", withoutThrowLocations(run("fsave a.dat")));
    EXPECT_EQ("Saving the data store into unformatted file '" + (m_root / "stores/b.dat") + "'.\nThe store could not be saved.\nRDFStoreException: No space left on the device.\n", withoutThrowLocations(run("usave b.dat")));
    EXPECT_SAME_TEXT(readFile(m_root / "stores/a.dat"), formatted);
    EXPECT_SAME_TEXT(readFile(m_root / "stores/b.dat"), unformatted);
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

// The loader reads exactly the bytes of the store, so the end of a
// compressed file, where its checksum and length stand, is judged by the
// decompressor alone: a damaged file is not used, however well its bytes
// parse.
TEST_F(StoreCommandsTest, DamagedCompressedStoreFilesAreNotLoaded) {
    run("init seq");
    fillStore();
    run("fsave good.dat.gz");
    const std::string good = readFile(m_root / "stores/good.dat.gz");
    ASSERT_GT(good.size(), 18u);
    // The gzip trailer: the CRC-32 of the data, then its length, 4 bytes each.
    struct Case {
        const char* what;
        std::string content;
    };
    std::string badChecksum = good;
    badChecksum[good.size() - 8] ^= 0x5a;
    std::string badLength = good;
    badLength[good.size() - 4] ^= 0x01;
    const Case cases[] = {
        { "a checksum error", badChecksum },
        { "a wrong length", badLength },
        { "a truncated trailer", good.substr(0, good.size() - 3) },
    };
    run("init seq");
    addTriple("http://e/x", "http://e/p", "http://e/y");
    DataStore* const dataStore = m_shell.getActiveDataStore();
    for (const Case& testCase : cases) {
        writeFile(m_root / "stores/damaged.dat.gz", testCase.content);
        const std::string printed = withoutThrowLocations(run("load damaged.dat.gz"));
        EXPECT_NE(std::string::npos, printed.find("The file could not be loaded due to errors; the current data store was left unchanged.\nRDFStoreException: The command 'gunzip' for the piped file '" + (m_root / "stores/damaged.dat.gz") + "' failed with exit status ")) << testCase.what << "\n" << printed;
        EXPECT_EQ(dataStore, m_shell.getActiveDataStore()) << testCase.what;
        EXPECT_EQ(1u, getTripleCount()) << testCase.what;
        EXPECT_FALSE(isKnownIRI("http://e/c")) << testCase.what;
    }
    // The undamaged file loads, also in its unformatted form.
    run("load good.dat.gz");
    EXPECT_EQ(2u, getTripleCount());
    run("usave good-unformatted.dat.gz");
    std::string unformatted = readFile(m_root / "stores/good-unformatted.dat.gz");
    unformatted[unformatted.size() - 8] ^= 0x5a;
    writeFile(m_root / "stores/damaged-unformatted.dat.gz", unformatted);
    runAll({ "init seq", "load damaged-unformatted.dat.gz" });
    EXPECT_EQ(0u, getTripleCount());
    run("load good-unformatted.dat.gz");
    EXPECT_EQ(2u, getTripleCount());
}

// Replacing a store file keeps what the user set on the old one: its mode,
// and a symbolic link, whose target is replaced in its own folder.
TEST_F(StoreCommandsTest, SavesKeepTheModeOfTheFileAndFollowSymbolicLinks) {
    run("init seq");
    fillStore();
    const auto modeOf = [](const std::string& fileName) {
        struct stat status;
        return ::stat(fileName.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0u;
    };
    struct Case {
        const char* command;
        const char* fileName;
        mode_t mode;
    };
    const Case cases[] = {
        { "fsave", "private.dat", 0600 },
        { "usave", "group.dat", 0640 },
        { "fsave", "shared.dat", 0644 },
        { "fsave", "compressed.dat.gz", 0600 },
        { "usave", "compressed.dat.bz2", 0604 },
    };
    for (const Case& testCase : cases) {
        const std::string fileName = m_root / (std::string("stores/") + testCase.fileName);
        writeFile(fileName, "old");
        ASSERT_EQ(0, ::chmod(fileName.c_str(), testCase.mode));
        run(std::string(testCase.command) + " " + testCase.fileName);
        EXPECT_NE("old", readFile(fileName)) << testCase.fileName;
        EXPECT_EQ(testCase.mode, modeOf(fileName)) << testCase.fileName;
    }
    // A link in the stores folder to a file elsewhere, by a relative path.
    std::filesystem::create_directory(m_root / "elsewhere");
    writeFile(m_root / "elsewhere/target.dat", "old");
    ASSERT_EQ(0, ::chmod((m_root / "elsewhere/target.dat").c_str(), 0600));
    std::filesystem::create_symlink("../elsewhere/target.dat", m_root / "stores/link.dat");
    // A link that dangles names the file to create.
    std::filesystem::create_symlink(m_root / "elsewhere/new.dat", m_root / "stores/dangling.dat");
    // A chain of two links.
    std::filesystem::create_symlink("link.dat", m_root / "stores/link-to-link.dat");
    for (const char* name : { "link.dat", "dangling.dat", "link-to-link.dat" }) {
        const std::string printed = run(std::string("fsave ") + name);
        EXPECT_NE(std::string::npos, printed.find("Saving the formatted file took ")) << name << "\n" << printed;
        EXPECT_TRUE(std::filesystem::is_symlink(m_root / (std::string("stores/") + name))) << name;
    }
    EXPECT_EQ("../elsewhere/target.dat", std::filesystem::read_symlink(m_root / "stores/link.dat").string());
    EXPECT_EQ(0600u, modeOf(m_root / "elsewhere/target.dat"));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_root / "elsewhere/new.dat"));
    EXPECT_EQ((std::vector<std::string>{ "new.dat", "target.dat" }), listFolder(m_root / "elsewhere"));
    runAll({ "drop", "load link-to-link.dat" });
    EXPECT_EQ(2u, getTripleCount());
    runAll({ "drop", "load dangling.dat" });
    EXPECT_EQ(2u, getTripleCount());
}

// A save that was killed leaves its temporary file; it is stale once no
// process has the ID in its name, and the next save or load of the same
// file removes it. Temporaries of living processes and of other files stay.
TEST_F(StoreCommandsTest, StaleTemporaryFilesAreRemovedByTheNextSaveOrLoad) {
    run("init seq");
    fillStore();
    run("fsave a.dat");
    // No process ever has the largest ID; the parent of the test lives on.
    const std::string deadProcess = std::to_string(INT32_MAX);
    const std::string livingProcess = std::to_string(::getppid());
    const std::vector<std::string> left = {
        ".tmp-" + deadProcess + "-0-a.dat",
        ".tmp-" + deadProcess + "-17-a.dat",
        ".tmp-" + livingProcess + "-3-a.dat",
        ".tmp-" + deadProcess + "-0-b.dat",
        ".tmp-" + deadProcess + "-0-a.dat.gz",
        ".tmp-x-0-a.dat",
    };
    const auto leave = [&]() {
        for (const std::string& name : left)
            writeFile(m_root / ("stores/" + name), "partial");
    };
    std::vector<std::string> kept = {
        ".tmp-" + deadProcess + "-0-a.dat.gz",
        ".tmp-" + deadProcess + "-0-b.dat",
        ".tmp-" + livingProcess + "-3-a.dat",
        ".tmp-x-0-a.dat",
        "a.dat",
    };
    std::sort(kept.begin(), kept.end());
    for (const char* command : { "fsave a.dat", "usave a.dat", "load a.dat" }) {
        leave();
        run(command);
        EXPECT_EQ(kept, listFolder(m_root / "stores")) << command;
    }
    EXPECT_EQ(2u, getTripleCount());
    // The help pages say so.
    for (const char* command : { "fsave", "usave" }) {
        const std::string help = run(std::string("help ") + command);
        EXPECT_NE(std::string::npos, help.find("is removed by the next save or load of the same file.")) << help;
    }
}

// Without a file name the commands say what is missing instead of nothing.
TEST_F(StoreCommandsTest, MissingFileNamesAreReported) {
    run("init seq");
    EXPECT_EQ("The name of the file into which to save the data store is missing.\n", run("fsave"));
    EXPECT_EQ("The name of the file into which to save the data store is missing.\n", run("usave"));
    EXPECT_EQ("The name of the store file to load is missing.\n", run("load"));
    EXPECT_EQ("Command 'load 4' contains an error at column 6.\n", run("load 4"));
    run("drop");
    EXPECT_EQ("No data store is currently active.\n", run("fsave a.dat"));
    EXPECT_EQ("No data store is currently active.\n", run("usave a.dat"));
}

// The line that names the store types, from the registry (the tests'
// own types among them).
std::string describeTypes() {
    std::string text = "The data store types are ";
    const std::vector<std::string> names = getDataStoreTypeNames();
    for (size_t index = 0; index < names.size(); ++index)
        text += (index == 0 ? "" : index + 1 == names.size() ? " and " : ", ") + ("'" + names[index] + "'");
    return text + ", as in: init seq.\n";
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
    EXPECT_EQ("There was an error while initializing the data store.\nRDFStoreException: Unknown data store type with name 'nosuch'.\n" + describeTypes(), withoutThrowLocations(run("init NoSuch")));
    EXPECT_EQ("Data store type is missing.\n" + describeTypes(), run("init"));
    // A store that holds triples is not replaced without a word.
    EXPECT_EQ("The data store of type \"seq\" that held 2 stored triples was dropped.\nA data store of type \"seq\" was created and initialized.\n", run("init SEQ 10 20"));
    EXPECT_EQ(0u, getTripleCount());
    EXPECT_FALSE(m_shell.getPrefixes().prefixExists("ex:"));
    EXPECT_TRUE(m_shell.getPrefixes().prefixExists("owl:"));
}

TEST_F(StoreCommandsTest, CountsThatTheMachineCannotRunAreRefused) {
    run("init seq");
    const std::string refusal = "The number of threads must be between 1 and 65534.\n";
    EXPECT_EQ(refusal, run("threads 0"));
    EXPECT_EQ(refusal, run("threads 65535"));
    EXPECT_EQ(refusal, run("threads 4294967297"));
    EXPECT_EQ(refusal, run("threads 99999999999999999999"));
    // A count is a whole number written in digits: the integer that a
    // fraction or an exponent begins with is not it.
    for (const char* count : { "2.5", "1e1", "-1", "+2", "2x", "two", "2#x", "\"2\"x" })
        EXPECT_EQ("The number of threads '" + std::string(count) + "' is not a whole number written in digits.\n", run("threads " + std::string(count))) << count;
    EXPECT_EQ("The number of threads '\"2\"' is not a whole number written in digits, since a number is written without double quotes, as in 2.\n", run("threads \"2\""));
    EXPECT_EQ("t = \"2.5\" (was \"\")\nThe number of threads '2.5' is not a whole number written in digits.\n", runAll({ "set t 2.5", "threads $(t)" }));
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
    // An empty store is replaced without a word on it.
    EXPECT_EQ("A data store of type \"seq\" was created and initialized.\n", run("init seq"));
    runAll({ "drop", "set active default" });
    EXPECT_EQ(2u, getTripleCount());
    EXPECT_EQ("The current data store has been dropped.\nNo data store is currently active.\n", runAll({ "drop", "drop" }));
}

}
