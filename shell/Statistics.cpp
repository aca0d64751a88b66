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

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell) || !allArgumentsRead(arguments))
                return;
            // A store-level operation, which runs while no other thread uses
            // the store. Taken before the output lock, so the store's mutex
            // is not nested inside it.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            const std::unique_ptr<ComponentStatistics> statistics = guard.getDataStore()->getComponentStatistics();
            Shell::OutputProtector protector(shell);
            statistics->print(shell.getOutput(), std::string());
            shell.getOutput() << std::flush;
        }

    };

    const Statistics s_statistics;

}
