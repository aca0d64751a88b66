#ifndef ZARVO_UTIL_RESOURCETYPE_H
#define ZARVO_UTIL_RESOURCETYPE_H

// The kind of a resource given as text. The values are written in files and
// messages between nodes: do not change them.

#include <cstdint>

enum ResourceType : uint8_t {
    UNDEFINED_RESOURCE = 0,
    IRI_REFERENCE = 1,
    BLANK_NODE = 2,
    LITERAL = 3
};

#endif // ZARVO_UTIL_RESOURCETYPE_H
