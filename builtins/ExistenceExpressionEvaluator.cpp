#include "builtins/ExistenceExpressionEvaluator.h"

#include "builtins/ValueSupport.h"
#include "querying/QueryCompiler.h"
#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"

template<bool positive>
ExistenceExpressionEvaluator<positive>::ExistenceExpressionEvaluator(std::vector<std::pair<uint32_t, ResourceID>> savedBindings, std::unique_ptr<TupleIterator> tupleIterator) noexcept :
    m_savedBindings(std::move(savedBindings)),
    m_tupleIterator(std::move(tupleIterator)),
    m_argumentsBuffer(&m_tupleIterator->getArgumentsBuffer())
{
}

template<bool positive>
std::unique_ptr<BuiltinExpressionEvaluator> ExistenceExpressionEvaluator<positive>::clone(const CloneReplacements& cloneReplacements) const {
    return std::make_unique<ExistenceExpressionEvaluator>(m_savedBindings, m_tupleIterator->clone(cloneReplacements));
}

template<bool positive>
bool ExistenceExpressionEvaluator<positive>::evaluate(ResourceValue& result) {
    std::vector<ResourceID>& argumentsBuffer = *m_argumentsBuffer;
    for (std::pair<uint32_t, ResourceID>& savedBinding : m_savedBindings)
        savedBinding.second = argumentsBuffer[savedBinding.first];
    const size_t multiplicity = m_tupleIterator->open();
    for (const std::pair<uint32_t, ResourceID>& savedBinding : m_savedBindings)
        argumentsBuffer[savedBinding.first] = savedBinding.second;
    setBooleanResult(result, positive ? multiplicity != 0 : multiplicity == 0);
    return false;
}

template<bool positive>
void ExistenceExpressionEvaluator<positive>::getExistencePatternIterators(std::vector<const TupleIterator*>& patternIterators) const {
    patternIterators.push_back(m_tupleIterator.get());
}

template class ExistenceExpressionEvaluator<false>;
template class ExistenceExpressionEvaluator<true>;

// ------------------------------------------------------------------------

std::unique_ptr<BuiltinExpressionEvaluator> BuiltinExpressionEvaluator::compileExistenceExpression(const BuiltinCompilationContext& context, const SmartPointer<const _ExistenceExpression>& existenceExpression) {
    if (context.dataStore == nullptr || context.allInputArguments == nullptr || context.surelyBoundInputArguments == nullptr)
        THROW_RDF_STORE_EXCEPTION("EXISTS and NOT EXISTS can be compiled only over a data store.");
    QueryCompiler queryCompiler(*context.dataStore);
    queryCompiler.m_bushy = false;
    queryCompiler.m_rootHasAnswers = false;
    queryCompiler.m_distinctThroughout = false;
    queryCompiler.m_exactCardinality = false;
    queryCompiler.m_expandEquality = false;
    queryCompiler.m_monitor = context.monitor;
    const SmartPointer<const _Formula>& formula = existenceExpression->getFormula();
    ArgumentIndexSet freeVariableArguments;
    queryCompiler.getFreeVariables(formula, context.termArray, freeVariableArguments);
    // The pattern sees as inputs only the bound positions it mentions.
    ArgumentIndexSet referencedVariableArguments;
    queryCompiler.getReferencedVariables(formula, context.termArray, referencedVariableArguments);
    const ArgumentIndexSet allInputArguments = intersectArguments(*context.allInputArguments, referencedVariableArguments);
    const ArgumentIndexSet surelyBoundInputArguments = intersectArguments(*context.surelyBoundInputArguments, referencedVariableArguments);
    std::unique_ptr<TupleIterator> tupleIterator = queryCompiler.processFormula(formula, context.termArray, allInputArguments, surelyBoundInputArguments, freeVariableArguments, freeVariableArguments, context.argumentsBuffer);
    std::vector<std::pair<uint32_t, ResourceID>> savedBindings;
    for (uint32_t argumentIndex : allInputArguments)
        if (!surelyBoundInputArguments.contains(argumentIndex))
            savedBindings.emplace_back(argumentIndex, INVALID_RESOURCE_ID);
    if (existenceExpression->isPositive())
        return std::make_unique<ExistenceExpressionEvaluator<true>>(std::move(savedBindings), std::move(tupleIterator));
    else
        return std::make_unique<ExistenceExpressionEvaluator<false>>(std::move(savedBindings), std::move(tupleIterator));
}
