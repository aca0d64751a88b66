/*
 * Computes a difference of tuple streams by driving the first child and testing each of its tuples
 * against the remaining children. Both open and advance hand the first child's multiplicity to
 * ensureOnTuple, which skips rejected tuples and returns the multiplicity of the first survivor
 * unchanged. The arguments buffer links the steps: the first child's values in it are the ones the
 * tests start from, so they are put back after every test. A run begins with open, which stores
 * the thread context that later tests need.
 */
#include "querying/DifferenceIterator.h"

#include "util/ThreadContext.h"

template<bool callMonitor>
DifferenceIterator<callMonitor>::DifferenceIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<std::unique_ptr<TupleIterator>> childIterators) :
    TupleIterator(tupleIteratorMonitor, childIterators.front()->getArgumentsBuffer(), childIterators.front()->getArgumentIndexes(), childIterators.front()->getAllInputArguments(), childIterators.front()->getSurelyBoundInputArguments(),
        childIterators.front()->getAllArguments(), childIterators.front()->getSurelyBoundArguments()),
    m_childIterators(std::move(childIterators)),
    m_threadContext(nullptr)
{
    // A position listed twice is saved once: for indexes 3, 5, 3 with 5 a surely bound input, only
    // 3 gets an entry.
    ArgumentIndexSet saved;
    for (uint32_t argumentIndex : m_argumentIndexes)
        if (!m_surelyBoundInputArguments.contains(argumentIndex) && !saved.contains(argumentIndex)) {
            saved.add(argumentIndex);
            m_savedBindings.emplace_back(argumentIndex, INVALID_RESOURCE_ID);
        }
}

// The copied saved values are stale, which is harmless because ensureOnTuple overwrites them
// before each test.
template<bool callMonitor>
DifferenceIterator<callMonitor>::DifferenceIterator(const DifferenceIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_threadContext(nullptr),
    m_savedBindings(source.m_savedBindings)
{
    // Cloning in source order keeps the minuend at the front, where every method expects it.
    m_childIterators.reserve(source.m_childIterators.size());
    for (const std::unique_ptr<TupleIterator>& childIterator : source.m_childIterators)
        m_childIterators.push_back(childIterator->clone(cloneReplacements));
}

template<bool callMonitor>
DifferenceIterator<callMonitor>::~DifferenceIterator() = default;

template<bool callMonitor>
const char* DifferenceIterator<callMonitor>::getName() const {
    return "DifferenceIterator";
}

template<bool callMonitor>
size_t DifferenceIterator<callMonitor>::getNumberOfChildIterators() const {
    return m_childIterators.size();
}

template<bool callMonitor>
const TupleIterator& DifferenceIterator<callMonitor>::getChildIterator(size_t childIndex) const {
    return *m_childIterators[childIndex];
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> DifferenceIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new DifferenceIterator(*this, cloneReplacements));
}

template<bool callMonitor>
size_t DifferenceIterator<callMonitor>::ensureOnTuple(size_t multiplicity) {
    TupleIterator& firstChild = *m_childIterators.front();
    const size_t numberOfChildren = m_childIterators.size();
    while (multiplicity != 0) {
        // Saved anew in each round, because the first child's advance has put a different tuple
        // into the buffer.
        for (std::pair<uint32_t, ResourceID>& savedBinding : m_savedBindings)
            savedBinding.second = m_argumentsBuffer[savedBinding.first];
        bool rejected = false;
        for (size_t childIndex = 1; childIndex < numberOfChildren && !rejected; ++childIndex) {
            // The multiplicity only matters as zero or not: a first child's tuple of multiplicity
            // 3 is dropped whole by a subtrahend's single match, not reduced to 2.
            rejected = (m_childIterators[childIndex]->open(*m_threadContext) != 0);
            // Also done after a rejecting open, so that the first child advances over its own
            // values.
            for (const std::pair<uint32_t, ResourceID>& savedBinding : m_savedBindings)
                m_argumentsBuffer[savedBinding.first] = savedBinding.second;
        }
        if (!rejected)
            return multiplicity;
        multiplicity = firstChild.advance();
    }
    return 0;
}

template<bool callMonitor>
size_t DifferenceIterator<callMonitor>::open(ThreadContext& threadContext) {
    // Must precede ensureOnTuple, which dereferences the pointer.
    m_threadContext = &threadContext;
    const size_t multiplicity = ensureOnTuple(m_childIterators.front()->open(threadContext));
    // The monitor hears of one opening with the surviving multiplicity; tuples skipped on the way
    // are not reported here.
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
size_t DifferenceIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor>
void DifferenceIterator<callMonitor>::continueOnThread(ThreadContext& threadContext) {
    m_threadContext = &threadContext;
    TupleIterator::continueOnThread(threadContext);
}

template<bool callMonitor>
size_t DifferenceIterator<callMonitor>::advance() {
    const size_t multiplicity = ensureOnTuple(m_childIterators.front()->advance());
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
bool DifferenceIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return m_childIterators.front()->supportsCurrentTupleIndex();
}

template<bool callMonitor>
uint64_t DifferenceIterator<callMonitor>::getCurrentTupleIndex() const {
    return m_childIterators.front()->getCurrentTupleIndex();
}

// The member definitions are visible only in this file, so both variants have to be instantiated
// here.
template class DifferenceIterator<false>;
template class DifferenceIterator<true>;
