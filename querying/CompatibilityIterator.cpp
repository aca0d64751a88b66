/*
 * Answers a child's tuples filtered and completed against the values that the compared positions
 * held at open. open saves and clears those positions, and moveToCompatibleTuple, which open and
 * advance share, then pulls child tuples until one agrees. advance has to call unfill first,
 * because the loop and the child both expect the buffer to hold only what the child wrote. The
 * saved values last from one open to the next, the filled-in flags only for one tuple. A
 * multiplicity of 0 means that the child is exhausted and the compared positions hold their saved
 * values again.
 */
#include "querying/CompatibilityIterator.h"

#include "querying/QueryIteratorSupport.h"
#include "util/ThreadContext.h"

namespace {

// The child's indexes keep their order and only compared positions missing from them are appended,
// so no position is added a second time: a child over 3 and 5 with 5 and 7 compared gives 3, 5, 7.
std::vector<uint32_t> getCompatibilityArgumentIndexes(const TupleIterator& childIterator, const ArgumentIndexSet& comparedArguments) {
    std::vector<uint32_t> argumentIndexes = childIterator.getArgumentIndexes();
    const ArgumentIndexSet listed = toArgumentIndexSet(argumentIndexes);
    for (uint32_t argumentIndex : comparedArguments)
        if (!listed.contains(argumentIndex))
            argumentIndexes.push_back(argumentIndex);
    return argumentIndexes;
}

}

// The base class is initialised before m_childIterator, so the base's arguments can still read the
// child through the parameter; the move empties it only afterwards.
template<bool callMonitor>
CompatibilityIterator<callMonitor>::CompatibilityIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& comparedArguments, std::unique_ptr<TupleIterator> childIterator) :
    TupleIterator(tupleIteratorMonitor, argumentsBuffer, getCompatibilityArgumentIndexes(*childIterator, comparedArguments), allInputArguments, surelyBoundInputArguments,
        uniteArguments(childIterator->getAllArguments(), comparedArguments), uniteArguments(childIterator->getSurelyBoundArguments(), intersectArguments(comparedArguments, surelyBoundInputArguments))),
    m_childIterator(std::move(childIterator))
{
    // The saved value and the flag are placeholders until open sets both.
    for (uint32_t argumentIndex : comparedArguments)
        m_comparedArguments.push_back({ argumentIndex, INVALID_RESOURCE_ID, false });
}

template<bool callMonitor>
CompatibilityIterator<callMonitor>::CompatibilityIterator(const CompatibilityIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_childIterator(source.m_childIterator->clone(cloneReplacements)),
    m_comparedArguments(source.m_comparedArguments)
{
}

template<bool callMonitor>
CompatibilityIterator<callMonitor>::~CompatibilityIterator() = default;

template<bool callMonitor>
const char* CompatibilityIterator<callMonitor>::getName() const {
    return "CompatibilityIterator";
}

template<bool callMonitor>
size_t CompatibilityIterator<callMonitor>::getNumberOfChildIterators() const {
    return 1;
}

template<bool callMonitor>
const TupleIterator& CompatibilityIterator<callMonitor>::getChildIterator(size_t childIndex) const {
    if (childIndex != 0)
        reportInvalidChildIteratorIndex();
    return *m_childIterator;
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> CompatibilityIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new CompatibilityIterator(*this, cloneReplacements));
}

// Clears only the positions flagged as filled in. A position that the child bound itself, even to
// the saved value, is left alone, since the child may still rely on it.
template<bool callMonitor>
void CompatibilityIterator<callMonitor>::unfill() {
    for (ComparedArgument& comparedArgument : m_comparedArguments)
        if (comparedArgument.m_filledIn) {
            m_argumentsBuffer[comparedArgument.m_argumentIndex] = INVALID_RESOURCE_ID;
            comparedArgument.m_filledIn = false;
        }
}

// For example, with 7 saved for one position, a child tuple that leaves it at 0 is returned with 7
// filled in, one that binds it to 7 is returned as it is, and one that binds it to 8 is skipped.
// The child's multiplicity is passed on unchanged.
template<bool callMonitor>
size_t CompatibilityIterator<callMonitor>::moveToCompatibleTuple(size_t multiplicity) {
    for (; multiplicity != 0; multiplicity = m_childIterator->advance()) {
        bool compatible = true;
        for (ComparedArgument& comparedArgument : m_comparedArguments) {
            // A position that was unbound at open restricts nothing, so whatever the child binds
            // there stands.
            if (comparedArgument.m_savedValue == INVALID_RESOURCE_ID)
                continue;
            ResourceID& value = m_argumentsBuffer[comparedArgument.m_argumentIndex];
            if (value == INVALID_RESOURCE_ID) {
                value = comparedArgument.m_savedValue;
                comparedArgument.m_filledIn = true;
            }
            else if (value != comparedArgument.m_savedValue) {
                compatible = false;
                break;
            }
        }
        if (compatible)
            return multiplicity;
        // Positions checked before the mismatch may already have been filled in; they must be
        // cleared before the loop header advances the child.
        unfill();
    }
    // No flag is set at this point, as unfill ran before each advance of the child, so the saved
    // values can be written back unconditionally, zeros included.
    for (const ComparedArgument& comparedArgument : m_comparedArguments)
        m_argumentsBuffer[comparedArgument.m_argumentIndex] = comparedArgument.m_savedValue;
    return 0;
}

template<bool callMonitor>
size_t CompatibilityIterator<callMonitor>::open(ThreadContext& threadContext) {
    // All positions are cleared before the child is opened, because the child may read its inputs
    // while opening.
    for (ComparedArgument& comparedArgument : m_comparedArguments) {
        ResourceID& value = m_argumentsBuffer[comparedArgument.m_argumentIndex];
        comparedArgument.m_savedValue = value;
        comparedArgument.m_filledIn = false;
        value = INVALID_RESOURCE_ID;
    }
    const size_t multiplicity = moveToCompatibleTuple(m_childIterator->open(threadContext));
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
size_t CompatibilityIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

template<bool callMonitor>
size_t CompatibilityIterator<callMonitor>::advance() {
    unfill();
    // The monitor below is told the multiplicity after filtering, so skipped child tuples do not
    // show up as advances of this iterator.
    const size_t multiplicity = moveToCompatibleTuple(m_childIterator->advance());
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
bool CompatibilityIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return false;
}

template<bool callMonitor>
uint64_t CompatibilityIterator<callMonitor>::getCurrentTupleIndex() const {
    return 0;
}

template class CompatibilityIterator<false>;
template class CompatibilityIterator<true>;
