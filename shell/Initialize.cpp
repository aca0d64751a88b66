// init: creates and initialises the store under the active name.

#include <cstdlib>

#include "shell/CommandFailure.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "util/RDFStoreException.h"

namespace {

    class Initialize : public ShellCommand {

    public:

        Initialize() : ShellCommand("init") {
        }

        std::string getOneLineHelp() const override {
            return "initializes the data store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "init <type> [noeq] [<triple capacity> [<resource capacity>]]", {
                "Initializes the data store to use the specified type. If noeq is present, then the store does not optimize equality.",
                "One can also specify the initial capacity for triples and resources."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (arguments.getTokenType() != TOKEN_BARE_WORD && arguments.getTokenType() != TOKEN_QUOTED_STRING) {
                printLine(shell, "Data store type is missing.");
                return;
            }
            const std::string typeName = toLowerCase(arguments.getToken());
            arguments.nextToken();
            bool usesOptimizedEquality = true;
            if (arguments.getTokenType() == TOKEN_BARE_WORD) {
                if (!arguments.isBareWordIgnoreCase("noeq")) {
                    printLine(shell, "Invalid option after the store name.");
                    return;
                }
                usesOptimizedEquality = false;
                arguments.nextToken();
            }
            long long tripleCapacity = 0;
            long long resourceCapacity = 0;
            // Numbers are read without a sign, so a "-" before one is the
            // sign of a negative capacity.
            if (arguments.isPunctuation('-')) {
                printLine(shell, "Triple capacity must be positive.");
                return;
            }
            if (arguments.getTokenType() == TOKEN_NUMBER) {
                tripleCapacity = std::strtoll(arguments.getToken().c_str(), nullptr, 10);
                arguments.nextToken();
                if (tripleCapacity < 0) {
                    printLine(shell, "Triple capacity must be positive.");
                    return;
                }
                if (arguments.isPunctuation('-')) {
                    printLine(shell, "Resource capacity must be positive.");
                    return;
                }
                if (arguments.getTokenType() == TOKEN_NUMBER) {
                    resourceCapacity = std::strtoll(arguments.getToken().c_str(), nullptr, 10);
                    arguments.nextToken();
                    if (resourceCapacity < 0) {
                        printLine(shell, "Resource capacity must be positive.");
                        return;
                    }
                }
            }
            // Arguments that were not understood make the command fail
            // before it replaces anything; the shell reports them.
            if (arguments.getTokenType() != TOKEN_EOF)
                return;
            const std::string activeName = shell.getStringVariable("active");
            if (shell.isDataStoreHeldByService(activeName))
                return;
            // The new store is made and initialised before it replaces the
            // current one, so that an unknown type or a failed
            // initialisation loses nothing.
            runCommandBody(shell, FailureLines::withMemory("There was an error while initializing the data store."), [&]() {
                std::unique_ptr<DataStore> dataStore = newDataStore(typeName.c_str(), usesOptimizedEquality);
                dataStore->initialize(static_cast<size_t>(tripleCapacity), static_cast<size_t>(resourceCapacity));
                shell.replaceDataStore(activeName, std::move(dataStore));
                shell.getPrefixes().clear();
                shell.getPrefixes().declareStandardPrefixes();
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "A data store of type \"" << typeName << "\" was created and initialized." << std::endl;
            });
        }

    private:

        static void printLine(Shell& shell, const char* line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

    };

    const Initialize s_initialize;

}
