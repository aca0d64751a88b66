#ifndef ZARVO_UTIL_FILEDESCRIPTORSTREAMBUFFER_H
#define ZARVO_UTIL_FILEDESCRIPTORSTREAMBUFFER_H

// A std::streambuf that reads a descriptor (the standard input of the
// shell) and that Ctrl-C wakes: while a read waits for input, an
// interruption request (util/Interruption.h) makes it return the end of the
// input, with the request left pending, so that the reader can tell the two
// apart. The next read waits for input again. It borrows the descriptor.
// Used by one thread at a time.

#include <cstddef>
#include <streambuf>
#include <vector>

#include "util/Unmovable.h"

class FileDescriptorStreamBuffer : public std::streambuf, private Unmovable {

public:

    explicit FileDescriptorStreamBuffer(int fileDescriptor);

protected:

    int_type underflow() override;

private:

    static constexpr size_t BUFFER_SIZE = 65536;

    const int m_fileDescriptor;     // immutable; borrowed
    std::vector<char> m_buffer;

};

#endif // ZARVO_UTIL_FILEDESCRIPTORSTREAMBUFFER_H
