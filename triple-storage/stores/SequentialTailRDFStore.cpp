// The instantiations of the sequential tail store types: for each
// configuration of ZARVO_SEQUENTIAL_TAIL_STORE_TYPES its triple table with
// managers, proxy and iterators, and its store, whose static store type
// registers the type while the program starts. No other unit instantiates
// them.

#include "triple-storage/stores/SequentialTailStore.h"

ZARVO_SEQUENTIAL_TAIL_STORE_TYPES(ZARVO_DEFINE_STORE_TYPE)
