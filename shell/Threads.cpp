// threads: sets the thread count of the active store.

#include <cstdint>
#include <string>

#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

    class Threads : public ShellCommand {

    public:

        // Every thread that touches a store needs a thread context, and the
        // shell thread holds one already.
        static constexpr uint64_t MAXIMUM_NUMBER_OF_THREADS = MAXIMUM_THREAD_CONTEXT_INDEX - 1;

        Threads() : ShellCommand("threads") {
        }

        std::string getOneLineHelp() const override {
            return "sets the number of threads on the current data store";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "threads <number of threads>", { "Sets the number of threads that the current data store should use." });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            DataStore* const dataStore = shell.getActiveDataStore();
            if (!isDataStoreActive(shell))
                return;
            if (arguments.getTokenType() == TOKEN_EOF) {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Expected an integer for specifying the number of threads." << std::endl;
                return;
            }
            // The count is checked as written: a count of 0 divides by zero
            // in the parallel tables, and a huge one starts that many
            // importer threads.
            const NumberArgument count = takeNumberArgument(arguments, MAXIMUM_NUMBER_OF_THREADS);
            if (count.m_reading == WholeNumberReading::NOT_WHOLE) {
                refuse(shell, describeRefusedNumber("The number of threads", count, MAXIMUM_NUMBER_OF_THREADS));
                return;
            }
            if (!count.isWholeNumber() || count.m_value < 1) {
                refuse(shell, "The number of threads must be between 1 and " + std::to_string(MAXIMUM_NUMBER_OF_THREADS) + ".");
                return;
            }
            if (!allArgumentsRead(arguments))
                return;
            const uint64_t start = getTimeMilliseconds();
            {
                Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
                dataStore->setNumberOfThreads(static_cast<size_t>(count.m_value));
            }
            const uint64_t end = getTimeMilliseconds();
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "The number of threads was set to " << count.m_value << " in " << getElapsedSeconds(start, end) << " s." << std::endl;
        }

    };

    const Threads s_threads;

}
