// isnorm: lists the facts that mention a resource that is not the
// representative of its equality class.

#include <vector>

#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/ResourceText.h"

namespace {

    // Makes one pass over the visible triples and asks the equality manager about the resource IDs
    // of each. A fact is listed when at least one of its IDs is not a representative. The store is
    // only read, so shared access is enough.
    class IsNormalized : public ShellCommand {

    public:

        IsNormalized() : ShellCommand("isnorm") {
        }

        std::string getOneLineHelp() const override {
            return "checks whether the contents of the data store is normalized w.r.t. equality axioms";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "isnorm", { "Checks whether each fact in the data store is normalized w.r.t. the equality axioms." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // With no active store the arguments are not even examined. Leftover arguments end the
            // command before the store is locked.
            if (!isDataStoreActive(shell) || !allArgumentsRead(arguments))
                return;
            // Stands before the iterator so that it is destroyed after it: the store stays held
            // for the whole scan.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            DataStore& dataStore = *guard.getDataStore();
            const Dictionary& dictionary = dataStore.getDictionary();
            const EqualityManager& equalityManager = dataStore.getEqualityManager();
            // The iterator writes the current fact into this buffer, with slots 0, 1 and 2 as
            // named by argumentIndexes. The next advance() overwrites it, so a fact has to be
            // tested and printed before the loop moves on.
            std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
            const std::vector<uint32_t> argumentIndexes{ 0, 1, 2 };
            const ArgumentIndexSet noArguments;
            // The listing is one block; an exception releases the lock.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            // Both argument sets are empty, so no position is bound and the whole table is
            // scanned. The first status value is a mask and the second the bits required under it:
            // SKIPPED is in the mask but not required, which leaves skipped tuples out.
            const std::unique_ptr<TupleIterator> iterator = dataStore.getTupleTable("internal$rdf").createTupleIterator(argumentsBuffer, argumentIndexes, noArguments, noArguments, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
            static const char* const s_dashes = "----------------------------------------------------------------";
            bool anyPrinted = false;
            for (size_t multiplicity = iterator->open(); multiplicity != 0; multiplicity = iterator->advance()) {
                bool normal = true;
                // Stops at the first ID that fails. For a fact (5, 7, 9) where only 9 is not a
                // representative, positions 0 and 1 pass, position 2 clears the flag, and all
                // three resources are printed as stored.
                for (size_t position = 0; position < 3 && normal; ++position)
                    if (!equalityManager.isRepresentative(argumentsBuffer[position]))
                        normal = false;
                if (normal)
                    continue;
                // The heading waits for the first such fact, so a normal store gets just the
                // single line at the end.
                if (!anyPrinted) {
                    output << "The store contains facts that are not normal:" << std::endl << s_dashes << std::endl;
                    anyPrinted = true;
                }
                for (size_t position = 0; position < 3; ++position) {
                    ResourceText resourceText;
                    output << "  ";
                    if (dictionary.getResource(argumentsBuffer[position], resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI))
                        output << resourceText.toString(shell.getPrefixes());
                    else
                        output << "Invalid resource ID '" << argumentsBuffer[position] << "'.";
                }
                output << std::endl;
            }
            if (anyPrinted)
                output << s_dashes << std::endl;
            else
                output << "All facts in the store are normal." << std::endl;
        }

    };

    const IsNormalized s_isNormalized;

}
