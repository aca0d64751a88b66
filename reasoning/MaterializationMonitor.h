#ifndef ZARVO_REASONING_MATERIALIZATIONMONITOR_H
#define ZARVO_REASONING_MATERIALIZATIONMONITOR_H

// MaterializationMonitor: the observer of one materialisation. The Datalog
// engine and the reasoner report every phase of a run to it: the task, each
// stratum and stage, the four rule-application phases, the upkeep of the two
// evaluation states, every tuple taken from a scanned set, every body atom
// matched and every rule instance produced. A monitor only observes: nothing
// it returns is used by the reasoner, and it must not change the store, the
// rule indexes or the evaluation state.
//
// Calling order of one run that returns normally (what a monitor may rely
// on): taskStarted, materializationStarted; per stratum from 0 upwards
// stratumStarted, stageStarted(0), the old-side state update, the two
// non-recursive phases, then rounds of the new-side state update and
// stageFinished, each round followed (unless the stratum ends) by
// stageStarted(k), the two advances (old, then new), the two recomputations
// of the auxiliary sets, and (unless the stratum ends there, in which case
// the stage gets no stageFinished) the old-side update and the two recursive
// passes; finally materializationFinished and taskFinished. Within a phase:
// currentTupleExtracted, for each pivot match a bodyAtomMatchedStarted ...
// bodyAtomMatchedFinish bracket, then currentTupleProcessed; inside a match
// bracket first the rules completed there (ruleMatchedStarted, possibly
// ruleMatchSkipped, ruleMatchedFinished), then per continuing body atom a
// bodyAtomMatchingStarted ... bodyAtomMatchingFinished bracket holding one
// nested match bracket per match. Brackets nest properly. A bool argument is
// true for the old side. When a run throws, the exception passes through
// unchanged and open brackets stay open; errors of compiling the rules come
// before taskStarted.
//
// Threading: all hooks of one run are called on the materialising thread,
// in the order above; a monitor must not serve two runs at the same time.
// EmptyMaterializationMonitor is stateless and may be shared.

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "util/ResourceID.h"

class BodyAtomInfo;
class DataStore;
class RuleInfo;

// The counters a monitor reports: a number, a static table of descriptions
// (not owned) and an owned array of values. A description beginning with
// '-' is a section header, one beginning with '$' a hidden counter.
class StatisticsCounters {

public:

    // numberOfCounters values, all 0.
    StatisticsCounters(uint64_t numberOfCounters, const char* const* counterDescriptions);

    // Copies the number and the description pointer, and the values into a
    // new array.
    StatisticsCounters(const StatisticsCounters& other);

    StatisticsCounters& operator=(const StatisticsCounters& other);

    uint64_t getNumberOfCounters() const noexcept { return m_numberOfCounters; }

    const char* const* getCounterDescriptions() const noexcept { return m_counterDescriptions; }

    uint64_t* getCounters() noexcept { return m_counters.get(); }

    const uint64_t* getCounters() const noexcept { return m_counters.get(); }

    // Requires: counterIndex < getNumberOfCounters().
    uint64_t& operator[](uint64_t counterIndex) noexcept { return m_counters[counterIndex]; }

    uint64_t operator[](uint64_t counterIndex) const noexcept { return m_counters[counterIndex]; }

private:

    uint64_t m_numberOfCounters;
    const char* const* m_counterDescriptions;   // not owned; a static table of the monitor class
    std::unique_ptr<uint64_t[]> m_counters;     // owned; never null, possibly of length 0

};

// The counter table: '=' lines around one line per counter (headers
// centred in dashes, hidden counters left out, other counters numbered with
// their value in full and abbreviated).
std::ostream& operator<<(std::ostream& output, const StatisticsCounters& statisticsCounters);

class MaterializationMonitor {

public:

    virtual ~MaterializationMonitor() = default;

    virtual void taskStarted(const DataStore& dataStore) = 0;

    virtual void taskFinished(const DataStore& dataStore) = 0;

    virtual void materializationStarted() = 0;

    virtual void materializationFinished() = 0;

    virtual void stratumStarted(uint16_t stratum) = 0;

    virtual void stageStarted(uint64_t stage) = 0;

    virtual void stageFinished() = 0;

    // The sizes of Dp, Ipn, Dn and Dp\Dn.
    virtual void removingNonRecursiveRuleDerivationsStarted(uint64_t dpSize, uint64_t ipnSize, uint64_t dnSize, uint64_t dpMinusDnSize) = 0;

    virtual void removingNonRecursiveRuleDerivationsFinished() = 0;

    // The sizes of Dn, Inp, Dp and Dn\Dp.
    virtual void addingNonRecursiveRuleDerivationsStarted(uint64_t dnSize, uint64_t inpSize, uint64_t dpSize, uint64_t dnMinusDpSize) = 0;

    virtual void addingNonRecursiveRuleDerivationsFinished() = 0;

    virtual void removingRecursiveRuleDerivationsStarted(uint64_t dpSize, uint64_t ipnSize, uint64_t dnSize, uint64_t dpMinusDnSize) = 0;

    virtual void removingRecursiveRuleDerivationsFinished() = 0;

    virtual void addingRecursiveRuleDerivationsStarted(uint64_t dnSize, uint64_t inpSize, uint64_t dpSize, uint64_t dnMinusDpSize) = 0;

    virtual void addingRecursiveRuleDerivationsFinished() = 0;

    virtual void advanceStageStarted(bool old) = 0;

    virtual void advanceStageFinished(bool old) = 0;

    virtual void recomputeAuxiliarySetsStarted(bool old) = 0;

    virtual void recomputeAuxiliarySetsFinished(bool old) = 0;

    virtual void evaluationStateUpdateStarted(bool old) = 0;

    virtual void evaluationStateUpdateFinished(bool old) = 0;

    // The buffer holds the tuple's three values at the argument indexes.
    virtual void currentTupleExtracted(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) = 0;

    virtual void currentTupleProcessed() = 0;

    // The rule index's argument buffer holds the values bound so far.
    virtual void bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) = 0;

    virtual void bodyAtomMatchedFinish() = 0;

    virtual void bodyAtomMatchingStarted(const BodyAtomInfo& bodyAtomInfo) = 0;

    virtual void bodyAtomMatchingFinished() = 0;

    virtual void ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& headArgumentIndexes) = 0;

    virtual void ruleMatchSkipped() = 0;

    virtual void ruleMatchedFinished() = 0;

    // For clients after a run; the reasoner never calls it.
    virtual StatisticsCounters getStatisticsCounters() const = 0;

};

// The monitor of callers that want no reporting: every hook does nothing.
class EmptyMaterializationMonitor : public MaterializationMonitor {

public:

    void taskStarted(const DataStore&) override { }

    void taskFinished(const DataStore&) override { }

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

    void currentTupleExtracted(const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { }

    void currentTupleProcessed() override { }

    void bodyAtomMatchedStarted(const BodyAtomInfo&) override { }

    void bodyAtomMatchedFinish() override { }

    void bodyAtomMatchingStarted(const BodyAtomInfo&) override { }

    void bodyAtomMatchingFinished() override { }

    void ruleMatchedStarted(const RuleInfo&, const std::vector<ResourceID>&, const std::vector<uint32_t>&) override { }

    void ruleMatchSkipped() override { }

    void ruleMatchedFinished() override { }

    // No counters: a null description table and an empty value array.
    StatisticsCounters getStatisticsCounters() const override;

};

#endif // ZARVO_REASONING_MATERIALIZATIONMONITOR_H
