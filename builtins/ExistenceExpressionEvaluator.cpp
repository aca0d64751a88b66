/*
 * Answers EXISTS and NOT EXISTS by opening a compiled plan of the pattern and testing whether its
 * multiplicity is zero. The compile function at the end sorts the pattern's inputs into surely and
 * possibly bound ones, builds the plans and hands them to the evaluator. Evaluation picks a plan
 * by which inputs are bound at that moment. Both halves rely on the same numbering: bit i of a
 * plan's position stands for element i of the variant arguments. Plans write into the arguments
 * buffer they share with the caller, so each test saves the affected slots first and restores them
 * afterwards.
 */
#include "builtins/ExistenceExpressionEvaluator.h"

#include "builtins/BindFilterIterators.h"
#include "builtins/ValueSupport.h"
#include "querying/QueryCompiler.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/VariableScopes.h"
#include "storage/DataStore.h"

// Needs at least one plan, as the buffer is taken from the first; evaluate() uses that buffer for
// whichever plan it opens, so all plans must share it. The pointer is read through the member
// because the parameter has already been moved from, which requires m_tupleIterators to be
// initialised before m_argumentsBuffer.
template<bool positive>
ExistenceExpressionEvaluator<positive>::ExistenceExpressionEvaluator(std::vector<std::pair<uint32_t, ResourceID>> savedBindings, std::vector<uint32_t> variantArguments, std::vector<std::unique_ptr<TupleIterator>> tupleIterators) :
    m_savedBindings(std::move(savedBindings)),
    m_variantArguments(std::move(variantArguments)),
    m_tupleIterators(std::move(tupleIterators)),
    m_argumentsBuffer(&m_tupleIterators.front()->getArgumentsBuffer())
{
}

// The copy takes its buffer from its own cloned plans, not from this object's pointer.
template<bool positive>
std::unique_ptr<BuiltinExpressionEvaluator> ExistenceExpressionEvaluator<positive>::clone(const CloneReplacements& cloneReplacements) const {
    std::vector<std::unique_ptr<TupleIterator>> tupleIterators;
    // Order matters: a plan's position is its variant number.
    for (const std::unique_ptr<TupleIterator>& tupleIterator : m_tupleIterators)
        tupleIterators.push_back(tupleIterator->clone(cloneReplacements));
    return std::make_unique<ExistenceExpressionEvaluator>(m_savedBindings, m_variantArguments, std::move(tupleIterators));
}

template<bool positive>
bool ExistenceExpressionEvaluator<positive>::evaluate(ResourceValue& result) {
    std::vector<ResourceID>& argumentsBuffer = *m_argumentsBuffer;
    size_t variant = 0;
    // With variant arguments {4, 7} and only 7 bound, variant is 2. With no variant arguments it
    // stays 0, the single plan.
    for (size_t index = 0; index < m_variantArguments.size(); ++index)
        if (argumentsBuffer[m_variantArguments[index]] != INVALID_RESOURCE_ID)
            variant |= static_cast<size_t>(1) << index;
    // Overwrites the values left by construction or an earlier call; this must precede open(),
    // which may change the slots.
    for (std::pair<uint32_t, ResourceID>& savedBinding : m_savedBindings)
        savedBinding.second = argumentsBuffer[savedBinding.first];
    // The first answer settles the test, so the plan is never advanced.
    const size_t multiplicity = m_tupleIterators[variant]->open();
    for (const std::pair<uint32_t, ResourceID>& savedBinding : m_savedBindings)
        argumentsBuffer[savedBinding.first] = savedBinding.second;
    setBooleanResult(result, positive ? multiplicity != 0 : multiplicity == 0);
    return false;
}

// Appends borrowed pointers; the plans stay owned by this evaluator.
template<bool positive>
void ExistenceExpressionEvaluator<positive>::getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const {
    for (const std::unique_ptr<TupleIterator>& tupleIterator : m_tupleIterators)
        patternIterators.push_back(tupleIterator.get());
}

// Covers every plan, since earlier evaluations may have opened different variants.
template<bool positive>
void ExistenceExpressionEvaluator<positive>::releaseValueBuffers() noexcept {
    for (const std::unique_ptr<TupleIterator>& tupleIterator : m_tupleIterators)
        releasePlanValueBuffers(*tupleIterator);
}

// The member definitions live in this source file, so both instantiations are made here for other
// users of the header.
template class ExistenceExpressionEvaluator<false>;
template class ExistenceExpressionEvaluator<true>;

// ------------------------------------------------------------------------

std::unique_ptr<BuiltinExpressionEvaluator> BuiltinExpressionEvaluator::compileExistenceExpression(const BuiltinCompilationContext& context, const SmartPointer<const _ExistenceExpression>& existenceExpression) {
    if (context.dataStore == nullptr || context.allInputArguments == nullptr || context.surelyBoundInputArguments == nullptr)
        THROW_RDF_STORE_EXCEPTION("EXISTS and NOT EXISTS can be compiled only over a data store.");
    // The evaluator only compares the multiplicity with zero, so exact counts are not requested.
    const QueryOptions options{
        .m_monitor = context.monitor,
        .m_bushy = false,
        .m_rootHasAnswers = false,
        .m_distinctThroughout = false,
        .m_exactCardinality = false,
        .m_expandEquality = false
    };
    QueryCompiler queryCompiler(*context.dataStore, options);
    const SmartPointer<const _Formula>& formula = existenceExpression->getFormula();
    ArgumentIndexSet freeVariableArguments;
    queryCompiler.getFreeVariables(formula, context.termArray, freeVariableArguments);
    // The pattern sees as inputs only the bound positions it mentions.
    ArgumentIndexSet referencedVariableArguments;
    queryCompiler.getReferencedVariables(formula, context.termArray, referencedVariableArguments);
    const ArgumentIndexSet allInputArguments = intersectArguments(*context.allInputArguments, referencedVariableArguments);
    const ArgumentIndexSet surelyBoundInputArguments = intersectArguments(*context.surelyBoundInputArguments, referencedVariableArguments);
    // The test substitutes the solution's values into its pattern: every
    // part of the pattern sees them.
    queryCompiler.m_substitutedArguments = allInputArguments;
    // One plan per combination of the possibly bound inputs the pattern can
    // bind: in each, the bound ones are constants of the pattern and the
    // unbound ones its variables (possibly bound inputs that are 0). The
    // inputs the pattern only reads reach it as they are.
    ArgumentIndexSet bindableArguments;
    getBindableVariableArguments(formula, context.termArray, bindableArguments);
    // For example, with inputs {0, 1, 2}, surely bound {0} and bindable {0, 1}, the possibly bound
    // inputs are {1, 2}: 1 selects the variant and 2 is only read.
    const ArgumentIndexSet possiblyBoundInputArguments = subtractArguments(allInputArguments, surelyBoundInputArguments);
    const ArgumentIndexSet variantArgumentSet = intersectArguments(possiblyBoundInputArguments, bindableArguments);
    const ArgumentIndexSet readArguments = subtractArguments(possiblyBoundInputArguments, bindableArguments);
    std::vector<uint32_t> variantArguments;
    std::vector<std::unique_ptr<TupleIterator>> tupleIterators;
    // Each variant input doubles the number of plans. Above the limit a single plan is compiled
    // that counts only the surely bound inputs as bound, and variantArguments stays empty so that
    // evaluate() selects plan 0.
    if (variantArgumentSet.size() <= ExistenceExpressionEvaluator<true>::MAXIMUM_VARIANT_INPUTS) {
        variantArguments.assign(variantArgumentSet.begin(), variantArgumentSet.end());
        for (size_t variant = 0; variant < (static_cast<size_t>(1) << variantArguments.size()); ++variant) {
            ArgumentIndexSet boundArguments(surelyBoundInputArguments);
            for (size_t index = 0; index < variantArguments.size(); ++index)
                if ((variant & (static_cast<size_t>(1) << index)) != 0)
                    boundArguments.add(variantArguments[index]);
            // Continuing the example, variant 0 has bound {0} and substituted {0, 2}; variant 1
            // has bound {0, 1} and substituted {0, 1, 2}.
            queryCompiler.m_substitutedArguments = uniteArguments(boundArguments, readArguments);
            tupleIterators.push_back(queryCompiler.processFormula(formula, context.termArray, allInputArguments, boundArguments, freeVariableArguments, freeVariableArguments, context.argumentsBuffer));
        }
    }
    else
        tupleIterators.push_back(queryCompiler.processFormula(formula, context.termArray, allInputArguments, surelyBoundInputArguments, freeVariableArguments, freeVariableArguments, context.argumentsBuffer));
    // Every position the pattern may write is put back after the test: its
    // local variables may share a slot with a variable bound outside the
    // test's scope.
    std::vector<std::pair<uint32_t, ResourceID>> savedBindings;
    // Surely bound inputs are skipped because every plan is compiled with them as bound. The
    // invalid ID is a placeholder until evaluate() stores the current value.
    for (uint32_t argumentIndex : uniteArguments(referencedVariableArguments, freeVariableArguments))
        if (!surelyBoundInputArguments.contains(argumentIndex))
            savedBindings.emplace_back(argumentIndex, INVALID_RESOURCE_ID);
    if (existenceExpression->isPositive())
        return std::make_unique<ExistenceExpressionEvaluator<true>>(std::move(savedBindings), std::move(variantArguments), std::move(tupleIterators));
    else
        return std::make_unique<ExistenceExpressionEvaluator<false>>(std::move(savedBindings), std::move(variantArguments), std::move(tupleIterators));
}
