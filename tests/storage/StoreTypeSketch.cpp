// The one line of the sketch: its table, proxy, iterators and store, and
// the registration of "seq-sketch". A unit of its own, without tests, so
// that every build of the storage tests registers the type that their
// store-level suites run on.

#include "StoreTypeSketch.h"
#include "storage/DataStoreType.h"
#include "triple-storage/stores/StoreTypes.h"

ZARVO_SKETCH_STORE_TYPES(ZARVO_DEFINE_STORE_TYPE)
