#ifndef ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H
#define ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H

// An unbuffered OutputStream over the descriptor of an open file. It borrows
// the descriptor number; the File (or other FileDescriptor) closes it and
// must outlive the stream. Used by one thread at a time.
//
// Over a piped File, a broken pipe means that the command has ended: write
// then reports the command's failure rather than "I/O error 32: Broken pipe".
// Whether the command wrote the whole file is known only from File::close.

#include "util/File.h"
#include "util/OutputStream.h"

class FileDescriptorOutputStream : public OutputStream {

public:

    // Reports the file's command when its pipe breaks.
    explicit FileDescriptorOutputStream(File& file) noexcept;

    explicit FileDescriptorOutputStream(const FileDescriptor& fileDescriptor) noexcept;

    // fsync of the descriptor; a pipe, which cannot be synchronised, needs
    // nothing.
    void flush() override;

    // One write call.
    size_t write(const void* data, size_t numberOfBytes) override;

    // Throws RDFStoreException "I/O error <errno>: <the system's text>".
    [[noreturn]] static void reportError();

private:

    const int m_fileDescriptor;   // immutable; borrowed
    File* const m_file;           // immutable; null when not given a File

};

#endif // ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H
