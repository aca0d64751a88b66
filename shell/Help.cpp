// help: lists the commands, or prints their help pages.

#include <algorithm>

#include "shell/ShellCommand.h"

namespace {

    class Help : public ShellCommand {

    public:

        Help() : ShellCommand("help") {
        }

        std::string getOneLineHelp() const override {
            return "prints help";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "help <command name>*", {
                "When called without arguments, prints the list of all available commands.",
                "When called with arguments, prints help about the specified commands."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // The lock is released if an invalid token raises.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            if (arguments.getTokenType() == TOKEN_EOF) {
                size_t longestName = 0;
                for (const auto& [name, command] : Shell::getCommandMap())
                    longestName = std::max(longestName, name.size());
                for (const auto& [name, command] : Shell::getCommandMap())
                    output << name << std::string(longestName - name.size() + 10, ' ') << command->getOneLineHelp() << '\n';
                output << std::flush;
                return;
            }
            while (arguments.getTokenType() == TOKEN_BARE_WORD) {
                const std::string name = toLowerCase(arguments.getToken());
                const ShellCommand* const command = Shell::getCommand(name);
                if (command == nullptr)
                    output << "Unknown command '" << name << "'." << std::endl;
                else {
                    command->printHelpPage(output);
                    output << std::flush;
                }
                arguments.nextToken();
            }
        }

    };

    const Help s_help;

}
