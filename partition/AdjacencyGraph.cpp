/*
 * Turns each parsed triple into a node or an edge of the graph, with the dictionary mapping
 * resource texts to the IDs that index the nodes.
 */
#include "partition/AdjacencyGraph.h"

#include "dictionary/Dictionary.h"
#include "util/ThreadContext.h"
#include "util/Vocabulary.h"

void AdjacencyGraphBuilder::consumeTriple(uint64_t, uint64_t, const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
    ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
    if (object.m_resourceType == LITERAL || (predicate.m_resourceType == IRI_REFERENCE && predicate.m_lexicalForm == RDF_TYPE)) {
        m_graph.addNode(m_dictionary.resolveResource(threadContext, nullptr, subject.m_resourceType, subject.m_lexicalForm, subject.m_datatypeIRI));
        return;
    }
    // Separate statements fix the interning order; as arguments of one call, the two lookups could
    // run in either order.
    const ResourceID objectID = m_dictionary.resolveResource(threadContext, nullptr, object.m_resourceType, object.m_lexicalForm, object.m_datatypeIRI);
    const ResourceID subjectID = m_dictionary.resolveResource(threadContext, nullptr, subject.m_resourceType, subject.m_lexicalForm, subject.m_datatypeIRI);
    m_graph.addEdge(objectID, subjectID);
}
