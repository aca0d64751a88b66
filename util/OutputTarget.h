#ifndef ZARVO_UTIL_OUTPUTTARGET_H
#define ZARVO_UTIL_OUTPUTTARGET_H

// OutputTarget: the one way in which the system writes files: the shell's
// commands (export, fsave, usave, partition, decompose, owlim-rules, print,
// and the answers and reports that the variable "output" sends to a file:
// run, analyze, diff, datastats, rulestats, server k run) and the store
// files that the C interface and the Java bridge save. Each caller words
// its own failure; the target says why it failed.
//
// Open (the constructor), by what the name is:
//   - a regular file, or a name that does not exist yet, is written under a
//     temporary name next to it (util/ReplacingFile.h), which replaces it
//     only at commit: without a commit it stays as it was;
//   - a FIFO or a character device is written into directly and stays what
//     it is: what was written is written, commit or not;
//   - a name whose extension names a compression command (util/File.h) is
//     written through that command, into the temporary file or the FIFO,
//     so that import reads it back.
// A file that exists but may not be written is refused, because the rename
// would otherwise replace a file that its owner protected, and so is a
// name whose folder is missing or refuses new files; a FIFO without a
// reader is refused at once. The exception says why, naming the file.
//
// Write: through getOutputStream (unbuffered; the store files) or
// getTextStream (buffered text). Both end in one FileDescriptorOutputStream,
// so every target has one stall policy: a reader (of the FIFO, or of a
// compression command's output) that takes nothing for the stalled-write
// timeout fails the write with "The reader has taken nothing for <time>, so
// the write was given up.", a reader that keeps reading however slowly is
// served, and inside an interruptible section Ctrl-C stops the write
// (util/Interruption.h). A failed write of the text stream makes the stream
// bad, so that its writer stops, and is kept for close.
//
// Ctrl-C and the text stream: a stop ends the text at the end of a line, so
// that a file of answers or a dump that is kept after a stop holds whole
// lines only, exactly those that its writer wrote before it stopped at a
// line's end. Once Ctrl-C is due, a write of the text stream writes what it
// holds up to its last line feed (or, when that holds none and the file
// ends inside a line, all of it, and then the rest of that line as it
// comes), and then fails with the interruption; a write that Ctrl-C finds
// waiting for its reader goes on in the same way. These last writes wait
// only while the reader keeps taking bytes (util/FileDescriptorOutputStream.h):
// a reader that has stopped leaves its line cut, and the write fails with
// its own reason, not as an interruption. A compression command behind the
// text is waited for at close to finish what it got, Ctrl-C or not. A
// writer that stops between two lines of its own (a query between two
// answers) thus keeps every line it wrote; one that writes until a write
// fails (an export) ends at the line before.
//
// Close and commit: close writes what the text stream holds, closes the
// file and waits for its command (bounded as a write is, util/File.h); it
// throws the first failure of a write, of the close or of the command, and
// the file is closed either way. commit puts the file in place. A caller
// whose file must be whole commits only after a close that succeeded; one
// whose report says that the file is incomplete (query answers, dumps)
// commits what was written (closeWrittenOutput).
//
// Threading: one thread at a time. The answers of a node-server query are
// written by the node server's threads, one at a time under the listener's
// mutex.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "util/File.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/RDFStoreException.h"
#include "util/ReplacingFile.h"
#include "util/Unmovable.h"

class OutputTarget : private Unmovable {

public:

    // Opens the named file for writing as the contract says. Throws
    // RDFStoreException saying why it cannot be written.
    explicit OutputTarget(const std::string& fileName);

    // Without a commit the temporary file goes, so the target stays as it
    // was; a command that writes it is ended rather than waited for.
    // Reports nothing.
    ~OutputTarget();

    // The name as given.
    const std::string& getFileName() const noexcept { return m_fileName; }

    // Returns true iff the target is a FIFO or a character device, which
    // keeps what was written whether or not it is committed.
    bool isWrittenDirectly() const noexcept { return m_replacingFile->isWrittenDirectly(); }

    // Every write is one or more bounded writes of the file. Requires: the
    // target is not closed.
    OutputStream& getOutputStream() noexcept { return *m_outputStream; }

    // Text, buffered; see the contract for failures and for Ctrl-C.
    // Requires: the target is not closed.
    std::ostream& getTextStream() noexcept { return m_textStream; }

    // Returns true iff a write of the text stream has failed, Ctrl-C's stop
    // included.
    bool hasFailed() const noexcept;

    // See the contract. Nothing once closed.
    void close();

    // Closes the target when it is open (throwing as close does, and then
    // replacing nothing), then puts what was written in place of the file.
    // Throws "Cannot replace file '<name>'; error <errno>: <text>" when the
    // rename fails.
    void commit();

private:

    class TextBuffer;

    const std::string m_fileName;                                   // immutable after construction
    std::optional<ReplacingFile> m_replacingFile;                   // engaged after construction
    File m_file;                                                    // open until close
    std::optional<FileDescriptorOutputStream> m_outputStream;       // engaged after construction; over m_file
    const std::unique_ptr<TextBuffer> m_textBuffer;                 // over m_outputStream
    std::ostream m_textStream;                                      // over m_textBuffer

};

// For a caller whose report says that its file is incomplete: closes the
// target and puts what was written in place, whole or not. Returns the
// first failure of the close or of the rename, or nothing when all was
// written and put in place. Ctrl-C's stop is no failure of the file: the
// file then holds the lines written before it, and the caller says what the
// stop left.
[[nodiscard]] std::optional<RDFStoreException> closeWrittenOutput(OutputTarget& target);

#endif // ZARVO_UTIL_OUTPUTTARGET_H
