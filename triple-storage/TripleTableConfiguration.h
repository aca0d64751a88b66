#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLECONFIGURATION_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLECONFIGURATION_H

// The contracts of a store type's configuration, as C++20 concepts. A store
// type is TripleTable<Configuration> (TripleTableImpl.h) with its iterators,
// proxy and RDFStore; everything that differs between store types is a
// member of the configuration class, and TripleTable, the stores' one-line
// registration (stores/StoreTypeInstantiation.h) and the typed tests check
// it with TripleTableConfiguration, so an incomplete configuration fails at
// the line that names it, with the missing member in the diagnostic.
//
// A configuration class supplies:
//   TYPE_NAME                the store type name ("seq"), written in
//                            formatted store files: do not change;
//   RESOURCE_ID_BITS,        the stored widths of resource IDs and tuple
//   TUPLE_INDEX_BITS         indexes (32 and 48 for "seq"); the list must
//                            store exactly these;
//   CONCURRENT               false: one thread at a time updates the table
//                            (and nobody reads meanwhile); true: any number
//                            of threads add and read at once;
//   TripleListType           a TripleList: the records;
//   TwoKeysManager1Type,     the ListManagers of the S-, P- and O-lists, in
//   TwoKeysManager2Type,     this order; a GroupingListManager keeps a
//   TwoKeysManager3Type      two-key index of group heads;
//   ThreeKeysManagerType     a ThreeKeysIndexManager: the (S,P,O) index;
//   InsertionType            SequentialTripleInsertion or
//                            ConcurrentTripleInsertion (TripleInsertion.h),
//                            matching CONCURRENT and what the list offers;
//   ProxyType<Table>         the import proxy of the table: the refusing one
//                            for a sequential table
//                            (RefusingTripleTableProxy), a windowed one for
//                            a concurrent table; its ACCEPTS_ADDITIONS is
//                            what supportsProxy answers.
// The largest resource ID a table holds follows from RESOURCE_ID_BITS and
// the per-resource indexes of its managers (getMaximumResourceID below).
//
// The vocabularies, named by what reaches them:
//   TripleList, read by the table, the managers and the iterator walks
//     (getFirstFreeTupleIndex, getCommittedTupleIndexEnd, getTupleStatus,
//     getCompleteTupleStatus, getResourceID, getNextTupleIndex) and written
//     by the managers (setNextTupleIndex, insertAfter) and the table
//     (setTupleStatus, updateTupleStatus); a concurrent list makes each of
//     these an atomic access, with acquire loads and release stores or
//     compare-and-swap, and its getCompleteTupleStatus waits for a tuple
//     that another thread is still writing.
//   OneKeyIndex: per-resource heads and counts (pushHeadTupleIndex makes
//     the head write, plainly or by compare-and-swap).
//   KeyWordHashTable (util/SequentialHashTable.h): the two-key and three-key
//     indexes, a SequentialHashTable or a ParallelHashTable.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "storage/TupleTypes.h"
#include "triple-storage/TripleInsertion.h"
#include "triple-storage/TripleTableHashing.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/ResourceID.h"
#include "util/ThreadContext.h"

// The largest value a field of that many bits holds.
constexpr uint64_t getMaximumValueOfBits(unsigned bits) noexcept {
    return bits >= 64 ? ~static_cast<uint64_t>(0) : (static_cast<uint64_t>(1) << bits) - 1;
}

template<class HashTable, class Key>
concept KeyWordHashTable = requires(HashTable& table, const HashTable& constTable, ThreadContext& threadContext, const Key& key, uint64_t numberOfThreads) {
    typename HashTable::KeyWord;
    { HashTable::BUCKET_SIZE } -> std::convertible_to<size_t>;
    { constTable.find(threadContext, key) } -> std::same_as<typename HashTable::KeyWord>;
    { constTable.find(threadContext, key, [](typename HashTable::KeyWord, const uint8_t*) { }) } -> std::same_as<typename HashTable::KeyWord>;
    { table.findOrInsert(threadContext, key, [](uint8_t*) { return typename HashTable::KeyWord(1); }).keyWord } -> std::convertible_to<typename HashTable::KeyWord>;
    table.findOrInsert(threadContext, key, [](uint8_t*) { return typename HashTable::KeyWord(1); }, [](typename HashTable::KeyWord, uint8_t*) { });
    { table.prepareInsertion(threadContext, key) } -> std::same_as<bool>;
    constTable.forEachEntry([](typename HashTable::KeyWord, const uint8_t*) { });
    table.setNumberOfThreads(numberOfThreads);
    { constTable.getBucketCount() } -> std::same_as<uint64_t>;
    { constTable.getElementCount() } -> std::same_as<uint64_t>;
    { table.initialize(numberOfThreads) } -> std::same_as<bool>;
};

template<class List>
concept TripleList = requires(List& list, const List& constList, TupleIndex tupleIndex, ResourceComponent component, TupleStatus tupleStatus, TupleStatus& oldStatus, uint64_t capacity, OutputStream& output, InputStream& input) {
    typename List::StoredResourceID;
    { List::RECORD_SIZE } -> std::convertible_to<size_t>;
    { List::TAG } -> std::convertible_to<const char*>;
    { List::MAXIMUM_TUPLE_INDEX } -> std::convertible_to<TupleIndex>;
    { constList.getFirstFreeTupleIndex() } -> std::same_as<TupleIndex>;
    { constList.getCommittedTupleIndexEnd() } -> std::same_as<TupleIndex>;
    { constList.getTupleStatus(tupleIndex) } -> std::same_as<TupleStatus>;
    { constList.getCompleteTupleStatus(tupleIndex) } -> std::same_as<TupleStatus>;
    { constList.getResourceID(tupleIndex, component) } -> std::same_as<ResourceID>;
    { constList.getNextTupleIndex(tupleIndex, component) } -> std::same_as<TupleIndex>;
    list.setNextTupleIndex(tupleIndex, component, tupleIndex);
    list.insertAfter(tupleIndex, tupleIndex, component);
    list.setTupleStatus(tupleIndex, tupleStatus);
    { list.updateTupleStatus(tupleIndex, [](TupleStatus status) { return status; }, oldStatus) } -> std::same_as<bool>;
    { list.initialize(capacity) } -> std::same_as<bool>;
    { constList.getCommittedSize() } -> std::convertible_to<size_t>;
    list.discardTuplesFrom(tupleIndex);
    constList.save(output);
    list.load(input);
};

// A list that SequentialTripleInsertion fills.
template<class List>
concept SequentiallyFilledTripleList = TripleList<List> && requires(List& list, ResourceID resourceID) {
    { list.canAddTuple() } -> std::same_as<bool>;
    { list.addTuple(resourceID, resourceID, resourceID) } -> std::same_as<TupleIndex>;
};

// A list that ConcurrentTripleInsertion fills.
template<class List>
concept ConcurrentlyFilledTripleList = TripleList<List> && requires(List& list, ThreadContext& threadContext, ResourceID resourceID) {
    { list.reserveTuple(threadContext, resourceID, resourceID, resourceID) } -> std::same_as<TupleIndex>;
};

template<class Index>
concept OneKeyIndex = requires(Index& index, const Index& constIndex, ResourceID resourceID, TupleIndex tupleIndex) {
    { Index::MAXIMUM_RESOURCE_ID } -> std::convertible_to<ResourceID>;
    { Index::MAXIMUM_COUNT } -> std::convertible_to<uint64_t>;
    { constIndex.getNumberOfEntries() } -> std::same_as<uint64_t>;
    { constIndex.hasEntry(resourceID) } -> std::same_as<bool>;
    { constIndex.getHeadTupleIndex(resourceID) } -> std::same_as<TupleIndex>;
    { constIndex.getTripleCount(resourceID) } -> std::convertible_to<uint64_t>;
    { index.ensureEntry(resourceID) } -> std::same_as<bool>;
    index.pushHeadTupleIndex(resourceID, tupleIndex, [](TupleIndex) { });
    index.setHeadTupleIndex(resourceID, tupleIndex);
    index.setTripleCount(resourceID, 0);
    index.shrinkEntriesTo(resourceID);
};

template<class Manager>
concept ListManager = requires(Manager& manager, const Manager& constManager, ThreadContext& threadContext, const ResourceID (&triple)[3], TupleIndex tupleIndex, ResourceID resourceID, uint64_t number, OutputStream& output, InputStream& input, std::ostream& text) {
    { Manager::COMPONENT } -> std::convertible_to<ResourceComponent>;
    { Manager::GROUP_COMPONENT } -> std::convertible_to<ResourceComponent>;
    // A walk of the list (of a group, for a grouped list) meets rising
    // tuple indexes, so it may end at a one-sided tuple-index limit.
    { Manager::IN_RISING_ORDER } -> std::convertible_to<bool>;
    { Manager::getName() } -> std::convertible_to<std::string>;
    requires OneKeyIndex<typename Manager::OneKeyIndexType>;
    { manager.initialize(number, number) } -> std::same_as<bool>;
    constManager.prepareInsertion(threadContext, triple);
    manager.insertTuple(threadContext, tupleIndex, triple);
    { constManager.getHeadTupleIndex(resourceID) } -> std::same_as<TupleIndex>;
    { constManager.getTripleCount(resourceID) } -> std::convertible_to<uint64_t>;
    { constManager.getOneKeyIndex() } -> std::same_as<const typename Manager::OneKeyIndexType&>;
    manager.clearTripleCounts();
    manager.incrementTripleCount(resourceID);
    manager.discardTuplesFrom(tupleIndex);
    manager.setNumberOfThreads(number);
    constManager.save(output);
    manager.load(input);
    { constManager.getComponentStatistics(number) } -> std::same_as<std::unique_ptr<ComponentStatistics>>;
    constManager.printContents(text);
};

// A list grouped by GROUP_COMPONENT, with a two-key index of group heads.
template<class Manager>
concept GroupingListManager = ListManager<Manager> && requires(const Manager& constManager, ThreadContext& threadContext, ResourceID resourceID) {
    requires KeyWordHashTable<typename Manager::TwoKeysIndexType, TwoKeys>;
    { constManager.getTwoKeysIndex() } -> std::same_as<const typename Manager::TwoKeysIndexType&>;
    { constManager.getGroupHeadTupleIndex(threadContext, resourceID, resourceID) } -> std::same_as<TupleIndex>;
    { constManager.getGroupSize(threadContext, resourceID, resourceID) } -> std::same_as<uint64_t>;
};

template<class Manager>
concept ThreeKeysIndexManager = requires(Manager& manager, const Manager& constManager, ThreadContext& threadContext, const ThreeKeys& key, uint64_t number, OutputStream& output, InputStream& input) {
    requires KeyWordHashTable<typename Manager::ThreeKeysIndexType, ThreeKeys>;
    { Manager::NAME } -> std::convertible_to<const char*>;
    { manager.initialize(number) } -> std::same_as<bool>;
    { constManager.getTupleIndex(threadContext, key) } -> std::same_as<TupleIndex>;
    { manager.findOrInsertTuple(threadContext, key, []() { return TupleIndex(1); }) } -> std::same_as<std::pair<bool, TupleIndex>>;
    manager.discardTuplesFrom(TupleIndex(1));
    { constManager.getThreeKeysIndex() } -> std::same_as<const typename Manager::ThreeKeysIndexType&>;
    manager.setNumberOfThreads(number);
    constManager.save(output);
    manager.load(input);
    { constManager.getComponentStatistics(number) } -> std::same_as<std::unique_ptr<ComponentStatistics>>;
};

template<class Configuration>
concept TripleTableConfiguration = requires {
    { Configuration::TYPE_NAME } -> std::convertible_to<const char*>;
    { Configuration::RESOURCE_ID_BITS } -> std::convertible_to<unsigned>;
    { Configuration::TUPLE_INDEX_BITS } -> std::convertible_to<unsigned>;
    { Configuration::CONCURRENT } -> std::convertible_to<bool>;
    typename Configuration::TripleListType;
    typename Configuration::TwoKeysManager1Type;
    typename Configuration::TwoKeysManager2Type;
    typename Configuration::TwoKeysManager3Type;
    typename Configuration::ThreeKeysManagerType;
    typename Configuration::InsertionType;
    // Only named here: a proxy type is instantiated over its table.
    typename Configuration::template ProxyType<void>;
} &&
    TripleList<typename Configuration::TripleListType> &&
    ListManager<typename Configuration::TwoKeysManager1Type> &&
    ListManager<typename Configuration::TwoKeysManager2Type> &&
    ListManager<typename Configuration::TwoKeysManager3Type> &&
    ThreeKeysIndexManager<typename Configuration::ThreeKeysManagerType> &&
    // The managers list the subject, the predicate and the object.
    Configuration::TwoKeysManager1Type::COMPONENT == RC_SUBJECT &&
    Configuration::TwoKeysManager2Type::COMPONENT == RC_PREDICATE &&
    Configuration::TwoKeysManager3Type::COMPONENT == RC_OBJECT &&
    // The list stores the configured widths.
    sizeof(typename Configuration::TripleListType::StoredResourceID) * 8 == Configuration::RESOURCE_ID_BITS &&
    Configuration::TripleListType::MAXIMUM_TUPLE_INDEX <= getMaximumValueOfBits(Configuration::TUPLE_INDEX_BITS) &&
    // The insertion protocol fits the list and the threading.
    ((!Configuration::CONCURRENT && std::same_as<typename Configuration::InsertionType, SequentialTripleInsertion> && SequentiallyFilledTripleList<typename Configuration::TripleListType>) ||
     (Configuration::CONCURRENT && std::same_as<typename Configuration::InsertionType, ConcurrentTripleInsertion> && ConcurrentlyFilledTripleList<typename Configuration::TripleListType>));

// The largest resource ID the table holds: what RESOURCE_ID_BITS store and
// every manager's per-resource index has an entry for.
template<TripleTableConfiguration Configuration>
constexpr ResourceID getMaximumResourceID() noexcept {
    ResourceID maximum = getMaximumValueOfBits(Configuration::RESOURCE_ID_BITS);
    for (const ResourceID indexMaximum : { static_cast<ResourceID>(Configuration::TwoKeysManager1Type::OneKeyIndexType::MAXIMUM_RESOURCE_ID), static_cast<ResourceID>(Configuration::TwoKeysManager2Type::OneKeyIndexType::MAXIMUM_RESOURCE_ID), static_cast<ResourceID>(Configuration::TwoKeysManager3Type::OneKeyIndexType::MAXIMUM_RESOURCE_ID) })
        if (indexMaximum < maximum)
            maximum = indexMaximum;
    return maximum;
}

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLECONFIGURATION_H
