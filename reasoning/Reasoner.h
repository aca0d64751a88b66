#ifndef ZARVO_REASONING_REASONER_H
#define ZARVO_REASONING_REASONER_H

// Reasoner: one materialisation run of a store, built by the Datalog engine
// for one call of materializeRules.
//
// A run brings the derivation counts of the derivation managers (one per
// stratum) from the previous materialisation to the one of the current
// explicit facts, stratum by stratum and, within a stratum, stage by stage
// of a semi-naive evaluation that runs on two sides at once: the old side
// replays the previous materialisation from the managers' stage lists, the
// new side follows the one being computed. Each stage removes the counted
// derivations that no longer hold and adds those that newly hold; the rule
// instances common to both sides are never touched. At the end every
// stored fact holds (status 0x400) exactly when the new side reached it.
//
// Explicit facts: the engine keeps the set of facts whose explicit
// assertion is counted (one stage-0 derivation each). A run compares it
// with the explicit bit of every stored fact, whatever set or cleared the
// bit (scheduling, additions at once, making facts explicit), so a fact
// scheduled for addition and deletion before a run changes nothing, one
// scheduled twice is counted once, and an explicit fact that never passed
// through the queues takes part in reasoning. The queues are emptied when
// the run has succeeded.
//
// Incremental runs: when the table reports no unqueued status changes
// (TupleTable::hasUnqueuedStatusChanges) and the managers hold a previous
// materialisation, only the queued tuples can differ from the counted
// assertions, and the holds bits are those of the old side; the run then
// compares only the queued tuples and sets the holds bits only of facts
// whose derivation counts it changed (the changes it records for rollback),
// rather than walking the whole table twice. The result is the same.
//
// Failure: a run that throws leaves the tuple statuses untouched; rollback
// then restores every derivation count it changed (or, for a first
// materialisation, empties the managers), so the store is as before the
// run and the next run starts from the same state.
//
// Threading: a run executes on the calling thread and locks nothing; the
// store must not change while it runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "reasoning/BitVector.h"
#include "reasoning/BodyAtomInfo.h"
#include "reasoning/DerivationManager.h"
#include "reasoning/HeadCache.h"
#include "reasoning/JoinArrays.h"
#include "storage/TupleTypes.h"
#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class BodyAtomInfo;
class DataStore;
class FactStratifier;
class MaterializationMonitor;
class RuleIndex;
class RuleInfo;
class ThreadContext;
class TupleIterator;
class TupleTable;

class Reasoner : private Unmovable {

public:

    Reasoner(std::vector<std::unique_ptr<DerivationManager>>& derivationManagers, std::vector<std::unique_ptr<RuleIndex>>& recursiveRuleIndexes, std::vector<std::unique_ptr<RuleIndex>>& nonRecursiveRuleIndexes, DataStore& dataStore, TupleTable& tupleTable, MemoryManager& memoryManager);

    // Reserves the evaluation states, sets and lists; throws "Error during
    // the materialisation initializaiton." when a reservation fails.
    void initialize();

    // The run. countedAssertions is the engine's set of facts whose explicit
    // assertion the managers count; it is brought up to date when the run
    // succeeds and left as it was when it fails.
    void materialize(const FactStratifier& factStratifier, MaterializationMonitor& monitor, BitVector& countedAssertions);

    // After a failed materialize: undoes its changes of the derivation
    // counts. Returns false when that was impossible (memory), in which case
    // the managers are emptied and countedAssertions cleared, so that the
    // next run rebuilds everything from the explicit facts.
    [[nodiscard]] bool rollback(BitVector& countedAssertions) noexcept;

    // ---- The set predicates of the rule-application phases.

    static bool isCp(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return reasoner.m_oldState.isInC(tupleIndex); }

    static bool isCn(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return reasoner.m_newState.isInC(tupleIndex); }

    static bool isDp(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return reasoner.m_oldState.isInD(tupleIndex); }

    static bool isDn(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return reasoner.m_newState.isInD(tupleIndex); }

    static bool isCpMinusCn(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return reasoner.m_ipn.contains(tupleIndex); }

    static bool isCnMinusCp(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return reasoner.m_inp.contains(tupleIndex); }

    static bool isCpAndCnMinusDn(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return isCp(reasoner, tupleIndex) && isCn(reasoner, tupleIndex) && !isDn(reasoner, tupleIndex); }

    static bool isCnAndCpMinusDp(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return isCn(reasoner, tupleIndex) && isCp(reasoner, tupleIndex) && !isDp(reasoner, tupleIndex); }

    static bool isDpMinusDn(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return isDp(reasoner, tupleIndex) && !isDn(reasoner, tupleIndex); }

    static bool isDnMinusDp(const Reasoner& reasoner, TupleIndex tupleIndex) noexcept { return isDn(reasoner, tupleIndex) && !isDp(reasoner, tupleIndex); }

    // ---- Read by tests and monitors.

    const SemiNaiveEvaluationState& getOldState() const noexcept { return m_oldState; }

    const SemiNaiveEvaluationState& getNewState() const noexcept { return m_newState; }

    uint64_t getCurrentStage() const noexcept { return m_currentStage; }

private:

    using SetPredicate = bool (*)(const Reasoner&, TupleIndex) noexcept;

    // Whether a filter predicate is given: a template rather than a test of
    // the address against null, which GCC does not take for a constant
    // expression under its undefined-behaviour sanitizer.
    template<SetPredicate F>
    static constexpr bool HAS_FILTER = true;

    // One change of a derivation count, for rollback: m_count derivations
    // added or removed.
    struct CountChange {
        TupleIndex m_tupleIndex;
        uint64_t m_stage;
        uint32_t m_count;
        uint16_t m_stratum;
        bool m_added;
    };

    // The log of count changes in a memory region: it grows by committing
    // whole steps in place, never by copying, and keeps its committed
    // pages from one run to the next.
    class CountChangeLog {

    public:

        explicit CountChangeLog(MemoryManager& memoryManager) noexcept : m_region(memoryManager), m_size(0) {
        }

        [[nodiscard]] bool initialize() {
            m_size = 0;
            m_region.deinitialize();
            return m_region.initialize(static_cast<size_t>(m_region.getMemoryManager().getRegionReservationSize() / sizeof(CountChange)));
        }

        void push_back(const CountChange& change) {
            if (!m_region.ensureEndAtLeast(static_cast<size_t>(m_size + 1)))
                reportReasoningMemoryExhausted("CountChangeLog");
            m_region[static_cast<size_t>(m_size++)] = change;
        }

        void pop_back() noexcept { --m_size; }

        const CountChange& back() const noexcept { return m_region[static_cast<size_t>(m_size - 1)]; }

        void clear() noexcept { m_size = 0; }

        bool empty() const noexcept { return m_size == 0; }

        const CountChange* begin() const noexcept { return m_region.getData(); }

        const CountChange* end() const noexcept { return m_region.getData() + m_size; }

    private:

        MemoryRegion<CountChange> m_region;
        uint64_t m_size;

    };

    // Inp. On a first materialisation the old side reaches nothing, so Inp
    // holds exactly the new side's log up to the end of the window last
    // recomputed, newest first as the set would list it: it is then read
    // from the log rather than kept, which saves a link per fact. keep()
    // makes it a set of its own, before anything else changes it.
    class NewSideDifference {

    public:

        NewSideDifference(MemoryManager& memoryManager, const SemiNaiveEvaluationState& newState) noexcept : m_set(memoryManager), m_newState(newState), m_fromLog(false), m_logEnd(0) {
        }

        // fromLog: the run is a first materialisation.
        [[nodiscard]] bool initialize(bool fromLog) {
            m_fromLog = fromLog;
            m_logEnd = 0;
            return m_set.initialize();
        }

        bool isFromLog() const noexcept { return m_fromLog; }

        // While read from the log, the new side's C set is exactly the log
        // up to m_logEnd whenever Inp is tested.
        bool contains(TupleIndex tupleIndex) const noexcept { return m_fromLog ? m_newState.isInC(tupleIndex) : m_set.contains(tupleIndex); }

        uint64_t getMemberCount() const noexcept { return m_fromLog ? m_logEnd : m_set.getMemberCount(); }

        bool isEmpty() const noexcept { return getMemberCount() == 0; }

        // The new window has been recomputed: while read from the log, all
        // of it is in Inp now.
        void windowRecomputed() noexcept {
            if (m_fromLog)
                m_logEnd = m_newState.getWindowEnd();
        }

        void add(TupleIndex tupleIndex) { m_set.add(tupleIndex); }

        void remove(TupleIndex tupleIndex) noexcept { m_set.remove(tupleIndex); }

        void keep();

        template<typename Visit>
        void forEach(Visit&& visit) {
            if (m_fromLog) {
                for (uint64_t position = m_logEnd; position != 0;)
                    visit(m_newState.getLogEntry(--position));
            }
            else
                m_set.forEach(visit);
        }

    private:

        TupleIndexSet m_set;
        const SemiNaiveEvaluationState& m_newState;
        bool m_fromLog;
        uint64_t m_logEnd;              // while m_fromLog: the members are the log's entries below it

    };

    // A difference of the windows (Dp \ Dn, Dn \ Dp): nothing reads its
    // members, only how many there are, so only they are counted.
    class DifferenceCount {

    public:

        DifferenceCount() noexcept : m_size(0) {
        }

        void clear() noexcept { m_size = 0; }

        void add() noexcept { ++m_size; }

        uint64_t size() const noexcept { return m_size; }

        bool empty() const noexcept { return m_size == 0; }

    private:

        uint64_t m_size;

    };

    // One explicit change of a run: the fact became asserted (m_added) or
    // stopped being so.
    struct ExplicitChange {
        TupleIndex m_tupleIndex;
        uint16_t m_stratum;
        bool m_added;
    };

    // The explicit changes of a run, in a memory region.
    class ExplicitChangeList {

    public:

        explicit ExplicitChangeList(MemoryManager& memoryManager) noexcept : m_region(memoryManager), m_size(0) {
        }

        [[nodiscard]] bool initialize();

        void clear() noexcept { m_size = 0; }

        void push(const ExplicitChange& change) {
            if (!m_region.ensureEndAtLeast(static_cast<size_t>(m_size + 1)))
                reportReasoningMemoryExhausted("ExplicitChangeList");
            m_region[static_cast<size_t>(m_size++)] = change;
        }

        // Keeps the first size changes. Requires: size <= getSize().
        void truncate(uint64_t size) noexcept { m_size = size; }

        uint64_t getSize() const noexcept { return m_size; }

        ExplicitChange* begin() noexcept { return m_region.getData(); }

        ExplicitChange* end() noexcept { return m_region.getData() + m_size; }

    private:

        MemoryRegion<ExplicitChange> m_region;
        uint64_t m_size;

    };

    // Compares the explicit facts with the counted assertions and lists the
    // differences by stratum, and within a stratum by tuple index: every
    // tuple of the table, or only the queued ones when nothing else changed
    // the statuses.
    void stratifyExplicitChanges(const FactStratifier& factStratifier, const BitVector& countedAssertions, size_t numberOfStrata, bool onlyQueuedChanges);

    // Whether the tuple changed; if so, its stratum and direction.
    bool classifyExplicitChange(const FactStratifier& factStratifier, const BitVector& countedAssertions, size_t numberOfStrata, TupleIndex tupleIndex, ExplicitChange& change);

    // The changes of the stratum. Requires: stratifyExplicitChanges ran.
    std::pair<const ExplicitChange*, const ExplicitChange*> getExplicitChanges(uint16_t stratum) noexcept;

    template<bool old>
    void updateSemiNaiveEvaluationState(uint16_t stratum, MaterializationMonitor& monitor);

    template<bool old>
    void recomputeAuxiliarySets(MaterializationMonitor& monitor);

    // When a stratum ends because both sides agree right after an advance,
    // the facts of its later stages are the same on both sides: they are
    // logged on both, so that higher strata see them in C.
    void logRemainingStages(uint16_t stratum);

    // Every complete fact that rule matching sees holds exactly when the new
    // side reached it: set for every tuple of the table, or, when the holds
    // bits are as the last run left them, only for the facts whose counts
    // this run changed.
    void updateTuplesStatus(bool onlyChangedFacts);

    void updateTupleStatus(TupleIndex tupleIndex);

    template<bool old>
    void applyNonRecursiveRules(uint16_t stratum, MaterializationMonitor& monitor);

    template<bool old>
    void applyRecursiveRules(uint16_t stratum, MaterializationMonitor& monitor);

    // The pivot nodes of a pattern, as the pattern index gives them; the
    // last lookup of each pattern code is kept, since consecutive pivots
    // mostly share their constants.
    const PivotBodyAtomInfo* findPivots(const PivotBodyAtomInfoPatternIndex& patternIndex, uint64_t patternCode, ResourceID subject, ResourceID predicate, ResourceID object);

    template<SetPredicate P, SetPredicate Q, bool add, SetPredicate F>
    void processPivot(TupleIndex tupleIndex, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor);

    template<SetPredicate P, SetPredicate Q, bool add, SetPredicate F>
    void atomMatched(const BodyAtomInfo& bodyAtomInfo, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor);

    // Matches a join step (JoinArrays.h) as atomMatched matches a triple
    // atom, through the step's join array when it has one in this stage.
    template<SetPredicate P, SetPredicate Q, bool add, SetPredicate F>
    void matchJoinStep(const NonPivotBodyAtomInfo& step, TupleIterator& tupleIterator, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor);

    // The walk of a child's iterator, with the set tests; returns the
    // number of matches visited.
    template<SetPredicate P, SetPredicate Q, bool add, SetPredicate F>
    uint64_t walkTripleAtom(const NonPivotBodyAtomInfo& child, TupleIterator& tupleIterator, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor);

    // Whether a join step is copied in the stage that starts: from its
    // figures of the last stage it was matched in.
    void startJoinGeneration(NonPivotBodyAtomInfo::JoinFigures& figures) const noexcept;

    // A C set is about to change: the join arrays are void.
    void clearJoinArrays() noexcept;

    template<bool add, SetPredicate F>
    void processDerivation(const RuleInfo& ruleInfo, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor);

    // The heads of a pass wait in two short queues, in derivation order.
    // In the first, while their head-cache slots are asked for: a head
    // that the pass has applied already is counted there and goes no
    // further. In the second, while the table is asked ahead for the
    // memory that finding them reads. Applying them in the same order later
    // changes nothing that the pass reads (a fact derived in a pass is in
    // no C set before the next stage), so the table and the counts end
    // exactly as if each head were applied at once.
    // A join step is copied in a stage when the last stage opened it at
    // least MINIMUM_COPIED_OPENS times and visited MINIMUM_COPIED_WALK
    // matches per open on average.
    static constexpr uint64_t MINIMUM_COPIED_OPENS = 16;
    static constexpr uint64_t MINIMUM_COPIED_WALK = 8;
    static constexpr uint64_t JOIN_ARRAYS_MINIMUM_SIZE = 65536;

    static constexpr uint64_t CHECK_QUEUE_SIZE = 16;
    static constexpr uint64_t HEAD_QUEUE_SIZE = 16;
    static constexpr uint64_t HEAD_CONTENTS_DISTANCE = 8;
    static constexpr uint64_t HEAD_RECORD_DISTANCE = 12;

    struct PendingHead {
        ResourceID m_tuple[3];
        // In the head cache: the head's set while it waits in the first
        // queue, its entry index in the second (NO_SLOT: not cached).
        size_t m_slotIndex;
        // In the second queue, once the table was asked for the memory that
        // finding the head reads: the tuple that this memory names, 0 when
        // none.
        TupleIndex m_candidate;
    };

    // Starts a pass of rule application.
    void beginPass() noexcept;

    template<bool add>
    void queueHead(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& headArgumentIndexes, uint16_t stratum);

    // Counts the oldest head of the first queue in the head cache, or moves
    // it to the second queue.
    template<bool add>
    void checkOldestHead(uint16_t stratum);

    // Adds (or removes) one derivation of the oldest head of the second
    // queue and enters the head in the head cache.
    template<bool add>
    void applyOldestHead(uint16_t stratum);

    // Applies every queued head and every derivation the head cache holds
    // back; each pass ends with it.
    template<bool add>
    void applyQueuedHeads(uint16_t stratum);

    // Adds to (or removes from) the record of a head-cache entry the
    // derivations the entry holds back, and records the change.
    template<bool add>
    void releasePending(HeadCache::Entry& entry, uint16_t stratum);

    // Changes a count of the stratum's manager and records the change;
    // returns the record.
    uint64_t addDerivation(uint16_t stratum, TupleIndex tupleIndex, uint64_t stage, uint32_t count = 1);

    uint64_t removeDerivation(uint16_t stratum, TupleIndex tupleIndex, uint64_t stage, uint32_t count = 1);

    std::vector<std::unique_ptr<DerivationManager>>& m_derivationManagers;
    std::vector<std::unique_ptr<RuleIndex>>& m_recursiveRuleIndexes;
    std::vector<std::unique_ptr<RuleIndex>>& m_nonRecursiveRuleIndexes;
    [[maybe_unused]] DataStore& m_dataStore;
    TupleTable& m_tupleTable;
    ThreadContext& m_threadContext;
    SemiNaiveEvaluationState m_oldState;
    SemiNaiveEvaluationState m_newState;
    TupleIndexSet m_ipn;
    NewSideDifference m_inp;
    DifferenceCount m_dpMinusDn;
    DifferenceCount m_dnMinusDp;
    uint64_t m_currentStage;
    // The last lookup of the pattern index per pattern code (a null index:
    // none).
    struct PivotLookup {
        const PivotBodyAtomInfoPatternIndex* m_patternIndex;
        ResourceID m_key[3];
        const PivotBodyAtomInfo* m_first;
    };
    PivotLookup m_pivotLookups[8];
    // The pivot fact and the facts matched along the current path.
    std::vector<ResourceID> m_tupleBuffer;
    const std::vector<uint32_t> m_tupleArgumentIndexes;
    std::vector<TupleIndex> m_matchedTuples;
    // The explicit changes of this run.
    ExplicitChangeList m_explicitChanges;
    PendingHead m_checkedHeads[CHECK_QUEUE_SIZE];
    uint64_t m_checkedBegin;                    // the oldest head of the first queue, counted from 0
    uint64_t m_checkedEnd;                      // one past the newest
    PendingHead m_pendingHeads[HEAD_QUEUE_SIZE];
    uint64_t m_pendingBegin;                    // the oldest head of the second queue, counted from 0
    uint64_t m_pendingEnd;                      // one past the newest
    HeadCache m_headCache;
    JoinArrays m_joinArrays;
    std::vector<ResourceID> m_headBuffer;
    // Rollback: off for a first materialisation, whose undo is emptying.
    bool m_recordChanges;
    // Whether the run's monitor wants the events of matching.
    bool m_reportsMatches;
    CountChangeLog m_countChanges;

};

#endif // ZARVO_REASONING_REASONER_H
