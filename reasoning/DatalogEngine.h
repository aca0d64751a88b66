#ifndef ZARVO_REASONING_DATALOGENGINE_H
#define ZARVO_REASONING_DATALOGENGINE_H

// DatalogEngine: the rule set of one data store. This is the engine's
// store-facing part only, standing in until the reasoner is in the tree:
// it keeps the rules (clones in a logic factory of its own, each rule once,
// in insertion order), hands out clones, and writes and reads its section
// of the store files. It never compiles: materializeRules refuses, and the
// two lists of rule indexes stay empty, so a store prints no rule plans.
// The reasoner replaces this header and its unit with the whole engine,
// keeping the operations the store calls.
//
// Section (written in store files: do not change): the tag "DatalogEngine",
// u8 needsCompilation (1: editable), u8 stratify, u64 rule count, then each
// rule's printed form under the empty prefix table as a string.
//
// Threading: one thread at a time, like the logic factory it owns.

#include <cstddef>
#include <memory>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "logic/LogicFactory.h"
#include "logic/SmartPointer.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/Unmovable.h"

class DataStore;
class MaterializationMonitor;
class Prefixes;

// The compiled rules of one stratum; none exist before the reasoner.
class RuleIndex : private Unmovable {

public:

    // Writes the plans of the index's rules.
    void getRulePlan(std::ostream& output, const Prefixes& prefixes) const;

};

class DatalogEngine : private Unmovable {

public:

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "DatalogEngine";

    // An editable engine without rules, stratification on.
    explicit DatalogEngine(DataStore& dataStore);

    ~DatalogEngine();

    // While editable, adds a clone of each rule not yet in the set; returns
    // true when at least one was new.
    bool addRules(const std::vector<SmartPointer<const _Rule>>& rules);

    // While editable, removes each rule that is in the set; returns true
    // when at least one was removed.
    bool removeRules(const std::vector<SmartPointer<const _Rule>>& rules);

    // Nothing before the rules are compiled.
    void recompileRules();

    // Appends a clone of every rule, made by the given factory.
    void getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) const;

    // Refuses with "Materialisation is not available in this build.".
    bool materializeRules(MaterializationMonitor& materializationMonitor, bool stratify);

    // Drops every rule and everything compiled; the engine is editable.
    void clearRules();

    // Nothing: reasoning runs on one thread.
    void setNumberOfThreads(size_t numberOfThreads);

    const std::vector<std::unique_ptr<RuleIndex>>& getRecursiveRuleIndexes() const noexcept { return m_recursiveRuleIndexes; }

    const std::vector<std::unique_ptr<RuleIndex>>& getNonRecursiveRuleIndexes() const noexcept { return m_nonRecursiveRuleIndexes; }

    void save(OutputStream& output) const;

    // Reads a section; another tag fails with "Invalid input file: cannot
    // load RDFStore. Error during load of DatalogEngine". Reading rule texts
    // back needs the Datalog reader: until it is in the tree a section that
    // holds rules, or compiled rules, is refused with "The rules in the file
    // cannot be read in this build." rather than dropped.
    void load(InputStream& input);

    // "DatalogEngine" with the item "Aggregate size" and the two tables of
    // facts per number of stages and of derivations (empty here).
    std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

private:

    DataStore& m_dataStore;                                         // the owning store
    bool m_needsCompilation;                                        // true: rules can be edited
    bool m_stratify;
    SmartPointer<_LogicFactory> m_logicFactory;                     // owns the rule clones
    std::vector<SmartPointer<const _Rule>> m_rules;                 // insertion order
    std::unordered_set<const _Rule*> m_ruleSet;                     // the interned clones of m_rules
    std::vector<std::unique_ptr<RuleIndex>> m_recursiveRuleIndexes;     // one per stratum once compiled
    std::vector<std::unique_ptr<RuleIndex>> m_nonRecursiveRuleIndexes;  // one per stratum once compiled

};

#endif // ZARVO_REASONING_DATALOGENGINE_H
