// decompose: rewrites the rules of a Datalog file along tree decompositions
// of their bodies and writes the result to another Datalog file. A rule the
// decomposer splits is written as a block: a comment line with the rule as
// read, the rules that replace it, and an empty line; a rule it leaves as it
// is goes on one line. The auxiliary predicates are numbered from 0 over
// the whole file, in the system's namespace, for which the file gets a
// prefix. The store is not used, but one must be active.
//
// The output replaces the file only once it was all written (an
// OutputTarget): a file that cannot be created or completely written is
// reported as an error, never with the success message, and an earlier
// file stays as it was.

#include <memory>
#include <string>
#include <vector>

#include "formats/sources/InputSource.h"
#include "formats/turtle/NTriplesFormatExporter.h"
#include "logic/LogicFactory.h"
#include "querying/DatalogProgramDecomposer.h"
#include "shell/CommandFailure.h"
#include "shell/OutputTarget.h"
#include "shell/RuleFileLoading.h"
#include "shell/ShellCommand.h"
#include "util/File.h"
#include "util/Interruption.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    class Decompose : public ShellCommand {

    public:

        Decompose() : ShellCommand("decompose") {
        }

        std::string getOneLineHelp() const override {
            return "decomposes a datalog program using tree decompositions";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "decompose <input file name> <output file name>", {
                "Applies the tree decomposition to the program in the input file and writes the result in the output file."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            if (!arguments.isFileNameToken()) {
                // A name that is there but not one token (a '/' outside double
                // quotes, say) is left for the shell to report with its column.
                if (arguments.getTokenType() == TOKEN_EOF)
                    print(shell, "No input file has been specified.");
                return;
            }
            std::string inputFileName = arguments.getToken();
            arguments.nextToken();
            shell.expandRelativeFileName(inputFileName, "dir.dlog");
            if (!arguments.isFileNameToken()) {
                // A name that is there but not one token (a '/' outside double
                // quotes, say) is left for the shell to report with its column.
                if (arguments.getTokenType() == TOKEN_EOF)
                    print(shell, "No output file has been specified.");
                return;
            }
            std::string outputFileName = arguments.getToken();
            arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            shell.expandRelativeFileName(outputFileName, "dir.dlog");
            File inputFile;
            const std::string openFailure = "Error while opening file '" + printableFileName(inputFileName) + "'.";
            // A FIFO's writer may never come: Ctrl-C stops the wait.
            if (!runCommandBody(shell, FailureLines(openFailure), [&]() {
                    const InterruptibleSection section;
                    inputFile.open(inputFileName, File::OPEN_EXISTING, true, false, true, false);
                }))
                return;
            const std::unique_ptr<InputSource> inputSource = createInputSource(inputFile);
            const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
            Prefixes prefixes;
            std::vector<SmartPointer<const _Rule>> rules;
            print(shell, "Loading datalog file " + printableFileName(inputFileName) + ".");
            const uint64_t parseStart = getTimeMilliseconds();
            if (!runCommandBody(shell, FailureLines("Error while parsing the file."), [&]() { loadRuleFile(shell, *inputSource, inputFileName, prefixes, logicFactory, rules); }))
                return;
            const uint64_t parseEnd = getTimeMilliseconds();
            {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "The file was parsed in " << getElapsedSeconds(parseStart, parseEnd) << " s." << std::endl;
            }
            declareNamespacePrefix(prefixes);
            runCommandBody(shell, FailureLines("Errors were encountered while decomposing the program."), [&]() {
                const std::unique_ptr<OutputTarget> output = openOutputFile(outputFileName);
                const uint64_t writeStart = getTimeMilliseconds();
                writeDecomposedProgram(output->getTextStream(), prefixes, rules);
                closeOutputFile(*output);
                output->commit();
                const uint64_t writeEnd = getTimeMilliseconds();
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "The program was decomposed and written to file '" << printableFileName(outputFileName) << "' in " << getElapsedSeconds(writeStart, writeEnd) << "s." << std::endl;
            });
        }

    private:

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        // The auxiliary predicates print with "zarvo:", unless the file binds
        // that name to another IRI: then with an automatic prefix.
        static void declareNamespacePrefix(Prefixes& prefixes) {
            std::string boundIRI;
            if (!prefixes.getPrefixIRI("zarvo:", boundIRI))
                (void)prefixes.declarePrefix("zarvo:", ZARVO_NS);
            else if (boundIRI != ZARVO_NS)
                prefixes.createAutomaticPrefix(ZARVO_NS, 256);
        }

        static void writeDecomposedProgram(std::ostream& output, const Prefixes& prefixes, const std::vector<SmartPointer<const _Rule>>& rules) {
            for (const auto& [prefixName, prefixIRI] : prefixes.getPrefixIRIsByPrefixNames()) {
                // Escaped like every IRI, so that one holding '>' or a line
                // break reads back as the same IRI.
                output << "PREFIX " << prefixName << ' ';
                NTriplesFormatExporter::writeIRI(output, prefixIRI);
                output << '\n';
            }
            if (!prefixes.getPrefixIRIsByPrefixNames().empty())
                output << '\n';
            DatalogProgramDecomposer decomposer;
            std::vector<SmartPointer<const _Rule>> decomposedRules;
            bool afterBlock = true;
            for (const SmartPointer<const _Rule>& rule : rules) {
                decomposedRules.clear();
                decomposer.decomposeRule(rule, decomposedRules);
                if (decomposedRules.size() == 1 && decomposedRules[0] == rule) {
                    output << rule->toString(prefixes) << '\n';
                    afterBlock = false;
                    continue;
                }
                if (!afterBlock)
                    output << '\n';
                output << "#   " << rule->toString(prefixes) << '\n';
                for (const SmartPointer<const _Rule>& decomposedRule : decomposedRules)
                    output << decomposedRule->toString(prefixes) << '\n';
                output << '\n';
                afterBlock = true;
            }
        }

    };

    const Decompose s_decompose;

}
