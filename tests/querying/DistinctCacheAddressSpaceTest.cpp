// The caches with which a query removes duplicate answers under an
// address-space limit (ulimit -v): each holds the address space of what it
// keeps and grows it as it fills, so that many caches of queries that run
// at once hold little of what the limit leaves, a cache that grows keeps
// every record it found, and a cache that the limit stops says that the
// address space ran out, not the memory budget. Each case runs in a child
// whose limit leaves the test's room above what the process holds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "querying/ValuationCache.h"
#include "tests/support/LimitedChild.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"

namespace {

constexpr uint64_t MiB = static_cast<uint64_t>(1) << 20;

// Adds the input valuations 1..count to the cache; returns how many were
// new, or throws as the cache does.
uint64_t addInputValuations(ValuationCache& cache, uint64_t count) {
    std::vector<ResourceID> buffer(1, INVALID_RESOURCE_ID);
    const std::vector<uint32_t> positions{ 0 };
    uint64_t added = 0;
    for (ResourceID value = 1; value <= count; ++value) {
        buffer[0] = value;
        bool isNew = false;
        (void)cache.resolveInputValuation(buffer, positions, isNew);
        added += isNew ? 1 : 0;
    }
    return added;
}

// Four queries of seventeen caches each, all initialised at once as when
// they run together at the endpoint, hold a few megabytes: each cache once
// reserved a sixteenth of what the limit left, so that the third query's
// caches found no room for their tables. A cache that grows far past what
// it held first finds every record it holds.
TEST(DistinctCacheAddressSpaceTest, ManyCachesAtOnceHoldWhatTheyKeepAndGrowKeepingIt) {
    const LimitedChildResult result = runInLimitedChild(512 * MiB, []() -> std::string {
        MemoryManager store(uint64_t(1) << 40, AddressSpaceAccount::STORE);
        const uint64_t leftBefore = getAddressSpaceLeft();
        std::vector<std::unique_ptr<ValuationCache>> caches;
        for (int index = 0; index < 4 * 17; ++index) {
            caches.push_back(std::make_unique<ValuationCache>(store, 1, 1));
            caches.back()->initialize();
        }
        const uint64_t taken = leftBefore - getAddressSpaceLeft();
        std::string report = taken < 4 * 17 * MiB ? "little" : "taken " + std::to_string(taken);
        ValuationCache& grown = *caches.front();
        report += " " + std::to_string(addInputValuations(grown, 200000));
        report += " " + std::to_string(addInputValuations(grown, 200000));
        report += " " + std::to_string(grown.getInputValuationManager().getNumberOfUsedBuckets());
        return report;
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
    // The second pass finds all 200000 and adds none.
    EXPECT_EQ("little 200000 0 200000", result.m_output);
}

// A cache that the limit stops fails with "Memory exhausted.", naming the
// address space that the limit leaves and then what holds it; the cache
// starts afresh at the next run.
TEST(DistinctCacheAddressSpaceTest, ACacheThatTheLimitStopsSaysThatTheAddressSpaceRanOut) {
    const LimitedChildResult result = runInLimitedChild(96 * MiB, []() -> std::string {
        MemoryManager store(uint64_t(1) << 40, AddressSpaceAccount::STORE);
        ValuationCache cache(store, 1, 1);
        cache.initialize();
        std::string report;
        try {
            addInputValuations(cache, 100000000);
            report = "no error";
        }
        catch (const RDFStoreException& exception) {
            report = exception.getMessage();
            for (const RDFStoreException& cause : exception.getCauses())
                report += "\n" + cause.getMessage().substr(0, cause.getMessage().find(" bytes could not be reserved")) + (cause.getKind() == FailureKind::RESOURCES ? " (resources)" : "");
        }
        cache.initialize();
        report += "\n" + std::to_string(addInputValuations(cache, 1000));
        return report;
    });
    if (result.m_outcome == LimitedChildResult::UNLIMITED)
        GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
    ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
    const std::string expectedStart = "Memory exhausted.\n"
        "The answers that the query keeps to remove duplicates do not fit in the address space that the limit of the process (ulimit -v) leaves. (resources)\n"
        "Memory exhausted: the address space of the process ran out. ";
    EXPECT_EQ(expectedStart, result.m_output.substr(0, expectedStart.size())) << result.m_output;
    EXPECT_EQ("\n1000", result.m_output.substr(result.m_output.size() - 5)) << result.m_output;
}

// Without a limit a cache reserves the budget's size at once, which costs
// no memory.
TEST(DistinctCacheAddressSpaceTest, WithoutALimitACacheReservesTheBudgetsSize) {
    if (getAddressSpaceLimit() != UNLIMITED_MEMORY)
        GTEST_SKIP() << "The address space is limited already.";
    MemoryManager store(uint64_t(1) << 40, AddressSpaceAccount::STORE);
    ValuationCache cache(store, 1, 1);
    uint64_t before = 0;
    uint64_t privateWritable = 0;
    getAddressSpaceUse(before, privateWritable);
    cache.initialize();
    uint64_t after = 0;
    getAddressSpaceUse(after, privateWritable);
    EXPECT_GE(after - before, uint64_t(1) << 40);
    EXPECT_EQ(200000u, addInputValuations(cache, 200000));
}

}
