#ifndef ZARVO_UTIL_MEMORYLIMITS_H
#define ZARVO_UTIL_MEMORYLIMITS_H

// The limits that the process actually has, which the memory budgets and the
// address-space reservations of the memory regions follow:
//
// - Memory: physical memory, or less when the process runs in a memory
//   cgroup (a container): version 2's memory.max or version 1's
//   memory.limit_in_bytes, the least along the path to the hierarchy's root.
//   Beyond it the kernel ends the process without a word, so the budgets
//   stay below it and running out of budget is a "Memory exhausted." error.
// - Address space: RLIMIT_AS and RLIMIT_DATA (ulimit -v, ulimit -d), which
//   count every reservation, touched or not. Unlimited by default; when set,
//   a region reserves at most a share of what is left (capReservation), so
//   the regions of a store fit inside the limit and leave room for the heap.
//
// Threading: every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/RDFStoreException.h"

// No limit.
constexpr uint64_t UNLIMITED_MEMORY = UINT64_MAX;

// The memory the process may use: physical memory or, when less, the memory
// cgroup's limit (physical memory when the cgroup files cannot be read).
uint64_t getMemoryLimit() noexcept;

// The limit of the memory cgroup that the text of /proc/self/cgroup names,
// with the hierarchies mounted under cgroupRoot (normally /sys/fs/cgroup);
// UNLIMITED_MEMORY when there is none.
uint64_t getCgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot);

// The address space the process may reserve: the lesser of RLIMIT_AS and
// RLIMIT_DATA; UNLIMITED_MEMORY when neither is set.
uint64_t getAddressSpaceLimit() noexcept;

// What the process holds now: all of its address space, and its private
// writable part, which RLIMIT_DATA counts. Zeros when unknown.
void getAddressSpaceUse(uint64_t& addressSpace, uint64_t& privateWritable) noexcept;

// What the address-space limit leaves the process now (0 when it holds it
// all); UNLIMITED_MEMORY when there is no limit.
uint64_t getAddressSpaceLeft() noexcept;

// A region asks for requestedBytes of address space: under an address-space
// limit it gets at most 1/RESERVATION_SHARE_DIVISOR of what the limit leaves
// (whole pages; possibly 0); without one, what it asks for.
size_t capReservation(size_t requestedBytes) noexcept;

// The rule of capReservation, given the limit and the use.
size_t capReservation(size_t requestedBytes, uint64_t limit, uint64_t used, size_t pageSize) noexcept;

constexpr uint64_t RESERVATION_SHARE_DIVISOR = 16;

// The C library's allocator gives a thread that allocates an arena of its
// own, while there are fewer than ALLOCATOR_ARENAS_PER_PROCESSOR per
// processor, and reserves ALLOCATOR_ARENA_BYTES of address space for it.
// Under RLIMIT_AS the arena is always made where twice that is left, and
// where only once that is left it is made when the system happens to place
// the reservation on a boundary of its size: one thread in some thirty then
// takes the room that the regions, the import proxies and the pipes' blocks
// were sized for, and an import that fits the limit in every other run
// fails. So under RLIMIT_AS the arenas (the main one among them) may
// together take at most 1/ALLOCATOR_ARENA_SHARE_DIVISOR of the limit, and
// there is always one; the threads beyond share them.
constexpr uint64_t ALLOCATOR_ARENA_BYTES = uint64_t(64) << 20;
constexpr uint64_t ALLOCATOR_ARENAS_PER_PROCESSOR = 8;
constexpr uint64_t ALLOCATOR_ARENA_SHARE_DIVISOR = 8;

// The most arenas by the rule above under the limit, given the number of
// processors; 0 when the allocator's own rule allows no more (no limit,
// or one large enough).
uint64_t getAllocatorArenaLimit(uint64_t addressSpaceLimit, uint64_t numberOfProcessors) noexcept;

// Keeps the allocator to getAllocatorArenaLimit under the RLIMIT_AS that
// the process has now; nothing without one. The allocator fixes its limit
// for good once it has more than eight arenas, so a program calls this
// first, before it starts threads.
void limitAllocatorArenas() noexcept;

// The address space that the allocator may reserve for a new thread's
// arena: none once limitAllocatorArenas has kept the arenas to their share
// under an RLIMIT_AS no higher than the present one (they are counted
// together then, not per thread), else ALLOCATOR_ARENA_BYTES.
uint64_t getNewThreadArenaBytes() noexcept;

// Called by a region whose reservation the system refused (errno) or the
// address-space limit left no room for (errorNumber 0): remembered for this
// thread, for getReservationFailure.
void recordReservationFailure(size_t requestedBytes, int errorNumber) noexcept;

// Forgets this thread's last refused reservation, so that a message after
// the next operation does not show the figures of an older one.
void clearReservationFailure() noexcept;

// The cause to attach to a message about a region that could not be set up:
// that memory or address space ran out, with the figures of this thread's
// last refused reservation.
RDFStoreException getReservationFailure();

#endif // ZARVO_UTIL_MEMORYLIMITS_H
