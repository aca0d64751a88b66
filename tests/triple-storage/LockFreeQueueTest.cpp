/*
 * Runs a LockFreeQueue through pushing, taking, emptying, saving and loading, on one thread and on
 * several. The queue acts as a growing array of slots with two positions: push and pushAll claim
 * slots at the fill position, take moves the other one forward, and slots already taken are filled
 * again only after empty(). Zero cannot stand as a value below the fill position of a loaded
 * section, so the tests push values from 1 up. initialize() has to come before the first push,
 * unless load() has filled the queue. Failures for want of memory are provoked by charging the
 * rest of the budget.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "TripleStorageTestSupport.h"
#include "util/LockFreeQueue.h"
#include "util/Platform.h"

namespace {

// Large enough that memory runs short only where a test charges what is left.
constexpr uint64_t BUDGET = 1ull << 30;

// Stops at the first failed take, which says only that nothing was ready at that moment. It
// therefore drains the queue fully only once all pushing threads have been joined.
std::vector<uint64_t> takeAll(LockFreeQueue<uint64_t>& queue) {
    std::vector<uint64_t> values;
    uint64_t value;
    while (queue.take(value))
        values.push_back(value);
    return values;
}

TEST(LockFreeQueueTest, FreshQueueHasNothingToTake) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    uint64_t value = 0;
    EXPECT_FALSE(queue.take(value));
    EXPECT_FALSE(queue.hasValuesToTake());
}

TEST(LockFreeQueueTest, ValuesAreTakenInPushOrderThenNothing) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    queue.push(5);
    queue.push(7);
    queue.push(9);
    EXPECT_TRUE(queue.hasValuesToTake());
    // Taking moves only the take position; the fill position stays at 3 until empty() resets it.
    EXPECT_EQ((std::vector<uint64_t>{ 5, 7, 9 }), takeAll(queue));
    EXPECT_FALSE(queue.hasValuesToTake());
    // Emptying drops the values and fills from slot 0 again.
    ASSERT_TRUE(queue.empty());
    EXPECT_EQ(0u, queue.getNextSlotToFill());
    queue.push(11);
    EXPECT_EQ(1u, queue.getNextSlotToFill());
    EXPECT_EQ((std::vector<uint64_t>{ 11 }), takeAll(queue));
}

TEST(LockFreeQueueTest, PushWithoutBudgetForANewPageFailsAndLeavesTheQueue) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    // With pages of 4096 bytes this is 512, so the loop below fills the first page exactly and the
    // next push needs a second one.
    const size_t valuesPerPage = getVMPageSize() / sizeof(uint64_t);
    for (uint64_t value = 1; value <= valuesPerPage; ++value)
        queue.push(value);
    ASSERT_TRUE(memoryManager.tryCharge(static_cast<uint64_t>(memoryManager.getAvailableBytes())));
    EXPECT_EQ(QUEUE_FULL, shortageOf([&]() { queue.push(1000); }));
    // A refused push must not move the fill position, or a slot without a value would lie below
    // it. The values already stored can still be taken with no budget left.
    EXPECT_EQ(valuesPerPage, queue.getNextSlotToFill());
    EXPECT_EQ(valuesPerPage, takeAll(queue).size());
}

TEST(LockFreeQueueTest, UninitialisedQueueRefusesPushes) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    // The budget is ample here, yet the refusal is of the same kind as for missing memory, so a
    // caller has one case to handle.
    EXPECT_EQ(QUEUE_FULL, shortageOf([&]() { queue.push(1); }));
}

TEST(LockFreeQueueTest, ConcurrentPushesAreEachTakenExactlyOnce) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    constexpr uint64_t THREADS = 4;
    constexpr uint64_t VALUES_PER_THREAD = 20000;
    std::vector<std::thread> threads;
    for (uint64_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&queue, thread]() {
            // Each thread has its own range: thread 2 pushes 40001 to 60000. Together the four
            // give 1 to 80000, without zero and without duplicates.
            for (uint64_t value = 1; value <= VALUES_PER_THREAD; ++value)
                queue.push(thread * VALUES_PER_THREAD + value);
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(THREADS * VALUES_PER_THREAD, queue.getNextSlotToFill());
    for (uint64_t slot = 0; slot < queue.getNextSlotToFill(); ++slot)
        ASSERT_NE(0u, queue.getValue(slot));
    // Takers on several threads share the values out between them.
    std::vector<std::vector<uint64_t>> taken(THREADS);
    // The joined threads have to go before the vector is used again, because joining one of them a
    // second time would throw.
    threads.clear();
    // Each taker writes only its own element of a vector sized beforehand, so the results need no
    // lock.
    for (uint64_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&queue, &taken, thread]() { taken[thread] = takeAll(queue); });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<uint64_t> all;
    for (const std::vector<uint64_t>& values : taken)
        all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(THREADS * VALUES_PER_THREAD, all.size());
    // The size alone would miss one value lost and another taken twice; comparing each sorted
    // value with its index finds both.
    for (uint64_t index = 0; index < all.size(); ++index)
        ASSERT_EQ(index + 1, all[index]);
}

TEST(LockFreeQueueTest, BatchesKeepTheirOrderAndFailWhole) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    const uint64_t batch[] = { 4, 8, 15, 16 };
    // An empty batch is accepted and claims no slot.
    queue.pushAll(batch, 0);
    EXPECT_EQ(0u, queue.getNextSlotToFill());
    queue.push(1);
    queue.pushAll(batch, 4);
    queue.push(2);
    EXPECT_EQ((std::vector<uint64_t>{ 1, 4, 8, 15, 16, 2 }), takeAll(queue));
    // A batch whose last slot would need a page the budget does not give
    // claims nothing, not even the slots that fit.
    const size_t valuesPerPage = getVMPageSize() / sizeof(uint64_t);
    // Stops two slots before the end of the first page, at 510 of 512. The six values taken above
    // still count, since taking does not free their slots.
    while (queue.getNextSlotToFill() + 2 < valuesPerPage)
        queue.push(3);
    const uint64_t filled = queue.getNextSlotToFill();
    ASSERT_TRUE(memoryManager.tryCharge(static_cast<uint64_t>(memoryManager.getAvailableBytes())));
    // The batch would need slots 510 to 513, of which only the first two lie in the committed
    // page.
    EXPECT_EQ(QUEUE_FULL, shortageOf([&]() { queue.pushAll(batch, 4); }));
    EXPECT_EQ(filled, queue.getNextSlotToFill());
    // Two values fit exactly into what is left of the page, which shows that the refused batch
    // claimed nothing and did no lasting harm.
    queue.pushAll(batch, 2);
    EXPECT_EQ(filled + 2, queue.getNextSlotToFill());
}

TEST(LockFreeQueueTest, ConcurrentBatchesAndSinglePushesAreEachTakenOnceInBatchOrder) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    constexpr uint64_t THREADS = 4;
    constexpr uint64_t BATCHES_PER_THREAD = 2000;
    constexpr uint64_t BATCH = 7;
    std::vector<std::thread> threads;
    for (uint64_t thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&queue, thread]() {
            // Odd threads push one value at a time, even ones in batches.
            uint64_t values[BATCH];
            for (uint64_t batch = 0; batch < BATCHES_PER_THREAD; ++batch) {
                // Numbers the values without gaps over threads, batches and places: thread 1
                // starts at (1 * 2000 + 0) * 7 + 0 + 1 = 14001. The thread and the place in the
                // batch can thus be worked out again from a value alone.
                for (uint64_t index = 0; index < BATCH; ++index)
                    values[index] = (thread * BATCHES_PER_THREAD + batch) * BATCH + index + 1;
                if (thread % 2 == 0)
                    queue.pushAll(values, BATCH);
                else
                    for (const uint64_t value : values)
                        queue.push(value);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(THREADS * BATCHES_PER_THREAD * BATCH, queue.getNextSlotToFill());
    // One taker starts at slot 0 after all pushes are done, so the index in this vector is also
    // the slot number.
    const std::vector<uint64_t> taken = takeAll(queue);
    ASSERT_EQ(THREADS * BATCHES_PER_THREAD * BATCH, taken.size());
    // A batch lies in consecutive slots, in its order.
    for (size_t slot = 0; slot < taken.size(); ++slot) {
        // Reverses the numbering: (14001 - 1) / 14000 gives thread 1.
        const uint64_t thread = (taken[slot] - 1) / (BATCHES_PER_THREAD * BATCH);
        // Only the first value of a batch from an even thread starts a check. Values pushed singly
        // by odd threads may be mixed with those of others, so nothing is required of their order.
        if (thread % 2 == 0 && (taken[slot] - 1) % BATCH == 0) {
            // Has to come before the loop, which would otherwise read past the end if a batch were
            // cut off.
            ASSERT_LE(slot + BATCH, taken.size());
            for (uint64_t index = 1; index < BATCH; ++index)
                ASSERT_EQ(taken[slot] + index, taken[slot + index]);
        }
    }
    std::vector<uint64_t> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    for (uint64_t index = 0; index < sorted.size(); ++index)
        ASSERT_EQ(index + 1, sorted[index]);
}

TEST(LockFreeQueueTest, SectionKeepsValuesAndPositions) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    queue.push(3);
    queue.push(4);
    queue.push(8);
    uint64_t value;
    // Moves the take position to 1, so that the two saved positions differ and a mix-up between
    // them would show.
    ASSERT_TRUE(queue.take(value));
    ByteOutputStream output;
    queue.save(output);
    LockFreeQueue<uint64_t> loaded(memoryManager);
    ByteInputStream input(output.m_bytes);
    // Called without initialize(): loading makes the queue ready by itself, and the push of 9
    // below relies on that.
    loaded.load(input);
    // The slot of the value already taken is still counted, but 3 is not handed out again.
    EXPECT_EQ(3u, loaded.getNextSlotToFill());
    EXPECT_EQ(1u, loaded.getNextElementToTake());
    EXPECT_EQ((std::vector<uint64_t>{ 4, 8 }), takeAll(loaded));
    loaded.push(9);
    EXPECT_EQ((std::vector<uint64_t>{ 9 }), takeAll(loaded));
}

TEST(LockFreeQueueTest, DamagedSectionsAreRefused) {
    MemoryManager memoryManager(BUDGET);
    LockFreeQueue<uint64_t> queue(memoryManager);
    ASSERT_TRUE(queue.initialize());
    queue.push(3);
    queue.push(4);
    ByteOutputStream output;
    queue.save(output);
    const std::vector<uint8_t> good = output.m_bytes;
    // A section starts with an 8-byte length and the 13 letters of the tag, so the fill position
    // is at byte 21 and the take position at 29. The three 64-bit numbers of the memory region
    // follow, and the first value is at 61.
    const size_t nextSlotToFill = 8 + 13;
    const size_t nextElementToTake = nextSlotToFill + 8;
    const size_t firstElement = nextElementToTake + 8 + 24;
    struct Damage { const char* what; size_t offset; uint64_t value; const char* message; };
    // With two values stored, 2 is the only fill position that fits: 3 would take in an empty slot
    // and 1 would leave a value outside. Damage to the region's own numbers is reported with the
    // region's message.
    const Damage damages[] = {
        { "tag letter", 8 + 12, 'X', "Invalid input file: cannot load LockFreeQueue." },
        { "fill position past the values", nextSlotToFill, 3, "Invalid input file: cannot load LockFreeQueue." },
        { "fill position before a value", nextSlotToFill, 1, "Invalid input file: cannot load LockFreeQueue." },
        { "take position past the fill position", nextElementToTake, 3, "Invalid input file: cannot load LockFreeQueue." },
        { "zero value below the fill position", firstElement, 0, "Invalid input file: cannot load LockFreeQueue." },
        { "begin after end", nextElementToTake + 8 + 8, 1u << 20, "Invalid input file: cannot load the memory region." },
    };
    for (const Damage& damage : damages) {
        std::vector<uint8_t> bytes = good;
        // The letter is a single byte. Writing 8 bytes there would also change the fill position
        // right behind it, and the case would no longer test the tag alone.
        if (std::string_view(damage.what) == "tag letter")
            bytes[damage.offset] = static_cast<uint8_t>(damage.value);
        else
            writeU64At(bytes, damage.offset, damage.value);
        LockFreeQueue<uint64_t> loaded(memoryManager);
        ByteInputStream input(bytes);
        const std::string message = getExceptionMessage([&]() { loaded.load(input); });
        EXPECT_EQ(damage.message, message) << damage.what;
        uint64_t value;
        // A refused load must leave nothing to take, even when values had been read before the
        // damage was found.
        EXPECT_FALSE(loaded.take(value)) << damage.what;
    }
    // The cuts fall before the tag, inside it, just before the take position and, at byte 65, in
    // the middle of the first value.
    for (size_t length : { size_t(0), size_t(10), nextElementToTake, firstElement + 4 }) {
        LockFreeQueue<uint64_t> loaded(memoryManager);
        ByteInputStream input(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ("Premature end of file.", getExceptionMessage([&]() { loaded.load(input); })) << length;
    }
}

}
