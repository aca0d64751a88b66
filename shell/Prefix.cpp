// prefix: declares a prefix in the shell's prefixes.

#include "shell/ShellCommand.h"
#include "util/PrintableText.h"

namespace {

    // Reads a prefix name and then an IRI, and changes the shell's prefixes only after the whole
    // line has been accepted; each earlier return leaves them as they were.
    class Prefix : public ShellCommand {

    public:

        Prefix() : ShellCommand("prefix") {
        }

        std::string getOneLineHelp() const override {
            return "declares a prefix to the shell.";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "prefix <prefixName> <prefixURI>", { "Declares prefixName for the prefixURI." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (arguments.getTokenType() != TOKEN_PREFIX_NAME) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "The prefixName is missing." << std::endl;
                return;
            }
            // Copied out before nextToken() moves the tokenizer on to the IRI.
            const std::string prefixName = arguments.getToken();
            arguments.nextToken();
            if (!arguments.isFileNameToken()) {
                // An IRI written bare (http://e/) reads as other tokens; the
                // shell then names the column where it starts.
                Shell::OutputProtector protector(shell);
                // Only the end of the line counts as a missing IRI. Another token means that
                // something was written in the wrong form, so the message shows the form and
                // repeats the user's own prefix name.
                if (arguments.getTokenType() == TOKEN_EOF)
                    shell.getOutput() << "The prefixIRI is missing." << std::endl;
                else
                    shell.getOutput() << "The IRI of a prefix is written in angle brackets, as in: prefix " << prefixName << " <http://example.org/>." << std::endl;
                return;
            }
            const std::string prefixIRI = arguments.getToken();
            arguments.nextToken();
            // Checked before declaring, so that a line with something left after the IRI declares
            // nothing.
            if (!allArgumentsRead(arguments))
                return;
            // The result is false when the name is refused, and the message below depends on it.
            const bool declared = shell.getPrefixes().declarePrefix(prefixName, prefixIRI);
            Shell::OutputProtector protector(shell);
            if (declared)
                shell.getOutput() << "Prefix name '" << prefixName << "' declared for <" << printableText(prefixIRI) << ">." << std::endl;
            else
                shell.getOutput() << "Prefix name '" << quotedInput(prefixName) << "' is not of the required form." << std::endl;
        }

    };

    const Prefix s_prefix;

}
