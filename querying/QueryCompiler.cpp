#include "querying/QueryCompiler.h"

#include "dictionary/Dictionary.h"
#include "querying/DistinctIterator.h"
#include "querying/LimitOneIterator.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIterator.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/VariableScopes.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

QueryCompiler::QueryCompiler(DataStore& dataStore) noexcept :
    m_dataStore(dataStore),
    m_monitor(nullptr),
    m_bushy(true),
    m_rootHasAnswers(true),
    m_distinctThroughout(true),
    m_exactCardinality(true),
    m_disableLimitOne(false),
    m_expandEquality(true),
    m_normaliseConstants(true),
    m_answerConstantsInPlace(false),
    m_tupleStatusMask(0x8C00),
    m_tupleStatusValue(0x8400),
    m_tupleIndexLimits(nullptr)
{
}

void QueryCompiler::copyOptionsTo(QueryCompiler& other) const {
    other.m_monitor = m_monitor;
    other.m_bushy = m_bushy;
    other.m_rootHasAnswers = m_rootHasAnswers;
    other.m_distinctThroughout = m_distinctThroughout;
    other.m_exactCardinality = m_exactCardinality;
    other.m_disableLimitOne = m_disableLimitOne;
    other.m_expandEquality = m_expandEquality;
    other.m_normaliseConstants = m_normaliseConstants;
    other.m_answerConstantsInPlace = m_answerConstantsInPlace;
    other.m_tupleStatusMask = m_tupleStatusMask;
    other.m_tupleStatusValue = m_tupleStatusValue;
    other.m_tupleIndexLimits = m_tupleIndexLimits;
    other.m_substitutedArguments = m_substitutedArguments;
}

// ------------------------------------------------------------------------
// Entry points

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query) const {
    TermArray termArray;
    return compileQuery(query, termArray);
}

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query, TermArray& termArray) const {
    // Every query is rebuilt: subqueries and MINUS parts get fresh names for
    // their local variables, so no two blocks share a slot by accident, and
    // each FILTER and BIND reads the variables of its own group only. A
    // variable a MINUS part shares with its main part only through such an
    // expression is local to the part after all, so the local variables
    // are named once more.
    size_t renamingCounter = 0;
    const SmartPointer<const _Formula> renamedFormula = query->getQueryFormula()->doApply(Substitution(), true, renamingCounter);
    SmartPointer<const _Formula> queryFormula = scopeExpressionVariables(renamedFormula);
    if (queryFormula != renamedFormula)
        queryFormula = queryFormula->doApply(Substitution(), true, renamingCounter);
    const SmartPointer<const _Query> renamedQuery = query->getFactory()->getQuery(query->isDistinct(), query->getAnswerTerms(), queryFormula);
    termArray.visitFormula(renamedQuery);
    return compileQuery(renamedQuery, termArray, std::vector<SmartPointer<const _Variable>>());
}

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const std::vector<SmartPointer<const _Variable>>& inputVariables) const {
    std::unique_ptr<std::vector<ResourceID>> argumentsBuffer = std::make_unique<std::vector<ResourceID>>(termArray.getNumberOfTerms(), INVALID_RESOURCE_ID);
    Dictionary& dictionary = m_dataStore.getDictionary();
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    for (uint32_t argumentIndex = 0; argumentIndex < termArray.getNumberOfTerms(); ++argumentIndex) {
        const SmartPointer<const _Term>& term = termArray.getTerm(argumentIndex);
        switch (term->getType()) {
        case EXPRESSION_RESOURCE_BY_ID:
            (*argumentsBuffer)[argumentIndex] = static_cast<const _ResourceByID&>(*term).getResourceID();
            break;
        case EXPRESSION_RESOURCE_BY_NAME: {
                const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
                (*argumentsBuffer)[argumentIndex] = dictionary.resolveResource(threadContext, nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
            }
            break;
        default:
            break;
        }
    }
    std::vector<ResourceID>& buffer = *argumentsBuffer;
    return compileQuery(query, termArray, inputVariables, buffer, std::move(argumentsBuffer));
}

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const std::vector<SmartPointer<const _Variable>>& inputVariables,
    std::vector<ResourceID>& argumentsBuffer, std::unique_ptr<std::vector<ResourceID>> ownedArgumentsBuffer) const
{
    ArgumentIndexSet inputArguments;
    for (const SmartPointer<const _Variable>& inputVariable : inputVariables)
        inputArguments.add(termArray.getPosition(inputVariable));
    const size_t normaliseCount = m_normaliseConstants ? argumentsBuffer.size() : 0;
    std::vector<uint32_t> answerArgumentIndexes;
    ArgumentIndexSet answerVariableArguments;
    for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms()) {
        const uint32_t argumentIndex = termArray.getPosition(answerTerm);
        if (answerTerm->getType() == EXPRESSION_VARIABLE) {
            answerArgumentIndexes.push_back(argumentIndex);
            answerVariableArguments.add(argumentIndex);
        }
        else if (m_normaliseConstants && !m_answerConstantsInPlace) {
            // A slot of its own keeps the constant as written, while the
            // root normalises the term's slot for matching.
            if (argumentsBuffer.size() >= UINT32_MAX)
                THROW_RDF_STORE_EXCEPTION("The argument buffer of the query cannot have more than 4294967295 slots.");
            answerArgumentIndexes.push_back(static_cast<uint32_t>(argumentsBuffer.size()));
            argumentsBuffer.push_back(argumentsBuffer[argumentIndex]);
        }
        else
            answerArgumentIndexes.push_back(argumentIndex);
    }
    std::unique_ptr<TupleIterator> tupleIterator = processQuery(query, termArray, inputArguments, inputArguments, answerVariableArguments, answerVariableArguments, argumentsBuffer);
    if (m_expandEquality) {
        if (m_monitor == nullptr)
            tupleIterator = std::make_unique<EqualityExpansionIterator<false>>(m_monitor, m_dataStore, std::move(tupleIterator));
        else
            tupleIterator = std::make_unique<EqualityExpansionIterator<true>>(m_monitor, m_dataStore, std::move(tupleIterator));
    }
    if (m_monitor == nullptr)
        return std::make_unique<QueryIterator<false>>(m_monitor, m_dataStore, argumentsBuffer, std::move(ownedArgumentsBuffer), normaliseCount, answerArgumentIndexes, std::move(tupleIterator));
    else
        return std::make_unique<QueryIterator<true>>(m_monitor, m_dataStore, argumentsBuffer, std::move(ownedArgumentsBuffer), normaliseCount, answerArgumentIndexes, std::move(tupleIterator));
}

// ------------------------------------------------------------------------
// Queries and dispatch

std::unique_ptr<TupleIterator> QueryCompiler::processQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    const SmartPointer<const _Formula>& queryFormula = query->getQueryFormula();
    ArgumentIndexSet formulaVariableArguments;
    getFreeVariables(queryFormula, termArray, formulaVariableArguments);
    const ArgumentIndexSet missingArguments = subtractArguments(freeVariableArguments, formulaVariableArguments);
    if (!missingArguments.empty()) {
        std::string missing;
        for (uint32_t argumentIndex : missingArguments) {
            if (!missing.empty())
                missing += ", ";
            missing += termArray.getTerm(argumentIndex)->toString(Prefixes::s_defaultPrefixes);
        }
        THROW_RDF_STORE_EXCEPTION("The query formula does not instantiate the following answer variables: ", missing);
    }
    // The duplicates of a DISTINCT query are those of all its answer
    // variables, also when the caller needs only some of them.
    ArgumentIndexSet patternAnswerArguments(answerArguments);
    if (query->isDistinct())
        for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms())
            if (answerTerm->getType() == EXPRESSION_VARIABLE)
                patternAnswerArguments.add(termArray.getPosition(answerTerm));
    std::unique_ptr<TupleIterator> tupleIterator = processFormula(queryFormula, termArray, allInputArguments, surelyBoundInputArguments, patternAnswerArguments, formulaVariableArguments, argumentsBuffer);
    if (query->isDistinct()) {
        // Each answer once, with multiplicity 1, whatever the pattern: a
        // distinct node at the top over just these variables already
        // removes the duplicates.
        const ArgumentIndexSet distinctArguments = uniteArguments(patternAnswerArguments, allInputArguments);
        const bool overAnswers = containsAllArguments(distinctArguments, tupleIterator->getAllArguments());
        if (!overAnswers) {
            // The pattern binds more (a subquery's own answer variables):
            // those are projected away first, by a join of one step.
            const ArgumentIndexSet outputArguments = intersectArguments(tupleIterator->getAllArguments(), distinctArguments);
            const ArgumentIndexSet surelyBoundOutputArguments = intersectArguments(outputArguments, tupleIterator->getSurelyBoundArguments());
            std::vector<std::unique_ptr<TupleIterator>> childIterators;
            childIterators.push_back(std::move(tupleIterator));
            tupleIterator = newNestedIndexLoopJoin(argumentsBuffer, intersectArguments(allInputArguments, outputArguments), intersectArguments(surelyBoundInputArguments, outputArguments), outputArguments, surelyBoundOutputArguments,
                formulaVariableArguments, std::move(childIterators));
        }
        DistinctIterator<false>* distinctIterator = overAnswers ? dynamic_cast<DistinctIterator<false>*>(tupleIterator.get()) : nullptr;
        DistinctIterator<true>* monitoredIterator = overAnswers ? dynamic_cast<DistinctIterator<true>*>(tupleIterator.get()) : nullptr;
        if (distinctIterator != nullptr)
            distinctIterator->countEachAnswerOnce();
        else if (monitoredIterator != nullptr)
            monitoredIterator->countEachAnswerOnce();
        else if (m_monitor == nullptr) {
            std::unique_ptr<DistinctIterator<false>> distinct = std::make_unique<DistinctIterator<false>>(m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
            distinct->countEachAnswerOnce();
            tupleIterator = std::move(distinct);
        }
        else {
            std::unique_ptr<DistinctIterator<true>> distinct = std::make_unique<DistinctIterator<true>>(m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
            distinct->countEachAnswerOnce();
            tupleIterator = std::move(distinct);
        }
    }
    return tupleIterator;
}

std::unique_ptr<TupleIterator> QueryCompiler::processFormula(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    switch (formula->getType()) {
    case FORMULA_ATOM:
    case FORMULA_BIND:
    case FORMULA_FILTER:
    case FORMULA_CONJUNCTION:
        return processConjunctiveFormula(formula, termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    case FORMULA_DISJUNCTION:
        return processDisjunction(static_pointer_cast<const _Disjunction>(formula), termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    case FORMULA_OPTIONAL:
        return processOptional(static_pointer_cast<const _Optional>(formula), termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    case FORMULA_MINUS:
        return processMinus(static_pointer_cast<const _Minus>(formula), termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    case FORMULA_VALUES:
        return processValues(static_pointer_cast<const _Values>(formula), termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    case FORMULA_QUERY:
        return processQuery(static_pointer_cast<const _Query>(formula), termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    default:
        THROW_RDF_STORE_EXCEPTION("A formula of this kind cannot be compiled into a query plan: ", formula->toString(Prefixes::s_defaultPrefixes));
    }
}

void QueryCompiler::getFreeVariables(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) const {
    getFreeVariableArguments(formula, termArray, result);
}

void QueryCompiler::getReferencedVariables(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) const {
    getReferencedVariableArguments(formula, termArray, result);
}
