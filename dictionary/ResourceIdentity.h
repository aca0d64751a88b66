#ifndef ZARVO_DICTIONARY_RESOURCEIDENTITY_H
#define ZARVO_DICTIONARY_RESOURCEIDENTITY_H

// When two ResourceValues are one resource of a dictionary, and a hash that
// agrees, for a table that must give the values it holds the identities
// the dictionary would give them (the values that a query makes, which get
// IDs of the query's own). Each family decides as its datatype does:
// - IRIs, blank nodes, strings and plain literals: the datatype ID and the
//   bytes;
// - integers: the number; floats and doubles: the bits, every NaN being the
//   one NaN of its family, +0 and -0 two resources; booleans: the truth
//   value;
// - the date/time family (IDs 9 to 16): the components as written, whatever
//   the datatype ID; durations: the months and the milliseconds.
//
// Requires: values of the registered datatype IDs 1 to 17, of their
// family's size. Threading: no state; any thread.

#include <cstdint>

#include "dictionary/DatatypeID.h"
#include "dictionary/ResourceValue.h"

// A value as a table keeps it: its datatype ID and its bytes (the data of a
// ResourceValue).
struct ResourceBytes {
    DatatypeID datatypeID;
    const uint8_t* data;
    uint64_t dataSize;
};

inline ResourceBytes getResourceBytes(const ResourceValue& value) noexcept {
    return ResourceBytes{ value.getDatatypeID(), value.getDataRaw(), value.getDataSize() };
}

uint64_t hashResourceIdentity(const ResourceBytes& value) noexcept;

// Returns true iff the two values are one resource.
bool isSameResource(const ResourceBytes& first, const ResourceBytes& second) noexcept;

inline uint64_t hashResourceIdentity(const ResourceValue& value) noexcept {
    return hashResourceIdentity(getResourceBytes(value));
}

inline bool isSameResource(const ResourceValue& first, const ResourceValue& second) noexcept {
    return isSameResource(getResourceBytes(first), getResourceBytes(second));
}

#endif // ZARVO_DICTIONARY_RESOURCEIDENTITY_H
