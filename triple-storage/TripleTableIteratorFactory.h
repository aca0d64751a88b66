#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORFACTORY_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORFACTORY_H

// The iterator factory of the triple tables. The shape of an atom (which
// positions are bound for sure, and which unbound positions must hold equal
// values) is chosen once per atom when a plan is built, from the argument
// positions and the two input sets only; newTripleTableIterator then builds
// the instance of the fixed or run-time-pattern iterator classes
// (TripleTableIteratorImpl.h) for that shape, limit kind and monitor.
//
// newTripleTableIterator is instantiated once per table type, in that
// table family's unit of stores/; the table's header declares it extern.
//
// Threading: the factory keeps no state; it may be called on several
// threads at once.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/TupleIterator.h"
#include "storage/TupleTypes.h"
#include "triple-storage/TripleTableIteratorImpl.h"
#include "util/ResourceID.h"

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

// Throws the RDFStoreException that refuses a limit kind outside 0 to 3.
[[noreturn]] void reportInvalidTupleIndexLimit(TupleIndexLimit tupleIndexLimit);

// Throws the RDFStoreException for a shape that no iterator class has;
// getTripleTableIteratorShape never gives one.
[[noreturn]] void reportInvalidTripleTableIteratorShape(const TripleTableIteratorShape& shape);

// The constructor arguments of every table iterator, in their order.
template<class TripleTableType>
struct TripleTableIteratorArguments {
    TupleIteratorMonitor* tupleIteratorMonitor;
    const TupleIndex* limitTupleIndex;
    std::vector<ResourceID>& argumentsBuffer;
    const std::vector<uint32_t>& argumentIndexes;
    const ArgumentIndexSet& allInputArguments;
    const ArgumentIndexSet& surelyBoundInputArguments;
    TupleStatus tupleStatusMask;
    TupleStatus tupleStatusExpectedValue;
    const TripleTableType& tripleTable;
};

template<class IteratorType, class TripleTableType>
std::unique_ptr<TupleIterator> constructTripleTableIterator(const TripleTableIteratorArguments<TripleTableType>& arguments) {
    return std::unique_ptr<TupleIterator>(new IteratorType(arguments.tupleIteratorMonitor, arguments.limitTupleIndex, arguments.argumentsBuffer, arguments.argumentIndexes, arguments.allInputArguments, arguments.surelyBoundInputArguments, arguments.tupleStatusMask, arguments.tupleStatusExpectedValue, arguments.tripleTable));
}

template<class TripleTableType, TupleIndexLimit tupleIndexLimit, bool callMonitor>
std::unique_ptr<TupleIterator> newTripleTableIteratorOfKind(const TripleTableIteratorShape& shape, const TripleTableIteratorArguments<TripleTableType>& arguments) {
    using T = TripleTableType;
    constexpr TupleIndexLimit L = tupleIndexLimit;
    constexpr bool M = callMonitor;
    if (!shape.fixedQueryType) {
        switch (shape.equalityPattern) {
        case EQUALITY_PATTERN_NONE:
            return constructTripleTableIterator<VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_NONE, L, M>>(arguments);
        case EQUALITY_PATTERN_SUBJECT_PREDICATE:
            return constructTripleTableIterator<VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_SUBJECT_PREDICATE, L, M>>(arguments);
        case EQUALITY_PATTERN_SUBJECT_OBJECT:
            return constructTripleTableIterator<VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_SUBJECT_OBJECT, L, M>>(arguments);
        case EQUALITY_PATTERN_PREDICATE_OBJECT:
            return constructTripleTableIterator<VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_PREDICATE_OBJECT, L, M>>(arguments);
        case EQUALITY_PATTERN_ALL:
            return constructTripleTableIterator<VariableQueryTypeTripleTableIterator<T, EQUALITY_PATTERN_ALL, L, M>>(arguments);
        default:
            reportInvalidTripleTableIteratorShape(shape);
        }
    }
    // The fifteen pairs for which an iterator class exists.
    switch (shape.queryType * 8u + shape.equalityPattern) {
    case 0 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 0 * 8 + EQUALITY_PATTERN_SUBJECT_PREDICATE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_SUBJECT_PREDICATE, L, M>>(arguments);
    case 0 * 8 + EQUALITY_PATTERN_SUBJECT_OBJECT:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_SUBJECT_OBJECT, L, M>>(arguments);
    case 0 * 8 + EQUALITY_PATTERN_PREDICATE_OBJECT:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_PREDICATE_OBJECT, L, M>>(arguments);
    case 0 * 8 + EQUALITY_PATTERN_ALL:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 0, EQUALITY_PATTERN_ALL, L, M>>(arguments);
    case 1 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 1, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 1 * 8 + EQUALITY_PATTERN_PREDICATE_OBJECT:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 1, EQUALITY_PATTERN_PREDICATE_OBJECT, L, M>>(arguments);
    case 2 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 2, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 2 * 8 + EQUALITY_PATTERN_SUBJECT_OBJECT:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 2, EQUALITY_PATTERN_SUBJECT_OBJECT, L, M>>(arguments);
    case 4 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 4, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 4 * 8 + EQUALITY_PATTERN_SUBJECT_PREDICATE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 4, EQUALITY_PATTERN_SUBJECT_PREDICATE, L, M>>(arguments);
    case 3 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 3, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 5 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 5, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 6 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 6, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    case 7 * 8 + EQUALITY_PATTERN_NONE:
        return constructTripleTableIterator<FixedQueryTypeTripleTableIterator<T, 7, EQUALITY_PATTERN_NONE, L, M>>(arguments);
    default:
        reportInvalidTripleTableIteratorShape(shape);
    }
}

// Builds the iterator of the given shape over the table, with the class of
// the limit kind and of the monitor (callMonitor iff it is not null); the
// caller owns it. Throws an RDFStoreException for a limit kind outside 0 to
// 3, std::bad_alloc when memory runs out.
template<class TripleTableType>
std::unique_ptr<TupleIterator> newTripleTableIterator(const TripleTableType& tripleTable, const TripleTableIteratorShape& shape, TupleIndexLimit tupleIndexLimit, TupleIteratorMonitor* tupleIteratorMonitor, const TupleIndex* limitTupleIndex, std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments, TupleStatus statusMask, TupleStatus statusValue) {
    const TripleTableIteratorArguments<TripleTableType> arguments{ tupleIteratorMonitor, limitTupleIndex, argumentsBuffer, argumentIndexes, allInputArguments, surelyBoundInputArguments, statusMask, statusValue, tripleTable };
    const bool callMonitor = tupleIteratorMonitor != nullptr;
    switch (tupleIndexLimit) {
    case TUPLE_INDEX_LIMIT_NONE:
        return callMonitor ? newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_NONE, true>(shape, arguments) : newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_NONE, false>(shape, arguments);
    case TUPLE_INDEX_LIMIT_BELOW:
        return callMonitor ? newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_BELOW, true>(shape, arguments) : newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_BELOW, false>(shape, arguments);
    case TUPLE_INDEX_LIMIT_AT_MOST:
        return callMonitor ? newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_AT_MOST, true>(shape, arguments) : newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_AT_MOST, false>(shape, arguments);
    case TUPLE_INDEX_LIMIT_DIFFERENT:
        return callMonitor ? newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_DIFFERENT, true>(shape, arguments) : newTripleTableIteratorOfKind<TripleTableType, TUPLE_INDEX_LIMIT_DIFFERENT, false>(shape, arguments);
    default:
        reportInvalidTupleIndexLimit(tupleIndexLimit);
    }
}

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLEITERATORFACTORY_H
