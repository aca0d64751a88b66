/*
 * Turns date and time literals into XSDDateTime values and back, for datatype IDs 9 to 16 and the
 * additional xsd:dateTimeStamp IRI. One constant table pairs each ID with its canonical IRI and
 * parser; parsing by ID, parsing by IRI and the factory's maps all draw on it. Parsing runs from
 * the lexical form through the table into a ResourceValue, while printing copies the bytes back
 * into an XSDDateTime and calls toString. The factory's maps are filled once, during static
 * initialisation, so the order of the statics matters.
 */
#include "dictionary/DateTimeDatatype.h"

#include <string_view>

#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// The unit's IRIs; built before the factory below, which reads them.
static const std::string s_xsdDateTime(XSD_DATE_TIME);
static const std::string s_xsdDateTimeStamp(XSD_DATE_TIME_STAMP);
static const std::string s_xsdTime(XSD_TIME);
static const std::string s_xsdDate(XSD_DATE);
static const std::string s_xsdGYearMonth(XSD_G_YEAR_MONTH);
static const std::string s_xsdGYear(XSD_G_YEAR);
static const std::string s_xsdGMonthDay(XSD_G_MONTH_DAY);
static const std::string s_xsdGDay(XSD_G_DAY);
static const std::string s_xsdGMonth(XSD_G_MONTH);

// The constructor run here already reads s_descriptors, although that table is defined further
// down. This works because the table holds only addresses and is therefore constant-initialised
// before any constructor of this unit runs.
static DatatypeFactoryInitializer<DateTimeDatatypeFactory> s_datatypeFactoryInitializer;

// ------------------------------------------------------------------------
// Dispatch between datatype IRIs, datatype IDs and parsers

using DateTimeParser = XSDDateTime (*)(std::string_view);

// Holds a pointer to the IRI, not a copy: a std::string member would make the table dynamically
// initialised, too late for the factory above.
struct DateTimeDatatypeDescriptor {
    const std::string* m_canonicalIRI;
    DateTimeParser m_parser;
};

// Indexed by datatype ID - 9.
static const DateTimeDatatypeDescriptor s_descriptors[] = {
    { &s_xsdDateTime, &XSDDateTime::parseDateTime },
    { &s_xsdTime, &XSDDateTime::parseTime },
    { &s_xsdDate, &XSDDateTime::parseDate },
    { &s_xsdGYearMonth, &XSDDateTime::parseGYearMonth },
    { &s_xsdGYear, &XSDDateTime::parseGYear },
    { &s_xsdGMonthDay, &XSDDateTime::parseGMonthDay },
    { &s_xsdGDay, &XSDDateTime::parseGDay },
    { &s_xsdGMonth, &XSDDateTime::parseGMonth }
};

// 16 - 9 + 1 = 8 rows. This catches a missing or surplus row but not a swapped one; rows must
// follow the order of the IDs.
static_assert(sizeof(s_descriptors) / sizeof(s_descriptors[0]) == D_XSD_G_MONTH - D_XSD_DATE_TIME + 1);

// Does no range check, so callers must pass 9 to 16: ID 12 gives row 3, but 8 would give -1 and 17
// would give 8, one past the end.
static const DateTimeDatatypeDescriptor& getDescriptor(DatatypeID datatypeID) noexcept {
    return s_descriptors[datatypeID - D_XSD_DATE_TIME];
}

void DateTimeValueTraits::parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) {
    if (!isFamilyDatatypeID(datatypeID))
        THROW_RDF_STORE_EXCEPTION(INVALID_DATATYPE_ID_MESSAGE);
    // The parser finishes before setValue is called, so a lexical form it rejects leaves
    // resourceValue unchanged.
    resourceValue.setValue(datatypeID, getDescriptor(datatypeID).m_parser(lexicalForm));
}

void DateTimeValueTraits::parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) {
    // This IRI has no row in the table and shares ID 9 with xsd:dateTime, so it must be handled
    // before the loop. The time-zone rule applies only here; parsing by ID cannot tell the two
    // datatypes apart.
    if (datatypeIRI == s_xsdDateTimeStamp) {
        const XSDDateTime value = XSDDateTime::parseDateTime(lexicalForm);
        // Refused before any lookup, so such a literal is never interned.
        if (!value.hasTimeZoneOffset())
            THROW_RDF_STORE_EXCEPTION("xsd:dateTimeStamp values must have a time zone.");
        resourceValue.setValue(D_XSD_DATE_TIME, value);
        return;
    }
    for (DatatypeID datatypeID = D_XSD_DATE_TIME; datatypeID <= D_XSD_G_MONTH; ++datatypeID)
        if (datatypeIRI == *getDescriptor(datatypeID).m_canonicalIRI) {
            resourceValue.setValue(datatypeID, getDescriptor(datatypeID).m_parser(lexicalForm));
            return;
        }
    THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "Internal error: invalid datatype IRI in DateTimeDatatype.");
}

static XSDDateTime getDateTimeValue(const uint8_t* bytes) noexcept {
    XSDDateTime value;
    // Copying avoids any alignment demand on the source bytes. The cast to void* keeps compilers
    // from warning about overwriting a class object bytewise.
    std::memcpy(static_cast<void*>(&value), bytes, sizeof(XSDDateTime));
    return value;
}

static XSDDateTime getDateTimeValue(const ResourceValue& resourceValue) {
    // The size must be checked before the raw copy, which reads sizeof(XSDDateTime) bytes whatever
    // the value's real length.
    checkPooledValueSize(resourceValue, DateTimeValueTraits::VALUE_SIZE, DateTimeValueTraits::CLASS_NAME);
    return getDateTimeValue(resourceValue.getDataRaw());
}

// ------------------------------------------------------------------------
// DateTimeValueTraits

bool DateTimeValueTraits::isValidStoredValue(const uint8_t* value) noexcept {
    int16_t timeZoneOffset;
    uint16_t secondsAndMilliseconds;
    std::memcpy(&timeZoneOffset, value + TIME_ZONE_OFFSET_OFFSET, sizeof(timeZoneOffset));
    std::memcpy(&secondsAndMilliseconds, value + SECONDS_OFFSET, sizeof(secondsAndMilliseconds));
    const uint8_t month = value[MONTH_OFFSET];
    const uint8_t day = value[DAY_OFFSET];
    const uint8_t hour = value[HOUR_OFFSET];
    const uint8_t minute = value[MINUTE_OFFSET];
    const uint8_t absent = XSDDateTime::COMPONENT_ABSENT;
    // Seconds and milliseconds share one number, seconds * 1000 + milliseconds, so 59.999 is
    // stored as 59999 and 60000 is out of range. The offset is in minutes, 840 being 14 hours.
    // Hour, minute and seconds are unsigned and need no lower bound. Each component is tested on
    // its own, so day 31 passes with any month.
    return (timeZoneOffset == XSDDateTime::TIME_ZONE_OFFSET_ABSENT || (-840 <= timeZoneOffset && timeZoneOffset <= 840)) &&
        (secondsAndMilliseconds == XSDDateTime::SECONDS_ABSENT || secondsAndMilliseconds < 60000) &&
        (month == absent || (1 <= month && month <= 12)) &&
        (day == absent || (1 <= day && day <= 31)) &&
        (hour == absent || hour <= 23) &&
        (minute == absent || minute <= 59);
}

// ------------------------------------------------------------------------
// DateTimeDatatypeFactory

DateTimeDatatypeFactory::DateTimeDatatypeFactory() {
    for (DatatypeID datatypeID = D_XSD_DATE_TIME; datatypeID <= D_XSD_G_MONTH; ++datatypeID) {
        const std::string& iri = *getDescriptor(datatypeID).m_canonicalIRI;
        m_datatypeIRIsByID[datatypeID] = iri;
        m_datatypeIDsByAllIRIs[iri] = datatypeID;
    }
    // Entered in this map only: the other one keeps xsd:dateTime for ID 9, which is the IRI that
    // gets printed.
    m_datatypeIDsByAllIRIs[s_xsdDateTimeStamp] = D_XSD_DATE_TIME;
}

std::unique_ptr<Datatype> DateTimeDatatypeFactory::createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const {
    // Table and policy must be paired as here: ParallelHashTable with the concurrent policy,
    // SequentialHashTable with the sequential one.
    if (parallel)
        return std::make_unique<DateTimeDatatype<ParallelHashTable<ConcurrentDateTimePolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
    else
        return std::make_unique<DateTimeDatatype<SequentialHashTable<SequentialDateTimePolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
}

void DateTimeDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const {
    DateTimeValueTraits::parseValue(resourceValue, lexicalForm, datatypeIRI);
}

void DateTimeDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const {
    DateTimeValueTraits::parseValue(resourceValue, lexicalForm, datatypeID);
}

void DateTimeDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    lexicalForm = getDateTimeValue(resourceValue).toString();
}

void DateTimeDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const {
    // The lookup doubles as the check that the ID belongs to the family.
    const auto iterator = m_datatypeIRIsByID.find(resourceValue.getDatatypeID());
    if (iterator == m_datatypeIRIsByID.end())
        THROW_RDF_STORE_EXCEPTION("Datatype ID '", static_cast<unsigned>(resourceValue.getDatatypeID()), "' is not handled by the date/time handler.");
    // Built before literalText is cleared, so an exception from this line leaves the caller's
    // string as it was.
    const std::string lexicalForm = getDateTimeValue(resourceValue).toString();
    literalText.clear();
    literalText.push_back('"');
    literalText.append(lexicalForm);
    literalText.append("\"^^");
    literalText.append(prefixes.encodeIRI(iterator->second));
}

uint8_t DateTimeDatatypeFactory::getEffectiveBooleanValue(const ResourceValue&) const {
    return EBV_ERROR;
}

// ------------------------------------------------------------------------
// DateTimeDatatype

template<class HashTableType>
void DateTimeDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    // The handle leads to the stored bytes, which are copied into an XSDDateTime and printed. The
    // this-> is required because the base class depends on the template parameter.
    lexicalForm = getDateTimeValue(this->getStoredValue(lexicalFormHandle)).toString();
    // Guards the unchecked table index; an ID outside the family yields an empty IRI, not an
    // exception.
    if (DateTimeValueTraits::isFamilyDatatypeID(datatypeID))
        datatypeIRI = *getDescriptor(datatypeID).m_canonicalIRI;
    else
        datatypeIRI.clear();
}

template<class HashTableType>
void DateTimeDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    lexicalForm = getDateTimeValue(this->getStoredValue(lexicalFormHandle)).toString();
}

// These match the extern template declarations in the header. The getResource bodies are visible
// only in this unit, so a further hash table type needs its own instantiation here or it will not
// link.
template class PooledValueDatatype<SequentialHashTable<SequentialDateTimePolicy>, DateTimeValueTraits>;
template class PooledValueDatatype<ParallelHashTable<ConcurrentDateTimePolicy>, DateTimeValueTraits>;
template class DateTimeDatatype<SequentialHashTable<SequentialDateTimePolicy>>;
template class DateTimeDatatype<ParallelHashTable<ConcurrentDateTimePolicy>>;
