#ifndef ZARVO_FORMATS_TURTLE_RESOURCEWRITING_H
#define ZARVO_FORMATS_TURTLE_RESOURCEWRITING_H

// The one walk over a resource that the N-Triples and Turtle exporters
// share: a blank node as "_:" and its label, a plain literal as its text
// followed by '@' and the tag (everything after the last '@'), a typed
// literal as its lexical form, "^^" and the datatype IRI, and "UNDEF" for an
// undefined resource. The exporters differ only in how an IRI and a string
// look and in the literals Turtle writes bare, so those come as callables,
// inlined at each use:
//     writeIRI(output, iri), writeString(output, text), and
//     writeBareLiteral(output, resource), which returns true iff it wrote
//     the typed literal itself.
//
// Stateless; the stream is the caller's.

#include <ostream>
#include <string>

#include "util/ResourceText.h"
#include "util/Vocabulary.h"

template<class WriteIRI, class WriteString, class WriteBareLiteral>
void writeResourceText(std::ostream& output, const ResourceText& resource, const WriteIRI& writeIRI, const WriteString& writeString, const WriteBareLiteral& writeBareLiteral) {
    switch (resource.m_resourceType) {
    case IRI_REFERENCE:
        writeIRI(output, resource.m_lexicalForm);
        break;
    case BLANK_NODE:
        output << "_:" << resource.m_lexicalForm;
        break;
    case LITERAL:
        if (resource.m_datatypeIRI == XSD_STRING)
            writeString(output, resource.m_lexicalForm);
        else if (resource.m_datatypeIRI == RDF_PLAIN_LITERAL) {
            const size_t atSign = resource.m_lexicalForm.rfind('@');
            if (atSign == std::string::npos)
                writeString(output, resource.m_lexicalForm);
            else {
                writeString(output, resource.m_lexicalForm.substr(0, atSign));
                output.write(resource.m_lexicalForm.data() + atSign, static_cast<std::streamsize>(resource.m_lexicalForm.size() - atSign));
            }
        }
        else if (!writeBareLiteral(output, resource)) {
            writeString(output, resource.m_lexicalForm);
            output << "^^";
            writeIRI(output, resource.m_datatypeIRI);
        }
        break;
    default:
        output << "UNDEF";
        break;
    }
}

#endif // ZARVO_FORMATS_TURTLE_RESOURCEWRITING_H
