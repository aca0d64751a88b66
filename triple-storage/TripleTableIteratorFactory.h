#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORFACTORY_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORFACTORY_H

// The iterator factory of the triple tables. Choosing the shape of an atom
// (which positions are bound for sure, and which unbound positions must hold
// equal values) is done here, once per atom when a plan is built;
// constructing the matching instance of the fixed or the run-time-pattern
// iterator classes belongs to those classes.
//
// Until the triple-table iterator classes are in the tree, newTripleTable-
// Iterator refuses with an RDFStoreException; the scan-iterator code
// replaces its definition by the dispatch to the 120 fixed and 40 run-time
// instances of each table.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"
#include "util/RDFStoreException.h"
#include "util/ResourceID.h"

// Which unbound positions must hold equal values.
enum EqualityPattern : uint8_t {
    EQUALITY_PATTERN_NONE = 0,
    EQUALITY_PATTERN_SUBJECT_PREDICATE = 1,
    EQUALITY_PATTERN_SUBJECT_OBJECT = 2,
    EQUALITY_PATTERN_PREDICATE_OBJECT = 3,
    EQUALITY_PATTERN_ALL = 4
};

// The shape of one atom. queryType sums 1 (subject), 2 (predicate) and 4
// (object) over the bound positions.
struct TripleTableIteratorShape {
    bool fixedQueryType;                // every position surely bound or unbound
    uint8_t queryType;                  // for a fixed walk: the bound positions
    EqualityPattern equalityPattern;
};

// Chooses the iterator class for an atom with the three argument indexes:
// a fixed walk when the positions that may be bound are all surely bound,
// else a walk chosen at open time.
TripleTableIteratorShape getTripleTableIteratorShape(const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments);

// Builds the iterator of the given shape over the table.
template<class TripleTableType>
std::unique_ptr<TupleIterator> newTripleTableIterator(const TripleTableType& /* tripleTable */, const TripleTableIteratorShape& /* shape */, TupleIndexLimit /* tupleIndexLimit */, TupleIteratorMonitor* /* tupleIteratorMonitor */, const TupleIndex* /* limitTupleIndex */, std::vector<ResourceID>& /* argumentsBuffer */, const std::vector<uint32_t>& /* argumentIndexes */, const ArgumentIndexSet& /* allInputArguments */, const ArgumentIndexSet& /* surelyBoundInputArguments */, TupleStatus /* statusMask */, TupleStatus /* statusValue */) {
    THROW_RDF_STORE_EXCEPTION("The iterators of the triple table are not available in this build.");
}

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORFACTORY_H
