/*
 * Gives the import tests stores to fill, files to read and short ways to check what arrived. In
 * the concurrent double, terms get their IDs from the store's own dictionary, and the IDs then go
 * to a locked table that passes them on to the table of an inner store. A proxy leads back to that
 * same locked table, which owns the counters, so the counts of all proxies add up and outlive
 * them. Rules take another path, to the inner store under a second mutex. The lookup helpers use
 * just the DataStore interface and so work with either kind of store.
 */
#ifndef ZARVO_TESTS_TASKS_IMPORTTESTSUPPORT_H
#define ZARVO_TESTS_TASKS_IMPORTTESTSUPPORT_H

// Stores, files, a concurrent store double and a runner of file imports for
// the importer and import task tests.
//
// ConcurrentTestStore stands in for the parallel store types until they
// exist: it reports isConcurrent() true and accepts additions from several
// threads at once, by a parallel dictionary of its own and by serialising
// every call on its triple table (an inner "seq" store's) with a mutex. Its
// table can offer proxies, which forward under the same mutex and count how
// they are used; it can be made to throw a non-store exception when a given
// resource arrives.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "logic/LogicFactory.h"
#include "reasoning/DatalogEngine.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTable.h"
#include "storage/TupleTableProxy.h"
#include "tasks/Tasks.h"
#include "util/Prefixes.h"
#include "util/ThreadContext.h"

namespace {

// Returns a store that is already initialised, so callers go straight to adding facts.
// ConcurrentTestStore wraps such a store too, which is why it needs no initialisation of its own
// later.
inline std::unique_ptr<DataStore> newSeqStore(bool equality = false) {
    std::unique_ptr<DataStore> dataStore = newDataStore("seq", equality);
    dataStore->initialize(0, 0);
    return dataStore;
}

// Only asks the dictionary and works on a const store, so checking for a term in a test does not
// add it. The result is INVALID_RESOURCE_ID for a term that is not known.
inline ResourceID lookUpIRI(const DataStore& dataStore, const std::string& iri) {
    return dataStore.getDictionary().tryResolveResource(ThreadContext::getCurrentThreadContext(), IRI_REFERENCE, iri, std::string());
}

// In contrast to lookUpIRI, this is for terms that may be new to the store: a test uses the
// returned ID to add a tuple whose terms no text has mentioned.
inline ResourceID resolveIRI(DataStore& dataStore, const std::string& iri) {
    return dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, IRI_REFERENCE, iri, std::string());
}

// The status of the triple of three IRIs; 0 when a term or the triple is
// not stored.
inline TupleStatus getTripleStatus(const DataStore& dataStore, const std::string& subject, const std::string& predicate, const std::string& object) {
    // The three lookups come first because the table knows only IDs; a term unknown to the
    // dictionary cannot be part of a stored triple.
    const std::vector<ResourceID> triple{ lookUpIRI(dataStore, subject), lookUpIRI(dataStore, predicate), lookUpIRI(dataStore, object) };
    if (triple[0] == INVALID_RESOURCE_ID || triple[1] == INVALID_RESOURCE_ID || triple[2] == INVALID_RESOURCE_ID)
        return 0;
    const TupleTable& table = dataStore.getTupleTable("internal$rdf");
    // The list 0, 1, 2 says which places of the vector hold subject, predicate and object.
    const TupleIndex tupleIndex = table.getTupleIndex(triple, std::vector<uint32_t>{ 0, 1, 2 });
    // The index has to be checked before it is used to read a status. A result of 0 covers an
    // absent triple, so tests can compare with 0 to show that something was not imported.
    return tupleIndex == INVALID_TUPLE_INDEX ? 0 : table.getTupleStatus(tupleIndex);
}

// Looks at the table called internal$rdf, so a ConcurrentTestStore built with another table name
// cannot be counted this way.
inline uint64_t countTriples(const DataStore& dataStore, TupleStatus mask, TupleStatus value) {
    return dataStore.getTupleTable("internal$rdf").getTupleCount(mask, value);
}

// The tuple indexes in the queue not yet taken, in queue order.
inline std::vector<TupleIndex> readQueue(const TupleIndexQueue& queue) {
    std::vector<TupleIndex> tupleIndexes;
    // Reads the slots without taking them, so a test can look at the queue repeatedly. The upper
    // end is exclusive: with 3 as the next to take and 5 as the next to fill, slots 3 and 4 are
    // returned. If both are equal the result is empty.
    for (uint64_t slot = queue.getNextElementToTake(); slot < queue.getNextSlotToFill(); ++slot)
        tupleIndexes.push_back(queue.getValue(slot));
    return tupleIndexes;
}

// A fresh directory, removed with its files at the end of the test.
class TemporaryDirectory {

public:

    // Throws when no directory could be made; the destructor does not run in that case, so it
    // never works with an empty path. An object must not be copied, as the end of the copy would
    // remove the directory of the original.
    TemporaryDirectory() {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X in
        // place.
        char pattern[] = "/tmp/zarvo-import-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Taken only after mkdtemp, when the array holds the name of the directory that was really
        // created.
        m_path = pattern;
    }

    ~TemporaryDirectory() {
        // Removes whatever is in the directory, including files that a test made by other means
        // than writeFile, such as the output of gzip.
        const std::string command = "rm -rf '" + m_path + "'";
        if (std::system(command.c_str()) != 0) {
            // Left behind in /tmp; nothing else depends on it.
        }
    }

    // Writes the file and returns its path.
    std::string writeFile(const std::string& name, const std::string& content) const {
        const std::string path = m_path + "/" + name;
        // Binary mode keeps the bytes as given, and an existing file of that name is replaced. The
        // stream is closed as the function returns, so the content is complete by the time the
        // caller has the path.
        std::ofstream output(path, std::ios::binary);
        output << content;
        return path;
    }

    // Does not create anything, so it also serves to name a file that is meant to be missing.
    std::string getPath(const std::string& name) const {
        return m_path + "/" + name;
    }

private:

    // Has no slash at the end; writeFile and getPath put one before the name.
    std::string m_path;

};

// N-Triples text of the triples (http://e/s<i>, http://e/p, http://e/o<i>)
// for i in [first, last).
inline std::string makeTriples(size_t first, size_t last, const std::string& predicate = "p") {
    // Stays empty if first is not less than last. Each triple is one line with its own line break,
    // so triple i is on line i - first + 1 and texts can be joined directly; the tests derive the
    // line numbers of expected errors from this.
    std::string text;
    for (size_t index = first; index < last; ++index)
        text += "<http://e/s" + std::to_string(index) + "> <http://e/" + predicate + "> <http://e/o" + std::to_string(index) + "> .\n";
    return text;
}

// ---- The concurrent store double

class LockedTripleTable;

// A proxy that forwards to the locked table and counts its use.
class CountingProxy : public TupleTableProxy {

public:

    // The counters are references to those of the table, so several proxies count into the same
    // totals, from several threads if need be. The table must outlive its proxies.
    CountingProxy(LockedTripleTable& table, std::atomic<int>& initializeCalls, std::atomic<int>& invalidateCalls, std::atomic<int>& scheduleCalls, std::atomic<int>& flushCalls) :
        m_table(table),
        m_initializeCalls(initializeCalls),
        m_invalidateCalls(invalidateCalls),
        m_scheduleCalls(scheduleCalls),
        m_flushCalls(flushCalls)
    {
    }

    // Defined after LockedTripleTable, which is only declared at this point, since the body calls
    // into it.
    std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override;

    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }

    // Initialising, invalidating and flushing do nothing but count: the proxy has no buffer or
    // window of its own, so there is no state to prepare or give back.
    void initialize() override { ++m_initializeCalls; }

    // A constant, as the proxy reserves no tuple indexes; the inner table assigns an index when a
    // tuple is added.
    TupleIndex getFirstReservedTupleIndex() const override { return 0; }

    void invalidateRemainingBuffer(ThreadContext&) override { ++m_invalidateCalls; }

    // Schedules in the locked table at once, so there is nothing to flush.
    bool scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    void flushScheduledForAddition() override { ++m_flushCalls; }

    // Returned unchanged, since no range reserved by this proxy could lower the limit.
    TupleIndex getLowerWriteTupleIndex(TupleIndex tupleIndex) const override { return tupleIndex; }

    // Made of fixed values, so what is printed about a proxy does not vary with the number of
    // threads or tuples.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override {
        std::unique_ptr<ComponentStatistics> statistics = std::make_unique<ComponentStatistics>("TestProxy");
        statistics->addIntegerItem("Windows", 1);
        return statistics;
    }

private:

    LockedTripleTable& m_table;
    std::atomic<int>& m_initializeCalls;
    std::atomic<int>& m_invalidateCalls;
    std::atomic<int>& m_scheduleCalls;
    std::atomic<int>& m_flushCalls;

};

// Every operation of the inner table under one mutex.
class LockedTripleTable : public TupleTable {

public:

    // The inner table is only referenced and must outlive this object. The name is given
    // separately, so the table can appear under another name than the inner one has. Until a test
    // changes it, proxies are off and no resource is poisoned.
    LockedTripleTable(TupleTable& inner, std::string predicateName) :
        m_inner(inner),
        m_predicateName(std::move(predicateName)),
        m_supportsProxy(false),
        m_poisonResourceID(INVALID_RESOURCE_ID),
        m_initializeCalls(0),
        m_invalidateCalls(0),
        m_scheduleCalls(0),
        m_flushCalls(0)
    {
    }

    // A plain flag outside the mutex: it has to be set before the threads of an import start.
    void setSupportsProxy(bool supportsProxy) { m_supportsProxy = supportsProxy; }

    // An addition that names the resource throws std::runtime_error.
    void setPoisonResourceID(ResourceID resourceID) { m_poisonResourceID = resourceID; }

    // Totals over all proxies that the table has handed out; they are never reset, so a second
    // import into the same store adds to them.
    int getInitializeCalls() const { return m_initializeCalls.load(); }

    int getInvalidateCalls() const { return m_invalidateCalls.load(); }

    // Facts scheduled through proxies, and the proxies' flushes.
    int getProxyScheduleCalls() const { return m_scheduleCalls.load(); }

    int getFlushCalls() const { return m_flushCalls.load(); }

    std::pair<bool, TupleIndex> addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        // Taken before the poison check. If that check throws, the guard releases the mutex on the
        // way out, so the other threads are not left waiting.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Comes before the inner call, so a poisoned tuple leaves no trace in the table.
        checkPoison(argumentsBuffer, argumentIndexes);
        return m_inner.addTuple(threadContext, argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }

    // Takes no lock itself, because the overload it calls does: std::mutex is not recursive, and
    // locking it twice in one thread would not work. The other overloads without a thread context
    // follow the same pattern.
    std::pair<bool, TupleIndex> addTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) override {
        return addTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, deleteMask, addMask);
    }

    // Needs no lock, as the name is const and is set by the constructor.
    std::string getPredicateName() const override { return m_predicateName; }

    size_t getArity() const override { return 3; }

    uint64_t getTupleCount(TupleStatus mask, TupleStatus value) const override {
        // A count taken while other threads add is that of one moment between two additions, not
        // of a half-finished one.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getTupleCount(mask, value);
    }

    // The iterator reads the inner table without the lock: only for readers
    // that run while nobody adds.
    std::unique_ptr<TupleIterator> createTupleIterator(std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.createTupleIterator(argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, statusMask, statusValue, tupleIndexLimit, limitTupleIndex, tupleIteratorMonitor);
    }

    uint64_t getCountEstimate(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getCountEstimate(threadContext, argumentsBuffer, argumentIndexes, boundArguments);
    }

    uint64_t getCountEstimate(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundArguments) const override {
        return getCountEstimate(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, boundArguments);
    }

    bool supportsProxy() const override { return m_supportsProxy; }

    // Each call makes a new proxy, and all of them forward to this table and share its counters,
    // so no count is lost when a proxy is destroyed.
    std::unique_ptr<TupleTableProxy> createTupleTableProxy(size_t windowSize) override {
        // Checks the window size that the import asks for. A mismatch fails the test but still
        // yields a proxy, so the import goes on. The size has no other effect here.
        EXPECT_EQ(1280u, windowSize);
        return std::make_unique<CountingProxy>(*this, m_initializeCalls, m_invalidateCalls, m_scheduleCalls, m_flushCalls);
    }

    bool addTupleStatus(TupleIndex tupleIndex, TupleStatus bits) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.addTupleStatus(tupleIndex, bits);
    }

    bool deleteTupleStatus(TupleIndex tupleIndex, TupleStatus bits) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.deleteTupleStatus(tupleIndex, bits);
    }

    bool deleteAddTupleStatus(TupleIndex tupleIndex, TupleStatus deleteCheckMask, TupleStatus deleteCheckValue, TupleStatus deleteMask, TupleStatus addCheckMask, TupleStatus addCheckValue, TupleStatus addMask) override {
        // The checks and the change happen under one lock, so no other thread can alter the status
        // between them.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.deleteAddTupleStatus(tupleIndex, deleteCheckMask, deleteCheckValue, deleteMask, addCheckMask, addCheckValue, addMask);
    }

    TupleIndex getTupleIndex(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getTupleIndex(threadContext, argumentsBuffer, argumentIndexes);
    }

    TupleIndex getTupleIndex(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const override {
        return getTupleIndex(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
    }

    bool containsTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.containsTuple(threadContext, argumentsBuffer, argumentIndexes, mask, value);
    }

    bool containsTuple(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus mask, TupleStatus value) const override {
        return containsTuple(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes, mask, value);
    }

    TupleIndex getFirstFreeTupleIndex() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getFirstFreeTupleIndex();
    }

    TupleStatus getTupleStatus(TupleIndex tupleIndex) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getTupleStatus(tupleIndex);
    }

    TupleStatus getStatusAndTuple(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const override {
        // Status and resource IDs are read under one lock and so belong to the same moment.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getStatusAndTuple(tupleIndex, tuple);
    }

    TupleStatus getStatusAndTupleIfComplete(TupleIndex tupleIndex, std::vector<ResourceID>& tuple) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getStatusAndTupleIfComplete(tupleIndex, tuple);
    }

    bool scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // As in addTuple, the check comes before anything is scheduled. Proxies end up here as
        // well, so a poisoned resource takes effect with and without them.
        checkPoison(argumentsBuffer, argumentIndexes);
        return m_inner.scheduleForAddition(threadContext, argumentsBuffer, argumentIndexes);
    }

    bool scheduleForAddition(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override {
        return scheduleForAddition(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
    }

    // Returns a reference, and a lock taken here would end with the return. The caller reads the
    // queue unguarded and should do so when no thread is scheduling.
    TupleIndexQueue& getTupleIndexesScheduledForAddition() const override { return m_inner.getTupleIndexesScheduledForAddition(); }

    bool scheduleForDeletion(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override {
        // No poison check here: the poisoned resource affects additions only, and deletions that
        // name it go through.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.scheduleForDeletion(threadContext, argumentsBuffer, argumentIndexes);
    }

    bool scheduleForDeletion(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) override {
        return scheduleForDeletion(ThreadContext::getCurrentThreadContext(), argumentsBuffer, argumentIndexes);
    }

    TupleIndexQueue& getTupleIndexesScheduledForDeletion() const override { return m_inner.getTupleIndexesScheduledForDeletion(); }

    std::ostream& printContents(std::ostream& output, bool printTuples, bool printManager1, bool printManager2, bool printManager3) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.printContents(output, printTuples, printManager1, printManager2, printManager3);
    }

    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inner.getComponentStatistics();
    }

private:

    // Called with the mutex held, by the two methods that bring in tuples.
    void checkPoison(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) const {
        // INVALID_RESOURCE_ID means that no poison is set. Without this test an argument that
        // happened to have that value would count as poisoned.
        if (m_poisonResourceID == INVALID_RESOURCE_ID)
            return;
        // Goes by the argument indexes and not over the whole buffer, which may hold values that
        // are not part of the tuple. With the buffer 7, 8, 9, 5 and the indexes 0, 1, 2, the
        // poison 9 throws and the poison 5 does not.
        for (const uint32_t argumentIndex : argumentIndexes)
            if (argumentsBuffer[argumentIndex] == m_poisonResourceID)
                throw std::runtime_error("poisoned resource");
    }

    TupleTable& m_inner;
    const std::string m_predicateName;
    bool m_supportsProxy;
    // Like the proxy flag, not protected against a change during an import; tests set it
    // beforehand.
    ResourceID m_poisonResourceID;
    std::atomic<int> m_initializeCalls;
    std::atomic<int> m_invalidateCalls;
    std::atomic<int> m_scheduleCalls;
    std::atomic<int> m_flushCalls;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_mutex;

};

// Takes no lock of its own: the table locks, and a lock held here as well would be the same mutex
// twice.
inline std::pair<bool, TupleIndex> CountingProxy::addTuple(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, TupleStatus deleteMask, TupleStatus addMask) {
    return m_table.addTuple(threadContext, argumentsBuffer, argumentIndexes, deleteMask, addMask);
}

inline bool CountingProxy::scheduleForAddition(ThreadContext& threadContext, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes) {
    // Counted before the call, so a fact that was already scheduled and one that throws for its
    // poisoned resource are included.
    ++m_scheduleCalls;
    return m_table.scheduleForAddition(threadContext, argumentsBuffer, argumentIndexes);
}

// The dictionary and the table are built from parts of the inner store, so m_inner has to be
// declared before them: members are constructed in this order and destroyed in reverse. Resources
// must be resolved through this store's dictionary and not the inner one's, since the IDs in the
// table come from here.
class ConcurrentTestStore : public DataStore {

public:

    // The table is registered under tableName; the thread count is taken as
    // given, 0 included.
    explicit ConcurrentTestStore(size_t numberOfThreads, const std::string& tableName = "internal$rdf") :
        m_inner(newSeqStore(false)),
        m_dictionary(m_inner->getDataMemoryManager(), true),
        m_table(m_inner->getTupleTable("internal$rdf"), tableName),
        m_numberOfThreads(numberOfThreads)
    {
        m_dictionary.initialize(0);
        // The dictionary is given at least one thread, while m_numberOfThreads keeps the value as
        // passed. With 0 the dictionary works with 1, and getNumberOfThreads still returns 0.
        m_dictionary.setNumberOfThreads(numberOfThreads == 0 ? 1 : numberOfThreads);
        // The only entry. It points to a member, so the store has to stay where it was built; its
        // mutex already prevents copying. If tableName is not internal$rdf, that name is unknown
        // to this store although the inner store has such a table.
        m_tables.emplace(tableName, &m_table);
    }

    // Returns the concrete type, through which tests switch on proxies, set the poison and read
    // the counters.
    LockedTripleTable& getLockedTable() { return m_table; }

    bool isConcurrent() const override { return true; }

    // The type is that of the inner store, so only isConcurrent tells code that several threads
    // may add.
    const DataStoreType& getType() const override { return m_inner->getType(); }

    // Fits the constructor, which creates the inner store with equality off.
    bool usesOptimizedEquality() const override { return false; }

    // The constructor has already initialised everything, so a call to this is unexpected and
    // throws.
    void initialize(size_t, size_t) override { unused("initialize"); }

    size_t getNumberOfThreads() const override { return m_numberOfThreads; }

    // Changes only the number that getNumberOfThreads returns; the dictionary keeps the one it got
    // in the constructor.
    void setNumberOfThreads(size_t numberOfThreads) override { m_numberOfThreads = numberOfThreads; }

    MemoryManager& getMemoryManager() const override { return m_inner->getMemoryManager(); }

    // The dictionary of this store also draws on this manager, so its memory is counted together
    // with that of the inner store's data.
    MemoryManager& getDataMemoryManager() const override { return m_inner->getDataMemoryManager(); }

    Dictionary& getDictionary() const override { return m_dictionary; }

    EqualityManager& getEqualityManager() const override { return m_inner->getEqualityManager(); }

    void makeFactsExplicit() override { unused("makeFactsExplicit"); }

    void clearRulesAndMakeFactsExplicit() override { unused("clearRulesAndMakeFactsExplicit"); }

    // Rules are guarded by the store's mutex and not by the table's, so adding a rule and adding a
    // tuple do not wait for each other.
    bool addRule(const SmartPointer<const _Rule>& rule) override {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        return m_inner->addRule(rule);
    }

    bool addRules(const std::vector<SmartPointer<const _Rule>>& rules) override {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        return m_inner->addRules(rules);
    }

    bool removeRule(const SmartPointer<const _Rule>& rule) override {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        return m_inner->removeRule(rule);
    }

    bool removeRules(const std::vector<SmartPointer<const _Rule>>& rules) override {
        std::lock_guard<std::mutex> lock(m_storeMutex);
        return m_inner->removeRules(rules);
    }

    void recompileRules() override { unused("recompileRules"); }

    bool applyRules(MaterializationMonitor&, bool) override { unused("applyRules"); }

    void getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) override {
        // Reading the rules takes the same mutex as changing them, so the list is not filled in
        // the middle of an addition or removal.
        std::lock_guard<std::mutex> lock(m_storeMutex);
        m_inner->getRules(rules, logicFactory);
    }

    void getRulePlan(std::ostream&, const Prefixes&) override { unused("getRulePlan"); }

    // The map is not changed after construction, which lets this and the two methods below read it
    // from several threads without a lock.
    const std::map<std::string, TupleTable*>& getTupleTablesByName() const override { return m_tables; }

    bool containsTupleTable(const std::string& predicateName) const override { return m_tables.count(predicateName) != 0; }

    // An unknown name is a store exception, in contrast to the logic error for operations that the
    // tests do not use. containsTupleTable answers the same question without throwing.
    TupleTable& getTupleTable(const std::string& predicateName) const override {
        const auto iterator = m_tables.find(predicateName);
        if (iterator == m_tables.end())
            THROW_RDF_STORE_EXCEPTION("Data store does not contain a table for predicate '", predicateName, "'.");
        return *iterator->second;
    }

    DatalogEngine& getDatalogEngine() const override { return m_inner->getDatalogEngine(); }

    void updateStatistics() override { unused("updateStatistics"); }

    void saveFormatted(OutputStream&) const override { unused("saveFormatted"); }

    void loadFormatted(InputStream&, bool, bool) override { unused("loadFormatted"); }

    void saveUnformatted(OutputStream&) const override { unused("saveUnformatted"); }

    void loadUnformatted(InputStream&, bool, size_t) override { unused("loadUnformatted"); }

    // Has no return statement and needs none, because unused never returns.
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const override { unused("getComponentStatistics"); }

private:

    // Being noreturn lets overrides with a result consist of this call alone. The exception names
    // the operation, so a test that begins to need one shows which.
    [[noreturn]] static void unused(const char* operation) {
        throw std::logic_error(std::string("ConcurrentTestStore::") + operation + " is not used by the import tests");
    }

    // Owns the table that m_table refers to and the memory manager that m_dictionary uses, so it
    // must be destroyed after both.
    std::unique_ptr<DataStore> m_inner;
    // Mutable, like the table below, because the interface hands out a non-const reference from a
    // const method.
    mutable Dictionary m_dictionary;
    mutable LockedTripleTable m_table;
    // Holds pointers without owning them; the table is a member of this store.
    std::map<std::string, TupleTable*> m_tables;
    size_t m_numberOfThreads;
    std::mutex m_storeMutex;

};

// What importFiles and importText report.
struct ImportResult {
    // The defaults hold only until the import writes its values. When an import throws, the runner
    // returns no result at all.
    bool m_result = false;
    uint64_t m_processed = 0;
    uint64_t m_changed = 0;
};

// importFiles with a fresh logic factory and no rule decomposition.
inline ImportResult runImportFiles(DataStore& dataStore, const std::vector<std::string>& fileNames, std::ostream& output, std::ostream& errors, Prefixes& prefixes, int64_t logPeriod = 0, bool logProxies = false, UpdateType updateType = ADD_FACTS_AT_ONCE) {
    SmartPointer<_LogicFactory> factory(new _LogicFactory());
    ImportResult result;
    // The prefixes are the caller's, so those declared in the files can be examined afterwards.
    // The counts are filled in through references, and exceptions such as that for a missing file
    // are left to the test.
    result.m_result = importFiles(dataStore, fileNames, logPeriod, logProxies, updateType, false, prefixes, factory, output, errors, result.m_processed, result.m_changed);
    return result;
}

}

#endif // ZARVO_TESTS_TASKS_IMPORTTESTSUPPORT_H
