/*
 * Turns duration literals into 16-byte values and back, and plugs the family into the datatype
 * machinery. Text enters through the factory's parseResourceValue, which hands it to the traits:
 * the overload taking an IRI parses first and then applies the subtype's limits, the one taking an
 * ID only parses. On the way out, a value from a ResourceValue or from the pool is copied into an
 * XSDDuration and printed by its toString. The subtype is checked on input and then dropped, so
 * output names xsd:duration.
 */
#include "dictionary/DurationDatatype.h"

#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"
#include "util/XSDLexicalForms.h"

// The unit's IRIs; built before the factory below, which reads them.
static const std::string s_xsdDuration(XSD_DURATION);
static const std::string s_xsdDayTimeDuration(XSD_DAY_TIME_DURATION);
static const std::string s_xsdYearMonthDuration(XSD_YEAR_MONTH_DURATION);

static DatatypeFactoryInitializer<DurationDatatypeFactory> s_datatypeFactoryInitializer;

// ------------------------------------------------------------------------
// Parsing and reading values

void DurationValueTraits::parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID) {
    // No subtype limit applies on this path, since one ID stands for all three IRIs: P1Y passes
    // here.
    resourceValue.setValue(D_XSD_DURATION, XSDDuration::parseDuration(lexicalForm));
}

// The subtypes restrict which amounts a form may write; the form has been
// parsed, so its letters are designators and the one T is the separator.
static void checkDurationSubtype(const std::string& lexicalForm, const std::string& datatypeIRI) {
    // Without a T the separator is npos and the date part is the whole form. Cutting at the T
    // keeps the two meanings of M apart: PT5M leaves just P, so its minutes are not taken for
    // months, while P5M keeps its M.
    const size_t separator = lexicalForm.find('T');
    const std::string_view datePart = std::string_view(lexicalForm).substr(0, separator);
    if (datatypeIRI == s_xsdDayTimeDuration) {
        if (datePart.find_first_of("YM") != std::string_view::npos)
            throwXSDParseError(lexicalForm, "an xsd:dayTimeDuration has no year or month amount");
    }
    else if (datatypeIRI == s_xsdYearMonthDuration) {
        // The T alone rules a form out, so P1YT1H fails without a look at its time amounts; P1D
        // fails on its D, and P1Y2M passes.
        if (separator != std::string::npos || datePart.find('D') != std::string_view::npos)
            throwXSDParseError(lexicalForm, "an xsd:yearMonthDuration has no day or time amount");
    }
}

void DurationValueTraits::parseValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) {
    // Checked before parsing, so an unknown IRI is reported as such even when the form is
    // malformed too.
    if (datatypeIRI != s_xsdDuration && datatypeIRI != s_xsdDayTimeDuration && datatypeIRI != s_xsdYearMonthDuration)
        THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "Internal error: invalid datatype IRI in DurationDatatype.");
    parseValue(resourceValue, lexicalForm, D_XSD_DURATION);
    // Must follow the parse, because the check looks only for letters and would let malformed text
    // through.
    checkDurationSubtype(lexicalForm, datatypeIRI);
}

static XSDDuration getDurationValue(const uint8_t* bytes) noexcept {
    XSDDuration value;
    // A copy instead of a pointer cast, so that the bytes need no particular alignment.
    std::memcpy(static_cast<void*>(&value), bytes, sizeof(XSDDuration));
    return value;
}

static XSDDuration getDurationValue(const ResourceValue& resourceValue) {
    // The copy reads 16 bytes unconditionally, so the size is checked first.
    checkPooledValueSize(resourceValue, DurationValueTraits::VALUE_SIZE, DurationValueTraits::CLASS_NAME);
    return getDurationValue(resourceValue.getDataRaw());
}

// ------------------------------------------------------------------------
// DurationDatatypeFactory

DurationDatatypeFactory::DurationDatatypeFactory() {
    m_datatypeIRIsByID[D_XSD_DURATION] = s_xsdDuration;
    m_datatypeIDsByAllIRIs[s_xsdDuration] = D_XSD_DURATION;
    m_datatypeIDsByAllIRIs[s_xsdDayTimeDuration] = D_XSD_DURATION;
    m_datatypeIDsByAllIRIs[s_xsdYearMonthDuration] = D_XSD_DURATION;
}

std::unique_ptr<Datatype> DurationDatatypeFactory::createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const {
    if (parallel)
        return std::make_unique<DurationDatatype<ParallelHashTable<ConcurrentDurationPolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
    else
        return std::make_unique<DurationDatatype<SequentialHashTable<SequentialDurationPolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
}

void DurationDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const {
    DurationValueTraits::parseValue(resourceValue, lexicalForm, datatypeIRI);
}

void DurationDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const {
    DurationValueTraits::parseValue(resourceValue, lexicalForm, datatypeID);
}

void DurationDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    lexicalForm = getDurationValue(resourceValue).toString();
}

void DurationDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const {
    const std::string lexicalForm = getDurationValue(resourceValue).toString();
    // Cleared only after the value has been read and printed, so an exception from either leaves
    // the caller's text as it was.
    literalText.clear();
    literalText.push_back('"');
    literalText.append(lexicalForm);
    literalText.append("\"^^");
    literalText.append(prefixes.encodeIRI(s_xsdDuration));
}

uint8_t DurationDatatypeFactory::getEffectiveBooleanValue(const ResourceValue&) const {
    return EBV_ERROR;
}

// ------------------------------------------------------------------------
// DurationDatatype

template<class HashTableType>
void DurationDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    lexicalForm = getDurationValue(this->getStoredValue(lexicalFormHandle)).toString();
    datatypeIRI = s_xsdDuration;
}

template<class HashTableType>
void DurationDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    lexicalForm = getDurationValue(this->getStoredValue(lexicalFormHandle)).toString();
}

// A further table type needs its lines here and in the header, as the getResource bodies are
// visible only in this unit.
template class PooledValueDatatype<SequentialHashTable<SequentialDurationPolicy>, DurationValueTraits>;
template class PooledValueDatatype<ParallelHashTable<ConcurrentDurationPolicy>, DurationValueTraits>;
template class DurationDatatype<SequentialHashTable<SequentialDurationPolicy>>;
template class DurationDatatype<ParallelHashTable<ConcurrentDurationPolicy>>;
