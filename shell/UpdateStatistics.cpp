// updatestats: recomputes the statistics behind count estimates.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

    // Implements the updatestats command, which takes no arguments of its own: execute stops
    // unless allArgumentsRead holds, then leaves the work to runTimedStoreChange.
    class UpdateStatistics : public ShellCommand {

    public:

        UpdateStatistics() : ShellCommand("updatestats") {
        }

        std::string getOneLineHelp() const override {
            return "updates the statistics in the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "updatestats", {
                "Updates the statistics used to compile queries and rules. This command should be run after materialisation."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!allArgumentsRead(arguments))
                return;
            // Only a pointer to the member function is passed, so the store it runs on is chosen
            // by runTimedStoreChange, not here.
            runTimedStoreChange(shell, "Started updating statistics.", &DataStore::updateStatistics, "Statistics were updated in ");
        }

    };

    const UpdateStatistics s_updateStatistics;

}
