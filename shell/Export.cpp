// export: writes the active store's facts or rules into a file in a named
// format, through an OutputTarget (util/OutputTarget.h): the target is
// replaced only once the whole export has been written and closed, so a
// failed export keeps the previous file as it was; a FIFO is opened without
// waiting for a reader, and a reader that stops taking the text ends the
// export after a bounded time, as for the store files.

#include <memory>
#include <ostream>
#include <string>

#include "formats/InputOutput.h"
#include "shell/OutputTarget.h"
#include "shell/ShellCommand.h"
#include "shell/StoreFileSaving.h"
#include "storage/DataStore.h"
#include "util/Interruption.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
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
                print(shell, "Format with name '" + printableText(formatName, MAXIMUM_QUOTED_INPUT) + "' is unknown.");
                print(shell, "The formats that export writes are 'Turtle' (the default) and 'N-Triples' for the facts, and 'Datalog' for the rules; the names are written as here.");
                return;
            }
            shell.expandRelativeFileName(fileName, formatHandler->storesFacts() ? "dir.facts" : "dir.dlog");
            print(shell, "Exporting data into file '" + printableFileName(fileName) + "' in format with name '" + printableText(formatName) + "'.");
            std::unique_ptr<OutputTarget> target;
            try {
                target = std::make_unique<OutputTarget>(fileName);
            }
            catch (const RDFStoreException& exception) {
                // Why the file cannot be written, naming it, is the line.
                Shell::OutputProtector protector(shell);
                printOpenFailure(shell.getOutput(), exception);
                return;
            }
            const uint64_t startTime = getTimeMilliseconds();
            // Ctrl-C stops the writing as a failed write does: the file
            // stays as it was, and a FIFO ends at the end of a line.
            try {
                const InterruptibleSection section;
                {
                    // Taken once the file is open, for the writing only;
                    // endpoint requests of a parallel store read it meanwhile.
                    Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
                    Prefixes prefixes(shell.getPrefixes());
                    // A writer that fails because its stream has gone bad
                    // reports a failed write, whose own error, which the
                    // close throws, says more.
                    try {
                        save(*shell.getActiveDataStore(), prefixes, target->getTextStream(), formatName);
                    }
                    catch (const RDFStoreException&) {
                        if (!target->hasFailed())
                            throw;
                    }
                }
                closeOutputFile(*target);
            }
            catch (...) {
                if (!isCurrentExceptionInterruption())
                    throw;
                // A FIFO or a device has taken what was written, up to the
                // end of a line; a file was never replaced.
                if (target->isWrittenDirectly())
                    print(shell, "The export was stopped by Ctrl-C, so the reader of '" + printableFileName(fileName) + "' got an incomplete export.");
                else
                    print(shell, "The export was stopped by Ctrl-C, so the file '" + printableFileName(fileName) + "' is as it was.");
                return;
            }
            target->commit();
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Exporting data took " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
        }

    private:

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const Export s_export;

}
