// The compilation of conjunctions: decomposition into join-tree nodes, the
// choice of the root, the greedy order of each node's conjuncts and child
// nodes, and the iterator of each node.

#include "querying/QueryCompiler.h"

#include "querying/DistinctIterator.h"
#include "querying/LimitOneIterator.h"
#include "querying/NestedIndexLoopJoinIterator.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/ValuesIterator.h"
#include "storage/DataStore.h"
#include "util/RDFStoreException.h"

namespace {

// A conjunct is connected when nothing is bound yet or it shares a variable
// with what is.
bool isConnected(const ArgumentIndexSet& variableArguments, const ArgumentIndexSet& boundSoFar) {
    return boundSoFar.empty() || sharesArgument(variableArguments, boundSoFar);
}

size_t estimateConjunct(const DataStore& dataStore, const QueryDecompositionFormula& conjunct, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet& surelyBoundSoFar, const std::vector<ResourceID>& argumentsBuffer) {
    return conjunct.getCountEstimate(dataStore, uniteArguments(boundSoFar, conjunct.getConstantArguments()), uniteArguments(surelyBoundSoFar, conjunct.getConstantArguments()), argumentsBuffer);
}

// A FILTER or BIND runs once each variable it reads is surely bound or
// nothing left can bind it; other conjuncts are always ready.
bool isReady(const QueryDecompositionFormula& conjunct, const ArgumentIndexSet& surelyBoundSoFar, const QueryCompiler::ConjunctionProgress& progress) {
    const QueryDecompositionBuiltinAtom* builtinAtom = dynamic_cast<const QueryDecompositionBuiltinAtom*>(&conjunct);
    if (builtinAtom == nullptr)
        return true;
    for (uint32_t argumentIndex : builtinAtom->getReadArguments())
        if (!surelyBoundSoFar.contains(argumentIndex) && progress.mayStillBeBound(argumentIndex))
            return false;
    return true;
}

}

QueryCompiler::ConjunctionProgress::ConjunctionProgress(const QueryDecomposition& decomposition) {
    std::unordered_set<const _Formula*> counted;
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        const QueryDecompositionFormula& conjunct = decomposition.getFormula(formulaIndex);
        if (counted.insert(conjunct.getFormula().get()).second)
            for (uint32_t argumentIndex : conjunct.getBindableArguments())
                ++m_numbersOfUnusedBinders[argumentIndex];
    }
}

bool QueryCompiler::ConjunctionProgress::isUsed(const QueryDecompositionFormula& conjunct) const {
    return m_usedFormulas.count(conjunct.getFormula().get()) != 0;
}

void QueryCompiler::ConjunctionProgress::markUsed(const QueryDecompositionFormula& conjunct) {
    if (!m_usedFormulas.insert(conjunct.getFormula().get()).second)
        return;
    m_usedConjuncts.push_back(&conjunct);
    for (uint32_t argumentIndex : conjunct.getBindableArguments())
        --m_numbersOfUnusedBinders[argumentIndex];
}

bool QueryCompiler::ConjunctionProgress::mayStillBeBound(uint32_t argumentIndex) const {
    const auto binders = m_numbersOfUnusedBinders.find(argumentIndex);
    return binders != m_numbersOfUnusedBinders.end() && binders->second != 0;
}

void QueryCompiler::ConjunctionProgress::rollBack(size_t checkpoint) {
    while (m_usedConjuncts.size() > checkpoint) {
        const QueryDecompositionFormula& conjunct = *m_usedConjuncts.back();
        m_usedConjuncts.pop_back();
        m_usedFormulas.erase(conjunct.getFormula().get());
        for (uint32_t argumentIndex : conjunct.getBindableArguments())
            ++m_numbersOfUnusedBinders[argumentIndex];
    }
}

std::unique_ptr<TupleIterator> QueryCompiler::processConjunctiveFormula(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet&, std::vector<ResourceID>& argumentsBuffer) const
{
    if (m_bushy) {
        QueryDecomposition decomposition(termArray, answerArguments, formula);
        decomposition.excludeLocalExistenceVariables(allInputArguments);
        initializeUsingPrimalGraph(decomposition, m_rootHasAnswers);
        std::unique_ptr<TupleIterator> tupleIterator = compileConjunction(decomposition, allInputArguments, surelyBoundInputArguments, answerArguments, argumentsBuffer);
        if (tupleIterator != nullptr)
            return tupleIterator;
        // No order of the join tree's nodes lets every FILTER and BIND see
        // its values; one node always has one when the conjunction has any.
    }
    QueryDecomposition decomposition(termArray, answerArguments, formula);
    decomposition.excludeLocalExistenceVariables(allInputArguments);
    initializeWithoutDecomposition(decomposition);
    std::unique_ptr<TupleIterator> tupleIterator = compileConjunction(decomposition, allInputArguments, surelyBoundInputArguments, answerArguments, argumentsBuffer);
    if (tupleIterator == nullptr)
        THROW_RDF_STORE_EXCEPTION("Cannot reorder atoms to satisfy the binding constraints.");
    return tupleIterator;
}

std::unique_ptr<TupleIterator> QueryCompiler::compileConjunction(QueryDecomposition& decomposition, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& answerArguments,
    std::vector<ResourceID>& argumentsBuffer) const
{
    const QueryDecompositionNode& rootNode = m_rootHasAnswers ? chooseRootNode<true>(decomposition, allInputArguments, surelyBoundInputArguments, argumentsBuffer) : chooseRootNode<false>(decomposition, allInputArguments, surelyBoundInputArguments, argumentsBuffer);
    ConjunctionProgress progress(decomposition);
    std::unique_ptr<TupleIterator> tupleIterator = processNode(rootNode, nullptr, allInputArguments, surelyBoundInputArguments, answerArguments, argumentsBuffer, progress);
    if (tupleIterator == nullptr)
        return nullptr;
    // Every node is reachable from the root, so every conjunct has a step.
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex)
        if (!progress.isUsed(decomposition.getFormula(formulaIndex)))
            return nullptr;
    for (uint32_t argumentIndex : answerArguments)
        if (!allInputArguments.contains(argumentIndex) && !tupleIterator->getAllArguments().contains(argumentIndex))
            THROW_RDF_STORE_EXCEPTION("The query does not instantiate all variables of the chosen root node.");
    return tupleIterator;
}

template<bool rootHasAnswers>
QueryDecompositionNode& QueryCompiler::chooseRootNode(const QueryDecomposition& decomposition, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const std::vector<ResourceID>& argumentsBuffer) const {
    if (decomposition.getNumberOfNodes() == 0)
        THROW_RDF_STORE_EXCEPTION("This query decomposition is empty.");
    QueryDecompositionNode* bestNode = nullptr;
    size_t bestEstimate = 0;
    QueryDecompositionNode* bestQualifyingNode = nullptr;
    size_t bestQualifyingEstimate = 0;
    for (size_t nodeIndex = 0; nodeIndex < decomposition.getNumberOfNodes(); ++nodeIndex) {
        QueryDecompositionNode& node = decomposition.getNode(nodeIndex);
        const size_t estimate = evaluateNode(node, allInputArguments, surelyBoundInputArguments, argumentsBuffer).second;
        if (bestNode == nullptr || estimate <= bestEstimate) {
            bestNode = &node;
            bestEstimate = estimate;
        }
        if constexpr (rootHasAnswers) {
            if (containsAllArguments(node.getVariableArguments(), decomposition.getAnswerArguments()) && (bestQualifyingNode == nullptr || estimate <= bestQualifyingEstimate)) {
                bestQualifyingNode = &node;
                bestQualifyingEstimate = estimate;
            }
        }
    }
    return bestQualifyingNode != nullptr ? *bestQualifyingNode : *bestNode;
}

template QueryDecompositionNode& QueryCompiler::chooseRootNode<false>(const QueryDecomposition&, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>&) const;
template QueryDecompositionNode& QueryCompiler::chooseRootNode<true>(const QueryDecomposition&, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>&) const;

std::pair<bool, size_t> QueryCompiler::evaluateNode(const QueryDecompositionNode& node, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet& surelyBoundSoFar, const std::vector<ResourceID>& argumentsBuffer) const {
    const bool unconnected = !isConnected(node.getVariableArguments(), boundSoFar);
    size_t estimate = CANNOT_RUN_ESTIMATE;
    for (const QueryDecompositionFormula* conjunct : node.getFormulas())
        if (isConnected(conjunct->getVariableArguments(), boundSoFar)) {
            const size_t conjunctEstimate = estimateConjunct(m_dataStore, *conjunct, boundSoFar, surelyBoundSoFar, argumentsBuffer);
            if (conjunctEstimate < estimate)
                estimate = conjunctEstimate;
        }
    return std::make_pair(unconnected, estimate);
}

QueryCompiler::NextConjunct QueryCompiler::chooseNextConjunct(const QueryDecompositionNode& node, const QueryDecompositionNode* parentNode, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet& surelyBoundSoFar,
    const std::vector<ResourceID>& argumentsBuffer, const ConjunctionProgress& progress, const ChildNodeStates& childNodeStates) const
{
    NextConjunct next;
    bool haveBest = false;
    bool bestConnected = false;
    size_t bestEstimate = 0;
    // Connected beats unconnected; among connected candidates the strictly
    // cheaper wins; among unconnected ones the first stays.
    auto consider = [&](bool connected, size_t estimate) {
        if (!haveBest || (connected && !bestConnected) || (connected && bestConnected && estimate < bestEstimate)) {
            haveBest = true;
            bestConnected = connected;
            bestEstimate = estimate;
            return true;
        }
        return false;
    };
    for (QueryDecompositionFormula* conjunct : node.getFormulas()) {
        if (progress.isUsed(*conjunct))
            continue;
        next.m_nothingLeft = false;
        const size_t estimate = estimateConjunct(m_dataStore, *conjunct, boundSoFar, surelyBoundSoFar, argumentsBuffer);
        if (estimate == CANNOT_RUN_ESTIMATE || !isReady(*conjunct, surelyBoundSoFar, progress))
            continue;
        if (consider(isConnected(conjunct->getVariableArguments(), boundSoFar), estimate)) {
            next.m_conjunct = conjunct;
            next.m_childNode = nullptr;
        }
    }
    for (QueryDecompositionNode* neighbour : node.getNeighbours()) {
        if (neighbour == parentNode)
            continue;
        const auto state = childNodeStates.find(neighbour);
        if (state != childNodeStates.end() && state->second == 0)
            continue;
        next.m_nothingLeft = false;
        // A node tried too early waits until more is bound.
        if (state != childNodeStates.end() && state->second == boundSoFar.size() + 1)
            continue;
        const std::pair<bool, size_t> evaluation = evaluateNode(*neighbour, boundSoFar, surelyBoundSoFar, argumentsBuffer);
        if (consider(!evaluation.first, evaluation.second)) {
            next.m_conjunct = nullptr;
            next.m_childNode = neighbour;
        }
    }
    return next;
}

std::unique_ptr<TupleIterator> QueryCompiler::createConjunctIterator(const QueryDecompositionFormula& conjunct, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, std::vector<ResourceID>& argumentsBuffer) const {
    if (conjunct.isAtomic()) {
        TupleIndexLimit tupleIndexLimit = TUPLE_INDEX_LIMIT_NONE;
        const TupleIndex* limitTupleIndex = nullptr;
        if (m_tupleIndexLimits != nullptr && conjunct.getFormula()->getType() == FORMULA_ATOM) {
            const auto limit = m_tupleIndexLimits->find(static_pointer_cast<const _Atom>(conjunct.getFormula()));
            if (limit != m_tupleIndexLimits->end()) {
                tupleIndexLimit = limit->second.first;
                limitTupleIndex = limit->second.second;
            }
        }
        return static_cast<const QueryDecompositionAtomicFormula&>(conjunct).createTupleIterator(m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, m_tupleStatusMask, m_tupleStatusValue, tupleIndexLimit, limitTupleIndex, m_monitor);
    }
    const QueryDecompositionNonAtomicFormula& nonAtomicConjunct = static_cast<const QueryDecompositionNonAtomicFormula&>(conjunct);
    return processPart(conjunct.getFormula(), termArray, allInputArguments, surelyBoundInputArguments, nonAtomicConjunct.getUnsafeInputArguments(), conjunct.getVariableArguments(), conjunct.getVariableArguments(), argumentsBuffer);
}

std::unique_ptr<TupleIterator> QueryCompiler::processNode(const QueryDecompositionNode& node, const QueryDecompositionNode* parentNode, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, std::vector<ResourceID>& argumentsBuffer, ConjunctionProgress& progress) const
{
    const TermArray& termArray = node.getDecomposition().getTermArray();
    ArgumentIndexSet boundSoFar(allInputArguments);
    ArgumentIndexSet surelyBoundSoFar(surelyBoundInputArguments);
    ChildNodeStates childNodeStates;
    std::vector<std::unique_ptr<TupleIterator>> steps;
    for (;;) {
        const NextConjunct next = chooseNextConjunct(node, parentNode, boundSoFar, surelyBoundSoFar, argumentsBuffer, progress, childNodeStates);
        std::unique_ptr<TupleIterator> step;
        if (next.m_conjunct != nullptr) {
            const QueryDecompositionFormula& conjunct = *next.m_conjunct;
            // A non-atomic conjunct also reads, as inputs, the bound
            // variables its EXISTS tests mention.
            const ArgumentIndexSet& inputVariables = conjunct.getInputVariableArguments();
            const ArgumentIndexSet conjunctAllInputs = uniteArguments(intersectArguments(boundSoFar, inputVariables), conjunct.getConstantArguments());
            const ArgumentIndexSet conjunctSurelyBoundInputs = uniteArguments(intersectArguments(surelyBoundSoFar, inputVariables), conjunct.getConstantArguments());
            step = createConjunctIterator(conjunct, termArray, conjunctAllInputs, conjunctSurelyBoundInputs, argumentsBuffer);
            progress.markUsed(conjunct);
        }
        else if (next.m_childNode != nullptr) {
            // A child node whose FILTERs or BINDs need values this node has
            // not bound yet is undone and tried again once more is bound.
            const size_t checkpoint = progress.getCheckpoint();
            step = processNode(*next.m_childNode, &node, boundSoFar, surelyBoundSoFar, answerArguments, argumentsBuffer, progress);
            if (step == nullptr) {
                progress.rollBack(checkpoint);
                childNodeStates[next.m_childNode] = boundSoFar.size() + 1;
                continue;
            }
            childNodeStates[next.m_childNode] = 0;
        }
        else if (next.m_nothingLeft)
            break;
        else
            return nullptr;
        addAllArguments(boundSoFar, step->getAllArguments());
        addAllArguments(surelyBoundSoFar, step->getSurelyBoundArguments());
        steps.push_back(std::move(step));
    }
    if (!containsAllArguments(boundSoFar, node.getVariableArguments()))
        THROW_RDF_STORE_EXCEPTION("Compilation error: some of the variables of the node have not been bound.");
    const ArgumentIndexSet neededArguments = parentNode == nullptr ? answerArguments : uniteArguments(answerArguments, parentNode->getVariableArguments());
    const ArgumentIndexSet outputArguments = intersectArguments(intersectArguments(neededArguments, boundSoFar), node.getVariableArguments());
    const ArgumentIndexSet surelyBoundOutputArguments = intersectArguments(outputArguments, surelyBoundSoFar);
    std::unique_ptr<TupleIterator> tupleIterator;
    if (steps.empty()) {
        if (m_monitor == nullptr)
            return std::make_unique<EmptyTupleIterator<false>>(m_monitor, argumentsBuffer, outputArguments, surelyBoundOutputArguments);
        else
            return std::make_unique<EmptyTupleIterator<true>>(m_monitor, argumentsBuffer, outputArguments, surelyBoundOutputArguments);
    }
    if (steps.size() == 1 && steps.front()->getAllArguments() == outputArguments && steps.front()->getSurelyBoundArguments() == surelyBoundOutputArguments)
        tupleIterator = std::move(steps.front());
    else {
        // The join's inputs: those it reports, and those its steps only read
        // (a FILTER's, an EXISTS test's), on which its answers depend too.
        ArgumentIndexSet readInputs(outputArguments);
        for (const std::unique_ptr<TupleIterator>& step : steps)
            addAllArguments(readInputs, step->getAllInputArguments());
        const ArgumentIndexSet joinAllInputs = intersectArguments(allInputArguments, readInputs);
        const ArgumentIndexSet joinSurelyBoundInputs = intersectArguments(surelyBoundInputArguments, readInputs);
        if (m_monitor == nullptr) {
            if (m_exactCardinality)
                tupleIterator = std::make_unique<NestedIndexLoopJoinIterator<false, true>>(m_monitor, m_dataStore, argumentsBuffer, joinAllInputs, joinSurelyBoundInputs, outputArguments, surelyBoundOutputArguments, node.getVariableArguments(), std::move(steps));
            else
                tupleIterator = std::make_unique<NestedIndexLoopJoinIterator<false, false>>(m_monitor, m_dataStore, argumentsBuffer, joinAllInputs, joinSurelyBoundInputs, outputArguments, surelyBoundOutputArguments, node.getVariableArguments(), std::move(steps));
        }
        else {
            if (m_exactCardinality)
                tupleIterator = std::make_unique<NestedIndexLoopJoinIterator<true, true>>(m_monitor, m_dataStore, argumentsBuffer, joinAllInputs, joinSurelyBoundInputs, outputArguments, surelyBoundOutputArguments, node.getVariableArguments(), std::move(steps));
            else
                tupleIterator = std::make_unique<NestedIndexLoopJoinIterator<true, false>>(m_monitor, m_dataStore, argumentsBuffer, joinAllInputs, joinSurelyBoundInputs, outputArguments, surelyBoundOutputArguments, node.getVariableArguments(), std::move(steps));
        }
    }
    if (!m_exactCardinality && !m_disableLimitOne && outputArguments.empty()) {
        if (m_monitor == nullptr)
            tupleIterator = std::make_unique<LimitOneIterator<false>>(m_monitor, std::move(tupleIterator));
        else
            tupleIterator = std::make_unique<LimitOneIterator<true>>(m_monitor, std::move(tupleIterator));
    }
    if (m_distinctThroughout) {
        if (m_monitor == nullptr)
            tupleIterator = std::make_unique<DistinctIterator<false>>(m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
        else
            tupleIterator = std::make_unique<DistinctIterator<true>>(m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
    }
    return tupleIterator;
}
