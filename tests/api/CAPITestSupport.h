#ifndef ZARVO_TESTS_API_CAPITESTSUPPORT_H
#define ZARVO_TESTS_API_CAPITESTSUPPORT_H

// What the tests of the C interface share: the last error read back, its
// message without the file and line, a small fixture store, the store types
// of the build and a scratch folder. Only the public header is used, as any
// other program would.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Zarvo.h"

#include "../support/BuildStoreTypeNames.h"

// The calling thread's last error, whole.
inline std::string getLastErrorText() {
    size_t size = 0;
    if (ZarvoDataStore_GetLastError(0, nullptr, &size))
        return std::string();
    std::string text(size, '\0');
    if (!ZarvoDataStore_GetLastError(size, text.data(), &size))
        return "<cannot read the last error>";
    text.resize(size - 1);
    return text;
}

// The message of the last error: of an exception's printed form
// "RDFStoreException: <message> (file: <file>; line: <line>)" and its causes
// the message (which may span lines), else the first line (a fixed text).
// "" when there is none.
inline std::string getLastErrorMessage() {
    const std::string text = getLastErrorText();
    const std::string prefix = "RDFStoreException: ";
    const size_t fileStart = text.find(" (file: ");
    if (text.compare(0, prefix.size(), prefix) == 0 && fileStart != std::string::npos)
        return text.substr(prefix.size(), fileStart - prefix.size());
    return text.substr(0, text.find('\n'));
}

// Every store type of this build, "seq" first; one that the library does
// not create fails the tests that run over every type.
inline const std::vector<std::string>& getStoreTypeNames() {
    static const std::vector<std::string> s_names = []() {
        std::vector<std::string> names = getBuildStoreTypeNames();
        std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return name == "seq"; });
        return names;
    }();
    return s_names;
}

inline std::string readWholeFile(const std::string& fileName) {
    std::ifstream input(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

// A folder removed at the end.
class ScratchFolder {

public:

    ScratchFolder() {
        char pattern[] = "/tmp/zarvo-api-test-XXXXXX";
        const char* const directory = ::mkdtemp(pattern);
        if (directory == nullptr)
            throw std::runtime_error("Cannot create a scratch folder.");
        m_path = std::string(directory) + "/";
    }

    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }

    std::string operator/(const std::string& relative) const { return m_path + relative; }

    std::string write(const std::string& relative, const std::string& content) const {
        const std::string path = m_path + relative;
        std::ofstream output(path, std::ios::binary | std::ios::trunc);
        output << content;
        return path;
    }

private:

    std::string m_path;     // ends with '/'

};

// The fixture's data: four explicit triples and one rule, which derives
// one more when the store is materialised.
inline const char* getFixtureData() {
    return "<http://ex.org/a> <http://ex.org/parentOf> <http://ex.org/b> .\n"
        "<http://ex.org/b> <http://ex.org/parentOf> <http://ex.org/c> .\n"
        "<http://ex.org/a> <http://ex.org/name> \"Anna\" .\n"
        "<http://ex.org/c> <http://ex.org/age> 7 .\n";
}

inline const char* getFixtureRule() {
    return "<http://ex.org/grandparentOf>(?x, ?z) :- <http://ex.org/parentOf>(?x, ?y), <http://ex.org/parentOf>(?y, ?z) .\n";
}

// A store of the type with the fixture imported and materialised: five
// triples hold.
class FixtureStore {

public:

    explicit FixtureStore(const std::string& typeName = "seq", bool usesEquality = false) {
        if (!ZarvoDataStore_Create(&m_dataStore, typeName.c_str(), usesEquality) || !ZarvoDataStore_Initialize(m_dataStore)
            || !ZarvoDataStore_ImportText(m_dataStore, getFixtureData(), ZARVO_SCHEDULE_FOR_ADDITION, false)
            || !ZarvoDataStore_ImportText(m_dataStore, getFixtureRule(), ZARVO_SCHEDULE_FOR_ADDITION, false)
            || !ZarvoDataStore_ApplyRules(m_dataStore) || !ZarvoDataStore_GetDictionary(&m_dictionary, m_dataStore))
            throw std::runtime_error("Cannot build the fixture store: " + getLastErrorText());
    }

    ~FixtureStore() {
        ZarvoDataStore_Dispose(m_dataStore);
    }

    ZarvoDataStore* store() const noexcept { return m_dataStore; }

    ZarvoDataStoreDictionary* dictionary() const noexcept { return m_dictionary; }

    // The ID of an IRI, interned if new.
    ZarvoResourceID iri(const std::string& iri) const {
        ZarvoResourceID resourceID = 0;
        if (!ZarvoDataStoreDictionary_ResolveResourceValue(&resourceID, m_dictionary, iri.c_str(), 1))
            throw std::runtime_error("Cannot resolve an IRI: " + getLastErrorText());
        return resourceID;
    }

    // The ID of an xsd:integer, interned if new.
    ZarvoResourceID integer(const std::string& lexicalForm) const {
        ZarvoResourceID resourceID = 0;
        if (!ZarvoDataStoreDictionary_ResolveResourceValue(&resourceID, m_dictionary, lexicalForm.c_str(), 5))
            throw std::runtime_error("Cannot resolve an integer: " + getLastErrorText());
        return resourceID;
    }

    uint64_t triplesCount() const {
        uint64_t count = 0;
        if (!ZarvoDataStore_GetTriplesCount(&count, m_dataStore))
            throw std::runtime_error("Cannot count: " + getLastErrorText());
        return count;
    }

private:

    ZarvoDataStore* m_dataStore = nullptr;
    ZarvoDataStoreDictionary* m_dictionary = nullptr;

};

// One row of a table of calls: what is called, what it should return and
// the message its last error should then hold ("" for none).
struct CallCase {
    const char* name;
    std::function<bool()> call;
    bool expectedResult;
    std::string expectedMessage;
};

// Runs the rows in order, each checked with its name.
inline void runCallCases(const std::vector<CallCase>& cases) {
    for (const CallCase& callCase : cases) {
        SCOPED_TRACE(callCase.name);
        EXPECT_EQ(callCase.expectedResult, callCase.call());
        EXPECT_EQ(callCase.expectedMessage, getLastErrorMessage());
    }
}

#endif // ZARVO_TESTS_API_CAPITESTSUPPORT_H
