// stats: prints the component statistics of the active store.

#include "shell/ShellCommand.h"
#include "storage/DataStore.h"

namespace {

    class Statistics : public ShellCommand {

    public:

        Statistics() : ShellCommand("stats") {
        }

        std::string getOneLineHelp() const override {
            return "prints statistics about the current store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "stats", { "Prints statistics about the current store." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& /* arguments */) const override {
            if (!isDataStoreActive(shell))
                return;
            // Taken before the output lock, so the store's mutex is not
            // nested inside it.
            const std::unique_ptr<ComponentStatistics> statistics = shell.getActiveDataStore()->getComponentStatistics();
            Shell::OutputProtector protector(shell);
            statistics->print(shell.getOutput(), std::string());
            shell.getOutput() << std::flush;
        }

    };

    const Statistics s_statistics;

}
