// The limits the process has: the memory cgroup's limit read from fake
// hierarchies of both versions, the regions under RLIMIT_AS that map what
// they hold and grow in place, the limit that a message names, the
// messages of a refused reservation and of an array that the limit
// stopped, what holds the address space, the budget of the whole process
// that every manager's charges count against, buffers' charges included,
// and the allocator's arenas under RLIMIT_AS.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/LimitedChild.h"
#include "tests/support/ProcessBudgetSqueeze.h"
#include "util/MemoryCharge.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/MemoryShortage.h"
#include "util/Platform.h"
#include "util/Thread.h"

namespace {

constexpr uint64_t MiB = static_cast<uint64_t>(1) << 20;

// A folder standing for /sys/fs/cgroup, removed at the end.
class FakeCgroupRoot : public ::testing::Test {

protected:

    void SetUp() override {
        char pattern[] = "/tmp/zarvo-cgroup-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_root = pattern;
    }

    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }

    void write(const std::string& relative, const std::string& content) {
        const std::filesystem::path path = m_root + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content << "\n";
    }

    std::string m_root;

};

TEST_F(FakeCgroupRoot, TheLeastLimitAlongThePathCounts) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
        const char* procSelfCgroup;
        uint64_t limit;
    };
    const Case cases[] = {
        { "version 2, the parent limits",
          { { "cgroup.controllers", "memory" }, { "a/memory.max", "1073741824" }, { "a/b/memory.max", "max" } },
          "0::/a/b\n", 1024 * MiB },
        { "version 2, the leaf limits",
          { { "cgroup.controllers", "memory" }, { "a/memory.max", "max" }, { "a/b/memory.max", "536870912" } },
          "0::/a/b\n", 512 * MiB },
        { "version 2 inside a container, the root is the container's",
          { { "cgroup.controllers", "memory" }, { "memory.max", "268435456" } },
          "0::/\n", 256 * MiB },
        { "version 2, no limit anywhere",
          { { "cgroup.controllers", "memory" }, { "a/memory.max", "max" } },
          "0::/a\n", UNLIMITED_MEMORY },
        { "version 1, the parent limits; no limit is written as 2^63 less a page",
          { { "memory/x/memory.limit_in_bytes", "805306368" }, { "memory/x/y/memory.limit_in_bytes", "9223372036854771712" } },
          "12:pids:/x/y\n4:memory:/x/y\n1:name=systemd:/x/y\n", 768 * MiB },
        { "version 1 with the memory controller listed among others",
          { { "memory/x/memory.limit_in_bytes", "805306368" } },
          "4:cpu,memory:/x\n", 768 * MiB },
        { "version 1 mounted at the container's own cgroup",
          { { "memory/memory.limit_in_bytes", "134217728" } },
          "4:memory:/docker/0123abc\n", 128 * MiB },
        { "a hybrid system: version 2 alongside, memory in version 1",
          { { "unified/cgroup.controllers", "" }, { "unified/a/memory.max", "max" }, { "memory/a/memory.limit_in_bytes", "67108864" } },
          "0::/a\n4:memory:/a\n", 64 * MiB },
        { "no memory controller",
          { { "memory/a/memory.limit_in_bytes", "67108864" } },
          "3:cpu:/a\n", UNLIMITED_MEMORY },
        { "a path that leaves the hierarchy names nothing",
          { { "cgroup.controllers", "memory" }, { "memory.max", "max" }, { "../outside/memory.max", "1048576" } },
          "0::/../outside\n", UNLIMITED_MEMORY },
        { "unreadable values",
          { { "cgroup.controllers", "memory" }, { "a/memory.max", "garbage" } },
          "0::/a\nnot a line\n", UNLIMITED_MEMORY },
    };
    for (const Case& testCase : cases) {
        TearDown();
        SetUp();
        for (const auto& [file, content] : testCase.files)
            write(file, content);
        EXPECT_EQ(testCase.limit, getCgroupMemoryLimit(testCase.procSelfCgroup, m_root)) << testCase.what;
    }
}

TEST(MemoryLimitsTest, TheMemoryLimitIsAtMostThePhysicalMemory) {
    const uint64_t limit = getMemoryLimit();
    EXPECT_GT(limit, 0u);
    EXPECT_LE(limit, getTotalPhysicalMemorySize());
}

TEST(MemoryLimitsTest, UnderAnAddressSpaceLimitARegionGetsAShareOfWhatIsLeft) {
    const size_t page = 4096;
    struct Case {
        size_t requested;
        uint64_t limit;
        uint64_t used;
        size_t granted;
    };
    const Case cases[] = {
        { size_t(1) << 40, UNLIMITED_MEMORY, 0, size_t(1) << 40 },
        { size_t(1) << 40, 1024 * MiB, 0, 64 * MiB },
        { size_t(1) << 40, 1024 * MiB, 512 * MiB, 32 * MiB },
        // A small request gets what it asks for.
        { 100, 1024 * MiB, 512 * MiB, 100 },
        // Whole pages only: a sixteenth of 40 pages is two and a half.
        { size_t(1) << 40, 1024 * MiB + 40 * page, 0, 64 * MiB + 2 * page },
        // Nothing is left.
        { 4096, 1024 * MiB, 1024 * MiB, 0 },
        { 4096, 1024 * MiB, 2048 * MiB, 0 },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.granted, capReservation(testCase.requested, testCase.limit, testCase.used, page)) << testCase.requested << " " << testCase.limit << " " << testCase.used;
}

// Under an address-space limit a region maps only what it holds, in a
// range set aside for it, and grows in place: a region that asks for a
// terabyte under a limit that leaves a gigabyte keeps its capacity (its
// saved form is that of an unlimited one) and holds a page or so; it may
// grow to most of the gigabyte without moving, growth beyond it fails
// saying that the address space ran out, and a shrink gives the address
// space back. Once the limit leaves nothing, a reservation is refused.
TEST(MemoryLimitsTest, UnderAnAddressSpaceLimitARegionMapsWhatItHoldsAndSaysWhenItRunsOut) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    const uint64_t addressSpace = getHeldAddressSpace();
    ASSERT_GT(addressSpace, 0u);
    MemoryManager memoryManager(uint64_t(1) << 40);
    MemoryRegion<uint64_t> region(memoryManager);
    MemoryRegion<uint64_t> tooLarge(memoryManager);
    {
        const AddressSpaceLimit limit(addressSpace + 1024 * MiB);
        ASSERT_TRUE(limit.isSet());
        EXPECT_EQ(addressSpace + 1024 * MiB, getAddressSpaceLimit());
        ASSERT_TRUE(region.initialize(size_t(1) << 37));
        EXPECT_EQ(size_t(1) << 37, region.getMaximumNumberOfItems());
        EXPECT_EQ(MemoryRegion<uint64_t>::INITIAL_MAPPING_BYTES, region.getMappedBytes());
        const uint64_t* const data = region.getData();
        ASSERT_TRUE(region.ensureEndAtLeast(1000));
        region[999] = 999;
        // Half the room, in place; it maps at most an eighth and a huge
        // page more than it holds.
        ASSERT_TRUE(region.ensureEndAtLeast(512 * MiB / 8));
        EXPECT_EQ(data, region.getData());
        EXPECT_EQ(999u, region[999]);
        EXPECT_LE(region.getMappedBytes(), 512 * MiB + 512 * MiB / 8 + MemoryRegion<uint64_t>::HUGE_PAGE_SIZE);
        EXPECT_EQ(0u, region[512 * MiB / 8 - 1]);
        // Past the limit: refused, nothing changed.
        const size_t end = region.getEnd();
        EXPECT_FALSE(region.ensureEndAtLeast(1024 * MiB / 8));
        EXPECT_EQ(end, region.getEnd());
        const std::string message = getReservationFailure().getMessage();
        EXPECT_EQ(0u, message.find("Memory exhausted: the address space of the process ran out. An array that holds ")) << message;
        EXPECT_NE(std::string::npos, message.find(" bytes of address space could not take ")) << message;
        EXPECT_NE(std::string::npos, message.find(" more: the process holds ")) << message;
        // A shrink gives the address space back to the limit.
        const uint64_t leftBefore = getAddressSpaceLeft();
        region.shrinkEndTo(1000);
        EXPECT_LT(region.getMappedBytes(), 2 * MiB);
        EXPECT_GT(getAddressSpaceLeft(), leftBefore + 400 * MiB);
        EXPECT_EQ(999u, region[999]);
    }
    {
        // Nothing is left: the reservation is refused, and the message says
        // that address space ran out and how much was asked for.
        const AddressSpaceLimit limit(getHeldAddressSpace());
        ASSERT_TRUE(limit.isSet());
        EXPECT_FALSE(tooLarge.initialize(size_t(1) << 20));
    }
    // The figures are those of when it failed, though the limit is gone.
    const std::string message = getReservationFailure().getMessage();
    EXPECT_EQ(0u, message.find("Memory exhausted: the address space of the process ran out. 65536 bytes could not be reserved (")) << message;
    EXPECT_NE(std::string::npos, message.find(" bytes of address space that its limit (ulimit -v) allows, of which the arrays of ")) << message;
    EXPECT_NE(std::string::npos, message.find(" and the program, its libraries, its heap and its other threads the rest. Dropping a store, or a higher limit, makes room.")) << message;
    EXPECT_EQ(UNLIMITED_MEMORY, getAddressSpaceLimit());
    // Without a limit the request is granted and mapped as it stands.
    ASSERT_TRUE(tooLarge.initialize(size_t(1) << 30));
    EXPECT_EQ(size_t(1) << 30, tooLarge.getMaximumNumberOfItems());
    EXPECT_GE(tooLarge.getMappedBytes(), size_t(8) << 30);
}

// The arrays of a store under a limit hold what they use: forty of them,
// each sized for growth (a terabyte), take a few megabytes, so that stores
// made after them find the room, and one of them may then fill most of
// what the limit leaves; what they held goes back when they go. Stores
// once took a share of the limit for their arrays, and an array a part of
// it, however much they held: one store could not fill the limit.
TEST(MemoryLimitsTest, UnderAnAddressSpaceLimitAStoresArraysHoldWhatTheyUse) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    const uint64_t addressSpace = getHeldAddressSpace();
    ASSERT_GT(addressSpace, 0u);
    const AddressSpaceLimit limit(addressSpace + 1024 * MiB);
    ASSERT_TRUE(limit.isSet());
    MemoryManager store(uint64_t(1) << 40, AddressSpaceAccount::STORE);
    MemoryManager data(store, 0);
    std::vector<std::unique_ptr<MemoryRegion<uint64_t>>> arrays;
    for (int index = 0; index < 40; ++index) {
        // Half of them in the store's data, a part of its manager.
        arrays.push_back(std::make_unique<MemoryRegion<uint64_t>>(index % 2 == 0 ? store : data));
        ASSERT_TRUE(arrays.back()->initialize(size_t(1) << 37)) << index;
        ASSERT_TRUE(arrays.back()->ensureEndAtLeast(100)) << index;
    }
    EXPECT_GT(getAddressSpaceLeft(), 1024 * MiB - 16 * MiB);
    // One fills nearly all of it: all but the headroom, and what the other
    // arrays and the heap hold.
    const uint64_t fill = 1024 * MiB - getRegionGrowthHeadroom(getAddressSpaceLimit()) - 48 * MiB;
    ASSERT_TRUE(arrays[7]->ensureEndAtLeast(static_cast<size_t>(fill / 8)));
    const std::string holders = describeAddressSpaceHolders();
    EXPECT_NE(std::string::npos, holders.find(" allows, of which the arrays of 1 store reserve ")) << holders;
    EXPECT_LT(getAddressSpaceLeft(), 64 * MiB + getRegionGrowthHeadroom(getAddressSpaceLimit()));
    arrays.clear();
    EXPECT_GT(getAddressSpaceLeft(), 1024 * MiB - 16 * MiB);
}

// Of the two limits, the one that leaves less room refuses a mapping first,
// whichever is the lower number: every mapping of a region or of the heap
// is private and writable, so it counts against both, but ulimit -d counts
// only such mappings. A message names that limit and what it counts.
TEST(MemoryLimitsTest, TheLimitThatLeavesLessRoomIsTheOneNamed) {
    struct Case {
        const char* what;
        uint64_t addressSpaceLimit;
        uint64_t addressSpace;
        uint64_t dataLimit;
        uint64_t privateWritable;
        const char* limitName;
        uint64_t heldBytes;
    };
    const Case cases[] = {
        { "no limit", UNLIMITED_MEMORY, 800 * MiB, UNLIMITED_MEMORY, 500 * MiB, "ulimit -v", 800 * MiB },
        { "ulimit -v alone", 3000 * MiB, 800 * MiB, UNLIMITED_MEMORY, 500 * MiB, "ulimit -v", 800 * MiB },
        { "ulimit -d alone", UNLIMITED_MEMORY, 800 * MiB, 3000 * MiB, 500 * MiB, "ulimit -d", 500 * MiB },
        // ulimit -v 3000000 and ulimit -d 2990000: the lower number leaves
        // more room, as the libraries and the stacks' guards are not data.
        { "the lower number leaves more room", 3072000000, 2871177216, 3061760000, 2500000000, "ulimit -v", 2871177216 },
        { "ulimit -d leaves less room", 3072000000, 1000000000, 3061760000, 2900000000, "ulimit -d", 2900000000 },
        { "equal room", 3000 * MiB, 1000 * MiB, 2500 * MiB, 500 * MiB, "ulimit -v", 1000 * MiB },
    };
    for (const Case& testCase : cases) {
        const AddressSpaceState state = chooseAddressSpaceLimit(testCase.addressSpaceLimit, testCase.addressSpace, testCase.dataLimit, testCase.privateWritable);
        EXPECT_STREQ(testCase.limitName, state.m_limitName) << testCase.what;
        EXPECT_EQ(testCase.heldBytes, state.m_heldBytes) << testCase.what;
        if (testCase.addressSpaceLimit == UNLIMITED_MEMORY && testCase.dataLimit == UNLIMITED_MEMORY) {
            EXPECT_EQ(UNLIMITED_MEMORY, state.getLeftBytes()) << testCase.what;
            EXPECT_EQ("", describeAddressSpaceHolders(state)) << testCase.what;
            continue;
        }
        const std::string holders = describeAddressSpaceHolders(state);
        EXPECT_EQ(0u, holders.find("the process holds " + std::to_string(testCase.heldBytes) + " of the " + std::to_string(state.m_limit) + " bytes of address space that its limit (" + testCase.limitName + ") allows, of which ")) << testCase.what << ": " << holders;
    }
}

// A cleanup after a refused reservation may reserve again, and a
// reservation that succeeds forgets the refusal; one kept across the
// cleanup is what the message made after it names.
TEST(MemoryLimitsTest, AKeptReservationFailureOutlivesTheCleanupAfterIt) {
    MemoryManager manager(uint64_t(1) << 30);
    const auto reserveAfterRefusal = [&](bool keep) {
        recordReservationFailure(12345, ENOMEM);
        {
            std::optional<KeptReservationFailure> kept;
            if (keep)
                kept.emplace();
            MemoryRegion<uint8_t> region(manager);
            EXPECT_TRUE(region.initialize(4096));
        }
        return getReservationFailure().getMessage();
    };
    EXPECT_EQ(0u, reserveAfterRefusal(true).find("Memory exhausted: the address space of the process ran out. 12345 bytes could not be reserved (")) << reserveAfterRefusal(true);
    EXPECT_EQ(std::string::npos, reserveAfterRefusal(false).find("12345")) << reserveAfterRefusal(false);
}

// A failure that was cleared leaves nothing that a later one, met without a
// limit, would name: the figures of the process under the old limit are
// not the later failure's.
TEST(MemoryLimitsTest, AClearedReservationFailureLeavesNoFiguresBehind) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    const uint64_t addressSpace = getHeldAddressSpace();
    {
        const AddressSpaceLimit limit(addressSpace + (uint64_t(1) << 30));
        ASSERT_TRUE(limit.isSet());
        recordReservationFailure(12345, ENOMEM);
    }
    clearReservationFailure();
    EXPECT_EQ("Memory exhausted: the address space of the process ran out.", getReservationFailure().getMessage());
}

// An array that the limit stopped is a shortage of address space, and
// "Memory exhausted." says so below the owner's own words; an array that
// the budget refuses, or one that is full at the size it asked for, is no
// such shortage, also right after one was.
TEST(MemoryLimitsTest, AnArrayThatTheLimitStoppedIsAShortageOfAddressSpace) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    const uint64_t addressSpace = getHeldAddressSpace();
    ASSERT_GT(addressSpace, 0u);
    MemoryManager store(uint64_t(1) << 40, AddressSpaceAccount::STORE);
    MemoryRegion<uint64_t> grown(store);
    MemoryRegion<uint64_t> exact(store);
    MemoryManager small(16 * 4096);
    MemoryRegion<uint64_t> overBudget(small);
    const AddressSpaceLimit limit(addressSpace + 256 * MiB);
    ASSERT_TRUE(limit.isSet());
    ASSERT_TRUE(grown.initialize(size_t(1) << 37));
    ASSERT_TRUE(exact.initialize(512));
    ASSERT_TRUE(overBudget.initialize(size_t(1) << 20));
    const auto shortage = [](const std::function<bool()>& grow) {
        clearReservationFailure();
        EXPECT_FALSE(grow());
        return MEMORY_SHORTAGE("The owner's array is full.");
    };
    const RDFStoreException stopped = shortage([&]() { return grown.ensureEndAtLeast(256 * MiB / 8); });
    EXPECT_EQ("Memory exhausted.", stopped.getMessage());
    ASSERT_EQ(2u, stopped.getCauses().size());
    EXPECT_EQ("The owner's array is full.", stopped.getCauses()[0].getMessage());
    EXPECT_EQ(0u, stopped.getCauses()[1].getMessage().find("Memory exhausted: the address space of the process ran out. An array that holds " + std::to_string(grown.getMappedBytes()) + " bytes of address space could not take ")) << stopped.getCauses()[1].getMessage();
    EXPECT_EQ(FailureKind::RESOURCES, stopped.getCauses()[1].getKind());
    EXPECT_EQ(1u, shortage([&]() { return exact.ensureEndAtLeast(513); }).getCauses().size());
    EXPECT_EQ(1u, shortage([&]() { return overBudget.ensureEndAtLeast(17 * 512); }).getCauses().size());
    // A budget that refuses after the address space did is what the
    // message names.
    EXPECT_FALSE(grown.ensureEndAtLeast(256 * MiB / 8));
    EXPECT_FALSE(overBudget.ensureEndAtLeast(17 * 512));
    EXPECT_EQ(1u, MEMORY_SHORTAGE("The owner's array is full.").getCauses().size());
    // The owner's words for its growth follow the same rule.
    EXPECT_FALSE(grown.ensureEndAtLeast(256 * MiB / 8));
    EXPECT_EQ("the address space that the limit of the process (ulimit -v) leaves has no room for them", store.describeRegionShortage(4096));
    EXPECT_FALSE(overBudget.ensureEndAtLeast(17 * 512));
    EXPECT_EQ(small.describeShortage(4096), small.describeRegionShortage(4096));
}

// The stacks that the holders name are those of the threads that the
// process started, each as large as the system made it (a caller may have
// chosen other sizes than the usual 8 MiB, as a virtual machine does);
// threads started otherwise count with the rest.
TEST(MemoryLimitsTest, TheStacksOfTheThreadsThatTheProcessStartedAreCountedAsTheyAre) {
    const LimitedChildResult result = runInLimitedChild(256 * MiB, []() -> std::string {
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes, 1 * MiB);
        const bool set = (::pthread_setattr_default_np(&attributes) == 0);
        ::pthread_attr_destroy(&attributes);
        if (!set)
            return std::string("skip");
        std::atomic<bool> release{ false };
        std::atomic<bool> running{ false };
        // A thread of the process's own kind, and one that it did not start.
        class WaitingThread : public Thread {
        public:
            WaitingThread(std::atomic<bool>& running, std::atomic<bool>& release) : m_running(running), m_release(release) { }
            void run() override {
                m_running = true;
                while (!m_release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        private:
            std::atomic<bool>& m_running;
            std::atomic<bool>& m_release;
        };
        WaitingThread thread(running, release);
        if (thread.start() != 0)
            return std::string("no thread");
        std::thread other([&]() {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string holders = describeAddressSpaceHolders();
        release = true;
        thread.join();
        other.join();
        const size_t from = holders.find(", the stack");
        return from == std::string::npos ? holders : holders.substr(from);
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
    if (result.m_output == "skip")
        GTEST_SKIP() << "The default stack size cannot be set.";
    const uint64_t guard = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(", the stack of the thread that it started " + std::to_string(1 * MiB + guard) + " and the program, its libraries, its heap and its other threads the rest", result.m_output);
}

// A thread that the system would not start is the limit's where the limit
// leaves less than a thread takes, and the words say so; elsewhere they
// are the system's error alone.
TEST(MemoryLimitsTest, AThreadThatTheLimitLeavesNoRoomForSaysSo) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    EXPECT_EQ(describeSystemError(EAGAIN), describeThreadStartFailure(EAGAIN));
    const uint64_t addressSpace = getHeldAddressSpace();
    ASSERT_GT(addressSpace, 0u);
    const AddressSpaceLimit limit(addressSpace + getNewThreadAddressSpace() / 2);
    ASSERT_TRUE(limit.isSet());
    const std::string words = describeThreadStartFailure(EAGAIN);
    EXPECT_EQ(0u, words.find(describeSystemError(EAGAIN) + "; a new thread takes " + std::to_string(getNewThreadAddressSpace()) + " bytes of address space, which the limit on the address space of the process does not leave: the process holds ")) << words;
}

// All arenas together take at most an eighth of the limit, and there is
// always one; where the allocator's own rule (eight per processor) allows
// fewer, it stands.
TEST(MemoryLimitsTest, TheAllocatorsArenasTakeAShareOfTheAddressSpaceLimit) {
    struct Case {
        uint64_t limit;
        uint64_t processors;
        uint64_t arenas;
    };
    const Case cases[] = {
        { UNLIMITED_MEMORY, 4, 0 },
        // ulimit -v 400000: no room for a second arena.
        { 400000 * 1024, 4, 1 },
        { 16 * MiB, 4, 1 },
        { 1024 * MiB, 4, 2 },
        { 16384 * MiB, 4, 0 },
        { 16384 * MiB, 8, 32 },
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.arenas, getAllocatorArenaLimit(testCase.limit, testCase.processors)) << testCase.limit << " " << testCase.processors;
}

// Where the limit leaves room for two arenas, the allocator would make one
// for every new thread that allocates, and where it leaves room for one it
// would make it by chance, taking the room that the regions were sized
// for. Under a limit with room for one arena only, a new thread's first
// allocation takes no address space beyond its stack. The child's limit
// leaves 256 MiB, so without the rule the arena would always be made.
TEST(MemoryLimitsTest, UnderAnAddressSpaceLimitTheAllocatorMakesNoArenaBeyondItsShare) {
    const uint64_t stackSize = getDefaultThreadStackSize();
    if (stackSize == 0)
        GTEST_SKIP() << "The size of a thread's stack is unknown.";
    const uint64_t room = 256 * MiB;
    const LimitedChildResult result = runInLimitedChild(room, [&]() -> std::string {
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (getAllocatorArenaLimit(static_cast<uint64_t>(limit.rlim_cur), processors < 1 ? 1 : static_cast<uint64_t>(processors)) != 1)
            return "skip";
        limitAllocatorArenas();
        const uint64_t before = getHeldAddressSpace();
        uint64_t during = 0;
        std::vector<std::unique_ptr<char[]>> blocks;
        std::thread thread([&]() {
            blocks.push_back(std::make_unique<char[]>(100));
            during = getHeldAddressSpace();
        });
        thread.join();
        return std::to_string(during - before);
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
    if (result.m_output == "skip")
        GTEST_SKIP() << "The process holds so much address space that a limit with room for the test allows a second arena.";
    const uint64_t taken = std::strtoull(result.m_output.c_str(), nullptr, 10);
    EXPECT_LT(taken, stackSize + ALLOCATOR_ARENA_BYTES / 2) << "the thread's stack is " << stackSize << " bytes";
}

// A new thread is counted with the arena that the allocator may make for
// it, until the arenas are kept to their share under the limit the process
// has, or a lower one; then the arenas count together, not per thread.
TEST(MemoryLimitsTest, ANewThreadCountsAnArenaUnlessTheArenasAreKeptToTheirShare) {
    const uint64_t room = 256 * MiB;
    const LimitedChildResult result = runInLimitedChild(room, [&]() -> std::string {
        std::string report = std::to_string(getNewThreadArenaBytes() / MiB);
        limitAllocatorArenas();
        report += " " + std::to_string(getNewThreadArenaBytes() / MiB);
        struct rlimit limit;
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur += 64 * MiB;
        ::setrlimit(RLIMIT_AS, &limit);
        report += " " + std::to_string(getNewThreadArenaBytes() / MiB);
        limit.rlim_cur -= 128 * MiB;
        ::setrlimit(RLIMIT_AS, &limit);
        report += " " + std::to_string(getNewThreadArenaBytes() / MiB);
        const uint64_t stackSize = getDefaultThreadStackSize();
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        report += stackSize == 0 || getNewThreadAddressSpace() == stackSize + static_cast<uint64_t>(pageSize) + getNewThreadArenaBytes() ? " counted" : " miscounted";
        return report;
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
    EXPECT_EQ("64 0 0 64 counted", result.m_output);
}

// Several stores of one process together stay within what the process may
// use: a charge that its own budget allows is refused when the other
// managers have taken the process's budget, and allowed once they give back.
TEST(MemoryLimitsTest, TheProcessBudgetBoundsAllManagersTogether) {
    MemoryManager first(uint64_t(1) << 62);
    MemoryManager second(uint64_t(1) << 62);
    const int64_t available = MemoryManager::getProcessAvailableBytesNow();
    ASSERT_GT(available, 4096);
    ASSERT_TRUE(first.tryCharge(static_cast<uint64_t>(available) - 4096));
    EXPECT_TRUE(second.tryCharge(4096));
    EXPECT_FALSE(second.tryCharge(4096));
    // The refused charge changed neither budget.
    EXPECT_EQ((int64_t(1) << 62) - 4096, second.getAvailableBytes());
    EXPECT_EQ(0, MemoryManager::getProcessAvailableBytesNow());
    first.release(static_cast<uint64_t>(available) - 4096);
    EXPECT_TRUE(second.tryCharge(4096));
    second.release(8192);
    EXPECT_EQ(available, MemoryManager::getProcessAvailableBytesNow());
}

// A part of a manager (a store's data) charges its parent too, and refuses
// what would leave less than its kept bytes free in the parent's budget or
// in the process's; the parent's own charges may take them, and a refusal
// names the budget that ran short.
TEST(MemoryLimitsTest, APartLeavesItsKeptBytesFreeForItsParent) {
    const int64_t available = MemoryManager::getProcessAvailableBytesNow();
    {
        MemoryManager parent(100 * MiB);
        MemoryManager part(parent, 10 * MiB);
        EXPECT_EQ(10 * MiB, part.getKeptBytes());
        EXPECT_TRUE(part.tryCharge(80 * MiB));
        EXPECT_EQ(80 * MiB, parent.getUsedBytes());
        EXPECT_FALSE(part.tryCharge(10 * MiB + 1));
        EXPECT_EQ("the memory budget of 104857600 bytes has 20971520 bytes left, 10485760 of which the store's data must leave free", part.describeShortage(10 * MiB + 1));
        EXPECT_EQ(80 * MiB, part.getUsedBytes()) << "a refused charge changed the part";
        EXPECT_TRUE(part.tryCharge(10 * MiB));
        EXPECT_TRUE(parent.tryCharge(10 * MiB)) << "the parent may take what its part leaves";
        EXPECT_FALSE(parent.tryCharge(1));
        {
            // While overridden, the part may take it all.
            const KeptBytesOverride overridden(part, 0);
            parent.release(10 * MiB);
            EXPECT_TRUE(part.tryCharge(10 * MiB));
        }
        EXPECT_EQ(10 * MiB, part.getKeptBytes());
        part.release(100 * MiB);
        EXPECT_EQ(0u, parent.getUsedBytes());
        EXPECT_EQ(available, MemoryManager::getProcessAvailableBytesNow());
        // The process's budget is kept free in the same way.
        const ProcessBudgetSqueeze squeeze(12 * MiB);
        EXPECT_TRUE(part.tryCharge(2 * MiB));
        EXPECT_FALSE(part.tryCharge(1 * MiB));
        EXPECT_EQ(0u, part.describeShortage(MiB).find("the memory that the process may use (")) << part.describeShortage(MiB);
        EXPECT_NE(std::string::npos, part.describeShortage(MiB).find(" bytes, 90% of its limit) has 10485760 bytes left, 10485760 of which the store's data must leave free")) << part.describeShortage(MiB);
        EXPECT_TRUE(parent.tryCharge(10 * MiB));
        parent.release(10 * MiB);
        part.release(2 * MiB);
    }
    EXPECT_EQ(available, MemoryManager::getProcessAvailableBytesNow());
}

// A buffer's charge follows its size: growth is charged, or refused with
// nothing changed when the process's budget cannot take it; shrinking and
// the end of the charge give back.
TEST(MemoryLimitsTest, AChargeFollowsItsBufferWithinTheProcessBudget) {
    const int64_t available = MemoryManager::getProcessAvailableBytesNow();
    {
        const ProcessBudgetSqueeze squeeze(MiB);
        MemoryCharge charge;
        EXPECT_TRUE(charge.tryChargeTo(MiB / 2));
        EXPECT_EQ(MiB / 2, charge.getChargedBytes());
        EXPECT_EQ(MiB / 2, charge.getAvailableBytes());
        EXPECT_FALSE(charge.tryChargeTo(2 * MiB));
        EXPECT_EQ(MiB / 2, charge.getChargedBytes());
        EXPECT_TRUE(charge.tryChargeTo(MiB));
        EXPECT_TRUE(charge.tryChargeTo(MiB / 4));
        EXPECT_EQ(3 * MiB / 4, charge.getAvailableBytes());
        MemoryCharge other;
        EXPECT_TRUE(other.tryChargeTo(3 * MiB / 4));
        EXPECT_FALSE(other.tryChargeTo(MiB));
    }
    EXPECT_EQ(available, MemoryManager::getProcessAvailableBytesNow());
}

}
