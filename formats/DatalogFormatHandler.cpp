/*
 * Reads and writes rule programs. On loading, parsed items pass through a filter that turns a rule
 * refused by getRuleRefusal into an error and forwards the rest to the caller's consumer. On
 * saving, rules cloned from the store go through saveRules into an exporter, which prints the
 * prefix table before the rules. The exporter works on the caller's own prefix table, so a mapping
 * consumed midway changes both that table and the way later rules print. An exporter expects start
 * first, then mappings and rules in any mix, then finish.
 */
#include "formats/DatalogFormatHandler.h"

#include <unordered_set>

#include "formats/DatalogParser.h"
#include "formats/turtle/NTriplesFormatExporter.h"
#include "logic/LogicFactory.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    // Passes everything on to the target, except that a rule that could
    // never fire reaches it as an error at the rule's position.
    class FiringRuleFilter : public InputConsumer {

    public:

        // Keeps references only, so the target and the table must outlive the filter; load holds
        // it on the stack for one parse.
        FiringRuleFilter(InputConsumer& target, const Prefixes& prefixes) noexcept :
            m_target(target),
            m_prefixes(prefixes)
        {
        }

        void start() override {
            m_target.start();
        }

        void reportError(uint64_t line, uint64_t column, const char* errorDescription) override {
            m_target.reportError(line, column, errorDescription);
        }

        void consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) override {
            m_target.consumePrefixMapping(prefixName, prefixIRI);
        }

        void consumeTriple(uint64_t line, uint64_t column, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) override {
            m_target.consumeTriple(line, column, subject, predicate, object);
        }

        // No state is kept between rules, so one refusal has no effect on the verdict for the
        // next. The message travels as a C string and would end at its first NUL byte, hence the
        // escaping.
        void consumeRule(uint64_t line, uint64_t column, const SmartPointer<const _Rule>& rule) override {
            const std::string refusal = DatalogFormatHandler::getRuleRefusal(*rule, m_prefixes);
            if (refusal.empty())
                m_target.consumeRule(line, column, rule);
            else
                m_target.reportError(line, column, escapeNulBytes(refusal).c_str());
        }

        void finish() override {
            m_target.finish();
        }

    private:

        InputConsumer& m_target;     // not owned
        const Prefixes& m_prefixes;  // the parse's table, for messages

    };

}

// ---- DatalogFormatHandler ----

const DatalogFormatHandler DatalogFormatHandler::s_datalogFormatHandler;

DatalogFormatHandler::DatalogFormatHandler() :
    FormatHandler(1, "Datalog handler", std::set<std::string>{ "Datalog" })
{
}

bool DatalogFormatHandler::storesFacts() const {
    return false;
}

bool DatalogFormatHandler::storesRules() const {
    return true;
}

// Parser and filter share one prefix table, so refusals are printed with the bindings of this
// parse. If the parse throws, formatName keeps the caller's value.
void DatalogFormatHandler::load(InputSource& inputSource, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer, std::string& formatName) const {
    FiringRuleFilter filter(inputConsumer, prefixes);
    DatalogParser parser(prefixes);
    parser.parse(inputSource, logicFactory, filter);
    formatName = "Datalog";
}

void DatalogFormatHandler::save(DataStore& dataStore, Prefixes& prefixes, std::ostream& output, const std::string&) const {
    // The rules are cloned into a factory of this call, so the export reads
    // the store's rule set once and shares no logic object with it.
    SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
    std::vector<SmartPointer<const _Rule>> rules;
    dataStore.getRules(rules, logicFactory);
    saveRules(rules, prefixes, output);
}

// The returned exporter refers to the prefixes and the stream, so both must outlive it.
std::unique_ptr<InputConsumer> DatalogFormatHandler::newExporter(Prefixes& prefixes, std::ostream& output, const std::string&) const {
    return std::make_unique<DatalogFormatExporter>(prefixes, output);
}

// The exporter ignores rule positions, so the 1, 1 passed below is only a filler. An exception
// from a failed stream leaves the remaining rules unwritten.
void DatalogFormatHandler::saveRules(const std::vector<SmartPointer<const _Rule>>& rules, Prefixes& prefixes, std::ostream& output) {
    DatalogFormatExporter exporter(prefixes, output);
    exporter.start();
    for (const SmartPointer<const _Rule>& rule : rules)
        exporter.consumeRule(1, 1, rule);
    exporter.finish();
}

// Gathers what the whole body binds before looking at the head, so the order of body formulas does
// not matter. For the head [?x, :p, ?y] over the single atom [?x, :q, :a], the set holds ?x and
// the message names ?y. Only the first unbound variable, in argument order, is reported.
std::string DatalogFormatHandler::getRuleRefusal(const _Rule& rule, const Prefixes& prefixes) {
    std::unordered_set<SmartPointer<const _Term>> boundVariables;
    bool hasAtom = false;
    for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule.getBody()) {
        switch (bodyFormula->getType()) {
        case FORMULA_ATOM:
            // An atom of constants alone counts too, although it binds nothing; its rule is
            // accepted if the head has no variables.
            hasAtom = true;
            for (const SmartPointer<const _Term>& argument : bodyFormula->getArguments())
                if (argument->getType() == EXPRESSION_VARIABLE)
                    boundVariables.insert(argument);
            break;
        case FORMULA_BIND:
            boundVariables.insert(static_pointer_cast<const _Bind>(bodyFormula)->getBoundVariable());
            break;
        // Other formulas, such as FILTER, neither bind a variable nor count as an atom.
        default:
            break;
        }
    }
    // The head alone is printed: it holds no call, so printing cannot fail.
    const std::string head = quotedInput(rule.getHead()->toString(prefixes));
    // Needed besides the head check, because a body of BINDs alone can bind every head variable
    // and would otherwise be accepted.
    if (!hasAtom)
        return "The rule with the head '" + head + "' has no atom in its body, so it could never fire; state facts as data instead.";
    for (const SmartPointer<const _Term>& argument : rule.getHead()->getArguments())
        if (argument->getType() == EXPRESSION_VARIABLE && boundVariables.count(argument) == 0)
            return "Variable '" + quotedInput(argument->toString(prefixes)) + "' of the rule with the head '" + head + "' is bound by no atom and no BIND of its body.";
    return std::string();
}

// ---- DatalogFormatExporter ----

DatalogFormatExporter::DatalogFormatExporter(Prefixes& prefixes, std::ostream& output) noexcept :
    m_prefixes(prefixes),
    m_output(output),
    m_lastWritten(NOTHING_WRITTEN)
{
}

void DatalogFormatExporter::writeLineEnd() {
    m_output.put('\n');
    // Flushing before the check brings a failure to write buffered bytes to light at this line,
    // not at a later one.
    m_output.flush();
    NTriplesFormatExporter::checkStream(m_output);
}

void DatalogFormatExporter::writePrefixLine(const std::string& prefixName, const std::string& prefixIRI) {
    m_output << "PREFIX " << prefixName << ' ';
    // Escaped, since a prefix IRI read from escapes may hold '>' or a line
    // break; the parser decodes the escapes again.
    NTriplesFormatExporter::writeIRI(m_output, prefixIRI);
    writeLineEnd();
}

void DatalogFormatExporter::start() {
    // With an empty table the state stays NOTHING_WRITTEN, so no blank line precedes the first
    // rule.
    for (const auto& binding : m_prefixes.getPrefixIRIsByPrefixNames()) {
        writePrefixLine(binding.first, binding.second);
        m_lastWritten = PREFIX_WRITTEN;
    }
}

// Blank lines appear only where the kind of line changes: rule, mapping, mapping, rule comes out
// as a rule, a blank line, two PREFIX lines, a blank line and a rule. The binding is declared
// after its line is written, so a failed write leaves the table unchanged.
void DatalogFormatExporter::consumePrefixMapping(const std::string& prefixName, const std::string& prefixIRI) {
    if (m_lastWritten == RULE_WRITTEN)
        writeLineEnd();
    writePrefixLine(prefixName, prefixIRI);
    // A name the table refuses stays unbound; its IRIs are written in full.
    (void)m_prefixes.declarePrefix(prefixName, prefixIRI);
    m_lastWritten = PREFIX_WRITTEN;
}

void DatalogFormatExporter::consumeRule(uint64_t, uint64_t, const SmartPointer<const _Rule>& rule) {
    // Printed before anything is written, so a failed print leaves no part
    // of a line behind.
    const std::string printed = rule->toString(m_prefixes);
    if (m_lastWritten == PREFIX_WRITTEN)
        writeLineEnd();
    m_output << printed;
    writeLineEnd();
    m_lastWritten = RULE_WRITTEN;
}

// When there were no prefixes and no rules, this is the only point at which the stream is checked.
void DatalogFormatExporter::finish() {
    m_output.flush();
    NTriplesFormatExporter::checkStream(m_output);
}
