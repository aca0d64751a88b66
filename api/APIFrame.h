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
// handle is an APITupleIterator, which knows its store's slot. A store's
// slot holds the same store from its creation to its dispose.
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
#include "storage/DataStoreHolds.h"
#include "storage/TupleIterator.h"
#include "util/RDFStoreException.h"

// Empties the calling thread's last error; never fails.
void clearLastError() noexcept;

// Makes the text the calling thread's last error. When memory is exhausted
// even for that, a shorter fixed text is kept instead.
void setLastError(const std::string& text) noexcept;

// The calling thread's last error, created empty on its first use.
const std::string& getLastError() noexcept;

// Sets the last error to the description of the exception in flight: the
// printed form of an RDFStoreException, the description of another standard
// exception, or the fixed text. Requires: called inside a catch handler.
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

// A compiled query as a handle: its plan and its store's slot.
struct APITupleIterator {
    DataStoreSlot& m_dataStoreSlot;
    std::unique_ptr<TupleIterator> m_tupleIterator;
};

// A store as a handle: its slot, and whether it has been initialised.
struct APIDataStore {
    DataStoreSlot m_dataStoreSlot;
    std::atomic<bool> m_initialized;    // a load initialises the store it makes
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

inline DataStoreSlot& toDataStoreSlot(ZarvoDataStoreDictionary* dictionary) {
    return getInitializedDataStoreSlot(*reinterpret_cast<APIDataStore*>(requireNonNull(dictionary, "dictionary handle")));
}

inline APITupleIterator& toTupleIterator(ZarvoDataStoreTupleIterator* tupleIterator) {
    return *reinterpret_cast<APITupleIterator*>(requireNonNull(tupleIterator, "tuple iterator handle"));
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

#endif // ZARVO_API_APIFRAME_H
