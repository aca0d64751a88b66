#ifndef ZARVO_TESTS_TRIPLESTORAGE_TESTSTORETYPES_H
#define ZARVO_TESTS_TRIPLESTORAGE_TESTSTORETYPES_H

// Table configurations that only the tests instantiate: combinations that
// no registered store type has, so that the typed suites run the
// templates' branches for them.
//   "test-parallel-indexes": the "seq" layout with every hash index a
//       ParallelHashTable: the managers and the three-key manager over the
//       parallel table, used by one thread.
//   "test-rising-p-lists": "seq" with the P-list appended at its tail (the
//       P-list manager of "seq-tail" beside the head-linking S- and O-list
//       managers), so that a P-list walk rises and ends at a one-sided
//       limit.
//   "test-parallel-tail-indexes": the "seq-tail" layout with the (S,P) and
//       (O,P) indexes ParallelHashTables whose buckets keep the group's
//       tail after its head: the tail-linking managers over the parallel
//       table, used by one thread.
// TestedTripleTables is every registered table type and these, the type
// list of the typed table suites. The tables are instantiated once, in
// TestStoreTypes.cpp.

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "triple-storage/concurrent/ConcurrentIndexPoliciesImpl.h"
#include "triple-storage/managers/ManagerConfigurations.h"
#include "triple-storage/stores/StoreTypes.h"
#include "util/ParallelHashTable.h"

template<ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ParallelGroupIndex = ParallelHashTable<ConcurrentTwoKeysIndexPolicy1<SequentialTripleList, COMPONENT, GROUP_COMPONENT, uint64_t>>;

struct ParallelIndexesTripleTableConfiguration : SequentialHeadTripleTableConfiguration {
    static constexpr const char* TYPE_NAME = "test-parallel-indexes";
    using TwoKeysManager1Type = TwoKeysManagerGroupByTwoHead<TwoKeysManagerConfiguration<SequentialTripleList, SequentialOneKeyIndex1, ParallelGroupIndex<RC_SUBJECT, RC_PREDICATE>, RC_SUBJECT, RC_PREDICATE>>;
    using TwoKeysManager3Type = TwoKeysManagerGroupByTwoHead<TwoKeysManagerConfiguration<SequentialTripleList, SequentialOneKeyIndex1, ParallelGroupIndex<RC_OBJECT, RC_PREDICATE>, RC_OBJECT, RC_PREDICATE>>;
    using ThreeKeysManagerType = ThreeKeysManager<ThreeKeysManagerConfiguration<SequentialTripleList, ParallelHashTable<ConcurrentThreeKeysIndexPolicy<SequentialTripleList, uint64_t>>>>;
};

struct RisingPListsTripleTableConfiguration : SequentialHeadTripleTableConfiguration {
    static constexpr const char* TYPE_NAME = "test-rising-p-lists";
    using TwoKeysManager2Type = TwoKeysManagerGroupByOneTail<TwoKeysManagerConfiguration<SequentialTripleList, SequentialOneKeyIndex2, void, RC_PREDICATE, RC_OBJECT>>;
};

// A group index bucket of two words: the group's head (the key word), then
// its tail.
template<ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
class ParallelTailGroupPolicy : public ConcurrentTwoKeysIndexPolicy1<SequentialTripleList, COMPONENT, GROUP_COMPONENT, uint64_t> {

public:

    static constexpr size_t BUCKET_SIZE = 16;

    using ConcurrentTwoKeysIndexPolicy1<SequentialTripleList, COMPONENT, GROUP_COMPONENT, uint64_t>::ConcurrentTwoKeysIndexPolicy1;

    static TupleIndex getTailTupleIndex(const uint8_t* bucket) noexcept {
        TupleIndex tailTupleIndex;
        std::memcpy(&tailTupleIndex, bucket + 8, sizeof(tailTupleIndex));
        return tailTupleIndex;
    }

    static void setTailTupleIndex(uint8_t* bucket, TupleIndex tupleIndex) noexcept { std::memcpy(bucket + 8, &tupleIndex, sizeof(tupleIndex)); }

};

template<ResourceComponent COMPONENT, ResourceComponent GROUP_COMPONENT>
using ParallelTailGroupsConfiguration = TwoKeysManagerConfiguration<SequentialTripleList, SequentialOneKeyIndex1, ParallelHashTable<ParallelTailGroupPolicy<COMPONENT, GROUP_COMPONENT>>, COMPONENT, GROUP_COMPONENT>;

struct ParallelTailIndexesTripleTableConfiguration : SequentialTailTripleTableConfiguration {
    static constexpr const char* TYPE_NAME = "test-parallel-tail-indexes";
    using TwoKeysManager1Type = TwoKeysManagerGroupByTwoTail<ParallelTailGroupsConfiguration<RC_SUBJECT, RC_PREDICATE>>;
    using TwoKeysManager3Type = TwoKeysManagerGroupByTwoTail<ParallelTailGroupsConfiguration<RC_OBJECT, RC_PREDICATE>>;
};

#define ZARVO_TEST_STORE_TYPES(STORE_TYPE) \
    STORE_TYPE(ParallelIndexesTripleTableConfiguration) \
    STORE_TYPE(RisingPListsTripleTableConfiguration) \
    STORE_TYPE(ParallelTailIndexesTripleTableConfiguration)

ZARVO_TEST_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)

using TestedTripleTableConfigurations = JoinedStoreTypeList<AllTripleTableConfigurations, ClosedStoreTypeList<StoreTypeList<>, ZARVO_TEST_STORE_TYPES(ZARVO_LIST_STORE_TYPE) void>::Type>::Type;

template<class List>
struct TripleTablesOf;

template<class... Configurations>
struct TripleTablesOf<StoreTypeList<Configurations...>> {
    using Type = ::testing::Types<TripleTable<Configurations>...>;
};

// Every registered table type and the test-only ones.
using TestedTripleTables = TripleTablesOf<TestedTripleTableConfigurations>::Type;

// The names of the typed suites' cases: the store type names with '_' for
// '-' ("par-complex-nn" gives "par_complex_nn"), since a '-' in a test
// filter starts the excluded patterns, so that CTest, which runs every case
// by its name, would run none of them.
struct TripleTableTypeNames {
    template<class TripleTableType>
    static std::string GetName(int) {
        std::string name = TripleTableType::getTypeName();
        for (char& character : name)
            if (character == '-')
                character = '_';
        return name;
    }
};

#endif // ZARVO_TESTS_TRIPLESTORAGE_TESTSTORETYPES_H
