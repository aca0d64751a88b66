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
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            bool first = true;
            while (arguments.getTokenType() != TOKEN_EOF) {
                if (!first)
                    output << ' ';
                output << arguments.getToken();
                first = false;
                arguments.nextToken();
            }
            output << std::endl;
        }

    };

    const Echo s_echo;

}
