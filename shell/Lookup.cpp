// lookup: prints the resources of resource IDs.

#include <cstdlib>

#include "dictionary/Dictionary.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/ResourceText.h"

namespace {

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
            const Dictionary& dictionary = shell.getActiveDataStore()->getDictionary();
            while (arguments.getTokenType() != TOKEN_EOF) {
                if (arguments.getTokenType() == TOKEN_NUMBER) {
                    // Read as a signed number and taken at full width.
                    const ResourceID resourceID = static_cast<ResourceID>(std::strtoll(arguments.getToken().c_str(), nullptr, 10));
                    ResourceText resourceText;
                    const bool known = dictionary.getResource(resourceID, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                    Shell::OutputProtector protector(shell);
                    if (known)
                        shell.getOutput() << resourceID << " = " << resourceText.toString(shell.getPrefixes()) << std::endl;
                    else
                        shell.getOutput() << "Resource ID " << resourceID << " is not known in the dictionary." << std::endl;
                }
                else {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << "Invalid resource ID '" << arguments.getToken() << "'." << std::endl;
                }
                arguments.nextToken();
            }
        }

    };

    const Lookup s_lookup;

}
