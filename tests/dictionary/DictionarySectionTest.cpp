// The dictionary's section of the store files, byte for byte: one small
// dictionary per variant is saved and compared with bytes built here from
// the layouts alone (entries, chunks, buckets, table headers, regions).

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "tests/dictionary/DictionaryTestSupport.h"
#include "tests/support/StoreFamilyMessage.h"
#include "util/Platform.h"
#include "util/Vocabulary.h"
#include "util/XSDDateTime.h"

namespace {

// 64 MiB, or 67108864 bytes. The region maxima in the expected bytes derive from it, so the
// dictionaries under test must be created with the same budget.
const uint64_t BUDGET = static_cast<uint64_t>(64) << 20;
// A power of two, which the index mask in insertBucket depends on.
const uint64_t BUCKETS = 32768;

// Writes the value in the machine's own byte order. The address is taken after the resize, since
// resizing may move the buffer.
void appendU32(std::vector<uint8_t>& bytes, uint32_t value) {
    const size_t offset = bytes.size();
    bytes.resize(offset + sizeof(value));
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Adds neither a length nor a closing zero; callers write whichever their layout has.
void appendText(std::vector<uint8_t>& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// With a page size of 4096, 128 bytes become 4096, while 0 and 4096 stay as they are.
uint64_t roundUpToPage(uint64_t bytes) {
    const uint64_t pageSize = getVMPageSize();
    return (bytes + pageSize - 1) / pageSize * pageSize;
}

// The data pool as the datatypes fill it, from offset 1.
struct ExpectedPool {

    // The single byte at offset 0 keeps real entries away from that offset, so a zero offset in a
    // bucket can mean that the bucket is free.
    std::vector<uint8_t> m_bytes = std::vector<uint8_t>(1, 0);

    uint64_t addChunk(uint32_t prefixID, std::string_view prefix) {
        const uint64_t offset = m_bytes.size();
        appendU32(m_bytes, prefixID);
        appendU64(m_bytes, fnv1aSignWidened(prefix));
        appendU64(m_bytes, prefix.size());
        appendText(m_bytes, prefix);
        return offset;
    }

    // The namespace is referred to by its prefix ID, and only the local name is stored, closed by
    // a zero. The entry for "a" takes 8 + 4 + 1 + 1 = 14 bytes.
    uint64_t addIRIEntry(ResourceID resourceID, uint32_t prefixID, std::string_view localName) {
        const uint64_t offset = m_bytes.size();
        appendU64(m_bytes, resourceID);
        appendU32(m_bytes, prefixID);
        appendText(m_bytes, localName);
        m_bytes.push_back(0);
        return offset;
    }

    // The value's bytes are copied as they lie in memory, padding included. Its size is fixed by
    // the datatype, so no length or terminator follows.
    uint64_t addValueEntry(ResourceID resourceID, const void* value, size_t size) {
        const uint64_t offset = m_bytes.size();
        appendU64(m_bytes, resourceID);
        const uint8_t* bytes = static_cast<const uint8_t*>(value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
        return offset;
    }

    // Like an IRI entry without the prefix ID: "b1" takes 8 + 2 + 1 = 11 bytes.
    uint64_t addTextEntry(ResourceID resourceID, std::string_view text) {
        const uint64_t offset = m_bytes.size();
        appendU64(m_bytes, resourceID);
        appendText(m_bytes, text);
        m_bytes.push_back(0);
        return offset;
    }

};

// A hash table's bucket array filled by linear probing.
struct ExpectedTable {

    ExpectedTable(size_t bucketSize, uint64_t bucketCount) : m_bucketSize(bucketSize), m_bucketCount(bucketCount), m_bytes(bucketSize * bucketCount, 0), m_used(0) {
    }

    // A bucket counts as free when its bytes are all zero. This works because pool offsets start
    // at 1 and inline buckets begin with a nonzero resource ID.
    bool isEmpty(uint64_t index) const {
        for (size_t byte = 0; byte < m_bucketSize; ++byte)
            if (m_bytes[index * m_bucketSize + byte] != 0)
                return false;
        return true;
    }

    // Little-endian, as wide as the bucket: the 6-byte buckets keep the low
    // 48 bits of the offset.
    void insert(uint64_t hash, uint64_t offset) {
        // The lowest byte comes first: the offset 0x0102 gives 02 01, followed by zeros.
        std::vector<uint8_t> bucket(m_bucketSize);
        for (size_t byte = 0; byte < m_bucketSize; ++byte)
            bucket[byte] = static_cast<uint8_t>(offset >> (8 * byte));
        insertBucket(hash, bucket);
    }

    // A 16-byte bucket of an inline value: the resource ID, then the value.
    void insertValue(uint64_t hash, ResourceID resourceID, uint64_t valueBits) {
        // Gives 16 bytes, so it fits only a table created with that bucket size.
        std::vector<uint8_t> bucket;
        appendU64(bucket, resourceID);
        appendU64(bucket, valueBits);
        insertBucket(hash, bucket);
    }

    void insertBucket(uint64_t hash, const std::vector<uint8_t>& bucket) {
        // The mask equals a remainder because the count is a power of two, and it also wraps the
        // probe from the last bucket to the first. The search ends only if a bucket is free. When
        // two hashes collide, the result depends on insertion order, so entries must be inserted
        // in the order the dictionary resolves them.
        uint64_t index = hash & (m_bucketCount - 1);
        while (!isEmpty(index))
            index = (index + 1) & (m_bucketCount - 1);
        std::memcpy(m_bytes.data() + index * m_bucketSize, bucket.data(), m_bucketSize);
        ++m_used;
    }

    // The table's section in the variant's field order.
    void appendSection(std::vector<uint8_t>& bytes, bool parallel) const {
        // The cast cuts off the fraction: 32768 * 0.7 = 22937.6 becomes 22937.
        const uint64_t threshold = static_cast<uint64_t>(static_cast<double>(m_bucketCount) * 0.7);
        if (parallel) {
            appendTag(bytes, "ParallelHashTable");
            appendU64(bytes, m_bucketCount);
            appendU64(bytes, threshold);
            bytes.push_back(0);
            // One counter shard, not yet flushed into the count.
            appendU64(bytes, 0);
            appendU64(bytes, 1);
            appendU64(bytes, m_used);
        }
        else {
            // Here the used count stands before the threshold, while the parallel form puts its
            // counters after the flag byte. The two sections differ in layout as well as in tag.
            appendTag(bytes, "SequentialHashTable");
            appendU64(bytes, m_bucketCount);
            appendU64(bytes, m_used);
            appendU64(bytes, threshold);
            bytes.push_back(0);
        }
        // The bucket array is saved whole, with its size both as the maximum and as the end, so
        // empty buckets are in the bytes too: 196608 bytes for 6-byte buckets.
        appendU64(bytes, m_bytes.size());
        appendU64(bytes, 0);
        appendU64(bytes, m_bytes.size());
        bytes.insert(bytes.end(), m_bytes.begin(), m_bytes.end());
    }

    size_t m_bucketSize;
    uint64_t m_bucketCount;
    std::vector<uint8_t> m_bytes;
    uint64_t m_used;

};

// A memory region's saved form: maximum items, begin 0, the committed end,
// then the items up to it (zeros beyond the given ones).
template<typename T>
void appendRegion(std::vector<uint8_t>& bytes, uint64_t maximumItems, const std::vector<T>& items) {
    // Counted in items, not bytes: 16 items of 8 bytes fill 128 bytes, rounded up to a 4096-byte
    // page, which gives an end of 512.
    const uint64_t end = roundUpToPage(items.size() * sizeof(T)) / sizeof(T);
    appendU64(bytes, maximumItems);
    appendU64(bytes, 0);
    appendU64(bytes, end);
    const size_t start = bytes.size();
    // The new space is filled with zeros first, so the part after the given items needs no further
    // step.
    bytes.resize(start + end * sizeof(T), 0);
    std::memcpy(bytes.data() + start, items.data(), items.size() * sizeof(T));
}

// The hash of the values kept inline as their bits, written out here as
// the file format defines it: the bits times 0x9E3779B1, then a 64-bit
// finaliser.
uint64_t valueBitsHash(uint64_t bits) {
    // The unsigned multiplications wrap modulo 2^64, which is part of the result. Zero bits hash
    // to 0.
    uint64_t hash = bits * 0x9E3779B1ULL;
    hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDULL;
    hash = (hash ^ (hash >> 33)) * 0xC4CEB9FE1A85EC53ULL;
    return hash ^ (hash >> 33);
}

// FNV-1a over whole numbers, as the date/time and duration hashes fold them.
uint64_t numbersHash(std::initializer_list<uint64_t> numbers) {
    // A number is folded in as one 64-bit step, not byte by byte, so the result differs from
    // FNV-1a over the same bytes. The order of the numbers matters.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const uint64_t number : numbers)
        hash = (hash ^ number) * 0x100000001b3ULL;
    return hash;
}

template<typename T>
uint64_t bitsOf(T value) {
    // Starting from zero matters for a 4-byte float, which fills only half of the result: on a
    // little-endian machine 1.5f gives 0x3FC00000 and 2.5 gives 0x4004000000000000. The type may
    // have at most 8 bytes.
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(value));
    return bits;
}

// The section of a dictionary initialised with capacity 0 into which
// SectionTest below interns its resources.
std::vector<uint8_t> expectedSection(bool parallel) {
    // Size of the buckets that hold pool offsets: 8 bytes in the parallel variant, 6 in the
    // sequential one. Inline values use 16 in both.
    const size_t bucketSize = parallel ? 8 : 6;
    // The pool calls follow the order in which the resources are interned, because an offset
    // depends on what was added before it. A namespace chunk comes right before the first IRI that
    // uses it.
    ExpectedPool pool;
    const uint64_t owlChunk = pool.addChunk(1, OWL_NS);
    const uint64_t sameAs = pool.addIRIEntry(1, 1, "sameAs");
    const uint64_t differentFrom = pool.addIRIEntry(2, 1, "differentFrom");
    // Resource IDs jump from 2 to 5 here because 3 and 4 are the two booleans, which have no pool
    // entry.
    const uint64_t exampleChunk = pool.addChunk(2, "http://example.org/");
    const uint64_t a = pool.addIRIEntry(5, 2, "a");
    const uint64_t b = pool.addIRIEntry(6, 2, "b");
    // "urn:x" is stored under the empty prefix, so its whole text becomes the local name and the
    // chunk has length 0.
    const uint64_t emptyChunk = pool.addChunk(3, "");
    const uint64_t urn = pool.addIRIEntry(7, 3, "urn:x");
    const uint64_t blank = pool.addTextEntry(8, "b1");
    const uint64_t string = pool.addTextEntry(9, "s");
    const uint64_t plain = pool.addTextEntry(10, "t@en");
    const XSDDateTime dateTime = XSDDateTime::parseDateTime("2001-10-26T21:32:52.5+02:00");
    const uint64_t dateTimeEntry = pool.addValueEntry(14, &dateTime, sizeof(dateTime));
    // PT24H in milliseconds: 24 * 3600 * 1000. It fills the first 8 bytes of the 16-byte value,
    // and the others stay zero.
    const int64_t durationMilliseconds = 86400000;
    uint8_t duration[16] = { 0 };
    std::memcpy(duration, &durationMilliseconds, sizeof(durationMilliseconds));
    const uint64_t durationEntry = pool.addValueEntry(15, duration, sizeof(duration));

    std::vector<uint8_t> bytes;
    appendTag(bytes, "Dictionary");
    // One 8-byte slot per resource ID, with slot 0 unused. Pooled resources hold their offset,
    // while booleans, numbers, floats and doubles hold the value itself: 0 and 1 in slots 3 and 4,
    // and -42 in two's complement in slot 11.
    appendRegion<uint64_t>(bytes, BUDGET / 8, { 0, sameAs, differentFrom, 0, 1, a, b, urn, blank, string, plain,
        static_cast<uint64_t>(-42), bitsOf(1.5f), bitsOf(2.5), dateTimeEntry, durationEntry });
    // The datatype IDs in the same slots. Resource 14 has 9 and resource 15 has 17, although their
    // literals were given with the stamp and day-time types.
    appendRegion<uint8_t>(bytes, BUDGET, { 0, 1, 1, 8, 8, 1, 1, 1, 2, 3, 4, 5, 6, 7, 9, 17 });
    // The next free resource ID, one past the last one used.
    appendU64(bytes, 16);

    appendTag(bytes, "DataPool");
    appendRegion<uint8_t>(bytes, BUDGET, pool.m_bytes);
    // The end saved with the region is rounded up to a page, so the number of bytes really filled
    // has to be written separately.
    appendU64(bytes, pool.m_bytes.size());

    appendTag(bytes, "IRIReferenceDatatype");
    appendTag(bytes, "PrefixManager");
    // The next prefix ID, after the three chunks numbered 1 to 3.
    appendU32(bytes, 4);
    ExpectedTable prefixTable(bucketSize, BUCKETS);
    prefixTable.insert(fnv1aSignWidened(OWL_NS), owlChunk);
    prefixTable.insert(fnv1aSignWidened("http://example.org/"), exampleChunk);
    prefixTable.insert(fnv1aSignWidened(""), emptyChunk);
    prefixTable.appendSection(bytes, parallel);
    // Chunk offsets by prefix ID. The maximum covers the 32-bit range of prefix IDs, but only the
    // committed page is written out.
    appendRegion<uint64_t>(bytes, 0xFFFFFFFFULL, { 0, owlChunk, exampleChunk, emptyChunk });
    ExpectedTable iriTable(bucketSize, BUCKETS);
    // The hash covers the full IRI, although the pool entry stores it split into prefix ID and
    // local name.
    iriTable.insert(fnv1a(OWL_SAME_AS), sameAs);
    iriTable.insert(fnv1a(OWL_DIFFERENT_FROM), differentFrom);
    iriTable.insert(fnv1a("http://example.org/a"), a);
    iriTable.insert(fnv1a("http://example.org/b"), b);
    iriTable.insert(fnv1a("urn:x"), urn);
    iriTable.appendSection(bytes, parallel);

    appendTag(bytes, "BlankNodeDatatype");
    ExpectedTable blankTable(bucketSize, BUCKETS);
    blankTable.insert(fnv1a("b1"), blank);
    blankTable.appendSection(bytes, parallel);

    appendTag(bytes, "StringDatatype");
    ExpectedTable stringTable(bucketSize, BUCKETS);
    stringTable.insert(fnv1a("s"), string);
    stringTable.appendSection(bytes, parallel);
    // Plain literals have a table of their own, which follows the xsd:string table under the same
    // tag.
    ExpectedTable plainTable(bucketSize, BUCKETS);
    plainTable.insert(fnv1a("t@en"), plain);
    plainTable.appendSection(bytes, parallel);

    appendTag(bytes, "NumberDatatype");
    // Numbers, floats and doubles keep ID and value in the bucket, so these tables never refer to
    // the pool.
    ExpectedTable numberTable(16, BUCKETS);
    numberTable.insertValue(valueBitsHash(static_cast<uint64_t>(-42)), 11, static_cast<uint64_t>(-42));
    numberTable.appendSection(bytes, parallel);
    appendTag(bytes, "FloatDatatype");
    ExpectedTable floatTable(16, BUCKETS);
    floatTable.insertValue(valueBitsHash(bitsOf(1.5f)), 12, bitsOf(1.5f));
    floatTable.appendSection(bytes, parallel);
    appendTag(bytes, "DoubleDatatype");
    ExpectedTable doubleTable(16, BUCKETS);
    doubleTable.insertValue(valueBitsHash(bitsOf(2.5)), 13, bitsOf(2.5));
    doubleTable.appendSection(bytes, parallel);

    // No hash table here: the section is just the resource IDs of false and true.
    appendTag(bytes, "BooleanDatatype");
    appendU64(bytes, 3);
    appendU64(bytes, 4);

    appendTag(bytes, "DateTimeDatatype");
    // The hash takes the components as written, without conversion to UTC: the hour stays 21, .5
    // becomes 500 milliseconds and +02:00 becomes 120 minutes.
    ExpectedTable dateTimeTable(bucketSize, BUCKETS);
    // Year, month, day, hour, minute, second, millisecond, offset.
    dateTimeTable.insert(numbersHash({ 2001, 10, 26, 21, 32, 52, 500, 120 }), dateTimeEntry);
    dateTimeTable.appendSection(bytes, parallel);

    appendTag(bytes, "DurationDatatype");
    // The 86400000 milliseconds are split before hashing into 86400 seconds and a remainder of 0.
    ExpectedTable durationTable(bucketSize, BUCKETS);
    // Months, seconds, milliseconds.
    durationTable.insert(numbersHash({ 0, 86400, 0 }), durationEntry);
    durationTable.appendSection(bytes, parallel);
    return bytes;
}


template<class Variant>
class DictionarySectionTest : public ::testing::Test {

protected:

    // Interns the resources in the order expectedSection lays them out and returns the saved
    // bytes. The checks are EXPECTs because ASSERT cannot be used in a function that returns a
    // value.
    static std::vector<uint8_t> sampleSection() {
        MemoryManager memoryManager(BUDGET);
        Dictionary dictionary(memoryManager, Variant::PARALLEL);
        dictionary.initialize(0);
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        // The first new ID is 5, since a fresh dictionary already holds two OWL properties and the
        // two booleans as 1 to 4.
        EXPECT_EQ(5u, dictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, "http://example.org/a", ""));
        EXPECT_EQ(6u, dictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, "http://example.org/b", ""));
        EXPECT_EQ(7u, dictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, "urn:x", ""));
        EXPECT_EQ(8u, dictionary.resolveResource(threadContext, nullptr, BLANK_NODE, "b1", ""));
        EXPECT_EQ(9u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "s", XSD_STRING));
        EXPECT_EQ(10u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "t@en", RDF_PLAIN_LITERAL));
        // Finds the existing resource and uses up no ID, which is why the next literal gets 11.
        EXPECT_EQ(4u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "true", XSD_BOOLEAN));
        // Stored as the number -42, so the leading zero is lost.
        EXPECT_EQ(11u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "-042", XSD_INTEGER));
        EXPECT_EQ(12u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "1.5", XSD_FLOAT));
        EXPECT_EQ(13u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "2.5", XSD_DOUBLE));
        EXPECT_EQ(14u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "2001-10-26T21:32:52.5+02:00", XSD_DATE_TIME_STAMP));
        EXPECT_EQ(15u, dictionary.resolveResource(threadContext, nullptr, LITERAL, "PT24H", XSD_DAY_TIME_DURATION));
        return saveDictionary(dictionary);
    }

};

TYPED_TEST_SUITE(DictionarySectionTest, DictionaryVariants, VariantNames);

TYPED_TEST(DictionarySectionTest, SectionIsByteExact) {
    const std::vector<uint8_t> actual = this->sampleSection();
    const std::vector<uint8_t> expected = expectedSection(TypeParam::PARALLEL);
    // Compared as a bool so that a failure is reported by describeDifference, which runs only in
    // that case.
    EXPECT_TRUE(expected == actual) << describeDifference(expected, actual);
}

TYPED_TEST(DictionarySectionTest, SectionOfTheOtherVariantIsRefused) {
    // The same resources laid out for the opposite variant, so the refusal is due to the table
    // format alone.
    const std::vector<uint8_t> foreign = expectedSection(!TypeParam::PARALLEL);
    MemoryManager memoryManager(BUDGET);
    Dictionary dictionary(memoryManager, TypeParam::PARALLEL);
    dictionary.initialize(0);
    ByteInputStream input(foreign);
    EXPECT_EQ(getOtherFamilySectionMessage(TypeParam::PARALLEL), getExceptionMessage([&] { dictionary.load(input); }));
    // The refused load leaves the ID counter where initialisation put it, and the same dictionary
    // object is used for the next load.
    EXPECT_EQ(5u, dictionary.getNextResourceID());
    // The variant's own bytes load, and reproduce themselves.
    ByteInputStream own(expectedSection(TypeParam::PARALLEL));
    dictionary.load(own);
    EXPECT_EQ(16u, dictionary.getNextResourceID());
    // A lookup by text shows that the loaded table and pool work together, not just that the
    // counter was restored.
    EXPECT_EQ(9u, dictionary.tryResolveResource(ThreadContext::getCurrentThreadContext(), LITERAL, "s", XSD_STRING));
    // Saving after loading gives the same bytes, so neither loading nor the lookup in between
    // changes the saved state.
    EXPECT_TRUE(expectedSection(TypeParam::PARALLEL) == saveDictionary(dictionary));
}

}
