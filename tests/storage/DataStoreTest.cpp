/*
 * Exercises a data store as a whole: how it is looked up by type name, how it treats threads,
 * equality classes, statistics and rules, and how it is written to and read from its two file
 * forms. Tests that look at exact bytes or table internals use the "seq" type, while the
 * parameterised ones run once for each tested type name. A store is created by name, then
 * initialized, then filled through its dictionary, table and equality manager. The file tests save
 * it to a byte vector, sometimes alter those bytes, and load them into another store. Expected
 * offsets and resource IDs are written out by hand, so a change to the file layout or to the IDs
 * taken by initialize must be followed here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "logic/LogicFactory.h"
#include "reasoning/DatalogEngine.h"
#include "storage/DataStoreType.h"
#include "triple-storage/stores/SequentialHeadStore.h"
#include "StoreTypeNames.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

#include "../triple-storage/TripleStorageTestSupport.h"
#include "tests/support/TextComparison.h"

namespace {

// The store comes back already initialized, so its table and dictionary can be used at once. The
// equality argument is fixed at creation, and a formatted file saved from a store with the other
// setting is refused by loadFormatted.
std::unique_ptr<DataStore> newSeqStore(bool equality = true) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", equality);
    dataStore->initialize(0, 0);
    return dataStore;
}

// The cast is unchecked, so the argument must be a store of the "seq" type. Tests that run over
// several types go through getTupleTable instead.
SequentialHeadTripleTable& getTable(DataStore& dataStore) {
    return static_cast<SequentialHeadStore&>(dataStore).getTripleTable();
}

// The store-level tests that hold for every store type take its name.
class DataStoreOfEachTypeTest : public ::testing::TestWithParam<std::string> {
protected:
    // GetParam is the type name of the current run, so this can be called just from within a
    // parameterised test.
    std::unique_ptr<DataStore> newStore(bool equality = true) const {
        std::unique_ptr<DataStore> dataStore = newDataStore(GetParam().c_str(), equality);
        dataStore->initialize(0, 0);
        return dataStore;
    }
};

// The type name passes through getStoreTypeTestName since gtest accepts only letters, digits and
// underscores in a parameter suffix, and each suffix must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(StoreTypes, DataStoreOfEachTypeTest, ::testing::ValuesIn(getTestedStoreTypeNames()), [](const ::testing::TestParamInfo<std::string>& info) { return getStoreTypeTestName(info.param); });

// Finds the table by name through the DataStore interface, which works whatever the concrete store
// type is.
TupleTable& getTupleTable(DataStore& dataStore) {
    return dataStore.getTupleTable("internal$rdf");
}

// True if either queue still holds a tuple. The two are asked separately because a pending
// deletion leaves the addition queue empty, and the reverse.
bool hasScheduledTuples(const TupleTable& table) {
    return table.getTupleIndexesScheduledForAddition().hasValuesToTake() || table.getTupleIndexesScheduledForDeletion().hasValuesToTake();
}

// A new IRI takes the next free resource ID, and a known one gives back the ID it has. The first
// IRI in an initialized store becomes 5 and the second 6, so the order of these calls decides the
// IDs. Calling it for an absent IRI changes the dictionary.
ResourceID resolveIRI(DataStore& dataStore, const std::string& iri) {
    return dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, iri, std::string());
}

// The bytes are the complete formatted file, including the pending changes of the table and the
// thread count.
std::vector<uint8_t> saveFormatted(const DataStore& dataStore) {
    ByteOutputStream output;
    dataStore.saveFormatted(output);
    return output.m_bytes;
}

// Passes on the exception that saveUnformatted raises while changes are still scheduled.
std::vector<uint8_t> saveUnformatted(const DataStore& dataStore) {
    ByteOutputStream output;
    dataStore.saveUnformatted(output);
    return output.m_bytes;
}

// Gives the dictionary section alone. Since the same bytes stand inside both file forms, its size
// is used to find where the following section starts.
std::vector<uint8_t> saveDictionary(const DataStore& dataStore) {
    ByteOutputStream output;
    dataStore.getDictionary().save(output);
    return output.m_bytes;
}

// The store is as after initialize(0, 0): no triples, no classes, no rules,
// one thread, and it works.
void expectEmptyAndUsable(DataStore& dataStore, const std::string& what) {
    // The table is taken as a sequential one, so this check is for "seq" stores. It also adds a
    // resource and a triple at the end, which means the store is no longer empty afterwards.
    SequentialHeadTripleTable& table = getTable(dataStore);
    EXPECT_EQ(1u, table.getFirstFreeTupleIndex()) << what;
    EXPECT_EQ(1u, dataStore.getNumberOfThreads()) << what;
    // IDs 1 to 4 are in use after initialize, so an empty dictionary hands out 5 next.
    EXPECT_EQ(5u, dataStore.getDictionary().getNextResourceID()) << what;
    EXPECT_EQ(0u, dataStore.getEqualityManager().getNumberOfWords()) << what;
    EXPECT_FALSE(table.hasScheduledTuples()) << what;
    const ResourceID a = resolveIRI(dataStore, "http://example.org/a");
    // Tuple indexes start at 1, as 0 is the answer for a tuple that is not found. Getting index 1
    // here shows that nothing from an earlier load still occupies the table.
    EXPECT_EQ(std::make_pair(true, TupleIndex(1)), addTriple(table, a, 1, a, 0x0600)) << what;
    EXPECT_FALSE(saveFormatted(dataStore).empty()) << what;
}

// A store with resources, triples of several statuses, pending changes and
// one equality class.
void fillStore(DataStore& dataStore, ResourceID numberOfResources) {
    // At least five resources are needed, because the merges at the end use ids[3] and ids[4].
    // With n resources in a fresh store the IDs run from 5 to n + 4.
    std::vector<ResourceID> ids;
    for (ResourceID index = 0; index < numberOfResources; ++index)
        ids.push_back(resolveIRI(dataStore, "http://example.org/r" + std::to_string(index)));
    TupleTable& table = getTupleTable(dataStore);
    // Each round adds two triples, so n resources give 2(n - 2) of them: 96 for 50 and 5996 for
    // 3000. Round 1, for instance, adds (r1, r2, r3) with 0x0400 and (r2, r3, r1) with 0x0200. No
    // triple repeats, as the object is two places after the subject in the first kind and one
    // place before it in the second.
    for (size_t index = 0; index + 2 < ids.size(); ++index) {
        addTriple(table, ids[index], ids[(index * 7) % 5], ids[index + 2], index % 3 == 0 ? 0x0600 : 0x0400);
        addTriple(table, ids[index + 1], ids[(index * 3) % 4], ids[index], 0x0200);
    }
    // Both merges name r1, so r1, r3 and r4 end up in one class. A failed ASSERT here leaves just
    // this function, and the calling test runs on.
    ASSERT_TRUE(dataStore.getEqualityManager().merge(ids[3], ids[1]));
    ASSERT_TRUE(dataStore.getEqualityManager().merge(ids[4], ids[1]));
}

// ---- Store types and the registry

TEST(DataStoreTypeTest, SeqStoresComeFromTheRegistry) {
    const std::unique_ptr<DataStore> dataStore = newDataStore("seq", true);
    EXPECT_STREQ("seq", dataStore->getType().getDataStoreTypeName());
    EXPECT_TRUE(dataStore->usesOptimizedEquality());
    EXPECT_FALSE(dataStore->isConcurrent());
    EXPECT_FALSE(newDataStore("seq", false)->usesOptimizedEquality());
}

// Names are compared exactly: case counts and a trailing space is not trimmed. The empty name gets
// the same message with nothing between the quotes.
TEST(DataStoreTypeTest, UnknownNamesAreRefused) {
    for (const char* name : { "SEQ", "", "seq ", "par-complex-xx" })
        EXPECT_EQ(std::string("Unknown data store type with name '") + name + "'.", getExceptionMessage([&]() { newDataStore(name, true); }));
}

// A store type that makes no store. It counts its calls under its mark and returns null, which
// lets a test see which of two types with the same name was asked.
class TestStoreType : public DataStoreType {
public:
    TestStoreType(const char* name, int mark) : DataStoreType(name), m_mark(mark) { }
    std::unique_ptr<DataStore> newDataStore(bool) const override {
        ++s_calls[m_mark];
        return nullptr;
    }
    int m_mark;
    static int s_calls[2];
};

int TestStoreType::s_calls[2] = { 0, 0 };

TEST(DataStoreTypeTest, ALaterTypeOfTheSameNameReplacesTheEarlierOne) {
    // Constructing the object is enough to register it under its name. Both are static so that
    // they still exist after the test body ends, when the registry can still be searched.
    static TestStoreType first("test-type-of-this-test", 0);
    EXPECT_EQ(nullptr, newDataStore("test-type-of-this-test", true));
    static TestStoreType second("test-type-of-this-test", 1);
    EXPECT_EQ(nullptr, newDataStore("test-type-of-this-test", true));
    // One call each: the first lookup ran before the second type existed, and the second lookup
    // reached the newer type alone.
    EXPECT_EQ(1, TestStoreType::s_calls[0]);
    EXPECT_EQ(1, TestStoreType::s_calls[1]);
}

// ---- The store template

TEST_P(DataStoreOfEachTypeTest, ThreadCountIsAtLeastOneAndResetByInitialize) {
    // Created directly rather than through newStore, so that the count can be checked before
    // initialize has run.
    const std::unique_ptr<DataStore> dataStore = newDataStore(GetParam().c_str(), true);
    EXPECT_EQ(1u, dataStore->getNumberOfThreads());
    dataStore->initialize(0, 0);
    dataStore->setNumberOfThreads(8);
    EXPECT_EQ(8u, dataStore->getNumberOfThreads());
    dataStore->initialize(0, 0);
    EXPECT_EQ(1u, dataStore->getNumberOfThreads());
    // Zero is raised to 1 and not refused. A file that holds a zero thread count is treated the
    // same way.
    dataStore->setNumberOfThreads(0);
    EXPECT_EQ(1u, dataStore->getNumberOfThreads());
}

TEST_P(DataStoreOfEachTypeTest, TheOneTableIsInternalRdf) {
    const std::unique_ptr<DataStore> dataStore = newStore();
    EXPECT_TRUE(dataStore->containsTupleTable("internal$rdf"));
    EXPECT_FALSE(dataStore->containsTupleTable("INTERNAL$RDF"));
    EXPECT_FALSE(dataStore->containsTupleTable(""));
    EXPECT_EQ(1u, dataStore->getTupleTablesByName().size());
    // The map by name and the lookup must lead to the same table object, not to two equal ones.
    EXPECT_EQ(dataStore->getTupleTablesByName().at("internal$rdf"), &dataStore->getTupleTable("internal$rdf"));
    EXPECT_EQ("Data store does not contain a table for predicate 'x'.", getExceptionMessage([&]() { dataStore->getTupleTable("x"); }));
}

TEST_P(DataStoreOfEachTypeTest, EqualityClassesBecomeSkippedSameAsTriples) {
    const std::unique_ptr<DataStore> dataStore = newStore();
    TupleTable& table = getTupleTable(*dataStore);
    // The IDs in this test are plain numbers that were never resolved in the dictionary. Adding
    // and merging in memory accept them, whereas loading a file checks each record against the
    // dictionary.
    addTriple(table, 6, 2, 6, 0x0400);
    dataStore->clearRulesAndMakeFactsExplicit();
    // With no classes yet, no triple is added: the one at index 1 only changes its status from
    // 0x8400 to 0x8600. The 0x8000 bit was set when the triple was added.
    EXPECT_EQ(2u, table.getFirstFreeTupleIndex());
    EXPECT_EQ(0x8600, table.getTupleStatus(1));
    // After these two merges 5 stands for 7 and 9. The next call then writes one triple with
    // predicate 1 for each replaced member, (5, 1, 7) and (5, 1, 9).
    ASSERT_TRUE(dataStore->getEqualityManager().merge(7, 5));
    ASSERT_TRUE(dataStore->getEqualityManager().merge(9, 5));
    dataStore->clearRulesAndMakeFactsExplicit();
    const TupleIndex first = table.getTupleIndex(std::vector<ResourceID>{ 5, 1, 7 }, SPO);
    const TupleIndex second = table.getTupleIndex(std::vector<ResourceID>{ 5, 1, 9 }, SPO);
    ASSERT_NE(0u, first);
    ASSERT_NE(0u, second);
    // 0x8E00 is 0x8600 with 0x0800 set as well, and that extra bit keeps these triples out of
    // counts that ask for it to be clear.
    EXPECT_EQ(0x8E00, table.getTupleStatus(first));
    EXPECT_EQ(0x8E00, table.getTupleStatus(second));
    EXPECT_EQ(4u, table.getFirstFreeTupleIndex());
    // A tuple counts when its status masked by the first argument equals the second. 0x8E00 &
    // 0x8C00 is 0x8C00 and does not match, while 0x8600 & 0x8C00 is 0x8400 and does, so one triple
    // is left. Under 0x8200 the three of them match.
    EXPECT_EQ(1u, table.getTupleCount(0x8C00, 0x8400));
    EXPECT_EQ(3u, table.getTupleCount(0x8200, 0x8200));
}

// The statistics tree has the same layout for every store type.
TEST_P(DataStoreOfEachTypeTest, StatisticsOfAnEmptyStore) {
    const std::unique_ptr<DataStore> dataStore = newStore();
    const std::unique_ptr<ComponentStatistics> statistics = dataStore->getComponentStatistics();
    EXPECT_EQ("RDFStore[" + GetParam() + "]", statistics->getName());
    // An ASSERT, since the lines below index into the four parts. Their order is checked too.
    ASSERT_EQ(4u, statistics->m_subcomponents.size());
    EXPECT_EQ("Dictionary", statistics->m_subcomponents[0]->getName());
    EXPECT_EQ("EqualityManager", statistics->m_subcomponents[1]->getName());
    EXPECT_EQ("TripleTable", statistics->m_subcomponents[2]->getName());
    EXPECT_EQ("DatalogEngine", statistics->m_subcomponents[3]->getName());
    EXPECT_EQ(0u, statistics->getItemIntegerValue("Triple count"));
    std::vector<std::string> names;
    for (const ComponentStatistics::Item& item : statistics->getItems())
        names.push_back(item.getName());
    // There is no "Bytes per triple" item here, because an empty store has no triple count to
    // divide by. The next test finds that item once there are triples.
    EXPECT_EQ((std::vector<std::string>{ "Size by memory manager", "Aggregate size", "Triple count", "Dictionary size (%)", "Triple table size (%)", "Datalog engine size (%)" }), names);
    // The expected total adds up parts 0 and 2, the dictionary and the triple table, and leaves
    // the other two parts out.
    EXPECT_EQ(statistics->m_subcomponents[0]->getItemIntegerValue("Aggregate size") + statistics->m_subcomponents[2]->getItemIntegerValue("Aggregate size"), statistics->getItemIntegerValue("Aggregate size"));
    EXPECT_EQ(dataStore->getMemoryManager().getUsedBytes(), statistics->getItemIntegerValue("Size by memory manager"));
}

TEST_P(DataStoreOfEachTypeTest, StatisticsCountEveryCompleteTriple) {
    const std::unique_ptr<DataStore> dataStore = newStore();
    addTriple(getTupleTable(*dataStore), 5, 1, 6, 0x0E00);
    // Status 0 is on purpose: a triple counts towards the total as soon as it is stored, whatever
    // its other status bits say. The average is then an integer division by 2.
    addTriple(getTupleTable(*dataStore), 5, 1, 7, 0);
    const std::unique_ptr<ComponentStatistics> statistics = dataStore->getComponentStatistics();
    EXPECT_EQ(2u, statistics->getItemIntegerValue("Triple count"));
    EXPECT_EQ(statistics->getItemIntegerValue("Aggregate size") / 2, statistics->getItemIntegerValue("Bytes per triple"));
}

// Builds the rule that derives (x, headPredicate, x) from (x, p, x). Calls with the same factory
// and predicate give the same object while it is alive, so rules of one factory can be compared by
// pointer.
SmartPointer<const _Rule> makeRule(SmartPointer<_LogicFactory>& factory, const char* headPredicate) {
    const SmartPointer<const _Variable> x = factory->getVariable("x");
    const SmartPointer<const _Atom> head = factory->getRDFAtom(x, factory->getIRIReference(headPredicate), x);
    const SmartPointer<const _Atom> body = factory->getRDFAtom(x, factory->getIRIReference("http://example.org/p"), x);
    return factory->getRule(head, std::vector<SmartPointer<const _AtomicFormula>>{ body });
}

TEST_P(DataStoreOfEachTypeTest, RulesAreKeptOnceAndHandedOutAsCopies) {
    const std::unique_ptr<DataStore> dataStore = newStore();
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    const SmartPointer<const _Rule> rule = makeRule(factory, "http://example.org/q");
    EXPECT_TRUE(dataStore->addRule(rule));
    // Adding a rule that is already held returns false and keeps one copy. Removing one that was
    // never added returns false as well.
    EXPECT_FALSE(dataStore->addRule(rule));
    EXPECT_FALSE(dataStore->removeRule(makeRule(factory, "http://example.org/never")));
    // A second factory makes the handed-out rule a different object with the same text. With the
    // first factory the pointers would be equal.
    SmartPointer<_LogicFactory> otherFactory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore->getRules(rules, otherFactory);
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ(rule->toString(Prefixes::s_emptyPrefixes), rules[0]->toString(Prefixes::s_emptyPrefixes));
    EXPECT_NE(rule.get(), rules[0].get());
    std::ostringstream plan;
    dataStore->getRulePlan(plan, Prefixes::s_emptyPrefixes);
    // Adding a rule does not by itself produce any plan text.
    EXPECT_EQ("", plan.str());
    EXPECT_TRUE(dataStore->removeRule(rule));
    rules.clear();
    dataStore->getRules(rules, otherFactory);
    EXPECT_TRUE(rules.empty());
}

// ---- Store files

TEST(DataStoreFileTest, FormattedHeaderComesBeforeTheSections) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore(true);
    dataStore->setNumberOfThreads(4);
    const std::vector<uint8_t> bytes = saveFormatted(*dataStore);
    std::vector<uint8_t> header;
    // A string is stored as an 8-byte length followed by its characters. The header is therefore
    // 27 bytes of magic, 11 for "seq", 1 for the equality flag, 8 for the version and 8 for the
    // thread count, 55 in total.
    appendString(header, "DataStore-Formatted");
    appendString(header, "seq");
    header.push_back(1);
    appendU64(header, 1);
    appendU64(header, 4);
    const std::vector<uint8_t> dictionary = saveDictionary(*dataStore);
    // Must hold before the ranges below are built, as they would otherwise run past the end of the
    // vector.
    ASSERT_GT(bytes.size(), header.size() + dictionary.size());
    EXPECT_EQ(header, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())));
    EXPECT_EQ(dictionary, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()), bytes.begin() + static_cast<std::ptrdiff_t>(header.size() + dictionary.size())));
    // Then the equality manager, the table and the engine.
    SectionCursor cursor(bytes, header.size() + dictionary.size());
    // The equality section opens with its name, whose length word is 15.
    EXPECT_EQ(15u, readU64At(bytes, cursor.skipString()));
    cursor.skipRegion(8);
    const FormattedTableLayout layout = parseFormattedTableLayout(bytes, cursor.getOffset());
    std::vector<uint8_t> engine;
    appendString(engine, "DatalogEngine");
    engine.push_back(1);
    engine.push_back(1);
    appendU64(engine, 0);
    // Comparing up to bytes.end() also shows that nothing follows the engine section.
    EXPECT_EQ(engine, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(layout.end), bytes.end()));
}

TEST(DataStoreFileTest, UnformattedFileOfATinyStoreHasTheseBytes) {
    const std::unique_ptr<DataStore> dataStore = newSeqStore(false);
    const ResourceID a = resolveIRI(*dataStore, "http://example.org/a");
    const ResourceID b = resolveIRI(*dataStore, "http://example.org/b");
    // The records below have 5 and 6 written into them, so the test stops here if the dictionary
    // gives other IDs.
    ASSERT_EQ(5u, a);
    ASSERT_EQ(6u, b);
    addTriple(getTable(*dataStore), a, 1, b, 0x0600);
    addTriple(getTable(*dataStore), b, 1, a, 0x0400);
    std::vector<uint8_t> expected;
    // This form has neither type name, equality flag nor thread count: the version follows the
    // magic directly. A loader must already have a store of the right kind.
    appendString(expected, "DataStore-Unformatted");
    appendU64(expected, 1);
    const std::vector<uint8_t> dictionary = saveDictionary(*dataStore);
    expected.insert(expected.end(), dictionary.begin(), dictionary.end());
    appendString(expected, "EqualityManager");
    // The section has three 8-byte numbers after its name. The first depends on the memory
    // manager's region reservation size, so it is computed rather than written as a constant. The
    // third is the number of words that follow, 0 for a store without classes.
    appendU64(expected, dataStore->getMemoryManager().getRegionReservationSize() / 8);
    appendU64(expected, 0);
    appendU64(expected, 0);
    appendString(expected, "TripleTable-Unformatted");
    appendU64(expected, 2);
    // A record is 26 bytes: a 2-byte status and three 8-byte IDs, with the low byte first. Status
    // 0x0600 is stored as 0x8600 and so appears as 0x00, 0x86.
    const uint8_t records[] = {
        0x00, 0x86, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x84, 6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,
    };
    expected.insert(expected.end(), std::begin(records), std::end(records));
    appendString(expected, "DatalogEngine");
    expected.push_back(1);
    expected.push_back(1);
    appendU64(expected, 0);
    EXPECT_EQ(expected, saveUnformatted(*dataStore));
}

// The parameters are the store type and whether the formatted form is used.
class DataStoreRoundTripTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
};

TEST_P(DataStoreRoundTripTest, ContentsSurviveSaveAndLoad) {
    const std::string& storeType = std::get<0>(GetParam());
    const bool formatted = std::get<1>(GetParam());
    const auto newStore = [&]() {
        std::unique_ptr<DataStore> dataStore = newDataStore(storeType.c_str(), true);
        dataStore->initialize(0, 0);
        return dataStore;
    };
    const std::unique_ptr<DataStore> original = newStore();
    // Leaves IDs up to 3004 in use, so the next one is 3005 in the original and must be the same
    // after loading.
    fillStore(*original, 3000);
    TupleTable& originalTable = getTupleTable(*original);
    // Pending changes are added for the formatted form alone, since the unformatted save refuses
    // them. The triple (5, 6, 7) is new to the store: the one triple fillStore makes with subject
    // 5 is (5, 5, 7).
    if (formatted) {
        original->setNumberOfThreads(3);
        ASSERT_TRUE(originalTable.scheduleForAddition(std::vector<ResourceID>{ 5, 6, 7 }, SPO));
    }
    const std::vector<uint8_t> bytes = formatted ? saveFormatted(*original) : saveUnformatted(*original);
    // An unformatted file needs this store as its target. For a formatted file it is replaced by
    // one whose type and equality mode come from the file.
    std::unique_ptr<DataStore> loaded = newStore();
    ByteInputStream input(bytes);
    if (formatted)
        loaded = newDataStoreFromFormattedFile(input, false);
    else
        loaded->loadUnformatted(input, false, 8);
    EXPECT_EQ(storeType, loaded->getType().getDataStoreTypeName());
    TupleTable& loadedTable = getTupleTable(*loaded);
    // The formatted file carries the 3 set above. An unformatted one has no thread count, and the
    // 8 loading threads passed to the load do not become the store's own setting.
    EXPECT_EQ(formatted ? 3u : 1u, loaded->getNumberOfThreads());
    // Compared before any IRI is resolved in the loaded store, since resolving a missing one would
    // move this number.
    EXPECT_EQ(original->getDictionary().getNextResourceID(), loaded->getDictionary().getNextResourceID());
    // r17 is ID 22 in the original. If the loaded dictionary had lost it, it would get a new ID
    // here and the comparison would fail.
    EXPECT_EQ(resolveIRI(*original, "http://example.org/r17"), resolveIRI(*loaded, "http://example.org/r17"));
    EXPECT_EQ(original->getEqualityManager().getRepresentative(resolveIRI(*original, "http://example.org/r4")), loaded->getEqualityManager().getRepresentative(resolveIRI(*loaded, "http://example.org/r4")));
    EXPECT_EQ(originalTable.getFirstFreeTupleIndex(), loadedTable.getFirstFreeTupleIndex());
    for (const auto& [mask, value] : std::vector<std::pair<TupleStatus, TupleStatus>>{ { 0, 0 }, { 0x8C00, 0x8400 }, { 0x8200, 0x8200 } })
        EXPECT_EQ(originalTable.getTupleCount(mask, value), loadedTable.getTupleCount(mask, value));
    std::vector<ResourceID> tuple(3);
    // Tuples are looked up by their contents, because loading with several threads may give them
    // other indexes. The formatted form must keep the index too.
    for (TupleIndex tupleIndex = 1; tupleIndex < originalTable.getFirstFreeTupleIndex(); ++tupleIndex) {
        const TupleStatus status = originalTable.getStatusAndTuple(tupleIndex, tuple);
        const TupleIndex loadedIndex = loadedTable.getTupleIndex(tuple, SPO);
        // Index 0 means that the tuple was not found, and its status must not be asked for.
        ASSERT_NE(0u, loadedIndex);
        ASSERT_EQ(status, loadedTable.getTupleStatus(loadedIndex)) << "tuple " << tupleIndex;
        if (formatted) {
            ASSERT_EQ(tupleIndex, loadedIndex);
        }
    }
    if (formatted) {
        EXPECT_SAME_TEXT(dumpTable(loadedTable), dumpTable(originalTable));
        if (original->isConcurrent()) {
            // Loading folds the parallel indexes' shard counters into their
            // counts; once the original's are folded too, the files agree.
            original->setNumberOfThreads(3);
            // The thread count is part of the file, so the repeated call above has to use the same
            // 3 for the bytes to match.
            EXPECT_EQ(saveFormatted(*original), saveFormatted(*loaded));
        }
        else {
            EXPECT_EQ(bytes, saveFormatted(*loaded));
        }
        // The scheduled addition came back as a pending change and has not been applied by the
        // load.
        EXPECT_TRUE(hasScheduledTuples(loadedTable));
    }
    else if (original->isConcurrent()) {
        // Several loading threads store the records in another order; one
        // loading thread keeps the file's.
        std::unique_ptr<DataStore> inOrder = newStore();
        ByteInputStream again(bytes);
        inOrder->loadUnformatted(again, false, 1);
        EXPECT_EQ(bytes, saveUnformatted(*inOrder));
    }
    else {
        EXPECT_EQ(bytes, saveUnformatted(*loaded));
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, DataStoreRoundTripTest, ::testing::Combine(::testing::ValuesIn(getTestedStoreTypeNames()), ::testing::Values(true, false)), [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
    return getStoreTypeTestName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_Formatted" : "_Unformatted");
});

TEST_P(DataStoreOfEachTypeTest, UnformattedSaveRefusesPendingChangesAndWritesNothing) {
    const std::unique_ptr<DataStore> dataStore = newStore();
    ASSERT_TRUE(getTupleTable(*dataStore).scheduleForAddition(std::vector<ResourceID>{ 1, 1, 2 }, SPO));
    // The stream is created with 0 and the message expected is the store's own, so the check for
    // pending changes has to come before the first write.
    FullOutputStream output(0);
    EXPECT_EQ("The store has facts scheduled for addition or deletion, which an unformatted file cannot hold; apply the rules first or save the store in the formatted form.", getExceptionMessage([&]() { dataStore->saveUnformatted(output); }));
    // After this call nothing is pending any more, and the same save goes through.
    dataStore->makeFactsExplicit();
    EXPECT_FALSE(saveUnformatted(*dataStore).empty());
}

TEST(DataStoreFileTest, FormattedFilesFromNewDataStoreFromFormattedFile) {
    const std::unique_ptr<DataStore> original = newSeqStore(false);
    const std::vector<uint8_t> unformatted = saveUnformatted(*original);
    {
        ByteInputStream input(unformatted);
        EXPECT_EQ("The specified file does not seem to contain a data store.", getExceptionMessage([&]() { newDataStoreFromFormattedFile(input, false); }));
        // Only the length word has been read: 21 differs from the expected 19, so the characters
        // are not looked at.
        EXPECT_EQ(8u, input.getPosition());
    }
    std::vector<uint8_t> bytes;
    appendString(bytes, "DataStore-Formatted");
    appendString(bytes, "par-complex-xx");
    bytes.push_back(1);
    {
        ByteInputStream input(bytes);
        EXPECT_EQ("Unknown data store type with name 'par-complex-xx'.", getExceptionMessage([&]() { newDataStoreFromFormattedFile(input, false); }));
    }
    // This file ends where the equality flag should be.
    bytes.clear();
    appendString(bytes, "DataStore-Formatted");
    appendString(bytes, "seq");
    {
        ByteInputStream input(bytes);
        EXPECT_EQ("Premature end of file.", getExceptionMessage([&]() { newDataStoreFromFormattedFile(input, false); }));
    }
    bytes.clear();
    appendString(bytes, "DataStore-Formatted");
    // The length alone is enough for the refusal. No characters follow it, yet the message is
    // about the length and not about the end of the file.
    appendU64(bytes, 4097);
    {
        ByteInputStream input(bytes);
        EXPECT_EQ("The string in the file is longer than the maximum allowed length.", getExceptionMessage([&]() { newDataStoreFromFormattedFile(input, false); }));
    }
    // The flag comes from the file; the magic may have been read already.
    const std::vector<uint8_t> formatted = saveFormatted(*original);
    // Cuts off the magic, an 8-byte length and 19 characters, and passes true to say that it was
    // already read. The type name is then the first thing in the input.
    ByteInputStream input(std::vector<uint8_t>(formatted.begin() + 8 + 19, formatted.end()));
    const std::unique_ptr<DataStore> loaded = newDataStoreFromFormattedFile(input, true);
    EXPECT_FALSE(loaded->usesOptimizedEquality());
    EXPECT_STREQ("seq", loaded->getType().getDataStoreTypeName());
}

// Damaged files: each is refused with its message and leaves the store
// empty and usable.
TEST(DataStoreFileTest, DamagedFilesAreRefusedAndLeaveAnEmptyStore) {
    const std::unique_ptr<DataStore> original = newSeqStore(true);
    fillStore(*original, 50);
    original->setNumberOfThreads(2);
    const std::vector<uint8_t> formatted = saveFormatted(*original);
    const std::vector<uint8_t> unformatted = saveUnformatted(*original);
    // Offsets into the formatted file: the type name starts at 27, the flag is at 38, the version
    // at 39 and the dictionary at 55, after the version and the thread count.
    const size_t typeName = 8 + 19;
    const size_t flag = typeName + 8 + 3;
    const size_t version = flag + 1;
    const size_t dictionary = version + 16;
    const size_t dictionarySize = saveDictionary(*original).size();
    const size_t equality = dictionary + dictionarySize;
    // Past the equality section: 8 + 15 for its name, 24 for its three numbers and 8 for each
    // word. The word count is the third number, hence the + 16.
    const size_t table = equality + 8 + 15 + 24 + static_cast<size_t>(readU64At(formatted, equality + 8 + 15 + 16)) * 8;
    const FormattedTableLayout layout = parseFormattedTableLayout(formatted, table);
    // Start of the first record in the unformatted file. The word count is read from the formatted
    // bytes because the equality section has the same size in both. The 8-byte record count lies
    // just before this offset.
    const size_t unformattedRecords = 8 + 21 + 8 + dictionarySize + 8 + 15 + 24 + static_cast<size_t>(readU64At(formatted, equality + 8 + 15 + 16)) * 8 + 8 + 23 + 8;
    struct Case { const char* what; bool isFormatted; std::function<void(std::vector<uint8_t>&)> damage; std::string message; };
    // Each entry changes one place in a fresh copy of a good file and gives the exact message.
    // Resources have IDs 5 to 54, so 60 and 1048576 name none. In the unformatted records, + 2
    // skips the status to reach the subject, and + 26 + 10 is the predicate of the second record.
    // Cutting at + 40 ends the file 14 bytes into that record. The lambdas hold references to the
    // offsets above, so they must run inside this test.
    const Case cases[] = {
        { "formatted magic", true, [](std::vector<uint8_t>& b) { b[8] = 'd'; }, "Invalid input file: cannot load RDFStore." },
        { "formatted magic length", true, [](std::vector<uint8_t>& b) { writeU64At(b, 0, 21); }, "Invalid input file: cannot load RDFStore." },
        { "store type", true, [&](std::vector<uint8_t>& b) { b[typeName + 8 + 2] = 'x'; }, "Invalid input file: the input is incompatible with the type of this data store." },
        { "store type length", true, [&](std::vector<uint8_t>& b) { writeU64At(b, typeName, 8); }, "Invalid input file: the input is incompatible with the type of this data store." },
        { "equality flag", true, [&](std::vector<uint8_t>& b) { b[flag] = 0; }, "Invalid input file: the equality handling mode in the input is incompatible with the mode of this data store." },
        { "version", true, [&](std::vector<uint8_t>& b) { writeU64At(b, version, 2); }, "Version mismatch: the store in the file has version 2, but the current version is 1." },
        { "dictionary tag", true, [&](std::vector<uint8_t>& b) { b[dictionary + 8] = 'd'; }, "Invalid input file: cannot load Dictionary." },
        { "equality tag", true, [&](std::vector<uint8_t>& b) { b[equality + 8] = 'e'; }, "Invalid input file: cannot load EqualityManager." },
        { "equality word", true, [&](std::vector<uint8_t>& b) { writeU64At(b, equality + 8 + 15 + 24 + 8 * 10, 1u << 20); }, "Invalid input file: cannot load EqualityManager." },
        { "table tag", true, [&](std::vector<uint8_t>& b) { b[table + 8] = 't'; }, "Invalid input: cannot load TripleTable." },
        { "first free tuple index", true, [&](std::vector<uint8_t>& b) { writeU64At(b, layout.firstFreeTupleIndex, 1u << 24); }, "Invalid input file: cannot load SequentialTripleList." },
        { "record names no resource", true, [&](std::vector<uint8_t>& b) { writeU32(b.data() + layout.records + 32 + 8, 60); }, "Invalid input file: the triple table refers to resource ID 60, which the dictionary does not hold." },
        { "engine tag", true, [&](std::vector<uint8_t>& b) { b[layout.end + 8] = 'd'; }, "Invalid input file: cannot load RDFStore. Error during load of DatalogEngine" },
        { "truncated in the header", true, [&](std::vector<uint8_t>& b) { b.resize(version + 3); }, "Premature end of file." },
        { "truncated in the dictionary", true, [&](std::vector<uint8_t>& b) { b.resize(dictionary + dictionarySize / 2); }, "Premature end of file." },
        { "truncated in the table", true, [&](std::vector<uint8_t>& b) { b.resize(layout.entries[1] + 100); }, "Premature end of file." },
        { "truncated at the end", true, [&](std::vector<uint8_t>& b) { b.pop_back(); }, "Premature end of file." },
        { "unformatted magic", false, [](std::vector<uint8_t>& b) { b[8 + 20] = 'D'; }, "Invalid input file: cannot load RDFStore." },
        { "unformatted version", false, [](std::vector<uint8_t>& b) { writeU64At(b, 8 + 21, 7); }, "Version mismatch: the store in the file has version 7, but the current version is 1." },
        { "record count beyond the file", false, [&](std::vector<uint8_t>& b) { writeU64At(b, unformattedRecords - 8, 1u << 30); }, "Premature end of file." },
        { "record with an undefined value", false, [&](std::vector<uint8_t>& b) { writeU64At(b, unformattedRecords + 2, 0); }, "A triple contained undefined values cannot be added to the store." },
        { "record names no resource", false, [&](std::vector<uint8_t>& b) { writeU64At(b, unformattedRecords + 26 + 10, 1u << 20); }, "Invalid input file: the triple table refers to resource ID 1048576, which the dictionary does not hold." },
        { "truncated in the records", false, [&](std::vector<uint8_t>& b) { b.resize(unformattedRecords + 40); }, "Premature end of file." },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.isFormatted ? formatted : unformatted;
        c.damage(bytes);
        const std::unique_ptr<DataStore> dataStore = newSeqStore(true);
        // Five threads are set so that the later check for 1 shows the store was really reset and
        // not just left as it was.
        dataStore->setNumberOfThreads(5);
        ByteInputStream input(bytes);
        if (c.isFormatted)
            EXPECT_EQ(c.message, getExceptionMessage([&]() { dataStore->loadFormatted(input, false, false); })) << c.what;
        else
            EXPECT_EQ(c.message, getExceptionMessage([&]() { dataStore->loadUnformatted(input, false, 4); })) << c.what;
        expectEmptyAndUsable(*dataStore, c.what);
    }
    // The undamaged files load.
    const std::unique_ptr<DataStore> dataStore = newSeqStore(true);
    ByteInputStream formattedInput(formatted);
    dataStore->loadFormatted(formattedInput, false, false);
    EXPECT_EQ(2u, dataStore->getNumberOfThreads());
    ByteInputStream unformattedInput(unformatted);
    // Loads into the store that the formatted file has just filled. The old contents must be
    // replaced, not added to, and the thread count falls from 2 to 1 as this form has none.
    dataStore->loadUnformatted(unformattedInput, false, 4);
    EXPECT_EQ(1u, dataStore->getNumberOfThreads());
    EXPECT_EQ(getTable(*original).getTupleCount(0, 0), getTable(*dataStore).getTupleCount(0, 0));
}

TEST_P(DataStoreOfEachTypeTest, ThreadCountZeroInAFileLoadsAsOne) {
    const std::unique_ptr<DataStore> original = newStore(true);
    std::vector<uint8_t> bytes = saveFormatted(*original);
    // Overwrites the thread count, which comes after the magic, the type name, the flag and the
    // version. For "seq" that is offset 27 + 8 + 3 + 1 + 8 = 47.
    writeU64At(bytes, 8 + 19 + 8 + GetParam().size() + 1 + 8, 0);
    const std::unique_ptr<DataStore> dataStore = newStore(true);
    ByteInputStream input(bytes);
    dataStore->loadFormatted(input, false, false);
    EXPECT_EQ(1u, dataStore->getNumberOfThreads());
}

TEST_P(DataStoreOfEachTypeTest, EngineSectionWithRulesLoadsTheRulesBack) {
    const std::unique_ptr<DataStore> original = newStore(true);
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    ASSERT_TRUE(original->addRule(makeRule(factory, "http://example.org/q")));
    const std::vector<uint8_t> bytes = saveFormatted(*original);
    const std::string rule = makeRule(factory, "http://example.org/q")->toString(Prefixes::s_emptyPrefixes);
    // The rule is stored as its text with no prefixes applied, and with a single rule that text is
    // the very end of the file.
    const std::string tail(bytes.end() - static_cast<std::ptrdiff_t>(rule.size()), bytes.end());
    EXPECT_EQ(rule, tail);
    const std::unique_ptr<DataStore> dataStore = newStore(true);
    ByteInputStream input(bytes);
    dataStore->loadFormatted(input, false, false);
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore->getRules(rules, factory);
    ASSERT_EQ(1u, rules.size());
    // Pointers can be compared here because getRules was given the same factory that makeRule
    // uses, which returns the existing object for an equal rule.
    EXPECT_EQ(makeRule(factory, "http://example.org/q").get(), rules[0].get());
}

}
