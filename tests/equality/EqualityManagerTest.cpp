/*
 * Exercises equivalence classes of resource IDs kept as two words for each ID: word 2r names the
 * ID that r was merged into, and word 2r + 1 the next member of its class, with 0 meaning none in
 * both. Merging is checked first, through the lists that getClass() reads back, then statistics
 * and the case without memory. Saved sections are then loaded again, either as written or built by
 * hand with makeSection() to hold broken links. The last test merges from several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "equality/EqualityManager.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"
#include "tests/support/ByteStreams.h"
#include "tests/support/ExceptionMessage.h"

namespace {

// One gibibyte, shared by the managers that a test creates on the same MemoryManager.
constexpr uint64_t BUDGET = 1ull << 30;

// Follows the next links from the representative until 0, so the result shows the order of the
// list as well. It does not detect loops and would not end on a cyclic list. Started from an ID
// that is not the representative, it would return only the rest of the list.
std::vector<ResourceID> getClass(const EqualityManager& manager, ResourceID representative) {
    std::vector<ResourceID> members{ representative };
    for (ResourceID member = manager.getNextEquivalent(representative); member != 0; member = manager.getNextEquivalent(member))
        members.push_back(member);
    return members;
}

// The saved section of words 0 to words.size() - 1, reserved for maximum words.
std::vector<uint8_t> makeSection(const std::vector<uint64_t>& words, uint64_t maximum = 1024, const std::string& tag = "EqualityManager") {
    std::vector<uint8_t> bytes;
    auto append = [&bytes](uint64_t value) {
        const size_t offset = bytes.size();
        bytes.resize(offset + 8);
        std::memcpy(bytes.data() + offset, &value, 8);
    };
    // The layout is tag length, tag bytes, maximum, begin, end, then the words, with each number
    // taking 8 bytes in the machine's own byte order. With the 15-byte tag the begin value is at
    // offset 8 + 15 + 8 = 31, which a test below overwrites.
    append(tag.size());
    bytes.insert(bytes.end(), tag.begin(), tag.end());
    append(maximum);
    append(0);
    append(words.size());
    for (uint64_t word : words)
        append(word);
    return bytes;
}

class EqualityManagerTest : public ::testing::Test {
protected:
    EqualityManagerTest() : m_memoryManager(BUDGET), m_manager(m_memoryManager) {
        // Has to be an EXPECT, since the ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(m_manager.initialize());
    }

    // Must stay declared before m_manager, which is built with it and is destroyed first.
    MemoryManager m_memoryManager;
    EqualityManagerFull<false> m_manager;
};

TEST_F(EqualityManagerTest, FreshManagerHasOnlyOneMemberClasses) {
    const std::unique_ptr<ComponentStatistics> statistics = m_manager.getComponentStatistics();
    EXPECT_EQ("EqualityManager", statistics->getName());
    ASSERT_EQ(1u, statistics->getItems().size());
    EXPECT_EQ(0u, statistics->getItemIntegerValue("Size"));
    // The last ID, 2 to the power of 40, is far beyond any word in use. Lookups must answer for
    // uncovered IDs as for classes of one member.
    for (ResourceID resourceID : { ResourceID(0), ResourceID(5), ResourceID(1) << 40 }) {
        EXPECT_TRUE(m_manager.isRepresentative(resourceID));
        EXPECT_EQ(resourceID, m_manager.getRepresentative(resourceID));
        EXPECT_EQ(0u, m_manager.getNextEquivalent(resourceID));
    }
}

TEST_F(EqualityManagerTest, MergesChainRepresentativesAndJoinLists) {
    ASSERT_TRUE(m_manager.merge(9, 8));     // class 8: 8, 9
    ASSERT_TRUE(m_manager.merge(5, 7));     // class 7: 7, 5
    ASSERT_TRUE(m_manager.merge(7, 6));     // class 6: 6, 7, 5
    EXPECT_EQ(6u, m_manager.getRepresentative(5));
    // Word 10 is 2 * 5, the merged-into word of ID 5. It still names 7 after 7 went into 6, so
    // getRepresentative(5) has to follow the chain 5, 7, 6.
    EXPECT_EQ(7u, m_manager.getWord(10));   // one step only: 5 was merged into 7
    EXPECT_FALSE(m_manager.isRepresentative(7));
    EXPECT_EQ((std::vector<ResourceID>{ 6, 7, 5 }), getClass(m_manager, 6));
    // The first ID is merged into the second, and its list is appended behind the last member
    // there: 8, 9 followed by 6, 7, 5.
    ASSERT_TRUE(m_manager.merge(6, 8));
    EXPECT_EQ((std::vector<ResourceID>{ 8, 9, 6, 7, 5 }), getClass(m_manager, 8));
    EXPECT_EQ(8u, m_manager.getRepresentative(5));
}

TEST_F(EqualityManagerTest, MergesThatWouldMakeCyclesAreRefused) {
    ASSERT_TRUE(m_manager.merge(5, 7));
    // The first ID must still be a representative. Linking 5 a second time would put it into two
    // lists.
    EXPECT_FALSE(m_manager.merge(5, 9));    // 5 is merged already
    EXPECT_FALSE(m_manager.merge(7, 5));    // one class
    EXPECT_FALSE(m_manager.merge(7, 7));
    // The refused calls must leave no trace, neither in the list of 7 nor in that of 9.
    EXPECT_EQ((std::vector<ResourceID>{ 7, 5 }), getClass(m_manager, 7));
    EXPECT_EQ((std::vector<ResourceID>{ 9 }), getClass(m_manager, 9));
}

TEST_F(EqualityManagerTest, OneMergeCountsEveryCoveredIDAsAClass) {
    ASSERT_TRUE(m_manager.merge(3, 4));
    const uint64_t words = m_manager.getNumberOfWords();
    // The first merge makes one whole page of words available, 512 of them with pages of 4096
    // bytes, although IDs 3 and 4 need only the first ten.
    EXPECT_EQ(getVMPageSize() / 8, words);
    const std::unique_ptr<ComponentStatistics> statistics = m_manager.getComponentStatistics();
    EXPECT_EQ(8 * words, statistics->getItemIntegerValue("Size"));
    EXPECT_EQ(1u, statistics->getItemIntegerValue("Equivalence classes of size 2"));
    // Two words for each ID, less ID 0 and the two merged IDs: with 512 words that is 256 - 1 - 2
    // = 253.
    EXPECT_EQ(words / 2 - 1 - 2, statistics->getItemIntegerValue("Equivalence classes of size 1"));
    EXPECT_EQ("Equivalence classes of size 1", statistics->getItems()[1].getName());
}

TEST_F(EqualityManagerTest, MergeWithoutMemoryFailsAndChangesNothing) {
    // Uses up the remaining budget, so the merge cannot get the page for its words.
    ASSERT_TRUE(m_memoryManager.tryCharge(static_cast<uint64_t>(m_memoryManager.getAvailableBytes())));
    EXPECT_EQ("Memory exhausted.", getExceptionMessage([&]() { m_manager.merge(3, 4); }));
    EXPECT_EQ(0u, m_manager.getNumberOfWords());
}

TEST_F(EqualityManagerTest, SectionRoundTripKeepsTheClasses) {
    ASSERT_TRUE(m_manager.merge(5, 7));
    // The target 5 is no representative at this point, yet the merge succeeds and 9 joins the
    // class of 7.
    ASSERT_TRUE(m_manager.merge(9, 5));
    ByteOutputStream output;
    m_manager.save(output);
    EqualityManagerFull<false> loaded(m_memoryManager);
    ByteInputStream input(output.m_bytes);
    loaded.load(input);
    EXPECT_EQ((std::vector<ResourceID>{ 7, 5, 9 }), getClass(loaded, 7));
    EXPECT_EQ(7u, loaded.getRepresentative(9));
    EXPECT_EQ(m_manager.getNumberOfWords(), loaded.getNumberOfWords());
}

TEST_F(EqualityManagerTest, SectionWithoutClassesHasNoWords) {
    ByteOutputStream output;
    m_manager.save(output);
    // The expected maximum is the reservation size in bytes divided by 8, the number of words that
    // fit into it.
    EXPECT_EQ(makeSection({}, m_memoryManager.getRegionReservationSize() / 8), output.m_bytes);
    EqualityManagerFull<false> loaded(m_memoryManager);
    ByteInputStream input(output.m_bytes);
    loaded.load(input);
    EXPECT_FALSE(loaded.isCovered(1));
}

TEST_F(EqualityManagerTest, WrongTagsAreRefusedBeforeTheClassesChange) {
    ASSERT_TRUE(m_manager.merge(5, 7));
    // One tag is a character too short, the other has the right length but a wrong last letter, so
    // both the length and the text have to be compared.
    for (const std::string& tag : { std::string("EqualityManage"), std::string("EqualityManagex") }) {
        ByteInputStream input(makeSection({}, 1024, tag));
        EXPECT_EQ("Invalid input file: cannot load EqualityManager.", getExceptionMessage([&]() { m_manager.load(input); })) << tag;
        EXPECT_EQ((std::vector<ResourceID>{ 7, 5 }), getClass(m_manager, 7));
    }
}

TEST_F(EqualityManagerTest, DamagedClassesAreRefused) {
    // Words 2r (merged into) and 2r + 1 (next) for r = 0 to 4.
    struct Case { const char* what; std::vector<uint64_t> words; };
    // In "member in two lists", the next words of 1 and of 2 both name 3, while 3 is merged into
    // 1. In "list loops among members", 2 and 3 name each other as next, so a check that just
    // followed the links would not end.
    const Case cases[] = {
        { "word names an uncovered ID", { 0, 0, 0, 9, 0, 0, 0, 0, 0, 0 } },
        { "merged into itself", { 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "cycle of merged-into words", { 0, 0, 2, 0, 1, 0, 0, 0, 0, 0 } },
        { "ID 0 is a member", { 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "member in two lists", { 0, 0, 0, 3, 0, 3, 1, 0, 0, 0 } },
        { "member in no list", { 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 } },
        { "representative followed by a member", { 0, 0, 0, 2, 0, 1, 0, 0, 0, 0 } },
        { "list loops among members", { 0, 0, 0, 0, 1, 3, 1, 2, 0, 0 } },
        { "begin after end", {} },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = makeSection(c.words);
        if (c.words.empty()) {
            // The section has no words and therefore an end of 0, so a begin of 4 lies after it.
            const uint64_t begin = 4;
            std::memcpy(bytes.data() + 8 + 15 + 8, &begin, 8);
        }
        EqualityManagerFull<false> loaded(m_memoryManager);
        ASSERT_TRUE(loaded.initialize());
        ByteInputStream input(bytes);
        const std::string message = getExceptionMessage([&]() { loaded.load(input); });
        // Either message will do, because damage may be found while the memory region is read or
        // later, when the links are checked.
        EXPECT_TRUE(message == "Invalid input file: cannot load EqualityManager." || message == "Invalid input file: cannot load the memory region.") << c.what << ": " << message;
        EXPECT_EQ(0u, loaded.getNumberOfWords()) << c.what;
    }
    // A valid hand-made class {1, 2, 3} with representative 1 loads.
    EqualityManagerFull<false> loaded(m_memoryManager);
    // The next links run 1, 2, 3, and 3 is merged into 2, which is merged into 1, so the
    // representative is found in two steps.
    ByteInputStream input(makeSection({ 0, 0, 0, 2, 1, 3, 2, 0, 0, 0 }));
    loaded.load(input);
    EXPECT_EQ((std::vector<ResourceID>{ 1, 2, 3 }), getClass(loaded, 1));
    EXPECT_EQ(1u, loaded.getRepresentative(3));
}

// The loaded dictionary holds resources 1 and 3 only (2 is a gap, 4 of a
// datatype no family serves): a class that names another is refused.
TEST_F(EqualityManagerTest, ClassesOfIDsThatNameNoResourceAreRefused) {
    // Indexed by resource ID: 0 marks an ID without a resource, 1 is the one datatype set in
    // known, and 200 is not set there.
    const uint8_t datatypeIDs[] = { 0, 1, 0, 1, 200 };
    std::array<bool, 256> known{};
    known[1] = true;
    // The 5 is an exclusive bound that covers IDs 0 to 4, so 5 in the last case lies outside it
    // although the section has words for it.
    const LoadedResourceIDs resourceIDs(5, datatypeIDs, known);
    // Words 2r (merged into) and 2r + 1 (next) for r = 0 to 4.
    struct Case { const char* what; std::vector<uint64_t> words; bool loads; };
    const Case cases[] = {
        { "class {1, 3}", { 0, 0, 0, 3, 0, 0, 1, 0, 0, 0 }, true },
        { "class {1, 2, 3} with a gap", { 0, 0, 0, 2, 1, 3, 2, 0, 0, 0 }, false },
        { "class {1, 4} with an unknown datatype", { 0, 0, 0, 4, 0, 0, 0, 0, 1, 0 }, false },
        { "class {3, 5} beyond the dictionary", { 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 3, 0 }, false },
    };
    for (const Case& c : cases) {
        EqualityManagerFull<false> loaded(m_memoryManager);
        ByteInputStream input(makeSection(c.words));
        EXPECT_EQ(c.loads ? "" : "Invalid input file: cannot load EqualityManager.", getExceptionMessage([&]() { loaded.load(input, resourceIDs); })) << c.what;
    }
}

TEST_F(EqualityManagerTest, TruncatedSectionsAreRefused) {
    ASSERT_TRUE(m_manager.merge(5, 7));
    ByteOutputStream output;
    m_manager.save(output);
    // The lengths end inside the tag length, inside the maximum, 100 bytes into the words, and one
    // byte before the end.
    for (size_t length : { size_t(4), size_t(8 + 15 + 4), size_t(8 + 15 + 24 + 100), output.m_bytes.size() - 1 }) {
        EqualityManagerFull<false> loaded(m_memoryManager);
        ByteInputStream input(std::vector<uint8_t>(output.m_bytes.begin(), output.m_bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ("Premature end of file.", getExceptionMessage([&]() { loaded.load(input); })) << length;
    }
}

TEST(ConcurrentEqualityManagerTest, ConcurrentMergesJoinEveryResourceOnce) {
    MemoryManager memoryManager(BUDGET);
    EqualityManagerFull<true> manager(memoryManager);
    ASSERT_TRUE(manager.initialize());
    constexpr ResourceID THREADS = 4;
    // The four threads take separate ranges, together IDs 10 to 2009, but they all append to the
    // list of 5 and so compete for its end.
    constexpr ResourceID PER_THREAD = 500;
    std::vector<std::thread> threads;
    for (ResourceID thread = 0; thread < THREADS; ++thread)
        threads.emplace_back([&manager, thread]() {
            // A thread stops at its first failure, so that a failure
            // reports in bounded output.
            for (ResourceID index = 0; index < PER_THREAD; ++index)
                ASSERT_TRUE(manager.merge(10 + thread * PER_THREAD + index, 5)) << "resource " << 10 + thread * PER_THREAD + index;
        });
    // The list may be read only after all threads have finished.
    for (std::thread& thread : threads)
        thread.join();
    std::vector<ResourceID> members = getClass(manager, 5);
    // 4 * 500 merged IDs and 5 itself make 2001; a lost link would give fewer.
    ASSERT_EQ(THREADS * PER_THREAD + 1, members.size());
    // The order in the list depends on how the threads interleave, so the members are sorted
    // before they are compared with 10, 11 and so on.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(5u, members[0]);
    for (size_t index = 1; index < members.size(); ++index)
        ASSERT_EQ(10 + index - 1, members[index]);
    EXPECT_FALSE(manager.merge(10, 6));
}

}
