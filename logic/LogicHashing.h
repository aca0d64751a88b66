#ifndef ZARVO_LOGIC_LOGICHASHING_H
#define ZARVO_LOGIC_LOGICHASHING_H

// The hash functions of the logic model. Strings hash with 64-bit FNV-1a
// over bytes taken as signed and sign-extended; compounds mix the stored
// hash codes of their direct components with the one-at-a-time steps. The
// functions are pure and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t FNV_OFFSET_BASIS = 0xcbf29ce484222325ULL;

inline constexpr size_t FNV_PRIME = 0x100000001b3ULL;

// FNV-1a over every byte of the text, its length included: a text with a
// zero byte inside hashes all of its bytes.
inline size_t hashString(std::string_view text, size_t hashCode = FNV_OFFSET_BASIS) noexcept {
    for (const char character : text) {
        hashCode ^= static_cast<size_t>(static_cast<int64_t>(static_cast<int8_t>(character)));
        hashCode *= FNV_PRIME;
    }
    return hashCode;
}

inline size_t mixHash(size_t hashCode, size_t value) noexcept {
    hashCode += value;
    hashCode += (hashCode << 10);
    hashCode ^= (hashCode >> 6);
    return hashCode;
}

inline size_t finishHash(size_t hashCode) noexcept {
    hashCode += (hashCode << 3);
    hashCode ^= (hashCode >> 11);
    hashCode += (hashCode << 15);
    return hashCode;
}

// Mixes the stored hash codes of the pointed-to objects of a sequence.
template<class Sequence>
size_t mixHashCodes(size_t hashCode, const Sequence& sequence) noexcept {
    for (const auto& element : sequence)
        hashCode = mixHash(hashCode, element->getHashCode());
    return hashCode;
}

#endif // ZARVO_LOGIC_LOGICHASHING_H
