#ifndef ZARVO_UTIL_LOADEDRESOURCEIDS_H
#define ZARVO_UTIL_LOADEDRESOURCEIDS_H

// LoadedResourceIDs: the resource IDs that name a resource of a dictionary
// that has just been loaded, against which the sections read after it (the
// equality manager's, the triple table's) check every ID they hold. An ID
// names a resource iff it lies below the dictionary's counter and below the
// committed end of its datatype-ID array, and its datatype-ID slot holds a
// datatype ID that a family serves; the gaps of a parallel dictionary (slot
// 0, IDs handed out in blocks and never used) name none, so a file that
// names one is damaged, and reading its triples back would fail with
// "Datatype ID '0' is unknown.".
//
// A view: it reads the dictionary's slots, which must neither change nor go
// while it is used; it copies which datatype IDs are known. Any number of
// threads may read it at once. The form without slots (every ID below an
// end) serves the loaders that are given no dictionary.

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/ResourceID.h"

class LoadedResourceIDs {

public:

    // Every ID below end.
    explicit LoadedResourceIDs(ResourceID end = ~static_cast<ResourceID>(0)) noexcept : m_end(end), m_datatypeIDs(nullptr), m_knownDatatypeIDs{} {
    }

    // The IDs below end whose slot in datatypeIDs (one byte per ID,
    // committed up to end) is a datatype ID that knownDatatypeIDs marks.
    LoadedResourceIDs(ResourceID end, const uint8_t* datatypeIDs, const std::array<bool, 256>& knownDatatypeIDs) noexcept : m_end(end), m_datatypeIDs(datatypeIDs), m_knownDatatypeIDs(knownDatatypeIDs) {
    }

    // Returns true iff the ID names a resource.
    bool contains(ResourceID resourceID) const noexcept {
        return resourceID < m_end && (m_datatypeIDs == nullptr || m_knownDatatypeIDs[m_datatypeIDs[static_cast<size_t>(resourceID)]]);
    }

private:

    ResourceID m_end;                               // immutable after construction
    const uint8_t* m_datatypeIDs;                   // immutable after construction; borrowed; null: every ID below m_end
    std::array<bool, 256> m_knownDatatypeIDs;       // immutable after construction; by datatype ID

};

#endif // ZARVO_UTIL_LOADEDRESOURCEIDS_H
