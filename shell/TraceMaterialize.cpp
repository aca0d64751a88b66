// tramat: materialises the rules of the active store on one thread under a
// MaterializationTracer, which prints progress reports on the shell's
// output and a final report, and prints the time taken and the triple
// counts before and after. The store keeps the one thread afterwards.

#include <cstdint>

#include "dictionary/DatatypeID.h"
#include "dictionary/Dictionary.h"
#include "shell/CommandFailure.h"
#include "shell/MaterializationTracer.h"
#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/RuleApplication.h"
#include "storage/TupleTable.h"
#include "storage/TupleTypes.h"
#include "util/Interruption.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"
#include "util/PrintableText.h"

namespace {

    // The longest reporting interval, in seconds.
    constexpr uint64_t MAXIMUM_REPORTING_SECONDS = INT32_MAX;

    // Runs in three stages: read every argument, materialise under an exclusive guard, then
    // report. Nothing in the store is touched until the whole argument list has been accepted, so
    // a mistyped keyword costs nothing.
    class TraceMaterialize : public ShellCommand {

    public:

        TraceMaterialize() : ShellCommand("tramat") {
        }

        std::string getOneLineHelp() const override {
            return "traces the (incremental) materialization of the data in the store with respect to the current rule set";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "tramat ([inc] | [first-body-atoms] | [rules] | [predicates] | [deletion] | [backward] | [forward] | [<reporting interval in seconds>] )*", {
                "Evaluates (incrementailly) the current datalog program on the current data store with one thread while tracing the evaluation."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Filled by the argument loop through the pointers that getFlag returns, then read for
            // the announcement and passed to the tracer.
            MaterializationTracer::Flags flags;
            // Milliseconds in 64 bits, where the product of the seconds
            // cannot overflow.
            int64_t reportingInterval = 30000;
            // Arguments may come in any order and may repeat. A repeated keyword sets its flag to
            // true again, and the last of several intervals wins: "tramat 10 rules 60" reports
            // every 60 s with rule tracking on.
            while (arguments.getTokenType() != TOKEN_EOF) {
                // Numbers are tried before keywords, so a malformed number gets the message about
                // the interval rather than the one about an invalid argument.
                if (isAtNumberArgument(arguments)) {
                    const NumberArgument seconds = takeNumberArgument(arguments, MAXIMUM_REPORTING_SECONDS);
                    if (!seconds.isWholeNumber()) {
                        refuse(shell, describeRefusedNumber("The reporting interval", seconds, MAXIMUM_REPORTING_SECONDS));
                        return;
                    }
                    // An argument of 5 becomes 5000. The loop then continues at once because
                    // takeNumberArgument has already moved past the number; reaching the nextToken
                    // below would skip the argument after it.
                    reportingInterval = static_cast<int64_t>(seconds.m_value) * 1000;
                    continue;
                }
                if (bool* const flag = getFlag(arguments, flags))
                    *flag = true;
                else {
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << "Invalid argument '" << printableText(arguments.getToken(), 100) << "'." << std::endl;
                    return;
                }
                arguments.nextToken();
            }
            // Held for the whole command: no endpoint request may read the store while it changes.
            Shell::DataStoreGuard guard(shell, Shell::EXCLUSIVE_ACCESS);
            DataStore& dataStore = *guard.getDataStore();
            // Done under the exclusive guard and not undone on any path, so the store stays at one
            // thread even when the run fails or is interrupted.
            dataStore.setNumberOfThreads(1);
            {
                // This block ends the output lock before the counting and the rule run begin, so
                // other output is not held up for the length of the materialization.
                Shell::OutputProtector protector(shell);
                std::ostream& output = shell.getOutput();
                output << "Materializing rules on one thread" << (dataStore.usesOptimizedEquality() ? " using optimized equality handling" : "") << "." << std::endl;
                // The interval is kept in milliseconds, so it is divided back for the message: the
                // default 30000 is shown as 30.
                output << "Progress report will be printed every " << reportingInterval / 1000 << " s.";
                if (flags.m_firstBodyAtoms)
                    output << " Tracking first body atom matches.";
                if (flags.m_rules)
                    output << " Tracking rule applications.";
                if (flags.m_predicates)
                    output << " Tracking predicate derivations.";
                if (flags.m_deletion)
                    output << " Tracking deletion propagation.";
                if (flags.m_backward)
                    output << " Tracking backward chaining.";
                if (flags.m_forward)
                    output << " Tracking forward chaining.";
                output << std::endl;
            }
            TupleTable& tripleTable = dataStore.getTupleTable("internal$rdf");
            // Both counts are taken under the guard and repeated after the run with the same
            // status arguments. The pairs must stay identical, or the "before -> after" figures
            // would compare different sets of triples.
            const uint64_t storedBefore = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
            const uint64_t idbBefore = tripleTable.getTupleCount(TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_HOLDS);
            const ResourceID rdfTypeID = dataStore.getDictionary().resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, RDF_TYPE, D_IRI_REFERENCE);
            // Reports go to the shell's output without the output lock, which
            // is not held while the store works.
            MaterializationTracer tracer(shell.getOutput(), dataStore.getDictionary(), shell.getPrefixes(), flags, reportingInterval, rdfTypeID);
            // Read after the tracer has been set up, so the reported time covers the rule run and
            // not the preparation.
            const uint64_t startTime = getTimeMilliseconds();
            // Declared outside the block so that the result outlives the interruptible section,
            // which ends before anything is reported.
            bool applied;
            {
                // Ctrl-C stops the run as a failure does, rolled back.
                const InterruptibleSection section;
                applied = runCommandBody(shell, FailureLines("Materialization has been aborted due to errors.").onInterruption(MATERIALIZATION_STOPPED_LINE), [&]() {
                    applyRulesOrFail(dataStore, tracer, shell.getBooleanVariable("process-components-by-levels"));
                });
            }
            // A failed run prints neither the time nor the counts. The guard is still held here,
            // so the store cannot change between the failure and what is said about it.
            if (!applied) {
                printWhetherRulesCanChange(shell, dataStore);
                return;
            }
            // Taken before the triples are counted again, which keeps the cost of counting out of
            // the reported time.
            const uint64_t endTime = getTimeMilliseconds();
            const uint64_t storedAfter = tripleTable.getTupleCount(TUPLE_STATUS_COMPLETE, TUPLE_STATUS_COMPLETE);
            const uint64_t idbAfter = tripleTable.getTupleCount(TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED, TUPLE_STATUS_HOLDS);
            // The output lock is taken only once the figures are ready, and keeps the three result
            // lines together.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            output << "Materialization time:      " << getElapsedSeconds(startTime, endTime) << " s." << std::endl;
            output << "Total number of stored triples: " << storedBefore << " -> " << storedAfter << "." << std::endl;
            output << "The number of IDB triples:      " << idbBefore << " -> " << idbAfter << "." << std::endl;
        }

    private:

        // The flag the keyword sets, or null for anything else.
        static bool* getFlag(Shell::ArgumentsTokenizer& arguments, MaterializationTracer::Flags& flags) {
            // Any other kind of token is turned down before its text is compared with the
            // keywords; the caller then reports it as invalid.
            if (arguments.getTokenType() != TOKEN_BARE_WORD)
                return nullptr;
            // The table pairs each keyword with the address of a field in the caller's flags. The
            // array is local, but the pointer returned from it refers to the caller's object and
            // so remains valid. A new keyword needs an entry here, and a line in the announcement
            // if it is to be shown.
            const std::pair<const char*, bool*> keywords[] = {
                { "inc", &flags.m_inc },
                { "first-body-atoms", &flags.m_firstBodyAtoms },
                { "rules", &flags.m_rules },
                { "predicates", &flags.m_predicates },
                { "deletion", &flags.m_deletion },
                { "backward", &flags.m_backward },
                { "forward", &flags.m_forward },
            };
            // Letter case is ignored, so "INC" and "inc" set the same flag.
            for (const auto& [keyword, flag] : keywords)
                if (arguments.isBareWordIgnoreCase(keyword))
                    return flag;
            return nullptr;
        }

    };

    const TraceMaterialize s_traceMaterialize;

}
