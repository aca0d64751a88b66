/*
 * Throws the errors for the header's inline readers, which rely on these calls not returning.
 */
#include "util/InputStream.h"
#include "util/MemoryShortage.h"

void InputStream::reportPrematureEndOfFile() {
    THROW_RDF_STORE_EXCEPTION("Premature end of file.");
}

// Called before the region is reinitialized, so its old items stay.
void InputStream::reportInvalidMemoryRegion() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load the memory region.");
}

void InputStream::reportNotEnoughMemoryForMemoryRegion() {
    THROW_MEMORY_SHORTAGE("Not enough memory to load the memory region.");
}
