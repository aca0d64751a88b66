// mat: applies the rules of the active store to its scheduled additions and
// deletions and reports the time and the triple counts. A materialisation
// that did not run is reported as an aborted one (applyRulesOrFail), never
// with the counts of a success.

#include <memory>
#include <vector>

#include "reasoning/MaterializationMonitor.h"
#include "reasoning/MaterializationStatistics.h"
#include "shell/CommandFailure.h"
#include "shell/NodeServerNotice.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/RuleApplication.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "util/Interruption.h"
#include "util/RDFStoreException.h"

namespace {

    class Materialize : public ShellCommand {

    public:

        Materialize() : ShellCommand("mat") {
        }

        std::string getOneLineHelp() const override {
            return "materializes the data in the store with respect to the current rule set";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "mat", {
                "Incrementally evaluates the current datalog program on the current data store, on one thread whatever the number of threads of the store."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            while (arguments.isFileNameToken())
                arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            noteChangeUnderNodeServers(shell);
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Materializing rules on 1 thread using the counting algorithm." << std::endl;
            }
            DataStore& dataStore = *shell.getActiveDataStore();
            TupleTable& tripleTable = dataStore.getTupleTable("internal$rdf");
            // The stored count is of the triples written, which keep their
            // slots when deleted (neither holding nor explicit then; a run
            // that fails gives back the slots of the triples it added); a
            // reader takes it for the store's size, so the line says how
            // many of them the store did not hold.
            const uint64_t storedBefore = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
            const uint64_t goneBefore = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_EXPLICIT, TUPLE_STATUS_COMPLETE);
            const uint64_t idbBefore = tripleTable.getTupleCount(TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_HOLDS);
            const bool gatherStatistics = shell.getBooleanVariable("mat-stats");
            std::unique_ptr<MaterializationStatistics> statistics;
            std::unique_ptr<EmptyMaterializationMonitor> emptyMonitor;
            MaterializationMonitor* monitor;
            if (gatherStatistics) {
                statistics = std::make_unique<MaterializationStatistics>();
                // Its progress lines go where the shell prints, without the
                // output lock, which is never held while the store works.
                statistics->setOutput(shell.getOutput());
                monitor = statistics.get();
            }
            else {
                emptyMonitor = std::make_unique<EmptyMaterializationMonitor>();
                monitor = emptyMonitor.get();
            }
            const bool stratify = shell.getBooleanVariable("process-components-by-levels");
            // After a failure the next run compiles the rules afresh. Ctrl-C
            // stops the run as a failure does, rolled back.
            const InterruptibleSection section;
            const bool succeeded = runCommandBody(shell, FailureLines::withMemory("Materialization has been aborted due to errors.").onInterruption(MATERIALIZATION_STOPPED_LINE), [&]() {
                const uint64_t startTime = getTimeMilliseconds();
                applyRulesOrFail(dataStore, *monitor, stratify);
                const uint64_t endTime = getTimeMilliseconds();
                const uint64_t storedAfter = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
                const uint64_t idbAfter = tripleTable.getTupleCount(TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_HOLDS);
                const uint64_t visibleAfter = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS);
                Shell::OutputProtector protector(shell);
                std::ostream& output = shell.getOutput();
                output << "Materialization time:      " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
                output << "Total number of stored triples: " << storedBefore << " -> " << storedAfter;
                if (visibleAfter != storedAfter)
                    output << " (every triple written, deleted ones included; queries see " << visibleAfter << ")";
                else if (goneBefore != 0)
                    output << " (every triple written, deleted ones included; " << goneBefore << " of the " << storedBefore << " were not in the store)";
                output << "." << std::endl;
                output << "The number of IDB triples:      " << idbBefore << " -> " << idbAfter << "." << std::endl;
                if (statistics != nullptr)
                    statistics->print(output);
                output << std::flush;
            });
            if (!succeeded)
                printWhetherRulesCanChange(shell, dataStore);
        }

    };

    const Materialize s_materialize;

}
