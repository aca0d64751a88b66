#ifndef ZARVO_UTIL_MEMORYMANAGER_H
#define ZARVO_UTIL_MEMORYMANAGER_H

// The memory budget of one owner (a store, a logic factory). Every
// MemoryRegion of the owner charges the bytes it holds against it.
//
// Every charge also counts against one budget of the whole process, 90% of
// the memory the process may use (getMemoryLimit, MemoryLimits.h): the
// stores of a process together stay below what the kernel would end the
// process for, and the one that would pass it fails with its own message.
//
// A manager may be a part of another (its parent): each of its charges is
// also a charge of the parent, and it refuses a charge that would leave
// less than its kept bytes free in the parent's budget or in the process's.
// A store keeps its data (what stays from one operation to the next) in
// such a part, so that data that fills the store still leaves room for
// what the store must do when full: answer queries, schedule deletions, be
// replaced by a new store. The parent's own charges may take that room.
//
// The regions of a store's manager (AddressSpaceAccount::STORE) and of its
// parts count as the store's where messages tell what holds the address
// space under a limit (MemoryLimits.h); the manager counts the store while
// it lives.
//
// Threading: tryCharge and release may be called by any number of threads
// at once; the counters change only by atomic read-modify-write operations.
// The sizes, the account and the parent are immutable after construction. The manager must outlive its regions, and a parent
// its parts.
//
// KeptBytesOverride: a part's kept bytes changed for as long as it lives.

#include <atomic>
#include <cstdint>
#include <string>

#include "util/Unmovable.h"

// Whose the address space of a manager's regions is, for messages.
enum class AddressSpaceAccount : uint8_t {
    OTHER,      // buffers, the caches of queries, the factories' tables
    STORE       // a store's arrays
};

class MemoryManager : private Unmovable {

public:

    // Sets the total budget, the region reservation size and the available
    // bytes to the given size.
    explicit MemoryManager(uint64_t size, AddressSpaceAccount addressSpaceAccount = AddressSpaceAccount::OTHER) noexcept;

    ~MemoryManager();

    // A part of the parent, with the parent's sizes, that leaves keptBytes
    // free in the parent's budget and in the process's.
    MemoryManager(MemoryManager& parent, uint64_t keptBytes) noexcept;

    uint64_t getTotalBudget() const noexcept { return m_totalBudget; }

    // Bytes of address space that a region sized by its manager reserves.
    uint64_t getRegionReservationSize() const noexcept { return m_regionReservationSize; }

    int64_t getAvailableBytes() const noexcept { return m_availableBytes.load(std::memory_order_relaxed); }

    // The total budget minus the available bytes.
    uint64_t getUsedBytes() const noexcept { return m_totalBudget - static_cast<uint64_t>(getAvailableBytes()); }

    // The bytes that the charges of this manager leave free in its parent's
    // budget and in the process's; 0 for a manager that is no part.
    uint64_t getKeptBytes() const noexcept { return m_keptBytes.load(std::memory_order_relaxed); }

    // Changes the kept bytes of a part; charges made at the same time may
    // see either value.
    void setKeptBytes(uint64_t keptBytes) noexcept { m_keptBytes.store(keptBytes, std::memory_order_relaxed); }

    // Subtracts the bytes from the budget (and from the parent's, and from
    // the process's) and returns true, or returns false and changes nothing
    // when fewer bytes are available, or when a part's charge would leave
    // less than its kept bytes. The counters never go below 0, not even for
    // a moment, so a refused charge cannot make a concurrent charge that
    // fits fail.
    [[nodiscard]] bool tryCharge(uint64_t bytes) noexcept {
        return tryChargeLeaving(bytes, 0);
    }

    // Why a charge of the given bytes would be refused now, for a message
    // that names the limit reached: the budget (this one, a parent's or the
    // process's) that cannot take them, its size and what it has left, as
    // in "the memory budget of 100000000 bytes has 2048 bytes left". A
    // charge that would be taken is described by this manager's budget.
    std::string describeShortage(uint64_t bytes) const;

    // Why a region of this manager could not grow by the given bytes, for
    // the same kind of message: where the thread's last failure of a region
    // was one of the address space (MemoryLimits.h), "the address space
    // that the limit of the process (ulimit -v) leaves has no room for
    // them", else describeShortage.
    std::string describeRegionShortage(uint64_t bytes) const;

    // The budget of the whole process: 90% of the memory it may use.
    static uint64_t getProcessBudget() noexcept;

    // Gives bytes back to the budget (and to the parent's, and to the
    // process's).
    void release(uint64_t bytes) noexcept {
        m_availableBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
        if (m_parent != nullptr)
            m_parent->release(bytes);
        else
            getProcessAvailableBytes().fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
    }

    // The budget of the whole process not yet charged by any manager.
    static int64_t getProcessAvailableBytesNow() noexcept { return getProcessAvailableBytes().load(std::memory_order_relaxed); }

    // Returns true iff the regions of this manager are a store's arrays (a
    // part's are its parent's).
    bool holdsStoreArrays() const noexcept { return m_addressSpaceAccount == AddressSpaceAccount::STORE; }

private:

    // Charges this budget, leaving keptBytes of it free, then the parent's
    // (or the process's), leaving the greater of keptBytes and this
    // manager's own kept bytes.
    [[nodiscard]] bool tryChargeLeaving(uint64_t bytes, uint64_t keptBytes) noexcept {
        if (!tryCharge(m_availableBytes, bytes, keptBytes))
            return false;
        const uint64_t ownKeptBytes = getKeptBytes();
        const uint64_t outerKeptBytes = keptBytes > ownKeptBytes ? keptBytes : ownKeptBytes;
        const bool charged = m_parent != nullptr ? m_parent->tryChargeLeaving(bytes, outerKeptBytes) : tryCharge(getProcessAvailableBytes(), bytes, outerKeptBytes);
        if (!charged) {
            m_availableBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    std::string describeShortageLeaving(uint64_t bytes, uint64_t keptBytes) const;

    static bool tryCharge(std::atomic<int64_t>& availableBytes, uint64_t bytes, uint64_t keptBytes) noexcept {
        const int64_t amount = static_cast<int64_t>(bytes);
        const int64_t kept = static_cast<int64_t>(keptBytes);
        if (amount < 0 || kept < 0 || amount > INT64_MAX - kept)
            return false;
        int64_t available = availableBytes.load(std::memory_order_relaxed);
        do {
            if (available < amount + kept)
                return false;
        } while (!availableBytes.compare_exchange_weak(available, available - amount, std::memory_order_relaxed));
        return true;
    }

    // Set up on first use, so that managers of static objects may charge.
    static std::atomic<int64_t>& getProcessAvailableBytes() noexcept;

    const uint64_t m_totalBudget;                // immutable after construction
    const uint64_t m_regionReservationSize;      // immutable after construction
    MemoryManager* const m_parent;               // borrowed; null for no parent; immutable after construction
    const AddressSpaceAccount m_addressSpaceAccount; // immutable after construction; a part's is its parent's
    std::atomic<uint64_t> m_keptBytes;           // relaxed: a charge sees an old or a new value
    std::atomic<int64_t> m_availableBytes;       // atomic read-modify-write only

};

class KeptBytesOverride : private Unmovable {

public:

    KeptBytesOverride(MemoryManager& memoryManager, uint64_t keptBytes) noexcept : m_memoryManager(memoryManager), m_previousKeptBytes(memoryManager.getKeptBytes()) {
        m_memoryManager.setKeptBytes(keptBytes);
    }

    ~KeptBytesOverride() { m_memoryManager.setKeptBytes(m_previousKeptBytes); }

private:

    MemoryManager& m_memoryManager;     // borrowed; outlives the override
    const uint64_t m_previousKeptBytes;

};

#endif // ZARVO_UTIL_MEMORYMANAGER_H
