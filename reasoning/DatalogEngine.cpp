#include "reasoning/DatalogEngine.h"

#include <algorithm>
#include <string>

#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

    SmartPointer<const _Rule> cloneRule(const SmartPointer<const _Rule>& rule, const SmartPointer<_LogicFactory>& logicFactory) {
        return static_pointer_cast<const _Rule>(rule->doClone(logicFactory));
    }

}

void RuleIndex::getRulePlan(std::ostream& /* output */, const Prefixes& /* prefixes */) const {
}

DatalogEngine::DatalogEngine(DataStore& dataStore) :
    m_dataStore(dataStore),
    m_needsCompilation(true),
    m_stratify(true),
    m_logicFactory(new _LogicFactory()),
    m_rules(),
    m_ruleSet(),
    m_recursiveRuleIndexes(),
    m_nonRecursiveRuleIndexes()
{
}

DatalogEngine::~DatalogEngine() {
    // The rules go before the factory that made them.
    m_ruleSet.clear();
    m_rules.clear();
}

bool DatalogEngine::addRules(const std::vector<SmartPointer<const _Rule>>& rules) {
    if (!m_needsCompilation)
        return false;
    bool added = false;
    for (const SmartPointer<const _Rule>& rule : rules) {
        SmartPointer<const _Rule> clone = cloneRule(rule, m_logicFactory);
        if (m_ruleSet.insert(clone.get()).second) {
            m_rules.push_back(std::move(clone));
            added = true;
        }
    }
    return added;
}

bool DatalogEngine::removeRules(const std::vector<SmartPointer<const _Rule>>& rules) {
    if (!m_needsCompilation)
        return false;
    bool removed = false;
    for (const SmartPointer<const _Rule>& rule : rules) {
        const SmartPointer<const _Rule> clone = cloneRule(rule, m_logicFactory);
        if (m_ruleSet.erase(clone.get()) != 0) {
            m_rules.erase(std::find(m_rules.begin(), m_rules.end(), clone));
            removed = true;
        }
    }
    return removed;
}

void DatalogEngine::recompileRules() {
}

void DatalogEngine::getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) const {
    for (const SmartPointer<const _Rule>& rule : m_rules)
        rules.push_back(cloneRule(rule, logicFactory));
}

bool DatalogEngine::materializeRules(MaterializationMonitor& /* materializationMonitor */, bool /* stratify */) {
    THROW_RDF_STORE_EXCEPTION("Materialisation is not available in this build.");
}

void DatalogEngine::clearRules() {
    m_ruleSet.clear();
    m_rules.clear();
    m_recursiveRuleIndexes.clear();
    m_nonRecursiveRuleIndexes.clear();
    m_needsCompilation = true;
}

void DatalogEngine::setNumberOfThreads(size_t /* numberOfThreads */) {
}

void DatalogEngine::save(OutputStream& output) const {
    output.writeString(TAG);
    output.writeValue<uint8_t>(m_needsCompilation ? 1 : 0);
    output.writeValue<uint8_t>(m_stratify ? 1 : 0);
    output.writeValue<uint64_t>(m_rules.size());
    for (const SmartPointer<const _Rule>& rule : m_rules)
        output.writeString(rule->toString(Prefixes::s_emptyPrefixes));
}

void DatalogEngine::load(InputStream& input) {
    if (!input.checkNextString(TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RDFStore. Error during load of DatalogEngine");
    const uint8_t needsCompilation = input.readValue<uint8_t>();
    const uint8_t stratify = input.readValue<uint8_t>();
    const uint64_t numberOfRules = input.readValue<uint64_t>();
    if (numberOfRules != 0 || needsCompilation == 0)
        THROW_RDF_STORE_EXCEPTION("The rules in the file cannot be read in this build.");
    clearRules();
    m_stratify = (stratify != 0);
}

std::unique_ptr<ComponentStatistics> DatalogEngine::getComponentStatistics() const {
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(TAG));
    statistics->addIntegerItem("Aggregate size", 0);
    statistics->m_subcomponents.push_back(std::make_unique<ComponentStatistics>("Number of facts per number of stages"));
    statistics->m_subcomponents.push_back(std::make_unique<ComponentStatistics>("Number of facts per number of derivations"));
    return statistics;
}
