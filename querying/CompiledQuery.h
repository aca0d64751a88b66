#ifndef ZARVO_QUERYING_COMPILEDQUERY_H
#define ZARVO_QUERYING_COMPILEDQUERY_H

// The one entry through which the front ends (the shell, the SPARQL
// endpoint, the C interface, the Java bridge, the node server) turn a
// SPARQL text into a plan: parseSPARQLQuery reads the text, compileParsedQuery
// compiles the parsed query with QueryCompilationOptions, and
// compileSPARQLQuery does both. The options are the compiler's own plus how
// constants the store's dictionary does not hold are treated.
//
// Usage (a front end that answers one query):
//     Prefixes prefixes;       // or a copy of Prefixes::s_defaultPrefixes
//     QueryCompilationOptions options;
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
#include "querying/TermArray.h"
#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"

class DataStore;
class Prefixes;
class QueryCompiler;

// How compilation resolves the constants of a query through the store's
// dictionary.
enum class ConstantResolution : uint8_t {
    // Every constant the dictionary lacks is added to it, as the compiler
    // does by default (the shell, the C interface, the Java bridge).
    INTERN_CONSTANTS = 0,
    // A constant that stands only in triple patterns is looked up: when the
    // dictionary lacks it, it gets an ID that no resource has yet, so it
    // matches nothing and the dictionary does not grow (queries of remote
    // clients). Constants whose values are used (VALUES rows, BIND and
    // FILTER expressions, constant answers) are added as with
    // INTERN_CONSTANTS. Requires: no triple is added to the store while the
    // plan runs, which the store holds of the front ends ensure.
    LOOK_UP_MATCHED_CONSTANTS = 1
};

// The options of one compilation; the defaults are the compiler's.
struct QueryCompilationOptions {
    bool m_bushy = true;                        // join trees from the primal graph; else one node
    bool m_rootHasAnswers = true;               // the root among nodes holding every answer variable
    bool m_distinctThroughout = true;           // a DistinctIterator on every node
    bool m_exactCardinality = true;             // exact multiplicities; no LimitOneIterator
    bool m_expandEquality = true;               // an EqualityExpansionIterator below the root
    TupleStatus m_tupleStatusMask = 0x8C00;     // a stored triple is visible when its status
    TupleStatus m_tupleStatusValue = 0x8400;    // masked with the mask equals the value
    TupleIteratorMonitor* m_monitor = nullptr;  // called by every iterator of the plan; not owned
    ConstantResolution m_constantResolution = ConstantResolution::INTERN_CONSTANTS;

    // Sets the compiler's options to these.
    void applyTo(QueryCompiler& queryCompiler) const noexcept;
};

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

// Parses the UTF-8 text of one query with a new logic factory. The text's
// PREFIX declarations are entered into the prefixes, which must declare
// every other prefix the text uses.
SmartPointer<const _Query> parseSPARQLQuery(Prefixes& prefixes, const char* queryText, size_t queryTextLength);

// Compiles the query for the store. The terms of the renamed query are
// added to termArray (which may hold terms already), and the caller reads
// it afterwards (to print the plan).
std::unique_ptr<TupleIterator> compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, TermArray& termArray, const QueryCompilationOptions& options);

// The same with a term array of the compiled query's own.
CompiledQuery compileParsedQuery(DataStore& dataStore, const SmartPointer<const _Query>& query, const QueryCompilationOptions& options);

// parseSPARQLQuery, then compileParsedQuery.
CompiledQuery compileSPARQLQuery(DataStore& dataStore, Prefixes& prefixes, const char* queryText, size_t queryTextLength, const QueryCompilationOptions& options);

#endif // ZARVO_QUERYING_COMPILEDQUERY_H
