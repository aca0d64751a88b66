// export: writes the active store's facts or rules into a file in a named
// format, through a ReplacingFile (shell/ReplacingFile.h) so that a failed
// export keeps the previous file.
// Until the import tasks are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Export : public ShellCommand {

    public:

        Export() : ShellCommand("export") {
        }

        std::string getOneLineHelp() const override {
            return "exports data from the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "export <file name> <format name>", {
                "Exports the data in the store into the specified file in the specified format (default is \"Turtle\")."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Export s_export;

}
