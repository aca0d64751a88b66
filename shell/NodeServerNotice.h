#ifndef ZARVO_SHELL_NODESERVERNOTICE_H
#define ZARVO_SHELL_NODESERVERNOTICE_H

// What a command that changes the active store (import, mat) says when a
// node server of this shell runs over that store: the node servers answer
// over the occurrences loaded at their start, so the change reaches
// distributed answers only after the servers are started again with
// occurrences that describe the data. Shell thread, before the command
// takes the store's lock or the output lock (it reads the servers' states).

#include <cstdint>

class DataStore;
class Shell;

void noteChangeUnderNodeServers(Shell& shell);

// The ID of a node server of this shell over the store, so that the refusal
// to drop or replace the store can name it; false when there is none.
// Shell thread.
bool findNodeServerOverDataStore(Shell& shell, const DataStore& dataStore, uint32_t& nodeID);

#endif // ZARVO_SHELL_NODESERVERNOTICE_H
