/*
 * Makes the nodes of rule plans on demand, hooks them into the lookup structures and takes them
 * out again on destruction. A lookup in the node index hashes its key and either returns the node
 * already there or runs the node's constructor from within the table insertion. The constructors
 * derive how values move through the rule index's shared argument buffer, then attach the node: a
 * pivot to the chain of its pattern, a later step to its parent's child list. The destructors undo
 * exactly these links, so a pivot has to exist before its continuations and stays alive as long as
 * one of them holds it.
 */
#include "reasoning/BodyAtomInfo.h"

#include <algorithm>

#include "builtins/BindFilterIterators.h"
#include "builtins/BuiltinExpressionEvaluator.h"
#include "reasoning/RuleIndex.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

namespace {

    constexpr uint64_t INITIAL_NUMBER_OF_BUCKETS = 32768;

    ArgumentIndexSet unionOf(const ArgumentIndexSet& first, const ArgumentIndexSet& second) {
        ArgumentIndexSet result = first;
        for (const uint32_t element : second)
            result.add(element);
        return result;
    }

    // Prepares the iterator that enumerates a literal's matches over the shared argument buffer.
    // inputSet names the slots that already hold a value when the iterator is used: the literal's
    // constants and the variables bound by earlier steps.
    std::unique_ptr<TupleIterator> createLiteralIterator(RuleIndex& ruleIndex, const SmartPointer<const _AtomicFormula>& literal, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& inputSet) {
        switch (literal->getType()) {
        case FORMULA_ATOM:
            // Complete triples that rule matching may see; whether a match
            // is old or new is the reasoner's test, not the iterator's.
            return ruleIndex.getDataStore().getTupleTable(_LogicFactory::RDF_PREDICATE_NAME).createTupleIterator(ruleIndex.getArgumentsBuffer(), argumentIndexes, inputSet, inputSet, static_cast<TupleStatus>(TUPLE_STATUS_COMPLETE | TUPLE_STATUS_SKIPPED), TUPLE_STATUS_COMPLETE, TUPLE_INDEX_LIMIT_NONE, nullptr, nullptr);
        case FORMULA_BIND: {
            const _Bind& bind = static_cast<const _Bind&>(*literal);
            DataStore& dataStore = ruleIndex.getDataStore();
            // The index's values: charged to the store's budget, and what a
            // BIND makes is interned, as derived facts may hold it.
            PlanValues& planValues = ruleIndex.getPlanValues();
            // A named local, so it lives to the end of the block and spans both the compilation
            // and the construction of the iterator.
            const PlanValuesCompilation planValuesCompilation(planValues);
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = BuiltinExpressionEvaluator::compile(nullptr, dataStore, ruleIndex.getTermArray(), inputSet, inputSet, ruleIndex.getArgumentsBuffer(), argumentIndexes, bind.getBuiltinExpression());
            // Argument 0 is the slot of the BIND's result. If an earlier step has bound it, the
            // computed value can only be compared with it; otherwise the iterator writes it.
            if (inputSet.contains(argumentIndexes[0]))
                return std::make_unique<BindCompareTupleIterator>(dataStore, std::move(evaluator), nullptr, ruleIndex.getArgumentsBuffer(), argumentIndexes, inputSet, inputSet, &planValues);
            return std::make_unique<BindProduceTupleIterator>(dataStore, std::move(evaluator), nullptr, ruleIndex.getArgumentsBuffer(), argumentIndexes, inputSet, inputSet, &planValues);
        }
        case FORMULA_FILTER: {
            const _Filter& filter = static_cast<const _Filter&>(*literal);
            PlanValues& planValues = ruleIndex.getPlanValues();
            const PlanValuesCompilation planValuesCompilation(planValues);
            std::unique_ptr<BuiltinExpressionEvaluator> evaluator = BuiltinExpressionEvaluator::compile(nullptr, ruleIndex.getDataStore(), ruleIndex.getTermArray(), inputSet, inputSet, ruleIndex.getArgumentsBuffer(), argumentIndexes, filter.getBuiltinExpression());
            return std::make_unique<FilterTupleIterator>(std::move(evaluator), nullptr, ruleIndex.getArgumentsBuffer(), argumentIndexes, inputSet, inputSet, &planValues);
        }
        default:
            return nullptr;
        }
    }

}

// ---- BodyAtomInfo

BodyAtomInfo::BodyAtomInfo(RuleIndex& ruleIndex, const SmartPointer<const _AtomicFormula>& atom, uint64_t hashCode, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& boundSet) :
    m_ruleIndex(ruleIndex),
    m_atom(atom),
    m_hashCode(hashCode),
    m_firstChild(nullptr),
    m_argumentIndexes(argumentIndexes),
    m_boundSet(boundSet),
    m_rules()
{
}

// The derived destructors unregister the node.
BodyAtomInfo::~BodyAtomInfo() = default;

// Erasing keeps the order of the remaining rules, which getRules() promises. A rule that is not
// listed is ignored.
void BodyAtomInfo::removeRule(RuleInfo* ruleInfo) noexcept {
    const auto iterator = std::find(m_rules.begin(), m_rules.end(), ruleInfo);
    if (iterator != m_rules.end())
        m_rules.erase(iterator);
}

// ---- PivotBodyAtomInfo

PivotBodyAtomInfo::PivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom) :
    BodyAtomInfo(ruleIndex, atom, getPivotHashCode(*atom), argumentIndexes, variableSet),
    m_compareVariables(),
    m_argumentsToBuffer(),
    m_pattern(),
    m_patternCode(0),
    m_previous(nullptr),
    m_next(nullptr),
    m_inPatternIndex(false)
{
    // The constants' resource IDs are read from the buffer, not from the atom, so the slots in
    // constantSet must be filled before a pivot node is made.
    const std::vector<ResourceID>& argumentsBuffer = ruleIndex.getArgumentsBuffer();
    const size_t numberOfArguments = atom->getNumberOfArguments();
    for (size_t position = 0; position < numberOfArguments; ++position) {
        if (atom->getArgument(position)->getType() != EXPRESSION_VARIABLE)
            continue;
        // A repeat is compared with the variable's first occurrence and is not copied. For (?x, p,
        // ?x), position 0 is copied to its slot and the pair {0, 2} is compared; for (?x, ?x, ?x)
        // the pairs are {0, 1} and {0, 2}.
        bool repeated = false;
        for (size_t earlier = 0; earlier < position && !repeated; ++earlier)
            if (atom->getArgument(earlier) == atom->getArgument(position)) {
                m_compareVariables.push_back(CompareVariables{ earlier, position });
                repeated = true;
            }
        if (!repeated)
            m_argumentsToBuffer.push_back(ArgumentToBuffer{ position, argumentIndexes[position] });
    }
    // Each position shifts the code left, so the first argument ends in the highest bit. For (?x,
    // p, o) the code goes 0, 1, 3 and the pattern is {0, p, o}.
    for (size_t position = 0; position < numberOfArguments; ++position) {
        m_patternCode <<= 1;
        if (constantSet.contains(argumentIndexes[position])) {
            m_patternCode |= 1;
            m_pattern.push_back(argumentsBuffer[argumentIndexes[position]]);
        }
        else
            m_pattern.push_back(0);
    }
    // The pattern index reads exactly three pattern entries and has eight counters, which a
    // three-bit code cannot exceed. The flag records the link, so that the destructor unlinks just
    // the nodes that were linked.
    if (atom->getType() == FORMULA_ATOM && numberOfArguments == 3) {
        ruleIndex.getPivotPatternIndex().link(*this);
        m_inPatternIndex = true;
    }
}

// Unlinking reads m_pattern and the chain pointers, members of this class, so it has to happen
// here and not in the base destructor, when they are gone.
PivotBodyAtomInfo::~PivotBodyAtomInfo() {
    // While the index is clearing, its tables are wiped whole afterwards.
    if (!m_ruleIndex.isClearing()) {
        if (m_inPatternIndex)
            m_ruleIndex.getPivotPatternIndex().unlink(*this);
        m_ruleIndex.getBodyAtomInfoIndex().removeBodyAtomInfo(this);
    }
}

// ---- NonPivotBodyAtomInfo

NonPivotBodyAtomInfo::NonPivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom, BodyAtomInfo* parent, Type type) :
    BodyAtomInfo(ruleIndex, atom, getNonPivotHashCode(*parent, *atom, type), argumentIndexes, unionOf(variableSet, parent->getBoundSet())),
    m_type(type),
    m_isTripleAtom(atom->getType() == FORMULA_ATOM),
    m_isJoinStep(false),
    m_joinKeyIndex(0),
    m_joinValueIndex(0),
    m_joinFigures{ 0, 0, 0, 0, false },
    m_parent(parent),
    m_nextSibling(nullptr),
    m_previousSibling(nullptr),
    m_tupleIterator()
{
    // The inputs are the constants plus those variables that the parent has bound. With constant
    // slot 1, variable slots 3 and 5, and a parent that binds 3, the inputs are 1 and 3, and slot
    // 5 is left for the iterator to bind.
    ArgumentIndexSet inputSet = constantSet;
    for (const uint32_t variable : variableSet)
        if (parent->getBoundSet().contains(variable))
            inputSet.add(variable);
    if (m_isTripleAtom && argumentIndexes.size() == 3) {
        size_t constants = 0;
        size_t keys = 0;
        size_t values = 0;
        // Counts positions, not distinct variables: (?x, p, ?x) with ?x unbound gives two values
        // and is no join step, while (?x, p, ?y) with ?x bound gives one of each. The two slot
        // fields mean something only when m_isJoinStep is true, as they are written before the
        // counts are known.
        for (const uint32_t argumentIndex : argumentIndexes) {
            if (constantSet.contains(argumentIndex))
                ++constants;
            else if (inputSet.contains(argumentIndex)) {
                ++keys;
                m_joinKeyIndex = argumentIndex;
            }
            else {
                ++values;
                m_joinValueIndex = argumentIndex;
            }
        }
        m_isJoinStep = constants == 1 && keys == 1 && values == 1;
    }
    // Built before the node is linked: a failing expression leaves the
    // parent's child list as it was.
    m_tupleIterator = createLiteralIterator(ruleIndex, atom, argumentIndexes, inputSet);
    // The new node goes to the head of the list. The parent's pointer to it is not counted,
    // whereas the child's m_parent is, so the two do not keep each other alive.
    m_nextSibling = parent->m_firstChild;
    if (m_nextSibling != nullptr)
        m_nextSibling->m_previousSibling = this;
    parent->m_firstChild = this;
}

NonPivotBodyAtomInfo::~NonPivotBodyAtomInfo() {
    // The node leaves the sibling list while its own count still holds the parent, since removing
    // the first child writes to the parent. A null m_previousSibling marks that first child.
    if (!m_ruleIndex.isClearing()) {
        if (m_previousSibling != nullptr)
            m_previousSibling->m_nextSibling = m_nextSibling;
        else
            m_parent->m_firstChild = m_nextSibling;
        if (m_nextSibling != nullptr)
            m_nextSibling->m_previousSibling = m_previousSibling;
        m_ruleIndex.getBodyAtomInfoIndex().removeBodyAtomInfo(this);
    }
    m_tupleIterator.reset();
    // Last: releasing the parent may destroy it in turn.
    m_parent.reset();
}

// ---- BodyAtomInfoIndex

BodyAtomInfoIndex::BodyAtomInfoIndex(MemoryManager& memoryManager) :
    m_table(memoryManager)
{
}

void BodyAtomInfoIndex::initialize() {
    if (!m_table.initialize(INITIAL_NUMBER_OF_BUCKETS))
        THROW_MEMORY_SHORTAGE("Cannot initialize BodyAtomInfoIndex.");
}

// The node is built while its bucket is being inserted, so a node constructor must not use this
// table itself. If the constructor throws, setNode is not reached and the exception passes to the
// caller.
template<class Node, typename MakeNode>
SmartPointer<Node> BodyAtomInfoIndex::findOrMake(const NodeKey& key, MakeNode&& makeNode) {
    (void)ThreadContext::getCurrentThreadContext();
    Node* made = nullptr;
    const auto result = m_table.findOrInsert(key, [&](uint8_t* bucket) {
        made = makeNode();
        BodyAtomInfoIndexPolicy::setNode(bucket, made);
    });
    // The cast to Node holds because a pivot has a null parent and a later step a non-null one,
    // and the parent is part of the match: a key cannot find a node of the other class.
    if (!result.inserted)
        return SmartPointer<Node>(static_cast<Node*>(BodyAtomInfoIndexPolicy::getNode(result.bucket)));
    return SmartPointer<Node>(made);
}

// The key holds the atom's address but neither the sets nor the argument indexes. A node that is
// found keeps those it was built with, so within one rule index the same atom must come with the
// same slots.
SmartPointer<PivotBodyAtomInfo> BodyAtomInfoIndex::getPivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom) {
    const NodeKey key{ BodyAtomInfo::getPivotHashCode(*atom), nullptr, atom.get(), BodyAtomInfo::PIVOT };
    return findOrMake<PivotBodyAtomInfo>(key, [&]() { return new PivotBodyAtomInfo(ruleIndex, variableSet, constantSet, argumentIndexes, atom); });
}

SmartPointer<NonPivotBodyAtomInfo> BodyAtomInfoIndex::getNonPivotBodyAtomInfo(RuleIndex& ruleIndex, const ArgumentIndexSet& variableSet, const ArgumentIndexSet& constantSet, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _AtomicFormula>& atom, BodyAtomInfo* parent, BodyAtomInfo::Type type) {
    // The hash comes from the same function that the constructor uses for m_hashCode. They must
    // agree, or removal, which searches by the stored hash, would miss the entry.
    const NodeKey key{ BodyAtomInfo::getNonPivotHashCode(*parent, *atom, type), parent, atom.get(), type };
    return findOrMake<NonPivotBodyAtomInfo>(key, [&]() { return new NonPivotBodyAtomInfo(ruleIndex, variableSet, constantSet, argumentIndexes, atom, parent, type); });
}

void BodyAtomInfoIndex::removeBodyAtomInfo(const BodyAtomInfo* bodyAtomInfo) {
    // Searches by stored hash and node address, so neither the parent nor the atom is compared.
    uint8_t* bucket = m_table.find(bodyAtomInfo);
    if (bucket != nullptr)
        m_table.removeBucket(bucket);
}

// ---- PivotBodyAtomInfoPatternIndex

PivotBodyAtomInfoPatternIndex::PivotBodyAtomInfoPatternIndex(MemoryManager& memoryManager) :
    m_table(memoryManager),
    m_patternCounts{ 0, 0, 0, 0, 0, 0, 0, 0 },
    m_variablePredicateCount(0),
    m_constantPredicates()
{
}

// The counters and predicate bits are cleared together with the table because mayMatchPredicate()
// answers from them alone, without a probe.
void PivotBodyAtomInfoPatternIndex::initialize() {
    std::fill(m_patternCounts, m_patternCounts + 8, 0);
    m_variablePredicateCount = 0;
    m_constantPredicates.reset();
    if (!m_table.initialize(INITIAL_NUMBER_OF_BUCKETS))
        THROW_MEMORY_SHORTAGE("Cannot initialize AtomInfoByPatternIndex.");
}

void PivotBodyAtomInfoPatternIndex::link(PivotBodyAtomInfo& node) {
    const std::vector<uint64_t>& pattern = node.getPattern();
    const auto result = m_table.findOrInsert(PatternKey{ pattern[0], pattern[1], pattern[2] }, [&](uint8_t* bucket) {
        AtomInfoByPatternIndexPolicy::setNode(bucket, &node);
    });
    // A node that opened the bucket is a chain of one, and its links are still null from
    // construction. Otherwise it goes before the old head; the bucket's hash is computed from its
    // node's pattern, which is the same for the whole chain, so swapping the head leaves the
    // bucket valid.
    if (!result.inserted) {
        PivotBodyAtomInfo* const head = AtomInfoByPatternIndexPolicy::getNode(result.bucket);
        node.m_next = head;
        head->m_previous = &node;
        AtomInfoByPatternIndexPolicy::setNode(result.bucket, &node);
    }
    ++m_patternCounts[node.getPatternCode()];
    // Bit 2 of the code stands for a constant predicate: code 3 sets the bit of pattern[1], while
    // code 5 (constant subject and object) counts as a variable predicate, which makes
    // mayMatchPredicate() true for every fact.
    if ((node.getPatternCode() & 2) != 0)
        m_constantPredicates.add(pattern[1]);
    else
        ++m_variablePredicateCount;
}

void PivotBodyAtomInfoPatternIndex::unlink(PivotBodyAtomInfo& node) {
    --m_patternCounts[node.getPatternCode()];
    // A predicate bit stays: it only costs a probe that finds nothing.
    if ((node.getPatternCode() & 2) == 0)
        --m_variablePredicateCount;
    // Only the head of a chain is stored in the table, so a node with a predecessor is taken out
    // without a lookup. In a chain C, B, A, removing B joins C and A; removing C instead puts B in
    // the bucket.
    if (node.m_previous != nullptr) {
        node.m_previous->m_next = node.m_next;
        if (node.m_next != nullptr)
            node.m_next->m_previous = node.m_previous;
    }
    else {
        const std::vector<uint64_t>& pattern = node.getPattern();
        uint8_t* bucket = m_table.find(PatternKey{ pattern[0], pattern[1], pattern[2] });
        if (bucket != nullptr) {
            if (node.m_next != nullptr) {
                node.m_next->m_previous = nullptr;
                AtomInfoByPatternIndexPolicy::setNode(bucket, node.m_next);
            }
            else
                m_table.removeBucket(bucket);
        }
    }
    // Leaves the node in the state link() expects, which sets m_next only when the chain already
    // exists and does not write the node's m_previous.
    node.m_previous = nullptr;
    node.m_next = nullptr;
}
