#ifndef ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTTABLECONFIGURATION_H
#define ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTTABLECONFIGURATION_H

// What the configurations of the parallel tables share, whatever their
// list layout: ConcurrentTableConfiguration<R, T, SOManager> over the two
// stored widths, R for resource IDs and T for tuple indexes, names the
// concurrent triple list, the (S,P,O) index over a ParallelHashTable, the
// concurrent insertion protocol, the windowed import proxy, a plain P-list
// and S- and O-lists of the manager SOManager: ConcurrentGroupingManager
// (grouped by predicate, a two-key ParallelHashTable of group heads) or
// ConcurrentPlainManager (per-resource heads only), each over
// ConcurrentOneKeyIndex1. A family derives from it and adds its store type
// names. The layout of the lists is then all that
// tells the families apart; the table, the walks and the proxy branch on
// the managers' traits.
//
// Decided here for every parallel table:
//   - A full group index cannot make an insertion fail after the tuple is
//     published in the (S,P,O) index: the managers' prepareInsertion, which
//     runs before publication, refuses a new group when the index cannot
//     grow and fewer free buckets remain than threads may be between
//     preparation and insertion (ParallelHashTable::prepareInsertion).
//   - A probe of a full index that cannot grow ends after one circle: a
//     lookup finds nothing, an insertion fails with "Memory exhausted.".

#include <cstdint>

#include "storage/TupleTypes.h"
#include "triple-storage/TripleInsertion.h"
#include "triple-storage/TripleTableImpl.h"
#include "triple-storage/concurrent/ConcurrentIndexPoliciesImpl.h"
#include "triple-storage/concurrent/ConcurrentOneKeyIndex1Impl.h"
#include "triple-storage/concurrent/ConcurrentTripleListImpl.h"
#include "triple-storage/concurrent/WindowedTripleTableProxyImpl.h"
#include "triple-storage/managers/ManagerConfigurations.h"
#include "triple-storage/managers/ThreeKeysManagerImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByOneImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByTwoImpl.h"
#include "util/ParallelHashTable.h"

template<class TripleListT, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ConcurrentGroupIndex = ParallelHashTable<ConcurrentTwoKeysIndexPolicy1<TripleListT, COMPONENT, GROUP_COMPONENT, typename TripleListT::StoredTupleIndex>>;

// A list grouped by GROUP_COMPONENT, new members after the group head.
template<class TripleListT, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ConcurrentGroupingManager = TwoKeysManagerGroupByTwoHead<TwoKeysManagerConfiguration<TripleListT, ConcurrentOneKeyIndex1, ConcurrentGroupIndex<TripleListT, COMPONENT, GROUP_COMPONENT>, COMPONENT, GROUP_COMPONENT>>;

// A plain list, newest first; GROUP_COMPONENT only names it.
template<class TripleListT, ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ConcurrentPlainManager = TwoKeysManagerGroupByOneHead<TwoKeysManagerConfiguration<TripleListT, ConcurrentOneKeyIndex1, void, COMPONENT, GROUP_COMPONENT>>;

template<class TripleListT>
using ConcurrentThreeKeysManager = ThreeKeysManager<ThreeKeysManagerConfiguration<TripleListT, ParallelHashTable<ConcurrentThreeKeysIndexPolicy<TripleListT, typename TripleListT::StoredTupleIndex>>>>;

template<class StoredResourceID, class StoredTupleIndex, template<class, ResourceComponent, ResourceComponent> class SOManager>
struct ConcurrentTableConfiguration {
    static constexpr unsigned RESOURCE_ID_BITS = 8 * sizeof(StoredResourceID);
    static constexpr unsigned TUPLE_INDEX_BITS = 8 * sizeof(StoredTupleIndex);
    static constexpr bool CONCURRENT = true;
    using TripleListType = ConcurrentTripleList<StoredResourceID, StoredTupleIndex>;
    using TwoKeysManager1Type = SOManager<TripleListType, RC_SUBJECT, RC_PREDICATE>;
    using TwoKeysManager2Type = ConcurrentPlainManager<TripleListType, RC_PREDICATE, RC_OBJECT>;
    using TwoKeysManager3Type = SOManager<TripleListType, RC_OBJECT, RC_PREDICATE>;
    using ThreeKeysManagerType = ConcurrentThreeKeysManager<TripleListType>;
    using InsertionType = ConcurrentTripleInsertion;
    template<class TripleTableType>
    using ProxyType = TripleTableProxy<TripleTableType>;
};

// The three width pairs of a family's configuration template, for the
// family's list of store types.
#define ZARVO_CONCURRENT_WIDTHS(STORE_TYPE, CONFIGURATION) \
    STORE_TYPE(CONFIGURATION<uint32_t, uint32_t>) \
    STORE_TYPE(CONFIGURATION<uint32_t, uint64_t>) \
    STORE_TYPE(CONFIGURATION<uint64_t, uint64_t>)

#endif // ZARVO_TRIPLESTORAGE_CONCURRENT_CONCURRENTTABLECONFIGURATION_H
