#ifndef ZARVO_UTIL_THREADLOCALPOINTER_H
#define ZARVO_UTIL_THREADLOCALPOINTER_H

// A per-thread pointer over one system thread-specific key. Each thread
// sees only the pointer it stored itself (null until then). With cleanUp
// true the thread's object is destroyed with delete when the thread ends
// (a class with its own allocation operators, such as ThreadContext, is
// thus released through them); the main thread's object is never destroyed.
//
// Instances are process-wide statics: the key is created when the object
// is constructed and deleted by its destructor at exit.

#include <pthread.h>

#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

template<typename T, bool cleanUp>
class ThreadLocalPointer : private Unmovable {

public:

    ThreadLocalPointer() {
        if (::pthread_key_create(&m_key, cleanUp ? &cleanUpFunction : nullptr) != 0)
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Cannot create a thread-specific key.");
    }

    ~ThreadLocalPointer() { ::pthread_key_delete(m_key); }

    // The calling thread's pointer, or null when it has stored none.
    T* get() const noexcept { return static_cast<T*>(::pthread_getspecific(m_key)); }

    // Stores the calling thread's pointer; with cleanUp true the object is
    // owned by the key from now on.
    void set(T* object) {
        if (::pthread_setspecific(m_key, object) != 0)
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Cannot store a thread-specific value.");
    }

    // Run by the system when a thread with a non-null value ends.
    static void cleanUpFunction(void* object) {
        delete static_cast<T*>(object);
    }

private:

    pthread_key_t m_key;  // immutable after construction

};

#endif // ZARVO_UTIL_THREADLOCALPOINTER_H
