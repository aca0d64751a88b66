#ifndef ZARVO_UTIL_RESOURCETEXT_H
#define ZARVO_UTIL_RESOURCETEXT_H

// A resource given as text: its type, lexical form and datatype IRI, as the
// parsers produce it and the dictionary resolves it. A plain value with no
// shared state; its printing may run on any thread.

#include <ostream>
#include <string>
#include <utility>

#include "util/ResourceType.h"

class Prefixes;

class ResourceText {

public:

    ResourceText() : m_resourceType(UNDEFINED_RESOURCE) {
    }

    ResourceText(ResourceType resourceType, std::string lexicalForm, std::string datatypeIRI = std::string()) :
        m_resourceType(resourceType),
        m_lexicalForm(std::move(lexicalForm)),
        m_datatypeIRI(std::move(datatypeIRI))
    {
    }

    // The printed form: "UNDEF"; an IRI abbreviated with the prefixes or in
    // angle brackets; "_:" and the label; a literal as a bare xsd:integer, a
    // quoted xsd:string, a quoted text with '@' and its language tag, or a
    // quoted lexical form with "^^" and its datatype. Nothing inside a
    // lexical form is escaped.
    std::string toString(const Prefixes& prefixes) const;

    ResourceType m_resourceType;

    // The IRI without angle brackets, the blank-node label without "_:", or
    // the literal's lexical form (for rdf:PlainLiteral, the text, '@' and the
    // language tag).
    std::string m_lexicalForm;

    // The literal's full datatype IRI; empty for the other resource types.
    std::string m_datatypeIRI;

};

// Writes the resource with the standard prefixes; for diagnostics.
std::ostream& operator<<(std::ostream& output, const ResourceText& resourceText);

#endif // ZARVO_UTIL_RESOURCETEXT_H
