#include "util/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    std::atomic<uint64_t> s_nextTemporaryNumber{ 0 };

    const char TEMPORARY_PREFIX[] = ".tmp-";

    // As the system follows links: at most this many in a row.
    constexpr int MAXIMUM_NUMBER_OF_LINKS = 40;

    // The folder part of a name, separator included; empty for a bare name.
    std::string getDirectory(const std::string& fileName) {
        const size_t separator = fileName.find_last_of('/');
        return separator == std::string::npos ? std::string() : fileName.substr(0, separator + 1);
    }

    std::string getBaseName(const std::string& fileName) {
        const size_t separator = fileName.find_last_of('/');
        return separator == std::string::npos ? fileName : fileName.substr(separator + 1);
    }

    // Reads the digits at position and moves past them; false when there
    // are none or too many for a process ID.
    bool readNumber(const std::string& text, size_t& position, uint64_t& value) {
        const size_t start = position;
        value = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 19)
            value = value * 10 + static_cast<uint64_t>(text[position++] - '0');
        return position != start && (position == text.size() || text[position] < '0' || text[position] > '9');
    }

    // The ID of the process that made the temporary file of baseName called
    // entryName, or 0 when the entry is no such file.
    pid_t getTemporaryFileOwner(const std::string& entryName, const std::string& baseName) {
        const size_t prefixLength = sizeof(TEMPORARY_PREFIX) - 1;
        if (entryName.compare(0, prefixLength, TEMPORARY_PREFIX) != 0)
            return 0;
        size_t position = prefixLength;
        uint64_t processID;
        uint64_t number;
        if (!readNumber(entryName, position, processID) || position == entryName.size() || entryName[position++] != '-')
            return 0;
        if (!readNumber(entryName, position, number) || position == entryName.size() || entryName[position++] != '-')
            return 0;
        if (entryName.compare(position, std::string::npos, baseName) != 0 || processID == 0 || processID > static_cast<uint64_t>(INT32_MAX))
            return 0;
        return static_cast<pid_t>(processID);
    }

    bool isProcessGone(pid_t processID) noexcept {
        return ::kill(processID, 0) == -1 && errno == ESRCH;
    }

}

ReplacingFile::ReplacingFile(const std::string& targetFileName) :
    m_targetFileName(targetFileName),
    m_resolvedFileName(resolveSymbolicLinks(targetFileName)),
    m_targetExisted(false),
    m_writtenDirectly(false),
    m_targetMode(0),
    m_committed(false)
{
    removeStaleTemporaryFiles(m_resolvedFileName);
    struct stat status;
    if (::stat(m_resolvedFileName.c_str(), &status) == 0) {
        // A rename would put a regular file in the place of a device or a
        // FIFO, for every other user of it.
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            m_writtenDirectly = true;
            m_temporaryFileName = m_resolvedFileName;
            return;
        }
        if (!S_ISREG(status.st_mode))
            THROW_RDF_STORE_EXCEPTION("The file '", printableFileName(targetFileName), "' is not a regular file, a FIFO or a character device, so it cannot be written.");
        m_targetExisted = true;
        m_targetMode = status.st_mode & 07777;
    }
    const std::string directory = getDirectory(m_resolvedFileName);
    const std::string baseName = getBaseName(m_resolvedFileName);
    // Until commit gives it the target's mode, the copy of a file that
    // exists is readable by its owner only.
    const mode_t creationMode = (m_targetExisted ? 0600 : 0664);
    for (int attempt = 0; ; ++attempt) {
        m_temporaryFileName = directory + TEMPORARY_PREFIX + std::to_string(::getpid()) + "-" + std::to_string(s_nextTemporaryNumber++) + "-" + baseName;
        const int fileDescriptor = ::open(m_temporaryFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode);
        if (fileDescriptor != -1) {
            ::close(fileDescriptor);
            return;
        }
        const int errorNumber = errno;
        if (errorNumber != EEXIST || attempt == 100) {
            m_temporaryFileName.clear();
            THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "Cannot open file '", printableFileName(targetFileName), "'; ", describeSystemError(errorNumber));
        }
    }
}

ReplacingFile::~ReplacingFile() {
    if (!m_committed && !m_writtenDirectly && !m_temporaryFileName.empty())
        ::unlink(m_temporaryFileName.c_str());
}

void ReplacingFile::commit() {
    if (m_writtenDirectly) {
        m_committed = true;
        return;
    }
    // A piped writer may have made the temporary file anew, so the mode is
    // given only now.
    if ((m_targetExisted && ::chmod(m_temporaryFileName.c_str(), m_targetMode) != 0) || ::rename(m_temporaryFileName.c_str(), m_resolvedFileName.c_str()) != 0) {
        const int errorNumber = errno;
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "Cannot replace file '", printableFileName(m_targetFileName), "'; ", describeSystemError(errorNumber));
    }
    m_committed = true;
}

void ReplacingFile::removeStaleTemporaryFiles(const std::string& targetFileName) noexcept {
    try {
        const std::string resolvedFileName = resolveSymbolicLinks(targetFileName);
        const std::string directory = getDirectory(resolvedFileName);
        const std::string baseName = getBaseName(resolvedFileName);
        DIR* const directoryStream = ::opendir(directory.empty() ? "." : directory.c_str());
        if (directoryStream == nullptr)
            return;
        std::vector<std::string> stale;
        const pid_t ownProcessID = ::getpid();
        while (const struct dirent* const entry = ::readdir(directoryStream)) {
            const std::string entryName(entry->d_name);
            const pid_t owner = getTemporaryFileOwner(entryName, baseName);
            if (owner != 0 && owner != ownProcessID && isProcessGone(owner))
                stale.push_back(directory + entryName);
        }
        ::closedir(directoryStream);
        for (const std::string& fileName : stale)
            ::unlink(fileName.c_str());
    }
    catch (...) {
        // Out of memory while listing: the stale files wait for the next time.
    }
}

std::string ReplacingFile::resolveSymbolicLinks(const std::string& fileName) {
    std::string current(fileName);
    for (int numberOfLinks = 0; ; ++numberOfLinks) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        if (numberOfLinks == MAXIMUM_NUMBER_OF_LINKS)
            THROW_RDF_STORE_EXCEPTION("Cannot open file '", printableFileName(fileName), "'; ", describeSystemError(ELOOP));
        std::vector<char> buffer(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
        ssize_t length;
        while ((length = ::readlink(current.c_str(), buffer.data(), buffer.size())) >= static_cast<ssize_t>(buffer.size()))
            buffer.resize(buffer.size() * 2);
        if (length < 0) {
            const int errorNumber = errno;
            THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "Cannot open file '", printableFileName(fileName), "'; ", describeSystemError(errorNumber));
        }
        const std::string target(buffer.data(), static_cast<size_t>(length));
        current = (!target.empty() && target[0] == '/' ? target : getDirectory(current) + target);
    }
}
