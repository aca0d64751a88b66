#ifndef ZARVO_JAVABRIDGE_JAVAQUERYCOMPILATION_H
#define ZARVO_JAVABRIDGE_JAVAQUERYCOMPILATION_H

// Compiles a SPARQL text for the Java bridge with the caller's prefixes
// (the standard ones are not added) and options; the query's constants are
// interned in the store's dictionary.

#include <memory>
#include <string>

#include "storage/TupleTypes.h"

class DataStore;
class Prefixes;
class TupleIterator;

struct JavaQueryCompilationOptions {
    bool m_bushy = true;
    bool m_distinctThroughout = true;
    bool m_exactCardinality = true;
    bool m_rootHasAnswers = true;
    bool m_expandEquality = true;
    TupleStatus m_tupleStatusMask = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS | TUPLE_STATUS_SKIPPED;
    TupleStatus m_tupleStatusValue = TUPLE_STATUS_COMPLETE | TUPLE_STATUS_HOLDS;
};

// Returns the owned root iterator. Parse and compilation errors pass on.
std::unique_ptr<TupleIterator> compileQueryForJava(DataStore& dataStore, Prefixes& prefixes, const std::string& queryText, const JavaQueryCompilationOptions& options);

#endif // ZARVO_JAVABRIDGE_JAVAQUERYCOMPILATION_H
