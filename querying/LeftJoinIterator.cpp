/*
 * Runs the left join as a chain of steps in which the mandatory child drives the tuples and the
 * optional children extend them. openSteps starts the chain at the first step, while advanceSteps
 * backs up from the last step until one yields another tuple. Both then hand over to
 * openFollowingSteps, which opens whatever comes after that step again, against the values now in
 * the shared arguments buffer.
 */
#include "querying/LeftJoinIterator.h"

#include "storage/DataStore.h"

LeftJoinStep::LeftJoinStep(TupleIterator* iterator) : NestedLoopStep(iterator), m_unmatched(false) {
    // An argument that the child can also take as input is left out: an earlier part may have
    // bound it, and clearing it for an unmatched step would destroy that value.
    for (uint32_t argumentIndex : iterator->getArgumentIndexes())
        if (iterator->getAllArguments().contains(argumentIndex) && !iterator->getAllInputArguments().contains(argumentIndex))
            m_outputArguments.push_back(argumentIndex);
    m_outputArguments.shrink_to_fit();
}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::LeftJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
    Base(tupleIteratorMonitor, dataStore.getEqualityManager(), argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators))
{
}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::LeftJoinIterator(const LeftJoinIterator& source, const CloneReplacements& cloneReplacements) :
    Base(source, cloneReplacements)
{
}

template<bool callMonitor, bool exactCardinality>
LeftJoinIterator<callMonitor, exactCardinality>::~LeftJoinIterator() = default;

template<bool callMonitor, bool exactCardinality>
const char* LeftJoinIterator<callMonitor, exactCardinality>::getName() const {
    return "LeftJoinIterator";
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::openFollowingSteps(Step* step, size_t multiplicity) {
    while (step != m_lastStep) {
        // Pairs this step's multiplicity with its own prefix, so it must run before step moves on.
        // With a first prefix of 1 and steps yielding 2, 1 (unmatched) and 3, the third step's
        // prefix is 2.
        if constexpr (exactCardinality)
            (step + 1)->m_prefixMultiplicity = multiplyMultiplicities(multiplicity, step->m_prefixMultiplicity);
        ++step;
        // No test for 0 is needed, because an optional step whose child is empty returns 1.
        multiplicity = step->open(*m_threadContext, m_argumentsBuffer);
    }
    return this->getResult(multiplicity);
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::openSteps(ThreadContext& threadContext) {
    const size_t multiplicity = m_firstStep->openFirst(threadContext, m_argumentsBuffer);
    return multiplicity == 0 ? 0 : openFollowingSteps(m_firstStep, multiplicity);
}

template<bool callMonitor, bool exactCardinality>
size_t LeftJoinIterator<callMonitor, exactCardinality>::advanceSteps() {
    Step* step = m_lastStep;
    size_t multiplicity = step->advance(m_argumentsBuffer);
    // With two mandatory tuples and one optional part matching only the first, the first call
    // exhausts the optional part, moves to the second tuple and returns it unmatched; the next
    // call gets 0 from both steps and ends.
    while (multiplicity == 0 && step != m_firstStep) {
        --step;
        // An unmatched step's one tuple has been used.
        multiplicity = step->advance(m_argumentsBuffer);
    }
    return multiplicity == 0 ? 0 : openFollowingSteps(step, multiplicity);
}

template class LeftJoinIterator<false, false>;
template class LeftJoinIterator<false, true>;
template class LeftJoinIterator<true, false>;
template class LeftJoinIterator<true, true>;
