/*
 * Runs the join as a walk left and right over the steps, with the multiplicity a child just
 * returned as the signal: zero goes back, nonzero goes on. openSteps enters the walk at the first
 * step and advanceSteps at the last, so advancing presumes that the previous call returned a
 * tuple. Between calls the position lives in the children, the buffer and each step's saved inputs
 * and prefix product.
 */
#include "querying/NestedIndexLoopJoinIterator.h"

#include "storage/DataStore.h"

template<bool callMonitor, bool exactCardinality>
NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::NestedIndexLoopJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
    Base(tupleIteratorMonitor, dataStore.getEqualityManager(), argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators))
{
}

template<bool callMonitor, bool exactCardinality>
NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::NestedIndexLoopJoinIterator(const NestedIndexLoopJoinIterator& source, const CloneReplacements& cloneReplacements) :
    Base(source, cloneReplacements)
{
}

template<bool callMonitor, bool exactCardinality>
NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::~NestedIndexLoopJoinIterator() = default;

template<bool callMonitor, bool exactCardinality>
const char* NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::getName() const {
    return "NestedIndexLoopJoinIterator";
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::moveToNext(Step* step, size_t multiplicity) {
    for (;;) {
        // The restore comes before the earlier child advances, so that child does not find values
        // left behind by the exhausted one.
        while (multiplicity == 0) {
            step->restoreInputs(this->m_argumentsBuffer);
            if (step == m_firstStep)
                return 0;
            --step;
            multiplicity = step->m_iterator->advance();
        }
        if (step == m_lastStep)
            return this->getResult(multiplicity);
        // With child multiplicities 2 and then 3, the second step's prefix is 2 * 1 = 2 and
        // getResult starts from 3 * 2 = 6. The first step's prefix stays 1.
        if constexpr (exactCardinality)
            (step + 1)->m_prefixMultiplicity = multiplyMultiplicities(multiplicity, step->m_prefixMultiplicity);
        ++step;
        step->saveInputs(this->m_argumentsBuffer);
        multiplicity = step->m_iterator->open(*m_threadContext);
    }
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::openSteps(ThreadContext& threadContext) {
    m_firstStep->saveInputs(this->m_argumentsBuffer);
    return moveToNext(m_firstStep, m_firstStep->m_iterator->open(threadContext));
}

template<bool callMonitor, bool exactCardinality>
size_t NestedIndexLoopJoinIterator<callMonitor, exactCardinality>::advanceSteps() {
    // Nothing is saved here: the last child continues its current open, whose saved inputs still
    // hold.
    return moveToNext(m_lastStep, m_lastStep->m_iterator->advance());
}

// The member definitions are visible only in this file, so users of the header link against these
// four.
template class NestedIndexLoopJoinIterator<false, false>;
template class NestedIndexLoopJoinIterator<false, true>;
template class NestedIndexLoopJoinIterator<true, false>;
template class NestedIndexLoopJoinIterator<true, true>;
