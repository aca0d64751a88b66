#include "querying/NestedIndexLoopJoinIterator.h"

#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

std::vector<uint32_t> getJoinArgumentIndexes(const std::vector<std::unique_ptr<TupleIterator>>& childIterators, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariableArguments) {
    std::vector<uint32_t> argumentIndexes;
    std::vector<uint32_t> countedArguments;
    getCompositeArgumentIndexes(childIterators, allArguments, freeVariableArguments, argumentIndexes, countedArguments);
    return argumentIndexes;
}

}

template<bool callMonitor, bool exactCardinality>
NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::NestedIndexLoopJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, getJoinArgumentIndexes(childIterators, allArguments, freeVariableArguments), allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments),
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
NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::NestedIndexLoopJoinIterator(const NestedIndexLoopJoinIterator& source, const CloneReplacements& cloneReplacements) :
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
NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::~NestedIndexLoopJoinIterator() = default;

template<bool callMonitor, bool exactCardinality>
void NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::initializeSteps() {
    m_steps.reserve(m_childIterators.size());
    for (const std::unique_ptr<TupleIterator>& childIterator : m_childIterators)
        m_steps.emplace_back(childIterator.get());
    m_firstStep = m_steps.data();
    m_lastStep = m_steps.data() + m_steps.size() - 1;
}

template<bool callMonitor, bool exactCardinality>
const char* NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::getName() const {
    return "NestedIndexLoopJoinIterator";
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::getNumberOfChildIterators() const {
    return m_childIterators.size();
}

template<bool callMonitor, bool exactCardinality>
const TupleIterator& NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::getChildIterator(size_t childIndex) const {
    return *m_childIterators[childIndex];
}

template<bool callMonitor, bool exactCardinality>
std::unique_ptr<TupleIterator> NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new NestedIndexLoopJoinIterator(*this, cloneReplacements));
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::moveToNext(Step* step, size_t multiplicity) {
    for (;;) {
        while (multiplicity == 0) {
            if (step == m_firstStep)
                return 0;
            --step;
            multiplicity = step->m_iterator->advance();
        }
        if (step == m_lastStep) {
            if constexpr (exactCardinality)
                return multiplyMultiplicities(multiplyMultiplicities(multiplicity, step->m_prefixMultiplicity), getEqualityClassSizeProduct(m_equalityManager, m_argumentsBuffer, m_countedArguments));
            else
                return multiplicity;
        }
        if constexpr (exactCardinality)
            (step + 1)->m_prefixMultiplicity = multiplyMultiplicities(multiplicity, step->m_prefixMultiplicity);
        ++step;
        multiplicity = step->m_iterator->open(*m_threadContext);
    }
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::open(ThreadContext& threadContext) {
    m_threadContext = &threadContext;
    const size_t multiplicity = moveToNext(m_firstStep, m_firstStep->m_iterator->open(threadContext));
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::advance() {
    const size_t multiplicity = moveToNext(m_lastStep, m_lastStep->m_iterator->advance());
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor, bool exactCardinality>
bool NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::supportsCurrentTupleIndex() const {
    return false;
}

template<bool callMonitor, bool exactCardinality>
uint64_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::getCurrentTupleIndex() const {
    return 0;
}

template class NestedIndexLoopJoinIterator<false, false>;
template class NestedIndexLoopJoinIterator<false, true>;
template class NestedIndexLoopJoinIterator<true, false>;
template class NestedIndexLoopJoinIterator<true, true>;
