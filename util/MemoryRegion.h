#ifndef ZARVO_UTIL_MEMORYREGION_H
#define ZARVO_UTIL_MEMORYREGION_H

// MemoryRegion<T>: an array of T that reserves the address space of its
// largest size once and then only moves two marks, end (items up to it may
// be used) and begin (items below it have been given back). Items never
// move, so a pointer into a region stays valid for the region's life, but
// for an owner that asks the reservation to grow (growReservation) and
// addresses its items by index. Items never written read as zero bytes.
//
// Under an address-space limit the reservation may be cut to a share of
// what the limit leaves (its manager's rule, MemoryManager.h); growth past a
// cut reservation fails as growth past the budget does, and leaves the
// thread's reservation failure (MemoryLimits.h) saying that the address
// space ran out, which "Memory exhausted." takes as a cause.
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
// swap on the marks). initialize, deinitialize, growReservation, saving and
// loading must not run concurrently with any other use. Readers must not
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
    // end are 0 and nothing is charged. Under an address-space limit the
    // reservation may hold fewer items (capReservation, MemoryLimits.h):
    // getMaximumNumberOfItems tells. Returns false, leaving the region
    // uninitialised, when the request is 0 items, does not fit the address
    // space, or cannot be mapped (getReservationFailure then says why). With
    // reserveSwap the mapping is committed by the system at once (used only
    // for memory that must never fault in lazily); otherwise swap is not
    // reserved.
    [[nodiscard]] bool initialize(size_t maximumNumberOfItems, bool reserveSwap = false) { return reserve(maximumNumberOfItems, reserveSwap, true); }

    // As initialize, for a region that its owner sizes for what it keeps
    // and lets grow (growReservation): its address space is no part of its
    // manager's share of the address space (MemoryManager.h).
    [[nodiscard]] bool initializeOutsideShare(size_t maximumNumberOfItems) { return reserve(maximumNumberOfItems, false, false); }

    // Unmaps what is left of the reservation and gives (end - begin) items'
    // bytes back to the budget. Nothing when uninitialised.
    void deinitialize() noexcept;

    // For an owner that addresses its items by index, never by pointer:
    // lets the reservation hold maximumNumberOfItems (more than now),
    // keeping the items, which may move to another address (pointers into
    // the region are stale afterwards). Under an address-space limit the
    // growth may take at most what a new reservation may (capReservation).
    // Requires: begin is 0. Returns false, changing nothing, when the limit
    // or the system refuses the address space (the thread's reservation
    // failure then says so) or the region cannot move (uninitialised, or
    // mapped with padding for huge pages).
    [[nodiscard]] bool growReservation(size_t maximumNumberOfItems) noexcept;

    // Returns true iff end >= newEnd afterwards; false when newEnd exceeds
    // the reservation or the budget, leaving region and budget unchanged.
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
    // between newEnd and the new end are zeroed. Nothing when newEnd is not
    // below the end. Requires: no other thread uses the region, and newEnd
    // is not below begin.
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
            recordReservationFull(m_maximumNumberOfItems * sizeof(T), neededItems > SIZE_MAX / sizeof(T) ? SIZE_MAX : neededItems * sizeof(T), m_reservationInShare);
    }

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

    // The body of initialize: fromShare asks the manager's share.
    [[nodiscard]] bool reserve(size_t maximumNumberOfItems, bool reserveSwap, bool fromShare);

    T* m_data;                              // set by initialize/deinitialize only
    std::atomic<size_t> m_begin;            // grows by compare-and-swap
    std::atomic<size_t> m_end;              // grows by compare-and-swap
    size_t m_maximumNumberOfItems;          // set by initialize/deinitialize only
    std::atomic<size_t> m_hugePagesFrom;    // lowest offset advised in the current reservation, or SIZE_MAX
    size_t m_paddingBytes;                  // of the mapping, before m_data; set by initialize only
    size_t m_mappedBytes;                   // of the whole mapping; set by initialize and growReservation only
    MemoryManager* const m_memoryManager;   // immutable after construction
    bool m_reservationInShare;              // granted by the manager's share; set by initialize only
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
    m_memoryManager(&memoryManager),
    m_reservationInShare(false),
    m_reservationCut(false),
    m_pageShift(static_cast<uint8_t>(getVMPageSizeLog2() + pagesPerCommitStepLog2))
{
}

template<typename T>
bool MemoryRegion<T>::reserve(size_t maximumNumberOfItems, bool reserveSwap, bool fromShare) {
    deinitialize();
    // The bound keeps the byte size and the rounding of the end within 64 bits.
    if (maximumNumberOfItems == 0 || maximumNumberOfItems > (SIZE_MAX >> 1) / sizeof(T))
        return false;
    // Under an address-space limit the region holds fewer items than asked
    // for, and growth beyond them fails like growth beyond the budget.
    const size_t requestedBytes = maximumNumberOfItems * sizeof(T);
    bool inShare = false;
    const size_t grantedBytes = m_memoryManager->grantAddressSpace(requestedBytes, fromShare, inShare);
    const size_t grantedItems = grantedBytes / sizeof(T);
    if (grantedItems == 0) {
        if (grantedBytes != 0)
            m_memoryManager->returnAddressSpace(grantedBytes, inShare);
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
            m_mappedBytes = bytes + HUGE_PAGE_SIZE;
        }
    }
    if (mapping == MAP_FAILED) {
        // Without padding the whole grant holds items.
        bytes = unpaddedBytes;
        mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
        m_paddingBytes = 0;
        m_mappedBytes = bytes;
    }
    if (mapping == MAP_FAILED) {
        recordReservationFailure(bytes, errno);
        m_memoryManager->returnAddressSpace(grantedBytes, inShare);
        return false;
    }
    // What the mapping holds beyond or short of the grant counts as well.
    if (m_mappedBytes > grantedBytes)
        m_memoryManager->addAddressSpace(m_mappedBytes - grantedBytes, inShare);
    else if (m_mappedBytes < grantedBytes)
        m_memoryManager->returnAddressSpace(grantedBytes - m_mappedBytes, inShare);
    clearReservationFailure();
    m_data = static_cast<T*>(mapping);
    m_hugePagesFrom.store(SIZE_MAX, std::memory_order_relaxed);
    m_begin.store(0, std::memory_order_relaxed);
    m_end.store(0, std::memory_order_relaxed);
    m_maximumNumberOfItems = bytes / sizeof(T);
    m_reservationInShare = inShare;
    m_reservationCut = cut;
    return true;
}

template<typename T>
bool MemoryRegion<T>::growReservation(size_t maximumNumberOfItems) noexcept {
    if (m_data == nullptr || maximumNumberOfItems <= m_maximumNumberOfItems || maximumNumberOfItems > (SIZE_MAX >> 1) / sizeof(T))
        return false;
    // A padded mapping has a tail that is not the region's, and items
    // below begin are unmapped: neither can be moved as one piece.
    if (m_paddingBytes != 0 || m_mappedBytes != m_maximumNumberOfItems * sizeof(T) || m_begin.load(std::memory_order_relaxed) != 0)
        return false;
    const size_t bytes = maximumNumberOfItems * sizeof(T);
    // Each growth takes at most the share of what the limit leaves that a
    // new reservation may take (capReservation), so that a region that
    // fills does not take the room of the heap and of the other regions.
    if (capReservation(bytes - m_mappedBytes) < bytes - m_mappedBytes) {
        recordReservationFailure(bytes - m_mappedBytes, 0);
        return false;
    }
    // Advice for a part of the mapping splits it in two for the system,
    // which moves one piece only: the advice is extended to all of it.
    if (m_hugePagesFrom.load(std::memory_order_relaxed) != SIZE_MAX) {
        (void)::madvise(m_data, m_mappedBytes, MADV_HUGEPAGE);
        m_hugePagesFrom.store(0, std::memory_order_relaxed);
    }
    // The system extends the mapping in place where it can, else moves its
    // pages to a larger range without copying them.
    void* const mapping = ::mremap(m_data, m_mappedBytes, bytes, MREMAP_MAYMOVE);
    if (mapping == MAP_FAILED) {
        recordReservationFailure(bytes - m_mappedBytes, errno);
        return false;
    }
    m_memoryManager->addAddressSpace(bytes - m_mappedBytes, m_reservationInShare);
    m_data = static_cast<T*>(mapping);
    m_mappedBytes = bytes;
    m_maximumNumberOfItems = maximumNumberOfItems;
    return true;
}

template<typename T>
void MemoryRegion<T>::deinitialize() noexcept {
    if (m_data == nullptr)
        return;
    const size_t begin = m_begin.load(std::memory_order_relaxed);
    const size_t end = m_end.load(std::memory_order_relaxed);
    const size_t pageSize = getVMPageSize();
    // The pages wholly below begin are already unmapped; the padding
    // before the data and after its end goes with the rest.
    const size_t firstByte = (begin * sizeof(T)) & ~(pageSize - 1);
    const size_t lastByte = m_mappedBytes - m_paddingBytes;
    uint8_t* const mappingStart = reinterpret_cast<uint8_t*>(m_data) - m_paddingBytes;
    if (firstByte == 0)
        ::munmap(mappingStart, m_mappedBytes);
    else {
        if (m_paddingBytes != 0)
            ::munmap(mappingStart, m_paddingBytes);
        if (firstByte < lastByte)
            ::munmap(reinterpret_cast<uint8_t*>(m_data) + firstByte, lastByte - firstByte);
    }
    // The pages below begin were given back as they went.
    m_memoryManager->returnAddressSpace(m_mappedBytes - std::min(firstByte, lastByte), m_reservationInShare);
    m_memoryManager->release((end - begin) * sizeof(T));
    m_data = nullptr;
    m_begin.store(0, std::memory_order_relaxed);
    m_end.store(0, std::memory_order_relaxed);
    m_maximumNumberOfItems = 0;
    m_hugePagesFrom.store(SIZE_MAX, std::memory_order_relaxed);
    m_reservationInShare = false;
    m_reservationCut = false;
}

template<typename T>
void MemoryRegion<T>::adviseHugePages(size_t fromByte) noexcept {
    size_t advisedFrom = m_hugePagesFrom.load(std::memory_order_relaxed);
    do {
        if (m_data == nullptr || fromByte >= advisedFrom)
            return;
    } while (!m_hugePagesFrom.compare_exchange_weak(advisedFrom, fromByte, std::memory_order_relaxed));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(m_data) + fromByte + HUGE_PAGE_SIZE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(m_data) + m_maximumNumberOfItems * sizeof(T);
    // Advice only: a system without huge pages refuses it, and nothing else
    // depends on it.
    if (first < last)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

template<typename T>
[[gnu::noinline]] bool MemoryRegion<T>::doEnsureEndAtLeast(size_t observedEnd, size_t newEnd) noexcept {
    if (newEnd > m_maximumNumberOfItems) {
        // Past a reservation that the address-space limit cut, the address
        // space is what ran out; past one of the size asked for, the owner's
        // own bound.
        if (m_reservationCut)
            recordReservationFull(m_maximumNumberOfItems * sizeof(T), newEnd * sizeof(T), m_reservationInShare);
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
        m_memoryManager->returnAddressSpace(toByte - fromByte, m_reservationInShare);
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
    uint8_t* const mappingEnd = reinterpret_cast<uint8_t*>(m_data) - m_paddingBytes + m_mappedBytes;
    uint8_t* pagesFrom = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_data + targetEnd) + pageMask) & ~pageMask);
    if (pagesFrom > endByte)
        pagesFrom = endByte;
    std::memset(zeroFrom, 0, static_cast<size_t>(pagesFrom - zeroFrom));
    uint8_t* pagesTo = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(endByte) + pageMask) & ~pageMask);
    if (pagesTo > mappingEnd)
        pagesTo = mappingEnd;
    if (pagesFrom < pagesTo)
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
