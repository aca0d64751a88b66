#include "storage/TupleIterator.h"

#include "util/RDFStoreException.h"

void TupleIterator::continueOnThread(ThreadContext& threadContext) {
    // The children are the iterator's own and not const; only the
    // accessor that lists them for printed plans is.
    for (size_t childIndex = 0; childIndex < getNumberOfChildIterators(); ++childIndex)
        const_cast<TupleIterator&>(getChildIterator(childIndex)).continueOnThread(threadContext);
}

void reportInvalidChildIteratorIndex() {
    THROW_RDF_STORE_EXCEPTION("Invalid child iterator index.");
}
