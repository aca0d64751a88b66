#ifndef ZARVO_SHELL_STOREFILESAVING_H
#define ZARVO_SHELL_STOREFILESAVING_H

// The common body of fsave and usave: writes the active store into a store
// file through a temporary file that replaces the target only when the
// whole store has been written.

#include "shell/Shell.h"

class DataStore;
class OutputStream;

// The help lines on how a saved file replaces the old one.
#define STORE_FILE_REPLACEMENT_HELP_LINES \
    "The file is written as '.tmp-<process ID>-<number>-<file name>' in its folder (the folder of its target when the name is a symbolic link)", \
    "and renamed over the old file, keeping its mode, only once complete; a temporary file left by a save that was killed", \
    "is removed by the next save or load of the same file.", \
    NON_REGULAR_FILE_HELP_LINE

// What becomes of a target that is not a regular file, for every command
// that writes through an OutputTarget (util/OutputTarget.h).
#define NON_REGULAR_FILE_HELP_LINE \
    "A FIFO or a character device (such as /dev/null) is written into directly and stays what it is; any other target", \
    "that is not a regular file is refused."

struct StoreFileSavingMessages {
    const char* announcement;       // followed by the file name, "'."
    const char* openFailure;
    const char* timeReport;         // followed by the seconds, " s."
    const char* saveFailure;
};

// Reads the file name argument (saying so when there is none), resolves it
// against "dir.stores" and saves the store with the given writer, holding
// the active store's lock exclusively; dataStore is the active store.
void saveStoreFile(Shell& shell, Shell::ArgumentsTokenizer& arguments, DataStore& dataStore, const StoreFileSavingMessages& messages, void (*save)(DataStore& dataStore, OutputStream& output));

#endif // ZARVO_SHELL_STOREFILESAVING_H
