// explicate: makes every fact that holds explicit, and with "clr" drops the
// rules. Errors of the store pass to the shell, which reports them.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

    class Explicate : public ShellCommand {

    public:

        Explicate() : ShellCommand("explicate") {
        }

        std::string getOneLineHelp() const override {
            return "makes all facts explicit and possibly clears rules";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "explicate [clr]", {
                "Makes all facts explicit, and clears the rules if 'clr' is specified."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            const bool clearRules = arguments.getTokenType() == TOKEN_BARE_WORD && arguments.isBareWordIgnoreCase("clr");
            if (clearRules)
                arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *shell.getActiveDataStore();
            if (clearRules) {
                dataStore.clearRulesAndMakeFactsExplicit();
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "All rules were cleared and all facts were made explicit." << std::endl;
            }
            else {
                dataStore.makeFactsExplicit();
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "All facts were made explicit." << std::endl;
            }
        }

    };

    const Explicate s_explicate;

}
