// Materialisation speed on one thread, with checked answers.
//
//   bench_reasoning tc chain <N> [linear | transitive]
//   bench_reasoning tc rand <N> <M> <seed> [linear | transitive]
//       transitive closure over a generated graph (the graphs of
//       bench/reasoning/gen_reasoning.py: a chain, or M distinct random
//       edges over N nodes drawn with splitmix64), with the linear rules
//           [?x, ex:tc, ?y] :- [?x, ex:p, ?y] .
//           [?x, ex:tc, ?z] :- [?x, ex:tc, ?y], [?y, ex:p, ?z] .
//       (the default), or with ex:p made transitive:
//           [?x, ex:p, ?z] :- [?x, ex:p, ?y], [?y, ex:p, ?z] .
//       Times the first materialisation and checks the number of pairs
//       against a breadth-first search; then deletes and re-adds 1 % of the
//       edges incrementally.
//   bench_reasoning rdfs <data file> [<expected holding facts>]
//       the RDFS rules rdfs2, rdfs3, rdfs5, rdfs7, rdfs9 and rdfs11 over
//       the data (gen_reasoning.py's "rdfs 1" graph: 4,303,119 facts hold
//       after the closure), then the same 1 % deletion and re-addition.
//   bench_reasoning lubm <data file> <rule file> [<expected derived facts>]
//       imports the data and rules (scheduled), times the first
//       materialisation, then deletes 1 % of the explicit facts (every
//       hundredth), materialises, adds them back and materialises again,
//       which must give the first materialisation's facts back.
//
// Every figure is one run: materialisation is deterministic, and a first
// materialisation cannot be repeated on the same store. Nothing here is a
// test; ctest never runs it. With BENCH_REASONING_FIRST_ONLY set in the
// environment, every case stops after its first materialisation (for
// profiles of it alone).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "dictionary/Dictionary.h"
#include "logic/LogicFactory.h"
#include "reasoning/MaterializationMonitor.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "tasks/Tasks.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::vector<uint32_t> SPO{ 0, 1, 2 };

struct Counts {
    uint64_t m_explicit;
    uint64_t m_holding;
};

Counts count(DataStore& dataStore) {
    TupleTable& table = dataStore.getTupleTable("internal$rdf");
    return Counts{ table.getTupleCount(0x8A00, 0x8200), table.getTupleCount(0x8C00, 0x8400) };
}

double threadCPUSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

// The process's peak resident memory so far in MB (VmHWM), 0 where the
// kernel does not report it.
double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Returns the wall seconds; prints them with the thread's CPU seconds,
// which a machine shared with other work disturbs less.
double materialize(DataStore& dataStore) {
    EmptyMaterializationMonitor monitor;
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCPUSeconds();
    if (!dataStore.applyRules(monitor, true))
        throw RDF_STORE_EXCEPTION("The materialisation did not run.");
    const double seconds = secondsSince(start);
    std::printf("materialisation: %.3f s, CPU %.3f s, peak RSS %.0f MB\n", seconds, threadCPUSeconds() - cpuStart, peakResidentMegabytes());
    return seconds;
}

void fail(const std::string& message) {
    std::cerr << "FAILED: " << message << std::endl;
    std::exit(1);
}

void printRow(const std::string& name, uint64_t explicitFacts, uint64_t derivedFacts, double seconds) {
    std::printf("| %s | %llu | %llu | %.3f | %.0f |\n", name.c_str(), static_cast<unsigned long long>(explicitFacts), static_cast<unsigned long long>(derivedFacts), seconds, seconds > 0 ? static_cast<double>(derivedFacts) / seconds : 0.0);
}

// Deletes and re-adds the explicit facts selected by every hundredth
// position, timing both runs; the second must restore the holding facts.
void runIncremental(const std::string& name, DataStore& dataStore, double fullSeconds) {
    // For profiles of the first materialisation alone.
    if (std::getenv("BENCH_REASONING_FIRST_ONLY") != nullptr)
        return;
    TupleTable& table = dataStore.getTupleTable("internal$rdf");
    const Counts before = count(dataStore);
    std::vector<std::vector<ResourceID>> slice;
    std::vector<ResourceID> tuple(3);
    for (TupleIndex tupleIndex = 1, position = 0; tupleIndex < table.getFirstFreeTupleIndex(); ++tupleIndex)
        if ((table.getStatusAndTuple(tupleIndex, tuple) & 0x8A00) == 0x8200 && position++ % 100 == 0)
            slice.push_back(tuple);
    for (const std::vector<ResourceID>& triple : slice)
        if (!table.scheduleForDeletion(triple, SPO))
            fail("a fact of the slice was not explicit");
    const double deletionSeconds = materialize(dataStore);
    const Counts afterDeletion = count(dataStore);
    for (const std::vector<ResourceID>& triple : slice)
        if (!table.scheduleForAddition(triple, SPO))
            fail("a fact of the slice was still explicit");
    const double additionSeconds = materialize(dataStore);
    const Counts afterAddition = count(dataStore);
    if (afterAddition.m_holding != before.m_holding || afterAddition.m_explicit != before.m_explicit)
        fail(name + ": re-adding the slice did not restore the materialisation");
    std::printf("| %s | %zu | %llu | %.3f (%.1f %% of full) | %.3f (%.1f %% of full) |\n", name.c_str(), slice.size(), static_cast<unsigned long long>(before.m_holding - afterDeletion.m_holding),
        deletionSeconds, 100.0 * deletionSeconds / fullSeconds, additionSeconds, 100.0 * additionSeconds / fullSeconds);
}

// ---- Transitive closure

class SplitMix64 {

public:

    explicit SplitMix64(uint64_t seed) : m_state(seed) {
    }

    uint64_t next() {
        m_state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    uint64_t rand(uint64_t bound) { return next() % bound; }

private:

    uint64_t m_state;

};

// The number of pairs (a, b) with a path of one or more edges from a to b.
uint64_t countClosure(uint64_t numberOfNodes, const std::vector<std::pair<uint64_t, uint64_t>>& edges) {
    std::vector<std::vector<uint64_t>> successors(numberOfNodes);
    for (const auto& edge : edges)
        successors[edge.first].push_back(edge.second);
    uint64_t pairs = 0;
    std::vector<uint64_t> seen(numberOfNodes, UINT64_MAX);
    std::vector<uint64_t> stack;
    for (uint64_t start = 0; start < numberOfNodes; ++start) {
        stack.assign(successors[start].begin(), successors[start].end());
        while (!stack.empty()) {
            const uint64_t node = stack.back();
            stack.pop_back();
            if (seen[node] == start)
                continue;
            seen[node] = start;
            ++pairs;
            stack.insert(stack.end(), successors[node].begin(), successors[node].end());
        }
    }
    return pairs;
}

void runTransitiveClosure(const std::string& name, uint64_t numberOfNodes, const std::vector<std::pair<uint64_t, uint64_t>>& edges, bool transitive) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    const std::string rules = transitive ?
        "[?x, <http://example.org/p>, ?z] :- [?x, <http://example.org/p>, ?y], [?y, <http://example.org/p>, ?z] .\n" :
        "[?x, <http://example.org/tc>, ?y] :- [?x, <http://example.org/p>, ?y] .\n"
        "[?x, <http://example.org/tc>, ?z] :- [?x, <http://example.org/tc>, ?y], [?y, <http://example.org/p>, ?z] .\n";
    std::ostringstream text;
    for (const auto& edge : edges)
        text << "<http://example.org/n" << edge.first << "> <http://example.org/p> <http://example.org/n" << edge.second << "> .\n";
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    const std::string facts = text.str();
    if (!importText(*dataStore, rules.data(), rules.size(), 0, SCHEDULE_FOR_ADDITION, false, prefixes, factory, output, errors, processed, changed) ||
        !importText(*dataStore, facts.data(), facts.size(), 0, SCHEDULE_FOR_ADDITION, false, prefixes, factory, output, errors, processed, changed))
        fail(name + ": import failed: " + errors.str());
    const double seconds = materialize(*dataStore);
    const Counts counts = count(*dataStore);
    // The transitive rule derives the pairs that are not edges already.
    const uint64_t pairs = counts.m_holding - counts.m_explicit;
    const uint64_t expected = countClosure(numberOfNodes, edges) - (transitive ? edges.size() : 0);
    if (pairs != expected)
        fail(name + ": " + std::to_string(pairs) + " pairs, expected " + std::to_string(expected));
    std::printf("| Case | explicit | derived | first materialisation s | derived facts/s |\n|---|---|---|---|---|\n");
    printRow(name, counts.m_explicit, pairs, seconds);
    std::printf("\n| Case | 1 %% of the explicit facts | facts lost | deletion s | re-addition s |\n|---|---|---|---|---|\n");
    runIncremental(name, *dataStore, seconds);
}

// ---- RDFS

void runRDFS(const std::string& dataFile, uint64_t expectedHolding) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    const std::string rules =
        "PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>\n"
        "PREFIX rdfs: <http://www.w3.org/2000/01/rdf-schema#>\n"
        "[?x, rdf:type, ?c] :- [?p, rdfs:domain, ?c], [?x, ?p, ?y] .\n"
        "[?y, rdf:type, ?c] :- [?p, rdfs:range, ?c], [?x, ?p, ?y] .\n"
        "[?p, rdfs:subPropertyOf, ?r] :- [?p, rdfs:subPropertyOf, ?q], [?q, rdfs:subPropertyOf, ?r] .\n"
        "[?x, ?q, ?y] :- [?p, rdfs:subPropertyOf, ?q], [?x, ?p, ?y] .\n"
        "[?x, rdf:type, ?d] :- [?c, rdfs:subClassOf, ?d], [?x, rdf:type, ?c] .\n"
        "[?c, rdfs:subClassOf, ?e] :- [?c, rdfs:subClassOf, ?d], [?d, rdfs:subClassOf, ?e] .\n";
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    const Clock::time_point importStart = Clock::now();
    if (!importText(*dataStore, rules.data(), rules.size(), 0, SCHEDULE_FOR_ADDITION, false, prefixes, factory, output, errors, processed, changed) ||
        !importFiles(*dataStore, { dataFile }, 0, false, SCHEDULE_FOR_ADDITION, false, prefixes, factory, output, errors, processed, changed))
        fail("import failed: " + errors.str());
    std::printf("import: %.3f s\n\n", secondsSince(importStart));
    const double seconds = materialize(*dataStore);
    const Counts counts = count(*dataStore);
    if (expectedHolding != 0 && counts.m_holding != expectedHolding)
        fail(std::to_string(counts.m_holding) + " facts hold, expected " + std::to_string(expectedHolding));
    std::printf("| Case | explicit | derived | first materialisation s | derived facts/s |\n|---|---|---|---|---|\n");
    printRow(dataFile.substr(dataFile.find_last_of('/') + 1), counts.m_explicit, counts.m_holding - counts.m_explicit, seconds);
    std::printf("\n| Case | 1 %% of the explicit facts | facts lost | deletion s | re-addition s |\n|---|---|---|---|---|\n");
    runIncremental("RDFS", *dataStore, seconds);
}

// ---- LUBM

void runLUBM(const std::string& dataFile, const std::string& ruleFile, uint64_t expectedDerived) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
    dataStore->initialize(0, 0);
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    const Clock::time_point importStart = Clock::now();
    if (!importFiles(*dataStore, { ruleFile, dataFile }, 0, false, SCHEDULE_FOR_ADDITION, false, prefixes, factory, output, errors, processed, changed))
        fail("import failed: " + errors.str());
    std::printf("import: %.3f s\n\n", secondsSince(importStart));
    const double seconds = materialize(*dataStore);
    const Counts counts = count(*dataStore);
    const uint64_t derived = counts.m_holding - counts.m_explicit;
    if (expectedDerived != 0 && derived != expectedDerived)
        fail(std::to_string(derived) + " derived facts, expected " + std::to_string(expectedDerived));
    std::printf("| Case | explicit | derived | first materialisation s | derived facts/s |\n|---|---|---|---|---|\n");
    printRow(dataFile.substr(dataFile.find_last_of('/') + 1), counts.m_explicit, derived, seconds);
    std::printf("\n| Case | 1 %% of the explicit facts | facts lost | deletion s | re-addition s |\n|---|---|---|---|---|\n");
    runIncremental("LUBM", *dataStore, seconds);
}

}

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        // An optional last word names the rules of a closure.
        bool transitive = false;
        bool ruleWord = false;
        if (arguments.size() >= 4 && arguments[0] == "tc" && (arguments.back() == "linear" || arguments.back() == "transitive")) {
            transitive = arguments.back() == "transitive";
            ruleWord = true;
        }
        const size_t closureArguments = arguments.size() - (ruleWord ? 1 : 0);
        const std::string suffix = transitive ? ", transitive" : "";
        if (closureArguments == 3 && arguments[0] == "tc" && arguments[1] == "chain") {
            const uint64_t numberOfNodes = std::stoull(arguments[2]);
            std::vector<std::pair<uint64_t, uint64_t>> edges;
            for (uint64_t node = 0; node + 1 < numberOfNodes; ++node)
                edges.emplace_back(node, node + 1);
            runTransitiveClosure("chain " + arguments[2] + suffix, numberOfNodes, edges, transitive);
        }
        else if (closureArguments == 5 && arguments[0] == "tc" && arguments[1] == "rand") {
            const uint64_t numberOfNodes = std::stoull(arguments[2]);
            const uint64_t numberOfEdges = std::stoull(arguments[3]);
            SplitMix64 random(std::stoull(arguments[4]));
            std::vector<std::pair<uint64_t, uint64_t>> edges;
            // A set, not an N x N bitmap: the peak memory is the store's.
            std::unordered_set<uint64_t> present;
            while (edges.size() < numberOfEdges) {
                const uint64_t from = random.rand(numberOfNodes);
                const uint64_t to = random.rand(numberOfNodes);
                if (from == to || !present.insert(from * numberOfNodes + to).second)
                    continue;
                edges.emplace_back(from, to);
            }
            runTransitiveClosure("rand " + arguments[2] + " " + arguments[3] + " " + arguments[4] + suffix, numberOfNodes, edges, transitive);
        }
        else if ((arguments.size() == 2 || arguments.size() == 3) && arguments[0] == "rdfs")
            runRDFS(arguments[1], arguments.size() == 3 ? std::stoull(arguments[2]) : 0);
        else if ((arguments.size() == 3 || arguments.size() == 4) && arguments[0] == "lubm")
            runLUBM(arguments[1], arguments[2], arguments.size() == 4 ? std::stoull(arguments[3]) : 0);
        else {
            std::cerr << "Usage: bench_reasoning tc chain <N> [linear | transitive] | tc rand <N> <M> <seed> [linear | transitive] | rdfs <data file> [<expected holding facts>] | lubm <data file> <rule file> [<expected derived facts>]" << std::endl;
            return 2;
        }
    }
    catch (const RDFStoreException& exception) {
        // The benchmark's one boundary: report and fail.
        std::cerr << exception;
        return 1;
    }
    return 0;
}
