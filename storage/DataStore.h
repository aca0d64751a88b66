#ifndef ZARVO_STORAGE_DATASTORE_H
#define ZARVO_STORAGE_DATASTORE_H

// DataStore: the unit that every client works with. The shell, the
// endpoint, the C and Java interfaces, the importers, the query compiler
// and the reasoner hold a DataStore and reach the dictionary, the equality
// manager, the triple table and the Datalog engine only through it. Its
// only implementation is the RDFStore template (triple-storage/
// RDFStoreImpl.h), instantiated once per store type; stores are made by
// type name through the store-type registry (storage/DataStoreType.h).
//
// A store made by newDataStore must be initialised before it is used; a
// store made from a formatted file is initialised by its load. The
// references a store hands out live as long as the store.
//
// Threading: a store whose isConcurrent is false is used by one thread at a
// time, and never receives tuples or new resources from two threads at
// once: imports into it run on one thread whatever its thread count. A
// concurrent store accepts additions from several threads and serialises
// its store-level operations with its own mutex.
//
// Errors are reported as RDFStoreException.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "logic/SmartPointer.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/MemoryManager.h"
#include "util/OutputStream.h"
#include "util/Unmovable.h"

// The room that a store's data leaves free in the store's budget and in the
// process's: 32 MiB (an empty store takes about 4 MB), or an eighth of the
// budget when that is less.
constexpr uint64_t MAXIMUM_STORE_DATA_RESERVE = static_cast<uint64_t>(32) << 20;

constexpr uint64_t getStoreDataReserve(uint64_t memoryBudget) noexcept {
    return memoryBudget / 8 < MAXIMUM_STORE_DATA_RESERVE ? memoryBudget / 8 : MAXIMUM_STORE_DATA_RESERVE;
}

class DataStoreType;
class DatalogEngine;
class Dictionary;
class EqualityManager;
class MaterializationMonitor;
class Prefixes;
class TupleTable;
class _LogicFactory;
class _Rule;

class DataStore : private Unmovable {

public:

    virtual ~DataStore() = default;

    // True when several threads may add tuples to the triple table at once.
    virtual bool isConcurrent() const = 0;

    // The store type that made the store.
    virtual const DataStoreType& getType() const = 0;

    // The equality flag given at creation or read from a formatted file.
    virtual bool usesOptimizedEquality() const = 0;

    // Empties and re-creates every component with room for the given
    // numbers of triples and resources; afterwards the store holds only the
    // dictionary's initial resources, no triples and no rules, and its
    // thread count is 1.
    virtual void initialize(size_t initialTripleCapacity, size_t initialResourceCapacity) = 0;

    virtual size_t getNumberOfThreads() const = 0;

    // Sets the thread count that imports use and that the components are
    // given; 0 counts as 1.
    virtual void setNumberOfThreads(size_t numberOfThreads) = 0;

    // The store's memory budget: every component and everything made for
    // the store (a query's caches, a materialisation's lists) charges it.
    virtual MemoryManager& getMemoryManager() const = 0;

    // The part of the budget that the store's data charges: what it keeps
    // from one operation to the next (dictionary, triples, equality classes,
    // derivation counts). It leaves getStoreDataReserve free, so that data
    // that fills the store leaves the room a full store needs to answer
    // queries, to schedule deletions and to be replaced by a new store.
    virtual MemoryManager& getDataMemoryManager() const { return getMemoryManager(); }

    virtual Dictionary& getDictionary() const = 0;

    virtual EqualityManager& getEqualityManager() const = 0;

    // Every fact that holds becomes explicit, every other stored triple
    // stops being explicit; scheduled additions and deletions are dropped.
    virtual void makeFactsExplicit() = 0;

    // As makeFactsExplicit, after dropping the compiled rules; the equality
    // classes are then written into the triple table as owl:sameAs triples.
    virtual void clearRulesAndMakeFactsExplicit() = 0;

    // True when the rule was new; nothing is added once the rules have been
    // compiled.
    virtual bool addRule(const SmartPointer<const _Rule>& rule) = 0;

    virtual bool addRules(const std::vector<SmartPointer<const _Rule>>& rules) = 0;

    // True when the rule was in the store and is now gone; nothing is
    // removed once the rules have been compiled.
    virtual bool removeRule(const SmartPointer<const _Rule>& rule) = 0;

    virtual bool removeRules(const std::vector<SmartPointer<const _Rule>>& rules) = 0;

    virtual void recompileRules() = 0;

    // Materialises the rules over the scheduled additions and deletions.
    // Returns false for a materialisation that did not run (the derivation
    // counts could not be set up): callers that report go through
    // applyRulesOrFail (storage/RuleApplication.h), which says so.
    [[nodiscard]] virtual bool applyRules(MaterializationMonitor& materializationMonitor, bool stratify) = 0;

    // Appends a copy of every rule, built by the given factory.
    virtual void getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) = 0;

    // Writes the compiled plan of every rule.
    virtual void getRulePlan(std::ostream& output, const Prefixes& prefixes) = 0;

    // Exactly one table, "internal$rdf".
    virtual const std::map<std::string, TupleTable*>& getTupleTablesByName() const = 0;

    virtual bool containsTupleTable(const std::string& predicateName) const = 0;

    // Throws "Data store does not contain a table for predicate '<name>'."
    // for a name without a table.
    virtual TupleTable& getTupleTable(const std::string& predicateName) const = 0;

    virtual DatalogEngine& getDatalogEngine() const = 0;

    // Recomputes the per-resource triple counts behind count estimates.
    virtual void updateStatistics() = 0;

    // The formatted file: header "DataStore-Formatted", store type,
    // equality flag, version and thread count, then the components.
    virtual void saveFormatted(OutputStream& output) const = 0;

    // Replaces the contents by a formatted file. magicRead: the caller has
    // read "DataStore-Formatted"; typeRead: it has also read the type name
    // and the equality flag. A failed load leaves the store empty.
    virtual void loadFormatted(InputStream& input, bool magicRead, bool typeRead) = 0;

    // The unformatted file: header "DataStore-Unformatted" and version, then
    // the components, the triples as flat records.
    virtual void saveUnformatted(OutputStream& output) const = 0;

    // Replaces the contents by an unformatted file; the triples are added on
    // up to numberOfLoadingThreads threads where the store is concurrent. A
    // failed load leaves the store empty.
    virtual void loadUnformatted(InputStream& input, bool magicRead, size_t numberOfLoadingThreads) = 0;

    virtual std::unique_ptr<ComponentStatistics> getComponentStatistics() const = 0;

    // A number that no other store of the process has had, counted from 1
    // in the order of creation. It names a store where the address, which a
    // later store may reuse, would not.
    uint64_t getSerialNumber() const noexcept { return m_serialNumber; }

protected:

    DataStore() noexcept : m_serialNumber(s_nextSerialNumber.fetch_add(1, std::memory_order_relaxed)) {
    }

private:

    inline static std::atomic<uint64_t> s_nextSerialNumber{ 1 };

    const uint64_t m_serialNumber;  // immutable after construction

};

#endif // ZARVO_STORAGE_DATASTORE_H
