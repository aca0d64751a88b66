// echo: prints its arguments.

#include "shell/ShellCommand.h"
#include "util/ChargedText.h"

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
            // invalid token prints nothing but its report; it is as long as
            // the command makes it, and charged as it is made.
            static constexpr char LINE_NAME[] = "The text that echo prints";
            ChargedText line;
            bool first = true;
            while (arguments.getTokenType() != TOKEN_EOF) {
                if (!first)
                    line.append(" ", LINE_NAME);
                line.append(arguments.getTokenView(), LINE_NAME);
                first = false;
                arguments.nextToken();
            }
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line.getView() << std::endl;
        }

    };

    const Echo s_echo;

}
