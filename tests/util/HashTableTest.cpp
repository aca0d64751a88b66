/*
 * Exercises an open-addressing hash table through three policies: 64-bit keys held in the bucket
 * itself, strings held in a pool with their offset in the bucket, and test keys held in a separate
 * store and filtered by tags. The usual path is that a MemoryManager sets the budget, initialize
 * or load provides the array, and findOrInsert fills buckets through a callback. Results are then
 * read back through find, the raw buckets, the counters and the charged bytes. Many keys are built
 * for a chosen home bucket, so that collisions, wrapping and doubling happen at places the tests
 * can name. Saved sections are compared byte by byte, damaged field by field and loaded again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/StoreFamilyMessage.h"
#include "util/MemoryManager.h"
#include "util/RDFStoreException.h"
#include "util/SequentialHashTable.h"

#include "HashTableTestSupport.h"

namespace {

using U64Table = SequentialHashTable<SequentialU64Policy>;
using StringTable = SequentialHashTable<SequentialStringPoolPolicy>;

// Widening to 64 bits has to come before the shift, because shifting a 32-bit integer by 32 is
// undefined. The result is 4 GiB, far more than the arrays built under it need.
const uint64_t LARGE_BUDGET = static_cast<uint64_t>(1) << 32;

// Inserts the key, writing it into the bucket; returns whether it was new.
bool insert(U64Table& table, uint64_t key) {
    // The callback runs only when the key is absent, so a present key gives false and its bucket
    // stays untouched.
    return table.findOrInsert(key, [key](uint8_t* bucket) { SequentialU64Policy::write(bucket, key); }).inserted;
}

// Returns the text's offset in the pool, whether the text was new or already there. The pool grows
// only inside the callback, so interning "b" twice adds one string and gives the same offset both
// times.
uint64_t intern(StringTable& table, StringPool& pool, std::string_view text) {
    const auto result = table.findOrInsert(text, [&](uint8_t* bucket) { SequentialStringPoolPolicy::setOffset(bucket, pool.add(text)); });
    return SequentialStringPoolPolicy::getOffset(result.bucket);
}

// Reads the raw bucket at a position, bypassing the probing that find does, so a test can pin down
// where an entry landed. The index is not checked: it must be below the bucket count of an
// initialised table.
uint64_t bucketAt(const U64Table& table, uint64_t index) {
    return readBucketU64(table.getBuckets() + index * U64Table::BUCKET_SIZE);
}

std::vector<uint8_t> sectionOf(const U64Table& table) {
    ByteOutputStream output;
    table.save(output);
    return output.m_bytes;
}

// ------------------------------------------------------------------------

TEST(SequentialHashTableTest, SizesTablesFromCapacities) {
    // The limits follow from a load factor of 0.7. 32768 buckets take 22937.6 entries, and 57344 x
    // 0.4 is just that, while 57345 x 0.4 = 22938 needs the next power of two. Capacity 0 still
    // gives 32768 buckets, and the largest capacity stops at 2^62 instead of overflowing.
    const struct {
        uint64_t capacity;
        double share;
        uint64_t bucketCount;
    } cases[] = {
        {0, 0.4, 32768},
        {57344, 0.4, 32768},
        {57345, 0.4, 65536},
        {22937, 1.0, 32768},
        {22938, 1.0, 65536},
        {1000000, 1.0, 2097152},
        {UINT64_MAX, 1.0, static_cast<uint64_t>(1) << 62},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(testCase.bucketCount, getHashTableBucketCount(testCase.capacity, testCase.share)) << testCase.capacity << " x " << testCase.share;
}

// A table that was only constructed must answer lookups with null and report a shortage on
// insertion, without touching an array it does not have.
TEST(SequentialHashTableTest, NewTableHasNoArrayAndRefusesWork) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    EXPECT_EQ(0u, table.getBucketCount());
    // The mask is the bucket count less one, and 0 - 1 wraps to all ones.
    EXPECT_EQ(~static_cast<uint64_t>(0), table.getBucketMask());
    EXPECT_EQ(0u, table.getElementCount());
    EXPECT_EQ(0u, table.getMaximumElementCount());
    EXPECT_FALSE(table.isResizeFailed());
    EXPECT_EQ(nullptr, table.find(homeKey(1, 1)));
    EXPECT_EQ("Memory exhausted. / The hash table for test keys is full.", shortageOf([&] { insert(table, homeKey(1, 1)); }));
    // Homes are found by masking, which needs a power of two. Zero, 3 and 12 are not, and
    // initialize reports that by returning false.
    for (const uint64_t invalid : {0ull, 3ull, 12ull})
        EXPECT_FALSE(table.initialize(invalid)) << invalid;
    // Neither the refused sizes nor the failed insertion may leave a charge behind.
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

// The budget is charged for the array's full size at once, not as buckets are filled. 32768
// buckets of 8 bytes cost 262144 bytes before the first insertion.
TEST(SequentialHashTableTest, InitialisesAndChargesTheWholeArray) {
    MemoryManager memoryManager(LARGE_BUDGET);
    {
        // The inner scope ends the table's life before the manager's, so that the last check sees
        // what the destructor gave back.
        U64Table table(memoryManager);
        ASSERT_TRUE(table.initialize(32768));
        EXPECT_EQ(32768u, table.getBucketCount());
        EXPECT_EQ(32767u, table.getBucketMask());
        // The threshold is the truncated product: 32768 x 0.7 = 22937.6 becomes 22937.
        EXPECT_EQ(22937u, table.getMaximumElementCount());
        EXPECT_EQ(0.7, table.getLoadFactor());
        EXPECT_EQ(32768u * 8, memoryManager.getUsedBytes());
        EXPECT_EQ(table.getBuckets() + 32768 * 8, table.getBucketsEnd());
        ASSERT_TRUE(insert(table, homeKey(5, 1)));
        // Initialising again empties the table and replaces the array.
        ASSERT_TRUE(table.initialize(16));
        EXPECT_EQ(0u, table.getElementCount());
        EXPECT_EQ(nullptr, table.find(homeKey(5, 1)));
        // Only the new 128 bytes are charged, so the old array's 262144 bytes have been returned.
        EXPECT_EQ(16u * 8, memoryManager.getUsedBytes());
    }
    EXPECT_EQ(0u, memoryManager.getUsedBytes());
}

TEST(SequentialHashTableTest, FindsWhatWasInsertedAndMakesEachEntryOnce) {
    MemoryManager memoryManager(LARGE_BUDGET);
    StringPool pool;
    StringTable table(memoryManager, pool);
    ASSERT_TRUE(table.initialize(32768));
    // Six texts, five of them distinct: "b" comes twice. The empty string and one with non-ASCII
    // bytes are there because both must work as ordinary keys.
    const std::vector<std::string> texts = {"a", "b", "", "http://example.org/x", "a\xC3\xA9", "b"};
    std::vector<uint64_t> offsets;
    for (const std::string& text : texts)
        offsets.push_back(intern(table, pool, text));
    EXPECT_EQ(5u, table.getElementCount());
    // The pool holds one string per distinct text, which shows that the callback did not run for
    // the second "b".
    EXPECT_EQ(5u, pool.m_strings.size());
    EXPECT_EQ(offsets[1], offsets[5]);
    for (size_t index = 0; index < texts.size(); ++index) {
        const uint8_t* bucket = table.find(std::string_view(texts[index]));
        ASSERT_NE(nullptr, bucket) << texts[index];
        EXPECT_EQ(offsets[index], SequentialStringPoolPolicy::getOffset(bucket));
    }
    EXPECT_EQ(nullptr, table.find(std::string_view("c")));
    // For a present key findOrInsert must hand back the existing bucket without calling the
    // callback. Otherwise an owner such as the pool would store the text a second time.
    bool called = false;
    const auto again = table.findOrInsert(std::string_view("a"), [&](uint8_t*) { called = true; });
    EXPECT_FALSE(again.inserted);
    EXPECT_FALSE(called);
    EXPECT_EQ(offsets[0], SequentialStringPoolPolicy::getOffset(again.bucket));
}

TEST(SequentialHashTableTest, ProbesWrapFromTheLastBucketToTheFirst) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(16));
    // All three keys share home 15 in 16 buckets, since 31 & 15 = 15. The first takes bucket 15,
    // and the next two wrap to buckets 0 and 1.
    const uint64_t first = homeKey(15, 1), second = homeKey(15, 2), third = homeKey(31, 3);
    ASSERT_TRUE(insert(table, first));
    ASSERT_TRUE(insert(table, second));
    ASSERT_TRUE(insert(table, third));
    EXPECT_EQ(first, bucketAt(table, 15));
    EXPECT_EQ(second, bucketAt(table, 0));
    EXPECT_EQ(third, bucketAt(table, 1));
    for (const uint64_t key : {first, second, third})
        EXPECT_NE(nullptr, table.find(key)) << key;
    // An absent key with home 15 is decided at the empty bucket 2.
    EXPECT_EQ(nullptr, table.find(homeKey(15, 4)));
    // The insertion takes the same empty bucket at which the failed lookup stopped.
    ASSERT_TRUE(insert(table, homeKey(15, 4)));
    EXPECT_EQ(homeKey(15, 4), bucketAt(table, 2));
}

// The size check comes before the insertion and asks whether the count is already above the
// threshold. With a threshold of 22937, insertion number 22938 still sees 22937 entries and does
// not double, so the table ends up one entry above it.
TEST(SequentialHashTableTest, DoublesOnlyOnInsertionAboveTheThreshold) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(32768));
    for (uint64_t number = 0; number < 22938; ++number)
        ASSERT_TRUE(insert(table, spreadKey(number)));
    EXPECT_EQ(32768u, table.getBucketCount());
    EXPECT_EQ(22938u, table.getElementCount());
    // Lookups never change the table, however full it is.
    const uint8_t* const buckets = table.getBuckets();
    for (uint64_t number = 0; number < 22938; ++number)
        ASSERT_NE(nullptr, table.find(spreadKey(number)));
    // The table is above its threshold here, yet even a failed lookup must leave the array where
    // it is, so bucket pointers stay valid across lookups.
    EXPECT_EQ(nullptr, table.find(spreadKey(30000)));
    EXPECT_EQ(32768u, table.getBucketCount());
    EXPECT_EQ(buckets, table.getBuckets());
    // The next insertion, even of a present key, doubles first.
    EXPECT_FALSE(insert(table, spreadKey(7)));
    // The size check runs before the key is looked for, so the table doubles although nothing is
    // added. Bucket pointers taken before any call to findOrInsert may therefore be stale after
    // it.
    EXPECT_EQ(65536u, table.getBucketCount());
    EXPECT_EQ(65535u, table.getBucketMask());
    // 65536 x 0.7 = 45875.2, truncated.
    EXPECT_EQ(45875u, table.getMaximumElementCount());
    EXPECT_EQ(22938u, table.getElementCount());
    // Only the new array is charged once the entries have moved; the old one has been given back.
    EXPECT_EQ(65536u * 8, memoryManager.getUsedBytes());
    for (uint64_t number = 0; number < 22938; ++number)
        ASSERT_NE(nullptr, table.find(spreadKey(number))) << number;
}

// Checks exact positions after a doubling. With 16 buckets the threshold is 11, so twelve keys
// fit, and the thirteenth insertion sees 12 entries and doubles to 32 buckets first.
TEST(SequentialHashTableTest, DoublingPlacesEveryEntryByItsHash) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(16));
    // Homes 15 and 31 collide in 16 buckets and part in 32.
    std::vector<uint64_t> keys;
    for (uint64_t number = 1; number <= 6; ++number)
        keys.push_back(homeKey(number % 2 == 0 ? 15 : 31, number));
    // These six keys sit at their own homes 7 to 12, clear of the cluster that runs from bucket 15
    // round to bucket 4. They bring the count to twelve, one above the threshold.
    for (uint64_t number = 7; number <= 12; ++number)
        keys.push_back(homeKey(number, number));
    for (const uint64_t key : keys)
        ASSERT_TRUE(insert(table, key));
    EXPECT_EQ(16u, table.getBucketCount());
    ASSERT_TRUE(insert(table, homeKey(3, 13)));
    keys.push_back(homeKey(3, 13));
    EXPECT_EQ(32u, table.getBucketCount());
    EXPECT_EQ(22u, table.getMaximumElementCount());
    EXPECT_EQ(13u, table.getElementCount());
    for (const uint64_t key : keys)
        EXPECT_NE(nullptr, table.find(key)) << std::hex << key;
    // Old buckets move in index order: 3 and 5 (old buckets 1 and 3) come
    // before 1 (old bucket 15), which wraps past 31 and 0 to bucket 1.
    EXPECT_EQ(homeKey(31, 3), bucketAt(table, 31));
    EXPECT_EQ(homeKey(31, 5), bucketAt(table, 0));
    EXPECT_EQ(homeKey(31, 1), bucketAt(table, 1));
    // Key 2 was in old bucket 0, so it moves first and gets its home. Keys 4 and 6 come from old
    // buckets 2 and 4 and find 15 taken, which puts them in 16 and 17.
    EXPECT_EQ(homeKey(15, 2), bucketAt(table, 15));
    EXPECT_EQ(homeKey(15, 4), bucketAt(table, 16));
    EXPECT_EQ(homeKey(15, 6), bucketAt(table, 17));
}

// When the larger array cannot be had, the table carries on with the old one past its threshold
// until each bucket is used, and only then reports a shortage.
TEST(SequentialHashTableTest, FailedDoublingIsStickyAndTheTableFillsUp) {
    // Room for 16 buckets of 8 bytes, not for 32.
    MemoryManager memoryManager(16 * 8 + 100);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(16));
    // 7 and 16 have no common factor, so number * 7 % 16 gives each home from 0 to 15 once and the
    // keys fill the table without collisions. The thirteenth insertion sees 12 entries against a
    // threshold of 11, tries to double and sets the flag.
    for (uint64_t number = 0; number < 16; ++number)
        ASSERT_TRUE(insert(table, homeKey(number * 7 % 16, number + 1))) << number;
    EXPECT_TRUE(table.isResizeFailed());
    EXPECT_EQ(16u, table.getBucketCount());
    EXPECT_EQ(16u, table.getElementCount());
    // The failed attempt must not leave part of the 256 bytes it asked for on the account.
    EXPECT_EQ(16u * 8, memoryManager.getUsedBytes());
    EXPECT_EQ("Memory exhausted. / The hash table for test keys is full.", shortageOf([&] { insert(table, homeKey(4, 99)); }));
    EXPECT_EQ(16u, table.getElementCount());
    // No bucket is empty now, so a lookup of an absent key cannot end at one. It has to end after
    // a full round of the array.
    EXPECT_EQ(nullptr, table.find(homeKey(4, 99)));
    for (uint64_t number = 0; number < 16; ++number)
        EXPECT_NE(nullptr, table.find(homeKey(number * 7 % 16, number + 1)));
    // The key is present, so findOrInsert finds it and succeeds even in a full table. Only a new
    // key causes the shortage.
    EXPECT_FALSE(insert(table, homeKey(0, 1)));
    // Initialising keeps the flag.
    ASSERT_TRUE(table.initialize(16));
    EXPECT_TRUE(table.isResizeFailed());
}

// An insertion whose callback throws must have no effect, even if the callback had already written
// to the bucket.
TEST(SequentialHashTableTest, FailingEntryLeavesTheBucketEmpty) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(16));
    const uint64_t key = homeKey(3, 1);
    EXPECT_EQ("The data pool is full.", messageOf([&] {
        table.findOrInsert(key, [&](uint8_t* bucket) {
            // Writing before throwing is the harder case: the bucket is no longer empty when the
            // exception leaves the callback. If it stayed that way, find would report a key that
            // the element count does not include.
            SequentialU64Policy::write(bucket, key);
            THROW_RDF_STORE_EXCEPTION("The data pool is full.");
        });
    }));
    EXPECT_EQ(0u, table.getElementCount());
    EXPECT_EQ(0u, bucketAt(table, 3));
    EXPECT_EQ(nullptr, table.find(key));
    // The same key can be inserted afterwards and counts as new, so the failure left no trace that
    // blocks a retry.
    EXPECT_TRUE(insert(table, key));
    EXPECT_EQ(1u, table.getElementCount());
}

// A lookup ends at the first empty bucket, so simply emptying a bucket inside a cluster would hide
// the entries behind it. After each removal every key is looked up again, to catch an entry lost
// at that very step.
TEST(SequentialHashTableTest, RemovingKeepsEveryOtherEntryReachable) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(64));
    // Long, wrapping clusters: homes among 60..63 and 0..2.
    std::vector<uint64_t> keys;
    // Forty keys stay below the threshold of 44 for 64 buckets, so no doubling rearranges the
    // entries during the test.
    for (uint64_t number = 1; number <= 40; ++number)
        keys.push_back(homeKey((60 + number * 5) % 67 % 64, number));
    for (const uint64_t key : keys)
        ASSERT_TRUE(insert(table, key));
    std::set<uint64_t> present(keys.begin(), keys.end());
    // Every third key goes: indexes 0, 3 and so on to 39, which makes 14 removals and leaves 26
    // entries.
    for (size_t index = 0; index < keys.size(); index += 3) {
        // The bucket is looked up afresh in each round, because a pointer from before a removal
        // need not point to the same entry after it.
        uint8_t* bucket = table.find(keys[index]);
        ASSERT_NE(nullptr, bucket);
        table.removeBucket(bucket);
        present.erase(keys[index]);
        for (const uint64_t key : keys)
            ASSERT_EQ(present.count(key) != 0, table.find(key) != nullptr) << "after removing " << index << ", key " << std::hex << key;
    }
    EXPECT_EQ(present.size(), table.getElementCount());
}

// Removal by a predicate, as an owner gives back what a failed operation
// added: in place in a small table (full, or with clusters that wrap), in
// a smaller array where a table that doubled now holds few entries.
TEST(SequentialHashTableTest, RemovingEntriesByAPredicateKeepsTheRestAndShrinksTheArray) {
    struct Case {
        const char* name;
        uint64_t budget;            // room for the array; 0: plenty
        uint64_t bucketCount;
        uint64_t numberOfKeys;
        uint64_t bucketCountAfter;
    };
    // With 60000 keys the third table doubles twice, to 65536 buckets when it holds 22938 entries
    // and to 131072 when it holds 45876. Going back to 32768 buckets therefore means a move to an
    // array a quarter of the size.
    const Case cases[] = {
        { "a full table", 16 * 8 + 100, 16, 16, 16 },
        { "wrapping clusters", 0, 64, 40, 64 },
        { "a table that doubled", 0, 32768, 60000, 32768 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MemoryManager memoryManager(testCase.budget == 0 ? LARGE_BUDGET : testCase.budget);
        U64Table table(memoryManager);
        ASSERT_TRUE(table.initialize(testCase.bucketCount));
        std::vector<uint64_t> keys;
        // The small cases step the home by 5, which has no common factor with 16 or 64, so the
        // homes run over the whole array. The large case needs only many distinct keys.
        for (uint64_t number = 1; number <= testCase.numberOfKeys; ++number)
            keys.push_back(testCase.numberOfKeys <= 64 ? homeKey((testCase.bucketCount - 4 + number * 5) % testCase.bucketCount, number) : spreadKey(number));
        for (const uint64_t key : keys)
            ASSERT_TRUE(insert(table, key));
        // Every key but a few goes where a table doubled.
        const auto discarded = [&](uint64_t key) { return testCase.numberOfKeys <= 64 ? (key & 1) != 0 : (key & 0xFFFFFFFFu) % 1000 != 0; };
        // The predicate returns true for entries that are to go. Its first argument is not needed
        // here, as the key can be read from the bucket.
        table.removeEntries([&](uint64_t, const uint8_t* bucket) { return discarded(readBucketU64(bucket)); });
        uint64_t kept = 0;
        for (const uint64_t key : keys) {
            EXPECT_EQ(!discarded(key), table.find(key) != nullptr) << std::hex << key;
            kept += discarded(key) ? 0 : 1;
        }
        EXPECT_EQ(kept, table.getElementCount());
        EXPECT_EQ(testCase.bucketCountAfter, table.getBucketCount());
        // The charge must match the final array exactly, so an array given up on the way has been
        // returned.
        EXPECT_EQ(testCase.bucketCountAfter * 8, memoryManager.getUsedBytes());
        // In the full table the flag was set by the thirteenth insertion, when doubling failed. It
        // is clear here because removeEntries resets it, whereas initialize keeps it.
        EXPECT_FALSE(table.isResizeFailed());
    }
}

// Fixes the format byte by byte, so that a change in field order, width or padding shows up here.
TEST(SequentialHashTableTest, SavedSectionIsByteExact) {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(4));
    ASSERT_TRUE(insert(table, homeKey(1, 5)));
    // Home 7 falls on bucket 3 of 4, since 7 & 3 = 3. The expected array is therefore empty, key,
    // empty, key.
    ASSERT_TRUE(insert(table, homeKey(7, 9)));
    std::vector<uint8_t> expected;
    appendString(expected, "SequentialHashTable");
    appendU64(expected, 4);        // buckets
    appendU64(expected, 2);        // used buckets
    appendU64(expected, 2);        // trunc(4 x 0.7)
    expected.push_back(0);         // resize-failed flag
    // The region counts bytes, not buckets: 4 buckets of 8 bytes make 32. It follows the one-byte
    // flag directly, without padding.
    appendU64(expected, 32);       // region: maximum items, begin, end
    appendU64(expected, 0);
    appendU64(expected, 32);
    appendU64(expected, 0);
    appendU64(expected, homeKey(1, 5));
    appendU64(expected, 0);
    appendU64(expected, homeKey(7, 9));
    EXPECT_EQ(expected, sectionOf(table));
}

TEST(SequentialHashTableTest, ReloadedTableKeepsItsEntriesAndFields) {
    MemoryManager memoryManager(LARGE_BUDGET);
    // The pool is declared outside the inner block because the saved buckets hold only offsets.
    // The loaded table can compare texts only against the same pool.
    StringPool pool;
    std::vector<std::string> texts;
    for (int number = 0; number < 300; ++number)
        texts.push_back("text " + std::to_string(number));
    std::vector<uint8_t> section;
    std::vector<uint64_t> offsets;
    {
        StringTable table(memoryManager, pool);
        ASSERT_TRUE(table.initialize(256));
        for (const std::string& text : texts)
            offsets.push_back(intern(table, pool, text));
        // 256 buckets have a threshold of 179, so the insertion after the 180th entry doubles the
        // table. The saved size is thus one reached by growth, not the one passed to initialize.
        ASSERT_EQ(512u, table.getBucketCount());
        ByteOutputStream output;
        table.save(output);
        section = output.m_bytes;
    }
    StringTable loaded(memoryManager, pool);
    ByteInputStream input(section);
    loaded.load(input);
    // The load must consume exactly its own section, since whatever follows in the stream would
    // otherwise be read from the wrong place.
    EXPECT_EQ(section.size(), input.getPosition());
    EXPECT_EQ(512u, loaded.getBucketCount());
    EXPECT_EQ(511u, loaded.getBucketMask());
    EXPECT_EQ(300u, loaded.getElementCount());
    // 512 x 0.7 = 358.4, truncated.
    EXPECT_EQ(358u, loaded.getMaximumElementCount());
    EXPECT_FALSE(loaded.isResizeFailed());
    // A bucket of the string policy takes 6 bytes, so the end lies 3072 bytes after the start.
    EXPECT_EQ(loaded.getBuckets() + 512 * 6, loaded.getBucketsEnd());
    for (size_t index = 0; index < texts.size(); ++index) {
        const uint8_t* bucket = loaded.find(std::string_view(texts[index]));
        ASSERT_NE(nullptr, bucket);
        EXPECT_EQ(offsets[index], SequentialStringPoolPolicy::getOffset(bucket));
    }
    // Interning a known text in the loaded table returns its old offset and adds nothing.
    EXPECT_EQ(offsets[9], intern(loaded, pool, texts[9]));
    EXPECT_EQ(300u, loaded.getElementCount());
}

TEST(SequentialHashTableTest, ReloadedTableKeepsTheResizeFailedFlag) {
    MemoryManager smallBudget(16 * 8 + 100);
    U64Table table(smallBudget);
    ASSERT_TRUE(table.initialize(16));
    // Thirteen insertions are just enough: the last one sees 12 entries above the threshold of 11,
    // and its failed doubling sets the flag.
    for (uint64_t number = 0; number < 13; ++number)
        ASSERT_TRUE(insert(table, homeKey(number, number + 1)));
    ASSERT_TRUE(table.isResizeFailed());
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table loaded(memoryManager);
    ByteInputStream input(sectionOf(table));
    loaded.load(input);
    EXPECT_TRUE(loaded.isResizeFailed());
    EXPECT_EQ(16u, loaded.getBucketCount());
    EXPECT_EQ(13u, loaded.getElementCount());
    EXPECT_TRUE(insert(loaded, homeKey(13, 14)));
    // The table holds 13 entries when this insertion starts, and the new budget has plenty of room
    // for 32 buckets. It stays at 16 because the loaded flag stops further attempts to double.
    EXPECT_EQ(16u, loaded.getBucketCount());
}

// A valid section of 16 buckets holding 3 entries, and its field positions.
std::vector<uint8_t> validSection() {
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    EXPECT_TRUE(table.initialize(16));
    for (uint64_t number = 1; number <= 3; ++number)
        EXPECT_TRUE(insert(table, homeKey(number, number)));
    return sectionOf(table);
}

// The tag is an eight-byte length followed by the 19 characters of "SequentialHashTable". The
// other positions count on from there, so a change to the tag or a field width has to be carried
// through here.
const size_t TAG_END = 8 + 19;
const size_t BUCKET_COUNT_AT = TAG_END;
const size_t USED_AT = TAG_END + 8;
const size_t THRESHOLD_AT = TAG_END + 16;
const size_t FLAG_AT = TAG_END + 24;
// Three eight-byte fields and the one-byte flag come before the region. Its maximum, begin and end
// then lie at offsets 0, 8 and 16 from here.
const size_t REGION_AT = TAG_END + 25;

// Each case spoils one aspect of a valid section of 16 buckets, whose threshold is 11 and whose
// array takes 128 bytes. A refused load must report the right message and leave an empty table
// that still works.
TEST(SequentialHashTableTest, RefusesDamagedOrForeignSections) {
    const std::string INVALID = "Invalid input file: cannot load SequentialHashTable.";
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    } cases[] = {
        {"a parallel table's tag", [](std::vector<uint8_t>& bytes) {
            std::vector<uint8_t> foreign;
            appendString(foreign, "ParallelHashTable");
            // The whole tag is replaced, length included, because the other name has 17 characters
            // instead of 19. A table of the other family gets a message of its own rather than the
            // general one.
            bytes.erase(bytes.begin(), bytes.begin() + TAG_END);
            bytes.insert(bytes.begin(), foreign.begin(), foreign.end());
        }, getOtherFamilySectionMessage(false)},
        {"a tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[8] = 's'; }, INVALID},
        {"no buckets", [](std::vector<uint8_t>& bytes) { putU64(bytes, BUCKET_COUNT_AT, 0); }, INVALID},
        {"a bucket count that is no power of two", [](std::vector<uint8_t>& bytes) { putU64(bytes, BUCKET_COUNT_AT, 12); }, INVALID},
        {"a bucket count whose array cannot exist", [](std::vector<uint8_t>& bytes) { putU64(bytes, BUCKET_COUNT_AT, static_cast<uint64_t>(1) << 62); }, INVALID},
        {"more buckets than the array holds", [](std::vector<uint8_t>& bytes) {
            putU64(bytes, BUCKET_COUNT_AT, 32);
            // 22 is the correct threshold for 32 buckets. With it adjusted, the threshold no
            // longer gives the section away, and the load has to notice that 128 bytes cannot hold
            // 32 buckets.
            putU64(bytes, THRESHOLD_AT, 22);
        }, INVALID},
        {"more used buckets than buckets", [](std::vector<uint8_t>& bytes) { putU64(bytes, USED_AT, 17); }, INVALID},
        {"a used count that misses an entry", [](std::vector<uint8_t>& bytes) { putU64(bytes, USED_AT, 2); }, INVALID},
        {"a threshold that is not the load factor's", [](std::vector<uint8_t>& bytes) { putU64(bytes, THRESHOLD_AT, 16); }, INVALID},
        {"a flag that is neither 0 nor 1", [](std::vector<uint8_t>& bytes) { bytes[FLAG_AT] = 2; }, INVALID},
        {"a region reserving more than the array", [](std::vector<uint8_t>& bytes) { putU64(bytes, REGION_AT, 256); }, INVALID},
        {"a region that does not start at 0", [](std::vector<uint8_t>& bytes) { putU64(bytes, REGION_AT + 8, 8); }, INVALID},
        {"a region shorter than the array", [](std::vector<uint8_t>& bytes) { putU64(bytes, REGION_AT + 16, 120); }, INVALID},
        {"a begin after the end", [](std::vector<uint8_t>& bytes) { putU64(bytes, REGION_AT + 8, 200); }, INVALID},
        {"a cut-off array", [](std::vector<uint8_t>& bytes) { bytes.resize(bytes.size() - 1); }, "Premature end of file."},
        {"a cut-off header", [](std::vector<uint8_t>& bytes) { bytes.resize(USED_AT + 3); }, "Premature end of file."},
    };
    for (const auto& testCase : cases) {
        std::vector<uint8_t> bytes = validSection();
        testCase.damage(bytes);
        MemoryManager memoryManager(LARGE_BUDGET);
        U64Table table(memoryManager);
        // The table starts with a size and an entry of its own, so the checks after the load can
        // tell what survives: the size does, the entry does not.
        ASSERT_TRUE(table.initialize(64));
        ASSERT_TRUE(insert(table, homeKey(5, 5)));
        ByteInputStream input(bytes);
        EXPECT_EQ(testCase.message, messageOf([&] { table.load(input); })) << testCase.name;
        // Empty and usable again, with the size it had.
        EXPECT_EQ(64u, table.getBucketCount()) << testCase.name;
        EXPECT_EQ(0u, table.getElementCount()) << testCase.name;
        EXPECT_FALSE(table.isResizeFailed()) << testCase.name;
        EXPECT_EQ(nullptr, table.find(homeKey(5, 5))) << testCase.name;
        EXPECT_TRUE(insert(table, homeKey(1, 1))) << testCase.name;
        EXPECT_NE(nullptr, table.find(homeKey(1, 1))) << testCase.name;
        // The charge is for the 64 buckets alone, so nothing read from the damaged section is
        // still held.
        EXPECT_EQ(64u * 8, memoryManager.getUsedBytes()) << testCase.name;
    }
}

// A table without an earlier size has none to return to after a failed load, so it falls back to
// the minimum bucket count and accepts insertions without a call to initialize.
TEST(SequentialHashTableTest, FailedLoadOfANeverInitialisedTableLeavesItUsable) {
    std::vector<uint8_t> bytes = validSection();
    putU64(bytes, BUCKET_COUNT_AT, 12);
    MemoryManager memoryManager(LARGE_BUDGET);
    U64Table table(memoryManager);
    ByteInputStream input(bytes);
    EXPECT_EQ("Invalid input file: cannot load SequentialHashTable.", messageOf([&] { table.load(input); }));
    EXPECT_EQ(HASH_TABLE_MINIMUM_BUCKET_COUNT, table.getBucketCount());
    EXPECT_TRUE(insert(table, homeKey(1, 1)));
}

// The section itself is valid, but its array takes 1024 x 8 = 8192 bytes and the budget is 228.
// This is reported as a shortage of memory, not as an invalid file, and the table returns to its
// 16 buckets.
TEST(SequentialHashTableTest, LoadBeyondTheBudgetFailsAndLeavesTheTableUsable) {
    MemoryManager bigBudget(LARGE_BUDGET);
    U64Table big(bigBudget);
    ASSERT_TRUE(big.initialize(1024));
    ASSERT_TRUE(insert(big, homeKey(1, 1)));
    MemoryManager memoryManager(16 * 8 + 100);
    U64Table table(memoryManager);
    ASSERT_TRUE(table.initialize(16));
    ByteInputStream input(sectionOf(big));
    EXPECT_EQ("Memory exhausted. / Not enough memory to load the memory region.", shortageOf([&] { table.load(input); }));
    EXPECT_EQ(16u, table.getBucketCount());
    EXPECT_EQ(16u * 8, memoryManager.getUsedBytes());
    EXPECT_TRUE(insert(table, homeKey(1, 1)));
}

// ---- Tags

// Keys kept out of line, as the triple records are: a bucket holds the
// key's number in the store (from 1), and every test of a bucket is
// counted. The hash is the key itself, so a key's top byte is its tag and
// its low bits its home.
struct TaggedKeyStore {
    std::vector<uint64_t> m_keys;
    // Mutable because the table reaches the store through a const policy, whose isMatch and
    // prefetchBucketContents still have to record their calls.
    mutable uint64_t m_tests = 0;
    mutable std::vector<uint64_t> m_prefetched;     // key numbers, in order of the hints
};

// Policy whose buckets hold only a number that refers to the store. Hashing or comparing a bucket
// means following that reference, which is the cost that tags are meant to avoid and the reason
// for counting tests. The policy keeps a plain pointer, so the store must outlive the table.
struct TaggedPolicy {
    static constexpr size_t BUCKET_SIZE = 8;
    static constexpr bool HAS_TAGS = true;
    const TaggedKeyStore* m_store;
    explicit TaggedPolicy(const TaggedKeyStore& store) : m_store(&store) {
    }
    static bool isEmpty(const uint8_t* bucket) { return readBucketU64(bucket) == 0; }
    // Bucket number n refers to index n - 1. For an empty bucket 0 - 1 wraps to the largest value,
    // so at() would throw instead of reading a wrong key.
    uint64_t getBucketHashCode(const uint8_t* bucket) const { return m_store->m_keys.at(readBucketU64(bucket) - 1); }
    static uint64_t getHashCode(uint64_t key) { return key; }
    bool isMatch(const uint8_t* bucket, uint64_t key) const {
        ++m_store->m_tests;
        return m_store->m_keys.at(readBucketU64(bucket) - 1) == key;
    }
    static const char* getTableFullMessage() { return "The hash table for test keys is full."; }
    void prefetchBucketContents(const uint8_t* bucket) const noexcept { m_store->m_prefetched.push_back(readBucketU64(bucket)); }
};

using TaggedTable = SequentialHashTable<TaggedPolicy>;

// Owns the key store that the tables of one test share. GoogleTest builds a new fixture for each
// test, so key numbers start from 1 each time.
class TaggedHashTableTest : public ::testing::Test {

protected:

    bool insert(TaggedTable& table, uint64_t key) {
        return table.findOrInsert(key, [&](uint8_t* bucket) {
            // The key goes in first, so the new size is its number. The first key gets 1, and 0
            // stays reserved for empty buckets.
            m_store.m_keys.push_back(key);
            const uint64_t number = m_store.m_keys.size();
            std::memcpy(bucket, &number, sizeof(number));
        }).inserted;
    }

    // The buckets tested by a lookup of the key.
    uint64_t testsToFind(const TaggedTable& table, uint64_t key, bool& found) {
        const uint64_t before = m_store.m_tests;
        found = table.find(key) != nullptr;
        return m_store.m_tests - before;
    }

    // A key with the tag byte and the home bucket.
    static uint64_t taggedKey(uint64_t tag, uint64_t home) { return (tag << 56) | home; }

    // One cluster of twenty keys at home 5 of a table of 64 buckets, with
    // the tags 1 to 20.
    void insertCluster(TaggedTable& table) {
        ASSERT_TRUE(table.initialize(64));
        // 64 * tag leaves the low six bits alone, so all twenty keys have home 5 and fill buckets
        // 5 to 24 in tag order. Twenty entries stay under the threshold of 44, so the table does
        // not double.
        for (uint64_t tag = 1; tag <= 20; ++tag)
            ASSERT_TRUE(insert(table, taggedKey(tag, 5 + 64 * tag)));
    }

    // Keys are only ever added: removing a bucket leaves its key in the store, so numbers are not
    // used again.
    TaggedKeyStore m_store;

};

TEST_F(TaggedHashTableTest, AProbeTestsOnlyBucketsWhoseTagMatches) {
    MemoryManager memoryManager(LARGE_BUDGET);
    TaggedTable table(memoryManager, m_store);
    // The cluster at home 5, all tags different but two.
    ASSERT_NO_FATAL_FAILURE(insertCluster(table));
    // Joins the end of the cluster at bucket 25 and shares tag 7 with the key in bucket 11.
    ASSERT_TRUE(insert(table, taggedKey(7, 5 + 64 * 99)));
    bool found = false;
    // The probe passes buckets 5 to 23 on their tags alone and compares only the key in bucket 24.
    EXPECT_EQ(1u, testsToFind(table, taggedKey(20, 5 + 64 * 20), found));
    EXPECT_TRUE(found);
    // The same tag as a stored key: that one is tested too.
    EXPECT_EQ(2u, testsToFind(table, taggedKey(7, 5 + 64 * 99), found));
    EXPECT_TRUE(found);
    // No stored key has tag 33, so the probe runs to the empty bucket after the cluster without a
    // single comparison.
    EXPECT_EQ(0u, testsToFind(table, taggedKey(33, 5), found));
    EXPECT_FALSE(found);
    // An insertion passes over the cluster without testing it.
    const uint64_t before = m_store.m_tests;
    ASSERT_TRUE(insert(table, taggedKey(40, 5)));
    EXPECT_EQ(before, m_store.m_tests);
}

// With contents requested, a hint walks a limited number of buckets from the key's home and names
// the first whose tag matches. It goes by the tag, not the key, so it may name another key's
// record. That is harmless, since a hint does not decide a lookup.
TEST_F(TaggedHashTableTest, AHintForContentsNamesTheFirstBucketFromHomeWhoseTagMatches) {
    MemoryManager memoryManager(LARGE_BUDGET);
    TaggedTable table(memoryManager, m_store);
    ASSERT_NO_FATAL_FAILURE(insertCluster(table));
    // Cleared so that only the hints given below are compared.
    m_store.m_prefetched.clear();
    // The fourth key of the cluster at home 5; a key of another home in it.
    table.prefetch(taggedKey(4, 5 + 64 * 4), true);
    // The cluster was inserted in tag order into an empty store, so the key with tag 4 is also
    // number 4.
    EXPECT_EQ((std::vector<uint64_t>{ 4 }), m_store.m_prefetched);
    table.prefetch(taggedKey(6, 5 + 64 * 6), true);
    EXPECT_EQ((std::vector<uint64_t>{ 4, 6 }), m_store.m_prefetched);
    // Beyond the buckets a hint looks at, an absent tag, an empty home, and
    // a hint for the bucket alone: nothing is named.
    table.prefetch(taggedKey(TaggedTable::PREFETCH_PROBE_LIMIT + 1, 5), true);
    table.prefetch(taggedKey(33, 5), true);
    // Tag 4 does exist in the table, but home 40 is empty and the walk ends there.
    table.prefetch(taggedKey(4, 40), true);
    table.prefetch(taggedKey(4, 5 + 64 * 4), false);
    EXPECT_EQ((std::vector<uint64_t>{ 4, 6 }), m_store.m_prefetched);
    // Hints change nothing.
    bool found = false;
    EXPECT_EQ(1u, testsToFind(table, taggedKey(4, 5 + 64 * 4), found));
    EXPECT_TRUE(found);
    EXPECT_EQ(20u, table.getElementCount());
}

// A tag must move with its bucket. One left behind would make lookups miss a present key, or
// compare keys needlessly.
TEST_F(TaggedHashTableTest, TagsFollowTheirEntriesThroughDoublingAndRemoval) {
    MemoryManager memoryManager(LARGE_BUDGET);
    TaggedTable table(memoryManager, m_store);
    ASSERT_TRUE(table.initialize(32));
    std::set<uint64_t> present;
    for (uint64_t number = 1; number <= 300; ++number) {
        // Multiplying by an odd number modulo 2^64 never maps two values to one, so distinct keys
        // stay distinct.
        const uint64_t key = spreadKey(number) * 0x100000001B3ULL;
        ASSERT_TRUE(insert(table, key));
        present.insert(key);
    }
    // The table passes through several doublings: 300 entries exceed the threshold of 179 for 256
    // buckets, so it ends at 512.
    EXPECT_GT(table.getBucketCount(), 32u);
    std::vector<uint64_t> keys(present.begin(), present.end());
    // The keys come from a sorted set, so the 75 removals follow key order rather than insertion
    // order.
    for (size_t index = 0; index < keys.size(); index += 4) {
        table.removeBucket(table.find(keys[index]));
        present.erase(keys[index]);
    }
    uint64_t tests = 0;
    for (const uint64_t key : keys) {
        bool found = false;
        tests += testsToFind(table, key, found);
        ASSERT_EQ(present.count(key) != 0, found) << std::hex << key;
    }
    // About one test per key found, none for most keys that are gone.
    EXPECT_LE(tests, present.size() + keys.size() / 8);
}

// Tags only save work. A table that lacks them has to give the same answers by comparing every
// bucket on the way.
TEST_F(TaggedHashTableTest, WithoutKnownTagsEveryBucketIsTested) {
    MemoryManager memoryManager(LARGE_BUDGET);
    TaggedTable table(memoryManager, m_store);
    ASSERT_TRUE(table.initialize(64));
    for (uint64_t tag = 1; tag <= 10; ++tag)
        ASSERT_TRUE(insert(table, taggedKey(tag, 3 + 64 * tag)));
    // A loaded table has the saved buckets and no tags.
    ByteOutputStream output;
    table.save(output);
    TaggedTable loaded(memoryManager, m_store);
    ByteInputStream input(output.m_bytes);
    loaded.load(input);
    bool found = false;
    // The key is the tenth in its cluster, so all ten buckets from home 3 are compared. With tags
    // it would have been one.
    EXPECT_EQ(10u, testsToFind(loaded, taggedKey(10, 3 + 640), found));
    EXPECT_TRUE(found);
    // A budget that has room for the buckets only: no tags, same answers.
    MemoryManager bucketsOnly(64 * 8);
    TaggedTable starved(bucketsOnly, m_store);
    ASSERT_TRUE(starved.initialize(64));
    for (uint64_t tag = 11; tag <= 15; ++tag)
        ASSERT_TRUE(insert(starved, taggedKey(tag, 3 + 64 * tag)));
    EXPECT_EQ(5u, testsToFind(starved, taggedKey(15, 3 + 64 * 15), found));
    EXPECT_TRUE(found);
    // The absent key is compared with all five entries before the empty bucket 8 ends the probe.
    // With tags this would take no comparison.
    EXPECT_EQ(5u, testsToFind(starved, taggedKey(16, 3), found));
    EXPECT_FALSE(found);
}

} // namespace
