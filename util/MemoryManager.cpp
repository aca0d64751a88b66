#include "util/MemoryManager.h"

#include <algorithm>

#include "util/MemoryLimits.h"
#include "util/Platform.h"
#include "util/RDFStoreException.h"

MemoryManager::MemoryManager(uint64_t size, AddressSpaceRule addressSpaceRule) noexcept :
    m_totalBudget(size),
    m_regionReservationSize(size),
    m_parent(nullptr),
    m_addressSpaceRule(addressSpaceRule),
    m_keptBytes(0),
    m_availableBytes(static_cast<int64_t>(size)),
    m_addressSpaceShare(0),
    m_shareReservedBytes(0)
{
    if (m_addressSpaceRule == AddressSpaceRule::OWN_SHARE)
        noteAddressSpaceShareHolder(1);
}

MemoryManager::MemoryManager(MemoryManager& parent, uint64_t keptBytes) noexcept :
    m_totalBudget(parent.m_totalBudget),
    m_regionReservationSize(parent.m_regionReservationSize),
    m_parent(&parent),
    m_addressSpaceRule(parent.m_addressSpaceRule),
    m_keptBytes(keptBytes),
    m_availableBytes(static_cast<int64_t>(parent.m_totalBudget)),
    m_addressSpaceShare(0),
    m_shareReservedBytes(0)
{
}

MemoryManager::~MemoryManager() {
    if (m_parent == nullptr && m_addressSpaceRule == AddressSpaceRule::OWN_SHARE)
        noteAddressSpaceShareHolder(-1);
}

size_t MemoryManager::grantAddressSpace(size_t requestedBytes, bool fromShare, bool& inShare) noexcept {
    inShare = false;
    const size_t processGrant = capReservation(requestedBytes);
    if (processGrant == 0) {
        recordReservationFailure(requestedBytes, 0);
        return 0;
    }
    if (m_addressSpaceRule != AddressSpaceRule::OWN_SHARE || !fromShare) {
        noteRegionAddressSpace(static_cast<int64_t>(processGrant), false);
        return processGrant;
    }
    // A store's array is counted in its share also where no limit caps the
    // share, so that what the stores hold can be told when a limit comes.
    MemoryManager& holder = getShareHolder();
    uint64_t share = holder.m_addressSpaceShare.load(std::memory_order_relaxed);
    if (share == 0) {
        // Taken when the first array asks under a limit: by then the owner
        // is being set up, and a manager that never reserves takes nothing.
        const uint64_t taken = getStoreAddressSpaceShare();
        if (taken != UNLIMITED_MEMORY && holder.m_addressSpaceShare.compare_exchange_strong(share, taken, std::memory_order_relaxed))
            share = taken;
    }
    const uint64_t pageSize = getVMPageSize();
    uint64_t reserved = holder.m_shareReservedBytes.load(std::memory_order_relaxed);
    size_t granted;
    do {
        granted = (share == 0 ? processGrant : std::min(processGrant, capShareReservation(requestedBytes, share, reserved, static_cast<size_t>(pageSize))));
        if (granted == 0) {
            recordShareExhausted(requestedBytes, share, reserved);
            return 0;
        }
    } while (!holder.m_shareReservedBytes.compare_exchange_weak(reserved, reserved + granted, std::memory_order_relaxed));
    inShare = true;
    noteRegionAddressSpace(static_cast<int64_t>(granted), true);
    return granted;
}

void MemoryManager::addAddressSpace(size_t bytes, bool inShare) noexcept {
    if (inShare)
        getShareHolder().m_shareReservedBytes.fetch_add(bytes, std::memory_order_relaxed);
    noteRegionAddressSpace(static_cast<int64_t>(bytes), inShare);
}

void MemoryManager::returnAddressSpace(size_t bytes, bool inShare) noexcept {
    if (inShare)
        getShareHolder().m_shareReservedBytes.fetch_sub(bytes, std::memory_order_relaxed);
    noteRegionAddressSpace(-static_cast<int64_t>(bytes), inShare);
}

uint64_t MemoryManager::getAddressSpaceShare() const noexcept {
    return getShareHolder().m_addressSpaceShare.load(std::memory_order_relaxed);
}

uint64_t MemoryManager::getShareReservedBytes() const noexcept {
    return getShareHolder().m_shareReservedBytes.load(std::memory_order_relaxed);
}

uint64_t MemoryManager::getProcessBudget() noexcept {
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

std::string MemoryManager::describeShortageLeaving(uint64_t bytes, uint64_t keptBytes) const {
    const auto describe = [keptBytes](const char* budget, uint64_t size, int64_t available) {
        std::string text = buildMessage(budget, size, " bytes has ", available < 0 ? 0 : available, " bytes left");
        if (keptBytes != 0)
            text += buildMessage(", ", keptBytes, " of which the store's data must leave free");
        return text;
    };
    const int64_t available = getAvailableBytes();
    if (available < 0 || static_cast<uint64_t>(available) < bytes + keptBytes)
        return describe("the memory budget of ", m_totalBudget, available);
    const uint64_t ownKeptBytes = getKeptBytes();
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
    return describe("the memory budget of ", m_totalBudget, available);
}
