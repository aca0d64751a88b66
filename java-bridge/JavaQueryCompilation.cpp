/*
 * Turns SPARQL text into a tuple iterator in two steps: the options are copied one by one into a
 * fresh query compiler, then the parsed query is compiled with a new term array.
 */
#include "java-bridge/JavaQueryCompilation.h"

#include "formats/SPARQLParser.h"
#include "logic/LogicFactory.h"
#include "querying/QueryCompiler.h"
#include "querying/TermArray.h"
#include "util/Prefixes.h"

std::unique_ptr<TupleIterator> compileQueryForJava(DataStore& dataStore, Prefixes& prefixes, const std::string& queryText, const JavaQueryCompilationOptions& options) {
    const SmartPointer<_LogicFactory> logicFactory(new _LogicFactory());
    QueryCompiler queryCompiler(dataStore);
    // A field added to JavaQueryCompilationOptions has no effect on the compilation until it is
    // copied here too.
    queryCompiler.m_bushy = options.m_bushy;
    queryCompiler.m_distinctThroughout = options.m_distinctThroughout;
    queryCompiler.m_exactCardinality = options.m_exactCardinality;
    queryCompiler.m_rootHasAnswers = options.m_rootHasAnswers;
    queryCompiler.m_expandEquality = options.m_expandEquality;
    queryCompiler.m_tupleStatusMask = options.m_tupleStatusMask;
    queryCompiler.m_tupleStatusValue = options.m_tupleStatusValue;
    SPARQLParser parser(prefixes);
    const SmartPointer<const _Query> query = parser.parse(logicFactory, queryText.data(), queryText.size());
    TermArray termArray;
    return queryCompiler.compileQuery(query, termArray);
}
