#ifndef ZARVO_QUERYING_QUERYCOMPILER_H
#define ZARVO_QUERYING_QUERYCOMPILER_H

// QueryCompiler: turns a query of the logic model, or a rule body, into a
// tree of tuple iterators over one argument buffer, topped by a root
// QueryIterator. Every term gets a slot (its TermArray position); each
// conjunction is decomposed into join-tree nodes whose conjuncts are
// ordered greedily by connectivity and count estimates and joined by
// NestedIndexLoopJoinIterators; OPTIONAL, UNION, MINUS and VALUES become
// left joins, unions, differences and values tables; DistinctIterators,
// LimitOneIterators and an EqualityExpansionIterator are added as the
// options say.
//
// Running a query (the shell's way):
//     TermArray termArray;
//     std::unique_ptr<TupleIterator> root = QueryCompiler(dataStore).compileQuery(query, termArray);
//     for (size_t multiplicity = root->open(); multiplicity != 0; multiplicity = root->advance())
//         for (uint32_t argumentIndex : root->getArgumentIndexes())
//             ... root->getArgumentsBuffer()[argumentIndex] is the answer's resource ID (0: unbound)
//
// The options are given when the compiler is made (querying/QueryOptions.h)
// and stay as they are. Compiling changes neither the compiler nor the term
// array it only reads, but it interns the query's constants in the store's
// dictionary (LOOK_UP_MATCHED_CONSTANTS: none). What the plan's expressions
// make while it runs is charged to the store's budget and, for a value the
// dictionary lacks, kept with the plan (querying/PlanValues.h).
//
// Errors are RDFStoreExceptions with fixed messages; compilation stops at
// the first and frees what it built.
//
// Threading: compilation runs on the calling thread; a plan belongs to one
// thread at a time. The store and the term array outlive compilation; the
// plan refers to the store and its buffer only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "logic/Logic.h"
#include "querying/CompilationMemory.h"
#include "querying/QueryOptions.h"
#include "querying/TermArray.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class DataStore;
class NodeCandidates;
class QueryDecomposition;
class QueryDecompositionFormula;
class QueryDecompositionNode;

class QueryCompiler : private Unmovable {

public:

    explicit QueryCompiler(DataStore& dataStore, const QueryOptions& options = QueryOptions()) noexcept;

    const QueryOptions& getOptions() const noexcept { return m_options; }

    // ---- Entry points; each returns the owned root QueryIterator.

    // With a term array of its own, which is discarded.
    std::unique_ptr<TupleIterator> compileQuery(const SmartPointer<const _Query>& query) const;

    // Rebuilds the query with scopeQuery (querying/VariableScopes.h: fresh
    // names for the local variables of nested subqueries and MINUS parts,
    // FILTERs and BINDs that read their own group only), adds the terms of
    // the rebuilt query to termArray (which may be empty) and compiles it
    // with no input variables. The caller reads answer columns from
    // termArray afterwards. Requires: the query as parsed.
    std::unique_ptr<TupleIterator> compileQuery(const SmartPointer<const _Query>& query, TermArray& termArray) const;

    // A new buffer, one slot per term of termArray, constants resolved
    // through the dictionary as the options' constant resolution says
    // (by default interning those it lacks). Requires: termArray holds
    // every term of the query and every input variable.
    std::unique_ptr<TupleIterator> compileQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const std::vector<SmartPointer<const _Variable>>& inputVariables) const;

    // Over the caller's buffer, whose constant slots hold their IDs; the
    // input variables' slots are filled by the caller before each open.
    // ownedArgumentsBuffer is argumentsBuffer itself when the root is to own
    // it, else null. With normaliseConstants and not answerConstantsInPlace
    // a slot is appended to the buffer for each constant answer term.
    std::unique_ptr<TupleIterator> compileQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const std::vector<SmartPointer<const _Variable>>& inputVariables,
        std::vector<ResourceID>& argumentsBuffer, std::unique_ptr<std::vector<ResourceID>> ownedArgumentsBuffer) const;

    // ---- Compilation of formulas. allInputArguments and
    // surelyBoundInputArguments are the positions that may be, and that
    // certainly are, bound when the result is opened; answerArguments those
    // whose values the caller needs; freeVariableArguments the free
    // variables of the formula (the answer variables of a query).

    // Dispatches on the formula's kind. Throws for a rule.
    std::unique_ptr<TupleIterator> processFormula(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> processQuery(const SmartPointer<const _Query>& query, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> processConjunctiveFormula(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> processOptional(const SmartPointer<const _Optional>& optional, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> processDisjunction(const SmartPointer<const _Disjunction>& disjunction, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> processMinus(const SmartPointer<const _Minus>& minus, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> processValues(const SmartPointer<const _Values>& values, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    // Clears result and fills it with the positions of the variables the
    // formula binds: its free variables, without those a BIND or FILTER
    // mentions only inside EXISTS patterns (nothing binds those).
    void getFreeVariables(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) const;

    // Clears result and fills it with the positions of all free variables of
    // the formula, those its EXISTS patterns read included.
    void getReferencedVariables(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) const;

    // ---- Compilation of conjunctions (used by processConjunctiveFormula).

    // Which conjunct or child node comes next in a node.
    struct NextConjunct {
        QueryDecompositionFormula* m_conjunct = nullptr;
        QueryDecompositionNode* m_childNode = nullptr;
        bool m_nothingLeft = true;
        size_t m_estimate = ~static_cast<size_t>(0);    // of the choice; all ones when not known
    };

    // What the nodes of one conjunction share while it is compiled: the
    // conjuncts compiled so far (a conjunct assigned to several nodes is
    // compiled once; a part written twice in a group is two conjuncts of one
    // logic formula, as logic objects are interned, and is compiled twice,
    // since a UNION or VALUES block joined with itself is not itself), for
    // each position how many of the other conjuncts could still bind it,
    // and for each node the variables that its parent must bind before it.
    // A checkpoint lets a child node that cannot be compiled yet be undone
    // and tried again later.
    class ConjunctionProgress {

    public:

        // The join tree is rooted at rootNode.
        ConjunctionProgress(const QueryDecomposition& decomposition, const QueryDecompositionNode& rootNode);

        bool isUsed(const QueryDecompositionFormula& conjunct) const;

        void markUsed(const QueryDecompositionFormula& conjunct);

        // Returns true iff some conjunct not yet compiled can bind the position.
        bool mayStillBeBound(uint32_t argumentIndex) const;

        // The variables of the node that no conjunct of its subtree can bind
        // (a join-tree node may hold a variable only through the answer
        // clique, or through an edge of the chordal completion): they can
        // come only from its parent's side of the tree, so the parent places
        // the node only once they are bound. Empty for the root.
        const ArgumentIndexSet& getArgumentsBoundOutside(const QueryDecompositionNode& node) const;

        size_t getCheckpoint() const noexcept { return m_compilationOrder.size(); }

        // Forgets the conjuncts compiled after the checkpoint.
        void rollBack(size_t checkpoint);

    private:

        TransientCompilationCharge m_charge;        // first, so that it goes last
        std::unordered_set<const QueryDecompositionFormula*> m_usedConjuncts;
        std::vector<const QueryDecompositionFormula*> m_compilationOrder;  // the used conjuncts, in the order compiled
        std::unordered_map<uint32_t, size_t> m_numbersOfUnusedBinders;
        std::vector<ArgumentIndexSet> m_argumentsBoundOutside;            // by node index

    };

    // The root: with rootHasAnswers the cheapest node holding every answer
    // position (else the cheapest node), the later node winning ties.
    // Throws "This query decomposition is empty." without nodes.
    template<bool rootHasAnswers>
    QueryDecompositionNode& chooseRootNode(const QueryDecomposition& decomposition, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const std::vector<ResourceID>& argumentsBuffer) const;

    // Whether the node is unconnected to boundSoFar, and the smallest
    // estimate of its connected conjuncts.
    std::pair<bool, size_t> evaluateNode(const QueryDecompositionNode& node, const ArgumentIndexSet& boundSoFar, const ArgumentIndexSet& surelyBoundSoFar, const std::vector<ResourceID>& argumentsBuffer) const;

    // A FILTER or BIND is a candidate only once each variable it reads is
    // surely bound or no conjunct left could bind it: it sees its group's
    // values, never those of a part that has not run yet. The candidates
    // know the node's conjuncts and its neighbours other than the parent,
    // with the child nodes already compiled or put off until more is bound.
    NextConjunct chooseNextConjunct(NodeCandidates& candidates) const;

    // Null when the node gets stuck: conjuncts are left but none can run,
    // or some of its variables stay unbound and the conjunction has another
    // plan to fall back on (it has other nodes, or this one has a parent).
    // answersCannotRepeat tells whether, for one valuation of the inputs,
    // no two of the node's answers agree on every position it reports; a
    // distinct node there would only cost time, so the node gets none.
    std::unique_ptr<TupleIterator> processNode(const QueryDecompositionNode& node, const QueryDecompositionNode* parentNode, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& answerArguments, std::vector<ResourceID>& argumentsBuffer, ConjunctionProgress& progress, bool& answersCannotRepeat) const;

    // The positions whose values an EXISTS test substitutes into the
    // pattern it compiles: they reach every part of the pattern as they are.
    // Set by the caller between compilations; no option.
    ArgumentIndexSet m_substitutedArguments;

    // Set on the compiler of a DISTINCT query's pattern, whose
    // multiplicities only tell that an answer is there: its distinct nodes
    // give each answer once instead of adding up sums that nothing reads and
    // that could exceed 64 bits. No option.
    bool m_countsEachAnswerOnce = false;

private:

    // Charges an iterator just built for the plan, and extraBytes that it
    // holds besides its argument lists, to the thread's compilation
    // (querying/CompilationMemory.h); throws "Memory exhausted." when the
    // budget cannot take them, and the caller's unwinding frees it.
    static void chargePlanIterator(const TupleIterator& tupleIterator, uint64_t extraBytes = 0);

    std::unique_ptr<TupleIterator> createConjunctIterator(const QueryDecompositionFormula& conjunct, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, std::vector<ResourceID>& argumentsBuffer) const;

    // A NestedIndexLoopJoinIterator of the instance the options select.
    std::unique_ptr<TupleIterator> newNestedIndexLoopJoin(std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& allArguments,
        const ArgumentIndexSet& surelyBoundArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<std::unique_ptr<TupleIterator>> childIterators) const;

    // The conjunction compiled over the given nodes; null when it gets stuck.
    std::unique_ptr<TupleIterator> compileConjunction(QueryDecomposition& decomposition, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, const ArgumentIndexSet& answerArguments, std::vector<ResourceID>& argumentsBuffer) const;

    // A part compiled on the values bound before it: those it may see come
    // in as they are; it sees the others (its unsafe inputs, given in
    // unsafeArguments) unbound, and a CompatibilityIterator joins its
    // answers with their values. answerArguments and freeVariableArguments
    // are the part's own.
    std::unique_ptr<TupleIterator> processPart(const SmartPointer<const _Formula>& formula, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& unsafeArguments, const ArgumentIndexSet& answerArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    // An OPTIONAL part on the values of the left join's earlier parts; the
    // FILTERs at the top of its group are the left join's condition.
    std::unique_ptr<TupleIterator> processOptionalPart(const SmartPointer<const _Formula>& part, const TermArray& termArray, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        const ArgumentIndexSet& unsafeArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<ResourceID>& argumentsBuffer) const;

    DataStore& m_dataStore;
    const QueryOptions m_options;           // immutable after construction

};

extern template QueryDecompositionNode& QueryCompiler::chooseRootNode<false>(const QueryDecomposition&, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>&) const;
extern template QueryDecompositionNode& QueryCompiler::chooseRootNode<true>(const QueryDecomposition&, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>&) const;

#endif // ZARVO_QUERYING_QUERYCOMPILER_H
