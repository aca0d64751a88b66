// quit: ends the shell.

#include "shell/ShellCommand.h"

namespace {

    class Quit : public ShellCommand {

    public:

        Quit() : ShellCommand("quit") {
        }

        std::string getOneLineHelp() const override {
            return "terminates shell";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "quit", { "Terminates the currently running shell." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!allArgumentsRead(arguments))
                return;
            // The command stops nothing itself: it sets the shell variable "run" to false and
            // returns. With a token left over, the return above leaves the variable as it was.
            shell.setBooleanVariable("run", false);
        }

    };

    // Built during static initialisation; it is const, as execute is, so no state is kept between
    // calls.
    const Quit s_quit;

}
