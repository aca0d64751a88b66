#ifndef ZARVO_TESTS_SHELL_SHELLTESTSUPPORT_H
#define ZARVO_TESTS_SHELL_SHELLTESTSUPPORT_H

// A shell over string streams in a scratch root folder, with helpers that
// run commands and return what they printed, and that put triples into the
// active store without the importers; and a store that forwards every call,
// for the tests' stores that fail or answer on purpose.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "shell/Shell.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "util/ThreadContext.h"

// A folder with the five subfolders of a root directory, removed at the end.
class ScratchRoot {

public:

    ScratchRoot() {
        char pattern[] = "/tmp/zarvo-shell-test-XXXXXX";
        const char* const directory = ::mkdtemp(pattern);
        if (directory == nullptr)
            throw std::runtime_error("Cannot create a scratch folder.");
        m_path = std::string(directory) + "/";
        for (const char* subfolder : { "stores", "dlog", "facts", "output", "queries" })
            std::filesystem::create_directory(m_path + subfolder);
    }

    ~ScratchRoot() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }

    const std::string& getPath() const noexcept { return m_path; }

    std::string operator/(const std::string& relative) const { return m_path + relative; }

private:

    std::string m_path;     // ends with '/'

};

inline std::string readFile(const std::string& fileName) {
    std::ifstream input(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& fileName, const std::string& content) {
    std::ofstream output(fileName, std::ios::binary | std::ios::trunc);
    output << content;
}

// The names of the files in a folder, sorted.
inline std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The program's command line, on string streams; returns its exit status.
inline int runProgram(const std::vector<std::string>& arguments, const std::string& input, std::string& output, std::string& error) {
    std::vector<std::string> copies{ "CppZarvo" };
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& copy : copies)
        argv.push_back(copy.data());
    argv.push_back(nullptr);
    std::istringstream inputStream(input);
    std::ostringstream outputStream;
    std::ostringstream errorStream;
    const int status = runCommandLine(static_cast<int>(copies.size()), argv.data(), inputStream, outputStream, errorStream);
    output = outputStream.str();
    error = errorStream.str();
    return status;
}

// A store that passes every call on to a store of its own; a test derives
// from it and overrides only the calls whose answer or failure it needs.
class ForwardingDataStore : public DataStore {

public:

    explicit ForwardingDataStore(std::unique_ptr<DataStore> store) : m_store(std::move(store)) {
    }

    bool isConcurrent() const override { return m_store->isConcurrent(); }
    const DataStoreType& getType() const override { return m_store->getType(); }
    bool usesOptimizedEquality() const override { return m_store->usesOptimizedEquality(); }
    void initialize(size_t triples, size_t resources) override { m_store->initialize(triples, resources); }
    size_t getNumberOfThreads() const override { return m_store->getNumberOfThreads(); }
    void setNumberOfThreads(size_t numberOfThreads) override { m_store->setNumberOfThreads(numberOfThreads); }
    MemoryManager& getMemoryManager() const override { return m_store->getMemoryManager(); }
    MemoryManager& getDataMemoryManager() const override { return m_store->getDataMemoryManager(); }
    Dictionary& getDictionary() const override { return m_store->getDictionary(); }
    EqualityManager& getEqualityManager() const override { return m_store->getEqualityManager(); }
    void makeFactsExplicit() override { m_store->makeFactsExplicit(); }
    void clearRulesAndMakeFactsExplicit() override { m_store->clearRulesAndMakeFactsExplicit(); }
    bool addRule(const SmartPointer<const _Rule>& rule) override { return m_store->addRule(rule); }
    bool addRules(const std::vector<SmartPointer<const _Rule>>& rules) override { return m_store->addRules(rules); }
    bool removeRule(const SmartPointer<const _Rule>& rule) override { return m_store->removeRule(rule); }
    bool removeRules(const std::vector<SmartPointer<const _Rule>>& rules) override { return m_store->removeRules(rules); }
    void recompileRules() override { m_store->recompileRules(); }
    bool applyRules(MaterializationMonitor& monitor, bool stratify) override { return m_store->applyRules(monitor, stratify); }
    void getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) override { m_store->getRules(rules, logicFactory); }
    void getRulePlan(std::ostream& output, const Prefixes& prefixes) override { m_store->getRulePlan(output, prefixes); }
    const std::map<std::string, TupleTable*>& getTupleTablesByName() const override { return m_store->getTupleTablesByName(); }
    bool containsTupleTable(const std::string& name) const override { return m_store->containsTupleTable(name); }
    TupleTable& getTupleTable(const std::string& name) const override { return m_store->getTupleTable(name); }
    DatalogEngine& getDatalogEngine() const override { return m_store->getDatalogEngine(); }
    void updateStatistics() override { m_store->updateStatistics(); }
    void saveFormatted(OutputStream& output) const override { m_store->saveFormatted(output); }
    void loadFormatted(InputStream& input, bool magicRead, bool typeRead) override { m_store->loadFormatted(input, magicRead, typeRead); }
    void saveUnformatted(OutputStream& output) const override { m_store->saveUnformatted(output); }
    void loadUnformatted(InputStream& input, bool magicRead, size_t numberOfThreads) override { m_store->loadUnformatted(input, magicRead, numberOfThreads); }
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override { return m_store->getComponentStatistics(); }

protected:

    std::unique_ptr<DataStore> m_store;     // owned; immutable after construction

};

// A store type registered under the name whose stores are Store objects,
// each built from the type.
template<class Store>
class ForwardingDataStoreType : public DataStoreType {

public:

    explicit ForwardingDataStoreType(const char* dataStoreTypeName) : DataStoreType(dataStoreTypeName) {
    }

    std::unique_ptr<DataStore> newDataStore(bool /* usesOptimizedEquality */) const override {
        return std::make_unique<Store>(*this);
    }

};

class ShellTest : public ::testing::Test {

protected:

    ShellTest() : m_shell(m_input, m_output) {
        m_shell.setRootDirectory(m_root.getPath());
    }

    // Runs each line as one command and returns what they printed.
    std::string runAll(const std::vector<std::string>& commands) {
        m_output.str(std::string());
        for (const std::string& command : commands)
            m_shell.executeCommand(command);
        return m_output.str();
    }

    std::string run(const std::string& command) {
        return runAll(std::vector<std::string>{ command });
    }

    // The printed exceptions end with "(file: ...; line: N)"; tests compare
    // the messages only.
    static std::string withoutThrowLocations(const std::string& text) {
        std::string result;
        size_t position = 0;
        while (true) {
            const size_t begin = text.find(" (file: ", position);
            if (begin == std::string::npos)
                break;
            const size_t end = text.find(')', begin);
            result.append(text, position, begin - position);
            position = end + 1;
        }
        result.append(text, position, std::string::npos);
        return result;
    }

    ResourceID resolveIRI(const std::string& iri) {
        return m_shell.getActiveDataStore()->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, iri, std::string());
    }

    // Adds the triple of IRIs to the active store as an explicit fact that
    // holds, as a materialised import would leave it.
    void addTriple(const std::string& subject, const std::string& predicate, const std::string& object) {
        std::vector<ResourceID> buffer{ resolveIRI(subject), resolveIRI(predicate), resolveIRI(object) };
        m_shell.getActiveDataStore()->getTupleTable("internal$rdf").addTuple(buffer, { 0, 1, 2 }, 0, TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS);
    }

    uint64_t getTripleCount() {
        return m_shell.getActiveDataStore()->getTupleTable("internal$rdf").getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
    }

    bool isKnownIRI(const std::string& iri) {
        return m_shell.getActiveDataStore()->getDictionary().tryResolveResource(ThreadContext::getCurrentThreadContext(), iri, 1) != INVALID_RESOURCE_ID;
    }

    ScratchRoot m_root;
    std::istringstream m_input;
    std::ostringstream m_output;
    Shell m_shell;

};

#endif // ZARVO_TESTS_SHELL_SHELLTESTSUPPORT_H
