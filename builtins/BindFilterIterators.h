#ifndef ZARVO_BUILTINS_BINDFILTERITERATORS_H
#define ZARVO_BUILTINS_BINDFILTERITERATORS_H

// The iterators that run a compiled builtin expression as a step of a
// join. None has children or enumerates anything: each open evaluates the
// expression once on the buffer's current values and returns 1 (the tuple
// passes) or 0 (it does not); advance always returns 0.
//
// - BindProduceTupleIterator binds its variable to the expression's value:
//   in a query's plan, a value that the dictionary lacks gets an ID of the
//   plan's made values (querying/MadeValues.h), so that a query leaves
//   nothing in the store; in a rule's plan (no made values) the value is
//   interned in the dictionary, as derived facts may hold it. The undefined
//   value binds 0, so the variable is only possibly bound after it (a
//   later step must read 0 as unbound, not as a value that matches
//   nothing). An expression without a value drops the tuple.
// - BindCompareTupleIterator passes when the already bound variable holds
//   the expression's value (compared as resources; it never interns) or the
//   value is the undefined one (which leaves a variable unbound, and so
//   agrees with any value); a variable that is only possibly bound and
//   unbound at open takes the value, as with BindProduceTupleIterator.
// - FilterTupleIterator passes when the value's effective boolean value is
//   true.
//
// ExpressionTupleIterator holds what the three share: the evaluator, the
// scratch value and the answers of an iterator without children. The
// scratch value and the evaluator's charge their buffers to the account of
// the plan's values (querying/PlanValues.h) when there is one.
//
// argumentIndexes are the conjunct's argument positions: for BIND the bound
// variable first, then the expression's distinct terms. The monitor is
// stored and never called.
//
// Threading and ownership: one thread at a time, whose ThreadContext the
// dictionary calls use; each iterator owns its evaluator tree; the store
// and the buffer outlive it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

class DataStore;
class MadeValues;
class PlanValues;

class ExpressionTupleIterator : public TupleIterator {

public:

    ~ExpressionTupleIterator() override;

    size_t getNumberOfChildIterators() const override;

    // Throws "Invalid child iterator index." for every index.
    const TupleIterator& getChildIterator(size_t childIndex) const override;

    // Opens on the calling thread's context; the derived step gives the
    // open with a context.
    using TupleIterator::open;

    size_t open() override;

    size_t advance() override;

    bool supportsCurrentTupleIndex() const override;

    uint64_t getCurrentTupleIndex() const override;

    const BuiltinExpressionEvaluator& getExpressionEvaluator() const noexcept { return *m_expressionEvaluator; }

    // Frees the buffers of the scratch values, the evaluator's included.
    // Requires: the step is not being opened.
    void releaseValueBuffers() noexcept;

protected:

    // Takes over the evaluator; the output sets as given. planValues: the
    // plan's, whose account the scratch value charges and whose made values
    // (when it has them) a BIND resolves into; null: none.
    ExpressionTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes,
        const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, PlanValues* planValues);

    ExpressionTupleIterator(const ExpressionTupleIterator& source, const CloneReplacements& cloneReplacements);

    // The ID of the value: the dictionary's or a made one in a query's plan,
    // the dictionary's (interning the value) in a rule's.
    ResourceID resolveValue(ThreadContext& threadContext, const DataStore& dataStore);

    // The ID of the value without adding it anywhere; 0 when it has none.
    ResourceID tryResolveValue(ThreadContext& threadContext, const DataStore& dataStore) const;

    const std::unique_ptr<BuiltinExpressionEvaluator> m_expressionEvaluator;   // owned
    MadeValues* const m_madeValues;                                             // the plan's; null in a rule's plan
    ResourceValue m_value;                                                      // scratch of open

};

class BindProduceTupleIterator : public ExpressionTupleIterator {

public:

    // Takes over the evaluator; adds the bound position (the first
    // argument index) to both output sets.
    BindProduceTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
        const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, PlanValues* planValues = nullptr);

    BindProduceTupleIterator(const BindProduceTupleIterator& source, const CloneReplacements& cloneReplacements);

    ~BindProduceTupleIterator() override;

    const char* getName() const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    using ExpressionTupleIterator::open;

    size_t open(ThreadContext& threadContext) override;

private:

    const DataStore& m_dataStore;
    const uint32_t m_boundArgumentIndex;

};

class BindCompareTupleIterator : public ExpressionTupleIterator {

public:

    // Takes over the evaluator; the output sets are the input sets.
    BindCompareTupleIterator(const DataStore& dataStore, std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
        const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, PlanValues* planValues = nullptr);

    BindCompareTupleIterator(const BindCompareTupleIterator& source, const CloneReplacements& cloneReplacements);

    ~BindCompareTupleIterator() override;

    const char* getName() const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    using ExpressionTupleIterator::open;

    // The value must be the variable's; where the variable is only possibly
    // bound and is unbound at open, it takes the value as a produced BIND
    // would.
    size_t open(ThreadContext& threadContext) override;

private:

    const DataStore& m_dataStore;
    const uint32_t m_boundArgumentIndex;
    const bool m_possiblyBound;         // immutable after construction

};

class FilterTupleIterator : public ExpressionTupleIterator {

public:

    // Takes over the evaluator; the output sets are the input sets.
    FilterTupleIterator(std::unique_ptr<BuiltinExpressionEvaluator> expressionEvaluator, TupleIteratorMonitor* tupleIteratorMonitor, std::vector<ResourceID>& argumentsBuffer,
        const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, PlanValues* planValues = nullptr);

    FilterTupleIterator(const FilterTupleIterator& source, const CloneReplacements& cloneReplacements);

    ~FilterTupleIterator() override;

    const char* getName() const override;

    std::unique_ptr<TupleIterator> clone(const CloneReplacements& cloneReplacements) const override;

    using ExpressionTupleIterator::open;

    size_t open(ThreadContext& threadContext) override;

};

// The evaluator of a BIND or FILTER step, or null for any other iterator;
// plan walkers reach the plans of EXISTS tests through it.
const BuiltinExpressionEvaluator* getBuiltinExpressionEvaluatorOf(const TupleIterator& tupleIterator) noexcept;

// Frees the buffers of the scratch values of every BIND and FILTER step of
// the plan, those of EXISTS patterns included, for a plan that lives on
// between runs (a rule's). The owner of the plan may change it all.
// Requires: the plan is not running.
void releasePlanValueBuffers(TupleIterator& plan) noexcept;

#endif // ZARVO_BUILTINS_BINDFILTERITERATORS_H
