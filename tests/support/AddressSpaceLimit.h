#ifndef ZARVO_TESTS_SUPPORT_ADDRESSSPACELIMIT_H
#define ZARVO_TESTS_SUPPORT_ADDRESSSPACELIMIT_H

// Lowers the soft address-space limit (RLIMIT_AS, as ulimit -v does) of the
// process for as long as it lives, and sets the old one back. Tests of one
// program run in turn, so no other test sees the limit.

#include <cstdint>
#include <sys/resource.h>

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

#endif // ZARVO_TESTS_SUPPORT_ADDRESSSPACELIMIT_H
