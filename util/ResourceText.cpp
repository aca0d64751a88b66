/*
 * Turns a resource into its printed text. The resource type picks the form, and for literals the
 * datatype then decides between bare, quoted, language-tagged and typed output. The stream
 * operator goes through the same method with the default prefixes, so both print alike apart from
 * the prefixes used.
 */
#include "util/ResourceText.h"

#include "util/Prefixes.h"
#include "util/Vocabulary.h"

static void appendQuoted(std::string& text, const std::string& lexicalForm, size_t length) {
    text.push_back('"');
    text.append(lexicalForm, 0, length);
    text.push_back('"');
}

std::string ResourceText::toString(const Prefixes& prefixes) const {
    std::string text;
    switch (m_resourceType) {
    case IRI_REFERENCE:
        prefixes.encodeIRI(m_lexicalForm, text);
        break;
    case BLANK_NODE:
        text = "_:";
        text.append(m_lexicalForm);
        break;
    case LITERAL:
        if (m_datatypeIRI == XSD_INTEGER)
            text = m_lexicalForm;
        else if (m_datatypeIRI == XSD_STRING)
            appendQuoted(text, m_lexicalForm, m_lexicalForm.size());
        else {
            // The last '@' is the separator, since the text itself may hold others: "a@b@en" gives
            // atSign 3 and prints as "a@b"@en. Other datatypes skip the search, so an '@' in them
            // stays inside the quotes.
            const size_t atSign = (m_datatypeIRI == RDF_PLAIN_LITERAL ? m_lexicalForm.rfind('@') : std::string::npos);
            if (atSign != std::string::npos) {
                appendQuoted(text, m_lexicalForm, atSign);
                text.append(m_lexicalForm, atSign, std::string::npos);
            }
            else {
                // Also a plain literal without a language tag: printed as typed.
                appendQuoted(text, m_lexicalForm, m_lexicalForm.size());
                text.append("^^");
                text.append(prefixes.encodeIRI(m_datatypeIRI));
            }
        }
        break;
    default:
        text = "UNDEF";
        break;
    }
    return text;
}

std::ostream& operator<<(std::ostream& output, const ResourceText& resourceText) {
    return output << resourceText.toString(Prefixes::s_defaultPrefixes);
}
