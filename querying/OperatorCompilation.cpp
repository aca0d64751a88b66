// The compilation of OPTIONAL, UNION, MINUS and VALUES: which positions each
// part may treat as bound and which positions the combined iterator reports.
//
// Every part is compiled with its inputs cut down to the variables it
// mentions (EXISTS patterns included, so a test inside a part is correlated
// with what is bound outside it), and with the variables it can bind as its
// answer and free-variable positions.

#include "querying/QueryCompiler.h"

#include <cassert>

#include "querying/DifferenceIterator.h"
#include "querying/LeftJoinIterator.h"
#include "querying/NestedIndexLoopJoinIterator.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/UnionIterator.h"
#include "querying/ValuesIterator.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"

namespace {

template<template<bool, bool> class Iterator>
std::unique_ptr<TupleIterator> newCombiningIterator(TupleIteratorMonitor* monitor, bool exactCardinality, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators)
{
    if (monitor == nullptr) {
        if (exactCardinality)
            return std::make_unique<Iterator<false, true>>(monitor, dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
        else
            return std::make_unique<Iterator<false, false>>(monitor, dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
    }
    if (exactCardinality)
        return std::make_unique<Iterator<true, true>>(monitor, dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
    else
        return std::make_unique<Iterator<true, false>>(monitor, dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
}

std::vector<std::unique_ptr<TupleIterator>> childrenOf(std::unique_ptr<TupleIterator> childIterator) {
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    childIterators.push_back(std::move(childIterator));
    return childIterators;
}

}

std::unique_ptr<TupleIterator> QueryCompiler::processOptional(const SmartPointer<const _Optional>& optional, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    ArgumentIndexSet partFreeVariables;
    ArgumentIndexSet partReferencedVariables;
    getFreeVariables(optional->getMain(), termArray, partFreeVariables);
    getReferencedVariables(optional->getMain(), termArray, partReferencedVariables);
    childIterators.push_back(processFormula(optional->getMain(), termArray, intersectArguments(allInputArguments, partReferencedVariables), intersectArguments(surelyBoundInputArguments, partReferencedVariables), partFreeVariables, partFreeVariables, argumentsBuffer));
    ArgumentIndexSet boundArguments = uniteArguments(allInputArguments, childIterators.back()->getAllArguments());
    const ArgumentIndexSet surelyBoundArguments = uniteArguments(surelyBoundInputArguments, childIterators.back()->getSurelyBoundArguments());
    for (const SmartPointer<const _Formula>& part : optional->getOptionals()) {
        getFreeVariables(part, termArray, partFreeVariables);
        getReferencedVariables(part, termArray, partReferencedVariables);
        childIterators.push_back(processFormula(part, termArray, intersectArguments(boundArguments, partReferencedVariables), intersectArguments(surelyBoundArguments, partReferencedVariables), partFreeVariables, partFreeVariables, argumentsBuffer));
        // An optional part may leave its variables unbound: they are
        // possibly, never surely, bound for the later parts.
        addAllArguments(boundArguments, childIterators.back()->getAllArguments());
    }
    return newCombiningIterator<LeftJoinIterator>(m_monitor, m_exactCardinality, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, answerArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
}

std::unique_ptr<TupleIterator> QueryCompiler::processDisjunction(const SmartPointer<const _Disjunction>& disjunction, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    ArgumentIndexSet surelyBoundArguments(answerArguments);
    ArgumentIndexSet branchFreeVariables;
    ArgumentIndexSet branchReferencedVariables;
    for (const SmartPointer<const _Formula>& disjunct : disjunction->getDisjuncts()) {
        getFreeVariables(disjunct, termArray, branchFreeVariables);
        getReferencedVariables(disjunct, termArray, branchReferencedVariables);
        childIterators.push_back(processFormula(disjunct, termArray, intersectArguments(allInputArguments, branchReferencedVariables), intersectArguments(surelyBoundInputArguments, branchReferencedVariables), branchFreeVariables, branchFreeVariables, argumentsBuffer));
        surelyBoundArguments = intersectArguments(surelyBoundArguments, childIterators.back()->getSurelyBoundArguments());
    }
    return newCombiningIterator<UnionIterator>(m_monitor, m_exactCardinality, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, answerArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
}

std::unique_ptr<TupleIterator> QueryCompiler::processMinus(const SmartPointer<const _Minus>& minus, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    // The main part must bind what it shares with the subtrahends even when
    // the caller does not need it (a projecting query), or the subtrahends
    // could not see the shared values.
    ArgumentIndexSet mainFreeVariables;
    getFreeVariables(minus->getMain(), termArray, mainFreeVariables);
    ArgumentIndexSet mainAnswerArguments(answerArguments);
    ArgumentIndexSet subtrahendFreeVariables;
    ArgumentIndexSet subtrahendReferencedVariables;
    for (const SmartPointer<const _Formula>& subtrahend : minus->getSubtrahends()) {
        getReferencedVariables(subtrahend, termArray, subtrahendReferencedVariables);
        addAllArguments(mainAnswerArguments, intersectArguments(mainFreeVariables, subtrahendReferencedVariables));
    }
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    childIterators.push_back(processFormula(minus->getMain(), termArray, allInputArguments, surelyBoundInputArguments, mainAnswerArguments, freeVariableArguments, argumentsBuffer));
    const TupleIterator& mainIterator = *childIterators.front();
    for (const SmartPointer<const _Formula>& subtrahend : minus->getSubtrahends()) {
        getFreeVariables(subtrahend, termArray, subtrahendFreeVariables);
        getReferencedVariables(subtrahend, termArray, subtrahendReferencedVariables);
        // A subtrahend sees as bound exactly what it shares with the main part.
        const ArgumentIndexSet sharedArguments = intersectArguments(mainIterator.getAllArguments(), subtrahendFreeVariables);
        const ArgumentIndexSet inputArguments = intersectArguments(mainIterator.getAllArguments(), subtrahendReferencedVariables);
        const ArgumentIndexSet surelyBoundArguments = intersectArguments(mainIterator.getSurelyBoundArguments(), subtrahendReferencedVariables);
        childIterators.push_back(processFormula(subtrahend, termArray, inputArguments, surelyBoundArguments, sharedArguments, subtrahendFreeVariables, argumentsBuffer));
    }
    std::unique_ptr<TupleIterator> difference;
    if (m_monitor == nullptr)
        difference = std::make_unique<DifferenceIterator<false>>(m_monitor, std::move(childIterators));
    else
        difference = std::make_unique<DifferenceIterator<true>>(m_monitor, std::move(childIterators));
    // What the main part bound only for the subtrahends is projected away
    // again, by a join of one step that counts it like any projection.
    const ArgumentIndexSet extraArguments = intersectArguments(subtractArguments(mainAnswerArguments, answerArguments), difference->getAllArguments());
    if (extraArguments.empty())
        return difference;
    const ArgumentIndexSet outputArguments = subtractArguments(difference->getAllArguments(), extraArguments);
    const ArgumentIndexSet surelyBoundOutputArguments = intersectArguments(outputArguments, difference->getSurelyBoundArguments());
    return newCombiningIterator<NestedIndexLoopJoinIterator>(m_monitor, m_exactCardinality, m_dataStore, argumentsBuffer, intersectArguments(allInputArguments, outputArguments), intersectArguments(surelyBoundInputArguments, outputArguments),
        outputArguments, surelyBoundOutputArguments, freeVariableArguments, childrenOf(std::move(difference)));
}

std::unique_ptr<TupleIterator> QueryCompiler::processValues(const SmartPointer<const _Values>& values, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet&, std::vector<ResourceID>& argumentsBuffer) const
{
    const std::vector<SmartPointer<const _Variable>>& variables = values->getVariables();
    // The stored columns: the answer positions, and the block's variables
    // that are inputs, whose columns must filter the rows even when nobody
    // needs their values.
    ArgumentIndexSet storedArguments(answerArguments);
    for (const SmartPointer<const _Variable>& variable : variables) {
        const uint32_t argumentIndex = termArray.getPosition(variable);
        if (allInputArguments.contains(argumentIndex))
            storedArguments.add(argumentIndex);
    }
    std::vector<uint32_t> variableArguments;
    std::vector<size_t> columns;
    for (uint32_t argumentIndex : storedArguments) {
        const SmartPointer<const _Term>& term = termArray.getTerm(argumentIndex);
        size_t column = 0;
        while (column < variables.size() && SmartPointer<const _Term>(variables[column]) != term)
            ++column;
        if (column == variables.size())
            THROW_RDF_STORE_EXCEPTION("The variable ", term->toString(Prefixes::s_defaultPrefixes), " is not a variable of the VALUES block.");
        variableArguments.push_back(argumentIndex);
        columns.push_back(column);
    }
    std::vector<uint32_t> rowData;
    rowData.reserve(values->getNumberOfDataTuples() * columns.size());
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : values->getData())
        for (size_t column : columns) {
            if (column >= row.size())
                THROW_RDF_STORE_EXCEPTION("A row of the VALUES block is shorter than its list of variables.");
            rowData.push_back(termArray.getPosition(row[column]));
        }
    const ArgumentIndexSet valuesAllInputs = intersectArguments(allInputArguments, storedArguments);
    const ArgumentIndexSet valuesSurelyBoundInputs = intersectArguments(surelyBoundInputArguments, storedArguments);
    if (m_monitor == nullptr)
        return std::make_unique<ValuesIterator<false>>(m_monitor, argumentsBuffer, valuesAllInputs, valuesSurelyBoundInputs, variableArguments, values->getNumberOfDataTuples(), rowData);
    else
        return std::make_unique<ValuesIterator<true>>(m_monitor, argumentsBuffer, valuesAllInputs, valuesSurelyBoundInputs, variableArguments, values->getNumberOfDataTuples(), rowData);
}
