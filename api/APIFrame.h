#ifndef ZARVO_API_APIFRAME_H
#define ZARVO_API_APIFRAME_H

// What every function of the C interface shares: the per-thread last error,
// the frame that turns an exception into a failed result, the handles, and
// the checks of handles and pointers that the caller passes. Internal to the
// library.
//
// Handles: a store handle is an APIDataStore: the DataStoreSlot that owns
// the store, so that every call holds the store as it needs it
// (storage/DataStoreHolds.h): exclusively for store-level operations and
// saves, and for everything else shared when the store is concurrent and
// exclusively otherwise, so that calls on several threads never use a
// sequential store at once; and whether the store has been initialised. The
// dictionary handle names the same APIDataStore, and a tuple iterator
// handle is an AnswerCursor of the store's CursorStore
// (storage/AnswerCursor.h), which keeps every order of calls on it to the
// plan's protocol and outlives its store safely. A store's slot holds the
// same store from its creation to its dispose.
//
// A store that ZarvoDataStore_Create made has no structures until
// ZarvoDataStore_Initialize: every other call on it would fail in words
// about what its empty structures cannot hold, or save a file that no load
// reads. So the conversion of a store or dictionary handle, which every
// such call makes, refuses it with one message instead.
//
// Threading: the last error is the calling thread's own; the initialised
// flag is atomic, set once by the first initialisation that succeeds and
// never cleared; nothing else here has state.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "api/Zarvo.h"
#include "storage/AnswerCursor.h"
#include "storage/DataStoreHolds.h"
#include "util/MemoryCharge.h"
#include "util/RDFStoreException.h"

// Empties the calling thread's last error; never fails.
void clearLastError() noexcept;

// Makes the text the calling thread's last error. When memory is exhausted
// even for that, a shorter fixed text is kept instead.
void setLastError(const std::string& text) noexcept;

// The calling thread's last error, created empty on its first use.
const std::string& getLastError() noexcept;

// Sets the last error to the description of the exception in flight: the
// printed form of an RDFStoreException, and of "Memory exhausted." for a
// refused allocation (whose own description, "std::bad_alloc", names
// nothing), the description of another standard exception, or the fixed
// text. Requires: called inside a catch handler.
void setLastErrorFromCurrentException(const char* fixedText) noexcept;

// Runs the body in the frame: clears the last error, returns true when the
// body returns, and false with the last error set when it throws.
template<typename Body>
bool runInFrame(const char* fixedText, Body&& body) noexcept {
    clearLastError();
    try {
        body();
        return true;
    }
    catch (...) {
        // The one point where the C boundary converts an exception.
        setLastErrorFromCurrentException(fixedText);
        return false;
    }
}

// Requires: pointer is not null; otherwise throws "The <what> is null.".
template<typename T>
T* requireNonNull(T* pointer, const char* what) {
    if (pointer == nullptr)
        THROW_RDF_STORE_EXCEPTION("The ", what, " is null.");
    return pointer;
}

// A store as a handle: its slot, whether it has been initialised, and what
// its tuple iterators share, which goes first (so that their plans go while
// the store lives).
struct APIDataStore {
    DataStoreSlot m_dataStoreSlot;
    std::atomic<bool> m_initialized;    // a load initialises the store it makes
    CursorStore m_cursorStore{ m_dataStoreSlot };
};

// The store of a handle, initialised or not: for ZarvoDataStore_Initialize.
inline APIDataStore& toAPIDataStore(ZarvoDataStore* dataStore) {
    return *reinterpret_cast<APIDataStore*>(requireNonNull(dataStore, "store handle"));
}

// Requires: the store has been initialised; otherwise throws "The store has
// not been initialised: call ZarvoDataStore_Initialize first.".
DataStoreSlot& getInitializedDataStoreSlot(APIDataStore& dataStore);

inline DataStoreSlot& toDataStoreSlot(ZarvoDataStore* dataStore) {
    return getInitializedDataStoreSlot(toAPIDataStore(dataStore));
}

// The handle of an initialised store, for the calls that reach its cursors.
inline APIDataStore& toInitializedAPIDataStore(ZarvoDataStore* dataStore) {
    APIDataStore& handle = toAPIDataStore(dataStore);
    static_cast<void>(getInitializedDataStoreSlot(handle));
    return handle;
}

inline DataStoreSlot& toDataStoreSlot(ZarvoDataStoreDictionary* dictionary) {
    return getInitializedDataStoreSlot(*reinterpret_cast<APIDataStore*>(requireNonNull(dictionary, "dictionary handle")));
}

inline AnswerCursor& toTupleIterator(ZarvoDataStoreTupleIterator* tupleIterator) {
    return *reinterpret_cast<AnswerCursor*>(requireNonNull(tupleIterator, "tuple iterator handle"));
}

// Checks a caller buffer of the size protocol: a buffer of non-zero size
// must not be null. Throws "The <what> is null." otherwise.
inline void checkBuffer(size_t bufferSize, const char* buffer, const char* what) {
    if (bufferSize != 0 && buffer == nullptr)
        THROW_RDF_STORE_EXCEPTION("The ", what, " is null.");
}

// A text fits a buffer whose size exceeds its length (room for the zero).
inline bool textFits(const std::string& text, size_t bufferSize) noexcept {
    return bufferSize > text.size();
}

// Requires: textFits(text, size of buffer).
void copyText(const std::string& text, char* buffer) noexcept;

// A caller's text that a call reads (a query, the data or rules of an
// import) is memory of the process for as long as the call reads it, and
// what the reading builds comes on top, so the call charges the text to the
// store's budget (the charge's) until it ends, as an import charges the
// buffers of the file it reads. A text that the budget cannot hold fails
// with "Memory exhausted." and, as its cause, the text's size and the
// budget's state, before anything is read; one that leaves too little for
// its reading fails where its parse stops, with the line.
void chargeCallerText(MemoryCharge& charge, size_t length, const char* what);

// A copy of a caller's text (a lexical form, a file name) for a call that
// needs one, charged with the text itself until the charge goes.
std::string copyCallerText(MemoryCharge& charge, const char* text, const char* what);

#endif // ZARVO_API_APIFRAME_H
