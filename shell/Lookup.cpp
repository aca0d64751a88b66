// lookup: prints the resources of resource IDs.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/Dictionary.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/ResourceText.h"
#include "util/PrintableText.h"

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
            // Every argument is read before anything is printed.
            std::vector<std::pair<TokenType, std::string>> tokens;
            while (arguments.getTokenType() != TOKEN_EOF) {
                tokens.emplace_back(arguments.getTokenType(), arguments.getToken());
                arguments.nextToken();
            }
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            const Dictionary& dictionary = guard.getDataStore()->getDictionary();
            for (const auto& [tokenType, token] : tokens) {
                if (tokenType == TOKEN_NUMBER) {
                    // Read as a signed number and taken at full width.
                    const ResourceID resourceID = static_cast<ResourceID>(std::strtoll(token.c_str(), nullptr, 10));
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
                    shell.getOutput() << "Invalid resource ID '" << printableText(token, 100) << "'." << std::endl;
                }
            }
        }

    };

    const Lookup s_lookup;

}
