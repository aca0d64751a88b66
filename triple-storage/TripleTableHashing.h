#ifndef ZARVO_TRIPLESTORAGE_TRIPLETABLEHASHING_H
#define ZARVO_TRIPLESTORAGE_TRIPLETABLEHASHING_H

// The hash of the triple-table indexes: the one-at-a-time hash over whole
// 64-bit resource IDs, modulo 2^64. Keys are hashed in key order: (S,P),
// (O,P) with the object first, and (S,P,O). Buckets are saved raw and probed
// with this hash after loading: written in store files, do not change.
//
// The (S,P) hash is the (S,P,O) hash's state after its first two keys,
// finished, so an insertion computes those two rounds once.

#include <cstdint>

#include "util/ResourceID.h"

// One round: h = h + k; h = h + (h << 10); h = h ^ (h >> 6).
constexpr uint64_t combineTripleHash(uint64_t hashCode, ResourceID key) noexcept {
    hashCode += key;
    hashCode *= 1025;
    return hashCode ^ (hashCode >> 6);
}

// h = h + (h << 3); h = h ^ (h >> 11); h = h + (h << 15).
constexpr uint64_t finishTripleHash(uint64_t hashCode) noexcept {
    hashCode *= 9;
    hashCode ^= hashCode >> 11;
    return hashCode * 32769;
}

constexpr uint64_t hashTwoKeys(ResourceID first, ResourceID second) noexcept {
    return finishTripleHash(combineTripleHash(combineTripleHash(0, first), second));
}

constexpr uint64_t hashThreeKeys(ResourceID first, ResourceID second, ResourceID third) noexcept {
    return finishTripleHash(combineTripleHash(combineTripleHash(combineTripleHash(0, first), second), third));
}

// A key of a two-key index with its hash, computed once per operation.
struct TwoKeys {
    ResourceID first;
    ResourceID second;
    uint64_t hashCode;

    TwoKeys(ResourceID firstKey, ResourceID secondKey) noexcept : first(firstKey), second(secondKey), hashCode(hashTwoKeys(firstKey, secondKey)) {
    }
};

// A key of a three-key index with its hash.
struct ThreeKeys {
    ResourceID first;
    ResourceID second;
    ResourceID third;
    uint64_t hashCode;

    ThreeKeys(ResourceID firstKey, ResourceID secondKey, ResourceID thirdKey) noexcept : first(firstKey), second(secondKey), third(thirdKey), hashCode(hashThreeKeys(firstKey, secondKey, thirdKey)) {
    }
};

#endif // ZARVO_TRIPLESTORAGE_TRIPLETABLEHASHING_H
