#ifndef ZARVO_TESTS_SUPPORT_FRONTENDCASES_H
#define ZARVO_TESTS_SUPPORT_FRONTENDCASES_H

// The cases that every front end (the shell, the SPARQL endpoint, the C
// interface, the Java bridge) must answer alike, read from the files of
// tests/support/front-ends (the Java tests read the same files):
// queries.txt and answers.txt hold queries over data.ttl with their answers,
// failures.txt the failures each front end reports with the same message,
// of the same kind. An answer is written canonically: its values (an IRI in
// angle brackets, a string in double quotes, an integer bare, another
// literal as "<lexical form>"^^<datatype IRI>, UNDEF for an unbound value)
// separated by blanks, then "x" and its multiplicity, the
// multiplicities of equal answers summed. The helpers use the standard
// library only, so that the tests of the C interface can use them too.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::string getFrontEndCasesFolder() {
    return std::string(ZARVO_SOURCE_DIR) + "/tests/support/front-ends/";
}

// The lines of a file of cases without its comments, split at tabs.
inline std::vector<std::vector<std::string>> readFrontEndCaseFile(const std::string& fileName) {
    std::ifstream input(getFrontEndCasesFolder() + fileName);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(input, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream fieldInput(line);
        for (std::string field; std::getline(fieldInput, field, '\t');)
            fields.push_back(field);
        lines.push_back(fields);
    }
    return lines;
}

struct FrontEndQuery {
    std::string m_name;
    std::string m_text;
};

inline std::vector<FrontEndQuery> getFrontEndQueries() {
    std::vector<FrontEndQuery> queries;
    for (const std::vector<std::string>& fields : readFrontEndCaseFile("queries.txt"))
        queries.push_back(FrontEndQuery{ fields.at(0), fields.at(1) });
    return queries;
}

// The answers of each query by its name, canonical and sorted.
inline std::map<std::string, std::vector<std::string>> getFrontEndAnswers() {
    std::map<std::string, std::vector<std::string>> answers;
    for (const FrontEndQuery& query : getFrontEndQueries())
        answers[query.m_name];
    for (const std::vector<std::string>& fields : readFrontEndCaseFile("answers.txt"))
        answers[fields.at(0)].push_back(fields.at(1));
    for (auto& [name, rows] : answers)
        std::sort(rows.begin(), rows.end());
    return answers;
}

struct FrontEndFailure {
    std::string m_name;
    std::string m_kind;         // "request", "resources" or "internal"
    std::string m_subject;      // the query, or the file's name
    std::string m_message;      // "%s" for the file's full name

    // The message for the file's full name.
    std::string getMessage(const std::string& fileName) const {
        const size_t position = m_message.find("%s");
        return position == std::string::npos ? m_message : m_message.substr(0, position) + fileName + m_message.substr(position + 2);
    }
};

inline std::map<std::string, FrontEndFailure> getFrontEndFailures() {
    std::map<std::string, FrontEndFailure> failures;
    for (const std::vector<std::string>& fields : readFrontEndCaseFile("failures.txt"))
        failures[fields.at(0)] = FrontEndFailure{ fields.at(0), fields.at(1), fields.at(2), fields.at(3) };
    return failures;
}

// The failures of queries over data.ttl that the parser refuses: the
// syntax error and the functions that the engine lacks (unsupported-...).
inline std::vector<FrontEndFailure> getFrontEndParseFailures() {
    std::vector<FrontEndFailure> parseFailures;
    for (const auto& [name, failure] : getFrontEndFailures())
        if (name == "syntax-error" || name.compare(0, 12, "unsupported-") == 0)
            parseFailures.push_back(failure);
    return parseFailures;
}

// A literal or IRI written canonically, from its lexical form and its
// datatype's IRI (empty for an IRI).
inline std::string getCanonicalValue(const std::string& lexicalForm, const std::string& datatypeIRI) {
    if (datatypeIRI.empty())
        return "<" + lexicalForm + ">";
    if (datatypeIRI == "http://www.w3.org/2001/XMLSchema#string")
        return "\"" + lexicalForm + "\"";
    if (datatypeIRI == "http://www.w3.org/2001/XMLSchema#integer")
        return lexicalForm;
    return "\"" + lexicalForm + "\"^^<" + datatypeIRI + ">";
}

// The answers of one query, counted.
class AnswerTally {

public:

    void add(const std::vector<std::string>& values, uint64_t multiplicity) {
        std::string row;
        for (const std::string& value : values)
            row += value + " ";
        m_multiplicities[row] += multiplicity;
    }

    // Canonical and sorted.
    std::vector<std::string> getRows() const {
        std::vector<std::string> rows;
        for (const auto& [row, multiplicity] : m_multiplicities)
            rows.push_back(row + "x" + std::to_string(multiplicity));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private:

    std::map<std::string, uint64_t> m_multiplicities;

};

// The address space of the process limited to what it holds now and the
// given headroom, for as long as the object lives: a store made before
// gets a memory budget as usual, but what its arrays map meanwhile grows
// in the headroom, leaving a part of it free (util/MemoryLimits.h). Nothing
// else of the process may allocate much meanwhile.
class AddressSpaceLimit {

public:

    explicit AddressSpaceLimit(uint64_t headroomBytes) : m_set(false) {
        std::ifstream status("/proc/self/status");
        uint64_t addressSpaceKiB = 0;
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 7, "VmSize:") == 0)
                addressSpaceKiB = std::stoull(line.substr(7));
        if (addressSpaceKiB == 0 || ::getrlimit(RLIMIT_AS, &m_previous) != 0)
            return;
        struct rlimit limit = m_previous;
        limit.rlim_cur = addressSpaceKiB * 1024 + headroomBytes;
        if (m_previous.rlim_max != RLIM_INFINITY && limit.rlim_cur > m_previous.rlim_max)
            return;
        m_set = ::setrlimit(RLIMIT_AS, &limit) == 0;
    }

    AddressSpaceLimit(const AddressSpaceLimit&) = delete;

    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    ~AddressSpaceLimit() {
        if (m_set)
            ::setrlimit(RLIMIT_AS, &m_previous);
    }

    bool isSet() const noexcept { return m_set; }

private:

    struct rlimit m_previous;
    bool m_set;

};

// The headroom that makes the memory case fail: the cache of its distinct
// answers grows within it, and cannot hold its two million answers, nor
// the million that the endpoint answers at most.
constexpr uint64_t MEMORY_CASE_HEADROOM = 160ull << 20;

// What the memory case's "Memory exhausted." names as what ran out: the
// address space that the limit leaves, not the memory budget; the cause
// after it (ADDRESS_SPACE_SHORTAGE_START) says what holds it.
constexpr char DUPLICATE_CACHE_SHORTAGE[] = "The answers that the query keeps to remove duplicates do not fit in the address space that the limit of the process (ulimit -v) leaves.";

constexpr char ADDRESS_SPACE_SHORTAGE_START[] = "Memory exhausted: the address space of the process ran out. ";

#endif // ZARVO_TESTS_SUPPORT_FRONTENDCASES_H
