#ifndef ZARVO_TRIPLESTORAGE_RDFSTOREIMPL_H
#define ZARVO_TRIPLESTORAGE_RDFSTOREIMPL_H

// RDFStore<TripleTableType>: the DataStore of every store type, one template
// over the store's triple table. It owns, in this order, the equality flag,
// the memory budget (0.9 of physical memory, which every component charges),
// the data budget within it (which the dictionary, the equality manager, the
// triple table but for its scheduled deletions, and the derivation counts
// charge, leaving room free for what a full store must still do), the store
// mutex of a concurrent store, the thread count, the dictionary,
// the equality manager, the triple table (registered as "internal$rdf") and
// the Datalog engine; it forwards rules and reasoning to the engine and
// writes and reads the store files.
//
// Configuration points, all taken from the triple table's configuration
// (triple-storage/TripleTableConfiguration.h): CONCURRENT chooses the
// parallel dictionary, EqualityManagerFull<true> (compare-and-swap merge)
// and a store mutex around the store-level operations; the table's type
// name names the store type and is written in formatted files. Everything
// else is the same for every store type; a type is instantiated and
// registered by one line of its family's list
// (stores/StoreTypeInstantiation.h).
//
// Threading: a store that is not concurrent ("seq", "seq-tail") takes no
// lock; all its operations come from one thread at a time, and it never
// receives tuples or new resources from two threads at once: its thread
// count is recorded and passed on, but importers run on one thread when
// isConcurrent() is false. A concurrent store serialises the store-level
// operations on its mutex and lets several threads add tuples and intern
// resources at once.
//
// Files: the formatted form is an image of the store and replaces it; the
// unformatted form holds the triples as records and is loaded into the
// store. Every load starts from an empty store and checks what it reads; a
// load that fails for any reason leaves the store empty and usable, and
// reports the error as an RDFStoreException.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "reasoning/DatalogEngine.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleIndexRenumbering.h"
#include "storage/TupleTable.h"
#include "util/ComponentStatistics.h"
#include "util/FailureGuard.h"
#include "util/InputStream.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/MemoryShortage.h"
#include "util/Mutex.h"
#include "util/OutputStream.h"
#include "util/Platform.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

// The lock of a store that is used by one thread at a time: nothing.
class NoStoreMutex {

public:

    void lock() noexcept { }

    void unlock() noexcept { }

};

template<class TripleTableT>
class RDFStore : public DataStore {

public:

    using TripleTableType = TripleTableT;

    static constexpr bool CONCURRENT = TripleTableType::CONCURRENT;

    using EqualityManagerType = EqualityManagerFull<CONCURRENT>;

    using StoreMutex = std::conditional_t<CONCURRENT, Mutex, NoStoreMutex>;

    // The current version of both file forms; written in store files.
    static constexpr uint64_t CURRENT_VERSION = 1;

    // File headers, written in store files: do not change.
    static constexpr const char* FORMATTED_MAGIC = "DataStore-Formatted";
    static constexpr const char* UNFORMATTED_MAGIC = "DataStore-Unformatted";

    class RDFStoreType : public DataStoreType {

    public:

        RDFStoreType() : DataStoreType(TripleTableType::getTypeName()) {
        }

        std::unique_ptr<DataStore> newDataStore(bool usesOptimizedEquality) const override {
            return std::unique_ptr<DataStore>(new RDFStore(usesOptimizedEquality));
        }

    };

    // The one-entry map from "internal$rdf" to the triple table.
    class TupleTableMap : public std::map<std::string, TupleTable*> {

    public:

        explicit TupleTableMap(TupleTable* tripleTable) {
            emplace(tripleTable->getPredicateName(), tripleTable);
        }

    };

    // The store type of this configuration, registered at start-up.
    static const RDFStoreType s_rdfStoreType;

    ZARVO_ALIGNED_ALLOCATION(8)

    // The components exist but the store is not usable before initialize
    // or a load.
    explicit RDFStore(bool usesOptimizedEquality);

    ~RDFStore() override;

    // The triple table with its full type, for the code that instantiates
    // on it (iterators, tests).
    TripleTableType& getTripleTable() const noexcept { return m_tripleTable; }

    bool isConcurrent() const override { return CONCURRENT; }

    const DataStoreType& getType() const override { return s_rdfStoreType; }

    bool usesOptimizedEquality() const override { return m_usesOptimizedEquality; }

    void initialize(size_t initialTripleCapacity, size_t initialResourceCapacity) override;

    size_t getNumberOfThreads() const override { return m_numberOfThreads; }

    void setNumberOfThreads(size_t numberOfThreads) override;

    MemoryManager& getMemoryManager() const override { return m_memoryManager; }

    MemoryManager& getDataMemoryManager() const override { return m_dataMemoryManager; }

    Dictionary& getDictionary() const override { return m_dictionary; }

    EqualityManager& getEqualityManager() const override { return m_equalityManager; }

    void makeFactsExplicit() override;

    void clearRulesAndMakeFactsExplicit() override;

    bool addRule(const SmartPointer<const _Rule>& rule) override;

    bool addRules(const std::vector<SmartPointer<const _Rule>>& rules) override;

    bool removeRule(const SmartPointer<const _Rule>& rule) override;

    bool removeRules(const std::vector<SmartPointer<const _Rule>>& rules) override;

    void recompileRules() override;

    [[nodiscard]] bool applyRules(MaterializationMonitor& materializationMonitor, bool stratify) override;

    void getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) override;

    void getRulePlan(std::ostream& output, const Prefixes& prefixes) override;

    const std::map<std::string, TupleTable*>& getTupleTablesByName() const override { return m_tupleTableMap; }

    bool containsTupleTable(const std::string& predicateName) const override { return m_tupleTableMap.find(predicateName) != m_tupleTableMap.end(); }

    TupleTable& getTupleTable(const std::string& predicateName) const override;

    DatalogEngine& getDatalogEngine() const override { return m_datalogEngine; }

    void updateStatistics() override;

    void saveFormatted(OutputStream& output) const override;

    void loadFormatted(InputStream& input, bool magicRead, bool typeRead) override;

    void saveUnformatted(OutputStream& output) const override;

    void loadUnformatted(InputStream& input, bool magicRead, size_t numberOfLoadingThreads) override;

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override;

private:

    using StoreLock = std::lock_guard<StoreMutex>;

    // The bodies of initialize and setNumberOfThreads; the caller holds the
    // store mutex.
    void initializeInternal(size_t initialTripleCapacity, size_t initialResourceCapacity);

    void setNumberOfThreadsInternal(size_t numberOfThreads);

    void loadFormattedInternal(InputStream& input, bool magicRead, bool typeRead);

    void loadUnformattedInternal(InputStream& input, bool magicRead, size_t numberOfLoadingThreads);

    // Runs a load from an empty store; whatever makes it fail, the store is
    // emptied again and the error passes on as an RDFStoreException.
    template<class Load>
    void runLoad(Load&& load);

    void readVersion(InputStream& input);

    static uint64_t getMemoryBudget() noexcept;

    const bool m_usesOptimizedEquality;             // immutable after construction
    mutable MemoryManager m_memoryManager;          // shared by all components
    mutable MemoryManager m_dataMemoryManager;      // a part of m_memoryManager; keeps getStoreDataReserve free but while initializeInternal makes empty structures
    mutable StoreMutex m_storeMutex;                // guards the store-level operations of a concurrent store
    size_t m_numberOfThreads;                       // at least 1; guarded by the store mutex
    mutable Dictionary m_dictionary;
    mutable EqualityManagerType m_equalityManager;
    mutable TripleTableType m_tripleTable;
    const TupleTableMap m_tupleTableMap;            // immutable after construction
    mutable DatalogEngine m_datalogEngine;

};

// ------------------------------------------------------------------------

template<class TripleTableT>
const typename RDFStore<TripleTableT>::RDFStoreType RDFStore<TripleTableT>::s_rdfStoreType;

template<class TripleTableT>
uint64_t RDFStore<TripleTableT>::getMemoryBudget() noexcept {
    // The memory the process may use (its cgroup's limit, if less than the
    // physical memory) and the address space it may reserve.
    return static_cast<uint64_t>(static_cast<double>(std::min(getMemoryLimit(), getAddressSpaceLimit())) * 0.9);
}

template<class TripleTableT>
RDFStore<TripleTableT>::RDFStore(bool usesOptimizedEquality) :
    m_usesOptimizedEquality(usesOptimizedEquality),
    m_memoryManager(getMemoryBudget(), AddressSpaceAccount::STORE),
    m_dataMemoryManager(m_memoryManager, getStoreDataReserve(m_memoryManager.getTotalBudget())),
    m_storeMutex(),
    m_numberOfThreads(0),
    m_dictionary(m_dataMemoryManager, CONCURRENT),
    m_equalityManager(m_dataMemoryManager),
    m_tripleTable(m_dataMemoryManager, m_memoryManager),
    m_tupleTableMap(&m_tripleTable),
    m_datalogEngine(*this)
{
    setNumberOfThreads(1);
}

template<class TripleTableT>
RDFStore<TripleTableT>::~RDFStore() {
}

template<class TripleTableT>
void RDFStore<TripleTableT>::initialize(size_t initialTripleCapacity, size_t initialResourceCapacity) {
    StoreLock lock(m_storeMutex);
    initializeInternal(initialTripleCapacity, initialResourceCapacity);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::initializeInternal(size_t initialTripleCapacity, size_t initialResourceCapacity) {
    // The structures of an empty store (about 4 MB) may take the room that
    // data leaves free: making a store is how a full one is replaced.
    const bool empty = (initialTripleCapacity == 0 && initialResourceCapacity == 0);
    const KeptBytesOverride emptyStructures(m_dataMemoryManager, empty ? 0 : m_dataMemoryManager.getKeptBytes());
    m_dictionary.initialize(initialResourceCapacity);
    m_tripleTable.initialize(initialTripleCapacity, initialResourceCapacity);
    if (!m_equalityManager.initialize())
        THROW_MEMORY_SHORTAGE("Cannot initialize the equality manager.");
    setNumberOfThreadsInternal(1);
    m_datalogEngine.clearRules();
}

template<class TripleTableT>
void RDFStore<TripleTableT>::setNumberOfThreads(size_t numberOfThreads) {
    StoreLock lock(m_storeMutex);
    setNumberOfThreadsInternal(numberOfThreads);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::setNumberOfThreadsInternal(size_t numberOfThreads) {
    // No component can work with no thread: shard counts and slices would
    // be divided by it.
    if (numberOfThreads == 0)
        numberOfThreads = 1;
    m_numberOfThreads = numberOfThreads;
    m_dictionary.setNumberOfThreads(numberOfThreads);
    m_tripleTable.setNumberOfThreads(numberOfThreads);
    m_datalogEngine.setNumberOfThreads(numberOfThreads);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::makeFactsExplicit() {
    StoreLock lock(m_storeMutex);
    m_tripleTable.makeFactsExplicit();
}

template<class TripleTableT>
void RDFStore<TripleTableT>::clearRulesAndMakeFactsExplicit() {
    StoreLock lock(m_storeMutex);
    m_datalogEngine.clearRules();
    m_tripleTable.makeFactsExplicit();
    std::vector<ResourceID> argumentsBuffer{ INVALID_RESOURCE_ID, 1, INVALID_RESOURCE_ID };
    const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const uint64_t numberOfWords = m_equalityManager.getNumberOfWords();
    const ResourceID coveredIDs = numberOfWords / 2;
    // Every ID is in at most one class list, so the walks together take at
    // most one step per covered ID, whatever the words hold.
    uint64_t stepsLeft = coveredIDs;
    constexpr TupleStatus SAME_AS_STATUS = TUPLE_STATUS_EXPLICIT | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED;
    // The owl:sameAs triples come whole or not at all: those written before
    // a failure go again, with their slots, and the classes stay where
    // they were.
    const TupleIndex firstSameAsTupleIndex = m_tripleTable.getFirstFreeTupleIndex();
    FailureGuard discardSameAsTriples([this, firstSameAsTupleIndex]() noexcept {
        (void)m_tripleTable.discardTuplesFrom(firstSameAsTupleIndex);
    });
    for (ResourceID resourceID = 1; resourceID < coveredIDs; ++resourceID) {
        if (m_equalityManager.getWord(2 * resourceID) != 0)
            continue;
        argumentsBuffer[0] = resourceID;
        for (ResourceID member = m_equalityManager.getWord(2 * resourceID + 1); member != 0 && stepsLeft != 0; --stepsLeft) {
            argumentsBuffer[2] = member;
            // Bound to the table's own type: no virtual call per pair.
            (void)m_tripleTable.TripleTableType::addTuple(threadContext, argumentsBuffer, argumentIndexes, 0, SAME_AS_STATUS);
            if (2 * member + 2 > numberOfWords)
                break;
            member = m_equalityManager.getWord(2 * member + 1);
        }
    }
}

template<class TripleTableT>
bool RDFStore<TripleTableT>::addRule(const SmartPointer<const _Rule>& rule) {
    StoreLock lock(m_storeMutex);
    return m_datalogEngine.addRules(std::vector<SmartPointer<const _Rule>>{ rule });
}

template<class TripleTableT>
bool RDFStore<TripleTableT>::addRules(const std::vector<SmartPointer<const _Rule>>& rules) {
    StoreLock lock(m_storeMutex);
    return m_datalogEngine.addRules(rules);
}

template<class TripleTableT>
bool RDFStore<TripleTableT>::removeRule(const SmartPointer<const _Rule>& rule) {
    StoreLock lock(m_storeMutex);
    return m_datalogEngine.removeRules(std::vector<SmartPointer<const _Rule>>{ rule });
}

template<class TripleTableT>
bool RDFStore<TripleTableT>::removeRules(const std::vector<SmartPointer<const _Rule>>& rules) {
    StoreLock lock(m_storeMutex);
    return m_datalogEngine.removeRules(rules);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::recompileRules() {
    StoreLock lock(m_storeMutex);
    m_datalogEngine.recompileRules();
}

template<class TripleTableT>
bool RDFStore<TripleTableT>::applyRules(MaterializationMonitor& materializationMonitor, bool stratify) {
    StoreLock lock(m_storeMutex);
    return m_datalogEngine.materializeRules(materializationMonitor, stratify);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) {
    StoreLock lock(m_storeMutex);
    m_datalogEngine.getRules(rules, logicFactory);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::getRulePlan(std::ostream& output, const Prefixes& prefixes) {
    StoreLock lock(m_storeMutex);
    for (const std::unique_ptr<RuleIndex>& ruleIndex : m_datalogEngine.getRecursiveRuleIndexes())
        ruleIndex->getRulePlan(output, prefixes);
    for (const std::unique_ptr<RuleIndex>& ruleIndex : m_datalogEngine.getNonRecursiveRuleIndexes())
        ruleIndex->getRulePlan(output, prefixes);
}

template<class TripleTableT>
TupleTable& RDFStore<TripleTableT>::getTupleTable(const std::string& predicateName) const {
    const auto iterator = m_tupleTableMap.find(predicateName);
    if (iterator == m_tupleTableMap.end())
        THROW_RDF_STORE_EXCEPTION("Data store does not contain a table for predicate '", predicateName, "'.");
    return *iterator->second;
}

template<class TripleTableT>
void RDFStore<TripleTableT>::updateStatistics() {
    StoreLock lock(m_storeMutex);
    m_tripleTable.updateStatistics();
}

// ------------------------------------------------------------------------
// Store files

template<class TripleTableT>
void RDFStore<TripleTableT>::saveFormatted(OutputStream& output) const {
    StoreLock lock(m_storeMutex);
    output.writeString(FORMATTED_MAGIC);
    output.writeString(TripleTableType::getTypeName());
    output.writeValue<uint8_t>(m_usesOptimizedEquality ? 1 : 0);
    output.writeValue<uint64_t>(CURRENT_VERSION);
    output.writeValue<uint64_t>(m_numberOfThreads);
    m_dictionary.save(output);
    m_equalityManager.save(output);
    m_tripleTable.saveFormatted(output);
    m_datalogEngine.save(output);
}

template<class TripleTableT>
void RDFStore<TripleTableT>::saveUnformatted(OutputStream& output) const {
    StoreLock lock(m_storeMutex);
    // Checked before anything is written: the records cannot hold the
    // queues, and dropping pending changes would lose them.
    if (m_tripleTable.hasScheduledTuples())
        THROW_RDF_STORE_EXCEPTION("The store has facts scheduled for addition or deletion, which an unformatted file cannot hold; apply the rules first or save the store in the formatted form.");
    // The file names facts by the positions of their records, which differ
    // from the tuple indexes where the table has holes (the unused slots of
    // import windows).
    TupleIndexRenumbering positions(m_memoryManager);
    if (m_datalogEngine.savesDerivationCounts()) {
        m_tripleTable.getUnformattedPositions(positions);
        m_datalogEngine.checkCountsArePositioned(positions);
    }
    output.writeString(UNFORMATTED_MAGIC);
    output.writeValue<uint64_t>(CURRENT_VERSION);
    m_dictionary.save(output);
    m_equalityManager.save(output);
    m_tripleTable.saveUnformatted(output);
    m_datalogEngine.save(output, &positions);
}

template<class TripleTableT>
template<class Load>
void RDFStore<TripleTableT>::runLoad(Load&& load) {
    initializeInternal(0, 0);
    try {
        load();
    }
    catch (const RDFStoreException&) {
        initializeInternal(0, 0);
        throw;
    }
    catch (const std::bad_alloc&) {
        initializeInternal(0, 0);
        THROW_MEMORY_SHORTAGE("Not enough memory to load the data store.");
    }
    catch (...) {
        initializeInternal(0, 0);
        throw;
    }
}

template<class TripleTableT>
void RDFStore<TripleTableT>::readVersion(InputStream& input) {
    const uint64_t version = input.readValue<uint64_t>();
    if (version != CURRENT_VERSION)
        THROW_RDF_STORE_EXCEPTION("Version mismatch: the store in the file has version ", version, ", but the current version is ", CURRENT_VERSION, ".");
}

template<class TripleTableT>
void RDFStore<TripleTableT>::loadFormatted(InputStream& input, bool magicRead, bool typeRead) {
    StoreLock lock(m_storeMutex);
    runLoad([&]() { loadFormattedInternal(input, magicRead, typeRead); });
}

template<class TripleTableT>
void RDFStore<TripleTableT>::loadFormattedInternal(InputStream& input, bool magicRead, bool typeRead) {
    if (!magicRead && !input.checkNextString(FORMATTED_MAGIC))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RDFStore.");
    if (!typeRead) {
        if (!input.checkNextString(TripleTableType::getTypeName()))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: the input is incompatible with the type of this data store.");
        if (input.readValue<uint8_t>() != (m_usesOptimizedEquality ? 1 : 0))
            THROW_RDF_STORE_EXCEPTION("Invalid input file: the equality handling mode in the input is incompatible with the mode of this data store.");
    }
    readVersion(input);
    const uint64_t numberOfThreads = input.readValue<uint64_t>();
    m_dictionary.load(input);
    const LoadedResourceIDs resourceIDs = m_dictionary.getLoadedResourceIDs();
    m_equalityManager.load(input, resourceIDs);
    m_tripleTable.loadFormatted(input, resourceIDs);
    m_datalogEngine.load(input);
    setNumberOfThreadsInternal(static_cast<size_t>(numberOfThreads));
}

template<class TripleTableT>
void RDFStore<TripleTableT>::loadUnformatted(InputStream& input, bool magicRead, size_t numberOfLoadingThreads) {
    StoreLock lock(m_storeMutex);
    runLoad([&]() { loadUnformattedInternal(input, magicRead, numberOfLoadingThreads); });
}

template<class TripleTableT>
void RDFStore<TripleTableT>::loadUnformattedInternal(InputStream& input, bool magicRead, size_t numberOfLoadingThreads) {
    if (!magicRead && !input.checkNextString(UNFORMATTED_MAGIC))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RDFStore.");
    readVersion(input);
    m_dictionary.load(input);
    const LoadedResourceIDs resourceIDs = m_dictionary.getLoadedResourceIDs();
    m_equalityManager.load(input, resourceIDs);
    // At least one loading thread, and no more than the processors.
    if (numberOfLoadingThreads == 0)
        numberOfLoadingThreads = 1;
    if (numberOfLoadingThreads > g_numberOfLogicalProecssors)
        numberOfLoadingThreads = g_numberOfLogicalProecssors;
    // The records' positions, which the engine's section names facts by,
    // to the tuple indexes the records got.
    TupleIndexRenumbering loadedTupleIndexes(m_memoryManager);
    m_tripleTable.loadUnformatted(input, numberOfLoadingThreads, resourceIDs, &loadedTupleIndexes);
    m_datalogEngine.load(input, &loadedTupleIndexes);
}

template<class TripleTableT>
std::unique_ptr<ComponentStatistics> RDFStore<TripleTableT>::getComponentStatistics() const {
    StoreLock lock(m_storeMutex);
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(std::string("RDFStore[") + TripleTableType::getTypeName() + "]"));
    std::unique_ptr<ComponentStatistics> dictionaryStatistics = m_dictionary.getComponentStatistics();
    std::unique_ptr<ComponentStatistics> equalityManagerStatistics = m_equalityManager.getComponentStatistics();
    std::unique_ptr<ComponentStatistics> tripleTableStatistics = m_tripleTable.getComponentStatistics();
    std::unique_ptr<ComponentStatistics> datalogEngineStatistics = m_datalogEngine.getComponentStatistics();
    const uint64_t dictionarySize = dictionaryStatistics->getItemIntegerValue("Aggregate size");
    const uint64_t equalityManagerSize = equalityManagerStatistics->getItemIntegerValue("Size");
    const uint64_t tripleTableSize = tripleTableStatistics->getItemIntegerValue("Aggregate size");
    const uint64_t datalogEngineSize = datalogEngineStatistics->getItemIntegerValue("Aggregate size");
    const uint64_t aggregateSize = dictionarySize + equalityManagerSize + tripleTableSize + datalogEngineSize;
    const uint64_t tripleCount = m_tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
    const double aggregate = static_cast<double>(aggregateSize);
    statistics->addIntegerItem("Size by memory manager", m_memoryManager.getUsedBytes());
    statistics->addIntegerItem("Aggregate size", aggregateSize);
    statistics->addIntegerItem("Triple count", tripleCount);
    if (tripleCount != 0)
        statistics->addFloatingPointItem("Bytes per triple", aggregate / static_cast<double>(tripleCount));
    statistics->addFloatingPointItem("Dictionary size (%)", static_cast<double>(dictionarySize) * 100.0 / aggregate);
    statistics->addFloatingPointItem("Triple table size (%)", static_cast<double>(tripleTableSize) * 100.0 / aggregate);
    statistics->addFloatingPointItem("Datalog engine size (%)", static_cast<double>(datalogEngineSize) * 100.0 / aggregate);
    statistics->m_subcomponents.push_back(std::move(dictionaryStatistics));
    statistics->m_subcomponents.push_back(std::move(equalityManagerStatistics));
    statistics->m_subcomponents.push_back(std::move(tripleTableStatistics));
    statistics->m_subcomponents.push_back(std::move(datalogEngineStatistics));
    return statistics;
}

#endif // ZARVO_TRIPLESTORAGE_RDFSTOREIMPL_H
