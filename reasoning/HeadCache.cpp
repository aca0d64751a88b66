#include "reasoning/HeadCache.h"

HeadCache::HeadCache(MemoryManager& memoryManager) noexcept :
    m_slots(memoryManager),
    m_entries(nullptr),
    m_slotMask(0),
    m_slotShift(63),
    m_slotsLog2(0),
    m_pass(0),
    m_failed(false),
    m_hits(0),
    m_fills(0),
    m_evictions(0),
    m_dirtySlots()
{
}

void HeadCache::beginPass() noexcept {
    if (m_failed)
        return;
    // A pass that met its heads again but lost many of them to other heads
    // of the same set wants at least twice the slots, and twice as many as
    // it entered heads; one that rarely met a head twice would not gain by
    // them.
    uint32_t slotsLog2 = m_slotsLog2 == 0 ? INITIAL_SLOTS_LOG2 : m_slotsLog2;
    if (m_slotsLog2 != 0 && slotsLog2 < MAXIMUM_SLOTS_LOG2 && m_hits * 8 > m_fills && m_evictions * 16 > m_fills)
        do
            ++slotsLog2;
        while (slotsLog2 < MAXIMUM_SLOTS_LOG2 && (static_cast<uint64_t>(1) << slotsLog2) < 2 * m_fills);
    m_hits = m_fills = m_evictions = 0;
    m_dirtySlots.clear();
    if (slotsLog2 != m_slotsLog2) {
        // A fresh mapping each time: every slot reads as pass 0, empty.
        m_pass = 0;
        if (!commitSlots(slotsLog2) && (m_slotsLog2 == 0 || !commitSlots(m_slotsLog2))) {
            m_slots.deinitialize();
            m_slotsLog2 = 0;
            m_failed = true;
            return;
        }
    }
    if (++m_pass == 0) {
        // After 2^32 passes the pass numbers start again from 1.
        for (size_t slotIndex = 0; slotIndex <= m_slotMask; ++slotIndex)
            m_entries[slotIndex].m_pass = 0;
        m_pass = 1;
    }
}

bool HeadCache::commitSlots(uint32_t slotsLog2) noexcept {
    // Slots read at scattered places, pass after pass: as many as fill
    // huge pages start at a huge-page boundary, so that huge pages cover
    // them all.
    constexpr size_t HUGE_PAGE_SIZE = MemoryRegion<Entry>::HUGE_PAGE_SIZE;
    const size_t numberOfSlots = static_cast<size_t>(1) << slotsLog2;
    const size_t paddingSlots = numberOfSlots * sizeof(Entry) >= HUGE_PAGE_SIZE ? HUGE_PAGE_SIZE / sizeof(Entry) : 0;
    m_entries = nullptr;
    if (!m_slots.initialize(numberOfSlots + paddingSlots) || !m_slots.ensureEndAtLeast(numberOfSlots + paddingSlots))
        return false;
    m_entries = m_slots.getData();
    if (paddingSlots != 0) {
        m_slots.adviseHugePages(0);
        m_entries = reinterpret_cast<Entry*>((reinterpret_cast<uintptr_t>(m_entries) + HUGE_PAGE_SIZE - 1) & ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1));
    }
    m_slotsLog2 = slotsLog2;
    m_slotMask = numberOfSlots - 1;
    m_slotShift = 64 - slotsLog2;
    return true;
}
