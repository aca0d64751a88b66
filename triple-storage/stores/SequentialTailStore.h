#ifndef ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALTAILSTORE_H
#define ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALTAILSTORE_H

// The data stores of the sequential tail family, declared extern for every
// configuration of ZARVO_SEQUENTIAL_TAIL_STORE_TYPES;
// SequentialTailRDFStore.cpp instantiates them, which also registers their
// types.

#include "triple-storage/RDFStoreImpl.h"
#include "triple-storage/SequentialTailTripleTable.h"

using SequentialTailStore = RDFStore<SequentialTailTripleTable>;

ZARVO_SEQUENTIAL_TAIL_STORE_TYPES(ZARVO_DECLARE_RDF_STORE)

#endif // ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALTAILSTORE_H
