// The summary-based estimator: bucket arrays under a budget, histograms of
// tables over buckets, store summaries and their copies, and the estimates
// of conjunctive queries over hand-counted histograms.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "estimator/AtomManager.h"
#include "estimator/DataStoreSummary.h"
#include "estimator/ResourceBuckets.h"
#include "estimator/TupleTableSummary.h"
#include "logic/LogicFactory.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"
#include "tests/support/ShortageText.h"

namespace {

// One listed tuple and the multiplicity the iterator reports for it.
struct ListedTuple {
    // One value per position of the table; an empty vector stands for the single tuple of a table
    // of arity 0.
    std::vector<ResourceID> m_values;
    // Has to be above 0: advance() hands it on as its result, and a result of 0 means that there
    // are no more tuples.
    size_t m_multiplicity;
};

// Enumerates a fixed list whatever the bound positions and status test say.
class ListIterator : public TupleIterator {

public:

    // Keeps a reference to the tuples rather than a copy, so the table that created the iterator
    // has to outlive it. The two argument index sets given to the base class are empty, because no
    // position is treated as bound.
    ListIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const std::vector<ListedTuple>& tuples) :
        TupleIterator(nullptr, argumentsBuffer, argumentIndexes, ArgumentIndexSet(), ArgumentIndexSet()),
        m_tuples(tuples),
        m_next(0)
    {
    }

    const char* getName() const override { return "ListIterator"; }
    size_t getNumberOfChildIterators() const override { return 0; }
    const TupleIterator& getChildIterator(size_t) const override { THROW_RDF_STORE_EXCEPTION("No child."); }
    std::unique_ptr<TupleIterator> clone(const CloneReplacements&) const override { THROW_RDF_STORE_EXCEPTION("Not cloned."); }
    size_t open(ThreadContext&) override { return open(); }
    // Starting again from the first tuple lets the same iterator be opened more than once. The
    // result is the first tuple's multiplicity, or 0 for an empty list.
    size_t open() override { m_next = 0; return advance(); }
    bool supportsCurrentTupleIndex() const override { return false; }
    uint64_t getCurrentTupleIndex() const override { return 0; }

    // Moves to the next tuple and returns its multiplicity. At the end m_next stays where it is,
    // so further calls keep returning 0, and the buffer still holds the last tuple.
    size_t advance() override {
        if (m_next == m_tuples.size())
            return 0;
        const ListedTuple& tuple = m_tuples[m_next++];
        // Position i of the tuple goes to the buffer slot named by m_argumentIndexes[i], so that
        // list needs at least as many entries as the tuple has values. A tuple without values
        // writes nothing but still counts with its multiplicity.
        for (size_t position = 0; position < tuple.m_values.size(); ++position)
            m_argumentsBuffer[m_argumentIndexes[position]] = tuple.m_values[position];
        return tuple.m_multiplicity;
    }

private:

    // Refers to the list inside ListedTupleTable.
    const std::vector<ListedTuple>& m_tuples;
    // Index of the tuple that the next advance() delivers; equal to the size of the list once
    // everything has been delivered.
    size_t m_next;

};

// A table of any arity that only lists its tuples; the summary needs no more.
class ListedTupleTable : public TupleTable {

public:

    // The arity is given apart from the tuples and is not compared with them, so a test has to
    // list tuples of exactly that many values.
    ListedTupleTable(std::string predicateName, size_t arity, std::vector<ListedTuple> tuples) :
        m_predicateName(std::move(predicateName)),
        m_arity(arity),
        m_tuples(std::move(tuples))
    {
    }

    std::string getPredicateName() const override { return m_predicateName; }
    size_t getArity() const override { return m_arity; }

    // The bound positions, statuses, limit, start index and monitor are all dropped, so a caller
    // gets the complete list whatever it asks for.
    std::unique_ptr<TupleIterator> createTupleIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet&, const ArgumentIndexSet&, TupleStatus, TupleStatus, TupleIndexLimit, const TupleIndex*, TupleIteratorMonitor*) const override {
        return std::make_unique<ListIterator>(argumentsBuffer, argumentIndexes, m_tuples);
    }

    // From here on, an operation that does more than list tuples throws, so a summary that came to
    // depend on one would fail its test with a message instead of working on made-up data.
    std::pair<bool, TupleIndex> addTuple(ThreadContext&, const std::vector<ResourceID>&, const std::vector<uint32_t>&, TupleStatus, TupleStatus) override { fail(); }
    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>&, const std::vector<uint32_t>&, TupleStatus, TupleStatus) override { fail(); }
    uint64_t getTupleCount(TupleStatus, TupleStatus) const override { fail(); }
    uint64_t getCountEstimate(ThreadContext&, const std::vector<ResourceID>&, const std::vector<uint32_t>&, const ArgumentIndexSet&) const override { fail(); }
    uint64_t getCountEstimate(const std::vector<ResourceID>&, const std::vector<uint32_t>&, const ArgumentIndexSet&) const override { fail(); }
    bool supportsProxy() const override { return false; }
    std::unique_ptr<TupleTableProxy> createTupleTableProxy(size_t) override { fail(); }
    bool addTupleStatus(TupleIndex, TupleStatus) override { fail(); }
    bool deleteTupleStatus(TupleIndex, TupleStatus) override { fail(); }
    bool deleteAddTupleStatus(TupleIndex, TupleStatus, TupleStatus, TupleStatus, TupleStatus, TupleStatus, TupleStatus) override { fail(); }
    TupleIndex getTupleIndex(ThreadContext&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) const override { fail(); }
    TupleIndex getTupleIndex(const std::vector<ResourceID>&, const std::vector<uint32_t>&) const override { fail(); }
    bool containsTuple(ThreadContext&, const std::vector<ResourceID>&, const std::vector<uint32_t>&, TupleStatus, TupleStatus) const override { fail(); }
    bool containsTuple(const std::vector<ResourceID>&, const std::vector<uint32_t>&, TupleStatus, TupleStatus) const override { fail(); }
    TupleIndex getFirstFreeTupleIndex() const override { fail(); }
    TupleStatus getTupleStatus(TupleIndex) const override { fail(); }
    TupleStatus getStatusAndTuple(TupleIndex, std::vector<ResourceID>&) const override { fail(); }
    TupleStatus getStatusAndTupleIfComplete(TupleIndex, std::vector<ResourceID>&) const override { fail(); }
    bool scheduleForAddition(ThreadContext&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { fail(); }
    bool scheduleForAddition(const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { fail(); }
    TupleIndexQueue& getTupleIndexesScheduledForAddition() const override { fail(); }
    bool scheduleForDeletion(ThreadContext&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { fail(); }
    bool scheduleForDeletion(const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { fail(); }
    TupleIndexQueue& getTupleIndexesScheduledForDeletion() const override { fail(); }
    std::ostream& printContents(std::ostream&, bool, bool, bool, bool) const override { fail(); }
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override { fail(); }

private:

    // [[noreturn]] is what allows the overrides above to have a result type and yet no return
    // statement.
    [[noreturn]] static void fail() { THROW_RDF_STORE_EXCEPTION("The listed table only lists its tuples."); }

    const std::string m_predicateName;
    const size_t m_arity;
    // Iterators hold a reference to this vector; being const, it cannot change while one of them
    // is reading it.
    const std::vector<ListedTuple> m_tuples;

};

// Runs the action and turns its failure into text that EXPECT_EQ can compare. An action that does
// not throw gives "(no exception)", which matches no expected message, so a missing failure is
// reported too. Exceptions of other types pass through and fail the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    }
    catch (const RDFStoreException& exception) {
        return exception.getMessage();
    }
    return "(no exception)";
}

// The same, a failure for lack of memory described as describeShortage does.
std::string shortageOf(const std::function<void()>& action) {
    try {
        action();
    }
    catch (const RDFStoreException& exception) {
        return describeShortage(exception);
    }
    return "(no exception)";
}

// 2^32 bytes, or 4 GiB. The cast comes before the shift because shifting a 32-bit int by 32 places
// is undefined.
constexpr uint64_t LARGE_BUDGET = static_cast<uint64_t>(1) << 32;

// ---- ResourceBuckets

TEST(ResourceBucketsTest, InitializeZeroesBothArraysAndChargesTheManager) {
    MemoryManager memoryManager(LARGE_BUDGET);
    ResourceBuckets buckets(memoryManager);
    // Before initialize() there are no arrays, so even resource ID 0 has no bucket.
    EXPECT_FALSE(buckets.containsResource(0));
    // The first argument is the largest resource ID and not a count, so 101 indexes are needed.
    // Buckets are numbered 0 to 7, which makes eight weights for seven buckets plus bucket 0.
    buckets.initialize(100, 7);
    EXPECT_GT(memoryManager.getUsedBytes(), 0u);
    EXPECT_EQ(100u, buckets.getMaxResourceID());
    EXPECT_EQ(7u, buckets.getNumberOfBuckets());
    EXPECT_TRUE(buckets.containsResource(100));
    EXPECT_FALSE(buckets.containsResource(101));
    for (ResourceID resourceID = 0; resourceID <= 100; ++resourceID)
        EXPECT_EQ(0u, buckets.getBucketIndex(resourceID));
    for (uint32_t bucket = 0; bucket <= 7; ++bucket)
        EXPECT_EQ(0.0f, buckets.getBucketWeight(bucket));
    // Both arrays get a value other than zero, at the last bucket, so that the second initialize()
    // below has something to clear.
    buckets.setBucketIndex(5, 7);
    buckets.setBucketWeight(7, 2.5f);
    // Initialising again discards the earlier arrays and their charge.
    const uint64_t usedBefore = memoryManager.getUsedBytes();
    buckets.initialize(100, 7);
    // Equal use before and after shows that the old arrays were given back; had they been kept,
    // the charge would have grown.
    EXPECT_EQ(usedBefore, memoryManager.getUsedBytes());
    EXPECT_EQ(0u, buckets.getBucketIndex(5));
    EXPECT_EQ(0.0f, buckets.getBucketWeight(7));
}

// The first two cases are about arithmetic. The arrays need one entry more than the largest index,
// and UINT64_MAX + 1 or UINT32_MAX + 1 is 0 in its own width. Unnoticed, that would reserve an
// empty array and report success even under the large budget. The third case asks for 100001
// indexes within 1024 bytes.
TEST(ResourceBucketsTest, InitializeRefusesWhatCannotBeReservedAndLeavesNoBuckets) {
    struct Case {
        const char* m_description;
        uint64_t m_budget;
        ResourceID m_maxResourceID;
        uint32_t m_numberOfBuckets;
    };
    const Case cases[] = {
        { "resource count wraps to 0", LARGE_BUDGET, UINT64_MAX, 4 },
        { "weight count wraps to 0 in 32 bits", LARGE_BUDGET, 10, UINT32_MAX },
        { "budget too small for the indexes", 1024, 100000, 4 },
    };
    for (const Case& testCase : cases) {
        // Each case has its own manager, so the used bytes start from 0 and the last check can
        // compare with 0.
        MemoryManager memoryManager(testCase.m_budget);
        ResourceBuckets buckets(memoryManager);
        EXPECT_EQ("Memory exhausted. / Cannot initialize ResourceBuckets.", shortageOf([&] { buckets.initialize(testCase.m_maxResourceID, testCase.m_numberOfBuckets); })) << testCase.m_description;
        EXPECT_FALSE(buckets.hasBuckets()) << testCase.m_description;
        // A failure part of the way through also has to return whatever had been reserved up to
        // then.
        EXPECT_EQ(0u, memoryManager.getUsedBytes()) << testCase.m_description;
    }
}

TEST(ResourceBucketsTest, WritesOutsideTheArraysAreRefused) {
    MemoryManager memoryManager(LARGE_BUDGET);
    ResourceBuckets buckets(memoryManager);
    // Without arrays the largest bucket is reported as 0, yet bucket 0 itself is refused as well;
    // the message alone does not tell this state from one with a single bucket.
    EXPECT_EQ("Bucket 0 does not exist; the largest bucket is 0.", messageOf([&] { buckets.setBucketWeight(0, 1.0f); }));
    buckets.initialize(10, 3);
    // In each of these calls just one argument is out of range, by one, so the message shows which
    // check refused it.
    EXPECT_EQ("Resource ID 11 has no bucket.", messageOf([&] { buckets.setBucketIndex(11, 1); }));
    EXPECT_EQ("Bucket 4 does not exist; the largest bucket is 3.", messageOf([&] { buckets.setBucketIndex(10, 4); }));
    EXPECT_EQ("Bucket 4 does not exist; the largest bucket is 3.", messageOf([&] { buckets.setBucketWeight(4, 1.0f); }));
    // The largest resource ID and the largest bucket are both still valid, and the refused calls
    // above have not disturbed the arrays.
    buckets.setBucketIndex(10, 3);
    EXPECT_EQ(3u, buckets.getBucketIndex(10));
}

// ---- TupleTableSummary

// A "seq" store with its triples added as explicit facts that hold.
class SeqStoreTest : public ::testing::Test {

protected:

    // The store is ready once this constructor ends, so a derived fixture can use its memory
    // manager, dictionary and tables in its own constructor.
    SeqStoreTest() : m_dataStore(newDataStore("seq", false)) {
        m_dataStore->initialize(0, 0);
    }

    // Gives the ID of an IRI, adding the IRI to the dictionary if it is new. Buckets sized by
    // getNextResourceID() therefore have to be initialised after the last new IRI has been
    // resolved.
    ResourceID resolve(const std::string& iri) {
        return m_dataStore->getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, iri, std::string());
    }

    // The braced list is evaluated from left to right, so new IRIs are added in the order subject,
    // predicate, object. The result of addTuple() is dropped: a triple that is already there goes
    // unnoticed.
    void addTriple(const std::string& subject, const std::string& predicate, const std::string& object, TupleStatus status = TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS) {
        const std::vector<ResourceID> buffer{ resolve(subject), resolve(predicate), resolve(object) };
        m_dataStore->getTupleTable("internal$rdf").addTuple(buffer, { 0, 1, 2 }, 0, status);
    }

    TupleTable& getTripleTable() { return m_dataStore->getTupleTable("internal$rdf"); }

    std::unique_ptr<DataStore> m_dataStore;

};

using TupleTableSummaryTest = SeqStoreTest;

TEST_F(TupleTableSummaryTest, FreshBucketsGiveEveryAxisTheRangeZeroToOne) {
    addTriple("http://e/a", "http://e/p", "http://e/b");
    addTriple("http://e/b", "http://e/p", "http://e/c");
    addTriple("http://e/c", "http://e/q", "http://e/a");
    ResourceBuckets buckets(m_dataStore->getMemoryManager());
    // Comes after the triples so that the range covers every ID they use. No index is set
    // afterwards, which leaves all resources in bucket 0.
    buckets.initialize(m_dataStore->getDictionary().getNextResourceID(), 4);
    const TupleTableSummary summary(buckets, m_dataStore->getMemoryManager(), getTripleTable());
    ASSERT_EQ(3u, summary.getArity());
    // The last position varies fastest. With two buckets per axis, one step in the object moves 1
    // cell, one in the predicate 2 and one in the subject 2 x 2 = 4.
    const uint64_t strides[] = { 4, 2, 1 };
    for (size_t position = 0; position < 3; ++position) {
        EXPECT_EQ(0u, summary.getAxis(position).m_smallestBucket);
        // No resource is in bucket 1, but the largest bucket of an axis does not go below 1, so
        // the axis is 0..1 with size 2.
        EXPECT_EQ(1u, summary.getAxis(position).m_largestBucket);
        EXPECT_EQ(2u, summary.getAxis(position).m_size);
        EXPECT_EQ(strides[position], summary.getAxis(position).m_stride);
    }
    ASSERT_EQ(8u, summary.getNumberOfCells());
    // All three triples have the buckets (0, 0, 0) and so share the first cell.
    EXPECT_EQ(3.0, summary.getCount(0));
    for (uint64_t cell = 1; cell < 8; ++cell)
        EXPECT_EQ(0.0, summary.getCount(cell)) << cell;
}

// With no tuple to narrow it, an axis keeps a smallest bucket of UINT32_MAX and a largest of 1.
// The size, largest - smallest + 1, wraps in 32 bits: 1 - (2^32 - 1) + 1 is 3. Three such axes
// give 3 x 3 x 3 = 27 cells, all of them zero.
TEST_F(TupleTableSummaryTest, AnEmptyTableHasAxesOfSizeThreeAndNoCounts) {
    ResourceBuckets buckets(m_dataStore->getMemoryManager());
    buckets.initialize(10, 1);
    const TupleTableSummary summary(buckets, m_dataStore->getMemoryManager(), getTripleTable());
    for (size_t position = 0; position < 3; ++position) {
        EXPECT_EQ(UINT32_MAX, summary.getAxis(position).m_smallestBucket);
        EXPECT_EQ(1u, summary.getAxis(position).m_largestBucket);
        EXPECT_EQ(3u, summary.getAxis(position).m_size);
    }
    ASSERT_EQ(27u, summary.getNumberOfCells());
    for (uint64_t cell = 0; cell < 27; ++cell)
        EXPECT_EQ(0.0, summary.getCount(cell));
}

TEST_F(TupleTableSummaryTest, CountsOnlyHoldingTuplesInTheCellsOfTheirBuckets) {
    addTriple("http://e/a", "http://e/p", "http://e/b");
    addTriple("http://e/a", "http://e/p", "http://e/c");
    addTriple("http://e/b", "http://e/q", "http://e/c");
    // Explicit but not holding yet, and holding but skipped: neither counts.
    addTriple("http://e/c", "http://e/q", "http://e/a", TUPLE_STATUS_EXPLICIT);
    addTriple("http://e/c", "http://e/p", "http://e/a", TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED);
    ResourceBuckets buckets(m_dataStore->getMemoryManager());
    // All five IRIs have been resolved by now, so the resolve() calls below find existing IDs that
    // lie within the arrays.
    buckets.initialize(m_dataStore->getDictionary().getNextResourceID(), 3);
    buckets.setBucketIndex(resolve("http://e/a"), 1);
    buckets.setBucketIndex(resolve("http://e/b"), 2);
    buckets.setBucketIndex(resolve("http://e/c"), 3);
    buckets.setBucketIndex(resolve("http://e/p"), 1);
    buckets.setBucketIndex(resolve("http://e/q"), 2);
    const TupleTableSummary summary(buckets, m_dataStore->getMemoryManager(), getTripleTable());
    // Subjects 1..2, predicates 1..2, objects 2..3.
    const uint32_t smallest[] = { 1, 1, 2 };
    // The two triples that do not count have c as subject, in bucket 3, and a as object, in bucket
    // 1. Had either one widened the axes, the subjects would reach 3 and the objects start at 1.
    const uint32_t largest[] = { 2, 2, 3 };
    for (size_t position = 0; position < 3; ++position) {
        EXPECT_EQ(smallest[position], summary.getAxis(position).m_smallestBucket) << position;
        EXPECT_EQ(largest[position], summary.getAxis(position).m_largestBucket) << position;
    }
    ASSERT_EQ(8u, summary.getNumberOfCells());
    // An axis starts at its smallest bucket, so that is subtracted before multiplying by the
    // stride. With strides 4, 2 and 1, the buckets (2, 2, 3) give 1 x 4 + 1 x 2 + 1 x 1 = cell 7.
    // The subtraction is unsigned: a bucket below its axis would wrap to a huge cell number.
    const auto cellOf = [&](uint32_t s, uint32_t p, uint32_t o) {
        return (s - 1) * summary.getAxis(0).m_stride + (p - 1) * summary.getAxis(1).m_stride + (o - 2) * summary.getAxis(2).m_stride;
    };
    EXPECT_EQ(1.0, summary.getCount(cellOf(1, 1, 2)));
    EXPECT_EQ(1.0, summary.getCount(cellOf(1, 1, 3)));
    EXPECT_EQ(1.0, summary.getCount(cellOf(2, 2, 3)));
    // The three cells above hold 1 each, so a total of 3 leaves nothing for the other five.
    double total = 0.0;
    for (uint64_t cell = 0; cell < 8; ++cell)
        total += summary.getCount(cell);
    EXPECT_EQ(3.0, total);
}

TEST(TupleTableSummaryListedTest, CountsKeepGrowingBeyondFloatPrecision) {
    MemoryManager memoryManager(LARGE_BUDGET);
    ResourceBuckets buckets(memoryManager);
    buckets.initialize(10, 1);
    // In float, 2^24 + 1 is 2^24.
    const ListedTupleTable table("t", 1, { { { 5 }, static_cast<size_t>(1) << 24 }, { { 6 }, 1 } });
    const TupleTableSummary summary(buckets, memoryManager, table);
    // Both resources are in bucket 0, so 1 is added to a cell that already holds 16777216. A
    // double represents the sum exactly; the large multiplicity is listed first because a float
    // sum would then lose the 1.
    EXPECT_EQ(16777217.0, summary.getCount(0));
}

TEST(TupleTableSummaryListedTest, ATableOfArityZeroHasOneCell) {
    MemoryManager memoryManager(LARGE_BUDGET);
    ResourceBuckets buckets(memoryManager);
    buckets.initialize(10, 1);
    // The empty tuple is listed with multiplicity 3, which is the count its cell has to show.
    const ListedTupleTable table("nullary", 0, { { {}, 3 } });
    const TupleTableSummary summary(buckets, memoryManager, table);
    // The number of cells is the product of the axis sizes, and a product of no factors is 1.
    ASSERT_EQ(1u, summary.getNumberOfCells());
    EXPECT_EQ(3.0, summary.getCount(0));
}

TEST(TupleTableSummaryListedTest, HistogramsThatCannotExistAreRefused) {
    // Three axes of 2^22 + 1 buckets have more cells than 64 bits count;
    // one axis of 2^20 cells is 8 MiB, more than the small budget.
    constexpr uint32_t MANY_BUCKETS = static_cast<uint32_t>(1) << 22;
    struct Case {
        const char* m_description;
        uint64_t m_budget;
        size_t m_arity;
        std::vector<ListedTuple> m_tuples;
    };
    const Case cases[] = {
        { "cell count overflows", LARGE_BUDGET, 3, { { { 1, 1, 1 }, 1 }, { { 2, 2, 2 }, 1 } } },
        { "histogram beyond the budget", 20 * 1024 * 1024, 1, { { { 1 }, 1 }, { { 3 }, 1 } } },
    };
    // In the first case the tuples span buckets 0 to 2^22 on three axes, and (2^22 + 1)^3 is above
    // 2^66. In the second, resources 1 and 3 span buckets 0 to 2^20 on one axis, a histogram of
    // just over 8 MiB.
    for (const Case& testCase : cases) {
        MemoryManager memoryManager(testCase.m_budget);
        ResourceBuckets buckets(memoryManager);
        // This has to succeed even under the small budget, so it stands outside shortageOf(). At
        // four bytes a weight, 2^22 + 1 weights take about 16 of the 20 MiB, and what remains is
        // too little for the histogram.
        buckets.initialize(10, MANY_BUCKETS);
        buckets.setBucketIndex(1, 0);
        buckets.setBucketIndex(2, MANY_BUCKETS);
        buckets.setBucketIndex(3, static_cast<uint32_t>(1) << 20);
        // The buckets are already charged, so a refused summary is measured against this value and
        // not against 0.
        const uint64_t usedBefore = memoryManager.getUsedBytes();
        const ListedTupleTable table("t", testCase.m_arity, testCase.m_tuples);
        EXPECT_EQ("Memory exhausted. / Cannot initialize TripleTableSummary.", shortageOf([&] { TupleTableSummary summary(buckets, memoryManager, table); })) << testCase.m_description;
        EXPECT_EQ(usedBefore, memoryManager.getUsedBytes()) << testCase.m_description;
    }
}

TEST(TupleTableSummaryListedTest, AResourceWithoutABucketIsReported) {
    MemoryManager memoryManager(LARGE_BUDGET);
    ResourceBuckets buckets(memoryManager);
    buckets.initialize(10, 1);
    // Resource 3 has a bucket, while 11 is just above the largest ID of 10; the error is found at
    // the second position of the tuple.
    const ListedTupleTable table("t", 2, { { { 3, 11 }, 1 } });
    EXPECT_EQ("Resource ID 11 has no bucket, so table 't' cannot be summarised.", messageOf([&] { TupleTableSummary summary(buckets, memoryManager, table); }));
}

// ---- DataStoreSummary

using DataStoreSummaryTest = SeqStoreTest;

TEST_F(DataStoreSummaryTest, SummarisesEveryTableUnderItsPredicateName) {
    addTriple("http://e/a", "http://e/p", "http://e/b");
    std::unique_ptr<ResourceBuckets> buckets = std::make_unique<ResourceBuckets>(m_dataStore->getMemoryManager());
    buckets->initialize(m_dataStore->getDictionary().getNextResourceID(), 1);
    // Taken before the move, which leaves the unique_ptr null. Finding the same address in the
    // summary shows that it took over this very object.
    const ResourceBuckets* const bucketsAddress = buckets.get();
    const DataStoreSummary summary(std::move(buckets), *m_dataStore);
    EXPECT_EQ(bucketsAddress, &summary.getResourceBuckets());
    ASSERT_EQ(1u, summary.getTupleTableSummariesByName().size());
    EXPECT_EQ(1.0, summary.getTupleTableSummary("internal$rdf").getCount(0));
    EXPECT_EQ("Summary for a triple table with predicate name 'other' cannot be found.", messageOf([&] { summary.getTupleTableSummary("other"); }));
}

TEST_F(DataStoreSummaryTest, ACopySharesTheSummariesAndFreesNothing) {
    std::unique_ptr<ResourceBuckets> buckets = std::make_unique<ResourceBuckets>(m_dataStore->getMemoryManager());
    buckets->initialize(10, 1);
    DataStoreSummary summary(std::move(buckets), *m_dataStore);
    const TupleTableSummary* const tripleSummary = &summary.getTupleTableSummary("internal$rdf");
    {
        // The inner block destroys the copy before the last check, while the summary it was made
        // from lives on.
        DataStoreSummary copy(summary);
        EXPECT_EQ(tripleSummary, &copy.getTupleTableSummary("internal$rdf"));
        EXPECT_EQ(&summary.getResourceBuckets(), &copy.getResourceBuckets());
        // What the copy gets later is its own.
        const ListedTupleTable table("t", 1, { { { 1 }, 1 } });
        // The new histogram is built on the buckets that both summaries share, but the name "t" is
        // entered in the copy alone, as the two lookups below show.
        copy.addTupleTableSummary("t", std::make_unique<TupleTableSummary>(copy.getResourceBuckets(), m_dataStore->getMemoryManager(), table));
        EXPECT_EQ(1.0, copy.getTupleTableSummary("t").getCount(0));
        EXPECT_EQ("Summary for a triple table with predicate name 't' cannot be found.", messageOf([&] { summary.getTupleTableSummary("t"); }));
    }
    // Still usable after the copy is gone; a double free would show here or under the leak check.
    EXPECT_EQ(27u, summary.getTupleTableSummary("internal$rdf").getNumberOfCells());
}

TEST_F(DataStoreSummaryTest, ANewSummaryUnderAnOldNameHidesTheOldOne) {
    std::unique_ptr<ResourceBuckets> buckets = std::make_unique<ResourceBuckets>(m_dataStore->getMemoryManager());
    buckets->initialize(10, 1);
    DataStoreSummary summary(std::move(buckets), *m_dataStore);
    // The reference is taken while the name still leads to this summary; after the next addition
    // it is the way left to reach it.
    const TupleTableSummary& oldSummary = summary.getTupleTableSummary("internal$rdf");
    const ListedTupleTable table("t", 1, { { { 1 }, 4 } });
    // The summary is filed under the name passed here and not under the table's own predicate
    // name, which is "t".
    summary.addTupleTableSummary("internal$rdf", std::make_unique<TupleTableSummary>(summary.getResourceBuckets(), m_dataStore->getMemoryManager(), table));
    EXPECT_EQ(4.0, summary.getTupleTableSummary("internal$rdf").getCount(0));
    // The hidden summary is still owned, so still readable.
    EXPECT_EQ(27u, oldSummary.getNumberOfCells());
}

// ---- AtomManager

// Resources 10 + b are in bucket b; the weights are 1, 2, 2, 4, 8 for the
// buckets 0 to 4. Table A lists (1,2) once and (2,3) twice; table B lists
// (3,4) five times and (1,1) once (in buckets). A's axes are 1..2 and
// 2..3, B's 1..3 and 1..4.
class AtomManagerTest : public SeqStoreTest {

protected:

    // The order of the steps matters. A summary counts its table while it is being constructed, so
    // the bucket indexes have to be set before the DataStoreSummary and the summaries of A and B
    // are made. The triple table is still empty at that point, and its summary stays one of an
    // empty table.
    AtomManagerTest() :
        m_logicFactory(new _LogicFactory()),
        m_tableA("A", 2, { { { 11, 12 }, 1 }, { { 12, 13 }, 2 } }),
        m_tableB("B", 2, { { { 13, 14 }, 5 }, { { 11, 11 }, 1 } })
    {
        std::unique_ptr<ResourceBuckets> buckets = std::make_unique<ResourceBuckets>(m_dataStore->getMemoryManager());
        // Covers IDs 0 to 20. Those outside 10 to 14 stay in bucket 0, which the queries use for
        // resource 19, while 99 has no bucket at all.
        buckets->initialize(20, 4);
        for (uint32_t bucket = 0; bucket <= 4; ++bucket)
            buckets->setBucketIndex(10 + bucket, bucket);
        const float weights[] = { 1.0f, 2.0f, 2.0f, 4.0f, 8.0f };
        for (uint32_t bucket = 0; bucket <= 4; ++bucket)
            buckets->setBucketWeight(bucket, weights[bucket]);
        // The buckets now belong to the summary and the local pointer is null, so the code below
        // reaches them through getResourceBuckets().
        m_dataStoreSummary = std::make_unique<DataStoreSummary>(std::move(buckets), *m_dataStore);
        MemoryManager& memoryManager = m_dataStore->getMemoryManager();
        m_dataStoreSummary->addTupleTableSummary("A", std::make_unique<TupleTableSummary>(m_dataStoreSummary->getResourceBuckets(), memoryManager, m_tableA));
        m_dataStoreSummary->addTupleTableSummary("B", std::make_unique<TupleTableSummary>(m_dataStoreSummary->getResourceBuckets(), memoryManager, m_tableB));
        m_atomManager = std::make_unique<AtomManager>(*m_dataStoreSummary, m_dataStore->getDictionary());
    }

    // Reads a term from its first character: "?x" is the variable x, "<iri>" an IRI without its
    // brackets, and anything else a decimal resource ID such as "12". Text that is none of these
    // makes std::stoull throw.
    SmartPointer<const _Term> term(const std::string& text) {
        if (text[0] == '?')
            return m_logicFactory->getVariable(text.substr(1));
        if (text[0] == '<')
            return m_logicFactory->getIRIReference(text.substr(1, text.size() - 2));
        return m_logicFactory->getResourceByID(std::stoull(text));
    }

    SmartPointer<const _Atom> atom(const std::string& predicate, const std::string& first, const std::string& second) {
        return m_logicFactory->getAtom(m_logicFactory->getPredicate(predicate), { term(first), term(second) });
    }

    // The query atoms belong to the atom manager, so the vector holds plain pointers. Since an
    // atom already known is returned again, repeating a query works on the same objects.
    float estimate(const std::vector<SmartPointer<const _Atom>>& atoms) {
        std::vector<QueryAtom*> queryAtoms;
        for (const SmartPointer<const _Atom>& queryAtom : atoms)
            queryAtoms.push_back(&m_atomManager->getQueryAtom(queryAtom));
        return m_atomManager->computeQueryEstimate(queryAtoms);
    }

    SmartPointer<_LogicFactory> m_logicFactory;
    const ListedTupleTable m_tableA;
    const ListedTupleTable m_tableB;
    std::unique_ptr<DataStoreSummary> m_dataStoreSummary;
    // Declared after the summary it is built from, and so destroyed before it.
    std::unique_ptr<AtomManager> m_atomManager;

};

// The expected values follow one rule. For each choice of buckets for the variables, multiply the
// cells of all atoms; divide by the bucket weight once for every constant and once for every
// occurrence of a variable after its first; then add up the results. In the join, y occurs twice,
// so its weight divides once: 2 x 5 / 4 = 2.5. A bucket outside an axis contributes 0.
TEST_F(AtomManagerTest, EstimatesOfHandCountedQueries) {
    struct Case {
        const char* m_description;
        std::vector<SmartPointer<const _Atom>> m_atoms;
        float m_expected;
    };
    const Case cases[] = {
        // Every cell of A once: 1 + 2.
        { "one atom, two variables", { atom("A", "?x", "?y") }, 3.0f },
        // x in bucket 2: A(2, 3) = 2, divided by the constant's weight 2.
        { "constant by ID", { atom("A", "12", "?y") }, 1.0f },
        // No variable: the one cell A(1, 2) = 1 over the weights 2 x 2.
        { "only constants", { atom("A", "11", "12") }, 0.25f },
        // y runs over 1..3; y = 1 is outside A's second axis (B(1, 1) = 1
        // must not be paired with a cell A does not have); y = 2 meets no B
        // tuple; y = 3: A(2, 3) = 2 times B(3, 4) = 5, over y's weight 4.
        { "join across tables with different axes", { atom("A", "?x", "?y"), atom("B", "?y", "?z") }, 2.5f },
        // x twice in one atom: B(1, 1) = 1 over the weight 2 of bucket 1.
        { "variable repeated in one atom", { atom("B", "?x", "?x") }, 0.5f },
        // Resource 19 is in bucket 0, below A's first axis.
        { "constant outside its axis", { atom("A", "19", "?y") }, 0.0f },
        // The constant is not in the dictionary.
        { "constant unknown to the dictionary", { atom("A", "<http://e/unknown>", "?y") }, 0.0f },
        // Resource ID 0 and IDs without a bucket occur in no summarised table.
        { "constant without a bucket", { atom("A", "99", "?y") }, 0.0f },
    };
    // All cases share one atom manager, and with it the variables x and y, so anything left over
    // from one query could also show in the next.
    for (const Case& testCase : cases) {
        EXPECT_FLOAT_EQ(testCase.m_expected, estimate(testCase.m_atoms)) << testCase.m_description;
        // Every estimate starts afresh.
        EXPECT_FLOAT_EQ(testCase.m_expected, estimate(testCase.m_atoms)) << testCase.m_description << " (again)";
    }
}

// The axes of the empty triple table start at UINT32_MAX and end at 1. No bucket lies in such a
// range although the size of each axis reads 3, so there is nothing to add up and the estimate is
// 0.
TEST_F(AtomManagerTest, AVariableOnlyInAnEmptyTableHasNoCombination) {
    EXPECT_EQ(0.0f, estimate({ m_logicFactory->getRDFAtom(term("?s"), term("?p"), term("?o")) }));
}

TEST_F(AtomManagerTest, ConstantsByNameAreLookedUpWithoutInterning) {
    addTriple("http://e/a", "http://e/p", "http://e/b");
    // The fixture's own summary was counted before this triple was added, so the test needs new
    // buckets and a new summary.
    std::unique_ptr<ResourceBuckets> buckets = std::make_unique<ResourceBuckets>(m_dataStore->getMemoryManager());
    buckets->initialize(m_dataStore->getDictionary().getNextResourceID() + 10, 1);
    // initialize() leaves every weight at 0, and the weight of the constant's bucket is a divisor
    // in the estimate below.
    buckets->setBucketWeight(0, 1.0f);
    const DataStoreSummary summary(std::move(buckets), *m_dataStore);
    AtomManager atomManager(summary, m_dataStore->getDictionary());
    // Recorded before the atoms are handed to the manager; if looking up a name added it to the
    // dictionary, the comparison near the end would see a larger value.
    const ResourceID nextResourceID = m_dataStore->getDictionary().getNextResourceID();
    const SmartPointer<const _Atom> known = m_logicFactory->getRDFAtom(term("?s"), term("<http://e/p>"), term("?o"));
    const SmartPointer<const _Atom> unknown = m_logicFactory->getRDFAtom(term("?s"), term("<http://e/nothing>"), term("?o"));
    QueryAtom& knownAtom = atomManager.getQueryAtom(known);
    // resolve() could add an IRI, but this one came in with the triple, so the call does not
    // change the next resource ID.
    EXPECT_EQ(resolve("http://e/p"), knownAtom.m_arguments[1].m_resourceID);
    EXPECT_FALSE(knownAtom.m_arguments[1].m_isVariable);
    EXPECT_TRUE(knownAtom.m_arguments[0].m_isVariable);
    // A name that is not in the dictionary gets ID 0, which occurs in no table, so its atom can
    // match nothing.
    EXPECT_EQ(0u, atomManager.getQueryAtom(unknown).m_arguments[1].m_resourceID);
    EXPECT_EQ(nextResourceID, m_dataStore->getDictionary().getNextResourceID());
    // One triple in the cell of bucket 0, divided by the constant's weight of 1.
    EXPECT_FLOAT_EQ(1.0f, atomManager.computeQueryEstimate({ &knownAtom }));
}

TEST_F(AtomManagerTest, QueryAtomsAndVariablesAreMadeOnce) {
    const SmartPointer<const _Atom> queryAtom = atom("A", "?x", "?y");
    // The reference is used again after further atoms have been requested, so it has to stay valid
    // while the manager takes in more of them.
    QueryAtom& first = m_atomManager->getQueryAtom(queryAtom);
    EXPECT_EQ(&first, &m_atomManager->getQueryAtom(queryAtom));
    EXPECT_EQ(first.m_arguments[0].m_queryVariable, &m_atomManager->getQueryVariable(m_logicFactory->getVariable("x")));
    // The atoms are of different tables but share x. A join depends on this: both atoms have to
    // see the same variable in order to be given the same bucket.
    EXPECT_EQ(first.m_arguments[0].m_queryVariable, m_atomManager->getQueryAtom(atom("B", "?x", "?z")).m_arguments[0].m_queryVariable);
}

TEST_F(AtomManagerTest, AnAtomOfATableWithoutASummaryIsRefusedAndNotRemembered) {
    const SmartPointer<const _Atom> queryAtom = atom("C", "?x", "?y");
    // The second attempt is the real check: had the first one left a half-made entry behind,
    // getQueryAtom() would return it and the message would be "(no exception)".
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ("Summary for a triple table with predicate name 'C' cannot be found.", messageOf([&] { m_atomManager->getQueryAtom(queryAtom); }));
}

}
