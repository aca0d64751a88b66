/*
 * Runs the branches of a union one after another over a shared argument buffer and returns their
 * tuples as its own. Construction sorts the free positions by how the input binds them and works
 * out, for each branch, which of them it binds; opening then records which possibly bound inputs
 * are empty. Opening and advancing both move the current step forward until a branch has a tuple,
 * and each tuple passes through the same finishing step, which clears what the branch left alone
 * and computes the multiplicity. An exhausted union stands past its last step.
 */
#include "querying/UnionIterator.h"

#include <algorithm>

#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

namespace {

std::vector<uint32_t> toVector(const ArgumentIndexSet& argumentIndexSet) {
    return std::vector<uint32_t>(argumentIndexSet.begin(), argumentIndexSet.end());
}

}

template<bool callMonitor, bool exactCardinality>
UnionIterator<callMonitor, exactCardinality>::UnionIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, toVector(allArguments), allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments),
    m_equalityManager(dataStore.getEqualityManager()),
    m_childIterators(std::move(childIterators)),
    m_currentStep(nullptr),
    m_threadContext(nullptr)
{
    // Sorts the free positions by what the union may write. With free positions 1, 3 and 5, inputs
    // 1 and 3, and only 1 surely bound, 5 becomes a non-input, 3 a maybe-bound input, and 1 enters
    // neither list and so is never cleared.
    for (uint32_t argumentIndex : freeVariableArguments) {
        if (!m_allInputArguments.contains(argumentIndex))
            m_nonInputArguments.push_back(argumentIndex);
        else if (!m_surelyBoundInputArguments.contains(argumentIndex))
            m_maybeBoundInputArguments.push_back(argumentIndex);
    }
    m_unboundAtOpen.resize(m_maybeBoundInputArguments.size(), 0);
    // Room for the largest case, every maybe-bound input being empty, so that filling the list at
    // open does not allocate.
    m_unboundAtOpenArguments.reserve(m_maybeBoundInputArguments.size());
    initializeSteps(freeVariableArguments);
}

// Copies the position lists but none of the run's state: the open-time flags start at 0 and there
// is no thread context. The base class and the branches are copied under the same replacements.
template<bool callMonitor, bool exactCardinality>
UnionIterator<callMonitor, exactCardinality>::UnionIterator(const UnionIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_equalityManager(source.m_equalityManager),
    m_maybeBoundInputArguments(source.m_maybeBoundInputArguments),
    m_unboundAtOpen(source.m_unboundAtOpen.size(), 0),
    m_nonInputArguments(source.m_nonInputArguments),
    m_currentStep(nullptr),
    m_threadContext(nullptr)
{
    m_unboundAtOpenArguments.reserve(m_maybeBoundInputArguments.size());
    m_childIterators.reserve(source.m_childIterators.size());
    m_steps.reserve(source.m_steps.size());
    // Step i belongs to child i, so walking the steps copies the branches in order. Each new step
    // must point at the cloned child; the source's pointer would make two unions drive one
    // iterator.
    for (const Step& sourceStep : source.m_steps) {
        m_childIterators.push_back(sourceStep.m_iterator->clone(cloneReplacements));
        m_steps.push_back(Step{ m_childIterators.back().get(), sourceStep.m_countedArguments, sourceStep.m_boundNonInputArguments, sourceStep.m_boundMaybeBoundIndexes });
    }
    // The copy starts as exhausted, so the step pointer never refers to the source's steps.
    m_currentStep = m_steps.data() + m_steps.size();
}

template<bool callMonitor, bool exactCardinality>
UnionIterator<callMonitor, exactCardinality>::~UnionIterator() = default;

// Works out once for each branch what finishing a tuple needs, so that no set lookups are done per
// tuple. Requires the two position lists to be filled already.
template<bool callMonitor, bool exactCardinality>
void UnionIterator<callMonitor, exactCardinality>::initializeSteps(const ArgumentIndexSet& freeVariableArguments) {
    m_steps.reserve(m_childIterators.size());
    for (const std::unique_ptr<TupleIterator>& childIterator : m_childIterators) {
        Step step{ childIterator.get(), {}, {}, {} };
        // A position the branch repeats in its tuple is one value, counted once.
        ArgumentIndexSet counted;
        // Counts values that the branch binds and the union's own tuple lacks. If the branch's
        // tuple is 4, 4, 6 and only 4 is projected away, 4 is recorded once, so an equality class
        // of size 3 multiplies the result by 3 and not by 9.
        for (uint32_t argumentIndex : childIterator->getArgumentIndexes())
            if (freeVariableArguments.contains(argumentIndex) && !m_allArguments.contains(argumentIndex) && !counted.contains(argumentIndex)) {
                counted.add(argumentIndex);
                step.m_countedArguments.push_back(argumentIndex);
            }
        // m_nonInputArguments and m_maybeBoundInputArguments ascend, as
        // the branch's positions do.
        for (uint32_t argumentIndex : childIterator->getAllArguments()) {
            const auto nonInput = std::lower_bound(m_nonInputArguments.begin(), m_nonInputArguments.end(), argumentIndex);
            if (nonInput != m_nonInputArguments.end() && *nonInput == argumentIndex)
                step.m_boundNonInputArguments.push_back(argumentIndex);
            // Here the index in the list is kept and not the position, because the flags taken at
            // open are stored by that index. With maybe-bound inputs 3 and 8, a branch that binds
            // 8 records index 1.
            const auto maybeBound = std::lower_bound(m_maybeBoundInputArguments.begin(), m_maybeBoundInputArguments.end(), argumentIndex);
            if (maybeBound != m_maybeBoundInputArguments.end() && *maybeBound == argumentIndex)
                step.m_boundMaybeBoundIndexes.push_back(static_cast<uint32_t>(maybeBound - m_maybeBoundInputArguments.begin()));
        }
        m_steps.push_back(std::move(step));
    }
    // Taken after the last append, when the steps have their final place in memory. Past the end
    // means that there is no current branch, so advancing gives 0.
    m_currentStep = m_steps.data() + m_steps.size();
}

template<bool callMonitor, bool exactCardinality>
const char* UnionIterator<callMonitor, exactCardinality>::getName() const {
    return "UnionIterator";
}

template<bool callMonitor, bool exactCardinality>
size_t UnionIterator<callMonitor, exactCardinality>::getNumberOfChildIterators() const {
    return m_childIterators.size();
}

template<bool callMonitor, bool exactCardinality>
const TupleIterator& UnionIterator<callMonitor, exactCardinality>::getChildIterator(size_t childIndex) const {
    return *m_childIterators[childIndex];
}

template<bool callMonitor, bool exactCardinality>
std::unique_ptr<TupleIterator> UnionIterator<callMonitor, exactCardinality>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new UnionIterator(*this, cloneReplacements));
}

// Removes what the previous branch wrote. If it bound a position that the next branch also binds,
// the leftover value would act as an input there and restrict that branch to matching tuples.
template<bool callMonitor, bool exactCardinality>
void UnionIterator<callMonitor, exactCardinality>::clearBeforeBranch() noexcept {
    for (uint32_t argumentIndex : m_unboundAtOpenArguments)
        m_argumentsBuffer[argumentIndex] = INVALID_RESOURCE_ID;
    for (uint32_t argumentIndex : m_nonInputArguments)
        m_argumentsBuffer[argumentIndex] = INVALID_RESOURCE_ID;
}

// Turns the current branch's tuple into the union's. Requires a current step whose iterator has
// just returned a nonzero multiplicity.
template<bool callMonitor, bool exactCardinality>
size_t UnionIterator<callMonitor, exactCardinality>::finishTuple(size_t multiplicity) {
    const std::vector<uint32_t>& boundNonInputArguments = m_currentStep->m_boundNonInputArguments;
    auto nextBound = boundNonInputArguments.begin();
    // Walks two ascending lists in step. With non-inputs 2, 5 and 7 and a branch that binds 5,
    // positions 2 and 7 are cleared and 5 keeps its value. An unsorted list would make the walk
    // clear bound values.
    for (uint32_t argumentIndex : m_nonInputArguments) {
        if (nextBound != boundNonInputArguments.end() && *nextBound == argumentIndex)
            ++nextBound;
        else
            m_argumentsBuffer[argumentIndex] = INVALID_RESOURCE_ID;
    }
    const std::vector<uint32_t>& boundMaybeBoundIndexes = m_currentStep->m_boundMaybeBoundIndexes;
    auto nextBoundIndex = boundMaybeBoundIndexes.begin();
    // The same walk over indexes, with one more condition: a position that held a value at open is
    // the caller's binding and stays, even though this branch does not bind it.
    for (uint32_t index = 0; index < m_maybeBoundInputArguments.size(); ++index) {
        if (nextBoundIndex != boundMaybeBoundIndexes.end() && *nextBoundIndex == index)
            ++nextBoundIndex;
        else if (m_unboundAtOpen[index] != 0)
            m_argumentsBuffer[m_maybeBoundInputArguments[index]] = INVALID_RESOURCE_ID;
    }
    // A branch multiplicity of 2 with projected values in classes of sizes 3 and 1 gives 6. The
    // values are read from the buffer, where the branch's bindings still stand, since only
    // positions it does not bind were cleared.
    if constexpr (exactCardinality)
        return multiplyMultiplicities(multiplicity, getEqualityClassSizeProduct(m_equalityManager, m_argumentsBuffer, m_currentStep->m_countedArguments));
    else
        return multiplicity;
}

// Skips branches that open empty and leaves the step on the one that produced the tuple, from
// which advancing continues. When none is left, or the union has no branches, the step ends past
// the last one and the result is 0.
template<bool callMonitor, bool exactCardinality>
size_t UnionIterator<callMonitor, exactCardinality>::openCurrentTupleIterator() {
    Step* const afterLastStep = m_steps.data() + m_steps.size();
    for (; m_currentStep != afterLastStep; ++m_currentStep) {
        clearBeforeBranch();
        const size_t multiplicity = m_currentStep->m_iterator->open(*m_threadContext);
        if (multiplicity != 0)
            return finishTuple(multiplicity);
    }
    return 0;
}

// The context is kept because advancing takes none, yet may have to open later branches.
template<bool callMonitor, bool exactCardinality>
size_t UnionIterator<callMonitor, exactCardinality>::open(ThreadContext& threadContext) {
    m_threadContext = &threadContext;
    m_unboundAtOpenArguments.clear();
    // The empty inputs must be noted before any branch runs, since afterwards a value written by a
    // branch looks like one from the caller. They are kept in two forms: flags by index for
    // finishing a tuple, and a list of positions for clearing before a branch.
    for (size_t index = 0; index < m_maybeBoundInputArguments.size(); ++index) {
        const uint32_t argumentIndex = m_maybeBoundInputArguments[index];
        const bool unbound = (m_argumentsBuffer[argumentIndex] == INVALID_RESOURCE_ID);
        m_unboundAtOpen[index] = unbound ? 1 : 0;
        if (unbound)
            m_unboundAtOpenArguments.push_back(argumentIndex);
    }
    m_currentStep = m_steps.data();
    const size_t multiplicity = openCurrentTupleIterator();
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor, bool exactCardinality>
size_t UnionIterator<callMonitor, exactCardinality>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

// Replaces the stored context as well as informing the base class; otherwise branches opened later
// would still get the context of the earlier thread.
template<bool callMonitor, bool exactCardinality>
void UnionIterator<callMonitor, exactCardinality>::continueOnThread(ThreadContext& threadContext) {
    m_threadContext = &threadContext;
    TupleIterator::continueOnThread(threadContext);
}

template<bool callMonitor, bool exactCardinality>
size_t UnionIterator<callMonitor, exactCardinality>::advance() {
    size_t multiplicity = 0;
    // Once exhausted, the union touches no branch and keeps returning 0.
    if (m_currentStep != m_steps.data() + m_steps.size()) {
        multiplicity = m_currentStep->m_iterator->advance();
        if (multiplicity != 0)
            multiplicity = finishTuple(multiplicity);
        else {
            // The finished branch is left for good. The opening loop clears the buffer and applies
            // the finishing step itself, so its result is not finished a second time.
            ++m_currentStep;
            multiplicity = openCurrentTupleIterator();
        }
    }
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

// One branch without support is enough to refuse, because any branch may be the current one. A
// union without branches answers true.
template<bool callMonitor, bool exactCardinality>
bool UnionIterator<callMonitor, exactCardinality>::supportsCurrentTupleIndex() const {
    for (const std::unique_ptr<TupleIterator>& childIterator : m_childIterators)
        if (!childIterator->supportsCurrentTupleIndex())
            return false;
    return true;
}

template<bool callMonitor, bool exactCardinality>
uint64_t UnionIterator<callMonitor, exactCardinality>::getCurrentTupleIndex() const {
    return m_currentStep->m_iterator->getCurrentTupleIndex();
}

template class UnionIterator<false, false>;
template class UnionIterator<false, true>;
template class UnionIterator<true, false>;
template class UnionIterator<true, true>;
