#include "dictionary/BlankNodeDatatype.h"

#include "util/MemoryShortage.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/TurtleSyntax.h"
#include "util/UTF8.h"

// Section tag and statistics name, written in store files: do not change.
static constexpr char BLANK_NODE_DATATYPE_CLASS_NAME[] = "BlankNodeDatatype";

// Built before the factory below registers itself, destroyed at exit.
static const std::string s_blankNode(BLANK_NODE_DATATYPE_IRI);

static DatatypeFactoryInitializer<BlankNodeDatatypeFactory> s_datatypeFactoryInitializer;

[[noreturn]] static void reportNulInLabel(std::string_view label) {
    THROW_RDF_STORE_EXCEPTION("The label of blank node '", quotedInput(label), "' is incorrect because it contains a NUL character.");
}

// ------------------------------------------------------------------------
// Turtle labels

bool isValidTurtleBlankNodeLabel(std::string_view label) noexcept {
    if (label.empty())
        return false;
    size_t position = 0;
    bool lastIsDot = false;
    while (position < label.size()) {
        uint32_t codePoint = 0;
        const size_t length = decodeUTF8Character(label, position, codePoint);
        if (length == 0)
            return false;
        if (position == 0) {
            // PN_CHARS_U or a digit: exactly the PN_CHARS_U_NUM class.
            if (!TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS_U_NUM, codePoint))
                return false;
            lastIsDot = false;
        }
        else if (codePoint == '.')
            lastIsDot = true;
        else if (TurtleSyntax::isInPNClass(TurtleSyntax::PN_CHARS, codePoint))
            lastIsDot = false;
        else
            return false;
        position += length;
    }
    return !lastIsDot;
}

std::string encodeTurtleBlankNodeLabel(std::string_view label) {
    const std::string_view prefix(ENCODED_BLANK_NODE_LABEL_PREFIX);
    if (isValidTurtleBlankNodeLabel(label) && label.substr(0, prefix.size()) != prefix)
        return std::string(label);
    static constexpr char HEXADECIMAL_DIGITS[] = "0123456789abcdef";
    std::string result(prefix);
    result.reserve(prefix.size() + 2 * label.size());
    for (const char character : label) {
        const uint8_t byte = static_cast<uint8_t>(character);
        result.push_back(HEXADECIMAL_DIGITS[byte >> 4]);
        result.push_back(HEXADECIMAL_DIGITS[byte & 0x0F]);
    }
    return result;
}

// ------------------------------------------------------------------------
// BlankNodeDatatypeFactory

BlankNodeDatatypeFactory::BlankNodeDatatypeFactory() :
    MappedDatatypeFactory({ { D_BLANK_NODE, s_blankNode } }, { { s_blankNode, D_BLANK_NODE } })
{
}

std::unique_ptr<Datatype> BlankNodeDatatypeFactory::createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const {
    if (parallel)
        return std::make_unique<BlankNodeDatatype<ParallelHashTable<ConcurrentStringPolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
    return std::make_unique<BlankNodeDatatype<SequentialHashTable<SequentialStringPolicy>>>(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
}

void BlankNodeDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string&) const {
    resourceValue.setString(D_BLANK_NODE, lexicalForm);
}

void BlankNodeDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID) const {
    resourceValue.setString(D_BLANK_NODE, lexicalForm);
}

void BlankNodeDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    lexicalForm.assign(resourceValue.getStringView());
}

void BlankNodeDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes&, std::string& literalText) const {
    literalText.assign("_:");
    literalText.append(encodeTurtleBlankNodeLabel(resourceValue.getStringView()));
}

uint8_t BlankNodeDatatypeFactory::getEffectiveBooleanValue(const ResourceValue&) const {
    // As an IRI, a blank node has no effective boolean value: a FILTER
    // over one rejects the answer.
    return EBV_ERROR;
}

// ------------------------------------------------------------------------
// BlankNodeDatatype

template<class HashTableType>
BlankNodeDatatype<HashTableType>::BlankNodeDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
    Base(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
    m_hashTable(memoryManager, static_cast<const DataPool&>(dataPool))
{
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::initialize(size_t) {
    if (!m_hashTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT))
        THROW_MEMORY_SHORTAGE("Cannot initialize the hash table in BlankNodeDatatype.");
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::setNumberOfThreads(size_t numberOfThreads) {
    m_hashTable.setNumberOfThreads(numberOfThreads == 0 ? 1 : numberOfThreads);
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const {
    resourceValue.setString(datatypeID, this->getStoredTextView(lexicalFormHandle));
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    lexicalForm.assign(this->getStoredTextView(lexicalFormHandle));
    datatypeIRI = s_blankNode;
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    lexicalForm.assign(this->getStoredTextView(lexicalFormHandle));
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, std::string_view label) const {
    // A label with a NUL byte is never interned, so it is not found.
    if (containsNulByte(label))
        return INVALID_RESOURCE_ID;
    return this->lookUpText(m_hashTable, threadContext, label);
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, std::string_view label) {
    if (containsNulByte(label))
        reportNulInLabel(label);
    return this->resolveText(m_hashTable, threadContext, usageContext, label, D_BLANK_NODE);
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
    return tryResolveResource(threadContext, resourceValue.getStringView());
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string&) const {
    return tryResolveResource(threadContext, std::string_view(lexicalForm));
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID) const {
    return tryResolveResource(threadContext, std::string_view(lexicalForm));
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) {
    return resolveResource(threadContext, usageContext, resourceValue.getStringView());
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string&) {
    return resolveResource(threadContext, usageContext, std::string_view(lexicalForm));
}

template<class HashTableType>
ResourceID BlankNodeDatatype<HashTableType>::resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID) {
    return resolveResource(threadContext, usageContext, std::string_view(lexicalForm));
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::save(OutputStream& outputStream) const {
    outputStream.writeString(BLANK_NODE_DATATYPE_CLASS_NAME);
    m_hashTable.save(outputStream);
}

template<class HashTableType>
void BlankNodeDatatype<HashTableType>::load(InputStream& inputStream) {
    try {
        if (!inputStream.checkNextString(BLANK_NODE_DATATYPE_CLASS_NAME))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load BlankNodeDatatype.");
        m_hashTable.load(inputStream);
        if (!this->isLoadedTableConsistent(m_hashTable, D_BLANK_NODE))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load BlankNodeDatatype.");
    }
    catch (...) {
        // Leave an empty, usable table behind; the caller sees the error.
        (void)m_hashTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT);
        throw;
    }
}

template<class HashTableType>
std::unique_ptr<ComponentStatistics> BlankNodeDatatype<HashTableType>::getComponentStatistics() const {
    return newHashTableStatistics(BLANK_NODE_DATATYPE_CLASS_NAME, m_hashTable);
}

template class BlankNodeDatatype<SequentialHashTable<SequentialStringPolicy>>;
template class BlankNodeDatatype<ParallelHashTable<ConcurrentStringPolicy>>;
