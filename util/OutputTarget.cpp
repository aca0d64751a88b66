#include "util/OutputTarget.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// OutputTarget::TextBuffer

// The text stream's buffer over the target's stream. A failed write makes
// the stream bad (so its writer writes nothing more) and is kept, since the
// stream swallows it. Once Ctrl-C is due, the writes end the text at the end
// of a line, as the contract says.
class OutputTarget::TextBuffer : public std::streambuf {

public:

    // Half of what a pipe holds, so that a reader of a FIFO takes a piece
    // at once; small enough for a partition's hundreds of files.
    static constexpr size_t BUFFER_SIZE = 32768;

    TextBuffer() : m_output(nullptr), m_buffer(BUFFER_SIZE), m_atLineEnd(true), m_written(false) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }

    // Requires: called once, before anything is written.
    void setOutput(FileDescriptorOutputStream& output) noexcept {
        m_output = &output;
    }

    bool hasFailed() const noexcept {
        return m_failure != nullptr;
    }

    // Returns true iff text has been given to the stream.
    bool hasBeenWritten() const noexcept {
        return m_written || pptr() != pbase();
    }

    // Writes what is buffered; returns the first failure of a write, if any.
    std::exception_ptr finish() {
        drain();
        return m_failure;
    }

protected:

    int_type overflow(int_type character) override {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(character);
            pbump(1);
        }
        return traits_type::not_eof(character);
    }

    int sync() override {
        return drain() ? 0 : -1;
    }

private:

    // Writes what is buffered; false once a write has failed or Ctrl-C has
    // ended the text.
    bool drain() {
        if (m_failure != nullptr)
            return false;
        try {
            if (m_output == nullptr)
                THROW_RDF_STORE_EXCEPTION("The file was not opened.");
            const char* const begin = pbase();
            const size_t size = static_cast<size_t>(pptr() - pbase());
            size_t written = 0;
            if (!isInterruptionDue()) {
                written = m_output->writeUntilInterruption(begin, size);
                noteWritten(begin, written);
            }
            if (written != size && endAtLineEnd(begin + written, size - written))
                reportInterruption();
        }
        catch (...) {
            // Kept for close, which throws it.
            m_failure = std::current_exception();
            return false;
        }
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        return true;
    }

    // After Ctrl-C: writes the text up to its last line feed, or all of it
    // when it holds none and the file ends inside a line. Returns true iff
    // the text now ends at the end of a line, so that nothing more is
    // written.
    bool endAtLineEnd(const char* text, size_t size) {
        const void* const lastLineFeed = (size == 0 ? nullptr : ::memrchr(text, '\n', size));
        const size_t length = (lastLineFeed != nullptr ? static_cast<size_t>(static_cast<const char*>(lastLineFeed) - text) + 1 : (m_atLineEnd ? 0 : size));
        if (length != 0) {
            m_output->writeDespiteInterruption(text, length);
            noteWritten(text, length);
        }
        return m_atLineEnd;
    }

    void noteWritten(const char* text, size_t size) noexcept {
        if (size != 0) {
            m_atLineEnd = (text[size - 1] == '\n');
            m_written = true;
        }
    }

    FileDescriptorOutputStream* m_output;   // set once, before any write
    std::vector<char> m_buffer;
    std::exception_ptr m_failure;           // the first failed write's, or Ctrl-C's stop
    bool m_atLineEnd;                       // the last byte written ends a line, or none was written
    bool m_written;                         // a write has taken bytes

};

// ------------------------------------------------------------------------
// Why a target cannot be written

namespace {

    [[noreturn]] void throwCannotBeWritten(const std::string& fileName, int errorNumber) {
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "The file '", printableFileName(fileName), "' cannot be written; ", describeSystemError(errorNumber), ".");
    }

    // The system refuses a name of PATH_MAX bytes or more, so no file can
    // be written under it; it is refused before the target copies it.
    const std::string& checkFileNameLength(const std::string& fileName) {
        if (fileName.size() >= MAXIMUM_FILE_NAME_BYTES)
            throwCannotBeWritten(fileName, ENAMETOOLONG);
        return fileName;
    }

    // A new file, and the temporary file of one that exists, is made in the
    // folder of the file that the name finally refers to; throws when that
    // folder is missing or refuses new files, and returns otherwise.
    void checkFolderOf(const std::string& fileName) {
        const std::string resolvedName = ReplacingFile::resolveSymbolicLinks(fileName);
        const size_t slash = resolvedName.find_last_of('/');
        const std::string folder = (slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : resolvedName.substr(0, slash)));
        struct stat status;
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            THROW_RDF_STORE_EXCEPTION("The file '", printableFileName(fileName), "' cannot be written because the folder '", printableFileName(folder), "' does not exist.");
        if (::access(folder.c_str(), W_OK | X_OK) != 0)
            throwCannotBeWritten(fileName, errno);
    }

}

// ------------------------------------------------------------------------
// OutputTarget

OutputTarget::OutputTarget(const std::string& fileName) :
    m_fileName(checkFileNameLength(fileName)),
    m_textBuffer(std::make_unique<TextBuffer>()),
    m_textStream(m_textBuffer.get())
{
    // The rename needs only the folder's permission; a file that its owner
    // made read-only is not replaced behind their back.
    if (::access(fileName.c_str(), F_OK) == 0 && ::access(fileName.c_str(), W_OK) != 0)
        throwCannotBeWritten(fileName, errno);
    try {
        m_replacingFile.emplace(fileName);
        // The temporary name keeps the extension, which chooses the
        // compression command.
        m_file.open(m_replacingFile->getTemporaryFileName(), File::CREATE_OR_TRUNCATE, false, true, false, false);
    }
    catch (const RDFStoreException&) {
        // A target that is no regular file (a folder, a FIFO without a
        // reader) has its own reason, and so has a missing command; the
        // temporary file of a regular one could not be made when its
        // folder is missing or refuses it.
        struct stat status;
        if (::stat(fileName.c_str(), &status) != 0 || S_ISREG(status.st_mode))
            checkFolderOf(fileName);
        throw;
    }
    m_outputStream.emplace(m_file);
    m_textBuffer->setOutput(*m_outputStream);
}

OutputTarget::~OutputTarget() {
    // The temporary file of a target that was not committed goes, so its
    // command need not finish it. A FIFO or a device keeps what it got.
    if (m_file.isOpen() && !m_replacingFile->isWrittenDirectly())
        m_file.abandonPipedCommand();
}

bool OutputTarget::hasFailed() const noexcept {
    return m_textBuffer->hasFailed();
}

void OutputTarget::close() {
    if (!m_file.isOpen())
        return;
    std::exception_ptr failure = m_textBuffer->finish();
    try {
        // After a failed write the command's end says nothing more. The
        // command behind a text finishes the lines that a stop left it.
        m_file.close(m_textBuffer->hasBeenWritten() ? File::OUTLASTS_INTERRUPTION : File::ENDS_AT_INTERRUPTION);
    }
    catch (...) {
        if (failure == nullptr)
            failure = std::current_exception();
    }
    if (failure != nullptr)
        std::rethrow_exception(failure);
}

void OutputTarget::commit() {
    close();
    m_replacingFile->commit();
}

// ------------------------------------------------------------------------
// Closing what was written

std::optional<RDFStoreException> closeWrittenOutput(OutputTarget& target) {
    std::optional<RDFStoreException> failure;
    try {
        target.close();
    }
    catch (const RDFStoreException& exception) {
        if (!isInterruption(exception))
            failure = exception;
    }
    try {
        // Whole or not, as the caller's report says.
        target.commit();
    }
    catch (const RDFStoreException& exception) {
        if (!failure)
            failure = exception;
    }
    return failure;
}
