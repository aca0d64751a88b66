#include "util/Thread.h"

#include <unistd.h>

#include "util/MemoryLimits.h"
#include "util/RDFStoreException.h"

Thread::Thread() noexcept :
    Thread(false)
{
}

Thread::Thread(bool autoCleanup) noexcept :
    m_wasStarted(false),
    m_threadHandle(),
    m_stackBytes(0),
    m_autoCleanup(autoCleanup)
{
}

Thread::~Thread() {
}

int Thread::start() {
    if (m_wasStarted)
        return 0;
    // The stack and guard that the thread gets, as the process's defaults
    // (which a caller may have changed) give them, read here: the new thread
    // must not ask for its own attributes, which allocates, and its first
    // allocation takes an arena of the heap of its own.
    const size_t stackSize = getDefaultThreadStackSize();
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    m_stackBytes = (stackSize == 0 ? uint64_t(8) << 20 : stackSize) + (pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096);
    if (m_autoCleanup) {
        // The new thread may delete this object before pthread_create
        // returns, so nothing of the object is written after creation and
        // the handle lives on this stack. Nobody joins it, so it is detached.
        m_wasStarted = true;
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t handle;
        const int result = ::pthread_create(&handle, &attributes, &Thread::threadEntry, this);
        ::pthread_attr_destroy(&attributes);
        if (result != 0) {
            delete this;
            THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Cannot start an auto-cleanup thread.");
        }
        return 0;
    }
    const int result = ::pthread_create(&m_threadHandle, nullptr, &Thread::threadEntry, this);
    if (result == 0)
        m_wasStarted = true;
    return result;
}

void Thread::join() {
    if (m_wasStarted)
        ::pthread_join(m_threadHandle, nullptr);
}

void* Thread::threadEntry(void* thread) {
    Thread* const self = static_cast<Thread*>(thread);
    const bool autoCleanup = self->m_autoCleanup;
    // Counted while it runs, for the messages that tell what holds the
    // address space under a limit.
    const uint64_t stackBytes = self->m_stackBytes;
    noteThreadStack(static_cast<int64_t>(stackBytes), 1);
    self->run();
    if (autoCleanup)
        delete self;
    noteThreadStack(-static_cast<int64_t>(stackBytes), -1);
    return nullptr;
}

size_t getDefaultThreadStackSize() noexcept {
    pthread_attr_t attributes;
    size_t stackSize = 0;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &stackSize);
        ::pthread_attr_destroy(&attributes);
    }
    return stackSize;
}

uint64_t getNewThreadAddressSpace() noexcept {
    constexpr uint64_t USUAL_STACK_BYTES = uint64_t(8) << 20;
    const size_t stackSize = getDefaultThreadStackSize();
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return (stackSize == 0 ? USUAL_STACK_BYTES : stackSize) + (pageSize > 0 ? static_cast<uint64_t>(pageSize) : 4096) + getNewThreadArenaBytes();
}

std::string describeThreadStartFailure(int errorNumber) {
    const std::string error = describeSystemError(errorNumber);
    const uint64_t threadBytes = getNewThreadAddressSpace();
    const uint64_t left = getAddressSpaceLeft();
    if (left == UNLIMITED_MEMORY || left >= threadBytes)
        return error;
    return buildMessage(error, "; a new thread takes ", threadBytes, " bytes of address space, which the limit on the address space of the process does not leave: ", describeAddressSpaceHolders());
}
