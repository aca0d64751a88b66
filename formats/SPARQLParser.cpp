/*
 * Turns the text of a SPARQL SELECT query into a _Query object by recursive descent, with one
 * current token held in the tokenizer. parse resets the per-query state and binds the tokenizer,
 * parseQuery reads the prefix declarations, and parseSelect reads the projection and then the
 * pattern through parseGroupGraphPattern, which calls itself for nested groups and parseSelect for
 * subqueries. Each parsing step expects its first token to be current and leaves the token after
 * its construct current. Errors are thrown, so the code after a report relies on not being
 * reached, and much of the rest serves to name an unsupported or misspelt construct precisely.
 */
#include "formats/SPARQLParser.h"

#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <unordered_set>

#include "formats/sources/MemorySource.h"
#include "logic/LogicObjectWalker.h"
#include "util/EditDistance.h"
#include "util/LackingFunctions.h"
#include "util/MemoryShortage.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    // Lists the given variables in the order in which they first occur in
    // what it walks, so that SELECT * answers in the order of the text.
    class FirstOccurrenceCollector : public LogicObjectWalker {

    public:

        // Keeps references to both containers, so they must outlive the collector; what it finds
        // is appended to the ordered list.
        FirstOccurrenceCollector(const std::unordered_set<SmartPointer<const _Variable>>& wanted, std::vector<SmartPointer<const _Term>>& ordered) :
            m_wanted(wanted),
            m_ordered(ordered)
        {
        }

        using LogicObjectWalker::visit;

        // A variable is added on its first visit if it is wanted: for { ?b :p ?a . ?a :q ?c } the
        // list becomes ?b, ?a, ?c, because the second ?a is already in m_added.
        void visit(const SmartPointer<const _Variable>& object) override {
            if (m_wanted.count(object) != 0 && m_added.insert(object).second)
                m_ordered.push_back(object);
        }

        // A FILTER binds nothing, and of a BIND only the bound variable is in
        // scope: a variable seen only in an expression (or inside EXISTS) is
        // not an answer variable of SELECT *.
        void visit(const SmartPointer<const _Filter>&) override {
        }

        void visit(const SmartPointer<const _Bind>& object) override {
            object->getBoundVariable()->accept(*this);
        }

        // The variables of a MINUS subtrahend are local to it, and of a
        // subquery only the answer variables are seen outside.
        void visit(const SmartPointer<const _Minus>& object) override {
            object->getMain()->accept(*this);
        }

        // The body of the subquery is not walked, so a variable that it uses without selecting it
        // stays out of the answer.
        void visit(const SmartPointer<const _Query>& object) override {
            for (const SmartPointer<const _Term>& answerTerm : object->getAnswerTerms())
                answerTerm->accept(*this);
        }

    private:

        const std::unordered_set<SmartPointer<const _Variable>>& m_wanted;
        std::vector<SmartPointer<const _Term>>& m_ordered;
        std::unordered_set<SmartPointer<const _Variable>> m_added;

    };

    // True iff a FILTER stands at the top of the group formula.
    bool hasTopLevelFilter(const SmartPointer<const _Formula>& formula) {
        if (formula->getType() == FORMULA_FILTER)
            return true;
        if (formula->getType() != FORMULA_CONJUNCTION)
            return false;
        // Looks one level deep: a FILTER inside a conjunct that is itself a group does not count.
        for (const SmartPointer<const _Formula>& conjunct : static_cast<const _Conjunction&>(*formula).getConjuncts())
            if (conjunct->getType() == FORMULA_FILTER)
                return true;
        return false;
    }

    const char PROPERTY_PATHS_MESSAGE[] = "Property paths are not supported.";

    // The keyword of the list that the word may be a slip of
    // (util/EditDistance.h), letter case ignored; null when there is none.
    const char* findCloseKeyword(const std::string& word, std::initializer_list<const char*> keywords) {
        // Changes ASCII letters alone, so the result does not depend on the locale.
        const auto toLowerCase = [](std::string text) {
            for (char& character : text)
                if (character >= 'A' && character <= 'Z')
                    character = static_cast<char>(character - 'A' + 'a');
            return text;
        };
        const std::string lowerCaseWord = toLowerCase(word);
        const char* closest = nullptr;
        size_t closestDistance = 0;
        for (const char* keyword : keywords) {
            const size_t distance = getSlipDistance(lowerCaseWord, toLowerCase(keyword));
            // A distance of 0 counts as no match. The strict comparison keeps the earlier keyword
            // of the list when two are equally close.
            if (distance != 0 && (closest == nullptr || distance < closestDistance)) {
                closest = keyword;
                closestDistance = distance;
            }
        }
        return closest;
    }

}

// Where a keyword of these stands, it is named, with the follower that comes
// next where it has followers (FROM NAMED, INSERT DATA).
struct SPARQLParser::UnsupportedKeyword {
    const char* word;           // lower case
    const char* name;
    const char* followers[2];   // lower-case letters; unused ones null
};

// A projection element line of 0 means that no element is being read whose first word could be a
// misspelt keyword.
SPARQLParser::SPARQLParser(Prefixes& prefixes) :
    AbstractParser<SPARQLParser>(prefixes),
    m_anonymousVariableCounter(0),
    m_readingPredicate(false),
    m_projectionElementLine(0),
    m_projectionElementColumn(0)
{
}

// ---- Hooks ----

void SPARQLParser::doReportError(const std::string& message) {
    // Reports at the start of the current token; code that has already moved on must save the
    // position and call reportErrorAt itself.
    reportErrorAt(m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn(), message);
}

void SPARQLParser::reportErrorAt(uint64_t line, uint64_t column, const std::string& message) {
    THROW_RDF_STORE_EXCEPTION("Line ", line, ", column ", column, ": ", message);
}

void SPARQLParser::doPrefixMapping(const std::string&, const std::string&) {
}

void SPARQLParser::reportParseShortage(bool atPrefixDeclaration, uint64_t line, uint64_t column, uint64_t heldBytes, const std::string& shortage) {
    if (atPrefixDeclaration)
        THROW_MEMORY_SHORTAGE("The prefix declaration at line ", line, ", column ", column, " of the query does not fit: the query's prefix declarations and lists hold ", heldBytes, " bytes, and ", shortage, ".");
    THROW_MEMORY_SHORTAGE("The query read up to line ", line, ", column ", column, " holds ", heldBytes,
        " bytes of prefix declarations and of lists not yet made into its patterns (the rows of VALUES, the arguments of calls such as the values of IN, the elements of groups and projections), and ", shortage, ".");
}

// Tests the current token, so it has to run while the function name is still current. Aggregates
// are matched as bare words in any letter case and come before the lookup of other functions that
// are lacking.
void SPARQLParser::checkFunctionName() {
    static const UnsupportedKeyword s_aggregates[] = {
        { "count", "COUNT", {} }, { "sum", "SUM", {} }, { "min", "MIN", {} }, { "max", "MAX", {} }, { "avg", "AVG", {} },
        { "sample", "SAMPLE", {} }, { "group_concat", "GROUP_CONCAT", {} }
    };
    rejectKeywords(std::begin(s_aggregates), std::end(s_aggregates));
    if (const char* const name = findLackingFunction(m_tokenizer.getTokenText()))
        reportError(std::string(name) + " is not supported.");
}

// The position comes from the caller, so the report does not depend on which token is current by
// now.
void SPARQLParser::checkFunctionIRI(const std::string& iri, uint64_t line, uint64_t column) {
    if (const char* const name = findLackingFunction(iri))
        reportErrorAt(line, column, std::string(name) + " is not supported.");
}

// Handles a word that stands where a call would need its '('. The word is taken for a slip in the
// projection only if it starts the element that parseSelect is reading; deeper in an expression
// the plain message is given. So the x of SELECT x { ... } is explained as a variable without its
// '?', while a bare word inside STR( ... ) gets "Expected '('.".
void SPARQLParser::reportWordWithoutArguments(const std::string& word, uint64_t line, uint64_t column) {
    if (line != m_projectionElementLine || column != m_projectionElementColumn)
        reportError("Expected '('.");
    const char* const keyword = findCloseKeyword(word, { "WHERE", "DISTINCT", "REDUCED" });
    const std::string quotedWord = quotedInput(word);
    if (keyword != nullptr)
        reportErrorAt(line, column, "Unknown keyword '" + quotedWord + "'; did you mean '" + keyword + "'?");
    reportErrorAt(line, column, "'" + quotedWord + "' cannot stand in the projection: a variable is written '?" + quotedWord + "', and an expression as '(<expression> AS ?<name>)'.");
}

// Explains a bare word that can start nothing in a group. UNION and SELECT are real keywords in
// the wrong place, so they get a message of their own before the search for a similar keyword.
void SPARQLParser::reportWordInGroup() {
    const std::string word(m_tokenizer.getTokenText());
    if (m_tokenizer.isBareWordIgnoreCase("union"))
        reportError("'UNION' cannot stand here: it joins two groups, as in '{ ... } UNION { ... }'.");
    if (m_tokenizer.isBareWordIgnoreCase("select"))
        reportError("A nested SELECT query is written as a group of its own: '{ SELECT ... }'.");
    const char* const keyword = findCloseKeyword(word, { "OPTIONAL", "MINUS", "FILTER", "BIND", "VALUES", "UNION", "SELECT" });
    const std::string quotedWord = quotedInput(word);
    if (keyword != nullptr)
        reportError("Unknown keyword '" + quotedWord + "'; did you mean '" + keyword + "'?");
    reportError("'" + quotedWord + "' cannot start a triple pattern: a variable is written '?" + quotedWord + "', an IRI as '<...>' or with a prefix, as in 'ex:" + quotedWord + "'.");
}

// Lets the token after a predicate be a lone '|' or '?', which the tokenizer reads as an error, so
// that parsePredicate can report a property path instead of an invalid token. Outside a predicate
// both remain errors.
bool SPARQLParser::isAcceptedErrorToken() const noexcept {
    return m_readingPredicate && (m_tokenizer.isToken(TOKEN_ERROR, "|") || m_tokenizer.isToken(TOKEN_ERROR, "?"));
}

// The argument of EXISTS is a whole group, so it goes through the same code, with the same nesting
// count, as a group in the pattern.
SmartPointer<const _Formula> SPARQLParser::parseExistenceExpressionArgument(const SmartPointer<_LogicFactory>& logicFactory) {
    return parseGroupGraphPattern(logicFactory);
}

// ---- Parsing ----

SmartPointer<const _Query> SPARQLParser::parse(const SmartPointer<_LogicFactory>& logicFactory, const char* queryText, size_t queryTextLength) {
    // An error leaves by exception and can leave these members as they were in the middle of a
    // query, for example m_readingPredicate still true, so each parse sets them again.
    m_anonymousVariableCounter = 0;
    m_readingPredicate = false;
    // Clearing the line is enough to switch the comparison in reportWordWithoutArguments off; the
    // column can keep its old value.
    m_projectionElementLine = 0;
    // The heights are of this query only; the objects they keep go with the
    // parse's charge.
    const ParseMemoryScope parseMemoryScope(*this);
    resetNesting();
    MemorySource source(queryText, queryTextLength);
    // Declared after the source, so it is destroyed first and the tokenizer is released while the
    // source still exists.
    const TokenizerBinding binding(m_tokenizer, source);
    // Where the allocator refuses what the budget took (an address-space
    // limit), the failure names the place that the query had reached, as
    // one of the budget does.
    try {
        return parseQuery(logicFactory);
    }
    catch (const std::bad_alloc&) {
        // The function has no value to return after this call, so the call must leave by throwing.
        reportAllocatorRefusal(false, m_tokenizer.getTokenStartLine(), m_tokenizer.getTokenStartColumn());
    }
}

// Reads the prologue up to SELECT. A text that is empty or holds prefix declarations alone leaves
// the loop at its end and is reported by parseSelect as "SELECT expected.".
SmartPointer<const _Query> SPARQLParser::parseQuery(const SmartPointer<_LogicFactory>& logicFactory) {
    advance();
    while (m_tokenizer.getTokenType() != TOKEN_EOF && m_tokenizer.getTokenType() != TOKEN_ERROR) {
        if (m_tokenizer.isBareWordIgnoreCase("select"))
            break;
        if (m_tokenizer.isBareWordIgnoreCase("prefix")) {
            advance();
            parsePrefixMapping();
        }
        else if (m_tokenizer.isBareWordIgnoreCase("base"))
            reportError("The 'BASE' directive is not supported yet.");
        else {
            // Both checks return when the word is not one of theirs, so the general message is
            // reached only by words that neither table holds.
            rejectUpdateOperation();
            rejectUnsupportedKeyword();
            reportError("Unknown token '" + quotedInput(m_tokenizer.getTokenText()) + "'.");
        }
    }
    const SmartPointer<const _Query> query = parseSelect(logicFactory);
    // The query must use up the whole input. A solution modifier ends up here: SELECT ?x { ... }
    // LIMIT 10 fails with "LIMIT is not supported.".
    if (m_tokenizer.getTokenType() != TOKEN_EOF) {
        if (m_tokenizer.isBareWordIgnoreCase("values"))
            reportError("A VALUES block after the WHERE clause is not supported; write it inside the group.");
        rejectUnsupportedKeyword();
        reportError("Unexpected characters after the end of query.");
    }
    return query;
}

// Returns without effect when the current token is not in the table, so it can be called wherever
// a word is about to be refused or misread. That must happen before a more general error, which
// would hide the name of the feature.
void SPARQLParser::rejectUnsupportedKeyword() {
    static const UnsupportedKeyword s_keywords[] = {
        { "ask", "ASK", {} }, { "construct", "CONSTRUCT", {} }, { "describe", "DESCRIBE", {} },
        { "order", "ORDER BY", {} }, { "group", "GROUP BY", {} }, { "having", "HAVING", {} }, { "limit", "LIMIT", {} }, { "offset", "OFFSET", {} },
        { "from", "FROM", { "named" } }, { "graph", "GRAPH", {} }, { "service", "SERVICE", {} }
    };
    rejectKeywords(std::begin(s_keywords), std::end(s_keywords));
}

void SPARQLParser::rejectUpdateOperation() {
    static const UnsupportedKeyword s_keywords[] = {
        { "insert", "INSERT", { "data" } }, { "delete", "DELETE", { "data", "where" } }, { "with", "WITH", {} },
        { "load", "LOAD", {} }, { "clear", "CLEAR", {} }, { "create", "CREATE", {} }, { "drop", "DROP", {} },
        { "copy", "COPY", {} }, { "move", "MOVE", {} }, { "add", "ADD", {} }
    };
    rejectKeywords(std::begin(s_keywords), std::end(s_keywords));
}

// Throws for the first entry that matches the current token and returns if none does. For INSERT
// DATA the name starts as "INSERT", the next token matches the follower "data", and the error
// reads "INSERT DATA is not supported."; for INSERT { it stays "INSERT is not supported.".
void SPARQLParser::rejectKeywords(const UnsupportedKeyword* begin, const UnsupportedKeyword* end) {
    for (const UnsupportedKeyword* keyword = begin; keyword != end; ++keyword) {
        if (!m_tokenizer.isBareWordIgnoreCase(keyword->word))
            continue;
        // Saved before the follower is read, because the error has to point at the keyword and not
        // at the token after it.
        const uint64_t line = m_tokenizer.getTokenStartLine();
        const uint64_t column = m_tokenizer.getTokenStartColumn();
        std::string name(keyword->name);
        // Followers are filled from the front, so a null first entry means that there are none and
        // the next token need not be read.
        if (keyword->followers[0] != nullptr) {
            // The parse ends here, so the token may be taken without the
            // check of advance: an invalid one must not hide the keyword.
            m_tokenizer.nextToken();
            for (const char* follower : keyword->followers)
                if (follower != nullptr && m_tokenizer.isBareWordIgnoreCase(follower)) {
                    name += ' ';
                    // Shifts a lower-case letter to upper case, which works for 'a' to 'z' alone;
                    // a follower with any other character would be garbled.
                    for (const char* character = follower; *character != '\0'; ++character)
                        name += static_cast<char>(*character - 'a' + 'A');
                }
        }
        reportErrorAt(line, column, name + " is not supported.");
    }
}

// Serves the outer query and subqueries alike. The projection comes first in the text, but its
// (expression AS ?var) parts can be checked and attached only once the group pattern is known, so
// they wait in selectBindings.
SmartPointer<const _Query> SPARQLParser::parseSelect(const SmartPointer<_LogicFactory>& logicFactory) {
    if (!m_tokenizer.isBareWordIgnoreCase("select"))
        reportError("SELECT expected.");
    advance();
    bool distinct = false;
    if (m_tokenizer.isBareWordIgnoreCase("distinct")) {
        distinct = true;
        advance();
    }
    else if (m_tokenizer.isBareWordIgnoreCase("reduced"))
        advance();
    std::vector<SmartPointer<const _Term>> answerTerms;
    ListCharge answerTermsCharge(*this);
    std::vector<SmartPointer<const _Bind>> selectBindings;
    ListCharge selectBindingsCharge(*this);
    bool selectAll = false;
    // With '*' the answer terms stay empty here and are filled from the finished pattern at the
    // end.
    if (m_tokenizer.isPunctuation('*')) {
        selectAll = true;
        advance();
        if (m_tokenizer.isBareWordIgnoreCase("where"))
            advance();
    }
    else {
        // WHERE is optional: the projection ends at WHERE, which is consumed, or at '{'. At the
        // end of the input or an error token the loop stops too and leaves the report to
        // parseGroupGraphPattern.
        for (;;) {
            if (m_tokenizer.isBareWordIgnoreCase("where")) {
                advance();
                break;
            }
            const TokenType tokenType = m_tokenizer.getTokenType();
            if (m_tokenizer.isPunctuation('{') || tokenType == TOKEN_EOF || tokenType == TOKEN_ERROR)
                break;
            // Without this check a FROM after the projection would be read as the start of another
            // expression.
            rejectUnsupportedKeyword();
            // Remembered for reportWordWithoutArguments, which compares it with the position of
            // the word it is given.
            m_projectionElementLine = m_tokenizer.getTokenStartLine();
            m_projectionElementColumn = m_tokenizer.getTokenStartColumn();
            if (m_tokenizer.isPunctuation('(')) {
                // Within brackets a word is part of an expression, so the hints for a misspelt
                // WHERE or DISTINCT are switched off.
                m_projectionElementLine = 0;
                advance();
                const SmartPointer<const _BuiltinExpression> expression = parseConditionalOrExpression(logicFactory);
                if (!m_tokenizer.isBareWordIgnoreCase("as"))
                    reportError("'AS' expected in the (<function> AS <var>) expression.");
                advance();
                const SmartPointer<const _Variable> variable = parseVariable(logicFactory);
                if (!m_tokenizer.isPunctuation(')'))
                    reportError("')' expected in the (<function> AS <var>) expression.");
                advance();
                answerTermsCharge.append(answerTerms, variable);
                // The BIND adds a level above its expression, so the finished object is metered,
                // not just the expression.
                selectBindingsCharge.append(selectBindings, checkHeight(logicFactory->getBind(expression, variable)));
            }
            else {
                const SmartPointer<const _BuiltinExpression> expression = parseConditionalOrExpression(logicFactory);
                m_projectionElementLine = 0;
                const BuiltinExpressionType expressionType = expression->getType();
                // A variable or constant is an answer term as it stands. Any other expression
                // needs a variable to carry its value, so it is bound to a generated one.
                if (expressionType == EXPRESSION_VARIABLE || expressionType == EXPRESSION_RESOURCE_BY_ID || expressionType == EXPRESSION_RESOURCE_BY_NAME)
                    answerTermsCharge.append(answerTerms, static_pointer_cast<const _Term>(expression));
                else {
                    // The counter runs through the whole parse, subqueries included, so the names
                    // differ: in SELECT STR(?x) ABS(?y) the two calls get anonymous_var$0 and
                    // anonymous_var$1. SPARQL does not allow '$' within a variable name, which
                    // keeps these apart from names a query may use.
                    const SmartPointer<const _Variable> variable = logicFactory->getVariable("anonymous_var$" + std::to_string(m_anonymousVariableCounter++));
                    answerTermsCharge.append(answerTerms, variable);
                    selectBindingsCharge.append(selectBindings, checkHeight(logicFactory->getBind(expression, variable)));
                }
            }
        }
    }
    SmartPointer<const _Formula> queryFormula = parseGroupGraphPattern(logicFactory);
    if (!selectBindings.empty()) {
        // Taken before the bindings join the pattern, so the test sees the pattern's variables
        // alone. One projection expression may thus use the variable of another, as in (?a + 1 AS
        // ?b) (?b * 2 AS ?c).
        const std::unordered_set<SmartPointer<const _Variable>> freeVariables = queryFormula->getFreeVariables();
        for (const SmartPointer<const _Bind>& selectBinding : selectBindings)
            if (freeVariables.count(selectBinding->getBoundVariable()) != 0)
                reportError("Variable '?" + quotedInput(selectBinding->getBoundVariable()->getName()) + "' occurs in a (<function> AS <var>) expression, as well as in the group graph pattern of the query.");
        std::vector<SmartPointer<const _Formula>> conjuncts;
        ListCharge conjunctsCharge(*this);
        // The conjuncts of the pattern are copied into the new list instead of nesting the
        // conjunction, so the bindings become their siblings and no level is added.
        if (queryFormula->getType() == FORMULA_CONJUNCTION)
            for (const SmartPointer<const _Formula>& conjunct : static_pointer_cast<const _Conjunction>(queryFormula)->getConjuncts())
                conjunctsCharge.append(conjuncts, conjunct);
        else
            conjunctsCharge.append(conjuncts, queryFormula);
        // The bindings follow the pattern because their expressions use its variables: SELECT (?a
        // + 1 AS ?b) { ?x :p ?a } becomes the conjunction of the atom and the BIND of ?b.
        for (const SmartPointer<const _Bind>& selectBinding : selectBindings)
            conjunctsCharge.append(conjuncts, selectBinding);
        queryFormula = logicFactory->getConjunction(conjuncts);
    }
    if (selectAll) {
        // The set has no useful order, so it serves only to say which variables qualify, and the
        // walk over the formula supplies the order. It must stay alive while the collector refers
        // to it.
        const std::unordered_set<SmartPointer<const _Variable>> freeVariables = queryFormula->getFreeVariables();
        FirstOccurrenceCollector collector(freeVariables, answerTerms);
        queryFormula->accept(collector);
    }
    return logicFactory->getQuery(distinct, answerTerms, queryFormula);
}

// Collects the parts of a group in three lists: elements for what is joined in text order,
// pendingPatterns for the current run of OPTIONAL or MINUS blocks, and filters for what applies to
// the whole group. A run is folded over everything before it as soon as something else than its
// own kind, a FILTER or a '.' follows.
SmartPointer<const _Formula> SPARQLParser::parseGroupGraphPattern(const SmartPointer<_LogicFactory>& logicFactory) {
    // Held until the call returns, so each group that is still open counts as one level of the
    // recursion.
    const NestingLevel nestingLevel(*this);
    if (!m_tokenizer.isPunctuation('{')) {
        // SELECT * FROM <g> { ... } comes here.
        rejectUnsupportedKeyword();
        reportError("'{' expected.");
    }
    advance();
    // A subquery must fill its group: after it nothing but '}' is accepted, and the query itself
    // is returned as the formula of the group.
    if (m_tokenizer.isBareWordIgnoreCase("select")) {
        const SmartPointer<const _Query> query = parseSelect(logicFactory);
        if (!m_tokenizer.isPunctuation('}')) {
            rejectUnsupportedKeyword();
            reportError("'}' expected after a nested SELECT query.");
        }
        advance();
        return query;
    }
    // Whether "." may follow, and whether a triple pattern may start.
    enum SeparatorState {
        // The state at the start of a group and after any part that is not a triple pattern: both
        // a '.' and a triple pattern may follow.
        SEPARATOR_CLEAR,
        // A triple pattern may follow, another '.' may not.
        DOT_SEEN,
        // Another triple pattern needs a '.' first, but FILTER, OPTIONAL, a nested group and the
        // like may follow directly.
        TRIPLE_SEEN
    };
    std::vector<SmartPointer<const _Formula>> elements;
    ListCharge elementsCharge(*this);
    std::vector<SmartPointer<const _Formula>> pendingPatterns;
    ListCharge pendingPatternsCharge(*this);
    PendingKind pendingKind = PENDING_NONE;
    // Kept apart until the group closes, because a FILTER applies to the whole group wherever it
    // is written in it.
    std::vector<SmartPointer<const _Formula>> filters;
    ListCharge filtersCharge(*this);
    SeparatorState separatorState = SEPARATOR_CLEAR;
    // The nested group that came first, if one did.
    SmartPointer<const _Formula> nestedGroup;
    for (;;) {
        // No advance follows in this branch, so it relies on isClosedBy to take the bracket when
        // it matches.
        if (isClosedBy('}', "'}' expected at the end of a basic graph pattern.")) {
            // The last run is folded before the filters are added, so they test its result. For {
            // ?x :p ?y FILTER(?z > 1) OPTIONAL { ?x :q ?z } } the elements become the optional
            // over the atom, then the FILTER, which can therefore see ?z.
            processAdditionalArguments(logicFactory, elements, pendingPatterns, pendingKind);
            for (const SmartPointer<const _Formula>& filter : filters)
                elementsCharge.append(elements, filter);
            // A lone element stands for its group without a conjunction around it; an empty group
            // becomes a conjunction without conjuncts.
            if (elements.size() == 1) {
                // A group holding just a nested group with FILTERs at its
                // top stays two levels deep: in an OPTIONAL those FILTERs
                // would otherwise become the left join's condition and see
                // the enclosing pattern's variables.
                if (elements.front() == nestedGroup && hasTopLevelFilter(nestedGroup))
                    return logicFactory->getConjunction(elements);
                return elements.front();
            }
            return logicFactory->getConjunction(elements);
        }
        if (m_tokenizer.isPunctuation('.')) {
            if (separatorState == DOT_SEEN)
                reportError("Two consecutive '.' were encountered.");
            advance();
            separatorState = DOT_SEEN;
            continue;
        }
        // Leaves pendingPatterns alone, so a FILTER between two OPTIONAL blocks does not split
        // their run.
        if (m_tokenizer.isBareWordIgnoreCase("filter")) {
            filtersCharge.append(filters, parseFilterAtom(logicFactory));
            separatorState = SEPARATOR_CLEAR;
            continue;
        }
        const bool isOptional = m_tokenizer.isBareWordIgnoreCase("optional");
        if (isOptional || m_tokenizer.isBareWordIgnoreCase("minus")) {
            advance();
            const SmartPointer<const _Formula> pattern = parseGroupGraphPattern(logicFactory);
            const PendingKind kind = isOptional ? PENDING_OPTIONAL : PENDING_MINUS;
            // A change of kind ends the run. A OPTIONAL {B} OPTIONAL {C} MINUS {D} first gathers B
            // and C, then folds them over A when MINUS arrives, and ends as the minus of that
            // optional and D. At the first block of a group nothing is pending and the call
            // returns at once.
            if (pendingKind != kind)
                processAdditionalArguments(logicFactory, elements, pendingPatterns, pendingKind);
            pendingPatternsCharge.append(pendingPatterns, pattern);
            pendingKind = kind;
            separatorState = SEPARATOR_CLEAR;
            continue;
        }
        // What follows a run must be joined with its result and not become part of its left side,
        // as the order matters for both OPTIONAL and MINUS: A OPTIONAL {B} C gives the elements
        // optional(A, B) and C.
        processAdditionalArguments(logicFactory, elements, pendingPatterns, pendingKind);
        if (m_tokenizer.isPunctuation('{')) {
            elementsCharge.append(elements, parseGroupOrUnionGraphPattern(logicFactory));
            // The size is 1 only if the group was empty before. If a later fold replaces this
            // element, the comparison at the end of the group no longer matches, and the special
            // case does not apply.
            if (elements.size() == 1)
                nestedGroup = elements.front();
            separatorState = SEPARATOR_CLEAR;
        }
        else if (m_tokenizer.isBareWordIgnoreCase("bind")) {
            elementsCharge.append(elements, parseBindAtom(logicFactory));
            separatorState = SEPARATOR_CLEAR;
        }
        else if (m_tokenizer.isBareWordIgnoreCase("values")) {
            elementsCharge.append(elements, parseValues(logicFactory));
            separatorState = SEPARATOR_CLEAR;
        }
        else {
            rejectUnsupportedKeyword();
            // The words 'a', 'true' and 'false' are left to the term parser; 'a' is matched in
            // lower case alone, the other two in any case. The check stands before the one for a
            // missing '.', so a misspelt keyword after a triple is named as such.
            if (m_tokenizer.getTokenType() == TOKEN_BARE_WORD && !m_tokenizer.isToken(TOKEN_BARE_WORD, "a") && !m_tokenizer.isBareWordIgnoreCase("true") && !m_tokenizer.isBareWordIgnoreCase("false"))
                reportWordInGroup();
            if (separatorState == TRIPLE_SEEN)
                reportError("A triple pattern must be terminated by '.' before another triple pattern can be started.");
            // The atoms go straight into the elements, so a pattern with several predicates or
            // objects adds several conjuncts to the group and no level of its own.
            parseTriplePattern(logicFactory, elements, elementsCharge);
            separatorState = TRIPLE_SEEN;
        }
    }
}

// Folds the pending run over all elements so far and leaves the result as the single element, with
// no run pending. It does nothing without a run, so callers need not test for one.
void SPARQLParser::processAdditionalArguments(const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _Formula>>& elements, std::vector<SmartPointer<const _Formula>>& pendingPatterns, PendingKind& pendingKind) {
    if (pendingPatterns.empty())
        return;
    // If the group starts with OPTIONAL or MINUS there are no elements yet, and the left side is
    // an empty conjunction.
    const SmartPointer<const _Formula> main = (elements.size() == 1 ? elements.front() : SmartPointer<const _Formula>(logicFactory->getConjunction(elements)));
    // Each fold nests what came before one level deeper, without brackets.
    SmartPointer<const _Formula> folded;
    if (pendingKind == PENDING_OPTIONAL)
        folded = checkHeight(logicFactory->getOptional(main, pendingPatterns));
    else
        folded = checkHeight(logicFactory->getMinus(main, pendingPatterns));
    elements.clear();
    elements.push_back(folded);
    pendingPatterns.clear();
    pendingKind = PENDING_NONE;
}

// Adds one atom for each object and keeps the subject, and after ',' the predicate too: ?x :p 1, 2
// ; :q 3 adds the atoms (?x :p 1), (?x :p 2) and (?x :q 3).
void SPARQLParser::parseTriplePattern(const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _Formula>>& elements, ListCharge& elementsCharge) {
    const SmartPointer<const _Term> subject = parseSubjectOrObject(logicFactory, false);
    for (;;) {
        const SmartPointer<const _Term> predicate = parsePredicate(logicFactory);
        for (;;) {
            const SmartPointer<const _Term> object = parseSubjectOrObject(logicFactory, true);
            elementsCharge.append(elements, logicFactory->getRDFAtom(subject, predicate, object));
            if (!m_tokenizer.isPunctuation(','))
                break;
            advance();
        }
        if (!m_tokenizer.isPunctuation(';'))
            return;
        advance();
        // A ';' right before the '.' ends the pattern instead of asking for a further predicate.
        // The '.' stays current for the caller, which tracks the separators.
        if (m_tokenizer.isPunctuation('.'))
            return;
    }
}

SmartPointer<const _Term> SPARQLParser::parseSubjectOrObject(const SmartPointer<_LogicFactory>& logicFactory, bool isObject) {
    if (m_tokenizer.isPunctuation('['))
        reportError("Anonymous blank nodes '[ ]' are not supported; write a variable instead.");
    if (m_tokenizer.isPunctuation('('))
        reportError("Collections '( )' are not supported.");
    // A '+' before the object is either the sign of a number, as in ?x :p +5, or the end of a
    // path, as in ?x :p+ ?y; the token after it decides. The position is saved first so that the
    // path error points at the '+'.
    if (isObject && m_tokenizer.isPunctuation('+')) {
        const uint64_t line = m_tokenizer.getTokenStartLine();
        const uint64_t column = m_tokenizer.getTokenStartColumn();
        advance();
        if (m_tokenizer.getTokenType() != TOKEN_NUMBER)
            reportErrorAt(line, column, PROPERTY_PATHS_MESSAGE);
        ResourceText resource;
        parseSignedNumber(resource, '+');
        return logicFactory->getLiteral(resource.m_lexicalForm, resource.m_datatypeIRI);
    }
    return parseTerm(logicFactory);
}

SmartPointer<const _Term> SPARQLParser::parsePredicate(const SmartPointer<_LogicFactory>& logicFactory) {
    // ^ex:p, !ex:p and (ex:p|ex:q) start a path; '/', '|', '*' and '?'
    // continue one ('+' is read with the object).
    if (m_tokenizer.isPunctuation('^') || m_tokenizer.isPunctuation('!') || m_tokenizer.isPunctuation('('))
        reportError(PROPERTY_PATHS_MESSAGE);
    // Has to be set before parseTerm, because that call already fetches the token after the
    // predicate, and a '|' or '?' there would fail as invalid. It is cleared right after, so later
    // terms are read strictly.
    m_readingPredicate = true;
    const SmartPointer<const _Term> predicate = parseTerm(logicFactory);
    m_readingPredicate = false;
    if (m_tokenizer.isPunctuation('/') || m_tokenizer.isPunctuation('*') || m_tokenizer.isToken(TOKEN_ERROR, "|") || m_tokenizer.isToken(TOKEN_ERROR, "?"))
        reportError(PROPERTY_PATHS_MESSAGE);
    return predicate;
}

// Reads one group and, while UNION follows, the further branches.
SmartPointer<const _Formula> SPARQLParser::parseGroupOrUnionGraphPattern(const SmartPointer<_LogicFactory>& logicFactory) {
    const SmartPointer<const _Formula> first = parseGroupGraphPattern(logicFactory);
    if (!m_tokenizer.isBareWordIgnoreCase("union")) {
        // A group of one FILTER or BIND stays a group: its expression sees
        // only the group's own variables, not those of the enclosing one.
        const FormulaType type = first->getType();
        // parseGroupGraphPattern returns a lone element without its group, so the conjunction that
        // marks the group is put back here. The branches of a UNION are passed on as they are.
        if (type == FORMULA_FILTER || type == FORMULA_BIND)
            return logicFactory->getConjunction(std::vector<SmartPointer<const _Formula>>{ first });
        return first;
    }
    std::vector<SmartPointer<const _Formula>> disjuncts;
    ListCharge disjunctsCharge(*this);
    disjunctsCharge.append(disjuncts, first);
    while (m_tokenizer.isBareWordIgnoreCase("union")) {
        advance();
        disjunctsCharge.append(disjuncts, parseGroupGraphPattern(logicFactory));
    }
    // All branches go into one disjunction: {A} UNION {B} UNION {C} has three disjuncts side by
    // side, so a long chain of UNION does not grow in height.
    return logicFactory->getDisjunction(disjuncts);
}

// Reads both forms into the same shape, a list of variables and rows of equal length. VALUES (?a
// ?b) { (1 2) (UNDEF 3) } gives two variables and two rows of two; VALUES ?a { 1 2 } gives one
// variable and two rows of one.
SmartPointer<const _Values> SPARQLParser::parseValues(const SmartPointer<_LogicFactory>& logicFactory) {
    advance();
    std::vector<SmartPointer<const _Variable>> variables;
    ListCharge variablesCharge(*this);
    // Each row's list is charged with the row.
    std::vector<std::vector<SmartPointer<const _GroundTerm>>> rows;
    ListCharge rowsCharge(*this);
    ResourceText resource;
    // UNDEF or a resource.
    const auto parseValue = [&]() -> SmartPointer<const _GroundTerm> {
        if (m_tokenizer.isBareWordIgnoreCase("undef")) {
            advance();
            // UNDEF keeps its place in the row as the invalid resource ID, so the values after it
            // still line up with their variables.
            return logicFactory->getResourceByID(INVALID_RESOURCE_ID);
        }
        parseResource(resource);
        return logicFactory->getResourceByName(resource);
    };
    if (m_tokenizer.isPunctuation('(')) {
        advance();
        // The loop has no test for the end of the input; it relies on parseVariable to report any
        // token that is not a variable.
        while (!m_tokenizer.isPunctuation(')'))
            variablesCharge.append(variables, parseVariable(logicFactory));
        advance();
        if (!m_tokenizer.isPunctuation('{'))
            reportError("'{' expected in the 'VALUES' pattern.");
        advance();
        for (;;) {
            if (m_tokenizer.getTokenType() == TOKEN_EOF)
                reportError("'}' expected at the end of a 'VALUES' pattern.");
            if (m_tokenizer.isPunctuation('}')) {
                advance();
                break;
            }
            if (!m_tokenizer.isPunctuation('('))
                reportError("'(' must be used to start a 'VALUES' tuple.");
            advance();
            std::vector<SmartPointer<const _GroundTerm>> row;
            // Until the row joins the rows, with their charge.
            ListCharge rowCharge(*this);
            while (!isClosedBy(')', "')' must be used to end a 'VALUES' tuple."))
                rowCharge.append(row, parseValue());
            // Values are matched to variables by position, so a shorter or longer row is refused:
            // VALUES (?a ?b) { (1) } has 1 value for 2 variables.
            if (row.size() != variables.size())
                reportError("The number of values in a tuple differs from the number of variables.");
            // Measured in a statement of its own before the move; afterwards the row has given its
            // buffer away and would count as empty.
            const uint64_t rowBytes = getHeldBytes(row);
            rowsCharge.append(rows, std::move(row), rowBytes);
        }
    }
    else {
        variables.push_back(parseVariable(logicFactory));
        if (!m_tokenizer.isPunctuation('{'))
            reportError("'{' expected in the 'VALUES' pattern.");
        advance();
        while (!isClosedBy('}', "'}' expected at the end of a 'VALUES' pattern.")) {
            // Without brackets each value is a complete row, so no length check is needed.
            std::vector<SmartPointer<const _GroundTerm>> row{ parseValue() };
            const uint64_t rowBytes = getHeldBytes(row);
            rowsCharge.append(rows, std::move(row), rowBytes);
        }
    }
    return logicFactory->getValues(variables, rows);
}
