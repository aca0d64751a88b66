// updatestats: recomputes the statistics behind count estimates.
// Until the reasoner is in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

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

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const UpdateStatistics s_updateStatistics;

}
