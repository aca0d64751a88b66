// export: writes the active store's facts or rules into a file in a named
// format. The file is written through a ReplacingFile (util/ReplacingFile.h):
// the target is replaced only once the whole export has been written and
// closed, so a failed export keeps the previous file as it was. The text
// goes through a File and its FileDescriptorOutputStream, as store files do,
// so that a FIFO is opened without waiting for a reader and a reader that
// stops taking the text ends the export after a bounded time.

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/InputOutput.h"
#include "util/File.h"
#include "util/FileDescriptorOutputStream.h"
#include "util/PrintableText.h"
#include "util/Interruption.h"
#include "util/ReplacingFile.h"
#include "shell/ShellCommand.h"
#include "shell/StoreFileSaving.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

    // The writers' std::ostream over an OutputStream, in pieces of 1 MiB. A
    // failed write makes the ostream bad (so the writers write nothing
    // more) and is kept for finish, since the ostream swallows it.
    class OutputStreamBuffer : public std::streambuf {

    public:

        explicit OutputStreamBuffer(OutputStream& output) : m_output(output), m_buffer(1 << 20) {
            setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        }

        // Writes what is buffered; then as throwFailure.
        void finish(const std::string& fileName) {
            drain();
            throwFailure(fileName);
        }

        // When a write has failed, throws "Cannot write the file
        // '<fileName>'." with that write's exception as its cause.
        void throwFailure(const std::string& fileName) const {
            if (!m_failure)
                return;
            try {
                std::rethrow_exception(m_failure);
            }
            catch (const RDFStoreException& exception) {
                throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ exception }, "Cannot write the file '", printableFileName(fileName), "'.");
            }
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
            if (m_failure)
                return false;
            try {
                m_output.writeChunked(pbase(), static_cast<size_t>(pptr() - pbase()));
            }
            catch (...) {
                m_failure = std::current_exception();
                return false;
            }
            setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
            return true;
        }

        OutputStream& m_output;
        std::vector<char> m_buffer;
        std::exception_ptr m_failure;       // the first failed write's

    };

    class Export : public ShellCommand {

    public:

        Export() : ShellCommand("export") {
        }

        std::string getOneLineHelp() const override {
            return "exports data from the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "export <file name> [<format name>]", {
                "Exports the data in the store into the specified file in the specified format: \"Turtle\" (the default) or \"N-Triples\" for the facts, \"Datalog\" for the rules.",
                "A relative file name is taken in dir.facts (the root's facts/) for the facts and in dir.dlog (the root's dlog/) for the rules.",
                "The file is written next to the old one and renamed over it only once complete.",
                NON_REGULAR_FILE_HELP_LINE
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            if (!arguments.isFileNameToken()) {
                // A name that is there but not one token (a '/' outside double
                // quotes, say) is left for the shell to report with its column.
                if (arguments.getTokenType() == TOKEN_EOF)
                    print(shell, "The name of the file into which to export the data is missing.");
                return;
            }
            std::string fileName = arguments.getToken();
            arguments.nextToken();
            std::string formatName = "Turtle";
            if (arguments.getTokenType() == TOKEN_QUOTED_STRING || arguments.getTokenType() == TOKEN_BARE_WORD) {
                formatName = arguments.getToken();
                arguments.nextToken();
            }
            if (!allArgumentsRead(arguments))
                return;
            const FormatHandler* const formatHandler = getFormatHandlerFor(formatName);
            if (formatHandler == nullptr) {
                print(shell, "Format with name '" + formatName + "' is unknown.");
                print(shell, "The formats that export writes are 'Turtle' (the default) and 'N-Triples' for the facts, and 'Datalog' for the rules; the names are written as here.");
                return;
            }
            shell.expandRelativeFileName(fileName, formatHandler->storesFacts() ? "dir.facts" : "dir.dlog");
            print(shell, "Exporting data into file '" + printableFileName(fileName) + "' in format with name '" + formatName + "'.");
            std::optional<ReplacingFile> replacingFile;
            File file;
            std::string refusal;
            // A file that could not be opened for writing is not replaced
            // either.
            if (::access(fileName.c_str(), F_OK) != 0 || ::access(fileName.c_str(), W_OK) == 0) {
                try {
                    replacingFile.emplace(fileName);
                    // The temporary name keeps the extension, which chooses
                    // the compression command as for the saves, so that
                    // import reads the file back.
                    file.open(replacingFile->getTemporaryFileName(), File::CREATE_OR_TRUNCATE, false, true, false, false);
                }
                catch (const RDFStoreException& exception) {
                    // The temporary file cannot be created: the folder is
                    // missing or cannot be written, as the target could not.
                    // A target that is no regular file, FIFO or character
                    // device, or a FIFO without a reader, is refused with
                    // its own message.
                    struct stat status;
                    if (::stat(fileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
                        refusal = exception.getMessage();
                }
            }
            if (!file.isOpen()) {
                print(shell, refusal.empty() ? describeOpenFailure(fileName) : refusal);
                return;
            }
            const uint64_t startTime = getTimeMilliseconds();
            // Ctrl-C stops the writing as a failed write does: the file
            // stays as it was.
            try {
                const InterruptibleSection section;
                // Taken once the file is open, for the writing only; endpoint
                // requests of a parallel store read it meanwhile.
                Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
                Prefixes prefixes(shell.getPrefixes());
                FileDescriptorOutputStream stream(file);
                OutputStreamBuffer buffer(stream);
                std::ostream output(&buffer);
                // A failure leaves the command; the temporary file is then
                // removed and the previous file stays. A writer that fails
                // because its stream has gone bad reports a failed write,
                // whose own error says more.
                try {
                    save(*shell.getActiveDataStore(), prefixes, output, formatName);
                }
                catch (const RDFStoreException&) {
                    buffer.throwFailure(fileName);
                    throw;
                }
                buffer.finish(fileName);
            }
            catch (...) {
                if (!isCurrentExceptionInterruption())
                    throw;
                print(shell, "The export was stopped by Ctrl-C, so the file '" + fileName + "' is as it was.");
                return;
            }
            file.close();
            replacingFile->commit();
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Exporting data took " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
        }

    private:

        // Why the file cannot be written: its folder is missing, or the
        // system refuses the file or the folder.
        static std::string describeOpenFailure(const std::string& fileName) {
            const size_t slash = fileName.find_last_of('/');
            const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : fileName.substr(0, slash));
            struct stat status;
            if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                return "The file '" + printableFileName(fileName) + "' cannot be written because the folder '" + printableFileName(folder) + "' does not exist.";
            const int error = ::access(fileName.c_str(), F_OK) == 0 ? (::access(fileName.c_str(), W_OK) == 0 ? 0 : errno) : (::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno);
            return "The file '" + printableFileName(fileName) + "' cannot be written" + (error == 0 ? std::string(".") : ": " + std::string(std::strerror(error)) + ".");
        }

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const Export s_export;

}
