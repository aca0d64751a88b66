/*
 * Lets a caller that has a store compile an expression: it packs the separate parameters, the
 * store's dictionary and the values of the plan being compiled into one context, which the
 * recursive overload hands down unchanged to each node.
 */
#include "builtins/BuiltinExpressionEvaluator.h"

#include "querying/PlanValues.h"
#include "storage/DataStore.h"

std::unique_ptr<BuiltinExpressionEvaluator> BuiltinExpressionEvaluator::compile(TupleIteratorMonitor* monitor, DataStore& dataStore, const TermArray& termArray, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const SmartPointer<const _BuiltinExpression>& builtinExpression)
{
    // The values of the plan that the thread compiles: a query's or a rule
    // index's (querying/PlanValues.h).
    const BuiltinCompilationContext context{ monitor, &dataStore, dataStore.getDictionary(), termArray, &allInputArguments, &surelyBoundInputArguments, argumentsBuffer, argumentIndexes, PlanValuesCompilation::getCurrent() };
    return compile(context, builtinExpression);
}
