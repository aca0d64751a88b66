/*
 * Works out how much memory and address space the process may use, and words the failure when it
 * runs out. Limits come from the physical memory, the cgroup files and getrlimit, and the use from
 * /proc/self/statm. What regions, store managers and started threads take is added to relaxed
 * atomic counters, which the growth estimate and the messages read. A refused reservation is noted
 * in a record of the calling thread, which getReservationFailure turns into an exception and
 * clears, so noting and reporting must happen on the same thread. The last part keeps the
 * allocator's arenas to a share of RLIMIT_AS.
 */
#include "util/MemoryLimits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include <string_view>

#include "util/Platform.h"

namespace {

    // cgroup version 1 writes "no limit" as a number near 2^63.
    constexpr uint64_t LARGEST_REAL_LIMIT = static_cast<uint64_t>(1) << 60;

    // The first line of a small file, or empty when it cannot be read.
    std::string readFirstLine(const std::string& fileName) {
        std::ifstream input(fileName);
        std::string line;
        if (input)
            std::getline(input, line);
        return line;
    }

    // A limit file holds a decimal number, or "max" (version 2) for none.
    uint64_t parseLimit(const std::string& text) {
        // The test of the first character catches "max" and the empty text of an unreadable file,
        // and also a sign: strtoull would accept "-1" and wrap it to a huge number.
        if (text.empty() || text[0] < '0' || text[0] > '9')
            return UNLIMITED_MEMORY;
        char* end = nullptr;
        // strtoull sets errno on overflow but does not reset it on success, so an error left by an
        // earlier call would otherwise make a good limit read as none.
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (errno != 0 || value >= LARGEST_REAL_LIMIT)
            return UNLIMITED_MEMORY;
        return static_cast<uint64_t>(value);
    }

    bool fileExists(const std::string& fileName) {
        return ::access(fileName.c_str(), F_OK) == 0;
    }

    // The least limit in the named file of the folder of the cgroup path and
    // of each folder above it, up to the hierarchy's root.
    uint64_t getLeastLimitAlongPath(const std::string& hierarchyRoot, std::string cgroupPath, const char* limitFileName) {
        // A cgroup is bound by the limits of its ancestors too, hence the minimum over the whole
        // path. For "/a/b" the loop reads the file in /a/b, then in /a, then in the root, where
        // the path has become empty and the loop returns.
        uint64_t limit = UNLIMITED_MEMORY;
        // A path that leaves the hierarchy names nothing of ours.
        if (cgroupPath.find("/..") != std::string::npos)
            return limit;
        for (;;) {
            // Trailing slashes go first, so that "/" becomes the empty path and the root is looked
            // at once.
            while (!cgroupPath.empty() && cgroupPath.back() == '/')
                cgroupPath.pop_back();
            const std::string limitFile = hierarchyRoot + cgroupPath + "/" + limitFileName;
            if (fileExists(limitFile))
                limit = std::min(limit, parseLimit(readFirstLine(limitFile)));
            if (cgroupPath.empty())
                return limit;
            // Cuts the last component with its slash, "/a/b" to "/a". A path without a slash is
            // erased whole; were it left as it is, the loop would not end.
            cgroupPath.erase(cgroupPath.rfind('/') == std::string::npos ? 0 : cgroupPath.rfind('/'));
        }
    }

    using ReservationFailureKind = ReservationFailureRecord::Kind;
    using ReservationFailure = ReservationFailureRecord;

    // One record per thread, so that a failure in one thread neither overwrites nor explains that
    // of another.
    thread_local ReservationFailure t_lastReservationFailure;

    // What the regions of the process hold, how many stores' managers live,
    // and the stacks of the threads that the process started;
    // constant-initialised, so that static regions may count.
    std::atomic<int64_t> s_storeRegionBytes{ 0 };
    std::atomic<int64_t> s_otherRegionBytes{ 0 };
    std::atomic<int64_t> s_storeManagers{ 0 };
    std::atomic<int64_t> s_threadStackBytes{ 0 };
    std::atomic<int64_t> s_startedThreads{ 0 };

    // Reads the fields of a small file of numbers in /proc without
    // allocating: this runs when memory may be short. Returns false when the
    // file cannot be read. A field given as "(...)" (the name in
    // /proc/self/stat) counts as one and reads as 0.
    template<size_t N>
    bool readNumbers(const char* fileName, uint64_t (&fields)[N]) noexcept {
        const int fileDescriptor = ::open(fileName, O_RDONLY | O_CLOEXEC);
        if (fileDescriptor == -1)
            return false;
        // A fixed buffer on the stack keeps this free of allocation. The read leaves one byte for
        // the terminator, at which strrchr and strtoull stop; text beyond 1023 bytes is not seen.
        char buffer[1024];
        const ssize_t length = ::read(fileDescriptor, buffer, sizeof(buffer) - 1);
        ::close(fileDescriptor);
        if (length <= 0)
            return false;
        buffer[length] = '\0';
        const char* current = buffer;
        // Reads as many fields as the array has and ignores the rest of the file. When a later
        // field fails, the earlier ones are already overwritten, so the caller must not use the
        // array after false.
        for (uint64_t& field : fields) {
            while (*current == ' ')
                ++current;
            if (*current == '(') {
                // The last parenthesis ends the name, not the first, as a program's name may
                // itself hold spaces and parentheses: in "12 (a) b) S" the name is "a) b".
                const char* const close = std::strrchr(current, ')');
                if (close == nullptr)
                    return false;
                current = close + 1;
                field = 0;
                continue;
            }
            if (*current >= 'A' && *current <= 'Z') {
                // The state letter of /proc/self/stat.
                ++current;
                field = 0;
                continue;
            }
            char* end;
            field = std::strtoull(current, &end, 10);
            // Nothing was converted: the file has fewer fields than asked for, or something other
            // than a number here.
            if (end == current)
                return false;
            current = end;
        }
        return true;
    }

    bool readStatm(uint64_t (&fields)[7]) noexcept {
        return readNumbers("/proc/self/statm", fields);
    }

}

uint64_t getCgroupMemoryLimit(const std::string& procSelfCgroup, const std::string& cgroupRoot) {
    uint64_t limit = UNLIMITED_MEMORY;
    std::istringstream lines(procSelfCgroup);
    std::string line;
    // Lines are "hierarchy ID:controllers:path"; version 2 has ID 0 and no
    // controllers, version 1 lists "memory" among them.
    while (std::getline(lines, line)) {
        // Only the first two colons separate, so a path may hold colons itself. "0::/user/x" gives
        // no controllers and the path "/user/x"; "5:cpu,memory:/x" gives "cpu,memory" and "/x". A
        // line with fewer than two colons is skipped.
        const size_t firstColon = line.find(':');
        const size_t secondColon = (firstColon == std::string::npos ? std::string::npos : line.find(':', firstColon + 1));
        if (secondColon == std::string::npos)
            continue;
        const std::string controllers = line.substr(firstColon + 1, secondColon - firstColon - 1);
        const std::string path = line.substr(secondColon + 1);
        if (controllers.empty()) {
            // The file cgroup.controllers marks a version 2 hierarchy. It is either the whole
            // mount or, on a system that runs both versions, the folder "unified" beside the
            // version 1 hierarchies; if neither is there, the line adds no limit.
            if (fileExists(cgroupRoot + "/cgroup.controllers"))
                limit = std::min(limit, getLeastLimitAlongPath(cgroupRoot, path, "memory.max"));
            else if (fileExists(cgroupRoot + "/unified/cgroup.controllers"))
                limit = std::min(limit, getLeastLimitAlongPath(cgroupRoot + "/unified", path, "memory.max"));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        // Split at the commas, so that "memory" matches as a whole name and not as part of
        // another.
        while (std::getline(names, name, ','))
            if (name == "memory") {
                const std::string hierarchyRoot = cgroupRoot + "/memory";
                // Inside a container the hierarchy is often mounted at the
                // container's own cgroup, so the path may not exist below
                // the mount; the mount's own limit then applies.
                if (fileExists(hierarchyRoot + path))
                    limit = std::min(limit, getLeastLimitAlongPath(hierarchyRoot, path, "memory.limit_in_bytes"));
                else
                    limit = std::min(limit, getLeastLimitAlongPath(hierarchyRoot, std::string(), "memory.limit_in_bytes"));
            }
    }
    return limit;
}

uint64_t getMemoryLimit() noexcept {
    // Starting from the physical memory means that the cgroups can only lower the result, and that
    // it is still a usable figure when /proc/self/cgroup cannot be opened.
    uint64_t limit = getTotalPhysicalMemorySize();
    try {
        std::ifstream input("/proc/self/cgroup");
        if (input) {
            std::ostringstream text;
            text << input.rdbuf();
            limit = std::min(limit, getCgroupMemoryLimit(text.str(), "/sys/fs/cgroup"));
        }
    }
    catch (...) {
        // No memory to read the files with: the physical memory bounds the
        // process, as it always does.
    }
    return limit;
}

// Takes the lesser of the two soft limits, which are the ones the kernel enforces. A limit that
// cannot be read counts as none.
uint64_t getAddressSpaceLimit() noexcept {
    uint64_t limit = UNLIMITED_MEMORY;
    for (const int resource : { RLIMIT_AS, RLIMIT_DATA }) {
        struct rlimit value;
        if (::getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY)
            limit = std::min(limit, static_cast<uint64_t>(value.rlim_cur));
    }
    return limit;
}

// Both figures are set to 0 first, so a caller gets defined values even when /proc cannot be read;
// the process then seems to hold nothing. The file counts in pages: 1000 pages of 4096 bytes are
// 4096000 bytes.
void getAddressSpaceUse(uint64_t& addressSpace, uint64_t& privateWritable) noexcept {
    addressSpace = 0;
    privateWritable = 0;
    // size resident shared text lib data dirty, in pages.
    uint64_t fields[7];
    if (!readStatm(fields))
        return;
    const uint64_t pageSize = getVMPageSize();
    addressSpace = fields[0] * pageSize;
    privateWritable = fields[5] * pageSize;
}

// Example: 10 GiB under "ulimit -v" with 4 held leaves 6, and 8 GiB under "ulimit -d" with 3 held
// leaves 5, so the data limit is returned. On a tie the address space limit is. With neither limit
// set, the result carries UNLIMITED_MEMORY, which callers test for.
AddressSpaceState chooseAddressSpaceLimit(uint64_t addressSpaceLimit, uint64_t addressSpace, uint64_t dataLimit, uint64_t privateWritable) noexcept {
    AddressSpaceState addressSpaceState{ addressSpace, addressSpaceLimit, "ulimit -v" };
    const AddressSpaceState dataState{ privateWritable, dataLimit, "ulimit -d" };
    // The limit with less room refuses a mapping first, as every mapping
    // of a region or of the heap counts against both.
    if (dataLimit != UNLIMITED_MEMORY && (addressSpaceLimit == UNLIMITED_MEMORY || dataState.getLeftBytes() < addressSpaceState.getLeftBytes()))
        return dataState;
    return addressSpaceState;
}

AddressSpaceState getAddressSpaceState() noexcept {
    uint64_t limits[2] = { UNLIMITED_MEMORY, UNLIMITED_MEMORY };
    const int resources[2] = { RLIMIT_AS, RLIMIT_DATA };
    for (size_t index = 0; index < 2; ++index) {
        struct rlimit value;
        if (::getrlimit(resources[index], &value) == 0 && value.rlim_cur != RLIM_INFINITY)
            limits[index] = static_cast<uint64_t>(value.rlim_cur);
    }
    // Without a limit there is nothing to compare the use with, so /proc is not read.
    if (limits[0] == UNLIMITED_MEMORY && limits[1] == UNLIMITED_MEMORY)
        return AddressSpaceState();
    uint64_t addressSpace = 0;
    uint64_t privateWritable = 0;
    getAddressSpaceUse(addressSpace, privateWritable);
    return chooseAddressSpaceLimit(limits[0], addressSpace, limits[1], privateWritable);
}

uint64_t getAddressSpaceLeft() noexcept {
    return getAddressSpaceState().getLeftBytes();
}

// Grants at most one part in RESERVATION_SHARE_DIVISOR of what the limit leaves, so that one
// reservation does not take the room of those after it. The share is rounded down to whole pages
// by a mask, which requires a page size that is a power of two: 10000 bytes become 8192 with pages
// of 4096. The result is 0 when the use has reached the limit, where the subtraction would
// otherwise wrap.
size_t capReservation(size_t requestedBytes, uint64_t limit, uint64_t used, size_t pageSize) noexcept {
    if (limit == UNLIMITED_MEMORY)
        return requestedBytes;
    const uint64_t share = (used < limit ? (limit - used) / RESERVATION_SHARE_DIVISOR : 0) & ~(static_cast<uint64_t>(pageSize) - 1);
    return static_cast<size_t>(std::min<uint64_t>(requestedBytes, share));
}

// Looks up the limits before the use, so the common case without limits costs two system calls and
// no read of /proc. The limits are then applied one after the other to the same figure, and each
// can only lower it.
size_t capReservation(size_t requestedBytes) noexcept {
    struct rlimit addressSpaceLimit;
    struct rlimit dataLimit;
    const bool limitsAddressSpace = (::getrlimit(RLIMIT_AS, &addressSpaceLimit) == 0 && addressSpaceLimit.rlim_cur != RLIM_INFINITY);
    const bool limitsData = (::getrlimit(RLIMIT_DATA, &dataLimit) == 0 && dataLimit.rlim_cur != RLIM_INFINITY);
    if (!limitsAddressSpace && !limitsData)
        return requestedBytes;
    uint64_t addressSpace;
    uint64_t privateWritable;
    getAddressSpaceUse(addressSpace, privateWritable);
    const size_t pageSize = getVMPageSize();
    size_t granted = requestedBytes;
    if (limitsAddressSpace)
        granted = capReservation(granted, static_cast<uint64_t>(addressSpaceLimit.rlim_cur), addressSpace, pageSize);
    if (limitsData)
        granted = capReservation(granted, static_cast<uint64_t>(dataLimit.rlim_cur), privateWritable, pageSize);
    return granted;
}

// The headroom grows with the limit up to a fixed maximum, so a large limit does not set aside
// ever more.
uint64_t getRegionGrowthHeadroom(uint64_t limit) noexcept {
    if (limit == UNLIMITED_MEMORY)
        return 0;
    return std::min(limit / GROWTH_HEADROOM_DIVISOR, MAXIMUM_GROWTH_HEADROOM);
}

// Counts what the regions hold now as if it could be used again: with a limit of 10 GiB, 2 GiB
// left and 5 GiB in regions, the answer is 7 GiB. A negative sum counts as 0, since the cast to
// unsigned would make it huge, and the result never passes the limit itself.
uint64_t getLargestRegionGrowth(const AddressSpaceState& state) noexcept {
    if (state.m_limit == UNLIMITED_MEMORY)
        return UNLIMITED_MEMORY;
    const int64_t regionBytes = s_storeRegionBytes.load(std::memory_order_relaxed) + s_otherRegionBytes.load(std::memory_order_relaxed);
    return std::min(state.m_limit, state.getLeftBytes() + static_cast<uint64_t>(regionBytes < 0 ? 0 : regionBytes));
}

uint64_t getStoreRegionAddressSpace() noexcept {
    const int64_t bytes = s_storeRegionBytes.load(std::memory_order_relaxed);
    return bytes < 0 ? 0 : static_cast<uint64_t>(bytes);
}

// Takes a signed change, negative when address space is given back. A region must pass the same
// ofStore both times, or one counter keeps bytes that the other loses.
void noteRegionAddressSpace(int64_t bytes, bool ofStore) noexcept {
    (ofStore ? s_storeRegionBytes : s_otherRegionBytes).fetch_add(bytes, std::memory_order_relaxed);
}

void noteStoreManager(int delta) noexcept {
    s_storeManagers.fetch_add(delta, std::memory_order_relaxed);
}

// Two separate additions, so a reader may see one without the other. That is acceptable because
// these two counters are read only for the text of messages.
void noteThreadStack(int64_t bytes, int delta) noexcept {
    s_threadStackBytes.fetch_add(bytes, std::memory_order_relaxed);
    s_startedThreads.fetch_add(delta, std::memory_order_relaxed);
}

// The state is taken now and not when the message is built, as memory freed by unwinding would
// change the figures. The error number comes as a parameter because the system calls made here may
// change errno.
void recordReservationFailure(size_t requestedBytes, int errorNumber) noexcept {
    ReservationFailure& failure = t_lastReservationFailure;
    failure = ReservationFailure();
    failure.kind = ReservationFailureKind::REFUSED;
    failure.requestedBytes = requestedBytes;
    failure.errorNumber = errorNumber;
    failure.state = getAddressSpaceState();
}

void recordGrowthFailure(size_t heldBytes, size_t requestedBytes, int errorNumber) noexcept {
    ReservationFailure& failure = t_lastReservationFailure;
    failure = ReservationFailure();
    // EEXIST is what Linux reports when a mapping at a fixed address, asked for without replacing,
    // meets one already there. The address space need not be short then, so this kind has a
    // message of its own.
    failure.kind = (errorNumber == EEXIST ? ReservationFailureKind::GROWTH_BLOCKED : ReservationFailureKind::GROWTH_REFUSED);
    failure.requestedBytes = requestedBytes;
    failure.heldBytes = heldBytes;
    failure.errorNumber = errorNumber;
    failure.state = getAddressSpaceState();
}

// Here requestedBytes is the total size needed, not the increase as in a growth failure. No state
// is stored, so getReservationFailure describes the process as it is when the failure is reported.
void recordReservationFull(size_t reservedBytes, size_t neededBytes) noexcept {
    ReservationFailure& failure = t_lastReservationFailure;
    failure = ReservationFailure();
    failure.kind = ReservationFailureKind::RESERVATION_FULL;
    failure.requestedBytes = neededBytes;
    failure.heldBytes = reservedBytes;
}

void clearReservationFailure() noexcept {
    // Whole: the figures of a failure that was cleared must not describe a
    // later one, which reads them only when they are set.
    t_lastReservationFailure = ReservationFailure();
}

bool hasReservationFailure() noexcept {
    return t_lastReservationFailure.kind != ReservationFailureKind::NONE;
}

const char* getAddressSpaceLimitName() noexcept {
    return getAddressSpaceState().m_limitName;
}

std::string describeAddressSpaceHolders() {
    return describeAddressSpaceHolders(getAddressSpaceState());
}

// Returns the empty string when no limit is set; callers test for that to leave the explanation
// out. The text has no full stop, which the caller adds.
std::string describeAddressSpaceHolders(const AddressSpaceState& state) {
    if (state.m_limit == UNLIMITED_MEMORY)
        return std::string();
    // The counters are read one by one while other threads change them, so the figures need not
    // add up exactly; negative ones are shown as 0.
    const int64_t storeBytes = s_storeRegionBytes.load(std::memory_order_relaxed);
    const int64_t otherBytes = s_otherRegionBytes.load(std::memory_order_relaxed);
    const int64_t stores = s_storeManagers.load(std::memory_order_relaxed);
    const int64_t threads = s_startedThreads.load(std::memory_order_relaxed);
    const int64_t stackBytes = s_threadStackBytes.load(std::memory_order_relaxed);
    std::string text = buildMessage("the process holds ", state.m_heldBytes, " of the ", state.m_limit, " bytes of address space that its limit (", state.m_limitName, ") allows, of which the arrays of ",
        stores < 0 ? 0 : stores, (stores == 1 ? " store" : " stores"), " reserve ", storeBytes < 0 ? 0 : storeBytes, " bytes, other arrays (the caches of queries, buffers) ", otherBytes < 0 ? 0 : otherBytes);
    // Each stack as the thread found it, whatever the default; the threads
    // that others started (a virtual machine's) count with the rest.
    if (threads > 0)
        text += buildMessage(threads == 1 ? ", the stack of the thread that it started " : ", the stacks of the ", threads == 1 ? std::string() : buildMessage(threads, " threads that it started "), stackBytes < 0 ? 0 : stackBytes);
    text += " and the program, its libraries, its heap and its other threads the rest";
    return text;
}

std::string describeMemoryRefusal(std::string_view refusal) {
    const std::string holders = describeAddressSpaceHolders();
    return holders.empty() ? std::string(refusal) : buildMessage(refusal, ": ", holders);
}

RDFStoreException getReservationFailure() {
    // Copied and cleared before the text is built, so a failure is reported once, even if building
    // the text throws.
    const ReservationFailure failure = t_lastReservationFailure;
    clearReservationFailure();
    // Prefers the state stored with the failure, and falls back to the present one when none was
    // stored or no limit was set then.
    const std::string holders = describeAddressSpaceHolders(failure.state.m_limit != UNLIMITED_MEMORY ? failure.state : getAddressSpaceState());
    const std::string held = holders.empty() ? std::string(".") : ": " + holders + ". Dropping a store, or a higher limit, makes room.";
    const std::string error = (failure.errorNumber != 0 ? buildMessage(" (", describeSystemError(failure.errorNumber), ")") : std::string());
    switch (failure.kind) {
    case ReservationFailureKind::RESERVATION_FULL:
        return RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted: the address space of the process ran out. An array of ", failure.heldBytes, " bytes, which is what the limit on the address space of the process left for it, is full and cannot hold ", failure.requestedBytes, " bytes", held);
    case ReservationFailureKind::GROWTH_REFUSED:
        return RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted: the address space of the process ran out. An array that holds ", failure.heldBytes, " bytes of address space could not take ", failure.requestedBytes, " more", error, held);
    case ReservationFailureKind::GROWTH_BLOCKED:
        return RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted: an array that holds ", failure.heldBytes, " bytes of address space could not take ", failure.requestedBytes, " more, as another mapping of the process lies right after it", held);
    case ReservationFailureKind::REFUSED:
        return RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted: the address space of the process ran out. ", failure.requestedBytes, " bytes could not be reserved", error, held);
    case ReservationFailureKind::NONE:
        // Reached when nothing was recorded on this thread: the general message below names no
        // sizes.
        break;
    }
    return RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted: the address space of the process ran out", held);
}

// Copies this thread's record and puts it back at the end of the scope, so what is recorded or
// cleared in between leaves no trace. The object must be destroyed on the thread that made it, as
// the record belongs to the thread.
KeptReservationFailure::KeptReservationFailure() noexcept : m_record(t_lastReservationFailure) {
}

KeptReservationFailure::~KeptReservationFailure() {
    t_lastReservationFailure = m_record;
}

bool takeReservationFailure(std::vector<RDFStoreException>& causes) {
    if (t_lastReservationFailure.kind == ReservationFailureKind::NONE)
        return false;
    // This also clears the record, so a second call appends nothing until another failure is
    // recorded.
    causes.push_back(getReservationFailure());
    return true;
}

// Returns 0 when the allocator's own bound is already low enough. If the share holds 5 arenas and
// the processors would allow 16, the result is 5; if they would allow 4, it is 0. At least one
// arena is granted, since 0 has that other meaning.
uint64_t getAllocatorArenaLimit(uint64_t addressSpaceLimit, uint64_t numberOfProcessors) noexcept {
    if (addressSpaceLimit == UNLIMITED_MEMORY)
        return 0;
    const uint64_t arenas = std::max<uint64_t>(addressSpaceLimit / ALLOCATOR_ARENA_SHARE_DIVISOR / ALLOCATOR_ARENA_BYTES, 1);
    return arenas < std::max<uint64_t>(numberOfProcessors, 1) * ALLOCATOR_ARENAS_PER_PROCESSOR ? arenas : 0;
}

namespace {

    // The RLIMIT_AS under which limitAllocatorArenas kept the arenas to
    // their share; UNLIMITED_MEMORY while it has not.
    std::atomic<uint64_t> s_arenasKeptUnder{ UNLIMITED_MEMORY };

    // RLIMIT_AS alone: RLIMIT_DATA does not count the arenas' reservations,
    // only what the allocator writes in them. UNLIMITED_MEMORY for none.
    uint64_t getRLimitAS() noexcept {
        struct rlimit addressSpaceLimit;
        if (::getrlimit(RLIMIT_AS, &addressSpaceLimit) != 0 || addressSpaceLimit.rlim_cur == RLIM_INFINITY)
            return UNLIMITED_MEMORY;
        return static_cast<uint64_t>(addressSpaceLimit.rlim_cur);
    }

}

// Notes the limit only if the arenas really are bounded, by mallopt (which returns 1 on success)
// or by the allocator's own rule. Otherwise s_arenasKeptUnder stays unlimited and
// getNewThreadArenaBytes goes on counting an arena for each new thread.
void limitAllocatorArenas() noexcept {
    const uint64_t limit = getRLimitAS();
    if (limit == UNLIMITED_MEMORY)
        return;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    const uint64_t arenas = getAllocatorArenaLimit(limit, processors < 1 ? 1 : static_cast<uint64_t>(processors));
#ifdef M_ARENA_MAX
    // Where the allocator's own rule keeps to the share, nothing is set.
    if (arenas == 0 || ::mallopt(M_ARENA_MAX, static_cast<int>(std::min<uint64_t>(arenas, INT32_MAX))) == 1)
        s_arenasKeptUnder.store(limit, std::memory_order_relaxed);
#else
    if (arenas == 0)
        s_arenasKeptUnder.store(limit, std::memory_order_relaxed);
#endif
}

uint64_t getNewThreadArenaBytes() noexcept {
    // Arenas kept to their share under a limit take no more under a higher
    // one.
    const uint64_t keptUnder = s_arenasKeptUnder.load(std::memory_order_relaxed);
    // Kept under 4 GiB, a present limit of 8 GiB gives 0; one lowered to 2 GiB gives the size of
    // an arena, as the share was worked out for more room.
    return keptUnder != UNLIMITED_MEMORY && keptUnder <= getRLimitAS() ? 0 : ALLOCATOR_ARENA_BYTES;
}
