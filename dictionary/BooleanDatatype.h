#ifndef ZARVO_DICTIONARY_BOOLEANDATATYPE_H
#define ZARVO_DICTIONARY_BOOLEANDATATYPE_H

// The boolean family: xsd:boolean, datatype ID 8. There are two values, so
// the datatype keeps no table: it takes the resource IDs of false and true
// when the dictionary is initialised (3 and 4, after the IRI family's 1 and
// 2) and every resolution returns one of them; nothing is ever interned
// later. Lexical forms: "false" and "0" are false, "true" and "1" are true,
// compared exactly; the canonical and Turtle forms are "false" and "true".
// A value is one byte, and any non-zero byte (or handle) reads as true.
//
// Saved form (written in store files: do not change): the tag
// "BooleanDatatype", then the ID of false and the ID of true as u64; 39
// bytes in all.
//
// Threading: the factory is immutable. Once initialised or loaded the
// datatype never changes, so any number of threads may resolve and read
// booleans at once; initialize and load run while no other thread uses the
// dictionary. The same class serves sequential and parallel dictionaries.
//
// Ownership: the dictionary owns the datatype; it owns nothing itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeFactory.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/ResourceValue.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"

class Prefixes;
class ThreadContext;

class BooleanDatatypeFactory : public MappedDatatypeFactory {

public:

    // Fills the two maps with 8 <-> xsd:boolean.
    BooleanDatatypeFactory();

    // A BooleanDatatype whatever the parallel flag; the manager is not used.
    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // The value: datatype ID 8, one byte 0 or 1.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // The same text as the lexical form: a bare Turtle boolean.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_TRUE for a non-zero byte, else EBV_FALSE; never EBV_ERROR.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;

    // Returns the value of "false", "0", "true" or "1"; throws "Lexical form
    // '<form>' is invalid for the xsd:boolean datatype." for any other form,
    // quoted exactly as given.
    static bool parseLexicalForm(std::string_view lexicalForm);

    // Returns true iff the value's byte is non-zero (false for an empty
    // value).
    static bool getBooleanValue(const ResourceValue& resourceValue) noexcept {
        return resourceValue.getDataSize() != 0 && resourceValue.getDataRaw()[0] != 0;
    }
};

class BooleanDatatype : public Datatype {

public:

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "BooleanDatatype";

    // Nothing may be asked before initialize or load.
    BooleanDatatype(std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) noexcept;

    // Takes the ID of false and then the ID of true from the counter and
    // writes their slots (handles 0 and 1, datatype ID 8); the capacity is
    // not used. Throws "The capacity of Zarvo for the number of resources has
    // been exceeded." or "The arrays for resolving resource IDs to lexical
    // handles and datatypes are full.", after which the datatype resolves
    // nothing until it is initialised or loaded again.
    void initialize(size_t initialResourceCapacity) override;

    // Nothing to do.
    void setNumberOfThreads(size_t numberOfThreads) override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) override;

    void save(OutputStream& outputStream) const override;

    // Reads the two IDs and keeps them only when both name resources that the
    // dictionary holds as false (handle 0) and true (handle 1) of datatype 8;
    // otherwise, and for another tag, throws "Invalid input file: cannot load
    // BooleanDatatype." and keeps the IDs it had.
    void load(InputStream& inputStream) override;

    // "BooleanDatatype" with "Aggregate size" = 16.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    ResourceID tryResolveResource(ThreadContext&, bool value) const noexcept { return value ? m_trueResourceID : m_falseResourceID; }

    ResourceID resolveResource(ThreadContext&, bool value) const noexcept { return value ? m_trueResourceID : m_falseResourceID; }

    ResourceID getFalseResourceID() const noexcept { return m_falseResourceID; }

    ResourceID getTrueResourceID() const noexcept { return m_trueResourceID; }

private:

    [[noreturn]] static void reportInvalidInputFile();

    // Written only by initialize and load.
    ResourceID m_falseResourceID;
    ResourceID m_trueResourceID;

};

#endif // ZARVO_DICTIONARY_BOOLEANDATATYPE_H
