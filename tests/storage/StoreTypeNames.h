#ifndef ZARVO_TESTS_STORAGE_STORETYPENAMES_H
#define ZARVO_TESTS_STORAGE_STORETYPENAMES_H

// The store types that the store-level suites run on: every registered one
// and the sketch of StoreTypeSketch.h.

#include <string>
#include <vector>

#include "StoreTypeSketch.h"
#include "triple-storage/stores/StoreTypes.h"

template<class... Configurations>
std::vector<std::string> getStoreTypeNames(StoreTypeList<Configurations...>) {
    return std::vector<std::string>{ Configurations::TYPE_NAME... };
}

inline std::vector<std::string> getRegisteredStoreTypeNames() {
    return getStoreTypeNames(AllTripleTableConfigurations());
}

inline std::vector<std::string> getTestedStoreTypeNames() {
    using Tested = JoinedStoreTypeList<AllTripleTableConfigurations, ClosedStoreTypeList<StoreTypeList<>, ZARVO_SKETCH_STORE_TYPES(ZARVO_LIST_STORE_TYPE) void>::Type>::Type;
    return getStoreTypeNames(Tested());
}

// A test name from a store type name ("par-complex-nn" gives
// "par_complex_nn").
inline std::string getStoreTypeTestName(std::string name) {
    for (char& character : name)
        if (character == '-')
            character = '_';
    return name;
}

#endif // ZARVO_TESTS_STORAGE_STORETYPENAMES_H
