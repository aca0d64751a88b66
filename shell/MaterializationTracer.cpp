/*
 * Counts what a reasoning task does, as reported through callbacks, and prints the counts as
 * periodic progress reports. The counts lie in three blocks: 0 for a plain run or deletion
 * propagation, 1 for backward chaining and 2 for forward chaining. Phase callbacks point
 * m_currentStatisticsBlock at a block, or at null to switch counting off, and the matching and
 * derivation callbacks add to the block it points at. Backward rule callbacks write to block 1
 * directly. No timer runs: a report appears when a callback calls printReport after the interval
 * has passed. No lock is taken, so callbacks must arrive one at a time.
 */
#include "shell/MaterializationTracer.h"

#include <algorithm>

#include "dictionary/Dictionary.h"
#include "reasoning/BodyAtomInfo.h"
#include "reasoning/RuleIndex.h"
#include "shell/ShellCommand.h"
#include "util/Prefixes.h"

namespace {

    // Every table shows at most this many rows.
    const size_t MAXIMUM_NUMBER_OF_ROWS = 100;

    const char* const CLOSING_LINE = "----------------------------------------------------------------------------------";

    // Signed, so that differences and sums with the signed reporting interval stay in one type.
    int64_t now() {
        return static_cast<int64_t>(getTimeMilliseconds());
    }

}

// ---- StatisticsBlock

void MaterializationTracer::StatisticsBlock::reset() {
    m_extractedTuples = 0;
    m_matchedFirstAtoms = 0;
    m_matchedFirstAtomsWithDerivations = 0;
    m_matchedFirstAtomsWithSuccessfulDerivations = 0;
    m_derivations = 0;
    m_successfulDerivations = 0;
    // The index holds raw pointers to objects that the vector below owns. The two must be cleared
    // together, and the current pointer with them, or a later callback would write to freed
    // statistics. The same holds for the rules and predicates below.
    m_firstBodyAtomIndex.clear();
    m_firstBodyAtomStatistics.clear();
    m_currentFirstBodyAtom = nullptr;
    m_matchHasNoDerivation = false;
    m_matchHasNoSuccessfulDerivation = false;
    m_ruleIndex.clear();
    m_ruleStatistics.clear();
    m_currentRule = nullptr;
    m_predicateIndex.clear();
    m_predicateStatistics.clear();
}

// Finds the statistics of a rule, or creates them at first sight. Rules are told apart by address,
// not by their text.
MaterializationTracer::RuleStatistics& MaterializationTracer::StatisticsBlock::getRuleStatistics(const SmartPointer<const _Rule>& rule) {
    // A reference to the slot in the index: a new key starts as null, and the assignment below
    // fills the slot without a second search.
    RuleStatistics*& ruleStatistics = m_ruleIndex[rule.get()];
    if (ruleStatistics == nullptr) {
        m_ruleStatistics.push_back(std::make_unique<RuleStatistics>());
        // Points at the object and not at the vector's element, so it stays valid when the vector
        // grows or is sorted for a report.
        ruleStatistics = m_ruleStatistics.back().get();
        ruleStatistics->m_rule = rule;
    }
    return *ruleStatistics;
}

// ---- MaterializationTracer

MaterializationTracer::MaterializationTracer(std::ostream& output, const Dictionary& dictionary, const Prefixes& prefixes, const Flags& flags, int64_t reportingInterval, ResourceID rdfTypeID) :
    m_output(output),
    m_dictionary(dictionary),
    m_prefixes(prefixes),
    m_flags(flags),
    m_rdfTypeID(rdfTypeID),
    m_reportingInterval(reportingInterval),
    m_startTime(0),
    m_nextReportTime(0),
    m_statisticsBlocks(),
    m_currentStatisticsBlock(nullptr)
{
}

MaterializationTracer::~MaterializationTracer() = default;

// Must come before the other callbacks of a task: it drops the counts of the previous task and
// starts the clock. Block 0 is current from here on, so a task without separate phases is counted
// there.
void MaterializationTracer::taskStarted(const DataStore&) {
    for (StatisticsBlock& statisticsBlock : m_statisticsBlocks)
        statisticsBlock.reset();
    m_currentStatisticsBlock = &m_statisticsBlocks[0];
    m_startTime = now();
    m_nextReportTime = m_startTime + m_reportingInterval;
}

void MaterializationTracer::taskFinished(const DataStore&) {
    // Callbacks that come after the end of the task find no block and count nothing.
    m_currentStatisticsBlock = nullptr;
    // Zero lies before any current time, so the final report is printed however recent the last
    // one was.
    m_nextReportTime = 0;
    printReport();
}

void MaterializationTracer::currentTupleExtracted(const std::vector<ResourceID>&, const std::vector<uint32_t>&) {
    if (m_currentStatisticsBlock != nullptr)
        ++m_currentStatisticsBlock->m_extractedTuples;
}

void MaterializationTracer::currentTupleProcessed() {
    printReport();
}

void MaterializationTracer::bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) {
    StatisticsBlock* const block = m_currentStatisticsBlock;
    // The depth is raised even for nested matches, so that each finish has its start, but only the
    // outermost one goes on. Two nested atoms take the depth through 1, 2, 1, 0 and count as one
    // first atom.
    if (block == nullptr || block->m_matchingDepth++ != 0)
        return;
    ++block->m_matchedFirstAtoms;
    // Both flags mean "nothing derived yet in this match". tupleDerived clears them at the first
    // derivation and the first successful one, so that a match is counted once however much it
    // derives.
    block->m_matchHasNoDerivation = true;
    block->m_matchHasNoSuccessfulDerivation = true;
    if (m_flags.m_firstBodyAtoms) {
        const SmartPointer<const _AtomicFormula>& atom = bodyAtomInfo.getAtom();
        FirstBodyAtomStatistics*& statistics = block->m_firstBodyAtomIndex[atom.get()];
        if (statistics == nullptr) {
            block->m_firstBodyAtomStatistics.push_back(std::make_unique<FirstBodyAtomStatistics>());
            statistics = block->m_firstBodyAtomStatistics.back().get();
            statistics->m_atom = atom;
        }
        block->m_currentFirstBodyAtom = statistics;
        ++statistics->m_matches;
    }
}

void MaterializationTracer::bodyAtomMatchedFinish() {
    StatisticsBlock* const block = m_currentStatisticsBlock;
    if (block == nullptr)
        return;
    // Only the finish of the outermost atom ends the match. Clearing the flags there keeps a
    // derivation outside any match from being counted as a match with derivations.
    if (--block->m_matchingDepth == 0) {
        block->m_currentFirstBodyAtom = nullptr;
        block->m_matchHasNoDerivation = false;
        block->m_matchHasNoSuccessfulDerivation = false;
    }
}

// When rules are not traced, m_currentRule stays null, and tupleDerived then skips its rule part.
void MaterializationTracer::ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>&, const std::vector<uint32_t>&) {
    if (m_currentStatisticsBlock == nullptr || !m_flags.m_rules)
        return;
    RuleStatistics& ruleStatistics = m_currentStatisticsBlock->getRuleStatistics(ruleInfo.getRule());
    m_currentStatisticsBlock->m_currentRule = &ruleStatistics;
    ++ruleStatistics.m_derivations;
}

void MaterializationTracer::ruleMatchedFinished() {
    if (m_currentStatisticsBlock != nullptr)
        m_currentStatisticsBlock->m_currentRule = nullptr;
}

// Built from a count of 0 and a null pointer, whatever has been counted: the tracer's numbers go
// out through its printed reports.
StatisticsCounters MaterializationTracer::getStatisticsCounters() const {
    return StatisticsCounters(0, nullptr);
}

// Credits one derivation to the current first atom, the current rule, the predicate and the
// totals, as far as each applies.
void MaterializationTracer::tupleDerived(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, bool, bool successful) {
    StatisticsBlock* const block = m_currentStatisticsBlock;
    if (block == nullptr)
        return;
    // Has to run before the totals at the end, which clear the two flags read here. A match with
    // three derivations, of which the last two succeed, adds 3 derivations, 2 successful ones, 1
    // match with derivation and 1 with successful derivation.
    if (FirstBodyAtomStatistics* const statistics = block->m_currentFirstBodyAtom) {
        ++statistics->m_derivations;
        if (block->m_matchHasNoDerivation)
            ++statistics->m_matchesWithDerivation;
        if (successful) {
            ++statistics->m_successfulDerivations;
            if (block->m_matchHasNoSuccessfulDerivation)
                ++statistics->m_matchesWithSuccessfulDerivation;
        }
    }
    if (RuleStatistics* const ruleStatistics = block->m_currentRule) {
        ++ruleStatistics->m_derivations;
        if (successful)
            ++ruleStatistics->m_successfulDerivations;
    }
    if (m_flags.m_predicates) {
        // A class assertion counts under its class.
        ResourceID key = tupleBuffer[argumentIndexes[1]];
        // Positions go through argumentIndexes: with indexes 4, 5, 6 the predicate is read from
        // tupleBuffer[5] and, for rdf:type, the class from tupleBuffer[6].
        if (key == m_rdfTypeID)
            key = tupleBuffer[argumentIndexes[2]];
        PredicateStatistics*& statistics = block->m_predicateIndex[key];
        if (statistics == nullptr) {
            block->m_predicateStatistics.push_back(std::make_unique<PredicateStatistics>());
            statistics = block->m_predicateStatistics.back().get();
            statistics->m_resourceID = key;
            // The text is looked up once, when the key is first seen, so printing a report needs
            // no dictionary access.
            ResourceText& resourceText = statistics->m_resourceText;
            m_dictionary.getResource(key, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
        }
        ++statistics->m_derivations;
        if (successful)
            ++statistics->m_successfulDerivations;
    }
    ++block->m_derivations;
    if (block->m_matchHasNoDerivation) {
        ++block->m_matchedFirstAtomsWithDerivations;
        block->m_matchHasNoDerivation = false;
    }
    if (successful) {
        ++block->m_successfulDerivations;
        if (block->m_matchHasNoSuccessfulDerivation) {
            ++block->m_matchedFirstAtomsWithSuccessfulDerivations;
            block->m_matchHasNoSuccessfulDerivation = false;
        }
    }
}

void MaterializationTracer::deletionPropagationStarted() {
    // An untraced phase gets a null block, at which the matching and derivation callbacks return
    // at once.
    m_currentStatisticsBlock = m_flags.m_deletion ? &m_statisticsBlocks[0] : nullptr;
}

void MaterializationTracer::deletionPropagationFinished() {
    m_currentStatisticsBlock = nullptr;
}

void MaterializationTracer::saturateProvedStarted() {
    m_currentStatisticsBlock = m_flags.m_forward ? &m_statisticsBlocks[2] : nullptr;
}

void MaterializationTracer::saturateProvedFinished() {
    m_currentStatisticsBlock = nullptr;
}

// In block 1 the two counters of a rule have another meaning: the first counts starts of the rule,
// the second its instances. One start with five instances shows as "1 / 5", so the second number
// may exceed the first.
void MaterializationTracer::backwardRuleStarted(const RuleInfo& ruleInfo) {
    ++m_statisticsBlocks[1].getRuleStatistics(ruleInfo.getRule()).m_derivations;
}

void MaterializationTracer::backwardRuleInstanceStarted(const RuleInfo& ruleInfo, const TupleIterator&) {
    ++m_statisticsBlocks[1].getRuleStatistics(ruleInfo.getRule()).m_successfulDerivations;
}

void MaterializationTracer::checkingProvabilityFinished() {
    printReport();
}

void MaterializationTracer::backwardRuleFinished() {
    printReport();
}

void MaterializationTracer::backwardRuleInstanceFinished() {
    printReport();
}

void MaterializationTracer::backwardReplacementRuleInstanceFinished() {
    printReport();
}

void MaterializationTracer::backwardReflexiveSameAsRuleInstanceFinished() {
    printReport();
}

// Busiest first. The comparison must stay strict, since std::sort requires that equal elements
// compare false both ways; the order among ties is unspecified. The same goes for the two
// comparisons below.
bool MaterializationTracer::compareFirstBodyAtomStatistics(const std::unique_ptr<FirstBodyAtomStatistics>& left, const std::unique_ptr<FirstBodyAtomStatistics>& right) {
    return left->m_matches > right->m_matches;
}

bool MaterializationTracer::compareRuleStatistics(const std::unique_ptr<RuleStatistics>& left, const std::unique_ptr<RuleStatistics>& right) {
    return left->m_derivations > right->m_derivations;
}

bool MaterializationTracer::comparePredicateStatistics(const std::unique_ptr<PredicateStatistics>& left, const std::unique_ptr<PredicateStatistics>& right) {
    return left->m_derivations > right->m_derivations;
}

// Cheap to call often: until a report is due, it only reads the clock and compares.
void MaterializationTracer::printReport() {
    const int64_t currentTime = now();
    // With a start at 1000 and an interval of 30000, nothing is printed at 31000; at 31001 the
    // report says "+30 s", as the division drops the remainder.
    if (m_nextReportTime >= currentTime)
        return;
    m_output << "PROGRESS REPORT: +" << (currentTime - m_startTime) / 1000 << " s" << '\n';
    if (!m_flags.m_inc)
        printSection(m_statisticsBlocks[0]);
    else {
        m_output << "**** DELETION PROPAGATION ****" << '\n';
        printSection(m_statisticsBlocks[0]);
        m_output << '\n' << "**** BACKWARD CHAINING ****" << '\n';
        // Not printSection: the backward callbacks record nothing by first atom or predicate, so
        // only the counters and the rule table are shown.
        printCounters(m_statisticsBlocks[1]);
        if (m_flags.m_rules)
            printRuleTable(m_statisticsBlocks[1]);
        m_output << '\n' << "**** FORWARD CHAINING ****" << '\n';
        printSection(m_statisticsBlocks[2]);
    }
    // The lines above end in '\n' without flushing; this one flush makes the whole report visible
    // while the task goes on.
    m_output << '\n' << std::flush;
    // Counted from this report and not from the time it was due, so a long gap between callbacks
    // gives one late report, not several in a row.
    m_nextReportTime = currentTime + m_reportingInterval;
}

void MaterializationTracer::printCounters(const StatisticsBlock& statisticsBlock) {
    m_output << "  Extracted tuples:                                " << statisticsBlock.m_extractedTuples << '\n';
    m_output << "  Matched first atoms:                             " << statisticsBlock.m_matchedFirstAtoms << '\n';
    m_output << "  Matched first atoms with derivations:            " << statisticsBlock.m_matchedFirstAtomsWithDerivations << '\n';
    m_output << "  Matched first atoms with successful derivations: " << statisticsBlock.m_matchedFirstAtomsWithSuccessfulDerivations << '\n';
    m_output << "  Derivations:                                     " << statisticsBlock.m_derivations << '\n';
    m_output << "  Successful derivations:                          " << statisticsBlock.m_successfulDerivations << '\n';
}

void MaterializationTracer::printRuleTable(StatisticsBlock& statisticsBlock) {
    // Sorts the block's own vector, which is why the block is not const. Counting can go on
    // afterwards, because the index points at the statistics and not at their places in the
    // vector.
    std::sort(statisticsBlock.m_ruleStatistics.begin(), statisticsBlock.m_ruleStatistics.end(), compareRuleStatistics);
    m_output << "---- 100 most applied rules ----" << '\n' << "derivations / successful derivations" << '\n';
    // The heading says 100 in any case; with fewer rules, the table simply ends sooner.
    const size_t numberOfRows = std::min(MAXIMUM_NUMBER_OF_ROWS, statisticsBlock.m_ruleStatistics.size());
    for (size_t row = 0; row < numberOfRows; ++row) {
        const RuleStatistics& statistics = *statisticsBlock.m_ruleStatistics[row];
        m_output << statistics.m_derivations << " / " << statistics.m_successfulDerivations << " : " << statistics.m_rule->toString(m_prefixes) << '\n';
    }
    m_output << CLOSING_LINE << '\n';
}

// Prints the counters, then a table for each kind of statistics that the flags select. These flags
// also govern the collecting of first atoms and predicates, so a table left out here has no rows
// gathered for it.
void MaterializationTracer::printSection(StatisticsBlock& statisticsBlock) {
    printCounters(statisticsBlock);
    if (m_flags.m_firstBodyAtoms) {
        // First atoms are ranked by their matches, unlike rules and predicates, which are ranked
        // by derivations: an atom that matches often but derives nothing still comes high.
        std::sort(statisticsBlock.m_firstBodyAtomStatistics.begin(), statisticsBlock.m_firstBodyAtomStatistics.end(), compareFirstBodyAtomStatistics);
        m_output << "---- 100 most applied first body atoms ----" << '\n' << "matches / matches with derivation / matches with successful derivation / derivations / successful derivations" << '\n';
        const size_t numberOfRows = std::min(MAXIMUM_NUMBER_OF_ROWS, statisticsBlock.m_firstBodyAtomStatistics.size());
        for (size_t row = 0; row < numberOfRows; ++row) {
            const FirstBodyAtomStatistics& statistics = *statisticsBlock.m_firstBodyAtomStatistics[row];
            m_output << statistics.m_matches << " / " << statistics.m_matchesWithDerivation << " / " << statistics.m_matchesWithSuccessfulDerivation << " / "
                << statistics.m_derivations << " / " << statistics.m_successfulDerivations << " : " << statistics.m_atom->toString(m_prefixes) << '\n';
        }
        m_output << CLOSING_LINE << '\n';
    }
    if (m_flags.m_rules)
        printRuleTable(statisticsBlock);
    if (m_flags.m_predicates) {
        std::sort(statisticsBlock.m_predicateStatistics.begin(), statisticsBlock.m_predicateStatistics.end(), comparePredicateStatistics);
        m_output << "---- 100 most derived predicates ----" << '\n' << "derivations / successful derivations" << '\n';
        const size_t numberOfRows = std::min(MAXIMUM_NUMBER_OF_ROWS, statisticsBlock.m_predicateStatistics.size());
        for (size_t row = 0; row < numberOfRows; ++row) {
            const PredicateStatistics& statistics = *statisticsBlock.m_predicateStatistics[row];
            m_output << statistics.m_derivations << " / " << statistics.m_successfulDerivations << " : " << statistics.m_resourceText.toString(m_prefixes) << '\n';
        }
        m_output << CLOSING_LINE << '\n';
    }
}
