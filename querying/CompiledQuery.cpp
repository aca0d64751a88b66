/*
 * Chains parsing, compilation and packaging so that a front end gets a plan from query text in one
 * call. Each overload supplies one missing piece, a logic factory or a term array, and passes on
 * to the fuller one. The constructor then works out from the parsed query which answer terms are
 * variables.
 */
#include "querying/CompiledQuery.h"

#include "formats/SPARQLParser.h"
#include "logic/LogicFactory.h"
#include "querying/QueryCompiler.h"
#include "querying/VariableScopes.h"
#include "util/Prefixes.h"

// ------------------------------------------------------------------------
// CompiledQuery

CompiledQuery::CompiledQuery(SmartPointer<const _Query> query, std::unique_ptr<TermArray> termArray, std::unique_ptr<TupleIterator> iterator) :
    m_query(std::move(query)),
    m_termArray(std::move(termArray)),
    m_iterator(std::move(iterator))
{
    // Goes through m_query because the initializer list has already moved from the query
    // parameter.
    const std::vector<SmartPointer<const _Term>>& answerTerms = m_query->getAnswerTerms();
    // Positions count constants too, while the two vectors stay parallel: answer terms ?x, a
    // constant, ?y give positions 0 and 2.
    for (size_t position = 0; position < answerTerms.size(); ++position)
        if (answerTerms[position]->getType() == EXPRESSION_VARIABLE) {
            m_answerVariableNames.push_back(static_cast<const _Variable&>(*answerTerms[position]).getName());
            m_answerVariablePositions.push_back(position);
        }
}

// ------------------------------------------------------------------------
// The entry points

SmartPointer<const _Query> parseSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength) {
    return parseSPARQLQuery(prefixes, queryText, queryTextLength, SmartPointer<_LogicFactory>(new _LogicFactory()));
}

SmartPointer<const _Query> parseSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength, const SmartPointer<_LogicFactory>& logicFactory) {
    SPARQLParser parser(prefixes);
    return parser.parse(logicFactory, queryText, queryTextLength);
}

SmartPointer<const _Query> readSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength) {
    // Scopes here because this path never reaches compileQuery, which otherwise does it.
    return scopeQuery(parseSPARQLQuery(prefixes, queryText, queryTextLength));
}

std::unique_ptr<TupleIterator> compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, TermArray& termArray, const QueryOptions& options) {
    // The compiler is a temporary, gone once the plan is returned.
    return QueryCompiler(dataStore, options).compileQuery(query, termArray);
}

CompiledQuery compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, const QueryOptions& options) {
    std::unique_ptr<TermArray> termArray = std::make_unique<TermArray>();
    // Fills the array through the reference, so it must run before the array is moved below.
    std::unique_ptr<TupleIterator> iterator = compileParsedQuery(dataStore, query, *termArray, options);
    // Keeps the query as parsed, so answer names are those from before renaming.
    return CompiledQuery(query, std::move(termArray), std::move(iterator));
}

CompiledQuery compileSPARQLQuery(DataStore& dataStore, Prefixes& prefixes, const char* queryText, size_t queryTextLength, const QueryOptions& options) {
    return compileParsedQuery(dataStore, parseSPARQLQuery(prefixes, queryText, queryTextLength), options);
}
