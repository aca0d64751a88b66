#ifndef ZARVO_UTIL_MUTEX_H
#define ZARVO_UTIL_MUTEX_H

// A plain, non-recursive mutex. lock and unlock may be called from any
// thread; unlock only by the holder. Usable with std::lock_guard.

#include <pthread.h>

#include "util/Unmovable.h"

class Mutex : private Unmovable {

public:

    Mutex() noexcept { ::pthread_mutex_init(&m_mutex, nullptr); }

    ~Mutex() { ::pthread_mutex_destroy(&m_mutex); }

    void lock() noexcept { ::pthread_mutex_lock(&m_mutex); }

    void unlock() noexcept { ::pthread_mutex_unlock(&m_mutex); }

private:

    pthread_mutex_t m_mutex;  // the system mutex, default attributes

};

// A process-wide mutex set up at start-up; nothing locks it.
extern Mutex s_outputMutex;

#endif // ZARVO_UTIL_MUTEX_H
