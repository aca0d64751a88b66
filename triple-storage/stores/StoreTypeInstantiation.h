#ifndef ZARVO_TRIPLESTORAGE_STORES_STORETYPEINSTANTIATION_H
#define ZARVO_TRIPLESTORAGE_STORES_STORETYPEINSTANTIATION_H

// How a store type is added: its configuration class (the contract is
// TripleTableConfiguration, triple-storage/TripleTableConfiguration.h) and
// one line in its family's list, a macro of the family header. The
// sequential family's list, in triple-storage/SequentialHeadTripleTable.h,
// names its one type:
//
//     #define ZARVO_SEQUENTIAL_STORE_TYPES(STORE_TYPE)
//         STORE_TYPE(SequentialHeadTripleTableConfiguration)
//
// (a new type is a further STORE_TYPE line; each line but the last ends in
// a backslash). The configuration's TYPE_NAME is written in its header under
// triple-storage/ as a line TYPE_NAME = "<name>"; (or in a specialisation it
// takes the name from, as the parallel families do), because the build reads
// the store type names from those lines.
//
// Everything else comes from that list:
//   - the family header declares the table of every listed configuration
//     extern (ZARVO_DECLARE_TRIPLE_TABLE), and the family's store header
//     under stores/ its store (ZARVO_DECLARE_RDF_STORE), so no other unit
//     instantiates them again;
//   - the family's unit under stores/ defines them (ZARVO_DEFINE_STORE_TYPE):
//     the table with its managers, proxy and the iterator classes its
//     factory builds, and the store, whose static store type registers the
//     configuration's TYPE_NAME while the program starts;
//   - StoreTypes.h joins the families' lists into AllTripleTableConfigurations,
//     the type list of the typed test suites, and tests/CMakeLists.txt reads
//     the names from the TYPE_NAME lines into ZARVO_STORE_TYPE_NAMES, over
//     which the end-to-end cases and the tests without the table templates
//     run (StoreTypeListTest checks that the names and the registered types
//     agree).
// A new family adds its header with its list, its store header and unit
// under stores/ (the unit also in triple-storage/CMakeLists.txt), and its
// list in ZARVO_STORE_TYPES (StoreTypes.h). A configuration that misses a
// member fails at its line, in the static_assert below.
//
// The macros are variadic, so a configuration may be a template-id with
// commas (ParallelHeadTripleTableConfiguration<uint32_t, uint64_t>).

#include "triple-storage/TripleTableConfiguration.h"

#define ZARVO_CHECK_STORE_TYPE(...) \
    static_assert(TripleTableConfiguration<__VA_ARGS__>, "A store type's configuration must meet TripleTableConfiguration.");

#define ZARVO_DECLARE_TRIPLE_TABLE(...) \
    ZARVO_CHECK_STORE_TYPE(__VA_ARGS__) \
    extern template class TripleTable<__VA_ARGS__>;

#define ZARVO_DECLARE_RDF_STORE(...) \
    extern template class RDFStore<TripleTable<__VA_ARGS__>>;

#define ZARVO_DEFINE_TRIPLE_TABLE(...) \
    template class TripleTable<__VA_ARGS__>;

#define ZARVO_DEFINE_STORE_TYPE(...) \
    ZARVO_DEFINE_TRIPLE_TABLE(__VA_ARGS__) \
    template class RDFStore<TripleTable<__VA_ARGS__>>;

// An element of a type list closed by void (see StoreTypes.h).
#define ZARVO_LIST_STORE_TYPE(...) __VA_ARGS__,

// A list of configurations.
template<class... Configurations>
struct StoreTypeList {
};

// StoreTypeList<Types...> of a list written as "T1, T2, ..., void".
template<class List, class... Rest>
struct ClosedStoreTypeList;

template<class... Done>
struct ClosedStoreTypeList<StoreTypeList<Done...>, void> {
    using Type = StoreTypeList<Done...>;
};

template<class... Done, class Next, class... Rest>
struct ClosedStoreTypeList<StoreTypeList<Done...>, Next, Rest...> : ClosedStoreTypeList<StoreTypeList<Done..., Next>, Rest...> {
};

// The lists joined.
template<class... Lists>
struct JoinedStoreTypeList;

template<>
struct JoinedStoreTypeList<> {
    using Type = StoreTypeList<>;
};

template<class... Types>
struct JoinedStoreTypeList<StoreTypeList<Types...>> {
    using Type = StoreTypeList<Types...>;
};

template<class... First, class... Second, class... Rest>
struct JoinedStoreTypeList<StoreTypeList<First...>, StoreTypeList<Second...>, Rest...> : JoinedStoreTypeList<StoreTypeList<First..., Second...>, Rest...> {
};

#endif // ZARVO_TRIPLESTORAGE_STORES_STORETYPEINSTANTIATION_H
