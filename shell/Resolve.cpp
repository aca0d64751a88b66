// resolve: looks IRIs up in the active store's dictionary.

#include "dictionary/DatatypeID.h"
#include "dictionary/Dictionary.h"
#include "equality/EqualityManager.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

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

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            DataStore& dataStore = *shell.getActiveDataStore();
            const Dictionary& dictionary = dataStore.getDictionary();
            const EqualityManager& equalityManager = dataStore.getEqualityManager();
            ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
            // The whole listing is one block; an invalid token releases the
            // lock as it leaves.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            while (arguments.getTokenType() != TOKEN_EOF) {
                std::string iri;
                if (arguments.getTokenType() == TOKEN_IRI)
                    iri = arguments.getToken();
                else if (arguments.getTokenType() == TOKEN_BARE_WORD || arguments.getTokenType() == TOKEN_PREFIXED_NAME)
                    iri = shell.getPrefixes().decodeIRI(arguments.getToken());
                else {
                    output << "Invalid URI '" << arguments.getToken() << "'." << std::endl;
                    arguments.nextToken();
                    continue;
                }
                const ResourceID resourceID = dictionary.tryResolveResource(threadContext, iri, D_IRI_REFERENCE);
                if (resourceID == INVALID_RESOURCE_ID)
                    output << "URI '" << iri << "' is not known in the dictionary." << std::endl;
                else {
                    output << "<" << iri << "> = " << resourceID;
                    const ResourceID representative = equalityManager.getRepresentative(resourceID);
                    if (representative != resourceID)
                        output << " [" << representative << "]";
                    output << std::endl;
                }
                arguments.nextToken();
            }
        }

    };

    const Resolve s_resolve;

}
