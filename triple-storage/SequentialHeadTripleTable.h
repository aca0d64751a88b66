#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIALHEADTRIPLETABLE_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIALHEADTRIPLETABLE_H

// The configuration of store type "seq": TripleTable over the sequential
// triple list (32-bit resource IDs, 48-bit tuple indexes), with the S- and
// O-lists grouped by predicate, new group members right after the group
// head, and the P-list newest first. One thread at a time uses the table.
//
// The table, its managers, its proxy and its iterators are instantiated
// once, in stores/SequentialHeadStores.cpp; other units use the
// declarations below.

#include "triple-storage/TripleTableImpl.h"
#include "triple-storage/TripleTableProxyImpl.h"
#include "triple-storage/managers/ThreeKeysManagerImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByOneHeadImpl.h"
#include "triple-storage/managers/TwoKeysManagerGroupByTwoHeadImpl.h"
#include "triple-storage/sequential/SequentialManagerConfigurations.h"
#include "triple-storage/sequential/SequentialOneKeyIndex1Impl.h"
#include "triple-storage/sequential/SequentialTripleListImpl.h"

struct SequentialHeadTripleTableConfiguration {
    static constexpr bool CONCURRENT = false;
    using TripleListType = SequentialTripleList;
    // The per-resource indexes have entries up to 2^32 - 2.
    static constexpr ResourceID MAXIMUM_RESOURCE_ID = SequentialOneKeyIndex1::MAXIMUM_RESOURCE_ID;
    using TwoKeysManager1Configuration = SequentialTwoKeysManagerConfiguration<SequentialTripleList, RC_SUBJECT, RC_PREDICATE>;
    using TwoKeysManager2Configuration = SequentialTwoKeysManagerConfiguration<SequentialTripleList, RC_PREDICATE, RC_OBJECT>;
    using TwoKeysManager3Configuration = SequentialTwoKeysManagerConfiguration<SequentialTripleList, RC_OBJECT, RC_PREDICATE>;
    using TwoKeysManager1Type = TwoKeysManagerGroupByTwoHead<TwoKeysManager1Configuration>;
    using TwoKeysManager2Type = TwoKeysManagerGroupByOneHead<TwoKeysManager2Configuration>;
    using TwoKeysManager3Type = TwoKeysManagerGroupByTwoHead<TwoKeysManager3Configuration>;
    using ThreeKeysManagerType = ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
    static_assert(MAXIMUM_RESOURCE_ID <= static_cast<SequentialTripleList::StoredResourceID>(~0u), "Resource IDs fit the records.");
};

using SequentialHeadTripleTable = TripleTable<SequentialHeadTripleTableConfiguration>;

template<>
struct TripleTableTraits<SequentialHeadTripleTable> {
    // The store type name, written in formatted store files: do not change.
    static constexpr const char* TYPE_NAME = "seq";
};

extern template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager1Configuration>;
extern template class TwoKeysManagerGroupByOneHead<SequentialHeadTripleTableConfiguration::TwoKeysManager2Configuration>;
extern template class TwoKeysManagerGroupByTwoHead<SequentialHeadTripleTableConfiguration::TwoKeysManager3Configuration>;
extern template class ThreeKeysManager<SequentialThreeKeysManagerConfiguration<SequentialTripleList>>;
extern template class TripleTable<SequentialHeadTripleTableConfiguration>;
extern template class TripleTableProxy<SequentialHeadTripleTable>;
extern template std::unique_ptr<TupleIterator> newTripleTableIterator<SequentialHeadTripleTable>(const SequentialHeadTripleTable& tripleTable, const TripleTableIteratorShape& shape, TupleIndexLimit tupleIndexLimit, TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue);

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIALHEADTRIPLETABLE_H
