#ifndef ZARVO_REASONING_MATERIALIZATIONSTATISTICS_H
#define ZARVO_REASONING_MATERIALIZATIONSTATISTICS_H

// MaterializationStatistics: the monitor that counts the work of the four
// rule-application phases, times every phase, prints progress lines to the
// process's standard output while a run goes on and a timing summary when
// the task ends, and keeps 24 counters and per-rule match counts that print
// writes as a table. Per-tuple and per-match hooks only increment counters
// chosen through a redirection table (one for the removal phases, one for
// the addition phases); all formatting happens in the phase, stage and task
// hooks. Durations are measured with a monotonic clock, so a clock that is
// set back cannot make them huge.
//
// ReasoningTracer: the monitor that writes one indented line per tuple,
// match and rule instance to its stream, each line under its mutex.
//
// Threading: one materialisation at a time per monitor.

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "reasoning/MaterializationMonitor.h"
#include "util/Mutex.h"
#include "util/ResourceID.h"

class Dictionary;
class Prefixes;

class MaterializationStatistics : public MaterializationMonitor {

public:

    static constexpr uint64_t NUMBER_OF_COUNTERS = 24;

    // The descriptions of the counters; leading spaces belong to them.
    static const char* const s_counterDescriptions[NUMBER_OF_COUNTERS];

    // A per-thread counter block; nothing in the reasoner uses one.
    struct ThreadStatisticsCounters {
        uint64_t m_numberOfCounters;
        const char* const* m_counterDescriptions;
        std::unique_ptr<uint64_t[]> m_counters;
        uint64_t m_fields[8];
    };

    MaterializationStatistics();

    void taskStarted(const DataStore& dataStore) override;

    void taskFinished(const DataStore& dataStore) override;

    void materializationStarted() override;

    void materializationFinished() override;

    void stratumStarted(uint16_t stratum) override;

    void stageStarted(uint64_t stage) override;

    void stageFinished() override;

    void removingNonRecursiveRuleDerivationsStarted(uint64_t dpSize, uint64_t ipnSize, uint64_t dnSize, uint64_t dpMinusDnSize) override;

    void removingNonRecursiveRuleDerivationsFinished() override;

    void addingNonRecursiveRuleDerivationsStarted(uint64_t dnSize, uint64_t inpSize, uint64_t dpSize, uint64_t dnMinusDpSize) override;

    void addingNonRecursiveRuleDerivationsFinished() override;

    void removingRecursiveRuleDerivationsStarted(uint64_t dpSize, uint64_t ipnSize, uint64_t dnSize, uint64_t dpMinusDnSize) override;

    void removingRecursiveRuleDerivationsFinished() override;

    void addingRecursiveRuleDerivationsStarted(uint64_t dnSize, uint64_t inpSize, uint64_t dpSize, uint64_t dnMinusDpSize) override;

    void addingRecursiveRuleDerivationsFinished() override;

    void advanceStageStarted(bool old) override;

    void advanceStageFinished(bool old) override;

    void recomputeAuxiliarySetsStarted(bool old) override;

    void recomputeAuxiliarySetsFinished(bool old) override;

    void evaluationStateUpdateStarted(bool old) override;

    void evaluationStateUpdateFinished(bool old) override;

    void currentTupleExtracted(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    void currentTupleProcessed() override;

    void bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) override;

    void bodyAtomMatchedFinish() override;

    void bodyAtomMatchingStarted(const BodyAtomInfo& bodyAtomInfo) override;

    void bodyAtomMatchingFinished() override;

    void ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& headArgumentIndexes) override;

    void ruleMatchSkipped() override;

    void ruleMatchedFinished() override;

    // A copy of the 24 counters.
    StatisticsCounters getStatisticsCounters() const override;

    virtual const char* const* describeStatistics() const;

    virtual std::unique_ptr<ThreadStatisticsCounters> newThreadStatisticsCounters(uint64_t numberOfCounters, const char* const* counterDescriptions) const;

    // Prints the phase line padded to column 100 and the phase's counts.
    virtual void substageFinished();

    // The counter table, then the rules by decreasing number of matches.
    void print(std::ostream& output) const;

    // Where the progress lines and the summary go: the process's standard
    // output unless changed (tests).
    void setOutput(std::ostream& output) noexcept { m_output = &output; }

private:

    static uint64_t now() noexcept;

    // Counters 'edbCounterIndex' and the next: the explicit and the derived
    // triples of the store.
    void recordTupleCounts(const DataStore& dataStore, uint64_t edbCounterIndex);

    void startPhase(const uint64_t* redirection);

    // The phase line is the label, the size abbreviated and "]".
    void startNonRecursivePhase(const uint64_t* redirection, const char* label, uint64_t size);

    // The phase line is the three labels with their sizes (the smallest
    // marked), then the difference label and size and "])".
    void startRecursivePhase(const uint64_t* redirection, const char* const labels[3], const uint64_t sizes[3], const char* differenceLabel, uint64_t differenceSize);

    // Adds the phase's duration to phaseTime and prints the phase line.
    void finishPhase(uint64_t& phaseTime);

    StatisticsCounters m_counters;
    uint64_t m_firstAtomMatchesOfTuple;
    uint64_t m_ruleInstancesOfFirstAtomMatch;
    uint64_t m_firstAtomMatchesWithoutDerivation;
    uint64_t m_matchingDepth;
    uint64_t m_derivations;
    uint64_t m_skipped;
    const uint64_t* m_redirection;
    std::vector<uint64_t> m_ruleMatchCounts;            // by rule ID
    std::vector<const RuleInfo*> m_ruleInfos;           // by rule ID; null while unmatched
    uint64_t m_taskStart;
    uint64_t m_stageStart;
    uint64_t m_phaseStart;
    uint64_t m_subphaseStart;
    uint64_t m_removalTimeNonRecursive;
    uint64_t m_additionTimeNonRecursive;
    uint64_t m_removalTimeRecursive;
    uint64_t m_additionTimeRecursive;
    uint64_t m_advanceTime[2];                          // [0] new state, [1] old state
    uint64_t m_auxiliarySetsTime[2];
    uint64_t m_evaluationStateUpdateTime[2];
    std::ostringstream m_phaseLine;
    std::ostream* m_output;                             // not owned

};

class ReasoningTracer : public MaterializationMonitor {

public:

    ReasoningTracer(const Prefixes& prefixes, const Dictionary& dictionary, std::ostream& output);

    void taskStarted(const DataStore& dataStore) override;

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

    void currentTupleExtracted(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) override;

    void currentTupleProcessed() override;

    void bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) override;

    void bodyAtomMatchedFinish() override;

    void bodyAtomMatchingStarted(const BodyAtomInfo& bodyAtomInfo) override;

    void bodyAtomMatchingFinished() override;

    void ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& headArgumentIndexes) override;

    void ruleMatchSkipped() override;

    void ruleMatchedFinished() override;

    StatisticsCounters getStatisticsCounters() const override;

    virtual void currentTupleNormalized(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, bool added);

    virtual void ruleReevaluationStarted(const RuleInfo& ruleInfo);

    virtual void ruleReevaluationFinished();

    virtual void tupleDerived(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, bool normal, bool added);

    virtual void equalityDerived(ResourceID first, ResourceID second, bool successful);

    virtual void reflexiveSameAsTupleDerived(ResourceID resourceID, bool added);

    virtual void normalizeConstantStarted(ResourceID resourceID);

    virtual void tupleNormalized(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, const std::vector<ResourceID>& resultBuffer, const std::vector<uint32_t>& resultIndexes, bool added);

    virtual void normalizeConstantFinished();

    // A resource through the dictionary, "UNDEF" when it has none.
    void print(std::ostream& output, ResourceID resourceID) const;

    // "[ v1, v2, ... ]".
    void print(std::ostream& output, const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) const;

    void printIndent(std::ostream& output) const;

private:

    // Writes one line (prefix and indentation first) and flushes it, then
    // changes the indentation, all under the mutex.
    template<typename Write>
    void writeLine(Write&& write, int64_t indentationChange);

    void changeIndentation(int64_t indentationChange);

    const Prefixes& m_prefixes;
    const Dictionary& m_dictionary;
    std::ostream& m_output;
    Mutex m_mutex;
    int64_t m_indentation;

};

#endif // ZARVO_REASONING_MATERIALIZATIONSTATISTICS_H
