// export: writes the active store's facts or rules into a file in a named
// format. The file is written through a ReplacingFile (util/ReplacingFile.h):
// the target is replaced only once the whole export has been written and
// closed, so a failed export keeps the previous file as it was.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/InputOutput.h"
#include "util/ReplacingFile.h"
#include "shell/ShellCommand.h"
#include "shell/StoreFileSaving.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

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
                "The file is written next to the old one and renamed over it only once complete.",
                NON_REGULAR_FILE_HELP_LINE
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Held for the whole command: endpoint requests read the store concurrently.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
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
                return;
            }
            shell.expandRelativeFileName(fileName, formatHandler->storesFacts() ? "dir.facts" : "dir.dlog");
            print(shell, "Exporting data into file '" + fileName + "' in format with name '" + formatName + "'.");
            std::optional<ReplacingFile> replacingFile;
            std::ofstream output;
            std::string refusal;
            // A file that could not be opened for writing is not replaced
            // either.
            if (::access(fileName.c_str(), F_OK) != 0 || ::access(fileName.c_str(), W_OK) == 0) {
                try {
                    replacingFile.emplace(fileName);
                    output.open(replacingFile->getTemporaryFileName(), std::ios::out | std::ios::trunc | std::ios::binary);
                }
                catch (const RDFStoreException& exception) {
                    // The temporary file cannot be created: the folder is
                    // missing or cannot be written, as the target could not.
                    // A target that is no regular file, FIFO or character
                    // device is refused with its own message.
                    struct stat status;
                    if (::stat(fileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
                        refusal = exception.getMessage();
                }
            }
            if (!replacingFile || !output.is_open()) {
                print(shell, refusal.empty() ? describeOpenFailure(fileName) : refusal);
                return;
            }
            const uint64_t startTime = getTimeMilliseconds();
            Prefixes prefixes(shell.getPrefixes());
            // A failure of save leaves the command; the temporary file is
            // then removed and the previous file stays.
            save(*shell.getActiveDataStore(), prefixes, output, formatName);
            output.close();
            if (output.fail())
                THROW_RDF_STORE_EXCEPTION("Cannot write the file '", fileName, "'.");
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
                return "The file '" + fileName + "' cannot be written because the folder '" + folder + "' does not exist.";
            const int error = ::access(fileName.c_str(), F_OK) == 0 ? (::access(fileName.c_str(), W_OK) == 0 ? 0 : errno) : (::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno);
            return "The file '" + fileName + "' cannot be written" + (error == 0 ? std::string(".") : ": " + std::string(std::strerror(error)) + ".");
        }

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const Export s_export;

}
