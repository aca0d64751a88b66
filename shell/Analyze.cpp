// analyze: evaluates SPARQL queries and prints the statistics of the
// multiplicities of their answers.
// Until the query compiler is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Analyze : public ShellCommand {

    public:

        Analyze() : ShellCommand("analyze") {
        }

        std::string getOneLineHelp() const override {
            return "computes statistics for the result set of a query";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "analyze (! <query text> | <file name>*)", {
                "Queries the store with queries stored in specified files and     outputs statistics for their respective result sets."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Analyze s_analyze;

}
