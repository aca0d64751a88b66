#ifndef ZARVO_UTIL_HEAPBYTES_H
#define ZARVO_UTIL_HEAPBYTES_H

// Estimates of the heap that texts and lists hold beyond their own objects,
// for the owners that charge what they hold to a budget (the logic objects
// of a query or rule text, the lists and prefixes of a parse): what the C
// library's allocator takes for a block, with its header and its rounding,
// so that many small blocks are not counted as less than they take.
//
// The estimates are exact functions of sizes and capacities, so an owner
// that charges an object's bytes when it is made and gives them back when
// it goes gets the same figure both times.
//
// An owner that held much gives the heap's free pages back to the system
// when it lets go (releaseFreeHeapPages): the allocator would otherwise keep
// them in the arena of the thread that freed them, where no other thread
// takes them, and the memory that the process holds would grow with every
// thread that once held a large query, whatever its budget counts now.
//
// Threading: no state; any thread.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// An owner whose charge passed this gives the heap's free pages back when it
// lets go.
inline constexpr uint64_t HEAP_TRIM_THRESHOLD = 4u << 20;

// Gives the heap's free pages back to the system, those of every arena.
void releaseFreeHeapPages() noexcept;

// What the allocator takes for a block of the given size: the size and a
// word of header, rounded up to 16 bytes, at least 32 (glibc's malloc); 0
// for no block.
inline constexpr uint64_t getHeapBlockBytes(uint64_t size) noexcept {
    if (size == 0)
        return 0;
    const uint64_t blockBytes = (size + 8 + 15) & ~static_cast<uint64_t>(15);
    return blockBytes < 32 ? 32 : blockBytes;
}

// A text held in the string itself (a short one) holds no block.
inline uint64_t getHeldBytes(const std::string& text) noexcept {
    static const size_t s_localCapacity = std::string().capacity();
    return text.capacity() > s_localCapacity ? getHeapBlockBytes(text.capacity() + 1) : 0;
}

// The text that a string made from a text of this length holds: a copy
// takes a block of exactly the length.
inline uint64_t getHeldBytesOfCopy(size_t length) noexcept {
    static const size_t s_localCapacity = std::string().capacity();
    return length > s_localCapacity ? getHeapBlockBytes(length + 1) : 0;
}

template<class T>
inline constexpr bool IS_STD_VECTOR = false;

template<class E>
inline constexpr bool IS_STD_VECTOR<std::vector<E>> = true;

// The list's block, and what its elements hold when they are texts or
// lists themselves (the rows of a table).
template<class E>
uint64_t getHeldBytes(const std::vector<E>& list) noexcept {
    uint64_t bytes = getHeapBlockBytes(static_cast<uint64_t>(list.capacity()) * sizeof(E));
    if constexpr (std::is_same_v<E, std::string> || IS_STD_VECTOR<E>)
        for (const E& element : list)
            bytes += getHeldBytes(element);
    return bytes;
}

// What a copy of the list holds: a copy's block is exactly as long as the
// list, and so are the blocks of its elements' copies.
template<class E>
uint64_t getHeldBytesOfCopy(const std::vector<E>& list) noexcept {
    uint64_t bytes = getHeapBlockBytes(static_cast<uint64_t>(list.size()) * sizeof(E));
    if constexpr (std::is_same_v<E, std::string>)
        for (const std::string& text : list)
            bytes += getHeldBytesOfCopy(text.size());
    else if constexpr (IS_STD_VECTOR<E>)
        for (const E& element : list)
            bytes += getHeldBytesOfCopy(element);
    return bytes;
}

#endif // ZARVO_UTIL_HEAPBYTES_H
