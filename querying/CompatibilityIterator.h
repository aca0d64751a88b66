#ifndef ZARVO_QUERYING_COMPATIBILITYITERATOR_H
#define ZARVO_QUERYING_COMPATIBILITYITERATOR_H

// CompatibilityIterator: joins a part of a query by compatibility with the
// values that positions held when it was opened, for variables the part
// must not see bound (VariableScopes.h says which). The part runs as if
// those variables were unbound: the iterator saves their values and sets
// them to 0 when it is opened, and the child, which has them as possibly
// bound inputs, binds them itself or leaves them unbound. A child tuple
// that gives one of them a value other than the saved one is skipped;
// where the child leaves a position unbound the saved value is put back
// (and taken away again before the child moves on, so the child always
// sees what it wrote). When the child is exhausted every saved value is
// restored. So the part's answers are its own, kept where they agree with
// what was bound before it, exactly as a join or left join by
// compatibility keeps them.
//
// Sets: the inputs are the given ones (the compared positions among them);
// allArguments and surelyBoundArguments are the child's plus the compared
// positions, those surely bound at open being surely bound after.
//
// Instances: callMonitor false and true, instantiated once in
// CompatibilityIterator.cpp.
//
// Threading and ownership: one thread at a time; the iterator owns its
// child; the buffer outlives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

template<bool callMonitor>
class CompatibilityIterator : public TupleIterator {

public:

    // Takes over the child. Requires: the child works over argumentsBuffer
    // and has the compared positions among its possibly, not surely, bound
    // inputs.
    CompatibilityIterator(TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& comparedArguments, std::unique_ptr<TupleIterator> childIterator);

    // A copy under the replacements; must be opened before advancing.
    CompatibilityIterator(const CompatibilityIterator& source, const CloneReplacements& cloneReplacements);

    ~CompatibilityIterator() override;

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

    struct ComparedArgument {
        uint32_t m_argumentIndex;
        ResourceID m_savedValue;        // the value at the last open
        bool m_filledIn;                // the saved value stands where the child's tuple has none
    };

    // From the child's multiplicity on: the first compatible tuple's
    // multiplicity, or 0 with the saved values restored.
    size_t moveToCompatibleTuple(size_t multiplicity);

    // Takes the filled-in values away again before the child moves on.
    void unfill();

    std::unique_ptr<TupleIterator> m_childIterator;     // owned
    std::vector<ComparedArgument> m_comparedArguments;  // positions fixed at construction

};

extern template class CompatibilityIterator<false>;
extern template class CompatibilityIterator<true>;

#endif // ZARVO_QUERYING_COMPATIBILITYITERATOR_H
