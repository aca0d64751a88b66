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
// check point of Ctrl-C. A writer that must not end in the middle of what
// it writes (a line of text, util/OutputTarget.h) writes with
// writeUntilInterruption, which tells how far it came, and then finishes the
// piece with writeDespiteInterruption: that write waits only while the
// reader keeps taking bytes, and gives up once it has taken nothing for
// INTERRUPTED_WRITE_GRACE_MILLISECONDS, so that Ctrl-C is never held up by
// a reader that has stopped.

#include <cstdint>
#include <string>

#include "util/BoundedWrite.h"
#include "util/File.h"
#include "util/OutputStream.h"

class FileDescriptorOutputStream : public OutputStream {

public:

    // How long a write waits for a reader that takes nothing, unless a test
    // has shortened it.
    static constexpr uint64_t STALLED_WRITE_TIMEOUT_MILLISECONDS = 60000;

    // How long a write after Ctrl-C waits for a reader that takes nothing
    // (at most the stalled-write timeout): the user waits for the prompt.
    static constexpr uint64_t INTERRUPTED_WRITE_GRACE_MILLISECONDS = 1000;

    // Reports the file's command when its pipe breaks.
    explicit FileDescriptorOutputStream(File& file) noexcept;

    explicit FileDescriptorOutputStream(const FileDescriptor& fileDescriptor) noexcept;

    // fsync of the descriptor; a pipe, which cannot be synchronised, needs
    // nothing.
    void flush() override;

    // Writes the whole range, waiting (bounded, see above) for room when the
    // descriptor does not block and is full; returns numberOfBytes.
    size_t write(const void* data, size_t numberOfBytes) override;

    // As write, but Ctrl-C, whether due before the write or while it waits,
    // ends it without a failure: returns how many bytes of the range were
    // written, fewer than numberOfBytes only then.
    size_t writeUntilInterruption(const void* data, size_t numberOfBytes);

    // Writes the whole range whether or not Ctrl-C is due, waiting for a
    // reader that takes nothing for at most the grace above; throws "The
    // reader has taken nothing for <time> since Ctrl-C, so the write was
    // given up." after that.
    void writeDespiteInterruption(const void* data, size_t numberOfBytes);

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

    // Returns the bytes written for a write that wrote them all; throws for
    // every other outcome but STOPPED, which the caller settles.
    size_t settle(const WriteResult& result, uint64_t stallLimit, const char* stallSuffix);

    const int m_fileDescriptor;   // immutable; borrowed
    File* const m_file;           // immutable; null when not given a File

};

#endif // ZARVO_UTIL_FILEDESCRIPTOROUTPUTSTREAM_H
