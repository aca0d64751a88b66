#ifndef ZARVO_FORMATS_DATALOGPARSER_H
#define ZARVO_FORMATS_DATALOGPARSER_H

// DatalogParser: reads a Datalog rule program, that is PREFIX and @prefix
// declarations and rules "head :- body ." whose atoms are triple patterns:
//   [s, p, o]   the triple (s, p, o);
//   P(s)        the triple (s, rdf:type, P);
//   P(s, o)     the triple (s, P, o);
// with FILTER and BIND atoms (the shared expression grammar) in bodies.
// Atoms are separated by ',' or '&' (which the tokenizer delivers as an
// error token of its own; this parser accepts it). EXISTS and NOT EXISTS are refused:
// they could make a program that cannot be stratified. Negation of an atom
// ("NOT p(?x)") is refused by name.
//
// Every rule is built with the caller's logic factory exactly as written and
// handed to the consumer with the line and column just after its first
// token; every printed rule of the logic model reads back as the same rule.
// Whether a rule can fire is not judged here (the Datalog format handler,
// through which files are imported, refuses rules that cannot).
//
// A body longer than MAXIMUM_RULE_BODY_LENGTH is an error at the first
// atom too many. Errors go to the consumer's reportError with the line and
// column of the current token; parsing then resumes after the next '.', so one pass
// reports every faulty rule, and nothing of an abandoned rule reaches the
// consumer. A consumer may end the whole parse by throwing from reportError.
// Prefix declarations are reported and then entered into the caller's
// Prefixes, where they stay after the parse.
//
// What the parse holds is charged as the parser base says (the prefix
// table, the lists of the rule being read), and the logic objects of the
// rules by their factory; a program that the budget cannot hold ends the
// parse with "Memory exhausted. ..." (of kind RESOURCES) naming the prefix
// declaration or the rule that did not fit.
//
// A parser serves one thread at a time; it may run several parses in turn.

#include <cstdint>
#include <string>

#include "formats/AbstractParser.h"
#include "formats/InputOutput.h"

class InputSource;

class DatalogParser : public AbstractParser<DatalogParser> {

    friend class AbstractParser<DatalogParser>;

public:

    // The most atoms, FILTERs and BINDs a rule body may have: the reasoner
    // plans a rule once for each body atom, each plan as long as the body,
    // so a longer body would take time and memory out of all proportion.
    static constexpr size_t MAXIMUM_RULE_BODY_LENGTH = 256;

    explicit DatalogParser(Prefixes& prefixes);

    // Reads the whole source: the consumer's start first, then prefix
    // mappings, rules and errors in source order, then finish. Exceptions of
    // the consumer and the source leave parse at once, without finish.
    void parse(InputSource& inputSource, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer);

private:

    // Hooks of the parser base.
    [[noreturn]] void doReportError(const std::string& message);

    void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);

    // "Memory exhausted. The prefix declaration at line ..." or "... The
    // rule read up to line ...", naming the place of the file.
    [[noreturn]] void reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage);

    // The tokenizer makes a lone '&' an error token; here it is the body
    // separator that it stands for.
    bool isAcceptedErrorToken() const noexcept {
        return m_tokenizer.isToken(TOKEN_ERROR, "&");
    }

    // Returns true iff the current token is ',' or '&'.
    bool isBodySeparator() const noexcept {
        return m_tokenizer.isPunctuation(',') || m_tokenizer.isPunctuation('&') || isAcceptedErrorToken();
    }

    // Returns true iff the input ended or the current token is invalid.
    bool isAtEndOrInvalid() const noexcept {
        const TokenType tokenType = m_tokenizer.getTokenType();
        return tokenType == TOKEN_EOF || (tokenType == TOKEN_ERROR && !isAcceptedErrorToken());
    }

    // Refuses EXISTS and NOT EXISTS at the token after EXISTS.
    [[noreturn]] SmartPointer<const _Formula> parseExistenceExpressionArgument(const SmartPointer<_LogicFactory>& logicFactory);

    void parseStatement(const SmartPointer<_LogicFactory>& logicFactory);

    void parseRule(const SmartPointer<_LogicFactory>& logicFactory);

    // An atom, a FILTER or a BIND.
    SmartPointer<const _AtomicFormula> parseAtomicFormula(const SmartPointer<_LogicFactory>& logicFactory);

    // An RDF atom at "[", else a normal atom.
    SmartPointer<const _Atom> parseAtom(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _Atom> parseRDFAtom(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _Atom> parseNormalAtom(const SmartPointer<_LogicFactory>& logicFactory);

    InputConsumer* m_consumer;   // not owned; null outside parse

};

#endif // ZARVO_FORMATS_DATALOGPARSER_H
