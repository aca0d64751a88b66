// mat: applies the rules of the active store to its scheduled additions and
// deletions and reports the time and the triple counts. DataStore::applyRules
// returns false for a materialisation that did not run: that is reported as
// an aborted materialisation, never with the counts of a success.
// Until the reasoner is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Materialize : public ShellCommand {

    public:

        Materialize() : ShellCommand("mat") {
        }

        std::string getOneLineHelp() const override {
            return "materializes the data in the store with respect to the current rule set";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "mat", {
                "Incrementally evaluates the current datalog program on the current data store with the current number of threads."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Materialize s_materialize;

}
