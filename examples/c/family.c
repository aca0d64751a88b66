/*
 * The family example through the C interface: loads the data and the rule
 * of examples/family, materialises, and prints who is whose grandparent.
 *
 *     family <folder of the family example>
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Zarvo.h"

/* Prints the calling thread's last error and ends the program. */
_Noreturn static void fail(const char* what) {
    size_t size = 0;
    /* With no buffer, this call serves only to learn the message's size, which the allocation
       below uses; the second call fetches the text. */
    ZarvoDataStore_GetLastError(0, NULL, &size);
    char* message = malloc(size);
    /* A failed allocation or fetch still names the step, only without the reason. */
    if (message != NULL && ZarvoDataStore_GetLastError(size, message, &size))
        fprintf(stderr, "%s failed: %s", what, message);
    else
        fprintf(stderr, "%s failed.\n", what);
    free(message);
    exit(1);
}

/* Prints a resource's lexical form, growing the buffer as needed. */
static void printResource(ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID) {
    char small[64];
    bool fits;
    size_t size;
    /* The return value reports an error, while fits tells whether the text went into the buffer; a
       text too long for 64 bytes is therefore no failure, and size then says how much to allocate. */
    if (!ZarvoDataStoreDictionary_GetLexicalForm(&fits, dictionary, resourceID, sizeof(small), small, &size))
        fail("Reading a resource");
    if (fits) {
        printf("%s", small);
        return;
    }
    char* large = malloc(size);
    /* The allocation is tested first, so the dictionary is never handed a null buffer. */
    if (large == NULL || !ZarvoDataStoreDictionary_GetLexicalForm(&fits, dictionary, resourceID, size, large, &size) || !fits)
        fail("Reading a resource");
    printf("%s", large);
    free(large);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: family <folder of the family example>\n");
        /* Wrong usage ends with status 2, a failed step with status 1 from fail. */
        return 2;
    }
    char facts[4096];
    char rules[4096];
    snprintf(facts, sizeof(facts), "%s/facts/family.ttl", argv[1]);
    snprintf(rules, sizeof(rules), "%s/dlog/family.dlog", argv[1]);

    ZarvoDataStore* store;
    /* Initialisation is tried only if creation succeeded, since store is not set before that. */
    if (!ZarvoDataStore_Create(&store, "seq", false) || !ZarvoDataStore_Initialize(store))
        fail("Creating the store");
    const char* files[2] = { facts, rules };
    if (!ZarvoDataStore_ImportFiles(store, 2, files, ZARVO_SCHEDULE_FOR_ADDITION, false))
        fail("Importing");
    if (!ZarvoDataStore_ApplyRules(store))
        fail("Materialising");
    uint64_t triples;
    if (!ZarvoDataStore_GetTriplesCount(&triples, store))
        fail("Counting");
    /* The cast matches %llu on platforms where uint64_t is unsigned long. */
    printf("%llu triples hold.\n", (unsigned long long)triples);

    ZarvoDataStoreDictionary* dictionary;
    ZarvoDataStoreTupleIterator* iterator;
    if (!ZarvoDataStore_GetDictionary(&dictionary, store))
        fail("Getting the dictionary");
    /* The order of the selected variables fixes the answer's layout: grandparent in slot 0,
       grandchild in slot 1. */
    const char* query = "PREFIX fam: <http://example.org/family#> SELECT ?grandparent ?grandchild WHERE { ?grandparent fam:grandparentOf ?grandchild }";
    if (!ZarvoDataStoreTupleIterator_CompileQuery(&iterator, store, query, true, true, true, true))
        fail("Compiling the query");
    uint64_t arity;
    ZarvoDataStoreTupleIterator_GetArity(&arity, iterator);
    ZarvoResourceID answer[2];
    uint64_t multiplicity;
    /* The arity is compared before opening because answer has just two slots. Opening already
       delivers the first answer, so the loop prints before it advances. */
    if (arity != 2 || !ZarvoDataStoreTupleIterator_Open(&multiplicity, iterator, arity, answer))
        fail("Opening the query");
    /* Zero marks the end, also for a query without answers; an answer of multiplicity 3 would be
       printed once. */
    while (multiplicity != 0) {
        printResource(dictionary, answer[0]);
        printf(" is a grandparent of ");
        printResource(dictionary, answer[1]);
        printf("\n");
        /* This overwrites answer, so both names must be printed by now. */
        if (!ZarvoDataStoreTupleIterator_GetNext(&multiplicity, iterator, arity, answer))
            fail("Reading the answers");
    }
    /* The iterator goes before the store that it was compiled on. */
    ZarvoDataStoreTupleIterator_Dispose(iterator);
    ZarvoDataStore_Dispose(store);
    return 0;
}
