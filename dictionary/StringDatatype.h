#ifndef ZARVO_DICTIONARY_STRINGDATATYPE_H
#define ZARVO_DICTIONARY_STRINGDATATYPE_H

// The family of xsd:string (datatype ID 3) and rdf:PlainLiteral (datatype
// ID 4, literals with a language tag).
//
// StringDatatypeFactory is registered before main by the unit's static
// DatatypeFactoryInitializer<StringDatatypeFactory>. It creates, for each
// dictionary, StringDatatype<SequentialHashTable<SequentialStringPolicy>>
// (sequential stores) or StringDatatype<ParallelHashTable<
// ConcurrentStringPolicy>> (parallel stores), which keeps two tables, one
// per datatype ID, of texts in the data pool (the layout of
// StringPolicies.h).
//
// Values: ID 3 holds the text and a NUL byte; ID 4 the text, '@', the
// language tag and a NUL byte, the tag being everything after the last '@'.
// The text may hold '@' and any other byte except NUL.
//
// Plain-literal rules (parsing, and the choice of the table when
// interning): a lexical form without '@' is refused; one that ends in '@'
// is the xsd:string of the text before it; otherwise it is an
// rdf:PlainLiteral with the whole lexical form. Parsing also refuses a
// malformed tag (the tag must be letters, then groups of '-' and letters or
// digits); the case of the tag is kept, so "a@en" and "a@EN" are two
// resources. A lexical form or value holding a NUL byte is refused
// everywhere with "The lexical form of literal '<form>' of type <type> is
// incorrect because it contains a NUL character.", the NUL shown as
// \u0000: an entry ends at its first NUL and cannot keep such a text.
//
// Turtle form: the text in double quotes with \b \t \n \f \r \" \\ escaped
// (and a NUL, which only a hand-built value can hold, as \u0000), then for
// ID 4 '@' and the tag. When the tag of an ID 4 value is not a valid Turtle
// language tag (interning does not check it), the whole lexical form is
// written as "<form>"^^rdf:PlainLiteral instead, which parses back to the
// same resource.
//
// Threading: the factory is immutable after construction. See
// PooledStringDatatype.h for the datatype.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dictionary/DatatypeFactory.h"
#include "dictionary/PooledStringDatatype.h"
#include "dictionary/StringPolicies.h"
#include "util/ParallelHashTable.h"
#include "util/SequentialHashTable.h"

class StringDatatypeFactory : public MappedDatatypeFactory {

public:

    StringDatatypeFactory();

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // xsd:string: ID 3 with the whole lexical form; any other IRI: the
    // plain-literal rules.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    // ID 3: ID 3 with the whole lexical form; any other ID: the
    // plain-literal rules.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    // The stored text unchanged (for ID 4 with '@' and the tag).
    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // The prefixes abbreviate rdf:PlainLiteral in the fallback form only.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_FALSE only for a value of size 1 (the empty xsd:string).
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;
};

// Returns true iff the tag is one or more ASCII letters followed by zero or
// more groups of '-' and one or more ASCII letters or digits (Turtle's
// LANGTAG without its '@').
bool isValidLanguageTag(std::string_view languageTag) noexcept;

template<class HashTableType>
class StringDatatype : public PooledStringDatatype<HashTableType> {

public:

    using Base = PooledStringDatatype<HashTableType>;

    static constexpr bool IS_PARALLEL = Base::IS_PARALLEL;

    // Both tables are constructed without buckets, charged to the memory
    // manager once initialised or loaded.
    StringDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool);

    // The xsd:string table gets getHashTableBucketCount(capacity, 0.4)
    // buckets, the rdf:PlainLiteral table 32768.
    void initialize(size_t initialResourceCapacity) override;

    void setNumberOfThreads(size_t numberOfThreads) override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override;

    // The IRI is xsd:string for ID 3 and rdf:PlainLiteral for any other ID.
    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) override;

    // The tag "StringDatatype", then the xsd:string table's section, then
    // the rdf:PlainLiteral table's.
    void save(OutputStream& outputStream) const override;

    // Refuses another tag, a table section of the other variant and a table
    // that disagrees with the pool or the ID arrays with "Invalid input
    // file: cannot load StringDatatype." (the tables' own messages for their
    // sections); after any failure both tables are empty and usable.
    void load(InputStream& inputStream) override;

    // Entries made since the mark lie in the pool at or above its offset.
    void discardResourcesSince(const DictionaryMark& mark) noexcept override {
        const auto madeSince = [&mark](uint64_t offset, const uint8_t*) noexcept { return offset >= mark.m_nextPoolOffset; };
        m_xsdStringTable.removeEntries(madeSince);
        m_plainLiteralTable.removeEntries(madeSince);
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    const HashTableType& getXSDStringTable() const noexcept { return m_xsdStringTable; }

    const HashTableType& getPlainLiteralTable() const noexcept { return m_plainLiteralTable; }

private:

    // The table a text goes to and the datatype ID it gets there.
    struct Key {
        std::string_view m_text;
        DatatypeID m_datatypeID;
    };

    // ID 3 (or an xsd:string IRI): the whole text; anything else: the
    // plain-literal key choice. Refuses NUL bytes and, for plain literals, a
    // text without '@'.
    static Key chooseKey(std::string_view text, bool isXSDString);

    HashTableType& getTable(const Key& key) noexcept {
        return key.m_datatypeID == D_XSD_STRING ? m_xsdStringTable : m_plainLiteralTable;
    }

    const HashTableType& getTable(const Key& key) const noexcept {
        return key.m_datatypeID == D_XSD_STRING ? m_xsdStringTable : m_plainLiteralTable;
    }

    void initializeTables(uint64_t xsdStringBucketCount);

    HashTableType m_xsdStringTable;         // see the threading note of PooledStringDatatype.h
    HashTableType m_plainLiteralTable;      // see the threading note of PooledStringDatatype.h

};

extern template class StringDatatype<SequentialHashTable<SequentialStringPolicy>>;
extern template class StringDatatype<ParallelHashTable<ConcurrentStringPolicy>>;

#endif // ZARVO_DICTIONARY_STRINGDATATYPE_H
