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
//   a region reserves at most a share of what is left (capReservation), and
//   the regions that a store sizes for growth it may never see reserve
//   together at most the store's own share (MemoryManager.h,
//   capShareReservation), so that further stores, queries and threads find
//   room. A region that cannot be reserved, or that the limit cut and that
//   is full, says so through getReservationFailure, which names the limit
//   and what holds the address space.
//
// Threading: every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Under an address-space limit a store (the owner of a MemoryManager that
// takes a share) takes 1/STORE_SHARE_DIVISOR of what the limit leaves when
// its first region sized for growth is made, and each such region takes at
// most 1/SHARE_RESERVATION_DIVISOR of what the share has left: a store of
// some forty arrays (with those that materialisation makes) takes less than
// a third of what it found, so that four stores with their rules leave a
// fifth of the limit to the queries, threads and heap (the caches of
// queries hold only what they keep), and a store made later still finds
// room.
constexpr uint64_t STORE_SHARE_DIVISOR = 2;
constexpr uint64_t SHARE_RESERVATION_DIVISOR = 32;

// The share that a store takes now: 1/STORE_SHARE_DIVISOR of what the
// address-space limit leaves, in whole pages; UNLIMITED_MEMORY without a
// limit.
uint64_t getStoreAddressSpaceShare() noexcept;

// A region of a share asks for requestedBytes when reservedBytes of the
// share are reserved already: it gets at most 1/SHARE_RESERVATION_DIVISOR
// of what is left of the share, in whole pages (possibly 0).
size_t capShareReservation(size_t requestedBytes, uint64_t share, uint64_t reservedBytes, size_t pageSize) noexcept;

// The address space that the regions of the process hold: those that a
// store's share granted, and all others. Regions report what they map and
// unmap; a store's manager counts itself while it lives.
void noteRegionAddressSpace(int64_t bytes, bool inShare) noexcept;
void noteAddressSpaceShareHolder(int delta) noexcept;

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

// The last failure of a region on a thread that was one of the address
// space, as the functions below record it; NONE once something else failed
// or a reservation succeeded.
struct ReservationFailureRecord {
    enum class Kind : uint8_t {
        NONE,
        REFUSED,            // the system refused the mapping (errorNumber) or the limit left no room
        SHARE_EXHAUSTED,    // the store's share has no room left
        RESERVATION_FULL    // the limit cut the reservation, and it is full
    };
    Kind kind = Kind::NONE;
    size_t requestedBytes = 0;
    int errorNumber = 0;
    uint64_t share = 0;
    uint64_t reservedBytes = 0;
    bool inShare = false;
    // The address space held and the limit when the failure was met;
    // held 0: read them when the message is made.
    uint64_t heldBytes = 0;
    uint64_t limit = UNLIMITED_MEMORY;
};

// Called by a region whose reservation the system refused (errno) or the
// address-space limit left no room for (errorNumber 0): remembered for this
// thread, for getReservationFailure.
void recordReservationFailure(size_t requestedBytes, int errorNumber) noexcept;

// Called by a region of a store's share that the share has no room for.
void recordShareExhausted(size_t requestedBytes, uint64_t share, uint64_t reservedBytes) noexcept;

// Called by a region whose reservation the address-space limit cut and that
// cannot grow past it to hold neededBytes; inShare tells whether a store's
// share cut it.
void recordReservationFull(size_t reservedBytes, size_t neededBytes, bool inShare) noexcept;

// Forgets this thread's last refused reservation, so that a message after
// the next operation does not show the figures of an older one. A region
// calls it when its budget refuses a growth and when a reservation
// succeeds: the last thing that failed on the thread is then no longer the
// address space.
void clearReservationFailure() noexcept;

// The cause to attach to a message about a region that could not be set up
// or grow: that the address space ran out, under which limit (ulimit -v or
// ulimit -d), with the figures of this thread's last refused reservation
// and what holds the address space (the stores' arrays, the other arrays,
// the threads' stacks, the rest). Forgets the record.
RDFStoreException getReservationFailure();

// Sets this thread's last failure of a region back, when it goes, to what
// it was when it was made: a cleanup after a failure, which gives regions
// back and may reserve smaller ones, leaves the failure to the message that
// the caller makes after it.
class KeptReservationFailure {

public:

    KeptReservationFailure() noexcept;

    ~KeptReservationFailure();

    KeptReservationFailure(const KeptReservationFailure&) = delete;

    KeptReservationFailure& operator=(const KeptReservationFailure&) = delete;

private:

    const ReservationFailureRecord m_record;    // immutable after construction

};

// When this thread's last failure of a region was one of the address space,
// appends getReservationFailure to the causes and returns true; else
// returns false. "Memory exhausted." takes it (MemoryShortage.h), so that
// every owner's message of a region that the limit refused names the limit.
bool takeReservationFailure(std::vector<RDFStoreException>& causes);

// What holds the address space now, for a message: "the process holds H of
// the L bytes of address space that its limit (ulimit -v) allows, of which
// the arrays of N stores reserve S bytes, other arrays A, the stacks of T
// threads K and the program, its libraries and its heap the rest". Empty
// without a limit.
std::string describeAddressSpaceHolders();

// The same, given what the process held under which limit.
std::string describeAddressSpaceHolders(uint64_t heldBytes, uint64_t limit);

// "ulimit -v" or "ulimit -d", whichever limit is the lower.
const char* getAddressSpaceLimitName() noexcept;

#endif // ZARVO_UTIL_MEMORYLIMITS_H
