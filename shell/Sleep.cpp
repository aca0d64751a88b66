// sleep: pauses the shell thread.

#include <cstdlib>
#include <ctime>

#include "shell/ShellCommand.h"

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
            timespec duration;
            duration.tv_sec = milliseconds / 1000;
            duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
            // A signal may end the sleep early.
            ::nanosleep(&duration, nullptr);
        }

    };

    const _Sleep s_sleep;

}
