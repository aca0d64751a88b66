#ifndef ZARVO_REASONING_DATALOGENGINE_H
#define ZARVO_REASONING_DATALOGENGINE_H

// DatalogEngine: the rule program of one data store and everything compiled
// from it; the one entry of reasoning. The store's rule operations, rule
// application, rule-plan printing, statistics and save and load all come
// here.
//
// States: editable (rules may be added and removed; nothing compiled) until
// the first materialisation, which stratifies the rules, builds one
// recursive and one non-recursive rule index per stratum, fills the fact
// stratifier and creates one derivation manager per stratum; from then on
// the rules are fixed and every materialisation runs a Reasoner over the
// compiled state. clearRules makes the engine editable again, and so does a
// first materialisation that fails: it leaves nothing that the compiled
// state would have to describe, and a rule set that cannot be materialised
// (it derives more than memory holds) must stay open to removing the rule.
//
// Rules are kept as clones in the engine's own logic factory, each once, in
// the order they were added. Rules that could never derive a correct fact
// (no triple atom in the body, or a head variable that no body atom and no
// BIND binds) are refused when they are added, so that none can abort a
// materialisation half-way.
//
// Explicit facts: the engine keeps the set of facts whose explicit
// assertion the derivation managers count. Every materialisation brings it
// in line with the explicit bits of the stored facts (see Reasoner.h).
//
// Section (written in store files: do not change): the tag
// "DatalogEngine", u8 needsCompilation (1: editable), u8 stratify, u64 rule
// count, each rule's printed form under the empty prefix table as a string;
// when compiled, u64 stratum count and one "DerivationManager" section per
// stratum; in an unformatted store file the managers name each fact by the
// position of its triple among the file's records (1 for the first), not
// by its tuple index. The counted assertions are not stored: loading derives them from
// the explicit bits and the queues of the triple table, which is exact when
// only scheduling changed explicit facts since the last materialisation;
// otherwise save writes empty managers, and the next materialisation after
// loading recomputes the counts from the explicit facts.
//
// Memory: what stays from one materialisation to the next (the derivation
// counts, the fact stratifier, the counted assertions) is the store's data
// and charges its data budget (DataStore::getDataMemoryManager); what a run
// holds only while it runs charges the whole budget, so that a run may take
// the room the data leaves free and gives it back when it ends.
//
// Threading: one thread at a time, the thread of the store operation that
// calls it; reasoning runs entirely on that thread. Nothing is locked here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "logic/LogicFactory.h"
#include "logic/SmartPointer.h"
#include "reasoning/BitVector.h"
#include "reasoning/DerivationManager.h"
#include "reasoning/RuleIndex.h"
#include "reasoning/Stratification.h"
#include "storage/TupleIndexRenumbering.h"
#include "util/ComponentStatistics.h"
#include "util/InputStream.h"
#include "util/OutputStream.h"
#include "util/Unmovable.h"

class DataStore;
class MaterializationMonitor;
class Prefixes;

class DatalogEngine : private Unmovable {

public:

    // Section tag, written in store files: do not change.
    static constexpr const char* TAG = "DatalogEngine";

    // An editable engine without rules, stratification on.
    explicit DatalogEngine(DataStore& dataStore);

    virtual ~DatalogEngine();

    // While editable, adds a clone of each rule not yet in the set; returns
    // true when at least one was new. Throws, adding none of them, when a
    // rule could never derive a correct fact. Once compiled: false.
    bool addRules(const std::vector<SmartPointer<const _Rule>>& rules);

    // While editable, removes each rule that is in the set; returns true
    // when at least one was removed. Once compiled: false.
    bool removeRules(const std::vector<SmartPointer<const _Rule>>& rules);

    // Appends a clone of every rule, made by the given factory.
    void getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) const;

    // Drops every rule and everything compiled; the engine is editable.
    void clearRules();

    // Once compiled, re-plans every rule with the current count estimates.
    void recompileRules();

    // Compiles the rule set into the rule indexes and fills the fact
    // stratifier; returns the number of strata.
    uint16_t compileRules();

    // Compiles on first use (with the given stratify flag), then applies
    // the rules to the scheduled and explicit changes. Returns false when a
    // derivation manager cannot be initialised: the engine then compiles
    // again next time, what this compilation built and interned is gone,
    // and the refused reservation is the thread's last failure
    // (getReservationFailure). Throws "Error during materialisation: The
    // stratify option is incompatible with initial materialisation" when
    // the flag differs from the one compiled with. A run that fails (or
    // that Ctrl-C interrupts, util/Interruption.h) leaves the derivation
    // counts and the tuple statuses as they were; after a first
    // materialisation, and after a first compilation that fails, the engine
    // is editable again and the constants that its compilation interned
    // have left the dictionary.
    [[nodiscard]] bool materializeRules(MaterializationMonitor& materializationMonitor, bool stratify);

    // Writes the section. For an unformatted store file, positions maps the
    // store's tuple indexes to the positions of the triple records (see
    // TupleIndexRenumbering.h), and the managers name facts by position.
    void save(OutputStream& output, const TupleIndexRenumbering* positions = nullptr) const;

    // Returns true iff save writes the derivation counts rather than empty
    // managers: the rules are compiled and the counted assertions can be
    // told from the table.
    bool savesDerivationCounts() const;

    // Refuses, before anything is written, an unformatted save whose
    // positions leave out a fact that the counts name (for a save that
    // writes them: savesDerivationCounts()): "The derivation
    // counts of the store name the tuple index <t>, which holds no triple,
    // so an unformatted file cannot hold them; save the store in the
    // formatted form.".
    void checkCountsArePositioned(const TupleIndexRenumbering& positions) const;

    // Reads a section into an engine that the store has just reset. Throws
    // "Invalid input file: cannot load RDFStore. Error during load of
    // DatalogEngine" for another tag, a stored text that is no rule, a rule
    // that could never fire correctly or a stratum count other than the
    // one the rules compile to; the managers' and the stream's errors pass
    // on, among them the managers' message for a record of a fact that is no
    // triple of the table (beyond it, or a hole). After an unformatted table
    // section, loadedTupleIndexes maps the positions that the managers name
    // to the tuple indexes of the load.
    void load(InputStream& input, const TupleIndexRenumbering* loadedTupleIndexes = nullptr);

    // "DatalogEngine" with "Aggregate size" and the tables of facts per
    // number of stages and per number of derivations.
    virtual std::unique_ptr<ComponentStatistics> getComponentStatistics() const;

    // Nothing: reasoning runs on one thread.
    void setNumberOfThreads(size_t numberOfThreads);

    size_t getNumberOfThreads() const noexcept { return 1; }

    // Nothing: a run cannot be stopped from outside.
    void stopReasoningTask() noexcept { }

    bool needsCompilation() const noexcept { return m_needsCompilation; }

    size_t getNumberOfRules() const noexcept { return m_rules.size(); }

    bool isStratified() const noexcept { return m_stratify; }

    const std::vector<std::unique_ptr<RuleIndex>>& getRecursiveRuleIndexes() const noexcept { return m_recursiveRuleIndexes; }

    const std::vector<std::unique_ptr<RuleIndex>>& getNonRecursiveRuleIndexes() const noexcept { return m_nonRecursiveRuleIndexes; }

    const std::vector<std::unique_ptr<DerivationManager>>& getDerivationManagers() const noexcept { return m_derivationManagers; }

    const FactStratifier& getFactStratifier() const noexcept { return m_factStratifier; }

    // Returns true iff the managers count the fact's explicit assertion.
    bool isAssertionCounted(TupleIndex tupleIndex) const noexcept { return m_countedAssertions.contains(tupleIndex); }

private:

    // Drops everything compiled; the rules stay, and can be edited.
    void discardCompilation() noexcept;

    // After a first materialisation that failed: what its compilation built
    // goes (discardCompilation), and so do the stratifier's patterns and
    // the charge of the logic objects that the compilation dropped.
    void abandonCompilation() noexcept;

    // A rule index over the store, initialised, holding the rules.
    std::unique_ptr<RuleIndex> newRuleIndex(const std::vector<SmartPointer<const _Rule>>& rules);

    // The facts whose assertion the managers counted at the last
    // materialisation, as the explicit bits and the queues of the table
    // tell it.
    void reconstructCountedAssertions(BitVector& countedAssertions) const;

    // Returns true iff reconstructCountedAssertions gives exactly the
    // counted assertions.
    bool areCountedAssertionsReconstructible() const;

    // Returns true iff the loaded managers count exactly the holding facts
    // of the table, and every fact of countedAssertions has a live stage-0
    // record in the manager of its stratum.
    bool areCountsConsistent(const BitVector& countedAssertions);

    DataStore& m_dataStore;                                                 // the owning store
    bool m_needsCompilation;                                                // true: rules can be edited
    bool m_stratify;
    SmartPointer<_LogicFactory> m_logicFactory;                             // owns the rule clones
    std::vector<SmartPointer<const _Rule>> m_rules;                         // insertion order
    std::unordered_set<const _Rule*> m_ruleSet;                             // the interned clones of m_rules
    FactStratifier m_factStratifier;
    uint64_t m_nextRuleID;                                                  // shared by the indexes of one compilation
    std::vector<std::unique_ptr<RuleIndex>> m_recursiveRuleIndexes;         // one per stratum once compiled
    std::vector<std::unique_ptr<RuleIndex>> m_nonRecursiveRuleIndexes;      // one per stratum once compiled
    std::vector<std::unique_ptr<DerivationManager>> m_derivationManagers;   // one per stratum once compiled
    BitVector m_countedAssertions;                                          // by tuple index

};

#endif // ZARVO_REASONING_DATALOGENGINE_H
