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
// instantiated once in NestedIndexLoopJoinIterator.cpp.
//
// Threading and ownership: one thread at a time; the join owns its
// children; the store and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class EqualityManager;

template<bool callMonitor, bool exactCardinality>
class NestedIndexLoopJoinIterator : public TupleIterator {

public:

    // Takes over the children, evaluation order first to last. Requires:
    // at least one child; every child works over argumentsBuffer.
    NestedIndexLoopJoinIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators);

    // A fresh copy under the replacements; must be opened before advancing.
    NestedIndexLoopJoinIterator(const NestedIndexLoopJoinIterator& source, const CloneReplacements& cloneReplacements);

    ~NestedIndexLoopJoinIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Requires: childIndex < getNumberOfChildIterators() (not checked).
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

    // The projected-away positions whose class sizes count.
    const std::vector<uint32_t>& getCountedArguments() const noexcept { return m_countedArguments; }

private:

    struct Step {
        explicit Step(TupleIterator* iterator) noexcept : m_iterator(iterator), m_prefixMultiplicity(1) { }

        TupleIterator* m_iterator;          // owned by m_childIterators
        size_t m_prefixMultiplicity;        // product of the earlier steps' multiplicities (exact mode)
    };

    void initializeSteps();

    // The backtracking walk from the step whose child just returned
    // multiplicity; returns the join's result.
    size_t moveToNext(Step* step, size_t multiplicity);

    const EqualityManager& m_equalityManager;                       // the store's; read in exact mode only
    std::vector<std::unique_ptr<TupleIterator>> m_childIterators;   // owned; immutable after construction
    std::vector<Step> m_steps;                                      // one per child, never resized
    Step* m_firstStep;
    Step* m_lastStep;
    ThreadContext* m_threadContext;                                 // of the last open; null before
    std::vector<uint32_t> m_countedArguments;                       // immutable after construction

};

extern template class NestedIndexLoopJoinIterator<false, false>;
extern template class NestedIndexLoopJoinIterator<false, true>;
extern template class NestedIndexLoopJoinIterator<true, false>;
extern template class NestedIndexLoopJoinIterator<true, true>;

#endif // ZARVO_QUERYING_NESTEDINDEXLOOPJOINITERATOR_H
