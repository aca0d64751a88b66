/*
 * Tests threads, mutexes, thread-local pointers, thread contexts and object locks by running small
 * lambdas on real threads and checking what they leave behind. Bodies usually go through a helper
 * that starts them together and joins them, so results captured by reference are read after the
 * threads have ended. Contexts and object ids are process-wide, so the tests compute the index
 * they expect from the contexts alive at that moment instead of assuming fixed numbers. The lock
 * tests follow one cycle: take a shared lock, try to promote it, downgrade after success, then
 * release the shared lock. Flags and barriers force the overlaps that those tests are about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <pthread.h>
#include <set>
#include <string>
#include <vector>

#include "util/Mutex.h"
#include "util/RDFStoreException.h"
#include "util/Thread.h"
#include "util/ThreadContext.h"
#include "util/ThreadLocalPointer.h"

namespace {

// Adapts a callable to the Thread interface. The destructor can report to a counter, which is how
// a test notices that a thread object has deleted itself.
class FunctionThread : public Thread {

public:

    // An object built with autoCleanup set must come from new, because it deletes itself. The
    // counter is borrowed and has to outlive the object; null turns counting off.
    explicit FunctionThread(std::function<void()> body, bool autoCleanup = false, std::atomic<int>* destructions = nullptr) :
        Thread(autoCleanup),
        m_body(std::move(body)),
        m_destructions(destructions)
    {
    }

    ~FunctionThread() override {
        if (m_destructions != nullptr)
            m_destructions->fetch_add(1);
    }

    void run() override { m_body(); }

private:

    std::function<void()> m_body;
    std::atomic<int>* m_destructions;

};

// Runs the bodies on threads of their own, started together, and joins them.
void runConcurrently(const std::vector<std::function<void()>>& bodies) {
    // Each thread object copies its std::function, but lambdas that capture by reference still
    // share the caller's variables. Holding the threads by pointer keeps their addresses fixed
    // while the vector grows.
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for (const std::function<void()>& body : bodies)
        threads.push_back(std::make_unique<FunctionThread>(body));
    // Everything is started before anything is joined. Joining inside this loop would hang bodies
    // that wait for one another at a barrier.
    for (std::unique_ptr<FunctionThread>& thread : threads)
        ASSERT_EQ(thread->start(), 0);
    // Callers read plain, non-atomic variables written by the bodies, which is valid only after
    // these joins.
    for (std::unique_ptr<FunctionThread>& thread : threads)
        thread->join();
}

// Takes a snapshot of the indexes in use. The numbers are copied out, so the result stays usable
// after the enumeration is closed, though it goes stale as soon as a context is created or
// destroyed.
std::set<uint32_t> getLiveContextIndexes() {
    std::set<uint32_t> indexes;
    for (ThreadContext* context = ThreadContext::startThreadContextEnumeration(); context != nullptr; context = context->getNext())
        indexes.insert(context->getContextIndex());
    // The walk has an explicit end, needed even though the loop has already run to null.
    ThreadContext::finishThreadContextEnumeration();
    return indexes;
}

// Predicts the index the next new context should get: live indexes 1, 2 and 4 give 3, and no live
// contexts give 1. The search starts at 1 because 0 is what getExclusiveOwner returns when nobody
// owns a descriptor. The prediction holds only while no other thread creates or ends a context.
uint32_t getLowestFreeContextIndex() {
    const std::set<uint32_t> indexes = getLiveContextIndexes();
    uint32_t index = 1;
    while (indexes.count(index) != 0)
        ++index;
    return index;
}

// Makes pthread_create fail by asking for a stack larger than the address
// space; restores the default when it goes out of scope.
class ThreadCreationRefuser {

public:

    // The default attributes belong to the whole process, so while this object lives the refusal
    // affects any thread created with defaults, not just the one under test.
    ThreadCreationRefuser() {
        m_refusing = ::pthread_getattr_default_np(&m_saved) == 0;
        if (m_refusing) {
            pthread_attr_t attributes;
            ::pthread_attr_init(&attributes);
            // The size is 4 PiB. The && leaves the process default untouched if the library
            // rejects the size, and isRefusing then returns false so that the test can skip.
            m_refusing = ::pthread_attr_setstacksize(&attributes, size_t(1) << 52) == 0 && ::pthread_setattr_default_np(&attributes) == 0;
            ::pthread_attr_destroy(&attributes);
        }
    }

    ~ThreadCreationRefuser() {
        ::pthread_setattr_default_np(&m_saved);
        ::pthread_attr_destroy(&m_saved);
    }

    bool isRefusing() const { return m_refusing; }

private:

    pthread_attr_t m_saved;
    bool m_refusing;

};

// ------------------------------------------------------------------------
// Threads and mutexes.

TEST(ThreadTest, StartRunsOnceAndJoinWaits) {
    std::atomic<int> runs(0);
    FunctionThread thread([&]() { runs.fetch_add(1); });
    EXPECT_FALSE(thread.wasStarted());
    EXPECT_EQ(thread.start(), 0);
    // The repeated call also returns 0, so the result alone does not show whether a new run began;
    // the run count of 1 after the join does.
    EXPECT_EQ(thread.start(), 0) << "a second start does nothing";
    EXPECT_TRUE(thread.wasStarted());
    thread.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, JoinOfAThreadNeverStartedReturnsAtOnce) {
    // The body would record a failure if it were ever executed, so the test checks both that join
    // returns and that it does not start the thread.
    FunctionThread thread([]() { FAIL() << "never runs"; });
    thread.join();
    EXPECT_FALSE(thread.wasStarted());
}

TEST(ThreadTest, AutoCleanupThreadDeletesItselfAfterRun) {
    std::atomic<int> runs(0);
    std::atomic<int> destructions(0);
    // The pointer is deliberately not kept: the object may already be deleted by the time start
    // returns, so nothing may touch it afterwards.
    EXPECT_EQ((new FunctionThread([&]() { runs.fetch_add(1); }, true, &destructions))->start(), 0);
    // An auto-cleanup thread cannot be joined here, so the destructor's increment serves as the
    // completion signal. As run comes before destruction, the run count is final once this loop
    // ends.
    while (destructions.load() == 0)
        ::sched_yield();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(destructions.load(), 1);
}

TEST(ThreadTest, FailureToStartIsReportedToTheCaller) {
    // A joined thread reports the system's error number by its result, so
    // that its creator can do the work itself; an auto-cleanup thread, which
    // nobody could ask, throws after deleting itself.
    struct StartFailureCase {
        std::string m_name;
        bool m_autoCleanup;
        std::string m_expectedMessage;
    };
    // The empty message stands for no exception, since message stays empty unless the catch block
    // fills it.
    const std::vector<StartFailureCase> cases = {
        { "joinedThread", false, "" },
        { "autoCleanupThread", true, "Cannot start an auto-cleanup thread." },
    };
    for (const StartFailureCase& failureCase : cases) {
        SCOPED_TRACE(failureCase.m_name);
        std::atomic<int> runs(0);
        std::atomic<int> destructions(0);
        // A raw pointer is used because ownership depends on the case: a refused auto-cleanup
        // object is deleted by start, while the joined one is deleted at the end of its branch.
        FunctionThread* const thread = new FunctionThread([&]() { runs.fetch_add(1); }, failureCase.m_autoCleanup, &destructions);
        std::string message;
        // Marks that start did not return. It stays -1 when start throws, which tells that outcome
        // apart from both success (0) and a returned error number.
        int result = -1;
        {
            // The refusal covers just the first start. It must be over before the joined case
            // starts the same object again, or that second attempt would fail as well.
            ThreadCreationRefuser refuser;
            if (!refuser.isRefusing()) {
                // Nothing has been started yet, so even the auto-cleanup object has to be deleted
                // by hand before the test is left.
                delete thread;
                GTEST_SKIP() << "the default thread attributes cannot be changed here";
            }
            try {
                result = thread->start();
            }
            catch (const RDFStoreException& exception) {
                message = exception.getMessage();
            }
        }
        EXPECT_EQ(message, failureCase.m_expectedMessage);
        if (failureCase.m_autoCleanup) {
            EXPECT_EQ(result, -1) << "nothing is returned";
            EXPECT_EQ(destructions.load(), 1) << "the refused auto-cleanup thread is deleted";
        }
        else {
            EXPECT_NE(result, 0) << "the system's error number";
            EXPECT_NE(result, -1);
            EXPECT_EQ(destructions.load(), 0);
            // A failed start must leave the object in its unstarted state; otherwise the join
            // below would wait for a thread that does not exist, and the later start would do
            // nothing.
            EXPECT_FALSE(thread->wasStarted());
            thread->join();
            EXPECT_EQ(runs.load(), 0);
            // Once the system allows it, the same object starts normally.
            EXPECT_EQ(thread->start(), 0);
            thread->join();
            EXPECT_EQ(runs.load(), 1);
            delete thread;
        }
    }
}

TEST(ThreadTest, MutexSerialisesIncrements) {
    Mutex mutex;
    // Deliberately not atomic: if two threads were inside the lock together, increments could be
    // lost and the total would fall short of 120000.
    uint64_t counter = 0;
    // Six copies of one lambda, which all refer to the same mutex and counter.
    std::vector<std::function<void()>> bodies(6, [&]() {
        for (int i = 0; i < 20000; ++i) {
            mutex.lock();
            ++counter;
            mutex.unlock();
        }
    });
    runConcurrently(bodies);
    EXPECT_EQ(counter, 6u * 20000u);
}

// Counts destructions in a static, so that deletions made while threads end can be checked from
// the main thread.
struct CountedObject {
    static std::atomic<int> s_destructions;
    ~CountedObject() { s_destructions.fetch_add(1); }
};

std::atomic<int> CountedObject::s_destructions(0);

TEST(ThreadTest, ThreadLocalPointerIsPerThreadAndCleansUpWhenAsked) {
    // The second template argument decides whether a thread's stored object is deleted when that
    // thread ends.
    static ThreadLocalPointer<CountedObject, true> owning;
    static ThreadLocalPointer<CountedObject, false> borrowing;
    // The counter is static, so it is reset here to keep a repeated run of the test from starting
    // with old counts.
    CountedObject::s_destructions = 0;
    // Shared by the three threads through the borrowing pointer. If that pointer deleted what it
    // holds, the count checked below would go past 3; the object's own destruction comes after
    // that check.
    CountedObject kept;
    std::atomic<bool> sawNullFirst(true);
    runConcurrently(std::vector<std::function<void()>>(3, [&]() {
        // Checked before anything is stored, so a value seen here would have leaked from another
        // thread.
        if (owning.get() != nullptr || borrowing.get() != nullptr)
            sawNullFirst = false;
        CountedObject* const object = new CountedObject();
        owning.set(object);
        borrowing.set(&kept);
        // Reads back this thread's own object; a pointer shared between threads could show one
        // stored by a neighbour.
        if (owning.get() != object)
            sawNullFirst = false;
    }));
    EXPECT_TRUE(sawNullFirst.load());
    EXPECT_EQ(CountedObject::s_destructions.load(), 3) << "each thread's owned object is deleted, the borrowed one is not";
    EXPECT_EQ(owning.get(), nullptr) << "the main thread stored nothing";
}

// ------------------------------------------------------------------------
// Thread contexts and object descriptors.

TEST(ThreadContextTest, FirstUseCreatesTheLowestFreeIndexAndLaterUsesReturnIt) {
    // The main thread's context is created first, so that it already holds its index when the
    // lowest free one is worked out below.
    ThreadContext& mainContext = ThreadContext::getCurrentThreadContext();
    EXPECT_EQ(&ThreadContext::getCurrentThreadContext(), &mainContext);
    EXPECT_EQ(ThreadContext::s_threadContext.get(), &mainContext);
    EXPECT_GE(mainContext.getContextIndex(), 1u);
    const uint32_t expectedIndex = getLowestFreeContextIndex();
    uint32_t firstIndex = 0;
    bool sameContext = false;
    runConcurrently({ [&]() {
        // Reading the pointer directly does not create a context; getCurrentThreadContext does, on
        // its first call in a thread.
        EXPECT_EQ(ThreadContext::s_threadContext.get(), nullptr);
        ThreadContext& context = ThreadContext::getCurrentThreadContext();
        firstIndex = context.getContextIndex();
        sameContext = &ThreadContext::getCurrentThreadContext() == &context;
    } });
    EXPECT_EQ(firstIndex, expectedIndex);
    EXPECT_TRUE(sameContext);
}

TEST(ThreadContextTest, EndedThreadsGiveTheirIndexBackForReuse) {
    // Makes sure the main thread is registered before the snapshot, so its context appears in both
    // sets compared below.
    ThreadContext::getCurrentThreadContext();
    const std::set<uint32_t> before = getLiveContextIndexes();
    std::vector<uint32_t> indexes(4, 0);
    // Without this barrier an early thread could end before a later one begins and hand over its
    // index, and fewer than four distinct indexes would be a correct outcome.
    std::barrier allCreated(4);
    std::vector<std::function<void()>> bodies;
    // The position is captured by value because the loop variable is gone when the bodies run.
    // Each body writes its own element, so the vector needs no lock.
    for (size_t t = 0; t < 4; ++t)
        bodies.push_back([&, t]() {
            indexes[t] = ThreadContext::getCurrentThreadContext().getContextIndex();
            allCreated.arrive_and_wait();  // all four are alive at once
        });
    runConcurrently(bodies);
    EXPECT_EQ(std::set<uint32_t>(indexes.begin(), indexes.end()).size(), 4u) << "live contexts have distinct indexes";
    EXPECT_EQ(getLiveContextIndexes(), before) << "the ended threads' contexts are gone";
    uint32_t reused = 0;
    runConcurrently({ [&]() { reused = ThreadContext::getCurrentThreadContext().getContextIndex(); } });
    // If the main thread alone is live and has index 1, the four threads share out 2 to 5 in some
    // order, and the next thread gets 2.
    EXPECT_EQ(reused, *std::min_element(indexes.begin(), indexes.end()));
}

TEST(ThreadContextTest, DirectlyConstructedContextsAreRegisteredAndUnregistered) {
    ThreadContext::getCurrentThreadContext();
    const uint32_t expectedIndex = getLowestFreeContextIndex();
    // Built on the main thread next to the context it already has, which shows that registration
    // comes from construction and not from being a thread's current context.
    ThreadContext* const context = new ThreadContext();
    EXPECT_EQ(context->getContextIndex(), expectedIndex);
    EXPECT_EQ(getLiveContextIndexes().count(expectedIndex), 1u);
    ThreadContext* const second = new ThreadContext();
    EXPECT_GT(second->getContextIndex(), expectedIndex);
    // Leaves a gap below second. With the main context alone at 1, context had 2 and second has 3,
    // so third must take 2 and not 4.
    delete context;
    EXPECT_EQ(getLiveContextIndexes().count(expectedIndex), 0u);
    ThreadContext* const third = new ThreadContext();
    EXPECT_EQ(third->getContextIndex(), expectedIndex) << "the lowest free index is reused";
    delete second;
    delete third;
}

TEST(ThreadContextTest, ObjectIDsAreLowestFreeFirstUpToTheLimit) {
    std::vector<std::unique_ptr<ObjectDescriptor>> descriptors;
    std::string message;
    try {
        // The condition allows one descriptor more than the limit, so the loop is expected to end
        // by the exception. A constructor that throws adds nothing to the vector, which leaves
        // just the successful descriptors in it.
        while (descriptors.size() <= MAXIMUM_NUMBER_OF_OBJECT_IDS)
            descriptors.push_back(std::make_unique<ObjectDescriptor>());
    }
    catch (const RDFStoreException& exception) {
        message = exception.getMessage();
    }
    EXPECT_EQ(message, "The maximum number of ObjectIDs exceeded.");
    ASSERT_FALSE(descriptors.empty());
    std::set<uint32_t> ids;
    for (const std::unique_ptr<ObjectDescriptor>& descriptor : descriptors)
        ids.insert(descriptor->getObjectID());
    EXPECT_EQ(ids.size(), descriptors.size());
    // Ids run from 0, so the highest one is one below the limit.
    EXPECT_EQ(*ids.rbegin(), MAXIMUM_NUMBER_OF_OBJECT_IDS - 1);
    // Ours were handed out in increasing order.
    for (size_t index = 1; index < descriptors.size(); ++index)
        ASSERT_LT(descriptors[index - 1]->getObjectID(), descriptors[index]->getObjectID());
    // Free two; the lower one comes back first.
    const size_t middle = descriptors.size() / 2;
    const uint32_t lower = descriptors[middle]->getObjectID();
    const uint32_t higher = descriptors[middle + 1]->getObjectID();
    // The higher id is freed first and the lower one last. Handing out the oldest freed id first
    // would return them in the wrong order; choosing the lowest free id gives lower, then higher.
    descriptors[middle + 1].reset();
    descriptors[middle].reset();
    ObjectDescriptor first;
    ObjectDescriptor second;
    EXPECT_EQ(first.getObjectID(), lower);
    EXPECT_EQ(second.getObjectID(), higher);
    // The two new descriptors have filled both gaps, so the ids are exhausted again.
    EXPECT_THROW(ObjectDescriptor(), RDFStoreException);
    // first and second still hold their ids from the middle of the range, so the next descriptor
    // has to get one of the smaller ids released here.
    descriptors.clear();
    ObjectDescriptor afterRelease;
    EXPECT_LT(afterRelease.getObjectID(), lower);
}

// The fields are atomic because the callback can run on a thread that is ending, not just on the
// one that reads the record.
struct CleanupRecord {
    std::atomic<int> m_calls{0};
    std::atomic<uint32_t> m_lastIndex{0};
};

// Runs while the context is being destroyed; its index must still be readable then. The record
// arrives as the untyped pointer given to the descriptor.
void recordCleanup(ThreadContext& threadContext, void* cleanupData) {
    CleanupRecord* const record = static_cast<CleanupRecord*>(cleanupData);
    record->m_calls.fetch_add(1);
    record->m_lastIndex = threadContext.getContextIndex();
}

TEST(ThreadContextTest, CleanupFunctionsRunWhenAContextIsDestroyed) {
    // Declared before the descriptor that refers to it, so it is destroyed after that descriptor.
    CleanupRecord record;
    ObjectDescriptor withCleanup(&recordCleanup, &record);
    // A second live descriptor without a function: destroying a context has to pass over it.
    ObjectDescriptor withoutCleanup;
    uint32_t threadIndex = 0;
    runConcurrently({ [&]() { threadIndex = ThreadContext::getCurrentThreadContext().getContextIndex(); } });
    EXPECT_EQ(record.m_calls.load(), 1);
    EXPECT_EQ(record.m_lastIndex.load(), threadIndex);
    // A context is created on demand, so a thread that never asks for one triggers no cleanup and
    // the count stays at 1.
    runConcurrently({ []() { /* no context, nothing to clean */ } });
    EXPECT_EQ(record.m_calls.load(), 1);
    ThreadContext* const context = new ThreadContext();
    const uint32_t index = context->getContextIndex();
    // Deleting a context explicitly, on a thread that goes on living, runs the same cleanup as the
    // end of a thread.
    delete context;
    EXPECT_EQ(record.m_calls.load(), 2);
    EXPECT_EQ(record.m_lastIndex.load(), index);
}

// ------------------------------------------------------------------------
// Shared and exclusive locks.

TEST(ThreadContextTest, SharedLockSetsOnlyTheOwnByte) {
    ObjectDescriptor descriptor;
    ThreadContext& context = ThreadContext::getCurrentThreadContext();
    // Takes no lock itself. Its byte shows what the promotion writes into the slots of other
    // contexts and what the downgrade clears again.
    ThreadContext* const other = new ThreadContext();
    EXPECT_EQ(descriptor.getExclusiveOwner(), 0u);
    context.acquireSharedLock(descriptor);
    EXPECT_TRUE(context.holdsLockByte(descriptor));
    EXPECT_FALSE(other->holdsLockByte(descriptor));
    ASSERT_TRUE(context.tryPromoteSharedLockToExclusive(descriptor)) << "no other holder: promotion succeeds at once";
    EXPECT_EQ(descriptor.getExclusiveOwner(), context.getContextIndex());
    EXPECT_TRUE(other->holdsLockByte(descriptor)) << "the promoter claims every other context's byte";
    context.downgradeExclusiveLockToShared(descriptor);
    EXPECT_EQ(descriptor.getExclusiveOwner(), 0u);
    EXPECT_FALSE(other->holdsLockByte(descriptor));
    EXPECT_TRUE(context.holdsLockByte(descriptor)) << "the promoter keeps its shared lock";
    // Promotion and downgrade leave the original shared lock in place, so it still needs its own
    // release.
    context.releaseSharedLock(descriptor);
    EXPECT_FALSE(context.holdsLockByte(descriptor));
    delete other;
}

TEST(ThreadContextTest, PromotionWaitsForOtherHoldersAndBlocksNewOnesUntilDowngrade) {
    // Shared by the 50 rounds, so each round has to leave it unlocked for the next.
    ObjectDescriptor descriptor;
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> readerHolds(false);
        std::atomic<bool> readerReleased(false);
        std::atomic<bool> promoted(false);
        std::atomic<bool> readerRetrying(false);
        std::atomic<bool> downgrading(false);
        std::atomic<bool> ordered(true);
        runConcurrently({
            [&]() {  // reader
                ThreadContext& context = ThreadContext::getCurrentThreadContext();
                context.acquireSharedLock(descriptor);
                readerHolds = true;
                // Keeps the lock for a while so that the promoter has time to try; a promotion
                // that did not wait would then be seen by the check that follows.
                for (int spin = 0; spin < 100; ++spin)
                    ::sched_yield();
                if (promoted.load())
                    ordered = false;
                // Set before the actual release. In the reverse order the promoter could succeed
                // between the two steps, still read false and report a violation that never
                // happened.
                readerReleased = true;
                context.releaseSharedLock(descriptor);
                while (!promoted.load())
                    ::sched_yield();
                // Announced before the call because the call is expected to block until the
                // downgrade.
                readerRetrying = true;
                context.acquireSharedLock(descriptor);
                if (!downgrading.load())
                    ordered = false;
                context.releaseSharedLock(descriptor);
            },
            [&]() {  // promoter
                ThreadContext& context = ThreadContext::getCurrentThreadContext();
                while (!readerHolds.load())
                    ::sched_yield();
                context.acquireSharedLock(descriptor);
                if (!context.tryPromoteSharedLockToExclusive(descriptor)) {
                    ordered = false;
                    context.releaseSharedLock(descriptor);
                    return;
                }
                // Promotion has returned, so the reader must have passed the point just before its
                // release.
                if (!readerReleased.load())
                    ordered = false;
                promoted = true;
                while (!readerRetrying.load())
                    ::sched_yield();
                // Gives the reader time to reach its second acquire while the exclusive lock is
                // still held.
                for (int spin = 0; spin < 100; ++spin)
                    ::sched_yield();
                // Set before the downgrade for the same reason as readerReleased: the reader may
                // get its lock the moment the downgrade takes effect.
                downgrading = true;
                context.downgradeExclusiveLockToShared(descriptor);
                context.releaseSharedLock(descriptor);
            },
        });
        ASSERT_TRUE(ordered.load()) << "round " << round;
    }
}

TEST(ThreadContextTest, OfTwoSimultaneousPromotionsExactlyOneSucceeds) {
    ObjectDescriptor descriptor;
    for (int round = 0; round < 200; ++round) {
        // Makes both threads hold the shared lock before either tries to promote. Otherwise one
        // could finish its whole cycle first, and both would rightly succeed.
        std::barrier bothHold(2);
        std::atomic<int> successes(0);
        std::atomic<bool> loserHoldsAgain(true);
        auto promoter = [&]() {
            ThreadContext& context = ThreadContext::getCurrentThreadContext();
            context.acquireSharedLock(descriptor);
            bothHold.arrive_and_wait();
            // Neither releases its shared lock before promoting, so the
            // winner cannot finish before the loser has given its byte up:
            // both attempts overlap.
            if (context.tryPromoteSharedLockToExclusive(descriptor)) {
                successes.fetch_add(1);
                context.downgradeExclusiveLockToShared(descriptor);
            }
            else if (!context.holdsLockByte(descriptor) || descriptor.getExclusiveOwner() == context.getContextIndex())
                loserHoldsAgain = false;
            // Correct on both paths: the winner is back to shared after its downgrade, and the
            // loser gets false with its shared lock held again.
            context.releaseSharedLock(descriptor);
        };
        runConcurrently({ promoter, promoter });
        ASSERT_EQ(successes.load(), 1) << "round " << round;
        ASSERT_TRUE(loserHoldsAgain.load());
        ASSERT_EQ(descriptor.getExclusiveOwner(), 0u);
    }
}

// One mix of threads for the contention test. The iteration count applies to each thread, not to
// the group.
struct ContentionCase {
    std::string m_name;
    size_t m_numberOfReaders;
    size_t m_numberOfWriters;
    size_t m_iterations;
};

TEST(ThreadContextTest, ExclusiveSectionsExcludeAllReadersUnderContention) {
    const std::vector<ContentionCase> cases = {
        { "oneWriterManyReaders", 6, 1, 3000 },
        { "manyWritersManyReaders", 4, 4, 2000 },
        { "writersOnly", 0, 5, 2000 },
    };
    for (const ContentionCase& contentionCase : cases) {
        SCOPED_TRACE(contentionCase.m_name);
        ObjectDescriptor descriptor;
        ObjectDescriptor unrelated;
        // Written only in exclusive sections; read under shared locks.
        uint64_t first = 0;
        // Plain integers, changed one after the other, so a reader that overlaps a writer may
        // catch them unequal.
        uint64_t second = 0;
        std::atomic<int> readersInside(0);
        std::atomic<int> writersInside(0);
        std::atomic<bool> violated(false);
        std::atomic<uint64_t> successfulPromotions(0);
        std::vector<std::function<void()>> bodies;
        for (size_t r = 0; r < contentionCase.m_numberOfReaders; ++r)
            bodies.push_back([&]() {
                ThreadContext& context = ThreadContext::getCurrentThreadContext();
                for (size_t i = 0; i < contentionCase.m_iterations; ++i) {
                    context.acquireSharedLock(descriptor);
                    context.acquireSharedLock(unrelated);  // a lock on another object does not interfere
                    // Each side announces itself before looking for the other: readers raise their
                    // count and then check for writers, writers do the reverse. If two sections
                    // overlap, at least one of them sees the other.
                    readersInside.fetch_add(1);
                    if (writersInside.load() != 0 || first != second)
                        violated = true;
                    // Leaves the count before releasing the locks. If the lock went first, a
                    // writer could be promoted while this reader was still counted and report a
                    // false violation.
                    readersInside.fetch_sub(1);
                    context.releaseSharedLock(unrelated);
                    context.releaseSharedLock(descriptor);
                }
            });
        for (size_t w = 0; w < contentionCase.m_numberOfWriters; ++w)
            bodies.push_back([&]() {
                ThreadContext& context = ThreadContext::getCurrentThreadContext();
                for (size_t i = 0; i < contentionCase.m_iterations; ++i) {
                    context.acquireSharedLock(descriptor);
                    if (context.tryPromoteSharedLockToExclusive(descriptor)) {
                        // A previous value other than 0 means that a second writer is inside.
                        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                            violated = true;
                        ++first;
                        ++second;
                        successfulPromotions.fetch_add(1);
                        // Must come before the downgrade, since readers may enter as soon as that
                        // takes effect and would still see a writer.
                        writersInside.fetch_sub(1);
                        context.downgradeExclusiveLockToShared(descriptor);
                    }
                    else if (!context.holdsLockByte(descriptor))
                        violated = true;
                    // Shared again in either case.
                    readersInside.fetch_add(1);
                    if (writersInside.load() != 0 || first != second)
                        violated = true;
                    readersInside.fetch_sub(1);
                    context.releaseSharedLock(descriptor);
                }
            });
        runConcurrently(bodies);
        EXPECT_FALSE(violated.load());
        // Each successful promotion adds one to both values, so a lost increment or two writers at
        // once would make the numbers differ.
        EXPECT_EQ(first, successfulPromotions.load());
        EXPECT_EQ(second, successfulPromotions.load());
        // A single writer of 3000 iterations has no rival and must succeed each time. Four writers
        // of 2000 make 8000 attempts, of which at least 2000 must succeed.
        EXPECT_GE(successfulPromotions.load(), contentionCase.m_iterations) << "a writer with no rival at hand promotes";
        EXPECT_EQ(descriptor.getExclusiveOwner(), 0u);
    }
}

// ------------------------------------------------------------------------
// Start-up values.

TEST(ThreadContextTest, InsertionCountersAreCommittedAndZeroAtStartUp) {
    ASSERT_GE(g_numberOfLogicalProecssors, 1u);
    ASSERT_NE(g_localInsertionCounts, nullptr);
    // One counter for each pair of logical processor and object id.
    const size_t numberOfCounters = g_numberOfLogicalProecssors * MAXIMUM_NUMBER_OF_OBJECT_IDS;
    EXPECT_EQ(g_localInsertionCountsRegion.getData(), g_localInsertionCounts);
    EXPECT_EQ(g_localInsertionCountsRegion.getMaximumNumberOfItems(), numberOfCounters);
    EXPECT_EQ(g_localInsertionCountsRegion.getEnd(), numberOfCounters);
    EXPECT_EQ(g_localInsertionCountsRegion.getMemoryManager().getAvailableBytes(), 0) << "the whole region is charged";
    // Eight bytes for each counter. The budget equals the full size of the region, which is why no
    // bytes are left available above.
    EXPECT_EQ(g_localInsertionCountsRegion.getMemoryManager().getTotalBudget(), numberOfCounters * 8);
    EXPECT_EQ(g_localInsertionCounts[0], 0u);
    // Reading the last counter as well as the first touches both ends of the region, so its far
    // end has to be accessible too.
    EXPECT_EQ(g_localInsertionCounts[numberOfCounters - 1], 0u);
}

} // namespace
