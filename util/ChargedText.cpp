#include "util/ChargedText.h"

#include <algorithm>
#include <cstring>

#include "util/HeapBytes.h"
#include "util/MemoryLimits.h"
#include "util/MemoryShortage.h"

bool ChargedText::tryGrow(size_t additionalBytes) noexcept {
    const size_t size = m_text.size();
    if (additionalBytes > m_text.max_size() / 2 - size) {
        m_allocatorRefused = true;
        return false;
    }
    const size_t capacity = std::max(size + additionalBytes, 2 * m_text.capacity());
    const uint64_t chargedBefore = m_charge.getChargedBytes();
    const uint64_t newBytes = getHeapBlockBytes(capacity + 1);
    if (!m_charge.tryChargeTo(chargedBefore + newBytes)) {
        m_allocatorRefused = false;
        return false;
    }
    // A new string gets exactly the capacity that it reserves, which the
    // charge covers; growing the old one in place might round it up.
    std::string grown;
    try {
        grown.reserve(capacity);
    }
    catch (...) {
        // Giving back never fails.
        (void)m_charge.tryChargeTo(chargedBefore);
        m_allocatorRefused = true;
        return false;
    }
    grown.append(m_text);
    m_text.swap(grown);
    std::string().swap(grown);
    (void)m_charge.tryChargeTo(newBytes);
    return true;
}

uint64_t ChargedText::countLineEnds(std::string_view bytes) noexcept {
    uint64_t count = 0;
    const char* current = bytes.data();
    const char* const end = current + bytes.size();
    while ((current = static_cast<const char*>(std::memchr(current, '\n', static_cast<size_t>(end - current)))) != nullptr) {
        ++count;
        ++current;
    }
    return count;
}

void ChargedText::append(std::string_view bytes, std::string_view what) {
    if (!tryAppend(bytes))
        throwShortage(what, bytes.size());
}

std::string ChargedText::describeShortage(size_t additionalBytes) const {
    if (m_allocatorRefused)
        return describeMemoryRefusal("the system refused the memory for it");
    const size_t capacity = std::max(m_text.size() + additionalBytes, 2 * m_text.capacity());
    return m_charge.describeShortage(getHeapBlockBytes(capacity + 1));
}

void ChargedText::throwShortage(std::string_view what, size_t additionalBytes) const {
    // Nothing read yet: the text was to be held at once (a copy).
    if (m_text.empty())
        THROW_MEMORY_SHORTAGE(what, " does not fit: it takes ", additionalBytes, " bytes, and ", describeShortage(additionalBytes), ".");
    THROW_MEMORY_SHORTAGE(what, " read up to line ", getLineNumber(), " does not fit: the text read holds ", m_text.size(), " bytes, and ", describeShortage(additionalBytes), ".");
}

void ChargedText::eraseFront(size_t count) noexcept {
    count = std::min(count, m_text.size());
    m_lineEnds -= countLineEnds(std::string_view(m_text).substr(0, count));
    m_text.erase(0, count);
}

void ChargedText::clear() noexcept {
    if (m_text.capacity() > KEPT_CAPACITY) {
        release();
        return;
    }
    m_text.clear();
    m_lineEnds = 0;
}

void ChargedText::release() noexcept {
    const bool heldMuch = m_text.capacity() > HEAP_TRIM_THRESHOLD;
    std::string().swap(m_text);
    m_lineEnds = 0;
    // A large buffer that the allocator took from the heap's free space
    // (after a large table went, say) would stay in memory that no budget
    // counts; its pages go back before its charge.
    if (heldMuch)
        releaseFreeHeapPages();
    m_charge.releaseAll();
}
