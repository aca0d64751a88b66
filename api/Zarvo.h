#ifndef ZARVO_API_ZARVO_H
#define ZARVO_API_ZARVO_H

/*
 * The C interface of Zarvo, an in-memory RDF triple store with a Datalog
 * reasoner and a SPARQL query engine. Link with -lZarvo.
 *
 * Conventions
 *
 * Results. Every function returns true on success and false on failure,
 * except the two Dispose functions, which return nothing. A function that
 * produces something takes a pointer to the caller's variable or buffer as
 * its first parameter (the "output"); the handle it works on comes next,
 * then its inputs. After a failure the outputs the function had not yet
 * written keep what the caller put there, and nothing the failed call made
 * is left behind (a failed import keeps what it had stored, see below).
 *
 * Failure. Each call except ZarvoDataStore_GetLastError and the Dispose
 * functions empties the calling thread's last error on entry; a failure
 * sets it to a description of what went wrong (a message, the source file
 * and line, and any nested causes, one per line). Read it with
 * ZarvoDataStore_GetLastError. A message quotes at most the first 1,000
 * bytes of a text it names (a lexical form, an IRI, a token; 4,096 of a
 * file name) and says how many it left out. While a thread keeps its last
 * error, the error counts against the memory that the process may use; one
 * that does not fit is kept cut after its first lines, with a line that
 * says how much was left out. No C++ exception ever leaves a function.
 * Null handles, null output pointers, null texts, resource IDs that the
 * dictionary has not issued and other invalid arguments are failures with
 * a message, never undefined behaviour. So are calls in an order that a
 * handle's state does not allow (see the queries below): no order of calls
 * on live handles crashes or gives a wrong answer. A handle that was itself
 * disposed of, or one of the wrong kind, cannot be detected: passing one,
 * disposing of a handle twice, or disposing of a store while another thread
 * is inside a call on it, its dictionary or its tuple iterators, is the
 * caller's error.
 *
 * Ownership. A store handle from ZarvoDataStore_Create or ZarvoDataStore_Load
 * belongs to the caller until ZarvoDataStore_Dispose. A dictionary handle
 * belongs to its store and dies with it. A tuple iterator handle from
 * ZarvoDataStoreTupleIterator_CompileQuery belongs to the caller until
 * ZarvoDataStoreTupleIterator_Dispose, which should come before the dispose
 * of its store: an iterator whose store was disposed of first has lost its
 * plan, and every call on it but GetArity and Dispose fails. Texts are
 * zero-terminated UTF-8 byte strings owned by the caller; the functions
 * copy what they keep. While a call reads a text (a query, imported data
 * or rules), the text counts against the store's memory budget beside what
 * the reading builds: one that does not fit fails with "Memory exhausted."
 * and what ran out (the line the reading reached, where it has one), the
 * store unchanged. Texts come back in caller buffers: a text fits when the
 * buffer size exceeds its length; otherwise nothing is copied and the size
 * needed (length + 1) is written.
 *
 * Threads. The last error belongs to the calling thread: calls on other
 * threads never see or change it. Each call holds its store for its own
 * length, so calls on one store from several threads are safe: a store of a
 * sequential type ("seq") serves one call at a time, a parallel type serves
 * additions, look-ups and queries at once, and store-level operations
 * (Initialize, SetNumberOfThreads, ApplyRules, Save) wait for the calls in
 * progress. A tuple iterator is used by one thread at a time, which need
 * not be the thread of the calls before.
 *
 * Typical use:
 *     ZarvoDataStore* store;
 *     ZarvoDataStore_Create(&store, "seq", false);
 *     ZarvoDataStore_Initialize(store);
 *     ZarvoDataStore_ImportFile(store, "data.ttl", ZARVO_SCHEDULE_FOR_ADDITION, false);
 *     ZarvoDataStore_ApplyRules(store);
 *     ... compile a query, open its iterator, read the answers ...
 *     ZarvoDataStore_Dispose(store);
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles; the caller never looks inside. */
typedef struct ZarvoDataStore ZarvoDataStore;
typedef struct ZarvoDataStoreDictionary ZarvoDataStoreDictionary;
typedef struct ZarvoDataStoreTupleIterator ZarvoDataStoreTupleIterator;

/* Resource IDs: 0 names no resource; 1 is owl:sameAs, 2 owl:differentFrom,
   3 and 4 are the booleans false and true. */
typedef uint64_t ZarvoResourceID;

/* Datatype IDs: 1 IRI, 2 blank node, 3 xsd:string, 4 rdf:PlainLiteral,
   5 xsd:integer and its derived types, 6 xsd:float, 7 xsd:double,
   8 xsd:boolean, 9 to 16 the date/time types, 17 the duration types. */
typedef uint8_t ZarvoDatatypeID;

/* Resource types. */
enum {
    ZARVO_UNDEFINED_RESOURCE = 0,
    ZARVO_IRI_REFERENCE = 1,
    ZARVO_BLANK_NODE = 2,
    ZARVO_LITERAL = 3
};

/* Update types: what an import or an added triple does. Facts added at once
   hold now; scheduled ones take effect at the next ZarvoDataStore_ApplyRules.
   Rules are added by 0 and 1 and removed by 2, until the first
   materialisation of the store. */
enum {
    ZARVO_ADD_AT_ONCE = 0,
    ZARVO_SCHEDULE_FOR_ADDITION = 1,
    ZARVO_SCHEDULE_FOR_DELETION = 2
};

/* ---- Stores */

/* Creates an uninitialised store of the named type ("seq", ...), keeping
   owl:sameAs classes when usesEquality is true. Initialise it before use:
   until then every call on it but ZarvoDataStore_Initialize and
   ZarvoDataStore_Dispose fails with "The store has not been initialised:
   call ZarvoDataStore_Initialize first.". */
bool ZarvoDataStore_Create(ZarvoDataStore** dataStore, const char* dataStoreTypeName, bool usesEquality);

/* Reads a formatted store file (written by ZarvoDataStore_Save or the
   shell's fsave) into a new store. */
bool ZarvoDataStore_Load(ZarvoDataStore** dataStore, const char* fileName);

/* Empties the store; it then holds no triples and no rules. */
bool ZarvoDataStore_Initialize(ZarvoDataStore* dataStore);

/* The number of threads that imports of several files use (1 to 65534). */
bool ZarvoDataStore_SetNumberOfThreads(ZarvoDataStore* dataStore, uint64_t numberOfThreads);

bool ZarvoDataStore_GetDictionary(ZarvoDataStoreDictionary** dictionary, ZarvoDataStore* dataStore);

/* The number of triples that hold in the current materialisation. */
bool ZarvoDataStore_GetTriplesCount(uint64_t* triplesCount, ZarvoDataStore* dataStore);

/* Applies the scheduled additions and deletions and materialises the rules. */
bool ZarvoDataStore_ApplyRules(ZarvoDataStore* dataStore);

/* Writes the store to the file in the formatted form (a name ending in .gz,
   .bz2, .zip or .Z is compressed). */
bool ZarvoDataStore_Save(ZarvoDataStore* dataStore, const char* fileName);

/* Destroys the store with its dictionary; null does nothing. */
void ZarvoDataStore_Dispose(ZarvoDataStore* dataStore);

/* Copies the calling thread's last error (empty after a successful call)
   into the buffer when bufferSize exceeds its length, and returns true;
   otherwise writes length + 1 to requiredSize and returns false. */
bool ZarvoDataStore_GetLastError(size_t bufferSize, char* buffer, size_t* requiredSize);

/* ---- Importing and adding triples */

/* Imports Turtle, N-Triples, TriG, N-Quads or Datalog text; the format is
   recognised from the text, which starts with no prefixes declared. With
   decomposeRules every rule is first split into rules over auxiliary
   predicates. When the parser reports errors, the call fails with all of
   them (those that fit in the store's memory budget, and a last line that
   counts the rest); what could be read around them stays imported. */
bool ZarvoDataStore_ImportText(ZarvoDataStore* dataStore, const char* text, uint8_t updateType, bool decomposeRules);

bool ZarvoDataStore_ImportFile(ZarvoDataStore* dataStore, const char* fileName, uint8_t updateType, bool decomposeRules);

bool ZarvoDataStore_ImportFiles(ZarvoDataStore* dataStore, uint64_t numberOfFiles, const char* const* fileNames, uint8_t updateType, bool decomposeRules);

/* Each adds or schedules one triple and writes whether the store changed.
   Update types other than 0 and 1 schedule a deletion. The arrays hold
   subject, predicate and object in that order. */
bool ZarvoDataStore_AddTripleByResourceIDs(bool* changed, ZarvoDataStore* dataStore, const ZarvoResourceID resourceIDs[3], uint8_t updateType);

bool ZarvoDataStore_AddTripleByResourceValues(bool* changed, ZarvoDataStore* dataStore, const char* const lexicalForms[3], const ZarvoDatatypeID datatypeIDs[3], uint8_t updateType);

bool ZarvoDataStore_AddTripleByResources(bool* changed, ZarvoDataStore* dataStore, const uint8_t resourceTypes[3], const char* const lexicalForms[3], const char* const datatypeIRIs[3], uint8_t updateType);

/* ---- The dictionary. A too small buffer is no failure: *fits becomes
   false and the required sizes are written. */

/* The resource type, the lexical form (an IRI without angle brackets, a
   blank node's label) and the datatype IRI (empty for IRIs and blank
   nodes); both texts are copied only when both fit. */
bool ZarvoDataStoreDictionary_GetResource(bool* fits, ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID, uint8_t* resourceType,
    size_t lexicalFormBufferSize, char* lexicalFormBuffer, size_t* lexicalFormRequiredSize,
    size_t datatypeIRIBufferSize, char* datatypeIRIBuffer, size_t* datatypeIRIRequiredSize);

bool ZarvoDataStoreDictionary_GetLexicalForm(bool* fits, ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID, size_t bufferSize, char* buffer, size_t* requiredSize);

bool ZarvoDataStoreDictionary_GetDatatypeID(ZarvoDatatypeID* datatypeID, ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID);

/* The IRI of a datatype ID; empty for an ID that no datatype has. */
bool ZarvoDataStoreDictionary_GetDatatypeIRI(bool* fits, ZarvoDatatypeID datatypeID, size_t bufferSize, char* buffer, size_t* requiredSize);

/* Interns the resource (a new one gets a new ID) and writes its ID. */
bool ZarvoDataStoreDictionary_ResolveResourceValue(ZarvoResourceID* resourceID, ZarvoDataStoreDictionary* dictionary, const char* lexicalForm, ZarvoDatatypeID datatypeID);

bool ZarvoDataStoreDictionary_ResolveResource(ZarvoResourceID* resourceID, ZarvoDataStoreDictionary* dictionary, uint8_t resourceType, const char* lexicalForm, const char* datatypeIRI);

/* ---- Queries */

/* Compiles a SPARQL SELECT query; the standard prefixes (rdf, rdfs, owl,
   xsd, ...) need no declaration. Constants the store lacks are added to its
   dictionary. Equality is always expanded. */
bool ZarvoDataStoreTupleIterator_CompileQuery(ZarvoDataStoreTupleIterator** tupleIterator, ZarvoDataStore* dataStore, const char* queryText,
    bool bushy, bool distinct, bool cardinality, bool rootHasAnswers);

/* The number of values of every answer. */
bool ZarvoDataStoreTupleIterator_GetArity(uint64_t* arity, ZarvoDataStoreTupleIterator* tupleIterator);

/* Open moves to the first answer, GetNext to the next one; each writes the
   answer's multiplicity, 0 when there is no (further) answer, and, when it
   is not 0, the answer's resource IDs (0 for an unbound value) into the
   array of arity elements. The arity must be the iterator's. A value that
   the query made (of a BIND or a select expression) and that the store
   lacks is added to its dictionary when an answer that holds it is written,
   so that its ID names it also after the iterator is disposed.
   An iterator is open from an Open that succeeds until a call of Open or
   GetNext on it fails; a call refused for its arguments (a wrong arity, a
   null multiplicity output or array) leaves the iterator as it was, and
   the next GetNext goes on from the answer before the refused call. Open
   may be called at any time and starts the
   answers over. GetNext fails with "The iterator is not open: call
   ZarvoDataStoreTupleIterator_Open first." when the iterator is not open,
   and with "... call ZarvoDataStoreTupleIterator_Open again." after
   ZarvoDataStore_ApplyRules on its store since the Open; past the last
   answer it writes multiplicity 0 again. After ZarvoDataStore_Initialize of
   its store, Open and GetNext fail with "The store has been initialised
   since the query was compiled: compile the query again.", and after the
   store's dispose with "The store of the iterator has been disposed of.".
   A failed call writes nothing. Triples added or scheduled while an
   iterator is open may or may not be among its answers. The calls on an
   iterator may come from one thread after another, also after the thread
   of an earlier call has ended. */
bool ZarvoDataStoreTupleIterator_Open(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs);

bool ZarvoDataStoreTupleIterator_GetNext(uint64_t* multiplicity, ZarvoDataStoreTupleIterator* tupleIterator, uint64_t arity, ZarvoResourceID* resourceIDs);

/* Destroys the iterator; null does nothing. */
void ZarvoDataStoreTupleIterator_Dispose(ZarvoDataStoreTupleIterator* tupleIterator);

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_API_ZARVO_H */
