/*
 * Interns IRIs for the dictionary, splitting each one into a prefix kept by the prefix manager and
 * a local name kept in a data pool entry, to which the hash table's buckets point by offset. The
 * table's policy reads prefixes through the manager, so the manager is initialized, saved and
 * loaded first. Loading trusts no entry until it has been compared with the pool, the prefixes and
 * the dictionary's ID arrays. The factory at the end picks the sequential or parallel variant and
 * handles IRI values that are not interned.
 */
#include "dictionary/IRIReferenceDatatype.h"

#include <algorithm>
#include <vector>

#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// Section tag and statistics name, written in store files: do not change.
static constexpr const char IRI_REFERENCE_DATATYPE_TAG[] = "IRIReferenceDatatype";

[[noreturn]] static void reportInvalidIRIReferenceDatatype() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load IRIReferenceDatatype.");
}

// ------------------------------------------------------------------------
// IRIReferenceDatatype

template<class HT, class PHT>
IRIReferenceDatatype<HT, PHT>::IRIReferenceDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool) :
    Datatype(nextResourceID, lexicalFormHandles, datatypeIDs, dataPool),
    m_prefixManager(memoryManager, dataPool),
    m_iriTable(memoryManager, dataPool, m_prefixManager)
{
}

// Must run before any other datatype takes a resource ID, since the two OWL IRIs have to receive
// IDs 1 and 2. The prefix manager comes first because interning those IRIs already needs both it
// and the table.
template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::initialize(size_t initialResourceCapacity) {
    m_prefixManager.initialize();
    if (!m_iriTable.initialize(getHashTableBucketCount(initialResourceCapacity, IRI_TABLE_CAPACITY_SHARE)))
        THROW_MEMORY_SHORTAGE("Cannot initialize the hash table in IRIReferenceDatatype.");
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    internReservedIRI(threadContext, OWL_SAME_AS, 1);
    internReservedIRI(threadContext, OWL_DIFFERENT_FROM, 2);
}

// Uses ordinary resolution, which gives a new IRI the next free ID, so the result depends on what
// was interned earlier. If another datatype had already taken IDs 1 to 4, owl:sameAs could not get
// 1 and the mismatch would throw here rather than leave a wrong reserved ID in use.
template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::internReservedIRI(ThreadContext& threadContext, const char* iri, ResourceID expectedResourceID) {
    const ResourceID resourceID = resolveResource(threadContext, nullptr, std::string_view(iri));
    if (resourceID != expectedResourceID)
        THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "Internal error: the IRI '", iri, "' received resource ID ", resourceID, " instead of its reserved ID ", expectedResourceID, ", so the datatypes were initialized in the wrong order.");
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::setNumberOfThreads(size_t numberOfThreads) {
    m_prefixManager.setNumberOfThreads(numberOfThreads);
    // Zero threads counts as one for the table; the prefix manager receives the number unchanged.
    m_iriTable.setNumberOfThreads(numberOfThreads == 0 ? 1 : numberOfThreads);
}

// The order of tag, prefixes and table is the file format; loadSection reads the three in the same
// order.
template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::save(OutputStream& outputStream) const {
    outputStream.writeString(IRI_REFERENCE_DATATYPE_TAG);
    m_prefixManager.save(outputStream);
    m_iriTable.save(outputStream);
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::load(InputStream& inputStream) {
    // The tag check is inside the try block too, so even a wrong tag empties both tables, unlike
    // in the floating-point datatypes, where it changes nothing.
    try {
        loadSection(inputStream);
    }
    catch (...) {
        // Never leave half-loaded tables behind; the caller sees the load's
        // own error. The prefix manager and the table empty themselves when
        // their own sections fail.
        try {
            // Needed when one part loaded well and a later step failed: a bad table section leaves
            // loaded prefixes behind, and a failed entry check leaves both parts filled.
            m_prefixManager.initialize();
            (void)m_iriTable.initialize(HASH_TABLE_MINIMUM_BUCKET_COUNT);
        }
        catch (const RDFStoreException&) {
            // Out of memory for empty tables: the load's error explains more.
        }
        // The inner handler has ended by now, so this rethrows the load's error and not a shortage
        // caught above.
        throw;
    }
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::loadSection(InputStream& inputStream) {
    if (!inputStream.checkNextString(IRI_REFERENCE_DATATYPE_TAG))
        reportInvalidIRIReferenceDatatype();
    m_prefixManager.load(inputStream);
    m_iriTable.load(inputStream);
    // Runs last because it compares table entries with the loaded prefixes.
    checkLoadedEntries();
}

template<class HT, class PHT>
void IRIReferenceDatatype<HT, PHT>::checkLoadedEntries() const {
    const Policy& reader = m_iriTable.getPolicy();
    const uint64_t poolEnd = m_dataPool.getNextFreeOffset();
    const uint8_t* const buckets = m_iriTable.getBuckets();
    const uint64_t bucketCount = m_iriTable.getBucketCount();
    const uint64_t mask = m_iriTable.getBucketMask();
    auto getBucketOffset = [&](uint64_t index) {
        return Policy::getOffset(buckets + index * Policy::BUCKET_SIZE);
    };
    // The IDs that can name a loaded resource; the dictionary has checked
    // its counter and arrays before the datatypes load.
    const ResourceID resourceIDEnd = std::min<ResourceID>(m_nextResourceID.load(std::memory_order_relaxed), std::min<ResourceID>(m_lexicalFormHandles.getEnd(), m_datatypeIDs.getEnd()));
    // Every bucket names a whole entry (its local name ends inside the
    // pool) of a loaded prefix, whose resource ID has this entry as handle
    // and datatype ID 1; no resource is named twice.
    std::vector<bool> seenResourceIDs(static_cast<size_t>(resourceIDEnd), false);
    uint64_t numberOfEntries = 0;
    for (uint64_t index = 0; index < bucketCount; ++index) {
        const uint64_t entryOffset = getBucketOffset(index);
        // Offset 0 marks an empty bucket, so no entry can start at the pool's offset 0.
        if (entryOffset == 0)
            continue;
        if (!m_dataPool.isValidEntry(entryOffset, IRI_ENTRY_FIXED_SIZE))
            reportInvalidIRIReferenceDatatype();
        // Computed only after the entry's fixed part is known to lie in the pool. The subtraction
        // is unsigned, so an offset past the pool's end would wrap to a huge length and the search
        // for the terminating NUL would run out of bounds.
        const uint64_t localNameSpace = poolEnd - entryOffset - IRI_ENTRY_LOCAL_NAME_OFFSET;
        if (std::memchr(reader.getEntryLocalName(entryOffset), 0, static_cast<size_t>(localNameSpace)) == nullptr)
            reportInvalidIRIReferenceDatatype();
        const ResourceID resourceID = reader.getEntryResourceID(entryOffset);
        // The order of the tests matters: seenResourceIDs has resourceIDEnd elements, so it is
        // indexed only after the ID has passed the consistency check.
        if (!m_prefixManager.isValidPrefixID(reader.getEntryPrefixID(entryOffset)) ||
            !isLoadedResourceConsistent(resourceID, entryOffset, D_IRI_REFERENCE) ||
            seenResourceIDs[static_cast<size_t>(resourceID)])
        {
            reportInvalidIRIReferenceDatatype();
        }
        seenResourceIDs[static_cast<size_t>(resourceID)] = true;
        ++numberOfEntries;
    }
    // Every resource of datatype ID 1 has one of those entries: as many
    // resources as entries, and each entry names a different one.
    uint64_t numberOfResources = 0;
    // Starts at 1 because 0 is the invalid ID. Example: entries name IDs 1, 2 and 7, but the
    // datatype array also marks 9 as an IRI; 4 resources against 3 entries fails, as resource 9
    // could never be found by its text.
    for (ResourceID resourceID = 1; resourceID < resourceIDEnd; ++resourceID)
        if (m_datatypeIDs[static_cast<size_t>(resourceID)] == D_IRI_REFERENCE)
            ++numberOfResources;
    if (numberOfResources != numberOfEntries)
        reportInvalidIRIReferenceDatatype();
    // Checks that lookups can find each entry from its home bucket, the hash AND the mask: with
    // 1024 buckets, hash 5000 gives 5000 & 1023 = 904. It hashes through the entry offsets, so it
    // must follow the loop that validated them.
    const bool reachable = arePooledEntriesReachable(bucketCount,
        [&](uint64_t index) { return getBucketOffset(index) == 0; },
        [&](uint64_t index) { return reader.getEntryHashCode(getBucketOffset(index)) & mask; });
    if (!reachable)
        reportInvalidIRIReferenceDatatype();
}

template<class HT, class PHT>
std::unique_ptr<ComponentStatistics> IRIReferenceDatatype<HT, PHT>::getComponentStatistics() const {
    return newHashTableStatistics(IRI_REFERENCE_DATATYPE_TAG, m_iriTable);
}

// The member templates are defined in this source file, so other sources can link only against the
// combinations instantiated here; a new table type needs its own line. The policy and the second
// argument name the same prefix table type.
template class IRIReferenceDatatype<SequentialHashTable<SequentialIRIReferencePolicy<SequentialPrefixTable>>, SequentialPrefixTable>;
template class IRIReferenceDatatype<ParallelHashTable<ConcurrentIRIReferencePolicy<ParallelPrefixTable>>, ParallelPrefixTable>;

// ------------------------------------------------------------------------
// IRIReferenceDatatypeFactory

// Built before the factory below registers itself, destroyed at exit.
static const std::string s_iriReferenceDatatype(IRI_REFERENCE_DATATYPE_IRI);

IRIReferenceDatatypeFactory::IRIReferenceDatatypeFactory() :
    MappedDatatypeFactory({ { D_IRI_REFERENCE, s_iriReferenceDatatype } }, { { s_iriReferenceDatatype, D_IRI_REFERENCE } })
{
}

std::unique_ptr<Datatype> IRIReferenceDatatypeFactory::createDatatype(MemoryManager& memoryManager, std::atomic<ResourceID>& nextResourceID, MemoryRegion<LexicalFormHandle>& lexicalFormHandles, MemoryRegion<DatatypeID>& datatypeIDs, DataPool& dataPool, bool parallel) const {
    if (parallel)
        return std::unique_ptr<Datatype>(new ParallelIRIReferenceDatatype(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool));
    return std::unique_ptr<Datatype>(new SequentialIRIReferenceDatatype(memoryManager, nextResourceID, lexicalFormHandles, datatypeIDs, dataPool));
}

// Stores the text as given, without checking IRI syntax; the floating-point factories, in
// contrast, throw on an invalid form.
void IRIReferenceDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, const std::string&) const {
    resourceValue.setString(D_IRI_REFERENCE, lexicalForm);
}

void IRIReferenceDatatypeFactory::parseResourceValue(ResourceValue& resourceValue, const std::string& lexicalForm, DatatypeID) const {
    resourceValue.setString(D_IRI_REFERENCE, lexicalForm);
}

void IRIReferenceDatatypeFactory::toLexicalForm(const ResourceValue& resourceValue, std::string& lexicalForm) const {
    // An empty value clears the output without asking for its string view.
    if (resourceValue.getStringLength() == 0)
        lexicalForm.clear();
    else
        lexicalForm.assign(resourceValue.getStringView());
}

// An IRI is written as encodeIRI writes it, with no quotes or ^^ datatype suffix added here.
void IRIReferenceDatatypeFactory::toTurtleLiteral(const ResourceValue& resourceValue, const Prefixes& prefixes, std::string& literalText) const {
    std::string iri;
    toLexicalForm(resourceValue, iri);
    prefixes.encodeIRI(iri, literalText);
}

// An IRI has no effective boolean value in SPARQL, so the result is an error whatever the text,
// even when it is empty.
uint8_t IRIReferenceDatatypeFactory::getEffectiveBooleanValue(const ResourceValue&) const {
    return EBV_ERROR;
}

// Must stay below the IRI string: objects in one source file are constructed in order of
// definition, and the factory's constructor copies that string into its maps.
static DatatypeFactoryInitializer<IRIReferenceDatatypeFactory> s_datatypeFactoryInitializer;
