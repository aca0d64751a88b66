#ifndef ZARVO_TRIPLESTORAGE_STORES_PARALLELSIMPLESTORE_H
#define ZARVO_TRIPLESTORAGE_STORES_PARALLELSIMPLESTORE_H

// The data stores of the parallel simple family, declared extern for every
// configuration of ZARVO_PARALLEL_SIMPLE_STORE_TYPES;
// ParallelSimpleRDFStore.cpp instantiates them, which also registers their
// types.

#include "triple-storage/ParallelSimpleTripleTable.h"
#include "triple-storage/RDFStoreImpl.h"

ZARVO_PARALLEL_SIMPLE_STORE_TYPES(ZARVO_DECLARE_RDF_STORE)

#endif // ZARVO_TRIPLESTORAGE_STORES_PARALLELSIMPLESTORE_H
