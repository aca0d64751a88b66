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
// The entries form sets of six, two cache lines each. The set of a head is
// chosen by a hash of its subject and predicate plus its object, so that
// heads differing only in the object, which a join that binds the head's
// object meets one after the other, fall on neighbouring sets and their
// lines stay in the processor's caches from one walk to the next. A head is
// entered when it is first met, before it is applied, so that the
// derivations met while it waits to be applied are held back too; such an
// entry stays until its head is applied. Otherwise a new entry replaces an
// empty one of the set, or else the one that has held fewest derivations
// back. Heads with a resource ID above 32 bits are not cached. An entry
// keeps a 32-bit record index; a larger one is found again by the head
// when the entry is released.
//
// Size, bounded by what the cache saves: the sets start few. A pass that
// met its heads again (in the cache, or applying a head whose record the
// pass had made already: a head the cache had lost) while evicting many of
// them asks for more sets for the passes after it, enough for
// ENTRIES_PER_HEAD entries per distinct head it applied, but never more
// than that per fact of the table (every head is a fact once applied, so
// more would stay empty) nor more than MAXIMUM_SETS. The sets are a memory
// region of the store's MemoryManager; when the budget refuses it, the
// cache keeps its size or stays off, and derivations are applied at once.
//
// Use, bounded by what the cache saves: a lookup costs about what a hit
// saves a quarter of the time. The first of every SAMPLE_SHARE sets (a
// block of them) always caches, and since a head's set depends on the head
// alone, those sets meet exactly the heads they would meet if all cached:
// their hits show the cache's. After every SAMPLE_WINDOW lookups in them,
// the other sets cache until the next such decision only if at least a
// quarter of those lookups hit. Each pass starts with all sets caching.
// A pass whose count changes are logged (any run but a fresh one) caches in
// every set throughout: each application of a head passed by would be a
// logged change of its own.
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
        uint32_t m_tuple[3];            // m_tuple[0] == 0: empty (no fact has resource ID 0)
        uint32_t m_record;              // the record that counts the head at the pass's stage; 0 until it is applied
        uint32_t m_pending;             // derivations met since the record was last updated
    };

    static constexpr size_t SET_SIZE = 6;

    struct Set {
        Entry m_entries[SET_SIZE];
        uint32_t m_unused[2];
    };

    static_assert(sizeof(Set) == 128, "A set fills two cache lines.");

    // Entry indexes: the set's index, then the way in WAY_BITS bits.
    static constexpr size_t WAY_BITS = 3;

    static constexpr size_t INITIAL_SETS = 512;
    static constexpr size_t MAXIMUM_SETS = static_cast<size_t>(1) << 18;
    // Sets grow in steps of this many.
    static constexpr size_t SETS_STEP = 512;

    // Entries wanted per distinct head of a pass.
    static constexpr uint64_t ENTRIES_PER_HEAD = 2;

    // The most derivations an entry holds back.
    static constexpr uint32_t MAXIMUM_PENDING = UINT32_MAX;

    // The record of an entry whose record index does not fit 32 bits.
    static constexpr uint32_t RECORD_NOT_KEPT = UINT32_MAX;

    // What no set or entry index is: a head that is not cached.
    static constexpr size_t NO_SLOT = ~static_cast<size_t>(0);

    explicit HeadCache(MemoryManager& memoryManager) noexcept;

    // The head's set, or NO_SLOT for a head that is not cached (or while
    // the cache is off, or its set does not cache).
    size_t getSetIndex(const ResourceID (&tuple)[3]) noexcept {
        if (m_sets == nullptr || (tuple[0] | tuple[1] | tuple[2]) > UINT32_MAX)
            return NO_SLOT;
        uint64_t hashCode = (tuple[0] + 1) * 0x9E3779B97F4A7C15ULL;
        hashCode = (hashCode ^ (hashCode >> 32) ^ tuple[1]) * 0xC2B2AE3D27D4EB4FULL;
        // The base is uniform over the sets, so the sum is too; objects
        // that differ by less than the offset mask fall on distinct sets.
        size_t setIndex = static_cast<size_t>(((hashCode >> 32) * m_numberOfSets) >> 32) + static_cast<size_t>(tuple[2] & m_offsetMask);
        if (setIndex >= m_numberOfSets)
            setIndex -= m_numberOfSets;
        if (!m_allCaching && setIndex >= m_sampleSets) {
            ++m_bypassed;
            return NO_SLOT;
        }
        return setIndex;
    }
    // Starts a pass. Commits the sets on the first call, and more of them
    // when the last pass asked for it; tableSize is the table's first free
    // tuple index, which bounds the sets.
    void beginPass(uint64_t tableSize, bool mayBypass) noexcept;

    void prefetch(size_t setIndex) const noexcept {
        if (setIndex != NO_SLOT) {
            prefetchForRead(m_sets + setIndex);
            prefetchForRead(reinterpret_cast<const uint8_t*>(m_sets + setIndex) + 64);
        }
    }

    // The entry of the head in this pass, or null. Requires: setIndex is
    // the head's set and not NO_SLOT.
    Entry* find(size_t setIndex, const ResourceID (&tuple)[3]) noexcept {
        Entry* const entries = m_sets[setIndex].m_entries;
        Entry* found = nullptr;
        for (size_t way = 0; way < SET_SIZE; ++way) {
            Entry& entry = entries[way];
            if (entry.m_tuple[0] == tuple[0] && entry.m_tuple[2] == tuple[2] && entry.m_tuple[1] == tuple[1]) {
                ++m_hits;
                found = &entry;
                break;
            }
        }
        if (setIndex < m_sampleSets)
            noteSampleLookup(found != nullptr);
        return found;
    }

    // The entry of the set that a new head replaces, or null when all wait
    // for their heads to be applied.
    Entry* getVictim(size_t setIndex) noexcept {
        Entry* const entries = m_sets[setIndex].m_entries;
        Entry* victim = nullptr;
        for (size_t way = 0; way < SET_SIZE; ++way) {
            Entry& entry = entries[way];
            if (entry.m_tuple[0] == 0)
                return &entry;
            if (entry.m_record != 0 && (victim == nullptr || entry.m_pending < victim->m_pending))
                victim = &entry;
        }
        return victim;
    }

    // Enters the head, not yet applied, nothing held back. Requires: the
    // entry holds nothing back.
    void enter(Entry& entry, const ResourceID (&tuple)[3]) noexcept {
        ++m_fills;
        if (entry.m_tuple[0] != 0)
            ++m_evictions;
        else if (m_touchedSets.size() < m_touchedSets.capacity())
            m_touchedSets.push_back(static_cast<uint32_t>(getEntryIndex(entry) >> WAY_BITS));
        else
            m_sweep = true;
        entry.m_tuple[0] = static_cast<uint32_t>(tuple[0]);
        entry.m_tuple[1] = static_cast<uint32_t>(tuple[1]);
        entry.m_tuple[2] = static_cast<uint32_t>(tuple[2]);
        entry.m_record = 0;
        entry.m_pending = 0;
    }

    // The index by which an entry is named while its head waits to be
    // applied.
    size_t getEntryIndex(const Entry& entry) const noexcept {
        const size_t offset = static_cast<size_t>(reinterpret_cast<const uint8_t*>(&entry) - reinterpret_cast<const uint8_t*>(m_sets));
        return ((offset / sizeof(Set)) << WAY_BITS) + (offset % sizeof(Set)) / sizeof(Entry);
    }

    // The head of the entry has been applied: its record.
    void setRecord(size_t entryIndex, uint64_t derivationIndex) noexcept {
        m_sets[entryIndex >> WAY_BITS].m_entries[entryIndex & ((1 << WAY_BITS) - 1)].m_record = derivationIndex < RECORD_NOT_KEPT ? static_cast<uint32_t>(derivationIndex) : RECORD_NOT_KEPT;
    }

    // Holds one more derivation back in the entry. Requires:
    // entry.m_pending < MAXIMUM_PENDING.
    void addPending(Entry& entry) noexcept { ++entry.m_pending; }

    // A head applied in this pass found the record that the pass had made
    // for it already: the cache had lost the head, or did not cache it.
    void noteRepeatedApplication() noexcept { ++m_repeats; }

    // Committed bytes of the sets.
    size_t getSize() const noexcept { return m_sets == nullptr ? 0 : m_numberOfSets * sizeof(Set); }

    // Ends the pass: calls release(entry) for every entry that holds
    // derivations back, once each (release sets m_pending to 0), and
    // empties the cache. A release that throws leaves the cache to be
    // emptied by the next beginPass.
    template<typename Release>
    void endPass(Release&& release) {
        if (m_sweep) {
            for (size_t setIndex = 0; setIndex < m_numberOfSets; ++setIndex)
                releaseSet(setIndex, release);
        }
        else {
            for (const uint32_t setIndex : m_touchedSets)
                releaseSet(setIndex, release);
        }
        m_touchedSets.clear();
        m_sweep = false;
    }

private:

    // Beyond this many touched sets (or a quarter of all) a pass's end
    // sweeps all sets.
    static constexpr size_t MAXIMUM_TOUCHED_SETS = static_cast<size_t>(1) << 16;

    // The share of the sets that always cache, and the lookups in them
    // between two decisions.
    static constexpr size_t SAMPLE_SHARE = 8;
    static constexpr uint32_t SAMPLE_WINDOW = 512;

    void noteSampleLookup(bool hit) noexcept {
        m_windowHits += hit ? 1 : 0;
        if (++m_windowLookups == SAMPLE_WINDOW) {
            m_allCaching = !m_mayBypass || 4 * m_windowHits >= m_windowLookups;
            m_windowLookups = 0;
            m_windowHits = 0;
        }
    }

    template<typename Release>
    void releaseSet(size_t setIndex, Release& release) {
        Set& set = m_sets[setIndex];
        for (size_t way = 0; way < SET_SIZE; ++way) {
            Entry& entry = set.m_entries[way];
            if (entry.m_tuple[0] != 0 && entry.m_pending != 0)
                release(entry);
            entry.m_tuple[0] = 0;
        }
    }

    // Empties every set without releasing anything.
    void emptySets() noexcept;

    // Replaces the sets by numberOfSets empty ones; false when the region
    // refuses them, the cache then having none.
    bool commitSets(size_t numberOfSets) noexcept;

    MemoryRegion<Set> m_region;
    Set* m_sets;                                // the first set: in m_region, at a huge-page boundary when large; null while off
    size_t m_numberOfSets;                      // of the committed sets; 0 before the first pass
    uint64_t m_offsetMask;                      // the largest power of two up to m_numberOfSets, less one
    size_t m_sampleSets;                        // the sets below it always cache
    bool m_allCaching;                          // the other sets cache too
    bool m_mayBypass;                           // of the current pass: the other sets may stop caching
    uint32_t m_windowLookups;                   // in the sampled sets since the last decision
    uint32_t m_windowHits;
    bool m_failed;                              // no sets could be committed: off for good
    bool m_sweep;                               // more sets were touched than m_touchedSets holds
    // Of the current pass: derivations held back, entries filled, entries
    // of the pass that a fill replaced, heads applied again, and heads that
    // their set did not cache.
    uint64_t m_hits;
    uint64_t m_fills;
    uint64_t m_evictions;
    uint64_t m_repeats;
    uint64_t m_bypassed;
    std::vector<uint32_t> m_touchedSets;        // sets that an entry was filled in, within the capacity reserved

};

#endif // ZARVO_REASONING_HEADCACHE_H
