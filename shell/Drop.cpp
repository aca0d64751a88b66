// drop: destroys the store under the active name.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

    // Removes the active store by putting null under the name that the variable "active" holds,
    // once the checks on store, arguments and service have passed.
    class Drop : public ShellCommand {

    public:

        Drop() : ShellCommand("drop") {
        }

        std::string getOneLineHelp() const override {
            return "drops the current data store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "drop", { "Drops (i.e., erases) the current data store from memory." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell) || !allArgumentsRead(arguments))
                return;
            const std::string activeName = shell.getStringVariable("active");
            // A store held by a service stays in place: the command ends before anything has
            // changed.
            if (shell.isDataStoreHeldByService(activeName))
                return;
            shell.replaceDataStore(activeName, nullptr);
            // Locked only after the replacement, which may wait for endpoint requests, so that
            // other threads can print meanwhile.
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "The current data store has been dropped." << std::endl;
        }

    };

    const Drop s_drop;

}
