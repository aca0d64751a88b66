/*
 * Maps integers of the xsd:integer family to resource IDs and back. Text is parsed into a signed
 * 64-bit value and checked against the range of the declared type; after that the declared type is
 * dropped and the value lives under the single datatype ID D_XSD_INTEGER. The text and
 * ResourceValue overloads all funnel into the two int64_t overloads, which use a hash table from
 * value to resource ID. The value itself serves as the lexical form handle, so reading a resource
 * back needs neither the table nor the data pool. A loaded table is cross-checked against the
 * dictionary before it is kept.
 */
#include "dictionary/NumberDatatype.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

// The IRI that getResource hands out for every integer resource.
static const std::string s_xsdInteger(XSD_INTEGER);

namespace {

// One member of the family: the part of its IRI after the XSD namespace, and its bounds, both
// inclusive.
struct IntegerTypeRange {
    std::string_view localName;
    int64_t minimum;
    int64_t maximum;
};

constexpr int64_t INT64_MINIMUM = std::numeric_limits<int64_t>::min();
constexpr int64_t INT64_MAXIMUM = std::numeric_limits<int64_t>::max();

// The value space of every type of the family, cut to what a signed 64-bit
// value holds. The first entry is xsd:integer itself.
constexpr IntegerTypeRange INTEGER_TYPE_RANGES[] = {
    { "integer", INT64_MINIMUM, INT64_MAXIMUM },
    { "long", INT64_MINIMUM, INT64_MAXIMUM },
    { "int", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max() },
    { "short", std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max() },
    { "byte", std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max() },
    { "nonNegativeInteger", 0, INT64_MAXIMUM },
    { "nonPositiveInteger", INT64_MINIMUM, 0 },
    { "negativeInteger", INT64_MINIMUM, -1 },
    { "positiveInteger", 1, INT64_MAXIMUM },
    { "unsignedLong", 0, INT64_MAXIMUM },
    { "unsignedInt", 0, std::numeric_limits<uint32_t>::max() },
    { "unsignedShort", 0, std::numeric_limits<uint16_t>::max() },
    { "unsignedByte", 0, std::numeric_limits<uint8_t>::max() },
};

// Never fails: an IRI outside the XSD namespace, or an XSD name that is not in the table, gets the
// full range of the first entry. The IRI of xsd:byte, for example, gives -128 to 127.
const IntegerTypeRange& getIntegerTypeRange(std::string_view datatypeIRI) noexcept {
    constexpr std::string_view xsdNamespace(XSD_NS);
    // For an IRI shorter than the namespace, substr yields just the shorter text, which compares
    // unequal. The second substr runs only after a match, so its start is within the text and it
    // cannot throw out of this noexcept function.
    if (datatypeIRI.substr(0, xsdNamespace.size()) == xsdNamespace) {
        const std::string_view localName = datatypeIRI.substr(xsdNamespace.size());
        for (const IntegerTypeRange& range : INTEGER_TYPE_RANGES)
            if (range.localName == localName)
                return range;
    }
    return INTEGER_TYPE_RANGES[0];
}

// Applied to the front of a lexical form only; white space after the digits makes parsing fail.
bool isLeadingWhiteSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A byte above 127 gives false whether char is signed or unsigned.
bool isDecimalDigit(char c) noexcept {
    return '0' <= c && c <= '9';
}

// Decimal only, independent of the locale; false for anything else and for
// values outside the 64-bit range.
bool parseDecimalInteger(std::string_view lexicalForm, int64_t& value) noexcept {
    // An empty view may have a null data pointer; current then equals end, and every read below is
    // guarded by that comparison.
    const char* current = lexicalForm.data();
    const char* const end = current + lexicalForm.size();
    while (current != end && isLeadingWhiteSpace(*current))
        ++current;
    // from_chars takes a '-' but no '+'.
    const char* numberStart = current;
    // A '-' stays part of the text given to from_chars, while a '+' is stepped over: for "+42"
    // numberStart points at the '4', for "-42" at the '-'. In both cases current moves on to the
    // first character after the sign.
    if (current != end && (*current == '+' || *current == '-')) {
        if (*current == '+')
            numberStart = current + 1;
        ++current;
    }
    // Needed for a double sign: in "+-5" numberStart is already at the '-', and from_chars alone
    // would accept the rest as -5. It also refuses empty text and a lone sign.
    if (current == end || !isDecimalDigit(*current))
        return false;
    // Both conditions matter. "9223372036854775808" is one above the maximum and sets an error
    // code, whereas "12a" converts to 12 without an error but stops before the 'a', so the end
    // pointer differs.
    const std::from_chars_result result = std::from_chars(numberStart, end, value, 10);
    return result.ec == std::errc() && result.ptr == end;
}

// Names the type whose range was applied, so an unrecognised datatype IRI is reported as
// xsd:integer.
[[noreturn]] void reportInvalidLexicalForm(std::string_view lexicalForm, std::string_view localName) {
    THROW_RDF_STORE_EXCEPTION("Lexical form '", quotedInput(lexicalForm), "' is invalid for the xsd:", localName, " datatype.");
}

// The order of the conditions matters: value has no initial value and is compared only once
// parsing has succeeded. With the range of xsd:byte, "300" parses but exceeds 127 and is refused;
// "-0" is accepted for nonNegativeInteger because it parses to 0.
int64_t parseInRange(std::string_view lexicalForm, const IntegerTypeRange& range) {
    int64_t value;
    if (!parseDecimalInteger(lexicalForm, value) || value < range.minimum || range.maximum < value)
        reportInvalidLexicalForm(lexicalForm, range.localName);
    return value;
}

// The datatype ID is not examined here, so the caller must pass a resource value that holds an
// integer.
int64_t getIntegerValue(const ResourceValue& resourceValue) noexcept {
    return resourceValue.getValue<int64_t>();
}

}

// ------------------------------------------------------------------------
// NumberDatatypeFactory

NumberDatatypeFactory::NumberDatatypeFactory() {
    // The two maps are not symmetric: thirteen IRIs lead to one ID, and the ID leads back to
    // xsd:integer only. An xsd:byte 5 and an xsd:integer 5 are therefore the same resource. An IRI
    // added below also needs a row in INTEGER_TYPE_RANGES, or its values are checked against the
    // full 64-bit range only.
    m_datatypeIRIsByID.emplace(D_XSD_INTEGER, s_xsdInteger);
    for (const char* iri : { XSD_INTEGER, XSD_NON_NEGATIVE_INTEGER, XSD_NON_POSITIVE_INTEGER, XSD_NEGATIVE_INTEGER, XSD_POSITIVE_INTEGER,
        XSD_LONG, XSD_INT, XSD_SHORT, XSD_BYTE, XSD_UNSIGNED_LONG, XSD_UNSIGNED_INT, XSD_UNSIGNED_SHORT, XSD_UNSIGNED_BYTE })
        m_datatypeIDsByAllIRIs.emplace(iri, D_XSD_INTEGER);
}

std::unique_ptr<Datatype> NumberDatatypeFactory::createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const {
    if (parallel)
        return std::make_unique<ParallelNumberDatatype>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
    else
        return std::make_unique<SequentialNumberDatatype>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
}

void NumberDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const {
    resourceValue.setValue<int64_t>(D_XSD_INTEGER, parseLexicalForm(lexicalForm, datatypeIRI));
}

// The ID does not tell which derived type was meant, so the full range applies: "300" passes here
// but throws when given with the IRI of xsd:byte.
void NumberDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID) const {
    resourceValue.setValue<int64_t>(D_XSD_INTEGER, parseLexicalForm(lexicalForm));
}

void NumberDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    toCanonicalLexicalForm(getIntegerValue(resourceValue), lexicalForm);
}

// Turtle reads a bare run of digits with an optional sign as an xsd:integer, so no quotes or
// datatype suffix are needed.
void NumberDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes&, std::string& literalText) const {
    toCanonicalLexicalForm(getIntegerValue(resourceValue), literalText);
}

uint8_t NumberDatatypeFactory::getEffectiveBooleanValue(const ResourceValue& resourceValue) const {
    return getIntegerValue(resourceValue) != 0 ? EBV_TRUE : EBV_FALSE;
}

// The factory and the datatype both parse through this pair of functions, which keeps the accepted
// lexical forms the same for both.
int64_t NumberDatatypeFactory::parseLexicalForm(std::string_view lexicalForm, std::string_view datatypeIRI) {
    return parseInRange(lexicalForm, getIntegerTypeRange(datatypeIRI));
}

int64_t NumberDatatypeFactory::parseLexicalForm(std::string_view lexicalForm) {
    return parseInRange(lexicalForm, INTEGER_TYPE_RANGES[0]);
}

// The longest result, "-9223372036854775808", has 20 characters, so the buffer always suffices and
// the error code need not be checked. to_chars writes no closing NUL, hence the assignment by
// pointer range. Text read as "+007" comes back as "7".
void NumberDatatypeFactory::toCanonicalLexicalForm(int64_t value, std::string& lexicalForm) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    lexicalForm.assign(buffer, result.ptr);
}

// ------------------------------------------------------------------------
// NumberDatatype

template<class HashTable>
NumberDatatype<HashTable>::NumberDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
    Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
    m_hashTable(memoryManager)
{
}

// The resource capacity is ignored; the table starts with a fixed number of buckets.
template<class HashTable>
void NumberDatatype<HashTable>::initialize(size_t) {
    if (!m_hashTable.initialize(INITIAL_BUCKET_COUNT))
        THROW_MEMORY_SHORTAGE("Cannot initialize the hash table in NumberDatatype.");
}

template<class HashTable>
void NumberDatatype<HashTable>::setNumberOfThreads(size_t numberOfThreads) {
    // Zero threads is treated as one.
    m_hashTable.setNumberOfThreads(numberOfThreads == 0 ? 1 : numberOfThreads);
}

template<class HashTable>
void NumberDatatype<HashTable>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, ResourceValue& resourceValue) const {
    // The handle is the value that resolveResource stored, cast back to signed.
    resourceValue.setValue<int64_t>(D_XSD_INTEGER, static_cast<int64_t>(lexicalFormHandle));
}

template<class HashTable>
void NumberDatatype<HashTable>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    NumberDatatypeFactory::toCanonicalLexicalForm(static_cast<int64_t>(lexicalFormHandle), lexicalForm);
    datatypeIRI = s_xsdInteger;
}

template<class HashTable>
void NumberDatatype<HashTable>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    NumberDatatypeFactory::toCanonicalLexicalForm(static_cast<int64_t>(lexicalFormHandle), lexicalForm);
}

template<class HashTable>
ResourceID NumberDatatype<HashTable>::tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
    return tryResolveResource(threadContext, getIntegerValue(resourceValue));
}

// A malformed or out-of-range lexical form throws here instead of counting as an unknown resource.
template<class HashTable>
ResourceID NumberDatatype<HashTable>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const {
    return tryResolveResource(threadContext, NumberDatatypeFactory::parseLexicalForm(lexicalForm, datatypeIRI));
}

template<class HashTable>
ResourceID NumberDatatype<HashTable>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID) const {
    return tryResolveResource(threadContext, NumberDatatypeFactory::parseLexicalForm(lexicalForm));
}

template<class HashTable>
ResourceID NumberDatatype<HashTable>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
    return resolveResource(threadContext, usageContext, getIntegerValue(resourceValue));
}

// Parsing finishes before the table is touched, so a refused lexical form uses up no resource ID.
template<class HashTable>
ResourceID NumberDatatype<HashTable>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) {
    return resolveResource(threadContext, usageContext, NumberDatatypeFactory::parseLexicalForm(lexicalForm, datatypeIRI));
}

template<class HashTable>
ResourceID NumberDatatype<HashTable>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID) {
    return resolveResource(threadContext, usageContext, NumberDatatypeFactory::parseLexicalForm(lexicalForm));
}

// The key word of a bucket is the resource ID itself, so the result of find needs no further
// lookup.
template<class HashTable>
ResourceID NumberDatatype<HashTable>::tryResolveResource(ThreadContext& threadContext, int64_t value) const {
    return m_hashTable.find(threadContext, value);
}

template<class HashTable>
ResourceID NumberDatatype<HashTable>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, int64_t value) {
    // The table writes the returned ID as the bucket's key word (a parallel
    // table publishes it) after the value word and both ID slots are
    // written.
    return m_hashTable.findOrInsert(threadContext, value, [this, usageContext, value](uint8_t* bucket) -> uint64_t {
        // The ID is obtained before anything is written to the bucket, so an exception here leaves
        // the value word untouched.
        const ResourceID resourceID = this->template newResourceID<CONCURRENT>(usageContext);
        setResourceMapping(resourceID, static_cast<LexicalFormHandle>(value), D_XSD_INTEGER);
        NumberDatatypeBucket::setValue(bucket, value);
        return resourceID;
    }).keyWord;
}

template<class HashTable>
void NumberDatatype<HashTable>::save(OutputStream& outputStream) const {
    outputStream.writeString(TAG);
    m_hashTable.save(outputStream);
}

// Reads in the order save writes: the tag, then the table. The consistency check searches the
// table, which takes a thread context; load receives none, so the current thread's is used.
template<class HashTable>
void NumberDatatype<HashTable>::load(InputStream& inputStream) {
    if (!inputStream.checkNextString(TAG))
        reportInvalidInputFile();
    m_hashTable.load(inputStream);
    if (!isLoadedTableConsistent(ThreadContext::getCurrentThreadContext())) {
        // Keep no entry that the dictionary does not back.
        (void)m_hashTable.initialize(INITIAL_BUCKET_COUNT);
        // The outcome of emptying the table is discarded, so the caller sees this error even if
        // that step fails.
        reportInvalidInputFile();
    }
}

// Accepts the table only if its entries and the dictionary's integer resources correspond one to
// one. If 7 sits in two buckets with IDs 10 and 11, the search returns the same ID for both and
// one bucket mismatches. If both carry ID 10, each passes the search, but the final count is then
// one entry too high.
template<class HashTable>
bool NumberDatatype<HashTable>::isLoadedTableConsistent(ThreadContext& threadContext) const {
    uint64_t numberOfEntries = 0;
    for (const uint8_t* bucket = m_hashTable.getBuckets(); bucket != m_hashTable.getBucketsEnd(); bucket += HashTable::BUCKET_SIZE) {
        const ResourceID resourceID = NumberDatatypeBucket::getResourceID(bucket);
        if (resourceID == INVALID_RESOURCE_ID)
            continue;
        const int64_t value = NumberDatatypeBucket::getValue(bucket);
        if (!isLoadedResourceConsistent(resourceID, static_cast<LexicalFormHandle>(value), D_XSD_INTEGER))
            return false;
        // A misplaced entry would never be found, and a second entry of a
        // value would hide behind the first.
        if (tryResolveResource(threadContext, value) != resourceID)
            return false;
        ++numberOfEntries;
    }
    // An integer resource that the table lacks would be interned again.
    return countLoadedResources([](DatatypeID datatypeID) { return datatypeID == D_XSD_INTEGER; }) == numberOfEntries;
}

template<class HashTable>
std::unique_ptr<ComponentStatistics> NumberDatatype<HashTable>::getComponentStatistics() const {
    return newHashTableStatistics("NumberDatatype", m_hashTable);
}

template<class HashTable>
void NumberDatatype<HashTable>::reportInvalidInputFile() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load NumberDatatype.");
}

// The member templates are defined in this file, so both variants are instantiated here for other
// translation units to link against.
template class NumberDatatype<SequentialHashTable<SequentialNumberDatatypePolicy>>;
template class NumberDatatype<ParallelHashTable<ConcurrentNumberDatatypePolicy>>;

// After s_xsdInteger, which the factory's constructor reads.
static DatatypeFactoryInitializer<NumberDatatypeFactory> s_datatypeFactoryInitializer;
