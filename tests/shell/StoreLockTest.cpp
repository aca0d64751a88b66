// The shell's store locks: the shell thread's nesting guards, and the
// guard through which other threads (endpoint requests) reach the active
// store.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/Shell.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "ShellTestSupport.h"
#include "tests/support/Waiting.h"

namespace {

    // A "seq" store that calls itself concurrent, for the shared path of the
    // service guard; nothing here uses it from two threads at once.
    class ConcurrentLookingStore : public ForwardingDataStore {

    public:

        ConcurrentLookingStore() : ForwardingDataStore(newDataStore("seq", false)) {
            m_store->initialize(0, 0);
        }

        bool isConcurrent() const override { return true; }

    };

    // ---- The shell's guards

    class StoreLockTest : public ShellTest {

    protected:

        // What a service thread sees as the active store.
        DataStore* getServiceDataStore(bool* exclusive = nullptr) {
            DataStore* dataStore = nullptr;
            std::thread service([&]() {
                Shell::ServiceQueryGuard guard(m_shell);
                dataStore = guard.getDataStore();
                if (exclusive != nullptr)
                    *exclusive = guard.holdsExclusively();
            });
            service.join();
            return dataStore;
        }

    };

    TEST_F(StoreLockTest, ServicesSeeTheStoreThatIsActiveWhenACommandEnds) {
        EXPECT_EQ(nullptr, getServiceDataStore());
        run("init seq");
        bool exclusive = false;
        EXPECT_EQ(m_shell.getActiveDataStore(), getServiceDataStore(&exclusive));
        // A sequential store serves one thread at a time.
        EXPECT_TRUE(exclusive);
        DataStore* const defaultStore = m_shell.getActiveDataStore();
        run("set active other");
        EXPECT_EQ(nullptr, getServiceDataStore());
        run("init seq");
        DataStore* const otherStore = getServiceDataStore();
        EXPECT_NE(nullptr, otherStore);
        EXPECT_NE(defaultStore, otherStore);
        // Commands run by a script are published one by one.
        writeFile(m_root / "switch", "set active default\n");
        run("exec switch");
        EXPECT_EQ(defaultStore, getServiceDataStore());
        run("drop");
        EXPECT_EQ(nullptr, getServiceDataStore());
    }

    TEST_F(StoreLockTest, ConcurrentRequestsShareAConcurrentStore) {
        m_shell.replaceDataStore("default", std::make_unique<ConcurrentLookingStore>());
        bool exclusive = true;
        EXPECT_EQ(m_shell.getActiveDataStore(), getServiceDataStore(&exclusive));
        EXPECT_FALSE(exclusive);
        // While one request holds the store, another one gets it as well;
        // the first waits for the second a bounded while, so an exclusive
        // hold fails the test instead of hanging it.
        std::atomic<bool> firstHolds(false);
        std::atomic<bool> secondHolds(false);
        std::atomic<bool> overlapped(false);
        std::thread first([&]() {
            Shell::ServiceQueryGuard guard(m_shell);
            firstHolds.store(true);
            overlapped.store(waitUntil([&]() { return secondHolds.load(); }));
        });
        while (!firstHolds.load())
            std::this_thread::yield();
        std::thread second([&]() {
            Shell::ServiceQueryGuard guard(m_shell);
            secondHolds.store(true);
        });
        first.join();
        second.join();
        EXPECT_TRUE(overlapped.load());
    }

    TEST_F(StoreLockTest, GuardsOfTheShellThreadNestInEveryOrder) {
        run("init seq");
        {
            Shell::DataStoreGuard outer(m_shell, Shell::SHARED_ACCESS);
            {
                Shell::DataStoreGuard inner(m_shell, Shell::EXCLUSIVE_ACCESS);
                Shell::DataStoreGuard innermost(m_shell, Shell::SHARED_ACCESS);
                EXPECT_EQ(m_shell.getActiveDataStore(), innermost.getDataStore());
                // Replacing takes the lock that the shell thread holds already.
                run("init seq");
                EXPECT_EQ(m_shell.getActiveDataStore(), innermost.getDataStore());
            }
            Shell::DataStoreGuard sameAgain(m_shell, "default", Shell::SHARED_ACCESS);
            EXPECT_EQ(outer.getDataStore(), sameAgain.getDataStore());
        }
        // Every hold was given back: a service gets the exclusive hold.
        EXPECT_EQ(m_shell.getActiveDataStore(), getServiceDataStore());
        // A guard on a name without a store holds nothing.
        Shell::DataStoreGuard none(m_shell, "never", Shell::EXCLUSIVE_ACCESS);
        EXPECT_EQ(nullptr, none.getDataStore());
        EXPECT_EQ(m_shell.getActiveDataStore(), getServiceDataStore());
    }

    TEST_F(StoreLockTest, ConcurrentRequestFinishesBeforeItsStoreIsDroppedOrReplaced) {
        for (const char* command : { "drop", "init seq", "set active default" }) {
            SCOPED_TRACE(command);
            run("init seq");
            addTriple("http://ex.org/s", "http://ex.org/p", "http://ex.org/o");
            std::atomic<bool> held(false);
            std::atomic<bool> commandStarted(false);
            std::atomic<bool> requestFinished(false);
            std::atomic<uint64_t> wrongCounts(0);
            std::thread service([&]() {
                Shell::ServiceQueryGuard guard(m_shell);
                held.store(true);
                while (!commandStarted.load())
                    std::this_thread::yield();
                // Uses the store well after the command began; the command
                // must wait for this.
                for (int round = 0; round < 2000; ++round)
                    if (guard.getDataStore()->getTupleTable("internal$rdf").getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE) != 1)
                        ++wrongCounts;
                requestFinished.store(true);
            });
            while (!held.load())
                std::this_thread::yield();
            commandStarted.store(true);
            run(command);
            // "set active" replaces nothing and need not wait.
            if (std::string(command) != "set active default") {
                EXPECT_TRUE(requestFinished.load());
            }
            service.join();
            EXPECT_EQ(0u, wrongCounts.load());
        }
    }

    TEST_F(StoreLockTest, ConcurrentRequestsWaitForAnExclusiveCommand) {
        run("init seq");
        std::atomic<bool> serviceStarted(false);
        std::atomic<bool> commandFinished(false);
        std::atomic<bool> sawCommandFinished(false);
        std::thread service;
        {
            Shell::DataStoreGuard guard(m_shell, Shell::EXCLUSIVE_ACCESS);
            service = std::thread([&]() {
                serviceStarted.store(true);
                Shell::ServiceQueryGuard serviceGuard(m_shell);
                sawCommandFinished.store(commandFinished.load());
            });
            while (!serviceStarted.load())
                std::this_thread::yield();
            for (int round = 0; round < 200; ++round)
                addTriple("http://ex.org/s", "http://ex.org/p", "http://ex.org/o" + std::to_string(round));
            commandFinished.store(true);
        }
        service.join();
        EXPECT_TRUE(sawCommandFinished.load());
    }

}
