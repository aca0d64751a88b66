#ifndef ZARVO_API_APISTOREACCESS_H
#define ZARVO_API_APISTOREACCESS_H

// StoreAccess: how one call of the C interface uses a store, held for the
// length of the call. READ only reads the store; IMPORT adds triples or
// resources; CHANGE runs a store-level operation (initialise, thread count,
// materialisation).
//
// Threading: one object per call, on the calling thread.

#include "util/Unmovable.h"

class DataStore;

class StoreAccess : private Unmovable {

public:

    enum Kind {
        READ,
        IMPORT,
        CHANGE
    };

    StoreAccess(DataStore& /* dataStore */, Kind /* kind */) noexcept {
    }

};

#endif // ZARVO_API_APISTOREACCESS_H
