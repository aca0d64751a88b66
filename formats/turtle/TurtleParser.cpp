/*
 * Turns a stream of tokens into triples by recursive descent with one token of lookahead. parse
 * runs a loop over statements; parseStatement picks the form from the current token, and the term
 * methods below it call each other for nested collections and bracketed nodes. What they read
 * collects in the held terms and triples, which go to the consumer when the statement ends. An
 * error is first told to the consumer and then thrown as StartErrorRecovery, which parse or
 * parseTriplesBlock catches to drop the held triples and skip ahead. Each parsing method expects
 * its first token to be current and leaves the token after its construct current.
 */
#include "formats/turtle/TurtleParser.h"

#include <utility>

#include "formats/BlankNodeLabels.h"
#include "formats/IRIResolution.h"
#include "formats/sources/InputSource.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

// Digits are produced lowest first and then copied out backwards: 305 is stored as 5, 0, 3 and
// appended as "305". Twenty places are enough for the largest uint64_t, and the do loop makes zero
// come out as "0" and not as an empty text.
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
    m_droppedTerm(),
    m_nestingDepth(0),
    m_writtenLabelPrefix(),
    m_generatedLabelPrefix(),
    m_baseIRI(),
    m_heldTerms(),
    m_numberOfHeldTerms(0),
    m_heldTriples(),
    m_heldBytes(0),
    m_heldCharge()
{
}

TurtleParser::~TurtleParser() {
}

// Leaves a level of nesting on every way out, errors included.
class TurtleParser::NestingGuard {

public:

    // Does not count the level itself: enterNesting must have succeeded just before, since the
    // destructor takes one level off.
    explicit NestingGuard(TurtleParser& parser) noexcept : m_parser(parser) {
    }

    ~NestingGuard() {
        --m_parser.m_nestingDepth;
    }

    // A copy would take the same level off a second time and let the unsigned depth wrap below
    // zero.
    NestingGuard(const NestingGuard&) = delete;

    NestingGuard& operator=(const NestingGuard&) = delete;

private:

    TurtleParser& m_parser;

};

// ---- Hooks ----

void TurtleParser::doReportError(const std::string& message) {
    reportErrorAt(m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn(), message);
}

// The consumer hears of the error before the stack unwinds, so an exception that it throws itself
// replaces StartErrorRecovery and ends the parse instead of starting a recovery.
void TurtleParser::reportErrorAt(uint64_t line, uint64_t column, const std::string& message) {
    m_consumer->reportError(line, column, message.c_str());
    throw StartErrorRecovery();
}

void TurtleParser::doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI) {
    m_consumer->consumePrefixMapping(prefixName, prefixIRI);
}

void TurtleParser::reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage) {
    // Only prefix declarations are charged to the parse here: statements
    // hold their triples under a charge of their own.
    (void)atPrefixDeclaration;
    throwPrefixDeclarationShortage(line, column, heldBytes, shortage);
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

// The new base is built in a local text, so a directive without an IRI leaves the old base in
// force. The swap comes before the next token is read; an error in that token therefore no longer
// undoes the base.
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

// Fills all three parts of the resource, because a reused held term still carries the content of
// an earlier statement. Collections and bracketed nodes draw from the same counter, so numbers
// follow the order in which nodes are made.
void TurtleParser::getNextInternalBlankNode(ResourceText& resource) {
    resource.m_resourceType = BLANK_NODE;
    resource.m_lexicalForm.assign(m_generatedLabelPrefix);
    appendDecimal(resource.m_lexicalForm, m_nextBlankNodeNumber++);
    resource.m_datatypeIRI.clear();
}

// ---- Held terms and triples ----

void TurtleParser::addHeldTerm() {
    // Each term has its own heap allocation, so the references handed out and the pointers in held
    // triples stay valid when the vector grows in the middle of a statement.
    m_heldTerms.push_back(std::make_unique<ResourceText>());
}

// Called by holdTriple once the held bytes exceed the charge by more than one step. The charge is
// rounded up to whole steps: 70000 held bytes are charged as 131072, and the next call comes only
// when more than 196608 are held.
void TurtleParser::chargeHeldTriples() {
    if (m_heldCharge.tryChargeTo((m_heldBytes + HELD_CHARGE_STEP - 1) / HELD_CHARGE_STEP * HELD_CHARGE_STEP))
        return;
    // The counts are copied first because dropping the triples sets them to zero. Dropping before
    // the message is built gives memory back while the process is short of it.
    const uint64_t heldTriples = m_heldTriples.size();
    const uint64_t heldBytes = m_heldBytes;
    dropHeldTriples();
    const std::string& name = m_tokenizer.getInputName();
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The statement read up to line ", m_tokenizer.getTokenStartLine(), ", column ", m_tokenizer.getTokenStartColumn(),
        name.empty() ? std::string(" of the input") : " of the file '" + printableFileName(name) + "'", " holds ", heldTriples, " triples of ", heldBytes,
        " bytes, which are kept until the statement ends, and the memory that the process has left cannot hold more of them; the input is not read on.");
}

// Texts longer than this are not kept for reuse once their statement has
// ended.
static constexpr size_t LONG_TEXT_CAPACITY = 65536;

// Swapping with an empty string frees the storage, which clear would keep.
static void releaseLongTexts(ResourceText& resource) noexcept {
    if (resource.m_lexicalForm.capacity() > LONG_TEXT_CAPACITY)
        std::string().swap(resource.m_lexicalForm);
    if (resource.m_datatypeIRI.capacity() > LONG_TEXT_CAPACITY)
        std::string().swap(resource.m_datatypeIRI);
}

// Relies on m_numberOfHeldTerms still counting the statement's terms, so forgetHeldTerms resets
// the counters after this call. The loop also has to come before the resize, which may destroy
// terms that it visits.
void TurtleParser::releaseHeldTerms() noexcept {
    for (size_t index = 0; index < m_numberOfHeldTerms; ++index)
        releaseLongTexts(*m_heldTerms[index]);
    releaseLongTexts(m_droppedTerm);
    m_heldCharge.releaseAll();
    if (m_heldTerms.size() > KEPT_HELD_TERMS) {
        m_heldTerms.resize(KEPT_HELD_TERMS);
        m_heldTerms.shrink_to_fit();
    }
    if (m_heldTriples.capacity() > KEPT_HELD_TERMS)
        std::vector<HeldTriple>().swap(m_heldTriples);
}

// ---- Parsing ----

void TurtleParser::parse(InputSource& inputSource, InputConsumer& inputConsumer, bool& usesTurtleSyntax, bool& usesGraphs, bool& usesQuads) {
    const ParseMemoryScope parseMemoryScope(*this);
    m_consumer = &inputConsumer;
    m_nextBlankNodeNumber = 1;
    m_nestingDepth = 0;
    const std::string documentName = createDocumentName();
    // The character after the document name keeps the two kinds of label apart: with a document
    // name D, a written _:n1 becomes D_n1, while the first generated node is Dn1.
    m_writtenLabelPrefix = documentName + "_";
    m_generatedLabelPrefix = documentName + "n";
    m_baseIRI = inputSource.getDocumentIRI();
    // The consumer is started before any token is read, since the very first token can already
    // lead to an error report.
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
        // Statements pass their triples on at their end; a graph name read
        // as a subject may still be held.
        if (m_numberOfHeldTerms != 0 || !m_heldTriples.empty())
            passOnHeldTriples();
    }
    m_tokenizer.deinitialize();
    m_consumer->finish();
    m_consumer = nullptr;
}

// Reads one directive, graph block or triple statement. Cases that match no special form break out
// of the switch and are read as an ordinary subject, so a bare word other than the three keywords
// is left to parseResource.
void TurtleParser::parseStatement() {
    switch (m_tokenizer.getTokenType()) {
    case TOKEN_AT_WORD:
        // The forms with '@' are compared as written and need a closing '.'; the bare keywords
        // further down match in any case and end without one.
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
            // The name goes into the shared dropped term, as nothing refers to it later. The graph
            // note is set after the block, so a block given up because of an error outside its
            // statements does not set it.
            parseResource(m_droppedTerm);
            parseTriplesBlock();
            *m_usesGraphs = true;
            return;
        }
        break;
    case TOKEN_PUNCTUATION:
        if (m_tokenizer.isPunctuation('[')) {
            bool hasProperties;
            const ResourceText& subject = parseNestedObject(hasProperties);
            // A node with properties is a whole statement by itself, as in "[ p o ] .", but may
            // also go on as a subject, as in "[ p o ] q r .". An empty "[ ]" states nothing, so it
            // goes straight on to a predicate.
            if (hasProperties) {
                if (m_tokenizer.isPunctuation('.')) {
                    endStatement();
                    return;
                }
                checkNotAtEndOfStatement();
            }
            parseSubjectStatement(subject);
            return;
        }
        if (m_tokenizer.isPunctuation('(')) {
            parseSubjectStatement(parseCollection());
            return;
        }
        if (m_tokenizer.isPunctuation('{')) {
            parseTriplesBlock();
            *m_usesGraphs = true;
            return;
        }
        break;
    default:
        break;
    }
    ResourceText& subject = newHeldTerm();
    parseResource(subject);
    parseSubjectStatement(subject);
}

void TurtleParser::parseSubjectStatement(const ResourceText& subject) {
    // A graph name is held as a subject would be; no triple refers to it.
    if (m_tokenizer.isPunctuation('{')) {
        // The first statement that ends inside the block frees all held terms, the graph name
        // included, so subject must not be used after this call.
        parseTriplesBlock();
        *m_usesGraphs = true;
        return;
    }
    parseTripleWithSubject(subject);
    if (m_tokenizer.isPunctuation('.')) {
        endStatement();
        return;
    }
    // Anything but '.' here is taken as a fourth term: in "a b c g ." the triple (a, b, c) is
    // already held and g is read and dropped. The check comes first so that input ending after c
    // is reported as a missing '.' and not as a bad term.
    checkNotAtEndOfStatement();
    parseResource(m_droppedTerm);
    *m_usesQuads = true;
    checkNotAtEndOfStatement();
    if (!m_tokenizer.isPunctuation('.'))
        reportError("A statement should be terminated using the '.' character.");
    endStatement();
}

// Uses the end of the last token because the end of the input may lie many blank lines further on.
void TurtleParser::checkNotAtEndOfStatement() {
    if (m_tokenizer.getTokenType() == TOKEN_EOF)
        reportErrorAt(m_tokenizer.getLastTokenEndLine(), m_tokenizer.getLastTokenEndColumn(), "The statement is not terminated: the input ends where its '.' should be.");
}

void TurtleParser::endStatement() {
    // Before the next token is read: an error there belongs to the next
    // statement.
    passOnHeldTriples();
    advance();
}

// Used for subjects in graph blocks, predicates, objects and collection elements alike, so
// collections and bracketed nodes are accepted in all these places.
const ResourceText& TurtleParser::parseTerm() {
    if (m_tokenizer.getTokenType() == TOKEN_PUNCTUATION) {
        if (m_tokenizer.isPunctuation('('))
            return parseCollection();
        if (m_tokenizer.isPunctuation('[')) {
            bool hasProperties;
            return parseNestedObject(hasProperties);
        }
    }
    ResourceText& term = newHeldTerm();
    parseResource(term);
    return term;
}

// The outer loop runs over predicates and the inner one over objects: "s p a, b; q c ." holds (s,
// p, a), (s, p, b) and (s, q, c). The final '.' is left for the caller, which has to decide how
// the statement ends.
void TurtleParser::parseTripleWithSubject(const ResourceText& subject) {
    for (;;) {
        const ResourceText& predicate = parseTerm();
        for (;;) {
            const ResourceText& object = parseTerm();
            holdTriple(subject, predicate, object);
            if (!m_tokenizer.isPunctuation(','))
                break;
            *m_usesTurtleSyntax = true;
            advance();
        }
        if (!m_tokenizer.isPunctuation(';'))
            return;
        *m_usesTurtleSyntax = true;
        advance();
        // Allows a ';' right before the '.', as in "s p o ; .".
        if (m_tokenizer.isPunctuation('.'))
            return;
        checkNotAtEndOfStatement();
    }
}

// Errors within a statement are caught inside the loop, so one bad statement does not cost the
// rest of the block. The test for the closing brace stands outside the try; an error thrown there
// leaves the block and is handled by parse.
void TurtleParser::parseTriplesBlock() {
    if (!m_tokenizer.isPunctuation('{'))
        reportError("Graph name should be followed by the '{' character.");
    advance();
    for (;;) {
        if (isClosedBy('}', "A graph block should be closed by the '}' character."))
            return;
        try {
            bool hasProperties = false;
            const ResourceText* subject;
            if (m_tokenizer.isPunctuation('['))
                subject = &parseNestedObject(hasProperties);
            else
                subject = &parseTerm();
            if (hasProperties && m_tokenizer.isPunctuation('.')) {
                *m_usesTurtleSyntax = true;
                endStatement();
                continue;
            }
            parseTripleWithSubject(*subject);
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
        // Serves the last statement of a block, which may end at '}' without a '.'. After a '.'
        // endStatement has already passed the triples on and emptied the list, so nothing is sent
        // twice.
        passOnHeldTriples();
    }
}

// Tests before counting, so a refused level is not counted and needs no guard: the 1000th level is
// entered, the 1001st is reported.
void TurtleParser::enterNesting() {
    if (m_nestingDepth == MAXIMUM_NESTING_DEPTH)
        reportError("Collections and blank nodes in brackets are nested more than " + std::to_string(MAXIMUM_NESTING_DEPTH) + " levels deep.");
    ++m_nestingDepth;
}

// Builds the linked list of cells while reading. For "(a b)" with cells c1 and c2 it holds (c1,
// first, a), (c1, rest, c2), (c2, first, b) and (c2, rest, nil), and returns c1. A cell's rest is
// held only when the next cell or the closing parenthesis is known.
const ResourceText& TurtleParser::parseCollection() {
    enterNesting();
    NestingGuard nestingGuard(*this);
    *m_usesTurtleSyntax = true;
    advance();
    const ResourceText* firstCell = nullptr;
    const ResourceText* previousCell = nullptr;
    while (!m_tokenizer.isPunctuation(')')) {
        const ResourceText& element = parseTerm();
        // The cell is named after its element, so the element's own blank
        // nodes come first.
        ResourceText& cell = newHeldTerm();
        getNextInternalBlankNode(cell);
        if (previousCell == nullptr)
            firstCell = &cell;
        else
            holdTriple(*previousCell, m_rdfRest, cell);
        holdTriple(cell, m_rdfFirst, element);
        previousCell = &cell;
    }
    advance();
    // An empty collection makes no cell and no triple; it is the constant rdf:nil itself.
    if (firstCell == nullptr)
        return m_rdfNil;
    holdTriple(*previousCell, m_rdfRest, m_rdfNil);
    return *firstCell;
}

const ResourceText& TurtleParser::parseNestedObject(bool& hasProperties) {
    enterNesting();
    NestingGuard nestingGuard(*this);
    *m_usesTurtleSyntax = true;
    advance();
    // The node takes its number before its properties are read, unlike a collection cell: in "[ p
    // [ q o ] ]" the outer node is numbered first.
    ResourceText& node = newHeldTerm();
    getNextInternalBlankNode(node);
    hasProperties = !m_tokenizer.isPunctuation(']');
    for (;;) {
        if (m_tokenizer.isPunctuation(']')) {
            advance();
            return node;
        }
        const ResourceText& predicate = parseTerm();
        // The object is read in full before the call, so triples of a nested object are held ahead
        // of the one that refers to it.
        holdTriple(node, predicate, parseTerm());
        while (m_tokenizer.isPunctuation(',')) {
            *m_usesTurtleSyntax = true;
            advance();
            holdTriple(node, predicate, parseTerm());
        }
        // Going back to the top of the loop after ';' lets a ']' follow directly, so "[ p o ; ]"
        // is accepted.
        if (m_tokenizer.isPunctuation(';'))
            advance();
        else if (!m_tokenizer.isPunctuation(']'))
            reportError("A nested object should be terminated using the ']' character.");
    }
}
