#include "querying/LeftJoinIterator.h"

#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

std::vector<uint32_t> getLeftJoinArgumentIndexes(const std::vector<std::unique_ptr<TupleIterator>>& childIterators, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariableArguments) {
    std::vector<uint32_t> argumentIndexes;
    std::vector<uint32_t> countedArguments;
    getCompositeArgumentIndexes(childIterators, allArguments, freeVariableArguments, argumentIndexes, countedArguments);
    return argumentIndexes;
}

}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::Step::Step(TupleIterator* iterator) : m_iterator(iterator), m_prefixMultiplicity(1), m_unmatched(false) {
    for (uint32_t argumentIndex : iterator->getArgumentIndexes())
        if (iterator->getAllArguments().contains(argumentIndex) && !iterator->getAllInputArguments().contains(argumentIndex))
            m_outputArguments.push_back(argumentIndex);
    m_outputArguments.shrink_to_fit();
}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::LeftJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, getLeftJoinArgumentIndexes(childIterators, allArguments, freeVariableArguments), allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments),
    m_equalityManager(dataStore.getEqualityManager()),
    m_childIterators(std::move(childIterators)),
    m_firstStep(nullptr),
    m_lastStep(nullptr),
    m_threadContext(nullptr)
{
    std::vector<uint32_t> argumentIndexes;
    getCompositeArgumentIndexes(m_childIterators, m_allArguments, freeVariableArguments, argumentIndexes, m_countedArguments);
    initializeSteps();
}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::LeftJoinIterator(const LeftJoinIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_equalityManager(source.m_equalityManager),
    m_firstStep(nullptr),
    m_lastStep(nullptr),
    m_threadContext(nullptr),
    m_countedArguments(source.m_countedArguments)
{
    m_childIterators.reserve(source.m_childIterators.size());
    for (const std::unique_ptr<TupleIterator>& childIterator : source.m_childIterators)
        m_childIterators.push_back(childIterator->clone(cloneReplacements));
    initializeSteps();
}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::~LeftJoinIterator() = default;

template<bool callMonitor, bool exactCardinality>
void LeftJoinIterator<callMonitor, exactCardinality>::initializeSteps() {
    m_steps.reserve(m_childIterators.size());
    for (const std::unique_ptr<TupleIterator>& childIterator : m_childIterators)
        m_steps.emplace_back(childIterator.get());
    m_firstStep = m_steps.data();
    m_lastStep = m_steps.data() + m_steps.size() - 1;
}

template<bool callMonitor, bool exactCardinality>
const char* LeftJoinIterator<callMonitor, exactCardinality>::getName() const {
    return "LeftJoinIterator";
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::getNumberOfChildIterators() const {
    return m_childIterators.size();
}

template<bool callMonitor, bool exactCardinality>
const TupleIterator& LeftJoinIterator<callMonitor, exactCardinality>::getChildIterator(size_t childIndex) const {
    return *m_childIterators[childIndex];
}

template<bool callMonitor, bool exactCardinality>
std::unique_ptr<TupleIterator> LeftJoinIterator<callMonitor, exactCardinality>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new LeftJoinIterator(*this, cloneReplacements));
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::getResult(size_t multiplicity) const {
    if constexpr (exactCardinality)
        return multiplyMultiplicities(multiplyMultiplicities(multiplicity, m_lastStep->m_prefixMultiplicity), getEqualityClassSizeProduct(m_equalityManager, m_argumentsBuffer, m_countedArguments));
    else
        return multiplicity;
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::openFollowingSteps(Step* step, size_t multiplicity) {
    while (step != m_lastStep) {
        if constexpr (exactCardinality)
            (step + 1)->m_prefixMultiplicity = multiplyMultiplicities(multiplicity, step->m_prefixMultiplicity);
        ++step;
        multiplicity = step->open(*m_threadContext, m_argumentsBuffer);
    }
    return getResult(multiplicity);
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::open(ThreadContext& threadContext) {
    m_threadContext = &threadContext;
    size_t multiplicity = m_firstStep->openFirst(threadContext);
    if (multiplicity != 0)
        multiplicity = openFollowingSteps(m_firstStep, multiplicity);
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::advance() {
    Step* step = m_lastStep;
    size_t multiplicity = step->advance();
    while (multiplicity == 0 && step != m_firstStep) {
        --step;
        // An unmatched step's one tuple has been used.
        multiplicity = step->advance();
    }
    if (multiplicity != 0)
        multiplicity = openFollowingSteps(step, multiplicity);
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor, bool exactCardinality>
bool LeftJoinIterator<callMonitor, exactCardinality>::supportsCurrentTupleIndex() const {
    return false;
}

template<bool callMonitor, bool exactCardinality>
uint64_t LeftJoinIterator<callMonitor, exactCardinality>::getCurrentTupleIndex() const {
    return 0;
}

template class LeftJoinIterator<false, false>;
template class LeftJoinIterator<false, true>;
template class LeftJoinIterator<true, false>;
template class LeftJoinIterator<true, true>;
