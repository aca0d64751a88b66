/*
 * Turns a logical query into a tree of tuple iterators that work on one shared arguments buffer,
 * with a slot for each term. The compileQuery overloads form a chain: the query is scoped and its
 * terms numbered, then the buffer is allocated and constants are resolved into it, and last the
 * pattern's plan is built and a root put on top. processQuery and processFormula call each other
 * for nested queries, handing down the sets of input, answer and free variables. Value
 * compilations opened along the chain join the one already running, and the root takes over the
 * values it owns.
 */
#include "querying/QueryCompiler.h"

#include <unordered_set>

#include "dictionary/Dictionary.h"
#include "logic/LogicObjectWalker.h"
#include "querying/CompilationMemory.h"
#include "querying/DistinctIterator.h"
#include "querying/LimitOneIterator.h"
#include "querying/PlanValues.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIterator.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/VariableScopes.h"
#include "storage/DataStore.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"

QueryCompiler::QueryCompiler(DataStore& dataStore, const QueryOptions& options) noexcept :
    m_dataStore(dataStore),
    m_options(options)
{
}

// ------------------------------------------------------------------------
// Entry points

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query) const {
    // For callers that do not need to know which slot a term has; the array lives only as long as
    // this call.
    TermArray termArray;
    return compileQuery(query, termArray);
}

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query, TermArray& termArray) const {
    // The terms charge the compilation as they enter the array; the plan
    // takes their charge over, as the array names the plan's slots.
    CompilationMemory compilationMemory(m_dataStore.getMemoryManager());
    // The overloads called below join this compilation, so constants resolved there and
    // expressions compiled later share one set of values.
    PlanValuesCompilation planValuesCompilation(m_dataStore.getMemoryManager(), m_dataStore.getDictionary());
    // Scoping comes before the terms are collected, as later steps look positions up by the terms
    // of the scoped query, not of the one passed in.
    const SmartPointer<const _Query> scopedQuery = scopeQuery(query);
    termArray.visitFormula(scopedQuery);
    return compileQuery(scopedQuery, termArray, std::vector<SmartPointer<const _Variable>>());
}

namespace {

    // Collects the constants whose values a query uses: everywhere except
    // the arguments of triple patterns, where a constant is only matched.
    class ValueUseCollector : public LogicObjectWalker {

    public:

        using LogicObjectWalker::visit;

        // The empty body stops the walk at the atom, so a constant that occurs only as an atom's
        // argument is never collected.
        void visit(const SmartPointer<const _Atom>& /* atom */) override {
            // Its arguments are variables and matched constants.
        }

        // Reached from wherever the walk descends outside atoms. The raw pointer stays valid
        // because the query, which outlives the collector, holds the term.
        void visit(const SmartPointer<const _ResourceByName>& resourceByName) override {
            m_usedConstants.insert(resourceByName.get());
        }

        // One use as a value is enough: a constant that is both an atom's argument and part of a
        // FILTER counts as used, and its single slot then gets a real value's ID.
        bool isUsedAsValue(const _Term* term) const {
            return m_usedConstants.find(term) != m_usedConstants.end();
        }

    private:

        std::unordered_set<const _Term*> m_usedConstants;   // terms are interned, so identity is equality

    };

    // Writes the resource ID of every constant term into its slot. With
    // LOOK_UP_MATCHED_CONSTANTS, a constant the dictionary lacks is not
    // added: where its value is used it becomes a value that the plan has
    // made (madeValues), and the others share one ID that no resource has
    // yet: it matches no triple, and none can be added while the caller
    // holds the store.
    void resolveConstants(Dictionary& dictionary, MadeValues* madeValues, const SmartPointer<const _Query>& query, const TermArray& termArray, ConstantResolution constantResolution, std::vector<ResourceID>& argumentsBuffer) {
        ValueUseCollector valueUseCollector;
        // With INTERN_CONSTANTS the set stays empty and is never asked, so the walk is saved.
        if (constantResolution == ConstantResolution::LOOK_UP_MATCHED_CONSTANTS)
            query->accept(valueUseCollector);
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        // Filled at the first constant that needs it, then shared by the later ones.
        ResourceID unknownConstantID = INVALID_RESOURCE_ID;
        for (uint32_t argumentIndex = 0; argumentIndex < termArray.getNumberOfTerms(); ++argumentIndex) {
            const SmartPointer<const _Term>& term = termArray.getTerm(argumentIndex);
            switch (term->getType()) {
            // The term already carries its ID, which is copied without a look in the dictionary.
            case EXPRESSION_RESOURCE_BY_ID:
                argumentsBuffer[argumentIndex] = static_cast<const _ResourceByID&>(*term).getResourceID();
                break;
            case EXPRESSION_RESOURCE_BY_NAME:
                {
                    const ResourceText& resourceText = static_cast<const _ResourceByName&>(*term).getResourceText();
                    ResourceID resourceID = INVALID_RESOURCE_ID;
                    switch (constantResolution) {
                    case ConstantResolution::INTERN_CONSTANTS:
                        resourceID = dictionary.resolveResource(threadContext, nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                        break;
                    case ConstantResolution::LOOK_UP_MATCHED_CONSTANTS:
                        resourceID = dictionary.tryResolveResource(threadContext, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                        // This break leaves only the inner switch, so the ID found is still
                        // written to the slot below.
                        if (resourceID != INVALID_RESOURCE_ID)
                            break;
                        // An expression needs the constant's actual type and text, which the
                        // shared unknown ID could not supply.
                        if (valueUseCollector.isUsedAsValue(term.get())) {
                            if (madeValues != nullptr) {
                                // The constant is parsed into a value first, as the made values
                                // are resolved by value, not by text. The dictionary gains no
                                // entry for it on this path.
                                ResourceValue resourceValue;
                                Dictionary::parseResourceValue(resourceValue, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                                resourceID = madeValues->resolveResource(threadContext, resourceValue);
                            }
                            else
                                resourceID = dictionary.resolveResource(threadContext, nullptr, resourceText.m_resourceType, resourceText.m_lexicalForm, resourceText.m_datatypeIRI);
                        }
                        else {
                            // Suppose slots 2 and 5 hold different constants that the dictionary
                            // lacks and that are only matched: slot 2 fetches the next resource
                            // ID, and slot 5 reuses it.
                            if (unknownConstantID == INVALID_RESOURCE_ID)
                                unknownConstantID = dictionary.getNextResourceID();
                            resourceID = unknownConstantID;
                        }
                        break;
                    }
                    argumentsBuffer[argumentIndex] = resourceID;
                }
                break;
            // Variables and other terms keep the INVALID_RESOURCE_ID that the buffer was filled
            // with, which marks their slots as unbound.
            default:
                break;
            }
        }
    }

}

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const std::vector<SmartPointer<const _Variable>>& inputVariables) const {
    CompilationMemory compilationMemory(m_dataStore.getMemoryManager());
    // Joins the compilation of the overload above, or starts one when a caller enters here with
    // its own term array.
    PlanValuesCompilation planValuesCompilation(m_dataStore.getMemoryManager(), m_dataStore.getDictionary());
    // Charged before the allocation, so that a buffer the budget cannot hold fails before memory
    // is taken for it.
    compilationMemory.charge(static_cast<uint64_t>(termArray.getNumberOfTerms()) * sizeof(ResourceID));
    std::unique_ptr<std::vector<ResourceID>> argumentsBuffer = std::make_unique<std::vector<ResourceID>>(termArray.getNumberOfTerms(), INVALID_RESOURCE_ID);
    // Not null here, since the compilation opened above either started values or joined some. The
    // made values inside can still be null, as for a rule's plan.
    PlanValues* const planValues = PlanValuesCompilation::getCurrent();
    resolveConstants(m_dataStore.getDictionary(), planValues->getMadeValues(), query, termArray, m_options.m_constantResolution, *argumentsBuffer);
    // The reference is taken before the call because the order in which arguments are evaluated is
    // unspecified: dereferencing the pointer in the same call could come after the move. Moving
    // the pointer leaves the vector itself where it is.
    std::vector<ResourceID>& buffer = *argumentsBuffer;
    return compileQuery(query, termArray, inputVariables, buffer, std::move(argumentsBuffer));
}

std::unique_ptr<TupleIterator> QueryCompiler::compileQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const std::vector<SmartPointer<const _Variable>>& inputVariables,
    std::vector<ResourceID>& argumentsBuffer, std::unique_ptr<std::vector<ResourceID>> ownedArgumentsBuffer) const
{
    CompilationMemory compilationMemory(m_dataStore.getMemoryManager());
    // Declared before the iterators of this function, so that when an exception unwinds the stack
    // they are destroyed before the values they were compiled with.
    PlanValuesCompilation planValuesCompilation(m_dataStore.getMemoryManager(), m_dataStore.getDictionary());
    ArgumentIndexSet inputArguments;
    for (const SmartPointer<const _Variable>& inputVariable : inputVariables)
        inputArguments.add(termArray.getPosition(inputVariable));
    // Read before the loop below appends slots, so the appended ones lie outside the range that
    // the root normalises. With 6 terms and one constant answer, the count is 6 and the constant's
    // own slot is number 6, which keeps its ID as written.
    const size_t normaliseCount = m_options.m_normaliseConstants ? argumentsBuffer.size() : 0;
    std::vector<uint32_t> answerArgumentIndexes;
    ArgumentIndexSet answerVariableArguments;
    for (const SmartPointer<const _Term>& answerTerm : query->getAnswerTerms()) {
        const uint32_t argumentIndex = termArray.getPosition(answerTerm);
        if (answerTerm->getType() == EXPRESSION_VARIABLE) {
            // The indexes follow the order of the query's answer terms, constants included,
            // whereas the set holds just the variables and serves the planning below.
            answerArgumentIndexes.push_back(argumentIndex);
            answerVariableArguments.add(argumentIndex);
        }
        else if (m_options.m_normaliseConstants && !m_options.m_answerConstantsInPlace) {
            // A slot of its own keeps the constant as written, while the
            // root normalises the term's slot for matching.
            if (argumentsBuffer.size() >= UINT32_MAX)
                THROW_RDF_STORE_EXCEPTION("The argument buffer of the query cannot have more than 4294967295 slots.");
            // The check above runs before the append, so the size here is at most 4294967294 and
            // the cast loses nothing. Slots are appended before processQuery builds iterators over
            // the buffer.
            answerArgumentIndexes.push_back(static_cast<uint32_t>(argumentsBuffer.size()));
            argumentsBuffer.push_back(argumentsBuffer[argumentIndex]);
        }
        else
            answerArgumentIndexes.push_back(argumentIndex);
    }
    // Each set is passed twice: every input variable counts as surely bound, and every answer
    // variable must be one that the formula can instantiate.
    std::unique_ptr<TupleIterator> tupleIterator = processQuery(query, termArray, inputArguments, inputArguments, answerVariableArguments, answerVariableArguments, argumentsBuffer);
    // Expansion goes above the whole pattern, including any duplicate removal done inside
    // processQuery, and below the root.
    if (m_options.m_expandEquality) {
        if (m_options.m_monitor == nullptr)
            tupleIterator = std::make_unique<EqualityExpansionIterator<false>>(m_options.m_monitor, m_dataStore, std::move(tupleIterator));
        else
            tupleIterator = std::make_unique<EqualityExpansionIterator<true>>(m_options.m_monitor, m_dataStore, std::move(tupleIterator));
        chargePlanIterator(*tupleIterator);
    }
    // The root holds the plan's charge from now on.
    if (m_options.m_monitor == nullptr) {
        // Kept under its concrete type until it is returned, as the charge and the values are
        // handed over through the root's own methods.
        std::unique_ptr<QueryIterator<false>> root = std::make_unique<QueryIterator<false>>(m_options.m_monitor, m_dataStore, argumentsBuffer, std::move(ownedArgumentsBuffer), normaliseCount, answerArgumentIndexes, std::move(tupleIterator));
        // The root is charged before takePlanCharge(), so that the charge it receives includes its
        // own size.
        chargePlanIterator(*root);
        root->setPlanCharge(compilationMemory.takePlanCharge(), compilationMemory.getPeakBytes());
        // Hands over null when the values belong to someone else, such as a rule index, which then
        // must outlive the plan.
        root->setPlanValues(planValuesCompilation.takePlanValues());
        return root;
    }
    else {
        std::unique_ptr<QueryIterator<true>> root = std::make_unique<QueryIterator<true>>(m_options.m_monitor, m_dataStore, argumentsBuffer, std::move(ownedArgumentsBuffer), normaliseCount, answerArgumentIndexes, std::move(tupleIterator));
        chargePlanIterator(*root);
        root->setPlanCharge(compilationMemory.takePlanCharge(), compilationMemory.getPeakBytes());
        // As in the branch above; only the template argument differs, which selects the monitored
        // iterator.
        root->setPlanValues(planValuesCompilation.takePlanValues());
        return root;
    }
}

// The charge goes to the calling thread's compilation, not to this object. extraBytes is for
// memory that the estimate of the iterator does not cover.
void QueryCompiler::chargePlanIterator(const TupleIterator& tupleIterator, uint64_t extraBytes) {
    chargeCompilation(estimatePlanIteratorBytes(tupleIterator) + extraBytes);
}

// ------------------------------------------------------------------------
// Queries and dispatch

std::unique_ptr<TupleIterator> QueryCompiler::processQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    // The flag also ends the recursion: the compiler made below has it set, so its call of
    // processQuery for the same query passes this test and goes on to build the plan.
    if (query->isDistinct() && !m_countsEachAnswerOnce) {
        // Each answer of a DISTINCT query counts once, so all that the plan
        // below must tell of a multiplicity is that it is not 0: exact ones
        // would only cost time, and their products can exceed 64 bits (ten
        // unconnected patterns of 100 triples make 10^20) where the answers
        // are few.
        QueryOptions options = m_options;
        options.m_exactCardinality = false;
        QueryCompiler patternCompiler(m_dataStore, options);
        // The options do not carry this state, so it is copied by hand; a new member that affects
        // planning needs the same treatment.
        patternCompiler.m_substitutedArguments = m_substitutedArguments;
        patternCompiler.m_countsEachAnswerOnce = true;
        return patternCompiler.processQuery(query, termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    }
    const SmartPointer<const _Formula>& queryFormula = query->getQueryFormula();
    ArgumentIndexSet formulaVariableArguments;
    getFreeVariables(queryFormula, termArray, formulaVariableArguments);
    // For answer variables ?X and ?Z over a formula with just ?X and ?Y, the difference is {?Z},
    // and the query is rejected with that name. All missing variables are gathered first, so that
    // one message lists them.
    const ArgumentIndexSet missingArguments = subtractArguments(freeVariableArguments, formulaVariableArguments);
    if (!missingArguments.empty()) {
        std::string missing;
        for (uint32_t argumentIndex : missingArguments) {
            if (!missing.empty())
                missing += ", ";
            missing += termArray.getTerm(argumentIndex)->toString(Prefixes::s_defaultPrefixes);
        }
        THROW_RDF_STORE_EXCEPTION("The query formula does not instantiate the following answer variables: ", quotedInput(missing));
    }
    // The duplicates of a DISTINCT query are those of all its answer
    // variables, also when the caller needs only some of them.
    ArgumentIndexSet patternAnswerArguments(answerArguments);
    // Take DISTINCT ?X ?Y with answers (a, b) and (a, c), of which the caller needs only ?X. It
    // must still see two rows with a; leaving ?Y out of the pattern's answers could merge them
    // into one.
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
        // Inputs are added to the allowed set because their values are fixed from outside while
        // the plan runs and so cannot split an answer into several. If the allowed set is {?X, ?Y}
        // and the plan binds {?X, ?Y, ?Z}, the test fails and ?Z must go first.
        const bool overAnswers = containsAllArguments(distinctArguments, tupleIterator->getAllArguments());
        if (!overAnswers) {
            // The pattern binds more (a subquery's own answer variables):
            // those are projected away first, by a join of one step.
            const ArgumentIndexSet outputArguments = intersectArguments(tupleIterator->getAllArguments(), distinctArguments);
            // Both output sets are read from tupleIterator before it is moved into the child list,
            // after which the pointer is null.
            const ArgumentIndexSet surelyBoundOutputArguments = intersectArguments(outputArguments, tupleIterator->getSurelyBoundArguments());
            std::vector<std::unique_ptr<TupleIterator>> childIterators;
            childIterators.push_back(std::move(tupleIterator));
            // The input sets are cut down to the outputs as well, so that the join does not name
            // an argument that its child lacks.
            tupleIterator = newNestedIndexLoopJoin(argumentsBuffer, intersectArguments(allInputArguments, outputArguments), intersectArguments(surelyBoundInputArguments, outputArguments), outputArguments, surelyBoundOutputArguments,
                formulaVariableArguments, std::move(childIterators));
            chargePlanIterator(*tupleIterator);
        }
        // After a projection the top node is the new join, so the casts are tried only when none
        // was needed. At most one of them succeeds, as the two instantiations are different types.
        DistinctIterator<false>* distinctIterator = overAnswers ? dynamic_cast<DistinctIterator<false>*>(tupleIterator.get()) : nullptr;
        DistinctIterator<true>* monitoredIterator = overAnswers ? dynamic_cast<DistinctIterator<true>*>(tupleIterator.get()) : nullptr;
        if (distinctIterator != nullptr)
            distinctIterator->countEachAnswerOnce();
        else if (monitoredIterator != nullptr)
            monitoredIterator->countEachAnswerOnce();
        else {
            if (m_options.m_monitor == nullptr) {
                std::unique_ptr<DistinctIterator<false>> distinct = std::make_unique<DistinctIterator<false>>(m_options.m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
                // Called on the concrete type, before the pointer is moved into the base class
                // pointer.
                distinct->countEachAnswerOnce();
                tupleIterator = std::move(distinct);
            }
            else {
                std::unique_ptr<DistinctIterator<true>> distinct = std::make_unique<DistinctIterator<true>>(m_options.m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
                distinct->countEachAnswerOnce();
                tupleIterator = std::move(distinct);
            }
            // Only a newly made node is charged here; a reused one was not created by this
            // function.
            chargePlanIterator(*tupleIterator);
        }
    }
    return tupleIterator;
}

std::unique_ptr<TupleIterator> QueryCompiler::processFormula(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const
{
    // A lone atom, BIND or FILTER takes the same path as a conjunction, so that there is one place
    // that plans them.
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
    // A nested query comes back to processQuery and gets the same check of its variables and its
    // own duplicate removal. It works in the same buffer and term array, so it gets no root.
    case FORMULA_QUERY:
        return processQuery(static_pointer_cast<const _Query>(formula), termArray, allInputArguments, surelyBoundInputArguments, answerArguments, freeVariableArguments, argumentsBuffer);
    // Reached by kinds that have no plan of their own at this level; the message quotes the
    // formula as text.
    default:
        THROW_RDF_STORE_EXCEPTION("A formula of this kind cannot be compiled into a query plan: ", quotedInput(formula->toString(Prefixes::s_defaultPrefixes)));
    }
}

// Forwards to the free function and uses no state of the compiler. Positions are looked up in
// termArray, so it must be the array that the formula's terms were collected into.
void QueryCompiler::getFreeVariables(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) const {
    getFreeVariableArguments(formula, termArray, result);
}

// The counterpart for referenced variables, under the same condition on termArray.
void QueryCompiler::getReferencedVariables(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) const {
    getReferencedVariableArguments(formula, termArray, result);
}
