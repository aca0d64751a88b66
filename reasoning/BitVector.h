#ifndef ZARVO_REASONING_BITVECTOR_H
#define ZARVO_REASONING_BITVECTOR_H

// BitVector: a growable set of indexes (tuple indexes, resource IDs) as one
// bit per index, the membership layer of the reasoner's sets, evaluation
// states and fact stratifier. An index at or beyond the length is not a
// member; growing adds non-members. The words grow geometrically, so adding
// indexes in increasing order costs amortised constant time per index.
//
// Threading: none; used by the materialising thread only.

#include <cstddef>
#include <cstdint>
#include <vector>


class BitVector {

public:

    BitVector() noexcept : m_words(), m_length(0) {
    }

    // The number of indexes the vector covers.
    uint64_t getLength() const noexcept { return m_length; }

    bool contains(uint64_t index) const noexcept {
        return index < m_length && (m_words[static_cast<size_t>(index >> 6)] & (static_cast<uint64_t>(1) << (index & 63))) != 0;
    }

    // Lengthens the vector to at least newLength indexes, all new ones clear.
    void ensureLength(uint64_t newLength) {
        if (newLength <= m_length)
            return;
        const size_t wordsNeeded = static_cast<size_t>((newLength + 63) >> 6);
        if (wordsNeeded > m_words.size()) {
            size_t newSize = m_words.size() < 16 ? 16 : m_words.size();
            while (newSize < wordsNeeded)
                newSize *= 2;
            m_words.resize(newSize, 0);
        }
        m_length = newLength;
    }

    // Requires: index < getLength().
    void set(uint64_t index) noexcept {
        m_words[static_cast<size_t>(index >> 6)] |= static_cast<uint64_t>(1) << (index & 63);
    }

    // Sets the bit, lengthening the vector when it does not cover the index.
    void add(uint64_t index) {
        ensureLength(index + 1);
        set(index);
    }

    // Requires: index < getLength().
    void clear(uint64_t index) noexcept {
        m_words[static_cast<size_t>(index >> 6)] &= ~(static_cast<uint64_t>(1) << (index & 63));
    }

    // No members and length 0; the words are kept for reuse.
    void reset() noexcept {
        for (uint64_t& word : m_words)
            word = 0;
        m_length = 0;
    }

private:

    std::vector<uint64_t> m_words;   // bits at or beyond m_length are clear
    uint64_t m_length;

};

#endif // ZARVO_REASONING_BITVECTOR_H
