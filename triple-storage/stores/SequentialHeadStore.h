#ifndef ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALHEADSTORE_H
#define ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALHEADSTORE_H

// The data stores of the sequential family, declared extern for every
// configuration of ZARVO_SEQUENTIAL_STORE_TYPES; SequentialHeadStores.cpp
// instantiates them, which also registers their types.

#include "triple-storage/RDFStoreImpl.h"
#include "triple-storage/SequentialHeadTripleTable.h"

using SequentialHeadStore = RDFStore<SequentialHeadTripleTable>;

ZARVO_SEQUENTIAL_STORE_TYPES(ZARVO_DECLARE_RDF_STORE)

#endif // ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALHEADSTORE_H
