/*
 * Turns a triple pattern into the shape that selects a table iterator, from which argument
 * positions hold input values and which argument indexes repeat. The shape carries a three-bit
 * query type, an equality pattern and a flag telling whether possible and certain bindings agree.
 * The remaining functions throw on unusable limit kinds or shapes, and collect a pattern's
 * arguments into a set.
 */
#include "triple-storage/TripleTableIteratorFactory.h"

#include "util/RDFStoreException.h"

// The vector needs at least three entries, as the indexing is unchecked.
TripleTableIteratorShape getTripleTableIteratorShape(const std::vector<uint32_t>& argumentIndexes, const ArgumentIndexSet& allInputArguments, const ArgumentIndexSet& surelyBoundInputArguments) {
    const uint32_t s = argumentIndexes[0];
    const uint32_t p = argumentIndexes[1];
    const uint32_t o = argumentIndexes[2];
    // Subject, predicate and object weigh 1, 2 and 4, so binding subject and object gives 5.
    const uint8_t boundType = static_cast<uint8_t>((allInputArguments.contains(s) ? 1 : 0) | (allInputArguments.contains(p) ? 2 : 0) | (allInputArguments.contains(o) ? 4 : 0));
    const uint8_t sureType = static_cast<uint8_t>((surelyBoundInputArguments.contains(s) ? 1 : 0) | (surelyBoundInputArguments.contains(p) ? 2 : 0) | (surelyBoundInputArguments.contains(o) ? 4 : 0));
    if (boundType == sureType) {
        // A repeat matters only between positions that the walk binds.
        EqualityPattern equalityPattern = EQUALITY_PATTERN_NONE;
        switch (boundType) {
        case 0:
            if (s == p && s == o)
                equalityPattern = EQUALITY_PATTERN_ALL;
            else if (s == p)
                equalityPattern = EQUALITY_PATTERN_SUBJECT_PREDICATE;
            else if (s == o)
                equalityPattern = EQUALITY_PATTERN_SUBJECT_OBJECT;
            else if (p == o)
                equalityPattern = EQUALITY_PATTERN_PREDICATE_OBJECT;
            break;
        // Here the subject cannot equal another position: with indexes 4, 4, 7 and 4 bound, the
        // mask is 3, not 1. Only predicate and object can still repeat.
        case 1:
            if (p == o)
                equalityPattern = EQUALITY_PATTERN_PREDICATE_OBJECT;
            break;
        case 2:
            if (s == o)
                equalityPattern = EQUALITY_PATTERN_SUBJECT_OBJECT;
            break;
        case 4:
            if (s == p)
                equalityPattern = EQUALITY_PATTERN_SUBJECT_PREDICATE;
            break;
        // With two or more positions bound, at most one is free, leaving no pair to compare.
        default:
            break;
        }
        return TripleTableIteratorShape{ true, boundType, equalityPattern };
    }
    // Some argument may be unbound at run time, so only certain bindings enter the query type.
    // Indexes 5, 5, 8 with 5 merely possible give type 0 and subject-predicate equality; were 5
    // certain, both positions would already be in the mask.
    EqualityPattern equalityPattern = EQUALITY_PATTERN_NONE;
    if (s == p && s != o && !surelyBoundInputArguments.contains(s))
        equalityPattern = EQUALITY_PATTERN_SUBJECT_PREDICATE;
    else if (s == o && s != p && !surelyBoundInputArguments.contains(s))
        equalityPattern = EQUALITY_PATTERN_SUBJECT_OBJECT;
    else if (p == o && s != p && !surelyBoundInputArguments.contains(p))
        equalityPattern = EQUALITY_PATTERN_PREDICATE_OBJECT;
    else if (s == p && s == o && !surelyBoundInputArguments.contains(s))
        equalityPattern = EQUALITY_PATTERN_ALL;
    return TripleTableIteratorShape{ false, sureType, equalityPattern };
}

void reportInvalidTupleIndexLimit(TupleIndexLimit tupleIndexLimit) {
    THROW_RDF_STORE_EXCEPTION("Invalid tuple index limit kind ", static_cast<unsigned>(tupleIndexLimit), ": the kinds are 0 (none), 1 (below the limit), 2 (at most the limit) and 3 (other than the limit).");
}

void reportInvalidTripleTableIteratorShape(const TripleTableIteratorShape& shape) {
    THROW_RDF_STORE_EXCEPTION("No triple table iterator has query type ", static_cast<unsigned>(shape.queryType), " and equality pattern ", static_cast<unsigned>(shape.equalityPattern), ".");
}

// Repeated indexes collapse: 3, 3, 5 yields a set of 3 and 5.
ArgumentIndexSet getTripleArgumentSet(const std::vector<uint32_t>& argumentIndexes) {
    ArgumentIndexSet argumentSet;
    for (const uint32_t argumentIndex : argumentIndexes)
        argumentSet.add(argumentIndex);
    return argumentSet;
}
