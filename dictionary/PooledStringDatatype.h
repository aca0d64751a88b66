#ifndef ZARVO_DICTIONARY_POOLEDSTRINGDATATYPE_H
#define ZARVO_DICTIONARY_POOLEDSTRINGDATATYPE_H

// PooledStringDatatype<HashTableType>: the machinery shared by the families
// whose resources are texts in the data pool, interned through the string
// policies (StringDatatype and BlankNodeDatatype): looking a text up,
// interning it, reading it back, checking a loaded table against the pool
// and the ID arrays, and reporting a table's statistics. HashTableType is
// SequentialHashTable<SequentialStringPolicy> or
// ParallelHashTable<ConcurrentStringPolicy>.
//
// Texts that reach these operations hold no NUL byte: the derived families
// refuse such texts first (an entry ends at its first NUL, so a text with
// one would be interned under a truncated key).
//
// Threading: as for Datatype. The sequential variant is used by one thread
// at a time; in the parallel variant lookups, interning and reading run on
// any number of threads under the protocol of ParallelHashTable. An entry is
// complete before its offset is published and never changes, so reading a
// text needs no hold.
//
// Ownership: the derived family owns its tables; the pool, the counter and
// the two ID arrays belong to the dictionary.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "dictionary/DataPool.h"
#include "dictionary/Datatype.h"
#include "dictionary/DatatypeID.h"
#include "dictionary/DictionaryUsageContext.h"
#include "dictionary/StringPolicies.h"
#include "util/ComponentStatistics.h"
#include "util/ParallelHashTable.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"
#include "util/SequentialHashTable.h"
#include "util/ThreadContext.h"

// Returns true iff the text holds a NUL byte.
inline bool containsNulByte(std::string_view text) noexcept {
    return !text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr;
}

template<class HashTableType>
class PooledStringDatatype : public Datatype {

public:

    static constexpr bool IS_PARALLEL = std::is_same_v<HashTableType, ParallelHashTable<ConcurrentStringPolicy>>;

    static_assert(IS_PARALLEL || std::is_same_v<HashTableType, SequentialHashTable<SequentialStringPolicy>>, "The pooled string datatypes run on the string policies.");

    using Policy = std::conditional_t<IS_PARALLEL, ConcurrentStringPolicy, SequentialStringPolicy>;

    static constexpr size_t BUCKET_SIZE = HashTableType::BUCKET_SIZE;

protected:

    PooledStringDatatype(std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) noexcept :
        Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool)
    {
    }

    // The NUL-terminated text of the entry at the offset.
    const char* getStoredText(LexicalFormHandle lexicalFormHandle) const noexcept {
        return reinterpret_cast<const char*>(m_dataPool.getDataFor(lexicalFormHandle + STRING_ENTRY_TEXT_OFFSET));
    }

    std::string_view getStoredTextView(LexicalFormHandle lexicalFormHandle) const noexcept {
        return std::string_view(getStoredText(lexicalFormHandle));
    }

    // The resource ID of the text in the table, or INVALID_RESOURCE_ID.
    // Requires: the text holds no NUL byte.
    ResourceID lookUpText(const HashTableType& hashTable, ThreadContext& threadContext, std::string_view text) const;

    // The resource ID of the text in the table, interning it with the
    // datatype ID when it is new. Throws the table-full message and the
    // new-resource failures, leaving the table as it was.
    // Requires: the text holds no NUL byte.
    ResourceID resolveText(HashTableType& hashTable, ThreadContext& threadContext, DictionaryUsageContext* usageContext, std::string_view text, DatatypeID datatypeID);

    // For load, after the table's own section has been read: returns true
    // iff every bucket names a NUL-terminated entry inside the pool whose
    // resource ID was handed out with this entry as its handle and the
    // datatype ID as its datatype, every entry is reachable from its home
    // bucket without an equal text before it, and the table holds exactly
    // the resources of the datatype ID that the ID arrays list.
    bool isLoadedTableConsistent(const HashTableType& hashTable, DatatypeID datatypeID) const;

private:

    // Writes the entry of a new resource and both slots of its ID; returns
    // the entry's offset.
    uint64_t makeEntry(DictionaryUsageContext* usageContext, std::string_view text, DatatypeID datatypeID);

};

extern template class PooledStringDatatype<SequentialHashTable<SequentialStringPolicy>>;
extern template class PooledStringDatatype<ParallelHashTable<ConcurrentStringPolicy>>;

#endif // ZARVO_DICTIONARY_POOLEDSTRINGDATATYPE_H
