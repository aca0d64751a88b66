/*
 * Holds the throw that ends writeChunked when no byte is accepted.
 */
#include "util/OutputStream.h"

#include "util/RDFStoreException.h"

void OutputStream::reportNoProgress() {
    THROW_RDF_STORE_EXCEPTION("Cannot progress writing to a file.");
}
