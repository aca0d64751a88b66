// init: creates and initialises the store under the active name.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/CommandFailure.h"
#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/DataStoreType.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "util/RDFStoreException.h"

namespace {

    // The largest capacity that a store is asked for; what it can really
    // hold is its own to say, when it initialises.
    constexpr uint64_t MAXIMUM_CAPACITY = INT64_MAX;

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
                printLine(shell, describeDataStoreTypes());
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
            // The capacities are read by the shell's rule for numbers:
            // "1.5" or "-5" is refused, never taken as 1 or as a sign, and
            // whatever stands where a capacity does ("10" in double
            // quotes, say) is named as one.
            uint64_t capacities[2] = { 0, 0 };
            static const char* const s_capacityNames[2] = { "The triple capacity", "The resource capacity" };
            for (size_t index = 0; index < 2 && arguments.getTokenType() != TOKEN_EOF; ++index) {
                const NumberArgument capacity = takeNumberArgument(arguments, MAXIMUM_CAPACITY);
                if (!capacity.isWholeNumber()) {
                    refuse(shell, describeRefusedNumber(s_capacityNames[index], capacity, MAXIMUM_CAPACITY));
                    return;
                }
                capacities[index] = capacity.m_value;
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
            const bool created = runCommandBody(shell, FailureLines::withMemory("There was an error while initializing the data store."), [&]() {
                std::unique_ptr<DataStore> dataStore = newDataStore(typeName.c_str(), usesOptimizedEquality);
                dataStore->initialize(static_cast<size_t>(capacities[0]), static_cast<size_t>(capacities[1]));
                // No request uses the replaced store any more.
                const std::unique_ptr<DataStore> replaced = shell.replaceDataStore(activeName, std::move(dataStore));
                shell.getPrefixes().clear();
                shell.getPrefixes().declareStandardPrefixes();
                // A store is never replaced without a word on what it held,
                // counted as mat counts it.
                uint64_t storedTriples = 0;
                uint64_t visibleTriples = 0;
                if (replaced != nullptr) {
                    const TupleTable& tripleTable = replaced->getTupleTable("internal$rdf");
                    storedTriples = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
                    visibleTriples = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS);
                }
                Shell::OutputProtector protector(shell);
                if (storedTriples != 0) {
                    shell.getOutput() << "The data store of type \"" << replaced->getType().getDataStoreTypeName() << "\" that held " << storedTriples << (storedTriples == 1 ? " stored triple" : " stored triples");
                    if (visibleTriples != storedTriples)
                        shell.getOutput() << " (queries saw " << visibleTriples << ")";
                    shell.getOutput() << " was dropped." << std::endl;
                }
                shell.getOutput() << "A data store of type \"" << typeName << "\" was created and initialized." << std::endl;
            });
            if (!created && !isDataStoreTypeName(typeName))
                printLine(shell, describeDataStoreTypes());
        }

    private:

        static void printLine(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        static bool isDataStoreTypeName(const std::string& typeName) {
            const std::vector<std::string> typeNames = getDataStoreTypeNames();
            return std::find(typeNames.begin(), typeNames.end(), typeName) != typeNames.end();
        }

        // "The data store types are 'a', 'b' and 'c', as in: init seq."
        static std::string describeDataStoreTypes() {
            const std::vector<std::string> typeNames = getDataStoreTypeNames();
            std::string text = "The data store types are ";
            for (size_t index = 0; index < typeNames.size(); ++index) {
                if (index != 0)
                    text += (index + 1 == typeNames.size() ? " and " : ", ");
                text += "'" + typeNames[index] + "'";
            }
            return text + ", as in: init seq.";
        }

    };

    const Initialize s_initialize;

}
