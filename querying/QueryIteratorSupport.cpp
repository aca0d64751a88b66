/*
 * Holds the out-of-line helpers for plan construction and overflow reporting. Both list builders
 * filter argument positions through sets while keeping first-occurrence order.
 */
#include "querying/QueryIteratorSupport.h"

#include "util/RDFStoreException.h"

void reportMultiplicityOverflow() {
    THROW_RDF_STORE_EXCEPTION("The multiplicity of an answer does not fit in 64 bits.");
}

// With children listing 0, 2 and 2, 5 (all in their own sets), allArguments {0, 5} and free
// variables {2, 5}, argumentIndexes becomes 0, 5 and countedArguments becomes 2.
void getCompositeArgumentIndexes(const std::vector<std::unique_ptr<TupleIterator>>& childIterators, const ArgumentIndexSet& allArguments, const ArgumentIndexSet& freeVariableArguments, std::vector<uint32_t>& argumentIndexes, std::vector<uint32_t>& countedArguments) {
    argumentIndexes.clear();
    countedArguments.clear();
    ArgumentIndexSet seen;
    std::vector<uint32_t> firstOccurrences;
    ArgumentIndexSet childArguments;
    for (const std::unique_ptr<TupleIterator>& childIterator : childIterators) {
        for (uint32_t argumentIndex : childIterator->getArgumentIndexes()) {
            if (seen.contains(argumentIndex))
                continue;
            firstOccurrences.push_back(argumentIndex);
            if (allArguments.contains(argumentIndex))
                argumentIndexes.push_back(argumentIndex);
            seen.add(argumentIndex);
        }
        addAllArguments(childArguments, childIterator->getAllArguments());
    }
    // This waits until every child has been visited, since a position first listed by one child
    // may be in the full set of a later one only.
    for (uint32_t argumentIndex : firstOccurrences)
        if (childArguments.contains(argumentIndex) && freeVariableArguments.contains(argumentIndex) && !allArguments.contains(argumentIndex))
            countedArguments.push_back(argumentIndex);
    countedArguments.shrink_to_fit();
}

// For indexes 3, 1, 3, 7 and a full set {1, 3}, the result is 3, 1.
std::vector<uint32_t> getDistinctOutputArgumentIndexes(const TupleIterator& childIterator) {
    std::vector<uint32_t> argumentIndexes;
    ArgumentIndexSet seen;
    for (uint32_t argumentIndex : childIterator.getArgumentIndexes()) {
        if (seen.contains(argumentIndex) || !childIterator.getAllArguments().contains(argumentIndex))
            continue;
        seen.add(argumentIndex);
        argumentIndexes.push_back(argumentIndex);
    }
    return argumentIndexes;
}
