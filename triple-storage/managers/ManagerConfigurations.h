#ifndef ZARVO_TRIPLESTORAGE_MANAGERS_MANAGERCONFIGURATIONS_H
#define ZARVO_TRIPLESTORAGE_MANAGERS_MANAGERCONFIGURATIONS_H

// The configurations of the list managers, spelled out: which triple list
// a manager links into, which per-resource index and which hash index it
// keeps, and which positions it lists and groups by. The sequential
// configurations (sequential/SequentialManagerConfigurations.h) fix the
// sequential parts; a concurrent table names its concurrent list, its
// concurrent per-resource index and a ParallelHashTable here.

#include "storage/TupleTypes.h"

// A list over COMPONENT, grouped by GROUP_COMPONENT where the manager
// groups; an ungrouped manager has no TwoKeysIndexType (void here).
template<class TripleListT, class OneKeyIndexT, class TwoKeysIndexT, ResourceComponent COMPONENT_, ResourceComponent GROUP_COMPONENT_>
struct TwoKeysManagerConfiguration {
    using TripleListType = TripleListT;
    using OneKeyIndexType = OneKeyIndexT;
    using TwoKeysIndexType = TwoKeysIndexT;
    static constexpr ResourceComponent COMPONENT = COMPONENT_;
    static constexpr ResourceComponent GROUP_COMPONENT = GROUP_COMPONENT_;
    static_assert(COMPONENT_ != GROUP_COMPONENT_, "A list is grouped by another position.");
};

template<class TripleListT, class ThreeKeysIndexT>
struct ThreeKeysManagerConfiguration {
    using TripleListType = TripleListT;
    using ThreeKeysIndexType = ThreeKeysIndexT;
};

#endif // ZARVO_TRIPLESTORAGE_MANAGERS_MANAGERCONFIGURATIONS_H
