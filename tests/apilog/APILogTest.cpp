// The API log: store numbering, settings, the printing of strings and
// resources, the escaping that keeps a replay faithful, and the opening of
// its file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ExceptionMessage.h"
#include "dictionary/Dictionary.h"
#include "shell/Shell.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "util/APILogEntry.h"
#include "util/ThreadContext.h"

namespace {

    // A folder for one log, removed at the end.
    class LogFolder {

    public:

        LogFolder() {
            char pattern[] = "/tmp/zarvo-apilog-test-XXXXXX";
            const char* const directory = ::mkdtemp(pattern);
            if (directory == nullptr)
                throw std::runtime_error("Cannot create a scratch folder.");
            m_path = std::string(directory) + "/";
        }

        ~LogFolder() {
            std::error_code error;
            std::filesystem::remove_all(m_path, error);
        }

        const std::string& getPath() const noexcept { return m_path; }

        std::string getLogPath() const { return m_path + APILog::FILE_NAME; }

        std::string readLog() const { return readFile(getLogPath()); }

        // Runs the log in the shell as a script, as a user replays it.
        void replayIn(Shell& shell) const {
            std::ifstream script(getLogPath());
            shell.run(script, false);
        }

        static std::string readFile(const std::string& path) {
            std::ifstream input(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        }

    private:

        std::string m_path;

    };

    std::unique_ptr<DataStore> newInitializedStore() {
        std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
        dataStore->initialize(0, 0);
        return dataStore;
    }

    // What one store entry prints with the given action.
    template<typename Action>
    std::string printed(APILog& apiLog, const DataStore& dataStore, Action&& action) {
        APIDataStoreLogEntry entry(apiLog, dataStore);
        const std::string before = static_cast<std::ostringstream&>(entry.getOutput()).str();
        action(entry);
        return static_cast<std::ostringstream&>(entry.getOutput()).str().substr(before.size());
    }

}

TEST(APILog, StoresAreNumberedAndMadeActive) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> first = newInitializedStore();
    std::unique_ptr<DataStore> second = newInitializedStore();
    { APIDataStoreLogEntry entry(apiLog, *first); entry.getOutput() << "a\n"; }
    { APIDataStoreLogEntry entry(apiLog, *first); entry.getOutput() << "b\n"; }
    { APIDataStoreLogEntry entry(apiLog, *second); entry.getOutput() << "c\n"; }
    { APIDataStoreLogEntry entry(apiLog, *first); entry.getOutput() << "d\n"; }
    { APILogEntry entry(apiLog); entry.getOutput() << "e\n"; }
    { APIDataStoreLogEntry entry(apiLog, *first); entry.getOutput() << "f\n"; }
    // A store made after another was freed gets a number of its own, even
    // at the freed store's address.
    second.reset();
    std::unique_ptr<DataStore> third = newInitializedStore();
    { APIDataStoreLogEntry entry(apiLog, *third); entry.getOutput() << "g\n"; }
    EXPECT_EQ("set active \"store1\"\n\na\nb\n"
        "set active \"store2\"\n\nc\n"
        "set active \"store1\"\n\nd\n"
        "e\nf\n"
        "set active \"store3\"\n\ng\n", folder.readLog());
}

TEST(APILog, DecomposeRulesIsSetWhenItChanges) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    EXPECT_EQ("", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { entry.setDecomposeRules(false); }));
    EXPECT_EQ("set decompose-rules true\n\n", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { entry.setDecomposeRules(true); entry.setDecomposeRules(true); }));
    EXPECT_EQ("", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { entry.setDecomposeRules(true); }));
    EXPECT_EQ("set decompose-rules false\n\n", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { entry.setDecomposeRules(false); }));
}

TEST(APILog, Strings) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    struct Case {
        std::string text;
        std::string expected;
    };
    for (const Case& testCase : std::vector<Case>{
        { "plain", "\"plain\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "back\\slash", "\"back\\\\slash\"" },
        { "ends in \\", "\"ends in \\\\\"" },
        { "two\nlines\r\n", "\"two\\nlines\\r\\n\"" },
        { "tab\there", "\"tab\\there\"" },
        { std::string("bell\a and zero\0.", 16), "\"bell\\u0007 and zero\\u0000.\"" },
        { "$(dir.root)", "\"\\u0024(dir.root)\"" },
        { "caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"" } })
    {
        SCOPED_TRACE(testCase.expected);
        EXPECT_EQ(testCase.expected, printed(apiLog, *store, [&](APIDataStoreLogEntry& entry) { entry.printString(testCase.text); }));
    }
}

TEST(APILog, Resources) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    struct Case {
        std::string lexicalForm;
        DatatypeID datatypeID;
        std::string expected;
    };
    for (const Case& testCase : std::vector<Case>{
        { "http://www.w3.org/1999/02/22-rdf-syntax-ns#type", D_IRI_REFERENCE, "rdf:type" },
        { "http://ex.org/a", D_IRI_REFERENCE, "<http://ex.org/a>" },
        { "http://ex.org/a b>\nc", D_IRI_REFERENCE, "<http://ex.org/a\\u0020b\\u003E\\u000Ac>" },
        { "http://ex.org/$(x)", D_IRI_REFERENCE, "<http://ex.org/\\u0024(x)>" },
        { "b1", D_BLANK_NODE, "_:b1" },
        { "b 1", D_BLANK_NODE, "_:hex-622031" },
        { "42", D_XSD_INTEGER, "42" },
        { "-7", D_XSD_INTEGER, "-7" },
        { "4 2", D_XSD_INTEGER, "\"4 2\"^^xsd:integer" },
        { "hello", D_XSD_STRING, "\"hello\"^^xsd:string" },
        { "true", D_XSD_BOOLEAN, "\"true\"^^xsd:boolean" },
        { "", D_INVALID_DATATYPE_ID, "UNDEF" } })
    {
        SCOPED_TRACE(testCase.expected);
        EXPECT_EQ(testCase.expected, printed(apiLog, *store, [&](APIDataStoreLogEntry& entry) { entry.printResource(testCase.lexicalForm, testCase.datatypeID); }));
    }
    struct TextCase {
        ResourceType resourceType;
        std::string lexicalForm;
        std::string datatypeIRI;
        std::string expected;
    };
    for (const TextCase& testCase : std::vector<TextCase>{
        { UNDEFINED_RESOURCE, "", "", "UNDEF" },
        { IRI_REFERENCE, "http://www.w3.org/2002/07/owl#sameAs", "", "owl:sameAs" },
        { BLANK_NODE, "n", "", "_:n" },
        { LITERAL, "5", "http://www.w3.org/2001/XMLSchema#integer", "\"5\"^^xsd:integer" },
        { LITERAL, "x\"y", "http://ex.org/type", "\"x\\\"y\"^^<http://ex.org/type>" },
        { static_cast<ResourceType>(9), "x", "", "" } })
    {
        SCOPED_TRACE(testCase.expected);
        EXPECT_EQ(testCase.expected, printed(apiLog, *store, [&](APIDataStoreLogEntry& entry) { entry.printResource(testCase.resourceType, testCase.lexicalForm, testCase.datatypeIRI); }));
    }
    const ResourceID a = store->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, "http://ex.org/a", "");
    const ResourceID next = store->getDictionary().getNextResourceID();
    EXPECT_EQ("<http://ex.org/a>", printed(apiLog, *store, [&](APIDataStoreLogEntry& entry) { entry.printResource(*store, a); }));
    EXPECT_EQ("\"true\"^^xsd:boolean", printed(apiLog, *store, [&](APIDataStoreLogEntry& entry) { entry.printResource(*store, 4); }));
    EXPECT_EQ("<unknown resource ID " + std::to_string(next) + ">", printed(apiLog, *store, [&](APIDataStoreLogEntry& entry) { entry.printResource(*store, next); }));
}

TEST(APILog, Prefixes) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    EXPECT_EQ("prefix ex: <http://ex.org/>\n", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { EXPECT_TRUE(entry.declarePrefix("ex:", "http://ex.org/")); }));
    EXPECT_EQ("ex:a", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { entry.printResource("http://ex.org/a", D_IRI_REFERENCE); }));
    // A refused name is written, which the shell refuses as well; one
    // that could run another command when replayed is not.
    EXPECT_EQ("prefix 1x: <http://ex.org/>\n", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { EXPECT_FALSE(entry.declarePrefix("1x:", "http://ex.org/")); }));
    EXPECT_EQ("", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { EXPECT_FALSE(entry.declarePrefix("bad name\nquit", "http://ex.org/")); }));
    EXPECT_EQ("prefix q: <http://ex.org/\\u0024(x)\\u000A>\n", printed(apiLog, *store, [](APIDataStoreLogEntry& entry) { EXPECT_TRUE(entry.declarePrefix("q:", "http://ex.org/$(x)\n")); }));
}

TEST(APILog, TheLogReplaysFaithfully) {
    // Texts that would break a script that escaped only double quotes.
    const std::vector<std::string> texts{ "a \"quoted\" word", "ends in a backslash \\", "two\nlines", "set run false", "$(dir.root)x", "tab\tand\rreturn" };
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    for (const std::string& text : texts) {
        APIDataStoreLogEntry entry(apiLog, *store);
        entry.getOutput() << "echo ";
        entry.printString(text);
        entry.getOutput() << "\n";
    }
    std::istringstream input;
    std::ostringstream output;
    Shell shell(input, output);
    folder.replayIn(shell);
    // Each echo prints its text whole, and nothing else runs.
    const std::string printedText = output.str();
    for (const std::string& text : texts)
        EXPECT_NE(std::string::npos, printedText.find(text + "\n")) << text << " in " << printedText;
}

TEST(APILog, ReplayedPrefixesAreThoseThatWereDeclared) {
    // Refused names, some built to declare ex: when replayed.
    const std::vector<std::string> refusedNames{ "1x:", "a:b:", "ex::", "ex", "ex:<http://ex.org/evil/>", "ex:\"q\"", "ex:\\", "caf\xC3\xA9::", "ex:\t", "ex: <http://ex.org/evil/> #", "ex:$(p)", "ex:\nquit" };
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    for (const std::string& refusedName : refusedNames) {
        APIDataStoreLogEntry entry(apiLog, *store);
        EXPECT_FALSE(entry.declarePrefix(refusedName, "http://ex.org/")) << refusedName;
    }
    {
        APIDataStoreLogEntry entry(apiLog, *store);
        EXPECT_TRUE(entry.declarePrefix("good:", "http://ex.org/good/"));
        entry.getOutput() << "echo the end\n";
    }
    std::istringstream input;
    std::ostringstream output;
    Shell shell(input, output);
    shell.executeCommand("set p ex:");
    folder.replayIn(shell);
    EXPECT_FALSE(shell.getPrefixes().prefixExists("ex:")) << output.str();
    EXPECT_FALSE(shell.getPrefixes().prefixExists("1x:"));
    std::string goodIRI;
    EXPECT_TRUE(shell.getPrefixes().getPrefixIRI("good:", goodIRI));
    EXPECT_EQ("http://ex.org/good/", goodIRI);
    EXPECT_NE(std::string::npos, output.str().find("the end\n")) << output.str();
    // The lines of the first eight names were written and refused.
    const std::string log = folder.readLog();
    for (size_t index = 0; index < refusedNames.size(); ++index)
        EXPECT_EQ(index < 8, log.find("prefix " + refusedNames[index] + " ") != std::string::npos) << refusedNames[index];
}

TEST(APILog, ResourceIDZeroReplaysAsNoValue) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::unique_ptr<DataStore> store = newInitializedStore();
    {
        APIDataStoreLogEntry entry(apiLog, *store);
        entry.getOutput() << "init seq\nset output out\nrun ! SELECT ?x ?y WHERE { VALUES (?x ?y) { (";
        entry.printResource("", D_INVALID_DATATYPE_ID);
        entry.getOutput() << " ";
        entry.printResource("7", D_XSD_INTEGER);
        entry.getOutput() << ") } }\n";
    }
    std::istringstream input;
    std::ostringstream output;
    Shell shell(input, output);
    folder.replayIn(shell);
    EXPECT_NE(std::string::npos, output.str().find("\nUNDEF 7 .")) << output.str();
    EXPECT_NE(std::string::npos, output.str().find("Number of returned tuples: 1")) << output.str();
}

TEST(APILog, OpeningTheFile) {
    LogFolder folder;
    const std::string missingFolder = folder.getPath() + "later/";
    APILog apiLog(missingFolder);
    EXPECT_EQ("Cannot open API log file 'ZarvoAPILog.txt'.", messageOf([&]() { APILogEntry entry(apiLog); }));
    // The lock was released, and the next entry tries again.
    std::filesystem::create_directory(missingFolder);
    { std::ofstream earlier(missingFolder + APILog::FILE_NAME); earlier << "an earlier log\n"; }
    { APILogEntry entry(apiLog); entry.getOutput() << "first\n"; }
    EXPECT_EQ("first\n", LogFolder::readFile(missingFolder + APILog::FILE_NAME));
}

TEST(APILog, PlantedFilesAreNotOpened) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& logPath, const std::string& victimPath);
    };
    for (const Case& testCase : std::vector<Case>{
        { "a symbolic link", [](const std::string& logPath, const std::string& victimPath) { ASSERT_EQ(0, ::symlink(victimPath.c_str(), logPath.c_str())); } },
        { "a hard link", [](const std::string& logPath, const std::string& victimPath) { ASSERT_EQ(0, ::link(victimPath.c_str(), logPath.c_str())); } },
        { "a named pipe", [](const std::string& logPath, const std::string&) { ASSERT_EQ(0, ::mkfifo(logPath.c_str(), 0600)); } },
        { "a folder", [](const std::string& logPath, const std::string&) { std::filesystem::create_directory(logPath); } } })
    {
        SCOPED_TRACE(testCase.name);
        LogFolder folder;
        const std::string victim = folder.getPath() + "precious.txt";
        { std::ofstream output(victim); output << "keep me\n"; }
        testCase.plant(folder.getLogPath(), victim);
        APILog apiLog(folder.getPath());
        EXPECT_EQ("Cannot open API log file 'ZarvoAPILog.txt'.", messageOf([&]() { APILogEntry entry(apiLog); entry.getOutput() << "overwritten\n"; }));
        EXPECT_EQ("keep me\n", LogFolder::readFile(victim));
    }
}

TEST(APILog, ThreadsWriteWholeRecords) {
    LogFolder folder;
    APILog apiLog(folder.getPath());
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&apiLog, thread]() {
            for (int record = 0; record < 200; ++record) {
                APILogEntry entry(apiLog);
                entry.getOutput() << "thread " << thread << " ";
                entry.getOutput() << "record " << record << "\n";
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream log(folder.readLog());
    std::string line;
    size_t lines = 0;
    while (std::getline(log, line)) {
        ++lines;
        EXPECT_EQ(0u, line.rfind("thread ", 0)) << line;
        EXPECT_NE(std::string::npos, line.find(" record ")) << line;
    }
    EXPECT_EQ(800u, lines);
}
