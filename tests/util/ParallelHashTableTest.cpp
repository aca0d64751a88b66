/*
 * Runs one set of typed tests against a concurrent hash table under several bucket layouts,
 * covering lookup, insertion, doubling, removal, saving and loading. An insertion hands the table
 * a callback that makes the entry in a value pool and returns its key word; later lookups return
 * that key word, or 0 for a missing key. The fixture supplies the memory budget, the pool and the
 * test thread's context, while worker threads have to fetch their own context. The pool's entry
 * count is checked next to the table's to show that no key was entered twice. The tests on saved
 * data edit the bytes at fixed field positions, and the last group runs many threads through
 * runThreads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/StoreFamilyMessage.h"
#include "util/MemoryManager.h"
#include "util/ParallelHashTable.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

#include "HashTableTestSupport.h"

namespace {

const uint64_t LARGE_BUDGET = static_cast<uint64_t>(1) << 32;
// About a million entries, well above the 90000 keys of the largest test, so the pool does not run
// full before the table does what is being tested.
const size_t POOL_CAPACITY = 1 << 20;
const std::string FULL = "Memory exhausted. / The hash table for test keys is full.";
const std::string INVALID = "Invalid input file: cannot load ParallelHashTable.";

// trunc(N x 0.7) - (S - 1) x trunc(N x 0.1 / S).
uint64_t expectedResizeThreshold(uint64_t bucketCount, uint64_t shards) {
    // Example for 32768 buckets and 4 shards: 3276.8 / 4 is cut to 819, and 22937 - 3 × 819 =
    // 20480. With one shard nothing is subtracted.
    const uint64_t flush = static_cast<uint64_t>(static_cast<double>(bucketCount) * 0.1 / static_cast<double>(shards));
    return static_cast<uint64_t>(static_cast<double>(bucketCount) * 0.7) - (shards - 1) * flush;
}

template<class P>
class ParallelHashTableTest : public ::testing::Test {

protected:

    using Table = ParallelHashTable<P>;
    using KeyWord = typename Table::KeyWord;

    // The context belongs to the thread that runs the test body, so the fixture's short forms of
    // insert and find are meant for that thread alone.
    ParallelHashTableTest() : m_memoryManager(LARGE_BUDGET), m_pool(POOL_CAPACITY), m_threadContext(ThreadContext::getCurrentThreadContext()) { }

    std::unique_ptr<Table> newTable(MemoryManager& memoryManager, uint64_t bucketCount) {
        // All tables of a test share the fixture's pool, so its entry count adds up over them.
        auto table = std::make_unique<Table>(memoryManager, m_pool);
        // EXPECT is used since an ASSERT can only return from a function without a result. After a
        // failure the table is still returned, without a usable array.
        EXPECT_TRUE(table->initialize(bucketCount));
        return table;
    }

    std::unique_ptr<Table> newTable(uint64_t bucketCount) { return newTable(m_memoryManager, bucketCount); }

    // Static and with an explicit context, so that worker threads can call it with their own. The
    // callback runs only when the key is missing; it fills the bucket and returns the new key
    // word.
    static typename Table::InsertResult insert(Table& table, ThreadContext& threadContext, uint64_t key) {
        return table.findOrInsert(threadContext, key, [&](uint8_t* bucket) { return table.getPolicy().makeEntry(bucket, key); });
    }

    typename Table::InsertResult insert(Table& table, uint64_t key) { return insert(table, m_threadContext, key); }

    KeyWord find(const Table& table, uint64_t key) { return table.find(m_threadContext, key); }

    // Copies the key word out byte by byte, which works for 4-byte and 8-byte words alike. It is a
    // plain read, meant for moments when no other thread changes the table.
    static KeyWord keyWordAt(const Table& table, uint64_t index) {
        KeyWord keyWord;
        std::memcpy(&keyWord, table.getBuckets() + index * Table::BUCKET_SIZE, sizeof(keyWord));
        return keyWord;
    }

    static std::vector<uint8_t> sectionOf(const Table& table) {
        ByteOutputStream output;
        table.save(output);
        return output.m_bytes;
    }

    // A bucket as the table stores it: the ID, then the value for wide buckets.
    static void appendBucket(std::vector<uint8_t>& bytes, uint64_t id, uint64_t value) {
        // Lowest byte first: ID 2 becomes 02 00 00 00 for a 4-byte key word.
        for (size_t index = 0; index < sizeof(KeyWord); ++index)
            bytes.push_back(static_cast<uint8_t>(id >> (8 * index)));
        // The second word exists only in buckets larger than the key word. An empty bucket is all
        // zero, so the value is dropped when the ID is 0.
        if constexpr (Table::BUCKET_SIZE > sizeof(KeyWord))
            appendU64(bytes, id == 0 ? 0 : value);
    }

    // Tables are locals of the test bodies and therefore die before these members, with which they
    // were made.
    MemoryManager m_memoryManager;
    ValuePool m_pool;
    ThreadContext& m_threadContext;

};

using Policies = ::testing::Types<OneWordPoolPolicy<uint64_t>, OneWordPoolPolicy<uint32_t>, WideBucketPolicy>;
// Each test below is instantiated once per policy, so expected sizes are written with BUCKET_SIZE
// and not as numbers.
TYPED_TEST_SUITE(ParallelHashTableTest, Policies);

// Field positions of a section with 1 + extra counter shards.
const size_t TAG_END = 8 + 17;
// The tag takes 25 bytes, an 8-byte length and 17 characters, so the bucket count starts at byte
// 25 and the threshold at byte 33.
const size_t BUCKET_COUNT_AT = TAG_END;
const size_t THRESHOLD_AT = TAG_END + 8;
const size_t FLAG_AT = TAG_END + 16;
// The flag before it is a single byte, which is why the later 8-byte fields lie at unaligned
// positions: count 42, shards 50, slots 58.
const size_t COUNT_AT = TAG_END + 17;
const size_t SHARDS_AT = TAG_END + 25;
// One 8-byte slot per shard starts here, and the region's fields follow the last slot. Their
// position thus depends on the shard count; with one shard it is SLOTS_AT + 8.
const size_t SLOTS_AT = TAG_END + 33;

TYPED_TEST(ParallelHashTableTest, ComputesThresholdsForTheCounterShards) {
    auto table = this->newTable(32768);
    EXPECT_EQ(32768u, table->getBucketCount());
    EXPECT_EQ(32767u, table->getBucketMask());
    // 32768 × 0.7 = 22937.6, cut to 22937. With a single shard the resize threshold is the same
    // number.
    EXPECT_EQ(22937u, table->getMaximumElementCount());
    EXPECT_EQ(1u, table->getCounterShards());
    EXPECT_EQ(3276u, table->getFlushThreshold());
    EXPECT_EQ(22937u, table->getResizeThreshold());
    // Zero must still give one shard, and 1000 must be cut to the number of processors. The shard
    // count follows the last call, also when it goes down.
    for (const uint64_t threads : {4ull, 16ull, 0ull, 1ull, 1000ull}) {
        table->setNumberOfThreads(threads);
        const uint64_t shards = std::max<uint64_t>(1, std::min<uint64_t>(threads, g_numberOfLogicalProecssors));
        EXPECT_EQ(shards, table->getCounterShards()) << threads;
        EXPECT_EQ(expectedResizeThreshold(32768, shards), table->getResizeThreshold()) << threads;
        // The literal values apply only on a machine with enough processors; elsewhere the formula
        // above is the whole check.
        if (shards == 4) {
            EXPECT_EQ(819u, table->getFlushThreshold());
            EXPECT_EQ(20480u, table->getResizeThreshold());
        }
        if (shards == 16) {
            // 3276.8 / 16 is cut to 204, and 22937 - 15 × 204 = 19877.
            EXPECT_EQ(204u, table->getFlushThreshold());
            EXPECT_EQ(19877u, table->getResizeThreshold());
        }
    }
}

TYPED_TEST(ParallelHashTableTest, NewTableHasNoArrayAndRefusesWork) {
    // Constructed directly, without initialize, so there is no array: a lookup simply misses,
    // while an insertion reports the table as full.
    typename TestFixture::Table table(this->m_memoryManager, this->m_pool);
    EXPECT_EQ(0u, table.getBucketCount());
    EXPECT_EQ(0u, this->find(table, homeKey(1, 1)));
    EXPECT_EQ(FULL, shortageOf([&] { this->insert(table, homeKey(1, 1)); }));
    // The insertion ended with an exception, and the thread must not keep its hold on the table
    // after it.
    EXPECT_FALSE(this->m_threadContext.holdsLockByte(table.getObjectDescriptor()));
    // 24 is no power of two, which the index mask requires.
    EXPECT_FALSE(table.initialize(24));
}

TYPED_TEST(ParallelHashTableTest, NewTableDoesNotInheritTheCountsOfAnEarlierOwnerOfItsObjectID) {
    uint32_t objectID;
    {
        auto earlier = this->newTable(1024);
        // Five entries stay below the flush threshold of trunc(1024 × 0.1) = 102, so they are
        // counted only in the thread's own slot and the flushed count remains 0.
        for (uint64_t number = 0; number < 5; ++number)
            this->insert(*earlier, spreadKey(number));
        ASSERT_EQ(0u, earlier->getFlushedElementCount());
        ASSERT_EQ(5u, earlier->getElementCount());
        // The ID is remembered when the table is about to die, for the block's end gives it free
        // for the next table.
        objectID = earlier->getObjectDescriptor().getObjectID();
    }
    typename TestFixture::Table table(this->m_memoryManager, this->m_pool);
    // Without the same ID the test would prove nothing, since the new table would look at other
    // counter slots anyway.
    ASSERT_EQ(objectID, table.getObjectDescriptor().getObjectID());
    EXPECT_EQ(0u, table.getElementCount());
    // More shards mean that more slots are summed, and those must not hold leftovers either.
    table.setNumberOfThreads(8);
    EXPECT_EQ(0u, table.getElementCount());
    ASSERT_TRUE(table.initialize(1024));
    EXPECT_EQ(0u, table.getElementCount());
}

TYPED_TEST(ParallelHashTableTest, FindsWhatWasInsertedAndMakesEachEntryOnce) {
    auto table = this->newTable(1024);
    std::vector<uint64_t> ids;
    for (uint64_t number = 0; number < 500; ++number) {
        const auto result = this->insert(*table, spreadKey(number));
        EXPECT_TRUE(result.inserted);
        ids.push_back(result.keyWord);
    }
    EXPECT_EQ(500u, table->getElementCount());
    // One pool entry per key: the callback ran once for each insertion.
    EXPECT_EQ(500u, this->m_pool.getEntryCount());
    for (uint64_t number = 0; number < 500; ++number) {
        EXPECT_EQ(ids[number], this->find(*table, spreadKey(number)));
        // Both hand the entry's bucket to onFound, for what an owner keeps
        // there beyond the key word.
        uint64_t found = 0;
        const uint8_t* foundBucket = nullptr;
        // The key is present, so the entry callback must not run, and onFound gets the key word
        // together with the bucket that stores it.
        const auto again = table->findOrInsert(this->m_threadContext, spreadKey(number),
            [](uint8_t*) -> typename TestFixture::KeyWord { ADD_FAILURE() << "made an entry twice"; return 1; },
            [&](typename TestFixture::KeyWord keyWord, uint8_t* bucket) { found = keyWord; foundBucket = bucket; });
        EXPECT_FALSE(again.inserted);
        EXPECT_EQ(ids[number], again.keyWord);
        EXPECT_EQ(ids[number], found);
        ASSERT_NE(nullptr, foundBucket);
        typename TestFixture::KeyWord storedKeyWord;
        // The key word is the first thing in a bucket in each layout.
        std::memcpy(&storedKeyWord, foundBucket, sizeof(storedKeyWord));
        EXPECT_EQ(found, storedKeyWord);
        EXPECT_TRUE(table->getPolicy().isMatch(found, foundBucket, spreadKey(number)));
        const uint8_t* lookedUpBucket = nullptr;
        EXPECT_EQ(ids[number], table->find(this->m_threadContext, spreadKey(number), [&](typename TestFixture::KeyWord keyWord, const uint8_t* bucket) {
            EXPECT_EQ(ids[number], keyWord);
            lookedUpBucket = bucket;
        }));
        // Comparing addresses is sound because 500 entries stay below the limit of 716 for 1024
        // buckets, so the array is not replaced between the two calls.
        EXPECT_EQ(foundBucket, lookedUpBucket);
    }
    EXPECT_EQ(0u, this->find(*table, spreadKey(500)));
    EXPECT_EQ(0u, table->find(this->m_threadContext, spreadKey(500), [](typename TestFixture::KeyWord, const uint8_t*) { ADD_FAILURE() << "found a missing key"; }));
    EXPECT_EQ(500u, table->getElementCount());
    EXPECT_FALSE(this->m_threadContext.holdsLockByte(table->getObjectDescriptor()));
}

TYPED_TEST(ParallelHashTableTest, ProbesWrapFromTheLastBucketToTheFirst) {
    auto table = this->newTable(16);
    // With 16 buckets the home is the key's first number modulo 16. The first key takes bucket 15,
    // the second finds it used and wraps to bucket 0, and the third, whose home 31 is also 15,
    // ends in bucket 1.
    const uint64_t first = this->insert(*table, homeKey(15, 1)).keyWord;
    const uint64_t second = this->insert(*table, homeKey(15, 2)).keyWord;
    const uint64_t third = this->insert(*table, homeKey(31, 3)).keyWord;
    EXPECT_EQ(first, this->keyWordAt(*table, 15));
    EXPECT_EQ(second, this->keyWordAt(*table, 0));
    EXPECT_EQ(third, this->keyWordAt(*table, 1));
    EXPECT_EQ(second, this->find(*table, homeKey(15, 2)));
    EXPECT_EQ(third, this->find(*table, homeKey(31, 3)));
    // The probe for this absent key passes buckets 15, 0 and 1 and stops at the empty bucket 2.
    EXPECT_EQ(0u, this->find(*table, homeKey(15, 4)));
}

TYPED_TEST(ParallelHashTableTest, DoublingPreservesEveryEntry) {
    // From 16 buckets (one partial chunk) to 8192 (four chunks of 1024 to move).
    auto table = this->newTable(16);
    std::vector<uint64_t> ids;
    for (uint64_t number = 0; number < 3000; ++number) {
        ids.push_back(this->insert(*table, spreadKey(number)).keyWord);
        // Every 97th insertion re-reads a sample of the earlier keys, so an entry lost in one of
        // the doublings is noticed close to the step that lost it.
        if (number % 97 == 0) {
            for (uint64_t earlier = 0; earlier <= number; earlier += 13)
                ASSERT_EQ(ids[earlier], this->find(*table, spreadKey(earlier))) << number;
        }
    }
    // 4096 buckets allow trunc(2867.2) = 2867 entries, fewer than 3000, so one more doubling was
    // needed.
    EXPECT_EQ(8192u, table->getBucketCount());
    EXPECT_EQ(3000u, table->getElementCount());
    // Only the last array is charged; each smaller one must have been given back after its entries
    // were moved.
    EXPECT_EQ(8192u * TestFixture::Table::BUCKET_SIZE, this->m_memoryManager.getUsedBytes());
    for (uint64_t number = 0; number < 3000; ++number)
        ASSERT_EQ(ids[number], this->find(*table, spreadKey(number)));
    std::set<uint64_t> distinct(ids.begin(), ids.end());
    EXPECT_EQ(3000u, distinct.size());
}

TYPED_TEST(ParallelHashTableTest, LookupsNeverDouble) {
    auto table = this->newTable(16);
    ASSERT_EQ(11u, table->getResizeThreshold());
    // The twelfth entry passes the threshold of 11, but the array is not replaced at once: that is
    // left to a later insertion.
    for (uint64_t number = 1; number <= 12; ++number)
        this->insert(*table, homeKey(number, number));
    EXPECT_EQ(16u, table->getBucketCount());
    EXPECT_EQ(12u, table->getElementCount());
    const uint8_t* const buckets = table->getBuckets();
    // Keys 13 and 14 are missing, so both a hit and a miss are shown to leave the array alone.
    for (uint64_t number = 1; number <= 14; ++number)
        this->find(*table, homeKey(number, number));
    EXPECT_EQ(16u, table->getBucketCount());
    EXPECT_EQ(buckets, table->getBuckets());
    // A call to findOrInsert carries out the pending doubling even though its key is present and
    // nothing is added.
    EXPECT_FALSE(this->insert(*table, homeKey(3, 3)).inserted);
    EXPECT_EQ(32u, table->getBucketCount());
}

TYPED_TEST(ParallelHashTableTest, FailedDoublingIsStickyAndTheTableFillsUp) {
    // The budget pays for the first array and 50 bytes more. Sixteen further buckets take at least
    // 64 bytes even with 4-byte buckets, so the doubled array is refused.
    MemoryManager smallBudget(16 * TestFixture::Table::BUCKET_SIZE + 50);
    auto table = this->newTable(smallBudget, 16);
    // 7 and 16 have no common factor, so number × 7 % 16 names each home bucket once and the table
    // fills up to its last bucket.
    for (uint64_t number = 0; number < 16; ++number)
        EXPECT_TRUE(this->insert(*table, homeKey(number * 7 % 16, number + 1)).inserted) << number;
    EXPECT_TRUE(table->isResizeFailed());
    EXPECT_EQ(16u, table->getBucketCount());
    EXPECT_EQ(16u, table->getElementCount());
    EXPECT_EQ(FULL, shortageOf([&] { this->insert(*table, homeKey(4, 99)); }));
    EXPECT_FALSE(this->m_threadContext.holdsLockByte(table->getObjectDescriptor()));
    // A lookup in a full table meets no empty bucket and must still come to an end.
    EXPECT_EQ(0u, this->find(*table, homeKey(4, 99)));
    EXPECT_EQ(16u, table->getElementCount());
    // The refused key left no entry in the pool either.
    EXPECT_EQ(16u, this->m_pool.getEntryCount());
    EXPECT_NE(0u, this->find(*table, homeKey(0, 1)));
}

// Removal by a predicate while no other thread uses the table: in place in
// a full table, in a smaller array where a table that doubled now holds
// few entries; the count is whole again, the counter slots empty.
TYPED_TEST(ParallelHashTableTest, RemovingEntriesByAPredicateKeepsTheRestAndShrinksTheArray) {
    // One row per starting situation. The key count also selects how keys are made and which
    // entries are dropped.
    struct Case {
        const char* name;
        uint64_t budget;            // 0: plenty
        uint64_t bucketCount;
        uint64_t numberOfKeys;
        uint64_t bucketCountAfter;
    };
    // In the first row the budget forbids doubling, so 16 keys fill 16 buckets. In the second,
    // 60000 keys exceed the 45875 allowed for 65536 buckets, so the array has grown well beyond
    // 32768 before the removal.
    const Case cases[] = {
        { "a full table", 16 * TestFixture::Table::BUCKET_SIZE + 50, 16, 16, 16 },
        { "a table that doubled", 0, 32768, 60000, 32768 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MemoryManager memoryManager(testCase.budget == 0 ? LARGE_BUDGET : testCase.budget);
        auto table = this->newTable(memoryManager, testCase.bucketCount);
        std::vector<std::pair<uint64_t, typename TestFixture::KeyWord>> entries;
        for (uint64_t number = 1; number <= testCase.numberOfKeys; ++number) {
            // In the small table each key gets its own home bucket; the large one uses spread
            // keys.
            const uint64_t key = testCase.numberOfKeys <= 16 ? homeKey(number * 7 % 16, number) : spreadKey(number);
            entries.emplace_back(key, this->insert(*table, key).keyWord);
        }
        // True means the entry goes. The small table loses the even key words, about half; the
        // large one keeps only multiples of 1000, about one in a thousand.
        const auto discarded = [&](typename TestFixture::KeyWord keyWord) { return testCase.numberOfKeys <= 16 ? keyWord % 2 == 0 : keyWord % 1000 != 0; };
        table->removeEntries([&](typename TestFixture::KeyWord keyWord, const uint8_t*) { return discarded(keyWord); });
        uint64_t kept = 0;
        for (const auto& [key, keyWord] : entries) {
            // Looking up each key again, removed or kept, also checks the probe sequences: a kept
            // entry must stay reachable when entries before it are gone.
            EXPECT_EQ(discarded(keyWord) ? 0 : keyWord, this->find(*table, key)) << std::hex << key;
            kept += discarded(keyWord) ? 0 : 1;
        }
        EXPECT_EQ(kept, table->getElementCount());
        // Equal to the total count, which shows that no counter slot holds a remainder.
        EXPECT_EQ(kept, table->getFlushedElementCount());
        EXPECT_EQ(testCase.bucketCountAfter, table->getBucketCount());
        // The first table's doubling had failed before; the removal must clear that mark so that
        // the table can try again.
        EXPECT_FALSE(table->isResizeFailed());
    }
}

TYPED_TEST(ParallelHashTableTest, FailingEntryReleasesTheBucketAndTheHold) {
    auto table = this->newTable(16);
    EXPECT_EQ("The data pool is full.", messageOf([&] {
        // The callback dirties the part of the bucket after the key word and then throws. For
        // buckets that consist of the key word alone the length is 0 and nothing is written.
        table->findOrInsert(this->m_threadContext, homeKey(3, 1), [](uint8_t* bucket) -> typename TestFixture::KeyWord {
            std::memset(bucket + sizeof(typename TestFixture::KeyWord), 0xAB, TestFixture::Table::BUCKET_SIZE - sizeof(typename TestFixture::KeyWord));
            THROW_RDF_STORE_EXCEPTION("The data pool is full.");
        });
    }));
    EXPECT_FALSE(this->m_threadContext.holdsLockByte(table->getObjectDescriptor()));
    EXPECT_EQ(0u, table->getElementCount());
    // The whole bucket must be zero again, not just its key word, or the next entry placed there
    // would meet leftovers.
    for (size_t index = 0; index < TestFixture::Table::BUCKET_SIZE; ++index)
        EXPECT_EQ(0u, table->getBuckets()[3 * TestFixture::Table::BUCKET_SIZE + index]);
    EXPECT_EQ(0u, this->find(*table, homeKey(3, 1)));
    // The same key now goes into its home bucket 3, so no claim mark was left there to block it.
    const auto result = this->insert(*table, homeKey(3, 1));
    EXPECT_TRUE(result.inserted);
    EXPECT_EQ(result.keyWord, this->keyWordAt(*table, 3));
}

TYPED_TEST(ParallelHashTableTest, SavedSectionIsByteExact) {
    // Four buckets allow trunc(2.8) = 2 entries, so two insertions cause no doubling. Homes 1 and
    // 7 modulo 4 give buckets 1 and 3.
    auto table = this->newTable(4);
    // The key words are asserted because the expected bytes below contain them literally.
    ASSERT_EQ(1u, this->insert(*table, homeKey(1, 5)).keyWord);
    ASSERT_EQ(2u, this->insert(*table, homeKey(7, 9)).keyWord);
    const uint64_t size = 4 * TestFixture::Table::BUCKET_SIZE;
    std::vector<uint8_t> expected;
    appendString(expected, "ParallelHashTable");
    appendU64(expected, 4);        // buckets
    appendU64(expected, 2);        // trunc(4 x 0.7)
    expected.push_back(0);         // resize-failed flag
    appendU64(expected, 2);        // flushed count: the flush threshold trunc(0.4) is 0
    appendU64(expected, 1);        // counter shards
    appendU64(expected, 0);        // slot 0
    appendU64(expected, size);     // region: maximum items, begin, end
    appendU64(expected, 0);
    appendU64(expected, size);
    this->appendBucket(expected, 0, 0);
    this->appendBucket(expected, 1, homeKey(1, 5));
    this->appendBucket(expected, 0, 0);
    this->appendBucket(expected, 2, homeKey(7, 9));
    EXPECT_EQ(expected, this->sectionOf(*table));
}

TYPED_TEST(ParallelHashTableTest, ReloadedTableKeepsItsEntriesAndCount) {
    auto table = this->newTable(1024);
    // Counter shards are limited by the processors, so the test compares with the source table's
    // shard count instead of writing 8.
    table->setNumberOfThreads(8);
    std::vector<uint64_t> ids;
    for (uint64_t number = 0; number < 500; ++number)
        ids.push_back(this->insert(*table, spreadKey(number)).keyWord);
    // Calling this again flushes the slots, so the 500 earlier entries are in the shared count.
    // The next 100 may partly stay in a slot, and the saved section then has to carry both kinds
    // of count.
    table->setNumberOfThreads(8);
    for (uint64_t number = 500; number < 600; ++number)
        ids.push_back(this->insert(*table, spreadKey(number)).keyWord);
    // With 8 shards the threshold is 716 - 7 × 12 = 632, still above 600, so the array has not
    // doubled.
    ASSERT_EQ(1024u, table->getBucketCount());
    const std::vector<uint8_t> section = this->sectionOf(*table);
    // The loaded table uses the same pool, because one-word buckets store only IDs and the keys
    // behind them live there.
    typename TestFixture::Table loaded(this->m_memoryManager, this->m_pool);
    ByteInputStream input(section);
    loaded.load(input);
    // Loading must consume exactly its own section, so that whatever follows in a stream can be
    // read next.
    EXPECT_EQ(section.size(), input.getPosition());
    EXPECT_EQ(1024u, loaded.getBucketCount());
    EXPECT_EQ(1023u, loaded.getBucketMask());
    EXPECT_EQ(716u, loaded.getMaximumElementCount());
    EXPECT_EQ(table->getCounterShards(), loaded.getCounterShards());
    EXPECT_EQ(table->getResizeThreshold(), loaded.getResizeThreshold());
    EXPECT_EQ(600u, loaded.getElementCount());
    EXPECT_EQ(table->getFlushedElementCount(), loaded.getFlushedElementCount());
    EXPECT_FALSE(loaded.isResizeFailed());
    for (uint64_t number = 0; number < 600; ++number)
        ASSERT_EQ(ids[number], this->find(loaded, spreadKey(number)));
    EXPECT_FALSE(this->insert(loaded, spreadKey(7)).inserted);
    EXPECT_EQ(600u, loaded.getElementCount());
}

TYPED_TEST(ParallelHashTableTest, LoadingMoreShardsThanProcessorsFoldsTheRestIntoTheCount) {
    auto table = this->newTable(64);
    for (uint64_t number = 1; number <= 10; ++number)
        this->insert(*table, homeKey(number, number));
    const std::vector<uint8_t> saved = this->sectionOf(*table);
    ASSERT_EQ(1u, getU64(saved, SHARDS_AT));
    // The same table saved with P + 3 shards: 6 entries in slot 0, 4 in the
    // last slot, none flushed.
    const uint64_t processors = g_numberOfLogicalProecssors;
    // The section is rebuilt around the saved one: the start up to the flushed count, then new
    // counters, then everything after the single old slot.
    std::vector<uint8_t> bytes(saved.begin(), saved.begin() + COUNT_AT);
    appendU64(bytes, 0);
    appendU64(bytes, processors + 3);
    for (uint64_t shard = 0; shard < processors + 3; ++shard)
        appendU64(bytes, shard == 0 ? 6 : shard == processors + 2 ? 4 : 0);
    bytes.insert(bytes.end(), saved.begin() + SLOTS_AT + 8, saved.end());
    typename TestFixture::Table loaded(this->m_memoryManager, this->m_pool);
    ByteInputStream input(bytes);
    loaded.load(input);
    // The slots up to the processor count are kept, so the 6 in slot 0 stay there. The 4 sit at
    // index processors + 2, beyond them, and move to the flushed count; the sum remains 10.
    EXPECT_EQ(processors, loaded.getCounterShards());
    EXPECT_EQ(4u, loaded.getFlushedElementCount());
    EXPECT_EQ(10u, loaded.getElementCount());
    EXPECT_EQ(expectedResizeThreshold(64, processors), loaded.getResizeThreshold());
    // Re-sharding flushes the slots without losing a count.
    loaded.setNumberOfThreads(1);
    EXPECT_EQ(10u, loaded.getFlushedElementCount());
    EXPECT_EQ(10u, loaded.getElementCount());
}

TYPED_TEST(ParallelHashTableTest, RefusesDamagedOrForeignSections) {
    using KeyWord = typename TestFixture::KeyWord;
    // Valid for one counter shard only: the region's three 8-byte fields start at byte 66 and the
    // buckets at byte 90.
    constexpr size_t regionAt = SLOTS_AT + 8;
    constexpr size_t bucketsAt = regionAt + 24;
    // Each row changes a copy of a valid section and names the message expected from loading it.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    } cases[] = {
        {"a sequential table's tag", [](std::vector<uint8_t>& bytes) {
            // The foreign tag is two characters longer, so it replaces the old one together with
            // its length and shifts the rest.
            std::vector<uint8_t> foreign;
            appendString(foreign, "SequentialHashTable");
            bytes.erase(bytes.begin(), bytes.begin() + TAG_END);
            bytes.insert(bytes.begin(), foreign.begin(), foreign.end());
        }, getOtherFamilySectionMessage(true)},
        {"a tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[8] = 'p'; }, INVALID},
        {"no buckets", [](std::vector<uint8_t>& bytes) { putU64(bytes, BUCKET_COUNT_AT, 0); }, INVALID},
        {"a bucket count that is no power of two", [](std::vector<uint8_t>& bytes) { putU64(bytes, BUCKET_COUNT_AT, 12); }, INVALID},
        {"more buckets than the array holds", [](std::vector<uint8_t>& bytes) {
            // Both fields are changed so that they agree with each other, trunc(32 × 0.7) = 22;
            // what remains wrong is the size of the array that follows.
            putU64(bytes, BUCKET_COUNT_AT, 32);
            putU64(bytes, THRESHOLD_AT, 22);
        }, INVALID},
        {"a threshold that is not the load factor's", [](std::vector<uint8_t>& bytes) { putU64(bytes, THRESHOLD_AT, 15); }, INVALID},
        {"a flag that is neither 0 nor 1", [](std::vector<uint8_t>& bytes) { bytes[FLAG_AT] = 7; }, INVALID},
        {"more used buckets than buckets", [](std::vector<uint8_t>& bytes) { putU64(bytes, COUNT_AT, 17); }, INVALID},
        {"a used count that misses an entry", [](std::vector<uint8_t>& bytes) { putU64(bytes, COUNT_AT, getU64(bytes, COUNT_AT) - 1); }, INVALID},
        {"no counter shards", [](std::vector<uint8_t>& bytes) { putU64(bytes, SHARDS_AT, 0); }, INVALID},
        {"absurdly many counter shards", [](std::vector<uint8_t>& bytes) { putU64(bytes, SHARDS_AT, 70000); }, INVALID},
        {"a counter slot beyond the buckets", [](std::vector<uint8_t>& bytes) { putU64(bytes, SLOTS_AT, UINT64_MAX); }, INVALID},
        {"a counter slot that adds an entry", [](std::vector<uint8_t>& bytes) { putU64(bytes, SLOTS_AT, getU64(bytes, SLOTS_AT) + 1); }, INVALID},
        {"a bucket left claimed", [](std::vector<uint8_t>& bytes) {
            // A key word with all bits set marks a bucket that a thread has claimed but not
            // filled. Bucket 9 is empty in the source, whose entries have the homes 1 to 3.
            const KeyWord claimed = ~static_cast<KeyWord>(0);
            std::memcpy(bytes.data() + bucketsAt + 9 * TestFixture::Table::BUCKET_SIZE, &claimed, sizeof(claimed));
        }, INVALID},
        {"a region reserving more than the array", [](std::vector<uint8_t>& bytes) { putU64(bytes, regionAt, 4096); }, INVALID},
        {"a region that does not start at 0", [](std::vector<uint8_t>& bytes) { putU64(bytes, regionAt + 8, 8); }, INVALID},
        {"a cut-off array", [](std::vector<uint8_t>& bytes) { bytes.resize(bytes.size() - 2); }, "Premature end of file."},
        {"cut-off counters", [](std::vector<uint8_t>& bytes) { bytes.resize(SLOTS_AT + 4); }, "Premature end of file."},
    };
    std::vector<uint8_t> valid;
    {
        auto source = this->newTable(16);
        for (uint64_t number = 1; number <= 3; ++number)
            this->insert(*source, homeKey(number, number));
        valid = this->sectionOf(*source);
        // The two checks pin the layout that the fixed offsets assume; if the format changed, the
        // damage would land in other fields.
        ASSERT_EQ(1u, getU64(valid, SHARDS_AT));
        ASSERT_EQ(bucketsAt + 16 * TestFixture::Table::BUCKET_SIZE, valid.size());
    }
    for (const auto& testCase : cases) {
        std::vector<uint8_t> bytes = valid;
        testCase.damage(bytes);
        MemoryManager memoryManager(LARGE_BUDGET);
        // The target already holds an entry and has another size than the section, so it shows
        // what a failed load leaves behind.
        auto table = this->newTable(memoryManager, 64);
        this->insert(*table, homeKey(5, 5));
        ByteInputStream input(bytes);
        EXPECT_EQ(testCase.message, messageOf([&] { table->load(input); })) << testCase.name;
        // After a failure the table is empty but usable: it has its 64 buckets, the earlier entry
        // is gone and new insertions work.
        EXPECT_EQ(64u, table->getBucketCount()) << testCase.name;
        EXPECT_EQ(0u, table->getElementCount()) << testCase.name;
        EXPECT_FALSE(table->isResizeFailed()) << testCase.name;
        EXPECT_EQ(0u, this->find(*table, homeKey(5, 5))) << testCase.name;
        EXPECT_TRUE(this->insert(*table, homeKey(1, 1)).inserted) << testCase.name;
        EXPECT_NE(0u, this->find(*table, homeKey(1, 1))) << testCase.name;
        // Just one array of 64 buckets is charged, so whatever was taken for the damaged section
        // has been returned.
        EXPECT_EQ(64u * TestFixture::Table::BUCKET_SIZE, memoryManager.getUsedBytes()) << testCase.name;
    }
}

// ------------------------------------------------------------------------
// Many threads at once.

const unsigned NUMBER_OF_THREADS = 8;

// Runs body(thread number) on numberOfThreads threads released together.
// What a thread throws fails the test with its message, instead of ending
// the whole program.
void runThreads(const std::function<void(unsigned)>& body, unsigned numberOfThreads = NUMBER_OF_THREADS) {
    // Threads wait on this flag until all have been started, so that the early ones do not finish
    // before the late ones begin.
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    // One string per thread, written only by its owner and read after the joins, so no lock is
    // needed.
    std::vector<std::string> failures(numberOfThreads);
    for (unsigned number = 0; number < numberOfThreads; ++number)
        threads.emplace_back([&, number] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            // An exception that left a thread's function would call std::terminate, so each one is
            // caught here and kept as text.
            try {
                body(number);
            }
            catch (const RDFStoreException& exception) {
                failures[number] = exception.toString();
            }
            catch (const std::exception& exception) {
                failures[number] = exception.what();
            }
            catch (...) {
                failures[number] = "an exception of unknown type";
            }
        });
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads)
        thread.join();
    // Failures are reported from the calling thread once all others have ended. They are not
    // fatal, so a caller that depends on complete results has to check for them.
    for (unsigned number = 0; number < numberOfThreads; ++number)
        if (!failures[number].empty())
            ADD_FAILURE() << "thread " << number << " threw: " << failures[number];
}

TYPED_TEST(ParallelHashTableTest, ThreadsInterningTheSameKeysGetOneEntryEach) {
    const uint64_t keyCount = 20000;
    auto table = this->newTable(16);
    table->setNumberOfThreads(NUMBER_OF_THREADS);
    // Filled without a lock, since each thread writes only its own row.
    std::vector<std::vector<uint64_t>> ids(NUMBER_OF_THREADS, std::vector<uint64_t>(keyCount));
    runThreads([&](unsigned thread) {
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        // Each thread walks the keys from a different start.
        for (uint64_t step = 0; step < keyCount; ++step) {
            // The starts lie 2500 keys apart, so thread 3 begins at 7500 and wraps round at 20000.
            // New keys are thus inserted in several places while other threads look for the same
            // ones.
            const uint64_t number = (step + thread * (keyCount / NUMBER_OF_THREADS)) % keyCount;
            ids[thread][number] = this->insert(*table, threadContext, spreadKey(number)).keyWord;
        }
    });
    // Threads that race for one key must agree on a single entry; a loser that made its own would
    // raise this count.
    EXPECT_EQ(keyCount, this->m_pool.getEntryCount());
    EXPECT_EQ(keyCount, table->getElementCount());
    std::set<uint64_t> distinct;
    for (uint64_t number = 0; number < keyCount; ++number) {
        for (unsigned thread = 1; thread < NUMBER_OF_THREADS; ++thread)
            ASSERT_EQ(ids[0][number], ids[thread][number]) << "key " << number << ", thread " << thread;
        ASSERT_EQ(ids[0][number], this->find(*table, spreadKey(number)));
        distinct.insert(ids[0][number]);
    }
    EXPECT_EQ(keyCount, distinct.size());
    // The table doubled as often as the entries required and never once more.
    const uint64_t bucketCount = table->getBucketCount();
    // An array of half the size would have been too small. For 32768 buckets, half is 16384, whose
    // limit is at most 11468, well below 20000.
    EXPECT_GT(keyCount, expectedResizeThreshold(bucketCount / 2, table->getCounterShards())) << bucketCount;
    // The upper bound allows one entry per thread above the load limit, for insertions already
    // under way when the limit was reached.
    EXPECT_LE(keyCount, static_cast<uint64_t>(static_cast<double>(bucketCount) * 0.7) + NUMBER_OF_THREADS) << bucketCount;
    EXPECT_EQ(bucketCount * TestFixture::Table::BUCKET_SIZE, this->m_memoryManager.getUsedBytes());
}

// The policy with a yield in every key comparison: a probe lasts long
// enough for the other threads of a busy machine to run in the meantime,
// as a preempted thread's probe does.
template<class Policy>
class YieldingProbes : public Policy {
public:
    using Policy::Policy;
    // This hides the policy's isMatch rather than overriding it, so it takes effect because the
    // table is instantiated with this class as its policy type. The result is the one the policy
    // gives.
    template<typename... Arguments>
    bool isMatch(Arguments&&... arguments) const {
        std::this_thread::yield();
        return Policy::isMatch(std::forward<Arguments>(arguments)...);
    }
};

// Insertions that passed the doubling threshold together may take more
// buckets than the table has above it; with more threads than cores, probes
// that yield and a tiny first array, every doubling is met by many such
// insertions at once. None may find the table full or miss an entry, round
// after round.
TYPED_TEST(ParallelHashTableTest, MoreThreadsThanCoresInterningIntoATinyTableNeverFindItFull) {
    using Table = ParallelHashTable<YieldingProbes<TypeParam>>;
    // At least 16 threads, also where hardware_concurrency reports 0, which it may do when the
    // number is unknown.
    const unsigned numberOfThreads = std::max(16u, 2 * std::thread::hardware_concurrency());
    const uint64_t keyCount = 200;
    const unsigned rounds = 10;
    for (unsigned round = 0; round < rounds; ++round) {
        // A new pool and table per round, so the counts below start from zero and the doublings
        // begin at 16 buckets again.
        ValuePool pool(keyCount + 1);
        Table table(this->m_memoryManager, pool);
        ASSERT_TRUE(table.initialize(16));
        table.setNumberOfThreads(numberOfThreads);
        std::vector<std::vector<uint64_t>> ids(numberOfThreads, std::vector<uint64_t>(keyCount));
        runThreads([&](unsigned thread) {
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            for (uint64_t step = 0; step < keyCount; ++step) {
                // 7 and 200 have no common factor, so each thread meets each key once. Thread 1
                // starts with 37, 44, 51, so the threads walk the same cycle from different
                // places.
                const uint64_t number = (step * 7 + thread * 37) % keyCount;
                const uint64_t key = spreadKey(number);
                // The fixture's insert expects a table with the plain policy, so the table is
                // called directly here.
                ids[thread][number] = table.findOrInsert(threadContext, key, [&](uint8_t* bucket) { return table.getPolicy().makeEntry(bucket, key); }).keyWord;
            }
        }, numberOfThreads);
        // What a thread threw was recorded as a non-fatal failure. Stopping here avoids comparing
        // rows of IDs that such a thread left half filled.
        ASSERT_FALSE(this->HasFailure()) << "round " << round;
        ASSERT_EQ(keyCount, pool.getEntryCount()) << "round " << round;
        ASSERT_EQ(keyCount, table.getElementCount()) << "round " << round;
        for (uint64_t number = 0; number < keyCount; ++number) {
            for (unsigned thread = 1; thread < numberOfThreads; ++thread)
                ASSERT_EQ(ids[0][number], ids[thread][number]) << "round " << round << ", key " << number << ", thread " << thread;
            ASSERT_EQ(ids[0][number], table.find(this->m_threadContext, spreadKey(number))) << "round " << round << ", key " << number;
        }
    }
}

TYPED_TEST(ParallelHashTableTest, WritersAndReadersOfDifferentKeysWhileTheTableDoubles) {
    const uint64_t keysPerWriter = 15000;
    // Six threads write and the other two only read.
    const unsigned writers = NUMBER_OF_THREADS - 2;
    auto table = this->newTable(1024);
    table->setNumberOfThreads(NUMBER_OF_THREADS);
    std::vector<std::vector<uint64_t>> ids(writers, std::vector<uint64_t>(keysPerWriter));
    // Pairs of key number and ID that a thread found while the table was changing, kept per thread
    // and compared after the joins, when the right IDs are known.
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> seen(NUMBER_OF_THREADS);
    std::atomic<unsigned> writersDone(0);
    runThreads([&](unsigned thread) {
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        if (thread < writers) {
            for (uint64_t step = 0; step < keysPerWriter; ++step) {
                // Writer t owns the keys from t × 15000 on, so no two writers insert the same one.
                ids[thread][step] = this->insert(*table, threadContext, spreadKey(thread * keysPerWriter + step)).keyWord;
                // Look up a neighbour's key now and then.
                if (step % 7 == 0) {
                    // The neighbour may not have got that far; an ID of 0 is then a correct answer
                    // and is not recorded.
                    const uint64_t number = ((thread + 1) % writers) * keysPerWriter + step;
                    const uint64_t id = table->find(threadContext, spreadKey(number));
                    if (id != 0)
                        seen[thread].emplace_back(number, id);
                }
            }
            // Counted after the writer's last insertion; the readers stop when all writers have
            // reported.
            writersDone.fetch_add(1);
        }
        else {
            uint64_t number = thread;
            while (writersDone.load() < writers) {
                // A linear congruential generator, with the multiplication wrapping modulo 2^64.
                // Its low bits repeat after short periods, so the key is taken from the bits above
                // the lowest 20.
                number = (number * 6364136223846793005ull + 1442695040888963407ull);
                const uint64_t key = (number >> 20) % (writers * keysPerWriter);
                const uint64_t id = table->find(threadContext, spreadKey(key));
                if (id != 0)
                    seen[thread].emplace_back(key, id);
            }
        }
    });
    const uint64_t total = writers * keysPerWriter;
    EXPECT_EQ(total, this->m_pool.getEntryCount());
    EXPECT_EQ(total, table->getElementCount());
    std::set<uint64_t> distinct;
    for (unsigned thread = 0; thread < writers; ++thread)
        for (uint64_t step = 0; step < keysPerWriter; ++step) {
            ASSERT_EQ(ids[thread][step], this->find(*table, spreadKey(thread * keysPerWriter + step)));
            distinct.insert(ids[thread][step]);
        }
    EXPECT_EQ(total, distinct.size());
    // An ID seen at any moment must be the one its writer received. Key 31000 belongs to writer 2,
    // step 1000, as 31000 / 15000 and 31000 % 15000 give.
    for (const auto& observations : seen)
        for (const auto& [number, id] : observations)
            ASSERT_EQ(ids[number / keysPerWriter][number % keysPerWriter], id) << "key " << number;
    // The array half as large could not have held all 90000 entries, so the table did not double
    // without need.
    EXPECT_GT(total, expectedResizeThreshold(table->getBucketCount() / 2, table->getCounterShards()));
}

} // namespace
