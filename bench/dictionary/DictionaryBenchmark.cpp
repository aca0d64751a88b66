// Interning speed of the dictionary.
//
// Sequential cases: one thread interns a million fixed, generated IRIs, and
// a million xsd:string literals, into a sequential dictionary whose tables
// start small or are sized for the keys, and the same strings into a plain
// open-addressing hash map (linear probing, FNV-1a, strings copied into an
// arena, doubling at a load of 0.7), first as new keys and then again as
// keys already present. Parallel cases: 1, 2 and 4 threads intern the IRIs
// into a parallel dictionary, each thread with its usage context, taking
// the keys in interleaved shares and looking up a tenth of the others'.
// Every case checks its answer (the number of distinct resources) and
// prints a table; nothing here is a test.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dictionary/Dictionary.h"
#include "util/MemoryManager.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

const size_t NUMBER_OF_KEYS = 1000000;

// IRIs in about a thousand namespaces, as the instance data of a few
// universities would have them.
std::vector<std::string> makeIRIs() {
    std::vector<std::string> iris;
    iris.reserve(NUMBER_OF_KEYS);
    for (size_t number = 0; number < NUMBER_OF_KEYS; ++number)
        iris.push_back("http://www.Department" + std::to_string(number % 997) + ".University" + std::to_string(number % 13) + ".edu/" +
            (number % 3 == 0 ? "GraduateStudent" : number % 3 == 1 ? "Publication" : "Course") + std::to_string(number));
    return iris;
}

std::vector<std::string> makeLiterals() {
    std::vector<std::string> literals;
    literals.reserve(NUMBER_OF_KEYS);
    for (size_t number = 0; number < NUMBER_OF_KEYS; ++number)
        literals.push_back("Name of entity " + std::to_string(number * 7919 % 1000003) + " in the data");
    return literals;
}

// The plain map of the comparison: offsets into an arena of length-prefixed
// strings, and a parallel array of hashes.
class OpenAddressingMap {

public:

    OpenAddressingMap() : m_slots(32768), m_mask(32767), m_count(0) {
        m_arena.reserve(64 << 20);
        m_arena.push_back(0);
    }

    // Returns the key's ID (1, 2, ... in insertion order), adding it when new.
    uint64_t intern(std::string_view key) {
        if (m_count + 1 > m_slots.size() * 7 / 10)
            grow();
        const uint64_t hash = hashOf(key);
        for (uint64_t index = hash & m_mask;; index = (index + 1) & m_mask) {
            Slot& slot = m_slots[index];
            if (slot.offset == 0) {
                slot.hash = hash;
                slot.offset = m_arena.size();
                slot.id = ++m_count;
                const uint32_t length = static_cast<uint32_t>(key.size());
                m_arena.insert(m_arena.end(), reinterpret_cast<const char*>(&length), reinterpret_cast<const char*>(&length) + sizeof(length));
                m_arena.insert(m_arena.end(), key.begin(), key.end());
                return slot.id;
            }
            if (slot.hash == hash && keyAt(slot.offset) == key)
                return slot.id;
        }
    }

    uint64_t size() const { return m_count; }

private:

    struct Slot {
        uint64_t hash = 0;
        uint64_t offset = 0;
        uint64_t id = 0;
    };

    static uint64_t hashOf(std::string_view key) {
        uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char character : key) {
            hash ^= static_cast<uint8_t>(character);
            hash *= 0x100000001b3ULL;
        }
        return hash;
    }

    std::string_view keyAt(uint64_t offset) const {
        uint32_t length;
        std::memcpy(&length, m_arena.data() + offset, sizeof(length));
        return std::string_view(m_arena.data() + offset + sizeof(length), length);
    }

    void grow() {
        std::vector<Slot> slots(m_slots.size() * 2);
        const uint64_t mask = slots.size() - 1;
        for (const Slot& slot : m_slots) {
            if (slot.offset == 0)
                continue;
            uint64_t index = slot.hash & mask;
            while (slots[index].offset != 0)
                index = (index + 1) & mask;
            slots[index] = slot;
        }
        m_slots.swap(slots);
        m_mask = mask;
    }

    std::vector<Slot> m_slots;
    uint64_t m_mask;
    uint64_t m_count;
    std::vector<char> m_arena;

};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Row {
    std::string name;
    uint64_t operations;
    double seconds;
    double baselineSeconds;     // 0: no baseline
};

std::vector<Row> g_rows;
bool g_failed = false;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "Check failed: %s\n", what);
        g_failed = true;
    }
}

std::unique_ptr<Dictionary> newDictionary(MemoryManager& memoryManager, bool parallel, size_t capacity = 0) {
    std::unique_ptr<Dictionary> dictionary(new Dictionary(memoryManager, parallel));
    dictionary->initialize(capacity);
    return dictionary;
}

void runSingleThreadCases(const std::vector<std::string>& keys, ResourceType resourceType, const std::string& datatypeIRI, const char* name, size_t capacity) {
    MemoryManager memoryManager(static_cast<uint64_t>(8) << 30);
    std::unique_ptr<Dictionary> dictionary = newDictionary(memoryManager, false, capacity);
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    OpenAddressingMap map;

    auto start = std::chrono::steady_clock::now();
    for (const std::string& key : keys)
        map.intern(key);
    const double mapInsert = secondsSince(start);
    start = std::chrono::steady_clock::now();
    uint64_t mapSum = 0;
    for (const std::string& key : keys)
        mapSum += map.intern(key);
    const double mapHit = secondsSince(start);

    start = std::chrono::steady_clock::now();
    for (const std::string& key : keys)
        dictionary->resolveResource(threadContext, nullptr, resourceType, key, datatypeIRI);
    const double dictionaryInsert = secondsSince(start);
    start = std::chrono::steady_clock::now();
    uint64_t dictionarySum = 0;
    for (const std::string& key : keys)
        dictionarySum += dictionary->resolveResource(threadContext, nullptr, resourceType, key, datatypeIRI);
    const double dictionaryHit = secondsSince(start);

    check(map.size() == keys.size(), "every key is new in the map");
    check(dictionary->getNextResourceID() == 5 + keys.size(), "every key is a new resource");
    // IDs 1, 2, ... in the map; 5, 6, ... in the dictionary.
    check(dictionarySum == mapSum + 4 * keys.size(), "the second pass finds the first pass's IDs");
    g_rows.push_back({ std::string(name) + ", new", keys.size(), dictionaryInsert, mapInsert });
    g_rows.push_back({ std::string(name) + ", present", keys.size(), dictionaryHit, mapHit });
}

void runParallelCase(const std::vector<std::string>& keys, double& oneThreadSeconds, unsigned numberOfThreads) {
    MemoryManager memoryManager(static_cast<uint64_t>(8) << 30);
    std::unique_ptr<Dictionary> dictionary = newDictionary(memoryManager, true);
    dictionary->setNumberOfThreads(numberOfThreads);
    std::vector<std::thread> threads;
    std::vector<uint64_t> found(numberOfThreads, 0);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned thread = 0; thread < numberOfThreads; ++thread)
        threads.emplace_back([&, thread] {
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            DictionaryUsageContext usageContext;
            for (size_t index = thread; index < keys.size(); index += numberOfThreads) {
                dictionary->resolveResource(threadContext, &usageContext, IRI_REFERENCE, keys[index], std::string());
                // Every tenth key is also looked up by a thread that did not
                // make it, as importers meet the terms of other files.
                const size_t other = (index + 1) % keys.size();
                if (other % 10 == 0)
                    found[thread] += dictionary->tryResolveResource(threadContext, IRI_REFERENCE, keys[other], std::string()) != INVALID_RESOURCE_ID ? 1 : 0;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = secondsSince(start);
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    uint64_t distinct = 0;
    for (size_t index = 0; index < keys.size(); index += 1000)
        distinct += dictionary->tryResolveResource(threadContext, IRI_REFERENCE, keys[index], std::string()) != INVALID_RESOURCE_ID ? 1 : 0;
    check(distinct == (keys.size() + 999) / 1000, "every key is interned");
    std::unique_ptr<ComponentStatistics> statistics = dictionary->getComponentStatistics();
    for (const auto& subcomponent : statistics->m_subcomponents)
        if (subcomponent->getName() == "IRIReferenceDatatype")
            check(subcomponent->getItemIntegerValue("Number of used buckets") == keys.size() + 2, "each IRI is interned once");
    if (numberOfThreads == 1)
        oneThreadSeconds = seconds;
    g_rows.push_back({ "IRIs, parallel dictionary, " + std::to_string(numberOfThreads) + " thread" + (numberOfThreads == 1 ? "" : "s"), keys.size(), seconds, oneThreadSeconds });
}

}

int main() {
    const std::vector<std::string> iris = makeIRIs();
    const std::vector<std::string> literals = makeLiterals();
    // Tables that start small and double, and tables sized from a resource
    // capacity that holds the keys (the IRI table takes 60 %, the string
    // table 40 % of the capacity).
    runSingleThreadCases(iris, IRI_REFERENCE, std::string(), "IRIs, sequential, growing tables", 0);
    runSingleThreadCases(literals, LITERAL, XSD_STRING, "strings, sequential, growing tables", 0);
    runSingleThreadCases(iris, IRI_REFERENCE, std::string(), "IRIs, sequential, sized tables", NUMBER_OF_KEYS * 10 / 6);
    runSingleThreadCases(literals, LITERAL, XSD_STRING, "strings, sequential, sized tables", NUMBER_OF_KEYS * 10 / 4);
    double oneThreadSeconds = 0;
    for (const unsigned numberOfThreads : { 1u, 2u, 4u })
        runParallelCase(iris, oneThreadSeconds, numberOfThreads);

    std::printf("%-52s %10s %10s %10s %14s\n", "Case", "Keys", "ms", "Mkeys/s", "vs baseline");
    for (const Row& row : g_rows) {
        char ratio[32] = "";
        if (row.baselineSeconds > 0)
            std::snprintf(ratio, sizeof(ratio), "%.2fx time", row.seconds / row.baselineSeconds);
        std::printf("%-52s %10llu %10.1f %10.2f %14s\n", row.name.c_str(), static_cast<unsigned long long>(row.operations), row.seconds * 1000,
            static_cast<double>(row.operations) / row.seconds / 1e6, ratio);
    }
    std::printf("Baseline: the open-addressing map for the sequential cases, one thread for the parallel ones. Logical processors: %u.\n", std::thread::hardware_concurrency());
    return g_failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
