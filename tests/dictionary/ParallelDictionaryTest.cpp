// Many threads interning into one parallel dictionary while its tables
// double; run under ThreadSanitizer as well.

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/Vocabulary.h"

namespace {

const unsigned NUMBER_OF_THREADS = 8;

// One resource together with what reading it back must give: the first three fields go into
// resolveResource, while datatypeID is compared with the datatype that getResource reports.
struct Key {
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    DatatypeID datatypeID;
};

// Shared keys: IRIs that each bring a namespace of their own (so that both
// IRI tables double), IRIs in a few common namespaces, blank nodes and plain
// literals.
std::vector<Key> makeSharedKeys() {
    std::vector<Key> keys;
    for (int number = 0; number < 24000; ++number)
        keys.push_back({ IRI_REFERENCE, "http://example.org/space" + std::to_string(number) + "/x", "", D_IRI_REFERENCE });
    // The remainder spreads 3000 IRIs over seven namespaces: numbers 1 and 8 both land in common1,
    // as item1 and item8. With the loop above this makes 27000 IRIs, the figure the statistics
    // check relies on.
    for (int number = 0; number < 3000; ++number)
        keys.push_back({ IRI_REFERENCE, "http://example.org/common" + std::to_string(number % 7) + "#item" + std::to_string(number), "", D_IRI_REFERENCE });
    for (int number = 0; number < 2000; ++number)
        keys.push_back({ BLANK_NODE, "b" + std::to_string(number), "", D_BLANK_NODE });
    // The language tag is part of the lexical form, so the key reads back as "text 5@en" and not
    // as a text with a separate tag.
    for (int number = 0; number < 2000; ++number)
        keys.push_back({ LITERAL, "text " + std::to_string(number) + "@en", RDF_PLAIN_LITERAL, D_RDF_PLAIN_LITERAL });
    return keys;
}

// Keys that only one thread interns: strings, enough of them together for
// the xsd:string table to double.
std::vector<Key> makeOwnKeys(unsigned thread) {
    std::vector<Key> keys;
    // The thread number in the text keeps the sets disjoint. Eight threads with 3000 strings each
    // bring 24000 entries to the table.
    for (int number = 0; number < 3000; ++number)
        keys.push_back({ LITERAL, "thread " + std::to_string(thread) + " string " + std::to_string(number), XSD_STRING, D_XSD_STRING });
    return keys;
}

// Runs the body once per thread number, with all threads held at a gate until the last one has
// been created, so that their work overlaps. It returns only after every thread has been joined;
// callers can therefore lend their locals by reference and read the results afterwards without
// locks.
void runThreads(const std::function<void(unsigned)>& body) {
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    for (unsigned thread = 0; thread < NUMBER_OF_THREADS; ++thread)
        threads.emplace_back([&, thread] {
            // The acquire load pairs with the release store below, so a thread that sees the gate
            // open also sees everything written before it opened.
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            body(thread);
        });
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
}

// Each thread walks all shared keys from its own starting point and slips its own strings in
// between, so the same key is met as new by some threads and as known by others. Once the threads
// are joined, the IDs they recorded are compared with each other, with fresh lookups, with the
// table statistics and with a reloaded copy.
TEST(ParallelDictionaryTest, ThreadsInterningTheSameAndDifferentResourcesGetOneIDEach) {
    MemoryManager memoryManager(static_cast<uint64_t>(512) << 20);
    Dictionary dictionary(memoryManager, true);
    dictionary.initialize(0);
    dictionary.setNumberOfThreads(NUMBER_OF_THREADS);
    const std::vector<Key> sharedKeys = makeSharedKeys();
    std::vector<std::vector<Key>> ownKeys;
    for (unsigned thread = 0; thread < NUMBER_OF_THREADS; ++thread)
        ownKeys.push_back(makeOwnKeys(thread));
    // Sized before the threads start and indexed by thread first, so each thread writes only to
    // its own inner vector and no lock is needed.
    std::vector<std::vector<ResourceID>> sharedIDs(NUMBER_OF_THREADS, std::vector<ResourceID>(sharedKeys.size()));
    // These grow by push_back in the order of ownKeys, so position i in one belongs to position i
    // in the other.
    std::vector<std::vector<ResourceID>> ownIDs(NUMBER_OF_THREADS);
    std::atomic<uint64_t> readErrors(0);
    runThreads([&](unsigned thread) {
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        // Importers keep a usage context; other callers pass none.
        DictionaryUsageContext usageContext;
        // Threads 3 and 7 pass no context, the other six pass their own. Both ways of obtaining
        // IDs thus run against each other in the same tables.
        DictionaryUsageContext* const context = thread % 4 == 3 ? nullptr : &usageContext;
        // With 31000 shared keys the starts lie 3875 apart: thread 0 begins at 0, thread 1 at
        // 3875, thread 7 at 27125. Multiplying before dividing keeps the spacing even when the
        // size is no multiple of the thread count.
        const size_t start = thread * sharedKeys.size() / NUMBER_OF_THREADS;
        std::string lexicalForm;
        DatatypeID datatypeID;
        for (size_t step = 0; step < sharedKeys.size(); ++step) {
            // Wraps around the end, so every thread visits every key exactly once. Thread 7
            // reaches index 0 at step 3875.
            const size_t index = (start + step) % sharedKeys.size();
            const Key& key = sharedKeys[index];
            const ResourceID resourceID = dictionary.resolveResource(threadContext, context, key.resourceType, key.lexicalForm, key.datatypeIRI);
            sharedIDs[thread][index] = resourceID;
            // Read back at once, while others insert and tables double.
            if (!dictionary.getResource(resourceID, lexicalForm, datatypeID) || lexicalForm != key.lexicalForm || datatypeID != key.datatypeID)
                readErrors.fetch_add(1);
            // Every eighth step takes the next own key. The 31000 steps offer 3875 such turns and
            // only 3000 are needed, so the size check ends this at step 23992 with all own keys
            // interned.
            if (step % 8 == 0 && step / 8 < ownKeys[thread].size()) {
                const Key& own = ownKeys[thread][step / 8];
                ownIDs[thread].push_back(dictionary.resolveResource(threadContext, context, own.resourceType, own.lexicalForm, own.datatypeIRI));
                // A key another thread may or may not have interned yet.
                const Key& other = sharedKeys[(index * 7919) % sharedKeys.size()];
                // The multiplier scatters the lookups away from the position being interned: index
                // 8 looks up key 63352 % 31000 = 1352. This call must not add the key, so not
                // finding it is a valid answer.
                const ResourceID found = dictionary.tryResolveResource(threadContext, other.resourceType, other.lexicalForm, other.datatypeIRI);
                // An ID that is found must already be readable in full. A half-published entry
                // would show up here as a failed read or as a different text.
                if (found != INVALID_RESOURCE_ID && (!dictionary.getResource(found, lexicalForm, datatypeID) || lexicalForm != other.lexicalForm))
                    readErrors.fetch_add(1);
            }
        }
    });
    // The threads only count mismatches; the verdict is given here, after the join, when the count
    // is final.
    EXPECT_EQ(0u, readErrors.load());
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    std::set<ResourceID> distinct;
    for (size_t index = 0; index < sharedKeys.size(); ++index) {
        // Thread 0 is the reference for the others, so equality with it means that all eight agree
        // on the key.
        for (unsigned thread = 1; thread < NUMBER_OF_THREADS; ++thread)
            ASSERT_EQ(sharedIDs[0][index], sharedIDs[thread][index]) << sharedKeys[index].lexicalForm << ", thread " << thread;
        const Key& key = sharedKeys[index];
        // Looks the key up again now that the tables have stopped growing, which shows that no
        // entry was lost or given another ID while being moved.
        ASSERT_EQ(sharedIDs[0][index], dictionary.tryResolveResource(threadContext, key.resourceType, key.lexicalForm, key.datatypeIRI));
        distinct.insert(sharedIDs[0][index]);
    }
    size_t ownCount = 0;
    for (unsigned thread = 0; thread < NUMBER_OF_THREADS; ++thread) {
        for (size_t index = 0; index < ownIDs[thread].size(); ++index) {
            const Key& key = ownKeys[thread][index];
            // Only the owning thread interned this key, so the lookup from the main thread also
            // shows that its entry is visible outside that thread.
            ASSERT_EQ(ownIDs[thread][index], dictionary.tryResolveResource(threadContext, key.resourceType, key.lexicalForm, key.datatypeIRI));
            distinct.insert(ownIDs[thread][index]);
        }
        ownCount += ownIDs[thread].size();
    }
    // Agreement between threads would not reveal two keys sharing one ID. The set does: 31000
    // shared and 24000 own keys must leave 55000 different IDs.
    EXPECT_EQ(sharedKeys.size() + ownCount, distinct.size());
    EXPECT_EQ(0u, distinct.count(INVALID_RESOURCE_ID));
    // The set is ordered, so its last element is the largest ID given. The next ID has to lie
    // above it, even where contexts hold IDs they have not used.
    EXPECT_LT(*distinct.rbegin(), dictionary.getNextResourceID());
    // Every table counted each entry once, and those that had to doubled.
    std::unique_ptr<ComponentStatistics> statistics = dictionary.getComponentStatistics();
    // Subcomponents with other names are passed over, so the checks below apply only to the tables
    // named here.
    for (const auto& subcomponent : statistics->m_subcomponents) {
        if (subcomponent->getName() == "IRIReferenceDatatype") {
            // The 24000 and 3000 IRIs make 27000, and the table holds two entries besides them. A
            // key inserted twice by racing threads would raise the count even if lookups still
            // found just one of the entries.
            EXPECT_EQ(2u + 27000u, subcomponent->getItemIntegerValue("Number of used buckets"));
            EXPECT_EQ(65536u, subcomponent->getItemIntegerValue("Total number of buckets"));
        }
        else if (subcomponent->getName() == "BlankNodeDatatype") {
            EXPECT_EQ(2000u, subcomponent->getItemIntegerValue("Number of used buckets"));
        }
        else if (subcomponent->getName() == "StringDatatype") {
            // The two literal tables are counted apart: 24000 strings from the single threads in
            // one, the 2000 tagged texts shared by all in the other.
            EXPECT_EQ(ownCount, subcomponent->getItemIntegerValue("Number of used buckets (xsd:string)"));
            EXPECT_EQ(2000u, subcomponent->getItemIntegerValue("Number of used buckets (rdf:PlainLiteral)"));
        }
    }
    // The saved dictionary loads and answers alike.
    const std::vector<uint8_t> bytes = saveDictionary(dictionary);
    // This dictionary is loaded straight after construction, without initialize, so everything it
    // answers below comes from the saved bytes.
    Dictionary loaded(memoryManager, true);
    ByteInputStream input(bytes);
    loaded.load(input);
    // A stride of 97 samples 320 of the 31000 keys. Each of the four groups is far longer than the
    // stride, so none is skipped.
    for (size_t index = 0; index < sharedKeys.size(); index += 97) {
        const Key& key = sharedKeys[index];
        ASSERT_EQ(sharedIDs[0][index], loaded.tryResolveResource(threadContext, key.resourceType, key.lexicalForm, key.datatypeIRI));
    }
}

// Values of the families kept inline or as fixed-size pool entries.
std::vector<Key> makeSharedValueKeys() {
    std::vector<Key> keys;
    // The largest product is 22999 * 4096 = 94203904, which fits an int, and all values are
    // different.
    for (int number = 0; number < 23000; ++number)
        keys.push_back({ LITERAL, std::to_string(number * 4096), XSD_INTEGER, D_XSD_INTEGER });
    for (int number = 0; number < 23000; ++number)
        keys.push_back({ LITERAL, std::to_string(number) + ".0", XSD_DOUBLE, D_XSD_DOUBLE });
    for (int number = 0; number < 23000; ++number) {
        // Counts through a calendar of 12 months with 28 days each, so that every date exists and
        // none repeats within the range. A year takes 336 numbers: 22999 gives year 1968, month 6
        // and day 12.
        const int year = 1900 + number / 336;
        const int month = 1 + number / 28 % 12;
        const int day = 1 + number % 28;
        char text[40];
        // The text takes 20 characters and the terminator, well within the buffer.
        std::snprintf(text, sizeof(text), "%04d-%02d-%02dT12:00:00Z", year, month, day);
        keys.push_back({ LITERAL, text, XSD_DATE_TIME, D_XSD_DATE_TIME });
    }
    for (int number = 0; number < 3000; ++number)
        keys.push_back({ LITERAL, "PT" + std::to_string(number) + "S", XSD_DURATION, D_XSD_DURATION });
    // Halves of this size are exact in a float, so no two of these texts round to the same value.
    for (int number = 0; number < 3000; ++number)
        keys.push_back({ LITERAL, std::to_string(number) + ".5", XSD_FLOAT, D_XSD_FLOAT });
    return keys;
}

// The canonical form that the key reads back as.
std::string canonicalOf(const Key& key) {
    ResourceValue value;
    // Both calls are static and need no dictionary object, so the expected text does not depend on
    // the tables under test.
    Dictionary::parseResourceValue(value, key.resourceType, key.lexicalForm, key.datatypeIRI);
    std::string text;
    Dictionary::toLexicalForm(value, text);
    return text;
}

// The same race as above, for literals whose text may change on reading back. The 75000 keys are
// all shared, so every entry is contended by eight threads.
TEST(ParallelDictionaryTest, ThreadsInterningValuesWhileTheirTablesDouble) {
    MemoryManager memoryManager(static_cast<uint64_t>(512) << 20);
    Dictionary dictionary(memoryManager, true);
    dictionary.initialize(0);
    dictionary.setNumberOfThreads(NUMBER_OF_THREADS);
    const std::vector<Key> keys = makeSharedValueKeys();
    std::vector<std::string> canonicalForms;
    // Computed before the threads start and only read by them, so the expected texts need no lock.
    for (const Key& key : keys)
        canonicalForms.push_back(canonicalOf(key));
    std::vector<std::vector<ResourceID>> resourceIDs(NUMBER_OF_THREADS, std::vector<ResourceID>(keys.size()));
    std::atomic<uint64_t> readErrors(0);
    runThreads([&](unsigned thread) {
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        DictionaryUsageContext usageContext;
        // Even threads use a context and odd ones do not, four of each.
        DictionaryUsageContext* const context = thread % 2 == 0 ? &usageContext : nullptr;
        std::string lexicalForm;
        DatatypeID datatypeID;
        const size_t start = thread * keys.size() / NUMBER_OF_THREADS;
        for (size_t step = 0; step < keys.size(); ++step) {
            const size_t index = (start + step) % keys.size();
            const Key& key = keys[index];
            const ResourceID resourceID = dictionary.resolveResource(threadContext, context, key.resourceType, key.lexicalForm, key.datatypeIRI);
            resourceIDs[thread][index] = resourceID;
            // The text is compared with the canonical form, since a key may be written in another
            // form than the one returned. The datatype must still be the key's own.
            if (!dictionary.getResource(resourceID, lexicalForm, datatypeID) || lexicalForm != canonicalForms[index] || datatypeID != key.datatypeID)
                readErrors.fetch_add(1);
        }
    });
    EXPECT_EQ(0u, readErrors.load());
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    std::set<ResourceID> distinct;
    for (size_t index = 0; index < keys.size(); ++index) {
        for (unsigned thread = 1; thread < NUMBER_OF_THREADS; ++thread)
            ASSERT_EQ(resourceIDs[0][index], resourceIDs[thread][index]) << keys[index].lexicalForm << ", thread " << thread;
        ASSERT_EQ(resourceIDs[0][index], dictionary.tryResolveResource(threadContext, keys[index].resourceType, keys[index].lexicalForm, keys[index].datatypeIRI));
        distinct.insert(resourceIDs[0][index]);
    }
    // Equal numbers in different datatypes stay apart: "0" as xsd:integer and "0.0" as xsd:double
    // count as two of the 75000 resources.
    EXPECT_EQ(keys.size(), distinct.size());
    std::unique_ptr<ComponentStatistics> statistics = dictionary.getComponentStatistics();
    for (const auto& subcomponent : statistics->m_subcomponents) {
        const std::string& name = subcomponent->getName();
        if (name == "NumberDatatype" || name == "DoubleDatatype" || name == "DateTimeDatatype") {
            // Exactly the 23000 keys of each family, with no further entries as in the IRI table.
            // A duplicate left by a race would show here.
            EXPECT_EQ(23000u, subcomponent->getItemIntegerValue("Number of used buckets")) << name;
            EXPECT_EQ(65536u, subcomponent->getItemIntegerValue("Total number of buckets")) << name;
        }
        else if (name == "DurationDatatype" || name == "FloatDatatype") {
            EXPECT_EQ(3000u, subcomponent->getItemIntegerValue("Number of used buckets")) << name;
        }
    }
}

// Aims at the narrowest race: in each round eight fresh threads are released together on one IRI
// that the dictionary does not yet hold.
TEST(ParallelDictionaryTest, ThreadsResolvingOneNewResourceAllGetItsID) {
    MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
    Dictionary dictionary(memoryManager, true);
    dictionary.initialize(0);
    dictionary.setNumberOfThreads(NUMBER_OF_THREADS);
    for (int round = 0; round < 200; ++round) {
        const std::string iri = "http://example.org/round" + std::to_string(round % 10) + "/x" + std::to_string(round);
        std::vector<ResourceID> resourceIDs(NUMBER_OF_THREADS);
        runThreads([&](unsigned thread) {
            DictionaryUsageContext usageContext;
            // Each thread writes only its own element of a vector that does not change size, so
            // the writes do not conflict.
            resourceIDs[thread] = dictionary.resolveResource(ThreadContext::getCurrentThreadContext(), &usageContext, IRI_REFERENCE, iri, "");
        });
        for (unsigned thread = 1; thread < NUMBER_OF_THREADS; ++thread)
            ASSERT_EQ(resourceIDs[0], resourceIDs[thread]) << iri;
    }
}

TEST(ParallelDictionaryTest, ThreadsResolvingNaNsOfAnyBitsAllGetTheOneNaN) {
    MemoryManager memoryManager(static_cast<uint64_t>(64) << 20);
    Dictionary dictionary(memoryManager, true);
    dictionary.setNumberOfThreads(NUMBER_OF_THREADS);
    for (int round = 0; round < 50; ++round) {
        // Starting afresh each round makes NaN an unknown resource again. Without it only the
        // first round would race to insert, and the others would merely look up.
        dictionary.initialize(0);
        std::vector<ResourceID> doubleIDs(NUMBER_OF_THREADS);
        std::vector<ResourceID> floatIDs(NUMBER_OF_THREADS);
        runThreads([&](unsigned thread) {
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            // Half the threads give the lexical form, half a NaN with the
            // sign bit set, as 0/0 makes it.
            if (thread % 2 == 0) {
                doubleIDs[thread] = dictionary.resolveResource(threadContext, nullptr, LITERAL, "NaN", XSD_DOUBLE);
                floatIDs[thread] = dictionary.resolveResource(threadContext, nullptr, LITERAL, "NaN", XSD_FLOAT);
            }
            else {
                ResourceValue value;
                // Negation flips the sign bit, so these bits differ from those without it. A table
                // comparing raw bits would keep two entries, and one comparing with == would never
                // find a NaN again.
                value.setValue(D_XSD_DOUBLE, -std::numeric_limits<double>::quiet_NaN());
                // This overload takes a finished value, so the NaN arrives with its bits as set
                // and is not replaced by whatever parsing a text would produce.
                doubleIDs[thread] = dictionary.resolveResource(threadContext, nullptr, value);
                value.setValue(D_XSD_FLOAT, -std::numeric_limits<float>::quiet_NaN());
                floatIDs[thread] = dictionary.resolveResource(threadContext, nullptr, value);
            }
        });
        for (unsigned thread = 1; thread < NUMBER_OF_THREADS; ++thread) {
            ASSERT_EQ(doubleIDs[0], doubleIDs[thread]) << "round " << round;
            ASSERT_EQ(floatIDs[0], floatIDs[thread]) << "round " << round;
        }
        // All NaNs of one datatype are one resource, but the datatype still separates the double
        // from the float.
        ASSERT_NE(doubleIDs[0], floatIDs[0]);
    }
}

}
