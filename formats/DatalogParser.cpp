/*
 * Reads a rule program by recursive descent over one current token: parse loops over statements,
 * and each of them is a prefix declaration or a rule built from atoms, filters and binds. The
 * parse functions start on the first token of their construct and leave the tokenizer on the token
 * after it, so callers test for separators without advancing first. A syntax error goes to the
 * consumer and is then thrown as StartErrorRecovery, which unwinds to the loop in parse. The
 * consumer pointer is shared by the hooks and the parse functions and is set only while parse
 * runs.
 */
#include "formats/DatalogParser.h"

#include <vector>

#include "formats/sources/InputSource.h"
#include "util/MemoryShortage.h"
#include "util/RDFStoreException.h"
#include "util/Vocabulary.h"

DatalogParser::DatalogParser(Prefixes& prefixes) :
    AbstractParser<DatalogParser>(prefixes),
    m_consumer(nullptr)
{
}

// ---- Hooks ----

void DatalogParser::doReportError(const std::string& message) {
    // The position is that of the current token, so a check must report before it advances;
    // otherwise the error would point past its cause.
    m_consumer->reportError(m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn(), message.c_str());
    // Reached only when the consumer returns. The throw abandons the whole statement, which is why
    // no caller needs a return after reportError.
    throw StartErrorRecovery();
}

void DatalogParser::doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI) {
    m_consumer->consumePrefixMapping(prefixName, prefixIRI);
}

void DatalogParser::reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage) {
    // A prefix declaration is a statement of its own: no list of a rule is
    // held then.
    if (atPrefixDeclaration)
        throwPrefixDeclarationShortage(line, column, heldBytes, shortage);
    // Thrown as a store exception and not sent through reportError: it must end the parse, whereas
    // a reported error would let reading go on after the next '.'.
    THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The rule read up to line ", line, ", column ", column, getInputPlace(),
        " does not fit: the prefixes that the input has declared and the lists of the rule hold ", heldBytes, " bytes, and ", shortage, "; the input is not read on.");
}

SmartPointer<const _Formula> DatalogParser::parseExistenceExpressionArgument(const SmartPointer<_LogicFactory>&) {
    reportError("'EXISTS' and 'NOT EXISTS' cannot be used in a datalog program because they could create a program that is not stratefied.");
}

// ---- Parsing ----

void DatalogParser::parse(InputSource& inputSource, const SmartPointer<_LogicFactory>& logicFactory, InputConsumer& inputConsumer) {
    // Forgets the consumer on every way out.
    struct ConsumerBinding {
        // A reference to the parser's field, not a copy of the pointer: the destructor has to
        // clear the field itself.
        InputConsumer*& m_consumer;
        ~ConsumerBinding() {
            m_consumer = nullptr;
        }
    };
    m_consumer = &inputConsumer;
    // Declared before the other scope objects and so destroyed after them: the consumer stays set
    // until the tokenizer binding and the memory scope have ended.
    const ConsumerBinding consumerBinding{ m_consumer };
    const ParseMemoryScope parseMemoryScope(*this);
    resetNesting();
    m_consumer->start();
    {
        // The enclosing block ends this binding to the source before finish is called.
        const TokenizerBinding tokenizerBinding(m_tokenizer, inputSource);
        try {
            // The loop below tests a current token, so the first one is read here. An error in it
            // is recovered from as in the loop.
            advance();
        }
        catch (const StartErrorRecovery&) {
            recoverFromErrorBySkippingAfterNext('.', '\0');
        }
        while (m_tokenizer.getTokenType() != TOKEN_EOF) {
            // Taken before parsing, because the tokenizer has moved on when an exception arrives:
            // the shortage message below names where the statement starts, not where memory ran
            // out.
            const uint64_t line = m_tokenizer.getTokenStartLine();
            const uint64_t column = m_tokenizer.getTokenStartColumn();
            try {
                // Repeated for each statement, since an error leaves nested constructs by
                // exception and not through their normal end.
                resetNesting();
                parseStatement(logicFactory);
            }
            catch (const StartErrorRecovery&) {
                // For ":p(?x :- :q(?x) . :r(:a) ." the error is reported at ':-', the rest up to
                // and including the first '.' is skipped, and ":r(:a) ." is parsed as usual.
                recoverFromErrorBySkippingAfterNext('.', '\0');
            }
            catch (const RDFStoreException& exception) {
                // A rule whose logic objects do not fit is named, as a token
                // or a prefix declaration that does not fit is.
                if (!isMemoryShortage(exception))
                    throw;
                throw RDF_STORE_EXCEPTION_WITH_CAUSES(getMemoryShortageCauses(exception), FailureKind::RESOURCES, "Memory exhausted. The rule at line ", line, ", column ", column, getInputPlace(),
                    " does not fit into the memory that the process has left; the input is not read on.");
            }
        }
        clearHeights();
    }
    // Errors recovered from above do not prevent this call; only an exception that leaves the loop
    // does.
    m_consumer->finish();
}

void DatalogParser::parseStatement(const SmartPointer<_LogicFactory>& logicFactory) {
    if (m_tokenizer.isBareWordIgnoreCase("prefix")) {
        advance();
        parsePrefixMapping();
    }
    else if (m_tokenizer.isToken(TOKEN_AT_WORD, "@prefix")) {
        advance();
        parsePrefixMapping();
        // Only the '@prefix' form takes a closing '.'. After the bare word form the next statement
        // follows directly, so a '.' there would be read as the start of a rule.
        if (!m_tokenizer.isPunctuation('.'))
            reportError("Prefix definition after '@prefix' should be followed by '.'.");
        advance();
    }
    else
        parseRule(logicFactory);
}

void DatalogParser::parseRule(const SmartPointer<_LogicFactory>& logicFactory) {
    const uint64_t line = m_tokenizer.getCurrentLine();
    const uint64_t column = m_tokenizer.getCurrentColumn();
    const SmartPointer<const _Atom> head = parseAtom(logicFactory);
    std::vector<SmartPointer<const _AtomicFormula>> body;
    // Tested before ':-' so that truncated input is reported as such and not as a missing ':-'.
    if (isAtEndOrInvalid())
        reportError("Unexpected end of input while reading a rule.");
    if (!m_tokenizer.isPunctuation('.')) {
        if (!m_tokenizer.isToken(TOKEN_PUNCTUATION, ":-"))
            reportError("A non-empty rule body must be preceded by ':-'.");
        advance();
        if (m_tokenizer.getTokenType() == TOKEN_EOF)
            reportError("Unexpected end of program while reading a rule body.");
        // "head :- ." is accepted and gives the same empty body as "head .".
        if (!m_tokenizer.isPunctuation('.')) {
            body.push_back(parseAtomicFormula(logicFactory));
            // Each round starts on the token after a complete formula and takes one separator and
            // one formula. A trailing separator, as in ":p(?x) , .", therefore fails:
            // parseAtomicFormula meets the '.' and finds no predicate.
            for (;;) {
                if (isAtEndOrInvalid())
                    reportError("Unexpected end of program while reading a rule body.");
                if (m_tokenizer.isPunctuation('.'))
                    break;
                if (!isBodySeparator())
                    reportError("Atoms in a rule should be separated by ',' or by '&'.");
                advance();
                // Checked once the separator is passed, so a body of exactly 256 formulas is
                // accepted and the error stands at the first token of the 257th.
                if (body.size() == MAXIMUM_RULE_BODY_LENGTH)
                    reportError("A rule body may have at most " + std::to_string(MAXIMUM_RULE_BODY_LENGTH) + " atoms.");
                body.push_back(parseAtomicFormula(logicFactory));
            }
        }
    }
    // Every path that gets here stands on the closing '.'.
    advance();
    m_consumer->consumeRule(line, column, logicFactory->getRule(head, body));
}

SmartPointer<const _AtomicFormula> DatalogParser::parseAtomicFormula(const SmartPointer<_LogicFactory>& logicFactory) {
    // These tests only look at the current token, so the function chosen still finds its keyword
    // there.
    if (m_tokenizer.isBareWordIgnoreCase("filter"))
        return parseFilterAtom(logicFactory);
    if (m_tokenizer.isBareWordIgnoreCase("bind"))
        return parseBindAtom(logicFactory);
    // A word before an atom is no predicate; this one means negation,
    // which rules do not have.
    if (m_tokenizer.isBareWordIgnoreCase("not"))
        reportError("Negation ('NOT') is not supported: a rule body holds atoms, FILTER and BIND only.");
    return parseAtom(logicFactory);
}

// Also reads the rule head, so FILTER and BIND must be recognised in parseAtomicFormula and not
// here; otherwise they would be accepted as heads.
SmartPointer<const _Atom> DatalogParser::parseAtom(const SmartPointer<_LogicFactory>& logicFactory) {
    if (m_tokenizer.isPunctuation('['))
        return parseRDFAtom(logicFactory);
    return parseNormalAtom(logicFactory);
}

SmartPointer<const _Atom> DatalogParser::parseRDFAtom(const SmartPointer<_LogicFactory>& logicFactory) {
    advance();
    const SmartPointer<const _Term> subject = parseTerm(logicFactory);
    if (!m_tokenizer.isPunctuation(','))
        reportError("Terms in an RDF atom should be separated by ','.");
    advance();
    // Parsed as a term like the other two, whereas the P(s, o) form takes only an IRI as its
    // predicate.
    const SmartPointer<const _Term> predicate = parseTerm(logicFactory);
    if (!m_tokenizer.isPunctuation(','))
        reportError("Terms in an RDF atom should be separated by ','.");
    advance();
    const SmartPointer<const _Term> object = parseTerm(logicFactory);
    if (!m_tokenizer.isPunctuation(']'))
        reportError("An RDF atom should be terminated with ']'.");
    advance();
    return logicFactory->getRDFAtom(subject, predicate, object);
}

SmartPointer<const _Atom> DatalogParser::parseNormalAtom(const SmartPointer<_LogicFactory>& logicFactory) {
    // Kept as text until the number of terms is known, since that decides its place: the object of
    // an rdf:type triple after one term, the predicate after two.
    std::string predicateIRI;
    if (!parseIRI(predicateIRI))
        reportError("The predicate of an atom is missing.");
    if (!m_tokenizer.isPunctuation('('))
        reportError("The predicate of an atom must be followed by '('.");
    advance();
    if (m_tokenizer.getTokenType() == TOKEN_EOF)
        reportError("Unexpected end of program while reading the terms of an atom.");
    const SmartPointer<const _Term> subject = parseTerm(logicFactory);
    if (isAtEndOrInvalid())
        reportError("Unexpected end of program while reading the terms of an atom: expected ')' or ','.");
    if (m_tokenizer.isPunctuation(')')) {
        advance();
        return logicFactory->getRDFAtom(subject, logicFactory->getIRIReference(RDF_TYPE), logicFactory->getIRIReference(predicateIRI));
    }
    if (!m_tokenizer.isPunctuation(','))
        reportError("Unexpected symbol while reading the list of terms of an atom: expected ',' or ')'.");
    advance();
    if (m_tokenizer.getTokenType() == TOKEN_EOF)
        reportError("Unexpected end of program while reading the terms of an atom: expected a resource.");
    const SmartPointer<const _Term> object = parseTerm(logicFactory);
    if (isAtEndOrInvalid())
        reportError("Unexpected end of program while reading the terms of an atom: expected ')'.");
    // ":p(?x, ?y, ?z)" stops here at the second ','.
    if (!m_tokenizer.isPunctuation(')'))
        reportError("Expected ')': only unary and binary atoms are supported.");
    advance();
    return logicFactory->getRDFAtom(subject, logicFactory->getIRIReference(predicateIRI), object);
}
