/*
 * Out-of-line error throws shared by every instantiation of the table template.
 */
#include "util/ParallelHashTable.h"

void checkLocalInsertionCountsAvailable() {
    // The constructor checks this before zeroCounterColumn writes through the pointer.
    if (g_localInsertionCounts == nullptr)
        THROW_RDF_STORE_EXCEPTION("The insertion counters of the parallel hash tables are not available.");
}

void reportInvalidParallelHashTable() {
    THROW_RDF_STORE_EXCEPTION("Invalid input file: cannot load ParallelHashTable.");
}
