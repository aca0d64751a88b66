#ifndef ZARVO_QUERYING_DIFFERENCEITERATOR_H
#define ZARVO_QUERYING_DIFFERENCEITERATOR_H

// DifferenceIterator: a MINUS, the tuples of the first child for which no
// other child (subtrahend) has a tuple when opened on the first child's
// bindings. A subtrahend is only opened, never advanced: one tuple rejects.
// The positions of the first child's tuple that are not surely bound
// inputs are saved before each test and written back after each opening,
// so what a subtrahend binds never leaks into the answer.
//
// The compiler gives each subtrahend the positions it shares with the first
// child as inputs; a shared position the first child left at 0 matches any
// value, and a subtrahend sharing nothing removes every tuple once it has a
// tuple at all (the deliberate semantics of this system's MINUS).
//
// Instances: callMonitor false and true, instantiated once in
// DifferenceIterator.cpp.
//
// Threading and ownership: one thread at a time; the difference owns its
// children; the buffer outlives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

template<bool callMonitor>
class DifferenceIterator : public TupleIterator {

public:

    // Takes over the children: the first child, then the subtrahends. The
    // buffer, argument indexes and sets are the first child's.
    // Requires: at least the first child.
    DifferenceIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<std::unique_ptr<TupleIterator>> childIterators);

    // A fresh copy under the replacements; must be opened before advancing.
    DifferenceIterator(const DifferenceIterator& source, const CloneReplacements& cloneReplacements);

    ~DifferenceIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Requires: childIndex < getNumberOfChildIterators() (not checked).
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    // The subtrahends that advance opens use the new context.
    void continueOnThread(ThreadContext& threadContext) override;

    // The first child's.
    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

private:

    // From the first child's last result, moves on until its tuple matches
    // no subtrahend; that tuple's multiplicity, or 0.
    size_t ensureOnTuple(size_t multiplicity);

    std::vector<std::unique_ptr<TupleIterator>> m_childIterators;   // owned; immutable after construction
    ThreadContext* m_threadContext;                                 // of the last open or continueOnThread; null before the first open
    std::vector<std::pair<uint32_t, ResourceID>> m_savedBindings;   // positions fixed; values saved per test

};

extern template class DifferenceIterator<false>;
extern template class DifferenceIterator<true>;

#endif // ZARVO_QUERYING_DIFFERENCEITERATOR_H
