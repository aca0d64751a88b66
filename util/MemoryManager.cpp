/*
 * Sets up memory budgets that can be nested and explains in words why a request did not fit. A
 * shortage is looked for from the manager that was asked outwards through its parents, and last in
 * the budget that all managers of the process share; the first level found short supplies the
 * text. The functions here only read the counts and reserve nothing.
 */
#include "util/MemoryManager.h"

#include <algorithm>

#include "util/MemoryLimits.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"

MemoryManager::MemoryManager(uint64_t size, AddressSpaceAccount addressSpaceAccount) noexcept :
    m_totalBudget(size),
    m_regionReservationSize(size),
    m_parent(nullptr),
    m_addressSpaceAccount(addressSpaceAccount),
    m_keptBytes(0),
    m_availableBytes(static_cast<int64_t>(size))
{
    if (m_addressSpaceAccount == AddressSpaceAccount::STORE)
        noteStoreManager(1);
}

// Starts with the parent's total, not with what the parent has left, so a request that fits here
// can still fail further out. The parent is held by address and must outlive the calls that follow
// it.
MemoryManager::MemoryManager(MemoryManager& parent, uint64_t keptBytes) noexcept :
    m_totalBudget(parent.m_totalBudget),
    m_regionReservationSize(parent.m_regionReservationSize),
    m_parent(&parent),
    m_addressSpaceAccount(parent.m_addressSpaceAccount),
    m_keptBytes(keptBytes),
    m_availableBytes(static_cast<int64_t>(parent.m_totalBudget))
{
}

MemoryManager::~MemoryManager() {
    // A nested manager copies the account but never counted itself, so only the outermost one
    // takes its count back.
    if (m_parent == nullptr && m_addressSpaceAccount == AddressSpaceAccount::STORE)
        noteStoreManager(-1);
}

uint64_t MemoryManager::getProcessBudget() noexcept {
    // Computed at the first call and then fixed: a limit of 1000 bytes gives 900 for good.
    static const uint64_t s_processBudget = static_cast<uint64_t>(static_cast<double>(getMemoryLimit()) * 0.9);
    return s_processBudget;
}

std::atomic<int64_t>& MemoryManager::getProcessAvailableBytes() noexcept {
    static std::atomic<int64_t> s_processAvailableBytes(static_cast<int64_t>(getProcessBudget()));
    return s_processAvailableBytes;
}

std::string MemoryManager::describeShortage(uint64_t bytes) const {
    return describeShortageLeaving(bytes, 0);
}

std::string MemoryManager::describeRegionShortage(uint64_t bytes) const {
    // Tested first, since budgets may have plenty left when a mapping fails.
    if (hasReservationFailure())
        return buildMessage("the address space that the limit of the process (", getAddressSpaceLimitName(), ") leaves has no room for them");
    return describeShortage(bytes);
}

std::string MemoryManager::describeShortageLeaving(uint64_t bytes, uint64_t keptBytes) const {
    const auto describe = [keptBytes](const char* budget, uint64_t size, int64_t available) {
        std::string text = buildMessage(budget, size, " bytes has ", available < 0 ? 0 : available, " bytes left");
        if (keptBytes != 0)
            text += buildMessage(", ", keptBytes, " of which the store's data must leave free");
        return text;
    };
    const int64_t available = getAvailableBytes();
    // The sign is tested before the cast, which would turn a negative count into a huge one.
    if (available < 0 || static_cast<uint64_t>(available) < bytes + keptBytes)
        return describe("the memory budget of ", m_totalBudget, available);
    const uint64_t ownKeptBytes = getKeptBytes();
    // The larger amount goes outwards, not the sum: with 100 requested, 0 passed in and 50 kept
    // here, a parent with 120 left is short, as it needs 150.
    const uint64_t outerKeptBytes = keptBytes > ownKeptBytes ? keptBytes : ownKeptBytes;
    if (m_parent != nullptr)
        return m_parent->describeShortageLeaving(bytes, outerKeptBytes);
    const int64_t processAvailable = getProcessAvailableBytesNow();
    if (processAvailable < 0 || static_cast<uint64_t>(processAvailable) < bytes + outerKeptBytes) {
        std::string text = buildMessage("the memory that the process may use (", getProcessBudget(), " bytes, 90% of its limit) has ", processAvailable < 0 ? 0 : processAvailable, " bytes left");
        if (outerKeptBytes != 0)
            text += buildMessage(", ", outerKeptBytes, " of which the store's data must leave free");
        return text;
    }
    // No level is short any more, as other threads may have given bytes back since the refusal;
    // the outermost budget is named then.
    return describe("the memory budget of ", m_totalBudget, available);
}
