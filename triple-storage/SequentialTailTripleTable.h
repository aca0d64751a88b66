#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIALTAILTRIPLETABLE_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIALTAILTRIPLETABLE_H

// The sequential tail family of store types, "seq-tail": TripleTable over
// the sequential triple list (32-bit resource IDs, 48-bit tuple indexes),
// with the S- and O-lists grouped by predicate, new groups at the list's
// front and new members after the group's tail, and the P-list appended at
// its tail; so every group and every P-list keeps insertion order. One
// thread at a time uses the table, and it builds no import proxy.
//
// The family's list, ZARVO_SEQUENTIAL_TAIL_STORE_TYPES, names every
// configuration; the tables are declared extern here, the stores in
// stores/SequentialTailStore.h, and both are instantiated once, in
// stores/SequentialTailRDFStore.cpp.

#include "triple-storage/TripleInsertion.h"
#include "triple-storage/TripleTableImpl.h"
#include "triple-storage/TripleTableProxyImpl.h"
#include "triple-storage/managers/ManagerConfigurations.h"
#include "triple-storage/managers/ThreeKeysManagerImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByOneImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByTwoImpl.h"
#include "triple-storage/sequential/SequentialIndexPoliciesImpl.h"
#include "triple-storage/sequential/SequentialManagerConfigurations.h"
#include "triple-storage/sequential/SequentialOneKeyIndexImpl.h"
#include "triple-storage/sequential/SequentialTripleListImpl.h"
#include "triple-storage/stores/StoreTypeInstantiation.h"
#include "util/SequentialHashTable.h"

// The (S,P) and (O,P) lists of the tail family: group head and tail per
// bucket.
template<ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using SequentialTailGroupsConfiguration = TwoKeysManagerConfiguration<SequentialTripleList, SequentialOneKeyIndex1, SequentialHashTable<SequentialTwoKeysIndexPolicy2<SequentialTripleList, COMPONENT, GROUP_COMPONENT>>, COMPONENT, GROUP_COMPONENT>;

struct SequentialTailTripleTableConfiguration {
    // The store type name, written in formatted store files: do not change.
    static constexpr const char* TYPE_NAME = "seq-tail";
    static constexpr unsigned RESOURCE_ID_BITS = 32;
    static constexpr unsigned TUPLE_INDEX_BITS = 48;
    static constexpr bool CONCURRENT = false;
    using TripleListType = SequentialTripleList;
    using TwoKeysManager1Type = TwoKeysManagerGroupByTwoTail<SequentialTailGroupsConfiguration<RC_SUBJECT, RC_PREDICATE>>;
    using TwoKeysManager2Type = TwoKeysManagerGroupByOneTail<TwoKeysManagerConfiguration<SequentialTripleList, SequentialOneKeyIndex2, void, RC_PREDICATE, RC_OBJECT>>;
    using TwoKeysManager3Type = TwoKeysManagerGroupByTwoTail<SequentialTailGroupsConfiguration<RC_OBJECT, RC_PREDICATE>>;
    using ThreeKeysManagerType = ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
    using InsertionType = SequentialTripleInsertion;
    // Its S-list manager refuses to build it.
    template<class TripleTableType>
    using ProxyType = RefusingTripleTableProxy<TripleTableType>;
};

using SequentialTailTripleTable = TripleTable<SequentialTailTripleTableConfiguration>;

// Every sequential tail store type, one line each.
#define ZARVO_SEQUENTIAL_TAIL_STORE_TYPES(STORE_TYPE) \
    STORE_TYPE(SequentialTailTripleTableConfiguration)

ZARVO_SEQUENTIAL_TAIL_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIALTAILTRIPLETABLE_H
