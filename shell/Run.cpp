// run: answers SPARQL queries given after "!" or in files, printing the
// answers where the variable "output" says (shell/QueryCommands.h).

#include "shell/CommandFailure.h"
#include "shell/QueryCommands.h"
#include "shell/ShellCommand.h"
#include "util/RDFStoreException.h"

namespace {

    class Run : public ShellCommand {

    public:

        Run() : ShellCommand("run") {
        }

        std::string getOneLineHelp() const override {
            return "queries the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "run (! <query text> | <file name>*)", {
                "Queries the store with the given query or with queries stored in the specified files.",
                "A relative file name is taken in dir.queries (the root's queries/); the answers go where the variable output says."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Held for the whole command: endpoint requests read the store concurrently.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            runQueryArguments(shell, arguments, executeQuery, reportReadFailure);
        }

    private:

        static void reportReadFailure(Shell& shell) {
            reportCommandFailure(shell, FailureLines("The query could not be evaluated."));
        }

    };

    const Run s_run;

}
