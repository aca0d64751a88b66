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

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // A leftover token ends the command before the recompilation is started.
            if (!allArgumentsRead(arguments))
                return;
            // The change is handed over as a pointer to a DataStore member function, not called
            // here. The last text ends in "in " with its blank, so the elapsed time can follow it
            // directly; keep that ending when rewording it.
            runTimedStoreChange(shell, "Started recompiling the rules in the current data store.", &DataStore::recompileRules, "The rules in the current data store were recompiled in ");
        }

    };

    const RecompileRules s_recompileRules;

}
