#ifndef ZARVO_BUILTINS_EXISTENCEEXPRESSIONEVALUATOR_H
#define ZARVO_BUILTINS_EXISTENCEEXPRESSIONEVALUATOR_H

// ExistenceExpressionEvaluator<positive>: EXISTS (positive) or NOT EXISTS
// over a pattern compiled into a plan of its own over the same argument
// buffer. Each evaluation opens the plan once (one match settles it),
// then writes back the positions that may, but need not, have been bound
// when the test started, so the pattern's bindings never leak; surely
// bound positions are never written by the pattern. It never reports an
// error.
//
// Threading and ownership: one thread at a time (the calling thread's
// context opens the plan); the evaluator owns the pattern's plan; the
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

    // savedBindings: the positions that may be bound but are not sure to be,
    // ascending. Takes over the pattern's plan.
    ExistenceExpressionEvaluator(std::vector<std::pair<uint32_t, ResourceID>> savedBindings, std::unique_ptr<TupleIterator> tupleIterator) noexcept;

    std::unique_ptr<BuiltinExpressionEvaluator> clone(const CloneReplacements& cloneReplacements) const override;

    // A boolean; never an error.
    bool evaluate(ResourceValue& result) override;

    void getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const override;

    const TupleIterator& getTupleIterator() const noexcept { return *m_tupleIterator; }

private:

    std::vector<std::pair<uint32_t, ResourceID>> m_savedBindings;  // positions fixed; values saved per evaluation
    const std::unique_ptr<TupleIterator> m_tupleIterator;           // owned
    std::vector<ResourceID>* const m_argumentsBuffer;               // the plan's, not owned

};

extern template class ExistenceExpressionEvaluator<false>;
extern template class ExistenceExpressionEvaluator<true>;

#endif // ZARVO_BUILTINS_EXISTENCEEXPRESSIONEVALUATOR_H
