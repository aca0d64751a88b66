// print: dumps the triple table of the active store into a text file.

#include <memory>

#include "shell/CommandFailure.h"
#include "shell/OutputTarget.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/PrintableText.h"

namespace {

    // Reads all options before it touches the file, then opens the target, dumps the table under
    // shared access to the store and finally puts the file in place. A mistyped option therefore
    // costs neither a file nor a wait for the store.
    class Print : public ShellCommand {

    public:

        Print() : ShellCommand("print") {
        }

        std::string getOneLineHelp() const override {
            return "prints the triple table of a data store into a text file";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "print <file name> (t | m1 | m2 | m3)*", {
                "Prints the contents of the triple table of the current data store into a text file.",
                "Option 't' requests to print the triples, and options m1, m2, and m3 request printing the respective index manager."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            if (!arguments.isFileNameToken())
                return;
            std::string fileName = arguments.getToken();
            arguments.nextToken();
            shell.expandRelativeFileName(fileName, "dir.stores");
            // Options may come in any order and in either case, and repeating one changes nothing:
            // "T m2 t" sets printTuples and printManager2. Without options all four stay false and
            // are passed on like that.
            bool printTuples = false;
            bool printManager1 = false;
            bool printManager2 = false;
            bool printManager3 = false;
            // Remembers a bad option instead of returning at once, so that one run reports them
            // all: "x t y" prints a line for x and one for y, then stops before the file is
            // opened.
            bool failed = false;
            while (arguments.getTokenType() != TOKEN_EOF) {
                if (arguments.isBareWordIgnoreCase("t"))
                    printTuples = true;
                else if (arguments.isBareWordIgnoreCase("m1"))
                    printManager1 = true;
                else if (arguments.isBareWordIgnoreCase("m2"))
                    printManager2 = true;
                else if (arguments.isBareWordIgnoreCase("m3"))
                    printManager3 = true;
                else {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << "Invalid option '" << printableText(arguments.getToken(), 100) << "'." << std::endl;
                    failed = true;
                }
                arguments.nextToken();
            }
            if (failed)
                return;
            {
                // The block gives the output lock back before the work starts; commitWrittenOutput
                // below must be called without it.
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Printing the contents of the triple table of the current data store into a text file '" << printableFileName(fileName) << "'." << std::endl;
            }
            // Declared outside the lambda because the target has to outlive the opening step.
            std::unique_ptr<OutputTarget> target;
            if (!runCommandBody(shell, FailureLines("Cannot open the specified file."), [&]() { target = std::make_unique<OutputTarget>(fileName); }))
                return;
            // Taken after the opening, so the reported time covers the wait for the store, the
            // dump and the commit, but not the opening.
            const uint64_t start = getTimeMilliseconds();
            {
                // Shared access ends with this block, so the store is not held while the file is
                // closed and put in place.
                Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
                guard.getDataStore()->getTupleTable("internal$rdf").printContents(target->getTextStream(), printTuples, printManager1, printManager2, printManager3);
            }
            // The failure has already been printed by then, so the command ends without the line
            // about the time, which would read like a success.
            if (!commitWrittenOutput(shell, *target, "The triple table"))
                return;
            const uint64_t end = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Printing the triple table file took ";
            printSecondsWithPrecision3(shell.getOutput(), getElapsedSeconds(start, end));
            shell.getOutput() << " s." << std::endl;
        }

    };

    const Print s_print;

}
