#ifndef ZARVO_STORAGE_TUPLETYPES_H
#define ZARVO_STORAGE_TUPLETYPES_H

// The values that cross the tuple-table interface: tuple indexes, the tuple
// status word with its bits, tuple-index limits and triple positions. They
// are constants of the program image; any thread may read them.

#include <cstdint>

// The number of a stored tuple. 0 names no tuple; the first tuple gets 1 and
// indexes are handed out in increasing order and never reused.
using TupleIndex = uint64_t;

const TupleIndex INVALID_TUPLE_INDEX = 0;

// The 16-bit status word that every stored tuple carries. The bit values are
// written in store files: do not change.
using TupleStatus = uint16_t;

// Set by the table as the last step of storing a new tuple; never cleared.
const TupleStatus TUPLE_STATUS_COMPLETE = 0x8000;
// The fact was given explicitly and not since scheduled for deletion.
const TupleStatus TUPLE_STATUS_EXPLICIT = 0x0200;
// The fact holds in the current materialisation.
const TupleStatus TUPLE_STATUS_HOLDS = 0x0400;
// The fact is stored but skipped by queries, rule matching and counts.
const TupleStatus TUPLE_STATUS_SKIPPED = 0x0800;

// What an iterator's limit tuple index restricts it to.
enum TupleIndexLimit : uint8_t {
    TUPLE_INDEX_LIMIT_NONE = 0,         // no restriction
    TUPLE_INDEX_LIMIT_BELOW = 1,        // indexes below the pointed-to index
    TUPLE_INDEX_LIMIT_AT_MOST = 2,      // indexes at most the pointed-to index
    TUPLE_INDEX_LIMIT_DIFFERENT = 3     // indexes other than the pointed-to index
};

// A position of a triple.
enum ResourceComponent : uint8_t {
    RC_SUBJECT = 0,
    RC_PREDICATE = 1,
    RC_OBJECT = 2
};

// The letter of a position in manager names and section tags ("[S.P]");
// written in store files: do not change.
constexpr char getResourceComponentLetter(ResourceComponent component) noexcept {
    return component == RC_SUBJECT ? 'S' : (component == RC_PREDICATE ? 'P' : 'O');
}

#endif // ZARVO_STORAGE_TUPLETYPES_H
