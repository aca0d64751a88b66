/*
 * Wraps a single child iterator and changes only how many tuples come out of it. Both wrappers
 * work directly on the child's arguments buffer and take their argument sets from the child, so a
 * tuple is passed on in place. The limiting wrapper does its work in open and leaves the child
 * alone afterwards. The expanding one rewrites the buffer between calls to the child, and moves
 * the child on only when the combinations for its current tuple are used up.
 */
#include "querying/LimitOneIterator.h"

#include "equality/EqualityManager.h"
#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"
#include "util/ThreadContext.h"

// ------------------------------------------------------------------------
// LimitOneIterator

template<bool callMonitor>
LimitOneIterator<callMonitor>::LimitOneIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::unique_ptr<TupleIterator> childIterator) :
    TupleIterator(tupleIteratorMonitor, childIterator->getArgumentsBuffer(), getDistinctOutputArgumentIndexes(*childIterator), childIterator->getAllInputArguments(), childIterator->getSurelyBoundInputArguments(),
        childIterator->getAllArguments(), childIterator->getSurelyBoundArguments()),
    m_childIterator(std::move(childIterator))
{
}

// The child is cloned under the same replacements, so the copy shares no child with its source.
template<bool callMonitor>
LimitOneIterator<callMonitor>::LimitOneIterator(const LimitOneIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_childIterator(source.m_childIterator->clone(cloneReplacements))
{
}

template<bool callMonitor>
LimitOneIterator<callMonitor>::~LimitOneIterator() = default;

template<bool callMonitor>
const char* LimitOneIterator<callMonitor>::getName() const {
    return "LimitOneIterator";
}

template<bool callMonitor>
size_t LimitOneIterator<callMonitor>::getNumberOfChildIterators() const {
    return 1;
}

template<bool callMonitor>
const TupleIterator& LimitOneIterator<callMonitor>::getChildIterator(size_t childIndex) const {
    if (childIndex != 0)
        reportInvalidChildIteratorIndex();
    return *m_childIterator;
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> LimitOneIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new LimitOneIterator(*this, cloneReplacements));
}

// The child's first tuple is already in the shared buffer when this returns, and 0 from an empty
// child is passed on as it is.
template<bool callMonitor>
size_t LimitOneIterator<callMonitor>::open(ThreadContext& threadContext) {
    const size_t multiplicity = m_childIterator->open(threadContext);
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, multiplicity);
    return multiplicity;
}

template<bool callMonitor>
size_t LimitOneIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

// Ends the iteration whatever the child still has. The child stays on its first tuple until the
// next open, so its remaining tuples are never computed.
template<bool callMonitor>
size_t LimitOneIterator<callMonitor>::advance() {
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, 0);
    return 0;
}

template<bool callMonitor>
bool LimitOneIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return m_childIterator->supportsCurrentTupleIndex();
}

// Still refers to the tuple that was returned, since nothing here moves the child after open.
template<bool callMonitor>
uint64_t LimitOneIterator<callMonitor>::getCurrentTupleIndex() const {
    return m_childIterator->getCurrentTupleIndex();
}

// ------------------------------------------------------------------------
// EqualityExpansionIterator

template<bool callMonitor>
EqualityExpansionIterator<callMonitor>::EqualityExpansionIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::unique_ptr<TupleIterator> childIterator) :
    TupleIterator(tupleIteratorMonitor, childIterator->getArgumentsBuffer(), getDistinctOutputArgumentIndexes(*childIterator), childIterator->getAllInputArguments(), childIterator->getSurelyBoundInputArguments(),
        childIterator->getAllArguments(), childIterator->getSurelyBoundArguments()),
    m_equalityManager(dataStore.getEqualityManager()),
    m_expandedArgumentIndexes(m_allArguments.begin(), m_allArguments.end()),
    m_childIterator(std::move(childIterator)),
    m_currentMultiplicity(0)
{
}

// The copy keeps the source's equality manager whatever the replacements say; only the base class
// and the child are given them.
template<bool callMonitor>
EqualityExpansionIterator<callMonitor>::EqualityExpansionIterator(const EqualityExpansionIterator& source, const CloneReplacements& cloneReplacements) :
    TupleIterator(source, cloneReplacements),
    m_equalityManager(source.m_equalityManager),
    m_expandedArgumentIndexes(source.m_expandedArgumentIndexes),
    m_childIterator(source.m_childIterator->clone(cloneReplacements)),
    m_currentMultiplicity(source.m_currentMultiplicity)
{
}

template<bool callMonitor>
EqualityExpansionIterator<callMonitor>::~EqualityExpansionIterator() = default;

template<bool callMonitor>
const char* EqualityExpansionIterator<callMonitor>::getName() const {
    return "EqualityExpansionIterator";
}

template<bool callMonitor>
size_t EqualityExpansionIterator<callMonitor>::getNumberOfChildIterators() const {
    return 1;
}

template<bool callMonitor>
const TupleIterator& EqualityExpansionIterator<callMonitor>::getChildIterator(size_t childIndex) const {
    if (childIndex != 0)
        reportInvalidChildIteratorIndex();
    return *m_childIterator;
}

template<bool callMonitor>
std::unique_ptr<TupleIterator> EqualityExpansionIterator<callMonitor>::clone(const CloneReplacements& cloneReplacements) const {
    return std::unique_ptr<TupleIterator>(new EqualityExpansionIterator(*this, cloneReplacements));
}

// Nothing is expanded here: the child's own tuple counts as the first combination. Its
// multiplicity is kept because advance returns it again for the other combinations.
template<bool callMonitor>
size_t EqualityExpansionIterator<callMonitor>::open(ThreadContext& threadContext) {
    m_currentMultiplicity = m_childIterator->open(threadContext);
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorOpened(*this, m_currentMultiplicity);
    return m_currentMultiplicity;
}

// Goes through the other overload, so the monitor is told of the opening once.
template<bool callMonitor>
size_t EqualityExpansionIterator<callMonitor>::open() {
    return open(ThreadContext::getCurrentThreadContext());
}

// Steps the last position to its next class member and carries to the left when a class is used
// up. With classes {1, 5} and {2, 7, 9}, the child's tuple (1, 2) is followed by (1, 7), (1, 9),
// (5, 2), (5, 7) and (5, 9). The call after that resets both positions and advances the child.
template<bool callMonitor>
size_t EqualityExpansionIterator<callMonitor>::advance() {
    for (auto position = m_expandedArgumentIndexes.rbegin(); position != m_expandedArgumentIndexes.rend(); ++position) {
        ResourceID& value = m_argumentsBuffer[*position];
        const ResourceID nextMember = m_equalityManager.getNextEquivalent(value);
        // INVALID_RESOURCE_ID marks the end of the class, so a value alone in its class carries at
        // once.
        if (nextMember != INVALID_RESOURCE_ID) {
            value = nextMember;
            if constexpr (callMonitor)
                m_tupleIteratorMonitor->iteratorAdvanced(*this, m_currentMultiplicity);
            return m_currentMultiplicity;
        }
        // Going back to the representative starts this class afresh for the next member on the
        // left. It also puts the child's own tuple back in the buffer before the child is
        // advanced, which relies on the child having produced representatives.
        value = m_equalityManager.getRepresentative(value);
    }
    m_currentMultiplicity = m_childIterator->advance();
    if constexpr (callMonitor)
        m_tupleIteratorMonitor->iteratorAdvanced(*this, m_currentMultiplicity);
    return m_currentMultiplicity;
}

template<bool callMonitor>
bool EqualityExpansionIterator<callMonitor>::supportsCurrentTupleIndex() const {
    return m_childIterator->supportsCurrentTupleIndex();
}

// The child does not move between the combinations of one tuple, so they are all answered by the
// child on that same tuple; the index alone does not tell them apart.
template<bool callMonitor>
uint64_t EqualityExpansionIterator<callMonitor>::getCurrentTupleIndex() const {
    return m_childIterator->getCurrentTupleIndex();
}

// The member definitions are in this source file and the header declares these instances extern,
// so another instance would have to be added in both places.
template class LimitOneIterator<false>;
template class LimitOneIterator<true>;
template class EqualityExpansionIterator<false>;
template class EqualityExpansionIterator<true>;
