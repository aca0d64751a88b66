/*
 * Rewrites each rule into a set of rules with smaller bodies by splitting its body along a
 * decomposition of its variables. One node that covers the head's variables becomes the root and
 * keeps the original head. The other nodes are folded towards it recursively, each either as an
 * auxiliary rule whose head atom stands in for it in its parent's body, or by copying its atoms
 * into that body. Results are appended to the caller's vector, auxiliary rules ahead of the rule
 * that uses them.
 */
#include "querying/DatalogProgramDecomposer.h"

#include <mutex>

#include "dictionary/Dictionary.h"
#include "querying/QueryDecomposition.h"
#include "querying/QueryIteratorSupport.h"
#include "querying/TermArray.h"
#include "storage/DataStore.h"
#include "util/RDFStoreException.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

namespace {

// Serialises the choice of auxiliary names over stores, so that two
// decomposers never pick the same free name of one store.
std::mutex s_auxiliaryPredicateMutex;

// The unchecked downcast relies on decomposeRule adding nothing but atomic body formulas to the
// decomposition.
void appendFormulasOfNode(const QueryDecompositionNode& node, std::vector<SmartPointer<const _AtomicFormula>>& body) {
    for (const QueryDecompositionFormula* formula : node.getFormulas())
        body.push_back(static_pointer_cast<const _AtomicFormula>(formula->getFormula()));
}

}

// With no store, names come from the counter alone, so they are distinct only within one instance.
DatalogProgramDecomposer::DatalogProgramDecomposer() noexcept : m_dataStore(nullptr), m_nextAuxiliaryPredicateIndex(0) {
}

DatalogProgramDecomposer::DatalogProgramDecomposer(DataStore& dataStore) noexcept : m_dataStore(&dataStore), m_nextAuxiliaryPredicateIndex(0) {
}

std::string DatalogProgramDecomposer::newAuxiliaryPredicateIRI() {
    if (m_dataStore == nullptr)
        return ZARVO_NS + std::string("replace") + std::to_string(m_nextAuxiliaryPredicateIndex++);
    Dictionary& dictionary = m_dataStore->getDictionary();
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    const std::lock_guard<std::mutex> lock(s_auxiliaryPredicateMutex);
    for (;;) {
        // The counter moves on even when a name is taken: if replace0 and replace1 exist, replace2
        // is returned and the next search starts at 3.
        const std::string iri = ZARVO_NS + std::string("replace") + std::to_string(m_nextAuxiliaryPredicateIndex++);
        if (dictionary.tryResolveResource(threadContext, IRI_REFERENCE, iri, std::string()) == INVALID_RESOURCE_ID) {
            // Interned now, so that later decomposers of the store skip it.
            dictionary.resolveResource(threadContext, nullptr, IRI_REFERENCE, iri, std::string());
            return iri;
        }
    }
}

// Returns the first match in node order; the pointer refers into the decomposition, so it must not
// outlive it.
const QueryDecompositionNode* DatalogProgramDecomposer::getRootNode(const QueryDecomposition& decomposition, const ArgumentIndexSet& headArguments) {
    for (size_t nodeIndex = 0; nodeIndex < decomposition.getNumberOfNodes(); ++nodeIndex) {
        const QueryDecompositionNode& node = decomposition.getNode(nodeIndex);
        if (containsAllArguments(node.getVariableArguments(), headArguments))
            return &node;
    }
    return nullptr;
}

void DatalogProgramDecomposer::decomposeRule(const SmartPointer<const _Rule>& rule, std::vector<SmartPointer<const _Rule>>& rules) {
    // Argument index sets hold positions in this array, so the same array must later turn shared
    // positions back into terms.
    const TermArray termArray{ SmartPointer<const _Formula>(rule) };
    ArgumentIndexSet headArguments;
    for (const SmartPointer<const _Term>& argument : rule->getHead()->getArguments())
        if (argument->getType() == EXPRESSION_VARIABLE)
            headArguments.add(termArray.getPosition(argument));
    QueryDecomposition decomposition(termArray, headArguments);
    for (const SmartPointer<const _AtomicFormula>& bodyFormula : rule->getBody())
        decomposition.addFormula(bodyFormula);
    initializeUsingPrimalGraph(decomposition, true);
    const QueryDecompositionNode* const rootNode = getRootNode(decomposition, headArguments);
    // Thrown before this rule adds any output, though decomposeProgram may already have appended
    // results for earlier rules.
    if (rootNode == nullptr)
        THROW_RDF_STORE_EXCEPTION("A decomposition root for the rule cannot can be identified.");
    const SmartPointer<_LogicFactory>& logicFactory = rule->getFactory();
    std::vector<SmartPointer<const _AtomicFormula>> rootBody;
    appendFormulasOfNode(*rootNode, rootBody);
    for (const QueryDecompositionNode* neighbour : rootNode->getNeighbours())
        getBodyForNode(logicFactory, termArray, *neighbour, *rootNode, rootBody, rules);
    rules.push_back(logicFactory->getRule(rule->getHead(), rootBody));
}

void DatalogProgramDecomposer::decomposeProgram(const std::vector<SmartPointer<const _Rule>>& program, std::vector<SmartPointer<const _Rule>>& rules) {
    for (const SmartPointer<const _Rule>& rule : program)
        decomposeRule(rule, rules);
}

// Works bottom-up: the node's own atoms and whatever its children contribute are gathered in body
// before the link to the parent is chosen.
void DatalogProgramDecomposer::getBodyForNode(const SmartPointer<_LogicFactory>& logicFactory, const TermArray& termArray, const QueryDecompositionNode& node, const QueryDecompositionNode& parentNode,
    std::vector<SmartPointer<const _AtomicFormula>>& parentBody, std::vector<SmartPointer<const _Rule>>& rules)
{
    std::vector<SmartPointer<const _AtomicFormula>> body;
    appendFormulasOfNode(node, body);
    for (const QueryDecompositionNode* neighbour : node.getNeighbours())
        if (neighbour != &parentNode)
            getBodyForNode(logicFactory, termArray, *neighbour, node, body, rules);
    // These variables are all that the parent needs from this subtree: for a node over {X, Y, Z}
    // and a parent over {Y, Z, W}, they are Y and Z.
    const ArgumentIndexSet sharedArguments = intersectArguments(node.getVariableArguments(), parentNode.getVariableArguments());
    // A triple with the auxiliary name as predicate has room for just two variables. With three or
    // more, the body is inlined and no rule is made; rules already emitted for descendants stay
    // valid, as their atoms move along with it.
    if (sharedArguments.size() > 2) {
        parentBody.insert(parentBody.end(), body.begin(), body.end());
        return;
    }
    const SmartPointer<const _Term> auxiliaryPredicate = logicFactory->getIRIReference(newAuxiliaryPredicateIRI());
    SmartPointer<const _Atom> auxiliaryAtom;
    // With nothing shared, a constant triple merely records that the subtree has some match.
    if (sharedArguments.empty())
        auxiliaryAtom = logicFactory->getRDFAtom(auxiliaryPredicate, logicFactory->getIRIReference(RDF_TYPE), auxiliaryPredicate);
    else if (sharedArguments.size() == 1)
        auxiliaryAtom = logicFactory->getRDFAtom(termArray.getTerm(*sharedArguments.begin()), logicFactory->getIRIReference(RDF_TYPE), auxiliaryPredicate);
    else
        auxiliaryAtom = logicFactory->getRDFAtom(termArray.getTerm(*sharedArguments.begin()), auxiliaryPredicate, termArray.getTerm(*(sharedArguments.begin() + 1)));
    // The same atom is rule head here and body atom in the parent, so the variable order agrees on
    // both sides.
    rules.push_back(logicFactory->getRule(auxiliaryAtom, body));
    parentBody.push_back(auxiliaryAtom);
}
