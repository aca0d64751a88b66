#ifndef ZARVO_STORAGE_DATASTOREFILES_H
#define ZARVO_STORAGE_DATASTOREFILES_H

// Whole stores to and from formatted store files by name, as the programs
// that embed the engine (the C interface, the Java bridge) save and load
// them. A file name with a compression extension goes through its command,
// whose failure fails the call.

#include <memory>
#include <string>

class DataStore;
class DataStoreSlot;

// Reads the formatted store file into a new store of the type it records.
// Errors of opening, reading and decompressing pass on.
std::unique_ptr<DataStore> loadFormattedDataStoreFile(const std::string& fileName);

// Saves the slot's store, held exclusively (a query compiled meanwhile could
// add resources to the dictionary while it is written), through an
// OutputTarget (util/OutputTarget.h), as the shell's fsave does: a file that
// exists but may not be written is refused and kept, and so is every other
// file until all of the store was written, so a failed save keeps the old
// file. Errors say why, naming the file. Requires: the slot holds a store.
void saveFormattedDataStoreFile(DataStoreSlot& slot, const std::string& fileName);

#endif // ZARVO_STORAGE_DATASTOREFILES_H
