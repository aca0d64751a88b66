// tramat: materialises the rules on one thread while tracing the evaluation.
// Until the analysis commands are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class TraceMaterialize : public ShellCommand {

    public:

        TraceMaterialize() : ShellCommand("tramat") {
        }

        std::string getOneLineHelp() const override {
            return "traces the (incremental) materialization of the data in the store with respect to the current rule set";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "tramat ([inc] | [first-body-atoms] | [rules] | [predicates] | [deletion] | [backward] | [forward] | [<reporting interval in seconds>] )*", {
                "Evaluates (incrementailly) the current datalog program on the current data store with one thread while tracing the evaluation."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const TraceMaterialize s_traceMaterialize;

}
