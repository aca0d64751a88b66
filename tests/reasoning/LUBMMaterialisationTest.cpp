// Real data: LUBM(1) with the Datalog form of its ontology must materialise
// to exactly the reference materialisation, and again after a slice of its
// explicit facts is deleted and added back incrementally.

#include <gtest/gtest.h>

#include <fstream>

#include "tasks/Tasks.h"

#include "ReasoningTestSupport.h"

namespace {

// Loads the reference facts into one store, materialises the ontology and data in another, and
// compares the two as sets of printed triples, because IDs mean nothing across stores. The second
// store then loses a slice of its explicit facts and is compared with a third one built from what
// is left. Adding the slice back must lead to the reference again, so the later steps depend on
// the state that the earlier ones leave.
const std::string BENCH_DATA = std::string(ZARVO_DATA_DIR) + "/lubm/";

bool exists(const std::string& path) {
    return std::ifstream(path).good();
}

// Returns void because ASSERT_TRUE demands it. The import's own error text goes into the failure
// message.
void importInto(DataStore& dataStore, const std::vector<std::string>& fileNames, UpdateType updateType) {
    Prefixes prefixes;
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    std::ostringstream output;
    std::ostringstream errors;
    uint64_t processed = 0;
    uint64_t changed = 0;
    ASSERT_TRUE(importFiles(dataStore, fileNames, 0, false, updateType, false, prefixes, factory, output, errors, processed, changed)) << errors.str();
}

// The facts of the store whose status passes the test, as printed triples.
std::set<std::string> printedTriples(DataStore& dataStore, TupleStatus mask, TupleStatus value) {
    // A fact is taken when the masked bits equal the value, so a bit in the mask but not in the
    // value must be clear. Mask 0x8C00 with value 0x8400 wants 0x8000 and 0x0400 set and 0x0800
    // clear.
    std::set<std::string> triples;
    TupleTable& table = dataStore.getTupleTable("internal$rdf");
    Dictionary& dictionary = dataStore.getDictionary();
    std::vector<ResourceID> tuple(3);
    const TupleIndex firstFree = table.getFirstFreeTupleIndex();
    // Resource IDs that the dictionary does not know are counted and
    // reported once, with the first, so that a failure reports in bounded
    // output.
    size_t unknownResources = 0;
    ResourceID firstUnknownResource = INVALID_RESOURCE_ID;
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFree; ++tupleIndex)
        if ((table.getStatusAndTuple(tupleIndex, tuple) & mask) == value) {
            std::string text;
            for (const ResourceID resourceID : tuple) {
                ResourceType resourceType;
                std::string lexicalForm;
                std::string datatypeIRI;
                // The counter is reached only when the lookup fails, so it counts the unknown
                // resources, and the ID is kept for the first alone.
                if (!dictionary.getResource(resourceID, resourceType, lexicalForm, datatypeIRI) && unknownResources++ == 0)
                    firstUnknownResource = resourceID;
                text += ResourceText(resourceType, lexicalForm, datatypeIRI).toString(Prefixes::s_emptyPrefixes) + " ";
            }
            triples.insert(text);
        }
    EXPECT_EQ(0u, unknownResources) << "the first unknown resource ID is " << firstUnknownResource;
    return triples;
}

// Shows at most five triples in each direction. The counter moves only for triples that differ,
// since the test before it cuts the condition short.
std::string describeDifference(const std::set<std::string>& expected, const std::set<std::string>& actual) {
    std::string text;
    size_t shown = 0;
    for (const std::string& triple : expected)
        if (actual.count(triple) == 0 && shown++ < 5)
            text += "missing " + triple + "\n";
    shown = 0;
    for (const std::string& triple : actual)
        if (expected.count(triple) == 0 && shown++ < 5)
            text += "extra " + triple + "\n";
    return text;
}

TEST(LUBMMaterialisationTest, LUBM1MaterialisesToTheReferenceAlsoAfterIncrementalChanges) {
    for (const char* name : { "lubm1.nt.gz", "lubm.dlog", "lubm1-materialised.nt.gz" })
        ASSERT_TRUE(exists(BENCH_DATA + name)) << "The LUBM(1) data is not in " << BENCH_DATA << ".";
    TestStore reference;
    importInto(reference.getDataStore(), { BENCH_DATA + "lubm1-materialised.nt.gz" }, ADD_FACTS_AT_ONCE);
    const std::set<std::string> expected = printedTriples(reference.getDataStore(), 0x8C00, 0x8400);
    // An empty or truncated reference would make the comparisons below worth little.
    ASSERT_GT(expected.size(), 100000u);

    TestStore store;
    importInto(store.getDataStore(), { BENCH_DATA + "lubm.dlog", BENCH_DATA + "lubm1.nt.gz" }, SCHEDULE_FOR_ADDITION);
    ASSERT_TRUE(store.materialize());
    std::set<std::string> holding = printedTriples(store.getDataStore(), 0x8C00, 0x8400);
    ASSERT_EQ(expected.size(), holding.size()) << describeDifference(expected, holding);
    // Compared inside ASSERT_TRUE because ASSERT_EQ would print the sets themselves; this way the
    // output is limited to the described difference.
    ASSERT_TRUE(expected == holding) << describeDifference(expected, holding);

    // Every seventh explicit fact goes, then comes back.
    std::vector<Triple> slice;
    TupleTable& table = store.getTable();
    std::vector<ResourceID> tuple(3);
    // The position advances only for facts that pass the status test, so the slice takes the
    // explicit facts 0, 7, 14 and so on, wherever they lie in the table. It is collected in full
    // before anything is scheduled, and serves again for the additions.
    for (TupleIndex tupleIndex = 1, position = 0; tupleIndex < table.getFirstFreeTupleIndex(); ++tupleIndex)
        if ((table.getStatusAndTuple(tupleIndex, tuple) & 0x8A00) == 0x8200 && position++ % 7 == 0)
            slice.push_back(Triple{ tuple[0], tuple[1], tuple[2] });
    ASSERT_GT(slice.size(), 10000u);
    for (const Triple& triple : slice)
        ASSERT_TRUE(store.scheduleDeletion(triple));
    ASSERT_TRUE(store.materialize());
    // What is left is what the remaining explicit facts give from scratch.
    TestStore fresh;
    // Only the rules come from the file; the facts follow as text from the store under test.
    importInto(fresh.getDataStore(), { BENCH_DATA + "lubm.dlog" }, SCHEDULE_FOR_ADDITION);
    {
        std::ostringstream remaining;
        // Each printed triple ends in a space, so adding a dot gives one complete statement per
        // line for the parser.
        for (const std::string& triple : printedTriples(store.getDataStore(), 0x8A00, 0x8200))
            remaining << triple << ".\n";
        // Kept in a variable because the import receives a bare pointer and length, and the
        // characters must outlive the call.
        const std::string text = remaining.str();
        Prefixes prefixes;
        std::ostringstream output;
        std::ostringstream errors;
        uint64_t processed = 0;
        uint64_t changed = 0;
        ASSERT_TRUE(importText(fresh.getDataStore(), text.data(), text.size(), 0, SCHEDULE_FOR_ADDITION, false, prefixes, fresh.getLogicFactory(), output, errors, processed, changed)) << errors.str();
    }
    ASSERT_TRUE(fresh.materialize());
    const std::set<std::string> afterDeletion = printedTriples(store.getDataStore(), 0x8C00, 0x8400);
    const std::set<std::string> fromScratch = printedTriples(fresh.getDataStore(), 0x8C00, 0x8400);
    // Some deleted facts may still hold because others derive them, but the total must shrink, or
    // the deletion had no visible effect.
    ASSERT_LT(afterDeletion.size(), expected.size());
    ASSERT_TRUE(fromScratch == afterDeletion) << describeDifference(fromScratch, afterDeletion);

    // The triples are still valid here, since they hold IDs of this same store.
    for (const Triple& triple : slice)
        ASSERT_TRUE(store.scheduleAddition(triple));
    ASSERT_TRUE(store.materialize());
    holding = printedTriples(store.getDataStore(), 0x8C00, 0x8400);
    ASSERT_TRUE(expected == holding) << describeDifference(expected, holding);
}

}
