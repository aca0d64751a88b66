#include "reasoning/Reasoner.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "reasoning/BodyAtomInfo.h"
#include "reasoning/MaterializationMonitor.h"
#include "reasoning/RuleIndex.h"
#include "reasoning/Stratification.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/Interruption.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

// Before any use: the templates below instantiate it.
template<>
constexpr bool Reasoner::HAS_FILTER<nullptr> = false;

namespace {

    // What rule matching sees of a stored tuple: complete and not skipped.
    constexpr TupleStatus MATCHED_MASK = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_SKIPPED;

    // An explicit fact counts as asserted when rule matching sees it.
    inline bool isAssertedStatus(TupleStatus status) noexcept {
        return (status & (MATCHED_MASK | TUPLE_STATUS_EXPLICIT)) == (TUPLE_STATUS_COMPLETE | TUPLE_STATUS_EXPLICIT);
    }

}

void Reasoner::NewSideDifference::keep() {
    if (!m_fromLog)
        return;
    // Pushed in log order, as recomputing the windows would have.
    for (uint64_t position = 0; position < m_logEnd; ++position)
        m_set.add(m_newState.getLogEntry(position));
    m_fromLog = false;
}

bool Reasoner::ExplicitChangeList::initialize() {
    m_size = 0;
    m_region.deinitialize();
    return m_region.initialize(static_cast<size_t>(m_region.getMemoryManager().getRegionReservationSize() / sizeof(ExplicitChange)));
}

Reasoner::Reasoner(std::vector<std::unique_ptr<DerivationManager>>& derivationManagers, std::vector<std::unique_ptr<RuleIndex>>& recursiveRuleIndexes, std::vector<std::unique_ptr<RuleIndex>>& nonRecursiveRuleIndexes, DataStore& dataStore, TupleTable& tupleTable, MemoryManager& memoryManager) :
    m_derivationManagers(derivationManagers),
    m_recursiveRuleIndexes(recursiveRuleIndexes),
    m_nonRecursiveRuleIndexes(nonRecursiveRuleIndexes),
    m_dataStore(dataStore),
    m_tupleTable(tupleTable),
    m_threadContext(ThreadContext::getCurrentThreadContext()),
    m_oldState(memoryManager),
    m_newState(memoryManager),
    m_ipn(memoryManager),
    m_inp(memoryManager, m_newState),
    m_dpMinusDn(),
    m_dnMinusDp(),
    m_currentStage(0),
    m_pivotLookups(),
    m_tupleBuffer(3, INVALID_RESOURCE_ID),
    m_tupleArgumentIndexes{ 0, 1, 2 },
    m_matchedTuples(),
    m_explicitChanges(memoryManager),
    m_checkedHeads(),
    m_checkedBegin(0),
    m_checkedEnd(0),
    m_pendingHeads(),
    m_pendingBegin(0),
    m_pendingEnd(0),
    m_headCache(memoryManager),
    m_joinArrays(memoryManager),
    m_headBuffer(3, INVALID_RESOURCE_ID),
    m_recordChanges(true),
    m_reportsMatches(true),
    m_countChanges(memoryManager)
{
}

void Reasoner::initialize() {
    // The fixed message comes first; below it the shortage names what
    // could not be set up, as every shortage does.
    const char* missingPart = nullptr;
    if (!m_oldState.initialize() || !m_newState.initialize())
        missingPart = "SemiNaiveEvaluationState";
    else if (!m_ipn.initialize() || !m_inp.initialize(false))
        missingPart = "TupleIndexSet";
    else if (!m_explicitChanges.initialize())
        missingPart = "ExplicitChangeList";
    else if (!m_countChanges.initialize())
        missingPart = "CountChangeLog";
    if (missingPart != nullptr)
        throw RDF_STORE_EXCEPTION_WITH_CAUSES(std::vector<RDFStoreException>{ MEMORY_SHORTAGE("The ", missingPart, " of the reasoner cannot be set up.") }, FailureKind::RESOURCES, "Error during the materialisation initializaiton.");
    // Without their region the join steps are walked, as they would be anyway.
    (void)m_joinArrays.initialize();
    clearJoinArrays();
}

// ---- Counting with rollback

uint64_t Reasoner::addDerivation(uint16_t stratum, TupleIndex tupleIndex, uint64_t stage, uint32_t count) {
    if (m_recordChanges) {
        m_countChanges.push_back(CountChange{ tupleIndex, stage, count, stratum, true });
        try {
            return m_derivationManagers[stratum]->addDerivation(tupleIndex, stage, count);
        }
        catch (...) {
            // Not done, so nothing to undo; the error passes on.
            m_countChanges.pop_back();
            throw;
        }
    }
    return m_derivationManagers[stratum]->addDerivation(tupleIndex, stage, count);
}

uint64_t Reasoner::removeDerivation(uint16_t stratum, TupleIndex tupleIndex, uint64_t stage, uint32_t count) {
    if (m_recordChanges) {
        m_countChanges.push_back(CountChange{ tupleIndex, stage, count, stratum, false });
        try {
            return m_derivationManagers[stratum]->removeDerivation(tupleIndex, stage, count);
        }
        catch (...) {
            m_countChanges.pop_back();
            throw;
        }
    }
    return m_derivationManagers[stratum]->removeDerivation(tupleIndex, stage, count);
}

template<bool add>
void Reasoner::releasePending(HeadCache::Entry& entry, uint16_t stratum) {
    const uint32_t count = entry.m_pending;
    // Cleared first: derivations that cannot be released are not released
    // again.
    entry.m_pending = 0;
    if (entry.m_record == HeadCache::RECORD_NOT_KEPT) {
        // A record index beyond 32 bits: the record is found by the head.
        for (size_t position = 0; position < 3; ++position)
            m_headBuffer[position] = entry.m_tuple[position];
        const TupleIndex tupleIndex = m_tupleTable.getTupleIndex(m_threadContext, m_headBuffer, m_tupleArgumentIndexes);
        if constexpr (add)
            (void)addDerivation(stratum, tupleIndex, m_currentStage, count);
        else
            (void)removeDerivation(stratum, tupleIndex, m_currentStage, count);
        return;
    }
    DerivationManager& derivationManager = *m_derivationManagers[stratum];
    if (m_recordChanges)
        m_countChanges.push_back(CountChange{ derivationManager.getTupleIndex(entry.m_record), m_currentStage, count, stratum, add });
    try {
        if constexpr (add)
            derivationManager.addToRecord(entry.m_record, count);
        else
            derivationManager.removeFromRecord(entry.m_record, count);
    }
    catch (...) {
        if (m_recordChanges)
            m_countChanges.pop_back();
        throw;
    }
}

bool Reasoner::rollback(BitVector& countedAssertions) noexcept {
    if (m_recordChanges) {
        try {
            while (!m_countChanges.empty()) {
                const CountChange& change = m_countChanges.back();
                if (change.m_added)
                    (void)m_derivationManagers[change.m_stratum]->removeDerivation(change.m_tupleIndex, change.m_stage, change.m_count);
                else
                    (void)m_derivationManagers[change.m_stratum]->addDerivation(change.m_tupleIndex, change.m_stage, change.m_count);
                m_countChanges.pop_back();
            }
            return true;
        }
        catch (...) {
            // An undo that cannot grow a region: the counts are beyond
            // repair, and the next run recomputes them from the explicit
            // facts; the caller reports the run's own error.
        }
    }
    bool emptied = true;
    for (std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
        emptied = derivationManager->initialize() && emptied;
    countedAssertions.reset();
    m_countChanges.clear();
    return !m_recordChanges && emptied;
}

// ---- The run

bool Reasoner::classifyExplicitChange(const FactStratifier& factStratifier, const BitVector& countedAssertions, size_t numberOfStrata, TupleIndex tupleIndex, ExplicitChange& change) {
    const bool asserted = isAssertedStatus(m_tupleTable.getTupleStatus(tupleIndex));
    if (asserted == countedAssertions.contains(tupleIndex))
        return false;
    (void)m_tupleTable.getStatusAndTuple(tupleIndex, m_tupleBuffer);
    uint16_t stratum = factStratifier.getStratum(m_tupleBuffer[0], m_tupleBuffer[1], m_tupleBuffer[2]);
    if (stratum >= numberOfStrata)
        stratum = static_cast<uint16_t>(numberOfStrata - 1);
    change = ExplicitChange{ tupleIndex, stratum, asserted };
    return true;
}

void Reasoner::stratifyExplicitChanges(const FactStratifier& factStratifier, const BitVector& countedAssertions, size_t numberOfStrata, bool onlyQueuedChanges) {
    m_explicitChanges.clear();
    const TupleIndex firstFreeTupleIndex = m_tupleTable.getFirstFreeTupleIndex();
    ExplicitChange change;
    if (onlyQueuedChanges) {
        // Only the queued tuples can differ; in index order, as the scan
        // below would meet them, and each once.
        for (const TupleIndexQueue* queue : { &m_tupleTable.getTupleIndexesScheduledForAddition(), &m_tupleTable.getTupleIndexesScheduledForDeletion() }) {
            const uint64_t nextSlotToFill = queue->getNextSlotToFill();
            for (uint64_t slot = queue->getNextElementToTake(); slot < nextSlotToFill; ++slot) {
                const TupleIndex tupleIndex = queue->getValue(slot);
                if (tupleIndex != 0 && tupleIndex < firstFreeTupleIndex)
                    m_explicitChanges.push(ExplicitChange{ tupleIndex, 0, false });
            }
        }
        const auto byTupleIndex = [](const ExplicitChange& first, const ExplicitChange& second) { return first.m_tupleIndex < second.m_tupleIndex; };
        const auto sameTupleIndex = [](const ExplicitChange& first, const ExplicitChange& second) { return first.m_tupleIndex == second.m_tupleIndex; };
        std::sort(m_explicitChanges.begin(), m_explicitChanges.end(), byTupleIndex);
        ExplicitChange* const queuedEnd = std::unique(m_explicitChanges.begin(), m_explicitChanges.end(), sameTupleIndex);
        // The changed ones are kept in place.
        ExplicitChange* kept = m_explicitChanges.begin();
        for (ExplicitChange* queued = m_explicitChanges.begin(); queued != queuedEnd; ++queued)
            if (classifyExplicitChange(factStratifier, countedAssertions, numberOfStrata, queued->m_tupleIndex, change))
                *kept++ = change;
        m_explicitChanges.truncate(static_cast<uint64_t>(kept - m_explicitChanges.begin()));
    }
    else {
        // Counted assertions of facts that the table no longer hands out
        // cannot exist; the bound keeps the walk within the table.
        for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
            if (classifyExplicitChange(factStratifier, countedAssertions, numberOfStrata, tupleIndex, change))
                m_explicitChanges.push(change);
    }
    // In index order already; by stratum first where there are several.
    if (numberOfStrata > 1)
        std::sort(m_explicitChanges.begin(), m_explicitChanges.end(), [](const ExplicitChange& first, const ExplicitChange& second) {
            return first.m_stratum < second.m_stratum || (first.m_stratum == second.m_stratum && first.m_tupleIndex < second.m_tupleIndex);
        });
}

std::pair<const Reasoner::ExplicitChange*, const Reasoner::ExplicitChange*> Reasoner::getExplicitChanges(uint16_t stratum) noexcept {
    const auto byStratum = [](const ExplicitChange& change, uint16_t value) { return change.m_stratum < value; };
    const ExplicitChange* const first = std::lower_bound(m_explicitChanges.begin(), m_explicitChanges.end(), stratum, byStratum);
    const ExplicitChange* last = first;
    while (last != m_explicitChanges.end() && last->m_stratum == stratum)
        ++last;
    return { first, last };
}

void Reasoner::materialize(const FactStratifier& factStratifier, MaterializationMonitor& monitor, BitVector& countedAssertions) {
    const size_t numberOfStrata = m_derivationManagers.size();
    bool fresh = true;
    for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
        fresh = fresh && derivationManager->isEmpty();
    // A first materialisation undoes by emptying the managers: its changes
    // need no record.
    m_recordChanges = !fresh;
    m_countChanges.clear();
    // Heads left queued by a run that failed were never applied.
    m_checkedBegin = m_checkedEnd = 0;
    m_pendingBegin = m_pendingEnd = 0;
    if (fresh)
        countedAssertions.reset();
    if (!m_inp.initialize(fresh))
        reportReasoningMemoryExhausted("SemiNaiveEvaluationState");
    // Where nothing but scheduling changed the statuses since the counts
    // were last brought up to date, the queues name every explicit change,
    // and the holds bits change only where the two sides differ: the run
    // then looks at those tuples alone, not at the whole table.
    const bool onlyQueuedChanges = !fresh && !m_tupleTable.hasUnqueuedStatusChanges();
    // The rules do not change while the run lasts, but a lookup of an
    // earlier run may name nodes since freed.
    for (PivotLookup& lookup : m_pivotLookups)
        lookup.m_patternIndex = nullptr;
    // The empty monitor itself ignores every event: its calls per match are
    // left out (a monitor derived from it may want them).
    m_reportsMatches = typeid(monitor) != typeid(EmptyMaterializationMonitor);
    monitor.materializationStarted();
    // The counted assertions change once the counts are final, where
    // nothing may fail: they cover every tuple that can change from here on.
    countedAssertions.ensureLength(m_tupleTable.getFirstFreeTupleIndex());
    stratifyExplicitChanges(factStratifier, countedAssertions, numberOfStrata, onlyQueuedChanges);
    for (size_t stratumIndex = 0; stratumIndex < numberOfStrata; ++stratumIndex) {
        const uint16_t stratum = static_cast<uint16_t>(stratumIndex);
        monitor.stratumStarted(stratum);
        m_currentStage = 0;
        monitor.stageStarted(0);
        updateSemiNaiveEvaluationState<true>(stratum, monitor);
        const std::pair<const ExplicitChange*, const ExplicitChange*> explicitChanges = getExplicitChanges(stratum);
        for (const ExplicitChange* change = explicitChanges.first; change != explicitChanges.second; ++change)
            if (!change->m_added)
                (void)removeDerivation(stratum, change->m_tupleIndex, 0);
        applyNonRecursiveRules<true>(stratum, monitor);
        for (const ExplicitChange* change = explicitChanges.first; change != explicitChanges.second; ++change)
            if (change->m_added)
                (void)addDerivation(stratum, change->m_tupleIndex, 0);
        applyNonRecursiveRules<false>(stratum, monitor);
        for (;;) {
            updateSemiNaiveEvaluationState<false>(stratum, monitor);
            monitor.stageFinished();
            if (!m_oldState.hasUnprocessedTuples() && !m_newState.hasUnprocessedTuples())
                break;
            ++m_currentStage;
            monitor.stageStarted(m_currentStage);
            monitor.advanceStageStarted(true);
            m_oldState.advanceStage();
            monitor.advanceStageFinished(true);
            monitor.advanceStageStarted(false);
            m_newState.advanceStage();
            clearJoinArrays();
            monitor.advanceStageFinished(false);
            recomputeAuxiliarySets<true>(monitor);
            recomputeAuxiliarySets<false>(monitor);
            if (m_ipn.isEmpty() && m_inp.isEmpty() && m_dpMinusDn.empty() && m_dnMinusDp.empty()) {
                logRemainingStages(stratum);
                break;
            }
            updateSemiNaiveEvaluationState<true>(stratum, monitor);
            applyRecursiveRules<true>(stratum, monitor);
            applyRecursiveRules<false>(stratum, monitor);
        }
    }
    // From here on nothing fails: the counts are final.
    updateTuplesStatus(onlyQueuedChanges);
    // Within the length ensured before the changes were listed.
    for (const ExplicitChange& change : m_explicitChanges) {
        if (change.m_added)
            countedAssertions.set(change.m_tupleIndex);
        else
            countedAssertions.clear(change.m_tupleIndex);
    }
    // Every scheduled change is now reflected in the counts; a queue whose
    // fresh reservation fails reports exhausted memory at its next push.
    (void)m_tupleTable.getTupleIndexesScheduledForDeletion().empty();
    (void)m_tupleTable.getTupleIndexesScheduledForAddition().empty();
    m_tupleTable.clearUnqueuedStatusChanges();
    m_countChanges.clear();
    monitor.materializationFinished();
}

template<bool old>
void Reasoner::updateSemiNaiveEvaluationState(uint16_t stratum, MaterializationMonitor& monitor) {
    monitor.evaluationStateUpdateStarted(old);
    SemiNaiveEvaluationState& state = old ? m_oldState : m_newState;
    DerivationManager& derivationManager = *m_derivationManagers[stratum];
    if (m_currentStage < derivationManager.getStageHeadsEnd()) {
        DerivationIterator<DERIVATIONS_PER_STAGE> iterator(derivationManager, m_currentStage);
        while (iterator.next())
            state.append(iterator.getCurrentDerivation().m_tupleIndex);
    }
    monitor.evaluationStateUpdateFinished(old);
}

void Reasoner::logRemainingStages(uint16_t stratum) {
    DerivationManager& derivationManager = *m_derivationManagers[stratum];
    const uint64_t stageHeadsEnd = derivationManager.getStageHeadsEnd();
    for (uint64_t stage = m_currentStage; stage < stageHeadsEnd; ++stage) {
        DerivationIterator<DERIVATIONS_PER_STAGE> iterator(derivationManager, stage);
        while (iterator.next()) {
            const TupleIndex tupleIndex = iterator.getCurrentDerivation().m_tupleIndex;
            m_oldState.append(tupleIndex);
            m_newState.append(tupleIndex);
        }
    }
    // Into C on both sides alike, so Ipn and Inp stay as they are.
    m_inp.keep();
    m_oldState.advanceStage();
    m_newState.advanceStage();
    clearJoinArrays();
}

template<bool old>
void Reasoner::recomputeAuxiliarySets(MaterializationMonitor& monitor) {
    monitor.recomputeAuxiliarySetsStarted(old);
    SemiNaiveEvaluationState& ownState = old ? m_oldState : m_newState;
    SemiNaiveEvaluationState& otherState = old ? m_newState : m_oldState;
    DifferenceCount& difference = old ? m_dpMinusDn : m_dnMinusDp;
    difference.clear();
    const uint64_t windowStart = ownState.getWindowStart();
    const uint64_t windowEnd = ownState.getWindowEnd();
    // The old side reaching something ends reading Inp from the log.
    if (old && windowStart != windowEnd)
        m_inp.keep();
    for (uint64_t position = windowStart; position < windowEnd; ++position) {
        const TupleIndex tupleIndex = ownState.getLogEntry(position);
        if constexpr (old) {
            m_inp.remove(tupleIndex);
            if (!otherState.isInC(tupleIndex))
                m_ipn.add(tupleIndex);
        }
        else {
            m_ipn.remove(tupleIndex);
            // Read from the log, Inp gains the whole window at once.
            if (!m_inp.isFromLog() && !otherState.isInC(tupleIndex))
                m_inp.add(tupleIndex);
        }
        if (!otherState.isInD(tupleIndex))
            difference.add();
    }
    if constexpr (!old)
        m_inp.windowRecomputed();
    monitor.recomputeAuxiliarySetsFinished(old);
}

void Reasoner::updateTupleStatus(TupleIndex tupleIndex) {
    const TupleStatus status = m_tupleTable.getTupleStatus(tupleIndex);
    // Skipped facts are outside reasoning and keep their bits.
    if ((status & MATCHED_MASK) != TUPLE_STATUS_COMPLETE)
        return;
    const bool holds = m_newState.isLogged(tupleIndex);
    if (holds != ((status & TUPLE_STATUS_HOLDS) != 0)) {
        if (holds)
            (void)m_tupleTable.addTupleStatus(tupleIndex, TUPLE_STATUS_HOLDS);
        else
            (void)m_tupleTable.deleteTupleStatus(tupleIndex, TUPLE_STATUS_HOLDS);
    }
}

void Reasoner::updateTuplesStatus(bool onlyChangedFacts) {
    if (onlyChangedFacts) {
        // The holds bits stand for the old side's facts, and a fact joins or
        // leaves the new side only through a change of its counts, all of
        // which this run recorded (it records them whenever the managers
        // hold a previous materialisation).
        for (const CountChange& change : m_countChanges)
            updateTupleStatus(change.m_tupleIndex);
        return;
    }
    const TupleIndex firstFreeTupleIndex = m_tupleTable.getFirstFreeTupleIndex();
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex)
        updateTupleStatus(tupleIndex);
}

// ---- Rule application

template<bool old>
void Reasoner::applyNonRecursiveRules(uint16_t stratum, MaterializationMonitor& monitor) {
    RuleIndex& ruleIndex = *m_nonRecursiveRuleIndexes[stratum];
    beginPass();
    if (old) {
        monitor.removingNonRecursiveRuleDerivationsStarted(m_oldState.getWindowSize(), m_ipn.getMemberCount(), m_newState.getWindowSize(), m_dpMinusDn.size());
        if (ruleIndex.hasRules())
            m_ipn.forEach([&](TupleIndex tupleIndex) { processPivot<&isCp, &isCpMinusCn, false, nullptr>(tupleIndex, ruleIndex, stratum, monitor); });
        applyQueuedHeads<false>(stratum);
        monitor.removingNonRecursiveRuleDerivationsFinished();
    }
    else {
        monitor.addingNonRecursiveRuleDerivationsStarted(m_newState.getWindowSize(), m_inp.getMemberCount(), m_oldState.getWindowSize(), m_dnMinusDp.size());
        if (ruleIndex.hasRules())
            m_inp.forEach([&](TupleIndex tupleIndex) { processPivot<&isCn, &isCnMinusCp, true, nullptr>(tupleIndex, ruleIndex, stratum, monitor); });
        applyQueuedHeads<true>(stratum);
        monitor.addingNonRecursiveRuleDerivationsFinished();
    }
}

template<bool old>
void Reasoner::applyRecursiveRules(uint16_t stratum, MaterializationMonitor& monitor) {
    RuleIndex& ruleIndex = *m_recursiveRuleIndexes[stratum];
    SemiNaiveEvaluationState& ownState = old ? m_oldState : m_newState;
    SemiNaiveEvaluationState& otherState = old ? m_newState : m_oldState;
    beginPass();
    if (old)
        monitor.removingRecursiveRuleDerivationsStarted(m_oldState.getWindowSize(), m_ipn.getMemberCount(), m_newState.getWindowSize(), m_dpMinusDn.size());
    else
        monitor.addingRecursiveRuleDerivationsStarted(m_newState.getWindowSize(), m_inp.getMemberCount(), m_oldState.getWindowSize(), m_dnMinusDp.size());
    if (ruleIndex.hasRules()) {
        const uint64_t windowStart = ownState.getWindowStart();
        const uint64_t windowEnd = ownState.getWindowEnd();
        // Pass 1: derivations over facts both sides hold, none of them new
        // on the other side.
        for (uint64_t position = windowStart; position < windowEnd; ++position) {
            const TupleIndex tupleIndex = ownState.getLogEntry(position);
            if (otherState.isInC(tupleIndex) && !otherState.isInD(tupleIndex)) {
                if (old)
                    processPivot<&isCpAndCnMinusDn, &isDpMinusDn, false, nullptr>(tupleIndex, ruleIndex, stratum, monitor);
                else
                    processPivot<&isCnAndCpMinusDp, &isDnMinusDp, true, nullptr>(tupleIndex, ruleIndex, stratum, monitor);
            }
        }
        // Passes 2 and 3 enumerate the same derivations, those using a fact
        // that one side holds and the other does not, from whichever of the
        // window and the set is smaller.
        if ((old ? m_ipn.getMemberCount() : m_inp.getMemberCount()) < ownState.getWindowSize()) {
            if (old)
                m_ipn.forEach([&](TupleIndex tupleIndex) { processPivot<&isCp, &isCpMinusCn, false, &isDp>(tupleIndex, ruleIndex, stratum, monitor); });
            else
                m_inp.forEach([&](TupleIndex tupleIndex) { processPivot<&isCn, &isCnMinusCp, true, &isDn>(tupleIndex, ruleIndex, stratum, monitor); });
        }
        else {
            for (uint64_t position = windowStart; position < windowEnd; ++position) {
                const TupleIndex tupleIndex = ownState.getLogEntry(position);
                if (old)
                    processPivot<&isCp, &isDp, false, &isCpMinusCn>(tupleIndex, ruleIndex, stratum, monitor);
                else
                    processPivot<&isCn, &isDn, true, &isCnMinusCp>(tupleIndex, ruleIndex, stratum, monitor);
            }
        }
        applyQueuedHeads<!old>(stratum);
    }
    if (old)
        monitor.removingRecursiveRuleDerivationsFinished();
    else
        monitor.addingRecursiveRuleDerivationsFinished();
}

template<Reasoner::SetPredicate P, Reasoner::SetPredicate Q, bool add, Reasoner::SetPredicate F>
void Reasoner::processPivot(TupleIndex tupleIndex, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor) {
    // Ctrl-C stops the run here as a failure does: rollback undoes it.
    checkInterruption();
    m_matchedTuples.push_back(tupleIndex);
    (void)m_tupleTable.getStatusAndTuple(tupleIndex, m_tupleBuffer);
    if (m_reportsMatches)
        monitor.currentTupleExtracted(m_tupleBuffer, m_tupleArgumentIndexes);
    const PivotBodyAtomInfoPatternIndex& patternIndex = ruleIndex.getPivotPatternIndex();
    std::vector<ResourceID>& argumentsBuffer = ruleIndex.getArgumentsBuffer();
    const ResourceID subject = m_tupleBuffer[0];
    const ResourceID predicate = m_tupleBuffer[1];
    const ResourceID object = m_tupleBuffer[2];
    const bool mayMatch = patternIndex.mayMatchPredicate(predicate);
    for (uint64_t patternCode = 0; mayMatch && patternCode < 8; ++patternCode) {
        if (patternIndex.getPatternCount(patternCode) == 0)
            continue;
        for (const PivotBodyAtomInfo* node = findPivots(patternIndex, patternCode, (patternCode & 4) != 0 ? subject : 0, (patternCode & 2) != 0 ? predicate : 0, (patternCode & 1) != 0 ? object : 0); node != nullptr; node = node->getNext())
            if (node->matches(m_tupleBuffer)) {
                node->copyToBuffer(m_tupleBuffer, argumentsBuffer);
                atomMatched<P, Q, add, F>(*node, ruleIndex, stratum, monitor);
            }
    }
    m_matchedTuples.pop_back();
    if (m_reportsMatches)
        monitor.currentTupleProcessed();
}

template<Reasoner::SetPredicate P, Reasoner::SetPredicate Q, bool add, Reasoner::SetPredicate F>
void Reasoner::atomMatched(const BodyAtomInfo& bodyAtomInfo, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor) {
    if (m_reportsMatches)
        monitor.bodyAtomMatchedStarted(bodyAtomInfo);
    for (const RuleInfo* ruleInfo : bodyAtomInfo.getRules()) {
        if (m_reportsMatches)
            monitor.ruleMatchedStarted(*ruleInfo, ruleIndex.getArgumentsBuffer(), ruleInfo->getHeadArgumentIndexes());
        processDerivation<add, F>(*ruleInfo, ruleIndex, stratum, monitor);
        if (m_reportsMatches)
            monitor.ruleMatchedFinished();
    }
    for (const NonPivotBodyAtomInfo* child = bodyAtomInfo.getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        TupleIterator* const tupleIterator = child->getTupleIterator();
        if (tupleIterator == nullptr)
            continue;
        if (m_reportsMatches)
            monitor.bodyAtomMatchingStarted(*child);
        if (child->isJoinStep())
            matchJoinStep<P, Q, add, F>(*child, *tupleIterator, ruleIndex, stratum, monitor);
        else if (child->isTripleAtom())
            (void)walkTripleAtom<P, Q, add, F>(*child, *tupleIterator, ruleIndex, stratum, monitor);
        else {
            // A BIND or FILTER match stands for no fact: no set test, and
            // nothing on the matched-tuple stack.
            for (size_t multiplicity = tupleIterator->open(m_threadContext); multiplicity != 0; multiplicity = tupleIterator->advance())
                atomMatched<P, Q, add, F>(*child, ruleIndex, stratum, monitor);
        }
        if (m_reportsMatches)
            monitor.bodyAtomMatchingFinished();
    }
    if (m_reportsMatches)
        monitor.bodyAtomMatchedFinish();
}

template<Reasoner::SetPredicate P, Reasoner::SetPredicate Q, bool add, Reasoner::SetPredicate F>
uint64_t Reasoner::walkTripleAtom(const NonPivotBodyAtomInfo& child, TupleIterator& tupleIterator, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor) {
    const bool beforePivot = child.isBeforePivot();
    uint64_t steps = 0;
    for (size_t multiplicity = tupleIterator.open(m_threadContext); multiplicity != 0; multiplicity = tupleIterator.advance()) {
        const TupleIndex matchedTupleIndex = tupleIterator.getCurrentTupleIndex();
        ++steps;
        if (P(*this, matchedTupleIndex) && !(beforePivot && Q(*this, matchedTupleIndex))) {
            m_matchedTuples.push_back(matchedTupleIndex);
            atomMatched<P, Q, add, F>(child, ruleIndex, stratum, monitor);
            m_matchedTuples.pop_back();
        }
    }
    return steps;
}

template<Reasoner::SetPredicate P, Reasoner::SetPredicate Q, bool add, Reasoner::SetPredicate F>
void Reasoner::matchJoinStep(const NonPivotBodyAtomInfo& step, TupleIterator& tupleIterator, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor) {
    NonPivotBodyAtomInfo::JoinFigures& figures = step.getJoinFigures();
    if (figures.m_generation != m_joinArrays.getGeneration())
        startJoinGeneration(figures);
    ++figures.m_opens;
    if (figures.m_copying) {
        std::vector<ResourceID>& argumentsBuffer = ruleIndex.getArgumentsBuffer();
        JoinArrays::Key* const entry = m_joinArrays.findOrEnter(&step, argumentsBuffer[step.getJoinKeyIndex()]);
        if (entry != nullptr && entry->m_state == JoinArrays::KEY_SEEN) {
            // The key recurs: its matches that may pass the tests, copied
            // from one walk.
            const uint32_t valueIndex = step.getJoinValueIndex();
            m_joinArrays.beginArray();
            bool copied = true;
            for (size_t multiplicity = tupleIterator.open(m_threadContext); multiplicity != 0 && copied; multiplicity = tupleIterator.advance()) {
                const TupleIndex matchedTupleIndex = tupleIterator.getCurrentTupleIndex();
                ++figures.m_steps;
                if (m_oldState.isInC(matchedTupleIndex) || m_newState.isInC(matchedTupleIndex))
                    copied = m_joinArrays.append(matchedTupleIndex, argumentsBuffer[valueIndex]);
            }
            if (copied)
                m_joinArrays.endArray(*entry);
            else
                entry->m_state = JoinArrays::KEY_WALKED;
        }
        else if (entry != nullptr && entry->m_state == JoinArrays::KEY_COPIED)
            ++figures.m_arrayOpens;
        if (entry != nullptr && entry->m_state == JoinArrays::KEY_COPIED) {
            // Read before matching, which may enter other keys.
            const JoinArrays::Match* match = m_joinArrays.getMatches(*entry);
            const JoinArrays::Match* const end = match + entry->m_count;
            figures.m_steps += entry->m_count;
            const uint32_t valueIndex = step.getJoinValueIndex();
            const bool beforePivot = step.isBeforePivot();
            for (; match != end; ++match) {
                const TupleIndex matchedTupleIndex = match->m_tupleIndex;
                if (P(*this, matchedTupleIndex) && !(beforePivot && Q(*this, matchedTupleIndex))) {
                    argumentsBuffer[valueIndex] = match->m_value;
                    m_matchedTuples.push_back(matchedTupleIndex);
                    atomMatched<P, Q, add, F>(step, ruleIndex, stratum, monitor);
                    m_matchedTuples.pop_back();
                }
            }
            return;
        }
        if (entry != nullptr && entry->m_state == JoinArrays::KEY_NEW)
            entry->m_state = JoinArrays::KEY_SEEN;
    }
    figures.m_steps += walkTripleAtom<P, Q, add, F>(step, tupleIterator, ruleIndex, stratum, monitor);
}

void Reasoner::startJoinGeneration(NonPivotBodyAtomInfo::JoinFigures& figures) const noexcept {
    // Copying pays off where walks are long and keys recur; a short walk
    // costs no more than the probe for its array would. A stage whose
    // copied keys rarely recurred is followed by one that only walks, which
    // measures the walks afresh.
    const bool enoughOpens = figures.m_opens >= MINIMUM_COPIED_OPENS;
    if (figures.m_copying && enoughOpens && 4 * figures.m_arrayOpens < figures.m_opens)
        figures.m_copying = false;
    else if (!figures.m_copying || enoughOpens)
        figures.m_copying = enoughOpens && figures.m_steps >= MINIMUM_COPIED_WALK * figures.m_opens;
    figures.m_generation = m_joinArrays.getGeneration();
    figures.m_opens = 0;
    figures.m_steps = 0;
    figures.m_arrayOpens = 0;
}

void Reasoner::clearJoinArrays() noexcept {
    m_joinArrays.clear();
    // At most two matches per fact of the table: one for each direction of
    // a recursive join.
    m_joinArrays.setMaximumSize(2 * m_tupleTable.getFirstFreeTupleIndex() + JOIN_ARRAYS_MINIMUM_SIZE);
}

template<bool add, Reasoner::SetPredicate F>
void Reasoner::processDerivation(const RuleInfo& ruleInfo, RuleIndex& ruleIndex, uint16_t stratum, MaterializationMonitor& monitor) {
    // Also between the derivations of one pivot, which may be very many.
    checkInterruption();
    if constexpr (HAS_FILTER<F>) {
        bool passes = false;
        for (const TupleIndex tupleIndex : m_matchedTuples)
            if (F(*this, tupleIndex)) {
                passes = true;
                break;
            }
        if (!passes) {
            if (m_reportsMatches)
                monitor.ruleMatchSkipped();
            return;
        }
    }
    const std::vector<ResourceID>& argumentsBuffer = ruleIndex.getArgumentsBuffer();
    // A BIND can bind the undefined value; a head holding it is no fact, on
    // either side alike.
    for (const uint32_t headArgumentIndex : ruleInfo.getHeadArgumentIndexes())
        if (argumentsBuffer[headArgumentIndex] == INVALID_RESOURCE_ID)
            return;
    queueHead<add>(argumentsBuffer, ruleInfo.getHeadArgumentIndexes(), stratum);
}

const PivotBodyAtomInfo* Reasoner::findPivots(const PivotBodyAtomInfoPatternIndex& patternIndex, uint64_t patternCode, ResourceID subject, ResourceID predicate, ResourceID object) {
    PivotLookup& lookup = m_pivotLookups[patternCode];
    if (lookup.m_patternIndex != &patternIndex || lookup.m_key[0] != subject || lookup.m_key[1] != predicate || lookup.m_key[2] != object) {
        lookup.m_first = patternIndex.getFirst(subject, predicate, object);
        lookup.m_patternIndex = &patternIndex;
        lookup.m_key[0] = subject;
        lookup.m_key[1] = predicate;
        lookup.m_key[2] = object;
    }
    return lookup.m_first;
}

void Reasoner::beginPass() noexcept {
    m_headCache.beginPass(m_tupleTable.getFirstFreeTupleIndex(), !m_recordChanges);
}

template<bool add>
void Reasoner::queueHead(const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& headArgumentIndexes, uint16_t stratum) {
    if (m_checkedEnd - m_checkedBegin == CHECK_QUEUE_SIZE)
        checkOldestHead<add>(stratum);
    PendingHead& head = m_checkedHeads[m_checkedEnd % CHECK_QUEUE_SIZE];
    for (size_t position = 0; position < 3; ++position)
        head.m_tuple[position] = argumentsBuffer[headArgumentIndexes[position]];
    head.m_slotIndex = m_headCache.getSetIndex(head.m_tuple);
    m_headCache.prefetch(head.m_slotIndex);
    ++m_checkedEnd;
}

template<bool add>
void Reasoner::checkOldestHead(uint16_t stratum) {
    PendingHead& checkedHead = m_checkedHeads[m_checkedBegin % CHECK_QUEUE_SIZE];
    ++m_checkedBegin;
    if (checkedHead.m_slotIndex != HeadCache::NO_SLOT) {
        HeadCache::Entry* const entry = m_headCache.find(checkedHead.m_slotIndex, checkedHead.m_tuple);
        if (entry != nullptr) {
            if (entry->m_pending < HeadCache::MAXIMUM_PENDING) {
                m_headCache.addPending(*entry);
                return;
            }
            checkedHead.m_slotIndex = HeadCache::NO_SLOT;
        }
        else {
            HeadCache::Entry* const victim = m_headCache.getVictim(checkedHead.m_slotIndex);
            if (victim == nullptr)
                checkedHead.m_slotIndex = HeadCache::NO_SLOT;
            else {
                if (victim->m_tuple[0] != 0 && victim->m_pending != 0)
                    releasePending<add>(*victim, stratum);
                m_headCache.enter(*victim, checkedHead.m_tuple);
                checkedHead.m_slotIndex = m_headCache.getEntryIndex(*victim);
            }
        }
    }
    if (m_pendingEnd - m_pendingBegin == HEAD_QUEUE_SIZE)
        applyOldestHead<add>(stratum);
    PendingHead& head = m_pendingHeads[m_pendingEnd % HEAD_QUEUE_SIZE];
    head = checkedHead;
    head.m_candidate = 0;
    m_tupleTable.prefetchTuple(head.m_tuple, false);
    ++m_pendingEnd;
    // The bucket asked for HEAD_CONTENTS_DISTANCE heads ago has had time to
    // arrive: ask for the record it names, and for where the derivation
    // manager remembers that tuple's last record; once that has arrived,
    // for the derivation record itself.
    if (m_pendingEnd - m_pendingBegin > HEAD_CONTENTS_DISTANCE) {
        PendingHead& contentsHead = m_pendingHeads[(m_pendingEnd - 1 - HEAD_CONTENTS_DISTANCE) % HEAD_QUEUE_SIZE];
        contentsHead.m_candidate = m_tupleTable.prefetchTuple(contentsHead.m_tuple, true);
        if (contentsHead.m_candidate != 0)
            m_derivationManagers[stratum]->prefetchLastRecord(contentsHead.m_candidate);
        if (m_pendingEnd - m_pendingBegin > HEAD_RECORD_DISTANCE) {
            const PendingHead& recordHead = m_pendingHeads[(m_pendingEnd - 1 - HEAD_RECORD_DISTANCE) % HEAD_QUEUE_SIZE];
            if (recordHead.m_candidate != 0)
                m_derivationManagers[stratum]->prefetchRecord(recordHead.m_candidate);
        }
    }
}

template<bool add>
void Reasoner::applyOldestHead(uint16_t stratum) {
    const PendingHead& head = m_pendingHeads[m_pendingBegin % HEAD_QUEUE_SIZE];
    m_headBuffer[0] = head.m_tuple[0];
    m_headBuffer[1] = head.m_tuple[1];
    m_headBuffer[2] = head.m_tuple[2];
    // Taken off first: a head whose application throws is not applied
    // again.
    ++m_pendingBegin;
    uint64_t derivationIndex;
    if constexpr (add) {
        const std::pair<bool, TupleIndex> result = m_tupleTable.addTuple(m_threadContext, m_headBuffer, m_tupleArgumentIndexes, 0, TUPLE_STATUS_COMPLETE);
        derivationIndex = addDerivation(stratum, result.second, m_currentStage);
        // On a fresh run a count above one means the pass applied the head
        // before; on a later one the count may be the earlier runs'.
        if (!m_recordChanges && m_derivationManagers[stratum]->getCount(derivationIndex) > 1)
            m_headCache.noteRepeatedApplication();
    }
    else
        derivationIndex = removeDerivation(stratum, m_tupleTable.getTupleIndex(m_threadContext, m_headBuffer, m_tupleArgumentIndexes), m_currentStage);
    // The derivations held back for the head since it was entered are
    // released with the pass's others (a removal that killed the record
    // then fails as the next removal would have).
    if (head.m_slotIndex != HeadCache::NO_SLOT)
        m_headCache.setRecord(head.m_slotIndex, derivationIndex);
}

template<bool add>
void Reasoner::applyQueuedHeads(uint16_t stratum) {
    while (m_checkedBegin != m_checkedEnd)
        checkOldestHead<add>(stratum);
    while (m_pendingBegin != m_pendingEnd)
        applyOldestHead<add>(stratum);
    m_headCache.endPass([&](HeadCache::Entry& entry) { releasePending<add>(entry, stratum); });
}
