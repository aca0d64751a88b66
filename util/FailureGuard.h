#ifndef ZARVO_UTIL_FAILUREGUARD_H
#define ZARVO_UTIL_FAILUREGUARD_H

// FailureGuard: runs a cleanup when its scope is left by an exception, and
// only then; the exception goes on unchanged. It replaces the hand-written
// "catch (...) { undo; throw; }" blocks:
//
//     File file = ...;
//     FailureGuard removeFile([&]() noexcept { ::unlink(name); });
//     write(file);              // a throw here removes the file
//     removeFile.dismiss();     // optional: the cleanup never runs now
//
// The cleanup must not throw (it runs during unwinding). A guard made while
// another exception is already in flight (in a destructor or a handler)
// counts only the exceptions thrown after it was made.
//
// Threading: a guard belongs to the thread that made it.

#include <exception>
#include <utility>

#include "util/Unmovable.h"

template<typename Cleanup>
class FailureGuard : private Unmovable {

public:

    explicit FailureGuard(Cleanup cleanup) noexcept(noexcept(Cleanup(std::move(cleanup)))) :
        m_cleanup(std::move(cleanup)),
        m_uncaughtExceptions(std::uncaught_exceptions()),
        m_dismissed(false)
    {
    }

    ~FailureGuard() {
        if (!m_dismissed && std::uncaught_exceptions() > m_uncaughtExceptions)
            m_cleanup();
    }

    // The scope succeeded: the cleanup never runs.
    void dismiss() noexcept { m_dismissed = true; }

private:

    Cleanup m_cleanup;
    const int m_uncaughtExceptions;     // those in flight when the guard was made
    bool m_dismissed;

};

#endif // ZARVO_UTIL_FAILUREGUARD_H
