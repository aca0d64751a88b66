#ifndef ZARVO_REASONING_HEADCACHE_H
#define ZARVO_REASONING_HEADCACHE_H

// HeadCache: the heads that the current pass of rule application has met,
// each with the derivation record that counts it at the pass's stage (once
// the head has been applied) and the derivations of it that the pass has
// met since.
//
// Within one pass (one rule application of a stratum's rules on one side,
// at one stage) every derivation of a head changes the count of the same
// record: the first one finds or stores the fact and finds or makes the
// record; every later one only adds (or removes) one. Nothing that the pass
// reads depends on the counts, so the later ones are held back here and
// added to the record once, when the pass ends or the entry is evicted: the
// table, the records and their order end exactly as if every derivation
// were applied at once, without the probes of the (S,P,O) index and of the
// fact's derivation list for each.
//
// The slots form sets of four, two cache lines each, the set chosen by the
// head's hash; an entry of an earlier pass is empty. A head is entered when
// it is first met, before it is applied, so that the derivations met while
// it waits to be applied are held back too; such an entry stays until its
// head is applied. Otherwise a new entry replaces an empty one of the set,
// or else the one that has held fewest derivations back. Heads with a
// resource ID above 32 bits are not cached. The slots start few; a pass that met its heads
// again and again while evicting many of them doubles the slots for the
// passes after it, up to MAXIMUM_SLOTS_LOG2. The slots are a memory region
// of the store's MemoryManager; when the budget refuses it, the cache
// keeps its size or stays off, and derivations are applied at once.
//
// Threading: none; the materialising thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/MemoryManager.h"
#include "util/MemoryRegion.h"
#include "util/Prefetch.h"
#include "util/ResourceID.h"
#include "util/Unmovable.h"

class HeadCache : private Unmovable {

public:

    struct Entry {
        uint32_t m_tuple[3];
        uint32_t m_pass;                // the pass that filled the entry; another pass's entry is empty
        uint64_t m_derivationIndex;     // the record that counts the head at the pass's stage; 0 until it is applied
        uint32_t m_pending;             // derivations met since the record was last updated
        uint32_t m_unused;
    };

    static_assert(sizeof(Entry) == 32, "Two entries fill a cache line.");

    static constexpr uint32_t INITIAL_SLOTS_LOG2 = 12;
    static constexpr uint32_t MAXIMUM_SLOTS_LOG2 = 20;

    static constexpr size_t SET_SIZE = 4;

    // The most derivations an entry holds back.
    static constexpr uint32_t MAXIMUM_PENDING = UINT32_MAX;

    // What no slot index is: a head that is not cached.
    static constexpr size_t NO_SLOT = ~static_cast<size_t>(0);

    explicit HeadCache(MemoryManager& memoryManager) noexcept;

    // The first slot of the head's set, or NO_SLOT for a head that is not
    // cached (or while the cache is off).
    size_t getSlotIndex(const ResourceID (&tuple)[3]) const noexcept {
        if (m_pass == 0 || (tuple[0] | tuple[1] | tuple[2]) > UINT32_MAX)
            return NO_SLOT;
        // Multiplicative mixing; the top bits choose the set.
        uint64_t hashCode = (tuple[0] + 1) * 0x9E3779B97F4A7C15ULL;
        hashCode = (hashCode ^ (hashCode >> 32) ^ tuple[1]) * 0xC2B2AE3D27D4EB4FULL;
        hashCode = (hashCode ^ (hashCode >> 29) ^ tuple[2]) * 0x165667B19E3779F9ULL;
        return static_cast<size_t>(hashCode >> m_slotShift) & ~(SET_SIZE - 1);
    }

    // Starts a pass: every entry becomes empty. Commits the slots on the
    // first call, and more of them when the last pass asked for it.
    void beginPass() noexcept;

    void prefetch(size_t slotIndex) const noexcept {
        if (slotIndex != NO_SLOT) {
            prefetchForRead(m_entries + slotIndex);
            prefetchForRead(m_entries + slotIndex + 2);
        }
    }

    // The entry of the head in this pass, or null. Requires: slotIndex is
    // the head's slot and not NO_SLOT.
    Entry* find(size_t slotIndex, const ResourceID (&tuple)[3]) noexcept {
        for (Entry* entry = m_entries + slotIndex; entry != m_entries + slotIndex + SET_SIZE; ++entry)
            if (entry->m_pass == m_pass && entry->m_tuple[0] == tuple[0] && entry->m_tuple[1] == tuple[1] && entry->m_tuple[2] == tuple[2]) {
                ++m_hits;
                return entry;
            }
        return nullptr;
    }

    // The entry of the set that a new head replaces, or null when all wait
    // for their heads to be applied.
    Entry* getVictim(size_t slotIndex) noexcept {
        Entry* victim = nullptr;
        for (Entry* entry = m_entries + slotIndex; entry != m_entries + slotIndex + SET_SIZE; ++entry) {
            if (entry->m_pass != m_pass)
                return entry;
            if (entry->m_derivationIndex != 0 && (victim == nullptr || entry->m_pending < victim->m_pending))
                victim = entry;
        }
        return victim;
    }

    // Returns true iff the entry belongs to this pass and holds derivations
    // back: the caller updates its record before the entry is reused.
    bool isPending(const Entry& entry) const noexcept { return entry.m_pass == m_pass && entry.m_pending != 0; }

    // Enters the head, not yet applied, nothing held back. Requires: the
    // entry is not pending.
    void enter(Entry& entry, const ResourceID (&tuple)[3]) noexcept {
        ++m_fills;
        if (entry.m_pass == m_pass)
            ++m_evictions;
        entry.m_tuple[0] = static_cast<uint32_t>(tuple[0]);
        entry.m_tuple[1] = static_cast<uint32_t>(tuple[1]);
        entry.m_tuple[2] = static_cast<uint32_t>(tuple[2]);
        entry.m_pass = m_pass;
        entry.m_derivationIndex = 0;
        entry.m_pending = 0;
    }

    // The head of the entry has been applied: its record.
    void setRecord(size_t entryIndex, uint64_t derivationIndex) noexcept { m_entries[entryIndex].m_derivationIndex = derivationIndex; }

    size_t getEntryIndex(const Entry& entry) const noexcept { return static_cast<size_t>(&entry - m_entries); }

    // Holds one more derivation back in the entry; the slot is noted for the
    // end of the pass on the first. Requires: entry.m_pending < MAXIMUM_PENDING.
    void addPending(Entry& entry) {
        if (entry.m_pending == 0)
            m_dirtySlots.push_back(static_cast<uint32_t>(&entry - m_entries));
        ++entry.m_pending;
    }

    // Calls release(entry) for every entry of this pass that holds
    // derivations back, once each; release sets m_pending to 0.
    template<typename Release>
    void forEachPending(Release&& release) {
        for (const uint32_t slotIndex : m_dirtySlots) {
            Entry& entry = m_entries[slotIndex];
            if (entry.m_pass == m_pass && entry.m_pending != 0)
                release(entry);
        }
        m_dirtySlots.clear();
    }

private:

    // Replaces the slots by 2^slotsLog2 empty ones; false when the region
    // refuses them, the cache then having none.
    bool commitSlots(uint32_t slotsLog2) noexcept;

    MemoryRegion<Entry> m_slots;
    Entry* m_entries;                           // the first slot: in m_slots, at a huge-page boundary
    size_t m_slotMask;
    uint32_t m_slotShift;                       // 64 - log2 of the number of slots
    uint32_t m_slotsLog2;                       // of the committed slots; 0 before the first pass
    uint32_t m_pass;                            // 0: off
    bool m_failed;                              // no slots could be committed: off for good
    // Of the current pass: derivations held back, entries filled, and
    // entries of the pass that a fill replaced.
    uint64_t m_hits;
    uint64_t m_fills;
    uint64_t m_evictions;
    std::vector<uint32_t> m_dirtySlots;         // slots whose entries may hold derivations back

};

#endif // ZARVO_REASONING_HEADCACHE_H
