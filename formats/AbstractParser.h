#ifndef ZARVO_FORMATS_ABSTRACTPARSER_H
#define ZARVO_FORMATS_ABSTRACTPARSER_H

// AbstractParser<Derived>: the base of every text parser (Turtle family,
// SPARQL, Datalog, occurrence files). Derived is the parser class itself, so
// the base calls the derived parser's hooks without virtual calls. The base
// owns the tokenizer, whose current token is the parser's one token of
// look-ahead: every reading operation starts at the current token and, when
// it succeeds, leaves the first token after what it read as current.
//
// The base also holds the expression grammar of FILTER, BIND and select
// expressions, shared by the SPARQL and Datalog readers. Operators become
// calls of builtin functions with internal names ("internal$add", ...);
// function names are passed on exactly as written and are resolved only
// when a query or rule is compiled, so the grammar needs no registry.
// Levels, loosest first: "||"; "&&"; one comparison, IN or NOT IN; "+" and
// "-"; "*" and "/"; one prefix "!", "+" or "-" before a primary expression;
// primary expressions (parentheses, variables, constants, calls, EXISTS).
// Binary operators are left-associative.
//
// Nesting of parentheses, calls and EXISTS (and, in SPARQL, of groups and
// subqueries, which count on the same depth) is bounded by
// MAXIMUM_EXPRESSION_NESTING_DEPTH: query text arrives from remote clients,
// and a deeper nest is a syntax error instead of a stack overflow. What
// grows without brackets, a chain of binary operators, is bounded by the
// height of what it builds (LogicHeightMeter), checked as each call is made.
//
// Hooks the derived parser supplies:
//   [[noreturn]] void doReportError(const std::string& message);
//       reports the error at the current token's start and unwinds (by
//       throwing StartErrorRecovery, or an exception of its own);
//   void doPrefixMapping(const std::string& prefixName, const std::string& prefixIRI);
//       notified of every prefix declaration, before the table is changed.
//   SmartPointer<const _Formula> parseExistenceExpressionArgument(const SmartPointer<_LogicFactory>&);
//       reads what follows EXISTS (only parsers that read expressions).
// It may hide assignBlankNodeLabel to name written blank-node labels,
// resolveIRIReference to resolve the IRIs written in angle brackets (those
// of resources, datatypes and prefix declarations) against a base, and
// checkFunctionName to refuse a function name written as a bare word,
// checkFunctionIRI to refuse a function named by an IRI, and
// reportWordWithoutArguments to name a bare word that no '(' follows.
//
// The Prefixes table is owned by the caller and written by prefix
// declarations, so threads that parse at once must each have their own. A
// parser serves one thread.
//
// What a parse holds beyond the logic objects it makes (which their factory
// charges) and grows with its text is charged as it grows, to the budget of
// buffers that no store owns (util/MemoryCharge.h): the prefix table that it
// declares into (all of it, for as long as the parse runs, unless the table
// is charged by itself, util/Prefixes.h, which then holds the charge of what
// the parse declares and names itself when it does not fit), the lists that it
// reads before they become logic objects (the rows of a VALUES block, the
// arguments of a call such as the values of IN, the elements of a group, a
// projection) and the heights it remembers. It is charged in steps of
// PARSE_CHARGE_STEP, so a short text never touches the budget, and given
// back when the parse ends (a list's bytes, when the list goes). A text that
// the budget cannot hold ends the parse with "Memory exhausted.", worded by
// the hook
//   [[noreturn]] void reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage);
// which is told whether a prefix declaration (starting at the line and
// column) or a list (read up to there) did not fit, what the parse holds,
// and the budget's state (MemoryManager::describeShortage). Each parse runs
// inside a ParseMemoryScope. Where the allocator refuses what the budget
// took (under an address-space limit), a prefix declaration, and in the
// SPARQL parser any place of the query, fails through the same hook, with
// "the system refused the memory for it" as the shortage, and what holds
// the address space under the limit (describeMemoryRefusal); a parse that
// holds much keeps a small reserve aside, freed first, so that the message
// can be made when nothing else can be allocated (reportAllocatorRefusal).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/LogicHeightMeter.h"
#include "formats/turtle/TurtleTokenizer.h"
#include "logic/LogicFactory.h"
#include "util/HeapBytes.h"
#include "util/MemoryCharge.h"
#include "util/MemoryLimits.h"
#include "util/Prefixes.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"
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

    // Levels of parentheses, calls, EXISTS, groups and subqueries that one
    // expression or query may nest.
    static constexpr size_t MAXIMUM_EXPRESSION_NESTING_DEPTH = 256;

protected:

    class ListCharge;

    explicit AbstractParser(Prefixes& prefixes) :
        m_prefixes(prefixes),
        m_tokenizer(),
        m_expressionNestingDepth(0),
        m_heightMeterBytes(0),
        m_parseBytes(0),
        m_peakParseBytes(0),
        m_parseCharge()
    {
    }

    ~AbstractParser() = default;

    // The message may quote input text; its NUL bytes are escaped, since
    // consumers receive it as a C string.
    [[noreturn]] void reportError(const std::string& message) {
        static_cast<Derived*>(this)->doReportError(escapeNulBytes(message));
    }

    // Reads the next token and reports an invalid one, with the reason the
    // tokenizer gives for it when there is one.
    void advance() {
        m_tokenizer.nextToken();
        if (m_tokenizer.getTokenType() == TOKEN_ERROR && !static_cast<Derived*>(this)->isAcceptedErrorToken())
            reportError(m_tokenizer.getErrorDescription().empty() ? std::string("Invalid token.") : m_tokenizer.getErrorDescription());
    }

    // The end test of a list closed by one punctuation character: at the
    // end of the input or at an error token reports the message; at the
    // closing character moves past it and returns true; else returns false.
    bool isClosedBy(char closing, const char* messageAtEnd) {
        const TokenType tokenType = m_tokenizer.getTokenType();
        if (tokenType == TOKEN_EOF || tokenType == TOKEN_ERROR)
            reportError(messageAtEnd);
        if (!m_tokenizer.isPunctuation(closing))
            return false;
        advance();
        return true;
    }

    // Returns true iff the current error token is taken by the derived
    // parser as a token of its own; none is in the base. (The tokenizer makes
    // a lone '&' an error token, which the Datalog reader takes as a body
    // separator.)
    bool isAcceptedErrorToken() const noexcept {
        return false;
    }

    // Resynchronises after an error: skips to after the next one-character
    // punctuation equal to first or second; an invalid token met on the way
    // ends the skipping right after it unless the next token is invalid too.
    void recoverFromErrorBySkippingAfterNext(char first, char second);

    // Reads a prefix name and its IRI (the keyword has been consumed; the
    // caller reads any terminator).
    void parsePrefixMapping();

    // Returns true iff the current token is an IRI or a prefixed name (its
    // local part possibly empty, as in ex:), which is then read into iri (a
    // prefixed name expanded); consumes nothing and returns false for any
    // other token. An IRI in angle brackets is resolved by the derived
    // parser's resolveIRIReference hook.
    bool parseIRI(std::string& iri);

    // Reads one resource or reports an error.
    void parseResource(ResourceText& resource);

    // Reads the number after a sign as the literal <sign><number>.
    // Requires: the sign has been read, and the current token is the number.
    void parseSignedNumber(ResourceText& resource, char sign);

    // Reads a variable ("Variable expected." otherwise).
    SmartPointer<const _Variable> parseVariable(const SmartPointer<_LogicFactory>& logicFactory);

    // Reads a variable or a resource as a term.
    SmartPointer<const _Term> parseTerm(const SmartPointer<_LogicFactory>& logicFactory);

    // The expression grammar, one operation per level; each starts at the
    // first token of its expression.
    SmartPointer<const _BuiltinExpression> parseConditionalOrExpression(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _BuiltinExpression> parseConditionalAndExpression(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _BuiltinExpression> parseRelationalExpression(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _BuiltinExpression> parseAdditiveExpression(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _BuiltinExpression> parseMultiplicaitveExpression(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _BuiltinExpression> parseUnaryExpression(const SmartPointer<_LogicFactory>& logicFactory);

    SmartPointer<const _BuiltinExpression> parsePrimaryExpression(const SmartPointer<_LogicFactory>& logicFactory);

    // Reads "(", the expressions separated by ",", and ")", appending them
    // with the list's charge.
    void parseExpressionList(const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _BuiltinExpression>>& arguments, ListCharge& argumentsCharge);

    // Starts at the FILTER keyword.
    SmartPointer<const _Filter> parseFilterAtom(const SmartPointer<_LogicFactory>& logicFactory);

    // Starts at the BIND keyword: BIND ( expression AS variable ).
    SmartPointer<const _Bind> parseBindAtom(const SmartPointer<_LogicFactory>& logicFactory);

    // One level of nesting for as long as it lives; reports an error beyond
    // the limit. The level is left on every way out, errors included.
    class NestingLevel {

    public:

        explicit NestingLevel(AbstractParser& parser) : m_parser(parser) {
            if (m_parser.m_expressionNestingDepth >= MAXIMUM_EXPRESSION_NESTING_DEPTH)
                m_parser.reportError("Expressions and patterns are nested more than " + std::to_string(MAXIMUM_EXPRESSION_NESTING_DEPTH) + " levels deep.");
            ++m_parser.m_expressionNestingDepth;
        }

        ~NestingLevel() {
            --m_parser.m_expressionNestingDepth;
        }

        NestingLevel(const NestingLevel&) = delete;

        NestingLevel& operator=(const NestingLevel&) = delete;

    private:

        AbstractParser& m_parser;

    };

    // Binds the tokenizer to a source for as long as it lives, so that the
    // tokenizer lets go of the source on every way out of a parse.
    class TokenizerBinding {

    public:

        TokenizerBinding(TurtleTokenizer& tokenizer, InputSource& inputSource) : m_tokenizer(tokenizer) {
            m_tokenizer.initialize(inputSource);
        }

        ~TokenizerBinding() {
            m_tokenizer.deinitialize();
        }

        TokenizerBinding(const TokenizerBinding&) = delete;

        TokenizerBinding& operator=(const TokenizerBinding&) = delete;

    private:

        TurtleTokenizer& m_tokenizer;

    };

    // Names a blank node written in the input: the label without "_:".
    void assignBlankNodeLabel(std::string& target, const char* label, size_t labelLength) {
        target.assign(label, labelLength);
    }

    // Resolves an IRI written in angle brackets, in place; here it is kept
    // as written.
    void resolveIRIReference(std::string& iri) {
        (void)iri;
    }

    // Called at a function name written as a bare word (the current token),
    // before it is read; a derived parser may report it. Here every name is
    // taken: names are resolved when the expression is compiled.
    void checkFunctionName() {
    }

    // Called at a function named by an IRI (its text, as the registry of
    // builtins takes it), written at the line and column, before its
    // arguments are read; a derived parser may report it. Here every IRI is
    // taken, as names are.
    void checkFunctionIRI(const std::string& iri, uint64_t line, uint64_t column) {
        (void)iri;
        (void)line;
        (void)column;
    }

    // Called at the token after a bare word that no '(' follows, where a
    // function call would stand; the word started at the line and column.
    // Here it is reported as a call without its arguments.
    [[noreturn]] void reportWordWithoutArguments(const std::string& word, uint64_t line, uint64_t column) {
        (void)word;
        (void)line;
        (void)column;
        reportError("Expected '('.");
    }

    static void setLiteral(ResourceText& resource, const char* datatypeIRI) {
        resource.m_resourceType = LITERAL;
        resource.m_datatypeIRI.assign(datatypeIRI);
    }

    // Returns the datatype of an unsigned or signed number's text.
    static const char* getNumberDatatype(std::string_view text) noexcept {
        return text.find_first_of(".eE") == std::string_view::npos ? XSD_INTEGER : XSD_DOUBLE;
    }

    // Returns true iff the unsigned numeral is an integer beyond the
    // largest 64-bit integer, such as the 9223372036854775808 of the
    // smallest one.
    static bool isIntegerBeyondLargest(std::string_view text) noexcept {
        if (getNumberDatatype(text) != XSD_INTEGER)
            return false;
        const size_t firstNonZero = text.find_first_not_of('0');
        if (firstNonZero == std::string_view::npos)
            return false;
        const std::string_view digits = text.substr(firstNonZero);
        constexpr std::string_view LARGEST = "9223372036854775807";
        return digits.size() > LARGEST.size() || (digits.size() == LARGEST.size() && digits > LARGEST);
    }

    // Builds the call of a binary operator over the two operands.
    SmartPointer<const _BuiltinExpression> makeCall(const SmartPointer<_LogicFactory>& logicFactory, const char* functionName, const SmartPointer<const _BuiltinExpression>& first, const SmartPointer<const _BuiltinExpression>& second) {
        std::vector<SmartPointer<const _BuiltinExpression>> arguments;
        arguments.reserve(2);
        arguments.push_back(first);
        arguments.push_back(second);
        return checkHeight(logicFactory->getBuiltinFunctionCall(functionName, arguments));
    }

    // Returns the object, or reports an error at the current token when it
    // is taller than the walks over it can bear.
    template<class T>
    SmartPointer<const T> checkHeight(SmartPointer<const T> object) {
        const uint32_t height = m_heightMeter.getHeight(object);
        const uint64_t heightMeterBytes = m_heightMeter.getHeldBytes();
        if (heightMeterBytes > m_heightMeterBytes) {
            chargeParse(heightMeterBytes - m_heightMeterBytes);
            m_heightMeterBytes = heightMeterBytes;
        }
        if (height > LogicHeightMeter::MAXIMUM_HEIGHT)
            reportError("Expressions and patterns may nest at most " + std::to_string(LogicHeightMeter::MAXIMUM_HEIGHT) + " operations deep; each operator of a chain such as 1+1+...+1 is one level.");
        return object;
    }

    // Starts a new statement or query: the heights measured so far are
    // forgotten, and the objects they kept are let go.
    void resetNesting() noexcept {
        m_expressionNestingDepth = 0;
        clearHeights();
    }

    // Forgets the heights measured so far and gives back their charge.
    void clearHeights() noexcept {
        m_heightMeter.clear();
        releaseParse(m_heightMeterBytes);
        m_heightMeterBytes = 0;
    }

    // ---- What a parse holds (see the header)

    static constexpr uint64_t PARSE_CHARGE_STEP = 65536;

    // What a large parse keeps aside for the message of a refusal of the
    // allocator (reportAllocatorRefusal).
    static constexpr size_t SHORTAGE_RESERVE_BYTES = 65536;

    // The charge of one parse for as long as it lives: the prefix table as
    // it is when the parse starts, and all that the parse adds. It gives
    // the whole charge back on every way out of the parse.
    class ParseMemoryScope {

    public:

        explicit ParseMemoryScope(AbstractParser& parser) noexcept : m_parser(parser) {
            m_parser.forgetParseCharge();
            // Charged with the first growth of the parse; a charged table
            // is charged by itself.
            m_parser.m_parseBytes = m_parser.m_prefixes.isCharged() ? 0 : m_parser.m_prefixes.getBindingsBytes();
            m_parser.m_peakParseBytes = 0;
        }

        // A parse that held much gives the heap's pages of its lists back
        // (util/HeapBytes.h), before their charge, so that no other thread
        // takes the charge while the pages are still held.
        ~ParseMemoryScope() {
            m_parser.m_heightMeter.clear();
            if (m_parser.m_peakParseBytes > HEAP_TRIM_THRESHOLD)
                releaseFreeHeapPages();
            m_parser.forgetParseCharge();
        }

        ParseMemoryScope(const ParseMemoryScope&) = delete;

        ParseMemoryScope& operator=(const ParseMemoryScope&) = delete;

    private:

        AbstractParser& m_parser;

    };

    // A list that the parse reads before it becomes a logic object, charged
    // as it grows; its bytes are given back when the charge goes, which is
    // declared after the list (so that it goes first) or in a scope that the
    // list outlives only until its object is made.
    class ListCharge {

    public:

        explicit ListCharge(AbstractParser& parser) noexcept : m_parser(parser), m_bytes(0) {
        }

        ~ListCharge() {
            m_parser.releaseParse(m_bytes);
        }

        ListCharge(const ListCharge&) = delete;

        ListCharge& operator=(const ListCharge&) = delete;

        // Appends the value, having charged the bytes that the value holds
        // beyond itself (a row's own list) and, when the list is full, the
        // block that it grows to (the vector doubles): the old block is
        // given back once the elements have moved out of it.
        template<class E, class V>
        void append(std::vector<E>& list, V&& value, uint64_t valueHeldBytes = 0) {
            uint64_t oldBlockBytes = 0;
            if (list.size() == list.capacity()) {
                const uint64_t capacity = list.capacity();
                oldBlockBytes = getHeapBlockBytes(capacity * sizeof(E));
                valueHeldBytes += getHeapBlockBytes((capacity == 0 ? 1 : 2 * capacity) * sizeof(E));
            }
            if (valueHeldBytes != 0)
                add(valueHeldBytes);
            list.push_back(std::forward<V>(value));
            if (oldBlockBytes != 0) {
                m_parser.releaseParse(oldBlockBytes);
                m_bytes -= oldBlockBytes;
            }
        }

        // Charges bytes that the list holds beyond its block.
        void add(uint64_t bytes) {
            m_parser.chargeParse(bytes);
            m_bytes += bytes;
        }

    private:

        AbstractParser& m_parser;
        uint64_t m_bytes;           // charged by this list

    };

    // Charges what a list or the heights add, at the current token. Throws
    // through reportParseShortage when the budget cannot take it, leaving
    // the charge as it was.
    void chargeParse(uint64_t bytes) {
        chargeParseAt(bytes, false, m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn());
    }

    void chargeParseAt(uint64_t bytes, bool atPrefixDeclaration, uint64_t line, uint64_t column) {
        m_parseBytes += bytes;
        if (m_parseBytes <= m_parseCharge.getChargedBytes() + PARSE_CHARGE_STEP)
            return;
        const uint64_t target = (m_parseBytes + PARSE_CHARGE_STEP - 1) / PARSE_CHARGE_STEP * PARSE_CHARGE_STEP;
        if (m_parseCharge.tryChargeTo(target)) {
            if (target > m_peakParseBytes)
                m_peakParseBytes = target;
            // Not touched, so it holds only address space until it is freed.
            if (target > HEAP_TRIM_THRESHOLD && m_shortageReserve == nullptr)
                m_shortageReserve.reset(new (std::nothrow) char[SHORTAGE_RESERVE_BYTES]);
            return;
        }
        m_parseBytes -= bytes;
        static_cast<Derived*>(this)->reportParseShortage(atPrefixDeclaration, line, column, m_parseBytes, m_parseCharge.describeShortage(target - m_parseCharge.getChargedBytes()));
    }

    // Gives back bytes charged before; whole steps go back to the budget
    // once two are free.
    void releaseParse(uint64_t bytes) noexcept {
        m_parseBytes = bytes < m_parseBytes ? m_parseBytes - bytes : 0;
        if (m_parseCharge.getChargedBytes() >= m_parseBytes + 2 * PARSE_CHARGE_STEP)
            (void)m_parseCharge.tryChargeTo((m_parseBytes + PARSE_CHARGE_STEP - 1) / PARSE_CHARGE_STEP * PARSE_CHARGE_STEP);
    }

    // The failure of a parse whose growth the allocator refused although the
    // budget took it (under an address-space limit): the reserve is freed
    // first, so that the message that names the place can be made.
    [[noreturn]] void reportAllocatorRefusal(bool atPrefixDeclaration, uint64_t line, uint64_t column) {
        m_shortageReserve.reset();
        static_cast<Derived*>(this)->reportParseShortage(atPrefixDeclaration, line, column, m_parseBytes, describeMemoryRefusal("the system refused the memory for it"));
    }

    // Gives the whole charge back, with the heights that it covered.
    void forgetParseCharge() noexcept {
        m_shortageReserve.reset();
        m_heightMeter.clear();
        m_heightMeterBytes = 0;
        m_parseCharge.releaseAll();
        m_parseBytes = 0;
    }

    // The shortage of a file's prefix declaration, for the hooks of the
    // readers of files.
    [[noreturn]] void throwPrefixDeclarationShortage(uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage) const {
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The prefix declaration at line ", line, ", column ", column, getInputPlace(),
            " does not fit: the prefixes that the input has declared hold ", heldBytes, " bytes, which are kept until it has been read, and ", shortage, "; the input is not read on.");
    }

    // The shortage of a prefix declaration into a charged table, which
    // names the table ("the shell's prefixes") and what it holds.
    [[noreturn]] void throwChargedPrefixesShortage(uint64_t line, uint64_t column, uint64_t bindingBytes) const {
        THROW_RDF_STORE_EXCEPTION(FailureKind::RESOURCES, "Memory exhausted. The prefix declaration at line ", line, ", column ", column, getInputPlace(),
            " does not fit: ", m_prefixes.getChargeName(), " hold ", m_prefixes.getChargedBytes(), " bytes, and ", m_prefixes.describeShortage(bindingBytes), "; the input is not read on.");
    }

    // " of the input" or " of the file '<name>'", for messages that name a
    // place of a file.
    std::string getInputPlace() const {
        const std::string& name = m_tokenizer.getInputName();
        return name.empty() ? std::string(" of the input") : " of the file '" + printableFileName(name) + "'";
    }

    Prefixes& m_prefixes;            // not owned
    TurtleTokenizer m_tokenizer;
    size_t m_expressionNestingDepth; // the levels entered and not yet left
    LogicHeightMeter m_heightMeter;  // of the objects of the current statement or query
    uint64_t m_heightMeterBytes;     // what the heights held when last charged
    uint64_t m_parseBytes;           // what the running parse holds (see the header); 0 between parses
    uint64_t m_peakParseBytes;       // the most that the running parse has charged
    MemoryCharge m_parseCharge;      // m_parseBytes, in steps
    std::unique_ptr<char[]> m_shortageReserve;  // while the parse has charged more than HEAP_TRIM_THRESHOLD: freed to word a refusal of the allocator

};

template<class Derived>
void AbstractParser<Derived>::recoverFromErrorBySkippingAfterNext(char first, char second) {
    // An error token that the derived parser accepts is skipped like any
    // other token.
    const auto isInvalid = [this]() {
        return m_tokenizer.getTokenType() == TOKEN_ERROR && !static_cast<Derived*>(this)->isAcceptedErrorToken();
    };
    for (;;) {
        if (isInvalid())
            m_tokenizer.recover();
        for (;;) {
            if (isInvalid() || m_tokenizer.getTokenType() == TOKEN_EOF || m_tokenizer.isPunctuation(first) || m_tokenizer.isPunctuation(second))
                break;
            m_tokenizer.nextToken();
        }
        m_tokenizer.nextToken();
        if (!isInvalid())
            return;
    }
}

template<class Derived>
void AbstractParser<Derived>::parsePrefixMapping() {
    if (m_tokenizer.getTokenType() != TOKEN_PREFIX_NAME)
        reportError("Prefix name expected.");
    const uint64_t line = m_tokenizer.getTokenStartLine();
    const uint64_t column = m_tokenizer.getTokenStartColumn();
    std::string prefixName;
    std::string prefixIRI;
    uint64_t oldBytes = 0;
    uint64_t newBytes = 0;
    bool declared = false;
    // Where the allocator refuses what the budget took (an address-space
    // limit), the declaration that did not fit is named all the same.
    try {
        m_tokenizer.getTokenText(prefixName);
        advance();
        if (m_tokenizer.getTokenType() != TOKEN_IRI)
            reportError("Prefix IRI of the form <IRI> expected.");
        m_tokenizer.getTokenText(prefixIRI);
        static_cast<Derived*>(this)->resolveIRIReference(prefixIRI);
        advance();
        static_cast<Derived*>(this)->doPrefixMapping(prefixName, prefixIRI);
        // A charged table (the shell's) charges its own growth, which stays
        // charged to it after the parse.
        if (m_prefixes.isCharged()) {
            const Prefixes::Declaration declaration = m_prefixes.tryDeclarePrefix(prefixName, prefixIRI);
            if (declaration == Prefixes::Declaration::NO_MEMORY)
                throwChargedPrefixesShortage(line, column, Prefixes::getBindingBytes(prefixName, prefixIRI));
            declared = (declaration == Prefixes::Declaration::DECLARED);
            if (!declared)
                reportError("Could not declare prefix '" + prefixName + "' as IRI <" + prefixIRI + "'.");
            return;
        }
        // The table's growth is charged before the table grows; a binding
        // replaced by a shorter one gives back the difference.
        const std::map<std::string, std::string>& bindings = m_prefixes.getPrefixIRIsByPrefixNames();
        const auto existing = bindings.find(prefixName);
        oldBytes = existing == bindings.end() ? 0 : Prefixes::getBindingBytes(existing->first, existing->second);
        newBytes = Prefixes::getBindingBytes(prefixName, prefixIRI);
        if (newBytes > oldBytes)
            chargeParseAt(newBytes - oldBytes, true, line, column);
        declared = m_prefixes.declarePrefix(prefixName, prefixIRI);
    }
    catch (const std::bad_alloc&) {
        reportAllocatorRefusal(true, line, column);
    }
    if (!declared) {
        if (newBytes > oldBytes)
            releaseParse(newBytes - oldBytes);
        reportError("Could not declare prefix '" + quotedInput(prefixName) + "' as IRI <" + quotedInput(prefixIRI) + "'.");
    }
    if (newBytes < oldBytes)
        releaseParse(oldBytes - newBytes);
}

template<class Derived>
bool AbstractParser<Derived>::parseIRI(std::string& iri) {
    switch (m_tokenizer.getTokenType()) {
    case TOKEN_IRI:
        m_tokenizer.takeTokenText(iri);
        static_cast<Derived*>(this)->resolveIRIReference(iri);
        advance();
        return true;
    case TOKEN_PREFIX_NAME:
        // A name with an empty local part (ex: or a lone colon) denotes
        // the prefix's IRI itself, as whole vocabularies use it.
    case TOKEN_PREFIXED_NAME: {
        m_tokenizer.getTokenText(iri);
        advance();
        switch (m_prefixes.decodeAbbreviatedIRI(iri)) {
        case Prefixes::DECODE_NO_COLON:
            reportError("Token '" + quotedInput(iri) + "' does not contain a prefix name.");
        case Prefixes::DECODE_PREFIX_NOT_BOUND:
            reportError("The prefix name in the local IRI '" + quotedInput(iri) + "' has not been bound.");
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
            parseSignedNumber(resource, sign);
            return;
        }
        reportError("Resource expected.");
    case TOKEN_QUOTED_STRING:
        m_tokenizer.takeTokenText(resource.m_lexicalForm);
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

template<class Derived>
void AbstractParser<Derived>::parseSignedNumber(ResourceText& resource, char sign) {
    const std::string_view number = m_tokenizer.getTokenText();
    resource.m_lexicalForm.assign(1, sign);
    resource.m_lexicalForm.append(number);
    setLiteral(resource, getNumberDatatype(number));
    advance();
}

template<class Derived>
SmartPointer<const _Variable> AbstractParser<Derived>::parseVariable(const SmartPointer<_LogicFactory>& logicFactory) {
    if (m_tokenizer.getTokenType() != TOKEN_VARIABLE)
        reportError("Variable expected.");
    const SmartPointer<const _Variable> variable = logicFactory->getVariable(std::string(m_tokenizer.getTokenBuffer() + 1, m_tokenizer.getTokenLength() - 1));
    advance();
    return variable;
}

template<class Derived>
SmartPointer<const _Term> AbstractParser<Derived>::parseTerm(const SmartPointer<_LogicFactory>& logicFactory) {
    if (m_tokenizer.getTokenType() == TOKEN_VARIABLE)
        return parseVariable(logicFactory);
    ResourceText resource;
    parseResource(resource);
    switch (resource.m_resourceType) {
    case IRI_REFERENCE:
        return logicFactory->getIRIReference(resource.m_lexicalForm);
    case BLANK_NODE:
        return logicFactory->getBlankNode(resource.m_lexicalForm);
    default:
        return logicFactory->getLiteral(resource.m_lexicalForm, resource.m_datatypeIRI);
    }
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parseConditionalOrExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    SmartPointer<const _BuiltinExpression> result = parseConditionalAndExpression(logicFactory);
    while (m_tokenizer.isToken(TOKEN_PUNCTUATION, "||")) {
        advance();
        result = makeCall(logicFactory, "internal$logical-or", result, parseConditionalAndExpression(logicFactory));
    }
    return result;
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parseConditionalAndExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    SmartPointer<const _BuiltinExpression> result = parseRelationalExpression(logicFactory);
    while (m_tokenizer.isToken(TOKEN_PUNCTUATION, "&&")) {
        advance();
        result = makeCall(logicFactory, "internal$logical-and", result, parseRelationalExpression(logicFactory));
    }
    return result;
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parseRelationalExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    const SmartPointer<const _BuiltinExpression> first = parseAdditiveExpression(logicFactory);
    const char* functionName;
    if (m_tokenizer.getTokenType() == TOKEN_BARE_WORD) {
        if (m_tokenizer.isBareWordIgnoreCase("in"))
            functionName = "internal$in";
        else if (m_tokenizer.isBareWordIgnoreCase("not")) {
            advance();
            if (!m_tokenizer.isBareWordIgnoreCase("in"))
                reportError("Expected 'IN' after 'NOT'.");
            functionName = "internal$not-in";
        }
        else
            return first;
        advance();
        std::vector<SmartPointer<const _BuiltinExpression>> arguments;
        ListCharge argumentsCharge(*this);
        argumentsCharge.append(arguments, first);
        parseExpressionList(logicFactory, arguments, argumentsCharge);
        return checkHeight(logicFactory->getBuiltinFunctionCall(functionName, arguments));
    }
    if (m_tokenizer.getTokenType() != TOKEN_PUNCTUATION)
        return first;
    const std::string_view text = m_tokenizer.getTokenText();
    if (text == "=")
        functionName = "internal$equal";
    else if (text == "!=")
        functionName = "internal$not-equal";
    else if (text == "<")
        functionName = "internal$less-than";
    else if (text == "<=")
        functionName = "internal$less-equal-than";
    else if (text == ">")
        functionName = "internal$greater-than";
    else if (text == ">=")
        functionName = "internal$greater-equal-than";
    else
        return first;
    advance();
    return makeCall(logicFactory, functionName, first, parseAdditiveExpression(logicFactory));
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parseAdditiveExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    SmartPointer<const _BuiltinExpression> result = parseMultiplicaitveExpression(logicFactory);
    for (;;) {
        const char* functionName;
        if (m_tokenizer.isPunctuation('+'))
            functionName = "internal$add";
        else if (m_tokenizer.isPunctuation('-'))
            functionName = "internal$subtract";
        else
            return result;
        advance();
        result = makeCall(logicFactory, functionName, result, parseMultiplicaitveExpression(logicFactory));
    }
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parseMultiplicaitveExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    SmartPointer<const _BuiltinExpression> result = parseUnaryExpression(logicFactory);
    for (;;) {
        const char* functionName;
        if (m_tokenizer.isPunctuation('*'))
            functionName = "internal$multiply";
        else if (m_tokenizer.isPunctuation('/'))
            functionName = "internal$divide";
        else
            return result;
        advance();
        result = makeCall(logicFactory, functionName, result, parseUnaryExpression(logicFactory));
    }
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parseUnaryExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    const char* functionName;
    if (m_tokenizer.isPunctuation('!'))
        functionName = "internal$logical-not";
    else if (m_tokenizer.isPunctuation('+'))
        functionName = "internal$numeric-unary-plus";
    else if (m_tokenizer.isPunctuation('-'))
        functionName = "internal$numeric-unary-minus";
    else
        return parsePrimaryExpression(logicFactory);
    const bool minus = m_tokenizer.isPunctuation('-');
    advance();
    // An integer beyond the largest one takes the minus as its sign, so
    // that the smallest integer can be written; one beyond that is then
    // refused with its sign.
    if (minus && m_tokenizer.getTokenType() == TOKEN_NUMBER && isIntegerBeyondLargest(m_tokenizer.getTokenText())) {
        ResourceText resource;
        parseSignedNumber(resource, '-');
        return logicFactory->getResourceByName(resource);
    }
    // Only a primary expression follows, so "--5" is the negation of the
    // literal -5 (the resource reader takes the second sign).
    std::vector<SmartPointer<const _BuiltinExpression>> arguments;
    arguments.push_back(parsePrimaryExpression(logicFactory));
    return checkHeight(logicFactory->getBuiltinFunctionCall(functionName, arguments));
}

template<class Derived>
SmartPointer<const _BuiltinExpression> AbstractParser<Derived>::parsePrimaryExpression(const SmartPointer<_LogicFactory>& logicFactory) {
    const NestingLevel nestingLevel(*this);
    switch (m_tokenizer.getTokenType()) {
    case TOKEN_PUNCTUATION:
        if (m_tokenizer.isPunctuation('(')) {
            advance();
            const SmartPointer<const _BuiltinExpression> inner = parseConditionalOrExpression(logicFactory);
            if (!m_tokenizer.isPunctuation(')'))
                reportError("Unbalanced parentheses in a built-in expression.");
            advance();
            return inner;
        }
        break;
    case TOKEN_VARIABLE:
        return parseVariable(logicFactory);
    case TOKEN_BARE_WORD:
        {
            bool positive = true;
            if (m_tokenizer.isBareWordIgnoreCase("not")) {
                advance();
                if (!m_tokenizer.isBareWordIgnoreCase("exists"))
                    reportError("'EXISTS' expected.");
                positive = false;
            }
            if (!positive || m_tokenizer.isBareWordIgnoreCase("exists")) {
                advance();
                const SmartPointer<const _Formula> formula = static_cast<Derived*>(this)->parseExistenceExpressionArgument(logicFactory);
                return checkHeight(logicFactory->getExistenceExpression(positive, formula));
            }
            if (m_tokenizer.isToken(TOKEN_BARE_WORD, "a")) {
                advance();
                return logicFactory->getIRIReference(RDF_TYPE);
            }
            if (m_tokenizer.isBareWordIgnoreCase("true") || m_tokenizer.isBareWordIgnoreCase("false")) {
                const char* const lexicalForm = m_tokenizer.isBareWordIgnoreCase("true") ? "true" : "false";
                advance();
                return logicFactory->getLiteral(lexicalForm, XSD_BOOLEAN);
            }
            // A function name, in the case in which it was written.
            static_cast<Derived*>(this)->checkFunctionName();
            const uint64_t line = m_tokenizer.getTokenStartLine();
            const uint64_t column = m_tokenizer.getTokenStartColumn();
            std::string functionName;
            m_tokenizer.getTokenText(functionName);
            advance();
            if (!m_tokenizer.isPunctuation('('))
                static_cast<Derived*>(this)->reportWordWithoutArguments(functionName, line, column);
            std::vector<SmartPointer<const _BuiltinExpression>> arguments;
            ListCharge argumentsCharge(*this);
            parseExpressionList(logicFactory, arguments, argumentsCharge);
            return checkHeight(logicFactory->getBuiltinFunctionCall(functionName, arguments));
        }
    default:
        break;
    }
    const uint64_t line = m_tokenizer.getTokenStartLine();
    const uint64_t column = m_tokenizer.getTokenStartColumn();
    ResourceText resource;
    parseResource(resource);
    if (resource.m_resourceType == IRI_REFERENCE && m_tokenizer.isPunctuation('(')) {
        static_cast<Derived*>(this)->checkFunctionIRI(resource.m_lexicalForm, line, column);
        std::vector<SmartPointer<const _BuiltinExpression>> arguments;
        ListCharge argumentsCharge(*this);
        parseExpressionList(logicFactory, arguments, argumentsCharge);
        return checkHeight(logicFactory->getBuiltinFunctionCall(resource.m_lexicalForm, arguments));
    }
    return logicFactory->getResourceByName(resource);
}

template<class Derived>
void AbstractParser<Derived>::parseExpressionList(const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _BuiltinExpression>>& arguments, ListCharge& argumentsCharge) {
    if (!m_tokenizer.isPunctuation('('))
        reportError("Expected '('.");
    advance();
    if (m_tokenizer.isPunctuation(')') || m_tokenizer.getTokenType() == TOKEN_EOF) {
        advance();
        return;
    }
    for (;;) {
        argumentsCharge.append(arguments, parseConditionalOrExpression(logicFactory));
        if (m_tokenizer.isPunctuation(',')) {
            advance();
            continue;
        }
        if (m_tokenizer.isPunctuation(')')) {
            advance();
            return;
        }
        reportError("Expression list should be terminated by ')'.");
    }
}

template<class Derived>
SmartPointer<const _Filter> AbstractParser<Derived>::parseFilterAtom(const SmartPointer<_LogicFactory>& logicFactory) {
    advance();
    return checkHeight(logicFactory->getFilter(parseConditionalOrExpression(logicFactory)));
}

template<class Derived>
SmartPointer<const _Bind> AbstractParser<Derived>::parseBindAtom(const SmartPointer<_LogicFactory>& logicFactory) {
    advance();
    if (!m_tokenizer.isPunctuation('('))
        reportError("Expected '(' after BIND.");
    advance();
    const SmartPointer<const _BuiltinExpression> expression = parseConditionalOrExpression(logicFactory);
    if (!m_tokenizer.isBareWordIgnoreCase("as"))
        reportError("Expected 'AS' after a bind expression.");
    advance();
    const SmartPointer<const _Variable> variable = parseVariable(logicFactory);
    if (!m_tokenizer.isPunctuation(')'))
        reportError("Expected ')' at the end of BIND.");
    advance();
    return checkHeight(logicFactory->getBind(expression, variable));
}

#endif // ZARVO_FORMATS_ABSTRACTPARSER_H
