#ifndef ZARVO_TRIPLESTORAGE_PARALLELHEADTRIPLETABLE_H
#define ZARVO_TRIPLESTORAGE_PARALLELHEADTRIPLETABLE_H

// The parallel head family of store types ("par-complex-*"): TripleTable
// over ConcurrentTripleList<R, T>, with the S- and O-lists grouped by
// predicate (new group members right after the group head, two-key indexes
// of group heads) and the P-list newest first, every hash index a
// ParallelHashTable, the concurrent insertion protocol; any number of
// threads add and read at once. One configuration template over the two
// stored widths, R for resource IDs and T for tuple indexes:
//
//   "par-complex-nn"   R = u32, T = u32   26 bytes per tuple in the list
//   "par-complex-nw"   R = u32, T = u64   38
//   "par-complex-ww"   R = u64, T = u64   50
//
// The walks, managers and table are those of every store type; what
// differs is chosen by the configuration's types alone.
//
// Decided here for every parallel table:
//   - A full group index cannot make an insertion fail after the tuple is
//     published in the (S,P,O) index: the managers' prepareInsertion, which
//     runs before publication, refuses a new group when the index cannot
//     grow and fewer free buckets remain than threads may be between
//     preparation and insertion (ParallelHashTable::prepareInsertion).
//   - A probe of a full index that cannot grow ends after one circle: a
//     lookup finds nothing, an insertion fails with "Memory exhausted.".
//
// The family's list, ZARVO_PARALLEL_HEAD_STORE_TYPES, names every
// configuration; the tables are declared extern here, the stores in
// stores/ParallelHeadStore.h, and both are instantiated once, in
// stores/ParallelHeadStores.cpp.

#include <cstdint>

#include "triple-storage/TripleInsertion.h"
#include "triple-storage/TripleTableImpl.h"
#include "triple-storage/concurrent/ConcurrentIndexPoliciesImpl.h"
#include "triple-storage/concurrent/ConcurrentOneKeyIndex1Impl.h"
#include "triple-storage/concurrent/ConcurrentTripleListImpl.h"
#include "triple-storage/concurrent/WindowedTripleTableProxyImpl.h"
#include "triple-storage/managers/ManagerConfigurations.h"
#include "triple-storage/managers/ThreeKeysManagerImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByOneHeadImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByTwoHeadImpl.h"
#include "triple-storage/stores/StoreTypeInstantiation.h"
#include "util/ParallelHashTable.h"

// The store type name of each width pair, written in formatted store
// files: do not change.
template<class StoredResourceID, class StoredTupleIndex>
struct ParallelHeadTypeName;

template<>
struct ParallelHeadTypeName<uint32_t, uint32_t> {
    static constexpr const char* TYPE_NAME = "par-complex-nn";
};

template<>
struct ParallelHeadTypeName<uint32_t, uint64_t> {
    static constexpr const char* TYPE_NAME = "par-complex-nw";
};

template<>
struct ParallelHeadTypeName<uint64_t, uint64_t> {
    static constexpr const char* TYPE_NAME = "par-complex-ww";
};

// The managers of a concurrent list (the parallel simple tables take the
// same parts, ungrouped).
template<class TripleListT, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ConcurrentGroupIndex = ParallelHashTable<ConcurrentTwoKeysIndexPolicy1<TripleListT, COMPONENT, GROUP_COMPONENT, typename TripleListT::StoredTupleIndex>>;

template<class TripleListT, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ConcurrentGroupingManager = TwoKeysManagerGroupByTwoHead<TwoKeysManagerConfiguration<TripleListT, ConcurrentOneKeyIndex1, ConcurrentGroupIndex<TripleListT, COMPONENT, GROUP_COMPONENT>, COMPONENT, GROUP_COMPONENT>>;

template<class TripleListT, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ConcurrentPlainManager = TwoKeysManagerGroupByOneHead<TwoKeysManagerConfiguration<TripleListT, ConcurrentOneKeyIndex1, void, COMPONENT, GROUP_COMPONENT>>;

template<class TripleListT>
using ConcurrentThreeKeysManager = ThreeKeysManager<ThreeKeysManagerConfiguration<TripleListT, ParallelHashTable<ConcurrentThreeKeysIndexPolicy<TripleListT, typename TripleListT::StoredTupleIndex>>>>;

template<class StoredResourceID, class StoredTupleIndex>
struct ParallelHeadTripleTableConfiguration {
    static constexpr const char* TYPE_NAME = ParallelHeadTypeName<StoredResourceID, StoredTupleIndex>::TYPE_NAME;
    static constexpr unsigned RESOURCE_ID_BITS = 8 * sizeof(StoredResourceID);
    static constexpr unsigned TUPLE_INDEX_BITS = 8 * sizeof(StoredTupleIndex);
    static constexpr bool CONCURRENT = true;
    using TripleListType = ConcurrentTripleList<StoredResourceID, StoredTupleIndex>;
    using TwoKeysManager1Type = ConcurrentGroupingManager<TripleListType, RC_SUBJECT, RC_PREDICATE>;
    using TwoKeysManager2Type = ConcurrentPlainManager<TripleListType, RC_PREDICATE, RC_OBJECT>;
    using TwoKeysManager3Type = ConcurrentGroupingManager<TripleListType, RC_OBJECT, RC_PREDICATE>;
    using ThreeKeysManagerType = ConcurrentThreeKeysManager<TripleListType>;
    using InsertionType = ConcurrentTripleInsertion;
    template<class TripleTableType>
    using ProxyType = TripleTableProxy<TripleTableType>;
};

// Every parallel head store type, one line each.
#define ZARVO_PARALLEL_HEAD_STORE_TYPES(STORE_TYPE) \
    STORE_TYPE(ParallelHeadTripleTableConfiguration<uint32_t, uint32_t>) \
    STORE_TYPE(ParallelHeadTripleTableConfiguration<uint32_t, uint64_t>) \
    STORE_TYPE(ParallelHeadTripleTableConfiguration<uint64_t, uint64_t>)

ZARVO_PARALLEL_HEAD_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)

#endif // ZARVO_TRIPLESTORAGE_PARALLELHEADTRIPLETABLE_H
