// sleep: pauses the shell thread.

#include <cstdint>
#include <string>

#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "util/Interruption.h"
#include "util/PrintableText.h"

namespace {

    // The longest sleep, as a signed 32-bit number of milliseconds (24.8
    // days) counts it.
    constexpr uint64_t MAXIMUM_MILLISECONDS = INT32_MAX;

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

        // Checks run from the argument itself to what follows it: missing, unusable, then surplus.
        // The wait begins only when all of them pass, so "sleep 5 x" does not pause at all.
        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (arguments.getTokenType() == TOKEN_EOF) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Sleep duration is missing." << std::endl;
                return;
            }
            // The argument as written: "-5" and "1.5x" are one argument each.
            const NumberArgument duration = takeNumberArgument(arguments, MAXIMUM_MILLISECONDS);
            // A reference into duration, which lives until execute returns, so the text is still
            // valid when the message quotes it.
            const std::string& durationText = duration.m_text;
            const WholeNumberReading reading = duration.m_reading;
            const uint64_t milliseconds = duration.m_value;
            uint64_t magnitude = 0;
            // The digits after the minus sign are read on their own, with the widest limit, just
            // to choose the message. "-5" leaves "5" and counts as negative, while "-abc" leaves
            // "abc" and does not. A magnitude too large for 64 bits still counts as negative,
            // because only NOT_WHOLE is excluded; the magnitude itself is not used further.
            const bool negative = durationText.starts_with('-') && readWholeNumber(std::string_view(durationText).substr(1), UINT64_MAX, magnitude) != WholeNumberReading::NOT_WHOLE;
            if (reading != WholeNumberReading::WHOLE_NUMBER) {
                std::string problem;
                // The sign is tested before the range, so a negative duration is never described
                // as too long.
                if (negative)
                    problem = "is negative: a sleep lasts 0 milliseconds or more";
                else if (reading == WholeNumberReading::OUT_OF_RANGE)
                    problem = "is longer than the longest sleep, " + std::to_string(MAXIMUM_MILLISECONDS) + " milliseconds";
                else
                    problem = "is not a whole number of milliseconds written in digits";
                // The argument that failed is named; the shell need not
                // point at what follows it.
                shell.abandonArguments();
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "The sleep duration '" << printableText(durationText, 100) << "' " << problem << "." << std::endl;
                return;
            }
            if (!allArgumentsRead(arguments))
                return;
            // A zero duration is valid and finishes silently, before an interruptible section is
            // opened.
            if (milliseconds == 0)
                return;
            // Ctrl-C ends the sleep early.
            const InterruptibleSection section;
            // A true result means that the wait was cut short; a sleep that runs its full length
            // prints nothing.
            if (waitForInterruption(milliseconds)) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "The sleep was stopped by Ctrl-C." << std::endl;
            }
        }

    };

    const _Sleep s_sleep;

}
