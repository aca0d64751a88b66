#ifndef ZARVO_DICTIONARY_BLANKNODEDATATYPE_H
#define ZARVO_DICTIONARY_BLANKNODEDATATYPE_H

// The blank-node family: datatype ID 2, internal datatype IRI
// "internal:blank-node". Every distinct label (the text of a blank node
// without "_:"; any bytes except NUL, the empty label included) gets one
// resource ID; two labels are the same resource exactly when they are equal
// byte for byte. Labels live in a table of their own, so a blank node and a
// string with the same text are different resources.
//
// BlankNodeDatatypeFactory is registered before main by the unit's static
// DatatypeFactoryInitializer<BlankNodeDatatypeFactory>. It creates, for
// each dictionary, BlankNodeDatatype<SequentialHashTable<
// SequentialStringPolicy>> (sequential stores) or BlankNodeDatatype<
// ParallelHashTable<ConcurrentStringPolicy>> (parallel stores), over the
// string policies and the entry layout of StringPolicies.h.
//
// A label holding a NUL byte is never interned: an entry ends at its first
// NUL and cannot keep such a label. Interning one fails with "The label of
// blank node '<label>' is incorrect because it contains a NUL character.",
// the NUL shown as \u0000; looking one up finds nothing. Parsing and
// printing accept any bytes.
//
// Turtle form: "_:" and encodeTurtleBlankNodeLabel(label), see below.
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

// The start of a label that encodeTurtleBlankNodeLabel wrote in hexadecimal.
// Written in exported data: do not change.
inline constexpr char ENCODED_BLANK_NODE_LABEL_PREFIX[] = "zarvo-hex-";

// Returns true iff "_:" followed by the label is a Turtle blank node label
// that reads back as exactly this label: well-formed UTF-8, the first
// character in PN_CHARS_U or a digit, the others in PN_CHARS or '.', the
// last not '.'. The empty label is not one.
bool isValidTurtleBlankNodeLabel(std::string_view label) noexcept;

// The label as written after "_:" in Turtle. A valid Turtle label that does
// not start with ENCODED_BLANK_NODE_LABEL_PREFIX is written unchanged;
// every other label (the empty one, one with characters that Turtle labels
// cannot hold, and one that starts with the prefix) is written as the
// prefix followed by two lowercase hexadecimal digits per byte: "a b"
// becomes "zarvo-hex-612062". The form is always a valid Turtle label, and
// distinct labels are never written alike, so an export keeps every blank
// node apart and parses back.
std::string encodeTurtleBlankNodeLabel(std::string_view label);

class BlankNodeDatatypeFactory : public MappedDatatypeFactory {

public:

    BlankNodeDatatypeFactory();

    std::unique_ptr<Datatype> createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const override;

    // The value becomes the blank node labelled by the lexical form; the IRI
    // or ID is not looked at. Never fails.
    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    void parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    // The label.
    void toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const override;

    // "_:" and encodeTurtleBlankNodeLabel(label); the prefixes are not used.
    void toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const override;

    // EBV_ERROR: a blank node has no effective boolean value.
    uint8_t getEffectiveBooleanValue(const ResourceValue& resourceValue) const override;
};

template<class HashTableType>
class BlankNodeDatatype : public PooledStringDatatype<HashTableType> {

public:

    using Base = PooledStringDatatype<HashTableType>;

    static constexpr bool IS_PARALLEL = Base::IS_PARALLEL;

    // The table is constructed without buckets, charged to the memory
    // manager once initialised or loaded.
    BlankNodeDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool);

    // 32768 buckets whatever the capacity.
    void initialize(size_t initialResourceCapacity) override;

    void setNumberOfThreads(size_t numberOfThreads) override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, ResourceValue& resourceValue) const override;

    // The IRI is "internal:blank-node".
    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm, std::string& datatypeIRI) const override;

    void getResource(LexicalFormHandle lexicalFormHandle, DatatypeID datatypeID, std::string& lexicalForm) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const ResourceValue& resourceValue) const override;

    // The IRI or ID is not looked at.
    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, const std::string& datatypeIRI) const override;

    ResourceID tryResolveResource(ThreadContext& threadContext, const std::string& lexicalForm, DatatypeID datatypeID) const override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const ResourceValue& resourceValue) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, const std::string& datatypeIRI) override;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, const std::string& lexicalForm, DatatypeID datatypeID) override;

    // The label alone: the work of every overload above.
    ResourceID tryResolveResource(ThreadContext& threadContext, std::string_view label) const;

    ResourceID resolveResource(ThreadContext& threadContext, DictionaryUsageContext* usageContext, std::string_view label);

    // The tag "BlankNodeDatatype", then the table's section.
    void save(OutputStream& outputStream) const override;

    // Refuses another tag, a table section of the other variant and a table
    // that disagrees with the pool or the ID arrays with "Invalid input
    // file: cannot load BlankNodeDatatype." (the table's own messages for
    // its section); after any failure the table is empty and usable.
    void load(InputStream& inputStream) override;

    // Entries made since the mark lie in the pool at or above its offset.
    void discardResourcesSince(const DictionaryMark& mark) noexcept override {
        m_hashTable.removeEntries([&mark](uint64_t offset, const uint8_t*) noexcept { return offset >= mark.m_nextPoolOffset; });
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

    const HashTableType& getHashTable() const noexcept { return m_hashTable; }

private:

    HashTableType m_hashTable;      // see the threading note of PooledStringDatatype.h

};

extern template class BlankNodeDatatype<SequentialHashTable<SequentialStringPolicy>>;
extern template class BlankNodeDatatype<ParallelHashTable<ConcurrentStringPolicy>>;

#endif // ZARVO_DICTIONARY_BLANKNODEDATATYPE_H
