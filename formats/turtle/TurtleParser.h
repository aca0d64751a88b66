#ifndef ZARVO_FORMATS_TURTLE_TURTLEPARSER_H
#define ZARVO_FORMATS_TURTLE_TURTLEPARSER_H

// TurtleParser: reads Turtle, TriG, N-Triples and N-Quads with one grammar
// that accepts the union of the four, and streams every triple to an
// InputConsumer. Graph names and fourth terms are read and dropped (the
// system keeps one graph). Relative IRIs in angle brackets (prefix IRIs and
// @base/BASE IRIs included) are resolved by RFC 3986 against the base in
// force: the last @base/BASE of the document, else the source's document
// IRI; with neither they are passed on as written, and absolute IRIs always
// are. Subjects and predicates are not checked: the consumer decides.
//
// Errors are reported to the consumer with the line and column of the
// current token (a '.' missing at the end of the input, with the place
// after the last token), and parsing resumes after the next '.' (inside a
// graph block, after the next '.' or '}'). The triples of a statement (one
// of a graph block included) are held until the statement has ended, and
// are passed on only then: a statement with an error passes on nothing,
// however far it was read, so that no part of it, and no term cut short by
// the error, is stored. Holding costs no copy of a text (see "The statement
// being read" below). The held terms are charged to the budget of buffers
// that no store owns (util/MemoryCharge.h); a statement that the budget
// cannot hold throws RDFStoreException "Memory exhausted. ..." (of kind
// RESOURCES), which ends the parse. So do prefix declarations that the
// budget cannot hold: the table they go into is charged while the parse
// runs (formats/AbstractParser.h), and the message names the declaration.
//
// Blank nodes are scoped to one parse: each parse takes a document name that
// no other parse in any run of the system takes, and every blank node of the
// document, written (_:x) or generated ([ ], collections), is named within
// it. So two inputs never share a blank node, and a generated node never
// meets a written one. Shared labels (formats/BlankNodeLabels.h), which name
// the nodes of a document cut into pieces, are kept as written.
//
// Nesting of collections and [ ] nodes is bounded (MAXIMUM_NESTING_DEPTH);
// deeper input is reported as an error like any other, instead of
// exhausting the stack.
//
// A parser serves one thread; it is made for one parse and then destroyed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/AbstractParser.h"
#include "formats/InputOutput.h"
#include "util/MemoryCharge.h"

class InputSource;

class TurtleParser : public AbstractParser<TurtleParser> {

    friend class AbstractParser<TurtleParser>;

public:

    static constexpr size_t MAXIMUM_NESTING_DEPTH = 1000;

    explicit TurtleParser(Prefixes& prefixes);

    ~TurtleParser();

    // Reads the whole source into the consumer: start first, finish last.
    // The three notes say which features beyond N-Triples were met: a
    // directive, ',' or ';', a collection or a [ ] node (usesTurtleSyntax); a
    // complete graph block (usesGraphs); a fourth term (usesQuads). An
    // exception of the consumer leaves parse at once.
    void parse(InputSource& inputSource, InputConsumer& inputConsumer, bool& usesTurtleSyntax, bool& usesGraphs, bool& usesQuads);

    // Fills the resource with the next generated blank node of this parse.
    void getNextInternalBlankNode(ResourceText& resource);

private:

    // Hooks of the parser base.
    [[noreturn]] void doReportError(const std::string& message);

    // Reports the error at the position, which is not that of the current
    // token, and unwinds as doReportError does.
    [[noreturn]] void reportErrorAt(uint64_t line, uint64_t column, const std::string& message);

    void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);

    // "Memory exhausted. The prefix declaration at line ..." naming the
    // place of the file.
    [[noreturn]] void reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage);

    void assignBlankNodeLabel(std::string& target, const char* label, size_t labelLength);

    void resolveIRIReference(std::string& iri);

    // Reads the IRI of a base directive, whose keyword has been consumed,
    // and makes it the base in force.
    void parseBaseIRI();

    void parseStatement();

    void parseSubjectStatement(const ResourceText& subject);

    // Reports the '.' that a statement lacks at the end of the input, at
    // the place after its last token; does nothing before any other token.
    void checkNotAtEndOfStatement();

    // The terms below are held terms of the statement (or the constant
    // rdf:nil), valid until the statement ends.

    // Reads a collection, a [ ] node or a resource.
    const ResourceText& parseTerm();

    void parseTripleWithSubject(const ResourceText& subject);

    void parseTriplesBlock();

    const ResourceText& parseCollection();

    // Sets hasProperties iff the node had at least one property.
    const ResourceText& parseNestedObject(bool& hasProperties);

    // Enters one level of nesting; reports an error beyond the limit.
    void enterNesting();

    // ---- The statement being read
    //
    // A statement's terms are read straight into held terms, and its
    // triples are held as pointers to them, so that holding a statement
    // until its '.' copies no text: at the '.' the triples are passed on,
    // after an error they are dropped. Held terms and the triple list are
    // reused from statement to statement, keeping their storage.

    // A triple read, with the position at which it is passed on.
    struct HeldTriple {
        const ResourceText* m_subject;
        const ResourceText* m_predicate;
        const ResourceText* m_object;
        uint64_t m_line;
        uint64_t m_column;
    };

    // A new term of the statement, with the content of an earlier one.
    ResourceText& newHeldTerm() {
        if (m_numberOfHeldTerms == m_heldTerms.size())
            addHeldTerm();
        return *m_heldTerms[m_numberOfHeldTerms++];
    }

    void addHeldTerm();

    // Holds the triple until the statement ends, dated by the current
    // token, and charges what it adds: the object, and the subject and
    // predicate where they are not those of the triple before.
    void holdTriple(const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
        uint64_t bytes = sizeof(HeldTriple) + sizeof(ResourceText) + getTextBytes(object);
        if (m_heldTriples.empty() || m_heldTriples.back().m_subject != &subject)
            bytes += getTextBytes(subject);
        if (m_heldTriples.empty() || m_heldTriples.back().m_predicate != &predicate)
            bytes += getTextBytes(predicate);
        m_heldTriples.push_back(HeldTriple{ &subject, &predicate, &object, m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn() });
        m_heldBytes += bytes;
        if (m_heldBytes > m_heldCharge.getChargedBytes() + HELD_CHARGE_STEP)
            chargeHeldTriples();
    }

    static uint64_t getTextBytes(const ResourceText& resource) noexcept {
        return resource.m_lexicalForm.size() + resource.m_datatypeIRI.size();
    }

    // Charges the held bytes; throws when the budget cannot take them.
    void chargeHeldTriples();

    // Passes the held triples on, at the end of a statement without errors.
    void passOnHeldTriples() {
        for (const HeldTriple& heldTriple : m_heldTriples)
            m_consumer->consumeTriple(heldTriple.m_line, heldTriple.m_column, *heldTriple.m_subject, *heldTriple.m_predicate, *heldTriple.m_object);
        forgetHeldTerms(false);
    }

    // At the '.' that ends a statement: passes its triples on and advances.
    void endStatement();

    // Drops the held triples, after an error in their statement.
    void dropHeldTriples() noexcept {
        forgetHeldTerms(true);
    }

    // Makes the held terms free for the next statement.
    void forgetHeldTerms(bool afterError) noexcept {
        // Only a statement of many bytes can have left a long text in a
        // term, a charge or long lists, unless an error cut it short before
        // its triple.
        if (afterError || m_heldBytes > HELD_CHARGE_STEP)
            releaseHeldTerms();
        m_numberOfHeldTerms = 0;
        m_heldTriples.clear();
        m_heldBytes = 0;
    }

    // Gives back the charge of the statement, the memory of long texts that
    // its terms were left with, and the entries beyond those kept.
    void releaseHeldTerms() noexcept;

    // The bytes of a statement that are not charged: a statement of a few
    // triples, as nearly all are, never touches the budget, which is then
    // charged in steps of this size.
    static constexpr uint64_t HELD_CHARGE_STEP = 65536;

    // The terms and triples of a statement longer than this are let go
    // once it has ended, so that one long statement does not hold its
    // memory for the rest of the input.
    static constexpr size_t KEPT_HELD_TERMS = 4096;

    class NestingGuard;

    uint64_t m_nextBlankNodeNumber;                          // 1 at the start of every parse
    const ResourceText m_rdfFirst;
    const ResourceText m_rdfRest;
    const ResourceText m_rdfNil;
    InputConsumer* m_consumer;                               // not owned; null outside parse
    bool* m_usesTurtleSyntax;                                // the notes of the running parse
    bool* m_usesGraphs;
    bool* m_usesQuads;
    ResourceText m_droppedTerm;                              // graph names and fourth terms
    size_t m_nestingDepth;
    std::string m_writtenLabelPrefix;                        // this document's names of _:x
    std::string m_generatedLabelPrefix;                      // this document's generated names
    std::string m_baseIRI;                                   // the base in force; empty: none
    std::vector<std::unique_ptr<ResourceText>> m_heldTerms;  // entries reused across statements; never moved
    size_t m_numberOfHeldTerms;                              // those of the current statement
    std::vector<HeldTriple> m_heldTriples;                   // of the current statement
    uint64_t m_heldBytes;                                    // their size as charged
    MemoryCharge m_heldCharge;                               // m_heldBytes, in steps

};

#endif // ZARVO_FORMATS_TURTLE_TURTLEPARSER_H
