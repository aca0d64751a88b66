#include "querying/QueryDecomposition.h"

#include <algorithm>

#include <dlib/graph.h>
#include <dlib/graph_utils.h>
#include <dlib/set.h>

#include "querying/ExpressionIteratorFactory.h"
#include "querying/QueryIteratorSupport.h"
#include "storage/DataStore.h"
#include "storage/TupleTable.h"

// ------------------------------------------------------------------------
// Free variables

namespace {

void addVariablePosition(const SmartPointer<const _Term>& term, const TermArray& termArray, ArgumentIndexSet& result) {
    if (term->getType() == EXPRESSION_VARIABLE)
        result.add(termArray.getPosition(term));
}

// The variables an expression reads outside its EXISTS patterns.
void getDirectExpressionVariables(const SmartPointer<const _BuiltinExpression>& builtinExpression, const TermArray& termArray, ArgumentIndexSet& result) {
    switch (builtinExpression->getType()) {
    case EXPRESSION_VARIABLE:
        result.add(termArray.getPosition(static_pointer_cast<const _Term>(builtinExpression)));
        break;
    case EXPRESSION_BUILTIN_FUNCTION_CALL:
        for (const SmartPointer<const _BuiltinExpression>& argument : static_cast<const _BuiltinFunctionCall&>(*builtinExpression).getArguments())
            getDirectExpressionVariables(argument, termArray, result);
        break;
    default:
        break;
    }
}

void addFreeVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    switch (formula->getType()) {
    case FORMULA_ATOM:
        for (const SmartPointer<const _Term>& argument : static_cast<const _Atom&>(*formula).getArguments())
            addVariablePosition(argument, termArray, result);
        break;
    case FORMULA_BIND: {
            const _Bind& bind = static_cast<const _Bind&>(*formula);
            result.add(termArray.getPosition(bind.getBoundVariable()));
            getDirectExpressionVariables(bind.getBuiltinExpression(), termArray, result);
        }
        break;
    case FORMULA_FILTER:
        getDirectExpressionVariables(static_cast<const _Filter&>(*formula).getBuiltinExpression(), termArray, result);
        break;
    case FORMULA_CONJUNCTION:
        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
            addFreeVariableArguments(conjunct, termArray, result);
        break;
    case FORMULA_DISJUNCTION:
        for (const SmartPointer<const _Formula>& disjunct : static_cast<const _Disjunction&>(*formula).getDisjuncts())
            addFreeVariableArguments(disjunct, termArray, result);
        break;
    case FORMULA_OPTIONAL: {
            const _Optional& optional = static_cast<const _Optional&>(*formula);
            addFreeVariableArguments(optional.getMain(), termArray, result);
            for (const SmartPointer<const _Formula>& part : optional.getOptionals())
                addFreeVariableArguments(part, termArray, result);
        }
        break;
    case FORMULA_MINUS:
        addFreeVariableArguments(static_cast<const _Minus&>(*formula).getMain(), termArray, result);
        break;
    case FORMULA_VALUES:
        for (const SmartPointer<const _Variable>& variable : static_cast<const _Values&>(*formula).getVariables())
            result.add(termArray.getPosition(variable));
        break;
    case FORMULA_QUERY:
        for (const SmartPointer<const _Term>& answerTerm : static_cast<const _Query&>(*formula).getAnswerTerms())
            addVariablePosition(answerTerm, termArray, result);
        break;
    default:
        break;
    }
}

}

void getFreeVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    result = ArgumentIndexSet();
    addFreeVariableArguments(formula, termArray, result);
}

void getReferencedVariableArguments(const SmartPointer<const _Formula>& formula, const TermArray& termArray, ArgumentIndexSet& result) {
    result = ArgumentIndexSet();
    for (const SmartPointer<const _Variable>& variable : formula->getFreeVariables())
        result.add(termArray.getPosition(variable));
}

// ------------------------------------------------------------------------
// Conjuncts

QueryDecompositionFormula::QueryDecompositionFormula(QueryDecomposition& decomposition, const SmartPointer<const _Formula>& formula) : m_decomposition(decomposition), m_formula(formula) {
}

QueryDecompositionFormula::~QueryDecompositionFormula() = default;

bool QueryDecompositionFormula::isAtomic() const noexcept {
    return false;
}

const ArgumentIndexSet& QueryDecompositionFormula::getInputVariableArguments() const noexcept {
    return m_variableArguments;
}

QueryDecompositionAtomicFormula::QueryDecompositionAtomicFormula(QueryDecomposition& decomposition, const SmartPointer<const _AtomicFormula>& atomicFormula) : QueryDecompositionFormula(decomposition, atomicFormula) {
    const TermArray& termArray = decomposition.getTermArray();
    for (const SmartPointer<const _Term>& argument : atomicFormula->getArguments()) {
        const uint32_t argumentIndex = termArray.getPosition(argument);
        m_argumentIndexes.push_back(argumentIndex);
        if (argument->getType() == EXPRESSION_VARIABLE)
            m_variableArguments.add(argumentIndex);
        else
            m_constantArguments.add(argumentIndex);
    }
}

bool QueryDecompositionAtomicFormula::isAtomic() const noexcept {
    return true;
}

QueryDecompositionTupleTableAtom::QueryDecompositionTupleTableAtom(QueryDecomposition& decomposition, const SmartPointer<const _Atom>& atom) :
    QueryDecompositionAtomicFormula(decomposition, atom),
    m_predicateName(atom->getPredicate()->getName())
{
}

size_t QueryDecompositionTupleTableAtom::getCountEstimate(const DataStore& dataStore, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>& argumentsBuffer) const {
    return static_cast<size_t>(dataStore.getTupleTable(m_predicateName).getCountEstimate(argumentsBuffer, m_argumentIndexes, m_constantArguments));
}

std::unique_ptr<TupleIterator> QueryDecompositionTupleTableAtom::createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    TupleStatus tupleStatusMask, TupleStatus tupleStatusValue, TupleIndexLimit tupleIndexLimit, const TupleIndex* limitTupleIndex, TupleIteratorMonitor* tupleIteratorMonitor) const
{
    return dataStore.getTupleTable(m_predicateName).createTupleIterator(argumentsBuffer, m_argumentIndexes, allInputArguments, surelyBoundInputArguments, tupleStatusMask, tupleStatusValue, tupleIndexLimit, limitTupleIndex, tupleIteratorMonitor);
}

QueryDecompositionBuiltinAtom::QueryDecompositionBuiltinAtom(QueryDecomposition& decomposition, const SmartPointer<const _AtomicFormula>& atomicFormula, const SmartPointer<const _BuiltinExpression>& builtinExpression, const _Variable* boundVariable) :
    QueryDecompositionAtomicFormula(decomposition, atomicFormula),
    m_requiredArgumentIndexes(m_argumentIndexes)
{
    getDirectExpressionVariables(builtinExpression, decomposition.getTermArray(), m_directVariableArguments);
    if (boundVariable != nullptr)
        m_directVariableArguments.add(decomposition.getTermArray().getPosition(SmartPointer<const _Term>(boundVariable)));
}

void QueryDecompositionBuiltinAtom::excludeLocalVariables(const ArgumentIndexSet& localVariableArguments) {
    m_variableArguments = subtractArguments(m_variableArguments, localVariableArguments);
    m_requiredArgumentIndexes.erase(std::remove_if(m_requiredArgumentIndexes.begin(), m_requiredArgumentIndexes.end(), [&](uint32_t argumentIndex) { return localVariableArguments.contains(argumentIndex); }), m_requiredArgumentIndexes.end());
}

QueryDecompositionBindAtom::QueryDecompositionBindAtom(QueryDecomposition& decomposition, const SmartPointer<const _Bind>& bind) :
    QueryDecompositionBuiltinAtom(decomposition, bind, bind->getBuiltinExpression(), bind->getBoundVariable().get())
{
}

size_t QueryDecompositionBindAtom::getCountEstimate(const DataStore&, const ArgumentIndexSet& allBound, const ArgumentIndexSet&, const std::vector<ResourceID>&) const {
    // The first argument is the bound variable, which is never local.
    for (size_t index = 1; index < m_requiredArgumentIndexes.size(); ++index)
        if (!allBound.contains(m_requiredArgumentIndexes[index]))
            return CANNOT_RUN_ESTIMATE;
    return 1;
}

std::unique_ptr<TupleIterator> QueryDecompositionBindAtom::createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    TupleStatus, TupleStatus, TupleIndexLimit, const TupleIndex*, TupleIteratorMonitor* tupleIteratorMonitor) const
{
    const SmartPointer<const _Bind> bind = static_pointer_cast<const _Bind>(m_formula);
    return ExpressionIteratorFactory::getFactory().createBindIterator(tupleIteratorMonitor, dataStore, m_decomposition.getTermArray(), allInputArguments, surelyBoundInputArguments, argumentsBuffer, m_argumentIndexes, bind);
}

QueryDecompositionFilterAtom::QueryDecompositionFilterAtom(QueryDecomposition& decomposition, const SmartPointer<const _Filter>& filter) :
    QueryDecompositionBuiltinAtom(decomposition, filter, filter->getBuiltinExpression(), nullptr)
{
}

size_t QueryDecompositionFilterAtom::getCountEstimate(const DataStore&, const ArgumentIndexSet& allBound, const ArgumentIndexSet&, const std::vector<ResourceID>&) const {
    for (uint32_t argumentIndex : m_requiredArgumentIndexes)
        if (!allBound.contains(argumentIndex))
            return CANNOT_RUN_ESTIMATE;
    return 1;
}

std::unique_ptr<TupleIterator> QueryDecompositionFilterAtom::createTupleIterator(DataStore& dataStore, std::vector<ResourceID>& argumentsBuffer, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments,
    TupleStatus, TupleStatus, TupleIndexLimit, const TupleIndex*, TupleIteratorMonitor* tupleIteratorMonitor) const
{
    const SmartPointer<const _Filter> filter = static_pointer_cast<const _Filter>(m_formula);
    return ExpressionIteratorFactory::getFactory().createFilterIterator(tupleIteratorMonitor, dataStore, m_decomposition.getTermArray(), allInputArguments, surelyBoundInputArguments, argumentsBuffer, m_argumentIndexes, filter);
}

QueryDecompositionNonAtomicFormula::QueryDecompositionNonAtomicFormula(QueryDecomposition& decomposition, const SmartPointer<const _Formula>& formula) : QueryDecompositionFormula(decomposition, formula) {
    getFreeVariableArguments(formula, decomposition.getTermArray(), m_variableArguments);
    getReferencedVariableArguments(formula, decomposition.getTermArray(), m_inputVariableArguments);
    addAllArguments(m_inputVariableArguments, m_variableArguments);
}

size_t QueryDecompositionNonAtomicFormula::getCountEstimate(const DataStore&, const ArgumentIndexSet&, const ArgumentIndexSet&, const std::vector<ResourceID>&) const {
    return NON_ATOMIC_ESTIMATE;
}

const ArgumentIndexSet& QueryDecompositionNonAtomicFormula::getInputVariableArguments() const noexcept {
    return m_inputVariableArguments;
}

// ------------------------------------------------------------------------
// Nodes and the decomposition

QueryDecompositionNode::QueryDecompositionNode(QueryDecomposition& decomposition, size_t index) noexcept : m_decomposition(decomposition), m_index(index) {
}

QueryDecomposition::QueryDecomposition(const TermArray& termArray, const ArgumentIndexSet& answerArguments) : m_termArray(termArray), m_answerArguments(answerArguments) {
}

QueryDecomposition::QueryDecomposition(const TermArray& termArray, const ArgumentIndexSet& answerArguments, const SmartPointer<const _Formula>& formula) : QueryDecomposition(termArray, answerArguments) {
    addFormula(formula);
}

QueryDecomposition::~QueryDecomposition() {
    m_nodes.clear();
    m_formulas.clear();
}

void QueryDecomposition::addFormula(const SmartPointer<const _Formula>& formula) {
    FormulaLoader formulaLoader(*this);
    formula->accept(formulaLoader);
}

void QueryDecomposition::excludeLocalExistenceVariables(const ArgumentIndexSet& inputArguments) {
    ArgumentIndexSet boundArguments(inputArguments);
    for (const std::unique_ptr<QueryDecompositionFormula>& formula : m_formulas) {
        const QueryDecompositionBuiltinAtom* builtinAtom = dynamic_cast<const QueryDecompositionBuiltinAtom*>(formula.get());
        addAllArguments(boundArguments, builtinAtom != nullptr ? builtinAtom->getDirectVariableArguments() : formula->getVariableArguments());
    }
    for (const std::unique_ptr<QueryDecompositionFormula>& formula : m_formulas)
        if (QueryDecompositionBuiltinAtom* builtinAtom = dynamic_cast<QueryDecompositionBuiltinAtom*>(formula.get())) {
            const ArgumentIndexSet localVariableArguments = subtractArguments(builtinAtom->getVariableArguments(), boundArguments);
            if (!localVariableArguments.empty())
                builtinAtom->excludeLocalVariables(localVariableArguments);
        }
}

QueryDecompositionNode& QueryDecomposition::addNewNode() {
    m_nodes.push_back(std::make_unique<QueryDecompositionNode>(*this, m_nodes.size()));
    return *m_nodes.back();
}

// ------------------------------------------------------------------------
// FormulaLoader

FormulaLoader::FormulaLoader(QueryDecomposition& decomposition) noexcept : m_decomposition(&decomposition), m_formulas(&decomposition.m_formulas) {
}

void FormulaLoader::visit(const SmartPointer<const _Atom>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionTupleTableAtom>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Bind>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionBindAtom>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Filter>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionFilterAtom>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Conjunction>& object) {
    for (const SmartPointer<const _Formula>& conjunct : object->getConjuncts())
        conjunct->accept(*this);
}

void FormulaLoader::visit(const SmartPointer<const _Disjunction>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Optional>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Minus>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Values>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

void FormulaLoader::visit(const SmartPointer<const _Query>& object) {
    m_formulas->push_back(std::make_unique<QueryDecompositionNonAtomicFormula>(*m_decomposition, object));
}

// ------------------------------------------------------------------------
// Building the nodes

namespace {

void assignFormulas(QueryDecomposition& decomposition, QueryDecompositionNode& node) {
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        QueryDecompositionFormula& formula = decomposition.getFormula(formulaIndex);
        if (containsAllArguments(node.getVariableArguments(), formula.getVariableArguments()))
            node.addFormula(formula);
    }
}

void addClique(std::vector<ArgumentIndexSet>& adjacency, const std::vector<uint32_t>& vertexOfPosition, const ArgumentIndexSet& arguments) {
    for (uint32_t first : arguments)
        for (uint32_t second : arguments)
            if (first != second)
                adjacency[vertexOfPosition[first]].add(vertexOfPosition[second]);
}

using PrimalGraph = dlib::graph<unsigned long>::kernel_1a_c;
using JoinTree = dlib::graph<dlib::set<unsigned long>::compare_1b_c, dlib::set<unsigned long>::compare_1b_c>::kernel_1a_c;

}

void initializeWithoutDecomposition(QueryDecomposition& decomposition) {
    QueryDecompositionNode& node = decomposition.addNewNode();
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex) {
        QueryDecompositionFormula& formula = decomposition.getFormula(formulaIndex);
        for (uint32_t argumentIndex : formula.getVariableArguments())
            node.addVariableArgument(argumentIndex);
        node.addFormula(formula);
    }
}

void initializeUsingPrimalGraph(QueryDecomposition& decomposition, bool rootHasAnswers) {
    // The vertices: the variables of this conjunction only (the term array
    // holds those of the whole query), in position order.
    ArgumentIndexSet vertexArguments;
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex)
        addAllArguments(vertexArguments, decomposition.getFormula(formulaIndex).getVariableArguments());
    if (rootHasAnswers)
        addAllArguments(vertexArguments, decomposition.getAnswerArguments());
    if (vertexArguments.empty()) {
        // A ground conjunction: one node holds it all.
        assignFormulas(decomposition, decomposition.addNewNode());
        return;
    }
    const std::vector<uint32_t> positionOfVertex(vertexArguments.begin(), vertexArguments.end());
    std::vector<uint32_t> vertexOfPosition(positionOfVertex.back() + 1, 0);
    for (uint32_t vertex = 0; vertex < positionOfVertex.size(); ++vertex)
        vertexOfPosition[positionOfVertex[vertex]] = vertex;
    std::vector<ArgumentIndexSet> adjacency(positionOfVertex.size());
    for (size_t formulaIndex = 0; formulaIndex < decomposition.getNumberOfFormulas(); ++formulaIndex)
        addClique(adjacency, vertexOfPosition, decomposition.getFormula(formulaIndex).getVariableArguments());
    if (rootHasAnswers)
        addClique(adjacency, vertexOfPosition, decomposition.getAnswerArguments());
    // The join-tree construction needs a connected graph: each connected
    // component gets a tree of its own, and the first node of every later
    // tree is linked to the first node of the first one.
    std::vector<uint32_t> componentOfVertex(positionOfVertex.size(), UINT32_MAX);
    QueryDecompositionNode* firstNode = nullptr;
    for (uint32_t startVertex = 0; startVertex < positionOfVertex.size(); ++startVertex) {
        if (componentOfVertex[startVertex] != UINT32_MAX)
            continue;
        std::vector<uint32_t> componentVertices{ startVertex };
        componentOfVertex[startVertex] = startVertex;
        for (size_t next = 0; next < componentVertices.size(); ++next)
            for (uint32_t neighbour : adjacency[componentVertices[next]])
                if (componentOfVertex[neighbour] == UINT32_MAX) {
                    componentOfVertex[neighbour] = startVertex;
                    componentVertices.push_back(neighbour);
                }
        std::sort(componentVertices.begin(), componentVertices.end());
        PrimalGraph primalGraph;
        primalGraph.set_number_of_nodes(componentVertices.size());
        for (unsigned long graphNode = 0; graphNode < componentVertices.size(); ++graphNode)
            primalGraph.node(graphNode).data = positionOfVertex[componentVertices[graphNode]];
        for (unsigned long first = 0; first < componentVertices.size(); ++first)
            for (unsigned long second = first + 1; second < componentVertices.size(); ++second)
                if (adjacency[componentVertices[first]].contains(componentVertices[second]) && !primalGraph.has_edge(first, second))
                    primalGraph.add_edge(first, second);
        JoinTree joinTree;
        dlib::create_join_tree(primalGraph, joinTree);
        const size_t firstNodeIndex = decomposition.getNumberOfNodes();
        for (unsigned long treeNode = 0; treeNode < joinTree.number_of_nodes(); ++treeNode) {
            QueryDecompositionNode& node = decomposition.addNewNode();
            auto& clique = joinTree.node(treeNode).data;
            clique.reset();
            while (clique.move_next())
                node.addVariableArgument(static_cast<uint32_t>(primalGraph.node(clique.element()).data));
            assignFormulas(decomposition, node);
        }
        for (unsigned long treeNode = 0; treeNode < joinTree.number_of_nodes(); ++treeNode) {
            QueryDecompositionNode& node = decomposition.getNode(firstNodeIndex + treeNode);
            for (unsigned long neighbourIndex = 0; neighbourIndex < joinTree.node(treeNode).number_of_neighbors(); ++neighbourIndex)
                node.addNeighbour(decomposition.getNode(firstNodeIndex + joinTree.node(treeNode).neighbor(neighbourIndex).index()));
        }
        QueryDecompositionNode& componentNode = decomposition.getNode(firstNodeIndex);
        if (firstNode == nullptr)
            firstNode = &componentNode;
        else {
            firstNode->addNeighbour(componentNode);
            componentNode.addNeighbour(*firstNode);
        }
    }
}
