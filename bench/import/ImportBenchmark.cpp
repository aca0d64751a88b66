// Import speed: N-Triples files into a "seq" store on one thread, next to
// serdi parsing the same file to /dev/null in the same run, from the file
// and from its gzip-compressed form (read through a pipe, as import reads
// every compressed file).
//
//   bench_import generate <number of triples> <file>
//       writes a deterministic N-Triples file of that many distinct triples
//       in the shape of university data: typed entities in about a thousand
//       namespaces, links between them, names, e-mail addresses and numbers.
//   bench_import run <file> [<expected distinct triples>]
//       times, best of three: serdi -i ntriples -o ntriples <file> >
//       /dev/null; our Turtle parser into a consumer that drops everything;
//       the parser with dictionary interning only; and the whole import
//       (importFiles into a new "seq" store: parsing, interning, indexing).
//       When <file>.gz exists, also gzip -dc <file>.gz | serdi ... and the
//       whole import of <file>.gz. The imports must process one triple per
//       triple line of the file and store the expected number of distinct
//       triples (when given); the program fails otherwise.
//   bench_import import <file>
//       one import only, timed, for running under a profiler.
//
// Nothing here is a test; ctest never runs it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dictionary/Dictionary.h"
#include "formats/InputOutput.h"
#include "formats/sources/InputSource.h"
#include "logic/LogicFactory.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "tasks/Tasks.h"
#include "util/File.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const int REPETITIONS = 3;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The generator

// A small deterministic generator (64-bit LCG, high bits).
class Random {

public:

    explicit Random(uint64_t seed) : m_state(seed) {
    }

    uint64_t next(uint64_t bound) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (m_state >> 33) % bound;
    }

private:

    uint64_t m_state;

};

const char UB[] = "http://swat.cse.lehigh.edu/onto/univ-bench.owl#";
const char* const KINDS[] = { "FullProfessor", "AssociateProfessor", "Lecturer", "GraduateStudent", "UndergraduateStudent", "Publication", "Course", "ResearchGroup" };
const size_t NUMBER_OF_KINDS = sizeof(KINDS) / sizeof(KINDS[0]);

std::string entityIRI(uint64_t entity) {
    const uint64_t department = entity % 997;
    const uint64_t university = department % 53;
    return "<http://www.Department" + std::to_string(department) + ".University" + std::to_string(university) + ".edu/" + KINDS[entity % NUMBER_OF_KINDS] + std::to_string(entity) + ">";
}

// Every entity has eight triples with eight different predicates, so all
// triples are distinct: a type, a name, an e-mail address, a number, and
// four links to other entities.
int generate(uint64_t numberOfTriples, const std::string& fileName) {
    std::ofstream output(fileName, std::ios::binary);
    if (!output) {
        std::cerr << "Cannot write '" << fileName << "'." << std::endl;
        return 1;
    }
    Random random(20240531);
    const uint64_t numberOfEntities = (numberOfTriples + 7) / 8;
    uint64_t written = 0;
    std::string line;
    for (uint64_t entity = 0; entity < numberOfEntities && written < numberOfTriples; ++entity) {
        const std::string subject = entityIRI(entity);
        for (unsigned slot = 0; slot < 8 && written < numberOfTriples; ++slot, ++written) {
            line = subject;
            switch (slot) {
            case 0:
                line += " <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <";
                line += UB;
                line += KINDS[entity % NUMBER_OF_KINDS];
                line += ">";
                break;
            case 1:
                line += " <";
                line += UB;
                line += "name> \"";
                line += KINDS[entity % NUMBER_OF_KINDS];
                line += " number " + std::to_string(entity) + "\"";
                break;
            case 2:
                line += " <";
                line += UB;
                line += "emailAddress> \"person" + std::to_string(entity) + "@Department" + std::to_string(entity % 997) + ".edu\"";
                break;
            case 3:
                line += " <";
                line += UB;
                line += "age> \"" + std::to_string(18 + random.next(60)) + "\"^^<http://www.w3.org/2001/XMLSchema#integer>";
                break;
            default:
                line += " <";
                line += UB;
                line += (slot == 4 ? "memberOf" : slot == 5 ? "advisor" : slot == 6 ? "takesCourse" : "publicationAuthor");
                line += "> ";
                line += entityIRI(random.next(numberOfEntities));
                break;
            }
            line += " .\n";
            output << line;
        }
    }
    output.close();
    if (!output) {
        std::cerr << "Writing '" << fileName << "' failed." << std::endl;
        return 1;
    }
    std::cout << "Wrote " << written << " triples to " << fileName << std::endl;
    return 0;
}

// ---- The cases

// The number of lines that hold a triple: not empty, not a comment.
uint64_t countTripleLines(const std::string& fileName) {
    std::ifstream input(fileName, std::ios::binary);
    uint64_t count = 0;
    for (std::string line; std::getline(input, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#')
            ++count;
    }
    return count;
}

// Runs the program with the arguments and its output thrown away; false
// when it fails.
bool runQuietly(const char* program, const char* const* arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t processID;
    const int error = ::posix_spawn(&processID, program, &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    if (::waitpid(processID, &status, 0) != processID)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// serdi on the file.
bool runSerdi(const std::string& fileName) {
    const char* const arguments[] = { "serdi", "-i", "ntriples", "-o", "ntriples", fileName.c_str(), nullptr };
    return runQuietly("/usr/bin/serdi", arguments);
}

// serdi on the decompressed bytes of the gzip-compressed file, through a
// pipe.
bool runSerdiOnCompressed(const std::string& compressedFileName) {
    const std::string command = "set -o pipefail 2>/dev/null; gzip -dc \"$0\" | serdi -i ntriples -o ntriples -";
    const char* const arguments[] = { "bash", "-c", command.c_str(), compressedFileName.c_str(), nullptr };
    return runQuietly("/bin/bash", arguments);
}

bool fileExists(const std::string& fileName) {
    return ::access(fileName.c_str(), R_OK) == 0;
}

// Drops everything; counts triples.
class CountingConsumer : public InputConsumer {

public:

    void consumeTriple(uint64_t, uint64_t, const ResourceText&, const ResourceText&, const ResourceText&) override {
        ++m_numberOfTriples;
    }

    uint64_t m_numberOfTriples = 0;

};

// Interns the three terms of every triple and stores nothing else.
class InterningConsumer : public InputConsumer {

public:

    explicit InterningConsumer(Dictionary& dictionary) : m_dictionary(dictionary), m_threadContext(ThreadContext::getCurrentThreadContext()) {
    }

    void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
        m_checksum += m_dictionary.resolveResource(m_threadContext, nullptr, subject.m_resourceType, subject.m_lexicalForm, subject.m_datatypeIRI);
        m_checksum += m_dictionary.resolveResource(m_threadContext, nullptr, predicate.m_resourceType, predicate.m_lexicalForm, predicate.m_datatypeIRI);
        m_checksum += m_dictionary.resolveResource(m_threadContext, nullptr, object.m_resourceType, object.m_lexicalForm, object.m_datatypeIRI);
        ++m_numberOfTriples;
    }

    uint64_t m_numberOfTriples = 0;
    uint64_t m_checksum = 0;

private:

    Dictionary& m_dictionary;
    ThreadContext& m_threadContext;

};

void parseInto(const std::string& fileName, InputConsumer& consumer) {
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    parseFile(file, fileName, prefixes, factory, consumer);
}

// A case's best time, and the serdi case that it is set against.
struct Timing {
    const char* m_name;
    double m_seconds;
    size_t m_peer;
};

// The best of REPETITIONS runs; the case returns false when its check fails.
double bestOf(const std::function<bool()>& runOnce, bool& failed) {
    double best = 0;
    for (int repetition = 0; repetition < REPETITIONS; ++repetition) {
        const Clock::time_point start = Clock::now();
        if (!runOnce())
            failed = true;
        const double seconds = secondsSince(start);
        if (repetition == 0 || seconds < best)
            best = seconds;
    }
    return best;
}

// One import into a new "seq" store; returns the number of stored triples.
uint64_t importOnce(const std::string& fileName, bool& succeeded, uint64_t& processed) {
    const std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    uint64_t changed = 0;
    succeeded = importFiles(*dataStore, { fileName }, 0, false, ADD_FACTS_AT_ONCE, false, prefixes, factory, std::cout, std::cerr, processed, changed);
    return dataStore->getTupleTable("internal$rdf").getTupleCount(0x8600, 0x8600);
}

int importAlone(const std::string& fileName) {
    const Clock::time_point start = Clock::now();
    bool succeeded = false;
    uint64_t processed = 0;
    const uint64_t storedTriples = importOnce(fileName, succeeded, processed);
    std::printf("Imported %llu distinct triples in %.3f s\n", static_cast<unsigned long long>(storedTriples), secondsSince(start));
    return succeeded ? 0 : 1;
}

int run(const std::string& fileName, int64_t expectedDistinctTriples) {
    const uint64_t tripleLines = countTripleLines(fileName);
    bool failed = false;
    std::vector<Timing> timings;

    timings.push_back({ "serdi -i ntriples -o ntriples > /dev/null", bestOf([&]() {
        return runSerdi(fileName);
    }, failed), 0 });

    timings.push_back({ "our parser only", bestOf([&]() {
        CountingConsumer consumer;
        parseInto(fileName, consumer);
        return consumer.m_numberOfTriples == tripleLines;
    }, failed), 0 });

    timings.push_back({ "parser + dictionary interning", bestOf([&]() {
        const std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
        dataStore->initialize(0, 0);
        InterningConsumer consumer(dataStore->getDictionary());
        parseInto(fileName, consumer);
        return consumer.m_numberOfTriples == tripleLines;
    }, failed), 0 });

    uint64_t storedTriples = 0;
    const auto importChecked = [&](const std::string& importedFileName) {
        bool succeeded = false;
        uint64_t processed = 0;
        storedTriples = importOnce(importedFileName, succeeded, processed);
        return succeeded && processed == tripleLines && (expectedDistinctTriples < 0 || storedTriples == static_cast<uint64_t>(expectedDistinctTriples));
    };
    timings.push_back({ "import into \"seq\" (parse, intern, index)", bestOf([&]() {
        return importChecked(fileName);
    }, failed), 0 });

    // The compressed file, read through gzip's pipe by both.
    const std::string compressedFileName = fileName + ".gz";
    if (fileExists(compressedFileName)) {
        const size_t peer = timings.size();
        timings.push_back({ "gzip -dc piped into serdi -i ntriples -o ntriples > /dev/null", bestOf([&]() {
            return runSerdiOnCompressed(compressedFileName);
        }, failed), peer });
        timings.push_back({ "import of the .gz into \"seq\" (gzip's pipe, parse, intern, index)", bestOf([&]() {
            return importChecked(compressedFileName);
        }, failed), peer });
    }

    std::printf("File: %s\nTriple lines: %llu; distinct triples stored: %llu\n\n", fileName.c_str(), static_cast<unsigned long long>(tripleLines), static_cast<unsigned long long>(storedTriples));
    std::printf("| Case | s (best of %d) | Mtriples/s | vs serdi on the same input |\n|---|---|---|---|\n", REPETITIONS);
    for (const Timing& timing : timings)
        std::printf("| %s | %.3f | %.2f | %.2fx |\n", timing.m_name, timing.m_seconds, static_cast<double>(tripleLines) / timing.m_seconds / 1e6, timing.m_seconds / timings[timing.m_peer].m_seconds);
    if (failed) {
        std::printf("\nA check failed: serdi did not succeed, or a count differs from the file.\n");
        return 1;
    }
    return 0;
}

}

int main(int argc, char* argv[]) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "generate") == 0)
            return generate(std::strtoull(argv[2], nullptr, 10), argv[3]);
        if (argc == 3 && std::strcmp(argv[1], "import") == 0)
            return importAlone(argv[2]);
        if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0)
            return run(argv[2], argc == 4 ? std::strtoll(argv[3], nullptr, 10) : -1);
    }
    catch (const RDFStoreException& exception) {
        std::cerr << exception;
        return 1;
    }
    std::cerr << "Usage: bench_import generate <number of triples> <file> | run <file> [<expected distinct triples>] | import <file>" << std::endl;
    return 2;
}
