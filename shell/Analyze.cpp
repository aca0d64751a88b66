// analyze: evaluates SPARQL queries and prints the multiplicities of their
// answers, largest first, where the variable "output" says, and their count,
// mean and sample standard deviation on the shell's output. The answers
// themselves, the prefixes and the plan are never printed.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <ios>
#include <vector>

#include "shell/CommandFailure.h"
#include "shell/QueryCommands.h"
#include "shell/ShellCommand.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

    // Holds no data of its own: the command object is const, and what a query needs lives in the
    // locals of analyze, so nothing carries over from one query to the next. execute hands analyze
    // and reportReadFailure on as callbacks, and both have to report their failures themselves
    // because they return nothing.
    class Analyze : public ShellCommand {

    public:

        Analyze() : ShellCommand("analyze") {
        }

        std::string getOneLineHelp() const override {
            return "computes statistics for the result set of a query";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "analyze (! <query text> | <file name>*)", {
                "Queries the store with queries stored in specified files and     outputs statistics for their respective result sets."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            // Held for the whole command: endpoint requests read the store concurrently.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            runQueryArguments(shell, arguments, analyze, reportReadFailure);
        }

        // Parses, compiles and evaluates one query and prints the statistics
        // of its multiplicities; an invalid query prints the exception alone.
        static void analyze(Shell& shell, Prefixes& prefixes, QueryText& queryText) {
            // The empty line means that a failure shows only its own printed form. withMemory also
            // covers memory exhaustion, which matters because the vector below grows with the
            // answers; any other standard exception passes on to the caller.
            runCommandBody(shell, FailureLines::withMemory(""), [&]() {
                PreparedQuery preparedQuery;
                if (!prepareQuery(shell, prefixes, queryText, preparedQuery))
                    return;
                std::ostream* const resultOutput = preparedQuery.m_resultOutput;
                TupleIterator* const queryIterator = preparedQuery.m_queryIterator.get();
                const uint64_t evaluationStart = getTimeMilliseconds();
                // Every multiplicity is kept, one entry per answer, because the deviation needs a
                // second pass once the mean is final and the printout needs them sorted.
                std::vector<uint64_t> multiplicities;
                uint64_t numberOfReturnedTuples = 0;
                uint64_t totalNumberOfAnswers = 0;
                double mean = 0.0;
                for (size_t multiplicity = queryIterator->open(); multiplicity != 0; multiplicity = queryIterator->advance()) {
                    multiplicities.push_back(multiplicity);
                    ++numberOfReturnedTuples;
                    // The mean is updated in place. For multiplicities 4, 1, 1 it goes from 4 to 4
                    // + (1 - 4) / 2 = 2.5 and then to 2.5 + (1 - 2.5) / 3 = 2.
                    if (numberOfReturnedTuples == 1)
                        mean = static_cast<double>(multiplicity);
                    else
                        mean += (static_cast<double>(multiplicity) - mean) / static_cast<double>(numberOfReturnedTuples);
                    totalNumberOfAnswers += multiplicity;
                }
                // Taken before the sort and the printing, so that neither counts as evaluation
                // time.
                const uint64_t evaluationEnd = getTimeMilliseconds();
                double standardDeviation = 0.0;
                // With fewer than two answers the deviation stays 0, which also keeps the divisor
                // below from being 0. For 4, 1, 1 with mean 2 the squares add up to 4 + 1 + 1 = 6,
                // and the result is sqrt(6 / 2), about 1.73.
                if (numberOfReturnedTuples >= 2) {
                    double sumOfSquares = 0.0;
                    for (const uint64_t multiplicity : multiplicities) {
                        const double deviation = static_cast<double>(multiplicity) - mean;
                        sumOfSquares += deviation * deviation;
                    }
                    standardDeviation = std::sqrt(sumOfSquares / static_cast<double>(numberOfReturnedTuples - 1));
                }
                std::sort(multiplicities.begin(), multiplicities.end(), std::greater<uint64_t>());
                // Without a result output the multiplicities are not printed, but the statistics
                // still are.
                if (resultOutput != nullptr) {
                    // Only the shell's own stream needs the output lock. The inner scope releases
                    // it before the result file is closed and before the summary takes it again.
                    if (resultOutput == &shell.getOutput()) {
                        Shell::OutputProtector protector(shell);
                        printMultiplicities(*resultOutput, multiplicities);
                    }
                    else
                        printMultiplicities(*resultOutput, multiplicities);
                }
                // When this returns false the command stops here, so no statistics follow.
                if (!preparedQuery.closeResultFile(shell))
                    return;
                Shell::OutputProtector protector(shell);
                std::ostream& output = shell.getOutput();
                // The precision stays with the stream, so the old value is put back after the last
                // number. In the default notation 3 means significant digits: a mean of 1234.5
                // prints as 1.23e+03.
                const std::streamsize oldPrecision = output.precision(3);
                preparedQuery.printSummary(output, numberOfReturnedTuples, totalNumberOfAnswers, evaluationStart, evaluationEnd);
                output << "Mean:                      " << mean << std::endl;
                output << "Standard Deviation:        " << standardDeviation << std::endl;
                output.precision(oldPrecision);
            });
        }

    private:

        static void printMultiplicities(std::ostream& output, const std::vector<uint64_t>& multiplicities) {
            for (const uint64_t multiplicity : multiplicities)
                output << multiplicity << '\n';
            // One flush for the whole list instead of one per line, which would be slow for many
            // answers.
            output.flush();
        }

        // The exception and an empty line.
        static void reportReadFailure(Shell& shell) {
            // Must run inside an exception handler, as reportCommandFailure looks at the current
            // exception. These lines name no memory line, so memory exhaustion is rethrown from
            // here and the empty line is not printed.
            reportCommandFailure(shell, FailureLines(""));
            Shell::OutputProtector protector(shell);
            shell.getOutput() << std::endl;
        }

    };

    const Analyze s_analyze;

}
