#ifndef ZARVO_UTIL_ADDRESSRANGES_H
#define ZARVO_UTIL_ADDRESSRANGES_H

// The ranges of address space in which the memory regions grow under an
// address-space limit (ulimit -v, ulimit -d; util/MemoryRegion.h).
//
// Such a limit counts what is mapped, not where: a region maps only what it
// holds and maps more, right after it, as it grows, so that its items never
// move, readers on other threads go on reading while it grows, and the
// limit's room goes to the arrays that fill, not to reservations sized for
// growth they may never see. For that, the addresses after a region must be
// free when it grows. The system places the mappings that it chooses
// itself (libraries, thread stacks, the heap's) from one end of the largest
// free stretches, packed one against the next; so the ranges are taken from
// the middle half of the largest stretch that is free when the first is
// asked for, where the system's own mappings would come only after it has
// placed terabytes elsewhere. Each region takes a range as large as it may
// grow (at most the limit) and maps from its start; nothing is mapped in
// the rest, which costs nothing under the limit.
//
// A mapping that another part of the process places at an address of its
// own choosing could still land in a range; growth there is refused
// (MAP_FIXED_NOREPLACE) and never replaces it.
//
// Threading: any thread; the ranges are guarded by one mutex, and nothing
// here allocates.

#include <cstddef>
#include <cstdint>

// The alignment and granule of the ranges: a region that starts at such a
// boundary can be backed by huge pages from its first byte.
constexpr size_t ADDRESS_RANGE_GRANULE = static_cast<size_t>(2) << 20;

// A free range of at least bytes (rounded up to the granule) for one region,
// or null when there is none (no stretch large enough was found, or the
// ranges are used up); the caller then lets the system place its mapping.
void* takeAddressRange(size_t bytes) noexcept;

// Gives a range back; bytes as it was taken. Requires: nothing is mapped in
// it any more.
void giveAddressRangeBack(void* start, size_t bytes) noexcept;

// Maps bytes (a multiple of the page size) of private anonymous memory at
// the address, which must be free: never over another mapping. Returns
// true, or false with the system's error number (ENOMEM where the limit or
// the system refuses, EEXIST where something is mapped there already).
// Without reserveSwap, no swap is reserved for the pages.
[[nodiscard]] bool mapAtAddress(void* address, size_t bytes, bool reserveSwap, int& errorNumber) noexcept;

// The lock that the regions hold while their mappings grow or shrink, so
// that two threads that grow one region map its next range once.
void lockRegionGrowth() noexcept;

void unlockRegionGrowth() noexcept;

#endif // ZARVO_UTIL_ADDRESSRANGES_H
