// owlim-rules: converts the rules of a Datalog file into a ".pie" rule file
// next to it, in the OWLim rule format: a section of prefixes, a section of
// axioms and a section of rules, each rule its body atoms, a line of
// hyphens and its head atom. The body atoms are ordered greedily by costs
// built from the count estimates of the active store's triple table,
// cheapest first, and the costs are written on a comment line before each
// rule. Resolving the constants for the estimates interns them in the
// store's dictionary; nothing else of the store changes.
//
// The ordering is in shell/BodyAtomOrdering.h. The output replaces the file
// only once it was all written (an OutputTarget): one that cannot be created
// or completely written is reported as an error, and an earlier file stays
// as it was.

#include <memory>
#include <string>
#include <vector>

#include "dictionary/Dictionary.h"
#include "formats/sources/InputSource.h"
#include "logic/LogicFactory.h"
#include "shell/BodyAtomOrdering.h"
#include "shell/CommandFailure.h"
#include "shell/OutputTarget.h"
#include "shell/RuleFileLoading.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/File.h"
#include "util/Interruption.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

    class OWLimRules : public ShellCommand {

    public:

        OWLimRules() : ShellCommand("owlim-rules") {
        }

        std::string getOneLineHelp() const override {
            return "converts a datalog program into OWLim rules format.";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "owlim-rules <datalog file name>", {
                "Converts a datalog program into OWLim format based on the statistics of the currently loaded store.",
                "The result is written into the file of the same name with '.pie' appended."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            if (!arguments.isFileNameToken()) {
                // A name that is there but not one token (a '/' outside double
                // quotes, say) is left for the shell to report with its column.
                if (arguments.getTokenType() == TOKEN_EOF)
                    print(shell, "No datalog program specified.");
                return;
            }
            std::string inputFileName = arguments.getToken();
            arguments.nextToken();
            if (!allArgumentsRead(arguments))
                return;
            shell.expandRelativeFileName(inputFileName, "dir.dlog");
            // Shared: the estimates only read the table, and interning in the
            // dictionary is what compiling a query does too.
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            DataStore& dataStore = *guard.getDataStore();
            const TupleTable& tripleTable = dataStore.getTupleTable("internal$rdf");
            File inputFile;
            // A FIFO's writer may never come: Ctrl-C stops the wait.
            if (!runCommandBody(shell, FailureLines("Cannot open the specified file."), [&]() {
                    const InterruptibleSection section;
                    inputFile.open(inputFileName, File::OPEN_EXISTING, true, false, true, false);
                }))
                return;
            const std::unique_ptr<InputSource> inputSource = createInputSource(inputFile);
            const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
            Prefixes prefixes;
            std::vector<SmartPointer<const _Rule>> rules;
            const std::string loadFailure = "Error while loading file '" + printableFileName(inputFileName) + "'.";
            if (!runCommandBody(shell, FailureLines(loadFailure), [&]() { loadRuleFile(shell, *inputSource, inputFileName, prefixes, logicFactory, rules); }))
                return;
            const std::string outputFileName = inputFileName + ".pie";
            print(shell, "Writing results to '" + printableFileName(outputFileName) + "'.");
            const std::unique_ptr<OutputTarget> target = openOutputFile(outputFileName);
            std::ostream& output = target->getTextStream();
            writeHeader(output, prefixes);
            for (size_t ruleIndex = 0; ruleIndex < rules.size(); ++ruleIndex)
                writeRule(output, prefixes, dataStore, tripleTable, ruleIndex, *rules[ruleIndex]);
            output << "\n}\n";
            closeOutputFile(*target);
            target->commit();
        }

    private:

        static void print(Shell& shell, const std::string& line) {
            Shell::OutputProtector protector(shell);
            shell.getOutput() << line << std::endl;
        }

        static void writeHeader(std::ostream& output, const Prefixes& prefixes) {
            output << "Prefices{\n";
            for (const auto& [prefixName, prefixIRI] : prefixes.getPrefixIRIsByPrefixNames())
                output << prefixName << ' ' << prefixIRI << '\n';
            output << "}\n"
                "\n"
                "Axioms\n"
                "{\n"
                "    <rdf:type> <rdf:type> <rdf:Property>\n"
                "}\n"
                "\n"
                "Rules \n"
                "{\n"
                "Id: Dummy\n"
                "X <xsd:DUMMY> Y\n"
                "--------------------------------------------------\n"
                "X <rdf:type> Y\n"
                "\n";
        }

        // The format has triple patterns only: a rule with anything else is
        // refused before any of it is written.
        static const _Atom& getTripleAtom(const _AtomicFormula& formula, const _Rule& rule, const Prefixes& prefixes) {
            if (formula.getType() != FORMULA_ATOM || formula.getNumberOfArguments() != 3 || static_cast<const _Atom&>(formula).getPredicate()->getName() != "internal$rdf")
                THROW_RDF_STORE_EXCEPTION("The rule '", quotedInput(rule.toString(prefixes)), "' cannot be written in the OWLim format, which has triple atoms only.");
            return static_cast<const _Atom&>(formula);
        }

        static void writeRule(std::ostream& output, const Prefixes& prefixes, DataStore& dataStore, const TupleTable& tripleTable, size_t ruleIndex, const _Rule& rule) {
            const _Atom& head = getTripleAtom(*rule.getHead(), rule, prefixes);
            std::vector<const _Atom*> atoms;
            std::vector<BodyAtomEstimate> estimates;
            for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule.getBody()) {
                const _Atom& atom = getTripleAtom(*bodyFormula, rule, prefixes);
                atoms.push_back(&atom);
                estimates.push_back(BodyAtomEstimate{ getEstimate(dataStore, tripleTable, atom), atom.getFreeVariables() });
            }
            const std::vector<OrderedBodyAtom> order = orderBodyAtoms(estimates);
            output << "\n//";
            for (const OrderedBodyAtom& orderedAtom : order)
                output << orderedAtom.m_cost << ' ';
            output << "\nId: Rule" << ruleIndex << '\n';
            for (const OrderedBodyAtom& orderedAtom : order)
                writeAtom(output, prefixes, *atoms[orderedAtom.m_bodyIndex]);
            output << "--------------------------------------------------\n";
            writeAtom(output, prefixes, head);
        }

        static uint64_t getEstimate(DataStore& dataStore, const TupleTable& tripleTable, const _Atom& atom) {
            std::vector<ResourceID> argumentsBuffer(3, INVALID_RESOURCE_ID);
            ArgumentIndexSet boundArguments;
            Dictionary& dictionary = dataStore.getDictionary();
            for (uint32_t position = 0; position < 3; ++position) {
                const _Term& argument = *atom.getArgument(position);
                switch (argument.getType()) {
                case EXPRESSION_RESOURCE_BY_ID:
                    argumentsBuffer[position] = static_cast<const _ResourceByID&>(argument).getResourceID();
                    boundArguments.add(position);
                    break;
                case EXPRESSION_RESOURCE_BY_NAME: {
                    const ResourceText& resourceText = static_cast<const _ResourceByName&>(argument).getResourceText();
                    argumentsBuffer[position] = dictionary.resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                    boundArguments.add(position);
                    break;
                }
                default:
                    break;
                }
            }
            return tripleTable.getCountEstimate(argumentsBuffer, { 0, 1, 2 }, boundArguments);
        }

        static void writeAtom(std::ostream& output, const Prefixes& prefixes, const _Atom& atom) {
            for (size_t position = 0; position < 3; ++position) {
                const _Term& argument = *atom.getArgument(position);
                const std::string printed = argument.toString(prefixes);
                if (argument.getType() == EXPRESSION_VARIABLE)
                    output << printed.substr(1);
                else if (printed[0] == '<' && printed.find(':') != std::string::npos)
                    output << printed;
                else if (printed[0] == '<')
                    output << "<owl:" << printed.substr(1, printed.size() - 2) << '>';
                else
                    output << '<' << printed << '>';
                output << ' ';
            }
            output << '\n';
        }

    };

    const OWLimRules s_OWLimRules;

}
