#ifndef ZARVO_TRIPLESTORAGE_PARALLELSIMPLETRIPLETABLE_H
#define ZARVO_TRIPLESTORAGE_PARALLELSIMPLETRIPLETABLE_H

// The parallel simple family of store types ("par-simple-*"): the parallel
// tables of concurrent/ConcurrentTableConfiguration.h with three plain
// lists. Every new tuple is pushed at the head of its S-, P- and O-list, so
// each list runs newest first, except that an import proxy links the later
// tuples of a key right behind its own first one (its anchor). There is no
// two-key index: an insertion probes the (S,P,O) index alone, a walk with
// subject and predicate (predicate and object) bound follows the whole
// S-list (O-list) and passes over other predicates, and the estimate with
// subject and predicate bound is the subject's count. The proxy keeps
// anchors on every position: a direct array for IDs below 10240 and a local
// table for hot keys. One configuration template over the two stored
// widths, R for resource IDs and T for tuple indexes:
//
//   "par-simple-nn"   R = u32, T = u32   26 bytes per tuple in the list
//   "par-simple-nw"   R = u32, T = u64   38
//   "par-simple-ww"   R = u64, T = u64   50
//
// The family's list, ZARVO_PARALLEL_SIMPLE_STORE_TYPES, names every
// configuration; the tables are declared extern here, the stores in
// stores/ParallelSimpleStore.h, and both are instantiated once, in
// stores/ParallelSimpleRDFStore.cpp.

#include <cstdint>

#include "triple-storage/concurrent/ConcurrentTableConfiguration.h"
#include "triple-storage/stores/StoreTypeInstantiation.h"

// The store type name of each width pair, written in formatted store
// files: do not change.
template<class StoredResourceID, class StoredTupleIndex>
struct ParallelSimpleTypeName;

template<>
struct ParallelSimpleTypeName<uint32_t, uint32_t> {
    static constexpr const char* TYPE_NAME = "par-simple-nn";
};

template<>
struct ParallelSimpleTypeName<uint32_t, uint64_t> {
    static constexpr const char* TYPE_NAME = "par-simple-nw";
};

template<>
struct ParallelSimpleTypeName<uint64_t, uint64_t> {
    static constexpr const char* TYPE_NAME = "par-simple-ww";
};

template<class StoredResourceID, class StoredTupleIndex>
struct ParallelSimpleTripleTableConfiguration : ConcurrentTableConfiguration<StoredResourceID, StoredTupleIndex, ConcurrentPlainManager> {
    static constexpr const char* TYPE_NAME = ParallelSimpleTypeName<StoredResourceID, StoredTupleIndex>::TYPE_NAME;
};

// Every parallel simple store type: nn, nw, ww.
#define ZARVO_PARALLEL_SIMPLE_STORE_TYPES(STORE_TYPE) \
    ZARVO_CONCURRENT_WIDTHS(STORE_TYPE, ParallelSimpleTripleTableConfiguration)

ZARVO_PARALLEL_SIMPLE_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)

#endif // ZARVO_TRIPLESTORAGE_PARALLELSIMPLETRIPLETABLE_H
