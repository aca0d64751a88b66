// lookup: prints the resources of resource IDs.

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/ResourceText.h"
#include "util/PrintableText.h"

namespace {

    // Works in two passes: the first turns the arguments into a list, the second answers them in
    // the order given, one line for each.
    class Lookup : public ShellCommand {

    public:

        Lookup() : ShellCommand("lookup") {
        }

        std::string getOneLineHelp() const override {
            return "looks up resource IDs";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "lookup <ResourceID>*", { "Looks up the given resource IDs in the dictionary." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Every argument is read before anything is printed.
            // A resource ID is read by the shell's rule for numbers: "1.5"
            // is refused, never looked up as 1.
            std::vector<NumberArgument> resourceIDs;
            // The loop ends because takeNumberArgument moves past what it takes. Refused arguments
            // are kept in the list too, so that their error lines appear in their place among the
            // answers.
            while (arguments.getTokenType() != TOKEN_EOF)
                resourceIDs.push_back(takeNumberArgument(arguments, UINT64_MAX));
            // Taken only after the arguments are read, so the store is not held during parsing.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            const Dictionary& dictionary = guard.getDataStore()->getDictionary();
            for (const NumberArgument& argument : resourceIDs) {
                // A bad argument does not stop the others: "lookup 5 1.5 7" gives an answer for 5,
                // an error line for 1.5 and an answer for 7.
                if (argument.isWholeNumber()) {
                    const ResourceID resourceID = static_cast<ResourceID>(argument.m_value);
                    ResourceText resourceText;
                    const bool known = dictionary.getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                    // The dictionary is asked before the output is locked. The lock covers one
                    // line, so other output may come between two answers but not inside one.
                    Shell::OutputProtector protector(shell);
                    if (known)
                        shell.getOutput() << resourceID << " = " << resourceText.toString(shell.getPrefixes()) << std::endl;
                    else
                        shell.getOutput() << "Resource ID " << resourceID << " is not known in the dictionary." << std::endl;
                }
                else {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << "Invalid resource ID '" << printableText(argument.m_text, 100) << "'." << std::endl;
                }
            }
        }

    };

    const Lookup s_lookup;

}
