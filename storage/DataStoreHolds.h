#ifndef ZARVO_STORAGE_DATASTOREHOLDS_H
#define ZARVO_STORAGE_DATASTOREHOLDS_H

// The holds that keep a store usable while front ends use it from several
// threads: the shell, the SPARQL endpoint, the C interface, the node server.
//
// DataStoreSlot: a place for at most one store (the shell has one per store
// name), with the reader/writer lock that guards the store in the slot and
// its replacement, and a count of the services (node servers, endpoints
// that keep one store) that use the store for longer than one call.
// Whoever changes, saves or replaces the store holds the lock exclusively;
// whoever only reads it or compiles and runs queries on it holds it shared
// if the store is concurrent and exclusively otherwise, since a sequential
// store (its dictionary included) serves one thread at a time. The owner of
// a slot does not drop or replace a store that a service holds.
//
// DataStoreSlotHold holds a slot's lock in a given mode for its lifetime.
// DataStoreQueryHold does what a query needs: the mode follows the store,
// and it may give up at a deadline or when asked to stop. A
// DataStoreServiceHold counts one service for its lifetime.
//
// Usage (a request on any thread):
//     DataStoreQueryHold hold(slot, deadline, &stopping);
//     if (hold.getDataStore() == nullptr)
//         ... no store, or hold.hasGivenUp(): the deadline passed or stopping was set
//     ... compile and run queries on *hold.getDataStore() ...
//
// Threading: any thread may take any hold; the lock is not recursive, so a
// thread that holds a slot's lock takes no second hold on it (the shell's
// own guards nest on top of these). Lock order: a slot's lock before any
// lock a store takes inside.

#include <atomic>
#include <cstddef>
#include <memory>

#include "storage/ReadWriteLock.h"
#include "util/Unmovable.h"

class DataStore;

// How a holder of a slot's lock uses the store.
enum class DataStoreAccessMode {
    SHARED = 0,     // reads, and compiles and runs queries on a concurrent store
    EXCLUSIVE = 1   // changes, saves, store-level operations; anything on a sequential store
};

class DataStoreSlot : private Unmovable {

public:

    DataStoreSlot() noexcept;

    // Destroys the store in the slot. Requires: nobody holds the lock.
    ~DataStoreSlot();

    // The store in the slot, or null. Requires: the caller holds the lock
    // (in either mode), or no other thread uses the slot.
    DataStore* getDataStore() const noexcept { return m_dataStore.get(); }

    // Puts the store into the slot and returns the one it held. Requires:
    // the caller holds the lock exclusively, or no other thread uses the
    // slot.
    std::unique_ptr<DataStore> exchangeDataStore(std::unique_ptr<DataStore> dataStore) noexcept;

    ReadWriteLock& getLock() noexcept { return m_lock; }

    // Services count; any thread.
    void addServiceHold() noexcept;

    // Requires: a matching addServiceHold came first.
    void removeServiceHold() noexcept;

    // Returns true iff a service holds the store in the slot.
    bool isHeldByService() const noexcept;

private:

    std::unique_ptr<DataStore> m_dataStore;         // written only under the exclusive lock
    ReadWriteLock m_lock;
    std::atomic<size_t> m_numberOfServiceHolds;

};

// Holds a slot's lock in one mode for its lifetime.
class DataStoreSlotHold : private Unmovable {

public:

    DataStoreSlotHold(DataStoreSlot& slot, DataStoreAccessMode accessMode);

    ~DataStoreSlotHold();

    DataStore* getDataStore() const noexcept { return m_slot.getDataStore(); }

private:

    DataStoreSlot& m_slot;
    const DataStoreAccessMode m_accessMode;

};

// Holds a slot's store for queries: shared when the store is concurrent,
// exclusively otherwise. The store cannot be changed, dropped or replaced
// while the hold lives.
class DataStoreQueryHold : private Unmovable {

public:

    // Waits as long as needed. A null slot, or one without a store, holds
    // nothing.
    explicit DataStoreQueryHold(DataStoreSlot* slot);

    // Gives up when the deadline passes, or when stopping (if not null)
    // becomes true, before the lock is taken; then nothing is held and
    // hasGivenUp() is true.
    DataStoreQueryHold(DataStoreSlot* slot, ReadWriteLock::Deadline deadline, const std::atomic<bool>* stopping);

    ~DataStoreQueryHold();

    // The store, or null when nothing is held.
    DataStore* getDataStore() const noexcept { return m_dataStore; }

    bool holdsExclusively() const noexcept { return m_exclusive; }

    bool hasGivenUp() const noexcept { return m_gaveUp; }

private:

    // Takes the lock in the mode; false when it gave up.
    bool lock(bool exclusive, ReadWriteLock::Deadline deadline, const std::atomic<bool>* stopping);

    void unlock() noexcept;

    DataStoreSlot* m_slot;          // null when nothing is held
    DataStore* m_dataStore;
    bool m_exclusive;
    bool m_gaveUp;

};

// Counts one service on a slot for its lifetime.
class DataStoreServiceHold : private Unmovable {

public:

    explicit DataStoreServiceHold(DataStoreSlot& slot) noexcept : m_slot(slot) { m_slot.addServiceHold(); }

    ~DataStoreServiceHold() { m_slot.removeServiceHold(); }

    DataStoreSlot& getSlot() const noexcept { return m_slot; }

private:

    DataStoreSlot& m_slot;

};

#endif // ZARVO_STORAGE_DATASTOREHOLDS_H
