#ifndef ZARVO_TESTS_SUPPORT_FILESIZELIMIT_H
#define ZARVO_TESTS_SUPPORT_FILESIZELIMIT_H

// Sets a limit on the size of files (RLIMIT_FSIZE) for as long as it lives:
// writes beyond it fail with EFBIG, as on a full disk (the signal that they
// would raise is ignored meanwhile). The limit is the process's, so a test
// that sets one runs nothing else that writes files meanwhile.

#include <csignal>
#include <sys/resource.h>

class FileSizeLimit {

public:

    explicit FileSizeLimit(rlim_t bytes) : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_oldLimit);
        rlimit limit = m_oldLimit;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
        std::signal(SIGXFSZ, m_oldHandler);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;

    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:

    rlimit m_oldLimit;
    void (*m_oldHandler)(int);

};

#endif // ZARVO_TESTS_SUPPORT_FILESIZELIMIT_H
