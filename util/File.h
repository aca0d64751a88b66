#ifndef ZARVO_UTIL_FILE_H
#define ZARVO_UTIL_FILE_H

// Files opened by name for the save, load, import, partition and analysis
// code. A name ending in ".zip", ".gz", ".bz2" or ".Z" that is opened only
// for reading or only for writing is not opened directly: its compression
// command is spawned and the File holds this process's end of a pipe to it,
// so every reader and writer sees plain bytes.
//
// Threading: a File is used by one thread at a time. A piped reader that is
// abandoned before the end of its input is reaped by a ChildProcessReaper on
// its own thread, which touches nothing but the process ID.
//
// Ownership: a File owns its descriptor and closes it when it is closed,
// reopened or destroyed; streams over it only borrow the descriptor number.
//
// Piped files: the command's exit status is part of the transfer. A reader
// learns it at the end of its input (FileDescriptorInputStream::read throws
// when the command failed) or, when it read no further than the last byte,
// from close(); a writer learns it from close(), which waits for
// the command. The destructor also waits for a writing command, so the file
// is complete once the File is gone, but it cannot report a failure: writers
// of piped files call close() to know that the file was written. That wait
// is bounded as a write is (util/FileDescriptorOutputStream.h): a command
// that has not ended within the stalled-write timeout of the end of its
// input is stuck on its own output (a FIFO that nobody reads), so it is
// ended and close() fails saying so; inside an interruptible section Ctrl-C
// ends it too, and close() then throws the interruption, unless the writer
// asks the command to finish what it was given (a text that a stop ended at
// the end of a line, util/OutputTarget.h). A command
// succeeded when it exited with status 0, or with the status by which gzip
// and compress report a warning about complete output (2).
//
// FIFOs opened only for writing (directly, or as the output of a writing
// command) are opened without waiting for a reader: a FIFO that nobody reads
// fails the open at once with "The FIFO '<name>' has no reader, so it cannot
// be written.". A FIFO written directly keeps a descriptor that does not
// block, and so does this process's end of a writing command's pipe; the
// writes through FileDescriptorOutputStream bound how long they wait for the
// reader. A reader that goes away fails the write with EPIPE rather than
// ending the process with SIGPIPE. FIFOs opened only for reading are opened
// without waiting for a writer too, and then wait at most the stalled-write
// timeout of FileDescriptorOutputStream for something to be written (or for
// a writer to come and go): otherwise the open fails with "Nothing was
// written into the FIFO '<name>' for <time>, so it was not read.".
//
// Messages name files as util/PrintableText.h prints them.

#include <cstddef>
#include <string>
#include <sys/types.h>

#include "util/Unmovable.h"

// An owned system descriptor; -1 when closed.
class FileDescriptor : private Unmovable {

public:

    FileDescriptor() noexcept : m_fileDescriptor(-1) { }

    // Closes the descriptor when it is not -1.
    virtual ~FileDescriptor();

    int getFileDescriptor() const noexcept { return m_fileDescriptor; }

protected:

    int m_fileDescriptor;   // written only by the owning thread

};

// What the open-file limit (the soft RLIMIT_NOFILE, ulimit -n) leaves the
// process now: the limit less the descriptors that it has open, as
// /proc/self/fd lists them (none are counted when it cannot be read); 0
// when it has them all, SIZE_MAX when there is no limit.
size_t getFileDescriptorsLeft() noexcept;

class File : public FileDescriptor {

public:

    // Values are part of the C and Java interfaces: do not change.
    enum OpenMode {
        CREATE_NEW = 0,            // create; fail if the file exists
        CREATE_OR_TRUNCATE = 1,    // create, or empty an existing file
        OPEN_EXISTING = 2,         // fail if the file does not exist
        OPEN_OR_CREATE = 3,        // create if missing, keep the contents otherwise
        TRUNCATE_EXISTING = 4      // fail if missing, empty it otherwise
    };

    // One row of the command table. Commands are split at blanks; an
    // argument that is exactly "$" stands for the file name.
    struct CommandsForExtension {
        const char* extension;
        const char* readingCommand;
        const char* writingCommand;
    };

    static const size_t NUMBER_OF_COMMANDS_FOR_EXTENSIONS = 4;

    // Searched in order; the extension is matched exactly, case-sensitively.
    static const CommandsForExtension s_commandsForExtensions[NUMBER_OF_COMMANDS_FOR_EXTENSIONS];

    File() noexcept;

    // Closes the file as close() does, but reports nothing.
    ~File() override;

    // Opens the named file, closing whatever this File held first. A piped
    // file is chosen when exactly one of read and write is set and the name
    // has an extension from the table (the text after the last '.', with no
    // '/' after that '.'). With deleteOnClose the name is unlinked at once,
    // so only the open descriptor keeps the file alive. Throws
    // RDFStoreException; afterwards the File holds no descriptor.
    void open(const std::string& fileName, OpenMode openMode, bool read, bool write, bool sequentialAccess, bool deleteOnClose);

    // As above, with the extension already looked up (null for a plain file)
    // and the name given as [fileNameBegin, fileNameEnd).
    void open(const CommandsForExtension* commandsForExtension, const char* fileNameBegin, const char* fileNameEnd, OpenMode openMode, bool read, bool write, bool sequentialAccess, bool deleteOnClose);

    // Returns the table row for the name's extension, or null when the name
    // has no extension or one that is not in the table.
    static const CommandsForExtension* getCommandsForExtension(const char* fileNameBegin, const char* fileNameEnd) noexcept;

    // Returns the full path of the command of that name (such as "gzip"),
    // which is taken from /usr/bin or /bin only, never from the caller's
    // PATH. When it is in neither, throws RDFStoreException "An error
    // occurred while spawining a process: 2" with a cause that names the
    // command.
    static std::string getCommandPath(const std::string& commandName);

    // How close waits for a writing command once Ctrl-C is due.
    enum CommandWait {
        ENDS_AT_INTERRUPTION,       // the command is ended, and close throws the interruption
        OUTLASTS_INTERRUPTION       // the command finishes what it was given, within the stalled-write timeout
    };

    // Closes the descriptor. For a piped writer this waits for the command
    // and throws RDFStoreException unless it succeeded (see below); for a
    // piped reader whose input was read to the end, or has nothing left but
    // the end, it throws when the command failed. A reader that stops
    // earlier is not told about the command. Nothing when the File is
    // closed.
    void close(CommandWait commandWait = ENDS_AT_INTERRUPTION);

    bool isOpen() const noexcept { return m_fileDescriptor != -1; }

    bool isOpenForReading() const noexcept { return m_read; }

    bool isOpenForWriting() const noexcept { return m_write; }

    // The caller promised to read front to back (used to advise the kernel).
    bool isSequentialAccess() const noexcept { return m_sequentialAccess; }

    // Returns true iff the descriptor is a pipe to a compression command.
    bool isPiped() const noexcept { return m_pipeState != NOT_PIPED; }

    // Called by the streams when a piped file reaches the end of its input
    // or its pipe breaks: waits for the command (once) and throws
    // RDFStoreException unless it succeeded. Nothing for a plain
    // file.
    void checkPipedCommand();

    // Throws RDFStoreException "I/O error <errno>: <the system's text>".
    [[noreturn]] static void reportError();

    // Called by a writer that gives up on a piped file whose command takes
    // nothing: ends the command (SIGKILL), so that closing the file, which
    // waits for it, does not wait for a command stuck on a reader of its
    // own output. Nothing for a plain file or a reader.
    void abandonPipedCommand() noexcept;

private:

    enum PipeState {
        NOT_PIPED,
        COMMAND_RUNNING,
        COMMAND_SUCCEEDED,
        COMMAND_FAILED
    };

    // How the last wait for a writing command ended it.
    enum CommandEnding {
        COMMAND_ENDED_ITSELF,
        COMMAND_ENDED_AFTER_TIMEOUT,        // it had not ended within the stalled-write timeout
        COMMAND_ENDED_BY_INTERRUPTION       // Ctrl-C came while it was waited for
    };

    void openPlainFile(const std::string& fileName, OpenMode openMode, bool read, bool write, bool deleteOnClose);

    void openPipedFile(const CommandsForExtension& commandsForExtension, const std::string& fileName, OpenMode openMode, bool read, bool deleteOnClose);

    // Closes the descriptor and settles the command: a writing command is
    // waited for, an abandoned reading one is handed to a reaper. Keeps the
    // outcome for close().
    void closeDescriptor(CommandWait commandWait = ENDS_AT_INTERRUPTION) noexcept;

    void resetPipeState() noexcept;

    // Waits for the command and records its outcome. A writing command is
    // waited for at most the stalled-write timeout, and then ended.
    void waitForCommand(CommandWait commandWait = ENDS_AT_INTERRUPTION) noexcept;

    std::string getCommandFailure() const;

    bool m_read;                        // written only by the owning thread
    bool m_write;                       // written only by the owning thread
    bool m_sequentialAccess;            // written only by the owning thread
    PipeState m_pipeState;              // written only by the owning thread
    pid_t m_childProcessID;             // -1 when there is no command to wait for
    std::string m_commandName;          // the command's first argument, for messages
    std::string m_fileName;             // the piped file's name, for messages
    int m_waitStatus;                   // the command's wait status, once waited for
    int m_waitError;                    // errno of a failed wait, else 0
    CommandEnding m_commandEnding;      // of the last wait; written only by the owning thread

};

#endif // ZARVO_UTIL_FILE_H
