#ifndef ZARVO_UTIL_MEMORYCHARGE_H
#define ZARVO_UTIL_MEMORYCHARGE_H

// MemoryCharge: the bytes of one buffer that lives outside the memory
// regions (the blocks in which a pipe is read, the text of the token being
// read, the triples of a statement not yet passed on), charged to a
// MemoryManager for as long as the buffer holds them. Such buffers can grow
// as large as their input makes them: charged, they count against what the
// process may use, and one that does not fit fails with its owner's
// "Memory exhausted." message instead of the kernel ending the process.
//
// The owner charges before it allocates (tryChargeTo with the size it is
// about to hold) and gives back when it shrinks or goes; the charge is
// given back when the MemoryCharge is destroyed.
//
// Threading: an object is used by one thread at a time; any number of
// objects may charge the same manager at once.

#include <cstdint>
#include <string>

#include "util/MemoryManager.h"
#include "util/Unmovable.h"

// The budget of buffers that no store owns: only the budget of the whole
// process (MemoryManager.h) limits it.
MemoryManager& getUnownedBufferMemory() noexcept;

class MemoryCharge : private Unmovable {

public:

    explicit MemoryCharge(MemoryManager& memoryManager = getUnownedBufferMemory()) noexcept :
        m_memoryManager(memoryManager),
        m_chargedBytes(0)
    {
    }

    ~MemoryCharge() { releaseAll(); }

    // Makes the charge the given number of bytes: charges the growth, or
    // gives back what is above it. Returns false, changing nothing, when
    // the budget cannot take the growth.
    [[nodiscard]] bool tryChargeTo(uint64_t bytes) noexcept {
        if (bytes > m_chargedBytes) {
            if (!m_memoryManager.tryCharge(bytes - m_chargedBytes))
                return false;
        }
        else if (bytes < m_chargedBytes)
            m_memoryManager.release(m_chargedBytes - bytes);
        m_chargedBytes = bytes;
        return true;
    }

    // The budget is not touched when nothing is charged: owners give back
    // often, and the budget's counters are shared by all threads.
    void releaseAll() noexcept {
        if (m_chargedBytes == 0)
            return;
        m_memoryManager.release(m_chargedBytes);
        m_chargedBytes = 0;
    }

    uint64_t getChargedBytes() const noexcept { return m_chargedBytes; }

    MemoryManager& getMemoryManager() const noexcept { return m_memoryManager; }

    // Hands bytes of this charge over to the other, which charges the same
    // manager; the budget does not change. Requires: bytes <= the charge.
    void moveTo(MemoryCharge& other, uint64_t bytes) noexcept {
        m_chargedBytes -= bytes;
        other.m_chargedBytes += bytes;
    }

    // The bytes that the budget could still take now.
    uint64_t getAvailableBytes() const noexcept;

    // Why a growth of the given bytes is refused now, for a message
    // (MemoryManager::describeShortage).
    std::string describeShortage(uint64_t bytes) const { return m_memoryManager.describeShortage(bytes); }

private:

    MemoryManager& m_memoryManager;     // borrowed; outlives the charge
    uint64_t m_chargedBytes;            // written only by the owning thread

};

// The charge of memory that its owner has freed but that the allocator
// still holds: an owner that frees much at once (the logic objects of a
// query, as the query goes) hands the charge of what it frees over to this
// one instead of giving it back, so that no other thread takes the charge
// while the pages are still held. When it goes, it gives the heap's free
// pages back to the system, if it holds more than HEAP_TRIM_THRESHOLD
// (util/HeapBytes.h), and then the charge; an owner that lives long and
// frees by and by has its pages and its charge given back each time it
// holds more than FREED_CHARGE_LIMIT. Giving the pages back walks the heap
// of every thread, so it is done once for what a query frees as it goes.
//
// Threading: used by one thread at a time, its owner's.
class FreedMemoryCharge : private Unmovable {

public:

    static constexpr uint64_t FREED_CHARGE_LIMIT = uint64_t(16) << 20;

    explicit FreedMemoryCharge(MemoryManager& memoryManager = getUnownedBufferMemory()) noexcept : m_charge(memoryManager) {
    }

    ~FreedMemoryCharge();

    // Takes bytes of the charge over, which charges the same manager.
    // Requires: bytes <= the charge.
    void takeOver(MemoryCharge& charge, uint64_t bytes) noexcept;

    // Gives the charge back now, as the destructor does: for an owner that
    // lives on after an operation that failed, so that what the operation
    // made and dropped is not paid for by the next one.
    void releaseNow() noexcept;

    uint64_t getChargedBytes() const noexcept { return m_charge.getChargedBytes(); }

private:

    MemoryCharge m_charge;

};

#endif // ZARVO_UTIL_MEMORYCHARGE_H
