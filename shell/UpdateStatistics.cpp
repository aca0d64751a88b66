// updatestats: recomputes the statistics behind count estimates.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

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

        void execute(Shell& shell, Shell::ArgumentsTokenizer&) const override {
            if (!isDataStoreActive(shell))
                return;
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *shell.getActiveDataStore();
            {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Started updating statistics." << std::endl;
            }
            const uint64_t startTime = getTimeMilliseconds();
            dataStore.updateStatistics();
            const uint64_t endTime = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Statistics were updated in " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
        }

    };

    const UpdateStatistics s_updateStatistics;

}
