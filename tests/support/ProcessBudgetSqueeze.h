#ifndef ZARVO_TESTS_SUPPORT_PROCESSBUDGETSQUEEZE_H
#define ZARVO_TESTS_SUPPORT_PROCESSBUDGETSQUEEZE_H

// Charges all but the given bytes of the memory budget of the whole process
// (util/MemoryManager.h) for as long as it lives, so that what a test does
// meanwhile finds only that much left, as it would in a small memory
// cgroup, without the kernel's limit and without taking any memory.
// Tests of one program run in turn, so no other test sees the squeeze.

#include <cstdint>

#include "util/MemoryManager.h"

class ProcessBudgetSqueeze {

public:

    explicit ProcessBudgetSqueeze(uint64_t bytesLeft) : m_memoryManager(static_cast<uint64_t>(INT64_MAX)), m_chargedBytes(0) {
        const int64_t available = MemoryManager::getProcessAvailableBytesNow();
        if (available > 0 && static_cast<uint64_t>(available) > bytesLeft && m_memoryManager.tryCharge(static_cast<uint64_t>(available) - bytesLeft))
            m_chargedBytes = static_cast<uint64_t>(available) - bytesLeft;
    }

    ~ProcessBudgetSqueeze() {
        m_memoryManager.release(m_chargedBytes);
    }

    ProcessBudgetSqueeze(const ProcessBudgetSqueeze&) = delete;

    ProcessBudgetSqueeze& operator=(const ProcessBudgetSqueeze&) = delete;

private:

    MemoryManager m_memoryManager;
    uint64_t m_chargedBytes;

};

#endif // ZARVO_TESTS_SUPPORT_PROCESSBUDGETSQUEEZE_H
