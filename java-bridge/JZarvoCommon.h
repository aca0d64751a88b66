#ifndef ZARVO_JAVABRIDGE_JZARVOCOMMON_H
#define ZARVO_JAVABRIDGE_JZARVOCOMMON_H

// What every native of the Java bridge shares: the frame that turns a
// failure into a Java exception, the conversion of Java strings, scope-bound
// owners of Java arrays and local references, the handles and the checks of
// handles and addresses, and the decoding of prefix arrays.
//
// Handles: the store handle is a JavaDataStore: the DataStoreSlot that owns
// the store, so that every native holds the store as it needs it
// (storage/DataStoreHolds.h): exclusively for store-level operations and
// saves, and for everything else shared when the store is concurrent and
// exclusively otherwise, so that natives on several Java threads never use
// a sequential store at once; and what its tuple iterators share. The
// dictionary handle names the same JavaDataStore; a tuple iterator handle
// is an AnswerCursor of the store's CursorStore (storage/AnswerCursor.h),
// which keeps every order of calls on it to the plan's protocol and
// outlives its store safely. A store's slot holds the same store from its
// creation to its dispose.
//
// Failures. A JNI call that leaves a Java exception pending ends the native
// at once with that exception still pending (JavaSideException carries the
// native out of its body); no further JNI call is made while it is pending,
// except the releases that JNI allows. Every other failure becomes a thrown
// tech.zarvo.JZarvo.JRDFStoreException: with the printed form of an
// RDFStoreException, or the native's fixed text. When that class cannot be
// found, the class-not-found error stays pending for the Java caller and
// the text goes to the error stream after "exception in Zarvo: ".
//
// Strings. Java strings are converted from their UTF-16 code units to
// standard UTF-8 (characters beyond the Basic Multilingual Plane as four
// bytes, U+0000 as one zero byte), the encoding of every text the store
// reads from files; an unpaired surrogate is an error. The copy is charged
// to a budget as it grows (the store's, for the texts a store reads), so
// that a text too long for what the budget has left fails with "Memory
// exhausted." and the line the conversion reached, instead of taking memory
// that no budget knows of; the caller keeps the charge for as long as it
// keeps the copy. The decoded prefix tables are charged in the same way.
//
// Threading: everything here works on the calling thread's JNI environment
// and keeps no state between calls. Destructors never throw.

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/AnswerCursor.h"
#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "util/MemoryCharge.h"
#include "util/RDFStoreException.h"
#include "util/Unmovable.h"

class Prefixes;

// Thrown to leave a native's body when a Java exception is pending; the
// frame catches it and leaves the Java exception as it is.
struct JavaSideException {
};

// Throws JavaSideException when a Java exception is pending.
inline void checkJavaException(JNIEnv* env) {
    if (env->ExceptionCheck())
        throw JavaSideException();
}

// Throws the text into Java as described above; when a Java exception is
// pending already, only writes the text to the error stream.
void throwToJava(JNIEnv* env, const std::string& text) noexcept;

// The one point where the Java boundary converts an exception in flight.
// Requires: called inside a catch handler.
void reportCurrentException(JNIEnv* env, const char* fixedText) noexcept;

// Runs the body; a failure is reported to Java and failureResult returned.
template<typename Result, typename Body>
Result runNative(JNIEnv* env, const char* fixedText, Result failureResult, Body&& body) noexcept {
    try {
        return body();
    }
    catch (...) {
        reportCurrentException(env, fixedText);
        return failureResult;
    }
}

template<typename Body>
void runNative(JNIEnv* env, const char* fixedText, Body&& body) noexcept {
    try {
        body();
    }
    catch (...) {
        reportCurrentException(env, fixedText);
    }
}

// ---- Strings

// The Java string in standard UTF-8, its copy charged on top of what the
// charge holds (what: the text's name in the message of a shortage, such
// as "query text"). Throws "The Java string is null." for null, "The Java
// string holds an unpaired surrogate at position <n>." for text that is
// not Unicode, and "Memory exhausted." when the budget cannot take the
// copy as it grows.
std::string toUTF8(JNIEnv* env, jstring javaString, MemoryCharge& charge, const char* what);

// The same for a name that is passed on as a zero-terminated text (a file
// name, a store type name), charged to the budget of buffers that no store
// owns while it is converted: a zero character in it would silently cut it
// short, so it is refused with "The <what> contains the character U+0000.".
std::string toUTF8Name(JNIEnv* env, jstring javaString, const char* what);

// Standard UTF-8 in the modified UTF-8 that JNI expects for messages:
// U+0000 and characters beyond the Basic Multilingual Plane re-encoded, and
// each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string toModifiedUTF8(const std::string& text);

// ---- Local references and arrays

// Deletes a local reference when it goes; for loops over many elements.
class LocalReference : private Unmovable {

public:

    LocalReference(JNIEnv* env, jobject object) noexcept : m_env(env), m_object(object) {
    }

    ~LocalReference() {
        if (m_object != nullptr)
            m_env->DeleteLocalRef(m_object);
    }

    jobject get() const noexcept { return m_object; }

private:

    JNIEnv* const m_env;
    const jobject m_object;

};

// The length of a Java array; throws "The <what> is null." for null.
jsize getArrayLength(JNIEnv* env, jarray array, const char* what);

// Element index of a String array, converted and charged as toUTF8 does;
// a null element is an error.
std::string getStringElement(JNIEnv* env, jobjectArray array, jsize index, MemoryCharge& charge, const char* what);

// The elements of a Java array of longs or ints, taken at construction and
// given back (mode 0: copied back and freed) by release() or, on a failure
// path, by the destructor, so values written before a failure reach Java.
template<typename ArrayType, typename ElementType, ElementType* (JNIEnv::*get)(ArrayType, jboolean*), void (JNIEnv::*releaseElements)(ArrayType, ElementType*, jint)>
class ArrayElements : private Unmovable {

public:

    ArrayElements(JNIEnv* env, ArrayType array, const char* what) : m_env(env), m_array(array), m_length(getArrayLength(env, array, what)), m_elements((env->*get)(array, nullptr)) {
        if (m_elements == nullptr) {
            checkJavaException(env);
            THROW_RDF_STORE_EXCEPTION("The elements of the ", what, " cannot be accessed.");
        }
    }

    // Never throws: the release is allowed while an exception is pending.
    ~ArrayElements() {
        if (m_elements != nullptr)
            (m_env->*releaseElements)(m_array, m_elements, 0);
    }

    // Gives the elements back on the successful path, where a failure of
    // the release is reported.
    void release() {
        ElementType* const elements = m_elements;
        m_elements = nullptr;
        (m_env->*releaseElements)(m_array, elements, 0);
        checkJavaException(m_env);
    }

    jsize size() const noexcept { return m_length; }

    ElementType& operator[](jsize index) noexcept { return m_elements[index]; }

private:

    JNIEnv* const m_env;
    const ArrayType m_array;
    const jsize m_length;
    ElementType* m_elements;    // null once released

};

using LongArrayElements = ArrayElements<jlongArray, jlong, &JNIEnv::GetLongArrayElements, &JNIEnv::ReleaseLongArrayElements>;
using IntArrayElements = ArrayElements<jintArray, jint, &JNIEnv::GetIntArrayElements, &JNIEnv::ReleaseIntArrayElements>;

// ---- Handles and addresses

// Requires: handle is not 0; otherwise throws "The <what> is 0.".
void checkHandle(jlong handle, const char* what);

// A store as a handle: its slot, and what its tuple iterators share, which
// goes first (so that their plans go while the store lives).
struct JavaDataStore {
    DataStoreSlot m_dataStoreSlot;
    CursorStore m_cursorStore{ m_dataStoreSlot };
};

inline JavaDataStore& toJavaDataStore(jlong handle) {
    checkHandle(handle, "store handle");
    return *reinterpret_cast<JavaDataStore*>(handle);
}

inline DataStoreSlot& toDataStoreSlot(jlong handle) {
    return toJavaDataStore(handle).m_dataStoreSlot;
}

inline DataStoreSlot& toDictionarySlot(jlong handle) {
    checkHandle(handle, "dictionary handle");
    return reinterpret_cast<JavaDataStore*>(handle)->m_dataStoreSlot;
}

inline AnswerCursor& toTupleIterator(jlong handle) {
    checkHandle(handle, "tuple iterator handle");
    return *reinterpret_cast<AnswerCursor*>(handle);
}

// The budget that the texts a store reads are charged to. The slot holds
// the same store while the handle lives, so no hold is needed.
inline MemoryManager& getTextMemory(DataStoreSlot& slot) {
    return slot.getDataStore()->getMemoryManager();
}

inline jlong toHandle(const void* object) noexcept {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
}

// The memory at a native address from Java; throws "The address of the
// <what> is 0." for 0.
inline uint8_t* toAddress(jlong address, const char* what) {
    if (address == 0)
        THROW_RDF_STORE_EXCEPTION("The address of the ", what, " is 0.");
    return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address));
}

// ---- Prefixes

// Declares the pairs of the array (prefix name, then IRI) into the empty
// table, in order; a pair whose name is refused is skipped. Throws
// "Mismatch in prefixes encoding." for an odd length, before reading any
// element. The table's bindings are charged to the charge as they are
// declared, and "Memory exhausted." names the pair that does not fit; a
// parse charges the whole table from its start, so the caller lets the
// charge go just before the parse.
void decodePrefixes(JNIEnv* env, jobjectArray prefixArray, Prefixes& prefixes, MemoryCharge& charge);

#endif // ZARVO_JAVABRIDGE_JZARVOCOMMON_H
