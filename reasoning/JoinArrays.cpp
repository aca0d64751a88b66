/*
 * Keeps a growing region of matches beside a hash table that finds an entry by step and key, both
 * paid for from one MemoryManager. The table is open-addressed with linear probing, and a null
 * step marks a free slot. It starts without slots, gets them on the first findOrEnter, and keeps
 * them across clear until initialize or destruction gives them back.
 */
#include "reasoning/JoinArrays.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

    // Generations of all runs come from one counter, so that a step's
    // figures of an earlier run never pass for the current stage's.
    std::atomic<uint64_t> s_nextGeneration{ 1 };

    // A power of two, kept so by doubling, because slots are picked by masking the hash with the
    // size less one.
    constexpr size_t INITIAL_KEY_SLOTS = 256;

}

JoinArrays::JoinArrays(MemoryManager& memoryManager) noexcept :
    m_matches(memoryManager),
    m_size(0),
    m_arrayBegin(0),
    m_maximumSize(0),
    m_keys(),
    m_keyCount(0),
    m_generation(s_nextGeneration.fetch_add(1, std::memory_order_relaxed)),
    m_failed(false)
{
}

JoinArrays::~JoinArrays() {
    releaseKeys();
}

void JoinArrays::releaseKeys() noexcept {
    // The vector's memory is charged by hand, so the charge is returned while m_keys still has the
    // size that was charged.
    m_matches.getMemoryManager().release(static_cast<uint64_t>(m_keys.size()) * sizeof(Key));
    std::vector<Key>().swap(m_keys);
    m_keyCount = 0;
}

bool JoinArrays::initialize() {
    m_size = 0;
    m_arrayBegin = 0;
    releaseKeys();
    m_matches.deinitialize();
    m_failed = !m_matches.initialize(static_cast<size_t>(m_matches.getMemoryManager().getRegionReservationSize() / sizeof(Match)));
    return !m_failed;
}

void JoinArrays::clear() noexcept {
    m_size = 0;
    m_arrayBegin = 0;
    // The slots stay allocated and charged, ready for reuse.
    if (m_keyCount != 0) {
        std::fill(m_keys.begin(), m_keys.end(), Key{ nullptr, 0, 0, 0, KEY_NEW });
        m_keyCount = 0;
    }
    m_generation = s_nextGeneration.fetch_add(1, std::memory_order_relaxed);
}

bool JoinArrays::grow() noexcept {
    // The keys are charged as the matches are; while they are copied, the
    // old ones and the new ones.
    MemoryManager& memoryManager = m_matches.getMemoryManager();
    const size_t newSize = m_keys.empty() ? INITIAL_KEY_SLOTS : 2 * m_keys.size();
    const uint64_t oldBytes = static_cast<uint64_t>(m_keys.size()) * sizeof(Key);
    const uint64_t newBytes = static_cast<uint64_t>(newSize) * sizeof(Key);
    if (!memoryManager.tryCharge(newBytes))
        return false;
    try {
        std::vector<Key> keys(newSize, Key{ nullptr, 0, 0, 0, KEY_NEW });
        const size_t mask = keys.size() - 1;
        for (const Key& entry : m_keys)
            if (entry.m_step != nullptr) {
                size_t slot = static_cast<size_t>(hash(entry.m_step, entry.m_key)) & mask;
                // Keys in the old table are distinct, so the first free slot will do without
                // comparing.
                while (keys[slot].m_step != nullptr)
                    slot = (slot + 1) & mask;
                keys[slot] = entry;
            }
        m_keys.swap(keys);
    }
    catch (const std::bad_alloc&) {
        // Without room for more keys, new keys are walked.
        memoryManager.release(newBytes);
        return false;
    }
    memoryManager.release(oldBytes);
    return true;
}

// Returns null when initialize failed or the table cannot grow. An entry's address holds only
// until the table next grows, which moves the entries.
JoinArrays::Key* JoinArrays::findOrEnter(const void* step, uint64_t key) noexcept {
    if (m_failed)
        return nullptr;
    // At most half full.
    if (2 * (m_keyCount + 1) > m_keys.size() && !grow())
        return nullptr;
    const size_t mask = m_keys.size() - 1;
    for (size_t slot = static_cast<size_t>(hash(step, key)) & mask;; slot = (slot + 1) & mask) {
        Key& entry = m_keys[slot];
        if (entry.m_step == step && entry.m_key == key)
            return &entry;
        if (entry.m_step == nullptr) {
            entry = Key{ step, key, 0, 0, KEY_NEW };
            ++m_keyCount;
            return &entry;
        }
    }
}
