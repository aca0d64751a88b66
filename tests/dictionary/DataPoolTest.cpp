/*
 * Tests the pool that hands out byte ranges by offset, with 0 standing for failure. A pool must be
 * initialised or loaded before it gives anything out; after that, reserve serves sequential use,
 * while reserveConcurrent works on the shared offset or on a private window held in a
 * DictionaryUsageContext. Memory is charged to the MemoryManager page by page as the offset grows,
 * so a reservation can fail at the pool's maximum or at the budget. The later tests cover the
 * saved section, failed loads and starting afresh.
 */
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/DataPool.h"
#include "dictionary/DictionaryUsageContext.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "util/MemoryManager.h"
#include "util/Platform.h"

namespace {

// One MiB, used both as the manager's budget and as the largest size of the pool.
const uint64_t POOL_SIZE = 1 << 20;

class DataPoolTest : public ::testing::Test {
protected:
    // The manager is declared before the pool that is built on it, because members are constructed
    // in order of declaration and destroyed in reverse.
    DataPoolTest() : m_memoryManager(POOL_SIZE), m_dataPool(m_memoryManager) { }
    MemoryManager m_memoryManager;
    DataPool m_dataPool;
};

}

TEST_F(DataPoolTest, NothingCanBeReservedBeforeInitialization) {
    EXPECT_EQ(0u, m_dataPool.reserve(10));
    EXPECT_EQ(0u, m_dataPool.reserveConcurrent(10, nullptr));
    DictionaryUsageContext usageContext;
    // The failure must not leave a window in the context either, or a later call could take
    // offsets from it.
    EXPECT_EQ(0u, m_dataPool.reserveConcurrent(10, &usageContext));
    EXPECT_EQ(0u, usageContext.m_endPoolOffset);
}

// Offset 0 is never given out, which keeps it free to mean failure; this is why the empty pool
// already reports size 1. Entries follow without padding: 10 bytes at 1, then 20 bytes at 11, so
// the next free offset is 31.
TEST_F(DataPoolTest, SequentialEntriesArePackedFromOffsetOne) {
    m_dataPool.initialize();
    EXPECT_EQ(1u, m_dataPool.getComponentStatistics()->getItemIntegerValue("Size"));
    EXPECT_EQ(0u, m_dataPool.getCommittedEnd());
    EXPECT_EQ(1u, m_dataPool.reserve(10));
    EXPECT_EQ(11u, m_dataPool.reserve(20));
    EXPECT_EQ(31u, m_dataPool.getNextFreeOffset());
    // Nothing is committed until the first reservation, and both entries fit in one page.
    EXPECT_EQ(getVMPageSize(), m_dataPool.getCommittedEnd());
    EXPECT_EQ(getVMPageSize(), m_memoryManager.getUsedBytes());
    // Unaligned fields inside entries.
    m_dataPool.setValue<uint64_t>(3, 0x0102030405060708ULL);
    // Offset 3 is not a multiple of 8, so the accessors must cope with unaligned values.
    EXPECT_EQ(0x0102030405060708ULL, m_dataPool.getValue<uint64_t>(3));
}

TEST_F(DataPoolTest, ReservationMayEndExactlyAtTheMaximum) {
    m_dataPool.initialize();
    EXPECT_EQ(POOL_SIZE, m_dataPool.getMaximumSize());
    // Starting at offset 1, this many bytes would end one past the maximum; one byte less fits
    // exactly. The failed call must leave the next free offset at 1.
    EXPECT_EQ(0u, m_dataPool.reserve(POOL_SIZE));
    EXPECT_EQ(1u, m_dataPool.getNextFreeOffset());
    EXPECT_EQ(1u, m_dataPool.reserve(POOL_SIZE - 1));
    EXPECT_EQ(POOL_SIZE, m_dataPool.getNextFreeOffset());
    EXPECT_EQ(0u, m_dataPool.reserve(1));
    EXPECT_EQ(0u, m_dataPool.reserveConcurrent(1, nullptr));
    EXPECT_EQ(POOL_SIZE, m_dataPool.getNextFreeOffset());
}

// The two small entries end at 1 + 100 + 5 = 106. The oversized request must not move the shared
// offset, even for good measure after failing.
TEST_F(DataPoolTest, ConcurrentFormWithoutContextFailsWithoutPassingTheMaximum) {
    m_dataPool.initialize();
    EXPECT_EQ(1u, m_dataPool.reserveConcurrent(100, nullptr));
    EXPECT_EQ(101u, m_dataPool.reserveConcurrent(5, nullptr));
    EXPECT_EQ(0u, m_dataPool.reserveConcurrent(POOL_SIZE, nullptr));
    EXPECT_EQ(106u, m_dataPool.getNextFreeOffset());
}

TEST_F(DataPoolTest, BudgetFailureLeavesSequentialOffsetUnchanged) {
    MemoryManager smallBudget(POOL_SIZE);
    // Uses up all of the budget but one page, so the budget runs out long before the pool's
    // maximum is reached.
    ASSERT_TRUE(smallBudget.tryCharge(POOL_SIZE - getVMPageSize()));
    DataPool dataPool(smallBudget);
    dataPool.initialize();
    // Starts at offset 1 and ends exactly at the page boundary, so one more byte would need a
    // second page.
    EXPECT_EQ(1u, dataPool.reserve(getVMPageSize() - 1));
    EXPECT_EQ(0u, dataPool.reserve(1));
    EXPECT_EQ(getVMPageSize(), dataPool.getNextFreeOffset());
}

// The first call takes the entry plus 65536 bytes from the shared offset, here 24 + 65536 = 65560.
// Later entries come out of that window and leave the shared offset alone until one no longer
// fits.
TEST_F(DataPoolTest, UsageContextTakesWindowsOf65536ExtraBytes) {
    m_dataPool.initialize();
    DictionaryUsageContext usageContext;
    const uint64_t first = m_dataPool.reserveConcurrent(24, &usageContext);
    EXPECT_EQ(1u, first);
    EXPECT_EQ(1u + 65560u, m_dataPool.getNextFreeOffset());
    EXPECT_EQ(first + 24, m_dataPool.reserveConcurrent(24, &usageContext));
    EXPECT_EQ(1u + 65560u, m_dataPool.getNextFreeOffset());
    EXPECT_EQ(first + 48, usageContext.m_nextPoolOffset);
    EXPECT_EQ(1u + 65560u, usageContext.m_endPoolOffset);

    // Leave 100 bytes in the window; a 200-byte entry starts a new window.
    const uint64_t left = usageContext.m_endPoolOffset - usageContext.m_nextPoolOffset;
    const uint64_t expectedOffset = usageContext.m_nextPoolOffset;
    EXPECT_EQ(expectedOffset, m_dataPool.reserveConcurrent(left - 100, &usageContext));
    const uint64_t sharedBefore = m_dataPool.getNextFreeOffset();
    // The new window starts at the shared offset, and the context forgets the 100 bytes left in
    // the old one.
    EXPECT_EQ(sharedBefore, m_dataPool.reserveConcurrent(200, &usageContext));
    EXPECT_EQ(sharedBefore + 200 + 65536, m_dataPool.getNextFreeOffset());
    EXPECT_EQ(sharedBefore + 200, usageContext.m_nextPoolOffset);
    EXPECT_EQ(sharedBefore + 200 + 65536, usageContext.m_endPoolOffset);
}

TEST_F(DataPoolTest, UsageContextIsUnchangedWhenNoWindowFits) {
    m_dataPool.initialize();
    DictionaryUsageContext usageContext;
    // The entry alone would fit, but with the 65536 extra bytes the window needs the full pool
    // size from offset 1, one byte too many. The call does not fall back to a smaller window.
    EXPECT_EQ(0u, m_dataPool.reserveConcurrent(POOL_SIZE - 65536, &usageContext));
    EXPECT_EQ(0u, usageContext.m_nextPoolOffset);
    EXPECT_EQ(0u, usageContext.m_endPoolOffset);
    EXPECT_EQ(1u, m_dataPool.getNextFreeOffset());
}

// Each thread fills its entries with its own number, from 1 to 4, so an overlap shows up as a
// foreign byte. Half of the threads use windows and half the shared offset, which tests the two
// ways against each other.
TEST_F(DataPoolTest, ParallelReservationsNeverOverlap) {
    m_dataPool.initialize();
    const size_t numberOfThreads = 4;
    const size_t entriesPerThread = 500;
    // Sized before the threads start, so each thread appends only to its own vector and no lock is
    // needed.
    std::vector<std::vector<uint64_t>> offsets(numberOfThreads);
    std::vector<std::thread> threads;
    for (size_t threadIndex = 0; threadIndex < numberOfThreads; ++threadIndex)
        threads.emplace_back([&, threadIndex]() {
            // A context belongs to one thread; its window is what lets entries be taken without
            // sharing.
            DictionaryUsageContext usageContext;
            for (size_t index = 0; index < entriesPerThread; ++index) {
                // Every other thread goes without a context.
                const uint64_t offset = m_dataPool.reserveConcurrent(40, threadIndex % 2 == 0 ? &usageContext : nullptr);
                ASSERT_NE(0u, offset);
                for (uint8_t byte = 0; byte < 40; ++byte)
                    m_dataPool.getDataFor(offset)[byte] = static_cast<uint8_t>(threadIndex + 1);
                offsets[threadIndex].push_back(offset);
            }
        });
    // All writes are finished once the threads are joined, so the bytes can then be read without
    // synchronisation.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t threadIndex = 0; threadIndex < numberOfThreads; ++threadIndex)
        for (uint64_t offset : offsets[threadIndex])
            for (uint8_t byte = 0; byte < 40; ++byte)
                ASSERT_EQ(threadIndex + 1, m_dataPool.getDataFor(offset)[byte]);
}

// The section holds the tag, the maximum size, the begin and end of the saved byte range, the
// bytes themselves and the next free offset. An empty pool has the range 0 to 0 and so no bytes,
// and its offset is 1.
TEST_F(DataPoolTest, EmptyPoolSavesItsExactSection) {
    m_dataPool.initialize();
    ByteOutputStream output;
    m_dataPool.save(output);
    std::vector<uint8_t> expected;
    appendTag(expected, "DataPool");
    appendU64(expected, POOL_SIZE);
    appendU64(expected, 0);
    appendU64(expected, 0);
    appendU64(expected, 1);
    EXPECT_EQ(expected, output.m_bytes);

    DataPool loaded(m_memoryManager);
    ByteInputStream input(output.m_bytes);
    // Loading does not need a call to initialize first.
    loaded.load(input);
    EXPECT_EQ(1u, loaded.getNextFreeOffset());
    EXPECT_EQ(1u, loaded.reserve(8));
}

TEST_F(DataPoolTest, SaveAndLoadKeepEntriesAndOffset) {
    m_dataPool.initialize();
    const uint64_t offset = m_dataPool.reserve(6);
    // Copies the terminating NUL as the sixth byte, which the string comparison after loading
    // relies on.
    std::memcpy(m_dataPool.getDataFor(offset), "hello", 6);
    ByteOutputStream output;
    m_dataPool.save(output);
    // The parts are the tag length, the tag text, three numbers, the data and the next free
    // offset. The data is the whole committed page and not just the six bytes in use.
    EXPECT_EQ(8u + 8u + 24u + getVMPageSize() + 8u, output.m_bytes.size());

    MemoryManager otherManager(POOL_SIZE * 4);
    DataPool loaded(otherManager);
    // The target already has content, which load must replace.
    loaded.initialize();
    (void)loaded.reserve(1000);
    ByteInputStream input(output.m_bytes);
    loaded.load(input);
    EXPECT_EQ(7u, loaded.getNextFreeOffset());
    // The saved maximum wins over the manager's reservation size.
    EXPECT_EQ(POOL_SIZE, loaded.getMaximumSize());
    EXPECT_STREQ("hello", reinterpret_cast<const char*>(loaded.getDataFor(offset)));
    EXPECT_EQ(7u, loaded.reserve(1));
    // Just the loaded page is charged; the page used before the load has been given back.
    EXPECT_EQ(getVMPageSize(), otherManager.getUsedBytes());
}

// Every bad section must leave the pool empty, with its budget returned, and ready to be
// initialised again.
TEST_F(DataPoolTest, LoadRefusesForeignAndDamagedSections) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
        size_t bytesRead;   // SIZE_MAX: not checked
    };
    // The length 7 is already wrong, so reading must stop after those 8 bytes.
    std::vector<uint8_t> shortTag;
    appendTag(shortTag, "DataPoo");
    appendU64(shortTag, POOL_SIZE);
    std::vector<uint8_t> wrongTag;
    appendTag(wrongTag, "DataPOOL");
    std::vector<uint8_t> offsetBeyondMaximum;
    appendTag(offsetBeyondMaximum, "DataPool");
    appendU64(offsetBeyondMaximum, 4096);
    appendU64(offsetBeyondMaximum, 0);
    appendU64(offsetBeyondMaximum, 0);
    // One past the maximum of 4096; a full pool would have 4096 itself here.
    appendU64(offsetBeyondMaximum, 4097);
    std::vector<uint8_t> zeroOffset;
    appendTag(zeroOffset, "DataPool");
    appendU64(zeroOffset, 4096);
    appendU64(zeroOffset, 0);
    appendU64(zeroOffset, 0);
    // The offset of an empty pool is 1, so 0 can never be a saved value.
    appendU64(zeroOffset, 0);
    std::vector<uint8_t> beginAfterEnd;
    appendTag(beginAfterEnd, "DataPool");
    appendU64(beginAfterEnd, 4096);
    appendU64(beginAfterEnd, 10);
    appendU64(beginAfterEnd, 5);
    std::vector<uint8_t> tooLarge;
    appendTag(tooLarge, "DataPool");
    appendU64(tooLarge, POOL_SIZE * 16);
    appendU64(tooLarge, 0);
    // The section asks for 8 MiB of data, which a budget of 1 MiB cannot hold.
    appendU64(tooLarge, POOL_SIZE * 8);
    std::vector<uint8_t> truncated;
    appendTag(truncated, "DataPool");
    appendU64(truncated, 4096);
    appendU64(truncated, 0);
    appendU64(truncated, 4096);
    // Supplies 100 of the 4096 bytes that the range announces.
    truncated.resize(truncated.size() + 100);
    const std::vector<Case> cases = {
        { "tag length 7", shortTag, "Invalid input file: cannot load DataPool.", 8 },
        { "wrong tag text", wrongTag, "Invalid input file: cannot load DataPool.", SIZE_MAX },
        { "offset beyond maximum", offsetBeyondMaximum, "Invalid input file: cannot load DataPool.", SIZE_MAX },
        { "offset 0", zeroOffset, "Invalid input file: cannot load DataPool.", SIZE_MAX },
        { "begin after end", beginAfterEnd, nullptr, SIZE_MAX },
        { "beyond the budget", tooLarge, "Memory exhausted. / Not enough memory to load the memory region.", SIZE_MAX },
        { "truncated bytes", truncated, "Premature end of file.", SIZE_MAX },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DataPool dataPool(m_memoryManager);
        dataPool.initialize();
        (void)dataPool.reserve(10);
        ByteInputStream input(testCase.bytes);
        const std::string message = getShortageMessage([&]() { dataPool.load(input); });
        // A null message means that the text is not checked, just the state after the load.
        if (testCase.message != nullptr) {
            EXPECT_EQ(testCase.message, message);
        }
        if (testCase.bytesRead != SIZE_MAX) {
            EXPECT_EQ(testCase.bytesRead, input.getPosition());
        }
        // Nothing half-loaded is left: the pool holds nothing and refuses
        // reservations until it is initialised again.
        EXPECT_EQ(0u, dataPool.reserve(1));
        EXPECT_EQ(0u, m_memoryManager.getUsedBytes());
        dataPool.initialize();
        EXPECT_EQ(1u, dataPool.reserve(1));
    }
}

// With a manager of size 0 even initialize fails, before any reservation is tried.
TEST(DataPoolInitializationTest, FailsWhenNothingCanBeReserved) {
    MemoryManager memoryManager(0);
    DataPool dataPool(memoryManager);
    EXPECT_EQ("Memory exhausted. / Cannot initialize DataPool.", getShortageMessage([&]() { dataPool.initialize(); }));
}

TEST_F(DataPoolTest, InitializeDropsEntriesAndGivesBudgetBack) {
    m_dataPool.initialize();
    (void)m_dataPool.reserve(10000);
    // Makes sure that there is something to give back, so the check for 0 after the second
    // initialize means something.
    EXPECT_LT(0u, m_memoryManager.getUsedBytes());
    m_dataPool.initialize();
    EXPECT_EQ(0u, m_memoryManager.getUsedBytes());
    EXPECT_EQ(1u, m_dataPool.reserve(5));
}
