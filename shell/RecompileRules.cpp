// recompilerules: re-plans the compiled rules from the current statistics.
// Until the reasoner is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class RecompileRules : public ShellCommand {

    public:

        RecompileRules() : ShellCommand("recompilerules") {
        }

        std::string getOneLineHelp() const override {
            return "recompiles the rules in the current data store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "recompilerules", {
                "Recompiles the rules in the current data store according to the current data statistics."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const RecompileRules s_recompileRules;

}
