#ifndef ZARVO_QUERYING_DISTINCTITERATOR_H
#define ZARVO_QUERYING_DISTINCTITERATOR_H

// DistinctIterator: removes duplicate answers of its child and memoises
// them. For each valuation of its input positions it runs the child to the
// end once, groups the child's tuples by their output values, adds up the
// multiplicities of each group and keeps the groups in a ValuationCache;
// later opens with the same input values replay the cache.
//
// The key of the cache is the values of every input position, the surely
// bound ones and those that are only possibly bound (0 counting as a
// value), those the child only reads included: the child's answers depend
// on all of them, so a cache keyed on the surely bound values alone would
// replay the answers of the first possibly-bound value for every other one. Possibly bound inputs are also
// output values: where the child left one at 0 the answer keeps the value
// the position held at open.
//
// Multiplicities: the sum of the child's over each group, or 1 for every
// answer of a DISTINCT query or subquery (countEachAnswerOnce).
//
// Lifecycle: the root of the plan initialises the cache at each of its
// opens, so memoised answers live for one run; a cache that no root has
// initialised (a plan inside an EXISTS reached by no root) is initialised
// by its first open.
//
// Instances: callMonitor false and true, instantiated once in
// DistinctIterator.cpp.
//
// Threading and ownership: one thread at a time; the iterator owns its
// child and cache; the memory manager and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "querying/ValuationCache.h"
#include "storage/TupleIterator.h"
#include "util/MemoryManager.h"
#include "util/ResourceID.h"

template<bool callMonitor>
class DistinctIterator : public TupleIterator {

public:

    // Takes over the child. Throws "A distinct iterator holds more than
    // 65535 input or output values." when the counts do not fit the cache.
    DistinctIterator(TupleIteratorMonitor* tupleIteratorMonitor, MemoryManager& memoryManager, std::unique_ptr<TupleIterator> childIterator);

    // A copy under the replacements with its own empty, uninitialised cache.
    DistinctIterator(const DistinctIterator& source, const CloneReplacements& cloneReplacements);

    ~DistinctIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Index 0 only; other indexes throw "Invalid child iterator index.".
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    // Requires: the last open or advance returned more than 0.
    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

    // From now on every answer has multiplicity 1, as a DISTINCT query's
    // answers have; otherwise each carries the sum of its duplicates'.
    void countEachAnswerOnce() noexcept { m_countsEachAnswerOnce = true; }

    // The number of answers one open is expected to find (an estimate of
    // the plan); it sizes the cache's tables. Set while the plan is built.
    void setExpectedNumberOfAnswers(uint64_t numberOfAnswers) noexcept;

    ValuationCache* getValuationCache() noexcept { return &m_valuationCache; }

    const ValuationCache* getValuationCache() const noexcept { return &m_valuationCache; }

private:

    // From the current output record on: writes the first compatible one
    // into the buffer and returns its multiplicity, or returns 0.
    size_t moveToCompatibleOutputValuation();

    ValuationCache m_valuationCache;
    std::unique_ptr<TupleIterator> m_childIterator;             // owned
    std::vector<uint32_t> m_inputArgumentIndexes;               // the key: surely, then possibly bound inputs
    std::vector<ResourceID> m_possiblyBoundInputValues;         // saved at the last open
    std::vector<uint32_t> m_possiblyBoundInputArgumentIndexes;
    std::vector<uint64_t> m_possiblyBoundOutputIndexes;         // where each sits among the output values
    std::vector<uint32_t> m_outputArgumentIndexes;              // possibly bound inputs included
    uint64_t m_currentOutputValuation;                          // 0 = none
    bool m_countsEachAnswerOnce;                                // set while the plan is built

};

extern template class DistinctIterator<false>;
extern template class DistinctIterator<true>;

#endif // ZARVO_QUERYING_DISTINCTITERATOR_H
