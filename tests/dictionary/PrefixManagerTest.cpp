/*
 * Interns string prefixes under small integer IDs and checks the result for both a sequential and
 * a parallel hash table behind the same manager. A fixture builds the manager over a memory
 * manager and a data pool; its helpers resolve, look up, save and reload prefixes, and check the
 * hash code on the way. The tests compare the ID counter, the pool offset and the raw chunk
 * contents before and after such calls. Others edit the bytes of a saved section at computed
 * positions and load it again, to reach states that ordinary calls would take too long to reach or
 * never produce.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/PrefixManager.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "tests/support/StoreFamilyMessage.h"

namespace {

// Maps a variant to its manager type. The primary template is only declared, so a variant without
// a specialization below fails to compile.
template<class Variant>
struct PrefixManagerOf;

template<>
struct PrefixManagerOf<SequentialVariant> {
    using Type = PrefixManager<SequentialHashTable<SequentialPrefixManagerPolicy>>;
};

template<>
struct PrefixManagerOf<ParallelVariant> {
    using Type = PrefixManager<ParallelHashTable<ConcurrentPrefixManagerPolicy>>;
};

const char* const PREFIX_CAPACITY_MESSAGE = "The capacity of Zarvo for the number of prefixes has been exceeded.";

template<class Variant>
class PrefixManagerTest : public ::testing::Test {

protected:

    using Manager = typename PrefixManagerOf<Variant>::Type;

    PrefixManagerTest() :
        m_parts(1024),
        m_manager(m_parts.m_memoryManager, m_parts.m_dataPool),
        m_threadContext(ThreadContext::getCurrentThreadContext())
    {
        // Every test starts from an empty manager whose next ID is 1.
        m_manager.initialize();
    }

    // Interns a prefix and returns its ID. The hash code comes back through a reference and is
    // checked on every successful call, whether the prefix was new or already known.
    uint32_t resolve(const std::string& prefix, DictionaryUsageContext* usageContext = nullptr) {
        uint64_t hashCode = 0;
        const uint32_t prefixID = m_manager.resolvePrefix(m_threadContext, usageContext, prefix.data(), prefix.size(), hashCode);
        EXPECT_EQ(fnv1aSignWidened(prefix), hashCode);
        return prefixID;
    }

    // Returns 0 for an unknown prefix, and never adds one. The hash code has to be filled in even
    // when nothing is found.
    uint32_t lookUp(const std::string& prefix) {
        uint64_t hashCode = 0;
        const uint32_t prefixID = m_manager.getPrefixID(m_threadContext, prefix.data(), prefix.size(), hashCode);
        EXPECT_EQ(fnv1aSignWidened(prefix), hashCode);
        return prefixID;
    }

    // Builds the string from pointer and length, because a prefix may contain NUL bytes and would
    // otherwise be cut short.
    std::string prefixOf(uint32_t prefixID) const {
        return std::string(m_manager.getPrefix(prefixID), m_manager.getPrefixLength(prefixID));
    }

    std::vector<uint8_t> section() const {
        ByteOutputStream output;
        m_manager.save(output);
        return output.m_bytes;
    }

    // Takes its own copy of the bytes, so a test can load the same section several times.
    void load(std::vector<uint8_t> bytes) {
        ByteInputStream input(std::move(bytes));
        m_manager.load(input);
    }

    // Declared before the manager, which is constructed from its members: members are initialized
    // in declaration order and destroyed in reverse, so the parts outlive their user.
    DictionaryParts m_parts;
    Manager m_manager;
    ThreadContext& m_threadContext;

};

TYPED_TEST_SUITE(PrefixManagerTest, DictionaryVariants, VariantNames);

TYPED_TEST(PrefixManagerTest, GivesEachPrefixOneIDAndOneChunk) {
    EXPECT_EQ(1u, this->m_manager.getNextPrefixID());
    EXPECT_EQ(1u, this->resolve("http://example.org/"));
    EXPECT_EQ(2u, this->m_manager.getNextPrefixID());
    // Remembers the end of the pool, which must not move when a known prefix is resolved again.
    const uint64_t poolSize = this->m_parts.m_dataPool.getNextFreeOffset();
    EXPECT_EQ(1u, this->resolve("http://example.org/"));
    EXPECT_EQ(poolSize, this->m_parts.m_dataPool.getNextFreeOffset());
    EXPECT_EQ(2u, this->m_manager.getNextPrefixID());
    // The empty prefix is a prefix like any other, its chunk the bare header.
    EXPECT_EQ(2u, this->resolve(""));
    // A chunk has a header of 20 bytes, ending with the eight-byte length at offset 12, followed
    // by the characters. The empty prefix adds only the header.
    EXPECT_EQ(poolSize + 20, this->m_parts.m_dataPool.getNextFreeOffset());
    // With no bytes to fold in, FNV-1a leaves its starting value unchanged.
    EXPECT_EQ(0xcbf29ce484222325ULL, this->m_manager.getPrefixHashCode(2));
    // Prefixes that differ only after an embedded NUL are different.
    const std::string first("a\0b", 3);
    const std::string second("a\0c", 3);
    EXPECT_EQ(3u, this->resolve(first));
    EXPECT_EQ(4u, this->resolve(second));
    EXPECT_EQ(first, this->prefixOf(3));
    EXPECT_EQ(second, this->prefixOf(4));
    for (uint32_t prefixID = 1; prefixID <= 4; ++prefixID) {
        // Reads the pool directly: a chunk begins with its own prefix ID, which is what lets a
        // load notice chunks that have been exchanged.
        const uint64_t chunk = this->m_manager.getChunkOffset(prefixID);
        EXPECT_EQ(prefixID, this->m_parts.m_dataPool.template getValue<uint32_t>(chunk));
        EXPECT_EQ(this->prefixOf(prefixID).size(), this->m_parts.m_dataPool.template getValue<uint64_t>(chunk + 12));
    }
}

TYPED_TEST(PrefixManagerTest, BytesFrom0x80UpEnterTheHashSignWidened) {
    // The hex escape ends at the slash, which is not a hexadecimal digit, so the string has five
    // bytes.
    const std::string prefix = "caf\xE9/";
    const uint32_t prefixID = this->resolve(prefix);
    uint64_t expected = 0xcbf29ce484222325ULL;
    // Spells out the hash by hand. As a signed char 0xE9 is negative, and widening it to 64 bits
    // sets all the upper bits; the ASCII bytes are unaffected.
    for (const uint64_t byte : std::vector<uint64_t>{ 'c', 'a', 'f', 0xFFFFFFFFFFFFFFE9ULL, '/' }) {
        expected ^= byte;
        expected *= 0x100000001b3ULL;
    }
    EXPECT_EQ(expected, this->m_manager.getPrefixHashCode(prefixID));
    EXPECT_NE(fnv1a(prefix), expected);
}

TYPED_TEST(PrefixManagerTest, LookupsAddNothing) {
    this->resolve("http://a/");
    const uint64_t poolSize = this->m_parts.m_dataPool.getNextFreeOffset();
    EXPECT_EQ(0u, this->lookUp("http://b/"));
    EXPECT_EQ(1u, this->lookUp("http://a/"));
    EXPECT_EQ(poolSize, this->m_parts.m_dataPool.getNextFreeOffset());
    EXPECT_EQ(2u, this->m_manager.getNextPrefixID());
}

TYPED_TEST(PrefixManagerTest, SavedAndLoadedManagerKeepsItsPrefixes) {
    for (int number = 0; number < 100; ++number)
        this->resolve("http://example.org/" + std::to_string(number) + "/");
    const std::vector<uint8_t> bytes = this->section();
    // Empties the manager first, so that the lookups after the load can only be answered from the
    // saved section.
    this->m_manager.initialize();
    EXPECT_EQ(0u, this->lookUp("http://example.org/7/"));
    this->load(bytes);
    EXPECT_EQ(101u, this->m_manager.getNextPrefixID());
    for (int number = 0; number < 100; ++number)
        EXPECT_EQ(static_cast<uint32_t>(number + 1), this->lookUp("http://example.org/" + std::to_string(number) + "/"));
    // The counter is restored along with the prefixes. A counter starting over would hand out ID 1
    // a second time.
    EXPECT_EQ(101u, this->resolve("http://example.org/new/"));
}

TYPED_TEST(PrefixManagerTest, RefusesSectionsThatDisagreeWithThePool) {
    this->resolve("http://a/");
    this->resolve("http://b/");
    const std::vector<uint8_t> valid = this->section();
    const std::string invalid = "Invalid input file: cannot load PrefixManager.";
    // The section opens with a tag, eight bytes of length and the 13 characters of
    // "PrefixManager", so the next prefix ID starts at byte 21.
    const size_t nextIDAt = 8 + 13;
    // The chunk array closes the section: a header of 24 bytes and 512 elements of eight bytes. It
    // is therefore located from the end, and element i lies at chunkArrayAt + 24 + 8 * i.
    const size_t chunkArrayAt = valid.size() - 24 - 512 * 8;
    // Confirms the computed position before anything is overwritten: the third header field must
    // hold the 512 elements. If the layout changed, the damage below would hit other bytes.
    ASSERT_EQ(4096u / 8, readU64At(valid, chunkArrayAt + 16));
    // Each case changes one thing in a valid section with IDs 1 and 2 given and 3 next. Setting
    // the next ID to 2, for example, contradicts the prefix that already has ID 2.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string message;
    } cases[] = {
        { "a tag of the right length", [](std::vector<uint8_t>& bytes) { bytes[8] = 'p'; }, invalid },
        { "a next ID of 0", [](std::vector<uint8_t>& bytes) { std::memset(bytes.data() + nextIDAt, 0, 4); }, invalid },
        { "a next ID below a given one", [](std::vector<uint8_t>& bytes) { bytes[nextIDAt] = 2; }, invalid },
        { "a next ID beyond the limit", [](std::vector<uint8_t>& bytes) { std::memset(bytes.data() + nextIDAt, 0xFF, 4); }, invalid },
        { "a chunk outside the pool", [=](std::vector<uint8_t>& bytes) { writeU64At(bytes, chunkArrayAt + 24 + 8, 1 << 20); }, invalid },
        { "a chunk of another ID", [=](std::vector<uint8_t>& bytes) {
            // Swaps elements 1 and 2. Both offsets still point to real chunks, so only the ID
            // stored in each chunk gives the exchange away.
            const uint64_t first = readU64At(bytes, chunkArrayAt + 24 + 8);
            writeU64At(bytes, chunkArrayAt + 24 + 8, readU64At(bytes, chunkArrayAt + 24 + 16));
            writeU64At(bytes, chunkArrayAt + 24 + 16, first);
        }, invalid },
        { "a chunk array element 0", [=](std::vector<uint8_t>& bytes) { writeU64At(bytes, chunkArrayAt + 24, readU64At(bytes, chunkArrayAt + 24 + 8)); }, invalid },
        { "a chunk array beyond the ID range", [=](std::vector<uint8_t>& bytes) { writeU64At(bytes, chunkArrayAt, 0x100000000ULL); }, invalid },
        { "a table of the other variant", [](std::vector<uint8_t>& bytes) {
            // The table follows the four bytes of the next ID. Its whole tag is replaced, length
            // included, so the two tags need not be equally long.
            const size_t tableAt = nextIDAt + 4;
            std::vector<uint8_t> foreign;
            appendTag(foreign, TypeParam::OTHER_TABLE_TAG);
            const size_t tagSize = 8 + std::string_view(TypeParam::TABLE_TAG).size();
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(tableAt), bytes.begin() + static_cast<std::ptrdiff_t>(tableAt + tagSize));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(tableAt), foreign.begin(), foreign.end());
        }, getOtherFamilySectionMessage(TypeParam::PARALLEL) },
        { "a cut-off chunk array", [](std::vector<uint8_t>& bytes) { bytes.resize(bytes.size() - 1); }, "Premature end of file." },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<uint8_t> bytes = valid;
        testCase.damage(bytes);
        EXPECT_EQ(testCase.message, getExceptionMessage([&] { this->load(bytes); }));
        // Empty and usable again.
        EXPECT_EQ(1u, this->m_manager.getNextPrefixID());
        EXPECT_EQ(0u, this->lookUp("http://a/"));
        EXPECT_EQ(1u, this->resolve("http://c/"));
        // Replaces the prefix just added with the valid contents, so each case starts from the
        // same state; it also shows that a refused load does not stop a later good one.
        this->load(valid);
    }
}

// A saved manager whose next prefix ID is the given one, with no prefixes.
template<class Manager>
std::vector<uint8_t> sectionWithNextPrefixID(Manager& manager, uint32_t nextPrefixID) {
    manager.initialize();
    ByteOutputStream output;
    manager.save(output);
    // Overwrites the four bytes of the next prefix ID in place, right behind the tag. The table in
    // the section remains empty.
    std::memcpy(output.m_bytes.data() + 8 + 13, &nextPrefixID, sizeof(nextPrefixID));
    return output.m_bytes;
}

TYPED_TEST(PrefixManagerTest, PrefixIDsNeverPassTheirLimit) {
    // 0xFFFFFBFE is the last ID given; the counter stays at the limit after
    // a refusal, so it can never wrap to 0.
    this->load(sectionWithNextPrefixID(this->m_manager, 0xFFFFFBFFU));
    // The second attempt shows that the first refusal neither moved the counter nor left the
    // prefix behind as known.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(PREFIX_CAPACITY_MESSAGE, getExceptionMessage([&] { this->resolve("http://x/"); }));
        EXPECT_EQ(0xFFFFFBFFU, this->m_manager.getNextPrefixID());
    }
    EXPECT_EQ(0u, this->lookUp("http://x/"));
    // Only the parallel variant is tested with blocks of IDs here.
    if constexpr (TypeParam::PARALLEL) {
        // A usage context cannot reserve a block that would pass the limit.
        this->load(sectionWithNextPrefixID(this->m_manager, 0xFFFFFBFEU - 1024 + 1));
        DictionaryUsageContext usageContext;
        EXPECT_EQ(PREFIX_CAPACITY_MESSAGE, getExceptionMessage([&] { this->resolve("http://x/", &usageContext); }));
        // The context must remain without a block after the refusal, or its next use would draw
        // IDs that were never reserved.
        EXPECT_EQ(0u, usageContext.m_endPrefixID);
    }
}

TEST(ParallelPrefixManagerTest, UsageContextsReservePrefixIDsInBlocks) {
    DictionaryParts parts(1024);
    PrefixManager<ParallelHashTable<ConcurrentPrefixManagerPolicy>> manager(parts.m_memoryManager, parts.m_dataPool);
    manager.initialize();
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    DictionaryUsageContext first;
    DictionaryUsageContext second;
    uint64_t hashCode;
    // The first use reserves the IDs 1 to 1024 for this context and hands out the first of them.
    // The end is exclusive, hence 1025 below.
    EXPECT_EQ(1u, manager.resolvePrefix(threadContext, &first, "a/", 2, hashCode));
    EXPECT_EQ(1025u, manager.resolvePrefix(threadContext, &second, "b/", 2, hashCode));
    // Served from the first context's own block, although the second context has reserved IDs in
    // the meantime.
    EXPECT_EQ(2u, manager.resolvePrefix(threadContext, &first, "c/", 2, hashCode));
    // The counter stands behind both blocks, at 1 + 2 * 1024, while only three prefixes exist.
    // Gaps in the IDs are therefore normal.
    EXPECT_EQ(2049u, manager.getNextPrefixID());
    EXPECT_EQ(1025u, first.m_endPrefixID);
    EXPECT_EQ(2049u, second.m_endPrefixID);
    // Without a context IDs come one by one from the shared counter.
    EXPECT_EQ(2049u, manager.resolvePrefix(threadContext, nullptr, "d/", 2, hashCode));
    EXPECT_EQ(1026u, manager.resolvePrefix(threadContext, &second, "e/", 2, hashCode));
    // A known prefix keeps its ID whichever context asks, even when that ID lies in the block of
    // another one.
    EXPECT_EQ(1u, manager.resolvePrefix(threadContext, &second, "a/", 2, hashCode));
}

}
