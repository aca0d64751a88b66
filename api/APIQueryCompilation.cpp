/*
 * Turns SPARQL text into a plan in two steps: a parser that starts from the default prefixes
 * builds the query, and a compiler that has taken over the caller's options makes the iterators
 * from it.
 */
#include "api/APIQueryCompilation.h"

#include "formats/SPARQLParser.h"
#include "logic/LogicFactory.h"
#include "querying/QueryCompiler.h"
#include "querying/TermArray.h"
#include "util/Prefixes.h"

std::unique_ptr<TupleIterator> compileQueryWithDefaultPrefixes(DataStore& dataStore, const char* queryText, size_t queryTextLength, const QueryCompilationOptions& options) {
    QueryCompiler queryCompiler(dataStore);
    queryCompiler.m_bushy = options.m_bushy;
    queryCompiler.m_distinctThroughout = options.m_distinctThroughout;
    queryCompiler.m_exactCardinality = options.m_exactCardinality;
    queryCompiler.m_rootHasAnswers = options.m_rootHasAnswers;
    queryCompiler.m_expandEquality = options.m_expandEquality;
    // A copy, so that prefixes declared in the query text do not get into the shared defaults.
    Prefixes prefixes(Prefixes::s_defaultPrefixes);
    SPARQLParser parser(prefixes);
    const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
    const SmartPointer<const _Query> query = parser.parse(logicFactory, queryText, queryTextLength);
    TermArray termArray;
    return queryCompiler.compileQuery(query, termArray);
}
