/*
 * Tests the steps by which a datatype makes a new resource: taking an ID from the shared counter,
 * growing the two arrays indexed by ID, storing the mapping and reserving data pool space.
 * StepsDatatype makes these steps public, and the fixture joins it to a counter, two arrays and a
 * pool under one memory manager. The concurrent forms accept an optional DictionaryUsageContext,
 * which holds a private block of IDs. An ID has to be requested before its mapping is set, because
 * the request is what makes room in the arrays.
 */
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DictionaryUsageContext.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"

namespace {

// This text marks the limit of the counter and the next one that of the arrays, so a test can tell
// which of them stopped a request.
const char* const CAPACITY_MESSAGE = "The capacity of Zarvo for the number of resources has been exceeded.";
// The arrays are full for want of memory: a shortage that names them.
const char* const ARRAYS_FULL_SHORTAGE = "Memory exhausted. / The arrays for resolving resource IDs to lexical handles and datatypes are full.";

// A datatype that exposes the new-resource steps of the base and nothing
// else.
class StepsDatatype : public Datatype {
public:
    using Datatype::Datatype;
    using Datatype::isLoadedResourceConsistent;
    using Datatype::newResourceIDConcurrent;
    using Datatype::newResourceIDSequential;
    using Datatype::reserveDataPoolEntryConcurrent;
    using Datatype::reserveDataPoolEntrySequential;
    using Datatype::setResourceMapping;
    // The overrides from here on do nothing or return fixed results. The tests in this file call
    // none of them, so their results affect no expectation.
    void initialize(size_t) override { }
    void setNumberOfThreads(size_t) override { }
    void getResource(LexicalFormHandle, DatatypeID, ResourceValue&) const override { }
    void getResource(LexicalFormHandle, DatatypeID, std::string&, std::string&) const override { }
    void getResource(LexicalFormHandle, DatatypeID, std::string&) const override { }
    ResourceID tryResolveResource(ThreadContext&, const ResourceValue&) const override { return INVALID_RESOURCE_ID; }
    ResourceID tryResolveResource(ThreadContext&, const std::string&, const std::string&) const override { return INVALID_RESOURCE_ID; }
    ResourceID tryResolveResource(ThreadContext&, const std::string&, DatatypeID) const override { return INVALID_RESOURCE_ID; }
    ResourceID resolveResource(ThreadContext&, DictionaryUsageContext*, const ResourceValue&) override { return INVALID_RESOURCE_ID; }
    ResourceID resolveResource(ThreadContext&, DictionaryUsageContext*, const std::string&, const std::string&) override { return INVALID_RESOURCE_ID; }
    ResourceID resolveResource(ThreadContext&, DictionaryUsageContext*, const std::string&, DatatypeID) override { return INVALID_RESOURCE_ID; }
    void save(OutputStream&) const override { }
    void load(InputStream&) override { }
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override { return std::unique_ptr<ComponentStatistics>(new ComponentStatistics("StepsDatatype")); }
};

class NewResourceIDTest : public ::testing::Test {
protected:
    // The counter starts at 5, which is why expected IDs below are written as 5 plus a count. The
    // datatype works on the fixture's own counter, arrays and pool, so a test can read the effect
    // of a step from the members.
    NewResourceIDTest() :
        m_memoryManager(64 << 20),
        m_nextResourceID(5),
        m_lexicalFormHandles(m_memoryManager),
        m_datatypeIDs(m_memoryManager),
        m_dataPool(m_memoryManager),
        m_datatype(m_nextResourceID, m_lexicalFormHandles, m_datatypeIDs, m_dataPool)
    {
        // The ASSERT macros return from the enclosing function and do not compile in a
        // constructor, hence EXPECT.
        EXPECT_TRUE(m_lexicalFormHandles.initialize(1 << 20));
        EXPECT_TRUE(m_datatypeIDs.initialize(1 << 20));
        m_dataPool.initialize();
    }
    // The order of the members matters: the arrays and the pool are built on the manager, and the
    // datatype on all of these. Destruction runs the other way, so the datatype goes first and the
    // manager last.
    MemoryManager m_memoryManager;
    std::atomic<ResourceID> m_nextResourceID;
    MemoryRegion<LexicalFormHandle> m_lexicalFormHandles;
    MemoryRegion<DatatypeID> m_datatypeIDs;
    DataPool m_dataPool;
    StepsDatatype m_datatype;
};

}

TEST_F(NewResourceIDTest, SequentialIDsComeFromTheCounterAndGrowBothArrays) {
    EXPECT_EQ(5u, m_datatype.newResourceIDSequential());
    EXPECT_EQ(6u, m_datatype.newResourceIDSequential());
    EXPECT_EQ(7u, m_nextResourceID.load());
    // IDs index the arrays directly, so once ID 6 is handed out both arrays must reach at least 7.
    EXPECT_GE(m_lexicalFormHandles.getEnd(), 7u);
    EXPECT_GE(m_datatypeIDs.getEnd(), 7u);
    m_datatype.setResourceMapping(6, 0x1234, D_XSD_STRING);
    EXPECT_EQ(0x1234u, m_lexicalFormHandles[6]);
    EXPECT_EQ(D_XSD_STRING, m_datatypeIDs[6]);
    EXPECT_TRUE(m_datatype.isLoadedResourceConsistent(6, 0x1234, D_XSD_STRING));
    EXPECT_FALSE(m_datatype.isLoadedResourceConsistent(6, 0x1235, D_XSD_STRING));
    EXPECT_FALSE(m_datatype.isLoadedResourceConsistent(6, 0x1234, D_RDF_PLAIN_LITERAL));
    // ID 0 is rejected, and so is 7, which equals the counter and has not been handed out yet.
    EXPECT_FALSE(m_datatype.isLoadedResourceConsistent(0, 0, D_INVALID_DATATYPE_ID));
    EXPECT_FALSE(m_datatype.isLoadedResourceConsistent(7, 0, D_INVALID_DATATYPE_ID));
}

TEST_F(NewResourceIDTest, ConcurrentIDsWithoutContextComeOneByOne) {
    EXPECT_EQ(5u, m_datatype.newResourceIDConcurrent(nullptr));
    EXPECT_EQ(6u, m_datatype.newResourceIDConcurrent(nullptr));
    EXPECT_EQ(7u, m_nextResourceID.load());
}

TEST_F(NewResourceIDTest, UsageContextsTakeBlocksOf1024) {
    DictionaryUsageContext first;
    DictionaryUsageContext second;
    // The first request moves the counter from 5 to 1029 and gives the context IDs 5 to 1028. The
    // context then keeps the next ID to hand out and an exclusive end.
    EXPECT_EQ(5u, m_datatype.newResourceIDConcurrent(&first));
    EXPECT_EQ(5u + 1024u, m_nextResourceID.load());
    EXPECT_EQ(6u, first.m_nextResourceID);
    EXPECT_EQ(5u + 1024u, first.m_endResourceID);
    EXPECT_EQ(6u, m_datatype.newResourceIDConcurrent(&first));
    EXPECT_EQ(5u + 1024u, m_datatype.newResourceIDConcurrent(&second));
    // The first context goes on with its own block although the second has taken 1029 to 2052
    // meanwhile. The counter does not move for this request, so IDs do not show the order of
    // creation across contexts.
    EXPECT_EQ(7u, m_datatype.newResourceIDConcurrent(&first));
    EXPECT_EQ(5u + 2048u, m_nextResourceID.load());
    // A used-up block is replaced by a new one at the counter.
    for (ResourceID expected = 8; expected < 5 + 1024; ++expected)
        ASSERT_EQ(expected, m_datatype.newResourceIDConcurrent(&first));
    // After 1028 the first context jumps to 2053, behind the block of the second, and the counter
    // ends at 3077.
    EXPECT_EQ(5u + 2048u, m_datatype.newResourceIDConcurrent(&first));
    EXPECT_EQ(5u + 3072u, m_nextResourceID.load());
}

TEST_F(NewResourceIDTest, CounterLimitsAreNeverPassed) {
    // The limit 0xFFFFFFFFFFFFFBFF lies 1024 below the largest 64-bit value, so adding one block
    // to a counter within the limit cannot wrap around to small IDs.
    struct Case {
        const char* name;
        ResourceID counter;
        int variant;                // 0 sequential, 1 parallel, 2 parallel with a context
        const char* message;        // the capacity message or the arrays' shortage
        ResourceID counterAfter;
    };
    // A block has to leave the counter below the limit: 0xFFFFFFFFFFFFF7FE + 0x400 gives
    // 0xFFFFFFFFFFFFFBFE and is granted, while one more would reach the limit itself and is
    // refused with the counter unchanged. A single ID may bring the counter up to the limit.
    const std::vector<Case> cases = {
        // The largest ID is 0xFFFFFFFFFFFFFBFE: it is still handed out (the
        // arrays cannot reach it), and the counter then stays at the limit.
        { "sequential below limit", 0xFFFFFFFFFFFFFBFEULL, 0, ARRAYS_FULL_SHORTAGE, 0xFFFFFFFFFFFFFBFFULL },
        { "sequential at limit", 0xFFFFFFFFFFFFFBFFULL, 0, CAPACITY_MESSAGE, 0xFFFFFFFFFFFFFBFFULL },
        { "sequential above limit", 0xFFFFFFFFFFFFFFFFULL, 0, CAPACITY_MESSAGE, 0xFFFFFFFFFFFFFFFFULL },
        { "parallel below limit", 0xFFFFFFFFFFFFFBFEULL, 1, ARRAYS_FULL_SHORTAGE, 0xFFFFFFFFFFFFFBFFULL },
        { "parallel at limit", 0xFFFFFFFFFFFFFBFFULL, 1, CAPACITY_MESSAGE, 0xFFFFFFFFFFFFFBFFULL },
        { "parallel above limit", 0xFFFFFFFFFFFFFFFFULL, 1, CAPACITY_MESSAGE, 0xFFFFFFFFFFFFFFFFULL },
        { "block that fits", 0xFFFFFFFFFFFFF7FEULL, 2, ARRAYS_FULL_SHORTAGE, 0xFFFFFFFFFFFFFBFEULL },
        { "block that does not fit", 0xFFFFFFFFFFFFF7FFULL, 2, CAPACITY_MESSAGE, 0xFFFFFFFFFFFFF7FFULL },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        m_nextResourceID.store(testCase.counter);
        // A fresh context for each case keeps a block taken in one case from serving requests in
        // the next.
        DictionaryUsageContext usageContext;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string message = getShortageMessage([&]() {
                if (testCase.variant == 0)
                    m_datatype.newResourceIDSequential();
                else
                    m_datatype.newResourceIDConcurrent(testCase.variant == 2 ? &usageContext : nullptr);
            });
            // The message is compared for the first attempt alone, since the second can meet
            // another limit: a single request just below the limit fails at the arrays and moves
            // the counter, and the next one fails at the capacity.
            if (attempt == 0) {
                EXPECT_EQ(testCase.message, message);
                EXPECT_EQ(testCase.counterAfter, m_nextResourceID.load());
            }
        }
        // A repeated request never moves the counter past the limit.
        EXPECT_EQ(testCase.counterAfter, m_nextResourceID.load());
    }
}

TEST_F(NewResourceIDTest, ArraysThatCannotGrowLeaveTheIDTakenWithEmptySlots) {
    MemoryManager smallManager(1 << 16);
    MemoryRegion<LexicalFormHandle> lexicalFormHandles(smallManager);
    MemoryRegion<DatatypeID> datatypeIDs(smallManager);
    // Sixteen elements cover IDs 0 to 15, so with the counter at 15 one request still fits and the
    // next one, for ID 16, fails.
    ASSERT_TRUE(lexicalFormHandles.initialize(16));
    ASSERT_TRUE(datatypeIDs.initialize(16));
    std::atomic<ResourceID> nextResourceID(15);
    StepsDatatype datatype(nextResourceID, lexicalFormHandles, datatypeIDs, m_dataPool);
    EXPECT_EQ(15u, datatype.newResourceIDSequential());
    EXPECT_EQ(std::string(ARRAYS_FULL_SHORTAGE), getShortageMessage([&]() { datatype.newResourceIDSequential(); }));
    // The counter advances before the arrays are grown, and a failure does not give the ID back:
    // 16 is lost here and 17 in the next request.
    EXPECT_EQ(17u, nextResourceID.load());
    EXPECT_EQ(std::string(ARRAYS_FULL_SHORTAGE), getShortageMessage([&]() { datatype.newResourceIDConcurrent(nullptr); }));
    EXPECT_EQ(18u, nextResourceID.load());
    // A resource failure, as memory that ran out is: the endpoint answers a
    // query whose constant meets it with 503, not as the client's fault.
    try {
        datatype.newResourceIDSequential();
        // Reached just when nothing was thrown. The try block is written out because the test
        // needs the kind of the exception, not its text.
        ADD_FAILURE() << "The arrays grew.";
    }
    catch (const RDFStoreException& exception) {
        EXPECT_EQ(FailureKind::RESOURCES, exception.getKind());
    }
}

// A full pool says which limit it met, and its size: the address space
// that it reserved, or the budget that cannot commit another page.
TEST_F(NewResourceIDTest, FullPoolIsReportedByBothFormsWithTheLimitItMet) {
    MemoryManager smallManager(4096);
    DataPool dataPool(smallManager);
    dataPool.initialize();
    StepsDatatype datatype(m_nextResourceID, m_lexicalFormHandles, m_datatypeIDs, dataPool);
    // Offsets start at 1, so these 100 bytes take 1 to 100.
    EXPECT_EQ(1u, datatype.reserveDataPoolEntrySequential(100));
    EXPECT_EQ("Memory exhausted. / The data pool is full: it holds 100 bytes, and a reservation of 4096 more exceeds the 4096 bytes of address space that it reserved.",
              getShortageMessage([&]() { datatype.reserveDataPoolEntrySequential(4096); }));
    DictionaryUsageContext usageContext;
    // With a context the concurrent form asks for 65536 bytes on top of the 100 wanted, 65636 in
    // all, which a pool of 4096 bytes cannot hold.
    EXPECT_EQ("Memory exhausted. / The data pool is full: it holds 100 bytes, and a reservation of 65636 more exceeds the 4096 bytes of address space that it reserved.",
              getShortageMessage([&]() { datatype.reserveDataPoolEntryConcurrent(100, &usageContext); }));
    // Without a context just the 100 bytes are requested. They start at 101, so neither failed
    // reservation moved the end of the pool.
    EXPECT_EQ(101u, datatype.reserveDataPoolEntryConcurrent(100, nullptr));
    // A pool whose budget the other arrays of its manager took.
    MemoryManager sharedManager(1 << 20);
    DataPool sharedPool(sharedManager);
    sharedPool.initialize();
    MemoryRegion<uint64_t> otherArray(sharedManager);
    ASSERT_TRUE(otherArray.initialize(1 << 17));
    // The other array grows to all but 512 of its 8-byte elements, which leaves 512 * 8 = 4096
    // bytes of the budget of 1048576 for the pool.
    ASSERT_TRUE(otherArray.ensureEndAtLeast((1 << 17) - 512));
    StepsDatatype sharing(m_nextResourceID, m_lexicalFormHandles, m_datatypeIDs, sharedPool);
    // Starting at offset 1, 4095 bytes end exactly at 4096 and use up the rest of the budget. The
    // 8192 bytes asked for next would fit the address space, so the message names the budget.
    EXPECT_EQ(1u, sharing.reserveDataPoolEntrySequential(4095));
    EXPECT_EQ("Memory exhausted. / The data pool is full: it holds 4095 bytes, and a reservation of 8192 more does not fit, as the memory budget of 1048576 bytes has 0 bytes left.",
              getShortageMessage([&]() { sharing.reserveDataPoolEntrySequential(8192); }));
}

TEST_F(NewResourceIDTest, ParallelThreadsWithContextsGetDistinctIDs) {
    const size_t numberOfThreads = 4;
    const size_t idsPerThread = 3000;
    std::vector<std::vector<ResourceID>> ids(numberOfThreads);
    std::vector<std::thread> threads;
    // The thread index is captured by copy, because the loop changes its variable while earlier
    // threads are already running.
    for (size_t threadIndex = 0; threadIndex < numberOfThreads; ++threadIndex)
        threads.emplace_back([&, threadIndex]() {
            DictionaryUsageContext usageContext;
            // A context needs three blocks for 3000 IDs, as two hold just 2048. The 72 IDs left in
            // the third block stay taken, so the counter ends at 12221 although 12000 IDs were
            // handed out.
            for (size_t index = 0; index < idsPerThread; ++index) {
                // Thread 0 has no context, so single IDs and whole blocks are drawn from the
                // counter at the same time.
                const ResourceID resourceID = m_datatype.newResourceIDConcurrent(threadIndex == 0 ? nullptr : &usageContext);
                m_datatype.setResourceMapping(resourceID, resourceID * 3, D_XSD_STRING);
                // Each thread appends to a vector of its own, and the outer vector keeps its size
                // while the threads run, so no lock is needed.
                ids[threadIndex].push_back(resourceID);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<ResourceID> all;
    for (const std::vector<ResourceID>& threadIDs : ids)
        for (ResourceID resourceID : threadIDs) {
            // The insertion reports false for an ID that is already in the set, which is how a
            // duplicate across threads would show.
            ASSERT_TRUE(all.insert(resourceID).second);
            ASSERT_EQ(resourceID * 3, m_lexicalFormHandles[resourceID]);
        }
    // Three threads took three blocks each (3000 IDs), one took single IDs.
    EXPECT_EQ(5u + 3u * 3u * 1024u + 3000u, m_nextResourceID.load());
    // Within a thread with a context, consecutive IDs except at block ends.
    for (size_t threadIndex = 1; threadIndex < numberOfThreads; ++threadIndex) {
        size_t jumps = 0;
        for (size_t index = 1; index < idsPerThread; ++index)
            if (ids[threadIndex][index] != ids[threadIndex][index - 1] + 1)
                ++jumps;
        // Three blocks meet at two places, and there is no jump where two blocks of one thread
        // happen to be adjacent.
        EXPECT_LE(jumps, 2u);
    }
}
