#ifndef ZARVO_DICTIONARY_DATETIMEDATATYPE_H
#define ZARVO_DICTIONARY_DATETIMEDATATYPE_H

// The date/time family: literals of xsd:dateTime (which also takes
// xsd:dateTimeStamp, stored and printed as xsd:dateTime), xsd:time,
// xsd:date, xsd:gYearMonth, xsd:gYear, xsd:gMonthDay, xsd:gDay and
// xsd:gMonth, datatype IDs 9 to 16, served by one DateTimeDatatype per
// dictionary.
//
// A value is an XSDDateTime (24 bytes). Its identity is the set of its
// components as written (year, month, day, hour, minute, second with
// milliseconds, time-zone offset), not the instant they denote: the same
// instant in two time zones gives two resources. Neither the time on the
// time line nor the datatype ID is part of the identity; the present
// components already tell the datatypes apart, and a resource keeps the
// datatype ID of the value that created it.
//
// Written in store files (do not change): the pool entry (resource ID u64,
// then the 24 bytes of the XSDDateTime), the buckets (see
// PooledValueDatatype.h) and the hash of DateTimeValueTraits.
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
#include "util/XSDDateTime.h"

struct DateTimeValueTraits {

    static constexpr size_t VALUE_SIZE = sizeof(XSDDateTime);
    static constexpr const char* CLASS_NAME = "DateTimeDatatype";
    static constexpr const char* TABLE_FULL_MESSAGE = "The hash table for date/time values is full.";
    static constexpr const char* INITIALIZATION_MESSAGE = "Cannot initialize the hash table in DateTimeDatatype.";
    static constexpr const char* INVALID_DATATYPE_ID_MESSAGE = "Internal error: invalid datatype ID in DateTimeDatatype.";

    // Offsets of the components inside the 24 bytes of an XSDDateTime.
    static constexpr size_t YEAR_OFFSET = 8;
    static constexpr size_t TIME_ZONE_OFFSET_OFFSET = 12;
    static constexpr size_t SECONDS_OFFSET = 14;
    static constexpr size_t MONTH_OFFSET = 16;
    static constexpr size_t DAY_OFFSET = 17;
    static constexpr size_t HOUR_OFFSET = 18;
    static constexpr size_t MINUTE_OFFSET = 19;

    // The components from the year to the minute, compared as stored.
    static constexpr size_t COMPONENTS_SIZE = 12;

    static_assert(VALUE_SIZE == 24, "An XSDDateTime is 24 bytes.");

    // FNV-1a over whole numbers: the year (sign-extended), the month, day,
    // hour and minute bytes, the second (255 when absent), the millisecond
    // (0 when absent) and the time-zone offset (sign-extended).
    static uint64_t getHashCode(const uint8_t* value) noexcept {
        int32_t year;
        int16_t timeZoneOffset;
        uint16_t secondsAndMilliseconds;
        std::memcpy(&year, value + YEAR_OFFSET, sizeof(year));
        std::memcpy(&timeZoneOffset, value + TIME_ZONE_OFFSET_OFFSET, sizeof(timeZoneOffset));
        std::memcpy(&secondsAndMilliseconds, value + SECONDS_OFFSET, sizeof(secondsAndMilliseconds));
        const bool hasSeconds = secondsAndMilliseconds != XSDDateTime::SECONDS_ABSENT;
        uint64_t hashCode = POOLED_VALUE_HASH_BASIS;
        hashCode = mixPooledValueHash(hashCode, static_cast<uint64_t>(static_cast<int64_t>(year)));
        hashCode = mixPooledValueHash(hashCode, value[MONTH_OFFSET]);
        hashCode = mixPooledValueHash(hashCode, value[DAY_OFFSET]);
        hashCode = mixPooledValueHash(hashCode, value[HOUR_OFFSET]);
        hashCode = mixPooledValueHash(hashCode, value[MINUTE_OFFSET]);
        hashCode = mixPooledValueHash(hashCode, hasSeconds ? secondsAndMilliseconds / 1000u : 255u);
        hashCode = mixPooledValueHash(hashCode, hasSeconds ? secondsAndMilliseconds % 1000u : 0u);
        hashCode = mixPooledValueHash(hashCode, static_cast<uint64_t>(static_cast<int64_t>(timeZoneOffset)));
        return hashCode;
    }

    static bool isEqual(const uint8_t* storedValue, const uint8_t* value) noexcept {
        return std::memcmp(storedValue + YEAR_OFFSET, value + YEAR_OFFSET, COMPONENTS_SIZE) == 0;
    }

    static bool isFamilyDatatypeID(DatatypeID datatypeID) noexcept {
        return D_XSD_DATE_TIME <= datatypeID && datatypeID <= D_XSD_G_MONTH;
    }

    // Every component in its range or its absent marker.
    static bool isValidStoredValue(const uint8_t* value) noexcept;

    // Throws "Internal error: invalid datatype IRI in DateTimeDatatype." for
    // an IRI of another family, "xsd:dateTimeStamp values must have a time
    // zone." for such a literal without offset, and the parser's message.
    static void parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI);

    // Throws INVALID_DATATYPE_ID_MESSAGE for an ID outside 9 to 16, and the
    // parser's message.
    static void parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID);

};

using SequentialDateTimePolicy = SequentialPooledValuePolicy<DateTimeValueTraits>;

using ConcurrentDateTimePolicy = ConcurrentPooledValuePolicy<DateTimeValueTraits>;

class DateTimeDatatypeFactory : public MappedDatatypeFactory {

public:

    // Fills the two maps from the unit's IRI strings.
    DateTimeDatatypeFactory();

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // Throws "Internal error: invalid datatype IRI in DateTimeDatatype." for
    // an IRI of another family, "xsd:dateTimeStamp values must have a time
    // zone." for such a literal without offset, and the parser's message.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    // Throws "Internal error: invalid datatype ID in DateTimeDatatype." for
    // an ID outside 9 to 16, and the parser's message.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // Throws "Datatype ID '<id>' is not handled by the date/time handler."
    // for an ID outside 9 to 16.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_ERROR: no date/time value has an effective boolean value.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;
};

template<class HashTableType>
class DateTimeDatatype : public PooledValueDatatype<HashTableType, DateTimeValueTraits> {

    using Base = PooledValueDatatype<HashTableType, DateTimeValueTraits>;

public:

    DateTimeDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
        Base(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool)
    {
    }

    using Base::getResource;

    // The canonical lexical form, and the canonical IRI of the datatype ID.
    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

};

extern template class PooledValueDatatype<SequentialHashTable<SequentialDateTimePolicy>, DateTimeValueTraits>;
extern template class PooledValueDatatype<ParallelHashTable<ConcurrentDateTimePolicy>, DateTimeValueTraits>;
extern template class DateTimeDatatype<SequentialHashTable<SequentialDateTimePolicy>>;
extern template class DateTimeDatatype<ParallelHashTable<ConcurrentDateTimePolicy>>;

#endif // ZARVO_DICTIONARY_DATETIMEDATATYPE_H
