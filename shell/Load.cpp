// load: reads a formatted store file (replacing the store under the active
// name) or an unformatted one (replacing the active store's contents).

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/CommandFailure.h"
#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "util/File.h"
#include "util/FileDescriptorInputStream.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ReplacingFile.h"
#include "util/ThreadContext.h"

namespace {

    class Load : public ShellCommand {

    public:

        static constexpr uint64_t MAXIMUM_NUMBER_OF_LOADING_THREADS = MAXIMUM_THREAD_CONTEXT_INDEX - 1;

        Load() : ShellCommand("load") {
        }

        std::string getOneLineHelp() const override {
            return "load a data store file";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "load <file name> [<number of threads>]", {
                "Loads a file either by replicating the format of the formatted file, or by loading the unformatted file into the current data store.",
                "The suggested number of threads will be used in case of unformatted file and concurrent store."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!arguments.isFileNameToken()) {
                // A name that is there but not one token (a '/' outside double
                // quotes, say) is left for the shell to report with its column.
                if (arguments.getTokenType() == TOKEN_EOF)
                    printLine(shell, "The name of the store file to load is missing.");
                return;
            }
            std::string fileName = arguments.getToken();
            arguments.nextToken();
            shell.expandRelativeFileName(fileName, "dir.stores");
            uint64_t numberOfLoadingThreads = 0;
            if (arguments.getTokenType() != TOKEN_EOF) {
                const NumberArgument count = takeNumberArgument(arguments, MAXIMUM_NUMBER_OF_LOADING_THREADS);
                if (count.m_reading == WholeNumberReading::NOT_WHOLE) {
                    refuse(shell, describeRefusedNumber("The number of loading threads", count, MAXIMUM_NUMBER_OF_LOADING_THREADS));
                    return;
                }
                if (!count.isWholeNumber()) {
                    refuse(shell, "The number of loading threads cannot exceed " + std::to_string(MAXIMUM_NUMBER_OF_LOADING_THREADS) + ".");
                    return;
                }
                numberOfLoadingThreads = count.m_value;
            }
            if (!allArgumentsRead(arguments))
                return;
            const std::string activeName = shell.getStringVariable("active");
            if (shell.isDataStoreHeldByService(activeName))
                return;
            // What a save of this file that was killed left behind goes now.
            ReplacingFile::removeStaleTemporaryFiles(fileName);
            File file;
            // A FIFO's writer may never come: Ctrl-C stops the wait.
            if (!runCommandBody(shell, FailureLines("Cannot open the specified file."), [&]() {
                    const InterruptibleSection section;
                    file.open(fileName, File::OPEN_EXISTING, true, false, true, false);
                }))
                return;
            // Every load goes into a new store that replaces the current one
            // only when it is complete: a missing, damaged or foreign file
            // leaves the current store as it was.
            // Ctrl-C stops the reading as a damaged file does.
            const InterruptibleSection section;
            runCommandBody(shell, FailureLines::withMemory("The file could not be loaded due to errors; the current data store was left unchanged.").onInterruption("The load was stopped by Ctrl-C; the current data store was left unchanged."), [&]() {
                FileDescriptorInputStream input(file);
                const std::string header = readHeader(input);
                if (header == FORMATTED_HEADER) {
                    printLine(shell, "Deleting the existing data store and loading a new one from file '" + printableFileName(fileName) + "'.");
                    const uint64_t start = getTimeMilliseconds();
                    std::unique_ptr<DataStore> dataStore = newDataStoreFromFormattedFile(input, true);
                    closeCheckingDecompression(file);
                    shell.replaceDataStore(activeName, std::move(dataStore));
                    const uint64_t end = getTimeMilliseconds();
                    printTime(shell, "Loading the formatted file took ", getElapsedSeconds(start, end));
                }
                else if (header == UNFORMATTED_HEADER) {
                    DataStore* const activeDataStore = shell.getActiveDataStore();
                    if (!isDataStoreActive(shell))
                        return;
                    printLine(shell, "Deleting the contents of the existing data store and replacing them with the contents of the unformatted file '" + printableFileName(fileName) + "'.");
                    const uint64_t start = getTimeMilliseconds();
                    std::unique_ptr<DataStore> dataStore = newDataStore(activeDataStore->getType().getDataStoreTypeName(), activeDataStore->usesOptimizedEquality());
                    dataStore->loadUnformatted(input, true, static_cast<size_t>(numberOfLoadingThreads));
                    closeCheckingDecompression(file);
                    shell.replaceDataStore(activeName, std::move(dataStore));
                    const uint64_t end = getTimeMilliseconds();
                    printTime(shell, "Loading the unformatted file took ", getElapsedSeconds(start, end));
                }
                else
                    printLine(shell, "The supplied file does not contain a formatted or an unformatted data store.");
            });
        }

    private:

        static constexpr std::string_view FORMATTED_HEADER = "DataStore-Formatted";
        static constexpr std::string_view UNFORMATTED_HEADER = "DataStore-Unformatted";

        // The header string that the file begins with, or the empty text when
        // it begins with none: a file too short to hold one, or whose first
        // eight bytes give a length other than a header's (the first bytes of
        // a text file read as a huge length), is no store file, and saying so
        // names the problem where "Premature end of file." or "The string in
        // the file is longer than the maximum allowed length." would not.
        static std::string readHeader(InputStream& input) {
            uint64_t length = 0;
            if (!readAll(input, &length, sizeof(length)) || (length != FORMATTED_HEADER.size() && length != UNFORMATTED_HEADER.size()))
                return std::string();
            std::string header(static_cast<size_t>(length), '\0');
            if (!readAll(input, header.data(), header.size()))
                return std::string();
            return header;
        }

        // Returns false iff the file ends before the bytes are read.
        static bool readAll(InputStream& input, void* data, size_t numberOfBytes) {
            uint8_t* current = static_cast<uint8_t*>(data);
            while (numberOfBytes != 0) {
                const size_t bytesRead = input.read(current, numberOfBytes);
                if (bytesRead == 0)
                    return false;
                current += bytesRead;
                numberOfBytes -= bytesRead;
            }
            return true;
        }

        // The loader reads exactly the bytes of the store, so the end of a
        // compressed file, where its checksum and length stand, is judged
        // only by the decompressor: a file that it found damaged is not
        // used, however well its bytes parsed.
        static void closeCheckingDecompression(File& file) {
            file.close();
        }

        static void printLine(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        static void printTime(Shell& shell, const char* text, double seconds) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << text;
            printSecondsWithPrecision3(shell.getOutput(), seconds);
            shell.getOutput() << " s." << std::endl;
        }

    };

    const Load s_load;

}
