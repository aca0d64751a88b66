// The compilation of OPTIONAL, UNION, MINUS and VALUES: which positions each
// part may treat as bound and which positions the combined iterator reports.
//
// Every part is compiled with its inputs cut down to the variables it
// mentions (EXISTS patterns included, so a test inside a part is correlated
// with what is bound outside it), and with the variables it can bind as its
// answer and free-variable positions. A part that may not be given a value
// bound before it (VariableScopes.h) binds that variable itself and is
// joined with it by compatibility.

#include "querying/QueryCompiler.h"

#include <cassert>
#include <unordered_map>

#include "querying/CompatibilityIterator.h"
#include "querying/DifferenceIterator.h"
#include "querying/LeftJoinIterator.h"
#include "querying/CompilationMemory.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/UnionIterator.h"
#include "querying/QueryDecomposition.h"
#include "querying/VariableScopes.h"
#include "querying/ValuesIterator.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

// Turns two run-time choices, monitor or none and exact or not, into the template arguments of the
// iterator, so that neither is tested again per tuple. Iterator can be any template over these two
// flags whose constructor takes this argument list.
template<template<bool, bool> class Iterator>
std::unique_ptr<TupleIterator> newCombiningIterator(TupleIteratorMonitor* monitor, bool exactCardinality, DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments,
    const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators)
{
    // The monitored variants call through the monitor without testing it, as
    // NestedLoopIterator::open shows, so a null monitor must select a variant whose first flag is
    // false.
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

// Builds the one-element child list by push_back because an initializer list would copy its
// elements, and a unique_ptr cannot be copied.
std::vector<std::unique_ptr<TupleIterator>> childrenOf(std::unique_ptr<TupleIterator> childIterator) {
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    childIterators.push_back(std::move(childIterator));
    return childIterators;
}

}

// Compiles a part that may have to ignore some values bound before it. Those positions are the
// inputs that are unsafe and not substituted: with inputs {1, 2, 3}, unsafe {2, 3, 5} and
// substituted {3}, only 2 is compared. The part then binds 2 itself, and a CompatibilityIterator
// around it matches that value with the one from outside.
std::unique_ptr<TupleIterator> QueryCompiler::processPart(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& unsafeArguments, const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    // What an EXISTS test substitutes reaches the pattern as it is. The
    // part sees the other unsafe positions unbound (0) as it runs.
    const ArgumentIndexSet comparedArguments = subtractArguments(intersectArguments(allInputArguments, unsafeArguments), m_substitutedArguments);
    // With nothing to compare, the part can use all its inputs directly and needs no wrapper.
    if (comparedArguments.empty())
        return processFormula(formula, termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    // The compared positions leave the surely bound inputs because the part may not rely on a
    // value there while it runs. They join the answers even if the caller did not ask for them,
    // since a value the part projected away could not be compared.
    std::unique_ptr<TupleIterator> tupleIterator = processFormula(formula, termArray, allInputArguments, subtractArguments(surelyBoundInputArguments, comparedArguments), uniteArguments(answerArguments, comparedArguments),
        freeVariableArguments, argumentsBuffer);
    // The wrapper gets the caller's surely bound set, not the reduced one: seen from outside, the
    // compared positions are bound as the caller promised.
    if (m_options.m_monitor == nullptr)
        tupleIterator = std::make_unique<CompatibilityIterator<false>>(m_options.m_monitor, argumentsBuffer, allInputArguments, surelyBoundInputArguments, comparedArguments, std::move(tupleIterator));
    else
        tupleIterator = std::make_unique<CompatibilityIterator<true>>(m_options.m_monitor, argumentsBuffer, allInputArguments, surelyBoundInputArguments, comparedArguments, std::move(tupleIterator));
    // The extra charge grows with the comparison: three compared positions add six times
    // COMPILATION_POSITION_BYTES.
    chargePlanIterator(*tupleIterator, 2 * COMPILATION_POSITION_BYTES * comparedArguments.size());
    return tupleIterator;
}

// Compiles the main part first and then the optional parts in their given order, each against what
// the children before it can bind. The children go to the left join in that same order, so the
// input sets computed here match the state of the buffer when a child is opened.
std::unique_ptr<TupleIterator> QueryCompiler::processOptional(const SmartPointer<const _Optional>& optional, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    ArgumentIndexSet partFreeVariables;
    ArgumentIndexSet partReferencedVariables;
    getFreeVariables(optional->getMain(), termArray, partFreeVariables);
    getReferencedVariables(optional->getMain(), termArray, partReferencedVariables);
    // The main part answers all its free variables, not just the caller's answers, because a later
    // optional part may read any of them. The left join narrows the result to answerArguments.
    childIterators.push_back(processFormula(optional->getMain(), termArray, intersectArguments(allInputArguments, partReferencedVariables), intersectArguments(surelyBoundInputArguments, partReferencedVariables), partFreeVariables, partFreeVariables, argumentsBuffer));
    ArgumentIndexSet boundArguments = uniteArguments(allInputArguments, childIterators.back()->getAllArguments());
    // This set is fixed once the main part is compiled, while boundArguments keeps growing. If the
    // main part surely binds {1, 2} and the first optional part can bind 3, the second part gets
    // 1, 2 and 3 as possible inputs but only 1 and 2 as sure ones, as far as it mentions them.
    const ArgumentIndexSet surelyBoundArguments = uniteArguments(surelyBoundInputArguments, childIterators.back()->getSurelyBoundArguments());
    ArgumentIndexSet partUnsafeArguments;
    for (const SmartPointer<const _Formula>& part : optional->getOptionals()) {
        getFreeVariables(part, termArray, partFreeVariables);
        getReferencedVariables(part, termArray, partReferencedVariables);
        getUnsafeOptionalPartArguments(part, termArray, partUnsafeArguments);
        childIterators.push_back(processOptionalPart(part, termArray, intersectArguments(boundArguments, partReferencedVariables), intersectArguments(surelyBoundArguments, partReferencedVariables), partUnsafeArguments, partFreeVariables, argumentsBuffer));
        // An optional part may leave its variables unbound: they are
        // possibly, never surely, bound for the later parts.
        addAllArguments(boundArguments, childIterators.back()->getAllArguments());
    }
    // Summed before the children are moved into the left join, as the vector no longer holds them
    // afterwards. A main part with 2 positions and an optional part with 3 give (4 + 2) + (4 + 3)
    // = 13 position sizes.
    uint64_t partBytes = 0;
    for (const std::unique_ptr<TupleIterator>& childIterator : childIterators)
        partBytes += COMPILATION_POSITION_BYTES * (4 + childIterator->getAllArguments().size());
    std::unique_ptr<TupleIterator> leftJoin = newCombiningIterator<LeftJoinIterator>(m_options.m_monitor, m_options.m_exactCardinality, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, answerArguments,
        surelyBoundArguments, freeVariableArguments, std::move(childIterators));
    chargePlanIterator(*leftJoin, partBytes);
    return leftJoin;
}

// Compiles one optional part, taking its conditions out of it when some of its inputs must be
// compared. The pattern goes through processPart, which does the comparison, and the conditions
// follow as further steps of a nested loop join, so a tuple reaches them only after it has passed
// the comparison.
std::unique_ptr<TupleIterator> QueryCompiler::processOptionalPart(const SmartPointer<const _Formula>& part, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& unsafeArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    // The same rule as in processPart, worked out here only to choose between the two ways of
    // compiling. processPart derives its own set again from the inputs it is given.
    const ArgumentIndexSet comparedArguments = subtractArguments(intersectArguments(allInputArguments, unsafeArguments), m_substitutedArguments);
    std::vector<SmartPointer<const _Formula>> conditions;
    std::vector<SmartPointer<const _Formula>> patterns;
    splitOptionalPart(part, conditions, patterns);
    // Without compared positions the conditions already see the outside values as ordinary inputs,
    // and without conditions there is nothing to move out, so the part is compiled whole.
    if (comparedArguments.empty() || conditions.empty())
        return processPart(part, termArray, allInputArguments, surelyBoundInputArguments, unsafeArguments, freeVariableArguments, freeVariableArguments, argumentsBuffer);
    // The condition of the left join sees the values of both sides, so it
    // runs after the comparison rather than inside the part.
    const SmartPointer<const _Formula> patternFormula = patterns.size() == 1 ? patterns.front() : SmartPointer<const _Formula>(part->getFactory()->getConjunction(patterns));
    ArgumentIndexSet patternFreeVariables;
    getFreeVariables(patternFormula, termArray, patternFreeVariables);
    ArgumentIndexSet patternReferencedVariables;
    getReferencedVariables(patternFormula, termArray, patternReferencedVariables);
    std::vector<std::unique_ptr<TupleIterator>> steps;
    // The pattern must be the first step: the conditions read what it binds, and the sets below
    // are taken from steps.front(). It answers all its free variables because a condition may test
    // one of them.
    steps.push_back(processPart(patternFormula, termArray, intersectArguments(allInputArguments, patternReferencedVariables), intersectArguments(surelyBoundInputArguments, patternReferencedVariables), unsafeArguments,
        patternFreeVariables, patternFreeVariables, argumentsBuffer));
    // The conditions see the union of both sides. With input 1 from outside and a pattern that
    // binds 2 and 3, a condition over 1 and 3 finds both positions here, although the pattern
    // never mentions 1.
    const ArgumentIndexSet boundArguments = uniteArguments(allInputArguments, steps.front()->getAllArguments());
    const ArgumentIndexSet surelyBoundArguments = uniteArguments(surelyBoundInputArguments, steps.front()->getSurelyBoundArguments());
    QueryDecomposition decomposition(termArray, ArgumentIndexSet(), part->getFactory()->getConjunction(conditions));
    decomposition.excludeLocalExistenceVariables(boundArguments);
    // The conditions become steps in the order of the decomposition, and no better order is
    // searched for. The unchecked cast relies on each formula of the decomposition being atomic.
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        const QueryDecompositionAtomicFormula& condition = static_cast<const QueryDecompositionAtomicFormula&>(decomposition.getFormula(formulaIndex));
        // Constants count as inputs, and as sure ones, whatever the pattern binds. With bound {1,
        // 2, 4}, condition variables {2, 5} and constant position 7 the inputs are {2, 7}, and 5
        // stays unbound for the condition.
        const ArgumentIndexSet conditionAllInputs = uniteArguments(intersectArguments(boundArguments, condition.getVariableArguments()), condition.getConstantArguments());
        const ArgumentIndexSet conditionSurelyBoundInputs = uniteArguments(intersectArguments(surelyBoundArguments, condition.getVariableArguments()), condition.getConstantArguments());
        // The estimate serves only as a test of whether the condition can run with these inputs.
        // The bound sets do not grow in this loop, so a condition that needs a value from another
        // condition is rejected here.
        if (condition.getCountEstimate(m_dataStore, conditionAllInputs, conditionSurelyBoundInputs, argumentsBuffer) == CANNOT_RUN_ESTIMATE)
            THROW_RDF_STORE_EXCEPTION("Cannot reorder atoms to satisfy the binding constraints.");
        steps.push_back(condition.createTupleIterator(m_dataStore, argumentsBuffer, conditionAllInputs, conditionSurelyBoundInputs, m_options.m_tupleStatusMask, m_options.m_tupleStatusValue, TUPLE_INDEX_LIMIT_NONE, nullptr, m_options.m_monitor));
        chargePlanIterator(*steps.back());
    }
    // Only variables the part itself can bind are reported. With free variables {2, 3} and bound
    // positions {1, 2, 3}, position 1 serves the conditions but is not an output of the join. A
    // variable that occurs in a condition alone is not in the bound set and drops out too.
    const ArgumentIndexSet outputArguments = intersectArguments(freeVariableArguments, boundArguments);
    // Taken before steps is moved into the join. A pattern with two conditions makes three steps,
    // hence 12 position sizes.
    const uint64_t stepBytes = 4 * COMPILATION_POSITION_BYTES * steps.size();
    std::unique_ptr<TupleIterator> join = newNestedIndexLoopJoin(argumentsBuffer, intersectArguments(allInputArguments, outputArguments), intersectArguments(surelyBoundInputArguments, outputArguments), outputArguments,
        intersectArguments(outputArguments, surelyBoundArguments), freeVariableArguments, std::move(steps));
    chargePlanIterator(*join, stepBytes);
    return join;
}

// Compiles each branch on its own against the caller's inputs; unlike the parts of an OPTIONAL, a
// branch gets no input from the branches before it. Each branch answers its own free variables,
// and the union is given answerArguments as the positions to report.
std::unique_ptr<TupleIterator> QueryCompiler::processDisjunction(const SmartPointer<const _Disjunction>& disjunction, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    // Starts with every answer position and loses those that some branch does not surely bind,
    // since a tuple may come from any branch. With answers {1, 2, 3} and branches that surely bind
    // {1, 2} and {2, 3}, the set shrinks to {1, 2} and then to {2}.
    ArgumentIndexSet surelyBoundArguments(answerArguments);
    ArgumentIndexSet branchFreeVariables;
    ArgumentIndexSet branchReferencedVariables;
    for (const SmartPointer<const _Formula>& disjunct : disjunction->getDisjuncts()) {
        getFreeVariables(disjunct, termArray, branchFreeVariables);
        getReferencedVariables(disjunct, termArray, branchReferencedVariables);
        childIterators.push_back(processFormula(disjunct, termArray, intersectArguments(allInputArguments, branchReferencedVariables), intersectArguments(surelyBoundInputArguments, branchReferencedVariables), branchFreeVariables, branchFreeVariables, argumentsBuffer));
        surelyBoundArguments = intersectArguments(surelyBoundArguments, childIterators.back()->getSurelyBoundArguments());
    }
    // Per branch: its step and the positions it binds and counts.
    uint64_t branchBytes = 0;
    // Needs the children, so it runs before they are moved into the union. A branch with 3
    // positions adds 12 + 2 * 3 = 18 position sizes.
    for (const std::unique_ptr<TupleIterator>& childIterator : childIterators)
        branchBytes += COMPILATION_POSITION_BYTES * (12 + 2 * childIterator->getAllArguments().size());
    std::unique_ptr<TupleIterator> unionIterator = newCombiningIterator<UnionIterator>(m_options.m_monitor, m_options.m_exactCardinality, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, answerArguments,
        surelyBoundArguments, freeVariableArguments, std::move(childIterators));
    chargePlanIterator(*unionIterator, branchBytes);
    return unionIterator;
}

// Compiles the main part and then each subtrahend with the main part's positions as inputs, and
// puts a DifferenceIterator over them with the main part as its first child. If the main part had
// to bind more than the caller asked for, a join on top removes the surplus.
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
        // With answers {1}, main variables {1, 2} and a subtrahend over {2, 6}, position 2 is
        // added. Position 6 is not, because the main part cannot bind it.
        addAllArguments(mainAnswerArguments, intersectArguments(mainFreeVariables, subtrahendReferencedVariables));
    }
    std::vector<std::unique_ptr<TupleIterator>> childIterators;
    childIterators.push_back(processFormula(minus->getMain(), termArray, allInputArguments, surelyBoundInputArguments, mainAnswerArguments, freeVariableArguments, argumentsBuffer));
    // Refers to the iterator itself and not to its slot in the vector, so it stays valid when
    // push_back below reallocates childIterators.
    const TupleIterator& mainIterator = *childIterators.front();
    // A subtrahend is tested for one tuple and never advanced, so duplicates
    // in it change nothing, while a distinct node would run it to its end
    // at every test: it is compiled with the same options but distinct
    // nodes only where a DISTINCT subquery asks for them.
    QueryOptions subtrahendOptions = m_options;
    subtrahendOptions.m_distinctThroughout = false;
    // A separate compiler is needed because the options belong to the compiler object: whatever is
    // nested in a subtrahend is then compiled with the changed options too.
    QueryCompiler subtrahendCompiler(m_dataStore, subtrahendOptions);
    // The new compiler does not get this set from its constructor arguments. Without the copy,
    // processPart would treat the values an EXISTS test substitutes as positions to compare.
    subtrahendCompiler.m_substitutedArguments = m_substitutedArguments;
    for (const SmartPointer<const _Formula>& subtrahend : minus->getSubtrahends()) {
        getFreeVariables(subtrahend, termArray, subtrahendFreeVariables);
        getReferencedVariables(subtrahend, termArray, subtrahendReferencedVariables);
        // A subtrahend sees as bound exactly what it shares with the main part,
        // and what an EXISTS test substitutes into the pattern.
        const ArgumentIndexSet sharedArguments = intersectArguments(mainIterator.getAllArguments(), subtrahendFreeVariables);
        // Other inputs of the caller are left out unless the main part reports them. With main
        // positions {1, 2}, a subtrahend that mentions {2, 5, 6, 8}, caller inputs {5, 8} and
        // substituted {5}, the subtrahend's inputs are {2, 5}, while 6 and 8 count as unbound.
        const ArgumentIndexSet substitutedArguments = intersectArguments(intersectArguments(allInputArguments, m_substitutedArguments), subtrahendReferencedVariables);
        const ArgumentIndexSet inputArguments = uniteArguments(intersectArguments(mainIterator.getAllArguments(), subtrahendReferencedVariables), substitutedArguments);
        // A shared position is sure only if the main part surely binds it, and a substituted one
        // only if the caller does.
        const ArgumentIndexSet surelyBoundArguments = uniteArguments(intersectArguments(mainIterator.getSurelyBoundArguments(), subtrahendReferencedVariables), intersectArguments(substitutedArguments, surelyBoundInputArguments));
        ArgumentIndexSet subtrahendUnsafeArguments;
        getUnsafeInputArguments(subtrahend, termArray, subtrahendUnsafeArguments);
        // The answers are just the shared positions, while the free variables are passed in full,
        // so the subtrahend's local variables are projected away.
        childIterators.push_back(subtrahendCompiler.processPart(subtrahend, termArray, inputArguments, surelyBoundArguments, subtrahendUnsafeArguments, sharedArguments, subtrahendFreeVariables, argumentsBuffer));
    }
    std::unique_ptr<TupleIterator> difference;
    // Covers the main part as well as the subtrahends, and is summed while childIterators still
    // owns them.
    uint64_t subtrahendBytes = 0;
    for (const std::unique_ptr<TupleIterator>& childIterator : childIterators)
        subtrahendBytes += COMPILATION_POSITION_BYTES * (4 + 2 * childIterator->getAllArguments().size());
    if (m_options.m_monitor == nullptr)
        difference = std::make_unique<DifferenceIterator<false>>(m_options.m_monitor, std::move(childIterators));
    else
        difference = std::make_unique<DifferenceIterator<true>>(m_options.m_monitor, std::move(childIterators));
    chargePlanIterator(*difference, subtrahendBytes);
    // What the main part bound only for the subtrahends is projected away
    // again, by a join of one step that counts it like any projection.
    const ArgumentIndexSet extraArguments = intersectArguments(subtractArguments(mainAnswerArguments, answerArguments), difference->getAllArguments());
    // In the usual projection-free case the difference already reports what the caller wants, and
    // no join is added.
    if (extraArguments.empty())
        return difference;
    const ArgumentIndexSet outputArguments = subtractArguments(difference->getAllArguments(), extraArguments);
    // Both output sets are read from the difference before the call below moves it away. The order
    // in which the arguments of a call are evaluated is not fixed, so reading them inside that
    // argument list could meet a null pointer.
    const ArgumentIndexSet surelyBoundOutputArguments = intersectArguments(outputArguments, difference->getSurelyBoundArguments());
    std::unique_ptr<TupleIterator> join = newNestedIndexLoopJoin(argumentsBuffer, intersectArguments(allInputArguments, outputArguments), intersectArguments(surelyBoundInputArguments, outputArguments), outputArguments,
        surelyBoundOutputArguments, freeVariableArguments, childrenOf(std::move(difference)));
    chargePlanIterator(*join);
    return join;
}

// Copies the needed columns of the block into one flat table of term positions and hands it to a
// ValuesIterator. variableArguments and columns run in parallel: entry i of the first is the
// position that the block's column in entry i of the second fills.
std::unique_ptr<TupleIterator> QueryCompiler::processValues(const SmartPointer<const _Values>& values, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet&, std::vector<ResourceID>& argumentsBuffer) const
{
    const std::vector<SmartPointer<const _Variable>>& variables = values->getVariables();
    // The stored columns: the answer positions, and the block's variables
    // that are inputs, whose columns must filter the rows even when nobody
    // needs their values.
    ArgumentIndexSet storedArguments(answerArguments);
    // For a block over ?x and ?y where only ?x is an answer but ?y is already bound, both columns
    // are stored. Without the second, rows with another ?y would pass.
    for (const SmartPointer<const _Variable>& variable : variables) {
        const uint32_t argumentIndex = termArray.getPosition(variable);
        if (allInputArguments.contains(argumentIndex))
            storedArguments.add(argumentIndex);
    }
    // The column of each variable, by its position: a block may have
    // thousands of variables.
    std::unordered_map<uint32_t, size_t> columnOfArgument;
    // Runs from the last column to the first so that the leftmost column wins when a variable is
    // listed twice: for ?x ?y ?x, the entry of ?x is set to 2 and then overwritten with 0. Testing
    // before the decrement ends the unsigned loop at zero and also covers an empty list.
    for (size_t column = variables.size(); column-- > 0;)
        columnOfArgument[termArray.getPosition(variables[column])] = column;
    std::vector<uint32_t> variableArguments;
    std::vector<size_t> columns;
    // Inputs were added above only if they are variables of the block, so a failed lookup means
    // that an answer position is not one of them.
    for (uint32_t argumentIndex : storedArguments) {
        const auto column = columnOfArgument.find(argumentIndex);
        if (column == columnOfArgument.end())
            THROW_RDF_STORE_EXCEPTION("The variable ", quotedInput(termArray.getTerm(argumentIndex)->toString(Prefixes::s_defaultPrefixes)), " is not a variable of the VALUES block.");
        variableArguments.push_back(argumentIndex);
        columns.push_back(column->second);
    }
    // The table the iterator keeps: a position per stored cell.
    const uint64_t cellBytes = sizeof(uint32_t) * static_cast<uint64_t>(values->getNumberOfDataTuples()) * columns.size();
    // Charged before the reserve below allocates the table. With 1000 rows and 3 stored columns it
    // is 4 * 1000 * 3 = 12000 bytes; the product is formed in 64 bits.
    chargeCompilation(cellBytes);
    std::vector<uint32_t> rowData;
    rowData.reserve(values->getNumberOfDataTuples() * columns.size());
    // The table is filled row by row, with the cells in the order of columns. For columns {2, 0},
    // a row (a, b, c) is stored as the positions of c and a, so cell i of row r lies at r *
    // columns.size() + i.
    for (const std::vector<SmartPointer<const _GroundTerm>>& row : values->getData())
        for (size_t column : columns) {
            if (column >= row.size())
                THROW_RDF_STORE_EXCEPTION("A row of the VALUES block is shorter than its list of variables.");
            rowData.push_back(termArray.getPosition(row[column]));
        }
    // The iterator may only be told of inputs it has a column for, so the caller's other inputs
    // are cut off here.
    const ArgumentIndexSet valuesAllInputs = intersectArguments(allInputArguments, storedArguments);
    const ArgumentIndexSet valuesSurelyBoundInputs = intersectArguments(surelyBoundInputArguments, storedArguments);
    std::unique_ptr<TupleIterator> valuesIterator;
    // The row count is passed beside the table because the table cannot always supply it: with no
    // stored column rowData is empty, however many rows the block has.
    if (m_options.m_monitor == nullptr)
        valuesIterator = std::make_unique<ValuesIterator<false>>(m_options.m_monitor, argumentsBuffer, valuesAllInputs, valuesSurelyBoundInputs, variableArguments, values->getNumberOfDataTuples(), rowData);
    else
        valuesIterator = std::make_unique<ValuesIterator<true>>(m_options.m_monitor, argumentsBuffer, valuesAllInputs, valuesSurelyBoundInputs, variableArguments, values->getNumberOfDataTuples(), rowData);
    chargePlanIterator(*valuesIterator);
    return valuesIterator;
}
