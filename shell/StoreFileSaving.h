#ifndef ZARVO_SHELL_STOREFILESAVING_H
#define ZARVO_SHELL_STOREFILESAVING_H

// The common body of fsave and usave: writes the active store into a store
// file through a temporary file that replaces the target only when the
// whole store has been written.

#include "shell/Shell.h"

class DataStore;
class OutputStream;

struct StoreFileSavingMessages {
    const char* announcement;       // followed by the file name, "'."
    const char* openFailure;
    const char* timeReport;         // followed by the seconds, " s."
    const char* saveFailure;
};

// Reads the file name argument (doing nothing without one), resolves it
// against "dir.stores" and saves the store with the given writer.
void saveStoreFile(Shell& shell, Shell::ArgumentsTokenizer& arguments, DataStore& dataStore, const StoreFileSavingMessages& messages, void (*save)(DataStore& dataStore, OutputStream& output));

#endif // ZARVO_SHELL_STOREFILESAVING_H
