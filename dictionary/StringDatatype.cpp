/*
 * Converts string and plain literals between their text forms and ResourceValue bytes, and
 * resolves them to resource IDs through two hash tables, one for xsd:string and one for
 * language-tagged texts. The factory does the conversions without touching a table. Each resolving
 * method of StringDatatype passes through chooseKey, which picks the table, the text and the
 * datatype ID, so that a plain literal with an empty tag becomes the same resource as the plain
 * string. A tagged literal is held as one text, "text@tag", and is split at its last '@' when the
 * parts are needed.
 */
#include "dictionary/StringDatatype.h"

#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// The unit's IRI strings come before the initializer, whose factory reads
// them.
static const std::string s_xsdString(XSD_STRING);
static const std::string s_rdfPlainLiteral(RDF_PLAIN_LITERAL);

// Section tag and statistics name, written in store files: do not change.
static constexpr char STRING_DATATYPE_CLASS_NAME[] = "StringDatatype";

// The share of a store's resources that the xsd:string table is sized for.
static constexpr double XSD_STRING_TABLE_SHARE = 0.4;

static DatatypeFactoryInitializer<StringDatatypeFactory> s_datatypeFactoryInitializer;

// ------------------------------------------------------------------------
// Lexical forms.

[[noreturn]] static void reportNulInLexicalForm(std::string_view lexicalForm, bool isXSDString) {
    // The flag only picks the type name in the message; a NUL is refused for both types.
    THROW_RDF_STORE_EXCEPTION("The lexical form of literal '", quotedInput(lexicalForm), "' of type ", isXSDString ? "xsd:string" : "rdf:PlainLiteral", " is incorrect because it contains a NUL character.");
}

[[noreturn]] static void reportMissingAtSign(std::string_view lexicalForm) {
    THROW_RDF_STORE_EXCEPTION("The lexical form of literal '", quotedInput(lexicalForm), "' of type rdf:PlainLiteral is incorrect because it does not contain the '@' character.");
}

[[noreturn]] static void reportMalformedLanguageTag(std::string_view lexicalForm) {
    THROW_RDF_STORE_EXCEPTION("Literal '", quotedInput(lexicalForm), "' of type rdf:PlainLiteral is incorrect because it its language tag is malformed.");
}

// The ranges are compared by hand, so the result does not depend on the locale, and the bytes of
// an accented letter in UTF-8 are not letters here.
static bool isASCIILetter(char character) noexcept {
    return ('a' <= character && character <= 'z') || ('A' <= character && character <= 'Z');
}

static bool isASCIIDigit(char character) noexcept {
    return '0' <= character && character <= '9';
}

// Accepts one group of letters, then further groups of letters or digits, each led by '-'. So
// "en", "en-GB" and "de-1996" pass, while an empty tag and "1a" fail at the first group. Group
// lengths are not limited, and the tag is not looked up in a list of languages.
bool isValidLanguageTag(std::string_view languageTag) noexcept {
    size_t position = 0;
    while (position < languageTag.size() && isASCIILetter(languageTag[position]))
        ++position;
    if (position == 0)
        return false;
    while (position < languageTag.size()) {
        if (languageTag[position] != '-')
            return false;
        // Steps over the '-' and remembers where the group begins. If position has not moved after
        // the loop, the group is empty, as in "en-" or "en--GB", and the tag is refused.
        const size_t groupStart = ++position;
        while (position < languageTag.size() && (isASCIILetter(languageTag[position]) || isASCIIDigit(languageTag[position])))
            ++position;
        if (position == groupStart)
            return false;
    }
    return true;
}

// Appends the text with the characters that a Turtle string between double
// quotes cannot hold raw written as escapes.
static void appendEscapedTurtleString(std::string& output, std::string_view text) {
    // Works byte by byte: the bytes of a multi-byte UTF-8 character match no case and pass through
    // unchanged.
    for (const char character : text) {
        switch (character) {
        case '\b':
            output.append("\\b");
            break;
        case '\t':
            output.append("\\t");
            break;
        case '\n':
            output.append("\\n");
            break;
        case '\f':
            output.append("\\f");
            break;
        case '\r':
            output.append("\\r");
            break;
        case '"':
            output.append("\\\"");
            break;
        case '\\':
            output.append("\\\\");
            break;
        // The view carries its length, so a NUL inside the text reaches this case instead of
        // ending the loop.
        case '\0':
            output.append("\\u0000");
            break;
        default:
            output.push_back(character);
            break;
        }
    }
}

static void appendQuotedTurtleString(std::string& output, std::string_view text) {
    output.push_back('"');
    appendEscapedTurtleString(output, text);
    output.push_back('"');
}

// ------------------------------------------------------------------------
// StringDatatypeFactory

StringDatatypeFactory::StringDatatypeFactory() :
    MappedDatatypeFactory({ { D_XSD_STRING, s_xsdString }, { D_RDF_PLAIN_LITERAL, s_rdfPlainLiteral } }, { { s_xsdString, D_XSD_STRING }, { s_rdfPlainLiteral, D_RDF_PLAIN_LITERAL } })
{
}

// The choice is fixed for the life of the object, since the table type is a template argument.
// Callers see only the Datatype base, so nothing else depends on which of the two was made.
std::unique_ptr<Datatype> StringDatatypeFactory::createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const {
    if (parallel)
        return std::make_unique<StringDatatype<ParallelHashTable<ConcurrentStringPolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
    else
        return std::make_unique<StringDatatype<SequentialHashTable<SequentialStringPolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
}

// Writes resourceValue only after the checks have passed, so a rejected form leaves it untouched.
// As a plain literal, "hi@en" is kept whole under D_RDF_PLAIN_LITERAL, while "hi@" becomes the
// xsd:string "hi".
static void parseStringValue(ResourceValue& resourceValue, std::string_view lexicalForm, bool isXSDString) {
    if (containsNulByte(lexicalForm))
        reportNulInLexicalForm(lexicalForm, isXSDString);
    if (isXSDString) {
        resourceValue.setString(D_XSD_STRING, lexicalForm);
        return;
    }
    // The last '@' splits text and tag, so "me@home@en" is the text "me@home" with the tag "en".
    // This works because a valid tag cannot contain '@'.
    const size_t atPosition = lexicalForm.rfind('@');
    if (atPosition == std::string_view::npos)
        reportMissingAtSign(lexicalForm);
    // Must be tested before the tag is validated, because isValidLanguageTag refuses an empty tag.
    if (atPosition + 1 == lexicalForm.size())
        resourceValue.setString(D_XSD_STRING, lexicalForm.substr(0, atPosition));
    else if (!isValidLanguageTag(lexicalForm.substr(atPosition + 1)))
        reportMalformedLanguageTag(lexicalForm);
    else
        resourceValue.setString(D_RDF_PLAIN_LITERAL, lexicalForm);
}

// A datatype IRI other than xsd:string is taken as rdf:PlainLiteral, the only other type that the
// constructor maps.
void StringDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const {
    parseStringValue(resourceValue, lexicalForm, datatypeIRI == s_xsdString);
}

void StringDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const {
    parseStringValue(resourceValue, lexicalForm, datatypeID == D_XSD_STRING);
}

// For a plain literal the result still holds the '@' and the tag, which is the form that
// parseResourceValue takes.
void StringDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    lexicalForm.assign(resourceValue.getStringView());
}

void StringDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const {
    const std::string_view text = resourceValue.getStringView();
    literalText.clear();
    // Here npos also stands for "do not split": an xsd:string such as "me@home" must keep its '@'
    // inside the quotes.
    const size_t atPosition = resourceValue.getDatatypeID() == D_XSD_STRING ? std::string_view::npos : text.rfind('@');
    if (atPosition == std::string_view::npos)
        appendQuotedTurtleString(literalText, text);
    else if (isValidLanguageTag(text.substr(atPosition + 1))) {
        // The tail is appended from the '@' on, so hi@en is written as "hi"@en. The tag needs no
        // escaping, as a valid one holds just letters, digits and '-'.
        appendQuotedTurtleString(literalText, text.substr(0, atPosition));
        literalText.append(text.substr(atPosition));
    }
    else {
        // "text"@tag would not parse; the typed form reaches the same
        // resource through the plain-literal rules.
        appendQuotedTurtleString(literalText, text);
        literalText.append("^^");
        literalText.append(prefixes.encodeIRI(s_rdfPlainLiteral));
    }
}

// A data size of 1 is the closing NUL alone, so the text is empty and the value false. The content
// does not matter otherwise: "0" (size 2) and "false" (size 6) are both true.
uint8_t StringDatatypeFactory::getEffectiveBooleanValue(const ResourceValue& resourceValue) const {
    return resourceValue.getDataSize() == 1 ? EBV_FALSE : EBV_TRUE;
}

// ------------------------------------------------------------------------
// StringDatatype

template<class HashTableType>
StringDatatype<HashTableType>::StringDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
    Base(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
    m_xsdStringTable(memoryManager, static_cast<const DataPool&>(dataPool)),
    m_plainLiteralTable(memoryManager, static_cast<const DataPool&>(dataPool))
{
}

template<class HashTableType>
void StringDatatype<HashTableType>::initializeTables(uint64_t xsdStringBucketCount) {
    if (!m_xsdStringTable.initialize(xsdStringBucketCount))
        THROW_MEMORY_SHORTAGE("Cannot initialize the xsd:string hash table in StringDatatype.");
    // This table starts at the minimum size whatever capacity is expected; only the xsd:string
    // table is sized in advance.
    if (!m_plainLiteralTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT))
        THROW_MEMORY_SHORTAGE("Cannot initialize the rdf:PlainLiteral hash table in StringDatatype.");
}

template<class HashTableType>
void StringDatatype<HashTableType>::initialize(size_t initialResourceCapacity) {
    // With a capacity of 1000 and the share of 0.4, the xsd:string table is sized for 400
    // resources.
    initializeTables(getHashTableBucketCount(initialResourceCapacity, XSD_STRING_TABLE_SHARE));
}

// Both tables need the new count, since a single thread may resolve texts in either of them.
template<class HashTableType>
void StringDatatype<HashTableType>::setNumberOfThreads(size_t numberOfThreads) {
    m_xsdStringTable.setNumberOfThreads(numberOfThreads);
    m_plainLiteralTable.setNumberOfThreads(numberOfThreads);
}

// setString copies the stored text and adds the closing NUL that a text value must have, so the
// result does not point into the stored bytes.
template<class HashTableType>
void StringDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const {
    resourceValue.setString(datatypeID, this->getStoredTextView(lexicalFormHandle));
}

template<class HashTableType>
void StringDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    lexicalForm.assign(this->getStoredTextView(lexicalFormHandle));
    // An ID other than D_XSD_STRING is reported as rdf:PlainLiteral; chooseKey files resources
    // under just these two IDs.
    datatypeIRI = datatypeID == D_XSD_STRING ? s_xsdString : s_rdfPlainLiteral;
}

// The datatype ID is not needed: a plain literal is stored with its '@' and tag, so the stored
// text is the lexical form for both types.
template<class HashTableType>
void StringDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    lexicalForm.assign(this->getStoredTextView(lexicalFormHandle));
}

// Maps a text to the key it is stored under. Look-up and insertion both use it, so they search the
// same table for the same text: "hi@en" gives ("hi@en", D_RDF_PLAIN_LITERAL) and "hi@" gives
// ("hi", D_XSD_STRING). A NUL, or a plain literal without '@', throws.
template<class HashTableType>
typename StringDatatype<HashTableType>::Key StringDatatype<HashTableType>::chooseKey(std::string_view text, bool isXSDString) {
    if (containsNulByte(text))
        reportNulInLexicalForm(text, isXSDString);
    if (isXSDString)
        return Key{ text, D_XSD_STRING };
    const size_t atPosition = text.rfind('@');
    if (atPosition == std::string_view::npos)
        reportMissingAtSign(text);
    // An empty tag has to move to the xsd:string table; kept as "hi@", it would be a second
    // resource beside the string "hi".
    if (atPosition + 1 == text.size())
        return Key{ text.substr(0, atPosition), D_XSD_STRING };
    return Key{ text, D_RDF_PLAIN_LITERAL };
}

// The look-up needs no datatype ID, because the table already implies it. A text that chooseKey
// refuses ends in an exception, not in a returned ID.
template<class HashTableType>
ResourceID StringDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
    const Key key = chooseKey(resourceValue.getStringView(), resourceValue.getDatatypeID() == D_XSD_STRING);
    return this->lookUpText(getTable(key), threadContext, key.m_text);
}

template<class HashTableType>
ResourceID StringDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const {
    const Key key = chooseKey(lexicalForm, datatypeIRI == s_xsdString);
    return this->lookUpText(getTable(key), threadContext, key.m_text);
}

template<class HashTableType>
ResourceID StringDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const {
    const Key key = chooseKey(lexicalForm, datatypeID == D_XSD_STRING);
    return this->lookUpText(getTable(key), threadContext, key.m_text);
}

// Passes on the ID from the key, not the caller's: the text "hi@" labelled D_RDF_PLAIN_LITERAL
// must be recorded as D_XSD_STRING. Otherwise the xsd:string table would hold an entry of the
// other type, and load checks each table against one ID.
template<class HashTableType>
ResourceID StringDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
    const Key key = chooseKey(resourceValue.getStringView(), resourceValue.getDatatypeID() == D_XSD_STRING);
    return this->resolveText(getTable(key), threadContext, usageContext, key.m_text, key.m_datatypeID);
}

template<class HashTableType>
ResourceID StringDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) {
    const Key key = chooseKey(lexicalForm, datatypeIRI == s_xsdString);
    return this->resolveText(getTable(key), threadContext, usageContext, key.m_text, key.m_datatypeID);
}

// The overloads differ just in how they learn whether the text is an xsd:string, so the same
// literal reaches the same resource by each route.
template<class HashTableType>
ResourceID StringDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) {
    const Key key = chooseKey(lexicalForm, datatypeID == D_XSD_STRING);
    return this->resolveText(getTable(key), threadContext, usageContext, key.m_text, key.m_datatypeID);
}

// The order is part of the file format: load expects the tag, then the xsd:string table, then the
// plain-literal table.
template<class HashTableType>
void StringDatatype<HashTableType>::save(OutputStream& outputStream) const {
    outputStream.writeString(STRING_DATATYPE_CLASS_NAME);
    m_xsdStringTable.save(outputStream);
    m_plainLiteralTable.save(outputStream);
}

template<class HashTableType>
void StringDatatype<HashTableType>::load(InputStream& inputStream) {
    try {
        if (!inputStream.checkNextString(STRING_DATATYPE_CLASS_NAME))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load StringDatatype.");
        m_xsdStringTable.load(inputStream);
        m_plainLiteralTable.load(inputStream);
        // Runs once both tables are read, checking each against the one ID that chooseKey files in
        // it. The exception is thrown inside the try so that the handler resets the tables in this
        // case too, not only when reading fails.
        if (!this->isLoadedTableConsistent(m_xsdStringTable, D_XSD_STRING) || !this->isLoadedTableConsistent(m_plainLiteralTable, D_RDF_PLAIN_LITERAL))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load StringDatatype.");
    }
    catch (...) {
        // Leave two empty, usable tables behind; the caller sees the error.
        (void)m_xsdStringTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT);
        (void)m_plainLiteralTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT);
        // Passes on the error that stopped the load; the results of the two initialize calls are
        // dropped so that they do not replace it.
        throw;
    }
}

template<class HashTableType>
std::unique_ptr<ComponentStatistics> StringDatatype<HashTableType>::getComponentStatistics() const {
    std::unique_ptr<ComponentStatistics> statistics = std::make_unique<ComponentStatistics>(STRING_DATATYPE_CLASS_NAME);
    // Each call returns a size for its table, and the sum of the two becomes the last item.
    uint64_t aggregateSize = addHashTableStatistics(*statistics, m_xsdStringTable, "xsd:string");
    aggregateSize += addHashTableStatistics(*statistics, m_plainLiteralTable, "rdf:PlainLiteral");
    statistics->addIntegerItem("Aggregate size", aggregateSize);
    return statistics;
}

// The member definitions are in this source file, so other units can link only against the types
// instantiated here. They match the two that createDatatype makes; a further table type used
// elsewhere needs its own line.
template class StringDatatype<SequentialHashTable<SequentialStringPolicy>>;
template class StringDatatype<ParallelHashTable<ConcurrentStringPolicy>>;
