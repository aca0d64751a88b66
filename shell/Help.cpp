// help: lists the commands, or prints their help pages.

#include <algorithm>
#include <string>
#include <vector>

#include "shell/ShellCommand.h"
#include "util/PrintableText.h"

namespace {

    // How arguments are written, which the commands' pages take for granted.
    const char QUOTING_NOTE[] = "Arguments are words, numbers, IRIs in angle brackets and texts in double quotes; a file name or other argument with '/' or any other character that a word cannot hold is written in double quotes, as in: fsave \"stores/s1.fs\".";

    // What every command takes for granted about lines and folders.
    const char* const GENERAL_NOTES[] = {
        "A line that ends in '\\' goes on on the next line, so that one command may take several lines.",
        "Relative file names are taken in the folders of the root directory (set shows them as dir.*): facts/ for the data of import and export, dlog/ for the rules of import and export, queries/ for run and analyze, stores/ for fsave, usave, load and print, output/ for the file that 'set output <file>' names, and the root itself for exec.",
        "'help import' tells the rule language."
    };

    // What Ctrl-C does, which no command's page says.
    const char CTRL_C_NOTE[] = "Ctrl-C stops the running command where the store stays consistent, as a failure of the command would: an import keeps what it scheduled and says how much, a materialization is rolled back, a save or an export leaves its file as it was, a query stops its answers (between two of them), and a script stops after the command. A command that cannot stop safely says that it goes on, and another Ctrl-C then ends the shell. At the prompt Ctrl-C leaves the shell running (type quit to leave it); the start-up script of -shell and -shelld, and a shell whose input is not a terminal, end after the command has stopped, with exit status 130.";

    // Prints either a listing of the commands or the help pages of the named ones. The class keeps
    // no data of its own: names, one-line texts and pages come from the command map and from the
    // virtual methods of the commands found there.
    class Help : public ShellCommand {

    public:

        Help() : ShellCommand("help") {
        }

        std::string getOneLineHelp() const override {
            return "prints help";
        }

        // Ends with the quoting and Ctrl-C notes, which the listing prints too; GENERAL_NOTES
        // appear in the listing alone.
        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "help <command name>*", {
                "When called without arguments, prints the list of all available commands.",
                "When called with arguments, prints help about the specified commands.",
                QUOTING_NOTE,
                CTRL_C_NOTE
            });
        }

        // The protector lives until the method returns, so a listing or a run of several pages is
        // printed under one hold of the output lock.
        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // The lock is released if an invalid token raises.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            if (arguments.getTokenType() == TOKEN_EOF) {
                size_t longestName = 0;
                // A first pass over the map finds the column width that the second pass needs.
                for (const auto& [name, command] : Shell::getCommandMap())
                    longestName = std::max(longestName, name.size());
                // Pads each name so that the texts line up, at least ten spaces after it. With a
                // longest name of 9 characters, "help" gets 9 - 4 + 10 = 15 spaces and its text
                // starts after 19 characters. The unsigned subtraction cannot wrap, because
                // longestName is the maximum over this same map.
                for (const auto& [name, command] : Shell::getCommandMap())
                    output << name << std::string(longestName - name.size() + 10, ' ') << command->getOneLineHelp() << '\n';
                output << '\n' << QUOTING_NOTE << '\n';
                for (const char* note : GENERAL_NOTES)
                    output << note << '\n';
                output << '\n' << CTRL_C_NOTE << '\n' << std::flush;
                return;
            }
            // Names are gathered first and printed later, so a line with a wrong argument after
            // good names prints no page at all.
            std::vector<std::string> names;
            while (arguments.getTokenType() == TOKEN_BARE_WORD) {
                // Lower case makes "help IMPORT" look up "import". Repeated names are kept, and
                // their page is printed again.
                names.push_back(toLowerCase(arguments.getToken()));
                arguments.nextToken();
            }
            // The loop above stops at the first token that is not a bare word, which need not be
            // the end of the line.
            if (!allArgumentsRead(arguments))
                return;
            for (const std::string& name : names) {
                const ShellCommand* const command = Shell::getCommand(name);
                // An unknown name costs only its own message, which shows it in lower case; the
                // names after it are still handled.
                if (command == nullptr)
                    output << "Unknown command '" << quotedInput(name) << "'." << std::endl;
                else {
                    command->printHelpPage(output);
                    output << std::flush;
                }
            }
        }

    };

    // Nothing refers to this object by name; constructing it hands "help" to the ShellCommand
    // base.
    const Help s_help;

}
