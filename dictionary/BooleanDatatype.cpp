#include "dictionary/BooleanDatatype.h"

#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// The IRI that getResource hands out for both booleans.
static const std::string s_xsdBoolean(XSD_BOOLEAN);

namespace {

// The lexical form handles of the two resources.
const LexicalFormHandle FALSE_HANDLE = 0;
const LexicalFormHandle TRUE_HANDLE = 1;

const char* getCanonicalLexicalForm(bool value) noexcept {
    return value ? "true" : "false";
}

}

// ------------------------------------------------------------------------
// BooleanDatatypeFactory

BooleanDatatypeFactory::BooleanDatatypeFactory() {
    m_datatypeIRIsByID.emplace(D_XSD_BOOLEAN, s_xsdBoolean);
    m_datatypeIDsByAllIRIs.emplace(s_xsdBoolean, D_XSD_BOOLEAN);
}

std::unique_ptr<Datatype> BooleanDatatypeFactory::createDatatype(MemoryManager&, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool) const {
    return std::make_unique<BooleanDatatype>(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool);
}

void BooleanDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string&) const {
    resourceValue.setValue<uint8_t>(D_XSD_BOOLEAN, parseLexicalForm(lexicalForm) ? 1 : 0);
}

void BooleanDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID) const {
    resourceValue.setValue<uint8_t>(D_XSD_BOOLEAN, parseLexicalForm(lexicalForm) ? 1 : 0);
}

void BooleanDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    lexicalForm = getCanonicalLexicalForm(getBooleanValue(resourceValue));
}

void BooleanDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes&, std::string& literalText) const {
    literalText = getCanonicalLexicalForm(getBooleanValue(resourceValue));
}

uint8_t BooleanDatatypeFactory::getEffectiveBooleanValue(const ResourceValue& resourceValue) const {
    // Normalised, so that a byte other than 0 or 1 is not taken for the
    // error code 2 or for no code at all.
    return getBooleanValue(resourceValue) ? EBV_TRUE : EBV_FALSE;
}

bool BooleanDatatypeFactory::parseLexicalForm(std::string_view lexicalForm) {
    if (lexicalForm == "false" || lexicalForm == "0")
        return false;
    if (lexicalForm == "true" || lexicalForm == "1")
        return true;
    THROW_RDF_STORE_EXCEPTION("Lexical form '", quotedInput(lexicalForm), "' is invalid for the xsd:boolean datatype.");
}

// ------------------------------------------------------------------------
// BooleanDatatype

BooleanDatatype::BooleanDatatype(std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) noexcept :
    Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
    m_falseResourceID(INVALID_RESOURCE_ID),
    m_trueResourceID(INVALID_RESOURCE_ID)
{
}

void BooleanDatatype::initialize(size_t) {
    m_falseResourceID = INVALID_RESOURCE_ID;
    m_trueResourceID = INVALID_RESOURCE_ID;
    // The atomic form, which never moves the counter past its limit.
    const ResourceID falseResourceID = newResourceIDConcurrent(nullptr);
    const ResourceID trueResourceID = newResourceIDConcurrent(nullptr);
    setResourceMapping(falseResourceID, FALSE_HANDLE, D_XSD_BOOLEAN);
    setResourceMapping(trueResourceID, TRUE_HANDLE, D_XSD_BOOLEAN);
    m_falseResourceID = falseResourceID;
    m_trueResourceID = trueResourceID;
}

void BooleanDatatype::setNumberOfThreads(size_t) {
}

void BooleanDatatype::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, ResourceValue& resourceValue) const {
    resourceValue.setValue<uint8_t>(D_XSD_BOOLEAN, lexicalFormHandle != FALSE_HANDLE ? 1 : 0);
}

void BooleanDatatype::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm, std::string& datatypeIRI) const {
    lexicalForm = getCanonicalLexicalForm(lexicalFormHandle != FALSE_HANDLE);
    datatypeIRI = s_xsdBoolean;
}

void BooleanDatatype::getResource(LexicalFormHandle lexicalFormHandle, DatatypeID, std::string& lexicalForm) const {
    lexicalForm = getCanonicalLexicalForm(lexicalFormHandle != FALSE_HANDLE);
}

ResourceID BooleanDatatype::tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const {
    return tryResolveResource(threadContext, BooleanDatatypeFactory::getBooleanValue(resourceValue));
}

ResourceID BooleanDatatype::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string&) const {
    return tryResolveResource(threadContext, BooleanDatatypeFactory::parseLexicalForm(lexicalForm));
}

ResourceID BooleanDatatype::tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID) const {
    return tryResolveResource(threadContext, BooleanDatatypeFactory::parseLexicalForm(lexicalForm));
}

ResourceID BooleanDatatype::resolveResource(ThreadContext& threadContext, DictionaryUsageContext*, const ResourceValue& resourceValue) {
    return resolveResource(threadContext, BooleanDatatypeFactory::getBooleanValue(resourceValue));
}

ResourceID BooleanDatatype::resolveResource(ThreadContext& threadContext, DictionaryUsageContext*, const std::string& lexicalForm, const std::string&) {
    return resolveResource(threadContext, BooleanDatatypeFactory::parseLexicalForm(lexicalForm));
}

ResourceID BooleanDatatype::resolveResource(ThreadContext& threadContext, DictionaryUsageContext*, const std::string& lexicalForm, DatatypeID) {
    return resolveResource(threadContext, BooleanDatatypeFactory::parseLexicalForm(lexicalForm));
}

void BooleanDatatype::save(OutputStream& outputStream) const {
    outputStream.writeString(TAG);
    outputStream.writeValue<uint64_t>(m_falseResourceID);
    outputStream.writeValue<uint64_t>(m_trueResourceID);
}

void BooleanDatatype::load(InputStream& inputStream) {
    if (!inputStream.checkNextString(TAG))
        reportInvalidInputFile();
    const ResourceID falseResourceID = inputStream.readValue<uint64_t>();
    const ResourceID trueResourceID = inputStream.readValue<uint64_t>();
    // Both IDs come from the file: they must name the two booleans that the
    // dictionary's own section holds, or reading them back would go past
    // the arrays or give the wrong value.
    if (falseResourceID == trueResourceID ||
        !isLoadedResourceConsistent(falseResourceID, FALSE_HANDLE, D_XSD_BOOLEAN) ||
        !isLoadedResourceConsistent(trueResourceID, TRUE_HANDLE, D_XSD_BOOLEAN))
        reportInvalidInputFile();
    m_falseResourceID = falseResourceID;
    m_trueResourceID = trueResourceID;
}

std::unique_ptr<ComponentStatistics> BooleanDatatype::getComponentStatistics() const {
    std::unique_ptr<ComponentStatistics> statistics = std::make_unique<ComponentStatistics>("BooleanDatatype");
    statistics->addIntegerItem("Aggregate size", 2 * sizeof(ResourceID));
    return statistics;
}

void BooleanDatatype::reportInvalidInputFile() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load BooleanDatatype.");
}

// After s_xsdBoolean, which the factory's constructor reads.
static DatatypeFactoryInitializer<BooleanDatatypeFactory> s_datatypeFactoryInitializer;
