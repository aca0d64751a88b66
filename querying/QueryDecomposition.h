#ifndef ZARVO_QUERYING_QUERYDECOMPOSITION_H
#define ZARVO_QUERYING_QUERYDECOMPOSITION_H

// QueryDecomposition: one conjunction of a query or rule body taken apart
// into conjuncts, grouped into the nodes of a join tree. Conjuncts and nodes
// are described by positions of a TermArray. The query compiler orders and
// joins the conjuncts of each node and joins the nodes along the tree; the
// rule-program decomposer rewrites a rule along the same tree.
//
// Conjuncts: a triple-table atom, a BIND, a FILTER, or a non-atomic formula
// (union, OPTIONAL, MINUS, VALUES, subquery, or a nested group that is a
// scope of its own). Each estimates how many
// tuples it yields (2^64 - 1: it cannot run yet); atomic ones create their
// own tuple iterators.
//
// Variables of EXISTS tests: the argument list of a BIND or FILTER holds the
// variables of its EXISTS patterns too. Those that nothing else in the
// conjunction binds and that are no input of it are local to the pattern:
// excludeLocalExistenceVariables drops them from the conjunct's variables,
// so they neither delay the conjunct nor join it to other conjuncts.
//
// Nodes: one node holding everything (initializeWithoutDecomposition), or
// the maximal cliques of a chordal completion of the primal graph of the
// conjunction's own variables (initializeUsingPrimalGraph, through dlib's
// join-tree construction): one join tree per connected component of the
// graph (one node for a component of more than MAXIMUM_JOIN_TREE_VARIABLES
// variables), the trees linked into one tree, and a single node without
// variables when the conjunction has none.
//
// Lifecycle: built, loaded, given its nodes once and used for one
// compilation or rewriting; the iterators created from it do not refer to
// it. Inside a compilation its conjuncts and nodes are charged to it as
// they are made (querying/CompilationMemory.h), until it goes. Threading: one thread. Ownership: the decomposition owns its
// conjuncts and nodes; the term array outlives it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/Logic.h"
#include "querying/CompilationMemory.h"
#include "querying/TermArray.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class DataStore;
class QueryDecomposition;

// The most variables a connected component of the primal graph may have to
// get a join tree of its own; a larger component is one node.
inline constexpr size_t MAXIMUM_JOIN_TREE_VARIABLES = 128;

// The estimate of a conjunct that cannot run yet.
inline constexpr size_t CANNOT_RUN_ESTIMATE = ~static_cast<size_t>(0);

// The estimate of every non-atomic conjunct but a VALUES block (which
// estimates its number of rows): always runnable, but costlier than any
// ordinary table estimate.
inline constexpr size_t NON_ATOMIC_ESTIMATE = 4294967295u;

// Fills result with the positions of the variables the formula can bind:
// the free variables of the logic model, except those that occur in a BIND
// or FILTER only inside EXISTS patterns, which the formula never binds.
void getFreeVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result);

// Fills result with the positions of the free variables of the logic model
// (EXISTS patterns included): the variables the formula reads when they are
// bound outside it.
void getReferencedVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result);

class QueryDecompositionFormula : private Unmovable {

public:

    virtual ~QueryDecompositionFormula();

    // allBound and surelyBound already hold the conjunct's constants.
    virtual size_t getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const ArgumentIndexSet& surelyBound, const std::vector<ResourceID>& argumentsBuffer) const = 0;

    virtual bool isAtomic() const noexcept;

    QueryDecomposition& getDecomposition() const noexcept { return m_decomposition; }

    const SmartPointer<const _Formula>& getFormula() const noexcept { return m_formula; }

    const ArgumentIndexSet& getVariableArguments() const noexcept { return m_variableArguments; }

    const ArgumentIndexSet& getConstantArguments() const noexcept { return m_constantArguments; }

    // The positions that are the conjunct's inputs when bound before it: its
    // variables, and for a non-atomic conjunct also the variables its EXISTS
    // tests read.
    virtual const ArgumentIndexSet& getInputVariableArguments() const noexcept;

    // The positions the conjunct can bind: an atom's and a non-atomic
    // conjunct's variables, a BIND's variable, nothing for a FILTER.
    virtual const ArgumentIndexSet& getBindableArguments() const noexcept;

protected:

    QueryDecompositionFormula(QueryDecomposition& decomposition, const SmartPointer<const _Formula>& formula);

    QueryDecomposition& m_decomposition;
    const SmartPointer<const _Formula> m_formula;
    ArgumentIndexSet m_variableArguments;
    ArgumentIndexSet m_constantArguments;

};

class QueryDecompositionAtomicFormula : public QueryDecompositionFormula {

public:

    bool isAtomic() const noexcept override;

    // Every argument's position, in argument order, constants and repeats
    // included.
    const std::vector<uint32_t>& getArgumentIndexes() const noexcept { return m_argumentIndexes; }

    virtual std::unique_ptr<TupleIterator> createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        TupleStatus tupleStatusMask, TupleStatus tupleStatusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const = 0;

protected:

    QueryDecompositionAtomicFormula(QueryDecomposition& decomposition, const SmartPointer<const _AtomicFormula>& atomicFormula);

    std::vector<uint32_t> m_argumentIndexes;

};

class QueryDecompositionTupleTableAtom : public QueryDecompositionAtomicFormula {

public:

    QueryDecompositionTupleTableAtom(QueryDecomposition& decomposition, const SmartPointer<const _Atom>& atom);

    // With none of the atom's variables in allBound: the table's estimate
    // with only the atom's constants bound. Otherwise the fan-out of the
    // atom as a join step: how many tuples one valuation of its bound
    // variables meets, rounded, at most the former; 0 for a test that
    // seldom holds, so that it runs before one that mostly does.
    size_t getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const ArgumentIndexSet& surelyBound, const std::vector<ResourceID>& argumentsBuffer) const override;

    // The same estimate before rounding: below 1 for a test, the share of
    // the valuations it lets through.
    double getFanOutEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const std::vector<ResourceID>& argumentsBuffer) const;

    std::unique_ptr<TupleIterator> createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        TupleStatus tupleStatusMask, TupleStatus tupleStatusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const override;

    const std::string& getPredicateName() const noexcept { return m_predicateName; }

    // The number of tuples the fan-out estimate samples.
    static constexpr size_t FAN_OUT_SAMPLES = 16;

    // How many tuples of the table the sample may look at, at random.
    static constexpr size_t MAXIMUM_SAMPLE_PROBES = 512;

    // Groups the table estimates at most this large are counted exactly.
    static constexpr uint64_t MAXIMUM_COUNTED_GROUP = 256;

private:

    // Fills the local pattern, once.
    void makeLocalPattern(const std::vector<ResourceID>& argumentsBuffer) const;

    // The slot of the local buffer that stands for the position.
    uint32_t getLocalPosition(uint32_t argumentIndex) const;

    // Fills m_sample, once.
    void sampleTuples(const DataStore& dataStore, const std::vector<ResourceID>& argumentsBuffer) const;

    double getMeanGroupSize(const DataStore& dataStore, uint32_t argumentIndex, const std::vector<ResourceID>& argumentsBuffer) const;

    const std::string m_predicateName;
    // The atom over a buffer of its own: one slot per distinct term (the
    // term's position in m_localPositions), constants holding their IDs.
    mutable std::vector<uint32_t> m_localPositions;
    mutable std::vector<ResourceID> m_localBuffer;
    mutable std::vector<uint32_t> m_localArgumentIndexes;
    mutable ArgumentIndexSet m_localConstantArguments;
    // Tuples that match the atom, as local buffers; taken at the first
    // fan-out estimate of a compilation.
    mutable std::vector<std::vector<ResourceID>> m_sample;
    mutable bool m_sampled = false;
    // The mean group size of each variable position asked for so far; one
    // compilation asks for the same few again and again.
    mutable std::vector<std::pair<uint32_t, double>> m_meanGroupSizes;

};

// The common part of BIND and FILTER conjuncts: which arguments are read
// outside EXISTS patterns, and which must be bound before the conjunct runs.
class QueryDecompositionBuiltinAtom : public QueryDecompositionAtomicFormula {

public:

    // The positions of the variables the expression reads outside EXISTS
    // patterns (and a BIND's variable).
    const ArgumentIndexSet& getDirectVariableArguments() const noexcept { return m_directVariableArguments; }

    // The variables that must be bound (or certainly left unbound) before
    // the conjunct runs: those it reads, without a BIND's own variable and
    // without the local variables.
    const ArgumentIndexSet& getReadArguments() const noexcept { return m_readArguments; }

    // Drops the given positions from the conjunct's variables and from the
    // arguments that must be bound before it runs.
    void excludeLocalVariables(const ArgumentIndexSet& localVariableArguments);

protected:

    QueryDecompositionBuiltinAtom(QueryDecomposition& decomposition, const SmartPointer<const _AtomicFormula>& atomicFormula, const SmartPointer<const _BuiltinExpression>& builtinExpression, const _Variable* boundVariable);

    void computeReadArguments();

    ArgumentIndexSet m_directVariableArguments;
    std::vector<uint32_t> m_requiredArgumentIndexes;    // argumentIndexes without the local variables
    ArgumentIndexSet m_readArguments;
    const bool m_hasBoundVariable;

};

class QueryDecompositionBindAtom : public QueryDecompositionBuiltinAtom {

public:

    QueryDecompositionBindAtom(QueryDecomposition& decomposition, const SmartPointer<const _Bind>& bind);

    // 1 when the expression's terms may all be bound, else CANNOT_RUN_ESTIMATE.
    size_t getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const ArgumentIndexSet& surelyBound, const std::vector<ResourceID>& argumentsBuffer) const override;

    // A BindCompareTupleIterator when the variable may be bound at open,
    // else a BindProduceTupleIterator.
    std::unique_ptr<TupleIterator> createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        TupleStatus tupleStatusMask, TupleStatus tupleStatusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const override;

    const ArgumentIndexSet& getBindableArguments() const noexcept override;

private:

    ArgumentIndexSet m_bindableArguments;

};

class QueryDecompositionFilterAtom : public QueryDecompositionBuiltinAtom {

public:

    QueryDecompositionFilterAtom(QueryDecomposition& decomposition, const SmartPointer<const _Filter>& filter);

    // 1 when its arguments may all be bound, else CANNOT_RUN_ESTIMATE.
    size_t getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const ArgumentIndexSet& surelyBound, const std::vector<ResourceID>& argumentsBuffer) const override;

    std::unique_ptr<TupleIterator> createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
        TupleStatus tupleStatusMask, TupleStatus tupleStatusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const override;

    const ArgumentIndexSet& getBindableArguments() const noexcept override;

};

class QueryDecompositionNonAtomicFormula : public QueryDecompositionFormula {

public:

    QueryDecompositionNonAtomicFormula(QueryDecomposition& decomposition, const SmartPointer<const _Formula>& formula);

    // NON_ATOMIC_ESTIMATE.
    size_t getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet& allBound, const ArgumentIndexSet& surelyBound, const std::vector<ResourceID>& argumentsBuffer) const override;

    const ArgumentIndexSet& getInputVariableArguments() const noexcept override;

    // The variables whose values the conjunct may not be given (see
    // VariableScopes.h).
    const ArgumentIndexSet& getUnsafeInputArguments() const noexcept { return m_unsafeInputArguments; }

private:

    ArgumentIndexSet m_inputVariableArguments;
    ArgumentIndexSet m_unsafeInputArguments;

};

class QueryDecompositionNode : private Unmovable {

public:

    QueryDecompositionNode(QueryDecomposition& decomposition, size_t index) noexcept;

    QueryDecomposition& getDecomposition() const noexcept { return m_decomposition; }

    size_t getIndex() const noexcept { return m_index; }

    const ArgumentIndexSet& getVariableArguments() const noexcept { return m_variableArguments; }

    // The conjuncts assigned to the node, in the decomposition's order.
    const std::vector<QueryDecompositionFormula*>& getFormulas() const noexcept { return m_formulas; }

    const std::vector<QueryDecompositionNode*>& getNeighbours() const noexcept { return m_neighbours; }

    void addVariableArgument(uint32_t argumentIndex) { m_variableArguments.add(argumentIndex); }

    void addFormula(QueryDecompositionFormula& formula) { m_formulas.push_back(&formula); }

    void addNeighbour(QueryDecompositionNode& neighbour) { m_neighbours.push_back(&neighbour); }

private:

    QueryDecomposition& m_decomposition;
    const size_t m_index;
    ArgumentIndexSet m_variableArguments;
    std::vector<QueryDecompositionFormula*> m_formulas;      // not owned
    std::vector<QueryDecompositionNode*> m_neighbours;       // not owned

};

class QueryDecomposition : private Unmovable {

public:

    // No conjuncts, no nodes.
    QueryDecomposition(const TermArray& termArray, const ArgumentIndexSet& answerArguments);

    // The same, with the conjuncts of the formula loaded.
    QueryDecomposition(const TermArray& termArray, const ArgumentIndexSet& answerArguments, const SmartPointer<const _Formula>& formula);

    ~QueryDecomposition();

    // Appends the conjuncts of the formula; nested conjunctions are
    // flattened where that changes no answer (a group whose FILTERs and
    // BINDs read only variables it surely binds; any other group is a scope
    // of its own and one non-atomic conjunct), and rules, terms and
    // expressions add nothing.
    void addFormula(const SmartPointer<const _Formula>& formula);

    // Drops from every BIND and FILTER conjunct the variables that only its
    // EXISTS patterns mention, unless another conjunct binds them or they
    // are among inputArguments. Requires: called after loading, before the
    // nodes are made.
    void excludeLocalExistenceVariables(const ArgumentIndexSet& inputArguments);

    // A node with the next index and empty sets and lists.
    QueryDecompositionNode& addNewNode();

    const TermArray& getTermArray() const noexcept { return m_termArray; }

    const ArgumentIndexSet& getAnswerArguments() const noexcept { return m_answerArguments; }

    size_t getNumberOfFormulas() const noexcept { return m_formulas.size(); }

    QueryDecompositionFormula& getFormula(size_t formulaIndex) const noexcept { return *m_formulas[formulaIndex]; }

    size_t getNumberOfNodes() const noexcept { return m_nodes.size(); }

    QueryDecompositionNode& getNode(size_t nodeIndex) const noexcept { return *m_nodes[nodeIndex]; }

    // Charges bytes that the decomposition holds, or that its construction
    // holds for a while, to the thread's compilation until the
    // decomposition goes. Throws "Memory exhausted." when they do not fit.
    void chargeMemory(uint64_t bytes) { m_charge.add(bytes); }

    // Charges a node once its variables, conjuncts and neighbours are set.
    void chargeNode(const QueryDecompositionNode& node);

private:

    friend class FormulaLoader;

    TransientCompilationCharge m_charge;        // first, so that it goes after the conjuncts and nodes
    const TermArray& m_termArray;
    const ArgumentIndexSet m_answerArguments;
    std::vector<std::unique_ptr<QueryDecompositionFormula>> m_formulas;
    std::vector<std::unique_ptr<QueryDecompositionNode>> m_nodes;

};

// Fills the decomposition's conjuncts into the decomposition, kind by kind.
class FormulaLoader : public LogicObjectVisitor {

public:

    explicit FormulaLoader(QueryDecomposition& decomposition) noexcept;

    using LogicObjectVisitor::visit;

    void visit(const SmartPointer<const _Atom>& object) override;

    void visit(const SmartPointer<const _Bind>& object) override;

    void visit(const SmartPointer<const _Filter>& object) override;

    void visit(const SmartPointer<const _Conjunction>& object) override;

    void visit(const SmartPointer<const _Disjunction>& object) override;

    void visit(const SmartPointer<const _Optional>& object) override;

    void visit(const SmartPointer<const _Minus>& object) override;

    void visit(const SmartPointer<const _Values>& object) override;

    void visit(const SmartPointer<const _Query>& object) override;

private:

    // Charges the conjunct and appends it.
    void add(std::unique_ptr<QueryDecompositionFormula> formula);

    QueryDecomposition* m_decomposition;
    std::vector<std::unique_ptr<QueryDecompositionFormula>>* m_formulas;
    size_t m_depth;     // of nested conjunctions being flattened

};

// One node holding every conjunct and every conjunct's variables.
// Requires: the decomposition has no nodes yet.
void initializeWithoutDecomposition(QueryDecomposition& decomposition);

// The nodes of the join tree of the conjunction's primal graph, each
// conjunct assigned to every node that holds all its variables (conjuncts
// without variables to every node). With rootHasAnswers the answer
// positions form a clique too. Requires: the decomposition has no nodes.
void initializeUsingPrimalGraph(QueryDecomposition& decomposition, bool rootHasAnswers);

#endif // ZARVO_QUERYING_QUERYDECOMPOSITION_H
