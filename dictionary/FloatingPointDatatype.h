#ifndef ZARVO_DICTIONARY_FLOATINGPOINTDATATYPE_H
#define ZARVO_DICTIONARY_FLOATINGPOINTDATATYPE_H

// What the xsd:float and xsd:double families share: the parsing and
// printing of their lexical forms, the key policies of their hash tables,
// the Datatype template that interns values and the factory template.
// FloatDatatype.h and DoubleDatatype.h bind them to one value type each;
// nothing else instantiates them.
//
// A value is stored inline: its bits are both the key in the family's hash
// table and the resource's lexical form handle (zero-extended for floats).
// Nothing goes into the data pool.
//
// Bucket, both tables (16 bytes; written in store files: do not change):
//   bytes 0-7   u64 resource ID; 0 = empty; in the parallel table all ones
//               = claimed and being written
//   bytes 8-    the value's IEEE bit pattern (4 bytes for a float, 8 for a
//               double); the rest of the 16 bytes is zero
// Hash of a value: getValueBitsHashCode (ValueHash.h) of its bit pattern,
// zero-extended to 64 bits, -0 taken as +0; the home bucket is that AND
// (buckets - 1). A value is keyed by its bit pattern, every NaN by the one
// NaN of its family (getFloatingPointKeyBits): +0 and -0 are two resources,
// each reading back with its own sign, and all NaNs are one resource, as
// "NaN" is one RDF term. The two zeros keep one home bucket, so that a
// table saved when they shared one resource (whichever sign came first)
// still loads and is probed correctly. Tables saved when every NaN resolved
// was a resource of its own still load: each of those NaNs stays a
// resource; lookups find the first of them that a probe from the one NaN's
// home bucket reaches, and none that was stored with other NaN bits.
//
// Traits concept (FloatDatatypeTraits, DoubleDatatypeTraits):
//   using ValueType = float or double;
//   using BitsType = uint32_t or uint64_t;          // same size as ValueType
//   static constexpr DatatypeID DATATYPE_ID;
//   static constexpr char CLASS_NAME[];             // section tag and statistics name
//   static constexpr char LOCAL_NAME[];             // "float" as in "xsd:float"
//   static constexpr char TABLE_FULL_MESSAGE[];
//   static const std::string& getDatatypeIRI();     // the full IRI, built at start-up
//   static ValueType fromDouble(double value);      // rounds to nearest
//
// Threading: the factory and the free functions keep no state and may run
// on any thread. The sequential datatype is used by one thread at a time;
// the parallel one accepts lookups, insertions and reads from any number of
// threads, each with its own ThreadContext (ParallelHashTable.h). initialize,
// setNumberOfThreads, save, load and getComponentStatistics run while no
// other thread uses the datatype.
//
// Ownership: a datatype owns its hash table; the counter, the two ID arrays
// and the pool belong to the dictionary (Datatype.h).

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeFactory.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/ResourceValue.h"
#include "dictionary/ValueHash.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ParallelHashTable.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"

class Prefixes;
class ThreadContext;

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559, "Values are stored as IEEE 754 bit patterns.");

// ---- Lexical forms

// Reads the lexical forms of XML Schema's double and float, whatever the
// process or C++ locale: after optional leading white space (space, \t,
// \n, \v, \f, \r), "NaN", or an optional sign followed by "INF" or by a
// decimal number (digits with an optional '.', at least one digit, then
// optionally 'e' or 'E' with an optionally signed exponent). Hexadecimal
// numbers and the C library's "inf", "infinity" and "nan" are refused, so
// that nothing is stored that another tool would read as an ill-typed
// literal. Decimal numbers round to the nearest double. Returns true iff
// the text is such a form with nothing after it and in range: an overflow
// (beyond the largest finite double) or underflow (non-zero, but rounding
// to zero or to an inexact subnormal) is refused. An embedded NUL byte is
// refused as any other trailing character. value is set only on success;
// "NaN" gives the positive quiet NaN.
[[nodiscard]] bool parseFloatingPointLexicalForm(std::string_view text, double& value);

// Replaces the text with the canonical lexical form of the value,
// independent of every locale: the XML Schema forms "NaN" (whatever the
// NaN's sign bit), "INF" and "-INF"; otherwise the fewest significant
// digits that read back to the same value of the argument's type (float or
// double), in the general notation of printf's %g with P significant
// digits, P the larger of 6 and the number of those digits: the exponent
// form d.ddde±XX when the decimal exponent X is below -4 or at least P,
// the plain form otherwise, with no trailing fraction zeros and no bare
// point; -0 prints as "-0". So 1e+06, 100000, 0.1, 1e-05 and 1234567 print
// as written, and two distinct values that are not NaNs never print alike.
void writeFloatingPointLexicalForm(double value, std::string& text);

void writeFloatingPointLexicalForm(float value, std::string& text);

// Replaces the text with the Turtle literal "<lexical form>"^^<datatype>, the
// datatype IRI written as prefixes.encodeIRI writes it.
void writeFloatingPointTurtleLiteral(const std::string& lexicalForm, const std::string& datatypeIRI, const Prefixes& prefixes, std::string& text);

// Throws "Lexical form '<form>' is invalid for the xsd:<localName> datatype.".
[[noreturn]] void reportInvalidFloatingPointLexicalForm(const std::string& lexicalForm, const char* localName);

// Throws "Cannot initialize the hash table in <className>.".
[[noreturn]] void reportFloatingPointTableInitializationFailed(const char* className);

// Throws "Invalid input file: cannot load <className>.".
[[noreturn]] void reportInvalidFloatingPointSection(const char* className);

// The value of the lexical form under the family of Traits; an invalid form
// throws the family's message.
template<class Traits>
typename Traits::ValueType parseFloatingPointValue(const std::string& lexicalForm) {
    double value;
    if (!parseFloatingPointLexicalForm(lexicalForm, value))
        reportInvalidFloatingPointLexicalForm(lexicalForm, Traits::LOCAL_NAME);
    return Traits::fromDouble(value);
}

// ---- Buckets and key policies

static constexpr size_t FLOATING_POINT_BUCKET_SIZE = 16;

// Offset of the value's bit pattern in a bucket.
static constexpr size_t FLOATING_POINT_BUCKET_VALUE_OFFSET = 8;

// The hash of a value's bit pattern (ValueHash.h). -0 has the pattern of
// +0 here: tables saved when the two zeros were one key hold the zero of
// either sign at +0's home bucket, and loading checks every entry against
// its home bucket. Part of the store file format: do not change.
template<typename BitsType>
inline uint64_t hashFloatingPointBits(BitsType bits) noexcept {
    constexpr BitsType SIGN_BIT = static_cast<BitsType>(1) << (8 * sizeof(BitsType) - 1);
    return getValueBitsHashCode((bits & ~SIGN_BIT) == 0 ? 0 : static_cast<uint64_t>(bits));
}

template<typename BitsType, typename ValueType>
inline BitsType getFloatingPointBits(ValueType value) noexcept {
    static_assert(sizeof(BitsType) == sizeof(ValueType));
    BitsType bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

template<typename ValueType, typename BitsType>
inline ValueType getFloatingPointValue(BitsType bits) noexcept {
    static_assert(sizeof(BitsType) == sizeof(ValueType));
    ValueType value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The bits of the one NaN of each family: the positive quiet NaN, which is
// also what the lexical form "NaN" reads as. Written in store files: do not
// change.
template<typename BitsType>
inline constexpr BitsType CANONICAL_NAN_BITS = sizeof(BitsType) == 8 ? static_cast<BitsType>(UINT64_C(0x7FF8000000000000)) : static_cast<BitsType>(UINT32_C(0x7FC00000));

// The bits under which a value is interned: its own, except that every NaN,
// whatever its sign and payload, is the one NaN of the family.
template<typename BitsType, typename ValueType>
inline BitsType getFloatingPointKeyBits(ValueType value) noexcept {
    return std::isnan(value) ? CANONICAL_NAN_BITS<BitsType> : getFloatingPointBits<BitsType>(value);
}

// Returns true iff a bucket holding the stored bits holds the value: the
// same key bits, so that +0 and -0 stay apart and every NaN meets the one
// NaN.
template<typename BitsType, typename ValueType>
inline bool isFloatingPointMatch(BitsType storedBits, ValueType value) noexcept {
    return storedBits == getFloatingPointKeyBits<BitsType>(value);
}

inline ResourceID getFloatingPointBucketResourceID(const uint8_t* bucket) noexcept {
    ResourceID resourceID;
    std::memcpy(&resourceID, bucket, sizeof(resourceID));
    return resourceID;
}

inline void setFloatingPointBucketResourceID(uint8_t* bucket, ResourceID resourceID) noexcept {
    std::memcpy(bucket, &resourceID, sizeof(resourceID));
}

template<typename BitsType>
inline BitsType getFloatingPointBucketBits(const uint8_t* bucket) noexcept {
    BitsType bits;
    std::memcpy(&bits, bucket + FLOATING_POINT_BUCKET_VALUE_OFFSET, sizeof(bits));
    return bits;
}

// Writes the bit pattern and zeroes the rest of the bucket after it.
template<typename BitsType>
inline void setFloatingPointBucketBits(uint8_t* bucket, BitsType bits) noexcept {
    std::memcpy(bucket + FLOATING_POINT_BUCKET_VALUE_OFFSET, &bits, sizeof(bits));
    if constexpr (FLOATING_POINT_BUCKET_VALUE_OFFSET + sizeof(bits) < FLOATING_POINT_BUCKET_SIZE)
        std::memset(bucket + FLOATING_POINT_BUCKET_VALUE_OFFSET + sizeof(bits), 0, FLOATING_POINT_BUCKET_SIZE - FLOATING_POINT_BUCKET_VALUE_OFFSET - sizeof(bits));
}

// The policy of SequentialHashTable: keys are values of the family.
template<class Traits>
struct SequentialFloatingPointPolicy {

    using ValueType = typename Traits::ValueType;
    using BitsType = typename Traits::BitsType;

    static constexpr size_t BUCKET_SIZE = FLOATING_POINT_BUCKET_SIZE;

    static bool isEmpty(const uint8_t* bucket) noexcept {
        return getFloatingPointBucketResourceID(bucket) == INVALID_RESOURCE_ID;
    }

    static uint64_t getBucketHashCode(const uint8_t* bucket) noexcept {
        return hashFloatingPointBits(getFloatingPointBucketBits<BitsType>(bucket));
    }

    static uint64_t getHashCode(ValueType value) noexcept {
        return hashFloatingPointBits(getFloatingPointKeyBits<BitsType>(value));
    }

    static bool isMatch(const uint8_t* bucket, ValueType value) noexcept {
        return isFloatingPointMatch(getFloatingPointBucketBits<BitsType>(bucket), value);
    }

    static const char* getTableFullMessage() noexcept { return Traits::TABLE_FULL_MESSAGE; }

    // The resource ID is the key word, as in the parallel policy.
    using KeyWord = uint64_t;

    static KeyWord getKeyWord(const uint8_t* bucket) noexcept { return getFloatingPointBucketResourceID(bucket); }

    static void setKeyWord(uint8_t* bucket, KeyWord resourceID) noexcept { setFloatingPointBucketResourceID(bucket, resourceID); }

};

// The policy of ParallelHashTable: the key word is the resource ID.
template<class Traits>
struct ConcurrentFloatingPointPolicy {

    using ValueType = typename Traits::ValueType;
    using BitsType = typename Traits::BitsType;
    using KeyWord = uint64_t;

    static constexpr size_t BUCKET_SIZE = FLOATING_POINT_BUCKET_SIZE;

    static uint64_t getBucketHashCode(KeyWord, const uint8_t* bucket) noexcept {
        return hashFloatingPointBits(getFloatingPointBucketBits<BitsType>(bucket));
    }

    static uint64_t getHashCode(ValueType value) noexcept {
        return hashFloatingPointBits(getFloatingPointKeyBits<BitsType>(value));
    }

    static bool isMatch(KeyWord, const uint8_t* bucket, ValueType value) noexcept {
        return isFloatingPointMatch(getFloatingPointBucketBits<BitsType>(bucket), value);
    }

    static const char* getTableFullMessage() noexcept { return Traits::TABLE_FULL_MESSAGE; }

};

// ---- The datatype

// The resource table of the family over hash table HT (the sequential or
// the parallel table over the family's policy). The datatype and lexical
// form arguments of the lexical-form and handle operations are not looked
// at: the dictionary calls it only for its own datatype ID.
template<class Traits, class HT>
class FloatingPointDatatype : public Datatype {

public:

    using ValueType = typename Traits::ValueType;
    using BitsType = typename Traits::BitsType;

    static constexpr bool CONCURRENT = IsParallelHashTable<HT>::value;

    static_assert(sizeof(ValueType) == sizeof(BitsType) && sizeof(BitsType) <= FLOATING_POINT_BUCKET_SIZE - FLOATING_POINT_BUCKET_VALUE_OFFSET);

    // The table has no buckets until initialize or load.
    FloatingPointDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
        Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
        m_hashTable(memoryManager)
    {
    }

    // Empties the table and gives it 32768 buckets; the capacity is not
    // used. Throws "Cannot initialize the hash table in <class>.".
    void initialize(size_t initialResourceCapacity) override;

    // Parallel variant: re-shards the table's insertion counters for
    // max(1, numberOfThreads) threads. Sequential variant: nothing.
    void setNumberOfThreads(size_t numberOfThreads) override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

    // Requires (value forms): the value's data holds at least one ValueType.
    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override {
        assert(resourceValue.getDataSize() >= sizeof(ValueType));
        return tryResolveResource(threadContext, resourceValue.getValue<ValueType>());
    }

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string&) const override {
        return tryResolveResource(threadContext, parseFloatingPointValue<Traits>(lexicalForm));
    }

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID) const override {
        return tryResolveResource(threadContext, parseFloatingPointValue<Traits>(lexicalForm));
    }

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override {
        assert(resourceValue.getDataSize() >= sizeof(ValueType));
        return resolveResource(threadContext, usageContext, resourceValue.getValue<ValueType>());
    }

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string&) override {
        return resolveResource(threadContext, usageContext, parseFloatingPointValue<Traits>(lexicalForm));
    }

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID) override {
        return resolveResource(threadContext, usageContext, parseFloatingPointValue<Traits>(lexicalForm));
    }

    // Writes the tag <class> and then the table's section.
    void save(OutputStream& outputStream) const override;

    // Reads what save wrote. Another tag throws "Invalid input file: cannot
    // load <class>." and changes nothing; the table's section fails with the
    // table's messages (a sequential datatype refuses a parallel table's
    // section and the reverse). A bucket whose resource ID was not handed
    // out, whose ID slots in the dictionary do not hold its value and
    // datatype, or that a probe from its home bucket cannot reach also
    // fails with "Invalid input file: cannot load <class>.". After a failure
    // past the tag the table is empty and usable.
    void load(InputStream& inputStream) override;

    // "<class>" with "Size", "Total number of buckets", "Number of used
    // buckets", "Load factor (%)" and "Aggregate size".
    // The buckets hold resource IDs.
    void discardResourcesSince(const DictionaryMark& mark) noexcept override {
        m_hashTable.removeEntries([&mark](uint64_t resourceID, const uint8_t*) noexcept { return resourceID >= mark.m_nextResourceID; });
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    // The resource ID of the value, or INVALID_RESOURCE_ID. Never adds
    // anything; every NaN finds the one NaN.
    ResourceID tryResolveResource(ThreadContext& threadContext, ValueType value) const;

    // The resource ID of the value, interning it when it is new (a NaN as
    // the one NaN, whatever its bits). Throws the
    // family's full message, "The capacity of Zarvo for the number of
    // resources has been exceeded." or "The arrays for resolving resource
    // IDs to lexical handles and datatypes are full.", leaving no entry.
    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, ValueType value);

    const HT& getHashTable() const noexcept { return m_hashTable; }

private:

    // Returns true iff every entry of the loaded table agrees with the
    // dictionary and is reachable from its home bucket.
    bool isLoadedTableConsistent() const noexcept;

    // Sequential: one thread at a time. Parallel: its own protocol.
    HT m_hashTable;

};

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::initialize(size_t) {
    if (!m_hashTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT))
        reportFloatingPointTableInitializationFailed(Traits::CLASS_NAME);
}

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::setNumberOfThreads(size_t numberOfThreads) {
    m_hashTable.setNumberOfThreads(numberOfThreads == 0 ? 1 : numberOfThreads);
}

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, ResourceValue& resourceValue) const {
    resourceValue.setValue(Traits::DATATYPE_ID, getFloatingPointValue<ValueType>(static_cast<BitsType>(lexicalFormHandle)));
}

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    getResource(lexicalFormHandle, datatypeID, lexicalForm);
    datatypeIRI = Traits::getDatatypeIRI();
}

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    writeFloatingPointLexicalForm(getFloatingPointValue<ValueType>(static_cast<BitsType>(lexicalFormHandle)), lexicalForm);
}

template<class Traits, class HT>
ResourceID FloatingPointDatatype<Traits, HT>::tryResolveResource(ThreadContext& threadContext, ValueType value) const {
    return m_hashTable.find(threadContext, value);
}

template<class Traits, class HT>
ResourceID FloatingPointDatatype<Traits, HT>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, ValueType value) {
    const BitsType bits = getFloatingPointKeyBits<BitsType>(value);
    // The table writes the returned ID as the bucket's key word (a parallel
    // table publishes it with release order) after this has written both ID
    // slots and the value bytes.
    return m_hashTable.findOrInsert(threadContext, value,
        [this, usageContext, bits](uint8_t* bucket) -> uint64_t {
            const ResourceID resourceID = this->template newResourceID<CONCURRENT>(usageContext);
            setResourceMapping(resourceID, static_cast<LexicalFormHandle>(bits), Traits::DATATYPE_ID);
            setFloatingPointBucketBits(bucket, bits);
            return resourceID;
        }).keyWord;
}

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::save(OutputStream& outputStream) const {
    outputStream.writeString(Traits::CLASS_NAME);
    m_hashTable.save(outputStream);
}

template<class Traits, class HT>
void FloatingPointDatatype<Traits, HT>::load(InputStream& inputStream) {
    if (!inputStream.checkNextString(Traits::CLASS_NAME))
        reportInvalidFloatingPointSection(Traits::CLASS_NAME);
    m_hashTable.load(inputStream);
    if (!isLoadedTableConsistent()) {
        // Nothing of a damaged section may stay behind.
        (void)m_hashTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT);
        reportInvalidFloatingPointSection(Traits::CLASS_NAME);
    }
}

template<class Traits, class HT>
bool FloatingPointDatatype<Traits, HT>::isLoadedTableConsistent() const noexcept {
    const uint8_t* const buckets = m_hashTable.getBuckets();
    const uint64_t bucketCount = m_hashTable.getBucketCount();
    const uint64_t bucketMask = m_hashTable.getBucketMask();
    // Every entry must lie in the run of non-empty buckets that contains its
    // home bucket, else lookups miss it. Runs are walked from an empty
    // bucket, so none of them wraps past the walk's start.
    uint64_t emptyIndex = bucketCount;
    for (uint64_t index = 0; index < bucketCount; ++index) {
        if (getFloatingPointBucketResourceID(buckets + index * FLOATING_POINT_BUCKET_SIZE) == INVALID_RESOURCE_ID) {
            emptyIndex = index;
            break;
        }
    }
    const bool hasEmptyBucket = (emptyIndex != bucketCount);
    const uint64_t walkStart = hasEmptyBucket ? emptyIndex : 0;
    uint64_t runStart = 0;   // offset from walkStart of the current run's first bucket
    for (uint64_t offset = 0; offset < bucketCount; ++offset) {
        const uint64_t index = (walkStart + offset) & bucketMask;
        const uint8_t* const bucket = buckets + index * FLOATING_POINT_BUCKET_SIZE;
        const ResourceID resourceID = getFloatingPointBucketResourceID(bucket);
        if (resourceID == INVALID_RESOURCE_ID) {
            runStart = offset + 1;
            continue;
        }
        const BitsType bits = getFloatingPointBucketBits<BitsType>(bucket);
        for (size_t byteIndex = FLOATING_POINT_BUCKET_VALUE_OFFSET + sizeof(BitsType); byteIndex < FLOATING_POINT_BUCKET_SIZE; ++byteIndex)
            if (bucket[byteIndex] != 0)
                return false;
        if (!isLoadedResourceConsistent(resourceID, static_cast<LexicalFormHandle>(bits), Traits::DATATYPE_ID))
            return false;
        if (hasEmptyBucket) {
            const uint64_t homeOffset = ((hashFloatingPointBits(bits) & bucketMask) - walkStart) & bucketMask;
            if (homeOffset < runStart || homeOffset > offset)
                return false;
        }
    }
    return true;
}

template<class Traits, class HT>
std::unique_ptr<ComponentStatistics> FloatingPointDatatype<Traits, HT>::getComponentStatistics() const {
    return newHashTableStatistics(Traits::CLASS_NAME, m_hashTable);
}

// ---- The factory

template<class Traits>
class FloatingPointDatatypeFactory : public MappedDatatypeFactory {

public:

    using ValueType = typename Traits::ValueType;

    using SequentialDatatype = FloatingPointDatatype<Traits, SequentialHashTable<SequentialFloatingPointPolicy<Traits>>>;

    using ParallelDatatype = FloatingPointDatatype<Traits, ParallelHashTable<ConcurrentFloatingPointPolicy<Traits>>>;

    // Both maps hold the one pair of the family's datatype ID and IRI.
    // Requires: Traits::getDatatypeIRI() has been built.
    FloatingPointDatatypeFactory() :
        MappedDatatypeFactory({ { Traits::DATATYPE_ID, Traits::getDatatypeIRI() } }, { { Traits::getDatatypeIRI(), Traits::DATATYPE_ID } })
    {
    }

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override {
        if (parallel)
            return std::unique_ptr<Datatype>(new ParallelDatatype(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool));
        else
            return std::unique_ptr<Datatype>(new SequentialDatatype(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool));
    }

    // The datatype IRI and ID are not looked at.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string&) const override {
        resourceValue.setValue(Traits::DATATYPE_ID, parseFloatingPointValue<Traits>(lexicalForm));
    }

    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID) const override {
        resourceValue.setValue(Traits::DATATYPE_ID, parseFloatingPointValue<Traits>(lexicalForm));
    }

    // The value operations read the value's first bytes as a ValueType; the
    // datatype ID is not looked at. Requires: a data size of at least that.
    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override {
        assert(resourceValue.getDataSize() >= sizeof(ValueType));
        writeFloatingPointLexicalForm(resourceValue.getValue<ValueType>(), lexicalForm);
    }

    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override {
        std::string lexicalForm;
        toLexicalForm(resourceValue, lexicalForm);
        writeFloatingPointTurtleLiteral(lexicalForm, Traits::getDatatypeIRI(), prefixes, literalText);
    }

    // EBV_FALSE for +0, -0 and every NaN, else EBV_TRUE; never EBV_ERROR.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override {
        assert(resourceValue.getDataSize() >= sizeof(ValueType));
        const ValueType value = resourceValue.getValue<ValueType>();
        return (value == 0 || std::isnan(value)) ? EBV_FALSE : EBV_TRUE;
    }
};

#endif // ZARVO_DICTIONARY_FLOATINGPOINTDATATYPE_H
