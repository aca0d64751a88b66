// sample: adds a sample of a store or a file to the active store.
// Until the analysis commands are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Sample : public ShellCommand {

    public:

        Sample() : ShellCommand("sample") {
        }

        std::string getOneLineHelp() const override {
            return "samples a dataset";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "sample [-] <size> [c|p|pm] <seed> (<store name> | <file name>)", {
                "Extracts a sample S of size <size> from the dataset E stored in <store name>/<file name>,     and adds to the current store the sample E\\S, if '-' is specified, or S, otherwise.     the size can be specified as a count 'c', as a percentage 'p' or as a permil \"pm\"."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Sample s_sample;

}
