#ifndef ZARVO_QUERYING_DATALOGPROGRAMDECOMPOSER_H
#define ZARVO_QUERYING_DATALOGPROGRAMDECOMPOSER_H

// DatalogProgramDecomposer: rewrites a rule with a large body into rules
// with smaller bodies along the join tree of the body's primal graph. Every
// subtree that shares at most two variables with the node above it becomes
// a rule of its own whose head is an auxiliary class or property over the
// shared variables, and the node above uses that auxiliary atom instead of
// the subtree's atoms; subtrees sharing three or more variables stay inline.
// The rules of a rule come out in post-order of the tree, the rule with the
// original head last.
//
// Auxiliary predicates are the IRIs ZARVO_NS + "replace" + n. A decomposer
// made without a store numbers them from 0 (the rule files of the decompose
// command). A decomposer made over a store takes, for each new predicate,
// the first number whose IRI the store's dictionary does not hold yet and
// interns that IRI at once, all under one process-wide lock: rules that
// several importers (or several imports) decompose into one store never
// share an auxiliary predicate, also after the store is saved and loaded.
//
// Threading: a decomposer is used by one thread; decomposers over one store
// may run on several threads when the store's dictionary allows it.

#include <cstdint>
#include <string>
#include <vector>

#include "logic/Logic.h"
#include "storage/TupleIterator.h"

class DataStore;
class QueryDecomposition;
class QueryDecompositionNode;
class TermArray;

// The namespace of the system's own IRIs.
inline constexpr char ZARVO_NS[] = "http://zarvo.tech/ns#";

class DatalogProgramDecomposer {

public:

    // Auxiliary predicates numbered from 0.
    DatalogProgramDecomposer() noexcept;

    // Auxiliary predicates unique within the store; the store outlives the
    // decomposer.
    explicit DatalogProgramDecomposer(DataStore& dataStore) noexcept;

    // Appends the rules that replace the rule: auxiliary rules first, the
    // rewritten rule last. Throws "A decomposition root for the rule cannot
    // can be identified." when no node holds every head variable; nothing
    // is appended then.
    void decomposeRule(const SmartPointer<const _Rule>& rule, std::vector<SmartPointer<const _Rule>>& rules);

    // decomposeRule on each rule in order.
    void decomposeProgram(const std::vector<SmartPointer<const _Rule>>& program, std::vector<SmartPointer<const _Rule>>& rules);

    // The first node holding every head position (the first node when there
    // is none); null when no node qualifies.
    static const QueryDecompositionNode* getRootNode(const QueryDecomposition& decomposition, const ArgumentIndexSet& headArguments);

    // Appends to parentBody the contribution of the subtree at node below
    // parentNode, and to rules the auxiliary rules it needs.
    void getBodyForNode(const SmartPointer<_LogicFactory>& logicFactory, const TermArray& termArray, const QueryDecompositionNode& node, const QueryDecompositionNode& parentNode,
        std::vector<SmartPointer<const _AtomicFormula>>& parentBody, std::vector<SmartPointer<const _Rule>>& rules);

    // The number the next auxiliary predicate is tried with.
    uint64_t getNextAuxiliaryPredicateIndex() const noexcept { return m_nextAuxiliaryPredicateIndex; }

private:

    std::string newAuxiliaryPredicateIRI();

    DataStore* const m_dataStore;               // null: numbering from 0 only
    uint64_t m_nextAuxiliaryPredicateIndex;

};

#endif // ZARVO_QUERYING_DATALOGPROGRAMDECOMPOSER_H
