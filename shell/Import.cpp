// import: schedules the facts of files, of text after "!" or of another store
// for addition or deletion, and adds or removes the rules they hold. A batch
// of files goes to several importer threads only when the store is
// concurrent (DataStore::isConcurrent); a sequential store is filled on the
// shell thread whatever its thread count.
// Until the import tasks are in this build, the command is registered with its help and
// reports that it is not available.

#include "shell/ShellCommand.h"

namespace {

    class Import : public ShellCommand {

    public:

        Import() : ShellCommand("import") {
        }

        std::string getOneLineHelp() const override {
            return "imports/adds/removes data to/from the store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "import [+|-]? (! <text> | * <store name> | <file name>*)", {
                "Imports (if neither '+' nor '-' is specified), adds (if '+' is specified),",
                "or removes (if '-') the specified files into the store."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            reportNotAvailable(shell, arguments);
        }

    };

    const Import s_import;

}
