// recompilerules: re-plans the compiled rules from the current statistics.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

    class RecompileRules : public ShellCommand {

    public:

        RecompileRules() : ShellCommand("recompilerules") {
        }

        std::string getOneLineHelp() const override {
            return "recompiles the rules in the current data store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "recompilerules", {
                "Recompiles the rules in the current data store according to the current data statistics."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer&) const override {
            if (!isDataStoreActive(shell))
                return;
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *shell.getActiveDataStore();
            {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Started recompiling the rules in the current data store." << std::endl;
            }
            const uint64_t startTime = getTimeMilliseconds();
            dataStore.recompileRules();
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "The rules in the current data store were recompiled in " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
        }

    };

    const RecompileRules s_recompileRules;

}
