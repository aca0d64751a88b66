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
//   count every mapping, touched or not (RLIMIT_DATA only the private
//   writable ones). Unlimited by default, and then a region reserves at once
//   the largest size that it may reach, which costs nothing. Under a limit a
//   region maps only what it holds and grows its mapping in place, in a
//   range of addresses set aside for it (util/AddressRanges.h), so that the
//   limit's room goes to the arrays that fill: stores made one after
//   another, and queries that run at once, each hold what they use, and one
//   store may fill nearly all of the limit. A region leaves
//   getRegionGrowthHeadroom of the limit to the heap and the threads. A
//   region that cannot be mapped or grow says so through
//   getReservationFailure, which names the limit that refused and what
//   holds the address space.
//
// Threading: every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// The limit that leaves the process the least room (which is then the one
// that refuses a mapping first, whichever is the lower number), what it
// counts, and its name.
struct AddressSpaceState {
    uint64_t m_heldBytes = 0;                   // all mappings under ulimit -v, the private writable ones under ulimit -d
    uint64_t m_limit = UNLIMITED_MEMORY;        // UNLIMITED_MEMORY: neither limit is set
    const char* m_limitName = "ulimit -v";

    uint64_t getLeftBytes() const noexcept { return m_limit == UNLIMITED_MEMORY ? UNLIMITED_MEMORY : (m_heldBytes < m_limit ? m_limit - m_heldBytes : 0); }
};

// The rule, given both limits (UNLIMITED_MEMORY for one not set) and what
// each counts.
AddressSpaceState chooseAddressSpaceLimit(uint64_t addressSpaceLimit, uint64_t addressSpace, uint64_t dataLimit, uint64_t privateWritable) noexcept;

// The same for the process now.
AddressSpaceState getAddressSpaceState() noexcept;

// What the address-space limit leaves the process now (0 when it holds it
// all); UNLIMITED_MEMORY when there is no limit.
uint64_t getAddressSpaceLeft() noexcept;

// A region asks for requestedBytes of address space where its range cannot
// be set aside (util/AddressRanges.h): under an address-space limit it gets
// at most 1/RESERVATION_SHARE_DIVISOR of what the limit leaves (whole pages;
// possibly 0); without one, what it asks for.
size_t capReservation(size_t requestedBytes) noexcept;

// The rule of capReservation, given the limit and the use.
size_t capReservation(size_t requestedBytes, uint64_t limit, uint64_t used, size_t pageSize) noexcept;

constexpr uint64_t RESERVATION_SHARE_DIVISOR = 16;

// The room that the regions leave free under a limit when they grow, for
// the heap, the threads' stacks and the libraries: a 32nd of the limit, at
// most 64 MiB. A store that fills holds all but that, and what then fails
// is the array that grows, saying so, not an allocation at any place. The
// arrays of a store's data leave twice that, so that the store's other
// arrays (the reasoner's, the queries') find room after the data filled it.
constexpr uint64_t GROWTH_HEADROOM_DIVISOR = 32;
constexpr uint64_t MAXIMUM_GROWTH_HEADROOM = uint64_t(64) << 20;

uint64_t getRegionGrowthHeadroom(uint64_t limit) noexcept;

// The most that a region made now may ever map under the limit: what it
// leaves, with what all regions hold (which they may give back), but not
// what the program, its libraries and its heap hold, which under a
// sanitizer's allocator can be most of a large limit.
uint64_t getLargestRegionGrowth(const AddressSpaceState& state) noexcept;

// The address space that the regions of the process hold: those of the
// stores' managers (MemoryManager.h), and all others. Regions report what
// they map and unmap; a store's manager counts itself while it lives.
void noteRegionAddressSpace(int64_t bytes, bool ofStore) noexcept;

// What the regions of the stores' managers map now, all stores together.
uint64_t getStoreRegionAddressSpace() noexcept;
void noteStoreManager(int delta) noexcept;

// The threads that the process started (util/Thread.h) count the stacks
// they were given while they run: what they hold of the address space.
void noteThreadStack(int64_t bytes, int delta) noexcept;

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
        GROWTH_REFUSED,     // the same for more of a region's mapping, after what it holds
        GROWTH_BLOCKED,     // another mapping lies where the region would grow
        RESERVATION_FULL    // the limit cut the reservation, and it is full
    };
    Kind kind = Kind::NONE;
    size_t requestedBytes = 0;
    size_t heldBytes = 0;
    int errorNumber = 0;
    // The address space held under the binding limit when the failure was
    // met; unset (UNLIMITED_MEMORY): read it when the message is made.
    AddressSpaceState state;
};

// Called by a region whose reservation the system refused (errno) or the
// address-space limit left no room for (errorNumber 0): remembered for this
// thread, for getReservationFailure.
void recordReservationFailure(size_t requestedBytes, int errorNumber) noexcept;

// Called by a region that holds heldBytes of address space and could not
// map requestedBytes more after them: the limit or the system refused
// (errno, 0 for the limit's room), or another mapping lies there (EEXIST).
void recordGrowthFailure(size_t heldBytes, size_t requestedBytes, int errorNumber) noexcept;

// Called by a region whose reservation the address-space limit cut (where
// no range could be set aside for it) and that cannot grow past it to hold
// neededBytes.
void recordReservationFull(size_t reservedBytes, size_t neededBytes) noexcept;

// Forgets this thread's last refused reservation, so that a message after
// the next operation does not show the figures of an older one. A region
// calls it when its budget refuses a growth and when a reservation or a
// growth of its mapping succeeds: the last thing that failed on the thread
// is then no longer the address space.
void clearReservationFailure() noexcept;

// Returns true iff this thread's last failure of a region was one of the
// address space, which getReservationFailure would describe.
bool hasReservationFailure() noexcept;

// The cause to attach to a message about a region that could not be set up
// or grow: that the address space ran out, under which limit (ulimit -v or
// ulimit -d), with the figures of this thread's last refused reservation
// and what holds the address space (the stores' arrays, the other arrays,
// the stacks of the threads that the process started, the rest). Forgets
// the record.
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
// threads that it started K and the program, its libraries, its heap and
// its other threads the rest". Empty without a limit.
std::string describeAddressSpaceHolders();

// The same, given what the process held under which limit.
std::string describeAddressSpaceHolders(const AddressSpaceState& state);

// The words for an allocation that the system refused although the budget
// took it: the refusal as the caller words it ("the system refused the
// memory for it"), and under an address-space limit, where that is why,
// ": " and what holds the address space.
std::string describeMemoryRefusal(std::string_view refusal);

// "ulimit -v" or "ulimit -d", whichever limit leaves the less room.
const char* getAddressSpaceLimitName() noexcept;

#endif // ZARVO_UTIL_MEMORYLIMITS_H
