#include "util/FileDescriptorStreamBuffer.h"

#include <cerrno>
#include <unistd.h>

#include "util/Interruption.h"

FileDescriptorStreamBuffer::FileDescriptorStreamBuffer(int fileDescriptor) : m_fileDescriptor(fileDescriptor), m_buffer(BUFFER_SIZE) {
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
}

FileDescriptorStreamBuffer::int_type FileDescriptorStreamBuffer::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    // Any request counts: the reader is the shell at its prompt.
    if (!waitUntilReadable(m_fileDescriptor, true))
        return traits_type::eof();
    ssize_t result;
    while ((result = ::read(m_fileDescriptor, m_buffer.data(), m_buffer.size())) == -1 && errno == EINTR) {
    }
    // A failed read ends the input, as the end of a file does.
    if (result <= 0)
        return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + result);
    return traits_type::to_int_type(*gptr());
}
