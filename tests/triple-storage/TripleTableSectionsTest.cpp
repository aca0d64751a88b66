/*
 * Checks that a triple table survives being saved and loaded, in a formatted form that keeps its
 * internal structure and an unformatted form that keeps plain records. The fixture saves from one
 * table and loads into a second, then compares dumps, lists, queues and statuses or the text of
 * the exception raised. Tests of bad input save a good section, locate fields through a parsed
 * layout, patch or cut the bytes and expect the message of the part concerned. The later tests
 * bypass the fixture and call the record loader directly, with a table that locks its additions
 * and notes the threads they came from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "TripleStorageTestSupport.h"
#include "tests/support/TextComparison.h"

namespace {

constexpr uint64_t BUDGET = 1ull << 30;

// Reads the waiting entries without taking them, so the queue is unchanged and can still be
// compared or saved. The range runs from the next slot to take up to, but not including, the next
// slot to fill; when the two are equal the result is empty.
std::vector<TupleIndex> queueContents(const TupleIndexQueue& queue) {
    std::vector<TupleIndex> values;
    for (uint64_t slot = queue.getNextElementToTake(); slot < queue.getNextSlotToFill(); ++slot)
        values.push_back(queue.getValue(slot));
    return values;
}

class TripleTableSectionsTest : public ::testing::Test {
protected:
    // Both tables draw on the one memory manager, which is declared before them and is therefore
    // constructed first and destroyed last.
    TripleTableSectionsTest() : m_memoryManager(BUDGET), m_table(m_memoryManager), m_loaded(m_memoryManager) {
        m_table.initialize(0, 0);
        m_loaded.initialize(0, 0);
    }

    // A table with groups, several statuses and both queues in use.
    void fill() {
        // Additions here receive tuple indexes 1 to 5 in order, and later tests name tuples by
        // these numbers: 3 is (1,7,8) and 5 is (3,2,1). Reordering the calls would invalidate the
        // expected lists and the damage cases.
        addTriple(m_table, 1, 2, 3, 0x0600);
        addTriple(m_table, 1, 2, 4, 0x0600);
        addTriple(m_table, 1, 7, 8, 0x0400);
        addTriple(m_table, 9, 7, 8, 0x0E00);
        addTriple(m_table, 3, 2, 1, 0x0600);
        // The two scheduled triples are new, so they become tuples 6 and 7 and the first free
        // index ends at 8. The deletion names the existing tuple 5.
        m_table.scheduleForAddition(std::vector<ResourceID>{ 1, 2, 5 }, SPO);
        m_table.scheduleForAddition(std::vector<ResourceID>{ 6, 6, 6 }, SPO);
        m_table.scheduleForDeletion(std::vector<ResourceID>{ 3, 2, 1 }, SPO);
        TupleIndex taken;
        // Taking one entry removes tuple 6 and leaves 7 waiting, so a saved addition queue has a
        // take position that is no longer at its start.
        ASSERT_TRUE(m_table.getTupleIndexesScheduledForAddition().take(taken));
    }

    std::vector<uint8_t> saveFormatted() {
        ByteOutputStream output;
        m_table.saveFormatted(output);
        return output.m_bytes;
    }

    std::vector<uint8_t> saveUnformatted() {
        ByteOutputStream output;
        m_table.saveUnformatted(output);
        return output.m_bytes;
    }

    // An empty result means that the load succeeded. The helper's own text for that outcome is
    // mapped to an empty string, so both load helpers report success alike.
    std::string loadFormatted(const std::vector<uint8_t>& bytes) {
        ByteInputStream input(bytes);
        const std::string message = shortageOf([&]() { m_loaded.loadFormatted(input); });
        return message == "no exception" ? std::string() : message;
    }

    // The limit is exclusive: with a limit of 100, resource ID 100 is already refused. The default
    // is the largest value, for tests in which the dictionary check should not interfere.
    std::string loadUnformatted(const std::vector<uint8_t>& bytes, ResourceID resourceIDLimit = ~ResourceID(0)) {
        ByteInputStream input(bytes);
        return getExceptionMessage([&]() { m_loaded.loadUnformatted(input, 4, LoadedResourceIDs(resourceIDLimit)); });
    }

    MemoryManager m_memoryManager;
    SequentialHeadTripleTable m_table;
    SequentialHeadTripleTable m_loaded;
};

TEST_F(TripleTableSectionsTest, FreshTableWritesEveryFormattedField) {
    const std::vector<uint8_t> bytes = saveFormatted();
    const FormattedTableLayout layout = parseFormattedTableLayout(bytes);
    // The parsed layout must reach exactly the last byte, so a field written but unknown to the
    // parser would show up here.
    EXPECT_EQ(bytes.size(), layout.end);
    // A string is stored as an 8-byte length followed by its characters, hence the text starting
    // at offset + 8.
    auto tagAt = [&bytes](size_t offset) {
        return std::string(reinterpret_cast<const char*>(bytes.data() + offset + 8), static_cast<size_t>(readU64At(bytes, offset)));
    };
    EXPECT_EQ("TripleTable-Formatted", tagAt(layout.tableTag));
    EXPECT_EQ("SequentialTripleList", tagAt(layout.listTag));
    // Index 0 stands for no tuple, so an empty table already has 1 as its first free index.
    EXPECT_EQ(1u, readU64At(bytes, layout.firstFreeTupleIndex));
    EXPECT_EQ("TwoKeysManagerGroupByTwoHead[S.P]", tagAt(layout.managerTags[0]));
    EXPECT_EQ("TwoKeysManagerGroupByOneHead[P.O]", tagAt(layout.managerTags[1]));
    EXPECT_EQ("TwoKeysManagerGroupByTwoHead[O.P]", tagAt(layout.managerTags[2]));
    for (size_t manager = 0; manager < 3; ++manager)
        EXPECT_EQ("SequentialOneKeyIndex1", tagAt(layout.oneKeyIndexTags[manager]));
    EXPECT_EQ("ThreeKeysManager", tagAt(layout.threeKeysTag));
    EXPECT_EQ("LockFreeQueue", tagAt(layout.queueTags[0]));
    EXPECT_EQ("LockFreeQueue", tagAt(layout.queueTags[1]));
    // The (S,P,O) index: tag, 32768 buckets, none used, threshold 22937, flag 0.
    const size_t hashTable = layout.threeKeysTag + 8 + 16;
    EXPECT_EQ("SequentialHashTable", tagAt(hashTable));
    // The tag takes 8 + 19 bytes, and three 8-byte numbers and a one-byte flag follow it. The
    // numbers are therefore at 27, 35 and 43 bytes from the start of the hash table, and the flag
    // at 51.
    EXPECT_EQ(32768u, readU64At(bytes, hashTable + 8 + 19));
    EXPECT_EQ(0u, readU64At(bytes, hashTable + 8 + 19 + 8));
    EXPECT_EQ(22937u, readU64At(bytes, hashTable + 8 + 19 + 16));
    EXPECT_EQ(0u, bytes[hashTable + 8 + 19 + 24]);
    // No record is committed yet, and the section still loads.
    EXPECT_EQ(0u, readU64At(bytes, layout.records - 8));
    EXPECT_EQ("", loadFormatted(bytes));
    EXPECT_SAME_TEXT(dumpTable(m_loaded), dumpTable(m_table));

    // An empty table still writes its tag and a record count of 0, which makes 8 + 23 + 8 = 39
    // bytes.
    std::vector<uint8_t> expected;
    appendString(expected, "TripleTable-Unformatted");
    appendU64(expected, 0);
    EXPECT_EQ(expected, saveUnformatted());
}

TEST_F(TripleTableSectionsTest, FormattedRoundTripRestoresTheTableExactly) {
    fill();
    const std::vector<uint8_t> bytes = saveFormatted();
    ASSERT_EQ("", loadFormatted(bytes));
    EXPECT_SAME_TEXT(dumpTable(m_loaded), dumpTable(m_table));
    EXPECT_EQ(m_table.getFirstFreeTupleIndex(), m_loaded.getFirstFreeTupleIndex());
    for (TupleIndex tupleIndex = 1; tupleIndex < m_table.getFirstFreeTupleIndex(); ++tupleIndex)
        EXPECT_EQ(m_table.getTupleStatus(tupleIndex), m_loaded.getTupleStatus(tupleIndex));
    EXPECT_EQ(queueContents(m_table.getTupleIndexesScheduledForAddition()), queueContents(m_loaded.getTupleIndexesScheduledForAddition()));
    // Tuple 6 was taken in fill() before the save, so it must not come back as pending after the
    // load.
    EXPECT_EQ((std::vector<TupleIndex>{ 7 }), queueContents(m_loaded.getTupleIndexesScheduledForAddition()));
    EXPECT_EQ((std::vector<TupleIndex>{ 5 }), queueContents(m_loaded.getTupleIndexesScheduledForDeletion()));
    // A new group goes to the front of the subject's list, while a new member of an existing group
    // goes right behind the group's first tuple. Tuple 3 opened the (1,7) group in front of 1 and
    // 2, and tuple 6 joined the (1,2) group behind 1, giving 3, 1, 6, 2.
    EXPECT_EQ((std::vector<TupleIndex>{ 3, 1, 6, 2 }), getList(m_loaded, m_loaded.getTwoKeysManager1(), 1));
    // The loaded table goes on as the saved one would.
    EXPECT_EQ(std::make_pair(true, TupleIndex(8)), addTriple(m_loaded, 1, 7, 9, 0x0600));
    // Tuple 8 is (1,7,9), so it lands behind 3 in the (1,7) group. That works only if the load
    // restored the group index as well as the links.
    EXPECT_EQ((std::vector<TupleIndex>{ 3, 8, 1, 6, 2 }), getList(m_loaded, m_loaded.getTwoKeysManager1(), 1));
    // Adding to the loaded table must leave the saved one alone, so saving that again has to give
    // identical bytes.
    EXPECT_EQ(bytes, saveFormatted());
}

TEST_F(TripleTableSectionsTest, UnformattedRoundTripKeepsTriplesAndStatusesWithDenseIndexes) {
    for (ResourceID s = 1; s <= 40; ++s)
        for (ResourceID o = 1; o <= 10; ++o)
            addTriple(m_table, s * 3, s % 4 + 1, o, (s + o) % 3 == 0 ? 0x0600 : 0x0200);
    // The loop uses subjects that are multiples of 3, so subject 1 makes a new triple and the
    // table holds 40 * 10 + 1 = 401.
    addTriple(m_table, 1, 2, 3, 0x0E00);
    const std::vector<uint8_t> bytes = saveUnformatted();
    // The fixed part is the tag's length, its 23 characters and the record count; a record takes
    // 26 bytes. With 401 tuples the size is 39 + 10426 = 10465. The masks (0, 0) count tuples
    // whatever their status.
    EXPECT_EQ(8 + 23 + 8 + 26 * m_table.getTupleCount(0, 0), bytes.size());
    ASSERT_EQ("", loadUnformatted(bytes));
    EXPECT_EQ(m_table.getFirstFreeTupleIndex(), m_loaded.getFirstFreeTupleIndex());
    std::vector<ResourceID> tuple(3);
    for (TupleIndex tupleIndex = 1; tupleIndex < m_table.getFirstFreeTupleIndex(); ++tupleIndex) {
        const TupleStatus status = m_table.getStatusAndTuple(tupleIndex, tuple);
        // The tuple is looked up by its values, because this test does not require a triple to
        // keep its index. Equal first free indexes, checked above, show that the load left no
        // gaps.
        EXPECT_EQ(status, m_loaded.getTupleStatus(m_loaded.getTupleIndex(tuple, SPO)));
    }
    EXPECT_EQ(m_table.getTupleCount(0x8600, 0x8600), m_loaded.getTupleCount(0x8600, 0x8600));
    EXPECT_FALSE(m_loaded.hasScheduledTuples());
}

TEST_F(TripleTableSectionsTest, UnformattedRoundTripOfALargerTableCrossesChunks) {
    const ResourceID subjects = 700;
    for (ResourceID s = 1; s <= subjects; ++s)
        for (ResourceID o = 1; o <= 400; ++o)
            addTriple(m_table, s, o % 7 + 1, o + 10, 0x0600);
    // Guards the purpose of the test: the 700 * 400 = 280000 triples must exceed one chunk, or
    // raising the chunk size would quietly leave the crossing untested.
    ASSERT_GT(m_table.getTupleCount(0, 0), UNFORMATTED_RECORDS_PER_CHUNK);
    ASSERT_EQ("", loadUnformatted(saveUnformatted()));
    // Records are loaded in tuple-index order, so the tables agree exactly.
    EXPECT_SAME_TEXT(dumpTable(m_loaded), dumpTable(m_table));
}

TEST_F(TripleTableSectionsTest, UnformattedDuplicatesCombineTheirStatuses) {
    std::vector<uint8_t> bytes;
    appendString(bytes, "TripleTable-Unformatted");
    appendU64(bytes, 3);
    // The first and third records are the same triple with different status bits, and a different
    // triple stands between them.
    const std::tuple<TupleStatus, ResourceID, ResourceID, ResourceID> records[] = { { 0x8200, 1, 2, 3 }, { 0x8400, 4, 5, 6 }, { 0x8400, 1, 2, 3 } };
    for (const auto& [status, s, p, o] : records) {
        const size_t offset = bytes.size();
        bytes.resize(offset + UNFORMATTED_RECORD_SIZE);
        writeUnformattedRecord(bytes.data() + offset, status, s, p, o);
    }
    ASSERT_EQ("", loadUnformatted(bytes));
    // Three records give two tuples, so the first free index is 3 and not 4. The repeated triple
    // keeps index 1, and its statuses are joined: 0x8200 | 0x8400 = 0x8600.
    EXPECT_EQ(3u, m_loaded.getFirstFreeTupleIndex());
    EXPECT_EQ(0x8600, m_loaded.getTupleStatus(1));
    EXPECT_EQ(0x8400, m_loaded.getTupleStatus(2));
}

TEST_F(TripleTableSectionsTest, UnformattedRecordsAreCheckedBeforeTheyAreAdded) {
    struct Case { ResourceID s, p, o; ResourceID limit; std::string message; };
    // The cases are an undefined value, an ID equal to the exclusive limit, and an ID of 2 to the
    // power 32. The last one has the widest limit, so that the dictionary check passes and the
    // table's own range check is the one that answers.
    const Case cases[] = {
        { 1, 0, 3, 100, "A triple contained undefined values cannot be added to the store." },
        { 1, 2, 100, 100, "Invalid input file: the triple table refers to resource ID 100, which the dictionary does not hold." },
        { 0x100000000ull, 2, 3, ~ResourceID(0), "The resource ID 4294967296 cannot be stored in a data store of type 'seq', which holds resource IDs up to 4294967294 only." },
    };
    for (const Case& c : cases) {
        // The table is emptied per case, so the check of the first free index below reflects this
        // case alone.
        m_loaded.initialize(0, 0);
        std::vector<uint8_t> bytes;
        appendString(bytes, "TripleTable-Unformatted");
        appendU64(bytes, 1);
        bytes.resize(bytes.size() + UNFORMATTED_RECORD_SIZE);
        writeUnformattedRecord(bytes.data() + bytes.size() - UNFORMATTED_RECORD_SIZE, 0x8600, c.s, c.p, c.o);
        EXPECT_EQ(c.message, loadUnformatted(bytes, c.limit));
        EXPECT_EQ(1u, m_loaded.getFirstFreeTupleIndex());
    }
}

TEST_F(TripleTableSectionsTest, UnformattedCountsBeyondTheFileEndWithoutAHugeBuffer) {
    // One record is present, so a count of 2 is short by one. The last count is chosen to
    // overflow: times 26 it is 2^64 + 114, which wraps to 114 in 64 bits, so a size check made on
    // that product would see a small number.
    for (const uint64_t count : { uint64_t(2), uint64_t(1) << 40, ~uint64_t(0) / 26 + 5 }) {
        m_loaded.initialize(0, 0);
        std::vector<uint8_t> bytes;
        appendString(bytes, "TripleTable-Unformatted");
        appendU64(bytes, count);
        bytes.resize(bytes.size() + UNFORMATTED_RECORD_SIZE);
        writeUnformattedRecord(bytes.data() + bytes.size() - UNFORMATTED_RECORD_SIZE, 0x8600, 1, 2, 3);
        EXPECT_EQ("Premature end of file.", loadUnformatted(bytes)) << count;
    }
}

TEST_F(TripleTableSectionsTest, SectionsOfTheOtherFormAreRefused) {
    fill();
    // An unformatted save throws while changes are pending, and fill() leaves some. This call
    // clears them, so the save below yields bytes to load.
    m_table.makeFactsExplicit();
    EXPECT_EQ("Invalid input: cannot load TripleTable.", loadFormatted(saveUnformatted()));
    EXPECT_EQ("Invalid input: cannot load TripleTable.", loadUnformatted(saveFormatted()));
}

TEST_F(TripleTableSectionsTest, UnformattedSaveRefusesPendingChanges) {
    fill();
    // The stream has ample room, so the exception can come from the pending changes and not from a
    // failed write.
    FullOutputStream output(1u << 30);
    EXPECT_EQ("The triple table has tuples scheduled for addition or deletion, which an unformatted file cannot hold; apply them first or save the store in the formatted form.", getExceptionMessage([&]() { m_table.saveUnformatted(output); }));
    // Once the queues are drained, the save goes ahead.
    TupleIndex tupleIndex;
    while (m_table.getTupleIndexesScheduledForAddition().take(tupleIndex)) { }
    while (m_table.getTupleIndexesScheduledForDeletion().take(tupleIndex)) { }
    // Draining the queues drops no tuples: the seven made by fill() are written, 39 + 182 = 221
    // bytes.
    EXPECT_EQ(8u + 23 + 8 + 26 * 7, saveUnformatted().size());
}

TEST_F(TripleTableSectionsTest, WritesThatStopMakingProgressFail) {
    fill();
    m_table.makeFactsExplicit();
    // For the unformatted form the limits fall before the first byte, within the tag (8 bytes of
    // length and 12 characters) and within the first record, which covers bytes 39 to 64.
    for (size_t limit : { size_t(0), size_t(20), size_t(50) }) {
        FullOutputStream unformatted(limit);
        EXPECT_EQ("Cannot progress writing to a file.", getExceptionMessage([&]() { m_table.saveUnformatted(unformatted); }));
        FullOutputStream formatted(limit * 1000);
        EXPECT_EQ("Cannot progress writing to a file.", getExceptionMessage([&]() { m_table.saveFormatted(formatted); }));
    }
}

TEST_F(TripleTableSectionsTest, WrongTagsAreRefusedWithTheirPartsMessages) {
    fill();
    const std::vector<uint8_t> good = saveFormatted();
    const FormattedTableLayout layout = parseFormattedTableLayout(good);
    struct Case { size_t tag; std::string message; };
    // The hash table tag has no layout field of its own, so its offset is counted back from the
    // buckets: 24 bytes of region header, 25 bytes of numbers and flag, and 27 bytes of tag. A
    // one-key index reports a shorter name than the tag it stores.
    const Case cases[] = {
        { layout.tableTag, "Invalid input: cannot load TripleTable." },
        { layout.listTag, "Invalid input file: cannot load SequentialTripleList." },
        { layout.managerTags[0], "Invalid input file: cannot load TwoKeysManagerGroupByTwoHead[S.P]." },
        { layout.managerTags[1], "Invalid input file: cannot load TwoKeysManagerGroupByOneHead[P.O]." },
        { layout.managerTags[2], "Invalid input file: cannot load TwoKeysManagerGroupByTwoHead[O.P]." },
        { layout.oneKeyIndexTags[0], "Invalid input file: cannot load OneKeyIndex." },
        { layout.oneKeyIndexTags[2], "Invalid input file: cannot load OneKeyIndex." },
        { layout.groupBuckets[0] - 24 - 25 - 27, "Invalid input file: cannot load SequentialHashTable." },
        { layout.threeKeysTag, "Invalid input file: cannot load ThreeKeysManager." },
        { layout.queueTags[0], "Invalid input file: cannot load LockFreeQueue." },
        { layout.queueTags[1], "Invalid input file: cannot load LockFreeQueue." },
    };
    for (const Case& c : cases) {
        // The same length, another last letter.
        std::vector<uint8_t> bytes = good;
        // The last character sits at tag + 8 + length - 1. Flipping 0x20 turns 'd' into 'D' and
        // ']' into '}', so the length still matches and the text alone must be caught.
        bytes[c.tag + 8 + static_cast<size_t>(readU64At(bytes, c.tag)) - 1] ^= 0x20;
        EXPECT_EQ(c.message, loadFormatted(bytes)) << c.message;
        // Another length.
        bytes = good;
        // The characters stay as they were and just the stored length drops by one, so the
        // mismatch must be found from the length.
        writeU64At(bytes, c.tag, readU64At(bytes, c.tag) - 1);
        EXPECT_EQ(c.message, loadFormatted(bytes)) << c.message;
    }
    // The S-list manager's tag with the O-list's letters names the tag expected.
    std::vector<uint8_t> bytes = good;
    // Both manager tags have 33 characters, so the copy fits in place and the length field stays
    // correct.
    std::memcpy(bytes.data() + layout.managerTags[0] + 8, "TwoKeysManagerGroupByTwoHead[O.P]", 33);
    EXPECT_EQ("Invalid input file: cannot load TwoKeysManagerGroupByTwoHead[S.P].", loadFormatted(bytes));
}

TEST_F(TripleTableSectionsTest, TruncatedSectionsEndPrematurely) {
    fill();
    const std::vector<uint8_t> good = saveFormatted();
    const FormattedTableLayout layout = parseFormattedTableLayout(good);
    // The cuts range from an empty input, through the middle of lengths, records, entries, buckets
    // and queues, to a section that lacks its last byte.
    const size_t cuts[] = { 0, 5, layout.listTag + 10, layout.records + 40, layout.firstFreeTupleIndex + 3, layout.entries[0] + 7, layout.groupBuckets[0] + 1000, layout.entries[1] + 1, layout.threeKeysBuckets + 6, layout.queuePositions[0] + 9, layout.queueElements[1] + 8, good.size() - 1 };
    for (const size_t cut : cuts)
        EXPECT_EQ("Premature end of file.", loadFormatted(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    m_table.makeFactsExplicit();
    const std::vector<uint8_t> unformatted = saveUnformatted();
    // These cuts fall in the tag's length, in the record count, 4 bytes into the second record (39
    // + 26 + 4 = 69), and one byte before the end.
    for (const size_t cut : { size_t(3), size_t(8 + 23 + 4), size_t(8 + 23 + 8 + 30), unformatted.size() - 1 }) {
        m_loaded.initialize(0, 0);
        EXPECT_EQ("Premature end of file.", loadUnformatted(std::vector<uint8_t>(unformatted.begin(), unformatted.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
}

// Record i at records + 32 i: S 0, P 4, O 8, next S 12, next P 18, next O 24, status 30.
void writeLinkAt(std::vector<uint8_t>& bytes, size_t offset, TupleIndex tupleIndex) {
    // A link takes 6 bytes, which is why the three links of a record are 6 bytes apart.
    writeLink48(bytes.data() + offset, tupleIndex);
}

TEST_F(TripleTableSectionsTest, DamagedCountsLinksAndBucketsAreRefused) {
    fill();
    const std::vector<uint8_t> good = saveFormatted();
    const FormattedTableLayout layout = parseFormattedTableLayout(good);
    const size_t records = layout.records;
    auto record = [records](TupleIndex tupleIndex) { return records + 32 * static_cast<size_t>(tupleIndex); };
    // A resource's entry takes 10 bytes: a 6-byte link to the head of its list, then a 4-byte
    // count of the list's tuples.
    auto entry = [&layout](size_t manager, ResourceID resourceID) { return layout.entries[manager] + 10 * static_cast<size_t>(resourceID); };
    // A bucket of an index that holds the given tuple index.
    auto findBucket = [&good](size_t buckets, TupleIndex tupleIndex) {
        // The scan has no end bound, so callers must pass a tuple index that some bucket holds. In
        // a group index that is the first tuple of a group, such as 1 for (1,2).
        for (size_t offset = buckets; ; offset += 6)
            if (readLink48(good.data() + offset) == tupleIndex)
                return offset;
    };
    const std::string listMessage = "Invalid input file: cannot load SequentialTripleList.";
    const std::string oneKeyMessage = "Invalid input file: cannot load OneKeyIndex.";
    const std::string manager1Message = "Invalid input file: cannot load TwoKeysManagerGroupByTwoHead[S.P].";
    const std::string manager2Message = "Invalid input file: cannot load TwoKeysManagerGroupByOneHead[P.O].";
    const std::string manager3Message = "Invalid input file: cannot load TwoKeysManagerGroupByTwoHead[O.P].";
    const std::string threeKeysMessage = "Invalid input file: cannot load ThreeKeysManager.";
    // The S-list of 1 is 3, 1, 6, 2 (the (1,7) group, then the (1,2) group);
    // the P-list of 2 is 6, 5, 2, 1.
    struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; std::string message; };
    // The first free index is 8, so 8 is the smallest link that must be refused. Subject 1 has
    // four tuples, so a count of 5 is wrong, and ending the list at 6 leaves three. The split case
    // yields 1, 3, 6, 2: right tuples and right count, but tuple 3 interrupts the (1,2) group.
    // Tuple 5 belongs to subject 3, so neither the head nor a link of subject 1 may reach it. The
    // queue case overwrites the second slot, the one still waiting after fill().
    const Case cases[] = {
        { "first free index past the records", [&](std::vector<uint8_t>& b) { writeU64At(b, layout.firstFreeTupleIndex, 1u << 20); }, listMessage },
        { "first free index 0", [&](std::vector<uint8_t>& b) { writeU64At(b, layout.firstFreeTupleIndex, 0); }, listMessage },
        { "record 0 not empty", [&](std::vector<uint8_t>& b) { b[record(0)] = 1; }, listMessage },
        { "subject 0", [&](std::vector<uint8_t>& b) { writeU32(b.data() + record(3), 0); }, listMessage },
        { "subject without an entry", [&](std::vector<uint8_t>& b) { writeU32(b.data() + record(3), 0x7FFFFFFF); }, listMessage },
        { "incomplete tuple", [&](std::vector<uint8_t>& b) { writeU16(b.data() + record(2) + 30, 0x0600); }, listMessage },
        { "link past the first free index", [&](std::vector<uint8_t>& b) { writeLinkAt(b, record(2) + 18, 8); }, listMessage },
        { "head past the first free index", [&](std::vector<uint8_t>& b) { writeLinkAt(b, entry(0, 1), 9); }, oneKeyMessage },
        { "head of another resource", [&](std::vector<uint8_t>& b) { writeLinkAt(b, entry(0, 1), 5); }, oneKeyMessage },
        { "count off by one", [&](std::vector<uint8_t>& b) { writeU32(b.data() + entry(0, 1) + 6, 5); }, manager1Message },
        { "list loops", [&](std::vector<uint8_t>& b) { writeLinkAt(b, record(2) + 12, 3); }, manager1Message },
        { "list cut short", [&](std::vector<uint8_t>& b) { writeLinkAt(b, record(6) + 12, 0); }, manager1Message },
        { "link into another subject's list", [&](std::vector<uint8_t>& b) { writeLinkAt(b, record(2) + 12, 5); }, manager1Message },
        { "group split", [&](std::vector<uint8_t>& b) { writeLinkAt(b, entry(0, 1), 1); writeLinkAt(b, record(1) + 12, 3); writeLinkAt(b, record(3) + 12, 6); }, manager1Message },
        { "group bucket on a member", [&](std::vector<uint8_t>& b) { writeLinkAt(b, findBucket(layout.groupBuckets[0], 1), 6); }, manager1Message },
        { "group bucket past the first free index", [&](std::vector<uint8_t>& b) { writeLinkAt(b, findBucket(layout.groupBuckets[2], 3), 100); }, manager3Message },
        { "P-list loops", [&](std::vector<uint8_t>& b) { writeLinkAt(b, record(1) + 18, 6); }, manager2Message },
        { "triple bucket on another tuple", [&](std::vector<uint8_t>& b) { writeLinkAt(b, findBucket(layout.threeKeysBuckets, 3), 2); }, threeKeysMessage },
        { "triple bucket past the first free index", [&](std::vector<uint8_t>& b) { writeLinkAt(b, findBucket(layout.threeKeysBuckets, 3), 70); }, threeKeysMessage },
        { "hash table count", [&](std::vector<uint8_t>& b) { writeU64At(b, layout.threeKeysBuckets - 24 - 1 - 16, 3); }, "Invalid input file: cannot load SequentialHashTable." },
        { "queue names no tuple", [&](std::vector<uint8_t>& b) { writeU64At(b, layout.queueElements[0] + 8, 8); }, "Invalid input file: cannot load LockFreeQueue." },
        { "region begin after end", [&](std::vector<uint8_t>& b) { writeU64At(b, layout.records - 16, 1u << 30); }, "Invalid input file: cannot load the memory region." },
        { "region end past its reservation", [&](std::vector<uint8_t>& b) { writeU64At(b, layout.entries[1] - 24, 100); }, "Memory exhausted. / Not enough memory to load the memory region." },
    };
    for (const Case& c : cases) {
        // Damage goes into a fresh copy, so one case cannot hide or cause the failure of the next.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_EQ(c.message, loadFormatted(bytes)) << c.what;
        // The table can be emptied and used again.
        m_loaded.initialize(0, 0);
        // A first addition that gets index 1 shows that initialize() removed whatever the failed
        // load had left.
        EXPECT_EQ(1u, addTriple(m_loaded, 1, 2, 3, 0x0600).second) << c.what;
    }
    // The table still holds the triple added in the last round, so this also shows that a
    // formatted load works on a table that is not empty.
    EXPECT_EQ("", loadFormatted(good));
}

// ---- Loading on several threads

// A table whose additions are serialised, standing for a concurrent one.
class LockingTupleTable : public SequentialHeadTripleTable {
public:
    explicit LockingTupleTable(MemoryManager& memoryManager) : SequentialHeadTripleTable(memoryManager) { }
    std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        // The lock covers the thread set as well as the table. The guard releases it on the
        // simulated failure too, so other loading threads do not block. The thread is noted before
        // the failure check and counts even if its addition fails.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.insert(std::this_thread::get_id());
        if (argumentsBuffer[argumentIndexes[0]] == m_failingSubject)
            THROW_RDF_STORE_EXCEPTION("Memory exhausted.");
        return SequentialHeadTripleTable::addTuple(threadContext, argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }
    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        // Forwards to the overload above without locking here, since std::mutex is not recursive
        // and a second lock on the same thread would deadlock.
        return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }
    std::mutex m_mutex;
    std::set<std::thread::id> m_threads;
    ResourceID m_failingSubject = INVALID_RESOURCE_ID;     // its addition fails as for want of memory
};

// Subjects run from 1 to count, so no two records are the same triple. zeroRecord is a position
// counted from 0 whose object becomes 0, the undefined value; its default matches no record.
// Position 50, for example, gives (51, 1, 7).
std::vector<uint8_t> makeRecords(uint64_t count, uint64_t zeroRecord = ~uint64_t(0)) {
    std::vector<uint8_t> bytes(UNFORMATTED_RECORD_SIZE * count);
    for (uint64_t index = 0; index < count; ++index)
        writeUnformattedRecord(bytes.data() + UNFORMATTED_RECORD_SIZE * index, 0x8600, index + 1, index % 5 + 1, index == zeroRecord ? 0 : index % 11 + 1);
    return bytes;
}

TEST(ParallelUnformattedLoadingTest, SlicesAreAddedOnSeveralThreads) {
    MemoryManager memoryManager(BUDGET);
    LockingTupleTable table(memoryManager);
    table.initialize(0, 0);
    // 1001 does not divide evenly by 4, so the count below would expose a leftover record that no
    // slice took.
    ByteInputStream input(makeRecords(1001));
    loadUnformattedRecords(input, table, 1001, 4, LoadedResourceIDs());
    EXPECT_EQ(1001u, table.getTupleCount(0x8600, 0x8600));
    EXPECT_EQ(4u, table.m_threads.size());
    // Samples subjects 1, 51 and so on up to 1001, the very last record, and rebuilds predicate
    // and object with the formulas of makeRecords from s - 1. Index 0 would mean that the triple
    // is absent.
    for (ResourceID s = 1; s <= 1001; s += 50)
        EXPECT_NE(0u, table.getTupleIndex(std::vector<ResourceID>{ s, (s - 1) % 5 + 1, (s - 1) % 11 + 1 }, SPO));
}

// The engine's section names facts by the position of their records, so
// the load notes the index each record got: a map when the indexes are not
// the positions (threads hand them out in their own order, a record that
// repeats an earlier one gets its index), the identity otherwise.
TEST(ParallelUnformattedLoadingTest, TheIndexOfEveryRecordIsNotedByItsPosition) {
    struct Case {
        const char* what;
        uint64_t records;
        bool repeatThird;           // one more record, a copy of the third
        size_t threads;
        bool identity;
    };
    const Case cases[] = {
        { "several threads", 1001, false, 4, false },
        { "one thread", 1001, false, 1, true },
        { "one thread, a record twice", 10, true, 1, false },
    };
    for (const Case& testCase : cases) {
        MemoryManager memoryManager(BUDGET);
        LockingTupleTable table(memoryManager);
        table.initialize(0, 0);
        std::vector<uint8_t> records = makeRecords(testCase.records);
        if (testCase.repeatThird)
            records.insert(records.end(), records.begin() + 2 * UNFORMATTED_RECORD_SIZE, records.begin() + 3 * UNFORMATTED_RECORD_SIZE);
        const uint64_t numberOfRecords = records.size() / UNFORMATTED_RECORD_SIZE;
        ByteInputStream input(records);
        TupleIndexRenumbering loadedTupleIndexes(memoryManager);
        loadUnformattedRecords(input, table, numberOfRecords, testCase.threads, LoadedResourceIDs(), &loadedTupleIndexes);
        EXPECT_EQ(testCase.identity, loadedTupleIndexes.isIdentity()) << testCase.what;
        // Positions count from 1, as tuple indexes do, which is what makes an identity mapping
        // possible. In the last case position 11 repeats position 3, so both must map to index 3.
        for (uint64_t position = 1; position <= numberOfRecords; ++position) {
            const UnformattedRecord record = readUnformattedRecord(records.data() + (position - 1) * UNFORMATTED_RECORD_SIZE);
            const TupleIndex tupleIndex = table.getTupleIndex(std::vector<ResourceID>{ record.values[0], record.values[1], record.values[2] }, SPO);
            ASSERT_EQ(tupleIndex, loadedTupleIndexes.get(position)) << testCase.what << ", position " << position;
        }
    }
}

TEST(ParallelUnformattedLoadingTest, FewerRecordsThanThreadsLoadOnTheCallingThread) {
    MemoryManager memoryManager(BUDGET);
    LockingTupleTable table(memoryManager);
    table.initialize(0, 0);
    ByteInputStream input(makeRecords(3));
    loadUnformattedRecords(input, table, 3, 4, LoadedResourceIDs());
    EXPECT_EQ(3u, table.getTupleCount(0, 0));
    // Comparing the whole set shows both that the calling thread did the adding and that no other
    // thread took part.
    EXPECT_EQ((std::set<std::thread::id>{ std::this_thread::get_id() }), table.m_threads);
}

TEST(ParallelUnformattedLoadingTest, AnErrorOnALoadingThreadFailsTheLoad) {
    MemoryManager memoryManager(BUDGET);
    LockingTupleTable table(memoryManager);
    table.initialize(0, 0);
    // Subject 601 is the record at position 600 counted from 0, well inside the input, so
    // additions can succeed both before it and on other threads.
    table.m_failingSubject = 601;
    ByteInputStream input(makeRecords(1000));
    // An exception that left a thread's function would end the process, so the loader has to carry
    // it back to the calling thread, where it is caught here.
    EXPECT_EQ("Memory exhausted.", getExceptionMessage([&]() { loadUnformattedRecords(input, table, 1000, 4, LoadedResourceIDs()); }));
    // Every other slice was still added before the load failed.
    EXPECT_GE(table.getTupleCount(0, 0), 750u);
    // Four slices of 250 leave 750 records outside the failing one. That slice may add some of its
    // own before it reaches subject 601, hence a range and not an exact count.
    EXPECT_LT(table.getTupleCount(0, 0), 1000u);
}

TEST(ParallelUnformattedLoadingTest, ARecordTheTableRefusesFailsItsChunkBeforeAnyIsAdded) {
    MemoryManager memoryManager(BUDGET);
    LockingTupleTable table(memoryManager);
    table.initialize(0, 0);
    // The record at position 600 has object 0. Expecting no additions at all relies on the 1000
    // records sharing one chunk; with smaller chunks, an earlier one could be added before the bad
    // record was read.
    ByteInputStream input(makeRecords(1000, 600));
    EXPECT_EQ("A triple contained undefined values cannot be added to the store.", getExceptionMessage([&]() { loadUnformattedRecords(input, table, 1000, 4, LoadedResourceIDs()); }));
    EXPECT_EQ(0u, table.getTupleCount(0, 0));
    // An empty set is stronger than a count of 0: addTuple was not even attempted on any thread.
    EXPECT_TRUE(table.m_threads.empty());
}

}
