#ifndef ZARVO_UTIL_RESOURCEID_H
#define ZARVO_UTIL_RESOURCEID_H

// The number by which the dictionary names a resource. 0 names no resource;
// in queries and VALUES blocks it stands for UNDEF.

#include <cstdint>

using ResourceID = uint64_t;

const ResourceID INVALID_RESOURCE_ID = 0;

#endif // ZARVO_UTIL_RESOURCEID_H
