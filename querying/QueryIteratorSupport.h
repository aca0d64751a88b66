#ifndef ZARVO_QUERYING_QUERYITERATORSUPPORT_H
#define ZARVO_QUERYING_QUERYITERATORSUPPORT_H

// Helpers shared by the query iterators and the query compiler: set algebra
// on ArgumentIndexSets (used only while plans are built), the checked
// arithmetic of multiplicities, and owl:sameAs class sizes (used on the hot
// path of the exact-cardinality iterators).
//
// Multiplicities are unsigned 64-bit counts; a product or sum that does not
// fit is reported as an RDFStoreException rather than wrapped, since a wrap
// to 0 would read as "no tuple" and a wrap to anything else is a wrong count.
//
// Threading: stateless; the equality manager is read without locks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "equality/EqualityManager.h"
#include "storage/TupleIterator.h"
#include "util/ResourceID.h"

// ---- Set algebra over argument positions.

// Walks the smaller set and searches the larger: a node's bound positions
// may run into the thousands while a conjunct has a few.
inline ArgumentIndexSet intersectArguments(const ArgumentIndexSet& first, const ArgumentIndexSet& second) {
    const ArgumentIndexSet& smaller = first.size() <= second.size() ? first : second;
    const ArgumentIndexSet& larger = first.size() <= second.size() ? second : first;
    ArgumentIndexSet result;
    for (uint32_t argumentIndex : smaller)
        if (larger.contains(argumentIndex))
            result.add(argumentIndex);
    return result;
}

inline ArgumentIndexSet uniteArguments(const ArgumentIndexSet& first, const ArgumentIndexSet& second) {
    ArgumentIndexSet result(first);
    for (uint32_t argumentIndex : second)
        result.add(argumentIndex);
    return result;
}

inline ArgumentIndexSet subtractArguments(const ArgumentIndexSet& first, const ArgumentIndexSet& second) {
    ArgumentIndexSet result;
    for (uint32_t argumentIndex : first)
        if (!second.contains(argumentIndex))
            result.add(argumentIndex);
    return result;
}

inline void addAllArguments(ArgumentIndexSet& target, const ArgumentIndexSet& source) {
    for (uint32_t argumentIndex : source)
        target.add(argumentIndex);
}

// Returns true iff every element of subset is in superset.
inline bool containsAllArguments(const ArgumentIndexSet& superset, const ArgumentIndexSet& subset) {
    for (uint32_t argumentIndex : subset)
        if (!superset.contains(argumentIndex))
            return false;
    return true;
}

// Returns true iff the sets share an element.
inline bool sharesArgument(const ArgumentIndexSet& first, const ArgumentIndexSet& second) {
    for (uint32_t argumentIndex : first)
        if (second.contains(argumentIndex))
            return true;
    return false;
}

inline ArgumentIndexSet toArgumentIndexSet(const std::vector<uint32_t>& argumentIndexes) {
    ArgumentIndexSet result;
    for (uint32_t argumentIndex : argumentIndexes)
        result.add(argumentIndex);
    return result;
}

// ---- Multiplicities.

// Throws "The multiplicity of an answer does not fit in 64 bits.".
[[noreturn]] void reportMultiplicityOverflow();

inline size_t multiplyMultiplicities(size_t first, size_t second) {
    size_t product;
    if (__builtin_mul_overflow(first, second, &product)) [[unlikely]]
        reportMultiplicityOverflow();
    return product;
}

inline size_t addMultiplicities(size_t first, size_t second) {
    size_t sum;
    if (__builtin_add_overflow(first, second, &sum)) [[unlikely]]
        reportMultiplicityOverflow();
    return sum;
}

// The size of the owl:sameAs class that the resource heads: 1 plus the
// number of next-member links followed from it; 1 for a resource the
// manager holds no words for.
inline size_t getEqualityClassSize(const EqualityManager& equalityManager, ResourceID resourceID) noexcept {
    size_t classSize = 1;
    for (ResourceID member = equalityManager.getNextEquivalent(resourceID); member != INVALID_RESOURCE_ID; member = equalityManager.getNextEquivalent(member))
        ++classSize;
    return classSize;
}

// The product of the class sizes of the values at the given positions.
inline size_t getEqualityClassSizeProduct(const EqualityManager& equalityManager, const std::vector<ResourceID>& argumentsBuffer, const std::vector<uint32_t>& countedArguments) {
    size_t product = 1;
    for (uint32_t argumentIndex : countedArguments)
        product = multiplyMultiplicities(product, getEqualityClassSize(equalityManager, argumentsBuffer[argumentIndex]));
    return product;
}

// ---- Composite iterators.

// The argument indexes and counted positions of a join or left join over
// the children: argumentIndexes lists the children's argument positions
// without repeats, in order of first occurrence, restricted to
// allArguments; countedArguments lists, in the same order, the positions
// that some child has in its allArguments, that are in
// freeVariableArguments and that allArguments does not hold (the node's
// variables that the iterator projects away).
void getCompositeArgumentIndexes(const std::vector<std::unique_ptr<TupleIterator>>& childIterators, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<uint32_t>& argumentIndexes, std::vector<uint32_t>& countedArguments);

// A child's argument indexes with repeats and positions outside the
// child's allArguments removed, first occurrences kept in order.
std::vector<uint32_t> getDistinctOutputArgumentIndexes(const TupleIterator& childIterator);

#endif // ZARVO_QUERYING_QUERYITERATORSUPPORT_H
