#ifndef ZARVO_JAVABRIDGE_JAVASTOREACCESS_H
#define ZARVO_JAVABRIDGE_JAVASTOREACCESS_H

// JavaStoreAccess: how one native uses a store, held for the length of the
// call. READ only reads the store; IMPORT adds triples or resources; CHANGE
// runs a store-level operation (initialise, thread count, materialisation).
//
// Threading: one object per call, on the calling thread.

#include "util/Unmovable.h"

class DataStore;

class JavaStoreAccess : private Unmovable {

public:

    enum Kind {
        READ,
        IMPORT,
        CHANGE
    };

    JavaStoreAccess(DataStore& /* dataStore */, Kind /* kind */) noexcept {
    }

};

#endif // ZARVO_JAVABRIDGE_JAVASTOREACCESS_H
