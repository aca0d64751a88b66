#ifndef ZARVO_TESTS_SHELL_SHELLTESTSUPPORT_H
#define ZARVO_TESTS_SHELL_SHELLTESTSUPPORT_H

// A shell over string streams in a scratch root folder, with helpers that
// run commands and return what they printed, and that put triples into the
// active store without the importers.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "shell/Shell.h"
#include "storage/DataStore.h"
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
