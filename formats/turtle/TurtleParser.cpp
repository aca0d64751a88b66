#include "formats/turtle/TurtleParser.h"

#include <utility>

#include "formats/BlankNodeLabels.h"
#include "formats/IRIResolution.h"
#include "formats/sources/InputSource.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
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
    m_nestingDepth(0),
    m_pendingTriples(),
    m_numberOfPendingTriples(0),
    m_pendingBytes(0),
    m_pendingCharge()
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

// ---- Held triples ----

// The bytes of a statement's held triples that are not charged: a statement
// of a few triples, as nearly all are, never touches the budget, which is
// then charged in steps of this size.
static constexpr uint64_t PENDING_CHARGE_STEP = 65536;

static uint64_t getTextBytes(const ResourceText& resource) noexcept {
    return resource.m_lexicalForm.size() + resource.m_datatypeIRI.size();
}

TurtleParser::PendingTriple& TurtleParser::holdTriple(const ResourceText& subject, const ResourceText& predicate) {
    if (m_numberOfPendingTriples == m_pendingTriples.size())
        m_pendingTriples.emplace_back();
    PendingTriple& pendingTriple = m_pendingTriples[m_numberOfPendingTriples++];
    pendingTriple.m_line = m_tokenizer.getTokenStartLine();
    pendingTriple.m_column = m_tokenizer.getTokenStartColumn();
    pendingTriple.m_subject = subject;
    pendingTriple.m_predicate = predicate;
    return pendingTriple;
}

void TurtleParser::chargeHeldTriple() {
    const PendingTriple& pendingTriple = m_pendingTriples[m_numberOfPendingTriples - 1];
    m_pendingBytes += sizeof(PendingTriple) + getTextBytes(pendingTriple.m_subject) + getTextBytes(pendingTriple.m_predicate) + getTextBytes(pendingTriple.m_object);
    if (m_pendingBytes <= m_pendingCharge.getChargedBytes() + PENDING_CHARGE_STEP)
        return;
    if (m_pendingCharge.tryChargeTo((m_pendingBytes + PENDING_CHARGE_STEP - 1) / PENDING_CHARGE_STEP * PENDING_CHARGE_STEP))
        return;
    const uint64_t heldTriples = m_numberOfPendingTriples;
    const uint64_t heldBytes = m_pendingBytes;
    dropHeldTriples();
    const std::string& name = m_tokenizer.getInputName();
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The statement read up to line ", m_tokenizer.getTokenStartLine(), ", column ", m_tokenizer.getTokenStartColumn(),
        name.empty() ? std::string(" of the input") : " of the file '" + printableFileName(name) + "'", " holds ", heldTriples, " triples of ", heldBytes,
        " bytes, which are kept until the statement ends, and the memory that the process has left cannot hold more of them; the input is not read on.");
}

void TurtleParser::passOnHeldTriples() {
    const size_t numberOfTriples = m_numberOfPendingTriples;
    // Cleared first: a consumer that throws ends the parse.
    m_numberOfPendingTriples = 0;
    for (size_t index = 0; index < numberOfTriples; ++index) {
        const PendingTriple& pendingTriple = m_pendingTriples[index];
        m_consumer->consumeTriple(pendingTriple.m_line, pendingTriple.m_column, pendingTriple.m_subject, pendingTriple.m_predicate, pendingTriple.m_object);
    }
    releaseHeldTriples(numberOfTriples, false);
}

void TurtleParser::dropHeldTriples() noexcept {
    const size_t numberOfTriples = m_numberOfPendingTriples;
    m_numberOfPendingTriples = 0;
    releaseHeldTriples(numberOfTriples, true);
}

// Texts longer than this are not kept for reuse once their statement has
// ended.
static constexpr size_t LONG_TEXT_CAPACITY = 65536;

static void releaseLongTexts(ResourceText& resource) noexcept {
    if (resource.m_lexicalForm.capacity() > LONG_TEXT_CAPACITY)
        std::string().swap(resource.m_lexicalForm);
    if (resource.m_datatypeIRI.capacity() > LONG_TEXT_CAPACITY)
        std::string().swap(resource.m_datatypeIRI);
}

void TurtleParser::releaseHeldTriples(size_t numberOfTriples, bool afterError) noexcept {
    // Only a statement of many bytes can have left a long text in an entry
    // or a scratch text, unless an error cut it short before its triple.
    const bool longTexts = (m_pendingBytes > PENDING_CHARGE_STEP);
    if (longTexts)
        for (size_t index = 0; index < numberOfTriples; ++index) {
            PendingTriple& pendingTriple = m_pendingTriples[index];
            releaseLongTexts(pendingTriple.m_subject);
            releaseLongTexts(pendingTriple.m_predicate);
            releaseLongTexts(pendingTriple.m_object);
        }
    if (longTexts || afterError) {
        for (ResourceText* scratch : { &m_subject, &m_predicate, &m_object, &m_droppedTerm })
            releaseLongTexts(*scratch);
        for (const std::unique_ptr<NestingScratch>& scratch : m_nestingScratch) {
            releaseLongTexts(scratch->m_first);
            releaseLongTexts(scratch->m_second);
            releaseLongTexts(scratch->m_third);
        }
    }
    m_pendingBytes = 0;
    m_pendingCharge.releaseAll();
    if (m_pendingTriples.size() > KEPT_PENDING_TRIPLES)
        std::vector<PendingTriple>().swap(m_pendingTriples);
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
    dropHeldTriples();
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
            dropHeldTriples();
            recoverFromErrorBySkippingAfterNext('.', '\0');
            continue;
        }
        passOnHeldTriples();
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
                *m_usesTurtleSyntax = true;
                endStatement();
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
        endStatement();
        return;
    }
    parseResource(m_droppedTerm);
    *m_usesQuads = true;
    if (!m_tokenizer.isPunctuation('.'))
        reportError("A statement should be terminated using the '.' character.");
    endStatement();
}

void TurtleParser::endStatement() {
    // Before the next token is read: an error there belongs to the next
    // statement.
    passOnHeldTriples();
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
            consumeTripleTakingObject(subject, predicate, object);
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
                    *m_usesTurtleSyntax = true;
                    endStatement();
                    continue;
                }
            }
            else
                parseTerm(m_subject);
            parseTripleWithSubject(m_subject, m_predicate, m_object);
            if (m_tokenizer.isPunctuation('.'))
                endStatement();
            else if (!m_tokenizer.isPunctuation('}'))
                reportError("A statement in a graph block should be terminated using the '.' character.");
        }
        catch (const StartErrorRecovery&) {
            dropHeldTriples();
            recoverFromErrorBySkippingAfterNext('.', '}');
            continue;
        }
        passOnHeldTriples();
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
        consumeTripleTakingObject(*cell, m_rdfFirst, element);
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
        consumeTripleTakingObject(result, predicate, object);
        while (m_tokenizer.isPunctuation(',')) {
            *m_usesTurtleSyntax = true;
            advance();
            parseTerm(object);
            consumeTripleTakingObject(result, predicate, object);
        }
        if (m_tokenizer.isPunctuation(';'))
            advance();
        else if (!m_tokenizer.isPunctuation(']'))
            reportError("A nested object should be terminated using the ']' character.");
    }
}
