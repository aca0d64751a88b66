#ifndef ZARVO_STORAGE_DATASTORETYPE_H
#define ZARVO_STORAGE_DATASTORETYPE_H

// DataStoreType: a named factory of data stores. Each store type is one
// static object that registers itself under its name while the program
// starts; the registry is filled before main and only read afterwards, so
// newDataStore may be called from any thread. A later type with the same
// name replaces the earlier one. The registry does not own the types.

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "storage/DataStore.h"
#include "util/InputStream.h"
#include "util/Unmovable.h"

class DataStoreType : private Unmovable {

public:

    // Stores the name and registers the type under it.
    explicit DataStoreType(const char* dataStoreTypeName);

    // Leaves the registry entry alone: types live until the process ends.
    virtual ~DataStoreType();

    // A new, uninitialised store of this type.
    virtual std::unique_ptr<DataStore> newDataStore(bool usesOptimizedEquality) const = 0;

    const char* getDataStoreTypeName() const noexcept { return m_dataStoreTypeName.c_str(); }

private:

    const std::string m_dataStoreTypeName;     // immutable after construction

};

// A new, uninitialised store of the named type. Throws "Unknown data store
// type with name '<name>'." for a name that no type is registered under
// (names are compared byte for byte).
std::unique_ptr<DataStore> newDataStore(const char* dataStoreTypeName, bool usesOptimizedEquality);

// The names of the registered types, in ascending byte order.
std::vector<std::string> getDataStoreTypeNames();

// A store of the type that a formatted file names, loaded from the rest of
// the file. magicRead: the caller has already read the first string and
// found "DataStore-Formatted". Throws "The specified file does not seem to
// contain a data store." when the file starts otherwise, and the errors of
// the load, after which no store is returned.
std::unique_ptr<DataStore> newDataStoreFromFormattedFile(InputStream& input, bool magicRead);

#endif // ZARVO_STORAGE_DATASTORETYPE_H
