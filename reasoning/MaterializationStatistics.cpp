/*
 * Two monitors of a materialisation: one counts and times what happens, the other writes a
 * readable trace. The counting monitor lets each rule-application phase choose a redirection
 * table, through which the tuple, atom and rule hooks find their counters, so the same hooks serve
 * removal and addition. Phase and subphase hooks add elapsed milliseconds to running totals, which
 * are printed when the task finishes. The tracer writes one line per event and keeps an
 * indentation that start hooks raise and finish hooks lower. Both rely on brackets being properly
 * nested and closed.
 */
#include "reasoning/MaterializationStatistics.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>

#include "dictionary/Dictionary.h"
#include "reasoning/BodyAtomInfo.h"
#include "reasoning/RuleIndex.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/NumberPrinting.h"
#include "util/Prefixes.h"
#include "util/ResourceText.h"

namespace {

    // Maps the eight event slots used by the hooks to positions in s_counterDescriptions. The
    // slots are: 0 tuple extracted, 1 tuple matched, 2 tuple without derivation, 3 atom matched, 4
    // first atom matched, 5 first atom without derivation, 6 rule instance, 7 skipped. Slot 6, for
    // example, is counter 13 while removing and 22 while adding. Positions 6 and 15 are section
    // headers, so neither table names them.
    const uint64_t REMOVING_DERIVATIONS_REDIRECTION[8] = { 7, 8, 9, 10, 11, 12, 13, 14 };
    const uint64_t ADDING_DERIVATIONS_REDIRECTION[8] = { 16, 17, 18, 19, 20, 21, 22, 23 };

    double toSeconds(uint64_t milliseconds) noexcept {
        return static_cast<double>(milliseconds) / 1000.0;
    }

    // The mark after the smallest of three sizes, the earliest on a tie.
    void writeMarked(std::ostream& output, const char* const labels[3], const uint64_t sizes[3]) {
        // Comparing with <= gives ties to the earlier size: for 5, 3, 3 the first test fails, 3 <=
        // 3 holds, and the mark goes to index 1.
        const size_t smallest = sizes[0] <= sizes[1] && sizes[0] <= sizes[2] ? 0 : (sizes[1] <= sizes[2] ? 1 : 2);
        for (size_t index = 0; index < 3; ++index) {
            output << labels[index];
            printNumberAbbreviated(output, sizes[index]);
            if (index == smallest)
                output << "*";
        }
    }

}

// The position of a description is the index of its counter. Inserting or moving a line means
// changing the two redirection tables, the start indexes 0 and 4 passed to recordTupleCounts, and
// the indexes 13 and 22 in print. The leading character matters as well, since '-' and '$' change
// how a line is printed.
const char* const MaterializationStatistics::s_counterDescriptions[NUMBER_OF_COUNTERS] = {
    "Number of EDB tuples before update",
    "Number of IDB tuples before update",
    "Number of tuples to delete",
    "Number of tuples to insert",
    "Number of EDB tuples after update",
    "Number of IDB tuples after update",
    "-- Removing Derivations --",
    "Tuples extracted from the store",
    "    Tuples matching at least one body atom",
    "        Producing no derivation",
    "Total number of matched body atoms",
    "    The number of matches of the first atom in a rule",
    "        Producing no derivation",
    "Matched rule instances",
    "    Skipped",
    "-- Adding Derivations --",
    "Tuples extracted from the store",
    "    Tuples matching at least one body atom",
    "        Producing no derivation",
    "Total number of matched body atoms",
    "    The number of matches of the first atom in a rule",
    "        Producing no derivation",
    "Matched rule instances",
    "    Skipped",
};

// The redirection starts with a valid table, so a tuple or rule hook called before the first phase
// still has counters to write to. In the three arrays of times, element 1 belongs to the old side
// and element 0 to the new one.
MaterializationStatistics::MaterializationStatistics() :
    m_counters(NUMBER_OF_COUNTERS, s_counterDescriptions),
    m_firstAtomMatchesOfTuple(0),
    m_ruleInstancesOfFirstAtomMatch(0),
    m_firstAtomMatchesWithoutDerivation(0),
    m_matchingDepth(0),
    m_derivations(0),
    m_skipped(0),
    m_redirection(ADDING_DERIVATIONS_REDIRECTION),
    m_ruleMatchCounts(),
    m_ruleInfos(),
    m_taskStart(0),
    m_stageStart(0),
    m_phaseStart(0),
    m_subphaseStart(0),
    m_removalTimeNonRecursive(0),
    m_additionTimeNonRecursive(0),
    m_removalTimeRecursive(0),
    m_additionTimeRecursive(0),
    m_advanceTime{ 0, 0 },
    m_auxiliarySetsTime{ 0, 0 },
    m_evaluationStateUpdateTime{ 0, 0 },
    m_phaseLine(),
    m_output(&std::cout)
{
}

// The steady clock does not go backwards, so a later reading minus an earlier one cannot wrap
// round. Its epoch is arbitrary, so only differences mean anything. Readings are cut to whole
// milliseconds: an interval from 10.2 to 10.9 counts as 0, one from 10.9 to 11.1 as 1.
uint64_t MaterializationStatistics::now() noexcept {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Fills two neighbouring counters, the EDB count at the given index and the IDB count right after
// it. Index 0 therefore writes counters 0 and 1 (before the update), and index 4 writes 4 and 5
// (after it).
void MaterializationStatistics::recordTupleCounts(const DataStore& dataStore, uint64_t edbCounterIndex) {
    const TupleTable& tupleTable = dataStore.getTupleTable("internal$rdf");
    m_counters[edbCounterIndex] = tupleTable.getTupleCount(0x8200, 0x8200);
    m_counters[edbCounterIndex + 1] = tupleTable.getTupleCount(0x8C00, 0x8400);
}

void MaterializationStatistics::taskStarted(const DataStore& dataStore) {
    recordTupleCounts(dataStore, 0);
    // The clock starts after the counting, which keeps the time of the counting out of the total.
    m_taskStart = now();
}

void MaterializationStatistics::taskFinished(const DataStore& dataStore) {
    // Read before anything is printed or counted, so that neither the report nor the final tuple
    // counts add to the total.
    const uint64_t total = now() - m_taskStart;
    const uint64_t applying = m_removalTimeNonRecursive + m_removalTimeRecursive + m_additionTimeNonRecursive + m_additionTimeRecursive;
    const uint64_t updating = m_evaluationStateUpdateTime[1] + m_evaluationStateUpdateTime[0];
    const uint64_t advancing = m_advanceTime[1] + m_advanceTime[0];
    const uint64_t auxiliary = m_auxiliarySetsTime[1] + m_auxiliarySetsTime[0];
    const uint64_t categorized = applying + updating + advancing + auxiliary;
    // The times are unsigned, so the difference is taken only when it is positive. With a total of
    // 100 and categories adding up to 103 the result is 0 instead of a huge number.
    const uint64_t uncategorized = total > categorized ? total - categorized : 0;
    std::ostream& output = *m_output;
    output << "Total reasoning time              :" << toSeconds(total) << "s" << std::endl;
    output << "    applying derivations          :   |--- " << toSeconds(applying) << " s" << std::endl;
    output << "        deletion derivations (NR) :   |       |--- " << toSeconds(m_removalTimeNonRecursive) << " s" << std::endl;
    output << "        deletion derivations (R)  :   |       |--- " << toSeconds(m_removalTimeRecursive) << " s" << std::endl;
    output << "        addition derivations (NR) :   |       |--- " << toSeconds(m_additionTimeNonRecursive) << " s" << std::endl;
    output << "        addition derivations (R)  :   |       |--- " << toSeconds(m_additionTimeRecursive) << " s" << std::endl;
    output << "    update evaluation states      :   |--- " << toSeconds(updating) << " s" << std::endl;
    output << "        update old state          :   |       |--- " << toSeconds(m_evaluationStateUpdateTime[1]) << " s" << std::endl;
    output << "        update new state          :   |       |--- " << toSeconds(m_evaluationStateUpdateTime[0]) << " s" << std::endl;
    output << "    advance evaluation states     :   |--- " << toSeconds(advancing) << " s" << std::endl;
    output << "        advance old state         :   |       |--- " << toSeconds(m_advanceTime[1]) << " s" << std::endl;
    output << "        advance new state         :   |       |--- " << toSeconds(m_advanceTime[0]) << " s" << std::endl;
    output << "    computing auxiliary sets      :   |--- " << toSeconds(auxiliary) << " s" << std::endl;
    output << "        old auxiliary sets        :   |       |--- " << toSeconds(m_auxiliarySetsTime[1]) << " s" << std::endl;
    output << "        new auxiliary sets        :   |       |--- " << toSeconds(m_auxiliarySetsTime[0]) << " s" << std::endl;
    output << "    uncategorized                 :   |--- " << toSeconds(uncategorized) << " s" << std::endl;
    recordTupleCounts(dataStore, 4);
}

void MaterializationStatistics::materializationStarted() {
}

void MaterializationStatistics::materializationFinished() {
}

void MaterializationStatistics::stratumStarted(uint16_t stratum) {
    *m_output << "Stratum  " << stratum << std::endl;
}

void MaterializationStatistics::stageStarted(uint64_t stage) {
    *m_output << "Stage " << stage << std::endl;
    // A stage that ends its stratum may get no stageFinished. Its start time is then simply
    // overwritten here by the next stage, and no duration is printed for it.
    m_stageStart = now();
}

void MaterializationStatistics::stageFinished() {
    *m_output << "Stage duration: " << toSeconds(now() - m_stageStart) << "s" << std::endl;
}

// Resets what belongs to a single phase: the two tallies shown at the end of its line, the choice
// of counters, and the line itself. The values in m_counters are kept, since they add up over all
// phases of the same kind.
void MaterializationStatistics::startPhase(const uint64_t* redirection) {
    m_derivations = 0;
    m_skipped = 0;
    m_redirection = redirection;
    m_phaseLine.str(std::string());
    // Setting an empty string drops the text but not the stream's error flags, which need this
    // separate call.
    m_phaseLine.clear();
}

// Prepares the line of the phase without writing it; substageFinished prints it once the tallies
// are known. The label must end inside an open bracket, which is closed here after the size.
void MaterializationStatistics::startNonRecursivePhase(const uint64_t* redirection, const char* label, uint64_t size) {
    startPhase(redirection);
    m_phaseLine << label;
    printNumberAbbreviated(m_phaseLine, size);
    m_phaseLine << "]";
    // Taken last, so that formatting the line is not counted as time of the phase.
    m_phaseStart = now();
}

// Like the non-recursive variant, but the line shows three sizes with the smallest marked, and
// then the size of the difference set. Sizes of 40, 12 and 30 put the mark after the 12. The last
// label must open the bracket and leave the outer parenthesis open, as both are closed here.
void MaterializationStatistics::startRecursivePhase(const uint64_t* redirection, const char* const labels[3], const uint64_t sizes[3], const char* differenceLabel, uint64_t differenceSize) {
    startPhase(redirection);
    writeMarked(m_phaseLine, labels, sizes);
    m_phaseLine << differenceLabel;
    printNumberAbbreviated(m_phaseLine, differenceSize);
    m_phaseLine << "])";
    m_phaseStart = now();
}

// Adds the elapsed time to the total of the phase kind that the caller passes by reference, then
// prints the line. The printed time comes from a second reading of the clock, so it can be
// slightly larger than the time added.
void MaterializationStatistics::finishPhase(uint64_t& phaseTime) {
    phaseTime += now() - m_phaseStart;
    substageFinished();
}

void MaterializationStatistics::removingNonRecursiveRuleDerivationsStarted(uint64_t, uint64_t ipnSize, uint64_t, uint64_t) {
    startNonRecursivePhase(REMOVING_DERIVATIONS_REDIRECTION, "  N := N - P[Ip, Ipn = ", ipnSize);
}

void MaterializationStatistics::addingNonRecursiveRuleDerivationsStarted(uint64_t, uint64_t inpSize, uint64_t, uint64_t) {
    startNonRecursivePhase(ADDING_DERIVATIONS_REDIRECTION, "  N := N + P[In, Inp = ", inpSize);
}

void MaterializationStatistics::removingRecursiveRuleDerivationsStarted(uint64_t dpSize, uint64_t ipnSize, uint64_t dnSize, uint64_t dpMinusDnSize) {
    static const char* const labels[3] = { "  N := N - (P[Ip, Dp = ", ", Ipn = ", ", Dn = " };
    // The sizes must stand in the same order as the labels, because writeMarked pairs them by
    // index. For removal that is Dp, Ipn, Dn.
    const uint64_t sizes[3] = { dpSize, ipnSize, dnSize };
    startRecursivePhase(REMOVING_DERIVATIONS_REDIRECTION, labels, sizes, " ] + P[Ip\\Dn, Dp\\Dn = ", dpMinusDnSize);
}

void MaterializationStatistics::addingRecursiveRuleDerivationsStarted(uint64_t dnSize, uint64_t inpSize, uint64_t dpSize, uint64_t dnMinusDpSize) {
    static const char* const labels[3] = { "  N := N + (P[In, Dn = ", ", Inp = ", ", Dp = " };
    // Addition swaps the roles of the two sides: Dn comes first and Dp last, in the arguments, the
    // labels and the sizes alike.
    const uint64_t sizes[3] = { dnSize, inpSize, dpSize };
    startRecursivePhase(ADDING_DERIVATIONS_REDIRECTION, labels, sizes, " ] + P[In\\Dp, Dn\\Dp = ", dnMinusDpSize);
}

void MaterializationStatistics::removingNonRecursiveRuleDerivationsFinished() {
    finishPhase(m_removalTimeNonRecursive);
}

void MaterializationStatistics::addingNonRecursiveRuleDerivationsFinished() {
    finishPhase(m_additionTimeNonRecursive);
}

void MaterializationStatistics::removingRecursiveRuleDerivationsFinished() {
    finishPhase(m_removalTimeRecursive);
}

void MaterializationStatistics::addingRecursiveRuleDerivationsFinished() {
    finishPhase(m_additionTimeRecursive);
}

void MaterializationStatistics::substageFinished() {
    const std::string line = m_phaseLine.str();
    std::ostream& output = *m_output;
    output << line;
    // Pads to column 100 so that the tallies of successive phases line up. A line of 63 characters
    // gets 37 spaces; one of 100 or more still gets a single space as a separator.
    const size_t padding = line.size() < 100 ? 100 - line.size() : 1;
    for (size_t index = 0; index < padding; ++index)
        output.put(' ');
    output << "// derivations = ";
    printNumberAbbreviated(output, m_derivations);
    output << "; skipped = ";
    printNumberAbbreviated(output, m_skipped);
    output << "; time = " << toSeconds(now() - m_phaseStart) << "s;" << std::endl;
}

void MaterializationStatistics::advanceStageStarted(bool) {
    // The same start time serves the advance, auxiliary-set and state-update brackets. This works
    // because they follow one another and do not nest; a nested one would overwrite the start of
    // the outer one.
    m_subphaseStart = now();
}

void MaterializationStatistics::advanceStageFinished(bool old) {
    m_advanceTime[old ? 1 : 0] += now() - m_subphaseStart;
}

void MaterializationStatistics::recomputeAuxiliarySetsStarted(bool) {
    m_subphaseStart = now();
}

void MaterializationStatistics::recomputeAuxiliarySetsFinished(bool old) {
    m_auxiliarySetsTime[old ? 1 : 0] += now() - m_subphaseStart;
}

void MaterializationStatistics::evaluationStateUpdateStarted(bool) {
    m_subphaseStart = now();
}

void MaterializationStatistics::evaluationStateUpdateFinished(bool old) {
    m_evaluationStateUpdateTime[old ? 1 : 0] += now() - m_subphaseStart;
}

// Opens the tallies for a new tuple. The hooks for first-atom matches raise them, and
// currentTupleProcessed turns them into counters.
void MaterializationStatistics::currentTupleExtracted(const std::vector<ResourceID>&, const std::vector<uint32_t>&) {
    ++m_counters[m_redirection[0]];
    m_firstAtomMatchesOfTuple = 0;
    m_firstAtomMatchesWithoutDerivation = 0;
}

void MaterializationStatistics::currentTupleProcessed() {
    // A tuple counts once here however often it matched: three first-atom matches add 3 to slot 4
    // but only 1 to slot 1.
    if (m_firstAtomMatchesOfTuple != 0) {
        ++m_counters[m_redirection[1]];
        if (m_firstAtomMatchesWithoutDerivation != 0)
            ++m_counters[m_redirection[2]];
    }
}

// Match brackets nest, so depth 0 means the match of the extracted tuple itself and greater depths
// mean the atoms joined to it. A first match with two further matches inside it adds 3 to slot 3
// and 1 to slot 4. The depth is raised only after the test, which must see the depth outside this
// bracket.
void MaterializationStatistics::bodyAtomMatchedStarted(const BodyAtomInfo&) {
    ++m_counters[m_redirection[3]];
    if (m_matchingDepth == 0) {
        ++m_counters[m_redirection[4]];
        m_ruleInstancesOfFirstAtomMatch = 0;
        ++m_firstAtomMatchesOfTuple;
    }
    ++m_matchingDepth;
}

void MaterializationStatistics::bodyAtomMatchedFinish() {
    --m_matchingDepth;
    // The depth is lowered first, so 0 here means that the outermost bracket has just closed. By
    // then the tally holds the rule instances from all nested matches, so a derivation found deep
    // in the join also counts for the first atom.
    if (m_matchingDepth == 0 && m_ruleInstancesOfFirstAtomMatch == 0) {
        ++m_counters[m_redirection[5]];
        ++m_firstAtomMatchesWithoutDerivation;
    }
}

void MaterializationStatistics::bodyAtomMatchingStarted(const BodyAtomInfo&) {
}

void MaterializationStatistics::bodyAtomMatchingFinished() {
}

// Counts an instance before it is known whether it will be skipped, as ruleMatchSkipped comes
// inside this bracket. Skipped instances are thus part of the derivations: five instances of which
// two are skipped are reported as 5 derivations and 2 skipped.
void MaterializationStatistics::ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>&, const std::vector<uint32_t>&) {
    ++m_counters[m_redirection[6]];
    ++m_ruleInstancesOfFirstAtomMatch;
    ++m_derivations;
    const size_t ruleID = static_cast<size_t>(ruleInfo.getRuleID());
    // The two vectors grow together and keep the same length, so print can check one and index
    // both. Rule ID 7 arriving first makes both 8 long, with null pointers at 0 to 6 for rules
    // that have not matched.
    if (m_ruleMatchCounts.size() <= ruleID) {
        m_ruleMatchCounts.resize(ruleID + 1, 0);
        m_ruleInfos.resize(ruleID + 1, nullptr);
    }
    // Only the address is kept, and print follows it later, so the RuleInfo must still exist when
    // print is called.
    m_ruleInfos[ruleID] = &ruleInfo;
    ++m_ruleMatchCounts[ruleID];
}

void MaterializationStatistics::ruleMatchSkipped() {
    ++m_counters[m_redirection[7]];
    ++m_skipped;
}

void MaterializationStatistics::ruleMatchedFinished() {
}

// Returns a copy with its own values, so hooks called later do not change what the caller holds.
StatisticsCounters MaterializationStatistics::getStatisticsCounters() const {
    return m_counters;
}

const char* const* MaterializationStatistics::describeStatistics() const {
    return s_counterDescriptions;
}

// Makes a separate set of counters owned by the caller, with all values and the eight trailing
// numbers starting at 0. It has no link to m_counters, so counting in it does not change the
// monitor's own values. The description table is passed on as a pointer and must outlive the
// result.
std::unique_ptr<MaterializationStatistics::ThreadStatisticsCounters> MaterializationStatistics::newThreadStatisticsCounters(uint64_t numberOfCounters, const char* const* counterDescriptions) const {
    std::unique_ptr<ThreadStatisticsCounters> counters(new ThreadStatisticsCounters{ numberOfCounters, counterDescriptions, std::unique_ptr<uint64_t[]>(new uint64_t[numberOfCounters]()), { 0, 0, 0, 0, 0, 0, 0, 0 } });
    return counters;
}

void MaterializationStatistics::print(std::ostream& output) const {
    output << m_counters << std::endl;
    const std::string rule(78, '=');
    output << rule << std::endl;
    output << "                           Rule Application Statistics" << std::endl;
    output << rule << std::endl;
    // Rule instances from removal and addition together. The counts per rule also span both kinds
    // of phase, since each match raises one of these two counters and one rule count.
    const uint64_t total = m_counters[13] + m_counters[22];
    output << "total derivations count: " << total << std::endl;
    std::vector<size_t> ruleIDs;
    for (size_t ruleID = 0; ruleID < m_ruleInfos.size(); ++ruleID)
        if (m_ruleInfos[ruleID] != nullptr)
            ruleIDs.push_back(ruleID);
    // The order must be descending for the early exit of the loop below. Being stable, the sort
    // leaves rules with equal counts in order of their IDs.
    std::stable_sort(ruleIDs.begin(), ruleIDs.end(), [&](size_t first, size_t second) { return m_ruleMatchCounts[first] > m_ruleMatchCounts[second]; });
    size_t printed = 0;
    for (const size_t ruleID : ruleIDs) {
        const uint64_t count = m_ruleMatchCounts[ruleID];
        // Prints at least ten rules where there are that many, and beyond those only rules with
        // more than 5% of the total. With a total of 1000, an eleventh rule with 51 matches is
        // printed (1020 > 1000), while one with 50 ends the list. No later rule can qualify, as
        // the counts only fall.
        if (printed >= 10 && count * 20 <= total)
            break;
        printNumberAbbreviated(output, count);
        // The percentage is cut to a whole number: 199 of 1000 shows as 19%.
        output << " (" << (total == 0 ? 0 : count * 100 / total) << "%)  " << m_ruleInfos[ruleID]->getRule()->toString(Prefixes::s_defaultPrefixes) << std::endl;
        ++printed;
    }
}

// ---- ReasoningTracer

ReasoningTracer::ReasoningTracer(const Prefixes& prefixes, const Dictionary& dictionary, std::ostream& output) :
    m_prefixes(prefixes),
    m_dictionary(dictionary),
    m_output(output),
    m_mutex(),
    m_indentation(0)
{
}

// Writes one whole line under the lock, so lines from different callers do not mix. The callback
// runs with the lock held, which is why the print methods and printIndent do not take it
// themselves. The indentation changes only after the line: the line that opens a bracket stands at
// the outer level and what follows is deeper. Each line is flushed, so the trace is written out up
// to the point where a run throws.
template<typename Write>
void ReasoningTracer::writeLine(Write&& write, int64_t indentationChange) {
    std::lock_guard<Mutex> lock(m_mutex);
    m_output << ":    ";
    printIndent(m_output);
    write(m_output);
    m_output << std::endl;
    m_indentation += indentationChange;
}

// Closes a bracket without writing a line. The amount must undo what the matching writeLine added,
// otherwise all later lines are shifted.
void ReasoningTracer::changeIndentation(int64_t indentationChange) {
    std::lock_guard<Mutex> lock(m_mutex);
    m_indentation += indentationChange;
}

void ReasoningTracer::print(std::ostream& output, ResourceID resourceID) const {
    ResourceType resourceType;
    std::string lexicalForm;
    std::string datatypeIRI;
    // The invalid ID is tested first and does not reach the dictionary. An ID that the dictionary
    // cannot resolve is written the same way, so a trace line is still completed.
    if (resourceID == INVALID_RESOURCE_ID || !m_dictionary.getResource(resourceID, resourceType, lexicalForm, datatypeIRI))
        output << "UNDEF";
    else
        output << ResourceText(resourceType, lexicalForm, datatypeIRI).toString(m_prefixes);
}

void ReasoningTracer::print(std::ostream& output, const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) const {
    output << "[ ";
    for (size_t index = 0; index < argumentIndexes.size(); ++index) {
        if (index != 0)
            output << ", ";
        // The values are picked through the indexes and not in buffer order: a buffer of 9, 4, 7
        // with indexes 2, 0 prints 7 and then 9.
        print(output, tupleBuffer[argumentIndexes[index]]);
    }
    output << " ]";
}

void ReasoningTracer::printIndent(std::ostream& output) const {
    for (int64_t index = 0; index < m_indentation; ++index)
        output.put(' ');
}

void ReasoningTracer::taskStarted(const DataStore&) {
    std::lock_guard<Mutex> lock(m_mutex);
    // A run that throws leaves its brackets open, and its indentation would otherwise carry over
    // into the next run.
    m_indentation = 0;
}

void ReasoningTracer::currentTupleExtracted(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes) {
    writeLine([&](std::ostream& output) { output << "Extracted current tuple "; print(output, tupleBuffer, argumentIndexes); }, 4);
}

void ReasoningTracer::currentTupleProcessed() {
    changeIndentation(-4);
}

void ReasoningTracer::bodyAtomMatchedStarted(const BodyAtomInfo& bodyAtomInfo) {
    writeLine([&](std::ostream& output) {
        output << "Matched atom " << bodyAtomInfo.getAtom()->toString(m_prefixes) << " to tuple ";
        // This hook gets no tuple, so the values come from the argument buffer of the rule index.
        // They are printed during the call, while the buffer still holds this match.
        print(output, bodyAtomInfo.getRuleIndex().getArgumentsBuffer(), bodyAtomInfo.getArgumentIndexes());
    }, 4);
}

void ReasoningTracer::bodyAtomMatchedFinish() {
    changeIndentation(-4);
}

void ReasoningTracer::bodyAtomMatchingStarted(const BodyAtomInfo& bodyAtomInfo) {
    writeLine([&](std::ostream& output) { output << "Started matching atom " << bodyAtomInfo.getAtom()->toString(m_prefixes); }, 4);
}

void ReasoningTracer::bodyAtomMatchingFinished() {
    changeIndentation(-4);
}

void ReasoningTracer::ruleMatchedStarted(const RuleInfo& ruleInfo, const std::vector<ResourceID>&, const std::vector<uint32_t>&) {
    writeLine([&](std::ostream& output) { output << "Matched rule " << ruleInfo.getRule()->toString(m_prefixes); }, 4);
}

// Appends a plain note without the usual prefix or indentation. The indentation stays as it is,
// because ruleMatchedFinished still follows and takes back the 4 added when the rule matched.
void ReasoningTracer::ruleMatchSkipped() {
    std::lock_guard<Mutex> lock(m_mutex);
    m_output << " Rule skipped" << std::endl;
}

void ReasoningTracer::ruleMatchedFinished() {
    changeIndentation(-4);
}

StatisticsCounters ReasoningTracer::getStatisticsCounters() const {
    return StatisticsCounters(0, nullptr);
}

// A single event with no finish hook, so the indentation change is 0. The same holds for the
// derived-tuple, equality and tupleNormalized events below.
void ReasoningTracer::currentTupleNormalized(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, bool added) {
    writeLine([&](std::ostream& output) {
        output << "Current tuple normalized tuple to ";
        print(output, tupleBuffer, argumentIndexes);
        output << "    { " << (added ? "" : "not ") << " added }";
    }, 0);
}

void ReasoningTracer::ruleReevaluationStarted(const RuleInfo& ruleInfo) {
    writeLine([&](std::ostream& output) { output << "Started reevaluating rule " << ruleInfo.getRule()->toString(m_prefixes); }, 4);
}

void ReasoningTracer::ruleReevaluationFinished() {
    changeIndentation(-4);
}

void ReasoningTracer::tupleDerived(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, bool normal, bool added) {
    writeLine([&](std::ostream& output) {
        output << "Derived tuple ";
        print(output, tupleBuffer, argumentIndexes);
        output << "    { " << (normal ? "" : "not ") << " normal, " << (added ? "" : "not ") << " added }";
    }, 0);
}

void ReasoningTracer::equalityDerived(ResourceID first, ResourceID second, bool successful) {
    writeLine([&](std::ostream& output) {
        output << "Derived equality ";
        print(output, first);
        output << " = ";
        print(output, second);
        output << "    { " << (successful ? "" : "not ") << " successful }";
    }, 0);
}

// Takes one resource because subject and object are the same. The predicate is written as fixed
// text, without a look-up in the dictionary or the prefixes.
void ReasoningTracer::reflexiveSameAsTupleDerived(ResourceID resourceID, bool added) {
    writeLine([&](std::ostream& output) {
        output << "Derived reflexive tuple [ ";
        print(output, resourceID);
        output << " , owl:sameAs, ";
        print(output, resourceID);
        output << " ]    { " << (added ? "" : "not ") << " added }";
    }, 0);
}

// Opens a bracket that normalizeConstantFinished closes; tuples reported as normalized in between
// appear indented beneath this line.
void ReasoningTracer::normalizeConstantStarted(ResourceID resourceID) {
    writeLine([&](std::ostream& output) { output << "Started normalizing "; print(output, resourceID); }, 4);
}

void ReasoningTracer::tupleNormalized(const std::vector<ResourceID>& tupleBuffer, const std::vector<uint32_t>& argumentIndexes, const std::vector<ResourceID>& resultBuffer, const std::vector<uint32_t>& resultIndexes, bool added) {
    writeLine([&](std::ostream& output) {
        output << "Tuple ";
        print(output, tupleBuffer, argumentIndexes);
        output << " was normalized to ";
        print(output, resultBuffer, resultIndexes);
        output << "    { " << (added ? "" : "not ") << " added }";
    }, 0);
}

void ReasoningTracer::normalizeConstantFinished() {
    changeIndentation(-4);
}
