// The dictionary functions of the C interface.

#include <string>

#include "api/APIFrame.h"
#include "dictionary/Dictionary.h"
#include "storage/DataStore.h"
#include "storage/DataStoreHolds.h"
#include "util/ThreadContext.h"

namespace {

    // Shared by the lookups that take a resource ID. It does not return, so the code after a call
    // can rely on the ID having been found.
    [[noreturn]] void reportInvalidResourceID() {
        THROW_RDF_STORE_EXCEPTION("Invalid resource id.");
    }

}

extern "C" {

// A text that does not fit is not an error: the call completes without throwing, sets fits to
// false and gives the sizes to allocate before calling again. The resource type is written in both
// cases. The required sizes are written only when something did not fit, so a caller must not read
// them after a fit.
bool ZarvoDataStoreDictionary_GetResource(bool* fits, ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID, uint8_t* resourceType,
    size_t lexicalFormBufferSize, char* lexicalFormBuffer, size_t* lexicalFormRequiredSize,
    size_t datatypeIRIBufferSize, char* datatypeIRIBuffer, size_t* datatypeIRIRequiredSize)
{
    return runInFrame("Error while retrieving a resource.", [&]() {
        requireNonNull(fits, "fits-flag output");
        // Declared ahead of the dictionary reference and kept to the end of the lambda, so the
        // store stays held for as long as its dictionary is read.
        DataStoreQueryHold hold(&toDataStoreSlot(dictionary));
        const Dictionary& resourceDictionary = hold.getDataStore()->getDictionary();
        requireNonNull(resourceType, "resource-type output");
        checkBuffer(lexicalFormBufferSize, lexicalFormBuffer, "lexical-form buffer");
        requireNonNull(lexicalFormRequiredSize, "lexical-form required-size output");
        checkBuffer(datatypeIRIBufferSize, datatypeIRIBuffer, "datatype-IRI buffer");
        requireNonNull(datatypeIRIRequiredSize, "datatype-IRI required-size output");
        // The lookup fills locals first, so an unknown ID is reported before any of the caller's
        // outputs has been written.
        ResourceType type;
        std::string lexicalForm;
        std::string datatypeIRI;
        if (!resourceDictionary.getResource(resourceID, type, lexicalForm, datatypeIRI))
            reportInvalidResourceID();
        *resourceType = type;
        // Both texts are copied or neither is. With a lexical form of 5 characters and a datatype
        // IRI of 40, buffers of 10 and 20 leave both untouched, and the required sizes become 6
        // and 41, each one more than the length.
        if (textFits(lexicalForm, lexicalFormBufferSize) && textFits(datatypeIRI, datatypeIRIBufferSize)) {
            copyText(lexicalForm, lexicalFormBuffer);
            copyText(datatypeIRI, datatypeIRIBuffer);
            *fits = true;
        }
        else {
            *lexicalFormRequiredSize = lexicalForm.size() + 1;
            *datatypeIRIRequiredSize = datatypeIRI.size() + 1;
            *fits = false;
        }
    });
}

// Follows the same fit-or-report-size protocol as ZarvoDataStoreDictionary_GetResource, for the
// lexical form alone.
bool ZarvoDataStoreDictionary_GetLexicalForm(bool* fits, ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID, size_t bufferSize, char* buffer, size_t* requiredSize) {
    return runInFrame("Error while retrieving a resource.", [&]() {
        requireNonNull(fits, "fits-flag output");
        DataStoreQueryHold hold(&toDataStoreSlot(dictionary));
        const Dictionary& resourceDictionary = hold.getDataStore()->getDictionary();
        checkBuffer(bufferSize, buffer, "buffer");
        requireNonNull(requiredSize, "required-size output");
        // The lookup yields all three parts together, so the type and the datatype IRI are
        // received here and then dropped.
        ResourceType type;
        std::string lexicalForm;
        std::string datatypeIRI;
        if (!resourceDictionary.getResource(resourceID, type, lexicalForm, datatypeIRI))
            reportInvalidResourceID();
        if (textFits(lexicalForm, bufferSize)) {
            copyText(lexicalForm, buffer);
            *fits = true;
        }
        else {
            *requiredSize = lexicalForm.size() + 1;
            *fits = false;
        }
    });
}

// Reads the datatype ID directly, without building the resource's texts. The bound is exclusive:
// when the next resource ID is 8, 7 is accepted and 8 is refused.
bool ZarvoDataStoreDictionary_GetDatatypeID(ZarvoDatatypeID* datatypeID, ZarvoDataStoreDictionary* dictionary, ZarvoResourceID resourceID) {
    return runInFrame("Error while retrieving a resource.", [&]() {
        requireNonNull(datatypeID, "datatype-ID output");
        DataStoreQueryHold hold(&toDataStoreSlot(dictionary));
        const Dictionary& resourceDictionary = hold.getDataStore()->getDictionary();
        // The per-resource array ends at the next resource ID.
        if (resourceID >= resourceDictionary.getNextResourceID())
            reportInvalidResourceID();
        *datatypeID = resourceDictionary.getResourceDatatypeID(resourceID);
    });
}

// Takes no dictionary and no hold, because the table of datatype IRIs is reached through a static
// member and does not belong to a store.
bool ZarvoDataStoreDictionary_GetDatatypeIRI(bool* fits, ZarvoDatatypeID datatypeID, size_t bufferSize, char* buffer, size_t* requiredSize) {
    return runInFrame("Error while retrieving a datatype.", [&]() {
        requireNonNull(fits, "fits-flag output");
        checkBuffer(bufferSize, buffer, "buffer");
        requireNonNull(requiredSize, "required-size output");
        const std::string& datatypeIRI = Dictionary::getDatatypeIRIsByID()[datatypeID];
        if (textFits(datatypeIRI, bufferSize)) {
            copyText(datatypeIRI, buffer);
            *fits = true;
        }
        else {
            *requiredSize = datatypeIRI.size() + 1;
            *fits = false;
        }
    });
}

bool ZarvoDataStoreDictionary_ResolveResourceValue(ZarvoResourceID* resourceID, ZarvoDataStoreDictionary* dictionary, const char* lexicalForm, ZarvoDatatypeID datatypeID) {
    return runInFrame("Error while resolving a resource.", [&]() {
        requireNonNull(resourceID, "resource-ID output");
        DataStoreQueryHold hold(&toDataStoreSlot(dictionary));
        // Not const, unlike in the getters: resolving a value that the dictionary lacks adds it as
        // a new resource.
        Dictionary& resourceDictionary = hold.getDataStore()->getDictionary();
        requireNonNull(lexicalForm, "lexical form");
        // Declared after the hold, so it is destroyed first, while the store whose memory manager
        // it uses is still held.
        MemoryCharge textCharge(hold.getDataStore()->getMemoryManager());
        *resourceID = resourceDictionary.resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, copyCallerText(textCharge, lexicalForm, "lexical form"), datatypeID);
    });
}

// Differs from ZarvoDataStoreDictionary_ResolveResourceValue in naming the datatype by its IRI and
// passing the resource type explicitly.
bool ZarvoDataStoreDictionary_ResolveResource(ZarvoResourceID* resourceID, ZarvoDataStoreDictionary* dictionary, uint8_t resourceType, const char* lexicalForm, const char* datatypeIRI) {
    return runInFrame("Error while resolving a resource.", [&]() {
        requireNonNull(resourceID, "resource-ID output");
        DataStoreQueryHold hold(&toDataStoreSlot(dictionary));
        Dictionary& resourceDictionary = hold.getDataStore()->getDictionary();
        requireNonNull(lexicalForm, "lexical form");
        requireNonNull(datatypeIRI, "datatype IRI");
        // One charge covers the copies of both texts until the call ends.
        MemoryCharge textCharge(hold.getDataStore()->getMemoryManager());
        // Copied in a statement of its own because C++ leaves the evaluation order of arguments
        // open. This way the lexical form is always charged and copied before the datatype IRI, so
        // if both would fail, the lexical form is the one reported.
        const std::string copiedLexicalForm = copyCallerText(textCharge, lexicalForm, "lexical form");
        *resourceID = resourceDictionary.resolveResource(ThreadContext::getCurrentThreadContext(), nullptr, static_cast<ResourceType>(resourceType), copiedLexicalForm, copyCallerText(textCharge, datatypeIRI, "datatype IRI"));
    });
}

}
