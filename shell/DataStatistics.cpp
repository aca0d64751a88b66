// datastats: a statistical analysis of the active store's data.
// Until the analysis commands are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class DataStatistics : public ShellCommand {

    public:

        DataStatistics() : ShellCommand("datastats") {
        }

        std::string getOneLineHelp() const override {
            return "analyzes currently loaded data";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "datastats", {
                "Conducts a statistical analysis of the currently loaded data."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const DataStatistics s_dataStatistics;

}
