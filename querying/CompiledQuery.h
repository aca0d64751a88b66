#ifndef ZARVO_QUERYING_COMPILEDQUERY_H
#define ZARVO_QUERYING_COMPILEDQUERY_H

// The one path from a SPARQL text to a plan, which every front end takes
// (the shell's run and analyze, datastats, the SPARQL endpoint, the C
// interface, the Java bridge, the query benchmark), in five steps written
// once each:
//   1. parse: parseSPARQLQuery reads the text into a query of the logic
//      model;
//   2. scope and rename: scopeQuery (querying/VariableScopes.h) rebuilds it
//      for planning;
//   3. the term array: every term of the rebuilt query gets a slot;
//   4. constants: each constant gets its resource ID, as the options'
//      constant resolution says (querying/QueryOptions.h);
//   5. compile: the query compiler builds the plan.
// The query compiler's own opening (QueryCompiler::compileQuery with a term
// array) is steps 2 to 5; compileParsedQuery takes it, and
// compileSPARQLQuery takes all five. The node server, whose planner is its
// own, takes steps 1 and 2 with readSPARQLQuery.
//
// Usage (a front end that answers one query):
//     Prefixes prefixes;       // or a copy of Prefixes::s_defaultPrefixes
//     QueryOptions options;
//     options.m_constantResolution = ConstantResolution::LOOK_UP_MATCHED_CONSTANTS;
//     CompiledQuery compiledQuery = compileSPARQLQuery(dataStore, prefixes, text, length, options);
//     TupleIterator& iterator = compiledQuery.getIterator();
//     for (size_t multiplicity = iterator.open(); multiplicity != 0; multiplicity = iterator.advance())
//         for (size_t position : compiledQuery.getAnswerVariablePositions())
//             ... iterator.getArgumentsBuffer()[iterator.getArgumentIndexes()[position]]
//
// Errors: a syntax error, an unsupported query and a compilation error are
// RDFStoreExceptions, as the parser and the compiler throw them; nothing is
// built then, but the dictionary keeps the constants added so far.
//
// Threading: compilation runs on the calling thread and uses its
// ThreadContext; the caller holds the store so that it is not changed while
// it compiles with LOOK_UP_MATCHED_CONSTANTS (see there) and while the plan
// runs. A CompiledQuery belongs to one thread at a time. The store outlives
// the plan.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/Logic.h"
#include "querying/QueryOptions.h"
#include "querying/TermArray.h"
#include "storage/TupleIterator.h"

class DataStore;
class Prefixes;

// A compiled query with what a writer of its answers needs: the root
// iterator (which owns the plan and its argument buffer), the parsed query,
// its term array, and the answer terms that are variables.
class CompiledQuery {

public:

    CompiledQuery(SmartPointer<const _Query> query, std::unique_ptr<TermArray> termArray, std::unique_ptr<TupleIterator> iterator);

    CompiledQuery(CompiledQuery&&) = default;

    CompiledQuery& operator=(CompiledQuery&&) = default;

    const SmartPointer<const _Query>& getQuery() const noexcept { return m_query; }

    // The terms of the compiled (renamed) query; positions are buffer slots.
    const TermArray& getTermArray() const noexcept { return *m_termArray; }

    TupleIterator& getIterator() const noexcept { return *m_iterator; }

    // The names (without "?") of the answer terms that are variables, in
    // the order of the answer terms.
    const std::vector<std::string>& getAnswerVariableNames() const noexcept { return m_answerVariableNames; }

    // For each of those names, the position of its answer term, which is
    // also the position in the iterator's argument indexes of its value.
    const std::vector<size_t>& getAnswerVariablePositions() const noexcept { return m_answerVariablePositions; }

    // Hands the plan over; the compiled query is empty afterwards.
    std::unique_ptr<TupleIterator> releaseIterator() noexcept { return std::move(m_iterator); }

private:

    SmartPointer<const _Query> m_query;
    std::unique_ptr<TermArray> m_termArray;     // the plan does not refer to it
    std::unique_ptr<TupleIterator> m_iterator;
    std::vector<std::string> m_answerVariableNames;
    std::vector<size_t> m_answerVariablePositions;

};

// Step 1: parses the UTF-8 text of one query with a new logic factory. The
// text's PREFIX declarations are entered into the prefixes, which must
// declare every other prefix the text uses.
SmartPointer<const _Query> parseSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength);

// The same with the caller's factory, for callers that parse many texts.
SmartPointer<const _Query> parseSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength, const SmartPointer<_LogicFactory>& logicFactory);

// Steps 1 and 2: the query as a planner other than the compiler takes it.
SmartPointer<const _Query> readSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength);

// Steps 2 to 5: compiles the query as parsed for the store. The terms of
// the rebuilt query are added to termArray (which may hold terms already),
// and the caller reads it afterwards (to print the plan).
std::unique_ptr<TupleIterator> compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, TermArray& termArray, const QueryOptions& options);

// The same with a term array of the compiled query's own.
CompiledQuery compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, const QueryOptions& options);

// All five steps.
CompiledQuery compileSPARQLQuery(DataStore& dataStore, Prefixes& prefixes, const char* queryText, size_t queryTextLength, const QueryOptions& options);

#endif // ZARVO_QUERYING_COMPILEDQUERY_H
