// The leaf iterators (values, empty tuple) and the one-child iterators
// (distinct with its valuation cache, limit-one, equality expansion, the
// root): what each returns, writes and remembers.

#include <gtest/gtest.h>

#include "IteratorTestSupport.h"
#include "equality/EqualityManager.h"
#include "querying/CompatibilityIterator.h"
#include "querying/DistinctIterator.h"
#include "querying/LimitOneIterator.h"
#include "querying/NestedIndexLoopJoinIterator.h"
#include "querying/QueryIterator.h"
#include "querying/ValuesIterator.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "util/MemoryManager.h"

namespace {

using Tuples = std::vector<std::string>;

class LeafAndWrapperIteratorTest : public ::testing::Test {

protected:

    LeafAndWrapperIteratorTest() : dataStore(newDataStore("seq", true)), buffer(12, 0) {
        dataStore->initialize(0, 0);
    }

    void makeClass(ResourceID representative, std::initializer_list<ResourceID> members) {
        for (ResourceID member : members)
            ASSERT_TRUE(dataStore->getEqualityManager().merge(member, representative));
    }

    std::unique_ptr<DistinctIterator<false>> distinct(std::unique_ptr<TupleIterator> child) {
        std::unique_ptr<DistinctIterator<false>> iterator = std::make_unique<DistinctIterator<false>>(nullptr, dataStore->getMemoryManager(), std::move(child));
        iterator->getValuationCache()->initialize();
        return iterator;
    }

    std::unique_ptr<DataStore> dataStore;
    std::vector<ResourceID> buffer;

};

// ---- Values and empty tuple

TEST_F(LeafAndWrapperIteratorTest, ValuesReturnsMatchingRowsInOrder) {
    // Cells are buffer positions: 8 holds 81, 9 holds 91, 10 holds 0 (UNDEF).
    buffer[8] = 81;
    buffer[9] = 91;
    // Columns x (1) and y (2); rows (81 91), (81 UNDEF), (81 91), (91 81).
    const std::vector<uint32_t> rows{ 8, 9, 8, 10, 8, 9, 9, 8 };
    ValuesIterator<false> unbound(nullptr, buffer, ArgumentIndexSet(), ArgumentIndexSet(), { 1, 2 }, 4, rows);
    EXPECT_EQ((Tuples{ "81 91 x1", "81 0 x1", "81 91 x1", "91 81 x1" }), tuplesOf(unbound, { 1, 2 }));
    EXPECT_EQ(argumentSet({ 1 }), unbound.getSurelyBoundArguments());
    // x bound to 81 at open: rows with 91 there are skipped.
    ValuesIterator<false> bound(nullptr, buffer, argumentSet({ 1 }), argumentSet({ 1 }), { 1, 2 }, 4, rows);
    buffer[1] = 81;
    EXPECT_EQ((Tuples{ "81 91 x1", "81 0 x1", "81 91 x1" }), tuplesOf(bound, { 1, 2 }));
    // y possibly bound and unbound at open: every row matches on it, and a
    // row leaving it UNDEF returns it unbound.
    ValuesIterator<false> possibly(nullptr, buffer, argumentSet({ 2 }), ArgumentIndexSet(), { 1, 2 }, 4, rows);
    buffer[2] = 0;
    EXPECT_EQ((Tuples{ "81 91 x1", "81 0 x1", "81 91 x1", "91 81 x1" }), tuplesOf(possibly, { 1, 2 }));
    // y bound to 91: the UNDEF row keeps it.
    buffer[2] = 91;
    EXPECT_EQ((Tuples{ "81 91 x1", "81 91 x1", "81 91 x1" }), tuplesOf(possibly, { 1, 2 }));
    ValuesIterator<false> empty(nullptr, buffer, ArgumentIndexSet(), ArgumentIndexSet(), { 1 }, 0, {});
    EXPECT_EQ(0u, empty.open());
    EXPECT_EQ("Invalid child iterator index.", getExceptionMessage([&]() { empty.getChildIterator(0); }));
}

TEST_F(LeafAndWrapperIteratorTest, EmptyTupleIteratorYieldsOneTupleBindingNothing) {
    buffer[3] = 33;
    EmptyTupleIterator<false> iterator(nullptr, buffer, argumentSet({ 3 }), argumentSet({ 3 }));
    EXPECT_EQ(1u, iterator.open());
    EXPECT_EQ(0u, iterator.advance());
    EXPECT_EQ(1u, iterator.open());
    EXPECT_EQ(33u, buffer[3]);
    EXPECT_EQ(std::vector<uint32_t>{ 3 }, iterator.getArgumentIndexes());
    EXPECT_EQ("Invalid child iterator index.", getExceptionMessage([&]() { iterator.getChildIterator(0); }));
}

// ---- Distinct

TEST_F(LeafAndWrapperIteratorTest, DistinctGroupsEqualOutputsAndAddsTheirMultiplicities) {
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(scripted(buffer, { 1, 2 }, { { { 11, 21 }, 2 }, { { 12, 22 }, 1 }, { { 11, 21 }, 3 }, { { 13, 23 }, 1 } }));
    // Most recently discovered first.
    EXPECT_EQ((Tuples{ "13 23 x1", "12 22 x1", "11 21 x5" }), tuplesOf(*iterator, { 1, 2 }));
}

TEST_F(LeafAndWrapperIteratorTest, DistinctRunsItsChildOncePerInputValuation) {
    std::unique_ptr<ScriptedIterator> child = scripted(buffer, { 1, 2 }, { { { 11, 21 } }, { { 11, 22 } }, { { 12, 23 } } }, argumentSet({ 1 }), argumentSet({ 1 }));
    const std::shared_ptr<size_t> opens = child->getNumberOfOpens();
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(std::move(child));
    for (int round = 0; round < 2; ++round) {
        buffer[1] = 11;
        EXPECT_EQ((Tuples{ "11 22 x1", "11 21 x1" }), tuplesOf(*iterator, { 1, 2 }));
        buffer[1] = 13;
        EXPECT_EQ((Tuples{}), tuplesOf(*iterator, { 1, 2 }));
    }
    EXPECT_EQ(2u, *opens);
}

TEST_F(LeafAndWrapperIteratorTest, DistinctKeysOnPossiblyBoundInputs) {
    // y is possibly bound: the child's answers depend on its value, so each
    // value (0 included) is a valuation of its own.
    std::unique_ptr<ScriptedIterator> child = scripted(buffer, { 2, 3 }, { { { 21, 31 } }, { { 22, 32 } } }, argumentSet({ 2 }));
    const std::shared_ptr<size_t> opens = child->getNumberOfOpens();
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(std::move(child));
    buffer[2] = 21;
    EXPECT_EQ((Tuples{ "21 31 x1" }), tuplesOf(*iterator, { 2, 3 }));
    buffer[2] = 22;
    EXPECT_EQ((Tuples{ "22 32 x1" }), tuplesOf(*iterator, { 2, 3 }));
    buffer[2] = 0;
    EXPECT_EQ((Tuples{ "22 32 x1", "21 31 x1" }), tuplesOf(*iterator, { 2, 3 }));
    buffer[2] = 21;
    EXPECT_EQ((Tuples{ "21 31 x1" }), tuplesOf(*iterator, { 2, 3 }));
    EXPECT_EQ(3u, *opens);
}

TEST_F(LeafAndWrapperIteratorTest, DistinctWithoutInputsOrOutputs) {
    std::unique_ptr<ScriptedIterator> child = scripted(buffer, { 1 }, { { { 11 }, 2 }, { { 12 }, 3 } });
    const std::shared_ptr<size_t> opens = child->getNumberOfOpens();
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(std::move(child));
    EXPECT_EQ((Tuples{ "12 x3", "11 x2" }), tuplesOf(*iterator, { 1 }));
    EXPECT_EQ((Tuples{ "12 x3", "11 x2" }), tuplesOf(*iterator, { 1 }));
    EXPECT_EQ(1u, *opens);
    // An existence test: one answer with the sum.
    std::unique_ptr<TupleIterator> noOutputs = distinct(std::make_unique<LimitOneIterator<false>>(nullptr, std::make_unique<EmptyTupleIterator<false>>(nullptr, buffer, ArgumentIndexSet(), ArgumentIndexSet())));
    EXPECT_EQ(1u, noOutputs->open());
    EXPECT_EQ(0u, noOutputs->advance());
}

TEST_F(LeafAndWrapperIteratorTest, DistinctTablesDoubleWhenTheyFillUp) {
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(scripted(buffer, { 1 }, {}, argumentSet({ 1 }), argumentSet({ 1 })));
    const ValuationCache& cache = *iterator->getValuationCache();
    // Tables start small, so that a cache of few answers touches few pages,
    // and are 70 % full before they double.
    const uint64_t initial = ValuationHashTable<InputValuationManager>::INITIAL_NUMBER_OF_BUCKETS;
    const uint64_t threshold = initial * 7 / 10;
    EXPECT_EQ(initial, cache.getInputValuationManager().getNumberOfBuckets());
    EXPECT_EQ(threshold, cache.getInputValuationManager().getResizeThreshold());
    for (ResourceID value = 1; value <= threshold; ++value) {
        buffer[1] = value;
        EXPECT_EQ(0u, iterator->open());
    }
    EXPECT_EQ(initial, cache.getInputValuationManager().getNumberOfBuckets());
    buffer[1] = threshold + 1;
    EXPECT_EQ(0u, iterator->open());
    EXPECT_EQ(2 * initial, cache.getInputValuationManager().getNumberOfBuckets());
    EXPECT_EQ(2 * initial * 7 / 10, cache.getInputValuationManager().getResizeThreshold());
    // Every valuation is still found after the doubling.
    EXPECT_EQ(threshold + 1, cache.getInputValuationManager().getNumberOfUsedBuckets());
    buffer[1] = 5;
    EXPECT_EQ(0u, iterator->open());
    EXPECT_EQ(threshold + 1, cache.getInputValuationManager().getNumberOfUsedBuckets());
    // A new run starts from empty tables again: a cleared one of the first
    // size, a grown one given back for one of the first size.
    iterator->getValuationCache()->initialize();
    EXPECT_EQ(initial, cache.getInputValuationManager().getNumberOfBuckets());
    EXPECT_EQ(0u, cache.getInputValuationManager().getNumberOfUsedBuckets());
    EXPECT_EQ(0u, cache.getOutputValuationManager().getNumberOfUsedBuckets());
    iterator->getValuationCache()->initialize();
    buffer[1] = 5;
    EXPECT_EQ(0u, iterator->open());
    EXPECT_EQ(1u, cache.getInputValuationManager().getNumberOfUsedBuckets());
}

TEST_F(LeafAndWrapperIteratorTest, AnUninitialisedDistinctCacheInitialisesItselfOnOpen) {
    DistinctIterator<false> iterator(nullptr, dataStore->getMemoryManager(), scripted(buffer, { 1 }, { { { 11 } } }));
    EXPECT_FALSE(iterator.getValuationCache()->isInitialized());
    EXPECT_EQ((Tuples{ "11 x1" }), tuplesOf(iterator, { 1 }));
    // A clone has a cache of its own, uninitialised until it is opened.
    const std::unique_ptr<TupleIterator> clone = iterator.clone(CloneReplacements());
    EXPECT_FALSE(static_cast<DistinctIterator<false>&>(*clone).getValuationCache()->isInitialized());
    EXPECT_EQ((Tuples{ "11 x1" }), tuplesOf(*clone, { 1 }));
}

TEST_F(LeafAndWrapperIteratorTest, DistinctRefusesCountsItsCacheCannotHold) {
    std::vector<uint32_t> positions;
    for (uint32_t position = 0; position < 65536; ++position)
        positions.push_back(position);
    std::vector<ResourceID> largeBuffer(65536, 0);
    EXPECT_EQ("A distinct iterator holds more than 65535 input or output values.",
        getExceptionMessage([&]() { DistinctIterator<false>(nullptr, dataStore->getMemoryManager(), scripted(largeBuffer, positions, {})); }));
    positions.pop_back();
    EXPECT_EQ("no error", getExceptionMessage([&]() { DistinctIterator<false>(nullptr, dataStore->getMemoryManager(), scripted(largeBuffer, positions, {})); }));
}

TEST_F(LeafAndWrapperIteratorTest, ADistinctCacheBeyondTheMemoryBudgetFailsSayingSo) {
    // A budget that holds the two tables and not the answers.
    MemoryManager memoryManager(1 << 20);
    std::vector<ScriptedRow> rows;
    for (ResourceID value = 1; value <= 100000; ++value)
        rows.push_back({ { value } });
    {
        DistinctIterator<false> iterator(nullptr, memoryManager, scripted(buffer, { 1 }, rows));
        iterator.getValuationCache()->initialize();
        try {
            iterator.open();
            ADD_FAILURE() << "no error";
        }
        catch (const RDFStoreException& exception) {
            EXPECT_EQ("Memory exhausted.", exception.getMessage());
            ASSERT_EQ(1u, exception.getCauses().size());
            EXPECT_EQ("The answers that the query keeps to remove duplicates do not fit in the store's memory budget.", exception.getCauses().front().getMessage());
        }
        // A smaller run fits again once the cache starts afresh.
        iterator.getValuationCache()->initialize();
        EXPECT_LT(0, memoryManager.getAvailableBytes());
    }
    // Nothing stays charged once the plan is gone.
    EXPECT_EQ(static_cast<int64_t>(1 << 20), memoryManager.getAvailableBytes());
}

TEST_F(LeafAndWrapperIteratorTest, ADistinctCacheWhoseTablesDoNotFitFailsSayingSoNotNamingTheTable) {
    // A budget that holds not even the tables: the failure is the cache's,
    // as when its answers do not fit, not a table's by its class name.
    MemoryManager memoryManager(64);
    ValuationCache cache(memoryManager, 1, 1);
    try {
        cache.initialize();
        ADD_FAILURE() << "no error";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ("Memory exhausted.", exception.getMessage());
        ASSERT_EQ(1u, exception.getCauses().size());
        EXPECT_EQ("The answers that the query keeps to remove duplicates do not fit in the store's memory budget.", exception.getCauses().front().getMessage());
        EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
    }
    EXPECT_EQ(64, memoryManager.getAvailableBytes());
}

TEST_F(LeafAndWrapperIteratorTest, DistinctKeysOnInputsTheChildOnlyReads) {
    // The child reads position 3 (a FILTER's input, say) without reporting
    // it: its answers depend on the value there all the same.
    std::unique_ptr<ScriptedIterator> child = scripted(buffer, { 1, 3 }, { { { 11, 31 } }, { { 12, 32 } } }, argumentSet({ 3 }), argumentSet({ 3 }));
    const std::shared_ptr<size_t> opens = child->getNumberOfOpens();
    std::unique_ptr<TupleIterator> join = std::make_unique<NestedIndexLoopJoinIterator<false, true>>(nullptr, *dataStore, buffer, argumentSet({ 3 }), argumentSet({ 3 }), argumentSet({ 1 }), argumentSet({ 1 }), argumentSet({ 1, 3 }), childrenOf(std::move(child)));
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(std::move(join));
    buffer[3] = 31;
    EXPECT_EQ((Tuples{ "11 x1" }), tuplesOf(*iterator, { 1 }));
    buffer[3] = 32;
    EXPECT_EQ((Tuples{ "12 x1" }), tuplesOf(*iterator, { 1 }));
    EXPECT_EQ(2u, *opens);
}

TEST_F(LeafAndWrapperIteratorTest, ADistinctQuerysAnswersCountOnce) {
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(scripted(buffer, { 1 }, { { { 11 }, 2 }, { { 12 }, 1 }, { { 11 }, 3 } }));
    iterator->countEachAnswerOnce();
    EXPECT_EQ((Tuples{ "12 x1", "11 x1" }), tuplesOf(*iterator, { 1 }));
}

TEST_F(LeafAndWrapperIteratorTest, DistinctSumsThatDoNotFitAreAnError) {
    std::unique_ptr<DistinctIterator<false>> iterator = distinct(scripted(buffer, { 1 }, { { { 11 }, ~static_cast<size_t>(0) }, { { 11 }, 1 } }));
    EXPECT_EQ("The multiplicity of an answer does not fit in 64 bits.", getExceptionMessage([&]() { iterator->open(); }));
    // Where each answer counts once, no sum is kept that could overflow.
    std::unique_ptr<DistinctIterator<false>> once = distinct(scripted(buffer, { 1 }, { { { 11 }, ~static_cast<size_t>(0) }, { { 11 }, 1 } }));
    once->countEachAnswerOnce();
    EXPECT_EQ((Tuples{ "11 x1" }), tuplesOf(*once, { 1 }));
}

// ---- Joins by compatibility

TEST_F(LeafAndWrapperIteratorTest, CompatibilityKeepsTheChildsTuplesThatAgreeWithTheValueAtOpen) {
    // The child has y as a possibly bound input and sees it unbound.
    const auto compatible = [&]() {
        return std::make_unique<CompatibilityIterator<false>>(nullptr, buffer, argumentSet({ 2 }), argumentSet({ 2 }), argumentSet({ 2 }),
            scripted(buffer, { 1, 2 }, { { { 11, 7 } }, { { 12, 8 }, 2 }, { { 13, 0 }, 3 } }, argumentSet({ 2 })));
    };
    std::unique_ptr<TupleIterator> iterator = compatible();
    buffer[2] = 7;
    // A tuple that leaves y unbound takes the value from before.
    EXPECT_EQ((Tuples{ "11 7 x1", "13 7 x3" }), tuplesOf(*iterator, { 1, 2 }));
    EXPECT_EQ(7u, buffer[2]);
    EXPECT_EQ((ArgumentIndexSet{ argumentSet({ 1, 2 }) }), iterator->getAllArguments());
    EXPECT_TRUE(iterator->getSurelyBoundArguments().contains(2));
    // Unbound before: every tuple as the child gives it, and unbound after.
    buffer[2] = 0;
    EXPECT_EQ((Tuples{ "11 7 x1", "12 8 x2", "13 0 x3" }), tuplesOf(*iterator, { 1, 2 }));
    EXPECT_EQ(0u, buffer[2]);
    // A value no tuple agrees with leaves nothing, and the value stays.
    buffer[2] = 9;
    EXPECT_EQ((Tuples{ "13 9 x3" }), tuplesOf(*iterator, { 1, 2 }));
    buffer[2] = 9;
    std::unique_ptr<TupleIterator> clone = iterator->clone(CloneReplacements());
    EXPECT_EQ((Tuples{ "13 9 x3" }), tuplesOf(*clone, { 1, 2 }));
    EXPECT_EQ(9u, buffer[2]);
}

// ---- Limit-one and equality expansion

TEST_F(LeafAndWrapperIteratorTest, LimitOneStopsAfterTheChildsFirstTuple) {
    std::unique_ptr<ScriptedIterator> child = scripted(buffer, { 1 }, { { { 11 }, 3 }, { { 12 }, 1 } });
    const std::shared_ptr<size_t> advances = child->getNumberOfAdvances();
    LimitOneIterator<false> iterator(nullptr, std::move(child));
    EXPECT_EQ((Tuples{ "11 x3" }), tuplesOf(iterator, { 1 }));
    EXPECT_EQ(0u, *advances);
    EXPECT_EQ(0u, LimitOneIterator<false>(nullptr, scripted(buffer, { 1 }, {})).open());
    EXPECT_EQ("Invalid child iterator index.", getExceptionMessage([&]() { iterator.getChildIterator(1); }));
}

TEST_F(LeafAndWrapperIteratorTest, EqualityExpansionWalksEveryClassLastPositionFastest) {
    makeClass(4, { 5 });
    makeClass(6, { 7, 8 });
    EqualityExpansionIterator<false> iterator(nullptr, *dataStore, scripted(buffer, { 1, 2 }, { { { 4, 6 }, 2 }, { { 9, 1000 }, 1 } }));
    EXPECT_EQ((Tuples{ "4 6 x2", "4 7 x2", "4 8 x2", "5 6 x2", "5 7 x2", "5 8 x2", "9 1000 x1" }), tuplesOf(iterator, { 1, 2 }));
    // Singleton classes: the child's tuples.
    EqualityExpansionIterator<false> singletons(nullptr, *dataStore, scripted(buffer, { 1 }, { { { 9 }, 3 }, { { 10 }, 1 } }));
    EXPECT_EQ((Tuples{ "9 x3", "10 x1" }), tuplesOf(singletons, { 1 }));
    // No positions: the child's advance.
    EqualityExpansionIterator<false> nothing(nullptr, *dataStore, std::make_unique<EmptyTupleIterator<false>>(nullptr, buffer, ArgumentIndexSet(), ArgumentIndexSet()));
    EXPECT_EQ(1u, nothing.open());
    EXPECT_EQ(0u, nothing.advance());
}

// ---- Root

TEST_F(LeafAndWrapperIteratorTest, TheRootNormalisesTheTermSlotsAndResetsCachesAtEveryOpen) {
    makeClass(4, { 5 });
    std::unique_ptr<std::vector<ResourceID>> ownedBuffer = std::make_unique<std::vector<ResourceID>>(6, 0);
    std::vector<ResourceID>& rootBuffer = *ownedBuffer;
    // Slot 0 holds a constant whose representative is 4; slot 5 lies beyond
    // the normalised slots; slot 1 is the answer.
    rootBuffer[0] = 5;
    rootBuffer[5] = 5;
    std::unique_ptr<ScriptedIterator> child = scripted(rootBuffer, { 0, 1 }, { { { 4, 11 } }, { { 5, 12 } } }, argumentSet({ 0 }), argumentSet({ 0 }));
    const std::shared_ptr<size_t> opens = child->getNumberOfOpens();
    std::unique_ptr<TupleIterator> plan = std::make_unique<DistinctIterator<false>>(nullptr, dataStore->getMemoryManager(), std::move(child));
    QueryIterator<false> root(nullptr, *dataStore, rootBuffer, std::move(ownedBuffer), 5, { 1, 1, 5 }, std::move(plan));
    EXPECT_EQ(1u, root.getValuationCaches().size());
    EXPECT_EQ((std::vector<uint32_t>{ 1, 1, 5 }), root.getArgumentIndexes());
    EXPECT_TRUE(root.getAllArguments().contains(5));
    EXPECT_EQ((Tuples{ "4 11 5 x1" }), tuplesOf(root, { 0, 1, 5 }));
    EXPECT_EQ((Tuples{ "4 11 5 x1" }), tuplesOf(root, { 0, 1, 5 }));
    // The second run did not reuse the first run's cache.
    EXPECT_EQ(2u, *opens);
    EXPECT_EQ("Invalid child iterator index.", getExceptionMessage([&]() { root.getChildIterator(1); }));
}

TEST_F(LeafAndWrapperIteratorTest, ARootCloneNeverSharesItsBuffer) {
    std::unique_ptr<std::vector<ResourceID>> ownedBuffer = std::make_unique<std::vector<ResourceID>>(3, 0);
    std::vector<ResourceID>& rootBuffer = *ownedBuffer;
    QueryIterator<false> root(nullptr, *dataStore, rootBuffer, std::move(ownedBuffer), 0, { 1 }, scripted(rootBuffer, { 1 }, { { { 11 } }, { { 12 } } }));
    // No replacement given: the clone copies the buffer.
    const std::unique_ptr<TupleIterator> copying = root.clone(CloneReplacements());
    EXPECT_NE(&rootBuffer, &copying->getArgumentsBuffer());
    EXPECT_EQ((Tuples{ "11 x1", "12 x1" }), tuplesOf(*copying, { 1 }));
    EXPECT_EQ(0u, rootBuffer[1]);
    // A replacement given: the clone takes it over.
    std::vector<ResourceID>* const replacement = new std::vector<ResourceID>(3, 0);
    CloneReplacements cloneReplacements;
    cloneReplacements.addReplacement(&rootBuffer, replacement);
    const std::unique_ptr<TupleIterator> adopting = root.clone(cloneReplacements);
    EXPECT_EQ(replacement, &adopting->getArgumentsBuffer());
    EXPECT_EQ((Tuples{ "11 x1", "12 x1" }), tuplesOf(*adopting, { 1 }));
    EXPECT_EQ(0u, rootBuffer[1]);
}

}
