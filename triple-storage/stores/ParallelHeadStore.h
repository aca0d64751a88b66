#ifndef ZARVO_TRIPLESTORAGE_STORES_PARALLELHEADSTORE_H
#define ZARVO_TRIPLESTORAGE_STORES_PARALLELHEADSTORE_H

// The data stores of the parallel head family, declared extern for every
// configuration of ZARVO_PARALLEL_HEAD_STORE_TYPES; ParallelHeadStores.cpp
// instantiates them, which also registers their types.

#include "triple-storage/ParallelHeadTripleTable.h"
#include "triple-storage/RDFStoreImpl.h"

ZARVO_PARALLEL_HEAD_STORE_TYPES(ZARVO_DECLARE_RDF_STORE)

#endif // ZARVO_TRIPLESTORAGE_STORES_PARALLELHEADSTORE_H
