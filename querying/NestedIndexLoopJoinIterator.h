#ifndef ZARVO_QUERYING_NESTEDINDEXLOOPJOINITERATOR_H
#define ZARVO_QUERYING_NESTEDINDEXLOOPJOINITERATOR_H

// NestedIndexLoopJoinIterator: the join of one node of a query
// decomposition, a left-deep nested loop over its children in the order the
// compiler chose. Each child reads the positions the children before it
// bound and binds its own, so every child is re-opened, as an index lookup,
// for each tuple of the children before it; nothing is materialised. On
// exhaustion of a child the walk goes back to the nearest earlier child and
// advances it. The join writes nothing into the buffer itself.
//
// Multiplicities: with exactCardinality the product of the children's
// multiplicities times the owl:sameAs class sizes of the values the join
// binds but does not pass on (its countedArguments); otherwise the last
// child's multiplicity. A product that does not fit in 64 bits throws.
//
// Instances: the four combinations of callMonitor and exactCardinality,
// instantiated once in NestedIndexLoopJoinIterator.cpp. The loop machinery
// it shares with the left join is in NestedLoopIterator.
//
// Threading and ownership: one thread at a time; the join owns its
// children; the store and the buffer outlive it.

#include <cstddef>
#include <memory>
#include <vector>

#include "querying/NestedLoopIterator.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;

template<bool callMonitor, bool exactCardinality>
class NestedIndexLoopJoinIterator : public NestedLoopIterator<NestedIndexLoopJoinIterator<callMonitor, exactCardinality>, NestedLoopStep, callMonitor, exactCardinality> {

    using Base = NestedLoopIterator<NestedIndexLoopJoinIterator<callMonitor, exactCardinality>, NestedLoopStep, callMonitor, exactCardinality>;
    friend Base;

public:

    // Takes over the children, evaluation order first to last. Requires:
    // at least one child; every child works over argumentsBuffer.
    NestedIndexLoopJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators);

    // A fresh copy under the replacements; must be opened before advancing.
    NestedIndexLoopJoinIterator(const NestedIndexLoopJoinIterator& source, const CloneReplacements& cloneReplacements);

    ~NestedIndexLoopJoinIterator() override;

    const char* getName() const override;

private:

    using typename Base::Step;
    using Base::m_firstStep;
    using Base::m_lastStep;
    using Base::m_threadContext;

    size_t openSteps(ThreadContext& threadContext);

    size_t advanceSteps();

    // The backtracking walk from the step whose child just returned
    // multiplicity; returns the join's result.
    size_t moveToNext(Step* step, size_t multiplicity);

};

extern template class NestedIndexLoopJoinIterator<false, false>;
extern template class NestedIndexLoopJoinIterator<false, true>;
extern template class NestedIndexLoopJoinIterator<true, false>;
extern template class NestedIndexLoopJoinIterator<true, true>;

#endif // ZARVO_QUERYING_NESTEDINDEXLOOPJOINITERATOR_H
