#ifndef ZARVO_SHELL_MATERIALIZATIONTRACER_H
#define ZARVO_SHELL_MATERIALIZATIONTRACER_H

// MaterializationTracer: the monitor of the tramat command. It counts the
// tuples the reasoner takes from its queues, the outermost body-atom
// matches (the matches of first body atoms) and the rule applications,
// keeps records per first body atom, per rule and per derived predicate,
// and prints a progress report whenever the reporting interval has passed
// and a final report when the task finishes.
//
// Counting goes into one of three statistics blocks: deletion propagation
// (also the block of a plain materialisation), backward chaining and
// forward chaining. The operations after getStatisticsCounters belong to an
// incremental reasoner with those three phases and to reports of single
// derived tuples; this system's reasoner calls only the monitor's own
// operations, so in a tramat run everything is counted in the first block
// and the derivation counters stay at 0. They are kept so that a reasoner
// that reports derivations is traced in full.
//
// Threading: called only from the materialising thread; takes no lock. The
// output stream, dictionary and prefixes are borrowed and must outlive the
// tracer; the records hold counted references to the atoms and rules.

#include <cstdint>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "logic/Logic.h"
#include "reasoning/MaterializationMonitor.h"
#include "util/ResourceID.h"
#include "util/ResourceText.h"

class Dictionary;
class Prefixes;
class TupleIterator;

class MaterializationTracer : public MaterializationMonitor {

public:

    // What the command's keywords ask to be tracked.
    struct Flags {
        bool m_inc = false;
        bool m_firstBodyAtoms = false;
        bool m_rules = false;
        bool m_predicates = false;
        bool m_deletion = false;
        bool m_backward = false;
        bool m_forward = false;
    };

    struct FirstBodyAtomStatistics {
        SmartPointer<const _AtomicFormula> m_atom;
        uint64_t m_matches = 0;
        uint64_t m_matchesWithDerivation = 0;
        uint64_t m_matchesWithSuccessfulDerivation = 0;
        uint64_t m_derivations = 0;
        uint64_t m_successfulDerivations = 0;
    };

    // In the backward-chaining block the two counters count the starts of a
    // rule and of its instances.
    struct RuleStatistics {
        SmartPointer<const _Rule> m_rule;
        uint64_t m_derivations = 0;
        uint64_t m_successfulDerivations = 0;
    };

    struct PredicateStatistics {
        ResourceID m_resourceID;
        ResourceText m_resourceText;
        uint64_t m_derivations = 0;
        uint64_t m_successfulDerivations = 0;
    };

    struct StatisticsBlock {
        uint64_t m_matchingDepth = 0;
        uint64_t m_extractedTuples = 0;
        uint64_t m_matchedFirstAtoms = 0;
        uint64_t m_matchedFirstAtomsWithDerivations = 0;
        uint64_t m_matchedFirstAtomsWithSuccessfulDerivations = 0;
        uint64_t m_derivations = 0;
        uint64_t m_successfulDerivations = 0;
        std::vector<std::unique_ptr<FirstBodyAtomStatistics>> m_firstBodyAtomStatistics;
        std::unordered_map<const _AtomicFormula*, FirstBodyAtomStatistics*> m_firstBodyAtomIndex;
        FirstBodyAtomStatistics* m_currentFirstBodyAtom = nullptr;
        bool m_matchHasNoDerivation = false;            // set when an outermost match starts, cleared at its first derivation
        bool m_matchHasNoSuccessfulDerivation = false;  // likewise for its first successful derivation
        std::vector<std::unique_ptr<RuleStatistics>> m_ruleStatistics;
        std::unordered_map<const _Rule*, RuleStatistics*> m_ruleIndex;
        RuleStatistics* m_currentRule = nullptr;
        std::vector<std::unique_ptr<PredicateStatistics>> m_predicateStatistics;
        std::unordered_map<ResourceID, PredicateStatistics*> m_predicateIndex;

        // Everything but the matching depth, which paired calls bring back to 0.
        void reset();

        RuleStatistics& getRuleStatistics(const SmartPointer<const _Rule>& rule);
    };

    // reportingInterval is in milliseconds; rdfTypeID is the store's ID of
    // rdf:type, whose derivations count under their class.
    MaterializationTracer(std::ostream& output, const Dictionary& dictionary, const Prefixes& prefixes, const Flags& flags, int64_t reportingInterval, ResourceID rdfTypeID);

    ~MaterializationTracer() override;

    const StatisticsBlock& getStatisticsBlock(size_t blockIndex) const noexcept { return m_statisticsBlocks[blockIndex]; }

    // ---- The operations of MaterializationMonitor

    // Resets the three blocks and makes the first one current.
    void taskStarted(const DataStore& dataStore) override;

    // No block stays current; the final report is printed.
    void taskFinished(const DataStore& dataStore) override;

    void materializationStarted() override { }

    void materializationFinished() override { }

    void stratumStarted(uint16_t) override { }

    void stageStarted(uint64_t) override { }

    void stageFinished() override { }

    void removingNonRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { }

    void removingNonRecursiveRuleDerivationsFinished() override { }

    void addingNonRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { }

    void addingNonRecursiveRuleDerivationsFinished() override { }

    void removingRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { }

    void removingRecursiveRuleDerivationsFinished() override { }

    void addingRecursiveRuleDerivationsStarted(uint64_t, uint64_t, uint64_t, uint64_t) override { }

    void addingRecursiveRuleDerivationsFinished() override { }

    void advanceStageStarted(bool) override { }

    void advanceStageFinished(bool) override { }

    void recomputeAuxiliarySetsStarted(bool) override { }

    void recomputeAuxiliarySetsFinished(bool) override { }

    void evaluationStateUpdateStarted(bool) override { }

    void evaluationStateUpdateFinished(bool) override { }

    void currentTupleExtracted(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    // Prints a progress report when one is due.
    void currentTupleProcessed() override;

    // Only the outermost match of a nesting counts.
    void bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) override;

    void bodyAtomMatchedFinish() override;

    void bodyAtomMatchingStarted(const BodyAtomInfo&) override { }

    void bodyAtomMatchingFinished() override { }

    void ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& headArgumentIndexes) override;

    void ruleMatchSkipped() override { }

    void ruleMatchedFinished() override;

    // No counters.
    StatisticsCounters getStatisticsCounters() const override;

    // ---- The tracer's own operations

    // One derived tuple (subject, predicate and object at the argument
    // indexes); successful when it was new. The third argument has no effect.
    virtual void tupleDerived(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, bool, bool successful);

    // Counting moves to the first block when deletion is tracked, else stops.
    virtual void deletionPropagationStarted();

    virtual void deletionPropagationFinished();

    // Counting moves to the third block when forward chaining is tracked,
    // else stops.
    virtual void saturateProvedStarted();

    virtual void saturateProvedFinished();

    // Counted in the second block whatever is current or tracked.
    virtual void backwardRuleStarted(const RuleInfo& ruleInfo);

    virtual void backwardRuleInstanceStarted(const RuleInfo& ruleInfo, const TupleIterator& tupleIterator);

    // Each prints a progress report when one is due.
    virtual void checkingProvabilityFinished();

    virtual void backwardRuleFinished();

    virtual void backwardRuleInstanceFinished();

    virtual void backwardReplacementRuleInstanceFinished();

    virtual void backwardReflexiveSameAsRuleInstanceFinished();

    // Prints a report if the clock has passed the next report time.
    void printReport();

    static bool compareFirstBodyAtomStatistics(const std::unique_ptr<FirstBodyAtomStatistics>& left, const std::unique_ptr<FirstBodyAtomStatistics>& right);

    static bool compareRuleStatistics(const std::unique_ptr<RuleStatistics>& left, const std::unique_ptr<RuleStatistics>& right);

    static bool comparePredicateStatistics(const std::unique_ptr<PredicateStatistics>& left, const std::unique_ptr<PredicateStatistics>& right);

private:

    void printCounters(const StatisticsBlock& statisticsBlock);

    // The counters and, as the flags ask, the tables of the block.
    void printSection(StatisticsBlock& statisticsBlock);

    void printRuleTable(StatisticsBlock& statisticsBlock);

    std::ostream& m_output;                     // not owned
    const Dictionary& m_dictionary;             // not owned
    const Prefixes& m_prefixes;                 // not owned
    const Flags m_flags;
    const ResourceID m_rdfTypeID;
    const int64_t m_reportingInterval;          // milliseconds
    int64_t m_startTime;                        // milliseconds
    int64_t m_nextReportTime;                   // milliseconds
    StatisticsBlock m_statisticsBlocks[3];
    StatisticsBlock* m_currentStatisticsBlock;  // null: nothing is counted

};

#endif // ZARVO_SHELL_MATERIALIZATIONTRACER_H
