// The instantiations of the parallel simple store types: for each
// configuration of ZARVO_PARALLEL_SIMPLE_STORE_TYPES its triple table with
// managers, proxy and iterators, and its store, whose static store type
// registers the type while the program starts. No other unit instantiates
// them.

#include "triple-storage/stores/ParallelSimpleStore.h"

ZARVO_PARALLEL_SIMPLE_STORE_TYPES(ZARVO_DEFINE_STORE_TYPE)
