// The natives of tech.zarvo.JZarvo.store.Dictionary.

#include <cstring>
#include <string>

#include "dictionary/Dictionary.h"
#include "java-bridge/JZarvoCommon.h"
#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "util/ThreadContext.h"

extern "C" {

// Gives Java the raw address that nGetResources later takes as a number. The number does not keep
// the buffer alive, so the Java side must keep a reference to the buffer for as long as it uses
// the address.
JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_Dictionary_nGetBufferPtr(JNIEnv* env, jclass, jobject buffer) {
    return runNative(env, "Error getting buffer pointer.", jlong(0), [&]() {
        if (buffer == nullptr)
            THROW_RDF_STORE_EXCEPTION("The buffer is null.");
        // JNI returns a null address here for a buffer that is not direct, so the caller should
        // pass direct buffers.
        return toHandle(env->GetDirectBufferAddress(buffer));
    });
}

// The dictionary's counter names the next ID to be issued, so the largest one is one less: a
// counter of 101 gives 100.
JNIEXPORT jlong JNICALL Java_tech_zarvo_JZarvo_store_Dictionary_nGetMaxResourceID(JNIEnv* env, jclass, jlong dictionaryPointer) {
    return runNative(env, "Error getting the largest resource ID.", jlong(0), [&]() {
        // The slot's store stays the same while the handle lives, and the
        // counter is read atomically, so no hold is needed.
        return static_cast<jlong>(toDictionarySlot(dictionaryPointer).getDataStore()->getDictionary().getNextResourceID() - 1);
    });
}

// Entry numbers index the ID, flag, length and datatype areas directly, not relative to
// firstEntry, while the texts are packed from the start of the text area without separators. With
// flags 1, 0, 1 and the forms "ab" and "cde", the text is "abcde", lengths 0 and 2 become 2 and 3,
// and entry 1 keeps its old values. The reader must follow the same flags to find where a form
// starts.
JNIEXPORT jint JNICALL Java_tech_zarvo_JZarvo_store_Dictionary_nGetResources(JNIEnv* env, jclass, jlong dictionaryPointer, jlong resourceIDsAddress, jint firstEntry, jint endEntry,
    jlong selectionFlagsAddress, jlong textAddress, jint textCapacity, jlong lengthsAddress, jlong datatypeIDsAddress)
{
    return runNative(env, "Error getting ground terms from the dictionary.", jint(0), [&]() {
        DataStoreSlot& slot = toDictionarySlot(dictionaryPointer);
        if (firstEntry < 0 || endEntry < 0)
            THROW_RDF_STORE_EXCEPTION("The entries from ", firstEntry, " to ", endEntry, " are not a valid range.");
        if (textCapacity < 0)
            THROW_RDF_STORE_EXCEPTION("The text capacity ", textCapacity, " must not be negative.");
        // An empty range returns before the addresses are looked at, so they need not be valid
        // then.
        if (firstEntry >= endEntry)
            return endEntry;
        const uint8_t* const resourceIDs = toAddress(resourceIDsAddress, "resource IDs");
        const uint8_t* const selectionFlags = toAddress(selectionFlagsAddress, "selection flags");
        uint8_t* const text = toAddress(textAddress, "text area");
        uint8_t* const lengths = toAddress(lengthsAddress, "lengths");
        uint8_t* const datatypeIDs = toAddress(datatypeIDsAddress, "datatype IDs");
        DataStoreQueryHold hold(&slot);
        const Dictionary& dictionary = hold.getDataStore()->getDictionary();
        const size_t capacity = static_cast<size_t>(textCapacity);
        size_t offset = 0;
        std::string lexicalForm;
        for (size_t entry = static_cast<size_t>(firstEntry); entry < static_cast<size_t>(endEntry); ++entry) {
            if (selectionFlags[entry] != 1)
                continue;
            uint64_t resourceID;
            // The areas are plain bytes at addresses given by the caller; memcpy reads and writes
            // them without requiring alignment.
            std::memcpy(&resourceID, resourceIDs + entry * sizeof(uint64_t), sizeof(uint64_t));
            DatatypeID datatypeID;
            if (!dictionary.getResource(resourceID, lexicalForm, datatypeID))
                THROW_RDF_STORE_EXCEPTION("Invalid resource id.");
            // Copied into a variable as wide as the slot in the datatype area, so the memcpy reads
            // exactly two valid bytes whatever the width of DatatypeID.
            const uint16_t entryDatatypeID = datatypeID;
            std::memcpy(datatypeIDs + entry * sizeof(uint16_t), &entryDatatypeID, sizeof(uint16_t));
            const int32_t length = static_cast<int32_t>(lexicalForm.size());
            std::memcpy(lengths + entry * sizeof(int32_t), &length, sizeof(int32_t));
            // The text area always keeps one byte free.
            if (offset + lexicalForm.size() >= capacity)
                break;
            // With a capacity of 10 and an offset of 6, a form of 3 bytes gets here and one of 4
            // does not, because 6 + 4 reaches the capacity.
            std::memcpy(text + offset, lexicalForm.data(), lexicalForm.size());
            offset += lexicalForm.size();
        }
        return endEntry;
    });
}

// The reverse of nGetResources: lexical forms and datatypes go in and resource IDs come out, in
// the array the caller supplies. Arrays of length 0 pass the check and resolve nothing.
JNIEXPORT void JNICALL Java_tech_zarvo_JZarvo_store_Dictionary_nResolveResources(JNIEnv* env, jclass, jlong dictionaryPointer, jlongArray resourceIDs, jobjectArray lexicalForms, jintArray datatypeIDs) {
    runNative(env, "Error getting ground terms from the dictionary.", [&]() {
        DataStoreSlot& slot = toDictionarySlot(dictionaryPointer);
        LongArrayElements resourceIDElements(env, resourceIDs, "resource-ID array");
        IntArrayElements datatypeIDElements(env, datatypeIDs, "datatype-ID array");
        const jsize length = resourceIDElements.size();
        // Shorter arrays would be read past their ends.
        if (getArrayLength(env, lexicalForms, "lexical-form array") != length || datatypeIDElements.size() != length)
            THROW_RDF_STORE_EXCEPTION("The arrays of resource IDs, lexical forms and datatype IDs must have the same length.");
        DataStoreQueryHold hold(&slot);
        Dictionary& dictionary = hold.getDataStore()->getDictionary();
        ThreadContext& threadContext = ThreadContext::getCurrentThreadContext();
        for (jsize index = 0; index < length; ++index) {
            const DatatypeID datatypeID = static_cast<DatatypeID>(datatypeIDElements[index] & 0xFF);
            // Made anew for each form and declared before the string, so it outlives the memory it
            // counts and the budget carries one form at a time.
            MemoryCharge lexicalFormCharge(hold.getDataStore()->getMemoryManager());
            const std::string lexicalForm = getStringElement(env, lexicalForms, index, lexicalFormCharge, "lexical form");
            // Replaces the element without reading it, so what the caller had put in the ID array
            // does not matter.
            resourceIDElements[index] = static_cast<jlong>(dictionary.resolveResource(threadContext, nullptr, lexicalForm, datatypeID));
        }
        datatypeIDElements.release();
        resourceIDElements.release();
    });
}

}
