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
// differs is chosen by the configuration's types alone. What every
// parallel family shares, and decides, is in
// concurrent/ConcurrentTableConfiguration.h.
//
// The family's list, ZARVO_PARALLEL_HEAD_STORE_TYPES, names every
// configuration; the tables are declared extern here, the stores in
// stores/ParallelHeadStore.h, and both are instantiated once, in
// stores/ParallelHeadStores.cpp.

#include <cstdint>

#include "triple-storage/concurrent/ConcurrentTableConfiguration.h"
#include "triple-storage/stores/StoreTypeInstantiation.h"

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

template<class StoredResourceID, class StoredTupleIndex>
struct ParallelHeadTripleTableConfiguration : ConcurrentTableConfiguration<StoredResourceID, StoredTupleIndex, ConcurrentGroupingManager> {
    static constexpr const char* TYPE_NAME = ParallelHeadTypeName<StoredResourceID, StoredTupleIndex>::TYPE_NAME;
};

// Every parallel head store type: nn, nw, ww.
#define ZARVO_PARALLEL_HEAD_STORE_TYPES(STORE_TYPE) \
    ZARVO_CONCURRENT_WIDTHS(STORE_TYPE, ParallelHeadTripleTableConfiguration)

ZARVO_PARALLEL_HEAD_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)

#endif // ZARVO_TRIPLESTORAGE_PARALLELHEADTRIPLETABLE_H
