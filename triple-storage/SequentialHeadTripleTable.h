#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIALHEADTRIPLETABLE_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIALHEADTRIPLETABLE_H

// The sequential family of store types and its first member, "seq":
// TripleTable over the sequential triple list (32-bit resource IDs, 48-bit
// tuple indexes), with the S- and O-lists grouped by predicate, new group
// members right after the group head, and the P-list newest first. One
// thread at a time uses the table.
//
// The family's list, ZARVO_SEQUENTIAL_STORE_TYPES, names every sequential
// configuration; the tables are declared extern here, the stores in
// stores/SequentialHeadStore.h, and both are instantiated once, in
// stores/SequentialHeadStores.cpp (stores/StoreTypeInstantiation.h says
// how a type joins).

#include "triple-storage/TripleInsertion.h"
#include "triple-storage/TripleTableImpl.h"
#include "triple-storage/TripleTableProxyImpl.h"
#include "triple-storage/managers/ThreeKeysManagerImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByOneImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByTwoImpl.h"
#include "triple-storage/sequential/SequentialManagerConfigurations.h"
#include "triple-storage/sequential/SequentialOneKeyIndexImpl.h"
#include "triple-storage/sequential/SequentialTripleListImpl.h"
#include "triple-storage/stores/StoreTypeInstantiation.h"

struct SequentialHeadTripleTableConfiguration {
    // The store type name, written in formatted store files: do not change.
    static constexpr const char* TYPE_NAME = "seq";
    static constexpr unsigned RESOURCE_ID_BITS = 32;
    static constexpr unsigned TUPLE_INDEX_BITS = 48;
    static constexpr bool CONCURRENT = false;
    using TripleListType = SequentialTripleList;
    using TwoKeysManager1Type = TwoKeysManagerGroupByTwoHead<SequentialTwoKeysManagerConfiguration<SequentialTripleList, RC_SUBJECT, RC_PREDICATE>>;
    using TwoKeysManager2Type = TwoKeysManagerGroupByOneHead<SequentialTwoKeysManagerConfiguration<SequentialTripleList, RC_PREDICATE, RC_OBJECT>>;
    using TwoKeysManager3Type = TwoKeysManagerGroupByTwoHead<SequentialTwoKeysManagerConfiguration<SequentialTripleList, RC_OBJECT, RC_PREDICATE>>;
    using ThreeKeysManagerType = ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
    using InsertionType = SequentialTripleInsertion;
    template<class TripleTableType>
    using ProxyType = RefusingTripleTableProxy<TripleTableType>;
};

using SequentialHeadTripleTable = TripleTable<SequentialHeadTripleTableConfiguration>;

// Every sequential store type, one line each.
#define ZARVO_SEQUENTIAL_STORE_TYPES(STORE_TYPE) \
    STORE_TYPE(SequentialHeadTripleTableConfiguration)

ZARVO_SEQUENTIAL_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIALHEADTRIPLETABLE_H
