// owlim-rules: converts a Datalog program into the OWLim rule format.
// Until the analysis commands are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class OWLimRules : public ShellCommand {

    public:

        OWLimRules() : ShellCommand("owlim-rules") {
        }

        std::string getOneLineHelp() const override {
            return "converts a datalog program into OWLim rules format.";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "owlim-rules <datalog file name> <output file name>", {
                "Converts a datalog program into OWLim format based on the statistics of the currently loaded store."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const OWLimRules s_owlimRules;

}
