// tstamp: prints the time or stores it in a variable.

#include "shell/ShellCommand.h"
#include "util/Platform.h"

namespace {

    class TStamp : public ShellCommand {

    public:

        TStamp() : ShellCommand("tstamp") {
        }

        std::string getOneLineHelp() const override {
            return "stores the current time stamp into the given variable";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "tstamp [<variable name>]", { "Stores the current time stamp into the variable with the speficied name." });
        }

        // A token that is neither the end nor a bare word matches no branch: it stays unread,
        // nothing is printed or stored, and the shell reports it.
        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            const std::string timeStamp = getCurrentDateTime();
            if (arguments.getTokenType() == TOKEN_EOF) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << timeStamp << std::endl;
            }
            else if (arguments.getTokenType() == TOKEN_BARE_WORD) {
                // The name is copied before nextToken moves the tokenizer on. Checking for the end
                // comes before the assignment, so "tstamp a b" leaves the variable a unchanged.
                const std::string name = arguments.getToken();
                arguments.nextToken();
                if (!allArgumentsRead(arguments))
                    return;
                shell.setStringVariable(name, timeStamp);
            }
        }

    };

    const TStamp s_tstamp;

}
