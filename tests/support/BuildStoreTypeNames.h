#ifndef ZARVO_TESTS_SUPPORT_BUILDSTORETYPENAMES_H
#define ZARVO_TESTS_SUPPORT_BUILDSTORETYPENAMES_H

// The build's list of store type names, in name order: ZARVO_STORE_TYPE_NAMES,
// which tests/CMakeLists.txt reads from the configurations' TYPE_NAME fields
// and StoreTypeListTest checks against the registry. The tests that run over
// every store type without the table templates take their types from here,
// so a new type is run over by construction. Uses only the standard
// library, so the tests of the C interface may include it too.

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> getBuildStoreTypeNames() {
    std::vector<std::string> names;
    std::stringstream list(ZARVO_STORE_TYPE_NAMES);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

#endif // ZARVO_TESTS_SUPPORT_BUILDSTORETYPENAMES_H
