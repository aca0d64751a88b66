#ifndef ZARVO_QUERYING_LIMITONEITERATOR_H
#define ZARVO_QUERYING_LIMITONEITERATOR_H

// Two one-child iterators that change how many tuples a plan yields
// without looking at what the tuples mean.
//
// LimitOneIterator: at most one tuple per open, the child's first with the
// child's multiplicity. The compiler puts it over a plan node none of whose
// outputs is needed, so the node acts as an existence check.
//
// EqualityExpansionIterator: for every tuple of its child, every
// combination of the members of the owl:sameAs classes of the values at
// its positions (an odometer whose last position turns fastest), each with
// the child tuple's multiplicity; the first combination is the child's
// tuple itself. Queries read class representatives only, so each class is
// walked from its representative.
//
// Instances: callMonitor false and true of each, instantiated once in
// LimitOneIterator.cpp.
//
// Threading and ownership: one thread at a time; each owns its child; the
// store and the buffer outlive them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class EqualityManager;

template<bool callMonitor>
class LimitOneIterator : public TupleIterator {

public:

    LimitOneIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::unique_ptr<TupleIterator> childIterator);

    LimitOneIterator(const LimitOneIterator& source, const CloneReplacements& cloneReplacements);

    ~LimitOneIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Index 0 only; other indexes throw "Invalid child iterator index.".
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    // 0, without touching the child.
    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

private:

    std::unique_ptr<TupleIterator> m_childIterator;     // owned

};

template<bool callMonitor>
class EqualityExpansionIterator : public TupleIterator {

public:

    EqualityExpansionIterator(TupleIteratorMonitor* tupleIteratorMonitor, DataStore& dataStore, std::unique_ptr<TupleIterator> childIterator);

    EqualityExpansionIterator(const EqualityExpansionIterator& source, const CloneReplacements& cloneReplacements);

    ~EqualityExpansionIterator() override;

    const char* getName() const override;

    size_t getNumberOfChildIterators() const override;

    // Index 0 only; other indexes throw "Invalid child iterator index.".
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    size_t open(ThreadContext& threadContext) override;

    size_t open() override;

    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

private:

    const EqualityManager& m_equalityManager;           // the store's
    const std::vector<uint32_t> m_expandedArgumentIndexes;  // every position of allArguments, ascending
    std::unique_ptr<TupleIterator> m_childIterator;     // owned
    size_t m_currentMultiplicity;                       // of the child's current tuple; 0 when it ended

};

extern template class LimitOneIterator<false>;
extern template class LimitOneIterator<true>;
extern template class EqualityExpansionIterator<false>;
extern template class EqualityExpansionIterator<true>;

#endif // ZARVO_QUERYING_LIMITONEITERATOR_H
