// fsave: saves the active store into a formatted store file.

#include "shell/ShellCommand.h"
#include "shell/StoreFileSaving.h"
#include "storage/DataStore.h"

namespace {

    // Refuses when no store is active, and otherwise leaves the work to saveStoreFile, handing it
    // the texts to print and a callback that writes the store with saveFormatted.
    class FormattedSave : public ShellCommand {

    public:

        FormattedSave() : ShellCommand("fsave") {
        }

        std::string getOneLineHelp() const override {
            return "saves a data store into a formatted file";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "fsave <file name>", {
                "Saves the contents of the current data store into a formatted file.",
                STORE_FILE_REPLACEMENT_HELP_LINES
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            DataStore* const dataStore = shell.getActiveDataStore();
            if (dataStore == nullptr) {
                shell.abandonArguments();
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "No data store is currently active." << std::endl;
                return;
            }
            // Static, so the table is built at the first save and used again by later ones. The
            // texts are matched by position, so their order matters.
            static const StoreFileSavingMessages s_messages = {
                "Saving the data store into formatted file '",
                "Cannot open the specified file.",
                "Saving the formatted file took ",
                "Cannot save the data store."
            };
            // The lambda captures nothing: store and stream reach it as parameters.
            saveStoreFile(shell, arguments, *dataStore, s_messages, [](DataStore& store, OutputStream& output) { store.saveFormatted(output); });
        }

    };

    // Constructed during static initialisation, which passes the name "fsave" to ShellCommand.
    // Being const, it can keep no state between executions.
    const FormattedSave s_formattedSave;

}
