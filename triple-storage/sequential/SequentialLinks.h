#ifndef ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALLINKS_H
#define ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALLINKS_H

// The 48-bit link of the sequential tables: a tuple index stored in 6 bytes
// as its low 16 bits followed by its high 32 bits, each in native byte
// order; 0 means none. Links sit at unaligned offsets in records, entries
// and buckets, so they are read and written byte-wise. Written in store
// files: do not change.

#include <cstdint>
#include <cstring>

#include "storage/TupleTypes.h"

// The largest tuple index a link can hold.
constexpr TupleIndex MAXIMUM_LINKED_TUPLE_INDEX = (static_cast<TupleIndex>(1) << 48) - 1;

inline TupleIndex readLink48(const uint8_t* location) noexcept {
    uint16_t low;
    uint32_t high;
    std::memcpy(&low, location, sizeof(low));
    std::memcpy(&high, location + sizeof(low), sizeof(high));
    return (static_cast<TupleIndex>(high) << 16) | low;
}

// Requires: tupleIndex <= MAXIMUM_LINKED_TUPLE_INDEX.
inline void writeLink48(uint8_t* location, TupleIndex tupleIndex) noexcept {
    const uint16_t low = static_cast<uint16_t>(tupleIndex & 0xFFFF);
    const uint32_t high = static_cast<uint32_t>(tupleIndex >> 16);
    std::memcpy(location, &low, sizeof(low));
    std::memcpy(location + sizeof(low), &high, sizeof(high));
}

inline uint32_t readU32(const uint8_t* location) noexcept {
    uint32_t value;
    std::memcpy(&value, location, sizeof(value));
    return value;
}

inline void writeU32(uint8_t* location, uint32_t value) noexcept {
    std::memcpy(location, &value, sizeof(value));
}

inline uint16_t readU16(const uint8_t* location) noexcept {
    uint16_t value;
    std::memcpy(&value, location, sizeof(value));
    return value;
}

inline void writeU16(uint8_t* location, uint16_t value) noexcept {
    std::memcpy(location, &value, sizeof(value));
}

#endif // ZARVO_TRIPLESTORAGE_SEQUENTIAL_SEQUENTIALLINKS_H
