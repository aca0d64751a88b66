#ifndef ZARVO_API_APIQUERYCOMPILATION_H
#define ZARVO_API_APIQUERYCOMPILATION_H

// Compiles a SPARQL text for the C interface: the query may use the
// standard prefixes without declaring them, its own declarations stay with
// the call, and its constants are interned in the store's dictionary.

#include <cstddef>
#include <memory>

class DataStore;
class TupleIterator;

struct QueryCompilationOptions {
    bool m_bushy = true;
    bool m_distinctThroughout = true;
    bool m_exactCardinality = true;
    bool m_rootHasAnswers = true;
    bool m_expandEquality = true;
};

// Returns the owned root iterator. Parse and compilation errors pass on.
std::unique_ptr<TupleIterator> compileQueryWithDefaultPrefixes(DataStore& dataStore, const char* queryText, size_t queryTextLength, const QueryCompilationOptions& options);

#endif // ZARVO_API_APIQUERYCOMPILATION_H
