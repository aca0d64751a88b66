#include "util/FileDescriptorInputStream.h"

#include <cerrno>
#include <unistd.h>

#include "util/Interruption.h"
#include "util/RDFStoreException.h"

FileDescriptorInputStream::FileDescriptorInputStream(File& file) noexcept :
    m_fileDescriptor(file.getFileDescriptor()),
    m_file(&file)
{
}

FileDescriptorInputStream::FileDescriptorInputStream(const FileDescriptor& fileDescriptor) noexcept :
    m_fileDescriptor(fileDescriptor.getFileDescriptor()),
    m_file(nullptr)
{
}

void FileDescriptorInputStream::rewind() {
    if (::lseek(m_fileDescriptor, 0, SEEK_SET) == -1)
        reportError();
}

size_t FileDescriptorInputStream::read(void* data, size_t numberOfBytes) {
    // Between two reads the reader has all it asked for so far, and a read
    // of a pipe that waits for its writer waits for Ctrl-C as well.
    checkInterruption();
    if (!waitUntilReadable(m_fileDescriptor))
        reportInterruption();
    ssize_t result;
    while ((result = ::read(m_fileDescriptor, data, numberOfBytes)) == -1 && errno == EINTR) {
    }
    if (result == -1)
        reportError();
    if (result == 0 && m_file != nullptr)
        m_file->checkPipedCommand();
    return static_cast<size_t>(result);
}

void FileDescriptorInputStream::reportError() {
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "I/O ", describeSystemError(errorNumber));
}
