// resolve: looks IRIs up in the active store's dictionary.

#include <string>
#include <utility>
#include <vector>

#include "dictionary/DatatypeID.h"
#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"
#include "util/PrintableText.h"

namespace {

    class Resolve : public ShellCommand {

    public:

        Resolve() : ShellCommand("resolve") {
        }

        std::string getOneLineHelp() const override {
            return "resolves resources";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "resolve <URI>*", { "Looks up the IDs of the given URIs in the dictionary." });
        }

        // Works in two passes: the tokens are collected first, then each is turned into an IRI and
        // looked up. Without arguments both loops run zero times and nothing is printed.
        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Shared access is enough, since the command only looks things up. The guard is
            // declared before the references taken from its store and so outlives their use, down
            // to the last line printed.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            DataStore& dataStore = *guard.getDataStore();
            const Dictionary& dictionary = dataStore.getDictionary();
            const EqualityManager& equalityManager = dataStore.getEqualityManager();
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            // Every argument is read before anything is printed.
            std::vector<std::pair<TokenType, std::string>> tokens;
            while (arguments.getTokenType() != TOKEN_EOF) {
                // Type and text are copied, because nextToken moves the tokenizer on and the type
                // later decides how the text is read.
                tokens.emplace_back(arguments.getTokenType(), arguments.getToken());
                arguments.nextToken();
            }
            // The whole listing is one block.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            for (const auto& [tokenType, token] : tokens) {
                std::string iri;
                if (tokenType == TOKEN_IRI)
                    iri = token;
                else if (tokenType == TOKEN_BARE_WORD || tokenType == TOKEN_PREFIXED_NAME)
                    iri = shell.getPrefixes().decodeIRI(token);
                else {
                    output << "Invalid URI '" << printableText(token, 100) << "'." << std::endl;
                    // A token of another type costs only its own line; the ones after it are still
                    // looked up.
                    continue;
                }
                // The lookup needs the full IRI, so a prefixed name has been expanded with the
                // shell's prefixes by now, while an IRI token is used as it stands.
                const ResourceID resourceID = dictionary.tryResolveResource(threadContext, iri, D_IRI_REFERENCE);
                if (resourceID == INVALID_RESOURCE_ID)
                    output << "URI '" << iri << "' is not known in the dictionary." << std::endl;
                else {
                    output << "<" << iri << "> = " << resourceID;
                    const ResourceID representative = equalityManager.getRepresentative(resourceID);
                    // The representative is shown only when it is another resource: ID 57
                    // represented by 12 prints "= 57 [12]", and an ID that represents itself
                    // prints "= 57" alone.
                    if (representative != resourceID)
                        output << " [" << representative << "]";
                    output << std::endl;
                }
            }
        }

    };

    const Resolve s_resolve;

}
