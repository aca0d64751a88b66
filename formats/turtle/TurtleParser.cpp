#include "formats/turtle/TurtleParser.h"

#include "formats/BlankNodeLabels.h"
#include "formats/IRIResolution.h"
#include "formats/sources/InputSource.h"
#include "util/Vocabulary.h"

static void appendDecimal(std::string& text, uint64_t value) {
    char digits[20];
    size_t length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (length != 0)
        text.push_back(digits[--length]);
}

static void clearResource(ResourceText& resource) {
    resource.m_resourceType = UNDEFINED_RESOURCE;
    resource.m_lexicalForm.clear();
    resource.m_datatypeIRI.clear();
}

// ---- Construction ----

TurtleParser::TurtleParser(Prefixes& prefixes) :
    AbstractParser<TurtleParser>(prefixes),
    m_nextBlankNodeNumber(1),
    m_rdfFirst(IRI_REFERENCE, RDF_FIRST),
    m_rdfRest(IRI_REFERENCE, RDF_REST),
    m_rdfNil(IRI_REFERENCE, RDF_NIL),
    m_consumer(nullptr),
    m_usesTurtleSyntax(nullptr),
    m_usesGraphs(nullptr),
    m_usesQuads(nullptr),
    m_nestingDepth(0)
{
}

TurtleParser::~TurtleParser() {
}

// Leaves a level of nesting on every way out, errors included.
class TurtleParser::NestingGuard {

public:

    explicit NestingGuard(TurtleParser& parser) noexcept : m_parser(parser) {
    }

    ~NestingGuard() {
        --m_parser.m_nestingDepth;
    }

    NestingGuard(const NestingGuard&) = delete;

    NestingGuard& operator=(const NestingGuard&) = delete;

private:

    TurtleParser& m_parser;

};

// ---- Hooks ----

void TurtleParser::doReportError(const std::string& message) {
    m_consumer->reportError(m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn(), message.c_str());
    throw StartErrorRecovery();
}

void TurtleParser::doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI) {
    m_consumer->consumePrefixMapping(prefixName, prefixIRI);
}

void TurtleParser::assignBlankNodeLabel(std::string& target, const char* label, size_t labelLength) {
    // A piece of a document that was cut up names the document's nodes.
    if (isSharedBlankNodeLabel(label, labelLength)) {
        target.assign(label, labelLength);
        return;
    }
    target.assign(m_writtenLabelPrefix);
    target.append(label, labelLength);
}

void TurtleParser::resolveIRIReference(std::string& iri) {
    // The common case, an absolute IRI, is kept without a copy.
    if (!m_baseIRI.empty() && !hasIRIScheme(iri))
        iri = resolveIRI(m_baseIRI, iri);
}

void TurtleParser::parseBaseIRI() {
    if (m_tokenizer.getTokenType() != TOKEN_IRI)
        reportError("Base IRI of the form <IRI> expected.");
    std::string baseIRI;
    m_tokenizer.getTokenText(baseIRI);
    // A relative base is resolved against the base it replaces.
    resolveIRIReference(baseIRI);
    m_baseIRI.swap(baseIRI);
    advance();
}

void TurtleParser::getNextInternalBlankNode(ResourceText& resource) {
    resource.m_resourceType = BLANK_NODE;
    resource.m_lexicalForm.assign(m_generatedLabelPrefix);
    appendDecimal(resource.m_lexicalForm, m_nextBlankNodeNumber++);
    resource.m_datatypeIRI.clear();
}

// ---- Parsing ----

void TurtleParser::parse(InputSource& inputSource, InputConsumer& inputConsumer, bool& usesTurtleSyntax, bool& usesGraphs, bool& usesQuads) {
    m_consumer = &inputConsumer;
    m_nextBlankNodeNumber = 1;
    m_nestingDepth = 0;
    const std::string documentName = createDocumentName();
    m_writtenLabelPrefix = documentName + "_";
    m_generatedLabelPrefix = documentName + "n";
    m_baseIRI = inputSource.getDocumentIRI();
    m_consumer->start();
    m_tokenizer.initialize(inputSource);
    m_usesTurtleSyntax = &usesTurtleSyntax;
    m_usesGraphs = &usesGraphs;
    m_usesQuads = &usesQuads;
    usesTurtleSyntax = false;
    usesGraphs = false;
    usesQuads = false;
    try {
        advance();
    }
    catch (const StartErrorRecovery&) {
        recoverFromErrorBySkippingAfterNext('.', '\0');
    }
    while (m_tokenizer.getTokenType() != TOKEN_EOF && m_tokenizer.getTokenType() != TOKEN_ERROR) {
        try {
            parseStatement();
        }
        catch (const StartErrorRecovery&) {
            recoverFromErrorBySkippingAfterNext('.', '\0');
        }
    }
    m_tokenizer.deinitialize();
    m_consumer->finish();
    m_consumer = nullptr;
}

void TurtleParser::parseStatement() {
    switch (m_tokenizer.getTokenType()) {
    case TOKEN_AT_WORD:
        if (m_tokenizer.isToken(TOKEN_AT_WORD, "@prefix")) {
            advance();
            parsePrefixMapping();
            *m_usesTurtleSyntax = true;
            if (!m_tokenizer.isPunctuation('.'))
                reportError("Punctuation character '.' expected after '@prefix'.");
            advance();
            return;
        }
        if (m_tokenizer.isToken(TOKEN_AT_WORD, "@base")) {
            advance();
            parseBaseIRI();
            *m_usesTurtleSyntax = true;
            if (!m_tokenizer.isPunctuation('.'))
                reportError("Punctuation character '.' expected after '@base'.");
            advance();
            return;
        }
        break;
    case TOKEN_BARE_WORD:
        if (m_tokenizer.isBareWordIgnoreCase("prefix")) {
            advance();
            parsePrefixMapping();
            *m_usesTurtleSyntax = true;
            return;
        }
        if (m_tokenizer.isBareWordIgnoreCase("base")) {
            advance();
            parseBaseIRI();
            *m_usesTurtleSyntax = true;
            return;
        }
        if (m_tokenizer.isBareWordIgnoreCase("graph")) {
            advance();
            parseResource(m_droppedTerm);
            parseTriplesBlock();
            *m_usesGraphs = true;
            return;
        }
        break;
    case TOKEN_PUNCTUATION:
        if (m_tokenizer.isPunctuation('{')) {
            parseTriplesBlock();
            *m_usesGraphs = true;
            return;
        }
        if (m_tokenizer.isPunctuation('[')) {
            if (parseNestedObject(m_subject) && m_tokenizer.isPunctuation('.')) {
                advance();
                *m_usesTurtleSyntax = true;
                return;
            }
            parseSubjectStatement();
            return;
        }
        if (m_tokenizer.isPunctuation('(')) {
            parseCollection(m_subject);
            parseSubjectStatement();
            return;
        }
        break;
    default:
        break;
    }
    parseResource(m_subject);
    parseSubjectStatement();
}

void TurtleParser::parseSubjectStatement() {
    if (m_tokenizer.isPunctuation('{')) {
        parseTriplesBlock();
        *m_usesGraphs = true;
        return;
    }
    parseTripleWithSubject(m_subject, m_predicate, m_object);
    if (m_tokenizer.isPunctuation('.')) {
        advance();
        return;
    }
    parseResource(m_droppedTerm);
    *m_usesQuads = true;
    if (!m_tokenizer.isPunctuation('.'))
        reportError("A statement should be terminated using the '.' character.");
    advance();
}

void TurtleParser::parseTerm(ResourceText& term) {
    if (m_tokenizer.isPunctuation('('))
        parseCollection(term);
    else if (m_tokenizer.isPunctuation('['))
        parseNestedObject(term);
    else
        parseResource(term);
}

void TurtleParser::parseTripleWithSubject(const ResourceText& subject, ResourceText& predicate, ResourceText& object) {
    clearResource(predicate);
    clearResource(object);
    for (;;) {
        parseTerm(predicate);
        for (;;) {
            parseTerm(object);
            consumeTriple(subject, predicate, object);
            if (!m_tokenizer.isPunctuation(','))
                break;
            *m_usesTurtleSyntax = true;
            advance();
        }
        if (!m_tokenizer.isPunctuation(';'))
            return;
        *m_usesTurtleSyntax = true;
        advance();
        if (m_tokenizer.isPunctuation('.'))
            return;
    }
}

void TurtleParser::parseTriplesBlock() {
    if (!m_tokenizer.isPunctuation('{'))
        reportError("Graph name should be followed by the '{' character.");
    advance();
    for (;;) {
        if (isClosedBy('}', "A graph block should be closed by the '}' character."))
            return;
        try {
            if (m_tokenizer.isPunctuation('[')) {
                if (parseNestedObject(m_subject) && m_tokenizer.isPunctuation('.')) {
                    advance();
                    *m_usesTurtleSyntax = true;
                    continue;
                }
            }
            else
                parseTerm(m_subject);
            parseTripleWithSubject(m_subject, m_predicate, m_object);
            if (m_tokenizer.isPunctuation('.'))
                advance();
            else if (!m_tokenizer.isPunctuation('}'))
                reportError("A statement in a graph block should be terminated using the '.' character.");
        }
        catch (const StartErrorRecovery&) {
            recoverFromErrorBySkippingAfterNext('.', '}');
        }
    }
}

TurtleParser::NestingScratch& TurtleParser::enterNesting() {
    if (m_nestingDepth == MAXIMUM_NESTING_DEPTH)
        reportError("Collections and blank nodes in brackets are nested more than " + std::to_string(MAXIMUM_NESTING_DEPTH) + " levels deep.");
    if (m_nestingScratch.size() == m_nestingDepth)
        m_nestingScratch.push_back(std::make_unique<NestingScratch>());
    return *m_nestingScratch[m_nestingDepth++];
}

void TurtleParser::parseCollection(ResourceText& result) {
    NestingScratch& scratch = enterNesting();
    NestingGuard nestingGuard(*this);
    ResourceText& element = scratch.m_first;
    ResourceText* cell = &scratch.m_second;
    ResourceText* previousCell = &scratch.m_third;
    *m_usesTurtleSyntax = true;
    advance();
    bool isEmpty = true;
    while (!m_tokenizer.isPunctuation(')')) {
        parseTerm(element);
        // The cell is named after its element, so the element's own blank
        // nodes come first.
        getNextInternalBlankNode(*cell);
        if (isEmpty) {
            result = *cell;
            isEmpty = false;
        }
        else
            consumeTriple(*previousCell, m_rdfRest, *cell);
        consumeTriple(*cell, m_rdfFirst, element);
        std::swap(cell, previousCell);
    }
    advance();
    if (isEmpty)
        result = m_rdfNil;
    else
        consumeTriple(*previousCell, m_rdfRest, m_rdfNil);
}

bool TurtleParser::parseNestedObject(ResourceText& result) {
    NestingScratch& scratch = enterNesting();
    NestingGuard nestingGuard(*this);
    ResourceText& predicate = scratch.m_first;
    ResourceText& object = scratch.m_second;
    *m_usesTurtleSyntax = true;
    advance();
    getNextInternalBlankNode(result);
    const bool hasProperties = !m_tokenizer.isPunctuation(']');
    for (;;) {
        if (m_tokenizer.isPunctuation(']')) {
            advance();
            return hasProperties;
        }
        parseTerm(predicate);
        parseTerm(object);
        consumeTriple(result, predicate, object);
        while (m_tokenizer.isPunctuation(',')) {
            *m_usesTurtleSyntax = true;
            advance();
            parseTerm(object);
            consumeTriple(result, predicate, object);
        }
        if (m_tokenizer.isPunctuation(';'))
            advance();
        else if (!m_tokenizer.isPunctuation(']'))
            reportError("A nested object should be terminated using the ']' character.");
    }
}
