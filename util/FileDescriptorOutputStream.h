#ifndef ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H
#define ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H

// An unbuffered OutputStream over the descriptor of an open file. It borrows
// the descriptor number; the File (or other FileDescriptor) closes it and
// must outlive the stream. Used by one thread at a time.
//
// Over a piped File, a broken pipe means that the command has ended: write
// then reports the command's failure rather than "I/O error 32: Broken pipe".
// Whether the command wrote the whole file is known only from File::close.
//
// A descriptor that does not block (a FIFO written directly, or the pipe to
// a writing command; util/File.h) is waited for when it is full, through the
// one bounded write (util/BoundedWrite.h), for at most the stalled-write
// timeout without progress: a reader that takes nothing for that long fails
// the write with "The reader has taken nothing for <time>, so the write was
// given up.", and a piped command is then ended. A reader that keeps
// reading, however slowly, is served.
//
// Inside an interruptible section (util/Interruption.h) every write is a
// check point of Ctrl-C.

#include <cstdint>
#include <string>

#include "util/File.h"
#include "util/OutputStream.h"

class FileDescriptorOutputStream : public OutputStream {

public:

    // How long a write waits for a reader that takes nothing, unless a test
    // has shortened it.
    static constexpr uint64_t STALLED_WRITE_TIMEOUT_MILLISECONDS = 60000;

    // Reports the file's command when its pipe breaks.
    explicit FileDescriptorOutputStream(File& file) noexcept;

    explicit FileDescriptorOutputStream(const FileDescriptor& fileDescriptor) noexcept;

    // fsync of the descriptor; a pipe, which cannot be synchronised, needs
    // nothing.
    void flush() override;

    // Writes the whole range, waiting (bounded, see above) for room when the
    // descriptor does not block and is full; returns numberOfBytes.
    size_t write(const void* data, size_t numberOfBytes) override;

    // Throws RDFStoreException "I/O error <errno>: <the system's text>".
    [[noreturn]] static void reportError();

    // The stalled-write timeout of every stream of the process; tests set
    // a shorter one (and set it back).
    static uint64_t getStalledWriteTimeout() noexcept;

    static void setStalledWriteTimeout(uint64_t milliseconds) noexcept;

    // A timeout as messages give it: "60 s", or "250 ms" for a time of no
    // whole seconds.
    static std::string describeTimeout(uint64_t milliseconds);

private:

    const int m_fileDescriptor;   // immutable; borrowed
    File* const m_file;           // immutable; null when not given a File

};

#endif // ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H
