// decompose: writes the rules of a Datalog file in tree-decomposed form.
// Until the analysis commands are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Decompose : public ShellCommand {

    public:

        Decompose() : ShellCommand("decompose") {
        }

        std::string getOneLineHelp() const override {
            return "decomposes a datalog program using tree decompositions";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "decompose <input file name> <output file name>", {
                "Applies the tree decomposition to the program in the input file and writes the result in the output file."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Decompose s_decompose;

}
