#ifndef ZARVO_SHELL_OUTPUTTARGET_H
#define ZARVO_SHELL_OUTPUTTARGET_H

// OutputTarget: the one way in which shell commands write files: export,
// fsave, usave, partition, decompose, owlim-rules, print, and the answers
// and reports that the variable "output" sends to a file (run, analyze,
// diff, datastats, rulestats, server k run). Each command words its own
// failure; the target says why it failed.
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
// Close and commit: close writes what the text stream holds, closes the
// file and waits for its command (bounded as a write is, util/File.h); it
// throws the first failure of a write, of the close or of the command, and
// the file is closed either way. commit puts the file in place. A command
// whose file must be whole commits only after a close that succeeded
// (closeOutputFile); one whose report says that the file is incomplete
// (query answers, dumps) commits what was written (commitWrittenOutput).
//
// Threading: one thread at a time. The answers of a node-server query are
// written by the node server's threads, one at a time under the listener's
// mutex.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "util/File.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/ReplacingFile.h"
#include "util/Unmovable.h"

class RDFStoreException;
class Shell;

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

    // Text, buffered; see the contract for failures. Requires: the target
    // is not closed.
    std::ostream& getTextStream() noexcept { return m_textStream; }

    // Returns true iff a write of the text stream has failed.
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

// Prints why a target cannot be opened, for commands that print the reason
// alone after a line of their own: the exception's message as a line, and
// its causes in their printed form below it. The caller holds the output
// lock when output is the shell's.
void printOpenFailure(std::ostream& output, const RDFStoreException& exception);

// The failure lines of the commands that write a file of their own
// (export, partition, decompose, owlim-rules).

// Opens the target; throws "Cannot open the file '<name>' for writing."
// with the reason as its cause when it cannot be opened.
std::unique_ptr<OutputTarget> openOutputFile(const std::string& fileName);

// Closes the target; throws "Cannot write the file '<name>'." with the
// failure as its cause when not all of it was written, so that no success
// is reported for a file that is not whole. The caller then commits it.
void closeOutputFile(OutputTarget& target);

// For the commands whose report says that a file is incomplete (run,
// analyze, diff, print, datastats, rulestats): closes the target and puts
// what was written in place. Returns false, having printed "<what> could
// not all be written to file '<name>', so the file is incomplete (the file
// system may be full)." and the failure on the shell's output, when not all
// of it was written or it could not be put in place. An interruption is no
// failure of the file: the command says what it left. The caller does not
// hold the output lock.
[[nodiscard]] bool commitWrittenOutput(Shell& shell, OutputTarget& target, std::string_view what);

#endif // ZARVO_SHELL_OUTPUTTARGET_H
