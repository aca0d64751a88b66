#ifndef ZARVO_FORMATS_ABSTRACTPARSER_H
#define ZARVO_FORMATS_ABSTRACTPARSER_H

// AbstractParser<Derived>: the base of every text parser (Turtle family,
// SPARQL, Datalog, occurrence files). Derived is the parser class itself, so
// the base calls the derived parser's hooks without virtual calls. The base
// owns the tokenizer, whose current token is the parser's one token of
// look-ahead: every reading operation starts at the current token and, when
// it succeeds, leaves the first token after what it read as current.
//
// Hooks the derived parser supplies:
//   [[noreturn]] void doReportError(const std::string& message);
//       reports the error at the current token's start and unwinds (by
//       throwing StartErrorRecovery, or an exception of its own);
//   void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);
//       notified of every prefix declaration, before the table is changed.
// It may hide assignBlankNodeLabel to name written blank-node labels.
//
// The Prefixes table is owned by the caller and written by prefix
// declarations, so threads that parse at once must each have their own. A
// parser serves one thread.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/turtle/TurtleTokenizer.h"
#include "util/Prefixes.h"
#include "util/ResourceText.h"
#include "util/Unmovable.h"
#include "util/Vocabulary.h"

template<class Derived>
class AbstractParser : private Unmovable {

public:

    // The signal with which data and rule parsers unwind to their statement
    // loop after reporting an error; never seen outside the parser.
    class StartErrorRecovery {
    };

protected:

    explicit AbstractParser(Prefixes& prefixes) :
        m_prefixes(prefixes),
        m_tokenizer()
    {
    }

    ~AbstractParser() = default;

    [[noreturn]] void reportError(const std::string& message) {
        static_cast<Derived*>(this)->doReportError(message);
    }

    // Reads the next token and reports an invalid one.
    void advance() {
        m_tokenizer.nextToken();
        if (m_tokenizer.getTokenType() == TOKEN_ERROR)
            reportError("Invalid token.");
    }

    // Resynchronises after an error: skips to after the next one-character
    // punctuation equal to first or second; an invalid token met on the way
    // ends the skipping right after it unless the next token is invalid too.
    void recoverFromErrorBySkippingAfterNext(char first, char second);

    // Reads a prefix name and its IRI (the keyword has been consumed; the
    // caller reads any terminator).
    void parsePrefixMapping();

    // Returns true iff the current token is an IRI or a prefixed name, which
    // is then read into iri (a prefixed name expanded); consumes nothing and
    // returns false for any other token.
    bool parseIRI(std::string& iri);

    // Reads one resource or reports an error.
    void parseResource(ResourceText& resource);

    // Names a blank node written in the input: the label without "_:".
    void assignBlankNodeLabel(std::string& target, const char* label, size_t labelLength) {
        target.assign(label, labelLength);
    }

    static void setLiteral(ResourceText& resource, const char* datatypeIRI) {
        resource.m_resourceType = LITERAL;
        resource.m_datatypeIRI.assign(datatypeIRI);
    }

    // Returns the datatype of an unsigned or signed number's text.
    static const char* getNumberDatatype(std::string_view text) noexcept {
        return text.find_first_of(".eE") == std::string_view::npos ? XSD_INTEGER : XSD_DOUBLE;
    }

    Prefixes& m_prefixes;            // not owned
    TurtleTokenizer m_tokenizer;

};

template<class Derived>
void AbstractParser<Derived>::recoverFromErrorBySkippingAfterNext(char first, char second) {
    for (;;) {
        m_tokenizer.recover();
        for (;;) {
            const TokenType tokenType = m_tokenizer.getTokenType();
            if (tokenType == TOKEN_ERROR || tokenType == TOKEN_EOF || m_tokenizer.isPunctuation(first) || m_tokenizer.isPunctuation(second))
                break;
            m_tokenizer.nextToken();
        }
        m_tokenizer.nextToken();
        if (m_tokenizer.getTokenType() != TOKEN_ERROR)
            return;
    }
}

template<class Derived>
void AbstractParser<Derived>::parsePrefixMapping() {
    if (m_tokenizer.getTokenType() != TOKEN_PREFIX_NAME)
        reportError("Prefix name expected.");
    std::string prefixName;
    m_tokenizer.getTokenText(prefixName);
    advance();
    if (m_tokenizer.getTokenType() != TOKEN_IRI)
        reportError("Prefix IRI of the form <IRI> expected.");
    std::string prefixIRI;
    m_tokenizer.getTokenText(prefixIRI);
    advance();
    static_cast<Derived*>(this)->doPrefixMapping(prefixName, prefixIRI);
    if (!m_prefixes.declarePrefix(prefixName, prefixIRI))
        reportError("Could not declare prefix '" + prefixName + "' as IRI <" + prefixIRI + "'.");
}

template<class Derived>
bool AbstractParser<Derived>::parseIRI(std::string& iri) {
    switch (m_tokenizer.getTokenType()) {
    case TOKEN_IRI:
        m_tokenizer.getTokenText(iri);
        advance();
        return true;
    case TOKEN_PREFIXED_NAME: {
        m_tokenizer.getTokenText(iri);
        advance();
        switch (m_prefixes.decodeAbbreviatedIRI(iri)) {
        case Prefixes::DECODE_NO_COLON:
            reportError("Token '" + iri + "' does not contain a prefix name.");
        case Prefixes::DECODE_PREFIX_NOT_BOUND:
            reportError("The prefix name in the local IRI '" + iri + "' has not been bound.");
        default:
            return true;
        }
    }
    default:
        return false;
    }
}

template<class Derived>
void AbstractParser<Derived>::parseResource(ResourceText& resource) {
    if (parseIRI(resource.m_lexicalForm)) {
        resource.m_resourceType = IRI_REFERENCE;
        resource.m_datatypeIRI.clear();
        return;
    }
    const std::string_view text = m_tokenizer.getTokenText();
    switch (m_tokenizer.getTokenType()) {
    case TOKEN_BARE_WORD:
        if (text == "a") {
            resource.m_resourceType = IRI_REFERENCE;
            resource.m_lexicalForm.assign(RDF_TYPE);
            resource.m_datatypeIRI.clear();
        }
        else if (m_tokenizer.isBareWordIgnoreCase("true") || m_tokenizer.isBareWordIgnoreCase("false")) {
            m_tokenizer.getTokenText(resource.m_lexicalForm);
            setLiteral(resource, XSD_BOOLEAN);
        }
        else
            reportError("Resource expected.");
        advance();
        return;
    case TOKEN_NUMBER:
        m_tokenizer.getTokenText(resource.m_lexicalForm);
        setLiteral(resource, getNumberDatatype(text));
        advance();
        return;
    case TOKEN_PUNCTUATION:
        if (text == "-" || text == "+") {
            const char sign = text[0];
            advance();
            if (m_tokenizer.getTokenType() != TOKEN_NUMBER)
                reportError("Number expected after - or +.");
            const std::string_view number = m_tokenizer.getTokenText();
            resource.m_lexicalForm.assign(1, sign);
            resource.m_lexicalForm.append(number);
            setLiteral(resource, getNumberDatatype(number));
            advance();
            return;
        }
        reportError("Resource expected.");
    case TOKEN_QUOTED_STRING:
        m_tokenizer.getTokenText(resource.m_lexicalForm);
        resource.m_resourceType = LITERAL;
        advance();
        if (m_tokenizer.getTokenType() == TOKEN_AT_WORD) {
            resource.m_lexicalForm.append(m_tokenizer.getTokenText());
            resource.m_datatypeIRI.assign(RDF_PLAIN_LITERAL);
            advance();
        }
        else if (m_tokenizer.isToken(TOKEN_PUNCTUATION, "^^")) {
            advance();
            if (!parseIRI(resource.m_datatypeIRI))
                reportError("Datatype IRI of a literal is missing.");
        }
        else
            resource.m_datatypeIRI.assign(XSD_STRING);
        return;
    case TOKEN_BLANK_NODE:
        resource.m_resourceType = BLANK_NODE;
        static_cast<Derived*>(this)->assignBlankNodeLabel(resource.m_lexicalForm, m_tokenizer.getTokenBuffer() + 2, m_tokenizer.getTokenLength() - 2);
        resource.m_datatypeIRI.clear();
        advance();
        return;
    default:
        reportError("Resource expected.");
    }
}

#endif // ZARVO_FORMATS_ABSTRACTPARSER_H
