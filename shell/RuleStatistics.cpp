// rulestats: a statistical analysis of the active store's rules.
// Until the analysis commands are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class RuleStatistics : public ShellCommand {

    public:

        RuleStatistics() : ShellCommand("rulestats") {
        }

        std::string getOneLineHelp() const override {
            return "analyzes currently loaded rules";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "rulestats [print-rules]", {
                "Conducts a comprehensive statistical analysis of the currently loaded rules."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const RuleStatistics s_ruleStatistics;

}
