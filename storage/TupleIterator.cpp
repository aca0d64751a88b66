#include "storage/TupleIterator.h"

#include "util/RDFStoreException.h"

void reportInvalidChildIteratorIndex() {
    THROW_RDF_STORE_EXCEPTION("Invalid child iterator index.");
}
