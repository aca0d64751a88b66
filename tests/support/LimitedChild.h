#ifndef ZARVO_TESTS_SUPPORT_LIMITEDCHILD_H
#define ZARVO_TESTS_SUPPORT_LIMITEDCHILD_H

// Runs a piece of a test in a forked child whose address space (RLIMIT_AS,
// as ulimit -v sets it) leaves only the given room above what the process
// uses when the child starts, and hands what the piece returns back to the
// test. A failure for memory then comes quickly and takes little, and
// whatever it does to the child's heap stays in the child.
//
//     const LimitedChildResult result = runInLimitedChild(room, [&]() { return run("mat"); });
//     if (result.m_outcome == LimitedChildResult::UNLIMITED)
//         GTEST_SKIP() << LIMITED_CHILD_SKIP_REASON;
//     ASSERT_EQ(LimitedChildResult::RAN, result.m_outcome) << result.m_exitStatus;
//
// The child leaves by _exit, running no destructors of the parent's
// objects, so that nothing the parent owns is freed or flushed twice.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/MemoryLimits.h"

namespace {

struct LimitedChildResult {
    enum Outcome {
        RAN,            // the piece returned; m_output holds what it returned
        UNLIMITED,      // the address space in use is unknown or cannot be limited
        FAILED          // the child ended otherwise; m_exitStatus says how
    };
    Outcome m_outcome = FAILED;
    std::string m_output;
    int m_exitStatus = 0;           // as waitpid gives it
};

inline constexpr char LIMITED_CHILD_SKIP_REASON[] = "The address space in use is unknown, or cannot be limited.";

inline LimitedChildResult runInLimitedChild(uint64_t room, const std::function<std::string()>& piece) {
    constexpr int RAN_STATUS = 0;
    constexpr int UNLIMITED_STATUS = 2;
    constexpr int THREW_STATUS = 3;
    constexpr int UNWRITTEN_STATUS = 4;
    LimitedChildResult result;
    int toParent[2];
    if (::pipe(toParent) != 0)
        return result;
    const pid_t child = ::fork();
    if (child == -1) {
        ::close(toParent[0]);
        ::close(toParent[1]);
        return result;
    }
    if (child == 0) {
        ::close(toParent[0]);
        int status = THREW_STATUS;
        try {
            uint64_t addressSpace = 0;
            uint64_t privateWritable = 0;
            getAddressSpaceUse(addressSpace, privateWritable);
            struct rlimit limit;
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = addressSpace + room;
            if (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) == 0) {
                const std::string output = piece();
                status = (::write(toParent[1], output.data(), output.size()) == static_cast<ssize_t>(output.size()) ? RAN_STATUS : UNWRITTEN_STATUS);
            }
            else
                status = UNLIMITED_STATUS;
        }
        catch (...) {
        }
        ::_exit(status);
    }
    ::close(toParent[1]);
    char buffer[4096];
    for (ssize_t count; (count = ::read(toParent[0], buffer, sizeof(buffer))) > 0;)
        result.m_output.append(buffer, static_cast<size_t>(count));
    ::close(toParent[0]);
    if (::waitpid(child, &result.m_exitStatus, 0) != child)
        return result;
    if (WIFEXITED(result.m_exitStatus) && WEXITSTATUS(result.m_exitStatus) == RAN_STATUS)
        result.m_outcome = LimitedChildResult::RAN;
    else if (WIFEXITED(result.m_exitStatus) && WEXITSTATUS(result.m_exitStatus) == UNLIMITED_STATUS)
        result.m_outcome = LimitedChildResult::UNLIMITED;
    return result;
}

}

#endif // ZARVO_TESTS_SUPPORT_LIMITEDCHILD_H
