// The head cache of a pass of rule application: its entries, what a fill
// may replace, what it holds back; and the counts of heads that a pass
// derives many times, which it must leave exactly as counted one by one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reasoning/HeadCache.h"

#include "ReasoningTestSupport.h"

namespace {

struct Head {
    ResourceID m_tuple[3];
};

Head head(ResourceID subject, ResourceID predicate, ResourceID object) {
    return Head{ { subject, predicate, object } };
}

// The releases that endPass makes: (record, derivations held back).
std::vector<std::pair<uint32_t, uint32_t>> endPass(HeadCache& cache) {
    std::vector<std::pair<uint32_t, uint32_t>> released;
    cache.endPass([&](HeadCache::Entry& pending) {
        released.emplace_back(pending.m_record, pending.m_pending);
        pending.m_pending = 0;
    });
    return released;
}

TEST(HeadCacheTest, AHeadIsFoundInItsPassOnly) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    HeadCache cache(memoryManager);
    EXPECT_EQ(HeadCache::NO_SLOT, cache.getSetIndex(head(1, 2, 3).m_tuple));
    cache.beginPass(1000, true);
    const size_t set = cache.getSetIndex(head(1, 2, 3).m_tuple);
    ASSERT_NE(HeadCache::NO_SLOT, set);
    EXPECT_EQ(nullptr, cache.find(set, head(1, 2, 3).m_tuple));
    HeadCache::Entry* const victim = cache.getVictim(set);
    ASSERT_NE(nullptr, victim);
    cache.enter(*victim, head(1, 2, 3).m_tuple);
    // Entered but not yet applied: found, and derivations are held back.
    HeadCache::Entry* const entry = cache.find(set, head(1, 2, 3).m_tuple);
    ASSERT_EQ(victim, entry);
    EXPECT_EQ(0u, entry->m_record);
    cache.addPending(*entry);
    cache.addPending(*entry);
    cache.setRecord(cache.getEntryIndex(*entry), 17);
    EXPECT_EQ(nullptr, cache.find(set, head(1, 2, 4).m_tuple));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{ { 17, 2 } }), endPass(cache));
    // The pass's end empties the cache.
    cache.beginPass(1000, true);
    EXPECT_EQ(nullptr, cache.find(set, head(1, 2, 3).m_tuple));
    EXPECT_TRUE(endPass(cache).empty());
}

// Heads that are rarely met again make most sets pass heads by, but only
// in a pass that may: a later run's pass logs every change it makes, and a
// head passed by would log one per application.
TEST(HeadCacheTest, SetsPassHeadsByAfterManyMissesOnlyWhenThePassMay) {
    for (const bool mayBypass : { true, false }) {
        MemoryManager memoryManager(uint64_t(1) << 30);
        HeadCache cache(memoryManager);
        cache.beginPass(1000, mayBypass);
        // Distinct heads, each looked up once: every lookup misses.
        for (ResourceID subject = 1; subject <= 100000; ++subject) {
            const size_t set = cache.getSetIndex(head(subject, 2, 3).m_tuple);
            if (set != HeadCache::NO_SLOT) {
                ASSERT_EQ(nullptr, cache.find(set, head(subject, 2, 3).m_tuple)) << "subject " << subject;
            }
        }
        size_t passedBy = 0;
        for (ResourceID subject = 200000; subject < 201000; ++subject)
            passedBy += cache.getSetIndex(head(subject, 2, 3).m_tuple) == HeadCache::NO_SLOT ? 1 : 0;
        if (mayBypass)
            EXPECT_GT(passedBy, 500u);
        else
            EXPECT_EQ(0u, passedBy);
        // Each pass starts with every set caching.
        EXPECT_TRUE(endPass(cache).empty());
        cache.beginPass(1000, mayBypass);
        EXPECT_NE(HeadCache::NO_SLOT, cache.getSetIndex(head(300000, 2, 3).m_tuple));
        EXPECT_TRUE(endPass(cache).empty());
    }
}

TEST(HeadCacheTest, HeadsWaitingToBeAppliedAreNeverReplaced) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    HeadCache cache(memoryManager);
    cache.beginPass(1000, true);
    // A set full of heads that wait to be applied, and one more head of it.
    const size_t set = cache.getSetIndex(head(1, 1, 1).m_tuple);
    std::vector<ResourceID> sameSet{ 1 };
    for (ResourceID subject = 2; sameSet.size() < HeadCache::SET_SIZE + 1; ++subject)
        if (cache.getSetIndex(head(subject, 1, 1).m_tuple) == set)
            sameSet.push_back(subject);
    std::vector<HeadCache::Entry*> entries;
    for (size_t index = 0; index < HeadCache::SET_SIZE; ++index) {
        HeadCache::Entry* const entry = cache.getVictim(set);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(entries.end(), std::find(entries.begin(), entries.end(), entry));
        cache.enter(*entry, head(sameSet[index], 1, 1).m_tuple);
        entries.push_back(entry);
    }
    EXPECT_EQ(nullptr, cache.getVictim(set));
    for (size_t index = 0; index < HeadCache::SET_SIZE; ++index)
        EXPECT_EQ(entries[index], cache.find(set, head(sameSet[index], 1, 1).m_tuple));
    EXPECT_EQ(nullptr, cache.find(set, head(sameSet.back(), 1, 1).m_tuple));
    // Once applied, the entry that held fewest derivations back goes first;
    // one still waiting does not.
    for (size_t index = 0; index + 1 < HeadCache::SET_SIZE; ++index) {
        cache.setRecord(cache.getEntryIndex(*entries[index]), 5 + index);
        if (index != 1)
            cache.addPending(*entries[index]);
    }
    EXPECT_EQ(entries[1], cache.getVictim(set));
    cache.addPending(*entries[1]);
    cache.addPending(*entries[1]);
    EXPECT_EQ(entries[0], cache.getVictim(set));
}

TEST(HeadCacheTest, HeadsDifferingInTheObjectLieOnNeighbouringSets) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    HeadCache cache(memoryManager);
    cache.beginPass(1000, true);
    const size_t first = cache.getSetIndex(head(7, 2, 100).m_tuple);
    for (ResourceID object = 101; object < 110; ++object)
        EXPECT_EQ((first + (object - 100)) % HeadCache::INITIAL_SETS, cache.getSetIndex(head(7, 2, object).m_tuple));
}

TEST(HeadCacheTest, ARecordBeyond32BitsIsNotKept) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    HeadCache cache(memoryManager);
    cache.beginPass(1000, true);
    const size_t set = cache.getSetIndex(head(1, 2, 3).m_tuple);
    HeadCache::Entry* const entry = cache.getVictim(set);
    cache.enter(*entry, head(1, 2, 3).m_tuple);
    cache.setRecord(cache.getEntryIndex(*entry), uint64_t(1) << 32);
    EXPECT_EQ(HeadCache::RECORD_NOT_KEPT, entry->m_record);
    // Still applied: it may be replaced.
    EXPECT_NE(nullptr, cache.getVictim(set));
}

TEST(HeadCacheTest, APassThatMeetsItsHeadsAgainGrowsTheCacheWithinTheTable) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    HeadCache cache(memoryManager);
    const auto passOverHeads = [&](ResourceID numberOfHeads, uint64_t tableSize) {
        cache.beginPass(tableSize, true);
        for (ResourceID subject = 1; subject <= numberOfHeads; ++subject)
            for (int round = 0; round < 3; ++round) {
                const ResourceID tuple[3] = { subject, 2, 3 };
                const size_t set = cache.getSetIndex(tuple);
                if (cache.find(set, tuple) != nullptr)
                    continue;
                HeadCache::Entry* const victim = cache.getVictim(set);
                if (victim == nullptr)
                    continue;
                cache.enter(*victim, tuple);
                cache.setRecord(cache.getEntryIndex(*victim), 1);
            }
        (void)endPass(cache);
    };
    passOverHeads(1, 1000);
    const uint64_t initialBytes = memoryManager.getUsedBytes();
    // Many more heads than entries, met three times each: the next pass has
    // more sets, but no more than hold twice the facts of the table.
    passOverHeads(200000, 20000);
    passOverHeads(1, 20000);
    const uint64_t grownBytes = memoryManager.getUsedBytes();
    EXPECT_GT(grownBytes, initialBytes);
    EXPECT_LE(grownBytes, 2 * 2 * 20000 / HeadCache::SET_SIZE * sizeof(HeadCache::Set) + MemoryRegion<HeadCache::Set>::HUGE_PAGE_SIZE);
}

TEST(HeadCacheTest, WideResourceIDsAndARefusedBudgetTurnCachingOff) {
    MemoryManager memoryManager(uint64_t(1) << 30);
    HeadCache cache(memoryManager);
    cache.beginPass(1000, true);
    EXPECT_EQ(HeadCache::NO_SLOT, cache.getSetIndex(head(1, uint64_t(1) << 32, 3).m_tuple));
    MemoryManager tinyBudget(4096);
    HeadCache starved(tinyBudget);
    starved.beginPass(1000, true);
    EXPECT_EQ(HeadCache::NO_SLOT, starved.getSetIndex(head(1, 2, 3).m_tuple));
    EXPECT_EQ(0u, tinyBudget.getUsedBytes());
}

// ---- Counts of heads derived many times in one pass

// h(x, z) for every x and z, derived once through every y.
const char* const JOIN = "[?x, ex:h, ?z] :- [?x, ex:e, ?y], [?y, ex:f, ?z] .";

class ManyDerivationsTest : public ::testing::Test {

protected:

    static constexpr int X = 70;
    static constexpr int Y = 6;
    static constexpr int Z = 90;

    void SetUp() override {
        m_store.addRules(JOIN);
        for (int y = 0; y < Y; ++y) {
            for (int x = 0; x < X; ++x)
                m_store.scheduleAddition(m_store.triple("x" + std::to_string(x), "e", "y" + std::to_string(y)));
            for (int z = 0; z < Z; ++z)
                m_store.scheduleAddition(m_store.triple("y" + std::to_string(y), "f", "z" + std::to_string(z)));
        }
        ASSERT_TRUE(m_store.materialize());
    }

    // The stage-0 count of h(x, z) in the manager of its stratum, 0 when
    // the fact is not stored.
    uint64_t countOf(int x, int z) {
        std::vector<ResourceID> tuple{ m_store.id("x" + std::to_string(x)), m_store.id("h"), m_store.id("z" + std::to_string(z)) };
        const TupleIndex tupleIndex = m_store.getTable().getTupleIndex(tuple, SPO_INDEXES);
        if (tupleIndex == 0)
            return 0;
        uint64_t count = 0;
        for (const std::unique_ptr<DerivationManager>& manager : m_store.getEngine().getDerivationManagers())
            count += manager->getDerivationCount(tupleIndex, 0);
        return count;
    }

    TestStore m_store;

};

TEST_F(ManyDerivationsTest, EveryDerivationOfAPassIsCounted) {
    // More heads than the cache's first slots, each met Y times.
    for (int x = 0; x < X; ++x)
        for (int z = 0; z < Z; ++z)
            ASSERT_EQ(static_cast<uint64_t>(Y), countOf(x, z)) << x << " " << z;
}

TEST_F(ManyDerivationsTest, RemovedDerivationsAreCountedOffOneByOne) {
    for (int y = 0; y < Y - 1; ++y)
        m_store.scheduleDeletion(m_store.triple("x0", "e", "y" + std::to_string(y)));
    m_store.scheduleDeletion(m_store.triple("y0", "f", "z0"));
    ASSERT_TRUE(m_store.materialize());
    EXPECT_EQ(1u, countOf(0, 0));
    EXPECT_EQ(1u, countOf(0, 1));
    EXPECT_EQ(static_cast<uint64_t>(Y - 1), countOf(1, 0));
    EXPECT_EQ(static_cast<uint64_t>(Y), countOf(1, 1));
    m_store.scheduleDeletion(m_store.triple("x0", "e", "y" + std::to_string(Y - 1)));
    ASSERT_TRUE(m_store.materialize());
    for (int z = 0; z < Z; ++z)
        EXPECT_EQ(0u, countOf(0, z));
    EXPECT_FALSE(m_store.getHoldingFacts().count(m_store.triple("x0", "h", "z0")));
    EXPECT_TRUE(m_store.getHoldingFacts().count(m_store.triple("x1", "h", "z0")));
}

}
