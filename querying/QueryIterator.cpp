/*
 * Forms the top of a query plan: it prepares shared state, then passes each answer of its single
 * child through unchanged. The constructors walk the finished plan once and remember the valuation
 * caches found in it, so open() can reset them without another walk. Opening resets the caches,
 * rewrites the leading buffer slots and only then opens the child; advance() relies on that and
 * just forwards. Cloning duplicates the buffer and plan values first, because the child's clone
 * must already be directed to them.
 */
#include "querying/QueryIterator.h"

#include "equality/EqualityManager.h"
#include "querying/DistinctIterator.h"
#include "querying/ExpressionIteratorFactory.h"
#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

// Extends a child's argument set with answer positions the child does not know at all. The test is
// against the child's full set even when arguments is its surely bound set, so a position the
// child may leave unbound is not promoted. With a full set {0, 1}, surely bound {0} and answers 1
// and 4, the results are {0, 1, 4} and {0, 4}.
ArgumentIndexSet withAnswerArguments(const ArgumentIndexSet& arguments, const TupleIterator& childIterator, const std::vector<uint32_t>& answerArgumentIndexes) {
    ArgumentIndexSet result(arguments);
    for (uint32_t argumentIndex : answerArgumentIndexes)
        if (!childIterator.getAllArguments().contains(argumentIndex))
            result.add(argumentIndex);
    return result;
}

}

// Carries what must exist before the cloned root's base class is initialised: the base and the
// child's clone both read the replacements, while the two owners move into the new root.
template<bool callMonitor>
struct QueryIterator<callMonitor>::CloneState {
    std::unique_ptr<std::vector<ResourceID>> m_ownedArgumentsBuffer;
    std::unique_ptr<PlanValues> m_planValues;
    CloneReplacements m_cloneReplacements;
};

// The base class is initialised first, so it can still query childIterator; the pointer is moved
// only into the last member listed.
template<bool callMonitor>
QueryIterator<callMonitor>::QueryIterator(TupleIteratorMonitor* tupleIteratorMonitor, const DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, std::unique_ptr<std::vector<ResourceID>> ownedArgumentsBuffer,
    size_t normaliseCount, const std::vector<uint32_t>& answerArgumentIndexes, std::unique_ptr<TupleIterator> childIterator) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, answerArgumentIndexes, childIterator->getAllInputArguments(), childIterator->getSurelyBoundInputArguments(),
        withAnswerArguments(childIterator->getAllArguments(), *childIterator, answerArgumentIndexes), withAnswerArguments(childIterator->getSurelyBoundArguments(), *childIterator, answerArgumentIndexes)),
    m_equalityManager(dataStore.getEqualityManager()),
    m_ownedArgumentsBuffer(std::move(ownedArgumentsBuffer)),
    m_normaliseCount(normaliseCount),
    m_childIterator(std::move(childIterator))
{
    loadValuationCaches(*m_childIterator);
    m_valuationCaches.shrink_to_fit();
}

// Moving the owners out of cloneState leaves the objects they point to in place, so the addresses
// recorded in the replacements stay valid while the child is cloned.
template<bool callMonitor>
QueryIterator<callMonitor>::QueryIterator(const QueryIterator& source, CloneState cloneState) :
    TupleIterator(source, cloneState.m_cloneReplacements),
    m_planValues(std::move(cloneState.m_planValues)),
    m_equalityManager(source.m_equalityManager),
    m_ownedArgumentsBuffer(std::move(cloneState.m_ownedArgumentsBuffer)),
    m_normaliseCount(source.m_normaliseCount),
    m_childIterator(source.m_childIterator->clone(cloneState.m_cloneReplacements))
{
    // The clone's plan has its own iterators, so the list is gathered afresh; copying the source's
    // pointers would make one root reset the other's caches.
    loadValuationCaches(*m_childIterator);
    m_valuationCaches.shrink_to_fit();
}

template<bool callMonitor>
QueryIterator<callMonitor>::~QueryIterator() {
    // The plan goes before the buffer it works over.
    m_childIterator.reset();
}

// Appends to m_valuationCaches recursively, a node before its children and its children before its
// nested patterns.
template<bool callMonitor>
void QueryIterator<callMonitor>::loadValuationCaches(const TupleIterator& tupleIterator) {
    // The root owns the whole plan, so it may reset the caches it finds.
    if (const DistinctIterator<callMonitor>* distinctIterator = dynamic_cast<const DistinctIterator<callMonitor>*>(&tupleIterator))
        m_valuationCaches.push_back(const_cast<ValuationCache*>(distinctIterator->getValuationCache()));
    for (size_t childIndex = 0; childIndex < tupleIterator.getNumberOfChildIterators(); ++childIndex)
        loadValuationCaches(tupleIterator.getChildIterator(childIndex));
    // The patterns of EXISTS tests are plans of their own below a step.
    std::vector<const TupleIterator*> patternIterators;
    ExpressionIteratorFactory::getFactory().getNestedPlans(tupleIterator, patternIterators);
    for (const TupleIterator* patternIterator : patternIterators)
        loadValuationCaches(*patternIterator);
}

template<bool callMonitor>
const char* QueryIterator<callMonitor>::getName() const {
    return "QueryIterator";
}

template<bool callMonitor>
size_t QueryIterator<callMonitor>::getNumberOfChildIterators() const {
    return 1;
}

template<bool callMonitor>
const TupleIterator& QueryIterator<callMonitor>::getChildIterator(size_t childIndex) const {
    if (childIndex != 0)
        reportInvalidChildIteratorIndex();
    return *m_childIterator;
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> QueryIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    // The replacements are copied, so the mappings added below reach this plan's clone without
    // changing the caller's set.
    CloneState cloneState{ nullptr, nullptr, cloneReplacements };
    // The clone's iterators charge and read values of its own, since it
    // may run on another thread; its buffer may hold the source's made IDs.
    if (m_planValues != nullptr) {
        cloneState.m_planValues = m_planValues->clone();
        cloneState.m_cloneReplacements.addReplacement(&m_planValues->getValueMemory(), &cloneState.m_planValues->getValueMemory());
        if (m_planValues->getMadeValues() != nullptr)
            cloneState.m_cloneReplacements.addReplacement(m_planValues->getMadeValues(), cloneState.m_planValues->getMadeValues());
    }
    if (m_ownedArgumentsBuffer != nullptr) {
        // Getting the same pointer back means the caller gave no mapping for the buffer.
        std::vector<ResourceID>* const replacement = cloneReplacements.getReplacement(m_ownedArgumentsBuffer.get());
        if (replacement != m_ownedArgumentsBuffer.get())
            cloneState.m_ownedArgumentsBuffer.reset(replacement);
        else {
            // The copy keeps the current slot values, including the query's constants; the added
            // mapping makes the cloned iterators work over this copy rather than the source's
            // buffer.
            cloneState.m_ownedArgumentsBuffer = std::make_unique<std::vector<ResourceID>>(*m_ownedArgumentsBuffer);
            cloneState.m_cloneReplacements.addReplacement(m_ownedArgumentsBuffer.get(), cloneState.m_ownedArgumentsBuffer.get());
        }
    }
    return std::unique_ptr<TupleIterator>(new QueryIterator(*this, std::move(cloneState)));
}

template<bool callMonitor>
size_t QueryIterator<callMonitor>::open(ThreadContext& threadContext) {
    // This must precede the child's open, which may already look for the first answer and so
    // consult the caches.
    for (ValuationCache* valuationCache : m_valuationCaches)
        valuationCache->initialize();
    // The slots are overwritten in place, so the child sees only representatives. With a count of
    // 3, slots 0, 1 and 2 are rewritten and slot 3 is left alone.
    for (size_t argumentIndex = 0; argumentIndex < m_normaliseCount; ++argumentIndex)
        m_argumentsBuffer[argumentIndex] = m_equalityManager.getRepresentative(m_argumentsBuffer[argumentIndex]);
    const size_t multiplicity = m_childIterator->open(threadContext);
    // The monitor is told after the child has finished, also when the multiplicity is 0; the
    // unmonitored instance contains no such call.
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
size_t QueryIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor>
size_t QueryIterator<callMonitor>::advance() {
    const size_t multiplicity = m_childIterator->advance();
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
bool QueryIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return false;
}

// The 0 is no position in anything, in line with supportsCurrentTupleIndex() returning false.
template<bool callMonitor>
uint64_t QueryIterator<callMonitor>::getCurrentTupleIndex() const {
    return 0;
}

// The member definitions are visible only in this source file, so both instances must be emitted
// here for the header's extern declarations to link.
template class QueryIterator<false>;
template class QueryIterator<true>;

// The two instances are unrelated classes that share only the TupleIterator base, so each needs
// its own cast.
PlanValues* getPlanValues(const TupleIterator& tupleIterator) noexcept {
    if (const QueryIterator<false>* root = dynamic_cast<const QueryIterator<false>*>(&tupleIterator))
        return root->getPlanValues();
    if (const QueryIterator<true>* root = dynamic_cast<const QueryIterator<true>*>(&tupleIterator))
        return root->getPlanValues();
    return nullptr;
}

// Null covers a non-root iterator, a root without plan values, and plan values that have no made
// values.
MadeValues* getPlanMadeValues(const TupleIterator& tupleIterator) noexcept {
    PlanValues* const planValues = getPlanValues(tupleIterator);
    return planValues == nullptr ? nullptr : planValues->getMadeValues();
}
