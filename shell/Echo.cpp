// echo: prints its arguments.

#include "shell/ShellCommand.h"

namespace {

    class Echo : public ShellCommand {

    public:

        Echo() : ShellCommand("echo") {
        }

        std::string getOneLineHelp() const override {
            return "prints a message";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "echo", { "Prints a message." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // The whole line is read before anything is printed, so that an
            // invalid token prints nothing but its report.
            std::string line;
            bool first = true;
            while (arguments.getTokenType() != TOKEN_EOF) {
                if (!first)
                    line += ' ';
                line += arguments.getToken();
                first = false;
                arguments.nextToken();
            }
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const Echo s_echo;

}
