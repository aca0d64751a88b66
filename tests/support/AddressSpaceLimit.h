#ifndef ZARVO_TESTS_SUPPORT_ADDRESSSPACELIMIT_H
#define ZARVO_TESTS_SUPPORT_ADDRESSSPACELIMIT_H

// Lowers the soft address-space limit (RLIMIT_AS, as ulimit -v does) of the
// process for as long as it lives, and sets the old one back. Tests of one
// program run in turn, so no other test sees the limit.

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>

#include "util/MemoryLimits.h"

class AddressSpaceLimit {

public:

    explicit AddressSpaceLimit(uint64_t bytes) {
        ::getrlimit(RLIMIT_AS, &m_oldLimit);
        rlimit limit = m_oldLimit;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        m_set = (::setrlimit(RLIMIT_AS, &limit) == 0);
    }

    ~AddressSpaceLimit() {
        if (m_set)
            ::setrlimit(RLIMIT_AS, &m_oldLimit);
    }

    bool isSet() const noexcept { return m_set; }

    AddressSpaceLimit(const AddressSpaceLimit&) = delete;

    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:

    rlimit m_oldLimit;
    bool m_set;

};

// The address space that the process holds now; 0 when it cannot be read.
inline uint64_t getHeldAddressSpace() {
    uint64_t addressSpace = 0;
    uint64_t privateWritable = 0;
    getAddressSpaceUse(addressSpace, privateWritable);
    return addressSpace;
}

// Takes all but the given room (above the room that regions leave free
// when they grow, getRegionGrowthHeadroom) of what the address-space limit
// leaves, by a mapping of no use, for as long as it lives: the arrays of a
// store grow as they fill, so a test whose store is to run out of address
// space at some step fills the limit's room first. Nothing without a limit.
class AddressSpaceFiller {

public:

    explicit AddressSpaceFiller(uint64_t roomBytes) : m_mapping(MAP_FAILED), m_bytes(0) {
        const AddressSpaceState state = getAddressSpaceState();
        const uint64_t room = roomBytes + getRegionGrowthHeadroom(state.m_limit);
        const uint64_t left = state.getLeftBytes();
        if (left == UNLIMITED_MEMORY || left <= room)
            return;
        m_bytes = static_cast<size_t>(left - room) & ~static_cast<size_t>(4095);
        m_mapping = ::mmap(nullptr, m_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }

    ~AddressSpaceFiller() { release(); }

    void release() noexcept {
        if (m_mapping != MAP_FAILED)
            ::munmap(m_mapping, m_bytes);
        m_mapping = MAP_FAILED;
    }

    bool isSet() const noexcept { return m_mapping != MAP_FAILED; }

    AddressSpaceFiller(const AddressSpaceFiller&) = delete;

    AddressSpaceFiller& operator=(const AddressSpaceFiller&) = delete;

private:

    void* m_mapping;
    size_t m_bytes;

};

#endif // ZARVO_TESTS_SUPPORT_ADDRESSSPACELIMIT_H
