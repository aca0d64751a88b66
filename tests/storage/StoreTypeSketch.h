#ifndef ZARVO_TESTS_STORAGE_STORETYPESKETCH_H
#define ZARVO_TESTS_STORAGE_STORETYPESKETCH_H

// A store type as a new one is added: its configuration class and one line
// in its family's list. This one is "seq" under another name, defined in
// StoreTypeSketch.cpp; the store-level suites run on it as on every
// registered type (StoreTypeNames.h).

#include "triple-storage/stores/SequentialHeadStore.h"

struct SketchTripleTableConfiguration : SequentialHeadTripleTableConfiguration {
    static constexpr const char* TYPE_NAME = "seq-sketch";
};

#define ZARVO_SKETCH_STORE_TYPES(STORE_TYPE) \
    STORE_TYPE(SketchTripleTableConfiguration)

ZARVO_SKETCH_STORE_TYPES(ZARVO_DECLARE_TRIPLE_TABLE)
ZARVO_SKETCH_STORE_TYPES(ZARVO_DECLARE_RDF_STORE)

#endif // ZARVO_TESTS_STORAGE_STORETYPESKETCH_H
