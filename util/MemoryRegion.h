#ifndef ZARVO_UTIL_MEMORYREGION_H
#define ZARVO_UTIL_MEMORYREGION_H

// MemoryRegion<T>: an array of T that reserves the address space of its
// largest size once and then only moves two marks, end (items up to it may
// be used) and begin (items below it have been given back). Items never
// move, so a pointer into a region stays valid for the region's life.
// Items never written read as zero bytes.
//
// Without an address-space limit the whole reservation is mapped at once,
// which costs no memory. Under a limit (ulimit -v, ulimit -d), where every
// mapped byte counts, the region maps only what it holds and maps more right
// after it as its end moves, in a range of addresses set aside for it as
// large as it may grow (util/AddressRanges.h): it takes from the limit what
// it holds (and up to an eighth more), its items stay where they are, and
// readers on other threads read on while it grows. A growth that the limit
// refuses, or that would leave less than getRegionGrowthHeadroom of it
// (MemoryLimits.h), fails as growth beyond the budget does, and leaves the
// thread's reservation failure saying that the address space ran out,
// which "Memory exhausted." takes as a cause. Where no range can be set
// aside, the reservation is cut to a share of what the limit leaves
// (capReservation), mapped at once; growth past a cut reservation fails in
// the same way.
//
// The items in [begin, end) are charged against the region's MemoryManager;
// growth beyond the budget or beyond the reservation returns false and
// changes nothing.
//
// Once a region's end passes HUGE_PAGE_THRESHOLD bytes, the system is asked
// to back the rest of its reservation with huge pages (where it offers them
// on request): a large region is read at scattered places, and with small
// pages nearly every such read would also miss the address-translation
// cache. A small region stays in small pages and costs no more memory than
// it uses; a large one may hold up to one huge page more than it wrote.
//
// Threading: ensureEndAtLeast and ensureBeginAtLeast may be called by any
// number of threads at once (atomic additions on the manager, compare-and-
// swap on the marks, and the growth of a mapping under one lock for all
// regions). initialize, deinitialize, shrinkEndTo, saving and loading must
// not run concurrently with any other use. Readers must not
// touch items at or above an end they have not seen, nor below begin.
//
// Ownership: the region owns its reservation; the manager is borrowed and
// must outlive the region.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

#include "util/AddressRanges.h"
#include "util/MemoryLimits.h"
#include "util/MemoryManager.h"
#include "util/Platform.h"
#include "util/Unmovable.h"


template<typename T>
class MemoryRegion : private Unmovable {

public:

    ZARVO_ALIGNED_ALLOCATION(8)

    // The region is uninitialised. The end moves in commit steps of
    // 2^pagesPerCommitStepLog2 pages (one page by default).
    explicit MemoryRegion(MemoryManager& memoryManager, uint8_t pagesPerCommitStepLog2 = 0) noexcept;

    // Gives the reservation and its charge back.
    ~MemoryRegion() { deinitialize(); }

    // (Re)creates the reservation for maximumNumberOfItems items; begin and
    // end are 0 and nothing is charged. Under an address-space limit a
    // reservation whose range cannot be set aside may hold fewer items
    // (capReservation, MemoryLimits.h): getMaximumNumberOfItems tells.
    // Returns false, leaving the region uninitialised, when the request is 0
    // items, does not fit the address space, or cannot be mapped
    // (getReservationFailure then says why). With reserveSwap the mapping
    // is committed by the system as it is made (used only for memory that
    // must never fault in lazily); otherwise swap is not reserved.
    [[nodiscard]] bool initialize(size_t maximumNumberOfItems, bool reserveSwap = false);

    // Unmaps what is left of the reservation and gives (end - begin) items'
    // bytes back to the budget. Nothing when uninitialised.
    void deinitialize() noexcept;

    // What a region maps first under an address-space limit, and all that a
    // smaller one maps.
    static constexpr size_t INITIAL_MAPPING_BYTES = static_cast<size_t>(64) << 10;

    // Returns true iff end >= newEnd afterwards; false when newEnd exceeds
    // the reservation or the budget, or the address space that the limit
    // leaves, leaving region and budget unchanged.
    [[nodiscard]] bool ensureEndAtLeast(size_t newEnd) noexcept {
        const size_t observedEnd = m_end.load(std::memory_order_acquire);
        if (observedEnd >= newEnd)
            return true;
        return doEnsureEndAtLeast(observedEnd, newEnd);
    }

    // The slow path of ensureEndAtLeast: the end moves to newEnd rounded up
    // to a whole commit step, capped at the reservation.
    [[nodiscard]] bool doEnsureEndAtLeast(size_t observedEnd, size_t newEnd) noexcept;

    // Gives back the items from newEnd on, as far as whole commit steps
    // allow: the end moves down to newEnd rounded up to a commit step, the
    // pages beyond it are returned to the system (they read as zeros when
    // they are committed again) and their charge to the budget; the items
    // between newEnd and the new end are zeroed. Under an address-space
    // limit the pages beyond it are unmapped, so that the limit gets them
    // back. Nothing when newEnd is not below the end. Requires: no other
    // thread uses the region, and newEnd is not below begin.
    void shrinkEndTo(size_t newEnd) noexcept;

    // Asks for huge pages for the reservation from the byte offset on; a
    // request from no lower an offset than an earlier one does nothing. The
    // caller of a small region read at scattered places may ask from 0.
    // Changes nothing a reader sees.
    void adviseHugePages(size_t fromByte) noexcept;

    static constexpr size_t HUGE_PAGE_SIZE = static_cast<size_t>(2) << 20;

    static constexpr size_t HUGE_PAGE_THRESHOLD = static_cast<size_t>(4) << 20;

    // Gives back the items below newBegin. Requires: newBegin <= end.
    void ensureBeginAtLeast(size_t newBegin) noexcept {
        const size_t observedBegin = m_begin.load(std::memory_order_acquire);
        if (observedBegin < newBegin)
            doEnsureBeginAtLeast(observedBegin, newBegin);
    }

    // The slow path of ensureBeginAtLeast: credits the budget and unmaps the
    // whole pages that now lie below begin. Requires: newBegin <= end.
    void doEnsureBeginAtLeast(size_t observedBegin, size_t newBegin) noexcept;

    bool isInitialized() const noexcept { return m_data != nullptr; }

    // For an owner that finds by its own test that the region cannot hold
    // neededItems: leaves the thread's reservation failure saying that the
    // address space ran out, as a growth past the reservation does, when the
    // limit cut the reservation; nothing otherwise.
    void noteFull(size_t neededItems) const noexcept {
        if (m_reservationCut)
            recordReservationFull(m_maximumNumberOfItems * sizeof(T), neededItems > SIZE_MAX / sizeof(T) ? SIZE_MAX : neededItems * sizeof(T));
    }

    // The bytes of address space that the region maps now: all of its
    // reservation (with its padding), but under an address-space limit.
    size_t getMappedBytes() const noexcept { return m_mappedBytes.load(std::memory_order_acquire); }

    // Null while uninitialised.
    T* getData() noexcept { return m_data; }

    const T* getData() const noexcept { return m_data; }

    T& operator[](size_t index) noexcept { return m_data[index]; }

    const T& operator[](size_t index) const noexcept { return m_data[index]; }

    size_t getBegin() const noexcept { return m_begin.load(std::memory_order_acquire); }

    size_t getEnd() const noexcept { return m_end.load(std::memory_order_acquire); }

    size_t getMaximumNumberOfItems() const noexcept { return m_maximumNumberOfItems; }

    MemoryManager& getMemoryManager() const noexcept { return *m_memoryManager; }

private:

    // The slow part of doEnsureEndAtLeast in a range set aside: maps more
    // after the mapping, so that it holds items up to targetEnd or, where
    // the address space does not allow that, at least up to newEnd; lowers
    // targetEnd to what is mapped. Returns false, changing nothing, and
    // records the thread's reservation failure when even newEnd does not
    // fit.
    [[nodiscard]] bool growMapping(size_t newEnd, size_t& targetEnd) noexcept;

    // The part of [fromByte, toByte) of the data that lies on whole huge
    // pages is advised for them.
    void adviseHugePagesBetween(size_t fromByte, size_t toByte) noexcept;

    T* m_data;                              // set by initialize/deinitialize only
    std::atomic<size_t> m_begin;            // grows by compare-and-swap
    std::atomic<size_t> m_end;              // grows by compare-and-swap
    size_t m_maximumNumberOfItems;          // set by initialize/deinitialize only
    std::atomic<size_t> m_hugePagesFrom;    // lowest offset advised in the current reservation, or SIZE_MAX
    size_t m_paddingBytes;                  // of the mapping, before m_data; set by initialize only
    std::atomic<size_t> m_mappedBytes;      // of the whole mapping; grows under the growth lock (lockRegionGrowth), shrinks in shrinkEndTo
    size_t m_rangeBytes;                    // of the range set aside from m_data, 0 for a mapping that the system placed; set by initialize only
    MemoryManager* const m_memoryManager;   // immutable after construction
    bool m_reserveSwap;                     // set by initialize only
    bool m_reservationCut;                  // the limit granted fewer items than asked for; set by initialize only
    const uint8_t m_pageShift;              // log2 of the commit step in bytes; immutable

};

// ------------------------------------------------------------------------
// Out-of-line parts.

inline uint8_t getVMPageSizeLog2() noexcept {
    uint8_t shift = 0;
    for (size_t size = getVMPageSize(); size > 1; size >>= 1)
        ++shift;
    return shift;
}

template<typename T>
MemoryRegion<T>::MemoryRegion(MemoryManager& memoryManager, uint8_t pagesPerCommitStepLog2) noexcept :
    m_data(nullptr),
    m_begin(0),
    m_end(0),
    m_maximumNumberOfItems(0),
    m_hugePagesFrom(SIZE_MAX),
    m_paddingBytes(0),
    m_mappedBytes(0),
    m_rangeBytes(0),
    m_memoryManager(&memoryManager),
    m_reserveSwap(false),
    m_reservationCut(false),
    m_pageShift(static_cast<uint8_t>(getVMPageSizeLog2() + pagesPerCommitStepLog2))
{
}

template<typename T>
bool MemoryRegion<T>::initialize(size_t maximumNumberOfItems, bool reserveSwap) {
    deinitialize();
    // The bound keeps the byte size and the rounding of the end within 64 bits.
    if (maximumNumberOfItems == 0 || maximumNumberOfItems > (SIZE_MAX >> 1) / sizeof(T))
        return false;
    const size_t requestedBytes = maximumNumberOfItems * sizeof(T);
    const bool ofStore = m_memoryManager->holdsStoreArrays();
    const AddressSpaceState addressSpace = getAddressSpaceState();
    m_reserveSwap = reserveSwap;
    if (addressSpace.m_limit != UNLIMITED_MEMORY && requestedBytes > INITIAL_MAPPING_BYTES) {
        // The range is as large as the region may grow under the limit:
        // what it leaves, and what the other regions hold and may give back.
        const size_t limitBytes = static_cast<size_t>(std::min<uint64_t>(getLargestRegionGrowth(addressSpace), SIZE_MAX >> 2));
        const size_t rangeBytes = (std::min(requestedBytes, limitBytes) + ADDRESS_RANGE_GRANULE - 1) & ~(ADDRESS_RANGE_GRANULE - 1);
        void* const start = takeAddressRange(rangeBytes);
        if (start != nullptr) {
            int errorNumber = 0;
            if (mapAtAddress(start, INITIAL_MAPPING_BYTES, reserveSwap, errorNumber)) {
                noteRegionAddressSpace(static_cast<int64_t>(INITIAL_MAPPING_BYTES), ofStore);
                clearReservationFailure();
                m_data = static_cast<T*>(start);
                m_paddingBytes = 0;
                m_mappedBytes.store(INITIAL_MAPPING_BYTES, std::memory_order_relaxed);
                m_rangeBytes = rangeBytes;
                m_hugePagesFrom.store(SIZE_MAX, std::memory_order_relaxed);
                m_begin.store(0, std::memory_order_relaxed);
                m_end.store(0, std::memory_order_relaxed);
                m_maximumNumberOfItems = maximumNumberOfItems;
                m_reservationCut = false;
                return true;
            }
            giveAddressRangeBack(start, rangeBytes);
            if (errorNumber != EEXIST) {
                recordReservationFailure(INITIAL_MAPPING_BYTES, errorNumber);
                return false;
            }
            // Something of the process lies in the range: the system places
            // the mapping instead.
        }
    }
    // Where the region maps all it asks for at once but no range could be
    // set aside for it, the limit gets a share of what it leaves.
    const size_t grantedBytes = (addressSpace.m_limit == UNLIMITED_MEMORY || requestedBytes <= INITIAL_MAPPING_BYTES ? requestedBytes : capReservation(requestedBytes));
    const size_t grantedItems = grantedBytes / sizeof(T);
    if (grantedItems == 0) {
        recordReservationFailure(requestedBytes, 0);
        return false;
    }
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserveSwap ? 0 : MAP_NORESERVE);
    // A reservation that the limit cut holds its padding for huge pages
    // within what it was granted, and only where that leaves most of it.
    const bool cut = grantedItems < maximumNumberOfItems;
    const size_t unpaddedBytes = grantedItems * sizeof(T);
    const bool padForHugePages = cut ? unpaddedBytes >= 4 * HUGE_PAGE_SIZE : unpaddedBytes >= HUGE_PAGE_SIZE;
    size_t bytes = (cut && padForHugePages ? (grantedBytes - HUGE_PAGE_SIZE) / sizeof(T) * sizeof(T) : unpaddedBytes);
    void* mapping = MAP_FAILED;
    size_t mappedBytes = 0;
    if (padForHugePages) {
        // A reservation that starts at a huge-page boundary can be backed by
        // huge pages from its first byte: one huge page more is mapped, of
        // which what lies before the boundary and after the end stays
        // reserved and untouched until the whole mapping goes.
        void* const padded = ::mmap(nullptr, bytes + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (padded != MAP_FAILED) {
            const uintptr_t paddedStart = reinterpret_cast<uintptr_t>(padded);
            const uintptr_t start = (paddedStart + HUGE_PAGE_SIZE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1);
            mapping = reinterpret_cast<void*>(start);
            m_paddingBytes = static_cast<size_t>(start - paddedStart);
            mappedBytes = bytes + HUGE_PAGE_SIZE;
        }
    }
    if (mapping == MAP_FAILED) {
        // Without padding the whole grant holds items.
        bytes = unpaddedBytes;
        mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
        m_paddingBytes = 0;
        mappedBytes = bytes;
    }
    if (mapping == MAP_FAILED) {
        recordReservationFailure(bytes, errno);
        return false;
    }
    noteRegionAddressSpace(static_cast<int64_t>(mappedBytes), ofStore);
    clearReservationFailure();
    m_data = static_cast<T*>(mapping);
    m_mappedBytes.store(mappedBytes, std::memory_order_relaxed);
    m_rangeBytes = 0;
    m_hugePagesFrom.store(SIZE_MAX, std::memory_order_relaxed);
    m_begin.store(0, std::memory_order_relaxed);
    m_end.store(0, std::memory_order_relaxed);
    m_maximumNumberOfItems = bytes / sizeof(T);
    m_reservationCut = cut;
    return true;
}

template<typename T>
void MemoryRegion<T>::deinitialize() noexcept {
    if (m_data == nullptr)
        return;
    const size_t begin = m_begin.load(std::memory_order_relaxed);
    const size_t end = m_end.load(std::memory_order_relaxed);
    const size_t pageSize = getVMPageSize();
    const size_t mappedBytes = m_mappedBytes.load(std::memory_order_relaxed);
    // The pages wholly below begin are already unmapped (and counted); the
    // padding before the data and after its end goes with the rest.
    const size_t firstByte = (begin * sizeof(T)) & ~(pageSize - 1);
    const size_t lastByte = mappedBytes - m_paddingBytes;
    uint8_t* const mappingStart = reinterpret_cast<uint8_t*>(m_data) - m_paddingBytes;
    if (firstByte == 0)
        ::munmap(mappingStart, mappedBytes);
    else {
        if (m_paddingBytes != 0)
            ::munmap(mappingStart, m_paddingBytes);
        if (firstByte < lastByte)
            ::munmap(reinterpret_cast<uint8_t*>(m_data) + firstByte, lastByte - firstByte);
    }
    noteRegionAddressSpace(-static_cast<int64_t>(mappedBytes - std::min(firstByte, lastByte)), m_memoryManager->holdsStoreArrays());
    if (m_rangeBytes != 0)
        giveAddressRangeBack(m_data, m_rangeBytes);
    m_memoryManager->release((end - begin) * sizeof(T));
    m_data = nullptr;
    m_begin.store(0, std::memory_order_relaxed);
    m_end.store(0, std::memory_order_relaxed);
    m_mappedBytes.store(0, std::memory_order_relaxed);
    m_rangeBytes = 0;
    m_maximumNumberOfItems = 0;
    m_hugePagesFrom.store(SIZE_MAX, std::memory_order_relaxed);
    m_reservationCut = false;
}

template<typename T>
void MemoryRegion<T>::adviseHugePagesBetween(size_t fromByte, size_t toByte) noexcept {
    const uintptr_t first = (reinterpret_cast<uintptr_t>(m_data) + fromByte + HUGE_PAGE_SIZE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(m_data) + toByte;
    // Advice only: a system without huge pages refuses it, and nothing else
    // depends on it.
    if (first < last)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

template<typename T>
bool MemoryRegion<T>::growMapping(size_t newEnd, size_t& targetEnd) noexcept {
    const size_t pageMask = getVMPageSize() - 1;
    const size_t neededBytes = (newEnd * sizeof(T) + pageMask) & ~pageMask;
    size_t wantedBytes = std::min((targetEnd * sizeof(T) + pageMask) & ~pageMask, m_rangeBytes);
    lockRegionGrowth();
    const size_t mappedBytes = m_mappedBytes.load(std::memory_order_relaxed);
    if (mappedBytes >= neededBytes) {
        // Another thread mapped enough meanwhile.
        unlockRegionGrowth();
        targetEnd = std::min(targetEnd, mappedBytes / sizeof(T));
        return true;
    }
    // Past the range lies more than the limit allowed when the region was
    // made: the limit refuses it.
    if (neededBytes > m_rangeBytes) {
        unlockRegionGrowth();
        recordGrowthFailure(mappedBytes, neededBytes - mappedBytes, 0);
        return false;
    }
    // A step of an eighth of the mapping at least, so that a region that
    // fills maps anew some twenty times per tenfold growth; large steps in
    // whole huge pages, so that the system may back them by huge pages.
    size_t stepEnd = std::max(wantedBytes, mappedBytes + mappedBytes / 8);
    if (stepEnd >= 4 * HUGE_PAGE_SIZE)
        stepEnd = (stepEnd + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    else
        stepEnd = (stepEnd + pageMask) & ~pageMask;
    stepEnd = std::min(stepEnd, m_rangeBytes);
    // The headroom stays free for the heap and the threads: the step shrinks
    // to what the end needs first.
    const AddressSpaceState addressSpace = getAddressSpaceState();
    const uint64_t leftBytes = addressSpace.getLeftBytes();
    if (leftBytes != UNLIMITED_MEMORY) {
        // A store's data (a manager that keeps bytes free) leaves twice as
        // much, so that a store that its data filled can still materialise,
        // answer and delete, as it can when its budget is full.
        const uint64_t headroom = getRegionGrowthHeadroom(addressSpace.m_limit) * (m_memoryManager->getKeptBytes() != 0 ? 2 : 1);
        if (stepEnd - mappedBytes + headroom > leftBytes)
            stepEnd = std::max(neededBytes, std::min(wantedBytes, stepEnd));
        if (stepEnd - mappedBytes + headroom > leftBytes)
            stepEnd = neededBytes;
        if (neededBytes - mappedBytes + headroom > leftBytes) {
            unlockRegionGrowth();
            recordGrowthFailure(mappedBytes, neededBytes - mappedBytes, 0);
            return false;
        }
    }
    uint8_t* const mappingEnd = reinterpret_cast<uint8_t*>(m_data) + mappedBytes;
    int errorNumber = 0;
    bool mapped = mapAtAddress(mappingEnd, stepEnd - mappedBytes, m_reserveSwap, errorNumber);
    if (!mapped && errorNumber == ENOMEM && stepEnd > neededBytes) {
        stepEnd = neededBytes;
        mapped = mapAtAddress(mappingEnd, stepEnd - mappedBytes, m_reserveSwap, errorNumber);
    }
    if (!mapped) {
        unlockRegionGrowth();
        recordGrowthFailure(mappedBytes, stepEnd - mappedBytes, errorNumber);
        return false;
    }
    // The new part gets the advice that the region has.
    const size_t hugePagesFrom = m_hugePagesFrom.load(std::memory_order_relaxed);
    if (hugePagesFrom != SIZE_MAX)
        adviseHugePagesBetween(std::max(hugePagesFrom, mappedBytes), stepEnd);
    noteRegionAddressSpace(static_cast<int64_t>(stepEnd - mappedBytes), m_memoryManager->holdsStoreArrays());
    m_mappedBytes.store(stepEnd, std::memory_order_release);
    unlockRegionGrowth();
    clearReservationFailure();
    targetEnd = std::min(targetEnd, stepEnd / sizeof(T));
    return true;
}

template<typename T>
void MemoryRegion<T>::adviseHugePages(size_t fromByte) noexcept {
    size_t advisedFrom = m_hugePagesFrom.load(std::memory_order_relaxed);
    do {
        if (m_data == nullptr || fromByte >= advisedFrom)
            return;
    } while (!m_hugePagesFrom.compare_exchange_weak(advisedFrom, fromByte, std::memory_order_relaxed));
    if (m_rangeBytes == 0) {
        adviseHugePagesBetween(fromByte, m_maximumNumberOfItems * sizeof(T));
        return;
    }
    // What is mapped now; what a growth maps later it advises itself.
    lockRegionGrowth();
    adviseHugePagesBetween(fromByte, m_mappedBytes.load(std::memory_order_relaxed));
    unlockRegionGrowth();
}

template<typename T>
[[gnu::noinline]] bool MemoryRegion<T>::doEnsureEndAtLeast(size_t observedEnd, size_t newEnd) noexcept {
    if (newEnd > m_maximumNumberOfItems) {
        // Past a reservation that the address-space limit cut, the address
        // space is what ran out; past one of the size asked for, the owner's
        // own bound.
        if (m_reservationCut)
            recordReservationFull(m_maximumNumberOfItems * sizeof(T), newEnd * sizeof(T));
        return false;
    }
    // A caller's view of the end may be stale; starting from the latest end
    // avoids charging (and so refusing) more than the growth really needs.
    size_t expectedEnd = m_end.load(std::memory_order_acquire);
    if (expectedEnd < observedEnd)
        expectedEnd = observedEnd;
    if (expectedEnd >= newEnd)
        return true;
    const size_t stepMask = (static_cast<size_t>(1) << m_pageShift) - 1;
    size_t targetEnd = (((newEnd * sizeof(T)) + stepMask) & ~stepMask) / sizeof(T);
    if (targetEnd > m_maximumNumberOfItems)
        targetEnd = m_maximumNumberOfItems;
    if (m_rangeBytes != 0 && targetEnd * sizeof(T) > m_mappedBytes.load(std::memory_order_acquire) && !growMapping(newEnd, targetEnd))
        return false;
    const size_t startEnd = expectedEnd;
    const uint64_t charge = static_cast<uint64_t>(targetEnd - startEnd) * sizeof(T);
    if (!m_memoryManager->tryCharge(charge)) {
        // The budget, not the address space, is what refused.
        clearReservationFailure();
        return false;
    }
    while (!m_end.compare_exchange_weak(expectedEnd, targetEnd, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (expectedEnd >= targetEnd) {
            // Another thread grew the region far enough and paid for it.
            m_memoryManager->release(charge);
            return true;
        }
    }
    // Another thread had already paid for [startEnd, expectedEnd).
    if (expectedEnd > startEnd)
        m_memoryManager->release(static_cast<uint64_t>(expectedEnd - startEnd) * sizeof(T));
    if (targetEnd * sizeof(T) > HUGE_PAGE_THRESHOLD)
        adviseHugePages(HUGE_PAGE_THRESHOLD);
    return true;
}

template<typename T>
[[gnu::noinline]] void MemoryRegion<T>::doEnsureBeginAtLeast(size_t observedBegin, size_t newBegin) noexcept {
    assert(newBegin <= m_end.load(std::memory_order_relaxed));
    size_t expectedBegin = observedBegin;
    if (expectedBegin >= newBegin)
        return;
    while (!m_begin.compare_exchange_weak(expectedBegin, newBegin, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (expectedBegin >= newBegin)
            return;
    }
    m_memoryManager->release(static_cast<uint64_t>(newBegin - expectedBegin) * sizeof(T));
    const size_t pageSize = getVMPageSize();
    const size_t fromByte = (expectedBegin * sizeof(T)) & ~(pageSize - 1);
    const size_t toByte = (newBegin * sizeof(T)) & ~(pageSize - 1);
    if (fromByte < toByte) {
        ::munmap(reinterpret_cast<uint8_t*>(m_data) + fromByte, toByte - fromByte);
        noteRegionAddressSpace(-static_cast<int64_t>(toByte - fromByte), m_memoryManager->holdsStoreArrays());
    }
}

template<typename T>
void MemoryRegion<T>::shrinkEndTo(size_t newEnd) noexcept {
    const size_t end = m_end.load(std::memory_order_relaxed);
    if (newEnd >= end)
        return;
    assert(newEnd >= m_begin.load(std::memory_order_relaxed));
    const size_t stepMask = (static_cast<size_t>(1) << m_pageShift) - 1;
    size_t targetEnd = (((newEnd * sizeof(T)) + stepMask) & ~stepMask) / sizeof(T);
    if (targetEnd > end)
        targetEnd = end;
    // Items beyond the end read as zeros when they are committed again:
    // what stays mapped is zeroed, whole pages go back to the system.
    const uintptr_t pageMask = static_cast<uintptr_t>(getVMPageSize()) - 1;
    uint8_t* const zeroFrom = reinterpret_cast<uint8_t*>(m_data + newEnd);
    uint8_t* const endByte = reinterpret_cast<uint8_t*>(m_data + end);
    const size_t mappedBytes = m_mappedBytes.load(std::memory_order_relaxed);
    uint8_t* const mappingEnd = reinterpret_cast<uint8_t*>(m_data) - m_paddingBytes + mappedBytes;
    uint8_t* pagesFrom = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_data + targetEnd) + pageMask) & ~pageMask);
    if (pagesFrom > endByte)
        pagesFrom = endByte;
    std::memset(zeroFrom, 0, static_cast<size_t>(pagesFrom - zeroFrom));
    uint8_t* pagesTo = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(endByte) + pageMask) & ~pageMask);
    if (pagesTo > mappingEnd)
        pagesTo = mappingEnd;
    if (m_rangeBytes != 0) {
        // Under the limit the pages go back as address space too.
        uint8_t* const unmapFrom = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_data + targetEnd) + pageMask) & ~pageMask);
        if (unmapFrom < mappingEnd) {
            ::munmap(unmapFrom, static_cast<size_t>(mappingEnd - unmapFrom));
            noteRegionAddressSpace(-static_cast<int64_t>(mappingEnd - unmapFrom), m_memoryManager->holdsStoreArrays());
            m_mappedBytes.store(static_cast<size_t>(unmapFrom - reinterpret_cast<uint8_t*>(m_data)), std::memory_order_release);
        }
    }
    else if (pagesFrom < pagesTo)
        (void)::madvise(pagesFrom, static_cast<size_t>(pagesTo - pagesFrom), MADV_DONTNEED);
    m_end.store(targetEnd, std::memory_order_release);
    m_memoryManager->release(static_cast<uint64_t>(end - targetEnd) * sizeof(T));
}

// The item types of the system are instantiated once, in MemoryRegion.cpp.
extern template class MemoryRegion<uint8_t>;
extern template class MemoryRegion<uint16_t>;
extern template class MemoryRegion<uint32_t>;
extern template class MemoryRegion<uint64_t>;

#endif // ZARVO_UTIL_MEMORYREGION_H
