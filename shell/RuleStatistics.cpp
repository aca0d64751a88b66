// rulestats: a statistical analysis of the active store's rules, printed
// where the variable "output" says: a histogram of the rules by their number
// of body formulas (optionally with the rules of each group), how often each
// predicate and class occurs in heads and bodies of triple atoms, and the
// stratification of the program, computed afresh, with the dependencies
// between strata. The store's rules are read once, as copies.
//
// Rows with equal counts and the patterns and rules within a stratum come
// in the order of the hash containers; nothing else is sorted.

#include <algorithm>
#include <iomanip>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/LogicFactory.h"
#include "reasoning/Stratification.h"
#include "shell/OutputTarget.h"
#include "shell/ShellCommand.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/Vocabulary.h"

namespace {

    class RuleStatistics : public ShellCommand {

    public:

        // The rules with one number of body formulas.
        struct RuleInfo {
            uint64_t m_numberOfBodyFormulas;
            std::vector<SmartPointer<const _Rule>> m_rules;
        };

        // How often a predicate or class occurs in triple atoms.
        struct PredicateInfo {
            SmartPointer<const _ResourceByName> m_resource;
            uint64_t m_headOccurrences;
            uint64_t m_bodyOccurrences;
        };

        RuleStatistics() : ShellCommand("rulestats") {
        }

        std::string getOneLineHelp() const override {
            return "analyzes currently loaded rules";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "rulestats [print-rules]", {
                "Conducts a comprehensive statistical analysis of the currently loaded rules."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (!isDataStoreActive(shell))
                return;
            bool printRules = false;
            if (arguments.isBareWordIgnoreCase("print-rules")) {
                printRules = true;
                arguments.nextToken();
            }
            if (!allArgumentsRead(arguments))
                return;
            {
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Producing rule statistics" << (printRules ? "; rules will be printed sorted by the number of body atoms" : "") << "." << std::endl;
            }
            std::ostream* output = nullptr;
            std::unique_ptr<OutputTarget> outputTarget;
            if (!shell.selectOutput(output, outputTarget) || output == nullptr)
                return;
            Shell::DataStoreGuard guard(shell, Shell::SHARED_ACCESS);
            DataStore& dataStore = *guard.getDataStore();
            SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
            std::vector<SmartPointer<const _Rule>> rules;
            dataStore.getRules(rules, logicFactory);
            {
                // Only the shell's own output is shared with other threads.
                std::unique_ptr<Shell::OutputProtector> protector;
                if (output == &shell.getOutput())
                    protector = std::make_unique<Shell::OutputProtector>(shell);
                printRuleStatistics(*output, shell.getPrefixes(), logicFactory, rules, printRules);
                computeSCSs(*output, shell, dataStore, rules);
                output->flush();
            }
            if (outputTarget != nullptr && !commitWrittenOutput(shell, *outputTarget, "The rule statistics"))
                return;
            Shell::OutputProtector protector(shell);
            shell.getOutput() << "Rule statistics printed." << std::endl;
        }

        // Prints the stratification of the rules and the dependencies of the
        // strata. Constants of the rules are resolved through the store's
        // dictionary, so that two spellings of one resource meet.
        static void computeSCSs(std::ostream& output, Shell& shell, DataStore& dataStore, const std::vector<SmartPointer<const _Rule>>& rules) {
            const Prefixes& prefixes = shell.getPrefixes();
            DatalogProgramStratifier stratifier(dataStore);
            stratifier.stratify(rules);
            const size_t numberOfStrata = stratifier.getNumberOfStrata();
            const std::vector<std::vector<SmartPointer<const _AtomicFormula>>>& components = stratifier.getComponents();
            std::vector<std::vector<size_t>> componentsByStratum(numberOfStrata);
            for (size_t component = 0; component < components.size(); ++component)
                componentsByStratum[stratifier.getPatternStratum(components[component].front())].push_back(component);
            const std::vector<std::vector<SmartPointer<const _Rule>>>& nonRecursiveRules = stratifier.getRulesByStratum(false);
            const std::vector<std::vector<SmartPointer<const _Rule>>>& recursiveRules = stratifier.getRulesByStratum(true);
            // Per stratum, per lower stratum: the last rule printed that shows the dependency.
            std::vector<std::unordered_map<size_t, SmartPointer<const _Rule>>> dependencies(numberOfStrata);
            const std::string equalsLine(87, '=');
            const std::string hyphensLine(87, '-');
            output << '\n' << "              Printing Program Stratification" << '\n';
            for (size_t stratum = 0; stratum < numberOfStrata; ++stratum) {
                output << '\n' << equalsLine << '\n' << "                                       Stratum " << stratum << '\n' << equalsLine << '\n' << '\n';
                output << "======================================  Patterns  ======================================" << '\n';
                for (const size_t component : componentsByStratum[stratum])
                    for (const SmartPointer<const _AtomicFormula>& pattern : components[component])
                        output << pattern->toString(prefixes) << '\n';
                output << hyphensLine << '\n' << '\n';
                output << "================================  Non-Recursive Rules  ================================" << '\n';
                printStratumRules(output, prefixes, stratifier, nonRecursiveRules[stratum], dependencies[stratum]);
                output << hyphensLine << '\n' << '\n';
                output << "==================================  Recursive Rules  ==================================" << '\n';
                printStratumRules(output, prefixes, stratifier, recursiveRules[stratum], dependencies[stratum]);
                output << hyphensLine << '\n';
            }
            output << '\n' << "==================================  Strata Dependencies  ==================================" << '\n';
            for (size_t stratum = 0; stratum < numberOfStrata; ++stratum) {
                output << "Stratum :" << stratum << '\n';
                for (size_t lowerStratum = 0; lowerStratum < stratum; ++lowerStratum) {
                    const auto iterator = dependencies[stratum].find(lowerStratum);
                    if (iterator != dependencies[stratum].end())
                        output << "    Stratum " << lowerStratum << ": " << iterator->second->toString(prefixes) << '\n';
                }
                output << hyphensLine << '\n';
            }
        }

    private:

        static size_t countDigits(uint64_t value) {
            size_t digits = 1;
            for (; value >= 10; value /= 10)
                ++digits;
            return digits;
        }

        // The class of an rdf:type atom, else the predicate, when it is a
        // constant given by name; null otherwise.
        static SmartPointer<const _ResourceByName> getOccurrenceKey(const _AtomicFormula& formula, const SmartPointer<const _Predicate>& triplePredicate, const SmartPointer<const _ResourceByName>& rdfType) {
            if (formula.getType() != FORMULA_ATOM || formula.getNumberOfArguments() != 3 || static_cast<const _Atom&>(formula).getPredicate() != triplePredicate)
                return SmartPointer<const _ResourceByName>();
            const SmartPointer<const _Term>& predicate = formula.getArgument(1);
            const SmartPointer<const _Term>& key = (predicate == rdfType ? formula.getArgument(2) : predicate);
            if (key->getType() != EXPRESSION_RESOURCE_BY_NAME)
                return SmartPointer<const _ResourceByName>();
            return static_pointer_cast<const _ResourceByName>(key);
        }

        static void printRuleStatistics(std::ostream& output, const Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, const std::vector<SmartPointer<const _Rule>>& rules, bool printRules) {
            const SmartPointer<const _Predicate> triplePredicate = logicFactory->getRDFPredicate();
            const SmartPointer<const _ResourceByName> rdfType = logicFactory->getIRIReference(RDF_TYPE);
            std::map<uint64_t, std::unique_ptr<RuleInfo>> groups;
            std::unordered_map<SmartPointer<const _ResourceByName>, std::unique_ptr<PredicateInfo>> occurrences;
            const auto getPredicateInfo = [&](const SmartPointer<const _ResourceByName>& key) -> PredicateInfo& {
                std::unique_ptr<PredicateInfo>& predicateInfo = occurrences[key];
                if (predicateInfo == nullptr)
                    predicateInfo = std::make_unique<PredicateInfo>(PredicateInfo{ key, 0, 0 });
                return *predicateInfo;
            };
            for (const SmartPointer<const _Rule>& rule : rules) {
                const uint64_t numberOfBodyFormulas = rule->getNumberOfBodyAtoms();
                std::unique_ptr<RuleInfo>& group = groups[numberOfBodyFormulas];
                if (group == nullptr)
                    group = std::make_unique<RuleInfo>(RuleInfo{ numberOfBodyFormulas, {} });
                group->m_rules.push_back(rule);
                const SmartPointer<const _ResourceByName> headKey = getOccurrenceKey(*rule->getHead(), triplePredicate, rdfType);
                if (headKey.get() != nullptr)
                    ++getPredicateInfo(headKey).m_headOccurrences;
                for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule->getBody()) {
                    const SmartPointer<const _ResourceByName> bodyKey = getOccurrenceKey(*bodyFormula, triplePredicate, rdfType);
                    if (bodyKey.get() != nullptr)
                        ++getPredicateInfo(bodyKey).m_bodyOccurrences;
                }
            }
            const int atomsWidth = static_cast<int>(std::max<size_t>(5, groups.empty() ? 1 : countDigits(groups.rbegin()->first)));
            const int rulesWidth = static_cast<int>(countDigits(rules.size()));
            const std::string hyphensLine(34, '-');
            output << "======== RULES STATISTICS ========" << '\n';
            output << std::setw(atomsWidth) << "Atoms" << "    " << std::setw(rulesWidth) << "Rules" << '\n';
            for (const auto& [numberOfBodyFormulas, group] : groups)
                output << std::setw(atomsWidth) << numberOfBodyFormulas << "    " << std::setw(rulesWidth) << group->m_rules.size() << '\n';
            output << hyphensLine << '\n';
            if (printRules)
                for (const auto& [numberOfBodyFormulas, group] : groups) {
                    output << group->m_rules.size() << " RULE" << (group->m_rules.size() == 1 ? "" : "S") << " WITH " << numberOfBodyFormulas << " BODY ATOM" << (numberOfBodyFormulas == 1 ? "" : "S") << '\n';
                    for (const SmartPointer<const _Rule>& rule : group->m_rules)
                        output << rule->toString(prefixes) << '\n';
                }
            output << hyphensLine << '\n';
            output << std::setw(atomsWidth) << "Total:" << "   " << std::setw(rulesWidth) << rules.size() << '\n';
            std::vector<const PredicateInfo*> predicateInfos;
            for (const auto& entry : occurrences)
                predicateInfos.push_back(entry.second.get());
            std::sort(predicateInfos.begin(), predicateInfos.end(), totalOccurrencesCompare);
            size_t keyWidth = 0;
            uint64_t largestTotal = 0;
            uint64_t largestHead = 0;
            uint64_t largestBody = 0;
            for (const PredicateInfo* predicateInfo : predicateInfos) {
                keyWidth = std::max(keyWidth, predicateInfo->m_resource->getResourceText().m_lexicalForm.size());
                largestTotal = std::max(largestTotal, predicateInfo->m_headOccurrences + predicateInfo->m_bodyOccurrences);
                largestHead = std::max(largestHead, predicateInfo->m_headOccurrences);
                largestBody = std::max(largestBody, predicateInfo->m_bodyOccurrences);
            }
            const int totalWidth = static_cast<int>(countDigits(largestTotal));
            const int headWidth = static_cast<int>(countDigits(largestHead));
            const int bodyWidth = static_cast<int>(countDigits(largestBody));
            for (const PredicateInfo* predicateInfo : predicateInfos)
                output << std::left << std::setw(static_cast<int>(keyWidth)) << predicateInfo->m_resource->getResourceText().m_lexicalForm << std::right
                    << " : " << std::setw(totalWidth) << predicateInfo->m_headOccurrences + predicateInfo->m_bodyOccurrences
                    << " [" << std::setw(headWidth) << predicateInfo->m_headOccurrences << " / " << std::setw(bodyWidth) << predicateInfo->m_bodyOccurrences << "]" << '\n';
            output << "==================================" << '\n';
        }

        static bool totalOccurrencesCompare(const PredicateInfo* left, const PredicateInfo* right) {
            return left->m_headOccurrences + left->m_bodyOccurrences > right->m_headOccurrences + right->m_bodyOccurrences;
        }

        // Prints the rules of one stratum; each body formula's stratum then
        // depends on this one through the rule.
        static void printStratumRules(std::ostream& output, const Prefixes& prefixes, const DatalogProgramStratifier& stratifier, const std::vector<SmartPointer<const _Rule>>& rules, std::unordered_map<size_t, SmartPointer<const _Rule>>& dependencies) {
            for (const SmartPointer<const _Rule>& rule : rules) {
                output << rule->toString(prefixes) << '\n';
                for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule->getBody())
                    dependencies[stratifier.getPatternStratum(DatalogProgramStratifier::getPattern(bodyFormula))] = rule;
            }
        }

    };

    const RuleStatistics s_ruleStatistics;

}
