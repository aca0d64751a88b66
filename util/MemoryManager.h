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
// Threading: tryCharge and release may be called by any number of threads
// at once; the counters change only by atomic read-modify-write operations.
// The two sizes are immutable after construction. The manager must outlive
// its regions.

#include <atomic>
#include <cstdint>

#include "util/Unmovable.h"

class MemoryManager : private Unmovable {

public:

    // Sets the total budget, the region reservation size and the available
    // bytes to the given size.
    explicit MemoryManager(uint64_t size) noexcept;

    uint64_t getTotalBudget() const noexcept { return m_totalBudget; }

    // Bytes of address space that a region sized by its manager reserves.
    uint64_t getRegionReservationSize() const noexcept { return m_regionReservationSize; }

    int64_t getAvailableBytes() const noexcept { return m_availableBytes.load(std::memory_order_relaxed); }

    // The total budget minus the available bytes.
    uint64_t getUsedBytes() const noexcept { return m_totalBudget - static_cast<uint64_t>(getAvailableBytes()); }

    // Subtracts the bytes from the budget and returns true, or returns false
    // and changes nothing when fewer bytes are available. The counter never
    // goes below 0, not even for a moment, so a refused charge cannot make a
    // concurrent charge that fits fail.
    [[nodiscard]] bool tryCharge(uint64_t bytes) noexcept {
        if (!tryCharge(m_availableBytes, bytes))
            return false;
        if (!tryCharge(getProcessAvailableBytes(), bytes)) {
            m_availableBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    // Gives bytes back to the budget.
    void release(uint64_t bytes) noexcept {
        m_availableBytes.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
        getProcessAvailableBytes().fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
    }

    // The budget of the whole process not yet charged by any manager.
    static int64_t getProcessAvailableBytesNow() noexcept { return getProcessAvailableBytes().load(std::memory_order_relaxed); }

private:

    static bool tryCharge(std::atomic<int64_t>& availableBytes, uint64_t bytes) noexcept {
        const int64_t amount = static_cast<int64_t>(bytes);
        int64_t available = availableBytes.load(std::memory_order_relaxed);
        do {
            if (amount < 0 || available < amount)
                return false;
        } while (!availableBytes.compare_exchange_weak(available, available - amount, std::memory_order_relaxed));
        return true;
    }

    // Set up on first use, so that managers of static objects may charge.
    static std::atomic<int64_t>& getProcessAvailableBytes() noexcept;

    const uint64_t m_totalBudget;                // immutable after construction
    const uint64_t m_regionReservationSize;      // immutable after construction
    std::atomic<int64_t> m_availableBytes;       // atomic read-modify-write only

};

#endif // ZARVO_UTIL_MEMORYMANAGER_H
