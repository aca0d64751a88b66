#ifndef ZARVO_DICTIONARY_NUMBERDATATYPE_H
#define ZARVO_DICTIONARY_NUMBERDATATYPE_H

// The integer family: xsd:integer and the twelve types derived from it
// (long, int, short, byte, nonNegativeInteger, nonPositiveInteger,
// negativeInteger, positiveInteger, unsignedLong, unsignedInt,
// unsignedShort, unsignedByte), all under datatype ID 5. A literal of any of
// them is kept as one signed 64-bit value, interned once per value and read
// back as xsd:integer: "300"^^xsd:short and "0300"^^xsd:integer are one
// resource.
//
// A lexical form is an optional run of leading white space, an optional
// sign and one or more decimal digits, nothing after them. Under a derived
// type's IRI the value must also lie in that type's range (xsd:byte
// -128..127, xsd:unsignedInt 0..4294967295, ...); every type is further
// limited to the signed 64-bit range, which is what the store can hold, so
// xsd:unsignedLong ends at 9223372036854775807. Under the datatype ID only
// the 64-bit range applies (the ID does not tell the derived types apart).
//
// The value is stored inline: its 64 bits are both the key in the family's
// hash table and the resource's lexical form handle; the data pool is not
// used. Bucket (written in store files: do not change): 16 bytes, the
// resource ID (0 for an empty bucket; all ones while a parallel insertion
// writes it) and then the value.
//
// Threading: the factory is immutable and may be used from any thread. A
// NumberDatatype over SequentialHashTable is used by one thread at a time;
// over ParallelHashTable, resolveResource, tryResolveResource and
// getResource may run on any number of threads at once (see
// util/ParallelHashTable.h). initialize, setNumberOfThreads, save, load and
// getComponentStatistics run while no other thread uses the dictionary.
//
// Ownership: the dictionary owns the datatype; the datatype owns its table,
// whose bucket array is charged to the store's MemoryManager.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"

class Prefixes;
class ThreadContext;

// The hash of an integer key: getValueBitsHashCode (ValueHash.h) of its 64
// bits, so that multiples of a power of two do not share home buckets.
inline uint64_t getIntegerHashCode(int64_t value) noexcept {
    return getValueBitsHashCode(static_cast<uint64_t>(value));
}

// The bucket layout shared by both key policies.
struct NumberDatatypeBucket {

    static constexpr size_t BUCKET_SIZE = 16;

    static ResourceID getResourceID(const uint8_t* bucket) noexcept {
        ResourceID resourceID;
        std::memcpy(&resourceID, bucket, sizeof(ResourceID));
        return resourceID;
    }

    static int64_t getValue(const uint8_t* bucket) noexcept {
        int64_t value;
        std::memcpy(&value, bucket + sizeof(ResourceID), sizeof(int64_t));
        return value;
    }

    static void setResourceID(uint8_t* bucket, ResourceID resourceID) noexcept {
        std::memcpy(bucket, &resourceID, sizeof(ResourceID));
    }

    static void setValue(uint8_t* bucket, int64_t value) noexcept {
        std::memcpy(bucket + sizeof(ResourceID), &value, sizeof(int64_t));
    }

    static const char* getTableFullMessage() noexcept { return "The hash table for xsd:integer is full."; }

};

// The key policy of SequentialHashTable.
struct SequentialNumberDatatypePolicy : NumberDatatypeBucket {

    static bool isEmpty(const uint8_t* bucket) noexcept { return getResourceID(bucket) == INVALID_RESOURCE_ID; }

    static uint64_t getHashCode(int64_t value) noexcept { return getIntegerHashCode(value); }

    static uint64_t getBucketHashCode(const uint8_t* bucket) noexcept { return getIntegerHashCode(getValue(bucket)); }

    static bool isMatch(const uint8_t* bucket, int64_t value) noexcept { return getValue(bucket) == value; }

    // The resource ID is the key word, as in the parallel policy.
    using KeyWord = uint64_t;

    static KeyWord getKeyWord(const uint8_t* bucket) noexcept { return getResourceID(bucket); }

    static void setKeyWord(uint8_t* bucket, KeyWord resourceID) noexcept { setResourceID(bucket, resourceID); }

};

// The key policy of ParallelHashTable: the resource ID is the key word.
struct ConcurrentNumberDatatypePolicy : NumberDatatypeBucket {

    using KeyWord = uint64_t;

    static uint64_t getHashCode(int64_t value) noexcept { return getIntegerHashCode(value); }

    static uint64_t getBucketHashCode(KeyWord, const uint8_t* bucket) noexcept { return getIntegerHashCode(getValue(bucket)); }

    static bool isMatch(KeyWord, const uint8_t* bucket, int64_t value) noexcept { return getValue(bucket) == value; }

};

class NumberDatatypeFactory : public MappedDatatypeFactory {

public:

    // Fills the two maps: 5 -> xsd:integer, and the thirteen IRIs -> 5.
    NumberDatatypeFactory();

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // The value: datatype ID 5, 8 bytes. The IRI selects the range checked.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    // Signed decimal without leading zeros or '+'.
    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // The lexical form itself: Turtle reads a bare integer as xsd:integer.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_FALSE for 0, else EBV_TRUE.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;

    // Returns the value of the lexical form under the datatype IRI, checked
    // against the range of the type the IRI names (an IRI outside the family
    // gets the 64-bit range). Throws "Lexical form '<form>' is invalid for
    // the xsd:<type> datatype." with the form exactly as given.
    static int64_t parseLexicalForm(std::string_view lexicalForm, std::string_view datatypeIRI);

    // As above with the 64-bit range of xsd:integer.
    static int64_t parseLexicalForm(std::string_view lexicalForm);

    // The canonical lexical form of the value, replacing the string.
    static void toCanonicalLexicalForm(int64_t value, std::string& lexicalForm);
};

// The per-dictionary table of the integer family. HashTable is
// SequentialHashTable<SequentialNumberDatatypePolicy> or
// ParallelHashTable<ConcurrentNumberDatatypePolicy>; both instances are
// compiled once, in NumberDatatype.cpp.
template<class HashTable>
class NumberDatatype : public Datatype {

public:

    static constexpr bool CONCURRENT = std::is_same_v<HashTable, ParallelHashTable<ConcurrentNumberDatatypePolicy>>;

    // The number of buckets of a new or re-initialised table.
    static constexpr uint64_t INITIAL_BUCKET_COUNT = 32768;

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "NumberDatatype";

    // The table has no buckets until initialize or load. Throws the
    // parallel table's messages when no object ID is left.
    NumberDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool);

    // Empties the table: 32768 buckets whatever the capacity; takes no
    // resource ID. Throws "Cannot initialize the hash table in
    // NumberDatatype.".
    void initialize(size_t initialResourceCapacity) override;

    // Parallel table: re-shards the insertion counters for
    // min(numberOfThreads, logical processors) shards, at least 1.
    void setNumberOfThreads(size_t numberOfThreads) override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override;

    // The canonical lexical form and xsd:integer, whichever IRI the literal
    // came with.
    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) override;

    // The tag "NumberDatatype", then the table's section.
    void save(OutputStream& outputStream) const override;

    // Refuses another tag, a damaged table section, and a table whose
    // entries disagree with the dictionary's counter and arrays, with
    // "Invalid input file: cannot load NumberDatatype." (or the table's and
    // the stream's messages). After a failure past the tag the table is
    // empty.
    void load(InputStream& inputStream) override;

    // "NumberDatatype": "Size", "Total number of buckets", "Number of used
    // buckets", "Load factor (%)", "Aggregate size".
    // The buckets hold resource IDs.
    void discardResourcesSince(const DictionaryMark& mark) noexcept override {
        m_hashTable.removeEntries([&mark](uint64_t resourceID, const uint8_t*) noexcept { return resourceID >= mark.m_nextResourceID; });
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    // The resource ID of the value, or INVALID_RESOURCE_ID.
    ResourceID tryResolveResource(ThreadContext& threadContext, int64_t value) const;

    // The resource ID of the value, interning it when it is new.
    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, int64_t value);

    const HashTable& getHashTable() const noexcept { return m_hashTable; }

private:

    // Returns true iff every entry names a resource of this family that
    // holds its value, can be found from its home bucket, and the entries
    // are exactly the dictionary's integer resources.
    bool isLoadedTableConsistent(ThreadContext& threadContext) const;

    [[noreturn]] static void reportInvalidInputFile();

    HashTable m_hashTable;      // see the threading note above

};

using SequentialNumberDatatype = NumberDatatype<SequentialHashTable<SequentialNumberDatatypePolicy>>;
using ParallelNumberDatatype = NumberDatatype<ParallelHashTable<ConcurrentNumberDatatypePolicy>>;

extern template class NumberDatatype<SequentialHashTable<SequentialNumberDatatypePolicy>>;
extern template class NumberDatatype<ParallelHashTable<ConcurrentNumberDatatypePolicy>>;

#endif // ZARVO_DICTIONARY_NUMBERDATATYPE_H
