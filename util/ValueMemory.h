#ifndef ZARVO_UTIL_VALUEMEMORY_H
#define ZARVO_UTIL_VALUEMEMORY_H

// ValueMemory: the account of the bytes that the values of one plan hold on
// the heap: the ResourceValues in which its expressions compute (a CONCAT's
// arguments and result, say), the values that it keeps for its answers, and
// the copies made to parse a value's text. A value can be as long as the
// expressions that make it, far beyond the size of the query (a 1 KB
// query can double a string into gigabytes), so every buffer is charged to
// the store's MemoryManager before it is allocated, for as long as it
// holds its bytes: one that the budget cannot take fails the query or the
// materialisation with "Memory exhausted." and what ran out, and the
// process goes on.
//
//     ValueMemory valueMemory(dataStore.getMemoryManager());
//     ResourceValue value(&valueMemory);   // its buffer is charged here
//
// A buffer is charged for the bytes allocated, which for a ResourceValue
// are exactly what its largest value needed.
//
// Threading: an account is used by one thread at a time, the one that runs
// its plan; any number of accounts charge one manager at once.
// Ownership: the manager is borrowed and outlives the account; everything
// charged to an account is given back before the account goes.

#include <cstdint>

#include "util/MemoryCharge.h"
#include "util/MemoryManager.h"
#include "util/Unmovable.h"

class ValueMemory : private Unmovable {

public:

    explicit ValueMemory(MemoryManager& memoryManager) noexcept;

    // Requires: every charge was given back.
    ~ValueMemory();

    MemoryManager& getMemoryManager() const noexcept { return m_memoryManager; }

    // Charges the buffer of a value that is about to be allocated. Throws
    // "Memory exhausted." (RESOURCES), whose cause names the value's bytes
    // and the budget that cannot take them.
    void chargeValue(uint64_t bytes);

    // Charges what a plan keeps to find and read back the values it has
    // made (numberOfValues of them so far). Throws as chargeValue does.
    void chargeKeptValues(uint64_t bytes, uint64_t numberOfValues);

    // Gives back bytes charged before.
    void release(uint64_t bytes) noexcept;

    uint64_t getChargedBytes() const noexcept { return m_charge.getChargedBytes(); }

    // The most that the account has held charged since it was made or
    // since resetPeakBytes.
    uint64_t getPeakBytes() const noexcept { return m_peakBytes; }

    // The peak becomes what is charged now.
    void resetPeakBytes() noexcept { m_peakBytes = m_charge.getChargedBytes(); }

private:

    // Returns false when the budget cannot take the bytes.
    bool tryCharge(uint64_t bytes) noexcept;

    MemoryManager& m_memoryManager;     // borrowed; immutable after construction
    MemoryCharge m_charge;              // written by the owning thread only
    uint64_t m_peakBytes;

};

// Bytes charged to an account (null: none) for as long as a transient
// buffer lives: a copy of a value's text that a parse needs.
class TransientValueCharge : private Unmovable {

public:

    // Throws as ValueMemory::chargeValue does.
    TransientValueCharge(ValueMemory* valueMemory, uint64_t bytes);

    ~TransientValueCharge();

private:

    ValueMemory* const m_valueMemory;   // borrowed; may be null
    const uint64_t m_bytes;

};

#endif // ZARVO_UTIL_VALUEMEMORY_H
