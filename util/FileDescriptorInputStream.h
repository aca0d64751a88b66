#ifndef ZARVO_UTIL_FILEDESCRIPTORINPUTSTREAM_H
#define ZARVO_UTIL_FILEDESCRIPTORINPUTSTREAM_H

// An unbuffered InputStream over the descriptor of an open file. It borrows
// the descriptor number; the File (or other FileDescriptor) closes it and
// must outlive the stream. Used by one thread at a time.
//
// Over a piped File, the end of the input is also the end of the command:
// read then waits for it and throws RDFStoreException when it failed, so a
// missing or corrupt archive never looks like a short but complete file.
//
// Inside an interruptible section (util/Interruption.h) every read is a
// check point of Ctrl-C, also while it waits for the writer of a pipe.

#include "util/File.h"
#include "util/InputStream.h"

class FileDescriptorInputStream : public InputStream {

public:

    // Checks the file's command at the end of the input.
    explicit FileDescriptorInputStream(File& file) noexcept;

    explicit FileDescriptorInputStream(const FileDescriptor& fileDescriptor) noexcept;

    // Seeks to offset 0 (fails on a pipe).
    void rewind() override;

    // One read call; 0 at the end of the input.
    size_t read(void* data, size_t numberOfBytes) override;

    // Throws RDFStoreException "I/O error <errno>: <the system's text>".
    [[noreturn]] static void reportError();

private:

    const int m_fileDescriptor;   // immutable; borrowed
    File* const m_file;           // immutable; null when not given a File

};

#endif // ZARVO_UTIL_FILEDESCRIPTORINPUTSTREAM_H
