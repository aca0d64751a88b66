// usave: saves the active store into an unformatted store file.

#include "shell/ShellCommand.h"
#include "shell/StoreFileSaving.h"
#include "storage/DataStore.h"

namespace {

    // Implements the usave command as a thin layer over saveStoreFile: execute checks for an
    // active store, then passes on the arguments, the store, the message texts and a callback that
    // writes the content.
    class UnformattedSave : public ShellCommand {

    public:

        UnformattedSave() : ShellCommand("usave") {
        }

        std::string getOneLineHelp() const override {
            return "saves a data store into an unformatted file";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "usave <file name>", {
                "Saves the contents of the current data store into an unformatted file.",
                STORE_FILE_REPLACEMENT_HELP_LINES
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            // Must come first, since the pointer to the active store is dereferenced below.
            if (!isDataStoreActive(shell))
                return;
            static const StoreFileSavingMessages s_messages = {
                "Saving the data store into unformatted file '",
                "The specified file could not be opened.",
                "Saving the unformatted file took ",
                "The store could not be saved."
            };
            // The callback alone fixes the format: it writes to the stream it is handed and opens
            // no file itself.
            saveStoreFile(shell, arguments, *shell.getActiveDataStore(), s_messages, [](DataStore& store, OutputStream& output) { store.saveUnformatted(output); });
        }

    };

    // Its construction during static initialisation runs the ShellCommand constructor with the
    // command's name.
    const UnformattedSave s_unformattedSave;

}
