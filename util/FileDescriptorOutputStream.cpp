#include "util/FileDescriptorOutputStream.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "util/RDFStoreException.h"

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
    ssize_t result;
    while ((result = ::write(m_fileDescriptor, data, numberOfBytes)) == -1 && errno == EINTR) {
    }
    if (result == -1) {
        if (errno == EPIPE && m_file != nullptr) {
            const int errorNumber = errno;
            m_file->checkPipedCommand();
            errno = errorNumber;
        }
        reportError();
    }
    return static_cast<size_t>(result);
}

void FileDescriptorOutputStream::reportError() {
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "I/O ", describeSystemError(errorNumber));
}
