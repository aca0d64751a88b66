#include "reasoning/DatalogEngine.h"

#include <algorithm>
#include <new>
#include <string>

#include "dictionary/Dictionary.h"
#include "formats/DatalogFormatHandler.h"
#include "reasoning/MaterializationMonitor.h"
#include "reasoning/Reasoner.h"
#include "reasoning/StoredRules.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/FailureGuard.h"
#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

    SmartPointer<const _Rule> cloneRule(const SmartPointer<const _Rule>& rule, const SmartPointer<_LogicFactory>& logicFactory) {
        return static_pointer_cast<const _Rule>(rule->doClone(logicFactory));
    }

    [[noreturn]] void reportInvalidSection() {
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RDFStore. Error during load of DatalogEngine");
    }

    // Room in an index's argument buffer for every term of its rules, so
    // that the buffer never moves under the iterators built over it.
    size_t countTermOccurrences(const std::vector<SmartPointer<const _Rule>>& rules) {
        size_t count = 16;
        for (const SmartPointer<const _Rule>& rule : rules) {
            count += rule->getHead()->getNumberOfArguments();
            for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule->getBody())
                count += bodyFormula->getNumberOfArguments();
        }
        return count;
    }

}

DatalogEngine::DatalogEngine(DataStore& dataStore) :
    m_dataStore(dataStore),
    m_needsCompilation(true),
    m_stratify(true),
    m_logicFactory(new _LogicFactory()),
    m_rules(),
    m_ruleSet(),
    m_factStratifier(dataStore.getDataMemoryManager()),
    m_nextRuleID(0),
    m_recursiveRuleIndexes(),
    m_nonRecursiveRuleIndexes(),
    m_derivationManagers(),
    m_countedAssertions(&dataStore.getDataMemoryManager())
{
}

DatalogEngine::~DatalogEngine() {
    // Compiled state first, then the rules, before the factory that made them.
    m_derivationManagers.clear();
    m_recursiveRuleIndexes.clear();
    m_nonRecursiveRuleIndexes.clear();
    m_ruleSet.clear();
    m_rules.clear();
}

bool DatalogEngine::addRules(const std::vector<SmartPointer<const _Rule>>& rules) {
    if (!m_needsCompilation)
        return false;
    for (const SmartPointer<const _Rule>& rule : rules) {
        const std::string refusal = DatalogFormatHandler::getRuleRefusal(*rule, Prefixes::s_defaultPrefixes);
        if (!refusal.empty())
            THROW_RDF_STORE_EXCEPTION(refusal);
    }
    bool added = false;
    for (const SmartPointer<const _Rule>& rule : rules) {
        SmartPointer<const _Rule> clone = cloneRule(rule, m_logicFactory);
        // Room first, so that a refused allocation leaves the set and the
        // list as they were: a rule in one but not the other could never be
        // added again.
        if (m_rules.size() == m_rules.capacity())
            m_rules.reserve(2 * m_rules.size() + 1);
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

void DatalogEngine::getRules(std::vector<SmartPointer<const _Rule>>& rules, SmartPointer<_LogicFactory>& logicFactory) const {
    for (const SmartPointer<const _Rule>& rule : m_rules)
        rules.push_back(cloneRule(rule, logicFactory));
}

void DatalogEngine::clearRules() {
    discardCompilation();
    m_ruleSet.clear();
    m_rules.clear();
}

void DatalogEngine::discardCompilation() noexcept {
    m_derivationManagers.clear();
    m_recursiveRuleIndexes.clear();
    m_nonRecursiveRuleIndexes.clear();
    m_countedAssertions.release();
    m_needsCompilation = true;
}

void DatalogEngine::recompileRules() {
    if (m_needsCompilation)
        return;
    for (const std::unique_ptr<RuleIndex>& ruleIndex : m_recursiveRuleIndexes)
        ruleIndex->recompileRules();
    for (const std::unique_ptr<RuleIndex>& ruleIndex : m_nonRecursiveRuleIndexes)
        ruleIndex->recompileRules();
}

std::unique_ptr<RuleIndex> DatalogEngine::newRuleIndex(const std::vector<SmartPointer<const _Rule>>& rules) {
    std::unique_ptr<RuleIndex> ruleIndex(new RuleIndex(m_dataStore, m_nextRuleID));
    ruleIndex->initialize();
    ruleIndex->reserveArgumentsBuffer(countTermOccurrences(rules));
    for (const SmartPointer<const _Rule>& rule : rules)
        ruleIndex->addRule(rule);
    ruleIndex->propagateInsertions();
    return ruleIndex;
}

uint16_t DatalogEngine::compileRules() {
    m_recursiveRuleIndexes.clear();
    m_nonRecursiveRuleIndexes.clear();
    m_nextRuleID = 0;
    if (!m_stratify) {
        m_recursiveRuleIndexes.push_back(newRuleIndex(m_rules));
        m_nonRecursiveRuleIndexes.push_back(newRuleIndex(std::vector<SmartPointer<const _Rule>>()));
        m_factStratifier.clear();
        return 1;
    }
    std::unordered_map<SmartPointer<const _AtomicFormula>, uint16_t> patternStrata;
    uint16_t numberOfStrata;
    {
        DatalogProgramStratifier stratifier(m_dataStore);
        stratifier.stratify(m_rules);
        numberOfStrata = stratifier.getNumberOfStrata();
        patternStrata = stratifier.getPatternStrata();
        for (uint16_t stratum = 0; stratum < numberOfStrata; ++stratum)
            m_recursiveRuleIndexes.push_back(newRuleIndex(stratifier.getRulesByStratum(true)[stratum]));
        for (uint16_t stratum = 0; stratum < numberOfStrata; ++stratum)
            m_nonRecursiveRuleIndexes.push_back(newRuleIndex(stratifier.getRulesByStratum(false)[stratum]));
    }
    m_factStratifier.fill(m_dataStore.getDictionary(), patternStrata);
    return numberOfStrata;
}

void DatalogEngine::abandonCompilation() noexcept {
    discardCompilation();
    // What the compilation filled it with is the store's data; the next
    // compilation fills it again.
    m_factStratifier.clear();
    // The patterns that the stratification made of the rules have gone, but
    // the factory would keep their charge for a while: every compilation
    // makes them anew.
    m_logicFactory->releaseFreedObjectCharge();
}

bool DatalogEngine::materializeRules(MaterializationMonitor& materializationMonitor, bool stratify) {
    const bool firstMaterialization = m_needsCompilation;
    // Before the compilation, which interns the constants of the rules: a
    // first run that fails discards them too.
    Dictionary& dictionary = m_dataStore.getDictionary();
    const DictionaryMark dictionaryMark = dictionary.getMark();
    if (m_needsCompilation) {
        // A compilation that fails, or whose derivation counts cannot be
        // set up, leaves nothing that a later command pays for: the rule
        // indexes and the managers made so far give their memory and
        // address space back, and the next compilation starts from nothing.
        // The constants that it interned go too, as nothing names them then.
        discardCompilation();
        const auto abandonFailedCompilation = [this, &dictionary, &dictionaryMark]() noexcept {
            abandonCompilation();
            dictionary.discardResourcesSince(dictionaryMark);
        };
        FailureGuard compilationFailure(abandonFailedCompilation);
        m_stratify = stratify;
        const uint16_t numberOfStrata = compileRules();
        for (uint16_t stratum = 0; stratum < numberOfStrata; ++stratum) {
            m_derivationManagers.push_back(std::make_unique<DerivationManager>(m_dataStore.getDataMemoryManager()));
            if (!m_derivationManagers.back()->initialize()) {
                // The refused reservation stays the thread's last failure,
                // for the caller's message, while the rest goes back.
                const KeptReservationFailure keptFailure;
                abandonFailedCompilation();
                return false;
            }
        }
        m_countedAssertions.reset();
        m_needsCompilation = false;
    }
    else if (stratify != m_stratify)
        THROW_RDF_STORE_EXCEPTION("Error during materialisation: The stratify option is incompatible with initial materialisation");
    // A first materialisation that fails (or is interrupted) fixes nothing:
    // its rollback has emptied the managers, so the engine is editable
    // again, and a rule that cannot be materialised can be removed. Run
    // after the reasoner is gone.
    FailureGuard reopenRules([this, firstMaterialization]() noexcept {
        if (firstMaterialization)
            abandonCompilation();
    });
    // What a failed run added goes again: the triples, with the slots,
    // index entries and per-resource entries they took, and then the values
    // that its expressions made, which no fact holds any more; so the store
    // materialises, saves and loads as it did before the run, and the next
    // new resource gets the ID it would have had. Where the table's
    // statuses were as the last run left them, they are again. Run after
    // the reasoner is gone and the value buffers are given back, so that
    // the smaller index arrays find room.
    TupleTable& tupleTable = m_dataStore.getTupleTable(_LogicFactory::RDF_PREDICATE_NAME);
    const TupleIndex firstAddedTupleIndex = tupleTable.getFirstFreeTupleIndex();
    const bool hadUnqueuedStatusChanges = tupleTable.hasUnqueuedStatusChanges();
    FailureGuard discardAdditions([&tupleTable, &dictionary, dictionaryMark, firstAddedTupleIndex, hadUnqueuedStatusChanges]() noexcept {
        if (!tupleTable.discardTuplesFrom(firstAddedTupleIndex))
            return;
        if (!hadUnqueuedStatusChanges)
            tupleTable.clearUnqueuedStatusChanges();
        dictionary.discardResourcesSince(dictionaryMark);
    });
    // The plans live on, but what their expressions computed need not: the
    // buffers of their values go back to the store's budget once the run
    // has ended, whether it succeeded or not (a rollback included).
    struct ValueBufferRelease {
        DatalogEngine& m_engine;
        ~ValueBufferRelease() {
            for (const std::unique_ptr<RuleIndex>& ruleIndex : m_engine.m_recursiveRuleIndexes)
                ruleIndex->releaseValueBuffers();
            for (const std::unique_ptr<RuleIndex>& ruleIndex : m_engine.m_nonRecursiveRuleIndexes)
                ruleIndex->releaseValueBuffers();
        }
    } valueBufferRelease{ *this };
    materializationMonitor.taskStarted(m_dataStore);
    // Where the managers stood: a run that fails gives back the records,
    // stage heads and fact heads it took, once its counts are undone.
    std::vector<DerivationManager::Mark> derivationMarks;
    derivationMarks.reserve(m_derivationManagers.size());
    for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
        derivationMarks.push_back(derivationManager->getMark());
    const auto rollBack = [&](Reasoner& reasoner) noexcept {
        if (reasoner.rollback(m_countedAssertions))
            for (size_t stratum = 0; stratum < m_derivationManagers.size(); ++stratum)
                m_derivationManagers[stratum]->discardRecordsSince(derivationMarks[stratum]);
    };
    Reasoner reasoner(m_derivationManagers, m_recursiveRuleIndexes, m_nonRecursiveRuleIndexes, m_dataStore, tupleTable, m_dataStore.getMemoryManager());
    reasoner.initialize();
    try {
        reasoner.materialize(m_factStratifier, materializationMonitor, m_countedAssertions);
    }
    catch (const std::bad_alloc&) {
        // The counts go back to where they were, and a refused allocation
        // reaches the caller as the one exception type of the system.
        rollBack(reasoner);
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted.");
    }
    catch (...) {
        // The counts go back to where they were (or, failing that, the next
        // run recomputes them); the caller sees the run's error.
        rollBack(reasoner);
        throw;
    }
    materializationMonitor.taskFinished(m_dataStore);
    return true;
}

void DatalogEngine::setNumberOfThreads(size_t /* numberOfThreads */) {
}

// ---- Store files

void DatalogEngine::reconstructCountedAssertions(BitVector& countedAssertions) const {
    countedAssertions.reset();
    const TupleTable& tupleTable = m_dataStore.getTupleTable(_LogicFactory::RDF_PREDICATE_NAME);
    const TupleIndex firstFreeTupleIndex = tupleTable.getFirstFreeTupleIndex();
    // Every scheduling since the last materialisation flipped the explicit
    // bit of its fact and queued it once.
    BitVector flipped;
    flipped.ensureLength(firstFreeTupleIndex);
    for (const TupleIndexQueue* queue : { &tupleTable.getTupleIndexesScheduledForAddition(), &tupleTable.getTupleIndexesScheduledForDeletion() }) {
        const uint64_t nextSlotToFill = queue->getNextSlotToFill();
        for (uint64_t slot = queue->getNextElementToTake(); slot < nextSlotToFill; ++slot) {
            const TupleIndex tupleIndex = queue->getValue(slot);
            if (tupleIndex != 0 && tupleIndex < firstFreeTupleIndex) {
                if (flipped.contains(tupleIndex))
                    flipped.clear(tupleIndex);
                else
                    flipped.set(tupleIndex);
            }
        }
    }
    constexpr TupleStatus ASSERTION_MASK = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_SKIPPED;
    for (TupleIndex tupleIndex = 1; tupleIndex < firstFreeTupleIndex; ++tupleIndex) {
        const TupleStatus status = tupleTable.getTupleStatus(tupleIndex);
        const bool explicitThen = ((status & TUPLE_STATUS_EXPLICIT) != 0) != flipped.contains(tupleIndex);
        if (explicitThen && (status & ASSERTION_MASK) == TUPLE_STATUS_COMPLETE)
            countedAssertions.add(tupleIndex);
    }
}

bool DatalogEngine::areCountsConsistent(const BitVector& countedAssertions) {
    // The managers describe the materialisation: every fact with a live
    // record is one of the table's holding facts, each in one manager, and
    // every holding fact has one; every counted assertion has a live stage-0
    // record in the manager of its fact's stratum.
    const TupleTable& tupleTable = m_dataStore.getTupleTable(_LogicFactory::RDF_PREDICATE_NAME);
    const TupleIndex firstFreeTupleIndex = tupleTable.getFirstFreeTupleIndex();
    constexpr TupleStatus HOLDING_MASK = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED;
    constexpr TupleStatus HOLDING_VALUE = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS;
    BitVector counted;
    uint64_t numberOfCountedFacts = 0;
    for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers) {
        const uint64_t factHeadsEnd = derivationManager->getFactHeadsEnd();
        for (TupleIndex tupleIndex = 1; tupleIndex < factHeadsEnd; ++tupleIndex) {
            DerivationIterator<DERIVATIONS_PER_FACT> iterator(*derivationManager, tupleIndex);
            if (!iterator.next())
                continue;
            if (tupleIndex >= firstFreeTupleIndex || counted.contains(tupleIndex) || (tupleTable.getTupleStatus(tupleIndex) & HOLDING_MASK) != HOLDING_VALUE)
                return false;
            counted.add(tupleIndex);
            ++numberOfCountedFacts;
        }
    }
    if (numberOfCountedFacts != tupleTable.getTupleCount(HOLDING_MASK, HOLDING_VALUE))
        return false;
    std::vector<ResourceID> tuple(3, INVALID_RESOURCE_ID);
    const uint64_t length = countedAssertions.getLength();
    for (TupleIndex tupleIndex = 1; tupleIndex < length; ++tupleIndex)
        if (countedAssertions.contains(tupleIndex)) {
            (void)tupleTable.getStatusAndTuple(tupleIndex, tuple);
            const uint16_t stratum = m_factStratifier.getStratum(tuple[0], tuple[1], tuple[2]);
            if (stratum >= m_derivationManagers.size() || m_derivationManagers[stratum]->getDerivationCount(tupleIndex, 0) == 0)
                return false;
        }
    return true;
}

bool DatalogEngine::areCountedAssertionsReconstructible() const {
    BitVector reconstructed;
    reconstructCountedAssertions(reconstructed);
    const uint64_t length = std::max(reconstructed.getLength(), m_countedAssertions.getLength());
    for (TupleIndex tupleIndex = 1; tupleIndex < length; ++tupleIndex)
        if (reconstructed.contains(tupleIndex) != m_countedAssertions.contains(tupleIndex))
            return false;
    return true;
}

bool DatalogEngine::savesDerivationCounts() const {
    return !m_needsCompilation && areCountedAssertionsReconstructible();
}

void DatalogEngine::checkCountsArePositioned(const TupleIndexRenumbering& positions) const {
    if (positions.isIdentity())
        return;
    for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers) {
        const TupleIndex tupleIndex = derivationManager->findUnpositionedFact(positions);
        if (tupleIndex != 0)
            THROW_RDF_STORE_EXCEPTION("The derivation counts of the store name the tuple index ", tupleIndex, ", which holds no triple, so an unformatted file cannot hold them; save the store in the formatted form.");
    }
}

void DatalogEngine::save(OutputStream& output, const TupleIndexRenumbering* positions) const {
    output.writeString(TAG);
    output.writeValue<uint8_t>(m_needsCompilation ? 1 : 0);
    output.writeValue<uint8_t>(m_stratify ? 1 : 0);
    output.writeValue<uint64_t>(m_rules.size());
    for (const SmartPointer<const _Rule>& rule : m_rules)
        output.writeString(rule->toString(Prefixes::s_emptyPrefixes));
    if (m_needsCompilation)
        return;
    output.writeValue<uint64_t>(m_derivationManagers.size());
    // A loader can tell the counted assertions from the table only when
    // nothing but scheduling changed the explicit facts since the last
    // materialisation; otherwise empty managers make it count afresh.
    if (areCountedAssertionsReconstructible())
        for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers) {
            if (positions == nullptr || positions->isIdentity())
                derivationManager->save(output);
            else
                derivationManager->save(output, *positions);
        }
    else {
        DerivationManager emptyManager(m_dataStore.getMemoryManager());
        if (!emptyManager.initialize())
            THROW_MEMORY_SHORTAGE("Cannot initialize a DerivationManager.");
        for (size_t stratum = 0; stratum < m_derivationManagers.size(); ++stratum)
            emptyManager.save(output);
    }
}

void DatalogEngine::load(InputStream& input, const TupleIndexRenumbering* loadedTupleIndexes) {
    if (!input.checkNextString(TAG))
        reportInvalidSection();
    const uint8_t needsCompilation = input.readValue<uint8_t>();
    const uint8_t stratify = input.readValue<uint8_t>();
    clearRules();
    m_stratify = (stratify != 0);
    const uint64_t numberOfRules = input.readValue<uint64_t>();
    std::string text;
    for (uint64_t index = 0; index < numberOfRules; ++index) {
        input.readString(text, MAXIMUM_STORED_RULE_LENGTH);
        const SmartPointer<const _Rule> rule = parseStoredRule(text, m_logicFactory);
        // What the parser did not produce, or a rule that could never fire
        // correctly, is no rule of this engine: the file is damaged.
        if (rule == nullptr || !DatalogFormatHandler::getRuleRefusal(*rule, Prefixes::s_emptyPrefixes).empty())
            reportInvalidSection();
        if (m_ruleSet.insert(rule.get()).second)
            m_rules.push_back(rule);
    }
    if (needsCompilation != 0)
        return;
    const uint16_t numberOfStrata = compileRules();
    const uint64_t storedNumberOfStrata = input.readValue<uint64_t>();
    if (storedNumberOfStrata != numberOfStrata)
        reportInvalidSection();
    // The managers of an unformatted file name facts by their positions
    // among the file's records, which the load may have numbered otherwise.
    const bool renumbered = loadedTupleIndexes != nullptr && !loadedTupleIndexes->isIdentity();
    const TupleIndex tupleIndexLimit = renumbered ? loadedTupleIndexes->getSourceEnd() : m_dataStore.getTupleTable(_LogicFactory::RDF_PREDICATE_NAME).getFirstFreeTupleIndex();
    bool renamed = true;
    for (uint16_t stratum = 0; stratum < numberOfStrata; ++stratum) {
        m_derivationManagers.push_back(std::make_unique<DerivationManager>(m_dataStore.getDataMemoryManager()));
        m_derivationManagers.back()->load(input, tupleIndexLimit);
        if (renumbered && renamed)
            renamed = m_derivationManagers.back()->renumberFacts(*loadedTupleIndexes);
    }
    // Each fact is a triple of the table. The managers' own check keeps
    // them below the first free index (or below the records of an
    // unformatted file, each of which is a triple now); below it, only a
    // formatted concurrent table has slots that hold none: the holes its
    // import windows left. A loaded hole has the complete bit alone, so
    // only a slot with that status is read further.
    if (loadedTupleIndexes == nullptr && m_dataStore.isConcurrent()) {
        const TupleTable& tupleTable = m_dataStore.getTupleTable(_LogicFactory::RDF_PREDICATE_NAME);
        std::vector<ResourceID> tuple(3, INVALID_RESOURCE_ID);
        const auto isStoredFact = [&](TupleIndex tupleIndex) {
            const TupleStatus status = tupleTable.getTupleStatus(tupleIndex);
            if (status != TUPLE_STATUS_COMPLETE)
                return (status & TUPLE_STATUS_COMPLETE) != 0;
            return (tupleTable.getStatusAndTupleIfComplete(tupleIndex, tuple) & TUPLE_STATUS_COMPLETE) != 0 && tuple[0] != INVALID_RESOURCE_ID;
        };
        for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
            derivationManager->checkFactsAreStored(isStoredFact);
    }
    reconstructCountedAssertions(m_countedAssertions);
    bool empty = true;
    for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
        empty = empty && derivationManager->isEmpty();
    if (empty || !renamed || !areCountsConsistent(m_countedAssertions)) {
        // Counts that do not fit the facts of the table (a table loaded with
        // other tuple indexes, records of one triple written twice, or facts
        // changed outside the queues) are dropped: the next materialisation
        // recomputes them from scratch.
        for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
            if (!derivationManager->initialize())
                THROW_MEMORY_SHORTAGE("Cannot initialize a DerivationManager.");
        m_countedAssertions.reset();
    }
    m_needsCompilation = false;
}

// ---- Statistics

std::unique_ptr<ComponentStatistics> DatalogEngine::getComponentStatistics() const {
    std::vector<uint64_t> factsByStageCount;
    std::vector<uint64_t> factsByDerivationCount;
    uint64_t factCount = 0;
    uint64_t aggregateSize = 0;
    for (const std::unique_ptr<DerivationManager>& derivationManager : m_derivationManagers)
        derivationManager->getComponentStatistics(factsByStageCount, factsByDerivationCount, factCount, aggregateSize);
    std::unique_ptr<ComponentStatistics> statistics(new ComponentStatistics(TAG));
    statistics->addIntegerItem("Aggregate size", aggregateSize);
    std::unique_ptr<ComponentStatistics> stages(new ComponentStatistics("Number of facts per number of stages"));
    for (size_t numberOfStages = 1; numberOfStages < factsByStageCount.size(); ++numberOfStages) {
        const uint64_t count = factsByStageCount[numberOfStages];
        if (count != 0)
            stages->addIntegerItem("facts with " + std::to_string(numberOfStages) + " stages (" + std::to_string(count * 100 / factCount) + "%)", count);
    }
    std::unique_ptr<ComponentStatistics> derivations(new ComponentStatistics("Number of facts per number of derivations"));
    bool bucketOpen = false;
    size_t bucketStart = 0;
    uint64_t bucketSum = 0;
    const auto closeBucket = [&](size_t bucketEnd) {
        const std::string range = bucketStart == bucketEnd ? std::to_string(bucketStart) : std::to_string(bucketStart) + " to " + std::to_string(bucketEnd);
        derivations->addIntegerItem("facts with " + range + " derivations (" + std::to_string(bucketSum * 100 / factCount) + "%)", bucketSum);
        bucketOpen = false;
        bucketSum = 0;
    };
    for (size_t numberOfDerivations = 1; numberOfDerivations < factsByDerivationCount.size(); ++numberOfDerivations) {
        const uint64_t count = factsByDerivationCount[numberOfDerivations];
        if (!bucketOpen) {
            if (count == 0)
                continue;
            bucketOpen = true;
            bucketStart = numberOfDerivations;
        }
        bucketSum += count;
        if (bucketSum * 100 >= factCount)
            closeBucket(numberOfDerivations);
    }
    if (bucketOpen)
        closeBucket(factsByDerivationCount.size() - 1);
    statistics->m_subcomponents.push_back(std::move(stages));
    statistics->m_subcomponents.push_back(std::move(derivations));
    return statistics;
}
