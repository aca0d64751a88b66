// run: answers SPARQL queries given after "!" or in files, printing the
// answers where the variable "output" says.
// Until the query compiler is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Run : public ShellCommand {

    public:

        Run() : ShellCommand("run") {
        }

        std::string getOneLineHelp() const override {
            return "queries the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "run (! <query text> | <file name>*)", {
                "Queries the store with the given query or with queries stored in the specified files."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Run s_run;

}
