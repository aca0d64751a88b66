#ifndef ZARVO_DICTIONARY_DURATIONDATATYPE_H
#define ZARVO_DICTIONARY_DURATIONDATATYPE_H

// The duration family: literals of xsd:duration, xsd:dayTimeDuration and
// xsd:yearMonthDuration, all datatype ID 17 and printed as xsd:duration,
// served by one DurationDatatype per dictionary.
//
// A value is an XSDDuration (16 bytes: milliseconds, months, 4 bytes of no
// meaning). Two durations are one resource exactly when their months and
// their milliseconds are equal: P1D and PT24H are one resource, P1M and
// P30D two. The IRI a literal was read with leaves no trace.
//
// Written in store files (do not change): the pool entry (resource ID u64,
// then the 16 bytes of the XSDDuration), the buckets (see
// PooledValueDatatype.h) and the hash of DurationValueTraits.
//
// Threading and ownership: see PooledValueDatatype.h. The factory is
// immutable after start-up and may be used from any thread.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "dictionary/DatatypeFactory.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/PooledValueDatatype.h"
#include "util/ParallelHashTable.h"
#include "util/SequentialHashTable.h"
#include "util/XSDDuration.h"

struct DurationValueTraits {

    static constexpr size_t VALUE_SIZE = sizeof(XSDDuration);
    static constexpr const char* CLASS_NAME = "DurationDatatype";
    // The duration table shares the message of the date/time table.
    static constexpr const char* TABLE_FULL_MESSAGE = "The hash table for date/time values is full.";
    static constexpr const char* INITIALIZATION_MESSAGE = "Cannot initialize the hash table in DurationDatatype.";
    static constexpr const char* INVALID_DATATYPE_ID_MESSAGE = "Internal error: invalid datatype ID in DurationDatatype.";

    static constexpr size_t MILLISECONDS_OFFSET = 0;
    static constexpr size_t MONTHS_OFFSET = 8;

    static_assert(VALUE_SIZE == 16, "An XSDDuration is 16 bytes.");

    static int64_t getMilliseconds(const uint8_t* value) noexcept {
        int64_t milliseconds;
        std::memcpy(&milliseconds, value + MILLISECONDS_OFFSET, sizeof(milliseconds));
        return milliseconds;
    }

    static int32_t getMonths(const uint8_t* value) noexcept {
        int32_t months;
        std::memcpy(&months, value + MONTHS_OFFSET, sizeof(months));
        return months;
    }

    // FNV-1a over the months, the whole seconds (truncated towards zero and
    // cut to 32 bits) and the signed remainder of milliseconds, each
    // sign-extended to 64 bits. The cut only affects which bucket a value
    // lands in; values are compared in full.
    static uint64_t getHashCode(const uint8_t* value) noexcept {
        const int64_t milliseconds = getMilliseconds(value);
        const int64_t months = getMonths(value);
        const int64_t seconds = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(milliseconds / 1000)));
        const int64_t remainder = milliseconds % 1000;
        uint64_t hashCode = POOLED_VALUE_HASH_BASIS;
        hashCode = mixPooledValueHash(hashCode, static_cast<uint64_t>(months));
        hashCode = mixPooledValueHash(hashCode, static_cast<uint64_t>(seconds));
        hashCode = mixPooledValueHash(hashCode, static_cast<uint64_t>(remainder));
        return hashCode;
    }

    // The months and the milliseconds; bytes 12 to 15 have no meaning.
    static bool isEqual(const uint8_t* storedValue, const uint8_t* value) noexcept {
        return std::memcmp(storedValue, value, 12) == 0;
    }

    static bool isFamilyDatatypeID(DatatypeID datatypeID) noexcept {
        return datatypeID == D_XSD_DURATION;
    }

    // The two parts do not have opposite signs.
    static bool isValidStoredValue(const uint8_t* value) noexcept {
        const int64_t milliseconds = getMilliseconds(value);
        const int32_t months = getMonths(value);
        return !((months < 0 && milliseconds > 0) || (months > 0 && milliseconds < 0));
    }

    // Throws "Internal error: invalid datatype IRI in DurationDatatype." for
    // an IRI other than the three, and the parser's message. A form of
    // xsd:dayTimeDuration may have no years or months, one of
    // xsd:yearMonthDuration no days or time part ("Error parsing value
    // '<form>': <detail>."); the value is an xsd:duration either way.
    static void parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI);

    // The datatype ID is not looked at: the value always gets ID 17.
    static void parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID);

};

using SequentialDurationPolicy = SequentialPooledValuePolicy<DurationValueTraits>;

using ConcurrentDurationPolicy = ConcurrentPooledValuePolicy<DurationValueTraits>;

class DurationDatatypeFactory : public MappedDatatypeFactory {

public:

    // Fills the two maps from the unit's IRI strings.
    DurationDatatypeFactory();

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // Throws "Internal error: invalid datatype IRI in DurationDatatype." for
    // an IRI other than the three, and the parser's message. Either subtype
    // IRI accepts every duration.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    // The datatype ID is not looked at: the value always gets ID 17.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // Always typed xsd:duration.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_ERROR: no duration has an effective boolean value.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;
};

template<class HashTableType>
class DurationDatatype : public PooledValueDatatype<HashTableType, DurationValueTraits> {

    using Base = PooledValueDatatype<HashTableType, DurationValueTraits>;

public:

    DurationDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
        Base(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool)
    {
    }

    using Base::getResource;

    // The canonical lexical form, and xsd:duration.
    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

};

extern template class PooledValueDatatype<SequentialHashTable<SequentialDurationPolicy>, DurationValueTraits>;
extern template class PooledValueDatatype<ParallelHashTable<ConcurrentDurationPolicy>, DurationValueTraits>;
extern template class DurationDatatype<SequentialHashTable<SequentialDurationPolicy>>;
extern template class DurationDatatype<ParallelHashTable<ConcurrentDurationPolicy>>;

#endif // ZARVO_DICTIONARY_DURATIONDATATYPE_H
