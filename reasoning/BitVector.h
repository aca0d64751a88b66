#ifndef ZARVO_REASONING_BITVECTOR_H
#define ZARVO_REASONING_BITVECTOR_H

// BitVector: a growable set of indexes (tuple indexes, resource IDs) as one
// bit per index, the membership layer of the reasoner's sets, evaluation
// states and fact stratifier. An index at or beyond the length is not a
// member; growing adds non-members. The words grow geometrically, so adding
// indexes in increasing order costs amortised constant time per index.
//
// A vector given a MemoryManager charges the bytes of its words against
// that budget (while it grows, the old words and the new ones), and a
// growth that the budget refuses throws "Memory exhausted." and changes
// nothing: the vectors indexed by tuple index grow with the facts.
//
// Threading: none; used by the materialising thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/MemoryManager.h"
#include "util/Unmovable.h"

// Throws "Memory exhausted." (DerivationManager.cpp).
[[noreturn]] void reportReasoningMemoryExhausted(const char* componentName);

class BitVector : private Unmovable {

public:

    // Without a manager nothing is charged.
    explicit BitVector(MemoryManager* memoryManager = nullptr) noexcept : m_words(), m_length(0), m_memoryManager(memoryManager) {
    }

    ~BitVector() {
        if (m_memoryManager != nullptr)
            m_memoryManager->release(getWordBytes(m_words.size()));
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
            growWords(newSize);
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

    // No members and length 0; the words go, and so does their charge.
    void release() noexcept {
        if (m_memoryManager != nullptr)
            m_memoryManager->release(getWordBytes(m_words.size()));
        std::vector<uint64_t>().swap(m_words);
        m_length = 0;
    }

    // No members and length 0; the words are kept for reuse.
    void reset() noexcept {
        for (uint64_t& word : m_words)
            word = 0;
        m_length = 0;
    }

private:

    static uint64_t getWordBytes(size_t numberOfWords) noexcept { return static_cast<uint64_t>(numberOfWords) * sizeof(uint64_t); }

    // The words become newSize words, the new ones clear.
    void growWords(size_t newSize) {
        if (m_memoryManager == nullptr) {
            m_words.resize(newSize, 0);
            return;
        }
        // Charged before the new words are taken: both are held while the
        // old ones are copied.
        if (!m_memoryManager->tryCharge(getWordBytes(newSize)))
            reportReasoningMemoryExhausted("BitVector");
        const size_t oldSize = m_words.size();
        try {
            std::vector<uint64_t> words(newSize, 0);
            for (size_t index = 0; index < oldSize; ++index)
                words[index] = m_words[index];
            m_words.swap(words);
        }
        catch (...) {
            m_memoryManager->release(getWordBytes(newSize));
            throw;
        }
        m_memoryManager->release(getWordBytes(oldSize));
    }

    std::vector<uint64_t> m_words;   // bits at or beyond m_length are clear
    uint64_t m_length;
    MemoryManager* const m_memoryManager;   // borrowed; null: nothing charged

};

#endif // ZARVO_REASONING_BITVECTOR_H
