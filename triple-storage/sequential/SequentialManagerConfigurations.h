#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALMANAGERCONFIGURATIONS_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALMANAGERCONFIGURATIONS_H

// The configurations of the list managers of the sequential triple tables:
// which triple list they link into, which per-resource index and which
// hash index they keep, and which positions they list and group by. A
// manager template (managers/) is instantiated on one of these; the
// parallel tables spell theirs out over their concurrent lists and
// ParallelHashTable indexes (managers/ManagerConfigurations.h).

#include "storage/TupleTypes.h"
#include "triple-storage/sequential/SequentialIndexPoliciesImpl.h"
#include "triple-storage/sequential/SequentialOneKeyIndexImpl.h"
#include "util/SequentialHashTable.h"

// A list over COMPONENT, grouped by GROUP_COMPONENT where the manager
// groups (the (S,P) and (O,P) managers); the P-list manager only uses
// COMPONENT.
template<class TripleListT, ResourceComponent COMPONENT_, ResourceComponent GROUP_COMPONENT_>
struct SequentialTwoKeysManagerConfiguration {
    using TripleListType = TripleListT;
    using OneKeyIndexType = SequentialOneKeyIndex1;
    using TwoKeysIndexType = SequentialHashTable<SequentialTwoKeysIndexPolicy1<TripleListT, COMPONENT_, GROUP_COMPONENT_>>;
    static constexpr ResourceComponent COMPONENT = COMPONENT_;
    static constexpr ResourceComponent GROUP_COMPONENT = GROUP_COMPONENT_;
    static_assert(COMPONENT_ != GROUP_COMPONENT_, "A list is grouped by another position.");
};

template<class TripleListT>
struct SequentialThreeKeysManagerConfiguration {
    using TripleListType = TripleListT;
    using ThreeKeysIndexType = SequentialHashTable<SequentialThreeKeysIndexPolicy<TripleListT>>;
};

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALMANAGERCONFIGURATIONS_H
