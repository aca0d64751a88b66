#ifndef ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALHEADSTORE_H
#define ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALHEADSTORE_H

// The data store of type "seq", instantiated once in
// SequentialHeadStores.cpp, which also registers the type.

#include "triple-storage/RDFStoreImpl.h"
#include "triple-storage/SequentialHeadTripleTable.h"

using SequentialHeadStore = RDFStore<SequentialHeadTripleTable>;

extern template class RDFStore<SequentialHeadTripleTable>;

#endif // ZARVO_TRIPLESTORAGE_STORES_SEQUENTIALHEADSTORE_H
