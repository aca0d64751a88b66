#include "util/FileDescriptorOutputStream.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "util/BoundedWrite.h"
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
    const size_t bytesWritten = writeUntilInterruption(data, numberOfBytes);
    if (bytesWritten != numberOfBytes) {
        // A command stuck on its own output is ended, as after a stall.
        if (m_file != nullptr)
            m_file->abandonPipedCommand();
        reportInterruption();
    }
    return bytesWritten;
}

size_t FileDescriptorOutputStream::writeUntilInterruption(const void* data, size_t numberOfBytes) {
    // The writer of a save or an export holds the store while it waits for
    // its reader, and requests and commands wait for the store in turn; so
    // the wait ends when the reader has taken nothing for the timeout,
    // however many of them wait, and the command fails and lets the store
    // go. Every byte the reader takes starts the timeout again. Ctrl-C ends
    // the wait within a second.
    const uint64_t timeout = getStalledWriteTimeout();
    const WriteBounds bounds{ .m_stallLimit = std::chrono::milliseconds(timeout), .m_isStopRequested = []() { return isInterruptionDue(); } };
    const WriteResult result = writeBounded(m_fileDescriptor, WriteTarget::FILE, data, numberOfBytes, bounds);
    if (result.m_outcome == WriteOutcome::STOPPED)
        return result.m_bytesWritten;
    return settle(result, timeout, "");
}

void FileDescriptorOutputStream::writeDespiteInterruption(const void* data, size_t numberOfBytes) {
    // Nothing but the reader can end this wait, which it does within the
    // grace of its last byte taken; Ctrl-C has been made already.
    const uint64_t timeout = getStalledWriteTimeout();
    const uint64_t grace = (timeout < INTERRUPTED_WRITE_GRACE_MILLISECONDS ? timeout : INTERRUPTED_WRITE_GRACE_MILLISECONDS);
    const WriteBounds bounds{ .m_stallLimit = std::chrono::milliseconds(grace) };
    (void)settle(writeBounded(m_fileDescriptor, WriteTarget::FILE, data, numberOfBytes, bounds), grace, " since Ctrl-C");
}

size_t FileDescriptorOutputStream::settle(const WriteResult& result, uint64_t stallLimit, const char* stallSuffix) {
    switch (result.m_outcome) {
    case WriteOutcome::WRITTEN:
        return result.m_bytesWritten;
    case WriteOutcome::STALLED:
    case WriteOutcome::DEADLINE_PASSED:
    case WriteOutcome::STOPPED:     // only a write with a stop stops, and its caller settles that first
        // A command stuck on a reader of its own output would keep the
        // file's close waiting.
        if (m_file != nullptr)
            m_file->abandonPipedCommand();
        THROW_RDF_STORE_EXCEPTION("The reader has taken nothing for ", describeTimeout(stallLimit), stallSuffix, ", so the write was given up.");
    case WriteOutcome::CLOSED:
        if (m_file != nullptr)
            m_file->checkPipedCommand();
        break;
    case WriteOutcome::RESET:
    case WriteOutcome::FAILED:
        break;
    }
    errno = result.m_errorNumber;
    reportError();
}

void FileDescriptorOutputStream::reportError() {
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "I/O ", describeSystemError(errorNumber));
}
