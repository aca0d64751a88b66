/*
 * Turns a stored text back into a rule by running the Datalog parser with a collector as its
 * consumer, and judges the outcome only once the parse is over, from the rules and the error flag
 * gathered on the way.
 */
#include "reasoning/StoredRules.h"

#include <vector>

#include "formats/DatalogParser.h"
#include "formats/InputOutput.h"
#include "formats/sources/MemorySource.h"
#include "util/Prefixes.h"

namespace {

    // Collects the rules of a parse and remembers whether it met an error.
    class StoredRuleCollector : public InputConsumer {

    public:

        void reportError(uint64_t, uint64_t, const char*) override {
            m_hasErrors = true;
        }

        // A triple sets the same flag as a parse error, so a text that mixes a triple with a valid
        // rule yields null.
        void consumeTriple(uint64_t, uint64_t, const ResourceText&, const ResourceText&, const ResourceText&) override {
            m_hasErrors = true;
        }

        void consumeRule(uint64_t, uint64_t, const SmartPointer<const _Rule>& rule) override {
            m_rules.push_back(rule);
        }

        std::vector<SmartPointer<const _Rule>> m_rules;
        bool m_hasErrors = false;

    };

}

SmartPointer<const _Rule> parseStoredRule(const std::string& text, const SmartPointer<_LogicFactory>& logicFactory) {
    Prefixes prefixes;
    DatalogParser parser(prefixes);
    MemorySource source(text.data(), text.size());
    StoredRuleCollector collector;
    parser.parse(source, logicFactory, collector);
    if (collector.m_hasErrors || collector.m_rules.empty())
        return SmartPointer<const _Rule>();
    return collector.m_rules.front();
}
