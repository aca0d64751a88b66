// Speed of compiled query plans.
//
// Generated cases: a deterministic social graph (people who know others,
// with ages, employers and some nicknames) in a "seq" store; joins of
// several shapes (a star, two- and three-hop paths, a triangle), an
// OPTIONAL, a UNION, a FILTER and a MINUS, each compiled left-deep and
// bushy, with and without distinct nodes. Every case checks its number of
// answers (and, where one is defined, the sum of multiplicities) against a
// count computed directly from the generated edges.
//
// LUBM cases: the fourteen queries of the Lehigh University Benchmark over
// LUBM(1) as generated and over LUBM(1) materialised, read from data/lubm;
// the materialised answer counts are checked against the published ones.
//
// Long queries: chains, stars, UNIONs and OPTIONALs of 1,000, 3,000 and
// 10,000 triple patterns over a cycle of 1,000 triples, whose planning time
// and plan charge (querying/CompilationMemory.h) must grow in proportion
// to the patterns; each checks its number of answers.
//
// Times are the best of several runs, compilation included; the program
// prints a table and fails when a check fails. Nothing here is a test.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/InputOutput.h"
#include "formats/sources/InputSource.h"
#include "formats/turtle/TurtleParser.h"
#include "dictionary/Dictionary.h"
#include "logic/Logic.h"
#include "querying/CompiledQuery.h"
#include "querying/QueryIterator.h"
#include "querying/TermArray.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "util/File.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

// Both loaders below glue this to local names, and the query texts declare it as the empty prefix,
// so :p7 in a query and NS + "p7" in the data are the same IRI. If the two drifted apart, the
// queries would match nothing.
const char* const NS = "http://bench.example/";

// ---- Loading

class StoreLoader : public InputConsumer {

public:

    // Keeps references to the store and its triple table, so the store must outlive the loader.
    // The parentheses in m_buffer(3, 0) make three zeroed slots, one each for subject, predicate
    // and object; braces would make a two-element list.
    explicit StoreLoader(DataStore& dataStore) : m_dataStore(dataStore), m_table(dataStore.getTupleTable("internal$rdf")), m_buffer(3, 0), m_argumentIndexes{ 0, 1, 2 } { }

    // Prints and counts the error, then returns normally instead of throwing. loadFile later turns
    // a non-zero count into its false result.
    void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
        std::fprintf(stderr, "Line %llu, column %llu: %s\n", static_cast<unsigned long long>(line), static_cast<unsigned long long>(column), errorDescription);
        ++m_numberOfErrors;
    }

    // Called by the parser through loadFile, and directly by loadGraph and runLongQueryCases,
    // which pass 0 for the unused line and column. The one buffer is overwritten for each triple,
    // so a loader serves one thread at a time.
    void consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
        m_buffer[0] = resolve(subject);
        m_buffer[1] = resolve(predicate);
        m_buffer[2] = resolve(object);
        m_table.addTuple(m_buffer, m_argumentIndexes, 0, 0x0600);
    }

    size_t m_numberOfErrors = 0;

private:

    ResourceID resolve(const ResourceText& resource) {
        return m_dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resource.m_resourceType, resource.m_lexicalForm, resource.m_datatypeIRI);
    }

    DataStore& m_dataStore;
    TupleTable& m_table;
    std::vector<ResourceID> m_buffer;
    const std::vector<uint32_t> m_argumentIndexes;

};

std::unique_ptr<DataStore> newStore() {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", true);
    dataStore->initialize(0, 0);
    return dataStore;
}

// Returns false when the parser reported errors, but the triples added by then stay in the store.
// The three flags are only there because parse() fills them in; nothing reads them here.
bool loadFile(DataStore& dataStore, const std::string& fileName) {
    File file;
    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
    const std::unique_ptr<InputSource> source = createInputSource(file);
    Prefixes prefixes;
    TurtleParser parser(prefixes);
    StoreLoader loader(dataStore);
    bool usesTurtleSyntax;
    bool usesGraphs;
    bool usesQuads;
    parser.parse(*source, loader, usesTurtleSyntax, usesGraphs, usesQuads);
    // Has to come after the last triple and before the first query is compiled, so that the
    // statistics describe the loaded data; loadGraph and runLongQueryCases keep the same order.
    dataStore.updateStatistics();
    return loader.m_numberOfErrors == 0;
}

// ---- Running

struct Outcome {
    // Time of the fastest run, from the start of compilation to the end of the enumeration.
    double milliseconds;
    // Rows that the root iterator returned, each counted once whatever its multiplicity.
    size_t answers;
    // Sum of the rows' multiplicities: two rows with multiplicities 1 and 3 give 2 answers and a
    // sum of 4.
    size_t multiplicities;
};

// Parses the text once, outside the timed part, then compiles and fully enumerates a new plan in
// each repetition. At least one repetition is needed, or the placeholder time of 1e300 is
// returned; main sees to that.
Outcome runQuery(DataStore& dataStore, const std::string& text, bool bushy, bool distinct, int repetitions) {
    Prefixes prefixes(Prefixes::StandardPrefixesTag{});
    const SmartPointer<const _Query> query = parseSPARQLQuery(prefixes, text.data(), text.size());
    const QueryOptions options{ .m_bushy = bushy, .m_distinctThroughout = distinct };
    Outcome best{ 1e300, 0, 0 };
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const auto start = std::chrono::steady_clock::now();
        // Declared before the plan, so that at the end of each repetition the plan is destroyed
        // first and the term array it was compiled with second.
        TermArray termArray;
        std::unique_ptr<TupleIterator> root = compileParsedQuery(dataStore, query, termArray, options);
        size_t answers = 0;
        size_t multiplicities = 0;
        // open() moves to the first row and advance() to the next; both return the multiplicity of
        // the row reached, and 0 means that there are no more rows.
        for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance()) {
            ++answers;
            multiplicities += multiplicity;
        }
        // Read while the plan and the term array still exist, so tearing them down is not part of
        // the time.
        const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The counts are replaced together with the time, so an Outcome always describes one
        // single run.
        if (milliseconds < best.milliseconds)
            best = Outcome{ milliseconds, answers, multiplicities };
    }
    return best;
}

// Goes from false to true and never back. The cases carry on after a failed check, and main turns
// the flag into the exit code once the tables are printed.
bool g_failed = false;

// Each run of dashes is two longer than its column's width, for the spaces beside the bars: 38
// characters of case name need 40 dashes. runCase and runLubmCases print rows with these same
// widths, so a change belongs in all three.
void printHeader() {
    std::printf("| %-38s | %-9s | %-8s | %10s | %10s | %12s | %s\n", "Case", "Plan", "Distinct", "ms", "Answers", "Sum of mult.", "Check");
    std::printf("|%s|%s|%s|%s|%s|%s|%s\n", std::string(40, '-').c_str(), std::string(11, '-').c_str(), std::string(10, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(), std::string(14, '-').c_str(), "-------");
}

// expectedAnswers SIZE_MAX: nothing to check; expectedSum 0: the sum is not checked.
void runCase(DataStore& dataStore, const std::string& name, const std::string& text, size_t expectedAnswers, size_t expectedSum, int repetitions) {
    // Runs the query under all four combinations of plan shape and distinct nodes, and prints one
    // row for each.
    for (bool bushy : { false, true })
        for (bool distinct : { false, true }) {
            Outcome outcome;
            // An exception costs only this combination: it gets a row of its own and fails the
            // program, and the remaining combinations still run.
            try {
                outcome = runQuery(dataStore, text, bushy, distinct, repetitions);
            }
            catch (const RDFStoreException& exception) {
                std::printf("| %-38s | %-9s | %-8s | failed: %s\n", name.c_str(), bushy ? "bushy" : "left-deep", distinct ? "on" : "off", exception.getMessage().c_str());
                g_failed = true;
                continue;
            }
            const char* check = "-";
            // Without distinct nodes every derivation is an answer of its own.
            const size_t expectedRows = distinct ? expectedAnswers : expectedSum;
            // For the two-hop path, distinct off expects 1,280,000 rows, while distinct on expects
            // one row per pair, with multiplicities that still add up to 1,280,000. When the
            // expected number of rows is 0, the row shows "-" and nothing is compared.
            if (expectedAnswers != SIZE_MAX && expectedRows != 0) {
                const bool passed = outcome.answers == expectedRows && (expectedSum == 0 || outcome.multiplicities == expectedSum);
                check = passed ? "ok" : "WRONG";
                g_failed = g_failed || !passed;
            }
            std::printf("| %-38s | %-9s | %-8s | %10.2f | %10zu | %12zu | %s\n", name.c_str(), bushy ? "bushy" : "left-deep", distinct ? "on" : "off", outcome.milliseconds, outcome.answers, outcome.multiplicities, check);
        }
}

// ---- The generated graph

class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) { }
    // The multiplication wraps modulo 2^64, and the shift keeps the upper 31 bits, so results lie
    // below both bound and 2^31. The bound must not be 0. The same seed yields the same sequence,
    // which keeps the graph equal from run to run.
    uint64_t next(uint64_t bound) {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return (m_state >> 33) % bound;
    }
private:
    uint64_t m_state;
};

// The vectors are all indexed by the person's number, which is also the number in the person's
// IRI.
struct Graph {
    size_t numberOfPeople = 0;
    std::vector<std::vector<uint32_t>> knows;   // distinct targets per person
    std::vector<uint32_t> age;
    std::vector<uint32_t> employer;
    std::vector<bool> hasNick;
};

// Needs edgesPerPerson below numberOfPeople: a person has at most numberOfPeople - 1 distinct
// targets, and the inner loop would never end otherwise. The order of the random draws is part of
// the result, so adding or moving one changes the whole graph.
Graph generateGraph(size_t numberOfPeople, size_t edgesPerPerson, uint64_t seed) {
    Graph graph;
    graph.numberOfPeople = numberOfPeople;
    graph.knows.resize(numberOfPeople);
    Random random(seed);
    for (size_t person = 0; person < numberOfPeople; ++person) {
        // The set drops repeated targets, so the loop runs until there are enough distinct ones,
        // and it hands them over in ascending order.
        std::set<uint32_t> targets;
        while (targets.size() < edgesPerPerson) {
            // Mostly near neighbours, so that paths close into triangles.
            const uint64_t offset = random.next(4) == 0 ? random.next(numberOfPeople) : 1 + random.next(20);
            // Wraps around at the end of the range: with 20,000 people, person 19,995 and offset
            // 10 give target 5.
            const uint32_t target = static_cast<uint32_t>((person + offset) % numberOfPeople);
            // An offset of 0 from the wide draw would make people know themselves. Without such
            // edges, the three corners of every counted triangle are different people.
            if (target != person)
                targets.insert(target);
        }
        graph.knows[person].assign(targets.begin(), targets.end());
        // Ages run from 18 to 67, so the age 30 that the star query asks for lies within the
        // range.
        graph.age.push_back(static_cast<uint32_t>(18 + random.next(50)));
        graph.employer.push_back(static_cast<uint32_t>(random.next(100)));
        graph.hasNick.push_back(random.next(3) == 0);
    }
    return graph;
}

void loadGraph(DataStore& dataStore, const Graph& graph) {
    StoreLoader loader(dataStore);
    auto iri = [](const std::string& text) { return ResourceText(IRI_REFERENCE, text); };
    const ResourceText knows = iri(std::string(NS) + "knows");
    const ResourceText age = iri(std::string(NS) + "age");
    const ResourceText worksFor = iri(std::string(NS) + "worksFor");
    const ResourceText nick = iri(std::string(NS) + "nick");
    const ResourceText type = iri(RDF_TYPE);
    const ResourceText personClass = iri(std::string(NS) + "Person");
    for (size_t index = 0; index < graph.numberOfPeople; ++index) {
        const ResourceText subject = iri(std::string(NS) + "p" + std::to_string(index));
        loader.consumeTriple(0, 0, subject, type, personClass);
        // The datatype matters: a bare 30 in SPARQL is an xsd:integer literal, and the star query
        // finds these ages only as such.
        loader.consumeTriple(0, 0, subject, age, ResourceText(LITERAL, std::to_string(graph.age[index]), XSD_INTEGER));
        loader.consumeTriple(0, 0, subject, worksFor, iri(std::string(NS) + "c" + std::to_string(graph.employer[index])));
        if (graph.hasNick[index])
            loader.consumeTriple(0, 0, subject, nick, ResourceText(LITERAL, "n" + std::to_string(index), XSD_STRING));
        for (uint32_t target : graph.knows[index])
            loader.consumeTriple(0, 0, subject, knows, iri(std::string(NS) + "p" + std::to_string(target)));
    }
    dataStore.updateStatistics();
}

// The expected counts come from the Graph alone and never from the store, so a mistake in loading
// or querying cannot hide in them.
void runGeneratedCases(int repetitions) {
    const size_t numberOfPeople = 20000;
    const Graph graph = generateGraph(numberOfPeople, 8, 20240601);
    std::unique_ptr<DataStore> dataStore = newStore();
    const auto start = std::chrono::steady_clock::now();
    loadGraph(*dataStore, graph);
    // The first free index less one is the number of triples, provided that indexes start at 1 and
    // none is skipped.
    std::printf("Generated graph: %zu people, %llu triples, loaded in %.0f ms\n\n", numberOfPeople, static_cast<unsigned long long>(dataStore->getTupleTable("internal$rdf").getFirstFreeTupleIndex() - 1),
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The expected counts, straight from the edges.
    std::vector<std::unordered_set<uint32_t>> knowsSets(numberOfPeople);
    for (size_t x = 0; x < numberOfPeople; ++x)
        knowsSets[x].insert(graph.knows[x].begin(), graph.knows[x].end());
    size_t pathDerivations = 0;
    std::set<std::pair<uint32_t, uint32_t>> pathPairs;
    size_t triangles = 0;
    size_t sameEmployerPairs = 0;
    size_t olderTargets = 0;
    for (size_t x = 0; x < numberOfPeople; ++x)
        for (uint32_t y : graph.knows[x]) {
            // Counts every (x, y, z), whereas pathPairs keeps each (x, z) once. Everyone knows 8
            // people, so this reaches 20,000 * 8 * 8 = 1,280,000. A path back to its start, with z
            // equal to x, counts too, since the query does not exclude it.
            pathDerivations += graph.knows[y].size();
            for (uint32_t z : graph.knows[y]) {
                pathPairs.emplace(static_cast<uint32_t>(x), z);
                // A directed cycle of three people is counted three times, once from each corner,
                // just as the query returns it with three different bindings of ?x.
                if (knowsSets[z].count(static_cast<uint32_t>(x)) != 0)
                    ++triangles;
            }
            // One row per edge is right because each person has exactly one employer, so ?c can be
            // bound in only one way.
            if (graph.employer[x] == graph.employer[y])
                ++sameEmployerPairs;
            if (graph.age[y] > graph.age[x])
                ++olderTargets;
        }
    size_t nickAnswers = 0;
    size_t people30 = 0;
    size_t withoutNickKnowers = 0;
    for (size_t x = 0; x < numberOfPeople; ++x) {
        // OPTIONAL keeps people without a nickname, and nobody has more than one, so each person
        // gives exactly one row.
        nickAnswers += 1;
        if (graph.age[x] == 30)
            people30 += graph.knows[x].size();
        bool knowsNick = false;
        for (uint32_t y : graph.knows[x])
            knowsNick = knowsNick || graph.hasNick[y];
        // Serves both the NOT EXISTS and the MINUS case. The two agree here because the inner
        // pattern shares ?x with the outer one.
        if (!knowsNick)
            ++withoutNickKnowers;
    }
    size_t people30Distinct = 0;
    for (size_t x = 0; x < numberOfPeople; ++x)
        people30Distinct += graph.age[x] == 30 ? 1 : 0;
    const std::string prefix = std::string("PREFIX : <") + NS + "> ";
    printHeader();
    // ?y is not selected, so a person aged 30 is 8 equal rows without distinct nodes and one row
    // of multiplicity 8 with them; hence the two different expected counts.
    runCase(*dataStore, "star: age 30, knows someone", prefix + "SELECT ?x WHERE { ?x a :Person . ?x :age 30 . ?x :knows ?y }", people30Distinct, people30, repetitions);
    runCase(*dataStore, "path of two hops", prefix + "SELECT ?x ?z WHERE { ?x :knows ?y . ?y :knows ?z }", pathPairs.size(), pathDerivations, repetitions);
    runCase(*dataStore, "triangle", prefix + "SELECT ?x ?y ?z WHERE { ?x :knows ?y . ?y :knows ?z . ?z :knows ?x }", triangles, triangles, repetitions);
    runCase(*dataStore, "colleagues who know each other", prefix + "SELECT ?x ?y WHERE { ?x :knows ?y . ?x :worksFor ?c . ?y :worksFor ?c }", sameEmployerPairs, sameEmployerPairs, repetitions);
    runCase(*dataStore, "filter: knows someone older", prefix + "SELECT ?x ?y WHERE { ?x :knows ?y . ?x :age ?a . ?y :age ?b FILTER (?b > ?a) }", olderTargets, olderTargets, repetitions);
    runCase(*dataStore, "optional nickname", prefix + "SELECT ?x ?n WHERE { ?x a :Person OPTIONAL { ?x :nick ?n } }", nickAnswers, nickAnswers, repetitions);
    runCase(*dataStore, "not exists: knows no one with a nick", prefix + "SELECT ?x WHERE { ?x a :Person FILTER NOT EXISTS { ?x :knows ?y . ?y :nick ?n } }", withoutNickKnowers, withoutNickKnowers, repetitions);
    // Nine rows per person: 8 people known and 1 employer. The branches cannot overlap, as people
    // and employers have different IRIs.
    runCase(*dataStore, "union of relations", prefix + "SELECT ?x ?o WHERE { { ?x :knows ?o } UNION { ?x :worksFor ?o } }", numberOfPeople * 9, numberOfPeople * 9, repetitions);
    runCase(*dataStore, "minus: knows only the nickless", prefix + "SELECT ?x WHERE { ?x a :Person MINUS { ?x :knows ?y . ?y :nick ?n } }", withoutNickKnowers, withoutNickKnowers, repetitions);
    std::printf("\n");
}

// ---- Long queries

std::string numbered(const char* prefix, size_t index) {
    return prefix + std::to_string(index);
}

void runLongQueryCases(int repetitions) {
    // A cycle of 1,000 :p triples, and one :q triple of a subject of its own.
    std::unique_ptr<DataStore> dataStore = newStore();
    StoreLoader loader(*dataStore);
    auto iri = [](const std::string& localName) { return ResourceText(IRI_REFERENCE, NS + localName); };
    const size_t cycleLength = 1000;
    // The modulo closes the cycle: s999 points to s0. Each node thus has exactly one :p successor,
    // and a chain longer than the cycle just goes round again.
    for (size_t index = 0; index < cycleLength; ++index)
        loader.consumeTriple(0, 0, iri(numbered("s", index)), iri("p"), iri(numbered("s", (index + 1) % cycleLength)));
    // This subject lies outside the cycle. It gives each UNION branch exactly one match, and it is
    // the 1,001st subject that the star finds through its variable predicates.
    loader.consumeTriple(0, 0, iri("q0"), iri("q"), iri("q0"));
    dataStore->updateStatistics();
    // text(n) writes a query of n triple patterns without the PREFIX line, and answers(n) gives
    // its expected count. Both are plain function pointers, so the lambdas in the table must not
    // capture anything.
    struct Shape {
        const char* name;
        std::string (*text)(size_t);
        size_t (*answers)(size_t);
    };
    static const Shape shapes[] = {
        { "chain", [](size_t n) {
            // n patterns link n + 1 variables; for n = 2 the body is ?x0 :p ?x1 . ?x1 :p ?x2 .
            // Fixing ?x0 fixes all the others, so there is one answer per node of the cycle,
            // whatever n is.
            std::string text = "SELECT * WHERE {";
            for (size_t index = 0; index < n; ++index)
                text += " " + numbered("?x", index) + " :p " + numbered("?x", index + 1) + " .";
            return text + " }";
        }, [](size_t) { return size_t(1000); } },
        { "star", [](size_t n) {
            std::string text = "SELECT * WHERE {";
            for (size_t index = 0; index < n; ++index)
                text += " ?x " + numbered("?p", index) + " " + numbered("?o", index) + " .";
            return text + " }";
        }, [](size_t) { return size_t(1001); } },
        { "union", [](size_t n) {
            // The first branch is written ahead of the loop, which therefore starts at 1 to reach
            // n branches in all. The optional shape counts its leading pattern in the same way.
            std::string text = "SELECT * WHERE { { ?x :q ?o0 }";
            for (size_t index = 1; index < n; ++index)
                text += " UNION { ?x :q " + numbered("?o", index) + " }";
            return text + " }";
        }, [](size_t n) { return n; } },
        { "optional", [](size_t n) {
            std::string text = "SELECT * WHERE { ?x :p ?y";
            for (size_t index = 1; index < n; ++index)
                text += " OPTIONAL { ?x :p " + numbered("?o", index) + " }";
            return text + " }";
        }, [](size_t) { return size_t(1000); } }
    };
    std::printf("Long queries over a cycle of %zu triples: planning time and what the plan keeps charged\n\n", cycleLength);
    std::printf("| %-8s | %8s | %11s | %12s | %10s | %s\n", "Shape", "Patterns", "Planning ms", "Plan charge", "Answers", "Check");
    std::printf("|%s|%s|%s|%s|%s|%s\n", std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(13, '-').c_str(), std::string(14, '-').c_str(), std::string(12, '-').c_str(), "-------");
    const std::string prefix = std::string("PREFIX : <") + NS + "> ";
    for (const Shape& shape : shapes)
        for (const size_t numberOfPatterns : { 1000, 3000, 10000 }) {
            const std::string text = prefix + shape.text(numberOfPatterns);
            Prefixes prefixes(Prefixes::StandardPrefixesTag{});
            const SmartPointer<const _Query> query = parseSPARQLQuery(prefixes, text.data(), text.size());
            double bestMilliseconds = 1e300;
            std::unique_ptr<TupleIterator> root;
            TermArray termArray;
            for (int repetition = 0; repetition < repetitions; ++repetition) {
                // Drops the previous plan before the term array it was compiled with is replaced,
                // and does both before the clock starts.
                root.reset();
                termArray = TermArray();
                const auto start = std::chrono::steady_clock::now();
                root = compileParsedQuery(*dataStore, query, termArray, QueryOptions());
                bestMilliseconds = std::min(bestMilliseconds, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            size_t answers = 0;
            // Only the plan of the last repetition is run, and outside the planning time. Adding
            // multiplicities rather than rows gives the same total whether or not the plan merges
            // equal rows.
            for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance())
                answers += multiplicity;
            const bool passed = answers == shape.answers(numberOfPatterns);
            g_failed = g_failed || !passed;
            // The cast is unchecked, so it relies on the root of a compiled plan being a
            // QueryIterator<false>. The charge is read while the plan is still alive, and is
            // printed in units of 1,000,000 bytes.
            const uint64_t planCharge = static_cast<const QueryIterator<false>&>(*root).getPlanChargedBytes();
            std::printf("| %-8s | %8zu | %11.2f | %10.1f MB | %10zu | %s\n", shape.name, numberOfPatterns, bestMilliseconds, static_cast<double>(planCharge) / 1e6, answers, passed ? "ok" : "WRONG");
        }
    std::printf("\n");
}

// ---- LUBM

void runLubmCases(const std::string& dataFile, const size_t* expectedCounts, int repetitions) {
    std::unique_ptr<DataStore> dataStore = newStore();
    const auto start = std::chrono::steady_clock::now();
    // A file with errors gets no table and fails the program, but the caller still goes on to its
    // next data set.
    if (!loadFile(*dataStore, dataFile)) {
        g_failed = true;
        return;
    }
    std::printf("%s: %llu triples, loaded in %.0f ms\n\n", dataFile.c_str(), static_cast<unsigned long long>(dataStore->getTupleTable("internal$rdf").getFirstFreeTupleIndex() - 1),
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    printHeader();
    const std::string directory = std::string(ZARVO_DATA_DIR) + "/lubm/";
    for (size_t number = 1; number <= 14; ++number) {
        // Query numbers are padded to two digits: lubm-q01.sparql up to lubm-q14.sparql.
        const std::string fileName = directory + "lubm-q" + (number < 10 ? "0" : "") + std::to_string(number) + ".sparql";
        std::ifstream input(fileName);
        // The extra parentheses around the first argument keep this from being read as the
        // declaration of a function.
        const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        // The published counts are of distinct answers; the sums are not known.
        const size_t expected = expectedCounts == nullptr ? SIZE_MAX : expectedCounts[number - 1];
        for (bool bushy : { false, true }) {
            // Distinct nodes stay on, since the expected counts are of distinct answers. Unlike in
            // runCase, an exception is not caught here: it reaches main and ends the program.
            const Outcome outcome = runQuery(*dataStore, text, bushy, true, repetitions);
            const char* check = expected == SIZE_MAX ? "-" : outcome.answers == expected ? "ok" : "WRONG";
            g_failed = g_failed || (expected != SIZE_MAX && outcome.answers != expected);
            std::printf("| %-38s | %-9s | %-8s | %10.2f | %10zu | %12zu | %s\n", ("LUBM q" + std::to_string(number)).c_str(), bushy ? "bushy" : "left-deep", "on", outcome.milliseconds, outcome.answers, outcome.multiplicities, check);
        }
    }
    std::printf("\n");
}

}

int main(int argc, char** argv) {
    // atoi returns 0 for text that is not a number, and max lifts that and negative values to 1,
    // the least that runQuery can work with.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        runGeneratedCases(repetitions);
        runLongQueryCases(repetitions);
        const std::string directory = std::string(ZARVO_DATA_DIR) + "/lubm/";
        // Missing data only skips the LUBM cases and does not count as a failure. This looks for
        // the first of the two files only.
        if (std::ifstream(directory + "lubm1.nt.gz").good()) {
            // In query order, so the first entry belongs to q1 and the sixth, 7790, to q6. They
            // hold for the materialised data alone; the data as generated is run with nullptr and
            // therefore unchecked.
            static const size_t materialisedCounts[] = { 4, 0, 6, 34, 719, 7790, 67, 7790, 208, 4, 224, 15, 1, 5916 };
            runLubmCases(directory + "lubm1.nt.gz", nullptr, repetitions);
            runLubmCases(directory + "lubm1-materialised.nt.gz", materialisedCounts, repetitions);
        }
        else
            std::printf("The LUBM data is not in %s; its cases are skipped.\n", directory.c_str());
    }
    catch (const RDFStoreException& exception) {
        std::fprintf(stderr, "%s\n", exception.getMessage().c_str());
        return 1;
    }
    if (g_failed) {
        std::fprintf(stderr, "A check failed.\n");
        return 1;
    }
    return 0;
}
