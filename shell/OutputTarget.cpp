#include "shell/OutputTarget.h"

#include <cerrno>
#include <exception>
#include <streambuf>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "shell/Shell.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

// ------------------------------------------------------------------------
// OutputTarget::TextBuffer

// The text stream's buffer over the target's OutputStream. A failed write
// makes the stream bad (so its writer writes nothing more) and is kept,
// since the stream swallows it.
class OutputTarget::TextBuffer : public std::streambuf {

public:

    // Half of what a pipe holds, so that a reader of a FIFO takes a piece
    // at once; small enough for a partition's hundreds of files.
    static constexpr size_t BUFFER_SIZE = 32768;

    TextBuffer() : m_output(nullptr), m_buffer(BUFFER_SIZE) {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }

    // Requires: called once, before anything is written.
    void setOutput(OutputStream& output) noexcept {
        m_output = &output;
    }

    bool hasFailed() const noexcept {
        return m_failure != nullptr;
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

    bool drain() {
        if (m_failure != nullptr)
            return false;
        try {
            if (m_output == nullptr)
                THROW_RDF_STORE_EXCEPTION("The file was not opened.");
            m_output->writeChunked(pbase(), static_cast<size_t>(pptr() - pbase()));
        }
        catch (...) {
            // Kept for close, which throws it.
            m_failure = std::current_exception();
            return false;
        }
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        return true;
    }

    OutputStream* m_output;             // set once, before any write
    std::vector<char> m_buffer;
    std::exception_ptr m_failure;       // the first failed write's

};

// ------------------------------------------------------------------------
// Why a target cannot be written

namespace {

    [[noreturn]] void throwCannotBeWritten(const std::string& fileName, int errorNumber) {
        THROW_RDF_STORE_EXCEPTION(getFailureKindOfErrorNumber(errorNumber), "The file '", printableFileName(fileName), "' cannot be written; ", describeSystemError(errorNumber));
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
    m_fileName(fileName),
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
        // After a failed write the command's end says nothing more.
        m_file.close();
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
// The failure lines of the commands

void printOpenFailure(std::ostream& output, const RDFStoreException& exception) {
    output << exception.getMessage() << std::endl;
    for (const RDFStoreException& cause : exception.getCauses())
        printException(output, cause, 4);
    output.flush();
}

std::unique_ptr<OutputTarget> openOutputFile(const std::string& fileName) {
    try {
        return std::make_unique<OutputTarget>(fileName);
    }
    catch (const RDFStoreException& exception) {
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Cannot open the file '", printableFileName(fileName), "' for writing.");
    }
}

void closeOutputFile(OutputTarget& target) {
    try {
        target.close();
    }
    catch (const RDFStoreException& exception) {
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Cannot write the file '", printableFileName(target.getFileName()), "'.");
    }
}

bool commitWrittenOutput(Shell& shell, OutputTarget& target, std::string_view what) {
    std::optional<RDFStoreException> failure;
    try {
        target.close();
    }
    catch (const RDFStoreException& exception) {
        if (!isInterruption(exception))
            failure = exception;
    }
    try {
        // Whole or not, as the report says.
        target.commit();
    }
    catch (const RDFStoreException& exception) {
        if (!failure)
            failure = exception;
    }
    if (!failure)
        return true;
    Shell::OutputProtector protector(shell);
    shell.getOutput() << what << " could not all be written to file '" << printableFileName(target.getFileName()) << "', so the file is incomplete (the file system may be full)." << std::endl << *failure;
    shell.getOutput().flush();
    return false;
}
