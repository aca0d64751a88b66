/*
 * Checks how a memory region reserves address space, makes items usable by raising its end, gives
 * them back by raising its begin, and charges a shared byte budget for what it holds. Table-driven
 * cases feed steps to runGrowthCase, which compares begin, end, charge and base address after each
 * step. Other tests ask the kernel, through mincore and /proc/self/smaps, which pages are really
 * mapped. The concurrent tests let threads grow or shrink one region or several together and
 * compare the totals after the joins, when nothing moves any more. Expected values are written in
 * terms of the page size P, so they do not depend on 4096-byte pages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

#include "tests/support/AddressSpaceLimit.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Platform.h"
#include "util/ThreadContext.h"

namespace {

// The size of the reasoner's derivation records: not a divisor of a page.
struct FortyByteRecord {
    // Five 8-byte words make 40 bytes. A 4096-byte page holds 102 such records and leaves 16 bytes
    // over, so record 102 straddles a page boundary.
    uint64_t m_words[5];
};

// The size dispatch on 40 and the expected values computed with P / 40 both rely on this size.
static_assert(sizeof(FortyByteRecord) == 40);

// Besides being the unit of the expected values, this variable has static storage, so its address
// always lies in a mapping; the swap test uses it to find out whether smaps can be read.
const size_t P = getVMPageSize();

// True iff every page of [address, address + size) is mapped.
bool isMapped(const void* address, size_t size) {
    // One result byte is needed per page, rounded up: P + 1 bytes need two. The contents are
    // ignored, because they tell whether a page is resident, whereas the success of the call tells
    // that the whole range is mapped. The address must be page-aligned, or mincore fails for that
    // reason alone.
    std::vector<unsigned char> residency((size + P - 1) / P);
    return ::mincore(const_cast<void*>(address), size, residency.data()) == 0;
}

// True iff no page of [address, address + size) is mapped.
bool isUnmappedPageByPage(const void* address, size_t size) {
    // Pages are asked about one at a time because mincore fails for a whole range as soon as one
    // page is missing; a single call could prove only that there is some hole.
    unsigned char residency;
    for (size_t offset = 0; offset < size; offset += P) {
        // errno has a meaning only after a failed call, hence the order of the two tests. An error
        // other than ENOMEM, such as the one for a misaligned address, does not count as proof
        // that the page is unmapped.
        if (::mincore(static_cast<uint8_t*>(const_cast<void*>(address)) + offset, P, &residency) == 0 || errno != ENOMEM)
            return false;
    }
    return true;
}

// The VmFlags of the mapping that holds the address, from /proc/self/smaps
// (" nr" marks a mapping without swap reservation); empty when not found.
std::string getMappingFlags(const void* address) {
    // The file is read anew at each call, so the flags describe the mappings as they are now.
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t target = reinterpret_cast<uintptr_t>(address);
    bool inMapping = false;
    // A blank is appended to the returned flags so that a search for a flag with blanks on both
    // sides also finds the last one on the line.
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t start;
        uintptr_t end;
        char dash;
        std::istringstream header(line);
        // Only a mapping's header line parses as two hexadecimal numbers joined by a dash. A line
        // such as "AnonHugePages:" starts with a hex digit, but the parse breaks off after it and
        // inMapping keeps its value. The range is half-open: an address equal to the end belongs
        // to the next mapping.
        if (header >> std::hex >> start >> dash >> end && dash == '-')
            inMapping = (start <= target && target < end);
        else if (inMapping && line.compare(0, 8, "VmFlags:") == 0)
            return line.substr(8) + " ";
    }
    return std::string();
}

// ------------------------------------------------------------------------
// Growth and shrinking, one region per case, steps applied in order.

enum class Operation { END, BEGIN };

// Expected values are the absolute state after the step, not differences, because the steps of a
// case run on the same region and build on one another.
struct Step {
    Operation m_operation;
    size_t m_argument;
    bool m_expectedResult;         // ignored for BEGIN
    size_t m_expectedBegin;
    size_t m_expectedEnd;
    // This is (end - begin) times the item size, not a number of whole pages: 102 items of 40
    // bytes count as 4080 bytes, not 4096.
    uint64_t m_expectedUsedBytes;  // bytes the budget holds for the region
};

// The item size selects the element type at run time, so a case with a new size also needs a
// branch in the switch of the test that runs the cases.
struct GrowthCase {
    std::string m_name;
    size_t m_itemSize;
    size_t m_maximumNumberOfItems;
    uint64_t m_budget;
    std::vector<Step> m_steps;
};

// Runs one case on its own manager and region, so that no charge is carried over from an earlier
// case. A failed ASSERT leaves only this function, and the caller goes on with the next case.
template<typename T>
void runGrowthCase(const GrowthCase& growthCase) {
    // The manager is declared first so that it is destroyed last: the region's destructor still
    // has to return its charge.
    MemoryManager memoryManager(growthCase.m_budget);
    MemoryRegion<T> region(memoryManager);
    ASSERT_TRUE(region.initialize(growthCase.m_maximumNumberOfItems));
    EXPECT_EQ(memoryManager.getAvailableBytes(), static_cast<int64_t>(growthCase.m_budget)) << "a reservation charges nothing";
    // Taken before any growth, so the comparison in each step covers the first commit as well as
    // later ones.
    T* const data = region.getData();
    size_t stepNumber = 0;
    for (const Step& step : growthCase.m_steps) {
        SCOPED_TRACE("step " + std::to_string(stepNumber++));
        if (step.m_operation == Operation::END)
            EXPECT_EQ(region.ensureEndAtLeast(step.m_argument), step.m_expectedResult);
        else
            region.ensureBeginAtLeast(step.m_argument);
        EXPECT_EQ(region.getBegin(), step.m_expectedBegin);
        EXPECT_EQ(region.getEnd(), step.m_expectedEnd);
        EXPECT_EQ(memoryManager.getUsedBytes(), step.m_expectedUsedBytes);
        EXPECT_EQ(region.getData(), data) << "a region never moves";
        // Usable items are readable and writable.
        if (region.getEnd() > region.getBegin()) {
            // Touching the first and the last usable item reaches both edges of the range; if the
            // region reported an end beyond its accessible pages, the write would fault here.
            region[region.getBegin()] = T{};
            region[region.getEnd() - 1] = T{};
        }
    }
    // Released explicitly, since the destructor would run too late for the budget to be checked.
    region.deinitialize();
    EXPECT_EQ(memoryManager.getAvailableBytes(), static_cast<int64_t>(growthCase.m_budget)) << "everything is given back";
    EXPECT_EQ(region.getData(), nullptr);
}

// Builds the cases from the page size. An accepted growth rounds the requested bytes up to whole
// pages, takes the whole items that fit there and caps them at the reservation. A refused growth
// leaves the end and the charge alone.
std::vector<GrowthCase> getGrowthCases() {
    const size_t k = P / 8;                      // 8-byte items per page
    // With 4096-byte pages this is 2 × 512 - 24 = 1000 items or 8000 bytes, so the reservation
    // ends inside its second page and the cap differs from the page rounding.
    const size_t max8 = 2 * k - 24;              // 1000 for a 4096-byte page
    // 512 × 75 / 64 = 600, an item inside the second page. Raising begin to it leaves 400 of 1000
    // items, or 3200 bytes, charged.
    const size_t begin8 = (k * 75) / 64;         // 600 for a 4096-byte page
    const size_t k40 = P / 40;                   // 102 for a 4096-byte page
    // One gibibyte is far more than these regions need, so only the reservation can stop their
    // growth.
    const uint64_t big = uint64_t(1) << 30;
    // With 4096-byte pages, the first case asks for 513 items, which round to 1024 and are capped
    // at 1000, and is then refused 1001. For 40-byte items, 103 need 4120 bytes, hence two pages,
    // which hold 8192 / 40 = 204 items or 8160 bytes. In the last case begin 256 leaves 2048 bytes
    // charged; growing to 1024 items charges one more page, giving (1024 - 256) × 8 = 6144 bytes,
    // or 3P / 2.
    return {
        { "pageRoundingThenCapThenRefusal", 8, max8, big, {
            { Operation::END, 1, true, 0, k, P },
            { Operation::END, k, true, 0, k, P },
            { Operation::END, k + 1, true, 0, max8, max8 * 8 },
            { Operation::END, max8 + 1, false, 0, max8, max8 * 8 },
            { Operation::END, 0, true, 0, max8, max8 * 8 },
        } },
        { "budgetOneByteShortOfAPage", 8, max8, P - 1, {
            { Operation::END, 1, false, 0, 0, 0 },
        } },
        { "budgetExactlyOnePage", 8, max8, P, {
            { Operation::END, 1, true, 0, k, P },
            { Operation::END, k + 1, false, 0, k, P },
            { Operation::END, k, true, 0, k, P },
        } },
        { "requestAboveReservationOnEmptyRegion", 8, max8, big, {
            { Operation::END, max8 + 1, false, 0, 0, 0 },
        } },
        { "itemsThatDoNotDivideAPage", 40, 10000, big, {
            { Operation::END, 1, true, 0, k40, k40 * 40 },
            { Operation::END, k40 + 1, true, 0, (2 * P) / 40, ((2 * P) / 40) * 40 },
        } },
        { "byteRegionSmallerThanAPage", 1, 10, big, {
            { Operation::END, 1, true, 0, 10, 10 },
            { Operation::END, 11, false, 0, 10, 10 },
        } },
        { "twoByteItems", 2, 3 * P, big, {
            { Operation::END, P / 2 + 1, true, 0, P, 2 * P },
        } },
        { "fourByteItems", 4, 3 * P, big, {
            { Operation::END, 1, true, 0, P / 4, P },
        } },
        { "beginGivesBackItsItems", 8, max8, big, {
            { Operation::END, max8, true, 0, max8, max8 * 8 },
            { Operation::BEGIN, begin8, true, begin8, max8, (max8 - begin8) * 8 },
            { Operation::BEGIN, begin8 - 1, true, begin8, max8, (max8 - begin8) * 8 },
            { Operation::BEGIN, max8, true, max8, max8, 0 },
        } },
        { "beginThenGrowChargesOnlyTheGrowth", 8, 4 * k, big, {
            { Operation::END, 1, true, 0, k, P },
            { Operation::BEGIN, k / 2, true, k / 2, k, P / 2 },
            { Operation::END, k + 1, true, k / 2, 2 * k, 3 * P / 2 },
        } },
    };
}

TEST(MemoryRegionTest, GrowthAndShrinkingFollowPagesReservationAndBudget) {
    for (const GrowthCase& growthCase : getGrowthCases()) {
        SCOPED_TRACE(growthCase.m_name);
        // The element type is a template argument, so the run-time size has to be mapped to an
        // instantiation by hand. An unlisted size fails the test instead of being passed over.
        switch (growthCase.m_itemSize) {
        case 1: runGrowthCase<uint8_t>(growthCase); break;
        case 2: runGrowthCase<uint16_t>(growthCase); break;
        case 4: runGrowthCase<uint32_t>(growthCase); break;
        case 8: runGrowthCase<uint64_t>(growthCase); break;
        case 40: runGrowthCase<FortyByteRecord>(growthCase); break;
        default: FAIL() << "no item type of size " << growthCase.m_itemSize;
        }
    }
}

TEST(MemoryRegionTest, CommitStepOfSeveralPagesRoundsTheEndToTheStep) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    MemoryRegion<uint64_t> region(memoryManager, 3);
    // The reservation of 100 × P items is 800 pages long, so the cap cannot hide the rounding to
    // the commit step.
    ASSERT_TRUE(region.initialize(100 * P));
    ASSERT_TRUE(region.ensureEndAtLeast(1));
    // One requested item commits eight pages: with 4096-byte pages, 8 × 4096 / 8 = 4096 items,
    // which happens to be P itself.
    EXPECT_EQ(region.getEnd(), P);  // eight pages of 8-byte items
    EXPECT_EQ(memoryManager.getUsedBytes(), 8 * P);
}

// ------------------------------------------------------------------------
// Reservation and release.

TEST(MemoryRegionTest, InitializeRefusesWhatCannotBeReserved) {
    MemoryManager memoryManager(1000);
    MemoryRegion<uint64_t> region(memoryManager);
    // Besides zero, these are counts whose size in bytes does not fit into size_t. SIZE_MAX / 8 +
    // 1 is 2^61, and times 8 it wraps to 0, as does 2^62; an unchecked product would look like a
    // tiny reservation.
    const size_t refused[] = { 0, SIZE_MAX, SIZE_MAX / 8 + 1, (size_t(1) << 62) };
    for (size_t maximumNumberOfItems : refused) {
        SCOPED_TRACE(maximumNumberOfItems);
        EXPECT_FALSE(region.initialize(maximumNumberOfItems));
        EXPECT_EQ(region.getData(), nullptr);
        EXPECT_EQ(region.getMaximumNumberOfItems(), 0u);
        EXPECT_FALSE(region.ensureEndAtLeast(1)) << "an uninitialised region cannot grow";
    }
    EXPECT_EQ(memoryManager.getAvailableBytes(), 1000);
}

TEST(MemoryRegionTest, ReservesAddressSpaceWithoutSwapCommitment) {
    // An empty answer for an address that is certainly mapped means that the file itself cannot be
    // read, so the flag checks below would say nothing.
    if (getMappingFlags(&P).empty())
        GTEST_SKIP() << "/proc/self/smaps is not readable";
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int overcommitMode = 0;
    // In this mode the kernel accounts for every private writable mapping and disregards a request
    // not to reserve swap, so the flag looked for below would be absent.
    if (overcommit >> overcommitMode && overcommitMode == 2)
        GTEST_SKIP() << "the system commits every mapping (vm.overcommit_memory = 2)";
    MemoryManager memoryManager(uint64_t(1) << 20);
    MemoryRegion<uint64_t> region(memoryManager);
    // Twice the physical memory: only a reservation without commitment can
    // be had, and it costs nothing until its pages are touched.
    const size_t maximumNumberOfItems = static_cast<size_t>(2 * getTotalPhysicalMemorySize() / 8);
    ASSERT_TRUE(region.initialize(maximumNumberOfItems));
    EXPECT_NE(getMappingFlags(region.getData()).find(" nr "), std::string::npos) << getMappingFlags(region.getData());
    EXPECT_EQ(memoryManager.getUsedBytes(), 0u);
    ASSERT_TRUE(region.ensureEndAtLeast(1));
    // A write to the first page shows that the huge reservation is really usable once committed.
    region[0] = 1;
    region.deinitialize();
    // The insertion counters, in contrast, are committed at start-up.
    ASSERT_NE(g_localInsertionCounts, nullptr);
    const std::string counterFlags = getMappingFlags(g_localInsertionCounts);
    // This must come before the search: an empty string contains no " nr " either, and the next
    // check would pass without having looked at a mapping.
    ASSERT_FALSE(counterFlags.empty());
    EXPECT_EQ(counterFlags.find(" nr "), std::string::npos) << counterFlags;
}

TEST(MemoryRegionTest, FreshlyGrownItemsReadAsZero) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    MemoryRegion<uint64_t> region(memoryManager);
    ASSERT_TRUE(region.initialize(10 * P));
    // 3 × P items of 8 bytes fill 24 pages, so the zero check crosses many page boundaries.
    ASSERT_TRUE(region.ensureEndAtLeast(3 * P));
    for (size_t index = 0; index < region.getEnd(); ++index)
        ASSERT_EQ(region[index], 0u) << index;
    // Every item gets a value other than zero, the first one included, so any page that survived
    // the second initialisation would show up in the loop after it.
    for (size_t index = 0; index < region.getEnd(); ++index)
        region[index] = index + 1;
    // Initialising again gives a fresh, zero reservation and returns the charge.
    ASSERT_TRUE(region.initialize(10 * P));
    EXPECT_EQ(memoryManager.getUsedBytes(), 0u);
    ASSERT_TRUE(region.ensureEndAtLeast(3 * P));
    for (size_t index = 0; index < region.getEnd(); ++index)
        ASSERT_EQ(region[index], 0u) << index;
}

TEST(MemoryRegionTest, BeginUnmapsOnlyTheWholePagesBelowIt) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    MemoryRegion<uint64_t> region(memoryManager);
    const size_t k = P / 8;
    // With 4096-byte pages the region holds 1000 items. The new begin, 600, lies at byte 4800: the
    // first page is wholly below it, while the second contains both released and live items.
    ASSERT_TRUE(region.initialize(2 * k - 24));
    ASSERT_TRUE(region.ensureEndAtLeast(2 * k - 24));
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(region.getData());
    region.ensureBeginAtLeast((k * 75) / 64);
    EXPECT_TRUE(isUnmappedPageByPage(bytes, P));
    EXPECT_TRUE(isMapped(bytes + P, P)) << "the page that holds the new begin stays";
    // The items from begin on are intact and usable.
    region[region.getBegin()] = 7;
    EXPECT_EQ(region[region.getBegin()], 7u);
}

TEST(MemoryRegionTest, DeinitializeWithBeginInsideAPageReleasesTheRest) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    MemoryRegion<uint64_t> region(memoryManager);
    const size_t k = P / 8;
    ASSERT_TRUE(region.initialize(8 * k));
    ASSERT_TRUE(region.ensureEndAtLeast(5 * k));
    // The address is saved now because the region no longer reports it once it is released.
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(region.getData());
    // Begin 515 lies 24 bytes into the second page. The charge falls to 2560 - 515 = 2045 items or
    // 16360 bytes, although the page that contains begin stays mapped.
    region.ensureBeginAtLeast(k + 3);
    EXPECT_EQ(memoryManager.getUsedBytes(), (5 * k - (k + 3)) * 8);
    region.deinitialize();
    EXPECT_EQ(memoryManager.getUsedBytes(), 0u);
    // All eight reserved pages are checked, including the three that were never committed and the
    // one that begin had cut in two.
    EXPECT_TRUE(isUnmappedPageByPage(bytes, 8 * P));
    EXPECT_EQ(region.getBegin(), 0u);
    EXPECT_EQ(region.getEnd(), 0u);
    EXPECT_EQ(region.getMaximumNumberOfItems(), 0u);
    region.deinitialize();  // a second release changes nothing
    EXPECT_EQ(memoryManager.getUsedBytes(), 0u);
}

// Under an address-space limit a region maps only what it holds and grows
// its mapping in place: its items never move, those kept read as they were
// written and the new ones as zero, the budget holds exactly its items, a
// shrink unmaps what lies beyond the end (and a growth after it reads
// zeros), items given back below begin do not keep it from growing, and
// the range that it grew in is taken again by the next region.
TEST(MemoryRegionTest, UnderAnAddressSpaceLimitARegionGrowsInPlaceAndGivesItsMappingBack) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    const uint64_t addressSpace = getHeldAddressSpace();
    ASSERT_GT(addressSpace, 0u);
    // The limit leaves 512 MiB on top of what the process already holds. The region below asks for
    // 2^34 items of 8 bytes, 128 GiB, so reserving its whole range up front is impossible.
    const AddressSpaceLimit limit(addressSpace + (uint64_t(512) << 20));
    ASSERT_TRUE(limit.isSet());
    MemoryManager memoryManager(uint64_t(1) << 30);
    const uint64_t* start = nullptr;
    {
        // The inner block ends the region's life before the next region is created; otherwise the
        // range could not be taken again.
        MemoryRegion<uint64_t> region(memoryManager);
        ASSERT_TRUE(region.initialize(size_t(1) << 34));
        start = region.getData();
        const size_t items = (size_t(64) << 20) / 8;
        // The end doubles from one page to 64 MiB. With 4096-byte pages it runs from 2^9 to 2^23
        // items and reaches the last value exactly.
        for (size_t end = P / 8; end <= items; end *= 2) {
            ASSERT_TRUE(region.ensureEndAtLeast(end)) << end;
            ASSERT_EQ(start, region.getData()) << end;
            // The item is read before it is written, so this proves that newly mapped memory is
            // zero.
            ASSERT_EQ(0u, region[end - 1]) << end;
            region[end - 1] = end;
            // A region may map ahead of its end, but only by one eighth of its bytes (end items
            // are end × 8 bytes, so end bytes are an eighth) plus one huge page.
            ASSERT_LE(region.getMappedBytes(), end * 8 + end + MemoryRegion<uint64_t>::HUGE_PAGE_SIZE) << end;
        }
        // A second pass after the last growth finds values lost by any later extension of the
        // mapping, which the first loop could not see.
        for (size_t end = P / 8; end <= items; end *= 2)
            ASSERT_EQ(end, region[end - 1]) << end;
        EXPECT_EQ(items * 8, memoryManager.getUsedBytes());
        region.shrinkEndTo(P / 8);
        EXPECT_EQ(P, region.getMappedBytes());
        EXPECT_TRUE(isUnmappedPageByPage(region.getData() + P / 8, 4 * P));
        EXPECT_EQ(P, memoryManager.getUsedBytes());
        // The value from the first round of the loop, written into the last item of the first
        // page; the shrink must keep it.
        EXPECT_EQ(P / 8, region[P / 8 - 1]);
        ASSERT_TRUE(region.ensureEndAtLeast(4 * P / 8));
        // This item held 2 × P / 8 from the doubling loop. Reading zero shows that the shrink
        // really dropped the page rather than merely lowering the end.
        EXPECT_EQ(0u, region[2 * P / 8 - 1]) << "a page mapped again reads zero";
        // Two pages are given back at the front before the region grows to 64 MiB again, so the
        // growth starts from a mapping that no longer begins at the base address.
        region.ensureBeginAtLeast(2 * P / 8);
        ASSERT_TRUE(region.ensureEndAtLeast(items));
        EXPECT_EQ(start, region.getData());
        EXPECT_EQ(0u, region[items - 1]);
    }
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
    MemoryRegion<uint64_t> next(memoryManager);
    ASSERT_TRUE(next.initialize(size_t(1) << 34));
    EXPECT_EQ(start, next.getData()) << "the range was given back";
}

TEST(MemoryRegionTest, RegionsShareTheirManagersBudgetAndReleaseItOnDestruction) {
    const size_t k = P / 8;
    MemoryManager memoryManager(3 * P);
    MemoryRegion<uint64_t> survivor(memoryManager);
    ASSERT_TRUE(survivor.initialize(10 * k));
    {
        MemoryRegion<uint64_t> first(memoryManager);
        MemoryRegion<uint8_t> second(memoryManager);
        ASSERT_TRUE(first.initialize(10 * k));
        ASSERT_TRUE(second.initialize(10 * P));
        // Two pages for the first region and one for the second, whose single byte is rounded up
        // to a page, use up the budget of three pages exactly.
        ASSERT_TRUE(first.ensureEndAtLeast(2 * k));
        ASSERT_TRUE(second.ensureEndAtLeast(1));
        EXPECT_EQ(memoryManager.getAvailableBytes(), 0);
        EXPECT_FALSE(survivor.ensureEndAtLeast(1)) << "the budget is used up by the other regions";
        EXPECT_EQ(survivor.getEnd(), 0u);
        // The refused growth must not leave a partial charge behind.
        EXPECT_EQ(memoryManager.getAvailableBytes(), 0);
    }
    // The block's end destroyed both regions without an explicit release, so their destructors
    // returned the three pages.
    EXPECT_EQ(memoryManager.getAvailableBytes(), static_cast<int64_t>(3 * P));
    EXPECT_TRUE(survivor.ensureEndAtLeast(3 * k));
    EXPECT_FALSE(survivor.ensureEndAtLeast(3 * k + 1));
    EXPECT_EQ(memoryManager.getUsedBytes(), 3 * P);
}

TEST(MemoryRegionTest, ManagerRefusalLeavesTheBudgetAsItWas) {
    MemoryManager memoryManager(100);
    EXPECT_EQ(memoryManager.getTotalBudget(), 100u);
    EXPECT_EQ(memoryManager.getRegionReservationSize(), 100u);
    EXPECT_TRUE(memoryManager.tryCharge(60));
    // 60 of 100 are taken, so 41 is one too many. The refusal must not change the balance, or the
    // next charge of exactly 40 would fail.
    EXPECT_FALSE(memoryManager.tryCharge(41));
    EXPECT_EQ(memoryManager.getAvailableBytes(), 40);
    EXPECT_TRUE(memoryManager.tryCharge(40));
    EXPECT_EQ(memoryManager.getAvailableBytes(), 0);
    memoryManager.release(100);
    EXPECT_EQ(memoryManager.getUsedBytes(), 0u);
}

// ------------------------------------------------------------------------
// Concurrent growth.

TEST(MemoryRegionTest, ConcurrentFirstGrowthsChargeTheBudgetOnce) {
    const size_t k = P / 8;
    // The window in which both threads see an empty region is short, hence many rounds, each with
    // a new manager and region so that both growths are first ones.
    for (int round = 0; round < 200; ++round) {
        MemoryManager memoryManager(uint64_t(1) << 30);
        MemoryRegion<uint64_t> region(memoryManager);
        ASSERT_TRUE(region.initialize(100 * k));
        std::barrier startLine(2);
        // Each thread writes its own element, and the elements are read only after the joins, so
        // no lock is needed.
        bool results[2] = { false, false };
        auto grow = [&](int index) {
            startLine.arrive_and_wait();
            results[index] = region.ensureEndAtLeast(1);
        };
        std::thread first(grow, 0);
        std::thread second(grow, 1);
        first.join();
        second.join();
        // The thread that loses the race must also report success, since the winner's page covers
        // its request. Charging for both would show as 2 × P used bytes.
        ASSERT_TRUE(results[0] && results[1]);
        ASSERT_EQ(region.getEnd(), k);
        ASSERT_EQ(memoryManager.getUsedBytes(), P) << "round " << round;
    }
}

// The threads' requests interleave without repeating: with 8 threads and 3 items per request,
// thread 2's second request is (8 + 2 + 1) × 3 = 33.
struct ConcurrentGrowthCase {
    std::string m_name;
    size_t m_numberOfThreads;
    size_t m_requestsPerThread;
    size_t m_itemsPerRequest;     // thread t's i-th request is (i × threads + t + 1) × this
    uint64_t m_budgetInPages;     // 0: unbounded
};

TEST(MemoryRegionTest, ManyThreadsGrowOneRegionWithExactAccounting) {
    // With 4096-byte pages, 40 pages hold 20480 items while the requests go up to 80000, so growth
    // is cut off on the way; one page holds 512 of the 3000 items requested in the last case.
    const std::vector<ConcurrentGrowthCase> cases = {
        { "smallStepsManyThreads", 8, 2000, 3, 0 },
        { "pageSizedStepsFewThreads", 3, 500, P / 8, 0 },
        { "budgetRunsOutMidway", 8, 2000, 5, 40 },
        { "budgetOfOnePage", 6, 500, 1, 1 },
    };
    for (const ConcurrentGrowthCase& growthCase : cases) {
        SCOPED_TRACE(growthCase.m_name);
        // One request more than the threads make is reserved, so the largest request never fails
        // for lack of reservation.
        const size_t maximumNumberOfItems = (growthCase.m_numberOfThreads * growthCase.m_requestsPerThread + 1) * growthCase.m_itemsPerRequest;
        const uint64_t budget = growthCase.m_budgetInPages == 0 ? uint64_t(1) << 40 : growthCase.m_budgetInPages * P;
        MemoryManager memoryManager(budget);
        MemoryRegion<uint64_t> region(memoryManager);
        ASSERT_TRUE(region.initialize(maximumNumberOfItems));
        uint64_t* const data = region.getData();
        std::barrier startLine(static_cast<std::ptrdiff_t>(growthCase.m_numberOfThreads));
        std::atomic<size_t> largestGranted(0);
        std::atomic<bool> consistent(true);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < growthCase.m_numberOfThreads; ++t) {
            threads.emplace_back([&, t]() {
                startLine.arrive_and_wait();
                for (size_t i = 0; i < growthCase.m_requestsPerThread; ++i) {
                    const size_t request = (i * growthCase.m_numberOfThreads + t + 1) * growthCase.m_itemsPerRequest;
                    // Read before the call, because the end never goes down here: if it already
                    // covered the request, a refusal is wrong whatever the other threads did
                    // meanwhile. Without a budget limit, any refusal is wrong.
                    const size_t endBefore = region.getEnd();
                    if (region.ensureEndAtLeast(request)) {
                        if (region.getEnd() < request || region.getData() != data)
                            consistent = false;
                        // The granted item is ours to write.
                        region[request - 1] = request;
                        size_t seen = largestGranted.load();
                        // Raises the shared maximum without a lock. A failed exchange reloads
                        // seen, and the loop ends when the value is stored or another thread has
                        // stored one at least as large.
                        while (seen < request && !largestGranted.compare_exchange_weak(seen, request)) {
                        }
                    }
                    else if (growthCase.m_budgetInPages == 0 || endBefore >= request)
                        consistent = false;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_TRUE(consistent.load());
        EXPECT_EQ(region.getData(), data);
        EXPECT_GE(region.getEnd(), largestGranted.load());
        EXPECT_EQ(memoryManager.getUsedBytes(), region.getEnd() * 8) << "the budget holds exactly the region's items";
        EXPECT_LE(memoryManager.getUsedBytes(), budget);
        if (growthCase.m_budgetInPages != 0) {
            // For 40 pages of 4096 bytes this is 163840 / 8 = 20480 items: racing charges may
            // neither overshoot the budget nor strand part of it.
            EXPECT_EQ(region.getEnd(), std::min<uint64_t>(budget / 8, maximumNumberOfItems)) << "growth stops exactly at the budget";
            EXPECT_FALSE(region.ensureEndAtLeast(region.getEnd() + 1));
        }
        else {
            const size_t largestRequest = growthCase.m_numberOfThreads * growthCase.m_requestsPerThread * growthCase.m_itemsPerRequest;
            // In the first case 48000 items are 384000 bytes, rounded up to 94 pages or 48128
            // items, and then capped at the reserved 48003.
            EXPECT_EQ(region.getEnd(), std::min(((largestRequest * 8 + P - 1) / P) * P / 8, maximumNumberOfItems));
        }
        region.deinitialize();
        EXPECT_EQ(memoryManager.getUsedBytes(), 0u);
    }
}

// Under an address-space limit threads grow one region at once, each
// writing the last item of what it was granted, while another reads what
// lies below the end: the mapping grows in place under them, no reader
// ever finds an item that was not written (nor a fault), and every item
// is there at the end, the budget holding exactly the region's items.
TEST(MemoryRegionTest, ThreadsGrowARegionInPlaceUnderAnAddressSpaceLimitWhileOthersRead) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    const uint64_t addressSpace = getHeldAddressSpace();
    ASSERT_GT(addressSpace, 0u);
    const AddressSpaceLimit limit(addressSpace + (uint64_t(512) << 20));
    ASSERT_TRUE(limit.isSet());
    constexpr size_t NUMBER_OF_WRITERS = 4;
    constexpr size_t STRIDE = 64;
    // 16 MiB hold 2097152 items; one request per 64 items, shared by four writers, makes 8192
    // requests each.
    const size_t requestsPerWriter = (size_t(16) << 20) / 8 / STRIDE / NUMBER_OF_WRITERS;
    MemoryManager memoryManager(uint64_t(1) << 30);
    MemoryRegion<uint64_t> region(memoryManager);
    ASSERT_TRUE(region.initialize(size_t(1) << 34));
    const uint64_t* const data = region.getData();
    std::atomic<bool> consistent(true);
    std::atomic<size_t> writersLeft(NUMBER_OF_WRITERS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < NUMBER_OF_WRITERS; ++t) {
        threads.emplace_back([&, t]() {
            for (size_t i = 0; i < requestsPerWriter; ++i) {
                const size_t request = (i * NUMBER_OF_WRITERS + t + 1) * STRIDE;
                // A granted item is stored through atomic_ref because the reader may load the same
                // item at that moment; plain accesses would be a data race.
                if (!region.ensureEndAtLeast(request) || region.getData() != data)
                    consistent = false;
                else
                    std::atomic_ref<uint64_t>(region[request - 1]).store(request, std::memory_order_relaxed);
            }
            --writersLeft;
        });
    }
    threads.emplace_back([&]() {
        // Reads until the writers are done, and once more after.
        for (bool last = false; !last;) {
            // The count is read before the pass begins, so the last pass starts after all writers
            // have finished and sees their final values.
            last = (writersLeft.load() == 0);
            // The end is read once per pass, and only items below it are touched, since those
            // above may not be mapped yet.
            const size_t end = region.getEnd();
            for (size_t index = STRIDE - 1; index < end; index += STRIDE) {
                const uint64_t value = std::atomic_ref<uint64_t>(region[index]).load(std::memory_order_relaxed);
                // Zero is allowed for an item that is granted but not yet written. Otherwise the
                // value must be the request, one more than the index, as in 64 at index 63.
                if (value != 0 && value != index + 1)
                    consistent = false;
            }
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(consistent.load());
    EXPECT_EQ(data, region.getData());
    const size_t items = requestsPerWriter * NUMBER_OF_WRITERS * STRIDE;
    ASSERT_GE(region.getEnd(), items);
    for (size_t index = STRIDE - 1; index < items; index += STRIDE)
        ASSERT_EQ(index + 1, region[index]) << index;
    EXPECT_EQ(region.getEnd() * 8, memoryManager.getUsedBytes());
}

// Regions of a part (a store's data) and of its parent grow on many
// threads at once: both budgets hold exactly what their regions hold, and
// the part's regions never take the bytes that it keeps free.
TEST(MemoryRegionTest, ThreadsGrowingRegionsOfAPartAndOfItsParentShareTheBudgetExactly) {
    const size_t k = P / 8;
    const uint64_t budget = 64 * P;
    // The part may use at most 64 - 16 = 48 pages, while the parent's own region may also take the
    // 16 that the part keeps free.
    const uint64_t kept = 16 * P;
    // The inner block destroys the managers before this figure is compared again, so whatever they
    // took from the process-wide balance must be back by then.
    const int64_t processAvailable = MemoryManager::getProcessAvailableBytesNow();
    {
        MemoryManager parent(budget);
        MemoryManager part(parent, kept);
        constexpr size_t THREADS_PER_REGION = 4;
        MemoryRegion<uint64_t> partRegion(part);
        MemoryRegion<uint64_t> parentRegion(parent);
        // Each region reserves 128 pages, twice the whole budget, so growth is stopped by the
        // budget and not by a reservation.
        ASSERT_TRUE(partRegion.initialize(128 * k));
        ASSERT_TRUE(parentRegion.initialize(128 * k));
        std::barrier startLine(static_cast<std::ptrdiff_t>(2 * THREADS_PER_REGION));
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 2 * THREADS_PER_REGION; ++t) {
            // Even threads grow the part's region and odd ones the parent's. The start t / 2 + 1
            // is then 1 to 4 in either group, and with a stride of 4 each group asks for every end
            // up to 128 × k.
            MemoryRegion<uint64_t>& region = (t % 2 == 0 ? partRegion : parentRegion);
            threads.emplace_back([&region, &startLine, t, k]() {
                startLine.arrive_and_wait();
                // Refusals are expected once the budget runs out and are ignored; what counts is
                // the sum after the joins.
                for (size_t request = t / 2 + 1; request <= 128 * k; request += THREADS_PER_REGION)
                    (void)region.ensureEndAtLeast(request);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(part.getUsedBytes(), partRegion.getEnd() * 8);
        // Bytes charged to the part count in its parent too, so the parent's total covers both
        // regions.
        EXPECT_EQ(parent.getUsedBytes(), (partRegion.getEnd() + parentRegion.getEnd()) * 8);
        EXPECT_LE(partRegion.getEnd() * 8, budget - kept);
        EXPECT_FALSE(partRegion.ensureEndAtLeast(partRegion.getEnd() + 1));
        // A growth that lost a race gives its charge back afterwards, so the
        // parent's region may have stopped short of the rest: it takes it now.
        EXPECT_TRUE(parentRegion.ensureEndAtLeast(static_cast<size_t>(budget / 8 - partRegion.getEnd()))) << "the parent's region takes what the part leaves";
        EXPECT_EQ(budget, parent.getUsedBytes());
        partRegion.deinitialize();
        parentRegion.deinitialize();
        EXPECT_EQ(0u, parent.getUsedBytes());
        EXPECT_EQ(0u, part.getUsedBytes());
    }
    EXPECT_EQ(processAvailable, MemoryManager::getProcessAvailableBytesNow());
}

TEST(MemoryRegionTest, ConcurrentBeginsGiveBackEachItemOnce) {
    const size_t k = P / 8;
    MemoryManager memoryManager(uint64_t(1) << 30);
    MemoryRegion<uint64_t> region(memoryManager);
    ASSERT_TRUE(region.initialize(64 * k));
    ASSERT_TRUE(region.ensureEndAtLeast(64 * k));
    std::barrier startLine(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t]() {
            startLine.arrive_and_wait();
            // Together the four threads ask for each begin from 1 to 60 × k, mostly in a mixed-up
            // order. Giving an item back twice, or missing one, would upset the final charge of
            // four pages.
            for (size_t begin = t + 1; begin <= 60 * k; begin += 4)
                region.ensureBeginAtLeast(begin);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(region.getBegin(), 60 * k);
    EXPECT_EQ(memoryManager.getUsedBytes(), 4 * k * 8);
    EXPECT_TRUE(isUnmappedPageByPage(region.getData(), 60 * P));
    EXPECT_TRUE(isMapped(region.getData() + 60 * k, 4 * P));
}

} // namespace
