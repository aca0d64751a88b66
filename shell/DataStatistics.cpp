// datastats: profiles the data of the active store with generated queries.
// The predicates used in more than 10000 triples, except those printed with
// the rdf: and rdfs: prefixes, are selected; for each of them, and for each
// pair of them joined as a chain, on a shared object or on a shared subject,
// the statistics of the answer multiplicities of up to three queries make
// one tab-separated row where the variable "output" says. A pattern whose
// first query has at most 10000 matches writes no row; one whose queries
// fail writes an error row, and the analysis goes on.

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "logic/LogicFactory.h"
#include "querying/CompiledQuery.h"
#include "querying/TermArray.h"
#include "shell/OutputTarget.h"
#include "shell/QueryCommands.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/TupleIterator.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ResourceText.h"

namespace {

    // Patterns with at most this many matches, and predicates in at most
    // this many triples, are left out.
    const uint64_t THRESHOLD = 10000;

    class DataStatistics : public ShellCommand {

    public:

        // The statistics of the answer multiplicities of one query.
        struct ResultSetSummary {
            uint64_t m_total = 0;       // the sum of the multiplicities
            uint64_t m_distinct = 0;    // the number of answers
            double m_mean = 0.0;
            double m_stdv = 0.0;        // the sample standard deviation
        };

        DataStatistics() : ShellCommand("datastats") {
        }

        std::string getOneLineHelp() const override {
            return "analyzes currently loaded data";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "datastats", {
                "Conducts a statistical analysis of the currently loaded data."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell) || !allArgumentsRead(arguments))
                return;
            std::ostream* output = nullptr;
            std::unique_ptr<OutputTarget> outputTarget;
            if (!shell.selectOutput(output, outputTarget) || output == nullptr)
                return;
            // Held for the whole command: endpoint requests read the store concurrently.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            analyze(shell, *output);
            // A table that was not all written has been reported; nothing follows.
            if (outputTarget != nullptr)
                (void)commitWrittenOutput(shell, *outputTarget, "The data statistics");
        }

        void analyze(Shell& shell, std::ostream& table) const {
            write(shell, table, "p1\tp2\ttotal\tdistinct\tmean\tstdv\tin_total\tin_distinct\tin_mean\tin_stdv\tout_total\tout_distinct\tout_mean\tout_stdv\n");
            printMessage(shell, "Analyzing predicates ");
            const std::vector<std::string> predicates = getPredicates(shell);
            {
                SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
                for (const std::string& predicate : predicates)
                    analyzePath(" where { ?x " + predicate + " ?z . }", shell, table, logicFactory, predicate, false, "", false);
            }
            printMessage(shell, "Analyzing predicate pairs of the form P1(x,y) and P2(y,z) ");
            {
                SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
                for (const std::string& first : predicates)
                    for (const std::string& second : predicates)
                        analyzePath(" where { ?x " + first + " ?y . ?y " + second + " ?z . }", shell, table, logicFactory, first, false, second, false);
            }
            printMessage(shell, "Analyzing predicate pairs of the form P1(x,y) and P2(z,y) ");
            {
                SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
                for (size_t first = 0; first < predicates.size(); ++first)
                    for (size_t second = first; second < predicates.size(); ++second)
                        analyzePath(" where { ?x " + predicates[first] + " ?y . ?z " + predicates[second] + " ?y . }", shell, table, logicFactory, predicates[first], false, predicates[second], true);
            }
            printMessage(shell, "Analyzing predicate pairs of the form P1(y,x) and P2(y,z) ");
            {
                SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
                for (size_t first = 0; first < predicates.size(); ++first)
                    for (size_t second = first; second < predicates.size(); ++second)
                        analyzePath(" where { ?y " + predicates[first] + " ?x . ?y " + predicates[second] + " ?z . }", shell, table, logicFactory, predicates[first], true, predicates[second], false);
            }
            printMessage(shell, "Done.");
        }

        // The printed forms of the selected predicates, in answer order.
        std::vector<std::string> getPredicates(Shell& shell) const {
            static const char QUERY_TEXT[] = "select ?p where { ?x ?p ?z . } ";
            const SmartPointer<const _Query> query = parseSPARQLQuery(shell.getPrefixes(), QUERY_TEXT, sizeof(QUERY_TEXT) - 1);
            TermArray termArray;
            const std::unique_ptr<TupleIterator> queryIterator = compileGrouped(shell, query, termArray);
            const Dictionary& dictionary = shell.getActiveDataStore()->getDictionary();
            const Prefixes& prefixes = shell.getPrefixes();
            const uint32_t predicateIndex = queryIterator->getArgumentIndexes()[0];
            std::vector<std::string> predicates;
            for (size_t multiplicity = queryIterator->open(); multiplicity != 0; multiplicity = queryIterator->advance()) {
                ResourceText resourceText;
                dictionary.getResource(queryIterator->getArgumentsBuffer()[predicateIndex], resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                const std::string printed = resourceText.toString(prefixes);
                if (multiplicity > THRESHOLD && printed.compare(0, 4, "rdf:") != 0 && printed.compare(0, 5, "rdfs:") != 0)
                    predicates.push_back(printed);
            }
            return predicates;
        }

        void analyzePath(const std::string& pattern, Shell& shell, std::ostream& table, const SmartPointer<_LogicFactory>& logicFactory, const std::string& first, bool firstInverse, const std::string& second, bool secondInverse) const {
            std::string row = first + (firstInverse ? "-" : "") + "\t" + second + (secondInverse ? "-" : "");
            try {
                const ResultSetSummary pairSummary = getResultSetSummary(shell, logicFactory, "select ?x ?z " + pattern);
                if (pairSummary.m_total <= THRESHOLD)
                    return;
                const ResultSetSummary inSummary = getResultSetSummary(shell, logicFactory, "select ?x " + pattern);
                const ResultSetSummary outSummary = getResultSetSummary(shell, logicFactory, "select ?z " + pattern);
                std::ostringstream columns;
                for (const ResultSetSummary* summary : { &pairSummary, &inSummary, &outSummary })
                    columns << '\t' << summary->m_total << '\t' << summary->m_distinct << '\t' << summary->m_mean << '\t' << summary->m_stdv;
                write(shell, table, row + columns.str() + "\n");
            }
            catch (const RDFStoreException&) {
                printSummary(shell, table, first, firstInverse, second, secondInverse);
            }
        }

        ResultSetSummary getResultSetSummary(Shell& shell, const SmartPointer<_LogicFactory>& logicFactory, const std::string& queryText) const {
            const SmartPointer<const _Query> query = parseSPARQLQuery(shell.getPrefixes(), queryText.c_str(), queryText.size(), logicFactory);
            TermArray termArray;
            const std::unique_ptr<TupleIterator> queryIterator = compileGrouped(shell, query, termArray);
            ResultSetSummary summary;
            double sumOfSquaredDeviations = 0.0;
            for (size_t multiplicity = queryIterator->open(); multiplicity != 0; multiplicity = queryIterator->advance()) {
                const double value = static_cast<double>(multiplicity);
                summary.m_total += multiplicity;
                ++summary.m_distinct;
                if (summary.m_distinct == 1)
                    summary.m_mean = value;
                else {
                    const double delta = value - summary.m_mean;
                    summary.m_mean += delta / static_cast<double>(summary.m_distinct);
                    sumOfSquaredDeviations += delta * (value - summary.m_mean);
                }
            }
            if (summary.m_distinct >= 2)
                summary.m_stdv = std::sqrt(sumOfSquaredDeviations / static_cast<double>(summary.m_distinct - 1));
            return summary;
        }

        void printSummary(Shell& shell, std::ostream& table, const std::string& first, bool firstInverse, const std::string& second, bool secondInverse) const {
            write(shell, table, first + (firstInverse ? "-" : "") + "\t" + second + (secondInverse ? "-" : "") + "\tERROR\n");
        }

    private:

        // Each answer once, with the number of matches behind it as its
        // multiplicity: the grouping of "distinct throughout", whatever the
        // variable says (a DISTINCT query's answers would all count once).
        static std::unique_ptr<TupleIterator> compileGrouped(Shell& shell, const SmartPointer<const _Query>& query, TermArray& termArray) {
            QueryOptions options = getQueryOptions(shell);
            options.m_distinctThroughout = true;
            return compileParsedQuery(*shell.getActiveDataStore(), query, termArray, options);
        }

        static void printMessage(Shell& shell, const char* message) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << message << std::endl;
        }

        // A row goes out whole and flushed; on the shell's own output under
        // the output lock.
        static void write(Shell& shell, std::ostream& table, const std::string& text) {
            if (&table == &shell.getOutput()) {
                Shell::OutputProtector protector(shell);
                table << text << std::flush;
            }
            else
                table << text << std::flush;
        }

    };

    const DataStatistics s_dataStatistics;

}
