// explicate: makes every fact that holds explicit, and with "clr" drops the
// rules.
// Until the reasoner is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Explicate : public ShellCommand {

    public:

        Explicate() : ShellCommand("explicate") {
        }

        std::string getOneLineHelp() const override {
            return "makes all facts explicit and possibly clears rules";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "explicate [clr]", {
                "Makes all facts explicit, and clears the rules if 'clr' is specified."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Explicate s_explicate;

}
