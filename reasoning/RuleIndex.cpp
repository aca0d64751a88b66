/*
 * Turns rules into chains of shared match steps and keeps them in a map, for lookup by rule, and a
 * linked list, for order. Adding a rule clones it, gives its terms slots in the term array and
 * argument buffer, and only then builds the RuleInfo, which reads those slots while it compiles. A
 * rule fires only once activation has registered it at its plan leaves, which happens during
 * construction or in propagateInsertions. Saving and recompiling walk the list and pass each rule
 * with its flags through addRuleInfo again, so initialize has to come before either kind of
 * refill.
 */
#include "reasoning/RuleIndex.h"

#include <algorithm>
#include <string>

#include "builtins/BindFilterIterators.h"
#include "dictionary/Dictionary.h"
#include "querying/QueryCompiler.h"
#include "reasoning/StoredRules.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

    // Returned by getNextBodyAtomIndex when no unplaced literal can be evaluated; compileForPivot
    // turns it into an exception.
    constexpr size_t NO_LITERAL = SIZE_MAX;
    // Means "cannot be evaluated yet", not "very many facts": a literal with this estimate is
    // passed over, whatever else is left.
    constexpr uint64_t NO_ESTIMATE = UINT64_MAX;

    // An empty set on either side gives false, which is why getNextBodyAtomIndex tests for an
    // empty bound set separately.
    bool intersects(const ArgumentIndexSet& first, const ArgumentIndexSet& second) noexcept {
        for (const uint32_t element : second)
            if (first.contains(element))
                return true;
        return false;
    }

}

// ---- RuleInfo

RuleInfo::RuleInfo(RuleIndex& ruleIndex, const SmartPointer<const _Rule>& rule, bool active, bool added, bool deleted, uint64_t ruleID) :
    m_ruleIndex(ruleIndex),
    m_rule(rule),
    m_active(false),
    m_added(added),
    m_deleted(deleted),
    m_next(nullptr),
    m_previous(nullptr),
    m_headArgumentIndexes(),
    m_planLeaves(),
    m_wholeBodyIterator(),
    m_ruleID(ruleID)
{
    // The rule's terms must already have positions here; addRuleInfo visits the clone before it
    // constructs the RuleInfo.
    const TermArray& termArray = ruleIndex.getTermArray();
    const size_t numberOfLiterals = rule->getNumberOfBodyAtoms();
    std::vector<LiteralInfo> literalInfos(numberOfLiterals);
    for (size_t literalIndex = 0; literalIndex < numberOfLiterals; ++literalIndex) {
        LiteralInfo& literalInfo = literalInfos[literalIndex];
        for (const SmartPointer<const _Term>& argument : rule->getBody(literalIndex)->getArguments()) {
            const uint32_t position = termArray.getPosition(argument);
            literalInfo.m_argumentIndexes.push_back(position);
            // Anything that is not a variable counts as a constant. The position list keeps
            // argument order and repeats, while the two sets only answer whether a slot occurs.
            if (argument->getType() == EXPRESSION_VARIABLE)
                literalInfo.m_variableSet.add(position);
            else
                literalInfo.m_constantSet.add(position);
        }
    }
    for (const SmartPointer<const _Term>& argument : rule->getHead()->getArguments())
        m_headArgumentIndexes.push_back(termArray.getPosition(argument));
    TupleTable& tupleTable = ruleIndex.getDataStore().getTupleTable(_LogicFactory::RDF_PREDICATE_NAME);
    // Only the constants count as bound for an atom's estimate: the
    // estimate ranks the atoms by the facts matching their constants, so it
    // is taken once.
    for (size_t literalIndex = 0; literalIndex < numberOfLiterals; ++literalIndex)
        if (rule->getBody(literalIndex)->getType() == FORMULA_ATOM)
            literalInfos[literalIndex].m_atomEstimate = tupleTable.getCountEstimate(ThreadContext::getCurrentThreadContext(), m_ruleIndex.getArgumentsBuffer(), literalInfos[literalIndex].m_argumentIndexes, literalInfos[literalIndex].m_constantSet);
    // A failure releases the leaves built so far with the members.
    for (size_t literalIndex = 0; literalIndex < numberOfLiterals; ++literalIndex)
        if (rule->getBody(literalIndex)->getType() == FORMULA_ATOM)
            compileForPivot(tupleTable, literalInfos, literalIndex);
    compileWholeBodyIterator();
    // Activation comes last, so a rule whose compilation throws was never listed at a leaf. The
    // member starts as false whatever the parameter says, because activate returns at once when it
    // is already set.
    if (active)
        activate();
}

RuleInfo::~RuleInfo() {
    // An active rule must leave its leaves, which other rules may share and keep alive; otherwise
    // they would hold a dangling pointer. When the whole index is being cleared this work is
    // skipped.
    if (!m_ruleIndex.isClearing() && m_active)
        deactivate();
}

// Repeated calls are harmless: the flag keeps a rule from being listed twice at a leaf. A body
// without triple atoms has no leaves, so for it only the flag changes.
void RuleInfo::activate() {
    if (m_active)
        return;
    for (const SmartPointer<BodyAtomInfo>& leaf : m_planLeaves)
        leaf->addRule(this);
    m_active = true;
}

void RuleInfo::deactivate() noexcept {
    if (!m_active)
        return;
    for (const SmartPointer<BodyAtomInfo>& leaf : m_planLeaves)
        leaf->removeRule(this);
    m_active = false;
}

// Builds one chain of nodes that starts at the pivot and adds one literal per step, each node
// taking the previous one as its parent. The pivot must be a triple atom, which the constructor
// checks.
void RuleInfo::compileForPivot(TupleTable& tupleTable, const std::vector<LiteralInfo>& literalInfos, size_t pivotIndex) {
    const size_t numberOfLiterals = literalInfos.size();
    std::vector<bool> used(numberOfLiterals, false);
    BodyAtomInfoIndex& bodyAtomInfoIndex = m_ruleIndex.getBodyAtomInfoIndex();
    const LiteralInfo& pivotInfo = literalInfos[pivotIndex];
    SmartPointer<BodyAtomInfo> node = bodyAtomInfoIndex.getPivotBodyAtomInfo(m_ruleIndex, pivotInfo.m_variableSet, pivotInfo.m_constantSet, pivotInfo.m_argumentIndexes, m_rule->getBody(pivotIndex));
    used[pivotIndex] = true;
    // Starts at 1 because the pivot is already placed. A body of one atom skips the loop, and the
    // pivot node is then itself the leaf.
    for (size_t step = 1; step < numberOfLiterals; ++step) {
        // The choice depends on what the chain has bound so far, so it is made anew after each
        // step from the current node's bound set.
        const size_t nextIndex = getNextBodyAtomIndex(tupleTable, used, literalInfos, node->getBoundSet());
        if (nextIndex == NO_LITERAL)
            THROW_RDF_STORE_EXCEPTION("Cannot reorder atoms of the rule '", quotedInput(m_rule->toString(Prefixes::s_defaultPrefixes)), "' to satisfy the binding requirements.");
        const LiteralInfo& nextInfo = literalInfos[nextIndex];
        // The BEFORE or AFTER kind follows from the position in the rule body, not from the
        // evaluation order. With the pivot at 1, literal 0 is BEFORE_PIVOT and literal 2 is
        // AFTER_PIVOT, even if literal 2 is evaluated first.
        node = bodyAtomInfoIndex.getNonPivotBodyAtomInfo(m_ruleIndex, nextInfo.m_variableSet, nextInfo.m_constantSet, nextInfo.m_argumentIndexes, m_rule->getBody(nextIndex), node.get(), nextIndex < pivotIndex ? BodyAtomInfo::BEFORE_PIVOT : BodyAtomInfo::AFTER_PIVOT);
        used[nextIndex] = true;
    }
    // Only the leaf is stored; the earlier steps are reached from it through getParent.
    m_planLeaves.push_back(std::move(node));
}

// Scans the unplaced literals once and keeps the best so far; the caller marks the chosen one as
// used.
size_t RuleInfo::getNextBodyAtomIndex(TupleTable& tupleTable, std::vector<bool>& used, const std::vector<LiteralInfo>& literalInfos, const ArgumentIndexSet& boundSet) const {
    size_t choice = NO_LITERAL;
    uint64_t choiceEstimate = NO_ESTIMATE;
    bool choiceConnected = false;
    for (size_t literalIndex = 0; literalIndex < literalInfos.size(); ++literalIndex) {
        if (used[literalIndex])
            continue;
        const LiteralInfo& literalInfo = literalInfos[literalIndex];
        // A literal sharing no variable with the bound set would multiply the matches found so
        // far. With nothing bound, as after a pivot of constants only, every literal counts as
        // connected so that estimates decide.
        const bool connected = boundSet.empty() || intersects(boundSet, literalInfo.m_variableSet);
        const uint64_t estimate = getCountEstimate(tupleTable, literalInfo, m_rule->getBody(literalIndex), boundSet);
        if (estimate == NO_ESTIMATE)
            continue;
        // Connection outranks the estimate. Given an unconnected literal with 50, then connected
        // ones with 900 and 20, the choice moves from 50 to 900 and then to 20. Ties keep the
        // earlier literal, and among unconnected ones the first that can be evaluated stays, since
        // their estimates are not compared.
        if (choice == NO_LITERAL || (!choiceConnected && connected) || (choiceConnected && connected && estimate < choiceEstimate)) {
            choice = literalIndex;
            choiceEstimate = estimate;
            choiceConnected = connected;
        }
    }
    return choice;
}

// For atoms the bound set plays no part, as the estimate was taken once in the constructor. For
// BIND and FILTER it decides only whether they can run.
uint64_t RuleInfo::getCountEstimate(TupleTable&, const LiteralInfo& literalInfo, const SmartPointer<const _AtomicFormula>& literal, const ArgumentIndexSet& boundSet) const {
    switch (literal->getType()) {
    case FORMULA_ATOM:
        return literalInfo.m_atomEstimate;
    case FORMULA_BIND:
        // Starts at 1, so the first argument may be unbound: it receives the result. For argument
        // slots 4, 2 and 7 with 7 a constant, a bound set holding 2 gives estimate 1, and an empty
        // one gives NO_ESTIMATE.
        for (size_t position = 1; position < literalInfo.m_argumentIndexes.size(); ++position)
            if (!boundSet.contains(literalInfo.m_argumentIndexes[position]) && !literalInfo.m_constantSet.contains(literalInfo.m_argumentIndexes[position]))
                return NO_ESTIMATE;
        return 1;
    case FORMULA_FILTER:
        // Unlike a BIND, a FILTER produces no binding, so every argument has to be bound or
        // constant.
        for (const uint32_t argumentIndex : literalInfo.m_argumentIndexes)
            if (!boundSet.contains(argumentIndex) && !literalInfo.m_constantSet.contains(argumentIndex))
                return NO_ESTIMATE;
        return 1;
    // Any other kind of literal can never be placed, so a plan that needs one ends in the
    // exception of compileForPivot.
    default:
        return NO_ESTIMATE;
    }
}

// ---- RuleIndex

RuleIndex::RuleIndex(DataStore& dataStore, uint64_t& nextRuleID) :
    m_dataStore(dataStore),
    m_planValues(dataStore.getMemoryManager(), dataStore.getDictionary(), false),
    m_clearing(false),
    m_termArray(),
    m_logicFactory(new _LogicFactory()),
    m_argumentsBuffer(),
    m_bodyAtomInfoIndex(dataStore.getMemoryManager()),
    m_pivotPatternIndex(dataStore.getMemoryManager()),
    m_ruleInfos(),
    m_first(nullptr),
    m_last(nullptr),
    m_pendingAdditions(0),
    m_pendingDeletions(0),
    m_nextRuleID(nextRuleID),
    m_rules()
{
}

RuleIndex::~RuleIndex() {
    m_rules.clear();
    destroyRuleInfos();
}

void RuleIndex::destroyRuleInfos() noexcept {
    // Nodes and rule infos then skip unregistering: the whole structure goes.
    m_clearing = true;
    // Runs the RuleInfo destructors, which read the clearing flag; it must be set before this and
    // reset after, because a later replacement of a single rule relies on the destructor
    // deactivating it.
    m_ruleInfos.clear();
    m_clearing = false;
    m_first = nullptr;
    m_last = nullptr;
    m_pendingAdditions = 0;
    m_pendingDeletions = 0;
}

void RuleIndex::releaseValueBuffers() noexcept {
    for (RuleInfo* ruleInfo = m_first; ruleInfo != nullptr; ruleInfo = ruleInfo->getNext()) {
        // The steps of a plan, from its last node up to its pivot; shared
        // steps are met more than once, and freeing twice frees nothing.
        for (const SmartPointer<BodyAtomInfo>& planLeaf : ruleInfo->getPlanLeaves())
            for (BodyAtomInfo* node = planLeaf.get(); node != nullptr && node->getType() != BodyAtomInfo::PIVOT; node = node->getParent())
                if (TupleIterator* const tupleIterator = static_cast<NonPivotBodyAtomInfo*>(node)->getTupleIterator())
                    releasePlanValueBuffers(*tupleIterator);
        if (TupleIterator* const wholeBodyIterator = ruleInfo->getWholeBodyIterator())
            releasePlanValueBuffers(*wholeBodyIterator);
    }
    // Comes after the loop, so that the buffers just freed can count towards the pages given back.
    m_planValues.releaseFreeHeapPagesAfterLargeValues();
}

// The term array and argument buffer are reset together because a position in one is a slot in the
// other. Clearing the vector keeps its capacity, so an earlier reserveArgumentsBuffer still holds.
void RuleIndex::initialize() {
    m_termArray = TermArray();
    m_argumentsBuffer.clear();
    // The rule infos own nodes of the body atom index, so they go before that index is set up
    // again.
    destroyRuleInfos();
    m_bodyAtomInfoIndex.initialize();
    m_pivotPatternIndex.initialize();
}

bool RuleIndex::addRule(const SmartPointer<const _Rule>& rule) {
    // Looks up a clone made in the index's own factory, since the map's keys are clones from that
    // factory too.
    const SmartPointer<const _Rule> clone = static_pointer_cast<const _Rule>(rule->doClone(m_logicFactory));
    const auto iterator = m_ruleInfos.find(clone);
    if (iterator != m_ruleInfos.end() && iterator->second != nullptr) {
        RuleInfo& ruleInfo = *iterator->second;
        if (ruleInfo.m_added)
            return false;
        // The rule is already compiled, so setting the mark is enough; its plans are kept as they
        // are.
        ruleInfo.m_added = true;
        ++m_pendingAdditions;
        return true;
    }
    addRuleInfo(clone, false, true, false);
    return true;
}

// Takes the info out of the list and out of the pending counts, but neither destroys it nor
// removes its map entry. The counts must equal the number of listed infos carrying each mark, so
// the marks are settled here.
void RuleIndex::unlinkRuleInfo(RuleInfo& ruleInfo) noexcept {
    if (ruleInfo.m_previous != nullptr)
        ruleInfo.m_previous->m_next = ruleInfo.m_next;
    else if (m_first == &ruleInfo)
        m_first = ruleInfo.m_next;
    if (ruleInfo.m_next != nullptr)
        ruleInfo.m_next->m_previous = ruleInfo.m_previous;
    else if (m_last == &ruleInfo)
        m_last = ruleInfo.m_previous;
    ruleInfo.m_next = nullptr;
    ruleInfo.m_previous = nullptr;
    if (ruleInfo.m_added)
        --m_pendingAdditions;
    if (ruleInfo.m_deleted)
        --m_pendingDeletions;
}

void RuleIndex::addRuleInfo(const SmartPointer<const _Rule>& rule, bool active, bool added, bool deleted) {
    const SmartPointer<const _Rule> clone = static_pointer_cast<const _Rule>(rule->doClone(m_logicFactory));
    m_termArray.visitFormula(clone);
    const size_t numberOfTerms = m_termArray.getNumberOfTerms();
    Dictionary& dictionary = m_dataStore.getDictionary();
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    // Only terms new to the index get a slot. If the buffer holds 5 and the rule brings 2 unseen
    // terms, slots 5 and 6 are appended; earlier slots stay valid for plans already compiled.
    for (size_t position = m_argumentsBuffer.size(); position < numberOfTerms; ++position) {
        const SmartPointer<const _Term>& term = m_termArray.getTerm(static_cast<uint32_t>(position));
        // Variables keep this value until a match binds them; only the two kinds of constant get
        // an ID here.
        ResourceID resourceID = INVALID_RESOURCE_ID;
        if (term->getType() == EXPRESSION_RESOURCE_BY_ID)
            resourceID = static_cast<const _ResourceByID&>(*term).getResourceID();
        else if (term->getType() == EXPRESSION_RESOURCE_BY_NAME) {
            const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
            resourceID = dictionary.resolveResource(threadContext, nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
        }
        m_argumentsBuffer.push_back(resourceID);
    }
    const uint64_t ruleID = m_nextRuleID++;
    // Compiled before the map or list is touched, so an exception leaves any earlier info of the
    // same rule in place. The ID drawn above is used up even then.
    std::unique_ptr<RuleInfo> ruleInfo(new RuleInfo(*this, clone, active, added, deleted, ruleID));
    std::unique_ptr<RuleInfo>& entry = m_ruleInfos[clone];
    if (entry != nullptr) {
        // The earlier rule info leaves the list before it goes, so that no
        // dangling neighbour remains.
        unlinkRuleInfo(*entry);
        // Destroying the earlier info also takes it off its leaves if it was active.
        entry.reset();
    }
    // The reference is taken before the pointer is moved into the map; the object itself stays
    // where it is.
    RuleInfo& newRuleInfo = *ruleInfo;
    entry = std::move(ruleInfo);
    m_rules.push_back(clone);
    // Appends at the tail, so a replaced rule moves to the end of the order used for listing and
    // saving.
    newRuleInfo.m_previous = m_last;
    if (m_last != nullptr)
        m_last->m_next = &newRuleInfo;
    else
        m_first = &newRuleInfo;
    m_last = &newRuleInfo;
    if (added)
        ++m_pendingAdditions;
    if (deleted)
        ++m_pendingDeletions;
}

void RuleIndex::propagateInsertions() {
    if (m_pendingAdditions == 0)
        return;
    for (RuleInfo* ruleInfo = m_first; ruleInfo != nullptr; ruleInfo = ruleInfo->m_next)
        if (ruleInfo->m_added) {
            // Does nothing for a rule that was already active when addRule marked it; only its
            // mark and the count change then.
            ruleInfo->activate();
            ruleInfo->m_added = false;
            --m_pendingAdditions;
        }
}

void RuleIndex::recompileRules() {
    struct RuleRecord {
        SmartPointer<const _Rule> m_rule;
        bool m_active;
        bool m_added;
        bool m_deleted;
    };
    // Initializing destroys the rule infos, so rules and flags are copied out first; the smart
    // pointers keep the rules alive meanwhile.
    std::vector<RuleRecord> records;
    for (RuleInfo* ruleInfo = m_first; ruleInfo != nullptr; ruleInfo = ruleInfo->m_next)
        records.push_back(RuleRecord{ ruleInfo->m_rule, ruleInfo->m_active, ruleInfo->m_added, ruleInfo->m_deleted });
    initialize();
    for (const RuleRecord& record : records)
        addRuleInfo(record.m_rule, record.m_active, record.m_added, record.m_deleted);
}

void RuleIndex::getRules(std::vector<SmartPointer<const _Rule>>& rules, const SmartPointer<_LogicFactory>& logicFactory) const {
    // Rules still waiting for propagateInsertions are left out, as are those marked deleted. The
    // clones belong to the caller's factory, not the index's.
    for (RuleInfo* ruleInfo = m_first; ruleInfo != nullptr; ruleInfo = ruleInfo->m_next)
        if (!ruleInfo->m_added && !ruleInfo->m_deleted)
            rules.push_back(static_pointer_cast<const _Rule>(ruleInfo->m_rule->doClone(logicFactory)));
}

SmartPointer<const _Rule> RuleIndex::getRuleByID(uint64_t ruleIndex) const {
    // Valid values run from 0 to size minus 1. The value is a position in m_rules, not an ID drawn
    // from the shared counter; a rule compiled twice takes two positions.
    if (ruleIndex >= m_rules.size())
        THROW_RDF_STORE_EXCEPTION("The rule index holds no rule at position ", ruleIndex, ".");
    return m_rules[static_cast<size_t>(ruleIndex)];
}

void RuleIndex::getRulePlan(std::ostream& output, const Prefixes& prefixes) const {
    for (RuleInfo* ruleInfo = m_first; ruleInfo != nullptr; ruleInfo = ruleInfo->m_next) {
        output << ruleInfo->m_rule->toString(prefixes);
        if (ruleInfo->m_added)
            output << "    [" << "ADDED" << (ruleInfo->m_deleted ? ", DELETED" : "") << "]";
        else if (ruleInfo->m_deleted)
            output << "    [" << "DELETED" << "]";
        output << '\n';
        for (const SmartPointer<BodyAtomInfo>& leaf : ruleInfo->m_planLeaves) {
            std::vector<const BodyAtomInfo*> chain;
            // Parent links lead from the last step back to the pivot, so the chain is collected
            // that way and printed in reverse.
            for (const BodyAtomInfo* node = leaf.get(); node != nullptr; node = node->getParent())
                chain.push_back(node);
            output << "    - ";
            for (auto iterator = chain.rbegin(); iterator != chain.rend(); ++iterator) {
                if (iterator != chain.rbegin())
                    output << ", ";
                output << (*iterator)->getAtom()->toString(prefixes);
                // The pivot gets no suffix. For a body A, B the plan pivoting on A prints as "A,
                // B^<= ." and the one pivoting on B as "B, A^< .".
                if ((*iterator)->getType() == BodyAtomInfo::BEFORE_PIVOT)
                    output << "^<";
                else if ((*iterator)->getType() == BodyAtomInfo::AFTER_PIVOT)
                    output << "^<=";
            }
            output << " ." << '\n';
        }
        output << '\n';
    }
}

void RuleIndex::save(OutputStream& output) const {
    output.writeString(TAG);
    // The count comes from the map and the records from the list, so both must hold the same
    // infos; load reads exactly this many records.
    output.writeValue<uint64_t>(m_ruleInfos.size());
    for (RuleInfo* ruleInfo = m_first; ruleInfo != nullptr; ruleInfo = ruleInfo->m_next) {
        output.writeString(ruleInfo->m_rule->toString(Prefixes::s_emptyPrefixes));
        output.writeValue<uint8_t>(ruleInfo->m_active ? 1 : 0);
        output.writeValue<uint8_t>(ruleInfo->m_added ? 1 : 0);
        output.writeValue<uint8_t>(ruleInfo->m_deleted ? 1 : 0);
    }
}

void RuleIndex::load(InputStream& input) {
    // Clears before the tag is checked, so the previous rule infos are gone even when loading
    // fails.
    initialize();
    if (!input.checkNextString(TAG))
        THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RuleIndex.");
    const uint64_t numberOfRules = input.readValue<uint64_t>();
    std::string text;
    for (uint64_t index = 0; index < numberOfRules; ++index) {
        input.readString(text, MAXIMUM_STORED_RULE_LENGTH);
        // The three flag bytes must be read in the order save writes them: active, added, deleted.
        // Any non-zero value counts as set.
        const uint8_t active = input.readValue<uint8_t>();
        const uint8_t added = input.readValue<uint8_t>();
        const uint8_t deleted = input.readValue<uint8_t>();
        const SmartPointer<const _Rule> rule = parseStoredRule(text, m_logicFactory);
        if (rule == nullptr)
            THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load RuleIndex.");
        addRuleInfo(rule, active != 0, added != 0, deleted != 0);
    }
}

void RuleInfo::compileWholeBodyIterator() {
    // The body as one query answering the head's terms, over the index's
    // terms and buffer, for what else evaluates a rule as a whole; the
    // reasoner itself walks the pivot plans.
    const SmartPointer<_LogicFactory>& logicFactory = m_ruleIndex.getLogicFactory();
    const std::vector<SmartPointer<const _AtomicFormula>>& body = m_rule->getBody();
    SmartPointer<const _Formula> formula;
    // A single literal is used directly; only other body sizes are wrapped in a conjunction.
    if (body.size() == 1)
        formula = body.front();
    else
        formula = logicFactory->getConjunction(std::vector<SmartPointer<const _Formula>>(body.begin(), body.end()));
    const SmartPointer<const _Query> query = logicFactory->getQuery(false, m_rule->getHead()->getArguments(), formula);
    // The SKIPPED bit is in the mask but not in the value, so a tuple matches only if it is
    // complete, holds and is not skipped.
    const QueryOptions options{
        .m_bushy = false,
        .m_rootHasAnswers = true,
        .m_distinctThroughout = false,
        .m_exactCardinality = false,
        .m_expandEquality = false,
        .m_normaliseConstants = false,
        .m_tupleStatusMask = static_cast<TupleStatus>(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED),
        .m_tupleStatusValue = static_cast<TupleStatus>(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS),
        .m_tupleIndexLimits = nullptr
    };
    const QueryCompiler queryCompiler(m_ruleIndex.getDataStore(), options);
    // A rule's values: what its BINDs make is interned.
    const PlanValuesCompilation planValuesCompilation(m_ruleIndex.getPlanValues());
    // Must run while planValuesCompilation is in scope, so that the expressions compute into this
    // index's values. Passing the shared term array and buffer makes the iterator use the same
    // slots as the pivot plans and m_headArgumentIndexes.
    m_wholeBodyIterator = queryCompiler.compileQuery(query, m_ruleIndex.getTermArray(), std::vector<SmartPointer<const _Variable>>(), m_ruleIndex.getArgumentsBuffer(), std::unique_ptr<std::vector<ResourceID>>());
}
