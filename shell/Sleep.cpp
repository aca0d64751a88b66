// sleep: pauses the shell thread.

#include <cstdlib>

#include "shell/ShellCommand.h"
#include "util/Interruption.h"

namespace {

    class _Sleep : public ShellCommand {

    public:

        _Sleep() : ShellCommand("sleep") {
        }

        std::string getOneLineHelp() const override {
            return "sleeps for some time";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "sleep <milliseconds>", { "Sleeps for the specifid number of milliseconds." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (arguments.getTokenType() != TOKEN_NUMBER) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Sleep duration is missing." << std::endl;
                return;
            }
            const int32_t milliseconds = static_cast<int32_t>(std::strtol(arguments.getToken().c_str(), nullptr, 10));
            arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            if (milliseconds <= 0)
                return;
            // Ctrl-C ends the sleep early.
            const InterruptibleSection section;
            if (waitForInterruption(static_cast<uint64_t>(milliseconds))) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "The sleep was stopped by Ctrl-C." << std::endl;
            }
        }

    };

    const _Sleep s_sleep;

}
