// The holds of a store: the writer-preferring reader/writer lock with its
// timed waits, the query hold that follows the store's concurrency and
// gives up at a deadline or a stop, and the count of service holds.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "storage/DataStoreType.h"
#include "storage/ReadWriteLock.h"
#include "tests/support/Waiting.h"

namespace {

    using namespace std::chrono_literals;

    ReadWriteLock::Deadline after(std::chrono::milliseconds duration) {
        return std::chrono::steady_clock::now() + duration;
    }

    // ---- ReadWriteLock

    TEST(ReadWriteLockThreadTest, ReadersNeverSeeAWriteHalfDone) {
        ReadWriteLock lock;
        // Plain fields: the lock alone keeps the readers from the writer.
        uint64_t first = 0;
        uint64_t second = 0;
        std::atomic<bool> writerDone(false);
        std::atomic<uint64_t> tornReads(0);
        std::vector<std::thread> readers;
        for (int index = 0; index < 4; ++index)
            readers.emplace_back([&]() {
                while (!writerDone.load()) {
                    lock.lockShared();
                    if (first != second)
                        ++tornReads;
                    lock.unlockShared();
                }
            });
        std::thread writer([&]() {
            for (uint64_t value = 1; value <= 20000; ++value) {
                lock.lockExclusive();
                first = value;
                second = value;
                lock.unlockExclusive();
            }
            writerDone.store(true);
        });
        writer.join();
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(0u, tornReads.load());
        EXPECT_EQ(20000u, first);
    }

    TEST(ReadWriteLockThreadTest, AWaitingWriterIsNotStarvedByOverlappingReaders) {
        // Several readers hold the lock in turns that overlap, so that one of
        // them nearly always holds it; a lock that let new readers pass a
        // waiting writer could keep the writer out until the readers give
        // up, which they do after a time far above what a writer needs on
        // the slowest machine. (A thread never takes a second shared hold:
        // with a writer waiting, that would wait for itself.)
        ReadWriteLock lock;
        const auto readersGiveUp = std::chrono::steady_clock::now() + GENEROUS_WAIT;
        std::atomic<bool> writerIn(false);
        std::atomic<bool> readersGaveUp(false);
        std::atomic<uint64_t> readerIterations(0);
        std::vector<std::thread> readers;
        for (int index = 0; index < 3; ++index)
            readers.emplace_back([&]() {
                while (!writerIn.load()) {
                    if (std::chrono::steady_clock::now() >= readersGiveUp) {
                        readersGaveUp.store(true);
                        return;
                    }
                    lock.lockShared();
                    // Held until another reader has come in too, or for a
                    // bounded while when none can.
                    const uint64_t ticket = readerIterations.fetch_add(1);
                    for (int spin = 0; spin < 1000 && readerIterations.load() == ticket + 1; ++spin)
                        std::this_thread::yield();
                    lock.unlockShared();
                }
            });
        // The writer comes when the readers are well under way.
        while (readerIterations.load() < 1000)
            std::this_thread::yield();
        std::thread writer([&]() {
            lock.lockExclusive();
            writerIn.store(true);
            lock.unlockExclusive();
        });
        writer.join();
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_FALSE(readersGaveUp.load());
    }

    TEST(ReadWriteLockThreadTest, TimedWaitsGiveUpAndLetTheOthersIn) {
        ReadWriteLock lock;
        lock.lockShared();
        // A writer that gives up must not keep later readers out.
        std::thread writer([&]() {
            EXPECT_FALSE(lock.tryLockExclusiveUntil(after(50ms)));
        });
        writer.join();
        std::thread reader([&]() {
            EXPECT_TRUE(lock.tryLockSharedUntil(after(GENEROUS_WAIT)));
            lock.unlockShared();
        });
        reader.join();
        lock.unlockShared();
        // Under an exclusive hold a timed reader gives up; afterwards both
        // kinds get the lock.
        lock.lockExclusive();
        std::thread blockedReader([&]() {
            EXPECT_FALSE(lock.tryLockSharedUntil(after(50ms)));
        });
        blockedReader.join();
        lock.unlockExclusive();
        ASSERT_TRUE(lock.tryLockExclusiveUntil(after(GENEROUS_WAIT)));
        lock.unlockExclusive();
        ASSERT_TRUE(lock.tryLockSharedUntil(after(GENEROUS_WAIT)));
        lock.unlockShared();
    }

    // ---- DataStoreQueryHold and the service holds

    class DataStoreQueryHoldThreadTest : public ::testing::Test {

    protected:

        DataStoreQueryHoldThreadTest() {
            std::unique_ptr<DataStore> dataStore = newDataStore("seq", false);
            dataStore->initialize(0, 0);
            m_store = dataStore.get();
            (void)m_slot.exchangeDataStore(std::move(dataStore));
        }

        DataStoreSlot m_slot;
        DataStore* m_store;

    };

    TEST_F(DataStoreQueryHoldThreadTest, ASequentialStoreIsHeldExclusively) {
        {
            DataStoreQueryHold hold(&m_slot);
            EXPECT_EQ(m_store, hold.getDataStore());
            EXPECT_TRUE(hold.holdsExclusively());
            EXPECT_FALSE(hold.hasGivenUp());
            // Nobody else gets the lock meanwhile.
            std::thread other([&]() {
                EXPECT_FALSE(m_slot.getLock().tryLockSharedUntil(after(20ms)));
            });
            other.join();
        }
        // Given back at the end.
        EXPECT_TRUE(m_slot.getLock().tryLockExclusiveUntil(after(GENEROUS_WAIT)));
        m_slot.getLock().unlockExclusive();
        // No slot, or a slot without a store: nothing is held, and that is
        // not giving up.
        DataStoreQueryHold none(nullptr);
        EXPECT_EQ(nullptr, none.getDataStore());
        EXPECT_FALSE(none.hasGivenUp());
        DataStoreSlot emptySlot;
        DataStoreQueryHold empty(&emptySlot, after(GENEROUS_WAIT), nullptr);
        EXPECT_EQ(nullptr, empty.getDataStore());
        EXPECT_FALSE(empty.hasGivenUp());
        EXPECT_TRUE(emptySlot.getLock().tryLockExclusiveUntil(after(GENEROUS_WAIT)));
        emptySlot.getLock().unlockExclusive();
    }

    TEST_F(DataStoreQueryHoldThreadTest, AHoldGivesUpAtItsDeadlineOrWhenStopped) {
        DataStoreSlotHold writer(m_slot, DataStoreAccessMode::EXCLUSIVE);
        std::thread late([&]() {
            const auto start = std::chrono::steady_clock::now();
            DataStoreQueryHold hold(&m_slot, after(100ms), nullptr);
            EXPECT_TRUE(hold.hasGivenUp());
            EXPECT_EQ(nullptr, hold.getDataStore());
            EXPECT_LE(100ms, std::chrono::steady_clock::now() - start);
        });
        late.join();
        // A stop ends the wait long before a distant deadline: it comes once
        // the thread sleeps in its wait for the lock.
        std::atomic<bool> stopping(false);
        std::atomic<bool> gaveUp(false);
        std::atomic<pid_t> waiterID(0);
        std::thread stopped([&]() {
            waiterID.store(getCurrentThreadID());
            DataStoreQueryHold hold(&m_slot, after(3600s), &stopping);
            gaveUp.store(hold.hasGivenUp());
        });
        EXPECT_TRUE(waitUntil([&]() { return waiterID.load() != 0 && isSleeping(waiterID.load()); }));
        stopping.store(true);
        stopped.join();
        EXPECT_TRUE(gaveUp.load());
    }

    TEST_F(DataStoreQueryHoldThreadTest, AHoldThatWaitedSeesTheStoreThatReplacedTheOldOne) {
        std::atomic<bool> waiting(false);
        DataStore* seen = nullptr;
        std::optional<DataStoreSlotHold> writer;
        writer.emplace(m_slot, DataStoreAccessMode::EXCLUSIVE);
        std::thread request([&]() {
            waiting.store(true);
            DataStoreQueryHold hold(&m_slot, after(3600s), nullptr);
            seen = hold.getDataStore();
        });
        while (!waiting.load())
            std::this_thread::yield();
        std::unique_ptr<DataStore> replacement = newDataStore("seq", false);
        replacement->initialize(0, 0);
        DataStore* const replacementAddress = replacement.get();
        const std::unique_ptr<DataStore> previous = m_slot.exchangeDataStore(std::move(replacement));
        writer.reset();
        request.join();
        EXPECT_EQ(replacementAddress, seen);
    }

    TEST(DataStoreServiceHoldTest, HoldsCountAndEndWithTheirScope) {
        DataStoreSlot slot;
        EXPECT_FALSE(slot.isHeldByService());
        {
            DataStoreServiceHold first(slot);
            {
                DataStoreServiceHold second(slot);
                EXPECT_TRUE(slot.isHeldByService());
            }
            EXPECT_TRUE(slot.isHeldByService());
        }
        EXPECT_FALSE(slot.isHeldByService());
    }

}
