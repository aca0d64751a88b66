// ruleplan: prints the plans of the compiled rules.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

    class RulePlan : public ShellCommand {

    public:

        RulePlan() : ShellCommand("ruleplan") {
        }

        std::string getOneLineHelp() const override {
            return "prints the current compiled rules";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "ruleplan", { "Prints the current compiled rules." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell) || !allArgumentsRead(arguments))
                return;
            // A store-level operation: no other thread uses the store.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *guard.getDataStore();
            // The output lock is taken before the store's mutex, never after.
            Shell::OutputProtector protector(shell);
            dataStore.getRulePlan(shell.getOutput(), shell.getPrefixes());
            shell.getOutput() << "Finished printing the plans for the compiled rules." << std::endl;
        }

    };

    const RulePlan s_rulePlan;

}
