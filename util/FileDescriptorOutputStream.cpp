#include "util/FileDescriptorOutputStream.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "util/Interruption.h"
#include "util/RDFStoreException.h"

namespace {

    std::atomic<uint64_t> s_stalledWriteTimeout{ FileDescriptorOutputStream::STALLED_WRITE_TIMEOUT_MILLISECONDS };

}

std::string FileDescriptorOutputStream::describeTimeout(uint64_t milliseconds) {
    return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s" : std::to_string(milliseconds) + " ms";
}

FileDescriptorOutputStream::FileDescriptorOutputStream(File& file) noexcept :
    m_fileDescriptor(file.getFileDescriptor()),
    m_file(&file)
{
}

FileDescriptorOutputStream::FileDescriptorOutputStream(const FileDescriptor& fileDescriptor) noexcept :
    m_fileDescriptor(fileDescriptor.getFileDescriptor()),
    m_file(nullptr)
{
}

uint64_t FileDescriptorOutputStream::getStalledWriteTimeout() noexcept {
    return s_stalledWriteTimeout.load(std::memory_order_relaxed);
}

void FileDescriptorOutputStream::setStalledWriteTimeout(uint64_t milliseconds) noexcept {
    s_stalledWriteTimeout.store(milliseconds, std::memory_order_relaxed);
}

void FileDescriptorOutputStream::flush() {
    if (::fsync(m_fileDescriptor) != 0) {
        // Pipes, sockets and character devices (/dev/null) cannot be
        // synchronised: that is not a failure. What reaches the disk through
        // a command is settled by File::close.
        struct stat status;
        if (errno == EINVAL && ::fstat(m_fileDescriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode)))
            return;
        reportError();
    }
}

size_t FileDescriptorOutputStream::write(const void* data, size_t numberOfBytes) {
    // Between two writes of a save or an export, which then fails and
    // leaves its target as it was.
    checkInterruption();
    while (true) {
        const ssize_t result = ::write(m_fileDescriptor, data, numberOfBytes);
        if (result != -1)
            return static_cast<size_t>(result);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitUntilWritable();
            continue;
        }
        if (errno == EPIPE && m_file != nullptr) {
            const int errorNumber = errno;
            m_file->checkPipedCommand();
            errno = errorNumber;
        }
        reportError();
    }
}

void FileDescriptorOutputStream::waitUntilWritable() {
    // The writer of a save or an export holds the store while it waits here,
    // and requests and commands wait for the store in turn; so the wait ends
    // when the reader has taken nothing for the timeout, however many of them
    // wait, and the command fails and lets the store go. Every byte the
    // reader takes starts the timeout again (a write follows each return).
    const uint64_t timeout = getStalledWriteTimeout();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // Ctrl-C ends the wait within a step; a command stuck on its own
        // output is ended as below.
        if (isInterruptionDue()) {
            if (m_file != nullptr)
                m_file->abandonPipedCommand();
            reportInterruption();
        }
        struct pollfd descriptor = { m_fileDescriptor, POLLOUT, 0 };
        const int result = ::poll(&descriptor, 1, static_cast<int>(left < 1000 ? left : 1000));
        // POLLERR or POLLHUP (the reader has gone): the write reports it.
        if (result > 0)
            return;
        if (result == -1 && errno != EINTR)
            reportError();
    }
    // A command stuck on a reader of its own output would keep the file's
    // close waiting.
    if (m_file != nullptr)
        m_file->abandonPipedCommand();
    THROW_RDF_STORE_EXCEPTION("The reader has taken nothing for ", describeTimeout(timeout), ", so the write was given up.");
}

void FileDescriptorOutputStream::reportError() {
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "I/O ", describeSystemError(errorNumber));
}
