#ifndef ZARVO_REASONING_JOINARRAYS_H
#define ZARVO_REASONING_JOINARRAYS_H

// JoinArrays: compact copies of the matches of join steps, kept for one
// stage of a materialisation.
//
// A join step is a triple atom of a plan with one constant, one variable
// bound before it (the key) and one variable it binds (the value), such as
// [?y, :p, ?z] once ?y is bound. Its iterator walks a list of the triple
// table, and each step of the walk reads the record of another fact, found
// wherever the table stored it: one dependent cache miss per step when the
// facts were derived in scattered order. A recursive join opens the same
// key again for every pivot that reaches it.
//
// Within a stage the C sets of both sides stay as they are, and a match
// counts only when it is in the C set of one side (every first test of rule
// matching asks for it). So the matches that a walk of the key can
// contribute are fixed for the stage: the walk that meets the key for the
// second time in the stage copies them, tuple index and value in walk
// order, into one array, and every later open of the key in the stage
// reads that array instead of the list. The facts that the stage adds meanwhile are in no C
// set and would fail the tests anyway, and a list only ever gains members,
// so the array yields exactly the matches that pass the tests, in the order
// of the walk. clear() must be called whenever a C set changes.
//
// The arrays hold 32-bit tuple indexes and values; a key whose matches do
// not fit, or that would take the arrays past their bound, is walked as
// before. Memory is the store's (MemoryManager), for the arrays and for the
// table of keys alike; where it is refused, keys are walked as before, so
// the arrays never fail a run.
//
// Threading: none; the materialising thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class JoinArrays : private Unmovable {

public:

    struct Match {
        uint32_t m_tupleIndex;
        uint32_t m_value;
    };

    // What the arrays know of a (step, key) pair in the current stage.
    enum KeyState : uint32_t {
        KEY_NEW = 0,            // entered by the findOrEnter that returned it
        KEY_SEEN = 1,           // opened once, walked
        KEY_COPIED = 2,         // m_begin and m_count name its array
        KEY_WALKED = 3          // not copied (too large, or beyond the bound): walked
    };

    struct Key {
        const void* m_step;         // null: an empty slot
        uint64_t m_key;
        uint64_t m_begin;
        uint32_t m_count;
        KeyState m_state;
    };

    explicit JoinArrays(MemoryManager& memoryManager) noexcept;

    // Gives the keys' charge back.
    ~JoinArrays();

    // Empties the arrays and reserves their region; false when the
    // reservation fails (the arrays then stay off).
    [[nodiscard]] bool initialize();

    // Forgets every array and key: the next stage starts afresh. The
    // generation changes, so that steps can tell a new stage.
    void clear() noexcept;

    // A number that no earlier stage of any run had.
    uint64_t getGeneration() const noexcept { return m_generation; }

    // The entry of the pair, entered as KEY_NEW when it is new; null when
    // no entry can be had (the pair is then walked). The entry is valid until
    // the next call of findOrEnter or clear.
    Key* findOrEnter(const void* step, uint64_t key) noexcept;

    // Starts an array at the end of the others.
    void beginArray() noexcept { m_arrayBegin = m_size; }

    // Appends a match to the array begun last; false, dropping that array,
    // when it does not fit (32 bits, the bound, memory).
    [[nodiscard]] bool append(uint64_t tupleIndex, uint64_t value) noexcept {
        if ((tupleIndex | value) > UINT32_MAX || m_size == m_maximumSize || (m_size == m_matches.getEnd() && !m_matches.ensureEndAtLeast(static_cast<size_t>(m_size + 1)))) {
            m_size = m_arrayBegin;
            return false;
        }
        m_matches[static_cast<size_t>(m_size++)] = Match{ static_cast<uint32_t>(tupleIndex), static_cast<uint32_t>(value) };
        return true;
    }

    // Ends the array begun last and records it in the entry.
    void endArray(Key& entry) noexcept {
        entry.m_begin = m_arrayBegin;
        entry.m_count = static_cast<uint32_t>(m_size - m_arrayBegin);
        entry.m_state = KEY_COPIED;
    }

    // Requires: the entry is KEY_COPIED. Valid until clear (the region
    // never moves).
    const Match* getMatches(const Key& entry) const noexcept { return m_matches.getData() + entry.m_begin; }

    // Limits the matches that all arrays of a stage may hold together.
    void setMaximumSize(uint64_t maximumSize) noexcept { m_maximumSize = maximumSize; }

private:

    static uint64_t hash(const void* step, uint64_t key) noexcept {
        const uint64_t hashCode = (reinterpret_cast<uintptr_t>(step) ^ (key * 0x9E3779B97F4A7C15ULL)) * 0xC2B2AE3D27D4EB4FULL;
        return hashCode ^ (hashCode >> 29);
    }

    bool grow() noexcept;

    // Drops the table of keys and its charge.
    void releaseKeys() noexcept;

    MemoryRegion<Match> m_matches;      // the arrays, one after the other
    uint64_t m_size;                    // matches in use
    uint64_t m_arrayBegin;              // where the array being copied starts
    uint64_t m_maximumSize;
    std::vector<Key> m_keys;            // open addressing; a power of two, or empty; charged by its size
    uint64_t m_keyCount;
    uint64_t m_generation;
    bool m_failed;                      // no region: off

};

#endif // ZARVO_REASONING_JOINARRAYS_H
