#ifndef ZARVO_BUILTINS_EXISTENCEEXPRESSIONEVALUATOR_H
#define ZARVO_BUILTINS_EXISTENCEEXPRESSIONEVALUATOR_H

// ExistenceExpressionEvaluator<positive>: EXISTS (positive) or NOT EXISTS
// over a pattern compiled into a plan of its own over the same argument
// buffer. The test substitutes the values of the solution into its pattern:
// a variable bound when the test starts is a constant of the pattern, one
// left unbound is a variable of the pattern like any other. A position
// that is only possibly bound is thus one or the other at run time, so the
// pattern has one plan for each combination of the possibly bound inputs
// it reads (up to MAXIMUM_VARIANT_INPUTS of them; beyond, one plan that is
// given them as possibly bound). Each evaluation opens the plan for the
// inputs bound at that moment once (one match settles it), then writes
// back every position the pattern may write, so its bindings never leak.
// It never reports an error.
//
// Threading and ownership: one thread at a time (the calling thread's
// context opens the plan); the evaluator owns the pattern's plans; the
// buffer outlives it.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "builtins/BuiltinExpressionEvaluator.h"
#include "storage/TupleIterator.h"

template<bool positive>
class ExistenceExpressionEvaluator final : public BuiltinExpressionEvaluator {

public:

    // The most possibly bound inputs that get a plan per combination.
    static constexpr size_t MAXIMUM_VARIANT_INPUTS = 4;

    // savedBindings: the positions the pattern may write that are not surely
    // bound inputs, ascending; each evaluation puts them back.
    // variantArguments: the possibly bound inputs that select the plan;
    // tupleIterators: a plan for each subset of them (bit i set when the
    // i-th is bound), 2^n plans for n positions. Takes over the plans.
    ExistenceExpressionEvaluator(std::vector<std::pair<uint32_t, ResourceID>> savedBindings, std::vector<uint32_t> variantArguments, std::vector<std::unique_ptr<TupleIterator>> tupleIterators);

    std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const override;

    // A boolean; never an error.
    bool evaluate(ResourceValue& result) override;

    void getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const override;

    // The scratch values of the pattern's plans.
    void releaseValueBuffers() noexcept override;

private:

    std::vector<std::pair<uint32_t, ResourceID>> m_savedBindings;  // positions fixed; values saved per evaluation
    const std::vector<uint32_t> m_variantArguments;                 // immutable after construction
    const std::vector<std::unique_ptr<TupleIterator>> m_tupleIterators;     // owned; at least one
    std::vector<ResourceID>* const m_argumentsBuffer;               // the plans', not owned

};

extern template class ExistenceExpressionEvaluator<false>;
extern template class ExistenceExpressionEvaluator<true>;

#endif // ZARVO_BUILTINS_EXISTENCEEXPRESSIONEVALUATOR_H
