// The compilation of conjunctions: decomposition into join-tree nodes, the
// choice of the root, the greedy order of each node's conjuncts and child
// nodes, and the iterator of each node.

#include "querying/QueryCompiler.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "querying/DistinctIterator.h"
#include "querying/LimitOneIterator.h"
#include "querying/NestedIndexLoopJoinIterator.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/ValuesIterator.h"
#include "storage/DataStore.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

namespace {

// A conjunct is connected when nothing is bound yet or it shares a variable
// with what is.
bool isConnected(const ArgumentIndexSet& variableArguments, const ArgumentIndexSet& boundSoFar) {
    return boundSoFar.empty() || sharesArgument(variableArguments, boundSoFar);
}

bool isDistinctIterator(const TupleIterator& tupleIterator) {
    return dynamic_cast<const DistinctIterator<false>*>(&tupleIterator) != nullptr || dynamic_cast<const DistinctIterator<true>*>(&tupleIterator) != nullptr;
}

// The positions a step may write: all but those surely bound when it opens.
ArgumentIndexSet getWrittenArguments(const TupleIterator& step) {
    return subtractArguments(step.getAllArguments(), step.getSurelyBoundInputArguments());
}

// Returns true iff no two tuples of the plan, for one valuation of its
// inputs, agree on every position it reports: a distinct node or a
// limit-one node; a table atom (the table holds each tuple once); a
// FILTER, a BIND or an empty node (one tuple at most); a join whose steps
// are such plans and which reports every position a step may write (all
// but those surely bound when the step opens). Anything else may repeat
// an answer, as far as this tells.
bool yieldsNoTupleTwice(const TupleIterator& tupleIterator) {
    if (isDistinctIterator(tupleIterator))
        return true;
    const std::string name = tupleIterator.getName();
    if (name == "LimitOneIterator" || name == "TripleTableIterator" || name == "FilterTupleIterator" || name == "BindProduceTupleIterator" || name == "BindCompareTupleIterator" || name == "EmptyTupleIterator")
        return true;
    if (name != "NestedIndexLoopJoinIterator")
        return false;
    for (size_t childIndex = 0; childIndex < tupleIterator.getNumberOfChildIterators(); ++childIndex) {
        const TupleIterator& step = tupleIterator.getChildIterator(childIndex);
        if (!yieldsNoTupleTwice(step) || !containsAllArguments(tupleIterator.getAllArguments(), getWrittenArguments(step)))
            return false;
    }
    return true;
}

// The conjunct's estimate with boundSoFar and its constants bound: a table
// atom's is its fan-out over the variables bound so far (its whole count
// with none), a non-atomic conjunct's depends on nothing, and a BIND or
// FILTER can run once the variables it reads are bound.
size_t estimateConjunct(const DataStore& dataStore, const QueryDecompositionFormula& conjunct, const ArgumentIndexSet& boundSoFar, const std::vector<ResourceID>& argumentsBuffer) {
    if (const QueryDecompositionBuiltinAtom* builtinAtom = dynamic_cast<const QueryDecompositionBuiltinAtom*>(&conjunct))
        return containsAllArguments(boundSoFar, builtinAtom->getReadArguments()) ? 1 : CANNOT_RUN_ESTIMATE;
    if (!conjunct.isAtomic())
        return conjunct.getCountEstimate(dataStore, conjunct.getConstantArguments(), conjunct.getConstantArguments(), argumentsBuffer);
    const ArgumentIndexSet bound = uniteArguments(intersectArguments(boundSoFar, conjunct.getVariableArguments()), conjunct.getConstantArguments());
    return conjunct.getCountEstimate(dataStore, bound, bound, argumentsBuffer);
}

// Whether the node is unconnected to boundSoFar, and the smallest estimate
// of its connected conjuncts. It depends only on which of the node's
// variables are bound (its conjuncts' variables are among them), and on
// whether anything is.
std::pair<bool, size_t> evaluateNodeOver(const DataStore& dataStore, const QueryDecompositionNode& node, const ArgumentIndexSet& boundSoFar, const std::vector<ResourceID>& argumentsBuffer) {
    const bool unconnected = !isConnected(node.getVariableArguments(), boundSoFar);
    size_t estimate = CANNOT_RUN_ESTIMATE;
    for (const QueryDecompositionFormula* conjunct : node.getFormulas())
        if (isConnected(conjunct->getVariableArguments(), boundSoFar)) {
            const size_t conjunctEstimate = estimateConjunct(dataStore, *conjunct, boundSoFar, argumentsBuffer);
            if (conjunctEstimate < estimate)
                estimate = conjunctEstimate;
        }
    return std::make_pair(unconnected, estimate);
}

}

// The conjuncts of one node while it is compiled, kept by whether they can
// run and whether they are connected, so that each choice costs a
// logarithm instead of a pass over every conjunct (a node may hold
// thousands of FILTERs). The choice is the greedy one of chooseNextConjunct.
//
// A conjunct is eligible when it is not used, can run (a BIND or FILTER
// once the variables it reads are bound) and is ready (a BIND or FILTER
// once each of them is surely bound or nothing left can bind it). The
// estimate of a table atom changes when one of its variables is bound, that
// of a BIND or FILTER only with what is bound, that of a non-atomic conjunct
// never; connectivity only grows once something is bound. Conjuncts that a
// child node compiles are dropped when met.
//
// The neighbours other than the parent are kept the same way: a
// neighbour's evaluation changes only when one of its variables is bound,
// or when the first position is, so a node with thousands of neighbours
// (the first node of a conjunction whose parts share no variable) does not
// evaluate each of them at every step. A neighbour is a candidate only once
// the variables that nothing in its subtree can bind are bound here
// (ConjunctionProgress::getArgumentsBoundOutside): placed before, it would
// leave them unbound. A neighbour tried too early for its FILTERs and
// BINDs is put off until more is bound.
class NodeCandidates : private Unmovable {

public:

    NodeCandidates(const DataStore& dataStore, const QueryDecompositionNode& node, const QueryDecompositionNode* parentNode, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet& surelyBoundSoFar,
        const QueryCompiler::ConjunctionProgress& progress, const std::vector<ResourceID>& argumentsBuffer) :
        m_dataStore(dataStore),
        m_argumentsBuffer(argumentsBuffer),
        m_progress(progress),
        m_anythingBound(!boundSoFar.empty()),
        m_numberOfUncompiledNeighbours(0)
    {
        // An entry per conjunct and per neighbour in the lists and sets
        // below, and one per variable in the maps of holders, readers and
        // of what neighbours need bound.
        uint64_t bytes = 0;
        for (const QueryDecompositionFormula* conjunct : node.getFormulas())
            bytes += COMPILATION_CANDIDATE_BYTES + 3 * COMPILATION_POSITION_BYTES * conjunct->getVariableArguments().size();
        for (const QueryDecompositionNode* neighbour : node.getNeighbours())
            bytes += COMPILATION_CANDIDATE_BYTES + 4 * COMPILATION_POSITION_BYTES * neighbour->getVariableArguments().size();
        m_charge.add(bytes);
        for (QueryDecompositionNode* neighbour : node.getNeighbours()) {
            if (neighbour == parentNode)
                continue;
            const size_t index = m_neighbours.size();
            const std::pair<bool, size_t> evaluation = evaluateNodeOver(dataStore, *neighbour, boundSoFar, argumentsBuffer);
            m_neighbours.push_back(Neighbour{ neighbour, evaluation.first, evaluation.second, NEIGHBOUR_WAITING, 0 });
            m_neighbourIndexes.emplace(neighbour, index);
            for (uint32_t argumentIndex : neighbour->getVariableArguments())
                if (!boundSoFar.contains(argumentIndex))
                    m_neighbourHolders[argumentIndex].push_back(index);
            for (uint32_t argumentIndex : progress.getArgumentsBoundOutside(*neighbour))
                if (!boundSoFar.contains(argumentIndex)) {
                    ++m_neighbours[index].m_numberOfUnboundOutside;
                    m_outsideBinders[argumentIndex].push_back(index);
                }
            ++m_numberOfUncompiledNeighbours;
            enterNeighbour(index);
        }
        const std::vector<QueryDecompositionFormula*>& conjuncts = node.getFormulas();
        m_conjuncts.reserve(conjuncts.size());
        for (size_t index = 0; index < conjuncts.size(); ++index) {
            QueryDecompositionFormula& conjunct = *conjuncts[index];
            Conjunct state{ &conjunct, dynamic_cast<const QueryDecompositionBuiltinAtom*>(&conjunct), 0, 0, false, false, false };
            if (state.m_builtinAtom == nullptr)
                state.m_estimate = estimateConjunct(dataStore, conjunct, boundSoFar, argumentsBuffer);
            else {
                state.m_estimate = 1;
                for (uint32_t argumentIndex : state.m_builtinAtom->getReadArguments())
                    if (!boundSoFar.contains(argumentIndex)) {
                        ++state.m_numberOfUnboundReads;
                        m_readers[argumentIndex].push_back(index);
                    }
            }
            state.m_connected = isConnected(conjunct.getVariableArguments(), boundSoFar);
            for (uint32_t argumentIndex : conjunct.getVariableArguments())
                if (!boundSoFar.contains(argumentIndex))
                    m_holders[argumentIndex].push_back(index);
            m_conjuncts.push_back(state);
            m_indexes.emplace(&conjunct, index);
        }
        for (size_t index = 0; index < m_conjuncts.size(); ++index) {
            m_pending.insert(index);
            refresh(index, surelyBoundSoFar);
        }
    }

    // After a step: newlyBound are the positions it bound that were not
    // bound before; every BIND or FILTER still waiting for a binder is
    // checked again, as the step may have used one.
    void update(const ArgumentIndexSet& newlyBound, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet& surelyBoundSoFar) {
        updateNeighbours(newlyBound, boundSoFar);
        if (!m_anythingBound && !boundSoFar.empty()) {
            // Once something is bound, a conjunct must share a variable with it.
            m_anythingBound = true;
            for (size_t index = 0; index < m_conjuncts.size(); ++index)
                m_conjuncts[index].m_connected = sharesArgument(m_conjuncts[index].m_conjunct->getVariableArguments(), boundSoFar);
            for (size_t index = 0; index < m_conjuncts.size(); ++index)
                refresh(index, surelyBoundSoFar);
        }
        std::vector<size_t> touched;
        for (uint32_t argumentIndex : newlyBound) {
            const auto holders = m_holders.find(argumentIndex);
            if (holders != m_holders.end()) {
                for (size_t index : holders->second) {
                    Conjunct& conjunct = m_conjuncts[index];
                    if (isTableAtom(conjunct) && m_pending.count(index) != 0) {
                        // A table atom's fan-out over what is bound now; it
                        // leaves the sets under its old estimate first.
                        leaveSets(index);
                        conjunct.m_estimate = estimateConjunct(m_dataStore, *conjunct.m_conjunct, boundSoFar, m_argumentsBuffer);
                        touched.push_back(index);
                    }
                    if (!conjunct.m_connected) {
                        conjunct.m_connected = true;
                        touched.push_back(index);
                    }
                }
                m_holders.erase(holders);
            }
            const auto readers = m_readers.find(argumentIndex);
            if (readers != m_readers.end()) {
                for (size_t index : readers->second) {
                    --m_conjuncts[index].m_numberOfUnboundReads;
                    touched.push_back(index);
                }
                m_readers.erase(readers);
            }
        }
        const std::vector<size_t> waiting(m_waiting.begin(), m_waiting.end());
        touched.insert(touched.end(), waiting.begin(), waiting.end());
        for (size_t index : touched)
            refresh(index, surelyBoundSoFar);
    }

    // Returns true iff some conjunct of the node is not used yet.
    bool hasPending() {
        while (!m_pending.empty() && m_progress.isUsed(*m_conjuncts[*m_pending.begin()].m_conjunct))
            forget(*m_pending.begin());
        return !m_pending.empty();
    }

    // The connected eligible conjunct of smallest estimate (the earlier on
    // ties), or null; estimate receives its estimate.
    QueryDecompositionFormula* getBestConnected(size_t& estimate) {
        while (!m_connectedEligible.empty()) {
            const std::pair<size_t, size_t> best = *m_connectedEligible.begin();
            if (!m_progress.isUsed(*m_conjuncts[best.second].m_conjunct)) {
                estimate = best.first;
                return m_conjuncts[best.second].m_conjunct;
            }
            forget(best.second);
        }
        return nullptr;
    }

    // The first eligible conjunct in the node's order, or null. Requires:
    // getBestConnected found none.
    QueryDecompositionFormula* getFirstUnconnected() {
        while (!m_unconnectedEligible.empty()) {
            const size_t first = *m_unconnectedEligible.begin();
            if (!m_progress.isUsed(*m_conjuncts[first].m_conjunct))
                return m_conjuncts[first].m_conjunct;
            forget(first);
        }
        return nullptr;
    }

    // The conjunct is compiled by this node.
    void markChosen(const QueryDecompositionFormula& conjunct) {
        const auto index = m_indexes.find(&conjunct);
        if (index != m_indexes.end())
            forget(index->second);
    }

    // Returns true iff some neighbour other than the parent is not compiled
    // yet, put off or not.
    bool hasUncompiledNeighbours() const noexcept { return m_numberOfUncompiledNeighbours != 0; }

    // The connected neighbour of smallest estimate (the earlier on ties)
    // among those neither compiled nor put off, or null; estimate receives
    // its estimate.
    QueryDecompositionNode* getBestConnectedNeighbour(size_t& estimate) const {
        if (m_connectedNeighbours.empty())
            return nullptr;
        estimate = m_connectedNeighbours.begin()->first;
        return m_neighbours[m_connectedNeighbours.begin()->second].m_node;
    }

    // The first neighbour in order neither compiled nor put off, or null.
    QueryDecompositionNode* getFirstNeighbour() const {
        return m_waitingNeighbours.empty() ? nullptr : m_neighbours[*m_waitingNeighbours.begin()].m_node;
    }

    void markNeighbourCompiled(const QueryDecompositionNode& neighbour) {
        const size_t index = m_neighbourIndexes.at(&neighbour);
        leaveNeighbourSets(index);
        if (m_neighbours[index].m_state != NEIGHBOUR_COMPILED)
            --m_numberOfUncompiledNeighbours;
        m_neighbours[index].m_state = NEIGHBOUR_COMPILED;
    }

    // The neighbour could not be compiled with what is bound now.
    void putOffNeighbour(const QueryDecompositionNode& neighbour) {
        const size_t index = m_neighbourIndexes.at(&neighbour);
        leaveNeighbourSets(index);
        m_neighbours[index].m_state = NEIGHBOUR_PUT_OFF;
        m_putOffNeighbours.push_back(index);
    }

private:

    enum NeighbourState : uint8_t { NEIGHBOUR_WAITING, NEIGHBOUR_PUT_OFF, NEIGHBOUR_COMPILED };

    struct Neighbour {
        QueryDecompositionNode* m_node;
        bool m_unconnected;
        size_t m_estimate;
        NeighbourState m_state;
        size_t m_numberOfUnboundOutside;    // of the variables its subtree cannot bind
    };

    void enterNeighbour(size_t index) {
        const Neighbour& neighbour = m_neighbours[index];
        if (neighbour.m_state != NEIGHBOUR_WAITING || neighbour.m_numberOfUnboundOutside != 0)
            return;
        m_waitingNeighbours.insert(index);
        if (!neighbour.m_unconnected)
            m_connectedNeighbours.emplace(neighbour.m_estimate, index);
    }

    void leaveNeighbourSets(size_t index) {
        const Neighbour& neighbour = m_neighbours[index];
        if (neighbour.m_state != NEIGHBOUR_WAITING || neighbour.m_numberOfUnboundOutside != 0)
            return;
        m_waitingNeighbours.erase(index);
        if (!neighbour.m_unconnected)
            m_connectedNeighbours.erase(std::make_pair(neighbour.m_estimate, index));
    }

    void reevaluateNeighbour(size_t index, const ArgumentIndexSet& boundSoFar) {
        Neighbour& neighbour = m_neighbours[index];
        if (neighbour.m_state == NEIGHBOUR_COMPILED)
            return;
        leaveNeighbourSets(index);
        const std::pair<bool, size_t> evaluation = evaluateNodeOver(m_dataStore, *neighbour.m_node, boundSoFar, m_argumentsBuffer);
        neighbour.m_unconnected = evaluation.first;
        neighbour.m_estimate = evaluation.second;
        enterNeighbour(index);
    }

    void updateNeighbours(const ArgumentIndexSet& newlyBound, const ArgumentIndexSet& boundSoFar) {
        if (newlyBound.empty())
            return;
        // A neighbour whose last variable from outside is bound now becomes
        // a candidate, under its evaluation over what is bound now.
        std::vector<size_t> released;
        for (uint32_t argumentIndex : newlyBound) {
            const auto binders = m_outsideBinders.find(argumentIndex);
            if (binders != m_outsideBinders.end()) {
                for (size_t index : binders->second)
                    if (--m_neighbours[index].m_numberOfUnboundOutside == 0)
                        released.push_back(index);
                m_outsideBinders.erase(binders);
            }
        }
        // More is bound: the neighbours put off may be tried again.
        for (size_t index : m_putOffNeighbours)
            if (m_neighbours[index].m_state == NEIGHBOUR_PUT_OFF) {
                m_neighbours[index].m_state = NEIGHBOUR_WAITING;
                enterNeighbour(index);
            }
        m_putOffNeighbours.clear();
        if (!m_anythingBound) {
            for (size_t index = 0; index < m_neighbours.size(); ++index)
                reevaluateNeighbour(index, boundSoFar);
            return;
        }
        std::vector<size_t> touched(released);
        for (uint32_t argumentIndex : newlyBound) {
            const auto holders = m_neighbourHolders.find(argumentIndex);
            if (holders != m_neighbourHolders.end()) {
                touched.insert(touched.end(), holders->second.begin(), holders->second.end());
                m_neighbourHolders.erase(holders);
            }
        }
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (size_t index : touched)
            reevaluateNeighbour(index, boundSoFar);
    }

    struct Conjunct {
        QueryDecompositionFormula* m_conjunct;
        const QueryDecompositionBuiltinAtom* m_builtinAtom;    // null for other conjuncts
        size_t m_estimate;
        size_t m_numberOfUnboundReads;
        bool m_connected;
        bool m_inConnectedEligible;
        bool m_inUnconnectedEligible;
    };

    static bool isTableAtom(const Conjunct& conjunct) {
        return conjunct.m_builtinAtom == nullptr && conjunct.m_conjunct->isAtomic();
    }

    bool isReady(const Conjunct& conjunct, const ArgumentIndexSet& surelyBoundSoFar) const {
        for (uint32_t argumentIndex : conjunct.m_builtinAtom->getReadArguments())
            if (!surelyBoundSoFar.contains(argumentIndex) && m_progress.mayStillBeBound(argumentIndex))
                return false;
        return true;
    }

    void leaveSets(size_t index) {
        Conjunct& conjunct = m_conjuncts[index];
        if (conjunct.m_inConnectedEligible)
            m_connectedEligible.erase(std::make_pair(conjunct.m_estimate, index));
        if (conjunct.m_inUnconnectedEligible)
            m_unconnectedEligible.erase(index);
        conjunct.m_inConnectedEligible = false;
        conjunct.m_inUnconnectedEligible = false;
        m_waiting.erase(index);
    }

    void forget(size_t index) {
        leaveSets(index);
        m_pending.erase(index);
    }

    // Puts the conjunct where its current state says.
    void refresh(size_t index, const ArgumentIndexSet& surelyBoundSoFar) {
        if (m_pending.count(index) == 0)
            return;
        leaveSets(index);
        Conjunct& conjunct = m_conjuncts[index];
        if (conjunct.m_builtinAtom != nullptr) {
            if (conjunct.m_numberOfUnboundReads != 0)
                return;
            if (!isReady(conjunct, surelyBoundSoFar)) {
                m_waiting.insert(index);
                return;
            }
        }
        else if (conjunct.m_estimate == CANNOT_RUN_ESTIMATE)
            return;
        if (conjunct.m_connected) {
            m_connectedEligible.emplace(conjunct.m_estimate, index);
            conjunct.m_inConnectedEligible = true;
        }
        else {
            m_unconnectedEligible.insert(index);
            conjunct.m_inUnconnectedEligible = true;
        }
    }

    TransientCompilationCharge m_charge;                                    // first, so that it goes last
    const DataStore& m_dataStore;
    const std::vector<ResourceID>& m_argumentsBuffer;
    const QueryCompiler::ConjunctionProgress& m_progress;
    bool m_anythingBound;
    std::vector<Conjunct> m_conjuncts;                                      // in the node's order
    std::unordered_map<const QueryDecompositionFormula*, size_t> m_indexes; // into m_conjuncts
    std::unordered_map<uint32_t, std::vector<size_t>> m_holders;           // unbound position -> conjuncts mentioning it
    std::unordered_map<uint32_t, std::vector<size_t>> m_readers;           // unbound position -> BINDs and FILTERs reading it
    std::set<size_t> m_pending;                                             // not known to be used
    std::set<std::pair<size_t, size_t>> m_connectedEligible;               // (estimate, index)
    std::set<size_t> m_unconnectedEligible;
    std::set<size_t> m_waiting;                                             // BINDs and FILTERs waiting for binders
    std::vector<Neighbour> m_neighbours;                                    // in the node's order, without the parent
    std::unordered_map<const QueryDecompositionNode*, size_t> m_neighbourIndexes;   // into m_neighbours
    std::unordered_map<uint32_t, std::vector<size_t>> m_neighbourHolders;  // unbound position -> neighbours holding it
    std::unordered_map<uint32_t, std::vector<size_t>> m_outsideBinders;    // unbound position -> neighbours that need it bound here
    std::set<std::pair<size_t, size_t>> m_connectedNeighbours;             // (estimate, index) of waiting connected ones
    std::set<size_t> m_waitingNeighbours;                                   // neither compiled nor put off
    std::vector<size_t> m_putOffNeighbours;
    size_t m_numberOfUncompiledNeighbours;

};

QueryCompiler::ConjunctionProgress::ConjunctionProgress(const QueryDecomposition& decomposition, const QueryDecompositionNode& rootNode) {
    // An entry per conjunct in the sets of formulas, and one per position
    // in the count of binders; per node, a few words and its variables in
    // the sets of what its subtree binds and what it needs from outside.
    uint64_t positions = 0;
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex)
        positions += decomposition.getFormula(formulaIndex).getBindableArguments().size();
    uint64_t nodePositions = 0;
    for (size_t nodeIndex = 0; nodeIndex < decomposition.getNumberOfNodes(); ++nodeIndex)
        nodePositions += 4 + 2 * decomposition.getNode(nodeIndex).getVariableArguments().size();
    m_charge.add(decomposition.getNumberOfFormulas() * (3 * COMPILATION_CANDIDATE_BYTES / 2) + positions * COMPILATION_CANDIDATE_BYTES / 4 + nodePositions * COMPILATION_POSITION_BYTES);
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex)
        for (uint32_t argumentIndex : decomposition.getFormula(formulaIndex).getBindableArguments())
            ++m_numbersOfUnusedBinders[argumentIndex];
    // The tree rooted at rootNode, each node after its parent.
    const size_t numberOfNodes = decomposition.getNumberOfNodes();
    std::vector<const QueryDecompositionNode*> order;
    std::vector<const QueryDecompositionNode*> parents(numberOfNodes, nullptr);
    std::vector<bool> reached(numberOfNodes, false);
    order.push_back(&rootNode);
    reached[rootNode.getIndex()] = true;
    for (size_t next = 0; next < order.size(); ++next)
        for (const QueryDecompositionNode* neighbour : order[next]->getNeighbours())
            if (!reached[neighbour->getIndex()]) {
                reached[neighbour->getIndex()] = true;
                parents[neighbour->getIndex()] = order[next];
                order.push_back(neighbour);
            }
    // Children first, the variables of each node that its subtree binds: a
    // conjunct below the node that binds one of them lies in a node that
    // holds it, and so does every node on the way (the running
    // intersection of a join tree), so each child hands up what it binds of
    // its own variables.
    std::vector<ArgumentIndexSet> boundBelow(numberOfNodes);
    m_argumentsBoundOutside.resize(numberOfNodes);
    std::vector<uint32_t> bindable;
    for (size_t orderIndex = order.size(); orderIndex-- > 0;) {
        const QueryDecompositionNode& node = *order[orderIndex];
        const ArgumentIndexSet& variableArguments = node.getVariableArguments();
        bindable.clear();
        for (const QueryDecompositionFormula* conjunct : node.getFormulas())
            for (uint32_t argumentIndex : conjunct->getBindableArguments())
                if (variableArguments.contains(argumentIndex))
                    bindable.push_back(argumentIndex);
        for (const QueryDecompositionNode* neighbour : node.getNeighbours())
            if (parents[neighbour->getIndex()] == &node) {
                for (uint32_t argumentIndex : boundBelow[neighbour->getIndex()])
                    if (variableArguments.contains(argumentIndex))
                        bindable.push_back(argumentIndex);
                boundBelow[neighbour->getIndex()] = ArgumentIndexSet();
            }
        std::sort(bindable.begin(), bindable.end());
        bindable.erase(std::unique(bindable.begin(), bindable.end()), bindable.end());
        // Added in ascending order, each position goes at the end of the set.
        for (uint32_t argumentIndex : bindable)
            boundBelow[node.getIndex()].add(argumentIndex);
        if (&node != &rootNode)
            m_argumentsBoundOutside[node.getIndex()] = subtractArguments(variableArguments, boundBelow[node.getIndex()]);
    }
}

const ArgumentIndexSet& QueryCompiler::ConjunctionProgress::getArgumentsBoundOutside(const QueryDecompositionNode& node) const {
    return m_argumentsBoundOutside[node.getIndex()];
}

bool QueryCompiler::ConjunctionProgress::isUsed(const QueryDecompositionFormula& conjunct) const {
    return m_usedConjuncts.count(&conjunct) != 0;
}

void QueryCompiler::ConjunctionProgress::markUsed(const QueryDecompositionFormula& conjunct) {
    if (!m_usedConjuncts.insert(&conjunct).second)
        return;
    m_compilationOrder.push_back(&conjunct);
    for (uint32_t argumentIndex : conjunct.getBindableArguments())
        --m_numbersOfUnusedBinders[argumentIndex];
}

bool QueryCompiler::ConjunctionProgress::mayStillBeBound(uint32_t argumentIndex) const {
    const auto binders = m_numbersOfUnusedBinders.find(argumentIndex);
    return binders != m_numbersOfUnusedBinders.end() && binders->second != 0;
}

void QueryCompiler::ConjunctionProgress::rollBack(size_t checkpoint) {
    while (m_compilationOrder.size() > checkpoint) {
        const QueryDecompositionFormula& conjunct = *m_compilationOrder.back();
        m_compilationOrder.pop_back();
        m_usedConjuncts.erase(&conjunct);
        for (uint32_t argumentIndex : conjunct.getBindableArguments())
            ++m_numbersOfUnusedBinders[argumentIndex];
    }
}

std::unique_ptr<TupleIterator> QueryCompiler::processConjunctiveFormula(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, const ArgumentIndexSet&, std::vector<ResourceID>& argumentsBuffer) const
{
    if (m_options.m_bushy) {
        CompilationCheckpoint checkpoint;
        {
            QueryDecomposition decomposition(termArray, answerArguments, formula);
            decomposition.excludeLocalExistenceVariables(allInputArguments);
            initializeUsingPrimalGraph(decomposition, m_options.m_rootHasAnswers);
            std::unique_ptr<TupleIterator> tupleIterator = compileConjunction(decomposition, allInputArguments, surelyBoundInputArguments, answerArguments, argumentsBuffer);
            if (tupleIterator != nullptr)
                return tupleIterator;
        }
        // No order of the join tree's nodes lets every FILTER and BIND see
        // its values, or binds every variable of every node (each of two
        // children may need a variable that only the other binds); one node
        // always has an order when the conjunction has any. What the
        // attempt charged is gone with it.
        checkpoint.rollBack();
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
    const QueryDecompositionNode& rootNode = m_options.m_rootHasAnswers ? chooseRootNode<true>(decomposition, allInputArguments, surelyBoundInputArguments, argumentsBuffer) : chooseRootNode<false>(decomposition, allInputArguments, surelyBoundInputArguments, argumentsBuffer);
    ConjunctionProgress progress(decomposition, rootNode);
    bool answersCannotRepeat;
    std::unique_ptr<TupleIterator> tupleIterator = processNode(rootNode, nullptr, allInputArguments, surelyBoundInputArguments, answerArguments, argumentsBuffer, progress, answersCannotRepeat);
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
        THROW_RDF_STORE_EXCEPTION(FailureKind::INTERNAL, "This query decomposition is empty.");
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

std::pair<bool, size_t> QueryCompiler::evaluateNode(const QueryDecompositionNode& node, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet&, const std::vector<ResourceID>& argumentsBuffer) const {
    return evaluateNodeOver(m_dataStore, node, boundSoFar, argumentsBuffer);
}

QueryCompiler::NextConjunct QueryCompiler::chooseNextConjunct(NodeCandidates& candidates) const {
    // The candidates are the node's conjuncts in its order, then its
    // neighbours. Connected beats unconnected; among connected candidates
    // the strictly cheaper wins, the earlier on ties; among unconnected
    // ones the first stays.
    NextConjunct next;
    next.m_nothingLeft = !candidates.hasPending() && !candidates.hasUncompiledNeighbours();
    size_t bestEstimate = 0;
    QueryDecompositionFormula* const bestConjunct = candidates.getBestConnected(bestEstimate);
    size_t bestNodeEstimate = 0;
    QueryDecompositionNode* const bestNode = candidates.getBestConnectedNeighbour(bestNodeEstimate);
    if (bestConjunct != nullptr && (bestNode == nullptr || bestEstimate <= bestNodeEstimate)) {
        next.m_conjunct = bestConjunct;
        next.m_estimate = bestEstimate;
    }
    else if (bestNode != nullptr) {
        next.m_childNode = bestNode;
        next.m_estimate = bestNodeEstimate;
    }
    else if ((next.m_conjunct = candidates.getFirstUnconnected()) == nullptr)
        next.m_childNode = candidates.getFirstNeighbour();
    return next;
}

std::unique_ptr<TupleIterator> QueryCompiler::createConjunctIterator(const QueryDecompositionFormula& conjunct, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, std::vector<ResourceID>& argumentsBuffer) const {
    if (conjunct.isAtomic()) {
        TupleIndexLimit tupleIndexLimit = TUPLE_INDEX_LIMIT_NONE;
        const TupleIndex* limitTupleIndex = nullptr;
        if (m_options.m_tupleIndexLimits != nullptr && conjunct.getFormula()->getType() == FORMULA_ATOM) {
            const auto limit = m_options.m_tupleIndexLimits->find(static_pointer_cast<const _Atom>(conjunct.getFormula()));
            if (limit != m_options.m_tupleIndexLimits->end()) {
                tupleIndexLimit = limit->second.first;
                limitTupleIndex = limit->second.second;
            }
        }
        std::unique_ptr<TupleIterator> step = static_cast<const QueryDecompositionAtomicFormula&>(conjunct).createTupleIterator(m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, m_options.m_tupleStatusMask,
            m_options.m_tupleStatusValue, tupleIndexLimit, limitTupleIndex, m_options.m_monitor);
        chargePlanIterator(*step);
        return step;
    }
    const QueryDecompositionNonAtomicFormula& nonAtomicConjunct = static_cast<const QueryDecompositionNonAtomicFormula&>(conjunct);
    return processPart(conjunct.getFormula(), termArray, allInputArguments, surelyBoundInputArguments, nonAtomicConjunct.getUnsafeInputArguments(), conjunct.getVariableArguments(), conjunct.getVariableArguments(), argumentsBuffer);
}

std::unique_ptr<TupleIterator> QueryCompiler::newNestedIndexLoopJoin(std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& allArguments, const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) const
{
    if (m_options.m_monitor == nullptr) {
        if (m_options.m_exactCardinality)
            return std::make_unique<NestedIndexLoopJoinIterator<false, true>>(m_options.m_monitor, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
        else
            return std::make_unique<NestedIndexLoopJoinIterator<false, false>>(m_options.m_monitor, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
    }
    if (m_options.m_exactCardinality)
        return std::make_unique<NestedIndexLoopJoinIterator<true, true>>(m_options.m_monitor, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
    else
        return std::make_unique<NestedIndexLoopJoinIterator<true, false>>(m_options.m_monitor, m_dataStore, argumentsBuffer, allInputArguments, surelyBoundInputArguments, allArguments, surelyBoundArguments, freeVariableArguments, std::move(childIterators));
}

std::unique_ptr<TupleIterator> QueryCompiler::processNode(const QueryDecompositionNode& node, const QueryDecompositionNode* parentNode, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    const ArgumentIndexSet& answerArguments, std::vector<ResourceID>& argumentsBuffer, ConjunctionProgress& progress, bool& answersCannotRepeat) const
{
    const TermArray& termArray = node.getDecomposition().getTermArray();
    // Whether each step, for one valuation of its inputs, yields no tuple
    // twice: a table atom yields each stored tuple once, a FILTER or BIND
    // at most one tuple, a distinct node each of its tuples once, a part
    // (a subquery, say) whatever yieldsNoTupleTwice finds in its plan.
    bool stepsCannotRepeat = true;
    ArgumentIndexSet boundSoFar(allInputArguments);
    ArgumentIndexSet surelyBoundSoFar(surelyBoundInputArguments);
    NodeCandidates candidates(m_dataStore, node, parentNode, boundSoFar, surelyBoundSoFar, progress, argumentsBuffer);
    std::vector<std::unique_ptr<TupleIterator>> steps;
    // The answers one open of the node is expected to give: the product of
    // the estimates of its steps, each made with what the steps before it
    // bind; 0 once a step's is not known.
    double expectedAnswers = 1.0;
    for (;;) {
        const NextConjunct next = chooseNextConjunct(candidates);
        std::unique_ptr<TupleIterator> step;
        if (next.m_conjunct != nullptr) {
            const QueryDecompositionFormula& conjunct = *next.m_conjunct;
            // A non-atomic conjunct also reads, as inputs, the bound
            // variables its EXISTS tests mention.
            const ArgumentIndexSet& inputVariables = conjunct.getInputVariableArguments();
            const ArgumentIndexSet conjunctAllInputs = uniteArguments(intersectArguments(boundSoFar, inputVariables), conjunct.getConstantArguments());
            const ArgumentIndexSet conjunctSurelyBoundInputs = uniteArguments(intersectArguments(surelyBoundSoFar, inputVariables), conjunct.getConstantArguments());
            step = createConjunctIterator(conjunct, termArray, conjunctAllInputs, conjunctSurelyBoundInputs, argumentsBuffer);
            if (!conjunct.isAtomic() && !yieldsNoTupleTwice(*step))
                stepsCannotRepeat = false;
            progress.markUsed(conjunct);
            candidates.markChosen(conjunct);
        }
        else if (next.m_childNode != nullptr) {
            // A child node whose FILTERs or BINDs need values this node has
            // not bound yet is undone and tried again once more is bound.
            const size_t checkpoint = progress.getCheckpoint();
            CompilationCheckpoint compilationCheckpoint;
            bool childCannotRepeat;
            step = processNode(*next.m_childNode, &node, boundSoFar, surelyBoundSoFar, answerArguments, argumentsBuffer, progress, childCannotRepeat);
            if (step == nullptr) {
                progress.rollBack(checkpoint);
                compilationCheckpoint.rollBack();
                candidates.putOffNeighbour(*next.m_childNode);
                continue;
            }
            candidates.markNeighbourCompiled(*next.m_childNode);
            if (!childCannotRepeat)
                stepsCannotRepeat = false;
        }
        else if (next.m_nothingLeft)
            break;
        else
            return nullptr;
        const ArgumentIndexSet newlyBound = subtractArguments(step->getAllArguments(), boundSoFar);
        addAllArguments(boundSoFar, newlyBound);
        addAllArguments(surelyBoundSoFar, step->getSurelyBoundArguments());
        candidates.update(newlyBound, boundSoFar, surelyBoundSoFar);
        // Only a step that stays counts: a child node undone above is
        // estimated again when it is chosen again.
        expectedAnswers = next.m_estimate >= NON_ATOMIC_ESTIMATE ? 0.0 : expectedAnswers * static_cast<double>(next.m_estimate);
        steps.push_back(std::move(step));
    }
    if (!containsAllArguments(boundSoFar, node.getVariableArguments())) {
        // The parent tries the node again once more is bound, and a root
        // that cannot bind its variables leaves the conjunction to a plan of
        // one node; only that plan has nothing else to fall back on.
        if (parentNode != nullptr || node.getDecomposition().getNumberOfNodes() > 1)
            return nullptr;
        THROW_RDF_STORE_EXCEPTION("Compilation error: some of the variables of the node have not been bound.");
    }
    const ArgumentIndexSet neededArguments = parentNode == nullptr ? answerArguments : uniteArguments(answerArguments, parentNode->getVariableArguments());
    const ArgumentIndexSet outputArguments = intersectArguments(intersectArguments(neededArguments, boundSoFar), node.getVariableArguments());
    const ArgumentIndexSet surelyBoundOutputArguments = intersectArguments(outputArguments, surelyBoundSoFar);
    // Answers of such steps can meet only where the node leaves out a
    // position that one of them may write: one that is not surely bound
    // when the step opens (constants are).
    ArgumentIndexSet writtenArguments;
    for (const std::unique_ptr<TupleIterator>& step : steps)
        addAllArguments(writtenArguments, getWrittenArguments(*step));
    answersCannotRepeat = stepsCannotRepeat && containsAllArguments(outputArguments, writtenArguments);
    std::unique_ptr<TupleIterator> tupleIterator;
    if (steps.empty()) {
        answersCannotRepeat = true;
        if (m_options.m_monitor == nullptr)
            tupleIterator = std::make_unique<EmptyTupleIterator<false>>(m_options.m_monitor, argumentsBuffer, outputArguments, surelyBoundOutputArguments);
        else
            tupleIterator = std::make_unique<EmptyTupleIterator<true>>(m_options.m_monitor, argumentsBuffer, outputArguments, surelyBoundOutputArguments);
        chargePlanIterator(*tupleIterator);
        return tupleIterator;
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
        // The join keeps a few words per step besides its argument lists.
        const uint64_t stepBytes = 4 * COMPILATION_POSITION_BYTES * steps.size();
        tupleIterator = newNestedIndexLoopJoin(argumentsBuffer, joinAllInputs, joinSurelyBoundInputs, outputArguments, surelyBoundOutputArguments, node.getVariableArguments(), std::move(steps));
        chargePlanIterator(*tupleIterator, stepBytes);
    }
    if (!m_options.m_exactCardinality && !m_options.m_disableLimitOne && outputArguments.empty()) {
        if (m_options.m_monitor == nullptr)
            tupleIterator = std::make_unique<LimitOneIterator<false>>(m_options.m_monitor, std::move(tupleIterator));
        else
            tupleIterator = std::make_unique<LimitOneIterator<true>>(m_options.m_monitor, std::move(tupleIterator));
        chargePlanIterator(*tupleIterator);
        answersCannotRepeat = true;
    }
    if (m_options.m_distinctThroughout && !answersCannotRepeat) {
        const uint64_t expectedNumberOfAnswers = expectedAnswers >= 1e18 ? static_cast<uint64_t>(1e18) : static_cast<uint64_t>(expectedAnswers);
        if (m_options.m_monitor == nullptr) {
            std::unique_ptr<DistinctIterator<false>> distinct = std::make_unique<DistinctIterator<false>>(m_options.m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
            distinct->setExpectedNumberOfAnswers(expectedNumberOfAnswers);
            if (m_countsEachAnswerOnce)
                distinct->countEachAnswerOnce();
            tupleIterator = std::move(distinct);
        }
        else {
            std::unique_ptr<DistinctIterator<true>> distinct = std::make_unique<DistinctIterator<true>>(m_options.m_monitor, m_dataStore.getMemoryManager(), std::move(tupleIterator));
            distinct->setExpectedNumberOfAnswers(expectedNumberOfAnswers);
            if (m_countsEachAnswerOnce)
                distinct->countEachAnswerOnce();
            tupleIterator = std::move(distinct);
        }
        chargePlanIterator(*tupleIterator);
        answersCannotRepeat = true;
    }
    return tupleIterator;
}
