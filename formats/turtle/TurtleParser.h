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
// current token, and parsing resumes after the next '.' (inside a graph
// block, after the next '.' or '}'). The triples of a statement (one of a
// graph block included) are held until the statement has ended, and are
// passed on only then: a statement with an error passes on nothing, however
// far it was read, so that no part of it, and no term cut short by the
// error, is stored. The held triples are charged to the budget of buffers
// that no store owns (util/MemoryCharge.h); a statement that the budget
// cannot hold throws RDFStoreException "Memory exhausted. ..." (of kind
// RESOURCES), which ends the parse.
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

    // The scratch texts of one nesting level, reused across statements.
    struct NestingScratch {
        ResourceText m_first;
        ResourceText m_second;
        ResourceText m_third;
    };

    // Hooks of the parser base.
    [[noreturn]] void doReportError(const std::string& message);

    void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);

    void assignBlankNodeLabel(std::string& target, const char* label, size_t labelLength);

    void resolveIRIReference(std::string& iri);

    // Reads the IRI of a base directive, whose keyword has been consumed,
    // and makes it the base in force.
    void parseBaseIRI();

    void parseStatement();

    void parseSubjectStatement();

    // Reads a collection, a [ ] node or a resource.
    void parseTerm(ResourceText& term);

    void parseTripleWithSubject(const ResourceText& subject, ResourceText& predicate, ResourceText& object);

    void parseTriplesBlock();

    void parseCollection(ResourceText& result);

    // Returns true iff the node had at least one property.
    bool parseNestedObject(ResourceText& result);

    // Enters one level of nesting; reports an error beyond the limit.
    NestingScratch& enterNesting();

    // A triple read, with the position at which it would be passed on.
    struct PendingTriple {
        uint64_t m_line = 0;
        uint64_t m_column = 0;
        ResourceText m_subject;
        ResourceText m_predicate;
        ResourceText m_object;
    };

    // Holds the triple until the statement ends, dated by the current token.
    void consumeTriple(const ResourceText& subject, const ResourceText& predicate, const ResourceText& object) {
        holdTriple(subject, predicate).m_object = object;
        chargeHeldTriple();
    }

    // As consumeTriple, taking the object's text instead of copying it; the
    // object is left with unspecified content. Requires: the caller reads the
    // object anew before using it again.
    void consumeTripleTakingObject(const ResourceText& subject, const ResourceText& predicate, ResourceText& object) {
        ResourceText& heldObject = holdTriple(subject, predicate).m_object;
        std::swap(heldObject.m_resourceType, object.m_resourceType);
        heldObject.m_lexicalForm.swap(object.m_lexicalForm);
        heldObject.m_datatypeIRI.swap(object.m_datatypeIRI);
        chargeHeldTriple();
    }

    PendingTriple& holdTriple(const ResourceText& subject, const ResourceText& predicate);

    // Charges the triple held last; throws when the budget cannot take it.
    void chargeHeldTriple();

    // Passes the held triples on, at the end of a statement without errors.
    void passOnHeldTriples();

    // At the '.' that ends a statement: passes its triples on and advances.
    void endStatement();

    // Drops the held triples, after an error in their statement.
    void dropHeldTriples() noexcept;

    // Gives back the charge of the statement's held triples, and the memory
    // of long texts that its entries and the scratch texts were left with
    // (looked for only after a statement of many bytes, or an error).
    void releaseHeldTriples(size_t numberOfTriples, bool afterError) noexcept;

    // The entries of a statement longer than this are let go once it has
    // ended, so that one long statement does not hold its memory for the
    // rest of the input.
    static constexpr size_t KEPT_PENDING_TRIPLES = 4096;

    class NestingGuard;

    uint64_t m_nextBlankNodeNumber;                          // 1 at the start of every parse
    const ResourceText m_rdfFirst;
    const ResourceText m_rdfRest;
    const ResourceText m_rdfNil;
    InputConsumer* m_consumer;                               // not owned; null outside parse
    bool* m_usesTurtleSyntax;                                // the notes of the running parse
    bool* m_usesGraphs;
    bool* m_usesQuads;
    ResourceText m_subject;                                  // statement scratch texts
    ResourceText m_predicate;
    ResourceText m_object;
    ResourceText m_droppedTerm;                              // graph names and fourth terms
    size_t m_nestingDepth;
    std::vector<std::unique_ptr<NestingScratch>> m_nestingScratch;   // one per level reached
    std::string m_writtenLabelPrefix;                        // this document's names of _:x
    std::string m_generatedLabelPrefix;                      // this document's generated names
    std::string m_baseIRI;                                   // the base in force; empty: none
    std::vector<PendingTriple> m_pendingTriples;             // entries reused across statements
    size_t m_numberOfPendingTriples;                         // those of the current statement
    uint64_t m_pendingBytes;                                 // their size as charged
    MemoryCharge m_pendingCharge;                            // m_pendingBytes

};

#endif // ZARVO_FORMATS_TURTLE_TURTLEPARSER_H
