#include "reasoning/HeadCache.h"

#include <algorithm>
#include <new>

HeadCache::HeadCache(MemoryManager& memoryManager) noexcept :
    m_region(memoryManager),
    m_sets(nullptr),
    m_numberOfSets(0),
    m_offsetMask(0),
    m_sampleSets(0),
    m_allCaching(true),
    m_mayBypass(false),
    m_windowLookups(0),
    m_windowHits(0),
    m_failed(false),
    m_sweep(false),
    m_hits(0),
    m_fills(0),
    m_evictions(0),
    m_repeats(0),
    m_bypassed(0),
    m_touchedSets()
{
}

void HeadCache::beginPass(uint64_t tableSize, bool mayBypass) noexcept {
    if (m_failed)
        return;
    // What a pass that failed left behind holds nothing that counts.
    if (m_sweep || !m_touchedSets.empty())
        emptySets();
    // A pass that met its heads again but lost many of them to other heads
    // of the same set wants entries for the distinct heads it applied; one
    // that rarely met a head twice would not gain by them.
    // The heads that their sets did not cache count as filled; those among
    // them met again count as repeated applications.
    size_t numberOfSets = m_numberOfSets == 0 ? INITIAL_SETS : m_numberOfSets;
    const uint64_t filled = m_fills + m_bypassed;
    if (m_numberOfSets != 0 && (m_hits + m_repeats) * 8 > filled && m_evictions * 16 > m_fills) {
        const uint64_t wanted = ENTRIES_PER_HEAD * std::min(filled - std::min(m_repeats, filled), tableSize);
        const uint64_t wantedSets = (wanted / SET_SIZE + SETS_STEP - 1) / SETS_STEP * SETS_STEP;
        numberOfSets = static_cast<size_t>(std::max<uint64_t>(numberOfSets, std::min<uint64_t>(wantedSets, MAXIMUM_SETS)));
    }
    m_hits = m_fills = m_evictions = m_repeats = m_bypassed = 0;
    m_allCaching = true;
    m_mayBypass = mayBypass;
    m_windowLookups = m_windowHits = 0;
    if (numberOfSets != m_numberOfSets && !commitSets(numberOfSets) && (m_numberOfSets == 0 || !commitSets(m_numberOfSets))) {
        m_region.deinitialize();
        m_sets = nullptr;
        m_numberOfSets = 0;
        m_failed = true;
    }
}

void HeadCache::emptySets() noexcept {
    for (size_t setIndex = 0; setIndex < m_numberOfSets; ++setIndex)
        for (Entry& entry : m_sets[setIndex].m_entries)
            entry.m_tuple[0] = 0;
    m_touchedSets.clear();
    m_sweep = false;
}

bool HeadCache::commitSets(size_t numberOfSets) noexcept {
    // Sets read at scattered places, pass after pass: as many as fill huge
    // pages start at a huge-page boundary, so that huge pages cover them
    // all.
    constexpr size_t HUGE_PAGE_SIZE = MemoryRegion<Set>::HUGE_PAGE_SIZE;
    const size_t paddingSets = numberOfSets * sizeof(Set) >= HUGE_PAGE_SIZE ? HUGE_PAGE_SIZE / sizeof(Set) : 0;
    m_sets = nullptr;
    m_touchedSets.clear();
    m_sweep = false;
    if (!m_region.initialize(numberOfSets + paddingSets) || !m_region.ensureEndAtLeast(numberOfSets + paddingSets))
        return false;
    m_sets = m_region.getData();
    if (paddingSets != 0) {
        m_region.adviseHugePages(0);
        m_sets = reinterpret_cast<Set*>((reinterpret_cast<uintptr_t>(m_sets) + HUGE_PAGE_SIZE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1));
    }
    m_numberOfSets = numberOfSets;
    m_sampleSets = std::max<size_t>(1, numberOfSets / SAMPLE_SHARE);
    m_offsetMask = 1;
    while (2 * m_offsetMask <= numberOfSets)
        m_offsetMask *= 2;
    --m_offsetMask;
    try {
        // Listing more than a quarter of the sets would cost more than a
        // sweep of them all.
        m_touchedSets.reserve(std::min(MAXIMUM_TOUCHED_SETS, numberOfSets / 4));
    }
    catch (const std::bad_alloc&) {
        // Without the list, every pass ends with a sweep.
    }
    return true;
}
