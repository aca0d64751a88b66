#include "util/File.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "util/EventDescriptor.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/Thread.h"

const File::CommandsForExtension File::s_commandsForExtensions[File::NUMBER_OF_COMMANDS_FOR_EXTENSIONS] = {
    { "zip", "unzip -p $", "zip -q $ -" },
    { "gz",  "gunzip",     "gzip" },
    { "bz2", "bunzip2",    "bzip2" },
    { "Z",   "uncompress", "compress" }
};

// ------------------------------------------------------------------------
// ChildProcessReaper

// Collects a command whose reader gave up before the end of its input: once
// the pipe is closed the command fails on its next write and ends. It runs
// on its own auto-cleanup thread and touches nothing but the process ID.
class ChildProcessReaper : public Thread {

public:

    explicit ChildProcessReaper(pid_t childProcessID) noexcept :
        Thread(true),
        m_childProcessID(childProcessID)
    {
    }

    // The status is of no interest: nobody reads the rest of the output.
    void run() override {
        waitForChild(m_childProcessID);
    }

    // Starts a reaper; when no thread can be had, reaps on the caller's.
    static void reap(pid_t childProcessID) noexcept {
        try {
            // An auto-cleanup thread deletes itself, also when it cannot
            // start; that failure is thrown, so the result is always 0.
            (void)(new ChildProcessReaper(childProcessID))->start();
        }
        catch (...) {
            // No thread: the command ends soon after its pipe closed, so
            // waiting here costs little and leaves no zombie behind.
            waitForChild(childProcessID);
        }
    }

private:

    static void waitForChild(pid_t childProcessID) noexcept {
        int status;
        while (::waitpid(childProcessID, &status, 0) == -1 && errno == EINTR) {
        }
    }

    const pid_t m_childProcessID;   // immutable after construction

};

// ------------------------------------------------------------------------
// Owned descriptors

namespace {

    // A descriptor that the code opening a file owns until the File takes
    // it: closed unless released, so that no failure path closes one by
    // hand. Closing keeps errno, which a failure is reported with.
    class OwnedDescriptor {

    public:

        OwnedDescriptor() noexcept : m_fileDescriptor(-1) {
        }

        explicit OwnedDescriptor(int fileDescriptor) noexcept : m_fileDescriptor(fileDescriptor) {
        }

        OwnedDescriptor(OwnedDescriptor&& other) noexcept : m_fileDescriptor(other.release()) {
        }

        OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
            if (this != &other) {
                reset();
                m_fileDescriptor = other.release();
            }
            return *this;
        }

        OwnedDescriptor(const OwnedDescriptor&) = delete;

        OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

        ~OwnedDescriptor() {
            reset();
        }

        int get() const noexcept { return m_fileDescriptor; }

        bool isOpen() const noexcept { return m_fileDescriptor != -1; }

        int release() noexcept {
            const int fileDescriptor = m_fileDescriptor;
            m_fileDescriptor = -1;
            return fileDescriptor;
        }

        void reset() noexcept {
            if (m_fileDescriptor != -1) {
                const int errorNumber = errno;
                ::close(m_fileDescriptor);
                m_fileDescriptor = -1;
                errno = errorNumber;
            }
        }

    private:

        int m_fileDescriptor;

    };

}

// ------------------------------------------------------------------------
// Helpers for opening files

// The commands are taken from these directories only, never from the
// caller's PATH, so that no other program of the same name can stand in.
static const char* const s_commandDirectories[] = { "/usr/bin/", "/bin/" };

// The whole environment of a command. The gunzip and uncompress scripts
// find gzip through PATH, so PATH is given, and only the fixed directories.
static char s_commandPath[] = "PATH=/usr/bin:/bin";
static char* s_commandEnvironment[] = { s_commandPath, nullptr };

// A writer whose command has died must see EPIPE from write, not be ended
// by SIGPIPE. A disposition that the host process chose is left alone.
static void ignoreBrokenPipeSignals() noexcept {
    static std::once_flag s_once;
    std::call_once(s_once, []() {
        struct sigaction current;
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL && (current.sa_flags & SA_SIGINFO) == 0) {
            struct sigaction ignore;
            std::memset(&ignore, 0, sizeof(ignore));
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

// Keeps a descriptor off 0, 1 and 2, so that placing the command's standard
// streams cannot overwrite another descriptor the command still needs.
static bool moveAboveStandardStreams(OwnedDescriptor& descriptor) noexcept {
    if (descriptor.get() > 2)
        return true;
    const int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 3);
    if (moved == -1)
        return false;
    descriptor = OwnedDescriptor(moved);
    return true;
}

// Exit statuses that mean the command did all of its work. gzip (behind
// gunzip and uncompress too) and compress report a mere warning with 2, as
// when compress's output is larger than its input; unzip's 1, in contrast,
// can mean skipped entries, that is, missing data.
static bool isSuccessfulExitStatus(const std::string& commandName, int exitStatus) noexcept {
    if (exitStatus == 0)
        return true;
    return exitStatus == 2 && (commandName == "gzip" || commandName == "gunzip" || commandName == "compress" || commandName == "uncompress");
}

// unzip reads its archive argument as a wildcard pattern ("[ab].zip" would
// read a.zip and b.zip, "w/*.zip" every archive in w), so each wildcard
// character is quoted in unzip's own way: inside brackets it stands for
// itself. Backslashes are not unzip's quoting and stay as they are.
static std::string quoteUnzipWildcards(const std::string& fileName) {
    std::string quoted;
    quoted.reserve(fileName.size());
    for (const char character : fileName)
        if (character == '*' || character == '?' || character == '[') {
            quoted.push_back('[');
            quoted.push_back(character);
            quoted.push_back(']');
        }
        else
            quoted.push_back(character);
    return quoted;
}

static bool pathExists(const std::string& fileName) noexcept {
    return ::access(fileName.c_str(), F_OK) == 0;
}

[[noreturn]] static void throwCannotOpen(std::string_view fileName, int errorNumber) {
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "Cannot open file '", printableFileName(fileName), "'; ", describeSystemError(errorNumber));
}

// Opening a FIFO for writing waits until a reader opens it, and nothing ends
// that wait: the command, and the store it holds, would wait for as long as
// nobody reads. So write-only opens do not block, and a FIFO without a
// reader fails at once (ENXIO).
static int openForWritingWithoutWaiting(const std::string& fileName, int flags) noexcept {
    return ::open(fileName.c_str(), flags | O_NONBLOCK, 0664);
}

[[noreturn]] static void throwCannotOpenForWriting(const std::string& fileName, int errorNumber) {
    struct stat status;
    if (errorNumber == ENXIO && ::stat(fileName.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
        THROW_RDF_STORE_EXCEPTION("The FIFO '", printableFileName(fileName), "' has no reader, so it cannot be written.");
    throwCannotOpen(fileName, errorNumber);
}

// Leaves a FIFO's descriptor non-blocking, its writes bounded by the stream
// (util/FileDescriptorOutputStream.h), and gives every other file back its
// blocking writes; returns false when the flags cannot be set.
static bool settleOpenedForWriting(int fileDescriptor, bool keepFIFONonBlocking) noexcept {
    struct stat status;
    if (::fstat(fileDescriptor, &status) != 0)
        return false;
    if (S_ISFIFO(status.st_mode)) {
        ignoreBrokenPipeSignals();
        if (keepFIFONonBlocking)
            return true;
    }
    const int flags = ::fcntl(fileDescriptor, F_GETFL);
    return flags != -1 && ::fcntl(fileDescriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opening a FIFO for reading waits until a writer opens it, and nothing ends
// that wait either: an import or a load holds its store meanwhile, and
// requests and commands wait for the store in turn. So read-only opens do
// not block, and a FIFO is then waited for with the bound of a stalled
// write (util/FileDescriptorOutputStream.h): once something was written
// into it, or its writer has come and gone, it is read as any pipe;
// otherwise the open fails when the bound has passed, however many opens
// wait at once, each on its own clock. Every other file, and the FIFO once
// ready, gets its blocking reads back.
static void settleOpenedForReading(int fileDescriptor, const std::string& fileName) {
    struct stat status;
    if (::fstat(fileDescriptor, &status) == 0 && S_ISFIFO(status.st_mode)) {
        // A FIFO's writer may never come; Ctrl-C ends the wait too.
        switch (waitUntilReadableFor(fileDescriptor, FileDescriptorOutputStream::getStalledWriteTimeout())) {
        case ReadableWait::READABLE:
            break;
        case ReadableWait::INTERRUPTED:
            reportInterruption();
        case ReadableWait::TIMED_OUT:
            THROW_RDF_STORE_EXCEPTION("Nothing was written into the FIFO '", printableFileName(fileName), "' for ", FileDescriptorOutputStream::describeTimeout(FileDescriptorOutputStream::getStalledWriteTimeout()), ", so it was not read.");
        }
    }
    const int flags = ::fcntl(fileDescriptor, F_GETFL);
    if (flags == -1 || ::fcntl(fileDescriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throwCannotOpen(fileName, errno);
}

// ------------------------------------------------------------------------
// Helpers for piped files: the mode, the command line, the pipe, the file
// and the spawn, in the order in which File::openPipedFile takes them.

// Throws for an open mode that a piped file cannot have; returns true iff
// an existing file is to be written anew.
static bool checkPipedOpenMode(const std::string& fileName, File::OpenMode openMode, bool read) {
    if (read) {
        switch (openMode) {
        case File::CREATE_NEW:
        case File::CREATE_OR_TRUNCATE:
        case File::TRUNCATE_EXISTING:
            THROW_RDF_STORE_EXCEPTION("Piped files cannot be opened with truncation for reading.");
        case File::OPEN_EXISTING:
            return false;
        case File::OPEN_OR_CREATE:
            break;
        }
        THROW_RDF_STORE_EXCEPTION("Open or create new mode is not supproted for piped files.");
    }
    switch (openMode) {
    case File::CREATE_NEW:
        if (pathExists(fileName))
            THROW_RDF_STORE_EXCEPTION("Piped file already exists.");
        return false;
    case File::CREATE_OR_TRUNCATE:
        return true;
    case File::OPEN_EXISTING:
        THROW_RDF_STORE_EXCEPTION("Piped files cannot be opened for wiritng without truncating them.");
    case File::OPEN_OR_CREATE:
        break;
    case File::TRUNCATE_EXISTING:
        if (!pathExists(fileName))
            THROW_RDF_STORE_EXCEPTION("Piped file does not exist.");
        return true;
    }
    THROW_RDF_STORE_EXCEPTION("Open or create new mode is not supproted for piped files.");
}

namespace {

    // A command of the table split at blanks, the file name in place of "$".
    struct CommandLine {
        std::vector<std::string> m_arguments;
        bool m_fileNameIsArgument = false;      // the command opens the file itself
    };

    // The pipe to a command: this process's end and the command's.
    struct CommandPipe {
        OwnedDescriptor m_ownEnd;
        OwnedDescriptor m_commandEnd;
    };

}

static CommandLine makeCommandLine(const char* command, const std::string& fileName) {
    // A name that starts with '-' would be taken for an option.
    std::string fileNameArgument = (!fileName.empty() && fileName[0] == '-' ? "./" + fileName : fileName);
    if (std::strncmp(command, "unzip ", 6) == 0)
        fileNameArgument = quoteUnzipWildcards(fileNameArgument);
    CommandLine commandLine;
    for (const char* current = command; *current != '\0';) {
        if (*current == ' ') {
            ++current;
            continue;
        }
        const char* argumentEnd = current;
        while (*argumentEnd != '\0' && *argumentEnd != ' ')
            ++argumentEnd;
        std::string argument(current, argumentEnd);
        if (argument == "$") {
            argument = fileNameArgument;
            commandLine.m_fileNameIsArgument = true;
        }
        commandLine.m_arguments.push_back(std::move(argument));
        current = argumentEnd;
    }
    return commandLine;
}

// zip adds to an archive that is still there, so an old one must go rather
// than mix its entries into the new file. Only a regular file (or a link)
// goes: a FIFO or a device is written into as it is.
static void removeOldFile(const std::string& fileName) {
    struct stat status;
    if (::lstat(fileName.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) && ::unlink(fileName.c_str()) != 0 && errno != ENOENT)
        throwCannotOpen(fileName, errno);
}

// Every descriptor is close-on-exec, so commands spawned by other threads
// never hold a pipe end open; only the placed copies survive. A writer's
// end does not block: a command that stops taking input (its output is a
// FIFO nobody reads) must not hold the writer for ever, so the stream
// bounds the wait.
static CommandPipe createCommandPipe(bool read) {
    int pipeDescriptors[2];
    if (::pipe2(pipeDescriptors, O_CLOEXEC) != 0)
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Cannot create a pipe.");
    OwnedDescriptor readEnd(pipeDescriptors[0]);
    OwnedDescriptor writeEnd(pipeDescriptors[1]);
    CommandPipe commandPipe;
    commandPipe.m_ownEnd = std::move(read ? readEnd : writeEnd);
    commandPipe.m_commandEnd = std::move(read ? writeEnd : readEnd);
    if (!moveAboveStandardStreams(commandPipe.m_ownEnd) || !moveAboveStandardStreams(commandPipe.m_commandEnd) || (!read && ::fcntl(commandPipe.m_ownEnd.get(), F_SETFL, O_NONBLOCK) != 0))
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Cannot create a pipe.");
    return commandPipe;
}

// The file that becomes the command's other standard stream: opened here,
// so that its name never reaches the command. The command's output blocks
// as usual; only the open does not wait for a reader of a FIFO. None when
// the command opens the file itself.
static OwnedDescriptor openFileForCommand(const std::string& fileName, bool read, bool fileNameIsArgument) {
    if (fileNameIsArgument) {
        // unzip, given a name that does not exist, reads whatever archives
        // match it as a wildcard pattern; a missing archive must be an error.
        if (read && !OwnedDescriptor(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)).isOpen())
            throwCannotOpen(fileName, errno);
        return OwnedDescriptor();
    }
    OwnedDescriptor file(read ? ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC) : openForWritingWithoutWaiting(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC));
    if (!file.isOpen() || !moveAboveStandardStreams(file) || (!read && !settleOpenedForWriting(file.get(), false))) {
        if (!read)
            throwCannotOpenForWriting(fileName, errno);
        throwCannotOpen(fileName, errno);
    }
    return file;
}

// The command gets default signal handling whatever this process ignores
// or blocks, so a reader that gives up ends it; but a Ctrl-C, which the
// terminal sends to the whole process group, must not end the command
// under an import that stops cleanly on it, so a block of SIGINT
// (util/Interruption.h) stays.
static void setCommandSignals(posix_spawnattr_t& attributes) noexcept {
    sigset_t defaultSignals;
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    sigset_t commandMask;
    sigemptyset(&commandMask);
    sigset_t ownMask;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &ownMask) == 0 && sigismember(&ownMask, SIGINT) == 1)
        sigaddset(&commandMask, SIGINT);
    ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    ::posix_spawnattr_setsigmask(&attributes, &commandMask);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Starts the command with its end of the pipe as its standard output (a
// reader's command) or input (a writer's), and the file, when there is one,
// as the other; returns its process ID.
static pid_t spawnCommand(const std::string& commandPath, std::vector<std::string>& arguments, int commandEnd, int fileDescriptor, bool read) {
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t childProcessID = -1;
    posix_spawn_file_actions_t fileActions;
    int result = ::posix_spawn_file_actions_init(&fileActions);
    if (result == 0) {
        posix_spawnattr_t attributes;
        result = (::posix_spawnattr_init(&attributes) == 0 ? 0 : ENOMEM);
        if (result == 0) {
            setCommandSignals(attributes);
            result = ::posix_spawn_file_actions_adddup2(&fileActions, commandEnd, read ? STDOUT_FILENO : STDIN_FILENO);
            if (result == 0 && fileDescriptor != -1)
                result = ::posix_spawn_file_actions_adddup2(&fileActions, fileDescriptor, read ? STDIN_FILENO : STDOUT_FILENO);
            if (result == 0)
                result = ::posix_spawn(&childProcessID, commandPath.c_str(), &fileActions, &attributes, argv.data(), s_commandEnvironment);
            ::posix_spawnattr_destroy(&attributes);
        }
        ::posix_spawn_file_actions_destroy(&fileActions);
    }
    if (result != 0)
        THROW_RDF_STORE_EXCEPTION("An error occurred while spawining a process; ", describeSystemError(result));
    return childProcessID;
}

// Waits for a writing command that has all of its input to end, for at
// most the stalled-write timeout: it ends once it has written its output,
// which takes moments, but one whose output is a FIFO that nobody reads
// would never end, and the close of the file, which holds its store, would
// wait for it. Returns false when it has not ended by then, or when Ctrl-C
// came first while it ends at Ctrl-C (then interrupted is set); the command
// is left to the caller.
static bool waitForWritingCommandToEnd(pid_t childProcessID, bool endsAtInterruption, bool& interrupted) noexcept {
    const uint64_t timeout = FileDescriptorOutputStream::getStalledWriteTimeout();
    const OwnedDescriptor processDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, childProcessID, 0)));
    if (processDescriptor.isOpen()) {
        // The descriptor of a process is readable once the process has ended.
        if (!endsAtInterruption) {
            struct pollfd request = { processDescriptor.get(), POLLIN, 0 };
            return pollFor(&request, 1, static_cast<int64_t>(timeout)) != 0;
        }
        switch (waitUntilReadableFor(processDescriptor.get(), timeout)) {
        case ReadableWait::READABLE:
            return true;
        case ReadableWait::INTERRUPTED:
            interrupted = true;
            return false;
        case ReadableWait::TIMED_OUT:
            return false;
        }
    }
    // Without such a descriptor the command is looked at in growing steps;
    // WNOWAIT leaves it to be collected by the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (int step = 1; ; step = (step < 64 ? step * 2 : step)) {
        siginfo_t information;
        std::memset(&information, 0, sizeof(information));
        if (::waitid(P_PID, static_cast<id_t>(childProcessID), &information, WEXITED | WNOHANG | WNOWAIT) == -1 ? errno != EINTR : information.si_pid != 0)
            return true;
        if (endsAtInterruption && isInterruptionDue()) {
            interrupted = true;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, step);
    }
}

// ------------------------------------------------------------------------
// FileDescriptor

FileDescriptor::~FileDescriptor() {
    if (m_fileDescriptor != -1)
        ::close(m_fileDescriptor);
}

// ------------------------------------------------------------------------
// File

File::File() noexcept :
    m_read(false),
    m_write(false),
    m_sequentialAccess(false),
    m_pipeState(NOT_PIPED),
    m_childProcessID(-1),
    m_waitStatus(0),
    m_waitError(0),
    m_commandEnding(COMMAND_ENDED_ITSELF)
{
}

File::~File() {
    // The failure of a command cannot be reported from here; writers that
    // need to know call close().
    closeDescriptor();
}

const File::CommandsForExtension* File::getCommandsForExtension(const char* fileNameBegin, const char* fileNameEnd) noexcept {
    const char* dot = fileNameEnd;
    while (dot != fileNameBegin && *(dot - 1) != '.' && *(dot - 1) != '/')
        --dot;
    if (dot == fileNameBegin || *(dot - 1) != '.')
        return nullptr;
    const size_t extensionLength = static_cast<size_t>(fileNameEnd - dot);
    for (const CommandsForExtension& commands : s_commandsForExtensions)
        if (std::strlen(commands.extension) == extensionLength && std::memcmp(commands.extension, dot, extensionLength) == 0)
            return &commands;
    return nullptr;
}

void File::open(const std::string& fileName, OpenMode openMode, bool read, bool write, bool sequentialAccess, bool deleteOnClose) {
    const char* fileNameBegin = fileName.data();
    const char* fileNameEnd = fileNameBegin + fileName.size();
    const CommandsForExtension* commandsForExtension = (read != write ? getCommandsForExtension(fileNameBegin, fileNameEnd) : nullptr);
    open(commandsForExtension, fileNameBegin, fileNameEnd, openMode, read, write, sequentialAccess, deleteOnClose);
}

void File::open(const CommandsForExtension* commandsForExtension, const char* fileNameBegin, const char* fileNameEnd, OpenMode openMode, bool read, bool write, bool sequentialAccess, bool deleteOnClose) {
    // Reopening gives up the old file: a failure of its command is not
    // reported here.
    closeDescriptor();
    resetPipeState();
    // The system refuses a name of PATH_MAX bytes or more, which therefore
    // names no file; it is refused as the system would, before it is copied.
    if (static_cast<size_t>(fileNameEnd - fileNameBegin) >= MAXIMUM_FILE_NAME_BYTES)
        throwCannotOpen(std::string_view(fileNameBegin, static_cast<size_t>(fileNameEnd - fileNameBegin)), ENAMETOOLONG);
    const std::string fileName(fileNameBegin, fileNameEnd);
    // The system would stop at a NUL and open some other file.
    if (fileName.find('\0') != std::string::npos)
        throwCannotOpen(fileName, EINVAL);
    if (commandsForExtension != nullptr && read != write)
        openPipedFile(*commandsForExtension, fileName, openMode, read, deleteOnClose);
    else
        openPlainFile(fileName, openMode, read, write, deleteOnClose);
    m_read = read;
    m_write = write;
    m_sequentialAccess = sequentialAccess;
}

void File::openPlainFile(const std::string& fileName, OpenMode openMode, bool read, bool write, bool deleteOnClose) {
    int flags;
    if (read && write)
        flags = O_RDWR;
    else if (read)
        flags = O_RDONLY;
    else if (write)
        flags = O_WRONLY;
    else
        THROW_RDF_STORE_EXCEPTION("Either read or write mode should be specified.");
    flags |= O_CLOEXEC;
    switch (openMode) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_OR_TRUNCATE:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_OR_CREATE:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    }
    const bool writeOnly = write && !read;
    const bool readOnly = read && !write;
    OwnedDescriptor descriptor(writeOnly ? openForWritingWithoutWaiting(fileName, flags) : ::open(fileName.c_str(), flags | (readOnly ? O_NONBLOCK : 0), 0664));
    if (!descriptor.isOpen()) {
        if (writeOnly)
            throwCannotOpenForWriting(fileName, errno);
        throwCannotOpen(fileName, errno);
    }
    if (writeOnly && !settleOpenedForWriting(descriptor.get(), true))
        throwCannotOpen(fileName, errno);
    // A folder opens for reading, and then fails at the first read or map
    // with an error that does not name it.
    struct stat status;
    if (!write && ::fstat(descriptor.get(), &status) == 0 && S_ISDIR(status.st_mode))
        throwCannotOpen(fileName, EISDIR);
    if (readOnly)
        settleOpenedForReading(descriptor.get(), fileName);
    if (deleteOnClose && ::unlink(fileName.c_str()) != 0) {
        const int errorNumber = errno;
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "Cannot ensure that file '", printableFileName(fileName), "' is deleted once it is closed; ", describeSystemError(errorNumber));
    }
    m_fileDescriptor = descriptor.release();
}

// The command is looked up, the old file removed, the pipe made, the file
// opened and the command spawned, in this order; whatever fails first is
// reported, and every descriptor made until then is closed.
void File::openPipedFile(const CommandsForExtension& commandsForExtension, const std::string& fileName, OpenMode openMode, bool read, bool deleteOnClose) {
    if (deleteOnClose)
        THROW_RDF_STORE_EXCEPTION("Piped files cannot be opened with 'deleteOnClose' set.");
    const bool writesAnew = checkPipedOpenMode(fileName, openMode, read);
    CommandLine commandLine = makeCommandLine(read ? commandsForExtension.readingCommand : commandsForExtension.writingCommand, fileName);
    // Looked up before an old file is removed, so that a missing command
    // costs nothing.
    const std::string commandPath = getCommandPath(commandLine.m_arguments[0]);
    if (!read) {
        if (writesAnew)
            removeOldFile(fileName);
        ignoreBrokenPipeSignals();
    }
    CommandPipe commandPipe = createCommandPipe(read);
    const OwnedDescriptor file = openFileForCommand(fileName, read, commandLine.m_fileNameIsArgument);
    m_childProcessID = spawnCommand(commandPath, commandLine.m_arguments, commandPipe.m_commandEnd.get(), file.get(), read);
    m_fileDescriptor = commandPipe.m_ownEnd.release();
    m_pipeState = COMMAND_RUNNING;
    m_commandName = commandLine.m_arguments[0];
    m_fileName = fileName;
}

std::string File::getCommandPath(const std::string& commandName) {
    if (commandName.find('/') == std::string::npos)
        for (const char* directory : s_commandDirectories) {
            std::string path(directory);
            path.append(commandName);
            if (::access(path.c_str(), X_OK) == 0)
                return path;
        }
    // The spawn fails as it would for any missing program; the cause names
    // the program, so that the missing package is plain to see.
    const std::vector<RDFStoreException> causes = { RDF_STORE_EXCEPTION("Cannot find the command '", commandName, "' in /usr/bin or /bin.") };
    throw RDF_STORE_EXCEPTION_WITH_CAUSES(causes, "An error occurred while spawining a process: ", ENOENT);
}

void File::close(CommandWait commandWait) {
    if (m_pipeState == COMMAND_RUNNING && !m_write && m_fileDescriptor != -1) {
        // A reader that took exactly the bytes it needed, as a loader does,
        // has not seen the end of the input. When nothing but the end is
        // left, the command has finished, and only its status tells whether
        // the bytes were right (a damaged checksum comes last). When more is
        // left, the reader gave up early and the command is reaped unheard.
        char byte;
        ssize_t count;
        while ((count = ::read(m_fileDescriptor, &byte, 1)) == -1 && errno == EINTR) {
        }
        if (count == 0)
            waitForCommand();
    }
    closeDescriptor(commandWait);
    const bool interrupted = (m_commandEnding == COMMAND_ENDED_BY_INTERRUPTION);
    const bool failed = (m_pipeState == COMMAND_FAILED);
    const std::string failure = (failed ? getCommandFailure() : std::string());
    resetPipeState();
    if (interrupted)
        reportInterruption();
    if (failed)
        THROW_RDF_STORE_EXCEPTION(failure);
}

void File::closeDescriptor(CommandWait commandWait) noexcept {
    if (m_fileDescriptor != -1) {
        ::close(m_fileDescriptor);
        m_fileDescriptor = -1;
    }
    if (m_pipeState == COMMAND_RUNNING) {
        if (m_write)
            // The command sees the end of its input; the file is complete
            // only once it has finished.
            waitForCommand(commandWait);
        else {
            ChildProcessReaper::reap(m_childProcessID);
            m_childProcessID = -1;
            m_pipeState = NOT_PIPED;
        }
    }
    m_read = false;
    m_write = false;
    m_sequentialAccess = false;
}

void File::resetPipeState() noexcept {
    m_pipeState = NOT_PIPED;
    m_childProcessID = -1;
    m_waitStatus = 0;
    m_waitError = 0;
    m_commandEnding = COMMAND_ENDED_ITSELF;
    m_commandName.clear();
    m_fileName.clear();
}

void File::waitForCommand(CommandWait commandWait) noexcept {
    m_commandEnding = COMMAND_ENDED_ITSELF;
    // A writing command stuck on its own output is ended, so that the wait
    // below ends too (waitForWritingCommandToEnd).
    bool interrupted = false;
    if (m_write && !waitForWritingCommandToEnd(m_childProcessID, commandWait == ENDS_AT_INTERRUPTION, interrupted)) {
        ::kill(m_childProcessID, SIGKILL);
        m_commandEnding = (interrupted ? COMMAND_ENDED_BY_INTERRUPTION : COMMAND_ENDED_AFTER_TIMEOUT);
    }
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(m_childProcessID, &status, 0)) == -1 && errno == EINTR) {
    }
    m_waitError = (result == -1 ? errno : 0);
    m_waitStatus = status;
    m_pipeState = (result != -1 && WIFEXITED(status) && isSuccessfulExitStatus(m_commandName, WEXITSTATUS(status)) ? COMMAND_SUCCEEDED : COMMAND_FAILED);
    m_childProcessID = -1;
}

std::string File::getCommandFailure() const {
    if (m_commandEnding == COMMAND_ENDED_AFTER_TIMEOUT)
        return buildMessage("The command '", m_commandName, "' for the piped file '", printableFileName(m_fileName), "' did not end within ", FileDescriptorOutputStream::describeTimeout(FileDescriptorOutputStream::getStalledWriteTimeout()), " of the end of its input, so it was ended.");
    if (m_waitError != 0)
        return buildMessage("Cannot obtain the exit status of the command '", m_commandName, "' for the piped file '", printableFileName(m_fileName), "'; ", describeSystemError(m_waitError));
    else if (WIFSIGNALED(m_waitStatus))
        return buildMessage("The command '", m_commandName, "' for the piped file '", printableFileName(m_fileName), "' was ended by signal ", WTERMSIG(m_waitStatus), ".");
    else
        return buildMessage("The command '", m_commandName, "' for the piped file '", printableFileName(m_fileName), "' failed with exit status ", WEXITSTATUS(m_waitStatus), ".");
}

void File::checkPipedCommand() {
    if (m_pipeState == COMMAND_RUNNING)
        waitForCommand();
    if (m_commandEnding == COMMAND_ENDED_BY_INTERRUPTION)
        reportInterruption();
    if (m_pipeState == COMMAND_FAILED)
        THROW_RDF_STORE_EXCEPTION(getCommandFailure());
}

void File::abandonPipedCommand() noexcept {
    if (m_pipeState == COMMAND_RUNNING && m_write && m_childProcessID > 0)
        ::kill(m_childProcessID, SIGKILL);
}

void File::reportError() {
    const int errorNumber = errno;
    THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "I/O ", describeSystemError(errorNumber));
}

size_t getFileDescriptorsLeft() noexcept {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    size_t open = 0;
    if (DIR* const directory = ::opendir("/proc/self/fd")) {
        // The entries "." and "..", and the directory's own descriptor, are
        // not counted.
        size_t entries = 0;
        while (::readdir(directory) != nullptr)
            ++entries;
        ::closedir(directory);
        open = entries > 3 ? entries - 3 : 0;
    }
    const size_t limitValue = static_cast<size_t>(limit.rlim_cur);
    return limitValue > open ? limitValue - open : 0;
}
