#ifndef ZARVO_QUERYING_UNIONITERATOR_H
#define ZARVO_QUERYING_UNIONITERATOR_H

// UnionIterator: a UNION, the tuples of each branch in turn, branch by
// branch in disjunct order. Before each branch it writes 0 at the free
// positions that were unbound when the union was opened, so that every
// branch starts from the bindings the union saw. It also writes 0 there,
// on every tuple it returns, at the positions that the current branch does
// not bind: a step after the union that may bind such a position must see
// it unbound again for each new tuple of the same branch. Surely bound
// inputs, and possibly bound inputs that held a value at open, are never
// written.
//
// Multiplicities: with exactCardinality a branch's multiplicity times the
// owl:sameAs class sizes of the values the branch binds and the union
// projects away; otherwise the branch's. A product that does not fit in 64
// bits throws.
//
// Instances: the four combinations of callMonitor and exactCardinality,
// instantiated once in UnionIterator.cpp.
//
// Threading and ownership: one thread at a time; the union owns its
// branches; the store and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class EqualityManager;

template<bool callMonitor, bool exactCardinality>
class UnionIterator : public TupleIterator {

public:

    // Takes over the branches, in disjunct order (there may be none).
    UnionIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators);

    // A fresh copy under the replacements; must be opened before advancing.
    UnionIterator(const UnionIterator& source, const CloneReplacements& cloneReplacements);

    ~UnionIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Requires: childIndex < getNumberOfChildIterators() (not checked).
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    // The branches that advance opens use the new context.
    void continueOnThread(ThreadContext& threadContext) override;

    // True iff every branch supports it.
    bool supportsCurrentTupleIndex() const override;

    // The current branch's; requires that the union stands on a tuple.
    uint64_t getCurrentTupleIndex() const override;

private:

    struct Step {
        TupleIterator* m_iterator;                          // owned by m_childIterators
        std::vector<uint32_t> m_countedArguments;           // bound by the branch, projected away by the union
        // The branch's own among the free non-input positions, and the
        // indexes into m_maybeBoundInputArguments of those it binds, both
        // ascending: a branch binds a few of them, while those it leaves
        // alone may be every other branch's, so a list of those would grow
        // with the square of the union.
        std::vector<uint32_t> m_boundNonInputArguments;
        std::vector<uint32_t> m_boundMaybeBoundIndexes;
    };

    void initializeSteps(const ArgumentIndexSet& freeVariableArguments);

    // 0 at the unbound-at-open and non-input positions, before a branch.
    void clearBeforeBranch() noexcept;

    // 0 at the positions the current branch leaves alone; then the
    // multiplicity of the tuple.
    size_t finishTuple(size_t multiplicity);

    // Opens the branches from the current step on until one has a tuple.
    size_t openCurrentTupleIterator();

    const EqualityManager& m_equalityManager;                       // the store's; read in exact mode only
    std::vector<uint32_t> m_maybeBoundInputArguments;               // immutable after construction
    std::vector<uint8_t> m_unboundAtOpen;                           // per maybe-bound input: 1 when it held 0 at the last open
    std::vector<uint32_t> m_unboundAtOpenArguments;                 // rebuilt at open; reserved at construction
    std::vector<uint32_t> m_nonInputArguments;                      // immutable after construction
    std::vector<std::unique_ptr<TupleIterator>> m_childIterators;   // owned; immutable after construction
    std::vector<Step> m_steps;                                      // one per branch, never resized
    Step* m_currentStep;                                            // past the last step when exhausted
    ThreadContext* m_threadContext;                                 // of the last open or continueOnThread; null before the first open

};

extern template class UnionIterator<false, false>;
extern template class UnionIterator<false, true>;
extern template class UnionIterator<true, false>;
extern template class UnionIterator<true, true>;

#endif // ZARVO_QUERYING_UNIONITERATOR_H
