#ifndef ZARVO_FORMATS_SPARQLPARSER_H
#define ZARVO_FORMATS_SPARQLPARSER_H

// SPARQLParser: reads the text of one SPARQL SELECT query into a _Query of
// the logic model. It takes a prologue of PREFIX declarations (BASE is
// refused), SELECT with DISTINCT or REDUCED (accepted and ignored), a
// projection of variables, constants and expressions, an optional WHERE and
// a group graph pattern of triple patterns, OPTIONAL, MINUS, UNION, FILTER,
// BIND, VALUES and nested SELECT queries. There are no other query forms, no
// updates and no solution modifiers; a keyword of those, or of FROM (NAMED),
// GRAPH and SERVICE, where it would stand is refused with "<keyword> is not
// supported.", and so are aggregates ("COUNT is not supported."), the
// functions that the engine lacks ("REPLACE is not supported."), property
// paths, '[ ]' blank nodes and collections where they would stand.
//
// The first error ends the parse with an RDFStoreException whose message is
// "Line <l>, column <c>: <message>", the position being the start of the
// current token; no partial query is returned. Query text comes from remote
// clients, so nesting (expressions, groups, subqueries) is bounded as the
// parser base says.
//
// PREFIX declarations are entered into the caller's Prefixes and stay there
// for later queries, also when the query fails. What the parse holds (the
// declarations, the rows of VALUES, the values of IN and every other list of
// the text) is charged as the parser base says; a query that the budget
// cannot hold fails with "Memory exhausted." (of kind RESOURCES), naming
// where its text was read up to. Select expressions without
// AS bind fresh variables "anonymous_var$<n>", numbered from 0 in every parse.
//
// A parser serves one thread; the Prefixes and the logic factory are the
// caller's and must not be used by another thread during a parse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/AbstractParser.h"

class SPARQLParser : public AbstractParser<SPARQLParser> {

    friend class AbstractParser<SPARQLParser>;

public:

    explicit SPARQLParser(Prefixes& prefixes);

    // Parses exactly queryTextLength bytes of UTF-8 text. Throws
    // RDFStoreException on the first error. The parser may be reused.
    SmartPointer<const _Query> parse(const SmartPointer<_LogicFactory>& logicFactory, const char* queryText, size_t queryTextLength);

private:

    // The parse of the text that the tokenizer is bound to.
    SmartPointer<const _Query> parseQuery(const SmartPointer<_LogicFactory>& logicFactory);

    // What the pending patterns of a group are waiting to become.
    enum PendingKind : uint32_t {
        PENDING_NONE = 0,
        PENDING_OPTIONAL = 1,
        PENDING_MINUS = 2
    };

    // Hooks of the parser base.
    [[noreturn]] void doReportError(const std::string& message);

    void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);

    // "Memory exhausted." with the place and what the parse holds as its
    // cause.
    [[noreturn]] void reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage);

    // Reports an aggregate ("COUNT is not supported.") and a function that
    // the engine lacks ("REPLACE is not supported.", util/LackingFunctions.h).
    void checkFunctionName();

    // The same for a function named by an IRI: <REGEX>, or fn:replace.
    void checkFunctionIRI(const std::string& iri, uint64_t line, uint64_t column);

    // A bare word in the projection that no '(' follows is a misspelt
    // keyword or a variable without its '?'; elsewhere, a call without its
    // arguments.
    [[noreturn]] void reportWordWithoutArguments(const std::string& word, uint64_t line, uint64_t column);

    // At a bare word where a triple pattern would start (not "a", "true" or
    // "false", which are terms): names the keyword it may be a slip of, or
    // says how a term is written.
    [[noreturn]] void reportWordInGroup();

    // Right after a predicate, the lone '|' and '?' that the tokenizer makes
    // error tokens, so that they are reported as the property paths they
    // continue.
    bool isAcceptedErrorToken() const noexcept;

    // Reports the message at the given position, as doReportError does at
    // the current token.
    [[noreturn]] void reportErrorAt(uint64_t line, uint64_t column, const std::string& message);

    // Reads the group graph pattern that follows EXISTS.
    SmartPointer<const _Formula> parseExistenceExpressionArgument(const SmartPointer<_LogicFactory>& logicFactory);

    // Reports a keyword of SPARQL that the parser does not take ("LIMIT is
    // not supported."); returns when the current token is none of them.
    void rejectUnsupportedKeyword();

    // The same for the keywords that start a SPARQL update ("INSERT DATA is
    // not supported."), which can stand only where a query starts.
    void rejectUpdateOperation();

    struct UnsupportedKeyword;

    // Reports the keyword of the table that the current token is; returns
    // when it is none of them.
    void rejectKeywords(const UnsupportedKeyword* begin, const UnsupportedKeyword* end);

    // Starts at SELECT; also reads nested queries.
    SmartPointer<const _Query> parseSelect(const SmartPointer<_LogicFactory>& logicFactory);

    // Starts at "{".
    SmartPointer<const _Formula> parseGroupGraphPattern(const SmartPointer<_LogicFactory>& logicFactory);

    // One group, or several joined by UNION into a disjunction.
    SmartPointer<const _Formula> parseGroupOrUnionGraphPattern(const SmartPointer<_LogicFactory>& logicFactory);

    // Starts at VALUES.
    SmartPointer<const _Values> parseValues(const SmartPointer<_LogicFactory>& logicFactory);

    // Appends the triples of one triple pattern (with ',' and ';') with the
    // list's charge.
    void parseTriplePattern(const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _Formula>>& elements, ListCharge& elementsCharge);

    // A subject or an object: a variable or a resource. '[' and '(' start
    // the blank nodes and collections that are not supported; an object
    // that starts with a '+' not followed by a number is the end of a
    // property path (ex:p+ ?o).
    SmartPointer<const _Term> parseSubjectOrObject(const SmartPointer<_LogicFactory>& logicFactory, bool isObject);

    // A predicate: a variable or a resource, not a property path.
    SmartPointer<const _Term> parsePredicate(const SmartPointer<_LogicFactory>& logicFactory);

    // Folds the pending OPTIONAL or MINUS patterns: the elements so far
    // become the main formula of one _Optional or _Minus.
    void processAdditionalArguments(const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _Formula>>& elements, std::vector<SmartPointer<const _Formula>>& pendingPatterns, PendingKind& pendingKind);

    uint64_t m_anonymousVariableCounter;   // 0 at the start of every parse
    bool m_readingPredicate;               // set while a predicate is read; cleared at the start of every parse
    uint64_t m_projectionElementLine;      // where the projection element being read starts; 0 outside the projection
    uint64_t m_projectionElementColumn;

};

#endif // ZARVO_FORMATS_SPARQLPARSER_H
