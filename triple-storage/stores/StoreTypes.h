#ifndef ZARVO_TRIPLESTORAGE_STORES_STORETYPES_H
#define ZARVO_TRIPLESTORAGE_STORES_STORETYPES_H

// The one list of store types: every family's list, joined. A new family
// adds its header and its list here; a new type of a family is one line in
// that family's list (StoreTypeInstantiation.h).
//
// AllTripleTableConfigurations is a StoreTypeList of the configurations,
// in family order; the typed test suites run over it. Only the tables'
// headers are included, so a unit that needs the stores as well includes
// the families' store headers (stores/*Store.h).

#include "triple-storage/ParallelHeadTripleTable.h"
#include "triple-storage/ParallelSimpleTripleTable.h"
#include "triple-storage/SequentialHeadTripleTable.h"
#include "triple-storage/SequentialTailTripleTable.h"
#include "triple-storage/stores/StoreTypeInstantiation.h"

#define ZARVO_STORE_TYPES(STORE_TYPE) \
    ZARVO_SEQUENTIAL_STORE_TYPES(STORE_TYPE) \
    ZARVO_SEQUENTIAL_TAIL_STORE_TYPES(STORE_TYPE) \
    ZARVO_PARALLEL_SIMPLE_STORE_TYPES(STORE_TYPE) \
    ZARVO_PARALLEL_HEAD_STORE_TYPES(STORE_TYPE)

using AllTripleTableConfigurations = ClosedStoreTypeList<StoreTypeList<>, ZARVO_STORE_TYPES(ZARVO_LIST_STORE_TYPE) void>::Type;

#endif // ZARVO_TRIPLESTORAGE_STORES_STORETYPES_H
