/*
 * Guards a replaceable store with a read-write lock that scoped holds take and release.
 * DataStoreSlotHold locks in the mode its caller names, while DataStoreQueryHold picks it from the
 * store: shared for a concurrent one, exclusive otherwise. Since the store may be examined only
 * under the lock, a query hold starts shared and may have to lock again. A null m_slot in a query
 * hold means that it holds no lock.
 */
#include "storage/DataStoreHolds.h"

#include <chrono>

#include "storage/DataStore.h"

namespace {

    // How often a waiting query hold looks at its stop flag.
    constexpr std::chrono::milliseconds STOP_CHECK_PERIOD(50);

}

// ------------------------------------------------------------------------
// DataStoreSlot

DataStoreSlot::DataStoreSlot() noexcept : m_numberOfServiceHolds(0) {
}

DataStoreSlot::~DataStoreSlot() = default;

// Takes no lock itself. The previous store is returned, not destroyed, so the caller decides when
// its destruction runs.
std::unique_ptr<DataStore> DataStoreSlot::exchangeDataStore(std::unique_ptr<DataStore> dataStore) noexcept {
    std::unique_ptr<DataStore> previous = std::move(m_dataStore);
    m_dataStore = std::move(dataStore);
    return previous;
}

// A count and not a flag, so holds may overlap: after two adds and one remove, isHeldByService is
// still true.
void DataStoreSlot::addServiceHold() noexcept {
    m_numberOfServiceHolds.fetch_add(1, std::memory_order_acq_rel);
}

void DataStoreSlot::removeServiceHold() noexcept {
    m_numberOfServiceHolds.fetch_sub(1, std::memory_order_acq_rel);
}

bool DataStoreSlot::isHeldByService() const noexcept {
    return m_numberOfServiceHolds.load(std::memory_order_acquire) != 0;
}

// ------------------------------------------------------------------------
// DataStoreSlotHold

DataStoreSlotHold::DataStoreSlotHold(DataStoreSlot& slot, DataStoreAccessMode accessMode) : m_slot(slot), m_accessMode(accessMode) {
    if (m_accessMode == DataStoreAccessMode::EXCLUSIVE)
        m_slot.getLock().lockExclusive();
    else
        m_slot.getLock().lockShared();
}

DataStoreSlotHold::~DataStoreSlotHold() {
    if (m_accessMode == DataStoreAccessMode::EXCLUSIVE)
        m_slot.getLock().unlockExclusive();
    else
        m_slot.getLock().unlockShared();
}

// ------------------------------------------------------------------------
// DataStoreQueryHold

DataStoreQueryHold::DataStoreQueryHold(DataStoreSlot* slot) : DataStoreQueryHold(slot, ReadWriteLock::Deadline::max(), nullptr) {
}

DataStoreQueryHold::DataStoreQueryHold(DataStoreSlot* slot, ReadWriteLock::Deadline deadline, const std::atomic<bool>* stopping) :
    m_slot(slot),
    m_dataStore(nullptr),
    m_exclusive(false),
    m_gaveUp(false)
{
    if (m_slot == nullptr)
        return;
    if (!lock(false, deadline, stopping)) {
        // Keeps the destructor from releasing a lock that was never taken.
        m_slot = nullptr;
        return;
    }
    // The slot's store is read under its lock: it is replaced only under
    // the exclusive one.
    m_dataStore = m_slot->getDataStore();
    if (m_dataStore != nullptr && !m_dataStore->isConcurrent()) {
        // The shared lock goes first, since an exclusive request would otherwise wait for this
        // hold's own share. The second wait gets the same deadline, a point in time, so both waits
        // together stay within it.
        m_slot->getLock().unlockShared();
        if (!lock(true, deadline, stopping)) {
            m_slot = nullptr;
            m_dataStore = nullptr;
            return;
        }
        // Set only once the exclusive lock is taken, because unlock chooses the release by it.
        m_exclusive = true;
        // The store may have been replaced while no hold was kept.
        m_dataStore = m_slot->getDataStore();
    }
    // An empty slot is released at once, and m_gaveUp stays false, which tells this case from a
    // wait that ended early. The unlock must precede the resets, as it reads both members.
    if (m_dataStore == nullptr) {
        unlock();
        m_slot = nullptr;
        m_exclusive = false;
    }
}

DataStoreQueryHold::~DataStoreQueryHold() {
    if (m_slot != nullptr)
        unlock();
}

bool DataStoreQueryHold::lock(bool exclusive, ReadWriteLock::Deadline deadline, const std::atomic<bool>* stopping) {
    ReadWriteLock& readWriteLock = m_slot->getLock();
    if (deadline == ReadWriteLock::Deadline::max() && stopping == nullptr) {
        if (exclusive)
            readWriteLock.lockExclusive();
        else
            readWriteLock.lockShared();
        return true;
    }
    // Waits in slices, so that a stop is seen while the lock is busy.
    while (stopping == nullptr || !stopping->load(std::memory_order_acquire)) {
        const ReadWriteLock::Deadline now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // With a stop flag and a deadline 120 ms away, the slices end at about 50, 100 and 120 ms.
        // Without a flag, one slice runs to the deadline.
        const ReadWriteLock::Deadline sliceEnd = (stopping == nullptr || deadline - now < STOP_CHECK_PERIOD) ? deadline : now + STOP_CHECK_PERIOD;
        if (exclusive ? readWriteLock.tryLockExclusiveUntil(sliceEnd) : readWriteLock.tryLockSharedUntil(sliceEnd))
            return true;
    }
    // Reached both on a stop and at the deadline, with no lock held.
    m_gaveUp = true;
    return false;
}

void DataStoreQueryHold::unlock() noexcept {
    if (m_exclusive)
        m_slot->getLock().unlockExclusive();
    else
        m_slot->getLock().unlockShared();
}
