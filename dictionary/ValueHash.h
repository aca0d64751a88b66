#ifndef ZARVO_DICTIONARY_VALUEHASH_H
#define ZARVO_DICTIONARY_VALUEHASH_H

// The hash of the families whose values are kept inline as their bits
// (integers, floats, doubles). Buckets are saved raw and probed with this
// hash after loading, so it is part of the store file format: do not
// change it.
//
// The bits are multiplied by 0x9E3779B1 and then finalised with the
// xor-shift-multiply steps of a 64-bit mixer, so that every bit of the
// value reaches the low bits that choose the home bucket. The product
// alone would leave the low k bits depending on the low k bits of the
// value only: every integer-valued double and float (their low mantissa
// bits are zero) and every multiple of 2^k would start probing at one
// bucket, which makes interning such values quadratic.

#include <cstdint>

inline uint64_t getValueBitsHashCode(uint64_t bits) noexcept {
    uint64_t hashCode = bits * static_cast<uint64_t>(0x9E3779B1);
    hashCode ^= hashCode >> 33;
    hashCode *= 0xFF51AFD7ED558CCDULL;
    hashCode ^= hashCode >> 33;
    hashCode *= 0xC4CEB9FE1A85EC53ULL;
    hashCode ^= hashCode >> 33;
    return hashCode;
}

#endif // ZARVO_DICTIONARY_VALUEHASH_H
